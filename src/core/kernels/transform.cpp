/*
 * Applies geometric transforms to images through a scratch buffer. Each public function fixes the
 * element type, channel count and blend form. transformInto writes the result into scratch,
 * spreading rows over OpenMP threads, and on success the result is copied back over the image.
 * Modes 0 and 2 are tiled quarter turns, 1 a half turn, 3 and 4 mirrors, and 5 a crop. Mode 6 is a
 * free transform with radial distortion, rotation, perspective and bilinear sampling, and 7 a
 * shift.
 */
#include "core/kernels/transform.h"

#include "core/ompsupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Source pixel (x, y) of a layout with rowWidth pixels per row is at
// src[(y * rowWidth + x) * SP]; NC channels of it are copied to the output
// pixel at dst[(i * W + j) * NC]. SP = NC for whole pixels; the float member
// reads one channel of three (SP 3, NC 1, src already at the channel).
template <typename T, int SP, int NC>
inline void copyPixel(T* d, const T* s)
{
    for (int c = 0; c < NC; ++c)
        d[c] = s[c];
}

// Integer results are truncated towards zero through int, so a blend of 100.7 is stored as 100.
template <typename T>
inline T storeBlend(double v)
{
    return static_cast<T>(static_cast<int>(v));
}

template <>
inline float storeBlend<float>(double v)
{
    return static_cast<float>(v);
}

constexpr int transformTile = 64;

// Modes 0 and 2 (the source is H wide and W high), in tiles so that both the
// source columns and the output rows stay in cache.
template <typename T, int SP, int NC>
void quarterTurn(bool clockwise, int W, int H, const T* src, T* dst)
{
    // Each parallel iteration is one band of 64 output rows, walked across in 64-column blocks.
    const int tilesY = (H + transformTile - 1) / transformTile;
    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    for (int ty = 0; ty < tilesY; ++ty) {
        const int i0 = ty * transformTile;
        const int i1 = std::min(H, i0 + transformTile);
        for (int j0 = 0; j0 < W; j0 += transformTile) {
            const int j1 = std::min(W, j0 + transformTile);
            for (int i = i0; i < i1; ++i) {
                T* d = dst + (static_cast<size_t>(i) * W + j0) * NC;
                if (!clockwise) {
                    // source (H - 1 - i, j)
                    const T* s = src + (static_cast<size_t>(j0) * H + (H - 1 - i)) * SP;
                    // Source rows are H pixels wide, so stepping H * SP elements moves one source
                    // row down per output column.
                    for (int j = j0; j < j1; ++j, d += NC, s += static_cast<size_t>(H) * SP)
                        copyPixel<T, SP, NC>(d, s);
                } else {
                    // source (i, W - 1 - j)
                    const T* s = src + (static_cast<size_t>(W - 1 - j0) * H + i) * SP;
                    for (int j = j0; j < j1; ++j, d += NC, s -= static_cast<size_t>(H) * SP)
                        copyPixel<T, SP, NC>(d, s);
                }
            }
        }
    }
}

// Built once per call and read by every thread. offX and offY place output pixel (0, 0) against
// the source; srcW and srcH give the source's bounds and row stride.
struct freeTransform_t {
    double sinT, cosT;
    transformParams_t p;
    int offX, offY;
    int srcW, srcH;
};

