// The lens and alignment pre-stages on a tiny lens database and small photos.
#include <QFile>

#include <cmath>

#include "align/alignmentworker.h"
#include "align/scene.h"
#include "app/textutil.h"
#include "core/batchtask.h"
#include "core/kernels/downsample.h"
#include "hdr/generatehdrworker.h"
#include "hdr/genhdr_project_fixture.h"
#include "hdr/prestages.h"
#include "lens/lenscorrectionworker.h"
#include "core/tonemap/selectivecurve.h"

namespace {

// Adds to the project fixture a lens database written before the project is built, a worker
// carrying detected camera and lens data, textured slot contents and a reader for single slot
// pixels; results collects every finished signal's value in emission order.
class GenHdrPrestageTest : public GenHdrProjectFixture {
protected:
    void SetUp() override
    {
        // Five lens entries: one with all three correction parts, one with no calibration, one
        // with chromatic aberration only, and one model name listed twice with distortion of
        // opposite sign, which the no-correction-data test uses for its duplicate case.
        const QByteArray db = acmeLensDb(
            acmeLens("Acme Prime 50mm f/2",
                     "<distortion model=\"poly3\" focal=\"50\" k1=\"-0.02\"/>\n"
                     "<tca model=\"poly3\" focal=\"50\" vr=\"1.0005\" vb=\"0.9995\"/>\n"
                     "<vignetting model=\"pa\" focal=\"50\" aperture=\"8\" distance=\"10\" k1=\"-0.3\" "
                     "k2=\"0.1\" k3=\"-0.05\"/>\n"
                     "<vignetting model=\"pa\" focal=\"50\" aperture=\"8\" distance=\"1000\" k1=\"-0.3\" "
                     "k2=\"0.1\" k3=\"-0.05\"/>\n")
            + acmeLens("Acme Bare 35mm f/2")
            + acmeLens("Acme Tca 28mm f/2.8",
                       "<tca model=\"poly3\" focal=\"28\" br=\"0.0002\" cr=\"-0.0003\" vr=\"1.0005\" "
                       "bb=\"0.0001\" cb=\"0.0002\" vb=\"0.9995\"/>\n")
            + acmeLens("Acme Twin 85mm f/1.8", "<distortion model=\"poly3\" focal=\"85\" k1=\"-0.01\"/>\n")
            + acmeLens("Acme Twin 85mm f/1.8", "<distortion model=\"poly3\" focal=\"85\" k1=\"0.01\"/>\n"));
        // Must come before the base SetUp, because the project built there loads its lens database
        // from lensFolder; the assertion after it checks that the one camera of the database was
        // read.
        ASSERT_TRUE(testutil::writeFile(lensFolder.path() + "/acme.xml", db));
        GenHdrProjectFixture::SetUp();
        ASSERT_EQ(project->lensDb->cameras.size(), 1);
    }
    void TearDown() override
    {
        // Resets both stage hooks to empty so the next test does not start with lambdas installed
        // here, which capture this test's locals by reference.
        setLensStageHookForTests({});
        setAlignStageHookForTests({});
        GenHdrProjectFixture::TearDown();
    }

    std::unique_ptr<generateHDRworker> makeWorker(int kind, bool defringe)
    {
        // Only the defringe flag and the kind vary between tests; every other constructor argument
        // is fixed as shown.
        auto w = std::make_unique<generateHDRworker>(nullptr, project, defringe, true, kind, 0.0, 2.2, false, false, 2,
                                                     2, 0, 0, 2, 1, false, 0, false, 4, false, QString(), false,
                                                     nullptr, nullptr, 0, 0);
        // Marks the metadata as found for the camera and lens the database lists, so the lens
        // stage can match them; tests override found, camera or lens to reach the other paths.
        w->cameraAndLensInfo.found = true;
        w->cameraAndLensInfo.camera = "Acme Zeta One";
        w->cameraAndLensInfo.lens = "Acme Prime 50mm f/2";
        // One focal length and aperture per photo, 50 mm and f/8, the values the Prime's
        // calibration entries are given for.
        for (int i = 0; i < project->photos.size(); ++i) {
            w->cameraAndLensInfo.focal.push_back(50.0);
            w->cameraAndLensInfo.aperture.push_back(8.0);
        }
        // Records each finished(bool) emission; tests read results.back() for the outcome of the
        // latest run.
        QObject::connect(w.get(), &generateHDRworker::finished, [this](bool s) { results.push_back(s); });
        return w;
    }

