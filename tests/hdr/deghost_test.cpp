// Automatic ghost masks and anti-ghost maps on brackets where something moved.
#include "hdr/deghost.h"
#include "hdr/merge_bracket.h"

#include <QTemporaryFile>

namespace {

class DeghostTest : public BracketFixture {
protected:
    // Level 0 of the ghost mask, one byte per pixel, indexed y * W + x.
    uint8_t* mask() { return static_cast<uint8_t*>(project->ghostMask.levels[0].data); }

    static std::vector<double> scene(int w, int h, int sx, int sy) { return bracket::movingSquareScene(w, h, sx, sy); }

    static constexpr int W = 200, H = 150;
    // Top-left corners of the two 30x30 square positions, A and B.
    static constexpr int ax = 30, ay = 40, bx = 130, by = 80;

    // Photo 0 (-1 EV) shows the square at A, photos 1 and 2 (0, +1 EV) at B.
    void buildMovingSquare()
    {
        makeSizedProject(W, H, false);
        addPhoto(bracket::render(scene(W, H, ax, ay), -1, false), -1);
        addPhoto(bracket::render(scene(W, H, bx, by), 0, false), 0);
        addPhoto(bracket::render(scene(W, H, bx, by), 1, false), 1);
    }

    // Chebyshev distance to the nearer square, whose edges are sx and sx + 29 inclusive; 0 inside.
    // For example, (ax - 5, ay) gives 5.
    static int distanceToSquares(int x, int y)
    {
        auto dist = [x, y](int sx, int sy) {
            const int dx = std::max({ sx - x, 0, x - (sx + 29) });
            const int dy = std::max({ sy - y, 0, y - (sy + 29) });
            return std::max(dx, dy);
        };
        return std::min(dist(ax, ay), dist(bx, by));
    }

    // Mid-tone score of a photo over the mask pixels holding `code`.
    double regionScore(int photo, uint8_t code, int x0, int y0, int x1, int y1)
    {
        // Scores peak just below m = 32768 and fall on both sides. For example, m = 16384 scores
        // 14745.6, m = 0 scores -3276.8 and m = 49152 scores -32768.
        double s = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                if (mask()[y * W + x] != code)
                    continue;
                // preview16 is interleaved RGB, three samples per pixel.
                const uint16_t* px = project->photos[photo].preview16 + (size_t(y) * W + x) * 3;
                const int m = (px[0] + px[1] + px[2]) / 3;
                s += m < 32768 ? 1.1 * m - 3276.8 : 65536.0 - 2.0 * m;
            }
        return s;
    }
};

TEST(DeghostThreshold, StrengthAndPhotoCount)
{
    struct row_t {
        int s, n;
        double t;
    };
    // Each row gives strength, photo count and the expected threshold to 1e-4.
    for (row_t r : { row_t{ 4, 5, 0.5045 }, row_t{ 9, 20, 0.7319 }, row_t{ 0, 3, 0.7 }, row_t{ 4, 3, 0.4 },
                     row_t{ 9, 2, 0.15 } })
        EXPECT_NEAR(autoMaskThreshold(r.s, r.n), r.t, 1e-4) << r.s << " " << r.n;
}

TEST_F(DeghostTest, AutomaticMaskFindsTheMovedSquare)
{
    buildMovingSquare();
    // The threshold for strength 4 with the three photos.
    const double threshold = autoMaskThreshold(4, 3);
    const uint8_t codes[3] = { uint8_t(project->photos[0].ghostMaskCode()),
                               uint8_t(project->photos[1].ghostMaskCode()),
                               uint8_t(project->photos[2].ghostMaskCode()) };

    // Base 1 must mark every ghost pixel with photo 1's code; base -1 lets each region pick its
    // photo.
    for (int base : { 1, -1 }) {
        SCOPED_TRACE(base);
        deghostWorker worker(project.get(), 5);
        worker.autoAntiGhostMask(base, threshold);
        int hitA = 0, hitB = 0, far = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t v = mask()[y * W + x];
                // Mask pixels may only be 0 or one of the three photos' codes.
                ASSERT_TRUE(v == 0 || v == codes[0] || v == codes[1] || v == codes[2]) << int(v);
                if (v == 0)
                    continue;
                if (distanceToSquares(x, y) > 9)
                    ++far;
                if (x >= ax && x < ax + 30 && y >= ay && y < ay + 30)
                    ++hitA;
                if (x >= bx && x < bx + 30 && y >= by && y < by + 30)
                    ++hitB;
                if (base >= 0) {
                    EXPECT_EQ(v, codes[base]);
                }
            }
        // At least 95% of each square's 900 pixels, i.e. 855, must be marked.
        EXPECT_GE(hitA, 900 * 95 / 100);
        EXPECT_GE(hitB, 900 * 95 / 100);
        EXPECT_EQ(far, 0);

        if (base < 0) {
            // Each region takes the photo with the best mid-tone score over it.
            struct box_t {
                int x0, y0, x1, y1;
            };
            const box_t boxes[2] = { { ax - 10, ay - 10, ax + 40, ay + 40 }, { bx - 10, by - 10, bx + 40, by + 40 } };
            for (box_t b : boxes) {
                // Offset 25 from the box corner is inside the square (ax + 15, ay + 15), so this
                // reads the region's chosen code.
                const uint8_t got = mask()[(b.y0 + 25) * W + b.x0 + 25];
                int best = 0;
                double bestScore = regionScore(0, got, b.x0, b.y0, b.x1, b.y1);
                for (int j = 1; j < 3; ++j) {
                    const double s = regionScore(j, got, b.x0, b.y0, b.x1, b.y1);
                    if (s > bestScore) {
                        best = j;
                        bestScore = s;
                    }
                }
                EXPECT_EQ(got, codes[best]);
            }
        }
    }

    // No used photo: waiting regions are cleared.
    std::fill(mask(), mask() + W * H, 0);
    // Marks mask indices 100 to 399 with 255 before every photo is taken out of use.
    std::fill(mask() + 100, mask() + 400, 255);
    for (imageInfo_t& ph : project->photos)
        ph.inUse = false;
    // With no photo in use, choosing a photo for those regions must reset them all to 0.
    deghostWorker(project.get(), 5).chooseRegionPhoto(0);
    for (int i = 0; i < W * H; ++i)
        ASSERT_EQ(mask()[i], 0);
}

