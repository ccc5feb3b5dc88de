/*
 * Keeps image pyramids, in which each level halves the one before by integer division. A
 * descriptor walks levelCnt + excessLevels levels, clamped to its fixed level array. makePyramid
 * sets that geometry and, when asked, gives each level a zeroed block from levelCalloc, which
 * freePyramid hands back to free(); allocPyramid is the allocating form. buildPyramid fills each
 * coarser level from the one below with a 3x3 binomial reduction, in order, since level n reads
 * level n - 1. resizePyramid and cropPyramid relabel or repack memory already held without
 * allocating, and upsamplePyramidLevel goes the other way for single-channel 8-bit levels.
 */
#include "core/pyramid.h"

#include "app/log.h"
#include "core/ompsupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <type_traits>

namespace {

// Blocks of 8 MB or more are advised for huge pages.
constexpr uint64_t hugeLevelBytes = uint64_t(8) << 20;

// Levels actually walked; the descriptor has room for 16 only.
int totalLevels(const pyramid_t* p)
{
    // For example, levelCnt 5 with excessLevels 2 walks 7 levels, and a negative total walks none.
    return std::clamp(p->levelCnt + p->excessLevels, 0, pyramidMaxLevels);
}

size_t levelBytes(const pyramid_t* p, int level)
{
    const pyramidLevel_t& l = p->levels[level];
    // Returns 0 for a level or descriptor whose geometry was never set, so clearing such a level
    // writes nothing.
    if (l.width <= 0 || l.height <= 0 || p->channels <= 0 || p->bytesPerSample <= 0)
        return 0;
    return size_t(l.width) * size_t(l.height) * size_t(p->channels) * size_t(p->bytesPerSample);
}

// calloc(count, size); the result is released by free(). Large blocks come
// straight from the kernel as zero pages, so a fresh level costs no writing
// until it is used (and no memory while it is not). Their whole 2 MB pages
// are asked to come as huge pages: a level is written through, and on some
// kernels a fault per 4 KB page costs more than the writing.
void* levelCalloc(int64_t count, int64_t size)
{
    if (count < 0 || size < 0)
        return nullptr;
    uint64_t bytes = 0;
    // If count x size overflows, or comes within 64 bytes of SIZE_MAX, null is returned instead of
    // a short block.
    if (__builtin_mul_overflow(uint64_t(count), uint64_t(size), &bytes) || bytes > uint64_t(SIZE_MAX) - 64)
        return nullptr;
    // Even an empty level owns a distinct, freeable block.
    void* block = std::calloc(bytes ? size_t(bytes) : 1, 1);
    if (block && bytes >= hugeLevelBytes) {
        const uintptr_t huge = uintptr_t(2) << 20;
        // Only whole 2 MB pages inside the block are advised: from rounds the start up and to
        // rounds the end down. For example, a 10 MB block at 0x1234000 gives 0x1400000 to
        // 0x1C00000, which is 8 MB.
        const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(huge - 1);
        if (to > from)
            madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    return block;
}

// The 3x3 binomial window, rows -1..1 by columns -1..1.
constexpr double reductionWeights[9] = {
    1.0 / 16, 1.0 / 8, 1.0 / 16,
    1.0 / 8,  1.0 / 4, 1.0 / 8,
    1.0 / 16, 1.0 / 8, 1.0 / 16,
};

// multiply scales the sum by the reciprocal of the weight total, and divide divides by the total;
// the two can differ in the last bit, which truncation can turn into one unit. none stores the
// weighted sum as it is.
enum class normMode { multiply, divide, none };

template <typename T>
inline T fromDouble(double v)
{
    return T(v); // truncation toward zero for the integer types
}

// One level n from level n - 1. Interior pixels have all nine samples (F = 1,
// so S * 1/F == S / F == S and the renormalisation is skipped); border pixels
// walk the window in the same order with the taking-part tests.
template <typename T, int C, normMode M>
void reduceLevel(const T* src, int sw, int sh, T* dst, int dw, int dh)
{
    // Destination pixel (x, y) is centred on source pixel (2x, 2y). Its window covers source rows
    // and columns 2y - 1 to 2y + 1 and 2x - 1 to 2x + 1.
    const double* w = reductionWeights;
    const size_t srcStride = size_t(sw) * C;
    const size_t dstStride = size_t(dw) * C;
    // Columns x with 2x - 1 >= 0 and 2x + 1 <= sw - 2.
    const int xInnerBegin = std::min(1, dw);
    // For example, with sw = 10 and dw = 5, xInnerEnd = 7 / 2 + 1 = 4. Columns 1 to 3 take the
    // fast path, while columns 0 and 4 go through borderPixel.
    const int xInnerEnd = std::clamp((sw - 3) / 2 + 1, xInnerBegin, dw);

    auto borderPixel = [&](int x, int y, bool rowUp, bool rowDown) {
        // A border pixel sums only the samples that take part and keeps their weight total in f.
        // At (0, 0) the top row and left column drop out, leaving 1/4 + 1/8 + 1/8 + 1/16 = 9/16 as
        // f.
        const bool colUse[3] = { 2 * x - 1 >= 0, true, 2 * x + 1 <= sw - 2 };
        const bool rowUse[3] = { rowUp, true, rowDown };
        double s[C];
        for (int c = 0; c < C; ++c)
            s[c] = 0.0;
        double f = 0.0;
        for (int dy = 0; dy < 3; ++dy) {
            if (!rowUse[dy])
                continue;
            const T* row = src + size_t(2 * y + dy - 1) * srcStride;
            for (int dx = 0; dx < 3; ++dx) {
                if (!colUse[dx])
                    continue;
                const double wt = w[dy * 3 + dx];
                const T* px = row + size_t(2 * x + dx - 1) * C;
                for (int c = 0; c < C; ++c)
                    s[c] += wt * double(px[c]);
                f += wt;
            }
        }
        T* out = dst + size_t(y) * dstStride + size_t(x) * C;
        if (M == normMode::multiply) {
            const double r = 1.0 / f;
            for (int c = 0; c < C; ++c)
                out[c] = fromDouble<T>(s[c] * r);
        } else if (M == normMode::divide) {
            for (int c = 0; c < C; ++c)
                out[c] = fromDouble<T>(s[c] / f);
        } else {
            for (int c = 0; c < C; ++c)
                out[c] = fromDouble<T>(s[c]);
        }
    };

    ompBlocktimeZero();
#pragma omp parallel for schedule(static) if (size_t(dw) * size_t(dh) * C >= 16384)
    // Levels with fewer than 16384 samples run on one thread; for example, 64 x 64 with four
    // channels is exactly the threshold.
    for (int y = 0; y < dh; ++y) {
        // Row 2y is always inside 0..sh-2; its neighbours may not be.
        const bool rowUp = 2 * y - 1 >= 0;
        const bool rowDown = 2 * y + 1 <= sh - 2;
        // The top and bottom destination rows go through borderPixel for every column.
        if (!rowUp || !rowDown) {
            for (int x = 0; x < dw; ++x)
                borderPixel(x, y, rowUp, rowDown);
            continue;
        }
        for (int x = 0; x < xInnerBegin; ++x)
            borderPixel(x, y, true, true);
        const T* r0 = src + size_t(2 * y - 1) * srcStride;
        const T* r1 = r0 + srcStride;
        const T* r2 = r1 + srcStride;
        T* out = dst + size_t(y) * dstStride;
        if constexpr (std::is_integral_v<T>) {
            // Integer samples: every product and partial sum above is a
            // multiple of 1/16 well inside double precision, so the sum is
            // exactly the integer sum over 16, and its truncation the
            // integer quotient (toward zero, as the conversion).
            for (int x = xInnerBegin; x < xInnerEnd; ++x) {
                const size_t o = size_t(2 * x - 1) * C;
                for (int c = 0; c < C; ++c) {
                    const size_t i = o + c;
                    const int32_t a = int32_t(r0[i]) + 2 * int32_t(r0[i + C]) + int32_t(r0[i + 2 * C]);
                    const int32_t b = int32_t(r1[i]) + 2 * int32_t(r1[i + C]) + int32_t(r1[i + 2 * C]);
                    const int32_t d = int32_t(r2[i]) + 2 * int32_t(r2[i + C]) + int32_t(r2[i + 2 * C]);
                    // The row weights 1 2 1 times the column weights 1 2 1 sum to 16. For example,
                    // nine samples of 100 give a = b = d = 400, and (400 + 800 + 400) / 16 = 100.
                    out[size_t(x) * C + c] = T((a + 2 * b + d) / 16);
                }
            }
        } else {
            for (int x = xInnerBegin; x < xInnerEnd; ++x) {
                const size_t o = size_t(2 * x - 1) * C;
                for (int c = 0; c < C; ++c) {
                    double s = 0.0;
                    s += w[0] * double(r0[o + c]);
                    s += w[1] * double(r0[o + C + c]);
                    s += w[2] * double(r0[o + 2 * C + c]);
                    s += w[3] * double(r1[o + c]);
                    s += w[4] * double(r1[o + C + c]);
                    s += w[5] * double(r1[o + 2 * C + c]);
                    s += w[6] * double(r2[o + c]);
                    s += w[7] * double(r2[o + C + c]);
                    s += w[8] * double(r2[o + 2 * C + c]);
                    out[size_t(x) * C + c] = fromDouble<T>(s);
                }
            }
        }
        for (int x = xInnerEnd; x < dw; ++x)
            borderPixel(x, y, true, true);
    }
}

template <typename T>
void reduceLevelTyped(const pyramid_t* p, int n)
{
    const pyramidLevel_t& s = p->levels[n - 1];
    const pyramidLevel_t& d = p->levels[n];
    const T* src = static_cast<const T*>(s.data);
    T* dst = static_cast<T*>(d.data);
    constexpr bool isFloat = std::is_floating_point<T>::value;
    // Three- and four-channel levels renormalise by multiplying. Single-channel integer levels
    // divide, and single-channel float levels use none.
    if (p->channels == 4)
        reduceLevel<T, 4, normMode::multiply>(src, s.width, s.height, dst, d.width, d.height);
    else if (p->channels == 3)
        reduceLevel<T, 3, normMode::multiply>(src, s.width, s.height, dst, d.width, d.height);
    else
        reduceLevel<T, 1, isFloat ? normMode::none : normMode::divide>(src, s.width, s.height, dst, d.width,
                                                                      d.height);
}

} // namespace

// With keepData the level pointers survive and only the geometry is reset. Level 0 is marked up to
// date and the others are not.
void initPyramid(pyramid_t* p, bool keepData)
{
    p->levelCnt = 0;
    p->sampleType = 0;
    p->bytesPerSample = 0;
    p->channels = 0;
    for (int i = 0; i < pyramidMaxLevels; ++i) {
        pyramidLevel_t& l = p->levels[i];
        l.pixelCount = 0;
        l.width = 0;
        l.height = 0;
        l.upToDate = (i == 0) ? 1 : 0;
        if (!keepData)
            l.data = nullptr;
    }
}

bool makePyramid(pyramid_t* p, int width, int height, int levelCnt, int sampleType, int channels, bool allocate,
                 int excessLevels)
{
    p->channels = channels;
    p->levelCnt = levelCnt;
    p->excessLevels = excessLevels;
    p->sampleType = sampleType;
    // An unknown sample type leaves bytesPerSample at its previous value.
    switch (sampleType) {
    case pyramidTypeU8: p->bytesPerSample = 1; break;
    case pyramidTypeU16:
    case pyramidTypeS16: p->bytesPerSample = 2; break;
    case pyramidTypeF32: p->bytesPerSample = 4; break;
    default: break;
    }
    const int total = totalLevels(p);
    int w = width;
    int h = height;
    // For example, 1001 x 601 gives 500 x 300, then 250 x 150.
    for (int i = 0; i < total; ++i) {
        if (i > 0) {
            w /= 2;
            h /= 2;
        }
        pyramidLevel_t& l = p->levels[i];
        l.width = w;
        l.height = h;
        if (allocate) {
            const int64_t pixels = int64_t(w) * int64_t(h);
            void* mem = levelCalloc(pixels, int64_t(channels) * int64_t(p->bytesPerSample));
            // False is returned at the first level that fails. Levels allocated before it keep
            // their pointers, so freePyramid can still release them.
            if (!mem) {
                logMessage("%s: failed to allocate memory\n", "makePyramid");
                return false;
            }
            l.data = mem;
            l.pixelCount = uint64_t(pixels);
        } else {
            l.data = nullptr;
            l.pixelCount = 0;
        }
    }
    // Unused level slots get null data, so freePyramid's free() calls on them do nothing.
    for (int i = total; i < pyramidMaxLevels; ++i)
        p->levels[i].data = nullptr;
    return true;
}

bool allocPyramid(pyramid_t* p, int width, int height, int levelCnt, int sampleType, int channels, int excessLevels)
{
    return makePyramid(p, width, height, levelCnt, sampleType, channels, true, excessLevels);
}

void freePyramid(pyramid_t* p)
{
    for (int i = 0; i < pyramidMaxLevels; ++i) {
        // Every level pointer goes to free(), so only descriptors whose levels came from
        // levelCalloc may be passed here, never one over borrowed memory.
        free(p->levels[i].data);
        p->levels[i].data = nullptr;
    }
    initPyramid(p, false);
}

void clearPyramid(pyramid_t* p, bool firstOnly)
{
    const int total = totalLevels(p);
    for (int i = 0; i < total; ++i) {
        pyramidLevel_t& l = p->levels[i];
        if (!l.data)
            continue;
        std::memset(l.data, 0, levelBytes(p, i));
        l.upToDate = (i == 0) ? 1 : 0;
        // firstOnly stops after the first level that has data.
        if (firstOnly)
            return;
    }
}

bool resizePyramid(pyramid_t* p, int width, int height)
{
    const long long pixels = (long long)width * (long long)height;
    const long long capacity = (long long)p->levels[0].pixelCount;
    // Only level 0's allocated pixel count bounds the new size, and coarser levels are relabelled
    // inside their own blocks. For example, a 4000x3000 allocation accepts 3000x4000 or 1000x800
    // but not 4001x3000.
    if (pixels > capacity) {
        logMessage("Error! New size (%d x %d = %lld) is bigger than allocatd pixels (%lld)\n", width, height, pixels,
                   capacity);
        return false;
    }
    const int total = totalLevels(p);
    int w = width;
    int h = height;
    for (int i = 0; i < total; ++i) {
        if (i > 0) {
            w /= 2;
            h /= 2;
        }
        p->levels[i].width = w;
        p->levels[i].height = h;
    }
    return true;
}

void cropPyramid(pyramid_t* p, int x0, int y0, int x1, int y1)
{
    const pyramidLevel_t& l = p->levels[0];
    // The corners are inclusive, so x0 = 10 and x1 = 19 keep 10 pixels per row.
    if (y1 < y0 || x1 < x0 || !l.data)
        return;
    // A rectangle outside level 0 would move memory that is not ours.
    if (x0 < 0 || y0 < 0 || x1 >= l.width || y1 >= l.height)
        return;
    const size_t pixelBytes = size_t(p->channels) * size_t(p->bytesPerSample);
    const size_t rowBytes = size_t(x1 - x0 + 1) * pixelBytes;
    const size_t stride = size_t(l.width) * pixelBytes;
    uint8_t* base = static_cast<uint8_t*>(l.data);
    // Rows are packed at the start of the buffer with the narrower stride, and width and height
    // are left unchanged. memmove is used because a row's source and destination can overlap.
    for (int i = 0; i <= y1 - y0; ++i)
        std::memmove(base + size_t(i) * rowBytes, base + size_t(y0 + i) * stride + size_t(x0) * pixelBytes,
                     rowBytes);
}

void copyPyramid(pyramid_t* dst, const pyramid_t* src)
{
    *dst = *src;
}

void buildPyramid(pyramid_t* p, int k)
{
    // Level k is taken as correct, and levels k + 1 onward are rebuilt in order.
    if (k < 0)
        return;
    const int total = totalLevels(p);
    for (int n = k + 1; n < total; ++n) {
        pyramidLevel_t& d = p->levels[n];
        // A level without data is skipped; so is one whose source has none,
        // which would otherwise be read through a null pointer.
        if (!d.data || !p->levels[n - 1].data)
            continue;
        if (d.width > 0 && d.height > 0) {
            switch (p->sampleType) {
            case pyramidTypeU8: reduceLevelTyped<uint8_t>(p, n); break;
            case pyramidTypeU16: reduceLevelTyped<uint16_t>(p, n); break;
            case pyramidTypeS16: reduceLevelTyped<int16_t>(p, n); break;
            case pyramidTypeF32: reduceLevelTyped<float>(p, n); break;
            default: break;
            }
        }
        // The level is marked up to date even when it has zero size and nothing was computed.
        d.upToDate = 1;
    }
}

void upsamplePyramidLevel(pyramid_t* p, int k)
{
    const int total = totalLevels(p);
    // k must name a level above 0 among those walked, since level k - 1 is written.
    if (k < 1 || k > total - 1)
        return;
    const pyramidLevel_t& s = p->levels[k];
    const pyramidLevel_t& d = p->levels[k - 1];
    if (!s.data || !d.data || p->channels != 1 || p->sampleType != pyramidTypeU8)
        return;
    const uint8_t* src = static_cast<const uint8_t*>(s.data);
    uint8_t* dst = static_cast<uint8_t*>(d.data);
    for (int y = 0; y < d.height; ++y) {
        const int sy = y / 2;
        // Destination rows and columns whose halved index falls outside the source keep their
        // previous values.
        if (sy >= s.height)
            continue;
        for (int x = 0; x < d.width; ++x) {
            const int sx = x / 2;
            if (sx >= s.width)
                continue;
            uint8_t v;
            // The first source row and column are copied as they are. Other pixels average the 2x2
            // block ending at (sx, sy); for example, 10, 20, 30 and 40 give 100 >> 2 = 25.
            if (sx == 0 || sy == 0) {
                v = src[size_t(sy) * s.width + sx];
            } else {
                const unsigned sum = unsigned(src[size_t(sy - 1) * s.width + sx - 1]) +
                                     src[size_t(sy - 1) * s.width + sx] + src[size_t(sy) * s.width + sx - 1] +
                                     src[size_t(sy) * s.width + sx];
                v = uint8_t(sum >> 2);
            }
            dst[size_t(y) * d.width + x] = v;
        }
    }
}
