// Calibration lookup and interpolation: the Debian EF 24-70 entry and a
// synthetic lens file written here.
#include <gtest/gtest.h>

#include "app/log.h"
#include "lens/lenscalib.h"
#include "lens/lensfundb.h"

#include "common/test_util.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Linear search on the exact model string; the result points into db.cameras, and nullptr means no
// camera has that model.
const lensfunCamera_t* findCamera(const lensfunDb& db, const QString& model)
{
    for (const lensfunCamera_t& c : db.cameras)
        if (c.model == model)
            return &c;
    return nullptr;
}

// A negative crop factor, the default -1, accepts any crop factor, so the first element with the
// model wins; any other value must match exactly, which is how the tests pick one of the three
// Twin elements.
const lensfunLens_t* findLens(const lensfunDb& db, const QString& model, double cropfactor = -1)
{
    for (const lensfunLens_t& l : db.lenses)
        if (l.model == model && (cropfactor < 0 || l.cropfactor == cropfactor))
            return &l;
    return nullptr;
}

// Each lens covers one case: Poly 10-20mm has poly3 distortion at 10, 14 and 20 mm for the focal
// spline and pa vignetting at two apertures for the weighting; the three Twin elements differ only
// in crop factor and k1, so k1 shows which one was chosen; the two Tca lenses carry TCA alone;
// Rectilinear has the Generic maker; Bare has no calibration at all.
const char* const syntheticXml = R"(<?xml version="1.0"?>
<lensdatabase>
  <camera><maker>Test</maker><model>Cam15</model><mount>M</mount><cropfactor>1.5</cropfactor></camera>
  <lens>
    <maker>Test</maker><model>Poly 10-20mm</model><mount>M</mount><cropfactor>1.0</cropfactor>
    <aspect-ratio>4:3</aspect-ratio>
    <calibration>
      <distortion model="poly3" focal="10" k1="0.01"/>
      <distortion model="poly3" focal="14" k1="0.02"/>
      <distortion model="poly3" focal="20" k1="0.05"/>
      <vignetting model="pa" focal="14" aperture="8" distance="1000" k1="-0.3" k2="0.1" k3="-0.05"/>
      <vignetting model="pa" focal="14" aperture="4" distance="1000" k1="-0.5" k2="0.2" k3="-0.1"/>
      <vignetting model="pa" focal="20" aperture="8" distance="1000" k1="-0.2" k2="0.05" k3="0"/>
    </calibration>
  </lens>
  <lens><maker>Test</maker><model>Twin</model><cropfactor>1.0</cropfactor>
    <calibration><distortion model="poly3" focal="20" k1="0.1"/></calibration></lens>
  <lens><maker>Test</maker><model>Twin</model><cropfactor>1.5</cropfactor>
    <calibration><distortion model="poly3" focal="20" k1="0.2"/></calibration></lens>
  <lens><maker>Test</maker><model>Twin</model><cropfactor>2.0</cropfactor>
    <calibration><distortion model="poly3" focal="20" k1="0.3"/></calibration></lens>
  <lens><maker>Test</maker><model>Tca only</model><cropfactor>1.5</cropfactor>
    <calibration><tca model="linear" focal="20" r="1.002" b="0.998"/></calibration></lens>
  <lens><maker>Test</maker><model>Tca poly3</model><cropfactor>1.5</cropfactor>
    <calibration>
      <tca model="poly3" focal="20" br="0.0004" cr="0.001" vr="1.0002" bb="-0.0001" cb="-0.002" vb="0.9996"/>
      <tca model="poly3" focal="30" br="0.0002" vr="1.0001" bb="0.0003" vb="0.9998"/>
    </calibration></lens>
  <lens><maker>Generic</maker><model>Rectilinear</model><cropfactor>1.0</cropfactor>
    <calibration><distortion model="poly5" focal="20" k1="-0.05" k2="0.02"/></calibration></lens>
  <lens><maker>Test</maker><model>Bare</model><cropfactor>1.5</cropfactor></lens>
