/*
 * Draws the main view into a row-major buffer of 4-byte pixels (blue, green, red, then a marker
 * byte), a band of rows at a time. runDrawPass fills one drawShared_t through prepareShared with
 * the visible area, the sampled pyramid level, the column maps, the composite layers and the
 * viewport-pass targets. It then splits the rows into strips that all point at it and hands them
 * to runStrips with drawStrip. drawStrip dispatches on sample type and crop mode: the plain path
 * samples rows and columns independently, and the crop path sends each pixel through the geometry
 * transform. In a viewport pass the same sampling also writes the project's view buffers.
 * Otherwise the tone-mapped composite can replace the sampled image, and the marker byte lets the
 * monitor transform and modImageStrip touch only image pixels.
 */
#include "view/viewrender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include <immintrin.h>

#include "core/project.h"
#include "core/pyramid.h"
#include "core/strips.h"

namespace mainView {

// What all strips of one render read: the visible area, the sampled level,
// the column maps of the plain (uncropped) path and the buffers of the
// composite and of the viewport pass.
struct drawShared_t {
    // The visible image rectangle in view pixels and the image origin x0, y0 (see
    // visibleViewArea). The composite and fill buffers are indexed by (y - top) * width + (x -
    // left).
    viewArea_t area;
    // Width and height of level k. They stay 0 without level data, and then prepareShared leaves
    // levelData null.
    int wk = 0;
    int hk = 0;
    // Interleaved RGB samples of level k, typed by sampleType. When null, drawStrip draws every
    // row as background.
    const void* levelData = nullptr;
    int sampleType = 0;
    // Bilinear sampling when true. prepareShared turns it off when scale < 1 and level 1 is not up
    // to date.
    bool smooth = false;
    // Side of the checker cells in view pixels: 32 when the device pixel ratio exceeds 1, else 16.
    // cellShift must stay its log2, because backgroundPixel shifts where backgroundSpan divides.
    int cell = 16;
    int cellShift = 4; // log2(cell)
    // Scale of the distortion and perspective radius: 2 / ((short side of level k - 1) *
    // levelStep), or 0 for a level one pixel thick. Example: a 1001 x 801 level at step 1 gives 2
    // / 800 = 0.0025.
    double nf = 0.0;
    // Transform centre in level-0 pixels, levelStep * wk * centreX truncated. For example, a
    // 500-wide level at step 2 with centreX 0.5 gives 500.
    int cxl = 0;
    int cyl = 0;

    // Plain path: per view column the sampling column at level k (clamped),
    // its fraction and whether it is the level's last column.
    std::vector<int32_t> colIx;
    std::vector<double> colFx;
    std::vector<uint8_t> colEdge;
    // The same for the blends of whole rows: the right-hand tap's column and
    // 1 - fx. The level's last column can only come last (the map grows with
    // x), so blended columns end at edgeFrom; edgeSuffix says the map has that
    // shape, allFxZero that no column has a fraction (scale 1, level 0).
    std::vector<int32_t> colIx1;
    std::vector<double> colGx;
    int edgeFrom = 0;
    bool edgeSuffix = false;
    bool allFxZero = false;
    int gather8End = 0; // columns before it have colIx + 3 inside the level's row
    // Crop path: per view column its level-0 image x, (x - x0) / scale; with
    // a rigid geometry (no distortion, no perspective) the column's share of
    // the rotation, dx' cos and dx' sin.
    std::vector<double> colX;
    bool rigid = false;
    std::vector<double> colCos;
    std::vector<double> colSin;

    // Composite.
    bool compositeAllowed = false;
    // Tone-mapped RGB of layer 0 over the visible area, three bytes per pixel. It is the
    // composite's starting value and the whole result when no layer, overlay or mark applies.
    const uint8_t* base = nullptr;
    // Count of shown layers above 0 that have both a view image and a view mask, packed from index
    // 0 into the three arrays below.
    int layerCount = 0;
    const uint8_t* layerImage[projectLayerCount] = {};
    const uint8_t* layerMask[projectLayerCount] = {};
    double layerOpacity[projectLayerCount] = {};
    // Every opacity 0 or 1: the weights are the masks' integers and the
    // layer sum an integer division (see compositeRowInt); recip[S] is
    // floor(2^32 / S) + 1.
    bool integerWeights = false;
    // Sized 255 * layerCount + 1, so any sum of the opacity-1 layers' mask bytes indexes it.
    // Example: S = 3 gives floor(4294967296 / 3) + 1 = 1431655766.
    std::vector<uint64_t> recip;
    int intLayerCount = 0; // the layers of opacity 1
    const uint8_t* intLayerImage[projectLayerCount] = {};
    const uint8_t* intLayerMask[projectLayerCount] = {};
    // Mask of the current layer for the overlays, read per buffer index. In mode 1..3 it is null
    // on layer 0, and the mix weight is then 0.
    const uint8_t* currentMask = nullptr;
    bool overlayMix = false;  // modes 1..3
    bool overlayGrey = false; // mode 4
    // Red, green or blue for overlay modes 1, 2 and 3, taken from the table in prepareShared.
    uint8_t overlay[3] = {0, 0, 0};
    // Whether the exposure marks apply: at least one mark is on, and either not in layers mode or
    // the mask overlay mode is 0.
    bool marks = false;

    // Viewport pass.
    bool fill = false;
    bool fillAll = false; // layer 0: the HDR data and the planes
    const float* srcHdr = nullptr;
    float* dstHdr = nullptr;
    const uint16_t* srcPlane[5] = {};
    uint16_t* dstPlane[5] = {};
    const int16_t* srcDetail = nullptr;
    int16_t* dstDetail = nullptr;
    const uint8_t* srcHeal = nullptr;
    uint8_t* dstHeal = nullptr;
    // Number of layer masks filled in this pass, packed in srcMask and dstMask.
    int maskFillCount = 0;
    const uint8_t* srcMask[projectLayerCount] = {};
    uint8_t* dstMask[projectLayerCount] = {};

