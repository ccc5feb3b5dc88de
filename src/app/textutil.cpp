/*
 * Formats exposure and EV texts, compares values relatively, smooths histograms in place and moves
 * ICC profiles between files and memory. Profile writes go through writeWholeFile, and the display
 * profile's copy is rewritten only when its bytes differ from the file's.
 */
#include "app/textutil.h"

#include "app/filebeside.h"
#include "app/filecopy.h"
#include "app/log.h"
#include "app/paths.h"
#include "platform/system.h"

#include <QFile>
#include <QStringList>

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString exposureTimeText(int32_t numerator, int32_t denominator, double seconds)
{
    // The fraction wins only if 1/q lies within 5 % of the seconds: 1/250 with 0.004 s gives q =
    // 250 and "1/250 s", while 2/3 gives q = 1 and t = 1, which misses 0.667.
    if (numerator > 0 && numerator < denominator) {
        const int32_t q = denominator / numerator;
        const double t = 1.0 / double(q);
        if (t >= 0.95 * seconds && t <= 1.05 * seconds)
            return QStringLiteral("%1/%2 s").arg(1).arg(q);
    }
    // Decimals grow as the seconds shrink: 0.0002 s falls through every test, keeps 5 and prints
    // "0.00020 s".
    int decimals = 5;
    if (seconds >= 1.0)
        decimals = 1;
    else if (seconds >= 0.1)
        decimals = 2;
    else if (seconds >= 0.01)
        decimals = 3;
    else if (seconds >= 0.001)
        decimals = 4;
    return QStringLiteral("%1 s").arg(QString::number(seconds, 'f', decimals));
}

QString evText(double ev)
{
    // %L: the default locale, the one the strip's EV field shows.
    return QStringLiteral("%L1").arg(ev, 0, 'f', 2);
}

QString photoListEntryText(const QString& path, double ev)
{
    QString name = getFileName(path);
    if (name.endsWith(QLatin1String("-bvpx")))
        name.chop(5);
    return name + QStringLiteral(" [EV ") + evText(ev) + QLatin1Char(']');
}

bool isWithinPercent(double a, double b, double p)
{
    if (std::isnan(a) || std::isnan(b) || std::isnan(p))
        return true;
    // The larger relative bound is the limit: a = 100, b = 104, p = 5 gives 5.2 against a
    // difference of 4, so true.
    const double limit = std::max(a * p / 100.0, b * p / 100.0);
    return !(std::fabs(a - b) > limit);
}

void smoothenHistogram(double* histogram, int length, int32_t radius)
{
    // The divisor floor(r^2 / 2) is 0 below r = 2.
    if (!histogram || length <= 0 || radius < 2)
        return;
    // The product is taken in 64 bits so a large radius cannot overflow; radius 3 gives s = 4.
    const int64_t s = (int64_t(radius) * int64_t(radius)) / 2;
    // Weights beyond the histogram's length can never be used.
    const int reach = int(std::min<int64_t>(radius, length - 1));

    std::unique_ptr<double[]> weights(new (std::nothrow) double[size_t(reach) * 2 + 1]);
    std::unique_ptr<double[]> smoothed(new (std::nothrow) double[size_t(length)]);
    if (!weights || !smoothed) {
        logMessage("%s: memory allocation failed\n", "smoothenHistogram");
        return;
    }
    const double divisor = double(s);
    for (int k = -reach; k <= reach; ++k)
        weights[k + reach] = std::exp(-double(k) * double(k) / divisor);

    for (int i = 0; i < length; ++i) {
        // Near the ends the window is cut to the histogram and divided by the weights actually
        // used, so a flat histogram stays flat.
        const int from = std::max(-reach, -i);
        const int to = std::min(reach, length - 1 - i);
        double sum = 0.0;
        double weightSum = 0.0;
        for (int k = from; k <= to; ++k) {
            const double w = weights[k + reach];
            sum += w * histogram[i + k];
            weightSum += w;
        }
        smoothed[i] = sum / weightSum;
    }
    // Results are copied back only after every sum, since each sum must see unsmoothed neighbours.
    std::copy(smoothed.get(), smoothed.get() + length, histogram);
}

cmsHPROFILE loadIccProfileFromFile(const QString& path)
{
    FILE* f = fopenQString(path, QStringLiteral("rb"));
    if (!f)
        return nullptr;
    cmsHPROFILE profile = nullptr;
    if (fseeko(f, 0, SEEK_END) == 0) {
        const off_t size = ftello(f);
        // Empty files, files over the cap and a failed rewind all leave profile null; the file is
        // closed in every case.
        if (size > 0 && size <= maxIccProfileFileSize && fseeko(f, 0, SEEK_SET) == 0) {
            std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size_t(size)]);
            if (data && fread(data.get(), 1, size_t(size), f) == size_t(size))
                profile = cmsOpenProfileFromMem(data.get(), cmsUInt32Number(size));
        }
    }
    fclose(f);
    return profile;
}

bool saveIccProfileToFile(cmsHPROFILE profile, const QString& path)
{
    if (!profile)
        return false;
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only reports the needed size, which is checked against
    // the same cap the loader uses.
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0 || size > maxIccProfileFileSize)
        return false;
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size]);
    if (!data)
        return false;
    if (!cmsSaveProfileToMem(profile, data.get(), &size))
        return false;
    // Written beside the target and renamed over it only when complete.
    return writeWholeFile(path, QByteArray::fromRawData(reinterpret_cast<const char*>(data.get()), int(size)));
}

QString withReasonLine(const QString& text, const QString& reason)
{
    return reason.isEmpty() ? text : text + QStringLiteral("<br><br>") + reason.toHtmlEscaped();
}

namespace {

// Whether path already holds exactly bytes; read through the walk, so a
// link another user made in a shared folder is never read.
bool holdsBytes(const QString& path, const QByteArray& bytes)
{
    QString leaf;
    const int folder = openTargetFolder(path, &leaf);
    if (folder < 0)
        return false;
    // O_NOFOLLOW keeps a symbolic link at the leaf from being opened.
    const int fd = openFileAt(folder, QFile::encodeName(leaf), O_RDONLY | O_NOFOLLOW);
    ::close(folder);
    if (fd < 0)
        return false;
    QFile file;
    struct stat st;
    // The sizes must match before any read; reading one byte past the expected size makes a file
    // that grew since fstat compare unequal.
    bool same = ::fstat(fd, &st) == 0 && st.st_size == bytes.size()
                && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (same)
        same = file.read(bytes.size() + 1) == bytes;
    else
        ::close(fd);
    return same;
}

} // namespace

QString keepDisplayProfileCopy(const QByteArray& profile, const QString& path)
{
    // An unchanged copy keeps its file untouched and still yields its path.
    if (holdsBytes(path, profile))
        return path;
    // The folder is path up to its last "/", made first so the write has a place to land.
    if (!makeFolders(path.left(path.lastIndexOf(QLatin1Char('/')))) || !writeWholeFile(path, profile)) {
        logMessage("getMonitorProfilePath: cannot write '%s': %s\n", qUtf8Printable(path),
                   qUtf8Printable(saveFailureReason()));
        return QString();
    }
    return path;
}

QString getMonitorProfilePath()
{
    return findMonitorProfilePath(
        [](const QByteArray& profile) { return keepDisplayProfileCopy(profile, displayProfileCopyPath()); });
}
