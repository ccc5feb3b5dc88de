// The third-order chromatic-aberration model against liblensfun's own
// modifier, on lenses of the Debian database whose calibration has the
// linear (cr, cb) terms.
#include <gtest/gtest.h>

#include <lensfun/lensfun.h>

#include "lens/lenscalib.h"
#include "lens/lenscorrectionworker.h"
#include "lens/lensfundb.h"

#include "common/test_util.h"

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The test is skipped when this folder does not exist.
const char* const debianLensData = "/usr/share/lensfun/version_1";

struct shift_t {
    double rx = 0, ry = 0, bx = 0, by = 0; // red and blue source position minus the pixel
};

// Where the engine's kernel samples red and blue for a pixel: every channel
// of a ramp source holds 16 * (coordinate + 64), and bilinear sampling of a
// ramp returns the position itself (to 1/16 px after truncation).
struct ramps_t {
    int w, h;
    std::vector<uint16_t> src[2], dst;
    // src[0] ramps along x and src[1] along y, with the same value in all three channels; for
    // example column 100 holds 16 * 164 = 2624, and 2624 / 16 - 64 decodes back to 100.
    ramps_t(int w, int h) : w(w), h(h), dst(size_t(w) * h * 3)
    {
        for (int axis = 0; axis < 2; ++axis) {
            src[axis].resize(dst.size());
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    for (int ch = 0; ch < 3; ++ch)
                        src[axis][(size_t(j) * w + i) * 3 + ch] = uint16_t(16 * ((axis == 0 ? i : j) + 64));
        }
    }
};

shift_t engineShift(const lensCalibData_t& calib, ramps_t& ramps, int x, int y)
{
    // The kernel is run on the single row y, once per ramp; channel 0 of the output gives the red
    // source position and channel 2 the blue one, along that ramp's axis, with the optical centre
    // at (w/2, h/2).
    const int w = ramps.w, h = ramps.h;
    double pos[2][2] = {};
    for (int axis = 0; axis < 2; ++axis) {
        _lensCorrection_threadParams_t p;
        p.width = w;
        p.height = h;
        p.yFrom = y;
        p.yTo = y + 1;
        p.src = ramps.src[axis].data();
        p.dst = ramps.dst.data();
        p.centerX = w / 2;
        p.centerY = h / 2;
        p.calib = &calib;
        _lensCorrection(&p);
        const uint16_t* out = &ramps.dst[(size_t(y) * w + x) * 3];
        pos[axis][0] = out[0] / 16.0 - 64.0;
        pos[axis][1] = out[2] / 16.0 - 64.0;
    }
    return shift_t{pos[0][0] - x, pos[1][0] - y, pos[0][1] - x, pos[1][1] - y};
}

// The same through lfModifier, correcting TCA only.
shift_t lensfunShift(const lfLens* lens, float cameraCrop, float focal, int w, int h, int x, int y)
{
    lfModifier mod(lens, cameraCrop, w, h);
    // Aperture 8, distance 1000 and scale 1, with only LF_MODIFY_TCA asked for; the result must
    // report that TCA correction was set up.
    const int done = mod.Initialize(lens, LF_PF_F32, focal, 8.0f, 1000.0f, 1.0f, lens->Type, LF_MODIFY_TCA, false);
    EXPECT_TRUE(done & LF_MODIFY_TCA);
    float res[6] = {};
    // For one pixel the result holds x and y for red, green and blue in that order, so red is at 0
    // and 1 and blue at 4 and 5.
    EXPECT_TRUE(mod.ApplySubpixelDistortion(float(x), float(y), 1, 1, res));
    return shift_t{res[0] - x, res[1] - y, res[4] - x, res[5] - y};
}

} // namespace