    // Colour transform applied in place to the image pixels of each finished row. When null, the
    // bytes are left as sampled.
    cmsHTRANSFORM monitor = nullptr;
};

namespace {

inline uint8_t clampByte(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Float samples: int(v * 255) within 0..255; negative and NaN give 0.
inline uint8_t floatByte(double v)
{
    const double t = v * 255.0;
    if (!(t > 0.0))
        return 0;
    if (t >= 255.0)
        return 255;
    return uint8_t(int(t));
}

template <typename T>
struct sampleConv;

template <>
struct sampleConv<uint8_t> {
    static uint8_t nearest(uint8_t v) { return v; }
    static uint8_t blend(double b) { return clampByte(int(b)); }
};

template <>
struct sampleConv<uint16_t> {
    // 16-bit samples keep their high byte: 65535 >> 8 gives 255 and 300 >> 8 gives 1. The blend
    // truncates the double before shifting.
    static uint8_t nearest(uint16_t v) { return uint8_t(v >> 8); }
    static uint8_t blend(double b) { return clampByte(int(b) >> 8); }
};

template <>
struct sampleConv<int16_t> {
    // Signed samples divide by 256, truncating toward zero, then clamp. 32767 gives 127, and any
    // negative value gives 0.
    static uint8_t nearest(int16_t v) { return clampByte(v / 256); }
    static uint8_t blend(double b) { return clampByte(int(b) / 256); }
};

template <>
struct sampleConv<float> {
    static uint8_t nearest(float v) { return floatByte(double(v)); }
    static uint8_t blend(double b) { return floatByte(b); }
};

// Bilinear weights of the four taps: w00 top-left, w10 right, w01 below, w11 below-right.
// makeWeights makes them sum to 1. For example, fx 0.25 and fy 0.5 give 0.375, 0.125, 0.375,
// 0.125.
struct weights_t {
    double w00, w10, w01, w11;
};

inline weights_t makeWeights(double fx, double fy)
{
    return {(1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy};
}

inline double blend4(double a, double b, double c, double d, const weights_t& w)
{
    return a * w.w00 + b * w.w10 + c * w.w01 + d * w.w11;
}

// Sampling position of one coordinate at level k (see the drawing pass):
// nearest int(v + 0.5), smooth int(v) with the fraction |v - floor(v)|.
struct axisSample_t {
    int i = 0;     // clamped for reading
    double f = 0;  // fraction (smooth only)
    bool out = false;
    bool edge = false; // i is the level's last index after clamping
};

inline axisSample_t axisAt(double v, int size, bool smooth)
{
    axisSample_t a;
    int i;
    if (smooth) {
        i = int(v);
        a.f = std::fabs(v - std::floor(v));
    } else {
        i = int(v + 0.5);
    }
    a.out = i < 0 || i >= size;
    if (i < 0)
        i = 0;
    if (i > size - 1)
        i = size - 1;
    a.i = i;
    a.edge = i == size - 1;
    return a;
}

// The marker byte tells image pixels from background for the monitor transform and modImageStrip.
inline void putPixel(uint8_t* px, uint8_t r, uint8_t g, uint8_t b, uint8_t marker)
{
    px[0] = b;
    px[1] = g;
    px[2] = r;
    px[3] = marker;
}

// Checker shade by cell parity. With cell 16, (x, y) = (20, 3) lies in cell (1, 0), so (1 + 0 + 1)
// & 1 = 0 picks shade 0. Shade 2 is the grey used when the image is hidden.
inline void backgroundPixel(uint8_t* px, int x, int y, const _drawThreadParams_t& p, const drawShared_t& s)
{
    const uint8_t g = p.backgroundShades[((x >> s.cellShift) + (y >> s.cellShift) + 1) & 1];
    putPixel(px, g, g, g, viewMarkerBackground);
}

// Checker background for columns [from, to) of row y, filled by cell spans.
void backgroundSpan(uint8_t* row, int y, int from, int to, const _drawThreadParams_t& p, const drawShared_t& s)
{
    const int cy = y / s.cell;
    int x = from;
    while (x < to) {
        // Each span runs to the next cell boundary. With cell 16, columns 10 to 40 fill 10..15,
        // 16..31 and 32..39, each span with one 32-bit value whose low three bytes are the shade
        // and whose top byte is the background marker.
        const int cellEnd = std::min(to, (x / s.cell + 1) * s.cell);
        const uint8_t g = p.backgroundShades[((x / s.cell) + cy + 1) & 1];
        const uint32_t v = uint32_t(g) | (uint32_t(g) << 8) | (uint32_t(g) << 16) | (uint32_t(viewMarkerBackground) << 24);
        uint8_t* px = row + 4 * size_t(x);
        for (int n = cellEnd - x; n > 0; --n, px += 4)
            std::memcpy(px, &v, 4);
        x = cellEnd;
    }
}

// Reads pixel (ix, iy) of the interleaved level. The indices must already be clamped into the
// level.
template <typename T>
inline void sampleNearest(const T* level, int wk, int ix, int iy, uint8_t* px)
{
    const T* s = level + (size_t(iy) * wk + ix) * 3;
    putPixel(px, sampleConv<T>::nearest(s[0]), sampleConv<T>::nearest(s[1]), sampleConv<T>::nearest(s[2]),
             viewMarkerImage);
}

// Also reads the sample to the right and the row below, so ix + 1 and iy + 1 must lie in the
// level. Every caller keeps it away from the level's last column and last row through the edge
// flags or edgeFrom.
template <typename T>
inline void sampleBlend(const T* level, int wk, int ix, int iy, const weights_t& w, uint8_t* px)
{
    const T* a = level + (size_t(iy) * wk + ix) * 3;
    const T* b = a + 3;
    const T* c = a + size_t(wk) * 3;
    const T* d = c + 3;
    uint8_t out[3];
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = sampleConv<T>::blend(blend4(double(a[ch]), double(b[ch]), double(c[ch]), double(d[ch]), w));
    putPixel(px, out[0], out[1], out[2], viewMarkerImage);
}

// The shown image at (ix, iy) of level k: the nearest sample at the level's
// last row or column or without smoothing, else the four-sample blend.
template <typename T>
inline void sampleShown(const drawShared_t& s, const axisSample_t& ax, const axisSample_t& ay, uint8_t* px)
{
    const T* level = static_cast<const T*>(s.levelData);
    if (!s.smooth || ax.edge || ay.edge)
        sampleNearest(level, s.wk, ax.i, ay.i, px);
    else
        sampleBlend(level, s.wk, ax.i, ay.i, makeWeights(ax.f, ay.f), px);
}

// Single-channel blend of the same four taps as sampleBlend, truncated through int into B.
template <typename B>
inline B blendPlane(const B* src, int wk, int ix, int iy, const weights_t& w)
{
    const B* a = src + size_t(iy) * wk + ix;
    return B(int(blend4(double(a[0]), double(a[1]), double(a[wk]), double(a[wk + 1]), w)));
}

// The view buffers at index i from level k (viewport pass).
void fillAt(const drawShared_t& s, size_t i, const axisSample_t& ax, const axisSample_t& ay)
{
    const int wk = s.wk;
    const bool nearest = !s.smooth || ax.edge || ay.edge;
    const bool edge = ax.edge || ay.edge;
    const size_t src = size_t(ay.i) * wk + ax.i;
    // The weights are read only by the blending branches, which run only when nearest is false.
    const weights_t w = nearest ? weights_t{1, 0, 0, 0} : makeWeights(ax.f, ay.f);
    if (s.fillAll) {
        if (s.dstHdr && s.srcHdr) {
            const float* a = s.srcHdr + src * 3;
            float* d = s.dstHdr + i * 3;
            if (nearest) {
                d[0] = a[0];
                d[1] = a[1];
                d[2] = a[2];
            } else {
                const float* b = a + 3;
                const float* c = a + size_t(wk) * 3;
                const float* e = c + 3;
                for (int ch = 0; ch < 3; ++ch)
                    d[ch] = float(blend4(double(a[ch]), double(b[ch]), double(c[ch]), double(e[ch]), w));
            }
        }
        for (int k = 0; k < 5; ++k) {
            if (!s.dstPlane[k] || !s.srcPlane[k])
                continue;
            s.dstPlane[k][i] = nearest ? s.srcPlane[k][src] : blendPlane(s.srcPlane[k], wk, ax.i, ay.i, w);
        }
        if (s.dstDetail && s.srcDetail)
            s.dstDetail[i] = nearest ? s.srcDetail[src] : blendPlane(s.srcDetail, wk, ax.i, ay.i, w);
        if (s.dstHeal && s.srcHeal) {
            const uint8_t* a = s.srcHeal + src;
            s.dstHeal[i] = edge ? a[0] : uint8_t(a[0] | a[1] | a[wk] | a[wk + 1]);
        }
    }
    for (int k = 0; k < s.maskFillCount; ++k)
        s.dstMask[k][i] = nearest ? s.srcMask[k][src] : blendPlane(s.srcMask[k], wk, ax.i, ay.i, w);
}

// The tone-mapped composite at buffer index i, as R, G, B. With integer
// weights (opacities 0 or 1) a layer's share L w / S is a quotient of small
// integers: its double lies at least 1/S from any other integer than its
// floor, so the truncated running sum is the sum of integer quotients, taken
// by a multiplication with the reciprocal (exact while L w S < 2^32).
template <bool intWeights>
inline void compositeAt(const drawShared_t& s, const _drawThreadParams_t& p, size_t i, uint8_t* rgb)
{
    const uint8_t* base = s.base + i * 3;
    int c[3] = {base[0], base[1], base[2]};
    // Integer path: only layers of opacity 1 take part, since a layer of opacity 0 has weight 0
    // everywhere.
    if (intWeights) {
        uint32_t wts[projectLayerCount];
        uint32_t S = 0, M = 0;
        for (int l = 0; l < s.intLayerCount; ++l) {
            const uint32_t w = s.intLayerMask[l][i];
            wts[l] = w;
            S += w;
            M = std::max(M, w);
        }
        // M = 0 means no layer mask covers the pixel, so the base stays. Otherwise the layers'
        // mask-weighted mean is mixed over the base with alpha M / 255, the strongest mask.
        if (M > 0) {
            const double a = double(M) / 255.0;
            // Example: masks 255 and 0 over values 200 and 90. S = 255 and r = 16843010, so (200 *
            // 255 * r) >> 32 = 200 and the second share is 0. acc is 200, a is 1 and the channel
            // becomes 200.
            const uint64_t r = s.recip[S];
            for (int ch = 0; ch < 3; ++ch) {
                uint32_t acc = 0;
                for (int l = 0; l < s.intLayerCount; ++l)
                    acc += uint32_t((uint64_t(s.intLayerImage[l][i * 3 + ch] * wts[l]) * r) >> 32);
                if (acc > 255)
                    acc = 255;
                c[ch] = int(int(acc) * a + base[ch] * (1.0 - a));
            }
        }
    } else if (s.layerCount > 0) {
        double wts[projectLayerCount];
        double S = 0.0, M = 0.0;
        for (int l = 0; l < s.layerCount; ++l) {
            // A layer's weight is its mask byte times its opacity; for example, mask 200 at
            // opacity 0.5 gives 100.
            const double w = double(s.layerMask[l][i]) * s.layerOpacity[l];
            wts[l] = w;
            S += w;
            M = std::max(M, w);
        }
        if (M > 0.0 && S > 0.0) {
            const double a = M / 255.0;
            for (int ch = 0; ch < 3; ++ch) {
                int acc = 0;
                for (int l = 0; l < s.layerCount; ++l)
                    acc = int(acc + s.layerImage[l][i * 3 + ch] * wts[l] / S);
                if (acc > 255)
                    acc = 255;
                c[ch] = int(acc * a + base[ch] * (1.0 - a));
            }
        }
    }
    if (s.overlayMix) {
        // The mix weight is at most 255 / 510 = 0.5, so a full mask shows half overlay colour over
        // half image.
        const double m = s.currentMask ? s.currentMask[i] / 510.0 : 0.0;
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = int(c[ch] * (1.0 - m) + s.overlay[ch] * m);
    } else if (s.overlayGrey) {
        // Grey mode shows the current layer's mask byte alone, replacing the composite.
        c[0] = c[1] = c[2] = s.currentMask[i];
    }
    if (s.marks) {
        // Over 759 needs all three channels near white: (255, 255, 249) sums to 759 and turns red.
        // Under 9, (3, 3, 2) sums to 8 and turns blue.
        const int sum = c[0] + c[1] + c[2];
        if (p.markOverexposed && sum >= 759) {
            c[0] = 255;
            c[1] = 0;
            c[2] = 0;
        } else if (p.markUnderexposed && sum < 9) {
            c[0] = 0;
            c[1] = 0;
            c[2] = 255;
        }
    }
    rgb[0] = clampByte(c[0]);
    rgb[1] = clampByte(c[1]);
    rgb[2] = clampByte(c[2]);
}

// Modes 1 to 4 keep the composite right of, left of, below or above the split line, excluding the
// line itself. Mode 0 allows it everywhere, and any other mode nowhere.
inline bool splitAllows(const _drawThreadParams_t& p, int x, int y)
{
    switch (p.splitViewMode) {
    case 0:
        return true;
    case 1:
        return x > p.splitX;
    case 2:
        return x < p.splitX;
    case 3:
        return y > p.splitY;
    case 4:
        return y < p.splitY;
    default:
        return false;
    }
}

// The monitor conversion of every run of image pixels of a row.
void convertRow(cmsHTRANSFORM t, uint8_t* row, int width)
{
    // Finds each maximal run of image-marked pixels and transforms it in place with one call.
    // Background pixels, which the crop path mixes into the visible area, keep their bytes.
    int x = 0;
    while (x < width) {
        while (x < width && row[4 * size_t(x) + 3] != viewMarkerImage)
            ++x;
        const int start = x;
        while (x < width && row[4 * size_t(x) + 3] == viewMarkerImage)
            ++x;
        if (x > start)
            cmsDoTransform(t, row + 4 * size_t(start), row + 4 * size_t(start), cmsUInt32Number(x - start));
    }
}

// Eight pixels' integer composite (opacities 0 or 1, no overlay, no marks)
// into out as view pixels. Each layer share floor(L w / S) comes from the
// double reciprocal of S, then one step up where (q + 1) S <= L w: the
// product lies within 1e-11 of L w / S, so only an exact quotient can come
// out one short. The blend with the base is the scalar one per lane. Bytes
// are gathered as the 32 bits ending with a pixel's third byte, so index i
// must be at least 1.
__attribute__((target("avx2"))) void composite8Avx2(const drawShared_t& s, size_t i, uint8_t* out)
{
    const __m256i lane = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    // Gather addresses start one byte before each pixel's RGB, so a lane holds that byte in bits
    // 0..7 and R, G, B above it. The shift 8 (ch + 1) then picks channel ch. Example: i = 5 gives
    // offsets 14, 17, 20, ... 35.
    const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(int(i * 3 - 1)), lane);
    const __m256i byte = _mm256_set1_epi32(0xff);
    __m256i w[projectLayerCount];
    __m256i S = _mm256_setzero_si256(), M = _mm256_setzero_si256();
    for (int l = 0; l < s.intLayerCount; ++l) {
        w[l] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.intLayerMask[l] + i)));
        S = _mm256_add_epi32(S, w[l]);
        M = _mm256_max_epu32(M, w[l]);
    }
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d k255 = _mm256_set1_pd(255.0);
    // A lane with S = 0 divides by zero here. Such lanes have M = 0 too, and the blendv at the end
    // gives them the base byte.
    const __m256d rS0 = _mm256_div_pd(one, _mm256_cvtepi32_pd(_mm256_castsi256_si128(S)));
    const __m256d rS1 = _mm256_div_pd(one, _mm256_cvtepi32_pd(_mm256_extracti128_si256(S, 1)));
    const __m256d a0 = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(M)), k255);
    const __m256d a1 = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(M, 1)), k255);
    const __m256d b0 = _mm256_sub_pd(one, a0), b1 = _mm256_sub_pd(one, a1);
    __m256i img[projectLayerCount];
    for (int l = 0; l < s.intLayerCount; ++l)
        img[l] = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s.intLayerImage[l]), at, 1);
    const __m256i base = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s.base), at, 1);
    const __m256i none = _mm256_cmpeq_epi32(M, _mm256_setzero_si256());
    __m256i pixel = _mm256_set1_epi32(int(0xff000000u));
    for (int ch = 0; ch < 3; ++ch) {
        const int shift = 8 * (ch + 1);
        __m256i acc = _mm256_setzero_si256();
        for (int l = 0; l < s.intLayerCount; ++l) {
            const __m256i L = _mm256_and_si256(_mm256_srli_epi32(img[l], shift), byte);
            // L w stays at most 65025, so the 32-bit product is exact and converts to double
            // exactly.
            const __m256i p = _mm256_mullo_epi32(L, w[l]);
            const __m128i q0 = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(p)), rS0));
            const __m128i q1 =
                _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(p, 1)), rS1));
            // Example: L w = 510 and S = 255. If the product came out just under 2, truncation
            // gives 1 and q + 1 is 2; 2 * 255 does not exceed 510, so 2 stays. When the truncation
            // was already right, (q + 1) S exceeds L w and the compare's -1 takes the step back.
            __m256i q = _mm256_add_epi32(_mm256_set_m128i(q1, q0), _mm256_set1_epi32(1));
            // q + 1 over L w: keep q.
            q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_mullo_epi32(q, S), p));
            acc = _mm256_add_epi32(acc, q);
        }
        // The integer path clamps the summed shares at 255 the same way.
        acc = _mm256_min_epi32(acc, _mm256_set1_epi32(255));
        const __m256i bch = _mm256_and_si256(_mm256_srli_epi32(base, shift), byte);
        const __m128i c0 = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(acc)), a0),
                          _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(bch)), b0)));
        const __m128i c1 = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(acc, 1)), a1),
                          _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(bch, 1)), b1)));
        __m256i c = _mm256_set_m128i(c1, c0);
        c = _mm256_min_epi32(_mm256_max_epi32(c, _mm256_setzero_si256()), _mm256_set1_epi32(255));
        // Lanes without any mask keep the base byte, as the scalar path's M > 0 test does.
        c = _mm256_blendv_epi8(c, bch, none);
        // Channel 0 is red: byte 2 of the view pixel.
        pixel = _mm256_or_si256(pixel, _mm256_slli_epi32(c, 8 * (2 - ch)));
    }
    // One unaligned 32-byte store writes the eight view pixels.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixel);
}

