// OpenEXR (".exr") reader and writer: pixels through the library's C RGBA
// interface, "chromaticities" through its header classes.
#include "formats/openexr.h"

#include "app/globals.h"
#include "app/log.h"
#include "formats/hdrformatsupport.h"
#include "formats/hdrwrite.h"

#include <QFile>

#include <ImfCRgbaFile.h>
#include <ImfChromaticities.h>
#include <ImfHeader.h>
#include <ImfStandardAttributes.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr float kHalfMax = 65504.0f;
// Pixels converted per parallel region (whole rows, at most 64), and the
// fewest pixels worth waking the thread team for.
constexpr int64_t kBlockPixels = 262144;
constexpr int64_t kParallelMin = 4096;

// The C interface's header handle is the library's header object.
const Imf::Header* cxxHeader(const ImfHeader* h)
{
    return reinterpret_cast<const Imf::Header*>(h);
}

Imf::Header* cxxHeader(ImfHeader* h)
{
    return reinterpret_cast<Imf::Header*>(h);
}

// The library addresses pixel (x, y) as base + x * xStride + y * yStride;
// this gives the base for a one-row buffer that holds row `fileRow` starting
// at column xMin. Computed on integers: the base itself lies outside the row.
const ImfRgba* rowBase(const ImfRgba* row, int xMin, int fileRow, int width)
{
    const intptr_t offset = (intptr_t(xMin) + intptr_t(fileRow) * intptr_t(width))
                            * intptr_t(sizeof(ImfRgba));
    return reinterpret_cast<const ImfRgba*>(reinterpret_cast<intptr_t>(row) - offset);
}

} // namespace

int getOpenEXRinfo(imageLoader* /*loader*/, const QString& path, int* width, int* height,
                   double primaries[8], bool* hasPrimaries)
{
    const QByteArray name = QFile::encodeName(path);
    ImfInputFile* in = ImfOpenInputFile(name.constData());
    if (!in)
        return 0;
    const ImfHeader* header = ImfInputHeader(in);
    if (!header) {
        ImfCloseInputFile(in);
        return 0;
    }

    *hasPrimaries = false;
    try {
        const Imf::Header* h = cxxHeader(header);
        if (Imf::hasChromaticities(*h)) {
            const Imf::Chromaticities& c = Imf::chromaticities(*h);
            const double p[8] = {c.red.x, c.red.y, c.green.x, c.green.y,
                                 c.blue.x, c.blue.y, c.white.x, c.white.y};
            for (int i = 0; i < 8; ++i)
                primaries[i] = p[i];
            *hasPrimaries = true;
        }
    } catch (...) {
        *hasPrimaries = false;
    }

    int xMin = 0;
    int yMin = 0;
    int xMax = -1;
    int yMax = -1;
    ImfHeaderDataWindow(header, &xMin, &yMin, &xMax, &yMax);
    const int64_t w = int64_t(xMax) - xMin + 1;
    const int64_t h = int64_t(yMax) - yMin + 1;
    logMessage("OpenEXR image size: %d x %d\n", int(w), int(h));
    ImfCloseInputFile(in);
    // The caller allocates width x height x 3 floats from these numbers.
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX || w * h > int64_t(INT32_MAX))
        return 0;
    *width = int(w);
    *height = int(h);
    return 1;
}

int loadOpenEXR(imageLoader* /*loader*/, const QString& path, int width, int height, float* rgb,
                float* smallest, float* largest)
{
    static const char* kName = "loadOpenEXR";
    *smallest = 1e9f;
    *largest = 0.0f;

    const QByteArray name = QFile::encodeName(path);
    ImfInputFile* in = ImfOpenInputFile(name.constData());
    if (!in)
        return 0;
    const ImfHeader* header = ImfInputHeader(in);
    if (!header) {
        ImfCloseInputFile(in);
        return 0;
    }
    // The origin comes from this file's own data window, so no earlier info
    // call for another file can shift the rows.
    int xMin = 0;
    int yMin = 0;
    int xMax = -1;
    int yMax = -1;
    ImfHeaderDataWindow(header, &xMin, &yMin, &xMax, &yMax);
    if (width <= 0 || height <= 0 || int64_t(xMax) - xMin + 1 != width
        || int64_t(yMax) - yMin + 1 != height) {
        logMessage("%s: bad size\n", kName);
        ImfCloseInputFile(in);
        return 0;
    }

    ImfRgba* halfRow = static_cast<ImfRgba*>(malloc(size_t(width) * sizeof(ImfRgba)));
    float* floatRow = static_cast<float*>(malloc(size_t(width) * 4 * sizeof(float)));
    if (!halfRow || !floatRow) {
        logMessage("%s: Unable to allocate memory.\n", kName);
        free(halfRow);
        free(floatRow);
        ImfCloseInputFile(in);
        return 0;
    }

    int result = 1;
    float lo = 1e9f;
    float hi = 0.0f;
    for (int y = 0; y < height; ++y) {
        const int fileRow = yMin + y;
        if (!ImfInputSetFrameBuffer(in, const_cast<ImfRgba*>(rowBase(halfRow, xMin, fileRow, width)),
                                    1, size_t(width))) {
            logMessage("ImfInputSetFrameBuffer failed\n");
            result = 0;
            break;
        }
        if (!ImfInputReadPixels(in, fileRow, fileRow)) {
            logMessage("ImfInputReadPixels failed\n");
            result = 0;
            break;
        }
        ImfHalfToFloatArray(width * 4, reinterpret_cast<const ImfHalf*>(halfRow), floatRow);
        float* out = rgb + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                float v = floatRow[4 * x + c];
                if (v > kHalfMax || std::isnan(v))
                    v = kHalfMax;
                out[3 * x + c] = v;
                if (v > hi)
                    hi = v;
                if (v < lo)
                    lo = v;
            }
        }
    }
    *smallest = lo;
    *largest = hi;

    if (!ImfCloseInputFile(in)) {
        logMessage("ImfCloseInputFile failed\n");
        result = 0;
    }
    free(halfRow);
    free(floatRow);
    return result;
}