// rowBlend: blend along the rows first, then between them (one-channel
// integer members); otherwise the sum of the four weighted samples.
template <typename T, int SP, int NC, bool rowBlend>
void freeTransformRow(const freeTransform_t& f, int i, int W, const T* src, T* dst)
{
    const transformParams_t& p = f.p;
    // Centre in source pixels, from the fractional centreX and centreY.
    const int cx = static_cast<int>(f.srcW * p.centerX);
    const int cy = static_cast<int>(f.srcH * p.centerY);
    // With this r, rho is 1 at half of (shorter side - 1). For a 101-pixel short side r is 0.02,
    // and a distance of 50 gives rho 2500 * 0.0004 = 1.
    const double r = 2.0 / (std::min(f.srcW, f.srcH) - 1);
    const double r2 = r * r;
    const double dy = f.offY + i - cy;
    const size_t rowStride = static_cast<size_t>(f.srcW) * SP;
    T* d = dst + static_cast<size_t>(i) * W * NC;

    for (int j = 0; j < W; ++j, d += NC) {
        const double dx = f.offX + j - cx;
        const double rho = (dx * dx + dy * dy) * r2;
        // A zero factor makes 0.04 * (25 rho)^1 = rho.
        const double tX = p.distortionFactorX == 0.0 ? rho : 0.04 * std::pow(25.0 * rho, 1.0 + p.distortionFactorX);
        // Equal factors reuse tX and skip a second pow.
        const double tY = p.distortionFactorY == p.distortionFactorX ? tX
                          : p.distortionFactorY == 0.0             ? rho
                                                                   : 0.04 * std::pow(25.0 * rho, 1.0 + p.distortionFactorY);
        // distortionX blends the radial term with 1: at 0 only scale applies, and at 1 the offset
        // is multiplied by tX.
        const double u = dx * p.scale * (tX * p.distortionX + 1.0 - p.distortionX);
        const double v = dy * p.scale * (tY * p.distortionY + 1.0 - p.distortionY);
        const double xr = u * f.cosT - v * f.sinT;
        const double yr = v * f.cosT + u * f.sinT;
        // Each rotated coordinate is scaled by 1 + perspective * r * the other coordinate, then
        // moved back by the centre.
        const double sx = (p.perspectiveX * r * yr + 1.0) * xr + cx;
        const double sy = (p.perspectiveY * r * xr + 1.0) * yr + cy;

        // trunc(sx) in 0 .. srcW - 2, tested before the cast so that NaN or
        // huge positions never reach an integer.
        if (!(sx > -1.0 && sx < f.srcW - 1 && sy > -1.0 && sy < f.srcH - 1)) {
            for (int c = 0; c < NC; ++c)
                d[c] = T(0);
            continue;
        }
        const int ix = static_cast<int>(sx);
        const int iy = static_cast<int>(sy);
        // floor() of a position in (-1, size - 1) without a libm call: the
        // truncation, or -1 just left of the image.
        const double fx = std::fabs(sx - (sx < 0.0 ? -1.0 : static_cast<double>(ix)));
        const double fy = std::fabs(sy - (sy < 0.0 ? -1.0 : static_cast<double>(iy)));
        // Because ix is at most srcW - 2 and iy at most srcH - 2, the right and lower neighbours
        // lie inside the source.
        const T* s00 = src + static_cast<size_t>(iy) * rowStride + static_cast<size_t>(ix) * SP;
        const T* s10 = s00 + SP;
        const T* s01 = s00 + rowStride;
        const T* s11 = s01 + SP;
        if (rowBlend) {
            for (int c = 0; c < NC; ++c) {
                const double top = s10[c] * fx + s00[c] * (1.0 - fx);
                const double bottom = s11[c] * fx + s01[c] * (1.0 - fx);
                d[c] = storeBlend<T>((bottom - top) * fy + top);
            }
        } else {
            // The four bilinear weights sum to 1.
            const double w00 = (1.0 - fx) * (1.0 - fy);
            const double w10 = fx * (1.0 - fy);
            const double w01 = (1.0 - fx) * fy;
            const double w11 = fx * fy;
            for (int c = 0; c < NC; ++c)
                d[c] = storeBlend<T>(s00[c] * w00 + s10[c] * w10 + s01[c] * w01 + s11[c] * w11);
        }
    }
}

