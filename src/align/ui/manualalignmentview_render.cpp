// Rendering of the manual alignment views: the photo (or, in the preview, the
// base photo with the warped photo to align) in strips on the global thread
// pool through the dialog's display tables, then the overlays: the keyboard
// box, the "Auto contrast" label and the pins.
#include "align/ui/manualalignmentview.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QtConcurrent>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/project.h"
#include "core/threadcount.h"

namespace {

// Flags computed per device column in render() on each full render and read by every strip.
enum : uint8_t {
    colInside = 1,  // the column lies in image A
    colInCrop = 2,  // the column lies in the crop box (right edge plus one)
    colFour = 4,    // a four-pixel sum fits at the sample column
};

// Sampling of image A: bilinear, nearest, or the truncated pixel of the
// bilinear case when the lower levels are not ready yet.
enum sampling_t { sampleSmooth = 0, sampleNearest = 1, sampleTruncated = 2 };

// One strip of a render. Everything but the rows is the same for all strips.
struct _drawThreadParams_t {
    processingProject* project;
    const pyramid_t* imageA;
    const pyramid_t* imageB;
    int firstRow;
    int endRow;
    bool imageShown;
    // pixels points at renderBuffer's first row. Each strip writes only rows [firstRow, endRow),
    // so strips never write the same row.
    uint32_t* pixels;
    int bufferWidth;
    int bufferHeight;
    // The photo origin in device pixels, from photoOrigin.
    double offX;
    double offY;
    double scale;
    // The greys are the first checker grey, the second checker grey and the fill of a photo not
    // shown.
    uint8_t greys[3];
    bool smooth;
    // Tables indexed by a value from 0 to 65535, as limit16 keeps it. Their results are shifted
    // right by 8 for an 8-bit channel.
    const int* tablesA[3];
    const int* tablesB[3];
    int viewKind;
    int previewMode;
    int transformType;
    // cropBox holds left, top, right, bottom in level-0 image coordinates, as the column and row
    // tests use it.
    int cropBox[4];
    const alignTransform_t* levelTransforms;
    // Chosen once per render: the level, its sampling and the column maps.
    int level;
    int sampling;
    // Checker cells are 1 << cellShift device pixels wide.
    int cellShift;
    const manualAlignmentArea::columnMap_t* columns;
};

const int* identityTable()
{
    // Built once on first use. It maps each value to itself for a view without display tables.
    static int* table = []() {
        static int t[65536];
        for (int i = 0; i < 65536; ++i)
            t[i] = i;
        return t;
    }();
    return table;
}

inline uint32_t grey(uint8_t g)
{
    // Opaque grey in the 0xAARRGGBB layout of QImage::Format_RGB32.
    return 0xFF000000u | uint32_t(g) << 16 | uint32_t(g) << 8 | g;
}

// A value of any sample type on the 16-bit scale, limited to 0..65535 (a
// negative value counts as above the limit).
inline int limit16(int v)
{
    // The unsigned cast turns a negative value into a huge one, so -3 also becomes 65535.
    return unsigned(v) > 65535u ? 65535 : v;
}

template <typename T>
struct sampleOf;

template <>
struct sampleOf<uint8_t> {
    // 8-bit samples are widened to the 16-bit scale by shifting: 255 becomes 65280.
    static int single(uint8_t v) { return int(v) << 8; }
    static int four(uint8_t p00, uint8_t p10, uint8_t p01, uint8_t p11, double w00, double w10, double w01,
                    double w11)
    {
        // The sum is truncated after each addition. fourU16 reproduces this order, so the fast and
        // generic paths give identical pixels.
        int v = int(w00 * p00 + w10 * p10);
        v = int(v + w01 * p01);
        v = int(v + w11 * p11);
        return v << 8;
    }
    // The preview's sum of image B is truncated once, as previewU16 does.
    static int preview(double sum) { return int(sum) << 8; }
};

template <typename T>
struct sampleOfInt {
    static int single(T v) { return int(v); }
    static int four(T p00, T p10, T p01, T p11, double w00, double w10, double w01, double w11)
    {
        int v = int(w00 * p00 + w10 * p10);
        v = int(v + w01 * p01);
        v = int(v + w11 * p11);
        return v;
    }
    static int preview(double sum) { return int(sum); }
};
template <>
struct sampleOf<uint16_t> : sampleOfInt<uint16_t> {};
template <>
struct sampleOf<int16_t> : sampleOfInt<int16_t> {};

template <>
struct sampleOf<float> {
    static int fromDouble(double d)
    {
        // Negative, too large and not-a-number values all end above the limit.
        return d >= 0.0 && d < 65536.0 ? int(d) : 65536;
    }
    // Floats are scaled by 131070, twice 65535. So 0.25 gives 32767, and values from 0.5 upward
    // end at or above 65535, where limit16 caps them.
    static int single(float v) { return fromDouble(double(v) * 131070.0); }
    static int four(float p00, float p10, float p01, float p11, double w00, double w10, double w01, double w11)
    {
        return fromDouble((w00 * p00 + w10 * p10 + w01 * p01 + w11 * p11) * 131070.0);
    }
    static int preview(double sum) { return fromDouble(sum * 131070.0); }
};

// The three values of image A at a column of the current row.
template <typename T>
inline void sampleA(const T* row0, const T* row1, int channels, int ix, double fx, double fy, bool four, int* v)
{
    // With fewer than three channels the missing ones repeat channel 0, so a grey image shows
    // grey.
    const int c1 = channels > 1 ? 1 : 0;
    const int c2 = channels > 2 ? 2 : 0;
    const T* p00 = row0 + size_t(ix) * channels;
    if (four) {
        const T* p10 = p00 + channels;
        const T* p01 = row1 + size_t(ix) * channels;
        const T* p11 = p01 + channels;
        // The four weights sum to 1. Example: fx 0.25 and fy 0.5 give 0.375, 0.125, 0.375 and
        // 0.125.
        const double w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy), w01 = (1.0 - fx) * fy, w11 = fx * fy;
        v[0] = sampleOf<T>::four(p00[0], p10[0], p01[0], p11[0], w00, w10, w01, w11);
        v[1] = sampleOf<T>::four(p00[c1], p10[c1], p01[c1], p11[c1], w00, w10, w01, w11);
        v[2] = sampleOf<T>::four(p00[c2], p10[c2], p01[c2], p11[c2], w00, w10, w01, w11);
    } else {
        v[0] = sampleOf<T>::single(p00[0]);
        v[1] = sampleOf<T>::single(p00[c1]);
        v[2] = sampleOf<T>::single(p00[c2]);
    }
    v[0] = limit16(v[0]);
    v[1] = limit16(v[1]);
    v[2] = limit16(v[2]);
}

