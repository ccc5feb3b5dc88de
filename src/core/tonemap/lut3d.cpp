/*
 * Reads .cube 3D LUT files from the user's import folder into a lut3DData_t, and runs the
 * thumbnail pass through a loaded table. load3DLUT checks the extension and isSafeLutPath, then
 * pulls lines through cubeLineReader. It scans header lines (TITLE, LUT_3D_SIZE) up to the first
 * numeric row, then parses exactly N^3 rows with readFloat and stores them with blue varying
 * fastest. Every failure goes through one path that empties the target and the settings' title and
 * loaded path. lut3DFaultOf repeats the file checks afterwards to tell which kind of failure it
 * was.
 */
#include "core/tonemap/lut3d.h"

#include "app/cnumbers.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/globals.h"
#include "core/strips.h"
#include "core/tonemap/tmsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

const char* const fn = "load3DLUT";

// Relative, without "..", and inside the import folder once symlinks are
// resolved: LUT paths arrive with presets and projects from other users.
bool isSafeLutPath(const QString& relative, const QString& folder, const QString& full)
{
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.startsWith('/'))
        return false;
    // Both separators are checked, so a "..\" component is refused just like "../".
    const QStringList parts = relative.split(QRegExp("[/\\\\]"));
    for (const QString& part : parts)
        if (part == "..")
            return false;
    // canonicalFilePath is empty for a path that does not exist, so a missing folder or file is
    // refused here.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString target = QFileInfo(full).canonicalFilePath();
    if (root.isEmpty() || target.isEmpty())
        return false;
    // The trailing slash keeps a sibling folder whose name merely begins with the root's name from
    // passing the prefix test.
    return target.startsWith(root + "/");
}

QString lutImportFolder()
{
    // Without globalOptions the folder becomes "/3dLUT-imports" at the file system root.
    return (globalOptions ? globalOptions->userFolder : QString()) + "/3dLUT-imports";
}

// The line without its line feed (and carriage return).
QByteArray lineBody(const QByteArray& line)
{
    QByteArray b = line;
    // Removes every trailing LF and CR, so "1 2 3\r\n" gives "1 2 3".
    while (!b.isEmpty() && (b.endsWith('\n') || b.endsWith('\r')))
        b.chop(1);
    return b;
}

bool isNumber(const QByteArray& s)
{
    bool ok = false;
    s.toDouble(&ok);
    return ok;
}

// Lines as QIODevice::readLine(256) gives them (at most 255 bytes, a longer
// line in pieces), read through a buffer of its own: the table of a 65^3 LUT
// has over 270,000 rows.
class cubeLineReader {
public:
    // The reader does not own the file. Its 64 KiB buffer makes the object large, and load3DLUT
    // keeps it on the stack.
    explicit cubeLineReader(QFile* f) : file(f) {}

    bool atEnd()
    {
        fill();
        // fill() runs first, so the answer covers bytes still unread in the file and not just
        // those in the buffer.
        return pos >= len;
    }

    // The next piece; empty at the end.
    QByteArray next()
    {
        const char* p;
        const int n = nextRaw(&p);
        return QByteArray(p, n);
    }

    // The next piece in place (valid until the next call); its length.
    int nextRaw(const char** out)
    {
        // After fill() at least 256 bytes are buffered unless the file ends, so the 255-byte
        // window is always complete.
        fill();
        const int avail = len - pos;
        const int limit = std::min(avail, 255);
        // The returned pointer aims into buffer, which fill() shifts on the next call, so callers
        // must finish with a piece before reading again.
        const char* start = buffer + pos;
        const void* nl = std::memchr(start, '\n', size_t(limit));
        // The piece includes its line feed. With no line feed in the first 255 bytes it stops at
        // 255, and the rest of the line comes as the next piece.
        const int n = nl ? int(static_cast<const char*>(nl) - start) + 1 : limit;
        pos += n;
        *out = start;
        return n;
    }

private:
    // Keeps at least 256 bytes ahead unless the file ends first.
    void fill()
    {
        // Returns at once when 256 or more bytes are unread, or once read has reported end or
        // error.
        if (len - pos >= 256 || eof)
            return;
        // Unread bytes move to the front, then reads continue until the buffer is full. A read
        // returning 0 or less counts as end of file.
        std::memmove(buffer, buffer + pos, size_t(len - pos));
        len -= pos;
        pos = 0;
        while (len < int(sizeof(buffer)) && !eof) {
            const qint64 got = file->read(buffer + len, qint64(sizeof(buffer)) - len);
            if (got <= 0)
                eof = true;
            else
                len += int(got);
        }
    }

