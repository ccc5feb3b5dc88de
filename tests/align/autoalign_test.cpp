// The automatic alignment end to end on rendered photos, and its limits.
#include "align/align_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "align/scene.h"
#include "app/globals.h"
#include "app/log.h"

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

    // The program's own seed is a constant, not the clock: every run gives
    // the same result.
    alignClearSeedForTests();
    alignmentWorker fixed(p);
    run(fixed);
    alignSetSeedForTests(alignSearchSeed);
    alignmentWorker again(p);
    run(again);
    EXPECT_EQ(std::memcmp(fixed.transforms, again.transforms, sizeof(fixed.transforms)), 0);
    for (int j = 1; j < 4; ++j)
        EXPECT_FALSE(fixed.alignFailed[j]) << j;
}

TEST_F(AlignFixture, OnlySupportedFitsAreAccepted)
{
    // Photo 1 of each scene is the base turned by 0.8 degrees about the
    // middle and shifted by (5.3, -3.1).
    const int W = 1500, H = 1000;
    const double th = 0.8 * M_PI / 180.0, cs = std::cos(th), sn = std::sin(th);
    auto forward = [=](double x, double y, double* u, double* v) {
        *u = cs * (x - 750) - sn * (y - 500) + 750 + 5.3;
        *v = sn * (x - 750) + cs * (y - 500) + 500 - 3.1;
    };
    auto inverse = [=](double x, double y, double* u, double* v) {
        const double dx = x - 750 - 5.3, dy = y - 500 + 3.1;
        *u = cs * dx + sn * dy + 750;
        *v = -sn * dx + cs * dy + 500;
    };
    auto identity = [](double x, double y, double* u, double* v) { *u = x; *v = y; };
    struct case_t {
        const char* name;
        alignScene_t base, photo;
        bool flatPhoto;
        bool aligned;
        double worst; // largest error over the frame when aligned
    };
    alignScene_t textured;
    alignScene_t ground; // texture only below the sky, 45 % of the frame
    ground.regionY0 = 550;
    alignScene_t sparse; // a square in one cell of 30
    sparse.density = 0.03;
    alignScene_t patch; // one 300 x 300 textured patch: the fit would swing by 11 to 31 px elsewhere
    patch.regionX0 = 500;
    patch.regionX1 = 800;
    patch.regionY0 = 300;
    patch.regionY1 = 600;
    alignScene_t strip; // a strip at the left: a perspective fit would be 3.5 to 5 px off on the
    strip.regionX1 = 400; // right, a fit of scale, rotation and shift is not
    alignScene_t other;
    other.seed = 77;
    const case_t cases[] = {
        { "textured", textured, textured, false, true, 0.6 },
        { "textured ground under a plain sky", ground, ground, false, true, 1.0 },
        { "sparse texture", sparse, sparse, false, true, 1.0 },
        { "one textured patch", patch, patch, false, false, 0 },
        { "a textured strip", strip, strip, false, true, 1.0 },
        { "a flat photo", textured, textured, true, false, 0 },
        { "another scene", textured, other, false, false, 0 },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        project.reset();
        processingProject* p = makeSizedProject(W, H);
        addPhoto(render(W, H, renderFrom(c.base, identity, 1.0)), 0.0);
        if (c.flatPhoto)
            addPhoto(render(W, H, [](int, int, uint16_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 20000; }), 0.0);
        else
            addPhoto(render(W, H, renderFrom(c.photo, inverse, 1.0)), 0.0);
        p->referencePhoto = 0;
        log.clear();
        alignmentWorker w(p);
        w.setParams(0, -1, {}, 3, true);
        ASSERT_TRUE(w.autoAlign());
        EXPECT_EQ(w.alignFailed[1], !c.aligned);
        EXPECT_FALSE(w.alignFailed[0]);
        if (c.aligned) {
            EXPECT_TRUE(logHas("==> ALIGN STATUS #1 ok\n"));
            truth_t truth;
            truth.forward = forward;
            EXPECT_LE(gridError(w.transforms[1], truth, W, H).worst, c.worst);
        } else {
            EXPECT_TRUE(logHas("==> ALIGN STATUS #1 failed\n"));
            EXPECT_TRUE(logHas("#1: Error! No fit is supported by the matches, the photo is not aligned\n"));
            alignTransform_t id;
            EXPECT_EQ(std::memcmp(&w.transforms[1], &id, sizeof(id)), 0);
        }
    }
}