</lensdatabase>
)";

// Every test gets a fresh temporary folder whose only database file is the synthetic one, and the
// Cam15 camera, crop factor 1.5, that each lookup uses.
class LensCalibSynthetic : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(tmp.path() + "/db"));
        ASSERT_TRUE(testutil::writeFile(tmp.path() + "/db/syn.xml", syntheticXml));
        // No user folder is given, so every record comes from syn.xml.
        db = std::make_unique<lensfunDb>(tmp.path() + "/db", QString());
        ASSERT_TRUE(db->load());
        camera = findCamera(*db, "Cam15");
        ASSERT_NE(camera, nullptr);
    }
    // Passes the fixture's camera and its four range fields, so after each call a test can read
    // the focal and aperture ranges the lookup reported; returns what getInterpolatedCalibData
    // returns.
    bool lookup(const lensfunLens_t* lens, double focal, double aperture, lensCalibData_t* out)
    {
        return getInterpolatedCalibData(db.get(), camera, lens, out, &minFocal, &maxFocal, focal, aperture,
                                        &minAperture, &maxAperture);
    }
    QTemporaryDir tmp;
    std::unique_ptr<lensfunDb> db;
    const lensfunCamera_t* camera = nullptr;
    // Overwritten by each lookup; for a lens with no calibration they come back as 999 and 1, a
    // minimum above the maximum.
    double minFocal = 0, maxFocal = 0, minAperture = 0, maxAperture = 0;
};

} // namespace

// Reads the installed lensfun data in place; the coefficients are checked as exact values, so at
// 24 mm the lookup must return a stored entry without blending it.
TEST(LensCalib, DebianCanonEf24To70At24mm)
{
    lensfunDb db("/usr/share/lensfun/version_1", QString());
    ASSERT_TRUE(db.load());
    const lensfunCamera_t* camera = findCamera(db, "Canon EOS 5D Mark III");
    const lensfunLens_t* lens = findLens(db, "Canon EF 24-70mm f/2.8L USM");
    ASSERT_TRUE(camera && lens);
    double fMin = 0, fMax = 0, aMin = 0, aMax = 0;
    lensCalibData_t calib;
    // A value the lookup must replace; it writes the crop ratio, 1.0 here, checked below.
    calib.cropRatio = 7.0;
    ASSERT_TRUE(getInterpolatedCalibData(&db, camera, lens, &calib, &fMin, &fMax, 24.0, 8.0, &aMin, &aMax));
    EXPECT_TRUE(calib.lens.enabled);
    // Distortion model numbers as these tests check them: 0 ptlens, 1 poly3, 2 poly5, and -1 where
    // the lens has no entry of that kind.
    EXPECT_EQ(calib.lens.model, 0);
    EXPECT_DOUBLE_EQ(calib.lens.ptlens.a, 0.015298);
    EXPECT_DOUBLE_EQ(calib.lens.ptlens.b, -0.039413);
    EXPECT_EQ(calib.lens.ptlens.c, 0.0);
    EXPECT_EQ(calib.lens.ptlens.focal, 24.0);
    // This lens has no TCA entry, so the model stays -1 and the correction stays off.
    EXPECT_EQ(calib.tca.model, -1);
    EXPECT_FALSE(calib.tca.enabled);
    EXPECT_EQ(calib.vignetting.model, 0);
    EXPECT_DOUBLE_EQ(calib.vignetting.pa.k1, -0.4941);
    EXPECT_DOUBLE_EQ(calib.vignetting.pa.k2, 0.1835);
    EXPECT_DOUBLE_EQ(calib.vignetting.pa.k3, -0.1135);
    EXPECT_EQ(calib.vignetting.pa.distance, 1000.0);
    // The ranges the lookup reports for this lens: 24 to 70 mm and f/2.8 to f/22.
    EXPECT_EQ(fMin, 24.0);
    EXPECT_EQ(fMax, 70.0);
    EXPECT_EQ(aMin, 2.8);
    EXPECT_EQ(aMax, 22.0);
    EXPECT_EQ(calib.cropRatio, 1.0);
    EXPECT_EQ(calib.lens.aspectRatio, 1.5);

    // A second lookup (cached parse) gives the same record.
    lensCalibData_t again;
    // Null pointers for all four ranges are accepted; the call must still fill the record the same
    // way as the first.
    ASSERT_TRUE(getInterpolatedCalibData(&db, camera, lens, &again, nullptr, nullptr, 24.0, 8.0, nullptr, nullptr));
    EXPECT_EQ(again.lens.ptlens_list.size(), calib.lens.ptlens_list.size());
    EXPECT_EQ(again.vignetting.pa.k1, calib.vignetting.pa.k1);
    EXPECT_EQ(again.lens.ptlens.a, calib.lens.ptlens.a);
}