TEST(LensTcaReference, Poly3WithLinearTermsAgreesWithLensfun)
{
    if (!QDir(debianLensData).exists())
        GTEST_SKIP() << "no lens database in " << debianLensData;
    QTemporaryDir user;
    lensfunDb ours(debianLensData, user.path());
    ASSERT_TRUE(ours.load());

    // The unique_ptr calls lf_db_destroy on every exit, including a failed ASSERT; Load() reads
    // liblensfun's own installed database.
    std::unique_ptr<lfDatabase, void (*)(lfDatabase*)> ref(lf_db_new(), &lf_db_destroy);
    ASSERT_EQ(ref->Load(), LF_NO_ERROR);

    struct case_t {
        const char* cameraMaker;
        const char* camera;
        const char* lensMaker;
        const char* lens;
        double focal; // a calibrated focal length: both sides take its entry as it is
    };
    const case_t cases[] = {
        {"Pentax Corporation", "Pentax K20D", "Pentax", "smc Pentax-DA 18-55mm f/3.5-5.6 AL", 21},
        {"Pentax Corporation", "Pentax K20D", "Pentax", "smc Pentax-DA 18-55mm f/3.5-5.6 AL", 23},
        {"Sony", "SLT-A55V", "Sony", "Sony DT 18-55mm f/3.5-5.6 SAM (SAL1855)", 18},
    };
    const int w = 3000, h = 2000;
    ramps_t ramps(w, h);
    for (const case_t& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lens << " @ " << c.focal << " mm");
        const lensfunCamera_t* camera = nullptr;
        const lensfunLens_t* lens = nullptr;
        // If several records match, the last one is used.
        for (const lensfunCamera_t& r : ours.cameras)
            if (r.model == QLatin1String(c.camera))
                camera = &r;
        for (const lensfunLens_t& r : ours.lenses)
            if (r.maker == QLatin1String(c.lensMaker) && r.model == QLatin1String(c.lens))
                lens = &r;
        ASSERT_TRUE(camera && lens);
        lensCalibData_t calib;
        ASSERT_TRUE(getInterpolatedCalibData(&ours, camera, lens, &calib, nullptr, nullptr, c.focal, 8.0, nullptr,
                                             nullptr));
        ASSERT_TRUE(calib.tca.enabled);
        ASSERT_EQ(calib.tca.model, 1);
        // Only lenses whose poly3 TCA has nonzero linear terms cr and cb exercise the case this
        // test covers.
        ASSERT_NE(calib.tca.poly3.cr, 0.0);
        ASSERT_NE(calib.tca.poly3.cb, 0.0);
        // Distortion and vignetting are turned off so that only TCA moves the samples, as with
        // LF_MODIFY_TCA on the liblensfun side.
        calib.lens.enabled = false;
        calib.vignetting.enabled = false;

        const lfLens** found = ref->FindLenses(nullptr, c.lensMaker, c.lens);
        ASSERT_NE(found, nullptr);
        const lfLens* refLens = found[0];
        const lfCamera** cams = ref->FindCameras(c.cameraMaker, c.camera);
        ASSERT_NE(cams, nullptr);
        const float refCrop = cams[0]->CropFactor;
        // Both sides must use the same camera crop factor, or the shifts could not be compared.
        EXPECT_FLOAT_EQ(refCrop, float(camera->cropfactor));

        // The corners, inset so the sampled positions stay inside the photo.
        lensCalibData_t withoutLinear = calib;
        // A copy with the linear terms zeroed, to show below how much they change the result.
        withoutLinear.tca.poly3.cr = withoutLinear.tca.poly3.cb = 0.0;
        double worstOff = 0.0;
        // The 16 px inset keeps the shifted sample positions within the 3000 x 2000 image; the far
        // corners are at w - 17 and h - 17.
        for (auto [x, y] : {std::pair{16, 16}, std::pair{w - 17, 16}, std::pair{16, h - 17}, std::pair{w - 17, h - 17}}) {
            const shift_t a = engineShift(calib, ramps, x, y);
            const shift_t b = lensfunShift(refLens, refCrop, float(c.focal), w, h, x, y);
            EXPECT_NEAR(a.rx, b.rx, 0.3) << x << "," << y;
            EXPECT_NEAR(a.ry, b.ry, 0.3) << x << "," << y;
            EXPECT_NEAR(a.bx, b.bx, 0.3) << x << "," << y;
            EXPECT_NEAR(a.by, b.by, 0.3) << x << "," << y;
            const shift_t d = engineShift(withoutLinear, ramps, x, y);
            // The largest distance, red or blue, between the engine without linear terms and
            // liblensfun over the four corners.
            worstOff = std::max({worstOff, std::hypot(d.rx - b.rx, d.ry - b.ry), std::hypot(d.bx - b.bx, d.by - b.by)});
        }
        // The linear terms matter here: leaving them out misses by far more.
        EXPECT_GT(worstOff, 1.0);
        // The arrays returned by FindCameras and FindLenses are freed with lf_free for each case.
        lf_free(cams);
        lf_free(found);
    }
}