    // Textured photos: the alignment tests' scene, photo i shifted by
    // (dx * i, dy * i).
    void addTexturedPhotos(int n, int w, int h, int dx, int dy, bool flat = false)
    {
        // Allocates the project buffers and slot files at w x h; the loop then overwrites each
        // slot 0 with its own pixels.
        addPhotos(n, w, h, true);
        const alignScene_t scene;
        for (int i = 0; i < n; ++i) {
            pyramid_t pyr;
            ASSERT_TRUE(allocPyramid(&pyr, w, h, 1, pyramidTypeU16, 3));
            auto* d = static_cast<uint16_t*>(pyr.levels[0].data);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // flat gives every pixel 30000, leaving nothing to align on; otherwise, with
                    // dx 3 and dy -2, photo 2 samples the scene at (x - 6, y + 4).
                    const double v = flat ? 30000.0 : scene.value(x - dx * i, y - dy * i);
                    for (int c = 0; c < 3; ++c)
                        d[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = uint16_t(std::lround(v));
                }
            // Replaces the grey level addPhotos wrote into slot 0.
            ASSERT_TRUE(project->writeToTempFile(&project->photos[i], 0, &pyr));
            // Exposure matching reads the previews: they show the same photo.
            if (project->photos[i].preview16 != nullptr)
                downsampleImage16(project->previewDivisor, w, h, d, project->photos[i].preview16);
            freePyramid(&pyr);
        }
    }

    // Reads one slot of a photo into a fresh buffer and returns the first channel at (x, y); w and
    // h default to the project's current size, but a slot written before a crop has to be read at
    // its own size, as the lens test does with 96 x 64.
    uint16_t slotValue(int photo, int slot, int x, int y, int w = 0, int h = 0)
    {
        w = w > 0 ? w : project->width;
        h = h > 0 ? h : project->height;
        pyramid_t pyr;
        // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
        // returning void, and this one returns the pixel.
        EXPECT_TRUE(allocPyramid(&pyr, w, h, 1, pyramidTypeU16, 3));
        EXPECT_TRUE(project->readFromTempFile(&project->photos[photo], slot, &pyr));
        // Interleaved RGB: the first channel of pixel (x, y) sits at (y * w + x) * 3.
        const uint16_t v = static_cast<uint16_t*>(pyr.levels[0].data)[(size_t(y) * size_t(w) + size_t(x)) * 3];
        freePyramid(&pyr);
        return v;
    }

    std::vector<bool> results;
};

} // namespace

// Checks helpers that need no project: which parts each lens kind selects, the intersection of
// crop rectangles, and that the defringe hue curve equals a selective curve built from the default
// knee points.
TEST(GenHdrPrestagePieces, KindsCropAndHueCurve)
{
    // Each string reads tca, distortion, vignetting in that order; kind 5, for example, selects
    // tca and distortion only.
    const char* expected[8] = {"---", "tdv", "t--", "-d-", "--v", "td-", "t-v", "-dv"};
    for (int k = 0; k <= 7; ++k) {
        const lensKindParts_t p = lensKindParts(k);
        const QString got = QString(p.tca ? "t" : "-") + (p.distortion ? "d" : "-") + (p.vignetting ? "v" : "-");
        EXPECT_EQ(got, expected[k]) << k;
    }
    // (left, top, right, bottom) as QRect corners.
    const QRect r = intersectCropRects({QRect(QPoint(10, 0), QPoint(990, 700)), QRect(QPoint(0, 12), QPoint(980, 690))});
    // The intersection takes the larger left and top and the smaller right and bottom: max(10, 0)
    // = 10, max(0, 12) = 12, min(990, 980) = 980, min(700, 690) = 690.
    EXPECT_EQ(r, QRect(QPoint(10, 12), QPoint(980, 690)));

    QList<selKneePoints_t*> owned;
    // The knee points come back as heap objects; the loop copies each into a value list and
    // deletes it, so nothing is left allocated.
    defaultHueKneePoints(owned);
    QList<selKneePoints_t> points;
    for (auto* p : owned) {
        points.append(*p);
        delete p;
    }
    // 36000 is 360 x 100, the steps-per-degree count the lens test expects the engine to receive.
    std::vector<double> ref(36000);
    calcSelectiveCurve(2, ref.data(), 36000, points, false);
    // Compares the whole table element by element, so any differing entry fails.
    EXPECT_EQ(defringeHueCurve(), ref);
}