TEST(AlignAcceptance, ShiftFallbackAndSupportRules)
{
    // Matches on a 3000 x 2000 frame (tolerance 1.2 px).
    const int W = 3000, H = 2000, n = 400;
    std::mt19937 rng(3);
    std::vector<alignCorner_t> corners(n);
    for (alignCorner_t& c : corners)
        c = alignCorner_t{ 50 + int(rng() % (W - 100)), 50 + int(rng() % (H - 100)), 20 + int(rng() % 100) };
    auto tilesFor = [&](std::function<bool(const alignCorner_t&, int*, int*)> match) {
        std::vector<alignTile_t> tiles(n);
        for (int i = 0; i < n; ++i)
            tiles[size_t(i)].valid = match(corners[size_t(i)], &tiles[size_t(i)].matchX, &tiles[size_t(i)].matchY);
        return tiles;
    };
    alignPoint_t pinsBase[4], pinsPhoto[4];
    auto accept = [&](std::vector<alignTile_t>& tiles, const alignTransform_t& searched, bool found,
                      alignTransform_t* out) {
        *out = searched;
        _findTransform_threadParams_t p{ std::min(W, H), 1, 0, -1, tiles.data(), corners.data(), n,
                                         pinsBase, pinsPhoto, out };
        return acceptTransform(p, W, H, found);
    };
    // A wild perspective fit, as a search over few matches may leave.
    alignTransform_t wild;
    wild.g = 2e-5;
    wild.c = 9.0;

    // Every match says: shifted by (-7, 4) (photo = base + (7, -4)), a few
    // outliers. The wild fit is refused and the shift is kept.
    std::vector<alignTile_t> shifted = tilesFor([](const alignCorner_t& c, int* mx, int* my) {
        *mx = (c.x % 13 == 0) ? 20 : -7;
        *my = 4;
        return true;
    });
    alignTransform_t out;
    EXPECT_EQ(accept(shifted, wild, true, &out), alignFitShift);
    EXPECT_NEAR(out.c, 7.0, 1e-9);
    EXPECT_NEAR(out.f, -4.0, 1e-9);
    EXPECT_EQ(out.a, 1.0);
    EXPECT_EQ(out.g, 0.0);
    // The same when the search itself gave up.
    EXPECT_EQ(accept(shifted, wild, false, &out), alignFitShift);
    EXPECT_NEAR(out.c, 7.0, 1e-9);
    // A good searched fit is kept, moved to the least-squares fit of its
    // inliers.
    alignTransform_t good;
    good.c = 7.1;
    good.f = -3.9;
    EXPECT_EQ(accept(shifted, good, true, &out), alignFitSearched);
    EXPECT_NEAR(out.c, 7.0, 1e-6);
    EXPECT_NEAR(out.f, -4.0, 1e-6);
    EXPECT_NEAR(out.a, 1.0, 1e-9);
    EXPECT_NEAR(out.g, 0.0, 1e-12);

    // Photos already in place: the shift is the identity.
    std::vector<alignTile_t> still = tilesFor([](const alignCorner_t&, int* mx, int* my) {
        *mx = *my = 0;
        return true;
    });
    EXPECT_EQ(accept(still, wild, false, &out), alignFitShift);
    EXPECT_EQ(out.c, 0.0);
    EXPECT_EQ(out.f, 0.0);

    // Consistent matches in one corner of the frame only: nothing is
    // supported over the frame, the photo is not aligned.
    std::vector<alignTile_t> corner = tilesFor([](const alignCorner_t& c, int* mx, int* my) {
        *mx = -7;
        *my = 4;
        return c.x < 700 && c.y < 500;
    });
    EXPECT_EQ(accept(corner, good, true, &out), alignFitNone);
    alignTransform_t id;
    EXPECT_EQ(std::memcmp(&out, &id, sizeof(id)), 0);

    // Matches that agree only roughly (spread over +-1 px): the residual of
    // even the right fit is beyond whole-pixel rounding.
    std::vector<alignTile_t> rough = tilesFor([&](const alignCorner_t& c, int* mx, int* my) {
        *mx = -7 + ((c.x / 7) % 3 == 0 ? 1 : -1);
        *my = 4 + ((c.y / 5) % 2 == 0 ? 1 : -1);
        return true;
    });
    const alignSupport_t s = alignFitSupport(good, corners.data(), rough.data(), n, W, H, 1.2);
    EXPECT_GT(s.residual, 1.0);
    EXPECT_FALSE(alignFitSupported(s, 1));

    // Matches of photos in place: (7.1, -3.9) explains none of them, the
    // identity all, and they pin a fit down tightly over the frame.
    EXPECT_EQ(alignFitSupport(good, corners.data(), still.data(), n, W, H, 0.4).inliers, 0);
    const alignSupport_t full = alignFitSupport(id, corners.data(), still.data(), n, W, H, 0.4);
    EXPECT_EQ(full.inliers, n);
    EXPECT_EQ(full.residual, 0.0);
    EXPECT_LT(full.cornerUncertainty, 0.2);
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

TEST_F(AlignFixture, EveryModelIsJudgedByItsOwnSupport)
{
    // A handheld bracket of 1080 x 720 over grainy, edged texture: each case
    // is explained by a shift, by scale, rotation and shift, or by all of
    // them, and must align whichever model the fit is kept as.
    const int W = 1080, H = 720;
    const double cx = 0.5 * (W - 1), cy = 0.5 * (H - 1);
    alignScene_t grainy;
    grainy.seed = 11;
    grainy.noise = 2500.0;
    grainy.density = 0.4;
    alignScene_t ground = grainy; // plain sky above, textured ground below
    ground.regionY0 = 470;
    struct case_t {
        const char* name;
        const alignScene_t* scene;
        double dx, dy, degrees, scale;
    };
    const case_t cases[] = {
        { "shift (7, -4)", &grainy, 7, -4, 0, 1 },
        { "shift (-23, 15)", &grainy, -23, 15, 0, 1 },
        { "in place", &grainy, 0, 0, 0, 1 },
        { "rotated 1 degree", &grainy, 0, 0, 1, 1 },
        { "scaled 1.02", &grainy, 0, 0, 0, 1.02 },
        { "shifted, rotated and scaled", &grainy, 7, -4, 1, 1.02 },
        { "shift (7, -4) under a plain sky", &ground, 7, -4, 0, 1 },
        { "rotated 1 degree under a plain sky", &ground, 0, 0, 1, 1 },
        { "shifted, rotated and scaled under a plain sky", &ground, 7, -4, 1, 1.02 },
    };
    auto identity = [](double x, double y, double* u, double* v) { *u = x; *v = y; };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const double th = c.degrees * M_PI / 180.0, cs = std::cos(th) * c.scale, sn = std::sin(th) * c.scale;
        // Base point to photo point: about the middle, then shifted.
        auto forward = [=](double x, double y, double* u, double* v) {
            *u = cs * (x - cx) - sn * (y - cy) + cx + c.dx;
            *v = sn * (x - cx) + cs * (y - cy) + cy + c.dy;
        };
        auto inverse = [=](double x, double y, double* u, double* v) {
            const double ex = x - cx - c.dx, ey = y - cy - c.dy, d = cs * cs + sn * sn;
            *u = (cs * ex + sn * ey) / d + cx;
            *v = (-sn * ex + cs * ey) / d + cy;
        };
        project.reset();
        processingProject* p = makeSizedProject(W, H);
        addPhoto(render(W, H, renderFrom(*c.scene, identity, 1.0)), 0.0);
        addPhoto(render(W, H, renderFrom(*c.scene, inverse, 0.5)), -1.0);
        p->referencePhoto = 0;
        log.clear();
        alignmentWorker w(p);
        w.setParams(0, -1, {}, 3, true);
        ASSERT_TRUE(w.autoAlign());
        EXPECT_FALSE(w.alignFailed[1]);
        EXPECT_TRUE(logHas("==> ALIGN STATUS #1 ok\n"));
        EXPECT_FALSE(logHas("#1: Error! No fit is supported by the matches, the photo is not aligned\n"));
        truth_t truth;
        truth.forward = forward;
        const gridError_t e = gridError(w.transforms[1], truth, W, H);
        EXPECT_LE(e.rms, 1.0);
        // The support lines name each model's own figures.
        bool logged = false;
        for (const QString& line : log)
            logged = logged || line.startsWith("#1: fit support: inliers=");
        EXPECT_TRUE(logged);
    }
}

