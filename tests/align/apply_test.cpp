// Applying transforms: the warp, the crop, slot-2 backups, rebuilt previews,
// cleared masks, and the roll-back after a failed slot read or write.
#include "align/align_fixture.h"

#include <QFile>

#include <random>

#include "align/alignwarp.h"
#include "app/globals.h"
#include "common/test_util.h"

namespace {

// Every sample is the low 16 bits of one draw from a generator seeded with seed, so a seed always
// gives the same pixels and the seeds 100, 101 and 102 give three photos that differ almost
// everywhere.
std::vector<uint16_t> noisePixels(int w, int h, uint32_t seed)
{
    std::vector<uint16_t> px(size_t(w) * h * 3);
    std::mt19937 rng(seed);
    for (uint16_t& v : px)
        v = uint16_t(rng() & 0xFFFF);
    return px;
}

// Keeps columns x0 to x1 inclusive of each row, hence the end at x1 + 1; with x0 = 10 and x1 = W -
// 1 each row keeps W - 10 pixels, the layout of a slot of width W - 10.
std::vector<uint16_t> cropColumns(const std::vector<uint16_t>& px, int w, int h, int x0, int x1)
{
    std::vector<uint16_t> out;
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), px.begin() + (size_t(y) * w + x0) * 3, px.begin() + (size_t(y) * w + x1 + 1) * 3);
    return out;
}

// Only c is set, so output column x samples source column x + c, as
// ShiftWithoutCropLeavesBlackColumns checks pixel by pixel.
alignTransform_t shiftX(double c)
{
    alignTransform_t t;
    t.c = c;
    return t;
}

} // namespace

// originals holds each photo's rendered pixels in photo order, the reference for the slots,
// backups and previews after an apply.
class AlignApply : public AlignFixture {
protected:
    // Three photos of distinct noise, the middle one the base.
    void makePhotos(int w, int h)
    {
        makeSizedProject(w, h);
        for (int i = 0; i < 3; ++i) {
            originals.push_back(noisePixels(w, h, 100 + i));
            addPhoto(originals.back(), i - 1.0);
        }
        project->referencePhoto = 1;
    }

    // Photo 1 is the base and keeps the worker's own transform; every other photo gets t, and the
    // last setParams argument is the crop flag.
    bool apply(const alignTransform_t& t, bool crop)
    {
        alignmentWorker w(project.get());
        w.setParams(1, -1, {}, 3, crop);
        for (int i = 0; i < 3; ++i)
            if (i != 1)
                w.transforms[i] = t;
        return w.applyAlignment();
    }

    std::vector<std::vector<uint16_t>> originals;
};

// The identity with crop must keep the size and copy every pixel, so slot 0 equals the original
// and slot 2 holds the same pixels as its backup.
TEST_F(AlignApply, IdentityIsExactAndBackupsAreKept)
{
    makePhotos(150, 130);
    ASSERT_TRUE(apply(alignTransform_t(), true));
    EXPECT_EQ(project->width, 150);
    EXPECT_EQ(project->height, 130);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slotPixels(i, 0), originals[i]) << i; // last row and column included
        EXPECT_EQ(slotPixels(i, 2), originals[i]) << i; // the base too
    }
    // A second apply replaces slot 0 and keeps the first backup.
    ASSERT_TRUE(apply(shiftX(4), false));
    // Slot 2 still matches the first originals after the second apply, so the backup is not
    // overwritten with the already aligned slot 0.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slotPixels(i, 2), originals[i]) << i;
        if (i != 1) {
            EXPECT_NE(slotPixels(i, 0), originals[i]) << i;
        }
    }
    EXPECT_TRUE(logHas("- align: apply...\n"));
}