    QFile* file;
    char buffer[65536];
    int pos = 0;
    int len = 0;
    bool eof = false;
};

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One number as "%f" reads it: blanks skipped, then the longest number. Read
// in the C locale whatever the user's locale is.
bool readFloat(const char*& p, const char* end, float* v)
{
    while (p < end && isBlank(*p))
        ++p;
    if (p >= end)
        return false;
    const char* q = p;
    bool plus = false;
    // from_chars rejects a leading '+', so it is stepped over here and remembered.
    if (*q == '+') {
        ++q;
        plus = true;
    }
    const char* digits = q < end && *q == '-' ? q + 1 : q;
    // from_chars would read a hexadecimal number as just its leading 0, so hex prefixes go to
    // strtof_l instead.
    const bool hexPrefix = end - digits > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    // After a '+', a second sign must not reach from_chars, which would accept "+-1" as -1.
    // strtof_l then refuses such a token, as %f does.
    if (!hexPrefix && q < end && !(plus && (*q == '+' || *q == '-'))) {
        const std::from_chars_result r = std::from_chars(q, end, *v);
        // Out-of-range and malformed input returns an error code here and is retried by strtof_l
        // below.
        if (r.ec == std::errc()) {
            p = r.ptr;
            return true;
        }
    }
    // Out of range, hexadecimal or malformed: the C library decides.
    char token[64];
    // The copy starts at p, after the blanks, and holds at most 63 bytes so that strtof_l sees a
    // terminated string. stop - token is then the number of bytes consumed.
    const size_t n = std::min(size_t(end - p), sizeof(token) - 1);
    std::memcpy(token, p, n);
    token[n] = 0;
    char* stop = nullptr;
    *v = strtof_l(token, &stop, cNumericLocale());
    if (stop == token)
        return false;
    p += stop - token;
    return true;
}

// "%f %f %f".
bool readRow(const char* p, int n, float* rgb)
{
    const char* end = p + n;
    // Text after the third number is ignored.
    return readFloat(p, end, rgb) && readFloat(p, end, rgb + 1) && readFloat(p, end, rgb + 2);
}

} // namespace

void clearLut3D(lut3DData_t* lut)
{
    if (!lut)
        return;
    // free(nullptr) does nothing, so an already-empty record can be cleared again.
    std::free(lut->data);
    lut->data = nullptr;
    lut->loaded = 0;
    lut->active = 0;
    lut->size = 0;
}

void freeTmLut3D(tmSettings_t* settings)
{
    if (!settings || !settings->lut3D)
        return;
    // The table is freed before the record itself, and the slot is reset so a second call returns
    // at once.
    clearLut3D(settings->lut3D);
    delete settings->lut3D;
    settings->lut3D = nullptr;
}

QString lut3DFullPath(const QString& path)
{
    return lutImportFolder() + "/" + path;
}

lut3DFault lut3DFaultOf(const QString& path)
{
    const QString fullName = lut3DFullPath(path);
    const QFileInfo info(fullName);
    if (!info.exists())
        return lut3DFault::notFound;
    // These are the same file checks load3DLUT makes. Passing all of them means the file could be
    // opened and its contents were what failed.
    if (info.suffix().toLower() != "cube" || !isSafeLutPath(path, lutImportFolder(), fullName) || !info.isFile()
        || !info.isReadable())
        return lut3DFault::refused;
    return lut3DFault::wrongFormat;
}