TEST(AlignAcceptance, ClusteredInliersNeverKeepAFarOffFit)
{
    // 25 matches in one region of a 1080 x 720 frame say: shifted by (7, -4).
    // Elsewhere the sky matched nothing, except four stray matches that
    // happen to agree with a perspective fit which is right in the region
    // and more than 5 px off at the far corners.
    const int W = 1080, H = 720;
    const double tol = alignInlierTolerance(std::min(W, H));
    std::vector<alignCorner_t> corners;
    std::vector<alignTile_t> tiles;
    std::mt19937 rng(7);
    auto add = [&](int x, int y, int mx, int my, bool valid) {
        corners.push_back(alignCorner_t{ x, y, 40 });
        alignTile_t t{};
        t.matchX = mx;
        t.matchY = my;
        t.valid = valid;
        tiles.push_back(t);
    };
    for (int i = 0; i < 25; ++i)
        add(150 + int(rng() % 220), 260 + int(rng() % 160), -7, 4, true);
    for (int i = 0; i < 30; ++i)
        add(int(rng() % W), int(rng() % 200), 0, 0, false);
    // The far-off fit: the shift, and a perspective about the middle of the
    // region that moves its points by at most 0.25 px and the far corner by
    // 10 px.
    const double xc = 260, yc = 340, g = 1.2e-5, h = 0.8e-5, k = 1 - g * xc - h * yc;
    alignTransform_t wrong;
    wrong.a = (1 + (xc + 7) * g) / k, wrong.b = (xc + 7) * h / k, wrong.c = (-xc + (xc + 7) * k) / k;
    wrong.d = (yc - 4) * g / k, wrong.e = (1 + (yc - 4) * h) / k, wrong.f = (-yc + (yc - 4) * k) / k;
    wrong.g = g / k, wrong.h = h / k;
    // Stray matches where the far-off fit falls close to whole pixels.
    for (const auto& [x0, y0] : { std::pair{ 60, 60 }, std::pair{ 1000, 60 }, std::pair{ 60, 660 },
                                  std::pair{ 1000, 660 } }) {
        bool placed = false;
        for (int k = 0; k < 400 && !placed; ++k) {
            const int x = x0 + k % 20, y = y0 + k / 20;
            double u, v;
            mapPoint(wrong, 3, x, y, &u, &v);
            if (std::fabs(u - std::round(u)) < 0.25 && std::fabs(v - std::round(v)) < 0.25) {
                add(x, y, x - int(std::lround(u)), y - int(std::lround(v)), true);
                placed = true;
            }
        }
        ASSERT_TRUE(placed);
    }
    const int n = int(corners.size());
    truth_t truth;
    truth.forward = [](double x, double y, double* u, double* v) { *u = x + 7; *v = y - 4; };
    const gridError_t off = gridError(wrong, truth, W, H);
    ASSERT_GT(off.worst, 5.0);
    const alignSupport_t s = alignFitSupport(wrong, corners.data(), tiles.data(), n, W, H, tol);
    ASSERT_EQ(s.inliers, 29); // the region and the strays
    EXPECT_FALSE(alignFitSupported(s, 1));

    alignPoint_t pinsBase[4], pinsPhoto[4];
    alignTransform_t out = wrong;
    _findTransform_threadParams_t p{ std::min(W, H), 1, 0, -1, tiles.data(), corners.data(), n,
                                     pinsBase, pinsPhoto, &out };
    const int kind = acceptTransform(p, W, H, true);
    EXPECT_NE(kind, alignFitSearched);
    if (kind != alignFitNone) {
        EXPECT_LE(gridError(out, truth, W, H).worst, 1.0) << kind;
    }
}