TEST_F(LensCalibSynthetic, SplineAcrossFocalLengths)
{
    const lensfunLens_t* lens = findLens(*db, "Poly 10-20mm");
    ASSERT_NE(lens, nullptr);
    const double k10 = 0.01, k14 = 0.02, k20 = 0.05;
    // At 12: N1 = 14 (t = 0), N2 = 10 (t = 1), N0 = 20, no N3.
    const double t1 = (k10 - k20) / 2.0, t2 = k10 - k14;
    const double at12 = 0.5 * k14 + 0.125 * t1 + 0.5 * k10 - 0.125 * t2;
    struct row_t {
        double focal;
        double k1;
    };
    // 14.05 and 13.95 lie 0.05 mm from the 14 mm entry and must return it exactly; 8, 30 and 0 lie
    // outside 10-20 mm and take the nearest end entry; 20 is itself an entry.
    const row_t rows[] = {{14.05, k14}, {13.95, k14}, {12.0, at12}, {8.0, k10}, {30.0, k20}, {0.0, k10}, {20.0, k20}};
    for (const row_t& r : rows) {
        lensCalibData_t calib;
        ASSERT_TRUE(lookup(lens, r.focal, 8.0, &calib)) << r.focal;
        EXPECT_EQ(calib.lens.model, 1);
        EXPECT_NEAR(calib.lens.poly3.k1, r.k1, 1e-15) << r.focal;
        // The record keeps the focal length asked for, such as 14.05, not that of the entry used.
        EXPECT_EQ(calib.lens.poly3.focal, r.focal);
        // Empty lists take their neutral values.
        EXPECT_EQ(calib.lens.ptlens.a, 0.0);
        EXPECT_EQ(calib.tca.linear.kr, 1.0);
        EXPECT_EQ(calib.tca.poly3.vb, 1.0);
    }
    // The calibration entries span 10 to 20 mm and apertures 4 to 8, and the reported ranges
    // follow them.
    EXPECT_EQ(minFocal, 10.0);
    EXPECT_EQ(maxFocal, 20.0);
    EXPECT_EQ(minAperture, 4.0);
    EXPECT_EQ(maxAperture, 8.0);
}

TEST_F(LensCalibSynthetic, VignettingWeighting)
{
    const lensfunLens_t* lens = findLens(*db, "Poly 10-20mm");
    lensCalibData_t calib;
    // 14 mm at f/8 matches an entry exactly, so its three coefficients come back unchanged.
    ASSERT_TRUE(lookup(lens, 14.0, 8.0, &calib));
    EXPECT_EQ(calib.vignetting.pa.k1, -0.3);
    EXPECT_EQ(calib.vignetting.pa.k2, 0.1);
    EXPECT_EQ(calib.vignetting.pa.k3, -0.05);
    EXPECT_EQ(calib.vignetting.pa.aperture, 8.0);

    // Aperture 0: every distance is infinite, so no correction.
    ASSERT_TRUE(lookup(lens, 14.0, 0.0, &calib));
    EXPECT_TRUE(calib.vignetting.enabled);
    EXPECT_EQ(calib.vignetting.pa.k1, 0.0);
    EXPECT_EQ(calib.vignetting.pa.k2, 0.0);
    EXPECT_EQ(calib.vignetting.pa.k3, 0.0);

    // Between entries: inverse-distance weights, the nearest dominating.
    ASSERT_TRUE(lookup(lens, 14.0, 5.6, &calib));
    // f/5.6 lies between the f/4 entry (k1 -0.5) and the f/8 one (k1 -0.3) at the same focal
    // length, so k1 must fall strictly between them.
    EXPECT_LT(calib.vignetting.pa.k1, -0.3);
    EXPECT_GT(calib.vignetting.pa.k1, -0.5);
}