int load3DLUT(tmSettings_t* settings, lut3DData_t* lutData, const QString& path)
{
    // Cleared first so that any failure below leaves no loaded path behind.
    if (settings)
        settings->lutLoadedPath.clear();
    // With settings, path is ignored and lutFilePath is read instead.
    const QString relative = settings ? settings->lutFilePath : path;
    const QString folder = lutImportFolder();
    const QString fullName = folder + "/" + relative;
    const QByteArray name8 = fullName.toLocal8Bit();

    // An explicit lutData takes precedence over the settings' slot. A slot created here stays
    // owned by settings and is freed by freeTmLut3D.
    lut3DData_t* target = lutData;
    if (!target && settings) {
        if (!settings->lut3D)
            settings->lut3D = new lut3DData_t;
        target = settings->lut3D;
    }
    if (!target) {
        logMessage("%s: lutData = NULL\n", fn);
        return 0;
    }
    // Cleared before any check, so a failed load always leaves the target inactive.
    target->loaded = 0;
    target->active = 0;

    QFile file(fullName);
    // Every failure returns through here. The file is closed, the title and loaded path are
    // dropped, and clearLut3D frees the table and sets size to 0.
    auto fail = [&]() {
        if (file.isOpen())
            file.close();
        if (settings) {
            settings->lutLoadedPath.clear();
            settings->lutTitle.clear();
        }
        clearLut3D(target);
        return 0;
    };

    // An empty file path still frees any earlier table through fail().
    if (settings && settings->lutFilePath.isEmpty())
        return fail();
    if (QFileInfo(fullName).suffix().toLower() != "cube") {
        logMessage("%s: Bad file extension: %s\n", fn, name8.constData());
        return fail();
    }
    // Only a regular file is opened: a pipe would block the open until written to.
    const QFileInfo info(fullName);
    // Short-circuit order makes the path check run before the regular-file test and the open.
    if (!isSafeLutPath(relative, folder, fullName) || !info.isFile() || !file.open(QIODevice::ReadOnly)) {
        // A missing file logs both this message and the open failure.
        if (!info.exists())
            logMessage("%s: File not found: %s\n", fn, name8.constData());
        logMessage("%s: Failed to open file: %s\n", fn, name8.constData());
        return fail();
    }
    target->size = 0;

    cubeLineReader reader(&file);
    int N = 0;
    QByteArray firstRow;
    for (;;) {
        if (reader.atEnd()) {
            logMessage("%s: Unexpected end of file (1): %s\n", fn, name8.constData());
            return fail();
        }
        const QByteArray line = reader.next();
        const QByteArray body = lineBody(line);
        // Comment lines and lines holding only LF or CR are skipped. A line of spaces is not empty
        // and goes on to the checks below.
        if (line.startsWith('#') || body.isEmpty())
            continue;
        if (line.startsWith("TITLE")) {
            if (settings) {
                QByteArray t = line;
                // Only the prefix, the quotes and LF are removed, and the rest of the line is read
                // as UTF-8.
                t.replace("TITLE \"", "");
                t.replace("\"", "");
                t.replace("\n", "");
                settings->lutTitle = QString::fromUtf8(t);
            }
            continue;
        }
        if (line.startsWith("LUT_3D_SIZE")) {
            QByteArray v = line;
            v.replace("LUT_3D_SIZE ", "");
            // atoi stops at the first non-digit, so trailing text is ignored. A missing number
            // gives 0 and fails the range check.
            N = std::atoi(v.constData());
            if (N < 9 || N > 100) {
                logMessage("%s: Invalid file type: %s (LUT size: %d)\n", fn, name8.constData(), N);
                return fail();
            }
            // Room for (N + 1)^3 triples: for N = 33 that is 34^3 * 3 = 117,912 floats.
            const size_t entries = size_t(N + 1) * size_t(N + 1) * size_t(N + 1) * 3;
            // realloc reuses any earlier table. If it fails, the old block stays in target->data
            // and fail() frees it.
            float* block = static_cast<float*>(std::realloc(target->data, entries * sizeof(float)));
            if (!block) {
                logMessage("%s: Memory allocation failed: %s\n", fn, name8.constData());
                return fail();
            }
            target->data = block;
            continue;
        }
        // Lines before LUT_3D_SIZE that are not keywords are skipped.
        if (N == 0)
            continue;
        // Lines that do not split into exactly three pieces at single spaces are skipped, such as
        // "DOMAIN_MIN 0 0 0" with four. Three pieces that are not all numbers end the load.
        const QList<QByteArray> parts = body.split(' ');
        if (parts.size() != 3)
            continue;
        if (!isNumber(parts[0]) || !isNumber(parts[1]) || !isNumber(parts[2])) {
            logMessage("%s: Error in file: %s\n", fn, name8.constData());
            return fail();
        }
        // The whole line is kept because the table loop parses rows from raw text.
        firstRow = line;
        break;
    }

    // Row k is the grid point red = k mod N, green = (k / N) mod N,
    // blue = k / N^2, stored at (red * N + green) * N + blue.
    const int total = N * N * N;
    // Row 0 is parsed from firstRow's own copy, and later rows point into the reader's buffer.
    const char* row = firstRow.constData();
    int rowLength = firstRow.size();
    for (int k = 0; k < total; ++k) {
        if (k > 0) {
            // From here every line must be a row, so a comment or blank line fails readRow.
            if (reader.atEnd()) {
                logMessage("%s: Unexpected end of file (2): %s\n", fn, name8.constData());
                return fail();
            }
            rowLength = reader.nextRaw(&row);
        }
        float rgb[3];
        // NaN or infinity in the table would blacken the whole result.
        if (!readRow(row, rowLength, rgb) || !std::isfinite(rgb[0]) || !std::isfinite(rgb[1])
            || !std::isfinite(rgb[2])) {
            logMessage("%s: Wrong file format: %s\n", fn, name8.constData());
            return fail();
        }
        // For N = 9 and k = 10 the point is red 1, green 1, blue 0. It is stored at index (1 * 9 +
        // 1) * 9 + 0 = 90, which is floats 270 to 272.
        const int ri = k % N;
        const int gi = (k / N) % N;
        const int bi = k / (N * N);
        float* e = target->data + (size_t(ri * N + gi) * N + bi) * 3;
        e[0] = rgb[0];
        e[1] = rgb[1];
        e[2] = rgb[2];
    }
    file.close();
    // size is set only after the last row, so an unfinished load leaves size 0.
    target->size = N;
    if (settings)
        settings->lutLoadedPath = settings->lutFilePath;
    target->loaded = 1;
    target->active = 1;
    return 1;
}

