// Smart Merge masks: luminance of the merge input, smoothed along rows and columns.
#include "hdr/prep_fixture.h"

#include "hdr/smartmergemask.h"

namespace {

// Unpieced reference: luminance of the whole buffer, then the row and column
// passes tap by tap.
std::vector<uint16_t> referenceMask(const uint16_t* rgb, int W, int H)
{
    // Output is one 16-bit value per pixel, row-major.
    const long n = long(W) * H;
    std::vector<uint16_t> mask(n), tmp(n);
    for (long i = 0; i < n; ++i)
        mask[i] = uint16_t((54u * rgb[i * 3] + 183u * rgb[i * 3 + 1] + 19u * rgb[i * 3 + 2]) >> 8);
    const double m = std::min(W, H);
    double g[64], sum = 0.0;
    for (int i = 0; i < 64; ++i)
        sum += g[i] = std::exp(-80000.0 * i * i / (m * m));
    int radius = 64;
    for (int i = 0; i < 64; ++i) {
        g[i] /= sum;
        // For m = 481 the normalised taps are about 0.50, 0.35, 0.125, 0.022, so the radius is 3;
        // for m = 150 the tap at 1 is already 0.028 and the radius is 1.
        if (radius == 64 && g[i] < 0.03)
            radius = i;
    }
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<uint16_t>& src = pass == 0 ? mask : tmp;
        // Pass 0 reads the mask and writes tmp; pass 1 reads tmp and writes back into the mask.
        std::vector<uint16_t>& dst = pass == 0 ? tmp : mask;
        const int lines = pass == 0 ? H : W, len = pass == 0 ? W : H;
        // A separate buffer keeps every tap in a pass reading values from before that pass.
        std::vector<uint16_t> out(n);
        for (int line = 0; line < lines; ++line)
            for (int p = 0; p < len; ++p) {
                auto at = [&](int q) { return pass == 0 ? long(line) * W + q : long(q) * W + line; };
                const int x = src[at(p)];
                double s = 0.0, t = 0.0;
                for (int l = -radius; l <= radius; ++l) {
                    // Border taps are dropped, and t totals only the taps taken.
                    if (p + l < 0 || p + l >= len)
                        continue;
                    const int nb = src[at(p + l)];
                    const int d = std::abs(nb - x);
                    // The squared difference is divided by 65535 and truncated, so differences
                    // below 256 codes leave the spatial weight unchanged.
                    const double w = g[std::abs(l)] * std::exp(-int(double(d) * d * (1.0 / 65535.0)) * 0.000762951094834821);
                    s += (nb / 65535.0) * w;
                    t += w;
                }
                const double v = std::clamp(s * 65535.0 / t, 0.0, 65535.0);
                // The value is clamped to 0..65535 and then truncated toward zero when cast to
                // int.
                out[at(p)] = uint16_t(int((v - x) * 1.0 + x));
            }
        dst = out;
    }
    return mask;
}

} // namespace

class SmartMask : public PrepFixture {};

// A uniform photo must give a uniform mask equal to its luma at every pixel.
TEST_F(SmartMask, ConstantPhotoGivesConstantMask)
{
    makeSizedProject(200, 150);
    imageInfo_t& p = addPhoto(0.0, true, true, 0.0);
    for (int i = 0; i < 200 * 150; ++i) {
        p.preview16[i * 3] = 40000;
        p.preview16[i * 3 + 1] = 20000;
        p.preview16[i * 3 + 2] = 60000;
    }
    ASSERT_TRUE(writeSlot0(&p, p.preview16));
    makeWorker(1, 2);
    // Filled with 1, so any pixel the function skips would fail the check.
    std::vector<uint16_t> mask(200 * 150, 1);
    ASSERT_TRUE(makeSmartMergeMask(worker.get(), mask.data(), 0));
    // (54 * 40000 + 183 * 20000 + 19 * 60000) = 6960000, and shifted right by 8 that is 27187.
    const uint16_t expected = uint16_t((54u * 40000 + 183u * 20000 + 19u * 60000) >> 8);
    for (uint16_t v : mask)
        ASSERT_EQ(v, expected);
}

TEST_F(SmartMask, TwoMappedPiecesEqualUnpiecedReference)
{
    // 481 x 545 = 262145 pixels: one full piece and one pixel more.
    makeSizedProject(481, 545);
    // Noise 900 and seed 5 add grain on top of the radiance gradient.
    imageInfo_t& p = addPhoto(0.0, true, false, 900.0, 5);
    // Sharp edges as well as gradients.
    for (int y = 0; y < 545; y += 3)
        for (int x = 0; x < 481; ++x)
            if ((x / 40 + y / 40) % 3 == 0)
                std::fill_n(p.preview16 + (size_t(y) * 481 + x) * 3, 3, uint16_t(64000));
    p.preview16[262144 * 3] = 65535; // the last pixel, alone in its piece
    ASSERT_TRUE(writeSlot0(&p, p.preview16));
    const std::vector<uint16_t> expected = referenceMask(p.preview16, 481, 545);
    makeWorker(1, 2);
    for (int threads : { 1, 4 }) {
        options->performanceCoreCount = threads;
        std::vector<uint16_t> mask(262145, 0);
        // The mask must match the reference exactly for 1 and 4 threads.
        ASSERT_TRUE(makeSmartMergeMask(worker.get(), mask.data(), 0));
        EXPECT_EQ(mask, expected) << threads;
    }
}

TEST_F(SmartMask, MissingOrShortInputFails)
{
    makeSizedProject(64, 48);
    // The photo's merge input is never written, so there is no slot 0 to read.
    addPhoto(0.0); // no slot 0
    makeWorker(1, 2);
    std::vector<uint16_t> mask(64 * 48);
    EXPECT_FALSE(makeSmartMergeMask(worker.get(), mask.data(), 0));
    // A call with 3 in place of 0 is expected to fail as well.
    EXPECT_FALSE(makeSmartMergeMask(worker.get(), mask.data(), 3));
}