TEST_F(LensCalibSynthetic, CropRatiosAndDuplicateLenses)
{
    lensCalibData_t calib;
    // The crop ratio is the lens's crop factor over the camera's: 1.0 / 1.5 for this lens on
    // Cam15; the aspect ratio comes from the lens's 4:3.
    ASSERT_TRUE(lookup(findLens(*db, "Poly 10-20mm"), 14.0, 8.0, &calib));
    EXPECT_NEAR(calib.cropRatio, 1.0 / 1.5, 1e-12);
    EXPECT_NEAR(calib.lens.aspectRatio, 4.0 / 3.0, 1e-12);

    // A Generic lens gets a crop ratio of 1.0 whatever the camera, and its poly5 entry gives model
    // 2.
    ASSERT_TRUE(lookup(findLens(*db, "Rectilinear"), 20.0, 8.0, &calib));
    EXPECT_EQ(calib.cropRatio, 1.0); // Generic
    EXPECT_EQ(calib.lens.model, 2);
    EXPECT_EQ(calib.lens.poly5.k1, -0.05);
    EXPECT_EQ(calib.lens.poly5.k2, 0.02);

    // The lens element whose crop factor is nearest wins; ties go to the later one.
    lensfunLens_t twin = *findLens(*db, "Twin", 1.5);
    ASSERT_TRUE(lookup(&twin, 20.0, 8.0, &calib));
    EXPECT_EQ(calib.lens.poly3.k1, 0.2);
    // 1.75 lies 0.25 from both the 1.5 and the 2.0 element; the tie goes to the later one, whose
    // k1 is 0.3.
    twin.cropfactor = 1.75;
    ASSERT_TRUE(lookup(&twin, 20.0, 8.0, &calib));
    EXPECT_EQ(calib.lens.poly3.k1, 0.3);
    // 0.5 is nearest to the 1.0 element, whose k1 is 0.1.
    twin.cropfactor = 0.5;
    ASSERT_TRUE(lookup(&twin, 20.0, 8.0, &calib));
    EXPECT_EQ(calib.lens.poly3.k1, 0.1);
}

