// The automatic alignment end to end on rendered photos, and its limits.
#include "align/align_fixture.h"

#include <cmath>
#include <cstring>

#include "align/scene.h"
#include "app/globals.h"

namespace {

struct truth_t {
    // Base point to photo point.
    std::function<void(double, double, double*, double*)> forward;
};

struct gridError_t {
    double rms = 0.0;
    double worst = 0.0;
};

gridError_t gridError(const alignTransform_t& t, const truth_t& truth, int w, int h)
{
    gridError_t e;
    double sum = 0.0;
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) {
            const double x = i * (w - 1) / 8.0;
            const double y = j * (h - 1) / 8.0;
            double fx, fy, tx, ty;
            mapPoint(t, 3, x, y, &fx, &fy);
            truth.forward(x, y, &tx, &ty);
            const double d = std::hypot(fx - tx, fy - ty);
            sum += d * d;
            e.worst = std::max(e.worst, d);
        }
    e.rms = std::sqrt(sum / 81.0);
    return e;
}

// Solves the homography through four corner pairs (plain Gaussian
// elimination, independent of the code under test). h[8] = a..h.
void homographyFromCorners(const double src[8], const double dst[8], double h[8])
{
    double A[8][9] = {};
    for (int m = 0; m < 4; ++m) {
        const double x = src[2 * m], y = src[2 * m + 1], u = dst[2 * m], v = dst[2 * m + 1];
        double* r0 = A[2 * m];
        double* r1 = A[2 * m + 1];
        r0[0] = x; r0[1] = y; r0[2] = 1; r0[6] = -x * u; r0[7] = -y * u; r0[8] = u;
        r1[3] = x; r1[4] = y; r1[5] = 1; r1[6] = -x * v; r1[7] = -y * v; r1[8] = v;
    }
    for (int k = 0; k < 8; ++k) {
        int p = k;
        for (int r = k + 1; r < 8; ++r)
            if (std::fabs(A[r][k]) > std::fabs(A[p][k]))
                p = r;
        std::swap(A[k], A[p]);
        for (int r = 0; r < 8; ++r) {
            if (r == k)
                continue;
            const double f = A[r][k] / A[k][k];
            for (int c = k; c < 9; ++c)
                A[r][c] -= f * A[k][c];
        }
    }
    for (int k = 0; k < 8; ++k)
        h[k] = A[k][8] / A[k][k];
}

void applyHomography(const double h[8], double x, double y, double* u, double* v)
{
    const double w = h[6] * x + h[7] * y + 1.0;
    *u = (h[0] * x + h[1] * y + h[2]) / w;
    *v = (h[3] * x + h[4] * y + h[5]) / w;
}

uint16_t sample(double v)
{
    return uint16_t(std::clamp(std::lround(v), 0L, 65535L));
}

alignRender_t renderFrom(const alignScene_t& scene, std::function<void(double, double, double*, double*)> inverse,
                         double gain)
{
    return [scene, inverse, gain](int x, int y, uint16_t* rgb) {
        double sx, sy;
        inverse(x, y, &sx, &sy);
        const double v = scene.value(sx, sy) * gain;
        rgb[0] = sample(v * 1.02);
        rgb[1] = sample(v);
        rgb[2] = sample(v * 0.97);
    };
}

} // namespace