// The three values of image B at (x2, y2) of level k (wk x hk); black outside.
template <typename T>
inline void sampleB(const pyramidLevel_t& lev, int channels, int wk, int hk, double x2, double y2, bool smooth, int* v)
{
    v[0] = v[1] = v[2] = 0;
    // The open range (-1, wk) lets a point just left of column 0 still truncate to column 0, since
    // int(-0.5) is 0. Points outside the range, or a level without data, stay 0, which the tables
    // then map.
    if (!(x2 > -1.0 && x2 < wk && y2 > -1.0 && y2 < hk) || lev.data == nullptr)
        return;
    const int tx = int(x2);
    const int ty = int(y2);
    const T* data = static_cast<const T*>(lev.data);
    const int lw = lev.width;
    const int c1 = channels > 1 ? 1 : 0;
    const int c2 = channels > 2 ? 2 : 0;
    const T* p00 = data + (size_t(ty) * lw + tx) * channels;
    // Bilinear sampling needs the right and lower neighbours. On the last column or row, the
    // truncated pixel is used.
    if (smooth && tx < wk - 1 && ty < hk - 1) {
        const double fx = std::fabs(x2 - std::floor(x2));
        const double fy = std::fabs(y2 - std::floor(y2));
        const double w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy), w01 = (1.0 - fx) * fy, w11 = fx * fy;
        const T* p10 = p00 + channels;
        const T* p01 = p00 + size_t(lw) * channels;
        const T* p11 = p01 + channels;
        const int cs[3] = { 0, c1, c2 };
        for (int c = 0; c < 3; ++c) {
            const int ch = cs[c];
            // The pairing (w10 p10 + w00 p00) + (w11 p11 + w01 p01) matches previewU16, so both
            // paths round alike.
            v[c] = sampleOf<T>::preview((w10 * p10[ch] + w00 * p00[ch]) + (w11 * p11[ch] + w01 * p01[ch]));
        }
    } else {
        v[0] = sampleOf<T>::single(p00[0]);
        v[1] = sampleOf<T>::single(p00[c1]);
        v[2] = sampleOf<T>::single(p00[c2]);
    }
    v[0] = limit16(v[0]);
    v[1] = limit16(v[1]);
    v[2] = limit16(v[2]);
}

// The photo's columns [start, end) of a row: the run its flags mark inside
// (start = width, end = 0 when none is).
inline void insideRun(const std::vector<uint8_t>& flags, int width, int& start, int& end)
{
    // start becomes the first inside column and end one past the last. The caller starts them at W
    // and 0, so an empty run gives start >= end. render() sets colInside for the columns whose
    // level-0 x lies in [0, width), which form one contiguous run.
    for (int x = 0; x < width; ++x)
        if (flags[x] & colInside) {
            start = std::min(start, x);
            end = x + 1;
        }
}

inline void checkerRow(uint32_t* row, int x0, int x1, int y, int shift, uint32_t first, uint32_t second)
{
    // Cells follow buffer coordinates, not the image, so the checkerboard stays still under a
    // panned photo. Example: with shift 4, columns 0-15 are cell 0 and 16-31 are cell 1.
    const int cy = y >> shift;
    for (int x = x0; x < x1; ++x)
        row[x] = (((x >> shift) ^ cy) & 1) ? first : second;
}