TEST_F(AlignApply, ShiftWithAndWithoutCrop)
{
    // 1405 wide: the preview divisor drops from 2 to 1 with the crop.
    const int W = 1405, H = 130;
    makePhotos(W, H);
    // Only layer 2 is marked in use, so the clearing checked below must zero mask 2 and leave mask
    // 3 at 9.
    ASSERT_TRUE(allocPyramid(&project->layerMasks[2], W, H, 1, pyramidTypeU8, 1));
    ASSERT_TRUE(allocPyramid(&project->layerMasks[3], W, H, 1, pyramidTypeU8, 1));
    project->layerInUse[2] = true;
    project->layerInUse[3] = false;
    auto fill = [](pyramid_t& p, uint8_t v) {
        std::memset(p.levels[0].data, v, size_t(p.levels[0].width) * p.levels[0].height);
    };
    fill(project->ghostMask, 5);
    fill(project->layerMasks[2], 7);
    fill(project->layerMasks[3], 9);
    for (int n = 1; n <= 2; ++n)
        ASSERT_TRUE(testutil::writeFile(project->sessionPath + QString::asprintf("ghostMaskUndo_%d", n), "mask"));

    // The counter grows by one per row per photo, base included: 3 * 130 = 390 steps.
    const uint64_t before = progressCurrent.load();
    ASSERT_TRUE(apply(shiftX(10), true));
    EXPECT_EQ(progressCurrent.load() - before, uint64_t(3) * H);
    // With a shift of 10, output columns W - 10 to W - 1 sample past the source edge, so the box
    // kept is columns 0 to W - 11, width W - 10 = 1395.
    EXPECT_TRUE(logHas(QString::asprintf("Size after align: sx=%d, sy=%d  (%d, %d); (%d, %d)\n", W - 10, H, 0, 0,
                                         W - 11, H - 1)));
    EXPECT_EQ(project->width, W - 10);
    EXPECT_EQ(project->height, H);
    EXPECT_EQ(project->previewDivisor, 1);
    EXPECT_EQ(project->previewWidth, W - 10);
    EXPECT_EQ(project->image16.levels[0].width, W - 10);
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint16_t> slot = slotPixels(i, 0, W - 10, H);
        // The base is cropped like the others; the shifted ones show x + 10.
        EXPECT_EQ(slot, cropColumns(originals[i], W, H, i == 1 ? 0 : 10, i == 1 ? W - 11 : W - 1)) << i;
        // The preview is rebuilt from the new slot with divisor 1 and must match it exactly.
        std::vector<uint16_t> preview(slot.size());
        downsampleImage16(1, W - 10, H, slot.data(), preview.data());
        EXPECT_EQ(previewOf(i), preview) << i;
        // The backup keeps the size before the crop, so it is read as W x H.
        EXPECT_EQ(slotPixels(i, 2, W, H), originals[i]) << i;
    }
    auto allEqual = [](const pyramid_t& p, uint8_t v) {
        const auto* d = static_cast<const uint8_t*>(p.levels[0].data);
        const size_t n = size_t(p.levels[0].width) * p.levels[0].height;
        return std::all_of(d, d + n, [v](uint8_t x) { return x == v; });
    };
    EXPECT_TRUE(allEqual(project->ghostMask, 0));
    EXPECT_TRUE(allEqual(project->layerMasks[2], 0));
    EXPECT_TRUE(allEqual(project->layerMasks[3], 9));
    EXPECT_FALSE(QFile::exists(project->sessionPath + "ghostMaskUndo_1"));
    EXPECT_FALSE(QFile::exists(project->sessionPath + "ghostMaskUndo_2"));
}

TEST_F(AlignApply, ShiftWithoutCropLeavesBlackColumns)
{
    const int W = 200, H = 140;
    makePhotos(W, H);
    ASSERT_TRUE(apply(shiftX(10), false));
    EXPECT_EQ(project->width, W);
    // Column W - 11 samples source column W - 1 exactly and copies it; from W - 10 on the position
    // is at least W and the pixel is black.
    const std::vector<uint16_t> slot = slotPixels(0, 0);
    ASSERT_EQ(slot.size(), originals[0].size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint16_t v = slot[(size_t(y) * W + x) * 3 + c];
                if (x >= W - 10)
                    ASSERT_EQ(v, 0) << x << "," << y;
                else
                    ASSERT_EQ(v, originals[0][(size_t(y) * W + x + 10) * 3 + c]) << x << "," << y;
            }
}