TEST(AlignAcceptance, TheRefinedFitIsKeptOnlyOnItsOwnSupport)
{
    // 1600 matches over a 3000 x 2000 frame (tolerance 1.2 px), three in four
    // of them wrong. The rest agree only roughly with a shift of (7, -4):
    // whole pixels off by 0, +1 and -1 in x (12 %, 60 %, 28 % of them), mixed
    // evenly over the frame. The searched fit on the shift explains them all
    // (0.94 px RMS). Its least-squares step, pulled 0.32 px towards the
    // heavier side, leaves the -1 group beyond the inlier box: measured on
    // its own inliers it keeps less weight than the search asks for.
    const int W = 3000, H = 2000;
    std::vector<alignCorner_t> corners;
    std::vector<alignTile_t> tiles;
    int rough = 0;
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i) {
            corners.push_back(alignCorner_t{ 40 + 73 * i, 40 + 48 * j, 50 });
            alignTile_t t{};
            t.valid = true;
            const int k = (7 * i + 13 * j) % 100;
            t.matchX = k < 75 ? 9 + k % 17 : k < 78 ? -7 : k < 93 ? -8 : -6;
            t.matchY = k < 75 ? 10 + k % 13 : 4;
            tiles.push_back(t);
            rough += k < 75 ? 0 : 1;
        }
    const int n = int(corners.size());
    const double tol = alignInlierTolerance(std::min(W, H));
    const int64_t minSuccess = alignMinSuccess(corners.data(), tiles.data(), n);
    alignTransform_t searched;
    searched.c = 7.0;
    searched.f = -4.0;
    alignTransform_t refined;
    const alignSupport_t s = alignFitSupport(searched, corners.data(), tiles.data(), n, W, H, tol,
                                             alignModelPerspective, &refined);
    ASSERT_EQ(s.inliers, rough);
    ASSERT_TRUE(alignFitSupported(s, minSuccess));
    double mx, my;
    mapPoint(refined, 3, 0.5 * W, 0.5 * H, &mx, &my);
    EXPECT_NEAR(mx - 0.5 * W, 7.32, 0.05);
    const alignSupport_t r = alignFitSupport(refined, corners.data(), tiles.data(), n, W, H, tol);
    ASSERT_LT(r.weight, minSuccess);
    ASSERT_FALSE(alignFitSupported(r, minSuccess));

    alignPoint_t pinsBase[4], pinsPhoto[4];
    alignTransform_t out = searched;
    _findTransform_threadParams_t p{ std::min(W, H), 1, 0, -1, tiles.data(), corners.data(), n,
                                     pinsBase, pinsPhoto, &out };
    QStringList log;
    setLogCaptureForTests(&log);
    EXPECT_EQ(acceptTransform(p, W, H, true), alignFitSearched);
    setLogCaptureForTests(nullptr);
    // The fit kept is the one whose support was measured and holds.
    EXPECT_EQ(std::memcmp(&out, &searched, sizeof(out)), 0);
    EXPECT_TRUE(alignFitSupported(alignFitSupport(out, corners.data(), tiles.data(), n, W, H, tol), minSuccess));
    auto logged = [&log](const char* prefix) {
        return std::any_of(log.begin(), log.end(), [prefix](const QString& l) { return l.startsWith(prefix); });
    };
    EXPECT_TRUE(logged(QString::asprintf("#1: fit support: inliers=%d,", rough).toLatin1().constData()));
    EXPECT_TRUE(logged(QString::asprintf("#1: refined fit support: inliers=%d,", r.inliers).toLatin1().constData()));
    EXPECT_TRUE(logged("#1: the least-squares fit is less supported, the searched fit is kept"));
}