// Output into dst (W x H pixels of NC channels); false for an unknown mode.
template <typename T, int SP, int NC, bool rowBlend>
bool transformInto(int mode, int W, int H, int srcW, int srcH, int offX, int offY, double sinT, double cosT,
                   const transformParams_t& params, const T* src, T* dst)
{
    // An unknown mode leaves dst untouched and skips the copy-back.
    if (mode < 0 || mode > 7)
        return false;
    // Quarter turns use their own tiled loop and ignore the offsets and free-transform parameters.
    if (mode == 0 || mode == 2) {
        quarterTurn<T, SP, NC>(mode == 2, W, H, src, dst);
        return true;
    }
    const freeTransform_t f{sinT, cosT, params, offX, offY, srcW, srcH};
    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    // Each iteration writes only output row i. Rows read other rows of src, so src and dst are
    // separate buffers.
    for (int i = 0; i < H; ++i) {
        T* d = dst + static_cast<size_t>(i) * W * NC;
        switch (mode) {
        case 1: {
            // Starts at the last pixel of the mirrored source row and walks left, which gives a
            // half turn.
            const T* s = src + (static_cast<size_t>(H - 1 - i) * W + (W - 1)) * SP;
            for (int j = 0; j < W; ++j, d += NC, s -= SP)
                copyPixel<T, SP, NC>(d, s);
            break;
        }
        case 3: {
            // The same row read right to left: a left-right mirror.
            const T* s = src + (static_cast<size_t>(i) * W + (W - 1)) * SP;
            for (int j = 0; j < W; ++j, d += NC, s -= SP)
                copyPixel<T, SP, NC>(d, s);
            break;
        }
        case 4: {
            // Source rows are counted from the bottom: an upside-down copy.
            const T* s = src + static_cast<size_t>(H - 1 - i) * W * SP;
            for (int j = 0; j < W; ++j, d += NC, s += SP)
                copyPixel<T, SP, NC>(d, s);
            break;
        }
        case 5: {
            // Reads the W x H window at (offX, offY) of a srcW-wide source without bounds checks,
            // so the window must lie inside the source.
            const T* s = src + (static_cast<size_t>(i + offY) * srcW + offX) * SP;
            for (int j = 0; j < W; ++j, d += NC, s += SP)
                copyPixel<T, SP, NC>(d, s);
            break;
        }
        case 6:
            freeTransformRow<T, SP, NC, rowBlend>(f, i, W, src, dst);
            break;
        case 7: {
            // Samples whose source lies outside keep what dst held.
            const int y = i + offY;
            if (y < 0 || y >= H)
                break;
            // For W 100 and offX 5, j runs 0..94 over source columns 5..99. For offX -5 it runs
            // 5..99 over columns 0..94.
            const int j0 = std::max(0, -offX);
            const int j1 = std::min(W, W - offX);
            if (j0 >= j1)
                break;
            d += static_cast<size_t>(j0) * NC;
            const T* s = src + (static_cast<size_t>(y) * W + (j0 + offX)) * SP;
            for (int j = j0; j < j1; ++j, d += NC, s += SP)
                copyPixel<T, SP, NC>(d, s);
            break;
        }
        default:
            break;
        }
    }
    return true;
}

template <typename T, bool rowBlend, int NC>
void transformWhole(int mode, int W, int H, int srcW, int srcH, int offX, double sinT, double cosT,
                    const transformJob_t& job)
{
    T* image = static_cast<T*>(job.image);
    T* scratch = static_cast<T*>(job.scratch);
    if (!image || !scratch || W < 1 || H < 1)
        return;
    if (!transformInto<T, NC, NC, rowBlend>(mode, W, H, srcW, srcH, offX, job.offsetY, sinT, cosT, job.params,
                                            image, scratch))
        return;
    // In mode 7, samples left unwritten carry scratch's earlier contents into the image.
    std::memcpy(image, scratch, static_cast<size_t>(W) * H * NC * sizeof(T));
}

} // namespace

void transformImage16Mono(int mode, int width, int height, int sourceWidth, int sourceHeight,
                          int offsetX, double sinTheta, double cosTheta, transformJob_t job)
{
    // One 16-bit channel, blended along rows first.
    transformWhole<uint16_t, true, 1>(mode, width, height, sourceWidth, sourceHeight, offsetX, sinTheta, cosTheta,
                                      job);
}

void transformImage16(int mode, int width, int height, int sourceWidth, int sourceHeight,
                      int offsetX, double sinTheta, double cosTheta, transformJob_t job)
{
    // All three interleaved channels share the four sample weights.
    transformWhole<uint16_t, false, 3>(mode, width, height, sourceWidth, sourceHeight, offsetX, sinTheta, cosTheta,
                                       job);
}

void transformImage8(int mode, int width, int height, int sourceWidth, int sourceHeight,
                     int offsetX, double sinTheta, double cosTheta, transformJob_t job)
{
    transformWhole<uint8_t, true, 1>(mode, width, height, sourceWidth, sourceHeight, offsetX, sinTheta, cosTheta,
                                     job);
}

void transformImageFloat(int channel, int mode, int width, int height, int sourceWidth,
                         int sourceHeight, double sinTheta, double cosTheta, transformJobFloat_t job)
{
    if (!job.image || !job.scratch || width < 1 || height < 1 || channel < 0 || channel > 2)
        return;
    // The source starts at the chosen channel with a stride of three floats, and the result is
    // packed one float per pixel into scratch.
    if (!transformInto<float, 3, 1, false>(mode, width, height, sourceWidth, sourceHeight, job.offsetX, job.offsetY,
                                           sinTheta, cosTheta, job.params, job.image + channel, job.scratch))
        return;
    const size_t n = static_cast<size_t>(width) * height;
    float* out = job.image + channel;
    // Writes back into that channel's slot of each pixel and leaves the other two channels as they
    // were.
    for (size_t k = 0; k < n; ++k)
        out[3 * k] = job.scratch[k];
}