// Runs the lens stage once for each kind from 1 to 7 and reads, through the hook, what the
// correction engine was handed.
TEST_F(GenHdrPrestageTest, LensStageKeepsTheKindsPartsAndSlotOne)
{
    addTexturedPhotos(2, 96, 64, 0, 0);
    // Centre pixel of photo 1 before any correction, compared with slot 1 at the end.
    const uint16_t before = slotValue(1, 0, 48, 32);
    for (int kind = 1; kind <= 7; ++kind) {
        // Start every kind from the uncorrected photos.
        project->lensCorrectionKind = 0;
        bool seen = false;
        lensKindParts_t got;
        double cx = 0, cy = 0, strength = 0;
        int steps = 0;
        bool hue = true;
        // The hook receives the engine the stage set up; it copies the enabled parts of the first
        // photo's calibration, the centre, the hue table settings and the defringe strength.
        setLensStageHookForTests([&](lensCorrectionWorker& e) {
            seen = true;
            got.tca = e.calibData[0]->tca.enabled;
            got.distortion = e.calibData[0]->lens.enabled;
            got.vignetting = e.calibData[0]->vignetting.enabled;
            cx = e.lcCenterX;
            cy = e.lcCenterY;
            steps = e.hueTableStepsPerDegree;
            strength = e.defringeStrength;
            hue = e.hueTable != nullptr;
        });
        auto w = makeWorker(kind, false);
        w->generateHDR_preLensCorrection();
        // ASSERT stops the loop here, because without the hook call the fields below still hold
        // their initial values.
        ASSERT_TRUE(seen) << kind;
        const lensKindParts_t want = lensKindParts(kind);
        EXPECT_EQ(got.tca, want.tca) << kind;
        EXPECT_EQ(got.distortion, want.distortion) << kind;
        EXPECT_EQ(got.vignetting, want.vignetting) << kind;
        EXPECT_EQ(cx, 0.5);
        EXPECT_EQ(cy, 0.5);
        EXPECT_EQ(steps, 100);
        EXPECT_EQ(strength, 2.0);
        // There is no hue table because makeWorker(kind, false) turns defringe off.
        EXPECT_FALSE(hue);
        ASSERT_EQ(results.back(), true) << kind;
        EXPECT_EQ(project->lensCorrectionKind, kind);
        // On success the message names the detected camera and lens and is not a warning.
        EXPECT_EQ(w->errorText, "Detected camera and lens: Acme Zeta One, Acme Prime 50mm f/2");
        EXPECT_FALSE(w->messageIsWarning);
    }
    // Slot 1 still holds the photo as it was before the first correction.
    ASSERT_NE(project->photos[1].tempFiles[1], nullptr);
    // Read at 96 x 64 because slot 1 keeps the photo's size from before correction while the
    // project's width shrinks, as the next check shows.
    EXPECT_EQ(slotValue(1, 1, 48, 32, 96, 64), before);
    EXPECT_LT(project->width, 96);
}