// The warp's rules per pixel, with plain std::floor and one channel at a time.
// The sums group as the warp does, a x + (b y + c), so that the sample
// positions agree to the bit.
std::vector<uint16_t> referenceWarp(const std::vector<uint16_t>& src, int W, int H, int type, const alignTransform_t& t)
{
    // The vector starts at zero, so any pixel the branches below skip stays black.
    std::vector<uint16_t> out(src.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Type 0 is a plain shift by (c, f) and ignores the other coefficients.
            double xp = x + t.c, yp = y + t.f;
            if (type == 3) {
                const double inv = 1.0 / (t.g * x + (t.h * y + 1.0));
                xp = (t.a * x + (t.b * y + t.c)) * inv;
                yp = (t.d * x + (t.e * y + t.f)) * inv;
            } else if (type != 0) {
                xp = t.a * x + (t.b * y + t.c);
                yp = t.d * x + (t.e * y + t.f);
            }
            uint16_t* o = &out[(size_t(y) * W + x) * 3];
            // Outside the open window (-2, W + 1) x (-2, H + 1) the pixel is black; testing before
            // int() keeps huge positions such as 1e300 from being converted.
            if (!(xp > -2.0 && xp < W + 1.0 && yp > -2.0 && yp < H + 1.0))
                continue; // black
            // int() truncates toward zero, so xp = -0.7 gives ix = 0 while floor is -1: fx = 0.3
            // and the sample is 0.7 P(0) + 0.3 P(1), and xp = -1.5 gives ix = -1, black.
            const int ix = int(xp), iy = int(yp);
            auto P = [&](int px, int py, int c) { return src[(size_t(py) * W + px) * 3 + c]; };
            for (int c = 0; c < 3; ++c) {
                if (ix < 0) {
                    o[c] = 0;
                } else if (iy >= 0 && iy < H - 1 && ix < W - 1) {
                    const double fx = xp - std::floor(xp), fy = yp - std::floor(yp);
                    o[c] = uint16_t((1 - fx) * (1 - fy) * P(ix, iy, c) + fx * (1 - fy) * P(ix + 1, iy, c)
                                    + (1 - fx) * fy * P(ix, iy + 1, c) + fx * fy * P(ix + 1, iy + 1, c));
                } else if (iy >= 0 && iy < H && ix < W) {
                    o[c] = P(ix, iy, c);
                }
            }
        }
    return out;
}

TEST(AlignWarp, EveryTypeFollowsThePerPixelRules)
{
    const int W = 61, H = 43;
    std::vector<uint16_t> src = noisePixels(W, H, 9);
    // 6 * W samples are the first two rows of three-channel pixels.
    std::fill(src.begin(), src.begin() + 6 * W, uint16_t(65535)); // saturated rows
    alignTransform_t sub; // fractions, and -1 < x' < 0 on the left and top
    sub.c = -0.7;
    sub.f = -0.35;
    alignTransform_t rot; // rotation with scale: the last row and column are hit
    rot.a = 0.999;
    rot.b = 0.03;
    rot.c = -0.4;
    rot.d = -0.03;
    rot.e = 1.002;
    rot.f = 1.6;
    alignTransform_t persp = rot;
    persp.g = 3e-4;
    persp.h = -5e-4;
    // far sends every pixel out of the window, so the whole output must be black.
    alignTransform_t far = persp; // everything black, no undefined conversion
    far.c = 1e300;
    alignTransform_t lastCol; // lands exactly on the last column and row
    // Output (0, 0) lands exactly on source (W - 1, H - 1), which takes the copy branch.
    lastCol.c = W - 1;
    lastCol.f = H - 1;
    for (const int type : { 0, 1, 2, 3 })
        for (const alignTransform_t& t : { sub, rot, persp, far, lastCol }) {
            // dst starts at 7 so a pixel the warp leaves unwritten differs from the reference's
            // black.
            std::vector<uint16_t> dst(src.size(), 7);
            warpImage16(src.data(), dst.data(), W, H, type, &t, 3);
            ASSERT_EQ(dst, referenceWarp(src, W, H, type, t)) << "type " << type << " c " << t.c << " g " << t.g;
        }
}