TEST_F(AlignFixture, GroundTruthShiftRotationPerspective)
{
    const int W = 2400, H = 1600;
    processingProject* p = makeSizedProject(W, H);
    const alignScene_t scene;

    std::vector<truth_t> truths(4);
    auto identity = [](double x, double y, double* u, double* v) { *u = x; *v = y; };
    addPhoto(render(W, H, renderFrom(scene, identity, 1.0)), 0.0);
    truths[0].forward = identity;

    // B: shifted by (+10.4, -6.3), 2 EV darker.
    truths[1].forward = [](double x, double y, double* u, double* v) { *u = x + 10.4; *v = y - 6.3; };
    addPhoto(render(W, H, renderFrom(scene, [](double x, double y, double* u, double* v) { *u = x - 10.4; *v = y + 6.3; },
                                     0.25)),
             -2.0);

    // C: rotated 1.5 degrees about (700, 500), then shifted (-4.2, +3.7).
    const double th = 1.5 * M_PI / 180.0, cs = std::cos(th), sn = std::sin(th);
    truths[2].forward = [=](double x, double y, double* u, double* v) {
        *u = cs * (x - 700) - sn * (y - 500) + 700 - 4.2;
        *v = sn * (x - 700) + cs * (y - 500) + 500 + 3.7;
    };
    addPhoto(render(W, H, renderFrom(scene,
                                     [=](double x, double y, double* u, double* v) {
                                         const double dx = x - 700 + 4.2, dy = y - 500 - 3.7;
                                         *u = cs * dx + sn * dy + 700;
                                         *v = -sn * dx + cs * dy + 500;
                                     },
                                     1.0)),
             0.0);

    // D: the frame corners moved by up to 12 px, 1 EV brighter.
    const double corners[8] = { 0, 0, W - 1.0, 0, W - 1.0, H - 1.0, 0, H - 1.0 };
    const double moved[8] = { 8, -5, W - 1.0 - 12, 6, W - 1.0 + 4, H - 1.0 + 12, -10, H - 1.0 - 7 };
    double fwd[8], inv[8];
    homographyFromCorners(corners, moved, fwd);
    homographyFromCorners(moved, corners, inv);
    truths[3].forward = [fwd](double x, double y, double* u, double* v) { applyHomography(fwd, x, y, u, v); };
    addPhoto(render(W, H, renderFrom(scene, [inv](double x, double y, double* u, double* v) {
                 applyHomography(inv, x, y, u, v);
             }, 2.0)),
             1.0);
    p->referencePhoto = 0;

    auto run = [&](alignmentWorker& w) {
        log.clear();
        w.setParams(0, -1, {}, 3, true);
        EXPECT_TRUE(w.autoAlign());
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(logHas(QString::asprintf("==> ALIGN STATUS #%d ok\n", j))) << j;
        // Tile matches are whole pixels: B's (10.4, -6.3) is matched as
        // (10, -6) at every corner, 0.5 px off before any fitting. The search
        // adds the scatter of its jittered four-point fits inside the inlier
        // box, and C's corners on the left lie beyond the tile search range,
        // so its fit extrapolates there. Limits hold over hundreds of seeds.
        const gridError_t limits[4] = { {}, { 1.0, 1.5 }, { 1.0, 3.0 }, { 0.5, 1.5 } };
        for (int j = 1; j < 4; ++j) {
            const gridError_t e = gridError(w.transforms[j], truths[j], W, H);
            const alignTransform_t& t = w.transforms[j];
            EXPECT_LE(e.rms, limits[j].rms) << "photo " << j << " found " << t.a << " " << t.b << " " << t.c << " "
                                            << t.d << " " << t.e << " " << t.f << " " << t.g << " " << t.h;
            EXPECT_LE(e.worst, limits[j].worst) << "photo " << j;
        }
    };

    alignSetSeedForTests(12345);
    alignmentWorker first(p);
    run(first);
    alignmentWorker second(p);
    run(second);
    EXPECT_EQ(std::memcmp(first.transforms, second.transforms, sizeof(first.transforms)), 0);
    EXPECT_EQ(std::memcmp(first.basePins, second.basePins, sizeof(first.basePins)), 0);

    alignClearSeedForTests();
    alignmentWorker timed(p);
    run(timed);
}

TEST_F(AlignFixture, SmallPhotosAlign)
{
    const int W = 320, H = 200;
    processingProject* p = makeSizedProject(W, H);
    alignScene_t scene;
    scene.seed = 5;
    addPhoto(render(W, H, renderFrom(scene, [](double x, double y, double* u, double* v) { *u = x; *v = y; }, 1.0)),
             0.0);
    addPhoto(render(W, H, renderFrom(scene, [](double x, double y, double* u, double* v) { *u = x - 6; *v = y + 4; },
                                     1.0)),
             0.0);
    alignSetSeedForTests(3);
    alignmentWorker w(p);
    w.setParams(0, -1, {}, 3, true);
    ASSERT_TRUE(w.autoAlign());
    EXPECT_TRUE(logHas("==> ALIGN STATUS #1 ok\n"));
    truth_t truth;
    truth.forward = [](double x, double y, double* u, double* v) { *u = x + 6; *v = y - 4; };
    const gridError_t e = gridError(w.transforms[1], truth, W, H);
    EXPECT_LE(e.worst, 0.75);
}

TEST(AlignDriver, LevelsRadiusAndGlobalOffset)
{
    struct lv_t {
        int w, h, levels;
    };
    for (const lv_t& c : { lv_t{ 300, 64, 0 }, lv_t{ 300, 65, 1 }, lv_t{ 129, 400, 1 }, lv_t{ 300, 130, 2 },
                           lv_t{ 259, 259, 2 }, lv_t{ 400, 260, 3 }, lv_t{ 6000, 4000, 6 } })
        EXPECT_EQ(alignPyramidLevels(c.w, c.h), c.levels) << c.w << "x" << c.h;
    for (auto [side, r] : { std::pair{ 239, 12 }, std::pair{ 240, 16 }, std::pair{ 2159, 44 }, std::pair{ 2160, 48 },
                            std::pair{ 9000, 48 } })
        EXPECT_EQ(alignTileRadius(side, 100), r) << side;

    // Content 10 px right and 6 px higher than in the base.
    const int w = 400, h = 300;
    const alignScene_t scene;
    pyramid_t base, photo;
    ASSERT_TRUE(allocPyramid(&base, w, h, 3, pyramidTypeU8, 1));
    ASSERT_TRUE(allocPyramid(&photo, w, h, 3, pyramidTypeU8, 1));
    auto* b = static_cast<uint8_t*>(base.levels[0].data);
    auto* ph = static_cast<uint8_t*>(photo.levels[0].data);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            b[y * w + x] = uint8_t(scene.value(x, y) / 160.0);
            ph[y * w + x] = uint8_t(scene.value(x - 10, y + 6) / 160.0);
        }
    buildPyramid(&base, 0);
    buildPyramid(&photo, 0);
    int ox = 1, oy = 1;
    findGlobalOffset(&photo, &base, 3, &ox, &oy);
    EXPECT_EQ(ox, -10);
    EXPECT_EQ(oy, 6);
    findGlobalOffset(&photo, &base, 1, &ox, &oy);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 0);
    freePyramid(&base);
    freePyramid(&photo);
}

