/*
 * Drives the external raw decoder as a child process: executeDcraw starts it, waits up to a time
 * limit and reports one of four outcomes, and runDCRAW, getDcrawVersion's sibling code and
 * loadRAW_DCRAW build on it. getRAWinfo_DCRAW parses the identification text the decoder prints,
 * finding each field with strstr and reading it with sscanf. loadRAW_DCRAW parses the binary PPM
 * the decoder writes to standard output and scales its samples into the caller's buffer. The
 * program path and the time limit can be overridden for tests; the path is guarded by a mutex and
 * the limit is atomic.
 */
#include "formats/raw_dcraw.h"

#include "app/cnumbers.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/ompsupport.h"
#include "formats/exif.h"
#include "formats/childprocess.h"
#include "formats/raw_libraw.h"

#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Wait limit in milliseconds for one decoder run when no test override is set.
const int defaultDcrawTimeoutMs = 30000;

QMutex programOverrideMutex;
QString programOverride;
// 0 means no override; only positive values replace the default.
std::atomic<int> timeoutOverride{0};

int dcrawTimeoutMs()
{
    const int t = timeoutOverride.load();
    return t > 0 ? t : defaultDcrawTimeoutMs;
}

enum class runOutcome_t { ok, notStarted, failed, timedOut };

// Starts the decoder (no shell, no standard input, standard error dropped)
// and collects its standard output until it exits. A decoder still running
// at the limit is killed; its partial output is returned all the same.
runOutcome_t executeDcraw(const QStringList& arguments, QByteArray* output)
{
    output->clear();
    const QString program = dcrawProgramPath();
    childProcess process;
    if (program.isEmpty() || !process.start(program, arguments))
        return runOutcome_t::notStarted;
    process.closeWrite();
    if (!process.waitForFinished(dcrawTimeoutMs())) {
        process.kill();
        *output = process.readAll();
        return runOutcome_t::timedOut;
    }
    *output = process.readAll();
    // A crash or a non-zero exit counts as failed even when output was produced.
    return (process.exitedNormally() && process.exitCode() == 0) ? runOutcome_t::ok : runOutcome_t::failed;
}

// The decoder reads a path starting with "-" as an option: hand it absolute paths.
QString absoluteRawPath(const QString& path)
{
    // An empty path stays empty; any other is made absolute against the current folder, so
    // "-x.cr2" no longer begins with "-".
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

const char* findLine(const QByteArray& text, const char* prefix)
{
    // Finds the first occurrence anywhere in the text, not only at a line start; strstr stops at
    // the first NUL byte.
    return strstr(text.constData(), prefix);
}

void readMultipliers(const QByteArray& text, const char* prefix, const char* format, double* m)
{
    if (!m)
        return;
    // Without a matching line the three values stay as they were.
    if (const char* p = findLine(text, prefix))
        cSscanf(p, format, &m[0], &m[1], &m[2]);
}

} // namespace

QString dcrawProgramPath()
{
    {
        // The lock covers only the override read; the program lookup below runs unlocked.
        QMutexLocker lock(&programOverrideMutex);
        if (!programOverride.isEmpty())
            return programOverride;
    }
    return findExternalProgram("dcraw");
}

void setDcrawProgramForTests(const QString& program)
{
    QMutexLocker lock(&programOverrideMutex);
    programOverride = program;
}

void setDcrawTimeoutForTests(int milliseconds)
{
    // Negative values are stored as 0, which restores the default limit.
    timeoutOverride.store(milliseconds > 0 ? milliseconds : 0);
}

QString dcrawVersionFromUsage(const QByteArray& output)
{
    static const QByteArray marker = "Raw photo decoder \"dcraw\" v";
    // Output after the first NUL byte is dropped before splitting into lines.
    const int zero = output.indexOf('\0');
    const QList<QByteArray> lines = (zero >= 0 ? output.left(zero) : output).split('\n');
    if (lines.size() <= 5)
        return QStringLiteral("?");
    for (int i = 0; i < 5; ++i) {
        const int at = lines[i].indexOf(marker);
        if (at >= 0)
            return QString::fromLocal8Bit(lines[i].mid(at + marker.size())).trimmed();
    }
    return QStringLiteral("?");
}