template <typename SA, typename SB>
void drawRows(_drawThreadParams_t* p)
{
    // The generic path for any pair of sample types: SA for image A and SB for image B.
    const pyramid_t& A = *p->imageA;
    const pyramid_t& B = *p->imageB;
    const int W = p->bufferWidth;
    const int h0 = A.levels[0].height;
    const int k = p->level;
    const pyramidLevel_t& levA = A.levels[k];
    const int wk = levA.width;
    const int hk = levA.height;
    // Level k is reduced by 2^k, so level-0 coordinates are scaled by invStep to address it.
    const double invStep = 1.0 / double(1 << k);
    const uint32_t first = grey(p->greys[0]);
    const uint32_t second = grey(p->greys[1]);
    const uint32_t fill = grey(p->greys[2]);
    const bool photoReady = p->imageShown && A.levelCnt > 0 && A.levels[0].data != nullptr && levA.data != nullptr;
    const auto& cols = *p->columns;
    const int channelsA = std::max(A.channels, 1);
    const int channelsB = std::max(B.channels, 1);
    const bool preview = p->viewKind == manualViewPreview;
    const bool smooth = p->sampling == sampleSmooth;
    // Image B also needs data at level k; without it the preview samples zeros for B.
    const bool bReady = preview && B.levelCnt > k && B.levels[k].data != nullptr;
    const alignTransform_t& t = p->levelTransforms[k];
    const int type = p->transformType;
    // The monitor transform runs in place only when colour management is active and the profiles
    // differ. It covers the photo run of each row and leaves the checkerboard as it is.
    const bool transformMonitor = p->project != nullptr && p->project->colorManagementActive
                                  && !p->project->sameProfiles && p->project->toMonitorBGRA8 != nullptr;
    const int* TA[3] = { p->tablesA[0], p->tablesA[1], p->tablesA[2] };
    const int* TB[3] = { p->tablesB[0], p->tablesB[1], p->tablesB[2] };

    // The photo's columns: a contiguous run of the row.
    int runStart = W;
    int runEnd = 0;
    insideRun(cols.flags, W, runStart, runEnd);

    for (int y = p->firstRow; y < p->endRow; ++y) {
        uint32_t* row = p->pixels + size_t(y) * W;
        const double ys = (y - p->offY) / p->scale;
        // Rows above or below the photo, or a buffer with no inside column, are checkerboard only.
        if (ys < 0.0 || ys >= h0 || runStart >= runEnd) {
            checkerRow(row, 0, W, y, p->cellShift, first, second);
            continue;
        }
        checkerRow(row, 0, runStart, y, p->cellShift, first, second);
        checkerRow(row, runEnd, W, y, p->cellShift, first, second);
        if (!photoReady) {
            // A photo not shown, or a level without data, fills the photo's run with the flat
            // grey.
            std::fill(row + runStart, row + runEnd, fill);
            continue;
        }
        const double yl = ys * invStep;
        int iy;
        double fy = 0.0;
        if (p->sampling == sampleNearest) {
            // Nearest sampling rounds the row and clamps it to the last row.
            iy = std::min(int(yl + 0.5), hk - 1);
        } else {
            // Smooth and truncated sampling clamp the row to hk - 2 so that row + 1 exists. With
            // hk 1 this gives max(-1, 0) = 0.
            iy = std::max(std::min(int(yl), hk - 2), 0);
            fy = std::fabs(yl - std::floor(yl));
        }
        // On the last row no second row exists, so row1 falls back to row0 and the sample stays
        // single.
        const bool fourRow = smooth && iy < hk - 1;
        const SA* row0 = static_cast<const SA*>(levA.data) + size_t(iy) * levA.width * channelsA;
        const SA* row1 = fourRow ? row0 + size_t(levA.width) * channelsA : row0;
        // This is the row test matching the columns' colInCrop, down to one past the bottom edge.
        const bool rowInCrop = p->cropBox[1] <= ys && ys - 1 <= p->cropBox[3];
        // The preview's transform along the row: numerators and divisor are
        // linear in x, so only the division is left per pixel.
        const double nxRow = type == 0 ? yl : t.b * yl + t.c;
        // Type 0 is a pure shift: x2 = xl + c and y2 = yl + f.
        const double nyRow = type == 0 ? yl + t.f : t.e * yl + t.f;
        // The row's part of the projective divisor g * xl + h * yl + 1.
        const double dRow = t.h * yl + 1.0;
        for (int x = runStart; x < runEnd; ++x) {
            const uint8_t f = cols.flags[x];
            int va[3];
            // colFour is set only for smooth sampling, so truncated sampling takes the top-left
            // pixel even though fx was computed.
            sampleA<SA>(row0, row1, channelsA, cols.ix[x], cols.fx[x], fy, fourRow && (f & colFour), va);
            int r, g, b;
            if (!preview) {
                // The tables return 16-bit values; shifting by 8 gives the 8-bit channel.
                r = TA[0][va[0]] >> 8;
                g = TA[1][va[1]] >> 8;
                b = TA[2][va[2]] >> 8;
            } else {
                const double xl = cols.xs[x] * invStep;
                double x2, y2;
                if (type == 0) {
                    x2 = xl + t.c;
                    y2 = nyRow;
                } else if (type == 3) {
                    const double inv = 1.0 / (t.g * xl + dRow);
                    x2 = (t.a * xl + nxRow) * inv;
                    y2 = (t.d * xl + nyRow) * inv;
                } else {
                    x2 = t.a * xl + nxRow;
                    y2 = t.d * xl + nyRow;
                }
                int vb[3] = { 0, 0, 0 };
                if (bReady)
                    sampleB<SB>(B.levels[k], channelsB, wk, hk, x2, y2, smooth, vb);
                int out[3];
                for (int c = 0; c < 3; ++c) {
                    const int a = TA[c][va[c]];
                    const int bb = TB[c][vb[c]];
                    switch (p->previewMode) {
                    // Mode 0 averages (>> 9 halves the sum and scales to 8 bits), mode 1 shows the
                    // absolute difference, mode 2 only B, and any other mode only A. Example: a
                    // 40000 and bb 20000 give 117 in mode 0 and 78 in mode 1.
                    case 0: out[c] = (a + bb) >> 9; break;
                    case 1: out[c] = std::abs(a - bb) >> 8; break;
                    case 2: out[c] = bb >> 8; break;
                    default: out[c] = a >> 8; break;
                    }
                }
                r = out[0];
                g = out[1];
                b = out[2];
                // Outside the crop box, the preview is tinted red: red moves into 128..255 while
                // green and blue are halved.
                if (!(rowInCrop && (f & colInCrop))) {
                    r = std::min(r, 127) + 128;
                    g >>= 1;
                    b >>= 1;
                }
            }
            // Each channel is masked to 8 bits before being packed as opaque RGB32.
            row[x] = 0xFF000000u | uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF);
        }
        if (transformMonitor)
            cmsDoTransform(p->project->toMonitorBGRA8, row + runStart, row + runStart, cmsUInt32Number(runEnd - runStart));
    }
}