TEST_F(AlignApply, FailedReadOrWriteRollsBack)
{
    const int W = 1405, H = 130;
    struct case_t {
        int op;
        int at;
        bool alignedBefore;
    };
    std::vector<case_t> cases;
    // Two operations, three photos and two starting states give 12 cases.
    for (int op : { int(tempStoreFault_t::read), int(tempStoreFault_t::write) })
        for (int at = 0; at < 3; ++at)
            for (bool aligned : { false, true })
                cases.push_back({ op, at, aligned });
    for (const case_t& tc : cases) {
        SCOPED_TRACE(QString("op %1 at %2 aligned %3").arg(tc.op).arg(tc.at).arg(tc.alignedBefore).toStdString());
        originals.clear();
        // Each case starts from a new project, so no fault or earlier apply carries over.
        project.reset();
        makePhotos(W, H);
        // After an earlier apply slot 0 differs from slot 2, so a roll-back must restore the
        // aligned slot 0, not the backup.
        if (tc.alignedBefore) {
            ASSERT_TRUE(apply(shiftX(3), false));
        }
        std::vector<std::vector<uint16_t>> slot0, slot2, previews;
        for (int i = 0; i < 3; ++i) {
            slot0.push_back(slotPixels(i, 0));
            slot2.push_back(slotPixels(i, 2));
            previews.push_back(previewOf(i));
        }
        const int pw = project->previewWidth, ph = project->previewHeight, pd = project->previewDivisor;
        auto* mask = static_cast<uint8_t*>(project->ghostMask.levels[0].data);
        // The i % 7 pattern makes any moved or cleared byte count as wrong below.
        for (int i = 0; i < pw * ph; ++i)
            mask[i] = uint8_t(i % 7);

        tempStoreFault_t fault;
        fault.op = tc.op;
        // The fault targets slot 0 of photo tc.at by its id and is cleared right after the apply,
        // before any check reads a slot.
        fault.photoId = project->photos[tc.at].id;
        fault.sel = 0;
        fault.failAfter = 1000;
        fault.count = 1;
        setTempStoreFaultForTests(&fault);
        log.clear();
        // The crop to W - 10 would change the preview divisor, so a roll-back must also restore
        // the preview size and buffers.
        EXPECT_FALSE(apply(shiftX(10), true));
        setTempStoreFaultForTests(nullptr);
        EXPECT_TRUE(logHas(QString::asprintf("applyAlignment: failed to %s photo %d\n",
                                             tc.op == tempStoreFault_t::read ? "read" : "write", tc.at)));

        EXPECT_EQ(project->width, W);
        EXPECT_EQ(project->height, H);
        EXPECT_EQ(project->previewWidth, pw);
        EXPECT_EQ(project->previewHeight, ph);
        EXPECT_EQ(project->previewDivisor, pd);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(slotPixels(i, 0), slot0[i]) << i;
            EXPECT_EQ(slotPixels(i, 2), slot2[i]) << i;
            EXPECT_EQ(previewOf(i), previews[i]) << i;
        }
        // The ghost mask survives the larger preview the crop asked for.
        const pyramidLevel_t& m = project->ghostMask.levels[0];
        ASSERT_EQ(m.width, pw);
        ASSERT_EQ(m.height, ph);
        const auto* after = static_cast<const uint8_t*>(m.data);
        int wrong = 0;
        for (int i = 0; i < pw * ph; ++i)
            wrong += after[i] != uint8_t(i % 7);
        EXPECT_EQ(wrong, 0);
        // A failed apply must leave no preview render counted as busy.
        EXPECT_EQ(previewRenderBusy.load(), 0);
    }
}