TEST_F(GenHdrPrestageTest, LensStageMessagesAndDefringeOnly)
{
    addTexturedPhotos(2, 96, 64, 0, 0);

    // Flat field with a vignetting kind: a warning notice.
    project->flatFieldApplied = true;
    // Kind 7 includes vignetting, which is what triggers the flat-field notice.
    auto w = makeWorker(7, false);
    w->generateHDR_preLensCorrection();
    // Still a success: the notice is a warning, not a failure.
    EXPECT_TRUE(results.back());
    EXPECT_TRUE(w->messageIsWarning);
    EXPECT_EQ(w->errorText, "Detected camera and lens: Acme Zeta One, Acme Prime 50mm f/2.<br><br>The flat field "
                            "correction has been applied when RAW was imported. Applying vignette correction does no "
                            "longer make sense.");
    project->flatFieldApplied = false;
    project->lensCorrectionKind = 0;

    // Camera found, lens not: not detected; defringe still runs.
    bool defringeRan = false;
    bool autoCrop = true;
    // The same hook serves both runs below and records whether a hue table was set and whether
    // auto crop was on.
    setLensStageHookForTests([&](lensCorrectionWorker& e) {
        defringeRan = e.hueTable != nullptr;
        autoCrop = e.autoCrop;
    });
    // Kind 5 asks for tca and distortion with defringe on, but the lens name below is not in the
    // database.
    w = makeWorker(5, true);
    w->cameraAndLensInfo.lens = "Other 12mm";
    w->generateHDR_preLensCorrection();
    // Reported as a failure even though defringe runs and the project is marked defringed.
    EXPECT_FALSE(results.back());
    EXPECT_EQ(w->errorText, "Camera and lens models cannot be determined. Please try the manual lens correction and "
                            "see the possible options.<br><br>Only defringe will be applied.");
    EXPECT_TRUE(defringeRan);
    EXPECT_FALSE(autoCrop);
    EXPECT_TRUE(project->defringeApplied);
    // The kind stays 0 because no lens correction was applied.
    EXPECT_EQ(project->lensCorrectionKind, 0);

    // Kind 0 with defringe: no detection, no message, success.
    project->defringeApplied = false;
    // Cleared so this run has to set the flag again on its own.
    defringeRan = false;
    w = makeWorker(0, true);
    w->generateHDR_preLensCorrection();
    EXPECT_TRUE(results.back());
    EXPECT_TRUE(w->errorText.isEmpty());
    EXPECT_TRUE(defringeRan);
    // The log records that automatic lens correction was off for this run.
    EXPECT_TRUE(logHas("autoLensCorrectionMode=0, autoFromExifOk=0"));
}

