// Radiance RGBE (".hdr") reader and writer.
#include "formats/rgbe.h"

#include "app/cnumbers.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/version.h"
#include "core/ompsupport.h"
#include "formats/hdrwrite.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Size of the buffer blockReader_t refills with one fread call.
constexpr size_t kReadBlockSize = 16384;
// Longest piece readHeaderLine returns; a 300-character line comes back as pieces of 255 and 45
// characters, and the second piece is handled as a separate header line.
constexpr int kMaxLine = 255;
// Pixels converted per parallel region (whole rows, at most 64), and the
// fewest pixels worth waking the thread team for.
constexpr int64_t kBlockPixels = 262144;
// Compared with the pixels in the current block (width x rows), so a 100 x 40 image of 4000 pixels
// is converted on one thread.
constexpr int64_t kParallelMin = 4096;
// The largest value an RGBE pixel holds: mantissa 255 / 256, exponent byte 255.
const double kRgbeMax = std::ldexp(255.0 / 256.0, 127);

// One header line without its newline; longer lines come back in pieces of
// 255 characters. False at the end of the file before any newline.
bool readHeaderLine(FILE* f, std::string* line)
{
    line->clear();
    for (;;) {
        const int c = fgetc(f);
        if (c == EOF)
            return false;
        // The newline is consumed but not stored; a '\r' before it is kept, which lets readHeader
        // refuse such lines.
        if (c == '\n')
            return true;
        line->push_back(char(c));
        // At 255 stored characters the piece is returned without reading further; the rest of the
        // line starts the next call.
        if (int(line->size()) >= kMaxLine)
            return true;
    }
}

// Reads header lines up to the empty line that ends the header. A file that
// ends first, or whose lines end in "\r\n", is refused.
template <typename F>
bool readHeader(FILE* f, F onLine)
{
    std::string line;
    for (;;) {
        if (!readHeaderLine(f, &line))
            return false;
        // An empty line ends the header, and the resolution line follows directly.
        if (line.empty())
            return true;
        if (line.back() == '\r')
            return false;
        // A callback returning false aborts the whole header, so the caller gets false just as for
        // a truncated file.
        if (!onLine(line))
            return false;
    }
}

// "%255[^ ] %d %255[^ ] %d": the words are not examined; the first number is
// the height, the second the width.
bool readResolutionLine(FILE* f, int* height, int* width)
{
    std::string line;
    if (!readHeaderLine(f, &line))
        return false;
    char word1[256];
    char word2[256];
    int n1 = 0;
    int n2 = 0;
    // Example: "-Y 768 +X 1024" gives height 768 and width 1024.
    if (sscanf(line.c_str(), "%255[^ ] %d %255[^ ] %d", word1, &n1, word2, &n2) != 4)
        return false;
    // The caller allocates width x height x 3 floats from these numbers.
    if (n1 <= 0 || n2 <= 0 || int64_t(n1) * int64_t(n2) > int64_t(INT32_MAX))
        return false;
    *height = n1;
    *width = n2;
    return true;
}

// Pixel bytes through a block of 16 KB instead of byte-wise calls.
struct blockReader_t {
    FILE* f = nullptr;
    // block is allocated and freed by the caller with kReadBlockSize bytes; pos is the next unread
    // byte and len the count the last fread delivered, so pos >= len means the buffer is used up.
    unsigned char* block = nullptr;
    size_t pos = 0;
    size_t len = 0;

    bool refill()
    {
        len = fread(block, 1, kReadBlockSize, f);
        pos = 0;
        // A short read still succeeds with the bytes it got; only zero bytes (end of file or read
        // error) fail, which ends the pixel loop.
        return len > 0;
    }
    bool getByte(unsigned char* b)
    {
        if (pos >= len && !refill())
            return false;
        *b = block[pos++];
        return true;
    }
    bool read(unsigned char* dst, size_t n)
    {
        while (n > 0) {
            if (pos >= len && !refill())
                return false;
            // Copies across block boundaries; e.g. 10 bytes wanted with 4 left in the block take
            // 4, refill, then take 6.
            const size_t k = std::min(n, len - pos);
            memcpy(dst, block + pos, k);
            pos += k;
            dst += k;
            n -= k;
        }
        return true;
    }
};

