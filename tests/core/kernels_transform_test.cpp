// Rotations, mirrors, crops, shifts and the free transform.
#include <gtest/gtest.h>

#include "core/kernel_test_util.h"
#include "core/kernels/transform.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <type_traits>
#include <vector>

namespace {

using kerneltest::forThreadCounts;
using kerneltest::randomRealBuffer;

// Checks each transform kernel member (16-bit mono, 16-bit RGB, 8-bit mono and per-channel float)
// against a direct per-pixel form written out here, over rotations, mirrors, a crop, the free
// transform and shifts, under each thread count forThreadCounts supplies. refPixel computes one
// output pixel, refTransform runs it over the whole output into scratch and then copies scratch
// back into the image, and runMember calls the real kernel with the same geometry; results must
// match bit for bit. Further tests pin down specific behaviours: turns and mirrors undoing
// themselves, edge zeroing, magnification, blending just left of the image, uncovered shift
// samples, single-channel float and an unknown mode.
enum class member_t { mono16, rgb16, float0, float1, float2, mono8 };

// One kernel call: mode selects the transform (0 to 7 here), W and H are the output size, srcW and
// srcH the source size, offX and offY the output's offset within the source, angleDeg the
// free-transform rotation and p its other parameters.
struct geometry_t {
    int mode;
    int W, H, srcW, srcH;
    int offX, offY;
    double angleDeg;
    transformParams_t p;
};

// Output (i, j) of the direct form, one output pixel at a time. channels is
// the number of interleaved channels of the image, ch the one produced
// (all of them when ch < 0); dst gets one output pixel of outCh channels.
template <typename T>
void refPixel(const geometry_t& g, bool rowBlend, const T* src, int channels, int ch, int i, int j, T* dst)
{
    const int W = g.W, H = g.H;
    const int first = ch < 0 ? 0 : ch;
    const int n = ch < 0 ? channels : 1;
    auto copyFrom = [&](int x, int y, int rowWidth) {
        for (int c = 0; c < n; ++c)
            dst[c] = src[(size_t(y) * rowWidth + x) * channels + first + c];
    };
    // Modes 0 and 2 are quarter turns whose source rows are H long, so the output is the source
    // with width and height swapped; 1 is a half turn, 3 a left-right mirror, 4 an up-down mirror,
    // 5 a crop at (offX, offY) and 7 a shift.
    switch (g.mode) {
    // Output (0, j) takes source column H - 1, row j: the source's right column becomes the top
    // row, a counter-clockwise turn.
    case 0: copyFrom(H - 1 - i, j, H); return;
    case 1: copyFrom(W - 1 - j, H - 1 - i, W); return;
    case 2: copyFrom(i, W - 1 - j, H); return;
    case 3: copyFrom(W - 1 - j, i, W); return;
    case 4: copyFrom(j, H - 1 - i, W); return;
    case 5: copyFrom(j + g.offX, i + g.offY, g.srcW); return;
    case 7:
        // Shifted positions that fall outside the image write nothing, so dst keeps whatever
        // scratch already held there.
        if (j + g.offX >= 0 && j + g.offX < W && i + g.offY >= 0 && i + g.offY < H)
            copyFrom(j + g.offX, i + g.offY, W);
        return;
    default: break;
    }
    // Any other mode, 6 included, is the free transform: the offset from the centre is radially
    // distorted, scaled, rotated, given perspective and moved back to the centre to give a source
    // position.
    const transformParams_t& p = g.p;
    // 0.017453292519943295 is pi / 180, turning degrees into radians.
    const double sn = std::sin(g.angleDeg * 0.017453292519943295), cs = std::cos(g.angleDeg * 0.017453292519943295);
    const int cx = int(g.srcW * p.centerX), cy = int(g.srcH * p.centerY);
    // r scales distances so that half the shorter source side measures 1; for 37 by 23 it is 2 /
    // 22.
    const double r = 2.0 / (std::min(g.srcW, g.srcH) - 1);
    const double dx = g.offX + j - cx, dy = g.offY + i - cy;
    const double rho = (dx * dx + dy * dy) * (r * r);
    // With factor f, t = 0.04 * (25 rho)^(1 + f); at rho = 0.04 this is 0.04 for any f.
    double tX = 0.04 * std::pow(25 * rho, 1 + p.distortionFactorX);
    double tY = 0.04 * std::pow(25 * rho, 1 + p.distortionFactorY);
    // A zero factor makes the formula 0.04 * 25 * rho, which is rho; the override gives exactly
    // rho without pow's rounding, as results are compared exactly.
    if (p.distortionFactorX == 0)
        tX = rho;
    if (p.distortionFactorY == 0)
        tY = rho;
    // distortion blends the radial term with 1: at distortionX = 0 the factor is 1, at 1 it is tX.
    const double u = dx * p.scale * (tX * p.distortionX + 1 - p.distortionX);
    const double v = dy * p.scale * (tY * p.distortionY + 1 - p.distortionY);
    const double xr = u * cs - v * sn, yr = v * cs + u * sn;
    // Perspective scales each coordinate by a term linear in the other, normalised by r.
    const double sx = (p.perspectiveX * r * yr + 1) * xr + cx;
    const double sy = (p.perspectiveY * r * xr + 1) * yr + cy;
    // int truncates toward zero, so sx in (-1, 0) still gives ix = 0; fx then uses floor, making
    // sx = -0.5 a half-and-half blend of columns 0 and 1.
    const int ix = int(sx), iy = int(sy);
    for (int c = 0; c < n; ++c) {
        // ix + 1 and iy + 1 must stay inside, so the last source column and row never serve as the
        // top-left sample and anything mapped there gives 0.
        if (ix < 0 || iy < 0 || ix >= g.srcW - 1 || iy >= g.srcH - 1) {
            dst[c] = 0;
            continue;
        }
        const double fx = std::fabs(sx - std::floor(sx)), fy = std::fabs(sy - std::floor(sy));
        auto s = [&](int x, int y) -> double { return src[(size_t(y) * g.srcW + x) * channels + first + c]; };
        double val;
        // Mono members blend each row along x and then the two rows along y; the others weight all
        // four samples at once. Both are bilinear but round differently in double, so each
        // member's order is copied.
        if (rowBlend) {
            const double top = s(ix + 1, iy) * fx + s(ix, iy) * (1 - fx);
            const double bottom = s(ix + 1, iy + 1) * fx + s(ix, iy + 1) * (1 - fx);
            val = (bottom - top) * fy + top;
        } else {
            val = s(ix, iy) * ((1 - fx) * (1 - fy)) + s(ix + 1, iy) * (fx * (1 - fy)) +
                  s(ix, iy + 1) * ((1 - fx) * fy) + s(ix + 1, iy + 1) * (fx * fy);
        }
        // Integer types truncate toward zero rather than round.
        dst[c] = std::is_same<T, float>::value ? T(val) : T(int(val));
    }
}

// Direct form of a whole call: image in, scratch as given, both changed as the member would.
template <typename T>
void refTransform(const geometry_t& g, member_t m, std::vector<T>& image, std::vector<T>& scratch)
{
    // Mono members hold one channel and use the row-first blend; RGB and float members hold three
    // interleaved channels, and a float member changes only its channel ch.
    const bool rowBlend = m == member_t::mono16 || m == member_t::mono8;
    const int channels = (m == member_t::mono16 || m == member_t::mono8) ? 1 : 3;
    const int ch = m == member_t::float0 ? 0 : m == member_t::float1 ? 1 : m == member_t::float2 ? 2 : -1;
    const int outCh = ch < 0 ? channels : 1;
    // First pass writes every output pixel into scratch, packed with outCh values per pixel,
    // reading only the untouched image.
    for (int i = 0; i < g.H; ++i)
        for (int j = 0; j < g.W; ++j)
            refPixel<T>(g, rowBlend, image.data(), channels, ch, i, j, &scratch[(size_t(i) * g.W + j) * outCh]);
    // Second pass copies scratch back into the first W * H pixels; for a smaller crop the rest of
    // the image stays as it was, and a float member leaves the other channels alone.
    for (size_t k = 0; k < size_t(g.W) * g.H; ++k)
        for (int c = 0; c < outCh; ++c)
            image[k * channels + (ch < 0 ? c : ch)] = scratch[k * outCh + c];
}

// Calls the real kernel for member m with sine and cosine taken from angleDeg; float members carry
// offX inside the job while the integer members take it as an argument, and any member other than
// float0 and float1 on the float path runs on channel 2.
template <typename T>
void runMember(const geometry_t& g, member_t m, std::vector<T>& image, std::vector<T>& scratch)
{
    const double rad = g.angleDeg * 0.017453292519943295;
    const double sn = std::sin(rad), cs = std::cos(rad);
    if constexpr (std::is_same<T, float>::value) {
        transformJobFloat_t job{g.offX, g.offY, g.p, image.data(), scratch.data()};
        const int ch = m == member_t::float0 ? 0 : m == member_t::float1 ? 1 : 2;
        transformImageFloat(ch, g.mode, g.W, g.H, g.srcW, g.srcH, sn, cs, job);
    } else {
        transformJob_t job{g.offY, g.p, image.data(), scratch.data()};
        if (m == member_t::mono16)
            transformImage16Mono(g.mode, g.W, g.H, g.srcW, g.srcH, g.offX, sn, cs, job);
        else if (m == member_t::rgb16)
            transformImage16(g.mode, g.W, g.H, g.srcW, g.srcH, g.offX, sn, cs, job);
        else
            transformImage8(g.mode, g.W, g.H, g.srcW, g.srcH, g.offX, sn, cs, job);
    }
}

// Non-neutral free-transform parameters: distortionFactorY = 0 takes the exact-rho path while X
// takes the pow path, and the centre is off the middle.
transformParams_t skewed()
{
    transformParams_t p;
    p.angle = 7;
    p.distortionX = 0.12;
    p.distortionY = -0.08;
    p.distortionFactorX = 0.2;
    p.distortionFactorY = 0.0;
    p.scale = 0.93;
    p.perspectiveX = 0.1;
    p.perspectiveY = -0.15;
    p.centerX = 0.42;
    p.centerY = 0.61;
    return p;
}

std::vector<geometry_t> geometries()
{
    // Odd, unequal sizes so that swapped widths and off-by-one errors show.
    const int w = 37, h = 23;
    const transformParams_t id;
    // Modes 0 and 2 swap the output size; the 20 by 11 crop at (9, 5) ends at column 29 and row
    // 16, within 37 by 23; mode 6 runs neutral, cropped and turned 7 degrees, and full size at -33
    // degrees; mode 7 shifts both ways.
    return {
        {0, h, w, w, h, 0, 0, 0, id},  {1, w, h, w, h, 0, 0, 0, id},       {2, h, w, w, h, 0, 0, 0, id},
        {3, w, h, w, h, 0, 0, 0, id},  {4, w, h, w, h, 0, 0, 0, id},       {5, 20, 11, w, h, 9, 5, 0, id},
        {6, w, h, w, h, 0, 0, 0, id},  {6, 29, 17, w, h, 4, 3, 7, skewed()}, {6, w, h, w, h, 0, 0, -33, skewed()},
        {7, w, h, w, h, 10, -4, 0, id}, {7, w, h, w, h, -6, 3, 0, id},
    };
}

template <typename T>
void checkAgainstDirectForm(member_t m, int channels, double maxValue)
{
    for (const geometry_t& g : geometries()) {
        // Every buffer is sized for the 37 by 23 source, which also holds each output listed in
        // geometries.
        const size_t n = size_t(37) * 23 * channels;
        // Fixed seeds give the same image and scratch for each geometry; scratch content matters
        // because uncovered shift samples come from it.
        const auto original = randomRealBuffer<T>(n, 29, maxValue);
        const auto scratchFill = randomRealBuffer<T>(n, 31, maxValue);
        auto refImage = original;
        auto refScratch = scratchFill;
        // The direct form runs once; each thread count starts from fresh copies of the same
        // inputs.
        refTransform<T>(g, m, refImage, refScratch);
        forThreadCounts([&](int threads) {
            auto image = original;
            auto scratch = scratchFill;
            runMember<T>(g, m, image, scratch);
            // Exact equality, floats included.
            EXPECT_EQ(image, refImage) << "member " << int(m) << " mode " << g.mode << " angle " << g.angleDeg
                                       << " threads " << threads;
        });
    }
}

TEST(TransformImage, EveryMemberMatchesDirectForm)
{
    checkAgainstDirectForm<uint16_t>(member_t::mono16, 1, 65535.99);
    checkAgainstDirectForm<uint16_t>(member_t::rgb16, 3, 65535.99);
    checkAgainstDirectForm<uint8_t>(member_t::mono8, 1, 255.99);
    // Only the channel-1 float member runs here; channels 0 and 2 stay untouched in both forms.
    checkAgainstDirectForm<float>(member_t::float1, 3, 4.0);
}

TEST(TransformImage, TurnsAndMirrorsUndoThemselves)
{
    const int w = 37, h = 23;
    const auto original = randomRealBuffer<uint16_t>(size_t(w) * h * 3, 7, 65535.99);
    std::vector<uint16_t> scratch(original.size());
    auto img = original;
    // Mode 0 takes the w by h source to an h by w output; mode 2 with the sizes swapped back turns
    // it the other way.
    transformImage16(0, h, w, w, h, 0, 0, 0, transformJob_t{0, {}, img.data(), scratch.data()});
    EXPECT_NE(img, original);
    transformImage16(2, w, h, h, w, 0, 0, 0, transformJob_t{0, {}, img.data(), scratch.data()});
    EXPECT_EQ(img, original);
    // The half turn and both mirrors are their own inverses.
    for (int mode : {1, 3, 4}) {
        img = original;
        transformImage16(mode, w, h, w, h, 0, 0, 0, transformJob_t{0, {}, img.data(), scratch.data()});
        EXPECT_NE(img, original) << "mode " << mode;
        transformImage16(mode, w, h, w, h, 0, 0, 0, transformJob_t{0, {}, img.data(), scratch.data()});
        EXPECT_EQ(img, original) << "mode " << mode;
    }
    // The turn is counter-clockwise: the source's right column becomes the top row.
    img = original;
    transformImage16(0, h, w, w, h, 0, 0, 0, transformJob_t{0, {}, img.data(), scratch.data()});
    for (int j = 0; j < h; ++j)
        EXPECT_EQ(img[size_t(j) * 3], original[(size_t(j) * w + w - 1) * 3]);
}

TEST(TransformImage, NeutralFreeTransformKeepsAllButLastColumnAndRow)
{
    const int w = 37, h = 23;
    const auto original = randomRealBuffer<uint16_t>(size_t(w) * h, 3, 65535.99);
    auto img = original;
    std::vector<uint16_t> scratch(img.size());
    // Zero angle (sine 0, cosine 1) and default parameters map each output pixel to the same
    // source pixel, except the last column and row, which the free transform's bounds turn to 0.
    transformImage16Mono(6, w, h, w, h, 0, 0.0, 1.0, transformJob_t{0, {}, img.data(), scratch.data()});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(img[y * w + x], (x == w - 1 || y == h - 1) ? 0 : original[y * w + x]) << x << "," << y;
}

TEST(TransformImage, HalfScaleMagnifiesAboutTheCentre)
{
    const int w = 16, h = 16;
    std::vector<uint16_t> src(w * h);
    for (int k = 0; k < w * h; ++k)
        src[k] = static_cast<uint16_t>(k * 100);
    auto img = src;
    std::vector<uint16_t> scratch(img.size());
    transformParams_t p;
    p.scale = 0.5;
    transformImage16Mono(6, w, h, w, h, 0, 0.0, 1.0, transformJob_t{0, p, img.data(), scratch.data()});
    // Even output positions hit source pixels: output (8 + 2a, 8 + 2b) = source (8 + a, 8 + b).
    for (int b = -4; b <= 3; ++b)
        for (int a = -4; a <= 3; ++a)
            EXPECT_EQ(img[(8 + 2 * b) * w + 8 + 2 * a], src[(8 + b) * w + 8 + a]) << a << "," << b;
    // Odd positions lie half-way between two source columns.
    EXPECT_EQ(img[8 * w + 9], (src[8 * w + 8] + src[8 * w + 9]) / 2);
}

// sx = -0.5 truncates to column 0 and blends columns 0 and 1 with fx = 0.5.
TEST(TransformImage, PositionJustLeftOfTheImageBlendsTheFirstColumns)
{
    const int w = 16, h = 16;
    // Every other pixel is 7, so a 0 from the out-of-range path or a single-column read could not
    // give 2000.
    std::vector<uint16_t> src(w * h, 7);
    src[8 * w + 0] = 1000;
    src[8 * w + 1] = 3000;
    auto img = src;
    std::vector<uint16_t> scratch(img.size());
    transformParams_t p;
    p.scale = 0.5;
    // Output (0, 8): dx = -9 - 8 = -17, sx = -8.5 + 8 = -0.5; dy = 0, sy = 8.
    transformImage16Mono(6, 4, 16, w, h, -9, 0.0, 1.0, transformJob_t{0, p, img.data(), scratch.data()});
    // fy = 0 leaves only the top row's blend, 3000 * 0.5 + 1000 * 0.5 = 2000; output rows are 4
    // wide.
    EXPECT_EQ(img[8 * 4 + 0], 2000);
}

TEST(TransformImage, ShiftLeavesUncoveredSamplesAsScratchHeldThem)
{
    const int w = 37, h = 23;
    const auto original = randomRealBuffer<uint16_t>(size_t(w) * h, 9, 65535.99);
    auto img = original;
    // 0xABCD marks samples the shift does not write.
    std::vector<uint16_t> scratch(img.size(), 0xABCD);
    transformImage16Mono(7, w, h, w, h, 10, 0, 0, transformJob_t{0, {}, img.data(), scratch.data()});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(img[y * w + x], x < w - 10 ? original[y * w + x + 10] : 0xABCD) << x << "," << y;
}

TEST(TransformImage, FloatMemberChangesOnlyItsChannel)
{
    const int w = 37, h = 23;
    const auto original = randomRealBuffer<float>(size_t(w) * h * 3, 4, 8.0);
    auto img = original;
    // Scratch holds one float per pixel, since one channel is produced.
    std::vector<float> scratch(size_t(w) * h);
    // Mode 3 mirrors left to right, channel 1 only.
    transformImageFloat(1, 3, w, h, w, h, 0, 0, transformJobFloat_t{0, 0, {}, img.data(), scratch.data()});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t k = (size_t(y) * w + x) * 3;
            EXPECT_EQ(img[k], original[k]);
            EXPECT_EQ(img[k + 1], original[(size_t(y) * w + (w - 1 - x)) * 3 + 1]);
            EXPECT_EQ(img[k + 2], original[k + 2]);
        }
}

TEST(TransformImage, UnknownModeLeavesImageAlone)
{
    const auto original = randomRealBuffer<uint8_t>(37 * 23, 1, 255.99);
    auto img = original;
    std::vector<uint8_t> scratch(img.size(), 0);
    // Mode 8 lies outside 0 to 7; the zeroed scratch would make any copy-back visible.
    transformImage8(8, 37, 23, 37, 23, 0, 0, 0, transformJob_t{0, {}, img.data(), scratch.data()});
    EXPECT_EQ(img, original);
}

} // namespace
