// OpenEXR (".exr") reader and writer: pixels through the library's C RGBA
// interface, "chromaticities" through its header classes.
#include "formats/openexr.h"

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/log.h"
#include "core/ompsupport.h"
#include "core/threadcount.h"
#include "formats/hdrformatsupport.h"
#include "formats/hdrwrite.h"

#include <QFile>

#include <Imath/half.h>
#include <ImfCRgbaFile.h>
#include <ImfChromaticities.h>
#include <ImfHeader.h>
#include <ImfStandardAttributes.h>
#include <ImfThreading.h>

#include <omp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr float kHalfMax = 65504.0f;
// The fewest pixels worth waking the thread team for.
constexpr int64_t kParallelMin = 4096;
// The most half RGBA bytes of one block of rows.
constexpr int64_t kBlockBytes = int64_t(64) << 20;

// Threads of the library's own pool and of the conversions: the program's
// thread count. With one thread the library works in the calling thread.
int useThreads()
{
    const int n = std::max(getThreadCount(), 1);
    if (Imf::globalThreadCount() != (n > 1 ? n : 0))
        Imf::setGlobalThreadCount(n > 1 ? n : 0);
    return n;
}

// Rows handed to the library per call: two 32-line PIZ chunks for each
// thread, so the library compresses them side by side.
int blockRowsFor(int width, int height, int threads)
{
    const int64_t byBytes = std::max<int64_t>(kBlockBytes / (int64_t(width) * int64_t(sizeof(ImfRgba))), 1);
    const int64_t rows = std::min<int64_t>(int64_t(64) * threads, byBytes);
    return int(std::clamp<int64_t>(rows, 1, height));
}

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

// R, G, B of n pixels scaled, restored and turned into halves, A = 1: the
// same steps as the float row and ImfFloatToHalfArray, pixel for pixel.
void toHalvesPlain(const float* src, int64_t n, double offset, double factor, double restore, half* dst)
{
    for (int64_t x = 0; x < n; ++x) {
        for (int c = 0; c < 3; ++c) {
            float v = float((double(src[3 * x + c]) - offset) * factor);
            if (restore != 1.0)
                v = float(double(v) * restore);
            dst[4 * x + c] = half(v);
        }
        dst[4 * x + 3] = half(1.0f);
    }
}

#if defined(__x86_64__)
// The processor's own conversion (round to nearest even, as the library's)
// gives the library's halves for every float but NaN, whose pixels take the
// plain form.
__attribute__((target("avx,f16c"))) void toHalvesF16c(const float* src, int64_t n, double offset, double factor,
                                                      double restore, half* dst)
{
    const __m256d off = _mm256_set1_pd(offset), fac = _mm256_set1_pd(factor), res = _mm256_set1_pd(restore);
    const __m128 one = _mm_set1_ps(1.0f);
    for (int64_t x = 0; x < n; ++x) {
        const float* p = src + 3 * x;
        __m128 f = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm_setr_ps(p[0], p[1], p[2], 0.0f)),
                                                               off),
                                                 fac));
        if (restore != 1.0)
            f = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(f), res));
        f = _mm_blend_ps(f, one, 8);
        if (_mm_movemask_ps(_mm_cmpunord_ps(f, f)) != 0) {
            toHalvesPlain(p, 1, offset, factor, restore, dst + 4 * x);
            continue;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * x), _mm_cvtps_ph(f, _MM_FROUND_TO_NEAREST_INT));
    }
}
#endif

bool haveF16c()
{
#if defined(__x86_64__)
    static const bool have = []() {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
    }();
    return have;
#else
    return false;
#endif
}

// R, G, B of pixels first..last-1 of a half RGBA block as floats, NaN and
// values beyond the largest half read as the largest half, and their extremes
// as one scan from the first pixel finds them (the first of equal extremes).
void toFloatsPlain(const half* src, int64_t first, int64_t last, float* out, float* lo, float* hi)
{
    float tLo = *lo, tHi = *hi;
    for (int64_t p = first; p < last; ++p) {
        for (int c = 0; c < 3; ++c) {
            float v = float(src[4 * p + c]);
            if (v > kHalfMax || std::isnan(v))
                v = kHalfMax;
            out[3 * p + c] = v;
            if (v > tHi)
                tHi = v;
            if (v < tLo)
                tLo = v;
        }
    }
    *lo = tLo;
    *hi = tHi;
}