// One run-length component stream into every fourth byte of the scanline.
bool decodeRleStream(blockReader_t* in, unsigned char* dst, int length)
{
    int x = 0;
    while (x < length) {
        unsigned char code;
        if (!in->getByte(&code))
            return false;
        // A code above 128 is a run of code - 128 copies of one following byte, e.g. 130, 7 writes
        // 7 into two pixels. Otherwise code literal bytes follow, and a code of 0 writes nothing.
        if (code > 128) {
            const int count = code - 128;
            unsigned char value;
            // Runs and literal groups that would pass length are refused rather than clipped.
            if (count > length - x || !in->getByte(&value))
                return false;
            for (int i = 0; i < count; ++i, ++x)
                dst[4 * x] = value;
        } else {
            const int count = code;
            if (count > length - x)
                return false;
            for (int i = 0; i < count; ++i, ++x) {
                unsigned char value;
                if (!in->getByte(&value))
                    return false;
                dst[4 * x] = value;
            }
        }
    }
    return true;
}

} // namespace

int getRadianceRGBEinfo(imageLoader* /*loader*/, const QString& path, int* width, int* height,
                        double primaries[8], bool* hasPrimaries)
{
    *hasPrimaries = false;
    FILE* f = fopenQString(path, "rb");
    if (!f)
        return 0;

    int result = 1;
    // The signature line has no '=' and is skipped like any other line without one; keys are
    // matched exactly, case and spacing included.
    const bool headerOk = readHeader(f, [&](const std::string& line) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return true;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "FORMAT") {
            // Only the text before the first space is compared. A different format sets result to
            // 0, but the header and size are still read, so width and height are filled.
            if (value.substr(0, value.find(' ')) != "32-bit_rle_rgbe")
                result = 0;
        } else if (key == "PRIMARIES") {
            double p[8];
            // Fewer than eight numbers abort the header through readHeader and the call returns 0;
            // primaries is written only after all eight numbers have parsed.
            if (cSscanf(value.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf", &p[0], &p[1], &p[2], &p[3],
                       &p[4], &p[5], &p[6], &p[7])
                != 8)
                return false;
            for (int i = 0; i < 8; ++i)
                primaries[i] = p[i];
            *hasPrimaries = true;
        }
        return true;
    });
    int h = 0;
    int w = 0;
    if (!headerOk || !readResolutionLine(f, &h, &w)) {
        fclose(f);
        return 0;
    }
    // On any failure above, width and height are left untouched.
    fclose(f);
    *width = w;
    *height = h;
    return result;
}