// A pixel of the composite as B, G, R: the base image alone needs no
// arithmetic.
inline void compositePixel(const drawShared_t& s, const _drawThreadParams_t& p, bool plainBase, size_t i, uint8_t* px)
{
    if (plainBase) {
        const uint8_t* b = s.base + i * 3;
        putPixel(px, b[0], b[1], b[2], viewMarkerImage);
        return;
    }
    uint8_t rgb[3];
    if (s.integerWeights)
        compositeAt<true>(s, p, i, rgb);
    else
        compositeAt<false>(s, p, i, rgb);
    putPixel(px, rgb[0], rgb[1], rgb[2], viewMarkerImage);
}

// The sampling index of one coordinate before clamping.
template <bool smooth>
inline int rawIndex(double v)
{
    return smooth ? int(v) : int(v + 0.5);
}

// Crop mode: every pixel goes through the geometry transform. Column image
// positions come from the shared map, row values once per row; dividing by
// the level step (a power of two) is a multiplication by its exact inverse.
// Whether a source point lies in the level is known before any sampling.
template <typename T, bool smooth, bool rigid>
void drawStripCrop(const _drawThreadParams_t& p, const drawShared_t& s)
{
    // levelStep is 2^k, so its inverse is exact and the multiplication gives the same result as a
    // division.
    const double invStep = 1.0 / p.levelStep;
    const int W = p.viewWidth;
    const bool plainBase = s.layerCount == 0 && !s.overlayMix && !s.overlayGrey && !s.marks;
    const double nf = s.nf;
    // A distortion factor of 0 makes the pow term pow(25 r2, 1) * 0.04 = r2, so that case skips
    // pow.
    const bool radialX = p.distortionFactorX == 0.0, radialY = p.distortionFactorY == 0.0;
    // Each axis scales by (1 - d) + d g: d = 0 leaves 1, and d = 1 leaves the radial term alone.
    const double ax0 = (1.0 - p.distortionX), ay0 = (1.0 - p.distortionY);
    const int left = s.area.left, right = std::min(s.area.left + s.area.width, W);
    for (int y = p.rowFrom; y < p.rowTo; ++y) {
        uint8_t* row = p.viewBits + size_t(y) * 4 * W;
        const int by = y - s.area.top;
        const bool rowVisible = by >= 0 && by < s.area.height;
        // Row offset from the centre in level-0 pixels, taken once per row like colX is for
        // columns.
        const double dy = (y - s.area.y0) / p.scale - s.cyl;
        const double dy2 = dy * dy;
        // For rigid geometry the row adds -dy s sin to X and dy s cos to Y. With the column's dx s
        // cos and dx s sin they make the same rotation as the general branch with both factors 1.
        const double rowSin = (dy * p.transformScale) * p.sin;
        const double rowCos = (dy * p.transformScale) * p.cos;
        const size_t rowBase = size_t(rowVisible ? by : 0) * s.area.width;
        const bool rowComposite = s.compositeAllowed && rowVisible && p.imageShown;
        for (int x = 0; x < W; ++x) {
            uint8_t* px = row + 4 * size_t(x);
            double X, Y;
            if (rigid) {
                X = (s.colCos[x] - rowSin) + s.cxl;
                Y = (rowCos + s.colSin[x]) + s.cyl;
            } else {
                const double dx = s.colX[x] - s.cxl;
                const double r2 = (dx * dx + dy2) * nf * nf;
                const double gx = radialX ? r2 : std::pow(25.0 * r2, p.distortionFactorX + 1.0) * 0.04;
                const double gy = radialY ? r2 : std::pow(25.0 * r2, p.distortionFactorY + 1.0) * 0.04;
                const double dx1 = dx * p.transformScale * (ax0 + p.distortionX * gx);
                const double dy1 = dy * p.transformScale * (ay0 + p.distortionY * gy);
                const double rx = dx1 * p.cos - dy1 * p.sin;
                const double ry = dy1 * p.cos + dx1 * p.sin;
                // Perspective scales each rotated coordinate by 1 plus a term in the other one,
                // normalised by nf.
                X = rx * (1.0 + p.perspectiveX * nf * ry) + s.cxl;
                Y = ry * (1.0 + p.perspectiveY * nf * rx) + s.cyl;
            }
            // Level-0 positions into level k: step 4 turns X = 100.4 into 25.1.
            const double Xp = X * invStep, Yp = Y * invStep;
            const int ixRaw = rawIndex<smooth>(Xp), iyRaw = rawIndex<smooth>(Yp);
            // Judged on the unclamped index, so points past the level are caught before axisAt
            // clamps them.
            const bool outside = ixRaw < 0 || iyRaw < 0 || ixRaw >= s.wk || iyRaw >= s.hk;
            // Outside the visible image rectangle the crop view still shows where the transformed
            // source falls. Points inside the level are yellow image pixels, and the rest are
            // checker.
            if (!rowVisible || x < left || x >= right) {
                if (!outside)
                    putPixel(px, 255, 255, 0, viewMarkerImage);
                else
                    backgroundPixel(px, x, y, p, s);
                continue;
            }
            // Hidden image: the visible rectangle is flat shade 2, marked background.
            if (!p.imageShown) {
                const uint8_t g = p.backgroundShades[2];
                putPixel(px, g, g, g, viewMarkerBackground);
                continue;
            }
            // Visible pixels whose source falls outside the level are magenta.
            if (outside) {
                putPixel(px, 255, 0, 255, viewMarkerImage);
                continue;
            }
            const size_t i = rowBase + (x - left);
            const bool composite = rowComposite && splitAllows(p, x, y);
            // A plain base without fill needs no sampling: the composite base is copied as it is.
            if (composite && plainBase && !s.fill) {
                const uint8_t* b = s.base + i * 3;
                putPixel(px, b[0], b[1], b[2], viewMarkerImage);
                continue;
            }
            const axisSample_t ax = axisAt(Xp, s.wk, smooth);
            const axisSample_t ay = axisAt(Yp, s.hk, smooth);
            // The fill runs only in the viewport pass, where compositeAllowed is false, so a pixel
            // is either filled and sampled or composited, never both.
            if (s.fill)
                fillAt(s, i, ax, ay);
            if (composite)
                compositePixel(s, p, plainBase, i, px);
            else
                sampleShown<T>(s, ax, ay, px);
        }
        // The crop path mixes image and background marks inside a row, so the transform goes by
        // runs.
        if (s.monitor)
            convertRow(s.monitor, row, W);
    }
}

