#include "formats/hdrwrite.h"

#include "app/log.h"
#include "core/ompsupport.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes of the target's name kept in a temporary name, and the longest
// extension kept: the name stays far below any file system's limit.
constexpr int keptNameBytes = 32;
constexpr int keptExtensionBytes = 16;

// ".<stem>-" and ".<ext>" of the temporary name of target (encoded path).
void temporaryNameParts(const QByteArray& target, QByteArray* head, QByteArray* tail)
{
    const int slash = target.lastIndexOf('/');
    const QByteArray base = target.mid(slash + 1);
    int dot = base.lastIndexOf('.');
    if (dot <= 0 || base.size() - dot - 1 > keptExtensionBytes)
        dot = base.size();
    QByteArray stem = base.left(dot);
    while (stem.startsWith('.'))
        stem.remove(0, 1);
    if (stem.size() > keptNameBytes) {
        // Cut before a UTF-8 continuation byte, never inside a character.
        int n = keptNameBytes;
        while (n > 0 && (uchar(stem.at(n)) & 0xC0) == 0x80)
            --n;
        stem.truncate(n);
    }
    *head = target.left(slash + 1) + '.' + stem + '-';
    *tail = base.mid(dot);
}

} // namespace

int createTemporaryBeside(const QString& target, QString* temporary)
{
    const QByteArray encoded = QFile::encodeName(target);
    QByteArray head, tail;
    temporaryNameParts(encoded, &head, &tail);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QRandomGenerator* random = QRandomGenerator::global();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char x[6];
        for (char& c : x)
            c = letters[random->bounded(62)];
        const QByteArray name = head + QByteArray(x, 6) + tail;
        // Created like any new file (0666 less the umask); O_EXCL leaves a
        // name taken by anyone else alone.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // A replaced file keeps its own mode.
        struct stat st;
        if (::stat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(fd, st.st_mode & 07777);
        *temporary = QFile::decodeName(name);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

QString makeTemporaryBeside(const QString& target)
{
    QString temporary;
    const int fd = createTemporaryBeside(target, &temporary);
    if (fd < 0)
        return QString();
    ::close(fd);
    return temporary;
}

bool syncAndRename(const QString& temporary, const QString& target)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target);
    const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    if (::stat(to.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 07777);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced && std::rename(from.constData(), to.constData()) == 0;
}

hdrOutputFile::hdrOutputFile(const QString& target) : target(target) {}

hdrOutputFile::~hdrOutputFile()
{
    discard();
}

bool hdrOutputFile::open()
{
    discard();
    failure.clear();
    const int fd = createTemporaryBeside(target, &temporary);
    if (fd < 0) {
        failure = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    file.reset(new QFile());
    good = file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (!good) {
        ::close(fd);
        discard();
    }
    return good;
}

bool hdrOutputFile::write(const void* data, int64_t size)
{
    if (!good)
        return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const qint64 n = file->write(p, size);
        if (n <= 0) {
            good = false;
            return false;
        }
        p += n;
        size -= n;
    }
    return true;
}

bool hdrOutputFile::seek(int64_t position)
{
    if (!good)
        return false;
    if (!file->seek(position))
        good = false;
    return good;
}

int64_t hdrOutputFile::position() const
{
    return file ? file->pos() : 0;
}

bool hdrOutputFile::commit()
{
    if (!file || !file->isOpen())
        return false;
    bool ok = good && file->flush() && ::fsync(file->handle()) == 0;
    file->close();
    ok = ok && file->error() == QFileDevice::NoError;
    if (ok && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        failure = QString::fromLocal8Bit(strerror(errno));
        ok = false;
    }
    if (ok)
        temporary.clear();
    discard();
    return ok;
}

void hdrOutputFile::discard()
{
    if (file && file->isOpen())
        file->close();
    if (!temporary.isEmpty()) {
        ::unlink(QFile::encodeName(temporary).constData());
        temporary.clear();
    }
    good = false;
}

QString hdrOutputFile::errorString() const
{
    if (!failure.isEmpty())
        return failure;
    return file ? file->errorString() : QString();
}

hdrScale_t hdrMakeScale(const char* caller, double smallest, double largest, bool normalise)
{
    hdrScale_t s;
    if (normalise) {
        const double range = largest - smallest;
        s.offset = std::isfinite(smallest) ? smallest : 0.0;
        if (range > 0 && std::isfinite(range)) {
            s.factor = 1.0 / range;
        } else {
            s.factor = 1.0;
            logMessage("%s: no value range to normalise (smallest %g, largest %g), scale 1\n", caller, smallest,
                       largest);
        }
        s.restore = 1.0;
    } else {
        s.offset = 0.0;
        if (largest > 0 && std::isfinite(largest)) {
            s.factor = 1.0 / largest;
            s.restore = largest;
        } else {
            s.factor = 1.0;
            s.restore = 1.0;
            logMessage("%s: largest value %g gives no scale, scale 1\n", caller, largest);
        }
    }
    return s;
}

void hdrScaleRow(const hdrScale_t& scale, const float* in, int inChannels, float* out, int outChannels,
                 int64_t pixels, bool parallel)
{
    const int common = inChannels < outChannels ? inChannels : outChannels;
    const double offset = scale.offset, factor = scale.factor;
    if (parallel)
        ompBlocktimeZero();
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t p = 0; p < pixels; ++p) {
        const float* src = in + p * inChannels;
        float* dst = out + p * outChannels;
        for (int c = 0; c < common; ++c)
            dst[c] = float((double(src[c]) - offset) * factor);
        for (int c = common; c < outChannels; ++c)
            dst[c] = 1.0f;
    }
}

void hdrRestoreRow(const hdrScale_t& scale, float* row, int channels, int colourChannels, int64_t pixels,
                   bool parallel)
{
    if (scale.restore == 1.0)
        return;
    const double restore = scale.restore;
    if (parallel)
        ompBlocktimeZero();
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t p = 0; p < pixels; ++p) {
        float* px = row + p * channels;
        for (int c = 0; c < colourChannels; ++c)
            px[c] = float(double(px[c]) * restore);
    }
}