QString getDcrawVersion()
{
    const QString program = dcrawProgramPath();
    childProcess process;
    // Started with no arguments so that the decoder prints its usage text; the exit status is not
    // examined, only the printed text.
    if (program.isEmpty() || !process.start(program, QStringList())) {
        logMessage("%s: Failed to start: dcraw.\n", "getDcrawVersion");
        return QStringLiteral("?");
    }
    process.closeWrite();
    // Started at once or not at all (fork and exec); the one wait is for its end.
    if (!process.waitForFinished(dcrawTimeoutMs())) {
        process.kill();
        logMessage("%s: dcraw did not finish within %d ms, stopped.\n", "getDcrawVersion", dcrawTimeoutMs());
        return QStringLiteral("?");
    }
    return dcrawVersionFromUsage(process.readAll());
}

QByteArray runDCRAW(imageLoader* loader, const QStringList& arguments)
{
    (void)loader;
    QByteArray output;
    // Only ok returns the output; every other outcome logs and returns an empty array, dropping
    // any partial output from a timeout.
    switch (executeDcraw(arguments, &output)) {
    case runOutcome_t::ok:
        return output;
    case runOutcome_t::notStarted:
        logMessage("%s: Failed to start: dcraw.\n", "runDCRAW");
        break;
    case runOutcome_t::failed:
        logMessage("%s: Failed to run: dcraw.\n", "runDCRAW");
        break;
    case runOutcome_t::timedOut:
        logMessage("%s: dcraw did not finish within %d ms, stopped.\n", "runDCRAW", dcrawTimeoutMs());
        break;
    }
    return QByteArray();
}