// The view buffers of one row of the visible area (viewport pass, no crop).
// Integer planes skip the taps of weight 0 (their products are zeros, the
// truncated sums the same); the float data always blends all four.
template <typename B>
void fillPlaneRow(B* dst, const B* src, const drawShared_t& s, const axisSample_t& ay, int left, int right,
                  size_t rowBase)
{
    const int wk = s.wk;
    const B* r0 = src + size_t(ay.i) * wk;
    B* d = dst + rowBase;
    // Nearest sampling or the level's last row: each column copies its tap at colIx.
    if (!s.smooth || ay.edge) {
        for (int x = left; x < right; ++x)
            d[x - left] = r0[s.colIx[x]];
        return;
    }
    const B* r1 = r0 + wk;
    const double fy = ay.f;
    for (int x = left; x < right; ++x) {
        const int ix = s.colIx[x];
        const double fx = s.colFx[x];
        // Taps of weight 0 are skipped. Example: fy = 0 and fx = 0.25 give w00 = 0.75 and w10 =
        // 0.25, so values 100 and 200 become int(75 + 50) = 125.
        if (s.colEdge[x] || (fx == 0.0 && fy == 0.0)) {
            d[x - left] = r0[ix];
        } else if (fy == 0.0) {
            const weights_t w = makeWeights(fx, fy);
            d[x - left] = B(int(double(r0[ix]) * w.w00 + double(r0[ix + 1]) * w.w10));
        } else if (fx == 0.0) {
            const weights_t w = makeWeights(fx, fy);
            d[x - left] = B(int(double(r0[ix]) * w.w00 + double(r1[ix]) * w.w01));
        } else {
            d[x - left] = B(int(blend4(double(r0[ix]), double(r0[ix + 1]), double(r1[ix]), double(r1[ix + 1]),
                                       makeWeights(fx, fy))));
        }
    }
}

// Plain-path fill of one view row from the shared column maps. It is used when the edge columns do
// not form a suffix, blending per column with its own weights.
void fillRow(const drawShared_t& s, const axisSample_t& ay, int left, int right, size_t rowBase)
{
    const int wk = s.wk;
    const bool nearestRow = !s.smooth || ay.edge;
    if (s.fillAll) {
        if (s.dstHdr && s.srcHdr) {
            const float* r0 = s.srcHdr + size_t(ay.i) * wk * 3;
            const float* r1 = r0 + size_t(wk) * 3;
            float* d = s.dstHdr + rowBase * 3;
            for (int x = left; x < right; ++x, d += 3) {
                const int ix = s.colIx[x];
                const float* a = r0 + size_t(ix) * 3;
                // The HDR data blends all four taps except on the level's last row or column,
                // where the nearest triple is copied.
                if (nearestRow || s.colEdge[x]) {
                    d[0] = a[0];
                    d[1] = a[1];
                    d[2] = a[2];
                } else {
                    const float* c = r1 + size_t(ix) * 3;
                    const weights_t w = makeWeights(s.colFx[x], ay.f);
                    for (int ch = 0; ch < 3; ++ch)
                        d[ch] = float(blend4(double(a[ch]), double(a[ch + 3]), double(c[ch]), double(c[ch + 3]), w));
                }
            }
        }
        for (int k = 0; k < 5; ++k) {
            if (s.dstPlane[k] && s.srcPlane[k])
                fillPlaneRow(s.dstPlane[k], s.srcPlane[k], s, ay, left, right, rowBase);
        }
        if (s.dstDetail && s.srcDetail)
            fillPlaneRow(s.dstDetail, s.srcDetail, s, ay, left, right, rowBase);
        if (s.dstHeal && s.srcHeal) {
            const uint8_t* r0 = s.srcHeal + size_t(ay.i) * wk;
            for (int x = left; x < right; ++x) {
                const uint8_t* a = r0 + s.colIx[x];
                s.dstHeal[rowBase + (x - left)] =
                    ay.edge || s.colEdge[x] ? a[0] : uint8_t(a[0] | a[1] | a[wk] | a[wk + 1]);
            }
        }
    }
    for (int k = 0; k < s.maskFillCount; ++k)
        fillPlaneRow(s.dstMask[k], s.srcMask[k], s, ay, left, right, rowBase);
}

// The four weights of each column of one row (smooth sampling, not the
// level's last row), in the products the per-pixel blend forms.
struct rowWeights_t {
    std::vector<double> w00, w10, w01, w11;
    // The vectors grow to the column map's length once and are reused for every row of the strip.
    // Only [left, right) is rewritten, the only range the weighted loops read.
    void prepare(const drawShared_t& s, double fy, int left, int right)
    {
        const size_t n = s.colFx.size();
        if (w00.size() != n) {
            w00.resize(n);
            w10.resize(n);
            w01.resize(n);
            w11.resize(n);
        }
        const double gy = 1.0 - fy;
        for (int x = left; x < right; ++x) {
            const double fx = s.colFx[x], gx = s.colGx[x];
            w00[x] = gx * gy;
            w10[x] = fx * gy;
            w01[x] = gx * fy;
            w11[x] = fx * fy;
        }
    }
};

// Cleared through setVectorLoops to force the scalar loops. useAvx2 reads it on every call, so the
// change takes effect on the next row.
bool simdAllowed = true;

bool useAvx2()
{
    // The CPU check runs once, on first use.
    static const bool has = __builtin_cpu_supports("avx2");
    return has && simdAllowed;
}