// A photo whose code is 128 keeps a region it won, even when the region's
// last rows favour another photo.
TEST_F(DeghostTest, CodeOfPhoto127IsNotADetectionMarker)
{
    makeSizedProject(W, H, false);
    // Both photos start as a flat 12000 background.
    std::vector<uint16_t> x(size_t(W) * H * 3, 12000), y(size_t(W) * H * 3, 12000);
    for (int r = 50; r < 90; ++r)
        for (int c = 60; c < 100; ++c)
            for (int ch = 0; ch < 3; ++ch) {
                const size_t i = (size_t(r) * W + c) * 3 + ch;
                // In rows 50 to 79 x is the mid-tone (32000) photo; in rows 80 to 89 y is (32000
                // against 8000).
                x[i] = r < 80 ? 32000 : 8000;
                y[i] = r < 80 ? 18000 : 32000;
            }
    addPhoto(y, 0);
    addPhoto(x, 0);
    project->photos[1].id = 127;
    ASSERT_EQ(project->photos[1].ghostMaskCode(), 128);
    deghostWorker worker(project.get(), 5);
    worker.autoAntiGhostMask(-1, 0.4);
    int marked = 0;
    for (int i = 0; i < W * H; ++i) {
        if (mask()[i] == 0)
            continue;
        ++marked;
        // Every marked pixel must carry code 128, including those in the last ten rows where y
        // scores better.
        ASSERT_EQ(mask()[i], 128) << i % W << "," << i / W;
    }
    // Requires more than 1200 of the 40x40 region's 1600 pixels marked.
    EXPECT_GT(marked, 1200);
}

TEST_F(DeghostTest, AntiGhostMaps)
{
    // The logged sizes for a 1400-pixel preview.
    makeSizedProject(1400, 8, false);
    project->previewWidth = 1400;
    project->previewHeight = 8;
    project->previewDivisor = 1;
    // For strengths 1 to 10, the expand and smooth sizes the log must report on a 1400-pixel
    // preview.
    const int pairs[10][2] = { { 2, 10 }, { 3, 12 }, { 3, 15 }, { 4, 20 }, { 6, 25 },
                               { 7, 31 }, { 9, 37 }, { 12, 50 }, { 15, 62 }, { 18, 75 } };
    for (int s = 1; s <= 10; ++s) {
        log.clear();
        EXPECT_TRUE(deghostWorker(project.get(), s).makeAntiGhostMasks(false));
        EXPECT_TRUE(logHas(QString::asprintf("-> expand=%d, smooth=%d\n", pairs[s - 1][0], pairs[s - 1][1]))) << s;
    }
    // Below 192 the curve is truncated v * v / 144.5. For example, 100 maps to 69 and 191 maps to
    // 252.
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(antiGhostCurve(v), v >= 192 ? 255 : int(v * v / 144.5)) << v;

    // Full size: slot-3 files of width x height bytes for used photos only.
    buildMovingSquare();
    // Photo 2 is out of use, so it must get no slot-3 file and its preview8 filled with 7 must
    // stay unchanged.
    project->photos[2].inUse = false;
    std::fill(mask(), mask() + W * H, 0);
    const uint8_t code0 = uint8_t(project->photos[0].ghostMaskCode());
    for (int y = ay; y < ay + 30; ++y)
        std::fill(mask() + y * W + ax, mask() + y * W + ax + 30, code0);
    std::fill(project->photos[2].preview8, project->photos[2].preview8 + W * H, 7);
    // Strength 1, full size: writes each used photo's map to its slot-3 temporary file.
    EXPECT_TRUE(deghostWorker(project.get(), 1).makeAntiGhostMasks(true));
    ASSERT_NE(project->photos[0].tempFiles[3], nullptr);
    ASSERT_NE(project->photos[1].tempFiles[3], nullptr);
    EXPECT_EQ(project->photos[2].tempFiles[3], nullptr);
    EXPECT_EQ(project->photos[2].preview8[0], 7);
    for (int j = 0; j < 2; ++j)
        EXPECT_EQ(project->photos[j].tempFiles[3]->size(), qint64(W) * H);
    // The square's centre is full weight, far pixels none; photo 1 has no say.
    const uint8_t* map0 = project->photos[0].preview8;
    EXPECT_EQ(map0[(ay + 15) * W + ax + 15], 255);
    EXPECT_EQ(map0[5 * W + 190], 0);
    for (int i = 0; i < W * H; ++i)
        ASSERT_EQ(project->photos[1].preview8[i], 0);
    QTemporaryFile* f = project->photos[0].tempFiles[3];
    // Rewinds before readAll so the whole file is read from its start.
    f->seek(0);
    const QByteArray full = f->readAll();
    ASSERT_EQ(full.size(), W * H);
    EXPECT_EQ(uint8_t(full[(ay + 15) * W + ax + 15]), 255);
    EXPECT_EQ(uint8_t(full[5 * W + 190]), 0);
}

} // namespace