void lut3DThumbnail(const uint8_t* src, int w, int h, const lut3DData_t* lut, uint32_t* out, int threads)
{
    // A size below 2 is refused along with a missing table.
    if (!src || !out || w <= 0 || h <= 0 || !lut || !lut->data || lut->size < 2)
        return;
    // Every 8-bit value falls on the same place of each axis: located once.
    lut3DAxis_t axis[256];
    // Channel value c maps to c / 255, so 255 lands exactly on the last grid point.
    for (int c = 0; c < 256; ++c)
        axis[c] = lut3DLocate(c / 255.0, lut->size);
    runStrips(threads, [&](int k) {
        // Each strip k takes its share of rows from stripRange, with the strip count kept in
        // 1..maxStripCount.
        const stripRange_t rows = stripRange(h, std::clamp(threads, 1, maxStripCount), k);
        for (int y = rows.start; y < rows.end; ++y) {
            const uint8_t* s = src + size_t(y) * w * 3;
            uint32_t* o = out + size_t(y) * w;
            for (int x = 0; x < w; ++x, s += 3) {
                double v[3];
                lut3DBlend(lut, axis[s[0]], axis[s[1]], axis[s[2]], v);
                // The value is truncated, not rounded, so 0.5 gives 127.
                const uint32_t r = uint32_t(tmdetail::clamp01(v[0]) * 255.0);
                const uint32_t g = uint32_t(tmdetail::clamp01(v[1]) * 255.0);
                const uint32_t b = uint32_t(tmdetail::clamp01(v[2]) * 255.0);
                // Alpha is always 0xff, red sits in bits 16 to 23 and blue in the low byte.
                o[x] = 0xff000000u | (r << 16) | (g << 8) | b;
            }
        }
    });
}