// The blends below in AVX2, four columns (or the three channels of one
// column) per step: the same products and sums in the same order, in double
// lanes, so every lane rounds as the scalar code does. Columns before
// edgeFrom have their right-hand tap next to the left one, so one 32-bit
// gather brings both (for bytes it reads two more, hence gather8End).
template <typename B>
__attribute__((target("avx2"))) int blendPlaneAvx2(B* d, const B* r0, const B* r1, const int32_t* ix0,
                                                   const double* w00, const double* w10, const double* w01,
                                                   const double* w11, int from, int to)
{
    int x = from;
    // The rows stream from memory: ask for them a few lines ahead.
    constexpr int ahead = 96;
    // Four columns a step. The return value is the first column not done, where the caller's
    // scalar loop continues.
    for (; x + 4 <= to; x += 4) {
        // Prefetches 96 columns ahead, and only while that column lies in the span, so colIx is
        // never read past it.
        if (x + ahead < to) {
            _mm_prefetch(reinterpret_cast<const char*>(r0 + ix0[x + ahead]), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(r1 + ix0[x + ahead]), _MM_HINT_T0);
        }
        const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ix0 + x));
        // Gathers 32 bits at each left-tap index, scaled by sizeof(B). For 16-bit samples the low
        // half is the left tap and the high half the right one; for bytes they are the two lowest
        // bytes.
        const __m128i p0 = _mm_i32gather_epi32(reinterpret_cast<const int*>(r0), idx, int(sizeof(B)));
        const __m128i p1 = _mm_i32gather_epi32(reinterpret_cast<const int*>(r1), idx, int(sizeof(B)));
        __m128i a, b, c, e;
        if (sizeof(B) == 1) {
            const __m128i m = _mm_set1_epi32(0xff);
            a = _mm_and_si128(p0, m);
            b = _mm_and_si128(_mm_srli_epi32(p0, 8), m);
            c = _mm_and_si128(p1, m);
            e = _mm_and_si128(_mm_srli_epi32(p1, 8), m);
        } else if (std::is_signed<B>::value) {
            a = _mm_srai_epi32(_mm_slli_epi32(p0, 16), 16);
            b = _mm_srai_epi32(p0, 16);
            c = _mm_srai_epi32(_mm_slli_epi32(p1, 16), 16);
            e = _mm_srai_epi32(p1, 16);
        } else {
            const __m128i m = _mm_set1_epi32(0xffff);
            a = _mm_and_si128(p0, m);
            b = _mm_srli_epi32(p0, 16);
            c = _mm_and_si128(p1, m);
            e = _mm_srli_epi32(p1, 16);
        }
        __m256d v = _mm256_mul_pd(_mm256_cvtepi32_pd(a), _mm256_loadu_pd(w00 + x));
        v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_cvtepi32_pd(b), _mm256_loadu_pd(w10 + x)));
        v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_cvtepi32_pd(c), _mm256_loadu_pd(w01 + x)));
        v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_cvtepi32_pd(e), _mm256_loadu_pd(w11 + x)));
        alignas(16) int32_t out[4];
        // cvttpd truncates toward zero, like int() in the scalar loop.
        _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm256_cvttpd_epi32(v));
        d[x] = B(out[0]);
        d[x + 1] = B(out[1]);
        d[x + 2] = B(out[2]);
        d[x + 3] = B(out[3]);
    }
    return x;
}

// The three channels of a float RGB column, blended as doubles (lane 3 is 0).
__attribute__((target("avx2"))) inline __m256d blendRgbAvx2(const float* a, const float* c, double w00, double w10,
                                                            double w01, double w11)
{
    // The mask reads only three floats per tap, so the load never touches the next pixel's data
    // beyond what the taps need.
    const __m128i m3 = _mm_set_epi32(0, -1, -1, -1);
    __m256d v = _mm256_mul_pd(_mm256_cvtps_pd(_mm_maskload_ps(a, m3)), _mm256_set1_pd(w00));
    v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_cvtps_pd(_mm_maskload_ps(a + 3, m3)), _mm256_set1_pd(w10)));
    v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_cvtps_pd(_mm_maskload_ps(c, m3)), _mm256_set1_pd(w01)));
    v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_cvtps_pd(_mm_maskload_ps(c + 3, m3)), _mm256_set1_pd(w11)));
    return v;
}

__attribute__((target("avx2"))) void blendHdrAvx2(float* d, const float* r0, const float* r1, const int32_t* ix0,
                                                  const double* w00, const double* w10, const double* w01,
                                                  const double* w11, int from, int to)
{
    const __m128i m3 = _mm_set_epi32(0, -1, -1, -1);
    constexpr int ahead = 32;
    for (int x = from; x < to; ++x) {
        const size_t o = size_t(ix0[x]) * 3;
        if (x + ahead < to) {
            const size_t n = size_t(ix0[x + ahead]) * 3;
            _mm_prefetch(reinterpret_cast<const char*>(r0 + n), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(r1 + n), _MM_HINT_T0);
        }
        const __m256d v = blendRgbAvx2(r0 + o, r1 + o, w00[x], w10[x], w01[x], w11[x]);
        // The masked store writes three floats, leaving the next pixel's slot in the destination
        // untouched.
        _mm_maskstore_ps(d + 3 * size_t(x), m3, _mm256_cvtpd_ps(v));
    }
}

// The shown float image's bytes: int(v 255) within 0..255, NaN and negative
// giving 0 (max and min take the second operand for NaN).
__attribute__((target("avx2"))) void sampleFloatAvx2(uint8_t* row, const float* r0, const float* r1,
                                                     const int32_t* ix0, const double* w00, const double* w10,
                                                     const double* w01, const double* w11, int from, int to)
{
    const __m256d k255 = _mm256_set1_pd(255.0);
    const __m256d zero = _mm256_setzero_pd();
    constexpr int ahead = 32;
    for (int x = from; x < to; ++x) {
        const size_t o = size_t(ix0[x]) * 3;
        if (x + ahead < to) {
            const size_t n = size_t(ix0[x + ahead]) * 3;
            _mm_prefetch(reinterpret_cast<const char*>(r0 + n), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(r1 + n), _MM_HINT_T0);
        }
        const __m256d v = blendRgbAvx2(r0 + o, r1 + o, w00[x], w10[x], w01[x], w11[x]);
        // Truncation then matches floatByte: for example, 0.5 gives 127.5 and then 127.
        const __m256d t = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(v, k255), zero), k255);
        alignas(16) int32_t out[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm256_cvttpd_epi32(t));
        putPixel(row + 4 * size_t(x), uint8_t(out[0]), uint8_t(out[1]), uint8_t(out[2]), viewMarkerImage);
    }
}

// An integer plane's row: all four taps with the row's weights (the level's
// last columns, from edgeFrom, take the nearest sample), or the nearest
// sample alone where every weight but the first is 0 (integers blend to
// themselves then).
template <typename B>
void fillPlaneRowWeighted(B* dst, const B* src, const drawShared_t& s, const axisSample_t& ay, bool nearest,
                          const rowWeights_t& w, int left, int right, size_t rowBase)
{
    const int wk = s.wk;
    const B* r0 = src + size_t(ay.i) * wk;
    // d is shifted by -left so it is indexed by view column x, like the weights and column maps.
    B* d = dst + rowBase - left;
    const int32_t* ix0 = s.colIx.data();
    if (nearest) {
        for (int x = left; x < right; ++x)
            d[x] = r0[ix0[x]];
        return;
    }
    const B* r1 = r0 + wk;
    const int32_t* ix1 = s.colIx1.data();
    const double *w00 = w.w00.data(), *w10 = w.w10.data(), *w01 = w.w01.data(), *w11 = w.w11.data();
    const int mid = s.edgeFrom;
    int x0 = left;
    if (useAvx2())
        x0 = blendPlaneAvx2(d, r0, r1, ix0, w00, w10, w01, w11, left, sizeof(B) == 1 ? s.gather8End : mid);
    for (int x = x0; x < mid; ++x) {
        const int a = ix0[x], b = ix1[x];
        d[x] = B(int(double(r0[a]) * w00[x] + double(r0[b]) * w10[x] + double(r1[a]) * w01[x] +
                     double(r1[b]) * w11[x]));
    }
    // From edgeFrom on the columns are the level's last, where only the nearest sample exists.
    for (int x = mid; x < right; ++x)
        d[x] = r0[ix0[x]];
}

// fillRow with the row's weights shared by every plane; needs edgeSuffix.
void fillRowWeighted(const drawShared_t& s, const axisSample_t& ay, const rowWeights_t& w, int left, int right,
                     size_t rowBase)
{
    const int wk = s.wk;
    const bool nearestRow = !s.smooth || ay.edge;
    // Integer planes: fractions all 0 blend to the nearest sample.
    const bool intNearest = nearestRow || (ay.f == 0.0 && s.allFxZero);
    // A nearest row sets mid = left, so no loop that reads the weights runs. The weights may not
    // have been prepared for such a row.
    const int mid = nearestRow ? left : s.edgeFrom;
    if (s.fillAll) {
        if (s.dstHdr && s.srcHdr) {
            const float* r0 = s.srcHdr + size_t(ay.i) * wk * 3;
            const float* r1 = r0 + size_t(wk) * 3;
            float* d = s.dstHdr + (rowBase - left) * 3;
            const double *w00 = w.w00.data(), *w10 = w.w10.data(), *w01 = w.w01.data(), *w11 = w.w11.data();
            int x0 = left;
            // The HDR vector loop covers all of [left, mid) itself, so the scalar blend below runs
            // only without AVX2.
            if (useAvx2() && mid > left) {
                blendHdrAvx2(d, r0, r1, s.colIx.data(), w00, w10, w01, w11, left, mid);
                x0 = mid;
            }
            for (int x = x0; x < mid; ++x) {
                const float* a = r0 + size_t(s.colIx[x]) * 3;
                const float* c = r1 + size_t(s.colIx[x]) * 3;
                for (int ch = 0; ch < 3; ++ch)
                    d[3 * x + ch] = float(double(a[ch]) * w00[x] + double(a[ch + 3]) * w10[x] +
                                          double(c[ch]) * w01[x] + double(c[ch + 3]) * w11[x]);
            }
            for (int x = mid; x < right; ++x) {
                const float* a = r0 + size_t(s.colIx[x]) * 3;
                d[3 * x] = a[0];
                d[3 * x + 1] = a[1];
                d[3 * x + 2] = a[2];
            }
        }
        for (int k = 0; k < 5; ++k) {
            if (s.dstPlane[k] && s.srcPlane[k])
                fillPlaneRowWeighted(s.dstPlane[k], s.srcPlane[k], s, ay, intNearest, w, left, right, rowBase);
        }
        if (s.dstDetail && s.srcDetail)
            fillPlaneRowWeighted(s.dstDetail, s.srcDetail, s, ay, intNearest, w, left, right, rowBase);
        if (s.dstHeal && s.srcHeal) {
            const uint8_t* r0 = s.srcHeal + size_t(ay.i) * wk;
            for (int x = left; x < right; ++x) {
                const uint8_t* a = r0 + s.colIx[x];
                s.dstHeal[rowBase + (x - left)] =
                    ay.edge || s.colEdge[x] ? a[0] : uint8_t(a[0] | a[1] | a[wk] | a[wk + 1]);
            }
        }
    }
    for (int k = 0; k < s.maskFillCount; ++k)
        fillPlaneRowWeighted(s.dstMask[k], s.srcMask[k], s, ay, intNearest, w, left, right, rowBase);
}