TEST_F(LensCalibSynthetic, PartialAndMissingCalibrations)
{
    lensCalibData_t calib;
    // Only a linear TCA entry: model 0, while distortion and vignetting stay at -1.
    ASSERT_TRUE(lookup(findLens(*db, "Tca only"), 20.0, 8.0, &calib));
    EXPECT_TRUE(calib.tca.enabled);
    EXPECT_EQ(calib.tca.model, 0);
    EXPECT_EQ(calib.tca.linear.kr, 1.002); // "r" stands in for "kr"
    EXPECT_EQ(calib.tca.linear.kb, 0.998);
    EXPECT_EQ(calib.lens.model, -1);
    EXPECT_EQ(calib.vignetting.model, -1);

    // Third-order TCA keeps its linear terms (0 where an entry has none), and
    // the spline carries them between focal lengths like the other terms.
    struct tca_t {
        double focal, br, cr, vr, bb, cb, vb;
    };
    // At 25 mm, halfway between the two entries, every term is the mean of its two values, for
    // example br = (0.0004 + 0.0002) / 2 = 0.0003 and cr = (0.001 + 0) / 2 = 0.0005; with only two
    // entries the expected values lie on a straight line.
    for (const tca_t& t : {tca_t{20, 0.0004, 0.001, 1.0002, -0.0001, -0.002, 0.9996},
                           tca_t{30, 0.0002, 0.0, 1.0001, 0.0003, 0.0, 0.9998},
                           tca_t{25, 0.0003, 0.0005, 1.00015, 0.0001, -0.001, 0.9997}}) {
        ASSERT_TRUE(lookup(findLens(*db, "Tca poly3"), t.focal, 8.0, &calib)) << t.focal;
        EXPECT_EQ(calib.tca.model, 1);
        const lensCalibTcaPoly3_t& q = calib.tca.poly3;
        EXPECT_NEAR(q.br, t.br, 1e-15) << t.focal;
        EXPECT_NEAR(q.cr, t.cr, 1e-15) << t.focal;
        EXPECT_NEAR(q.vr, t.vr, 1e-15) << t.focal;
        EXPECT_NEAR(q.bb, t.bb, 1e-15) << t.focal;
        EXPECT_NEAR(q.cb, t.cb, 1e-15) << t.focal;
        EXPECT_NEAR(q.vb, t.vb, 1e-15) << t.focal;
    }

    // A lens without calibration: false, but the ranges and ratio are set.
    EXPECT_FALSE(lookup(findLens(*db, "Bare"), 20.0, 8.0, &calib));
    // With no entries the ranges come back as 999 and 1, and the ratio is still written: 1.5 over
    // 1.5 gives 1.0.
    EXPECT_EQ(minFocal, 999.0);
    EXPECT_EQ(maxFocal, 1.0);
    EXPECT_EQ(minAperture, 999.0);
    EXPECT_EQ(maxAperture, 1.0);
    EXPECT_EQ(calib.cropRatio, 1.0);
    EXPECT_FALSE(calib.lens.enabled || calib.tca.enabled || calib.vignetting.enabled);

    // Records without a database entry leave the record untouched.
    lensfunLens_t none;
    calib.cropRatio = 0.25;
    calib.lens.model = 1;
    EXPECT_FALSE(lookup(&none, 20.0, 8.0, &calib));
    EXPECT_EQ(calib.cropRatio, 0.25);
    EXPECT_EQ(calib.lens.model, 1);
    // A camera that is not from the database fails as well, and the model set to 1 above is still
    // there afterwards.
    lensfunCamera_t noCamera;
    EXPECT_FALSE(getInterpolatedCalibData(db.get(), &noCamera, findLens(*db, "Twin"), &calib, nullptr, nullptr, 20.0,
                                          8.0, nullptr, nullptr));
    EXPECT_EQ(calib.lens.model, 1);
}

TEST_F(LensCalibSynthetic, UnreadableLensFileFails)
{
    // Copied before the file is rewritten, so the lens record stays as it was loaded.
    const lensfunLens_t lens = *findLens(*db, "Twin", 1.5);
    // The fixture has run no lookup yet, so this lookup reads syn.xml now and meets the truncated
    // XML.
    ASSERT_TRUE(testutil::writeFile(tmp.path() + "/db/syn.xml", "<lensdatabase><lens><model>"));
    QStringList log;
    // Capture is removed right after the call, before the local list goes out of scope.
    setLogCaptureForTests(&log);
    lensCalibData_t calib;
    calib.cropRatio = 0.5;
    const bool found = getInterpolatedCalibData(db.get(), camera, &lens, &calib, nullptr, nullptr, 20.0, 8.0, nullptr,
                                                nullptr);
    setLogCaptureForTests(nullptr);
    EXPECT_FALSE(found);
    EXPECT_EQ(calib.cropRatio, 0.5);
    EXPECT_TRUE(log.contains(QString("XML parsing error: %1\n").arg(tmp.path() + "/db/syn.xml")));
}