int loadRadianceRGBE(imageLoader* /*loader*/, const QString& path, int width, int height,
                     float* rgb, float* smallest, float* largest)
{
    FILE* f = fopenQString(path, "rb");
    if (!f)
        return 0;

    std::string first;
    int fileHeight = 0;
    int fileWidth = 0;
    // The first line is read on its own and not inspected; the rest of the header is skipped, so
    // only the size is taken from the file.
    if (!readHeaderLine(f, &first) || !readHeader(f, [](const std::string&) { return true; })
        || !readResolutionLine(f, &fileHeight, &fileWidth)) {
        fclose(f);
        return 0;
    }
    // The caller sized rgb from the info call, so a different size would over- or under-fill it.
    if (fileWidth != width || fileHeight != height) {
        logMessage("%s_%d: bad size", "loadRadianceRGBE", 1526);
        fclose(f);
        return 0;
    }

    blockReader_t in;
    in.f = f;
    in.block = static_cast<unsigned char*>(malloc(kReadBlockSize));
    if (!in.block) {
        logMessage("%s_%d: alloc failed", "loadRadianceRGBE", 1536);
        fclose(f);
        return 0;
    }
    // One scanline of RGBE quads; the run-length streams fill it component by component before
    // conversion.
    unsigned char* scanline = static_cast<unsigned char*>(malloc(size_t(width) * 4));
    if (!scanline) {
        logMessage("%s_%d: alloc failed", "loadRadianceRGBE", 1569);
        free(in.block);
        fclose(f);
        return 0;
    }

    // lo and hi are updated for every component, zeros included.
    double lo = 9e9;
    double hi = 0.0;
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        unsigned char head[4];
        if (!in.read(head, 4)) {
            ok = false;
            break;
        }
        // Two leading bytes of 2 mark the run-length form. Any other quad is the first pixel of a
        // flat scanline, so it is copied in before the remaining width - 1 pixels are read.
        if (head[0] == 2 && head[1] == 2) {
            // New-style run-length scanline; its length must be the image width,
            // anything else would write outside the row.
            const int length = head[2] * 256 + head[3];
            // length = head[2] * 256 + head[3]; for example, bytes 4, 0 give 1024.
            if (length != width) {
                ok = false;
                break;
            }
            // Each of the four component streams starts at its own byte offset: R at 0, G at 1, B
            // at 2 and E at 3.
            for (int c = 0; c < 4 && ok; ++c)
                ok = decodeRleStream(&in, scanline + c, length);
        } else {
            memcpy(scanline, head, 4);
            ok = in.read(scanline + 4, size_t(width - 1) * 4);
        }
        if (!ok)
            break;
        float* out = rgb + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = scanline + 4 * x;
            // Exponent byte E scales by 2^(E-128): E = 129 with mantissa 128 gives 256, while E =
            // 0 gives 2^-128, so an all-zero pixel decodes to 0.
            const double fct = std::ldexp(1.0, int(p[3]) - 128);
            for (int c = 0; c < 3; ++c) {
                const double v = p[c] * fct;
                out[3 * x + c] = float(v);
                if (v > hi)
                    hi = v;
                if (v < lo)
                    lo = v;
            }
        }
    }

    // Resources are released on both paths; on failure smallest and largest stay unwritten and rgb
    // may hold a partly filled image.
    fclose(f);
    free(scanline);
    free(in.block);
    if (!ok)
        return 0;
    *smallest = float(lo);
    *largest = float(hi);
    return 1;
}