// Without crop mode rows and columns sample independently: the column maps
// are shared, the row's values taken once, branches chosen per span.
template <typename T>
void drawStripPlain(const _drawThreadParams_t& p, const drawShared_t& s)
{
    const double ls = p.levelStep;
    const int W = p.viewWidth;
    const int left = s.area.left;
    // The visible width may reach past the view's right edge when the image's
    // left edge lies inside the view; those columns are never drawn.
    const int right = std::min(s.area.left + s.area.width, W);
    const T* level = static_cast<const T*>(s.levelData);
    rowWeights_t weights;
    for (int y = p.rowFrom; y < p.rowTo; ++y) {
        uint8_t* row = p.viewBits + size_t(y) * 4 * W;
        const int by = y - s.area.top;
        // Rows outside the visible rectangle, or an empty rectangle, are checker from edge to
        // edge.
        if (by < 0 || by >= s.area.height || s.area.width <= 0) {
            backgroundSpan(row, y, 0, W, p, s);
            continue;
        }
        backgroundSpan(row, y, 0, left, p, s);
        backgroundSpan(row, y, right, W, p, s);
        if (!p.imageShown) {
            const uint8_t g = p.backgroundShades[2];
            const uint32_t v = uint32_t(g) | (uint32_t(g) << 8) | (uint32_t(g) << 16) |
                               (uint32_t(viewMarkerBackground) << 24);
            for (int x = left; x < right; ++x)
                std::memcpy(row + 4 * size_t(x), &v, 4);
            continue;
        }
        // The row is sampled once: view y to level 0 by the scale, then to level k by the step.
        // Example: y0 = -50, scale 0.5 and y = 10 give 120, which is 60 at step 2.
        const axisSample_t ay = axisAt(((y - s.area.y0) / p.scale) / ls, s.hk, s.smooth);
        const size_t rowBase = size_t(by) * s.area.width;

        // The shared weights need the edge columns as a suffix, smooth sampling and a row that is
        // not the level's last, because the weighted loops blend every column before edgeFrom.
        const bool weighted = s.edgeSuffix && s.smooth && !ay.edge;
        if (weighted)
            weights.prepare(s, ay.f, left, right);
        if (s.fill) {
            if (s.edgeSuffix)
                fillRowWeighted(s, ay, weights, left, right, rowBase);
            else
                fillRow(s, ay, left, right, rowBase);
        }

        // Columns [ca, cb) show the composite, the rest the shown image.
        int ca = left, cb = left;
        if (s.compositeAllowed) {
            switch (p.splitViewMode) {
            case 0:
                cb = right;
                break;
            case 1:
                // Mode 1 shows the composite right of splitX, from column splitX + 1 on, as
                // splitAllows does.
                ca = std::max(left, p.splitX + 1);
                cb = right;
                break;
            case 2:
                cb = std::min(right, p.splitX);
                break;
            case 3:
                cb = y > p.splitY ? right : left;
                break;
            case 4:
                cb = y < p.splitY ? right : left;
                break;
            default:
                break;
            }
            // A split outside the visible columns leaves an empty composite span, so every column
            // shows the sampled image.
            if (cb < ca)
                cb = ca;
        }

        auto sampleSpan = [&](int from, int to) {
            if (from >= to)
                return;
            const T* rowData = level + size_t(ay.i) * s.wk * 3;
            if (!s.smooth || ay.edge) {
                for (int x = from; x < to; ++x) {
                    const T* v = rowData + size_t(s.colIx[x]) * 3;
                    putPixel(row + 4 * size_t(x), sampleConv<T>::nearest(v[0]), sampleConv<T>::nearest(v[1]),
                             sampleConv<T>::nearest(v[2]), viewMarkerImage);
                }
            } else if (weighted) {
                // mid is edgeFrom clamped into [from, to]. Columns before it blend with the shared
                // weights, and those after take the nearest sample.
                const int mid = std::max(from, std::min(to, s.edgeFrom));
                int x0 = from;
                if constexpr (std::is_same<T, float>::value) {
                    if (useAvx2() && mid > from) {
                        const float* r0 = level + size_t(ay.i) * s.wk * 3;
                        sampleFloatAvx2(row, r0, r0 + size_t(s.wk) * 3, s.colIx.data(), weights.w00.data(),
                                        weights.w10.data(), weights.w01.data(), weights.w11.data(), from, mid);
                        x0 = mid;
                    }
                }
                for (int x = x0; x < mid; ++x)
                    sampleBlend(level, s.wk, s.colIx[x], ay.i,
                                weights_t{weights.w00[x], weights.w10[x], weights.w01[x], weights.w11[x]},
                                row + 4 * size_t(x));
                for (int x = mid; x < to; ++x)
                    sampleNearest(level, s.wk, s.colIx[x], ay.i, row + 4 * size_t(x));
            } else {
                const double fy = ay.f;
                for (int x = from; x < to; ++x) {
                    uint8_t* px = row + 4 * size_t(x);
                    if (s.colEdge[x])
                        sampleNearest(level, s.wk, s.colIx[x], ay.i, px);
                    else
                        sampleBlend(level, s.wk, s.colIx[x], ay.i, makeWeights(s.colFx[x], fy), px);
                }
            }
        };

        sampleSpan(left, ca);
        if (ca < cb) {
            const bool plainBase = s.layerCount == 0 && !s.overlayMix && !s.overlayGrey && !s.marks;
            if (plainBase) {
                const uint8_t* b = s.base + (rowBase + (ca - left)) * 3;
                uint8_t* px = row + 4 * size_t(ca);
                for (int x = ca; x < cb; ++x, b += 3, px += 4)
                    putPixel(px, b[0], b[1], b[2], viewMarkerImage);
            } else if (s.integerWeights) {
                int x = ca;
                if (!s.overlayMix && !s.overlayGrey && !s.marks && useAvx2()) {
                    // composite8Avx2 gathers from one byte before each pixel, so buffer index 0 is
                    // done by the scalar path first.
                    if (x < cb && rowBase + (x - left) == 0) {
                        uint8_t rgb[3];
                        compositeAt<true>(s, p, 0, rgb);
                        putPixel(row + 4 * size_t(x), rgb[0], rgb[1], rgb[2], viewMarkerImage);
                        ++x;
                    }
                    // Eight pixels a step. The remainder, and every pixel without AVX2 or with an
                    // overlay or marks, falls to the scalar loop below.
                    for (; x + 8 <= cb; x += 8)
                        composite8Avx2(s, rowBase + (x - left), row + 4 * size_t(x));
                }
                for (; x < cb; ++x) {
                    uint8_t rgb[3];
                    compositeAt<true>(s, p, rowBase + (x - left), rgb);
                    putPixel(row + 4 * size_t(x), rgb[0], rgb[1], rgb[2], viewMarkerImage);
                }
            } else {
                for (int x = ca; x < cb; ++x) {
                    uint8_t rgb[3];
                    compositeAt<false>(s, p, rowBase + (x - left), rgb);
                    putPixel(row + 4 * size_t(x), rgb[0], rgb[1], rgb[2], viewMarkerImage);
                }
            }
        }
        // cb stays at left when the composite is off, so this span then covers the whole visible
        // row.
        sampleSpan(std::max(cb, left), right);

        // In this path every pixel of [left, right) in a drawn row is image-marked, so one call
        // converts the whole span.
        if (s.monitor)
            cmsDoTransform(s.monitor, row + 4 * size_t(left), row + 4 * size_t(left), cmsUInt32Number(right - left));
    }
}

template <typename T>
void drawStripT(const _drawThreadParams_t& p, const drawShared_t& s)
{
    // smooth and rigid become template parameters, so the per-pixel crop loop carries no branch on
    // them.
    if (p.cropMode) {
        if (s.smooth)
            s.rigid ? drawStripCrop<T, true, true>(p, s) : drawStripCrop<T, true, false>(p, s);
        else
            s.rigid ? drawStripCrop<T, false, true>(p, s) : drawStripCrop<T, false, false>(p, s);
    } else
        drawStripPlain<T>(p, s);
}