// Each case must leave the pixels, slot 1 and the project's kind unchanged, and must name both
// photos in warnings.
TEST_F(GenHdrPrestageTest, LensStageWithoutCorrectionDataChangesNothing)
{
    addTexturedPhotos(2, 96, 64, 0, 0);
    // No correction data for the photos (metadata without usable values, a
    // lens without calibration, none for the parts asked for, or a lens the
    // database lists twice with different calibrations): nothing runs, no
    // pixel changes, the project is not marked corrected, and every photo is
    // named.
    bool engineRan = false;
    // The hook only flags that the engine was handed work.
    setLensStageHookForTests([&](lensCorrectionWorker&) { engineRan = true; });
    // A case's description, the lens name to report, the kind asked for and whether metadata
    // counts as found.
    struct none_t {
        const char* what;
        const char* lens;
        int kind;
        bool found;
    };
    for (const none_t& c : {none_t{"no metadata", "Acme Prime 50mm f/2", 1, false},
                            none_t{"no calibration", "Acme Bare 35mm f/2", 1, true},
                            none_t{"none for the parts asked for", "Acme Tca 28mm f/2.8", 3, true},
                            none_t{"a focal length that names no lens", "50.0 mm", 1, true},
                            none_t{"one lens name, two calibrations", "Acme Twin 85mm f/1.8", 1, true}}) {
        SCOPED_TRACE(c.what);
        engineRan = false;
        // Taken again in each case, so every case is compared with the slot as the previous case
        // left it.
        const uint16_t before = slotValue(1, 0, 48, 32);
        auto w = makeWorker(c.kind, false);
        // Only the first case turns found off, which models photos without usable metadata.
        w->cameraAndLensInfo.found = c.found;
        w->cameraAndLensInfo.lens = c.lens;
        w->generateHDR_preLensCorrection();
        EXPECT_TRUE(results.back());
        EXPECT_FALSE(engineRan);
        EXPECT_EQ(project->lensCorrectionKind, 0);
        // No copy of the original into slot 1 is made when nothing is corrected.
        EXPECT_EQ(project->photos[1].tempFiles[1], nullptr);
        EXPECT_EQ(slotValue(1, 0, 48, 32), before);
        EXPECT_EQ(w->photoWarnings, QStringList({"No correction data for the lens of photo0.jpg.",
                                                 "No correction data for the lens of photo1.jpg."}));
        EXPECT_TRUE(project->photos[0].notLensCorrected && project->photos[1].notLensCorrected);
        // The log line ends in a newline, while the warning list entry ends in a full stop.
        EXPECT_TRUE(logHas("No correction data for the lens of photo1.jpg\n"));
    }
    // A camera name that only partly matches the database's (a phone's,
    // say) is no detection: the camera-not-found path, no pixel changes.
    {
        engineRan = false;
        // The camera name shares a word with the database's camera but is not equal to it.
        auto w = makeWorker(1, false);
        w->cameraAndLensInfo.camera = "Zeta Phone";
        w->generateHDR_preLensCorrection();
        // Unlike the cases above, this one fails, with the camera-not-found message and without
        // the defringe sentence, since defringe is off.
        EXPECT_FALSE(results.back());
        EXPECT_FALSE(engineRan);
        EXPECT_EQ(w->errorText, "Camera and lens models cannot be determined. Please try the manual lens "
                                "correction and see the possible options.");
        EXPECT_TRUE(logHas("autoLensCorrectionMode=1, autoFromExifOk=0"));
        EXPECT_EQ(project->lensCorrectionKind, 0);
        EXPECT_EQ(project->photos[1].tempFiles[1], nullptr);
    }

    // Kind 2 asks for chromatic aberration only, which the Prime has.
    engineRan = false;
    // The Prime has tca data, so this run reaches the engine and sets the kind, in contrast to the
    // cases above.
    auto w = makeWorker(2, false);
    w->generateHDR_preLensCorrection();
    EXPECT_TRUE(engineRan);
    EXPECT_TRUE(w->photoWarnings.isEmpty());
    EXPECT_EQ(project->lensCorrectionKind, 2);
    EXPECT_FALSE(project->photos[1].notLensCorrected);
}

TEST_F(GenHdrPrestageTest, BatchTaskDecidesAutoCrop)
{
    addTexturedPhotos(2, 96, 64, 0, 0);
    // A batch task whose settings turn auto crop off, made active on the project.
    batchTaskItemSettings_t task;
    task.autoCrop = false;
    project->batchActive = true;
    project->batchTask = &task;
    bool lensCrop = true;
    setLensStageHookForTests([&](lensCorrectionWorker& e) { lensCrop = e.autoCrop; });
    // The worker asks for auto crop, but the test expects the engine to receive the batch task's
    // false.
    auto w = makeWorker(3, false);
    w->autoCropAfterLensCorrection = true;
    w->generateHDR_preLensCorrection();
    EXPECT_FALSE(lensCrop);

    bool alignCrop = true;
    int base = -1, toAlign = 0, type = 0;
    // Captures the crop flag, the base index, the index to align and the transform type the
    // alignment engine receives.
    setAlignStageHookForTests([&](alignmentWorker& a) {
        alignCrop = a.autoCrop;
        base = a.baseIdx;
        toAlign = a.toAlignIdx;
        type = a.transformType;
    });
    // The alignment engine is expected to receive this reference photo as its base.
    project->referencePhoto = 1;
    // Kind 0 skips lens correction, so only the alignment stage runs.
    w = makeWorker(0, false);
    w->autoCropAfterAlignment = true;
    w->generateHDR_preAutoAlign();
    EXPECT_FALSE(alignCrop);
    EXPECT_EQ(base, 1);
    EXPECT_EQ(toAlign, -1);
    EXPECT_EQ(type, 3);
}