TEST_F(AlignFixture, LimitsAndFailures)
{
    const alignScene_t scene;
    auto textured = [&](int w, int h, double dx, double gain) {
        return render(w, h, renderFrom(scene, [dx](double x, double y, double* u, double* v) { *u = x - dx; *v = y; },
                                       gain));
    };
    alignTransform_t marked;
    marked.c = 3.0;

    {
        SCOPED_TRACE("shorter side 64");
        processingProject* p = makeSizedProject(300, 64);
        addPhoto(textured(300, 64, 0, 1), 0);
        addPhoto(textured(300, 64, 2, 1), 0);
        alignmentWorker w(p);
        w.transforms[1] = marked;
        EXPECT_FALSE(w.autoAlign());
        EXPECT_TRUE(logHas("autoAlignEx: lvlb=0\n"));
        EXPECT_EQ(w.transforms[1].c, 3.0);
    }
    {
        SCOPED_TRACE("textureless base");
        processingProject* p = makeSizedProject(300, 200);
        addPhoto(render(300, 200, [](int, int, uint16_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 20000; }), 0);
        addPhoto(textured(300, 200, 2, 1), 0);
        log.clear();
        alignmentWorker w(p);
        EXPECT_FALSE(w.autoAlign());
        EXPECT_TRUE(logHas("  base corners < 12\n"));
        EXPECT_EQ(std::memcmp(&w.transforms[1], &w.transforms[0], sizeof(alignTransform_t)), 0);
        EXPECT_EQ(w.transforms[1].a, 1.0);
    }
    {
        SCOPED_TRACE("all tiles invalid, abort, base only, failed read");
        processingProject* p = makeSizedProject(400, 300);
        addPhoto(textured(400, 300, 0, 1), 0);
        // Saturated: every tile is too bright to use.
        addPhoto(render(400, 300, [](int, int, uint16_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 65535; }), 0);
        addPhoto(textured(400, 300, 3, 1), 0);
        log.clear();
        alignmentWorker w(p);
        w.setParams(0, -1, {}, 3, true);
        w.transforms[1] = marked;
        EXPECT_TRUE(w.autoAlign());
        bool sawSetLimit = false;
        for (const QString& line : log)
            sawSetLimit = sawSetLimit || line.startsWith("#1: Error! Failed to align images (#2): -1/");
        EXPECT_TRUE(sawSetLimit);
        EXPECT_TRUE(logHas("==> ALIGN STATUS #1 failed\n"));
        EXPECT_TRUE(logHas("==> ALIGN STATUS #2 ok\n"));
        EXPECT_EQ(w.transforms[1].c, 0.0);
        EXPECT_EQ(w.transforms[1].a, 1.0);
        EXPECT_NEAR(w.transforms[2].c, 3.0, 0.5);

        // Abort before the run: true after step 1, transforms untouched.
        alignmentWorker a(p);
        a.setParams(0, -1, {}, 3, true);
        a.transforms[2] = marked;
        log.clear();
        hdrGenerationAbort.store(1);
        const bool aborted = a.autoAlign();
        hdrGenerationAbort.store(0);
        EXPECT_TRUE(aborted);
        EXPECT_TRUE(logHas("- auto align: step 1...\n"));
        EXPECT_FALSE(logHas("  base corners < 12\n"));
        EXPECT_FALSE(logHas("- auto align: step 4...\n"));
        EXPECT_EQ(a.transforms[2].c, 3.0);

        // The base as the photo to align: nothing is aligned.
        alignmentWorker b(p);
        b.setParams(0, 0, {}, 3, true);
        b.transforms[2] = marked;
        log.clear();
        EXPECT_TRUE(b.autoAlign());
        EXPECT_EQ(b.transforms[2].c, 3.0);
        EXPECT_FALSE(logHas("0: ox=0, oy=0\n"));
        for (int j = 0; j < 3; ++j)
            EXPECT_TRUE(logHas(QString::asprintf("==> ALIGN STATUS #%d ok\n", j)));

        // A slot that cannot be read ends the run.
        tempStoreFault_t fault;
        fault.op = tempStoreFault_t::read;
        fault.photoId = p->photos[2].id;
        fault.sel = 0;
        fault.count = 1;
        setTempStoreFaultForTests(&fault);
        alignmentWorker c(p);
        c.setParams(0, -1, {}, 3, true);
        log.clear();
        EXPECT_FALSE(c.autoAlign());
        EXPECT_TRUE(logHas("autoAlignEx: failed to read photo 2\n"));
        setTempStoreFaultForTests(nullptr);
    }
}