// Everything without a sampled level (no image data) is background.
void drawStripEmpty(const _drawThreadParams_t& p, const drawShared_t& s)
{
    const int W = p.viewWidth;
    for (int y = p.rowFrom; y < p.rowTo; ++y) {
        uint8_t* row = p.viewBits + size_t(y) * 4 * W;
        const int by = y - s.area.top;
        if (by < 0 || by >= s.area.height || s.area.width <= 0) {
            backgroundSpan(row, y, 0, W, p, s);
            continue;
        }
        const int left = s.area.left, right = std::min(s.area.left + s.area.width, W);
        backgroundSpan(row, y, 0, left, p, s);
        backgroundSpan(row, y, right, W, p, s);
        const uint8_t g = p.backgroundShades[2];
        for (int x = left; x < right; ++x)
            putPixel(row + 4 * size_t(x), g, g, g, viewMarkerBackground);
    }
}

template <typename T>
const T* levelOf(const pyramid_t& p, int k, int wk, int hk)
{
    // Returns level k only when it exists with exactly the shown level's size. A missing or
    // differently sized level gives null, and the fill skips that buffer.
    if (k < 0 || k >= pyramidMaxLevels)
        return nullptr;
    const pyramidLevel_t& l = p.levels[k];
    if (!l.data || l.width != wk || l.height != hk)
        return nullptr;
    return static_cast<const T*>(l.data);
}

void prepareShared(const _drawThreadParams_t& p, drawShared_t& s, cmsHTRANSFORM monitor, double dpr)
{
    s.area = visibleViewArea(p);
    // Checker cells double at device pixel ratios above 1, which keeps their on-screen size.
    s.cell = dpr > 1.0 ? 32 : 16;
    s.cellShift = dpr > 1.0 ? 5 : 4;
    s.monitor = monitor;
    const pyramid_t* image = p.image;
    const int k = p.level;
    if (image && k >= 0 && k < pyramidMaxLevels && image->levels[k].data) {
        s.wk = image->levels[k].width;
        s.hk = image->levels[k].height;
        s.levelData = image->levels[k].data;
        s.sampleType = image->sampleType;
    }
    if (s.wk <= 0 || s.hk <= 0)
        s.levelData = nullptr;
    s.smooth = p.smooth != 0;
    // With scale < 1 the view samples a reduced level. Smoothing stays off while level 1 is not up
    // to date.
    if (image && image->levelCnt > 1 && p.scale < 1.0 && !image->levels[1].upToDate)
        s.smooth = false;
    const double ls = p.levelStep;
    const int shortSide = std::min(s.wk, s.hk) - 1;
    // Example: a 1001 x 801 level at step 1 gives nf = 2 / 800.
    s.nf = shortSide > 0 ? 2.0 / (shortSide * ls) : 0.0;
    s.cxl = int(ls * s.wk * p.centreX);
    s.cyl = int(ls * s.hk * p.centreY);

    if (p.cropMode && s.levelData) {
        const size_t W = size_t(std::max(p.viewWidth, 0));
        s.colX.resize(W);
        for (int x = 0; x < p.viewWidth; ++x)
            s.colX[x] = (x - s.area.x0) / p.scale;
        // Zero distortion and perspective leave the factors at exactly 1, so
        // the transform is the rotation and scale alone.
        s.rigid = p.distortionX == 0.0 && p.distortionY == 0.0 && p.perspectiveX == 0.0 && p.perspectiveY == 0.0 &&
                  p.distortionFactorX > -1.0 && p.distortionFactorY > -1.0;
        if (s.rigid) {
            s.colCos.resize(W);
            s.colSin.resize(W);
            for (size_t x = 0; x < W; ++x) {
                const double dx1 = (s.colX[x] - s.cxl) * p.transformScale;
                s.colCos[x] = dx1 * p.cos;
                s.colSin[x] = dx1 * p.sin;
            }
        }
    }
    if (!p.cropMode && s.levelData) {
        const int W = p.viewWidth;
        s.colIx.resize(size_t(std::max(W, 0)));
        s.colFx.resize(size_t(std::max(W, 0)));
        s.colEdge.resize(size_t(std::max(W, 0)));
        for (int x = 0; x < W; ++x) {
            // Example: x0 = 0, scale 0.25 and step 2 put column 5 at 20 / 2 = 10 in level k.
            const axisSample_t a = axisAt(((x - s.area.x0) / p.scale) / ls, s.wk, s.smooth);
            s.colIx[x] = a.i;
            s.colFx[x] = a.f;
            s.colEdge[x] = a.edge ? 1 : 0;
        }
        const int left = s.area.left, right = std::min(s.area.left + s.area.width, W);
        s.colIx1.assign(size_t(std::max(W, 0)), 0);
        s.colGx.assign(size_t(std::max(W, 0)), 1.0);
        // Walks back from right over the edge-flagged columns. With columns 0..9 and 8, 9 flagged
        // it stops at 8.
        s.edgeFrom = right;
        while (s.edgeFrom > left && s.colEdge[s.edgeFrom - 1])
            --s.edgeFrom;
        s.edgeSuffix = true;
        s.allFxZero = true;
        for (int x = left; x < right; ++x) {
            // At the last column the right-hand tap is the column itself, so the gather and the
            // blends never read past the level's row.
            s.colIx1[x] = s.colEdge[x] ? s.colIx[x] : s.colIx[x] + 1;
            s.colGx[x] = 1.0 - s.colFx[x];
            if (x < s.edgeFrom && s.colEdge[x])
                s.edgeSuffix = false;
            if (s.colFx[x] != 0.0)
                s.allFxZero = false;
        }
        s.gather8End = left;
        // gather8End stops at the first column whose 4-byte gather would pass the level's row, or
        // at edgeFrom.
        while (s.gather8End < s.edgeFrom && s.colIx[s.gather8End] + 3 < s.wk)
            ++s.gather8End;
    }

    processingProject* pr = p.project;
    if (!pr || !s.levelData)
        return;

    // The composite needs the tone-mapping view outside the viewport pass, no source photo, a
    // valid preview, filled viewport buffers and a base image.
    s.compositeAllowed = p.toneMappingView && !p.viewportPass && !p.sourcePhotoShown && pr->previewValid &&
                         pr->viewportFilled && pr->layerViewImage[0] != nullptr;
    if (s.compositeAllowed) {
        s.base = pr->layerViewImage[0];
        if (p.layersMode) {
            for (int l = 1; l < projectLayerCount; ++l) {
                if (!pr->layerInUse[l] || !pr->layerShown[l] || !pr->layerViewImage[l] || !pr->layerViewMask[l])
                    continue;
                s.layerImage[s.layerCount] = pr->layerViewImage[l];
                s.layerMask[s.layerCount] = pr->layerViewMask[l];
                s.layerOpacity[s.layerCount] = pr->layerSettings[l].layerOpacity;
                ++s.layerCount;
            }
            // Integer weights need at least one layer and every opacity exactly 0 or 1.
            s.integerWeights = s.layerCount > 0;
            for (int l = 0; l < s.layerCount; ++l)
                s.integerWeights = s.integerWeights && (s.layerOpacity[l] == 0.0 || s.layerOpacity[l] == 1.0);
            if (s.integerWeights) {
                for (int l = 0; l < s.layerCount; ++l) {
                    if (s.layerOpacity[l] == 0.0)
                        continue;
                    s.intLayerImage[s.intLayerCount] = s.layerImage[l];
                    s.intLayerMask[s.intLayerCount] = s.layerMask[l];
                    ++s.intLayerCount;
                }
                // Sized for all shown layers, which covers any sum of the opacity-1 layers' masks.
                s.recip.resize(size_t(255 * s.layerCount + 1));
                s.recip[0] = 0;
                for (size_t d = 1; d < s.recip.size(); ++d)
                    s.recip[d] = (uint64_t(1) << 32) / d + 1;
            }
            const int cur = pr->currentLayer;
            const bool curActive = cur >= 0 && cur < projectLayerCount && pr->layerInUse[cur] && pr->layerShown[cur];
            // Overlay modes 1..3 need the current layer in use and shown. On layer 0 the mix is on
            // with no mask; on other layers the mask must exist.
            if (curActive && p.maskOverlayMode >= 1 && p.maskOverlayMode <= 3) {
                s.currentMask = cur > 0 ? pr->layerViewMask[cur] : nullptr;
                if (cur == 0 || s.currentMask) {
                    static const uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
                    s.overlayMix = true;
                    std::memcpy(s.overlay, colours[p.maskOverlayMode - 1], 3);
                }
            } else if (curActive && p.maskOverlayMode == 4 && cur > 0 && pr->layerViewMask[cur]) {
                s.currentMask = pr->layerViewMask[cur];
                s.overlayGrey = true;
            }
        }
        // Marks are off while a layer overlay mode is active.
        s.marks = (p.markUnderexposed || p.markOverexposed) && (!p.layersMode || p.maskOverlayMode == 0);
    }

    s.fill = p.toneMappingView && p.viewportPass;
    if (s.fill) {
        const int wk = s.wk, hk = s.hk;
        // Layer 0 fills the HDR data, the planes, the detail and the heal mask; another layer id
        // fills only masks.
        s.fillAll = p.layerId == 0;
        if (s.fillAll) {
            s.srcHdr = levelOf<float>(pr->hdrImage, k, wk, hk);
            s.dstHdr = static_cast<float*>(pr->viewBuffers[2]);
            const pyramid_t* planes[5] = {&pr->lumMask, &pr->contrastWork[0], &pr->contrastWork[1],
                                          &pr->contrastWork[2], &pr->luminance16};
            for (int i = 0; i < 5; ++i) {
                s.srcPlane[i] = levelOf<uint16_t>(*planes[i], k, wk, hk);
                s.dstPlane[i] = static_cast<uint16_t*>(pr->viewBuffers[3 + i]);
            }
            s.srcDetail = levelOf<int16_t>(pr->contrastDetail, k, wk, hk);
            s.dstDetail = static_cast<int16_t*>(pr->viewExtraBuffers[1]);
            s.srcHeal = p.healingMask;
            s.dstHeal = static_cast<uint8_t*>(pr->viewBuffers[0]);
        }
        if (p.layersMode) {
            for (int l = 1; l < projectLayerCount; ++l) {
                if (!pr->layerInUse[l] || pr->layerMasks[l].levelCnt < 1 || !pr->layerViewMask[l])
                    continue;
                // A layer id of 1 or more limits the mask fill to that layer; 0 fills every
                // layer's mask.
                if (p.layerId >= 1 && l != p.layerId)
                    continue;
                const uint8_t* src = levelOf<uint8_t>(pr->layerMasks[l], k, wk, hk);
                if (!src)
                    continue;
                s.srcMask[s.maskFillCount] = src;
                s.dstMask[s.maskFillCount] = pr->layerViewMask[l];
                ++s.maskFillCount;
            }
        }
    }
}

} // namespace