#if defined(__SSE2__)
// Two u16 samples as two doubles.
inline __m128d pairOf(const uint16_t* q)
{
    // Packs the two samples into one 32-bit value, zero-extends them to 32-bit lanes and converts
    // the low two lanes to doubles.
    const int32_t v = int32_t(uint32_t(q[0]) | (uint32_t(q[1]) << 16));
    return _mm_cvtepi32_pd(_mm_unpacklo_epi16(_mm_cvtsi32_si128(v), _mm_setzero_si128()));
}
#endif

// Image A's bilinear sum of u16 RGB, truncated after each addition as in
// sampleOf<uint16_t>::four; the first two channels side by side.
inline void fourU16(const uint16_t* p00, const uint16_t* p01, double w00, double w10, double w01, double w11,
                    int* v)
{
#if defined(__SSE2__)
    const __m128d W00 = _mm_set1_pd(w00), W10 = _mm_set1_pd(w10), W01 = _mm_set1_pd(w01), W11 = _mm_set1_pd(w11);
    __m128d acc = _mm_add_pd(_mm_mul_pd(W00, pairOf(p00)), _mm_mul_pd(W10, pairOf(p00 + 3)));
    // The round trip through int32 truncates after each addition, exactly as
    // sampleOf<uint16_t>::four does for the first two channels.
    acc = _mm_cvtepi32_pd(_mm_cvttpd_epi32(acc));
    acc = _mm_add_pd(acc, _mm_mul_pd(W01, pairOf(p01)));
    acc = _mm_cvtepi32_pd(_mm_cvttpd_epi32(acc));
    acc = _mm_add_pd(acc, _mm_mul_pd(W11, pairOf(p01 + 3)));
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_cvttpd_epi32(acc));
    v[0] = lanes[0];
    v[1] = lanes[1];
    // The third channel is done in scalar code with the same truncation order.
    v[2] = sampleOf<uint16_t>::four(p00[2], p00[5], p01[2], p01[5], w00, w10, w01, w11);
#else
    for (int c = 0; c < 3; ++c)
        v[c] = sampleOf<uint16_t>::four(p00[c], p00[3 + c], p01[c], p01[3 + c], w00, w10, w01, w11);
#endif
}

// Image B's bilinear sum of u16 RGB, ((w10 p10 + w00 p00) + (w11 p11 + w01 p01)) truncated once.
inline void previewU16(const uint16_t* p00, const uint16_t* p01, double w00, double w10, double w01, double w11,
                       int* v)
{
#if defined(__SSE2__)
    // Each pair is added in the same order as sampleB's preview sum and truncated once after the
    // final addition.
    const __m128d a = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(w10), pairOf(p00 + 3)), _mm_mul_pd(_mm_set1_pd(w00), pairOf(p00)));
    const __m128d b = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(w11), pairOf(p01 + 3)), _mm_mul_pd(_mm_set1_pd(w01), pairOf(p01)));
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_cvttpd_epi32(_mm_add_pd(a, b)));
    v[0] = lanes[0];
    v[1] = lanes[1];
    v[2] = int((w10 * p00[5] + w00 * p00[2]) + (w11 * p01[5] + w01 * p01[2]));
#else
    for (int c = 0; c < 3; ++c)
        v[c] = int((w10 * p00[3 + c] + w00 * p00[c]) + (w11 * p01[3 + c] + w01 * p01[c]));
#endif
}