#if defined(__x86_64__)
// The same with the processor's conversion, which is exact for every half;
// min(v, largest) takes NaN to the largest half as the plain rule does. The
// extremes agree in value; a zero extreme gets the sign the plain scan gives
// it (the first zero's for the smallest, +0 for the largest).
__attribute__((target("avx,f16c"))) void toFloatsF16c(const half* src, int64_t first, int64_t last, float* out,
                                                      float* lo, float* hi)
{
    if (last - first < 2) {
        toFloatsPlain(src, first, last, out, lo, hi);
        return;
    }
    const float startLo = *lo;
    const __m128 largest = _mm_set1_ps(kHalfMax);
    __m128 vLo = _mm_set1_ps(startLo), vHi = _mm_set1_ps(*hi);
    // Four floats are stored per pixel; the last pixel, whose fourth would
    // land in the next part, is converted alone.
    for (int64_t p = first; p < last - 1; ++p) {
        const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 4 * p));
        __m128 v = _mm_min_ps(_mm_cvtph_ps(h), largest);
        _mm_storeu_ps(out + 3 * p, v);
        v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 2, 1, 0)); // A out of the extremes
        vLo = _mm_min_ps(vLo, v);
        vHi = _mm_max_ps(vHi, v);
    }
    float l[4], u[4];
    _mm_storeu_ps(l, vLo);
    _mm_storeu_ps(u, vHi);
    float tLo = std::min({l[0], l[1], l[2], l[3]});
    float tHi = std::max({u[0], u[1], u[2], u[3]});
    toFloatsPlain(src, last - 1, last, out, &tLo, &tHi);
    if (tHi == 0.0f)
        tHi = *hi;
    if (tLo == 0.0f && startLo != 0.0f) {
        for (int64_t i = 3 * first; i < 3 * last; ++i)
            if (out[i] == 0.0f) {
                tLo = out[i];
                break;
            }
    } else if (tLo == 0.0f) {
        tLo = startLo;
    }
    *lo = tLo;
    *hi = tHi;
}
#endif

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

    // Set before the file is opened: the library sizes its decoding then.
    const int threads = useThreads();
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

    // The library decodes every row in one call, with nothing to wait for
    // between blocks, into the last two thirds of the caller's float image
    // (8 of each pixel's 12 bytes); the floats are then made in place.
    const int64_t pixels = int64_t(width) * height;
    ImfRgba* halfImage = reinterpret_cast<ImfRgba*>(rgb + pixels);
    int result = 1;
    if (!ImfInputSetFrameBuffer(in, const_cast<ImfRgba*>(rowBase(halfImage, xMin, yMin, width)), 1,
                                size_t(width))) {
        logMessage("ImfInputSetFrameBuffer failed\n");
        result = 0;
    } else if (!ImfInputReadPixels(in, yMin, yMin + height - 1)) {
        logMessage("ImfInputReadPixels failed\n");
        result = 0;
    }

    float lo = 1e9f;
    float hi = 0.0f;
    // Per-thread extremes of a block, joined in thread order: each thread
    // scans a contiguous part, so the first of equal extremes wins as in one
    // scan from the first pixel.
    std::vector<float> partLo(static_cast<size_t>(threads), 1e9f), partHi(static_cast<size_t>(threads), 0.0f);
    const bool f16c = haveF16c();
    const half* src = reinterpret_cast<const half*>(halfImage);
    for (int64_t first = 0; result && first < pixels;) {
        // Pixel p's floats take bytes [12p, 12p + 12) and its halves lie at
        // 4 * pixels + 8p: a block [first, first + n) writes only below what
        // it reads while first + 3n + 1 <= pixels. One thread in pixel
        // order is always safe, as each pixel is read before it is written.
        int64_t n = (pixels - first - 1) / 3;
        int team = threads;
        if (n < kParallelMin || threads == 1) {
            n = pixels - first;
            team = 1;
        }
        ompBlocktimeZero();
#pragma omp parallel num_threads(team) if (team > 1)
        {
            const int t = omp_get_thread_num();
            const int k = omp_get_num_threads();
            const int64_t from = first + n * t / k, to = first + n * (t + 1) / k;
            float tLo = 1e9f, tHi = 0.0f;
#if defined(__x86_64__)
            if (f16c)
                toFloatsF16c(src, from, to, rgb, &tLo, &tHi);
            else
#endif
                toFloatsPlain(src, from, to, rgb, &tLo, &tHi);
            partLo[size_t(t)] = tLo;
            partHi[size_t(t)] = tHi;
            if (t == 0)
                for (int j = k; j < team; ++j) {
                    partLo[size_t(j)] = 1e9f;
                    partHi[size_t(j)] = 0.0f;
                }
        }
        for (int t = 0; t < team; ++t) {
            if (partHi[size_t(t)] > hi)
                hi = partHi[size_t(t)];
            if (partLo[size_t(t)] < lo)
                lo = partLo[size_t(t)];
        }
        first += n;
    }
    *smallest = lo;
    *largest = hi;

    if (!ImfCloseInputFile(in)) {
        logMessage("ImfCloseInputFile failed\n");
        result = 0;
    }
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
    // Rows are scaled, transformed and converted a block at a time, and the
    // library gets the whole block in one call, so it compresses its chunks
    // on its own threads. Set before the file is opened.
    const int threads = useThreads();
    const int blockRows = blockRowsFor(width, height, threads);
    const int64_t blockPixels = int64_t(width) * blockRows;
    // The float RGBA block is needed only for the colour transform.
    float* floatRow = transform ? static_cast<float*>(malloc(size_t(blockPixels) * 4 * sizeof(float))) : nullptr;
    ImfRgba* halfRow = static_cast<ImfRgba*>(malloc(size_t(blockPixels) * sizeof(ImfRgba)));
    logMessage("Saving OpenEXR image format...\n");
    if ((transform && !floatRow) || !halfRow) {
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

    // The library opens the file by name: it gets the temporary file's path
    // through the folder it was made in, which no link changed since can move.
    hdrFormatTempFile tmp(path);
    ImfOutputFile* out = nullptr;
    if (tmp.create())
        out = ImfOpenOutputFile(QFile::encodeName(pathThroughHeldFolder(tmp.tempPath())).constData(), header,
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
    const double offset = scale.offset, factor = scale.factor, restore = scale.restore;
    bool ok = true;
    errno = 0;
    for (int y0 = 0; y0 < height && ok; y0 += blockRows) {
        const int rows = std::min(blockRows, height - y0);
        const int64_t n = int64_t(width) * rows;
        const bool parallel = n >= kParallelMin && threads > 1;
        const float* src = rgb + size_t(y0) * size_t(width) * 3;
        half* dst = reinterpret_cast<half*>(halfRow);
        if (transform) {
            hdrScaleRow(scale, src, 3, floatRow, 4, n, parallel);
            cmsDoTransform(transform, floatRow, floatRow, cmsUInt32Number(n));
            hdrRestoreRow(scale, floatRow, 4, 3, n, parallel);
            if (parallel)
                ompBlocktimeZero();
#pragma omp parallel for schedule(static) num_threads(threads) if (parallel)
            for (int64_t x = 0; x < n; ++x) {
                for (int c = 0; c < 3; ++c)
                    dst[4 * x + c] = half(floatRow[4 * x + c]);
                // Every written pixel is opaque, whatever the transform did with A.
                dst[4 * x + 3] = half(1.0f);
            }
        } else {
            // The same steps without the float block: scale, restore, half.
            const int team = parallel ? threads : 1;
            const bool f16c = haveF16c();
            if (parallel)
                ompBlocktimeZero();
#pragma omp parallel num_threads(team) if (parallel)
            {
                const int64_t a = n * omp_get_thread_num() / omp_get_num_threads();
                const int64_t e = n * (omp_get_thread_num() + 1) / omp_get_num_threads();
#if defined(__x86_64__)
                if (f16c)
                    toHalvesF16c(src + 3 * a, e - a, offset, factor, restore, dst + 4 * a);
                else
#endif
                    toHalvesPlain(src + 3 * a, e - a, offset, factor, restore, dst + 4 * a);
            }
        }
        ok = ImfOutputSetFrameBuffer(out, rowBase(halfRow, 0, y0, width), 1, size_t(width))
             && ImfOutputWritePixels(out, rows);
        progressCurrent.fetch_add(uint64_t(rows));
    }
    // Closing flushes the last chunk of rows: its failure is a failed write too.
    if (!ImfCloseOutputFile(out))
        ok = false;
    // The library's stream leaves the errno of a refused write.
    if (!ok)
        noteSaveFailure(errno);
    free(floatRow);
    free(halfRow);

    if (!ok || !tmp.commit()) {
        logMessage("%s: Cannot write file %s.\n", kName, path.toLocal8Bit().constData());
        tmp.discard();
        return 0;
    }
    return 1;
}