int saveOpenEXR(imageSaver* /*saver*/, const QString& path, cmsHTRANSFORM transform, int width,
                int height, const float* rgb, double smallest, double largest, bool normalise,
                const double* primaries)
{
    static const char* kName = "saveOpenEXR";
    if (width <= 0 || height <= 0 || !rgb) {
        logMessage("%s: Cannot write file %s.\n", kName, path.toLocal8Bit().constData());
        return 0;
    }
    // Rows are scaled and transformed a block at a time so that one parallel
    // region serves many rows; the library still gets one row per call.
    const int blockRows = int(std::min<int64_t>(height, std::clamp<int64_t>(kBlockPixels / width, 1, 64)));
    const int64_t blockPixels = int64_t(width) * blockRows;
    float* floatRow = static_cast<float*>(malloc(size_t(blockPixels) * 4 * sizeof(float)));
    ImfRgba* halfRow = static_cast<ImfRgba*>(malloc(size_t(blockPixels) * sizeof(ImfRgba)));
    logMessage("Saving OpenEXR image format...\n");
    if (!floatRow || !halfRow) {
        logMessage("%s: Unable to allocate memory.\n", kName);
        free(floatRow);
        free(halfRow);
        return 0;
    }

    ImfHeader* header = ImfNewHeader();
    if (!header) {
        logMessage("%s: Cannot write file %s.\n", kName, path.toLocal8Bit().constData());
        free(floatRow);
        free(halfRow);
        return 0;
    }
    ImfHeaderSetDataWindow(header, 0, 0, width - 1, height - 1);
    ImfHeaderSetDisplayWindow(header, 0, 0, width - 1, height - 1);
    ImfHeaderSetCompression(header, IMF_PIZ_COMPRESSION);
    ImfHeaderSetLineOrder(header, IMF_INCREASING_Y);
    if (primaries && primaries[0] != 0.0 && primaries[1] != 0.0) {
        try {
            const Imf::Chromaticities c{
                Imath::V2f{float(primaries[0]), float(primaries[1])},
                Imath::V2f{float(primaries[2]), float(primaries[3])},
                Imath::V2f{float(primaries[4]), float(primaries[5])},
                Imath::V2f{float(primaries[6]), float(primaries[7])}};
            Imf::addChromaticities(*cxxHeader(header), c);
        } catch (...) {
            // Written without the attribute.
        }
    }

    // The library opens the file by name: it writes the temporary path.
    hdrFormatTempFile tmp(path);
    ImfOutputFile* out = nullptr;
    if (tmp.create())
        out = ImfOpenOutputFile(QFile::encodeName(tmp.tempPath()).constData(), header,
                                IMF_WRITE_RGBA);
    ImfDeleteHeader(header);
    if (!out) {
        logMessage("%s: Cannot write file %s.\n", kName, path.toLocal8Bit().constData());
        tmp.discard();
        free(floatRow);
        free(halfRow);
        return 0;
    }

    const hdrScale_t scale = hdrMakeScale(kName, smallest, largest, normalise);
    bool ok = true;
    for (int y0 = 0; y0 < height && ok; y0 += blockRows) {
        const int rows = std::min(blockRows, height - y0);
        const int64_t n = int64_t(width) * rows;
        const bool parallel = n >= kParallelMin;
        hdrScaleRow(scale, rgb + size_t(y0) * size_t(width) * 3, 3, floatRow, 4, n, parallel);
        if (transform)
            cmsDoTransform(transform, floatRow, floatRow, cmsUInt32Number(n));
        hdrRestoreRow(scale, floatRow, 4, 3, n, parallel);
        // Every written pixel is opaque, whatever the transform did with A.
        for (int64_t x = 0; x < n; ++x)
            floatRow[4 * x + 3] = 1.0f;
        ImfFloatToHalfArray(int(n * 4), floatRow, reinterpret_cast<ImfHalf*>(halfRow));

        for (int r = 0; r < rows && ok; ++r) {
            const int y = y0 + r;
            ok = ImfOutputSetFrameBuffer(out, rowBase(halfRow + size_t(r) * size_t(width), 0, y, width), 1,
                                         size_t(width))
                 && ImfOutputWritePixels(out, 1);
            progressCurrent.fetch_add(1);
        }
    }
    // Closing flushes the last chunk of rows: its failure is a failed write too.
    if (!ImfCloseOutputFile(out))
        ok = false;
    free(floatRow);
    free(halfRow);

    if (!ok || !tmp.commit()) {
        logMessage("%s: Cannot write file %s.\n", kName, path.toLocal8Bit().constData());
        tmp.discard();
        return 0;
    }
    return 1;
}