// The common case, 16-bit RGB photos: the same results as drawRows with the
// channel count, the sample type and the preview's mode and transform fixed.
template <bool Preview, int Mode, int Type>
void drawRowsU16(_drawThreadParams_t* p)
{
    // Same flow as drawRows. With 3 channels of uint16_t and the mode and type fixed at compile
    // time, their branches fold away.
    const pyramid_t& A = *p->imageA;
    const pyramid_t& B = *p->imageB;
    const int W = p->bufferWidth;
    const int h0 = A.levels[0].height;
    const int k = p->level;
    const pyramidLevel_t& levA = A.levels[k];
    const int wk = levA.width;
    const int hk = levA.height;
    const double invStep = 1.0 / double(1 << k);
    const uint32_t first = grey(p->greys[0]);
    const uint32_t second = grey(p->greys[1]);
    const uint32_t fill = grey(p->greys[2]);
    const bool photoReady = p->imageShown && A.levels[0].data != nullptr && levA.data != nullptr;
    const auto& cols = *p->columns;
    const bool smooth = p->sampling == sampleSmooth;
    const bool nearest = p->sampling == sampleNearest;
    const pyramidLevel_t& levB = B.levels[k];
    const bool bReady = Preview && B.levelCnt > k && levB.data != nullptr;
    const uint16_t* dataB = static_cast<const uint16_t*>(levB.data);
    // Stride in samples of B's level. The row pointer is formed only inside the range test.
    const size_t strideB = size_t(levB.width) * 3;
    const alignTransform_t& t = p->levelTransforms[k];
    const bool transformMonitor = p->project != nullptr && p->project->colorManagementActive
                                  && !p->project->sameProfiles && p->project->toMonitorBGRA8 != nullptr;
    const int* const TA0 = p->tablesA[0];
    const int* const TA1 = p->tablesA[1];
    const int* const TA2 = p->tablesA[2];
    const int* const TB0 = p->tablesB[0];
    const int* const TB1 = p->tablesB[1];
    const int* const TB2 = p->tablesB[2];

    int runStart = W;
    int runEnd = 0;
    insideRun(cols.flags, W, runStart, runEnd);

    for (int y = p->firstRow; y < p->endRow; ++y) {
        uint32_t* row = p->pixels + size_t(y) * W;
        const double ys = (y - p->offY) / p->scale;
        if (ys < 0.0 || ys >= h0 || runStart >= runEnd) {
            checkerRow(row, 0, W, y, p->cellShift, first, second);
            continue;
        }
        checkerRow(row, 0, runStart, y, p->cellShift, first, second);
        checkerRow(row, runEnd, W, y, p->cellShift, first, second);
        if (!photoReady) {
            std::fill(row + runStart, row + runEnd, fill);
            continue;
        }
        const double yl = ys * invStep;
        int iy;
        double fy = 0.0;
        if (nearest) {
            iy = std::min(int(yl + 0.5), hk - 1);
        } else {
            iy = std::max(std::min(int(yl), hk - 2), 0);
            fy = std::fabs(yl - std::floor(yl));
        }
        const bool fourRow = smooth && iy < hk - 1;
        // Rows hold 3 samples per pixel.
        const uint16_t* row0 = static_cast<const uint16_t*>(levA.data) + size_t(iy) * levA.width * 3;
        const uint16_t* row1 = fourRow ? row0 + size_t(levA.width) * 3 : row0;
        const bool rowInCrop = p->cropBox[1] <= ys && ys - 1 <= p->cropBox[3];
        const double nxRow = Type == 0 ? yl : t.b * yl + t.c;
        const double nyRow = Type == 0 ? yl + t.f : t.e * yl + t.f;
        const double dRow = t.h * yl + 1.0;
        for (int x = runStart; x < runEnd; ++x) {
            const uint8_t f = cols.flags[x];
            const uint16_t* a00 = row0 + size_t(cols.ix[x]) * 3;
            int va[3];
            // The weights sum to 1 and are at most 1, so for u16 input the sum stays at most 65535
            // without limit16.
            if (fourRow && (f & colFour)) {
                const double fx = cols.fx[x];
                fourU16(a00, row1 + size_t(cols.ix[x]) * 3, (1.0 - fx) * (1.0 - fy), fx * (1.0 - fy),
                        (1.0 - fx) * fy, fx * fy, va);
            } else {
                va[0] = a00[0];
                va[1] = a00[1];
                va[2] = a00[2];
            }
            int r, g, b;
            if (!Preview) {
                r = TA0[va[0]] >> 8;
                g = TA1[va[1]] >> 8;
                b = TA2[va[2]] >> 8;
            } else {
                const double xl = cols.xs[x] * invStep;
                double x2, y2;
                if (Type == 0) {
                    x2 = xl + t.c;
                    y2 = nyRow;
                } else if (Type == 3) {
                    const double inv = 1.0 / (t.g * xl + dRow);
                    x2 = (t.a * xl + nxRow) * inv;
                    y2 = (t.d * xl + nyRow) * inv;
                } else {
                    x2 = t.a * xl + nxRow;
                    y2 = t.d * xl + nyRow;
                }
                int vb[3] = { 0, 0, 0 };
                // The same range test as sampleB, done inline.
                if (bReady && x2 > -1.0 && x2 < wk && y2 > -1.0 && y2 < hk) {
                    const int tx = int(x2);
                    const int ty = int(y2);
                    const uint16_t* b00 = dataB + size_t(ty) * strideB + size_t(tx) * 3;
                    if (smooth && tx < wk - 1 && ty < hk - 1) {
                        // x2 - floor(x2), also for -1 < x2 < 0 where the truncation is 0.
                        double fx = x2 - tx;
                        double fyb = y2 - ty;
                        // Adding 1 to a negative fraction gives x2 - floor(x2). Example: x2 = -0.3
                        // truncates to 0, and fx becomes -0.3 + 1 = 0.7.
                        fx = fx < 0.0 ? fx + 1.0 : fx;
                        fyb = fyb < 0.0 ? fyb + 1.0 : fyb;
                        previewU16(b00, b00 + strideB, (1.0 - fx) * (1.0 - fyb), fx * (1.0 - fyb), (1.0 - fx) * fyb,
                                   fx * fyb, vb);
                    } else {
                        vb[0] = b00[0];
                        vb[1] = b00[1];
                        vb[2] = b00[2];
                    }
                }
                const int a0 = TA0[va[0]], a1 = TA1[va[1]], a2 = TA2[va[2]];
                const int b0 = TB0[vb[0]], b1 = TB1[vb[1]], b2 = TB2[vb[2]];
                // Mode is a template constant, so only one branch remains in each instantiation.
                if (Mode == 0) {
                    r = (a0 + b0) >> 9;
                    g = (a1 + b1) >> 9;
                    b = (a2 + b2) >> 9;
                } else if (Mode == 1) {
                    r = std::abs(a0 - b0) >> 8;
                    g = std::abs(a1 - b1) >> 8;
                    b = std::abs(a2 - b2) >> 8;
                } else if (Mode == 2) {
                    r = b0 >> 8;
                    g = b1 >> 8;
                    b = b2 >> 8;
                } else {
                    r = a0 >> 8;
                    g = a1 >> 8;
                    b = a2 >> 8;
                }
                if (!(rowInCrop && (f & colInCrop))) {
                    r = std::min(r, 127) + 128;
                    g >>= 1;
                    b >>= 1;
                }
            }
            row[x] = 0xFF000000u | uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF);
        }
        if (transformMonitor)
            cmsDoTransform(p->project->toMonitorBGRA8, row + runStart, row + runStart, cmsUInt32Number(runEnd - runStart));
    }
}