bool getRAWinfo_DCRAW(imageLoader* loader, const QString& path, int* width, int* height, int* halfWidth,
                      int* halfHeight, exifInfo_t* info, double daylightMultipliers[3],
                      double cameraMultipliers[3], bool halfSize, bool rotate, int* imageCount)
{
    if (imageCount)
        *imageCount = 1;
    // The decoder reads a cut file without complaint: the length is checked first.
    if (!rawFileLengthPlausible(absoluteRawPath(path), "getRAWinfo_DCRAW")) {
        *width = *height = 0;
        return false;
    }
    // "-v -i" prints identification text without decoding; "-h" gives half-size output and "-t 0"
    // turns rotation off, so the reported Output size follows halfSize and rotate.
    QStringList arguments{"-v", "-i"};
    if (halfSize)
        arguments << "-h";
    if (!rotate)
        arguments << "-t" << "0";
    arguments << absoluteRawPath(path);

    const QByteArray text = runDCRAW(loader, arguments);
    logMessage("\n---\n%s\n---\n", text.constData());

    int w = 0, h = 0;
    // A missing Output size line leaves 0 x 0, which fails below with both outputs set to 0.
    if (const char* p = findLine(text, "Output size:"))
        sscanf(p, "Output size: %d x %d", &w, &h);
    *width = w;
    *height = h;
    logMessage("Size1 = %d x %d\n", w, h);
    if (w == 0 || h == 0)
        return false;

    if (info) {
        if (const char* p = findLine(text, "Camera:"))
            sscanf(p, "Camera: %39[^\n]", info->model);
        if (const char* p = findLine(text, "Timestamp:")) {
            char stamp[32] = {0};
            if (sscanf(p, "Timestamp: %31[^\n]", stamp) == 1) {
                // The decoder prints ctime's text, which ExifTool does not take as a
                // date; a file without a date shows the epoch.
                QByteArray date = exifDateText(stamp);
                // A date equal to the epoch's text means the file had none, so the date field is
                // left empty.
                if (date == exifDateFromTime(0))
                    date.clear();
                qstrncpy(info->dateTime, date.constData(), sizeof info->dateTime);
            }
        }
        if (const char* p = findLine(text, "Focal length:"))
            cSscanf(p, "Focal length: %f", &info->focalLength);
        if (const char* p = findLine(text, "ISO speed:"))
            sscanf(p, "ISO speed: %d", &info->iso);
        if (const char* p = findLine(text, "Aperture:"))
            cSscanf(p, "Aperture: f/%f", &info->fNumber);
        // An absent or unparsed aperture leaves what info already held; anything outside (0.00001,
        // 100], NaN included, becomes 1.0.
        if (!(info->fNumber > 0.00001f && info->fNumber <= 100.0f)) {
            logMessage("fNumber is bad: %f, setting: 1.0\n", double(info->fNumber));
            info->fNumber = 1.0f;
        }
        if (const char* p = findLine(text, "Shutter:")) {
            char word[64] = {0};
            if (sscanf(p, "Shutter: %63s", word) == 1) {
                // Example: "1/250" gives numerator 1, denominator 250 and 0.004 s; "2.5" sets
                // exposureTime to 2.5 and leaves the fraction fields alone.
                if (strncmp(word, "1/", 2) == 0) {
                    float denominator = 0.0f;
                    // "1/0" would give an infinite exposure: leave the fields then.
                    if (cSscanf(word, "1/%f", &denominator) == 1 && denominator > 0.0f && std::isfinite(denominator)) {
                        info->exposureTimeNum = 1;
                        // Clamped before the conversion: "1/1e30" has no 32-bit denominator.
                        info->exposureTimeDen = uint32_t(std::min(double(denominator), double(INT32_MAX)));
                        info->exposureTime = 1.0f / denominator;
                    }
                } else {
                    cSscanf(word, "%f", &info->exposureTime);
                }
            }
        }
    }
    // Later lines win: Derived D65 replaces Daylight and Makernotes As shot replaces Camera when
    // the decoder prints them.
    readMultipliers(text, "Daylight multipliers:", "Daylight multipliers: %lf %lf %lf", daylightMultipliers);
    readMultipliers(text, "Camera multipliers:", "Camera multipliers: %lf %lf %lf", cameraMultipliers);
    readMultipliers(text, "Derived D65 multipliers:", "Derived D65 multipliers: %lf %lf %lf", daylightMultipliers);
    readMultipliers(text, "Makernotes 'As shot' multipliers:", "Makernotes 'As shot' multipliers: %lf %lf %lf",
                    cameraMultipliers);

    if (halfWidth && halfHeight) {
        // The same arguments with "-h" in front ask for the half-size output; the return value
        // then depends only on this second run.
        arguments.prepend("-h");
        const QByteArray half = runDCRAW(loader, arguments);
        int hw = 0, hh = 0;
        if (const char* p = findLine(half, "Output size:"))
            sscanf(p, "Output size: %d x %d\n", &hw, &hh);
        *halfWidth = hw;
        *halfHeight = hh;
        logMessage("SH = %d x %d\n", hw, hh);
        return hw != 0 && hh != 0;
    }
    return true;
}