int saveRadianceRGBE(imageSaver* /*saver*/, const QString& path, cmsHTRANSFORM transform, int width,
                     int height, const float* rgb, double smallest, double largest, bool normalise,
                     const double* primaries)
{
    static const char* kName = "saveRadianceRGBE";
    logMessage("Save Radiance RGBE format...\n");
    hdrOutputFile file(path);
    // Every failure path below returns before commit(), which is reached only after every row has
    // been written.
    if (width <= 0 || height <= 0 || !rgb || !file.open()) {
        logMessage("%s: Cannot write file %s.\n", kName, path.toLocal8Bit().constData());
        return 0;
    }

    // The SOFTWARE line uses the application version and falls back to the built-in one when none
    // is set.
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(BRIVALO_VERSION);
    QByteArray header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n";
    header += "SOFTWARE=" BRIVALO_NAME " " + version.toUtf8() + "\n";
    // PRIMARIES is written only when given and its first two numbers are non-zero; each number is
    // followed by a space, so the line ends in a space before the newline.
    if (primaries && primaries[0] != 0.0 && primaries[1] != 0.0) {
        header += "PRIMARIES=";
        char number[64];
        for (int i = 0; i < 8; ++i) {
            cSnprintf(number, sizeof(number), "%lf ", primaries[i]);
            header += number;
        }
        header += "\n";
    }
    header += "\n";
    // "-Y height +X width": readResolutionLine takes the first number as the height, so a file
    // written here reads back at the same size.
    header += QByteArray("-Y ") + QByteArray::number(height) + " +X " + QByteArray::number(width) + "\n";
    if (!file.write(header.constData(), header.size())) {
        logMessage("%s: fwrite failed\n", kName);
        return 0;
    }

    // Rows are scaled, transformed and encoded a block at a time so that one
    // parallel region serves many rows; each row is still written on its own.
    const int blockRows = int(std::min<int64_t>(height, std::clamp<int64_t>(kBlockPixels / width, 1, 64)));
    // blockRows is kBlockPixels / width, kept within 1..64 and at most height: width 1000 gives
    // 262 and then 64 rows, width 10000 gives 26 rows, and width 500000 gives 0 and then 1 row.
    const int64_t blockPixels = int64_t(width) * blockRows;
    float* block = static_cast<float*>(malloc(size_t(blockPixels) * 3 * sizeof(float)));
    unsigned char* rgbe = static_cast<unsigned char*>(malloc(size_t(blockPixels) * 4));
    if (!block || !rgbe) {
        logMessage("%s: Memory allocation failed.\n", kName);
        free(block);
        free(rgbe);
        return 0;
    }

    const hdrScale_t scale = hdrMakeScale(kName, smallest, largest, normalise);
    for (int y0 = 0; y0 < height; y0 += blockRows) {
        const int rows = std::min(blockRows, height - y0);
        const int64_t n = int64_t(width) * rows;
        // Small blocks, such as a final block of 2 rows of 1000 pixels, run serially.
        const bool parallel = n >= kParallelMin;
        // Scaling, the optional transform and restoring work on the block buffer in this order, so
        // rgb itself is only read.
        hdrScaleRow(scale, rgb + size_t(y0) * size_t(width) * 3, 3, block, 3, n, parallel);
        if (transform)
            cmsDoTransform(transform, block, block, cmsUInt32Number(n));
        hdrRestoreRow(scale, block, 3, 3, n, parallel);

        ompBlocktimeZero();
#pragma omp parallel for schedule(static) if (parallel)
        for (int64_t x = 0; x < n; ++x) {
            const float* p = block + 3 * x;
            unsigned char* e = rgbe + 4 * x;
            double c[3];
            for (int k = 0; k < 3; ++k) {
                // Negative values (possible after a transform) would wrap around
                // in the byte; NaN fails the comparison and becomes 0 too. The
                // exponent byte ends at 2^127.
                const double v = p[k];
                c[k] = v > 0.0 ? std::min(v, kRgbeMax) : 0.0;
            }
            const double m = std::max(std::max(c[0], c[1]), c[2]);
            // Below 3e-38 the pixel is stored as four zero bytes, which reads back as 0.
            if (m < 3e-38) {
                e[0] = e[1] = e[2] = e[3] = 0;
                continue;
            }
            int ex = 0;
            // frexp gives m = f * 2^ex with f in [0.5, 1), so s = 256 / 2^ex and the largest
            // component maps to 128..255. Example: c = (1, 0.5, 0.25) gives f = 0.5, ex = 1, s =
            // 128, bytes 128, 64, 32 and exponent 129; loadRadianceRGBE reads that back as 256,
            // 128, 64.
            const double s = std::frexp(m, &ex) * 256.0 / m;
            e[0] = (unsigned char)(int(c[0] * s) & 0xff);
            e[1] = (unsigned char)(int(c[1] * s) & 0xff);
            e[2] = (unsigned char)(int(c[2] * s) & 0xff);
            e[3] = (unsigned char)((ex + 128) & 0xff);
        }

        // Rows go out one at a time so progressCurrent advances once per row; a failed write frees
        // both buffers and returns 0 without commit().
        for (int r = 0; r < rows; ++r) {
            if (!file.write(rgbe + size_t(r) * size_t(width) * 4, int64_t(width) * 4)) {
                logMessage("%s: fwrite failed\n", kName);
                free(block);
                free(rgbe);
                return 0;
            }
            progressCurrent.fetch_add(1);
        }
    }
    free(block);
    free(rgbe);

    if (!file.commit()) {
        logMessage("%s: fwrite failed\n", kName);
        return 0;
    }
    return 1;
}