// Transform types other than 0 and 3 take the affine body, instantiated as type 1.
template <int Mode>
void drawPreviewU16(_drawThreadParams_t* p)
{
    switch (p->transformType) {
    case 0: drawRowsU16<true, Mode, 0>(p); break;
    case 3: drawRowsU16<true, Mode, 3>(p); break;
    default: drawRowsU16<true, Mode, 1>(p); break;
    }
}

// The fast form serves 16-bit RGB photos (and the preview's photo to align).
bool drawFast(_drawThreadParams_t* p)
{
    const pyramid_t& A = *p->imageA;
    const pyramid_t& B = *p->imageB;
    // Only 3-channel 16-bit image A takes the fast path; everything else returns false and goes to
    // the generic dispatch.
    if (A.sampleType != pyramidTypeU16 || A.channels != 3)
        return false;
    if (p->viewKind != manualViewPreview) {
        // Outside the preview, mode and type are unused, so one instantiation serves both pin
        // views.
        drawRowsU16<false, 0, 0>(p);
        return true;
    }
    // An image B with no levels is accepted: bReady is then false and B reads as zeros.
    if (B.levelCnt > 0 && (B.sampleType != pyramidTypeU16 || B.channels != 3))
        return false;
    switch (p->previewMode) {
    case 0: drawPreviewU16<0>(p); break;
    case 1: drawPreviewU16<1>(p); break;
    case 2: drawPreviewU16<2>(p); break;
    default: drawPreviewU16<3>(p); break;
    }
    return true;
}

template <typename TA>
void drawRowsB(_drawThreadParams_t* p)
{
    // Unlisted types of B are read as uint16_t.
    switch (p->imageB->sampleType) {
    case pyramidTypeU8: drawRows<TA, uint8_t>(p); break;
    case pyramidTypeS16: drawRows<TA, int16_t>(p); break;
    case pyramidTypeF32: drawRows<TA, float>(p); break;
    default: drawRows<TA, uint16_t>(p); break;
    }
}

// Sample types the renderer does not know show the tables' entry for 0.
void drawUnknown(_drawThreadParams_t* p)
{
    const pyramid_t& A = *p->imageA;
    const int W = p->bufferWidth;
    const auto& cols = *p->columns;
    const uint32_t first = grey(p->greys[0]);
    const uint32_t second = grey(p->greys[1]);
    const uint32_t fill = grey(p->greys[2]);
    const bool photoReady = p->imageShown && A.levelCnt > 0 && A.levels[0].data != nullptr;
    // Every photo pixel shows the colour the tables give a zero sample.
    const uint32_t zero = 0xFF000000u | uint32_t(p->tablesA[0][0] >> 8 & 0xFF) << 16
                          | uint32_t(p->tablesA[1][0] >> 8 & 0xFF) << 8 | uint32_t(p->tablesA[2][0] >> 8 & 0xFF);
    for (int y = p->firstRow; y < p->endRow; ++y) {
        uint32_t* row = p->pixels + size_t(y) * W;
        const double ys = (y - p->offY) / p->scale;
        for (int x = 0; x < W; ++x) {
            // Unlike drawRows, this tests each pixel instead of one contiguous run.
            if (!(cols.flags[x] & colInside) || ys < 0.0 || ys >= A.levels[0].height)
                checkerRow(row, x, x + 1, y, p->cellShift, first, second);
            else
                row[x] = photoReady ? zero : fill;
        }
    }
}

void drawThread(_drawThreadParams_t* p)
{
    if (drawFast(p))
        return;
    switch (p->imageA->sampleType) {
    case pyramidTypeU8: drawRowsB<uint8_t>(p); break;
    case pyramidTypeU16: drawRowsB<uint16_t>(p); break;
    case pyramidTypeS16: drawRowsB<int16_t>(p); break;
    case pyramidTypeF32: drawRowsB<float>(p); break;
    default:
        // An empty image A has no sample type: all checkerboard.
        if (p->imageA->levels[0].width <= 0 || p->imageA->levels[0].height <= 0)
            drawRows<uint16_t, uint16_t>(p);
        else
            drawUnknown(p);
        break;
    }
}

} // namespace