bool loadRAW_DCRAW(imageLoader* loader, const QStringList& options, int width, int height, double brightness,
                   uint16_t* out16, uint8_t* out8, QString* warnings)
{
    (void)loader;
    QStringList arguments = options;
    // The last option is the RAW path and is made absolute; an empty list skips this and the
    // length check.
    if (!arguments.isEmpty())
        arguments.last() = absoluteRawPath(arguments.last());
    // The decoder fills what a cut file lacks with zeros and exits 0.
    if (!arguments.isEmpty() && !rawFileLengthPlausible(arguments.last(), "loadRAW_DCRAW")) {
        if (warnings)
            *warnings = librawDamagedFileWarning();
        return false;
    }
    // The bound keeps all four box values before the final path: for [-A, 1, 2, 3, 4, path] of
    // size 6, i = 0 passes since 4 < 5. After a box, i skips its four values.
    for (int i = 0; i + 4 < arguments.size() - 1; ++i) {
        if (arguments[i] != QLatin1String("-A"))
            continue;
        int box[4];
        for (int k = 0; k < 4; ++k)
            box[k] = arguments[i + 1 + k].toInt();
        clampRawGreyBox(box);
        for (int k = 0; k < 4; ++k)
            arguments[i + 1 + k] = QString::number(box[k]);
        i += 4;
    }

    QByteArray data;
    // A decoder that never starts leaves data empty; the header search then finds no P6 and the
    // size check returns false.
    const runOutcome_t outcome = executeDcraw(arguments, &data);
    if (outcome == runOutcome_t::failed) {
        logMessage("%s: Failed to run dcraw.\n", "loadRAW_DCRAW");
        return false;
    }
    if (outcome == runOutcome_t::timedOut) {
        logMessage("%s: dcraw did not finish within %d ms, stopped.\n", "loadRAW_DCRAW", dcrawTimeoutMs());
        return false;
    }

    // The header is searched in the first 256 bytes only.
    char head[257];
    const int headLength = std::min(256, data.size());
    memcpy(head, data.constData(), size_t(headLength));
    head[headLength] = '\0';
    int offset = 0, w = 0, h = 0, maxValue = 0;
    // Looks for "P6 w h max"; the +1 skips the single whitespace after the max value. Example: "P6
    // 4000 3000 65535\n" at 0 gives length 18 and pixel data at offset 19.
    for (int pos = 0; pos + 1 < headLength && pos <= 254; ++pos) {
        if (head[pos] == 'P' && head[pos + 1] == '6') {
            int length = 0;
            if (sscanf(head + pos, "P6 %d %d %d%n", &w, &h, &maxValue, &length) == 3 && length > 0)
                offset = pos + length + 1;
            else
                w = h = maxValue = 0;
            break;
        }
    }
    logMessage("ptr=%d, sx2=%d, sy2=%d, depth2=%d\n", offset, w, h, maxValue);

    // The PPM must match the size the caller allocated and fit 16 bits; a short body fails before
    // any sample is read.
    if (w <= 0 || h <= 0 || maxValue <= 0 || w != width || h != height || maxValue >= 65536)
        return false;
    // A max value of 255 means one byte per sample; any other means two bytes, high byte first.
    const int bytesPerSample = maxValue == 255 ? 1 : 2;
    const qint64 samples = qint64(w) * h * 3;
    if (qint64(data.size()) - offset < samples * bytesPerSample)
        return false;

    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(data.constData()) + offset;
    const qint64 rowSamples = qint64(w) * 3;
    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        const qint64 first = qint64(y) * rowSamples;
        for (qint64 i = first; i < first + rowSamples; ++i) {
            if (out16) {
                // 8-bit data is widened by 256 and 16-bit data read big-endian; brightness then
                // scales, truncates and clamps. Example: 1000 with brightness 1.5 gives 1500.
                const double v = bytesPerSample == 1 ? double(pixels[i]) * 256.0
                                                     : double((pixels[2 * i] << 8) | pixels[2 * i + 1]);
                const double scaled = std::trunc(v * brightness);
                out16[i] = uint16_t(std::clamp(scaled, 0.0, 65535.0));
            } else if (out8) {
                // For 16-bit data only the high byte is kept; out16 takes precedence when both
                // outputs are given.
                const double v = bytesPerSample == 1 ? double(pixels[i]) : double(pixels[2 * i]);
                const double scaled = std::trunc(v * brightness);
                out8[i] = uint8_t(std::clamp(scaled, 0.0, 255.0));
            }
        }
    }
    return true;
}

bool getThumbFromRAW_DCRAW(imageLoader* loader, const QString& path, QImage* image, int shot)
{
    // "-c" writes to standard output and "-e" extracts the embedded preview; "-s" picks image shot
    // - 1, so shot counts from 1.
    QStringList arguments{"-c", "-e"};
    if (shot > 1)
        arguments << "-s" << QString::number(shot - 1);
    arguments << absoluteRawPath(path);
    const QByteArray data = runDCRAW(loader, arguments);
    if (data.isEmpty()) {
        // This message goes to standard output, not to the log.
        fprintf(stdout, "%s: No thumbnail in RAW.\n", "getThumbFromRAW_DCRAW");
        fflush(stdout);
        return false;
    }
    // A null image fails only after the decoder has run.
    return image && image->loadFromData(data);
}