TEST_F(GenHdrPrestageTest, AlignmentStageOutcomes)
{
    // Featureless photos cannot be aligned: failure, slots unchanged.
    addTexturedPhotos(3, 160, 120, 0, 0, true);
    // Three flat 160 x 120 photos give nothing to match: failure, project not aligned, and no copy
    // in slot 2.
    auto w = makeWorker(0, false);
    w->generateHDR_preAutoAlign();
    EXPECT_FALSE(results.back());
    EXPECT_FALSE(project->aligned);
    EXPECT_EQ(project->photos[0].tempFiles[2], nullptr);
    // addPhotos appends and numbers photos from 0, so the list is cleared before the next set is
    // added.
    project->photos.clear();

    // Abort set: nothing applied, still success.
    addTexturedPhotos(3, 640, 480, 3, -2);
    // Sets the global abort flag before the run and clears it right after, so later runs in this
    // test are not aborted.
    hdrGenerationAbort.exchange(1);
    w = makeWorker(0, false);
    w->generateHDR_preAutoAlign();
    hdrGenerationAbort.exchange(0);
    EXPECT_TRUE(results.back());
    EXPECT_FALSE(project->aligned);
    EXPECT_EQ(project->photos[2].tempFiles[2], nullptr);

    // Success: aligned, slot 2 holds the old pixels.
    const uint16_t old = slotValue(2, 0, 320, 240);
    w = makeWorker(0, false);
    w->autoCropAfterAlignment = false;
    // Cleared so that, on failure, the printed log holds only this run's lines.
    log.clear();
    w->generateHDR_preAutoAlign();
    EXPECT_TRUE(results.back()) << log.join("").toStdString();
    EXPECT_TRUE(project->aligned) << log.join("").toStdString();
    ASSERT_NE(project->photos[2].tempFiles[2], nullptr);
    EXPECT_EQ(slotValue(2, 2, 320, 240), old);
}

TEST_F(GenHdrPrestageTest, UnalignablePhotoIsNamedAndLeftAsItIs)
{
    // Photo 2 is flat: no fit is supported. The others are aligned, the run
    // goes on, and the warning names it.
    addTexturedPhotos(3, 640, 480, 3, -2);
    // Overwrites photo 2's textured slot 0 with a flat level, so only that photo has nothing to
    // fit.
    writeSlot(2, 0, 30000);
    auto w = makeWorker(0, false);
    w->autoCropAfterAlignment = false;
    w->generateHDR_preAutoAlign();
    EXPECT_TRUE(results.back());
    EXPECT_EQ(w->photoWarnings, QStringList({"Photo photo2.jpg could not be aligned."}));
    EXPECT_TRUE(logHas("Photo photo2.jpg could not be aligned\n"));
    EXPECT_TRUE(project->aligned);
    EXPECT_FALSE(project->photos[0].notAligned);
    EXPECT_FALSE(project->photos[1].notAligned);
    // Only the flat photo is flagged, while photo 0 gets a slot 2 copy.
    EXPECT_TRUE(project->photos[2].notAligned);
    EXPECT_NE(project->photos[0].tempFiles[2], nullptr);
    // The flat photo's slot 0 is left with the value written into it.
    EXPECT_EQ(slotValue(2, 0, 320, 240), 30000);
    project->photos.clear();

    // Nothing but the base aligned: nothing is applied and the project is
    // not marked aligned.
    results.clear();
    // The previous run set aligned; it is reset so this run has to set it on its own.
    project->aligned = false;
    addTexturedPhotos(2, 640, 480, 3, -2);
    // With two photos the reference is (2 - 1) / 2 = 0, so photo 1 is the only photo to align, and
    // it is flat.
    writeSlot(1, 0, 30000);
    w = makeWorker(0, false);
    w->generateHDR_preAutoAlign();
    EXPECT_TRUE(results.back());
    EXPECT_EQ(w->photoWarnings, QStringList({"Photo photo1.jpg could not be aligned."}));
    EXPECT_FALSE(project->aligned);
    EXPECT_TRUE(project->photos[1].notAligned);
    // Neither photo gets a slot 2 copy, because no alignment was applied.
    EXPECT_EQ(project->photos[0].tempFiles[2], nullptr);
    EXPECT_EQ(project->photos[1].tempFiles[2], nullptr);
}