void manualAlignmentArea::reallocateBuffers()
{
    // Recording the sizes lets render() skip drawing until the buffers match the widget again.
    widgetSize[0] = width();
    widgetSize[1] = height();
    // The device size is truncated and never negative.
    bufferSize[0] = std::max(int(width() * ratio), 0);
    bufferSize[1] = std::max(int(height() * ratio), 0);
    delete renderBuffer;
    delete displayBuffer;
    renderBuffer = new QImage(bufferSize[0], bufferSize[1], QImage::Format_RGB32);
    displayBuffer = new QImage(bufferSize[0], bufferSize[1], QImage::Format_RGB32);
    renderBuffer->setDevicePixelRatio(ratio);
    displayBuffer->setDevicePixelRatio(ratio);
    // Both buffers start black, so nothing undefined is shown before the first render.
    renderBuffer->fill(0xFF000000u);
    displayBuffer->fill(0xFF000000u);
    const size_t n = size_t(bufferSize[0]);
    // The column maps hold one entry per device column of the buffers.
    columns.xs.assign(n, 0.0);
    columns.ix.assign(n, 0);
    columns.fx.assign(n, 0.0);
    columns.flags.assign(n, 0);
}

void manualAlignmentArea::render(bool quick, bool full)
{
    // After a resize, nothing is drawn until paintEvent reallocates, since the buffers and column
    // maps would not match the widget.
    if (!renderBuffer || !displayBuffer || width() != widgetSize[0] || height() != widgetSize[1])
        return;
    const int W = bufferSize[0];
    const int H = bufferSize[1];
    if (full && W > 0 && H > 0) {
        double offX, offY;
        photoOrigin(&offX, &offY);
        // A zero or negative scale is treated as 1.
        const double s = scale > 0.0 ? scale : 1.0;
        const pyramid_t& A = imageA;

        // The deepest up-to-date level whose reduction is at most 1/scale.
        const int m = std::max(1, int(1.0 / s));
        int level = 0;
        int step = 1;
        while (m / step >= 2 && level < A.levelCnt - 1 && A.levels[level + 1].upToDate
               && A.levels[level + 1].data != nullptr) {
            step *= 2;
            ++level;
        }
        // Quick renders sample nearest unless live anti-aliasing is on.
        bool smooth = liveAntiAliasing || !quick;
        int sampling = smooth ? sampleSmooth : sampleNearest;
        // Without the lower levels a zoomed-out smooth render would alias
        // anyway: take single pixels.
        if (smooth && A.levelCnt >= 2 && !A.levels[1].upToDate && s < 1.0)
            sampling = sampleTruncated;
        const int wk = A.levels[level].width;
        const int w0 = A.levels[0].width;
        const double invStep = 1.0 / double(step);
        for (int x = 0; x < W; ++x) {
            const double xs = (x - offX) / s;
            const double xl = xs * invStep;
            uint8_t f = 0;
            int ix = 0;
            double fx = 0.0;
            // Columns are tested against level-0 width. wk > 0 ensures the chosen level has
            // columns to sample.
            if (xs >= 0.0 && xs < w0 && wk > 0) {
                f |= colInside;
                if (sampling == sampleNearest) {
                    // These are the same rounding and clamping rules the rows use, applied once
                    // per column.
                    ix = std::min(int(xl + 0.5), wk - 1);
                } else {
                    ix = std::max(std::min(int(xl), wk - 2), 0);
                    fx = std::fabs(xl - std::floor(xl));
                    // colFour needs the right neighbour, and only smooth sampling uses it.
                    if (sampling == sampleSmooth && ix < wk - 1)
                        f |= colFour;
                }
            }
            // The right edge counts one past cropBox[2]: xs up to cropBox[2] + 1 is inside.
            if (cropBox[0] <= xs && xs - 1 <= cropBox[2])
                f |= colInCrop;
            columns.xs[size_t(x)] = xs;
            columns.ix[size_t(x)] = ix;
            columns.fx[size_t(x)] = fx;
            columns.flags[size_t(x)] = f;
        }

        // Zero-initialised, so fields the strips do not set have defined values.
        _drawThreadParams_t base{};
        base.project = project;
        base.imageA = &imageA;
        base.imageB = &imageB;
        base.imageShown = imageShown;
        base.pixels = reinterpret_cast<uint32_t*>(renderBuffer->bits());
        base.bufferWidth = W;
        base.bufferHeight = H;
        base.offX = offX;
        base.offY = offY;
        base.scale = s;
        std::memcpy(base.greys, backgroundGreys, 3);
        base.smooth = smooth;
        // The photo view reads its own tables for image A; the base view and the preview read the
        // base tables. Image B always uses the photo tables, and a missing table becomes the
        // identity.
        const int* const* a = viewKind == manualViewPhoto ? photoTables : baseTables;
        for (int c = 0; c < 3; ++c) {
            base.tablesA[c] = a[c] ? a[c] : identityTable();
            base.tablesB[c] = photoTables[c] ? photoTables[c] : identityTable();
        }
        base.viewKind = viewKind;
        base.previewMode = previewMode;
        base.transformType = transformType;
        std::memcpy(base.cropBox, cropBox, sizeof(cropBox));
        base.levelTransforms = levelTransforms;
        base.level = level;
        base.sampling = sampling;
        // Cells are 16 device pixels at ratio 1 or less and 32 above it.
        base.cellShift = ratio <= 1.0 ? 4 : 5;
        base.columns = &columns;

        // The count is clamped to 1..64 so it fits the fixed arrays of strips and futures.
        const int n = std::clamp(getThreadCount(project && project->batchActive ? 1 : 0), 1, 64);
        _drawThreadParams_t strips[64];
        // Rows are split evenly, and the last strip takes the remainder. Example: H 1000 and n 6
        // give five strips of 166 and a last one of 170. With H < n, u is 0 and the last strip
        // takes all rows.
        const int u = H / n;
        for (int i = 0; i < n; ++i) {
            strips[i] = base;
            strips[i].firstRow = i * u;
            strips[i].endRow = i == n - 1 ? H : (i + 1) * u;
        }
        if (n == 1) {
            // A single strip runs on the calling thread without the pool.
            drawThread(&strips[0]);
        } else {
            QFuture<void> futures[64];
            for (int i = 0; i < n; ++i)
                futures[i] = QtConcurrent::run(drawThread, &strips[i]);
            for (int i = 0; i < n; ++i)
                futures[i].waitForFinished();
        }
    }
    // Overlays are composed on every render, full or not.
    composeOverlays();
}