// Example: view width 800, centre 500, scale 0.5 and scroll 0 give floor(400 - 250) = 150.
int viewOriginX(int viewWidth, int viewCentreX, double scale, int scrollX)
{
    return int(std::floor(viewWidth * 0.5 - viewCentreX * scale - scrollX));
}

int viewOriginY(int viewHeight, int viewCentreY, double scale, int scrollY)
{
    return int(std::floor(viewHeight * 0.5 - scrollY - viewCentreY * scale));
}

// Picks the deepest level whose step 2^k does not exceed 1 / scale, stopping at the first missing
// or stale level. Example: scale 0.3 gives c = 3 and k = 1, since 3 >> 1 = 1 ends the walk.
int viewLevelFor(const pyramid_t* image, double scale)
{
    if (!image || !(scale > 0.0))
        return 0;
    const double inv = 1.0 / scale;
    // Scales below 2^-30 cap c at 2^30, so the conversion to int cannot overflow.
    const int c = inv >= 1073741824.0 ? 1073741824 : std::max(int(inv), 1);
    int k = 0;
    while (k + 1 < pyramidMaxLevels && (c >> k) >= 2 && k + 1 < image->levelCnt && image->levels[k + 1].upToDate)
        ++k;
    return k;
}

viewArea_t visibleViewArea(const _drawThreadParams_t& p)
{
    viewArea_t a;
    a.x0 = viewOriginX(p.viewWidth, p.viewCentreX, p.scale, p.scrollX);
    a.y0 = viewOriginY(p.viewHeight, p.viewCentreY, p.scale, p.scrollY);
    a.left = std::max(a.x0, 0);
    a.top = std::max(a.y0, 0);
    const int w = p.image ? p.image->levels[0].width : 0;
    const int h = p.image ? p.image->levels[0].height : 0;
    // The image width at scale, minus the part left of the view, capped at the view width.
    // Example: x0 = -100, width 1000 and scale 0.5 give 400 columns from left = 0.
    a.width = std::max(0, std::min(int(w * p.scale + std::min(a.x0, 0)), p.viewWidth));
    a.height = std::max(0, std::min(int(h * p.scale + std::min(a.y0, 0)), p.viewHeight));
    return a;
}

void drawStrip(_drawThreadParams_t* params)
{
    const _drawThreadParams_t& p = *params;
    const drawShared_t& s = *p.shared;
    // Without level data, and for an unknown sample type, the strip is drawn as background and
    // empty rectangle only.
    if (!s.levelData) {
        drawStripEmpty(p, s);
        return;
    }
    switch (s.sampleType) {
    case pyramidTypeU8:
        drawStripT<uint8_t>(p, s);
        break;
    case pyramidTypeU16:
        drawStripT<uint16_t>(p, s);
        break;
    case pyramidTypeS16:
        drawStripT<int16_t>(p, s);
        break;
    case pyramidTypeF32:
        drawStripT<float>(p, s);
        break;
    default:
        drawStripEmpty(p, s);
        break;
    }
}

void setVectorLoops(bool on)
{
    simdAllowed = on;
}

void runDrawPass(_drawThreadParams_t* params, int strips, cmsHTRANSFORM monitor, double dpr, int rowFrom, int rowTo)
{
    drawShared_t shared;
    prepareShared(params[0], shared, monitor, dpr);
    const int viewRows = params[0].viewHeight;
    // A negative rowTo means the full view height. rowFrom is clamped into [0, rowTo].
    rowTo = rowTo < 0 ? viewRows : std::min(rowTo, viewRows);
    rowFrom = std::clamp(rowFrom, 0, std::max(rowTo, 0));
    const int H = rowTo - rowFrom;
    // Strips of at least 16 rows: thinner ones cost more to start than they save.
    strips = std::clamp(std::min(strips, std::max(1, H / 16)), 1, maxStripCount);
    for (int i = 0; i < strips; ++i) {
        // The other strips copy params[0] and change only their row range and shared pointer.
        if (i > 0)
            params[i] = params[0];
        const stripRange_t r = stripRange(H, strips, i);
        params[i].rowFrom = rowFrom + r.start;
        params[i].rowTo = rowFrom + r.end;
        params[i].shared = &shared;
    }
    runStrips(params, strips, drawStrip);
    // shared lives on this stack frame, so the pointers are cleared once runStrips returns.
    for (int i = 0; i < strips; ++i)
        params[i].shared = nullptr;
}

// Shades the crop view: image pixels outside the crop rectangle drop to a quarter of their value,
// and guide rows and columns inside it are inverted. Background pixels keep their bytes.
void modImageStrip(_modImageThreadParams_t* params)
{
    const _modImageThreadParams_t& p = *params;
    const int W = p.viewWidth;
    const int H = p.cropBottom - p.cropTop;
    const int Wc = p.cropRight - p.cropLeft;
    const int n = p.fineGrid ? 12 : 3;
    // Guides need a rectangle at least n pixels each way: 3 lines, or 12 with the fine grid.
    const bool guides = p.showGuides && H >= n && Wc >= n && H > 0 && Wc > 0;
    // Guide columns of the rectangle, relative to its left edge.
    std::vector<uint8_t> guideColumn;
    int guideRowsAt[12];
    int guideRowCount = 0;
    if (guides) {
        guideColumn.assign(size_t(Wc), 0);
        // A guide position of 1/3 gives offset 0. Example: Wc = 900, n = 3 and guideX 1/3 mark
        // columns 300, 600 and 900 % 900 = 0.
        const int offX = int(Wc * (p.guideX - 1.0 / 3.0));
        const int offY = int(H * (p.guideY - 1.0 / 3.0));
        for (int j = 1; j <= n; ++j) {
            const int cx = (offX + j * (Wc / n)) % Wc;
            if (cx >= 0)
                guideColumn[size_t(cx)] = 1;
            const int cy = (offY + j * (H / n)) % H;
            if (cy >= 0)
                guideRowsAt[guideRowCount++] = p.cropTop + cy;
        }
    }
    for (int y = p.rowFrom; y < p.rowTo; ++y) {
        uint8_t* row = p.viewBits + size_t(y) * 4 * W;
        const bool rowInside = y >= p.cropTop && y < p.cropBottom;
        bool guideRow = false;
        for (int j = 0; j < guideRowCount; ++j)
            guideRow = guideRow || guideRowsAt[j] == y;
        for (int i = W - 1; i >= 0; --i) {
            uint8_t* px = row + 4 * size_t(i);
            if (px[3] != viewMarkerImage)
                continue;
            const bool inside = rowInside && i >= p.cropLeft && i < p.cropRight;
            if (!inside) {
                px[0] >>= 2;
                px[1] >>= 2;
                px[2] >>= 2;
            } else if (guides && (guideRow || guideColumn[size_t(i - p.cropLeft)])) {
                // Each channel is inverted with its lowest bit set, so an inverted byte is at
                // least 1.
                px[0] = uint8_t(~px[0] | 1);
                px[1] = uint8_t(~px[1] | 1);
                px[2] = uint8_t(~px[2] | 1);
            }
        }
    }
}

void runModImagePass(_modImageThreadParams_t* params, int strips)
{
    // params[0].rowTo holds the row count on entry. The strips then split rows 0 to it.
    const int H = params[0].rowTo;
    strips = std::clamp(std::min(strips, std::max(1, H / 16)), 1, maxStripCount);
    for (int i = 0; i < strips; ++i) {
        if (i > 0)
            params[i] = params[0];
        const stripRange_t r = stripRange(H, strips, i);
        params[i].rowFrom = r.start;
        params[i].rowTo = r.end;
    }
    runStrips(params, strips, modImageStrip);
}

} // namespace mainView