void manualAlignmentArea::composeOverlays()
{
    // The overlays are painted on a copy, so renderBuffer keeps the bare photo for later
    // overlay-only updates.
    if (displayBuffer->sizeInBytes() == renderBuffer->sizeInBytes())
        std::memcpy(displayBuffer->bits(), renderBuffer->constBits(), size_t(renderBuffer->sizeInBytes()));
    if (viewKind == manualViewPreview || !imageShown || bufferSize[0] <= 0 || bufferSize[1] <= 0)
        return;
    const double S = interfaceScale;
    // displayBuffer carries the device pixel ratio, so the painter works in logical coordinates.
    QPainter p(displayBuffer);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (keyboardPin != -1) {
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const int kw = keyboardIcon.width();
        const int kh = keyboardIcon.height();
        // The box pads the icon by 10 * S on each side. The icon's device size is divided by ratio
        // to give logical units.
        p.fillRect(QRect(int(5 * S), int(5 * S), int(20 * S + kw / ratio), int(20 * S + kh / ratio)),
                   QColor(0, 0, 0, 200));
        p.drawImage(QPointF(std::trunc(15 * S), std::trunc(15 * S)), keyboardIcon);
    }
    if (histogramMatched) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(std::max(1, int(13 * S)));
        font.setWeight(75);
        p.setFont(font);
        const QFontMetrics fm(font);
        const QString text = tr("Auto contrast");
        const int a = fm.horizontalAdvance(text);
        const int f = fm.height();
        const double logicalWidth = bufferSize[0] / ratio;
        // The translucent box is centred on the logical width, 5 * S below the top.
        p.fillRect(QRect(int(logicalWidth * 0.5 - a / 2 - 5 * S), int(5 * S), int(a + 10 * S), int(f + 10 * S)),
                   QColor(255, 255, 255, 90));
        p.drawText(QRect(0, int(5 * S), int(std::trunc(logicalWidth)), int(std::trunc(f + 10 * S))), Qt::AlignCenter,
                   text);
    }
    double offX, offY;
    photoOrigin(&offX, &offY);
    p.setBrush(Qt::NoBrush);
    for (int j = 0; j < pinCount && j < 4; ++j) {
        // The ring centre uses the pin's exact sub-pixel position. pinAt uses the truncated pixel
        // plus half a device pixel.
        const double X = (pins[j].x() * scale + offX) / ratio;
        const double Y = (pins[j].y() * scale + offY) / ratio;
        const bool keyboard = j == keyboardPin;
        const double R = (j == hoverPin || keyboard) ? 19.0 : 15.0;
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setRenderHint(QPainter::Antialiasing, true);
        // A wider black pen under the coloured one outlines the ring, which is thicker for the
        // keyboard pin.
        p.setPen(QPen(Qt::black, keyboard ? 7 : 5));
        p.drawEllipse(QRectF(X - R, Y - R, 2 * R, 2 * R));
        p.setPen(QPen(pinColors[j], keyboard ? 5 : 3));
        p.drawEllipse(QRectF(X - R, Y - R, 2 * R, 2 * R));
        p.setPen(QPen(Qt::white, 1));
        p.setRenderHint(QPainter::Antialiasing, false);
        // XOR keeps the crosshair visible on any background. Each arm leaves a gap of 2 logical
        // pixels around the centre.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.drawLine(QPointF(X - 9, Y), QPointF(X - 2, Y));
        p.drawLine(QPointF(X + 2, Y), QPointF(X + 9, Y));
        p.drawLine(QPointF(X, Y - 9), QPointF(X, Y - 2));
        p.drawLine(QPointF(X, Y + 2), QPointF(X, Y + 9));
    }
}

void manualAlignmentArea::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    // Buffers are reallocated here after a resize and filled at once with a quick full render.
    if (bufferStale) {
        reallocateBuffers();
        bufferStale = false;
        render(true, true);
    }
    QPainter p(this);
    if (displayBuffer)
        p.drawImage(QPointF(0, 0), *displayBuffer);
}
