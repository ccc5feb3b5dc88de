// Camera and lens detection on the Debian database and on small files.
#include <gtest/gtest.h>

#include "app/log.h"
#include "core/project.h"
#include "lens/lensdetect.h"
#include "lens/lensfundb.h"

#include "common/acme_lensdb.h"
#include "common/test_util.h"
#include "core/project_fixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <clocale>

namespace {

// Fixture for these tests. Each test builds its own project through projectWith, so the lens
// database can point at the system lensfun data or at a temporary folder the test fills.
class LensDetect : public ProjectFixture {
protected:
    // A project whose database is the given folder (the Debian data when empty).
    processingProject* projectWith(const QString& dbFolder, const QString& userFolder = QString())
    {
        projectServices_t s = services();
        // Both folders are captured by value so the lambda stays usable after this call returns.
        s.makeLensDb = [dbFolder, userFolder](const QString&, const QString&) {
            return new lensfunDb(dbFolder, userFolder);
        };
        project = std::make_unique<processingProject>(s);
        return project.get();
    }
    // Returns the index of the first camera whose model equals the text exactly, or -1 when there
    // is none. It reads project->lensDb, so projectWith must have been called first.
    int cameraIndex(const QString& model) const
    {
        const QList<lensfunCamera_t>& c = project->lensDb->cameras;
        for (int i = 0; i < c.size(); ++i)
            if (c[i].model == model)
                return i;
        return -1;
    }
};

} // namespace

// Pins exact scores for a maker, a candidate and a searched name. These include the zero score
// when no word is shared and a case-insensitive match that scores 0.5.
TEST(LensDetectText, ModelSimilarityExamples)
{
    EXPECT_DOUBLE_EQ(modelSimilarity("Canon", "Canon EOS 5D", "Canon EOS 5D Mark III"), 1.7);
    EXPECT_DOUBLE_EQ(modelSimilarity("Canon", "Canon EOS 5D Mark III", "Canon EOS 5D Mark III"), 2.5);
    EXPECT_DOUBLE_EQ(modelSimilarity("Canon", "Canon EF 24-70mm f/2.8L", "Canon EF 24-70mm f/2.8L USM"), 2.1);
    EXPECT_DOUBLE_EQ(modelSimilarity("Canon", "Canon EF 24-105mm f/4L IS USM", "Canon EF 24-70mm f/2.8L USM"), 1.475);
    EXPECT_DOUBLE_EQ(modelSimilarity("Nikon", "alpha beta", "gamma"), 0.0);
    EXPECT_DOUBLE_EQ(modelSimilarity("gamma", "alpha beta", "GAMMA"), 0.5);
}

// Each row gives a lens name, the expected return value and the expected minimum and maximum focal
// lengths.
TEST(LensDetectText, FocalRangeFromNameTable)
{
    struct row_t {
        const char* name;
        bool ok;
        int min, max;
    };
    // Rows that fail expect the -7 sentinel back, so on failure both outputs are left untouched.
    // "Zoom 4.5-5.6mm" expects 4 and 5, so fractional focal lengths are cut to whole numbers.
    // "Tele 2 0 0 mm" expects 200, so spaces between digits are skipped.
    const row_t rows[] = {
        {"Canon EF 70-200mm f/2.8L IS II USM", true, 70, 200},
        {"Sigma 18-35mm F1.8 DC HSM", true, 18, 35},
        {"Olympus M.14-42mm F3.5-5.6", true, 14, 42},
        {"Canon EF 50mm f/1.8 STM", true, 50, 50},
        {"Zoom 4.5-5.6mm", true, 4, 5},
        {"Nikkor f/2.8", false, -7, -7},
        {"..5mm", true, 0, 0},
        {"Leica Summilux-M 50mm f/1.4", false, -7, -7},
        {"50MM", false, -7, -7},
        {"mm", false, -7, -7},
        {"Tele 2 0 0 mm", true, 200, 200},
    };
    auto check = [&rows]() {
        for (const row_t& r : rows) {
            // Both outputs start at -7 so that a false return can be told apart from a parsed
            // zero, as in the "..5mm" row.
            int lo = -7, hi = -7;
            const QString name = r.name;
            EXPECT_EQ(focalRangeFromName(name, lo, hi), r.ok) << r.name;
            EXPECT_EQ(lo, r.min) << r.name;
            EXPECT_EQ(hi, r.max) << r.name;
            EXPECT_EQ(name, QString(r.name)); // the caller's text keeps its spaces
        }
    };
    check();
    // The same under a comma-decimal numeric locale, when one is installed.
    const QByteArray saved = std::setlocale(LC_NUMERIC, nullptr);
    // The second locale is tried only if the first is not installed. If neither is installed,
    // setlocale leaves the locale unchanged, so there is nothing to restore and the second pass is
    // skipped.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        check();
        std::setlocale(LC_NUMERIC, saved.constData());
    }
}

// Runs against the installed lensfun data, so it needs /usr/share/lensfun/version_1 on the test
// machine.
TEST_F(LensDetect, DebianCameraAndLenses)
{
    processingProject* p = projectWith("/usr/share/lensfun/version_1");
    ASSERT_FALSE(p->lensDb->cameras.isEmpty());
    int best = -1, fullFrame = -1;
    // The last argument true searches every camera. The full-frame output is filled independently
    // of the best match.
    ASSERT_TRUE(findBestCamera(*p, "Canon EOS 5D Mark III", best, fullFrame, true));
    const lensfunCamera_t camera = p->lensDb->cameras[best];
    EXPECT_EQ(camera.model, "Canon EOS 5D Mark III");
    EXPECT_EQ(fullFrame, cameraIndex("Crop-factor 1.0 (Full Frame)"));
    // The log is checked for the chosen index and its logged score. This ties the verbose
    // candidate listing to the returned index.
    EXPECT_TRUE(logHas(QString::asprintf("SELECTED ID: %d\n", best)));
    EXPECT_FALSE(log.filter(QString::asprintf("-   i=%d, s=2500.000000", best)).isEmpty());

    // The log is cleared so the filters below see only lines from the lens search.
    log.clear();
    int lensIndex = -1;
    QList<int> generic;
    ASSERT_TRUE(findBestLens(*p, camera, "Canon EOS 5D Mark III", "Canon EF 24-70mm f/2.8L USM", lensIndex, generic,
                             true));
    EXPECT_EQ(p->lensDb->lenses[lensIndex].model, "Canon EF 24-70mm f/2.8L USM");
    EXPECT_FALSE(log.filter(QString::asprintf("-   i=%d, s=3500.000000", lensIndex)).isEmpty());
    // The f/2.8L II USM comes later in the file with 3.33 and never becomes a candidate.
    EXPECT_NEAR(modelSimilarity("Canon", "Canon EF 24-70mm f/2.8L II USM", "Canon EF 24-70mm f/2.8L USM") + 1.0,
                3.3333, 1e-4);
    EXPECT_TRUE(log.filter("f/2.8L II USM").isEmpty());
    EXPECT_TRUE(logHas("Camera mount: Canon EF\n"));
    // Generic lenses are collected alongside the best match. Every one of them must come from the
    // maker "Generic", compared without regard to case.
    EXPECT_FALSE(generic.isEmpty());
    for (int g : generic)
        EXPECT_EQ(p->lensDb->lenses[g].maker.toLower(), "generic");

    // A fixed-lens camera finds its own lens by the camera model.
    best = -1;
    // A compact camera has no lens name, so an empty lens text is passed. The lens is then found
    // from the camera model alone.
    ASSERT_TRUE(findBestCamera(*p, "Canon PowerShot G12", best, fullFrame, true));
    const lensfunCamera_t g12 = p->lensDb->cameras[best];
    EXPECT_EQ(g12.model, "Canon PowerShot G12");
    ASSERT_TRUE(g12.compact);
    lensIndex = -1;
    generic.clear();
    ASSERT_TRUE(findBestLens(*p, g12, "Canon PowerShot G12", "", lensIndex, generic, true));
    EXPECT_EQ(p->lensDb->lenses[lensIndex].model, "Canon PowerShot G12 and compatibles (Standard)");

    // Favourites-only search without favourites finds nothing, but reports
    // the full-frame fallback.
    best = -1;
    fullFrame = -1;
    // With false, only user entries and favourites are searched. The fresh database has neither,
    // so best stays -1 while the full-frame index is still reported.
    EXPECT_FALSE(findBestCamera(*p, "Canon EOS 5D Mark III", best, fullFrame, false));
    EXPECT_EQ(best, -1);
    // value() returns an empty camera for an out-of-range index. A missing full-frame entry
    // therefore fails here on its model text instead of crashing.
    EXPECT_EQ(p->lensDb->cameras.value(fullFrame).model, "Crop-factor 1.0 (Full Frame)");
    lensIndex = -1;
    EXPECT_FALSE(findBestLens(*p, camera, "x", "Canon EF 24-70mm f/2.8L USM", lensIndex, generic, false));
    EXPECT_EQ(lensIndex, -1);
    // An unknown lens name scores nothing.
    EXPECT_FALSE(findBestLens(*p, camera, "x", "Unknown 24-70mm", lensIndex, generic, true));
}

// Checks that automatic detection rejects cameras that only partly match. It also checks that it
// keeps exact matches, including models listed under a different maker name.
TEST_F(LensDetect, AutomaticDetectionNeedsAnExactCameraMatch)
{
    // Metadata texts as the metadata tool gives them for real cameras.
    processingProject* p = projectWith("/usr/share/lensfun/version_1");
    struct row_t {
        const char* what;
        const char* camera;
        const char* lens;
        const char* wantCamera; // "" for none
        const char* wantLens;
    };
    // An empty wantCamera means no camera may be chosen. An empty wantLens means the call must
    // return false.
    const row_t rows[] = {
        {"phone, partly like the Fujifilm IS Pro", "iPhone 12 Pro", "iPhone 12 Pro back triple camera 6mm f/2", "", ""},
        {"phone, partly like the Minolta DiMAGE 7", "Pixel 7", "Pixel 7 back camera 6.81mm f/1.85", "", ""},
        {"phone, partly like the iPhone XS", "iPhone X", "iPhone X back dual camera 4mm f/1.8", "", ""},
        {"phone, no common word", "SM-G991B", "Samsung Galaxy S21 Rear Camera", "", ""},
        {"DSLR without lens data", "NIKON D750", "Unknown (-1)", "Nikon D750", ""},
        {"DSLR and lens", "Canon EOS 5D Mark III", "Canon EF 24-70mm f/2.8L II USM", "Canon EOS 5D Mark III",
         "Canon EF 24-70mm f/2.8L II USM"},
        {"DSLR and lens", "NIKON D7000", "AF-S DX Zoom-Nikkor 18-105mm f/3.5-5.6G ED VR", "Nikon D7000",
         "Nikon AF-S DX Zoom-Nikkor 18-105mm f/3.5-5.6G ED VR"},
        {"listed under Ricoh", "PENTAX K-3 II", "smc PENTAX-DA 18-55mm F3.5-5.6 AL WR", "Pentax K-3 II",
         "smc Pentax-DA 18-55mm f/3.5-5.6 AL II L WR"},
        {"listed under Konica Minolta", "DYNAX 7D", "Minolta AF 28-75mm F2.8 (D)", "Dynax 7D",
         "Minolta AF 28-75mm F2.8 (D)"},
        {"fixed-lens camera", "Canon PowerShot G7 X Mark II", "Generic", "Canon PowerShot G7 X Mark II",
         "Canon G7 X and compatibles"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.what << ": " << r.camera << " / " << r.lens);
        // Both outputs start at -7. An untouched output would therefore fail the comparisons
        // below, since the expected values are -1 or real indices.
        int camera = -7, lens = -7;
        const bool both = detectCameraAndLensAutomatic(*p, r.camera, r.lens, true, camera, lens);
        EXPECT_EQ(both, *r.wantLens != 0);
        // A negative camera index maps to an empty model, which matches the "" rows.
        EXPECT_EQ(camera >= 0 ? p->lensDb->cameras[camera].model : QString(), QString(r.wantCamera));
        EXPECT_EQ(lens >= 0 ? p->lensDb->lenses[lens].model : QString(), QString(r.wantLens));
        // When no camera is accepted, the lens output must still be set, and set to exactly -1.
        if (!*r.wantCamera) {
            EXPECT_EQ(lens, -1);
        }
    }
    // The dialog's own detection still offers its best guess for a phone.
    int best = -1, fullFrame = -1;
    double score = 0;
    // The optional score pointer exposes the best camera score. The dialog's search returns true
    // for a phone even though the score is under lensAutoMinCameraScore, the bar the automatic
    // stage applies.
    ASSERT_TRUE(findBestCamera(*p, "iPhone 12 Pro", best, fullFrame, true, &score));
    EXPECT_EQ(p->lensDb->cameras[best].model, "IS Pro");
    EXPECT_LT(score, lensAutoMinCameraScore);
    // The automatic stage above logs why it rejected the phone. This line is asserted from the
    // earlier loop's output, because the log was not cleared in between.
    EXPECT_FALSE(log.filter("Camera 'iPhone 12 Pro' not accepted: best match 'IS Pro' scores").isEmpty());
}

TEST_F(LensDetect, AutomaticDetectionNeedsTheLensNamed)
{
    // Lens names as older bodies write them. The dialog's own detection still
    // offers its candidates; only the automatic stage refuses them.
    processingProject* p = projectWith("/usr/share/lensfun/version_1");
    const QList<lensfunLens_t>& lenses = p->lensDb->lenses;
    // The expected lens for the Sigma row depends on whether the installed database holds that
    // Sigma at all. Without it, the row expects no lens.
    bool haveSigma = false;
    for (const lensfunLens_t& l : lenses)
        haveSigma = haveSigma || l.model.startsWith("Sigma 10-20mm f/4-5.6 EX DC");
    struct row_t {
        const char* what;
        const char* camera;
        const char* lens;
        const char* wantLens; // "" for none
        bool dialogHasOne;
    };
    const row_t rows[] = {
        {"a focal range alone", "Canon EOS 400D DIGITAL", "18.0 - 55.0 mm", "", true},
        {"a focal range alone, as the metadata tool's lens id", "Canon EOS 400D DIGITAL", "18.0-55.0mm", "", true},
        {"the aperture decides between two Sigmas", "PENTAX K-5", "Sigma AF 10-20mm F4-5.6 EX DC",
         haveSigma ? "Sigma 10-20mm f/4-5.6 EX DC HSM" : "", true},
        {"an aperture that fits no such lens", "PENTAX K-5", "Sigma AF 10-20mm F2.8 EX DC", "", true},
        {"named lens (control)", "NIKON D70", "AF-S DX Zoom-Nikkor 18-70mm f/3.5-4.5G IF-ED",
         "Nikon AF-S DX Zoom-Nikkor 18-70mm f/3.5-4.5G IF-ED", true},
        {"named lens, aperture as 1:n", "NIKON D70", "AF-S DX Zoom-Nikkor 18-70mm 1:3.5-4.5G IF-ED",
         "Nikon AF-S DX Zoom-Nikkor 18-70mm f/3.5-4.5G IF-ED", true},
        {"model words inside the focal word", "Canon EOS 5D Mark III", "EF24-70mm f/2.8L USM",
         "Canon EF 24-70mm f/2.8L USM", true},
        {"named lens on a smaller frame", "Canon EOS 400D DIGITAL", "EF-S18-55mm f/3.5-5.6 IS II",
         "Canon EF-S 18-55mm f/3.5-5.6 IS II", true},
    };
    // In every row a camera must be found, so only lens acceptance varies between rows.
    for (const row_t& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.what << ": " << r.camera << " / " << r.lens);
        log.clear();
        int camera = -7, lens = -7;
        bool refused = false;
        // The refused flag must be set exactly when the call returns false, as checked below.
        const bool both = detectCameraAndLensAutomatic(*p, r.camera, r.lens, true, camera, lens, &refused);
        ASSERT_GE(camera, 0);
        EXPECT_EQ(both, *r.wantLens != 0);
        EXPECT_EQ(lens >= 0 ? lenses[lens].model.toStdString() : std::string(), r.wantLens);
        EXPECT_EQ(refused, !both);
        // An accepted lens may be made for a larger sensor than the camera, but not a smaller one.
        // The lens crop factor may exceed the camera's by at most 1 percent.
        if (lens >= 0) {
            EXPECT_LE(lenses[lens].cropfactor, p->lensDb->cameras[camera].cropfactor * 1.01);
        }
        // The dialog's candidate list is what it was.
        int dialogLens = -1;
        QList<int> generic;
        EXPECT_EQ(findBestLens(*p, p->lensDb->cameras[camera], r.camera, r.lens, dialogLens, generic, true),
                  r.dialogHasOne);
    }
}

// Writes a small database with pairs of equally matching lenses. It checks when their calibrations
// allow an automatic choice and when the call must refuse.
TEST_F(LensDetect, EqualMatchesAreToldApartByCalibration)
{
    // Lenses that match a name equally: their calibrations decide, not their
    // names. Terms as the database writes them; one entry lists the same
    // terms in another order and spelling.
    const QByteArray dist1 = "<distortion model=\"poly3\" focal=\"10\" k1=\"-0.01\"/>\n";
    // These are the same distortion terms as dist1 with attributes reordered and numbers respelt,
    // for example 10.0 and -0.010. They must compare equal to dist1.
    const QByteArray dist1Respelt = "<distortion focal=\"10.0\" k1=\"-0.010\" model=\"poly3\"/>\n";
    const QByteArray dist2 = "<distortion model=\"poly3\" focal=\"10\" k1=\"-0.02\"/>\n";
    const QByteArray tca1 = "<tca model=\"linear\" focal=\"10\" kr=\"1.0002\" kb=\"0.9998\"/>\n";
    const QByteArray tca2 = "<tca model=\"linear\" focal=\"10\" kr=\"1.0003\" kb=\"0.9998\"/>\n";
    // Builds a vignetting entry in which only k1 varies. Rows compare "-0.3" against "-0.30"
    // (treated as equal) and against "-0.4" (different).
    auto vig = [](const char* k1) {
        return QByteArray("<vignetting model=\"pa\" focal=\"10\" aperture=\"4\" distance=\"10\" k1=\"") + k1 +
               "\" k2=\"0.1\" k3=\"0\"/>\n";
    };
    using acmelensdb::lens;
    const QString dbDir = lensFolder.path() + "/acme";
    ASSERT_TRUE(testutil::writeFile(
        dbDir + "/acme.xml",
        acmelensdb::database(lens("Acme Wide 10mm f/4 A", dist1)                               // 0
                             + lens("Acme Wide 10mm f/4 B", dist2)                             // 1
                             + lens("Acme Tele 100mm f/4", dist1 + tca1 + vig("-0.3"))         // 2
                             + lens("Acme Tele 100mm f/4", vig("-0.30") + tca1 + dist1Respelt) // 3
                             + lens("Acme Tele 100mm f/4", dist2, "1.6")                       // 4
                             + lens("Acme Macro 60mm f/2.8", dist1 + tca1 + vig("-0.3"))       // 5
                             + lens("Acme Macro 60mm f/2.8", dist1 + tca1 + vig("-0.4"))       // 6
                             + lens("Acme Zoom 24-70mm f/2.8 I", dist1 + tca1)                 // 7
                             + lens("Acme Zoom 24-70mm f/2.8 II", tca1 + dist1)                // 8
                             + lens("Acme Fish 8mm f/3.5", tca1)                               // 9
                             + lens("Acme Fish 8mm f/3.5", tca2)                               // 10
                             + lens("Acme Street 35mm f/2", dist1)                             // 11
                             + lens("Acme Street 35mm f/2", dist2, "0.8")                      // 12
                             + lens("Acme Bare 50mm f/2 A")                                    // 13
                             + lens("Acme Bare 50mm f/2 B"))));                                // 14
    processingProject* p = projectWith(dbDir);
    // All 15 entries must load as separate lenses, including entries with the same name, so the
    // indices in the comments above hold.
    ASSERT_EQ(p->lensDb->lenses.size(), 15);
    struct row_t {
        const char* what;
        const char* lens;
        int want; // -1: undecided
        const char* logLine;
    };
    // Each row gives the chosen lens index or -1, plus a log line to look for where one is given.
    // Where equal calibrations allow a choice, the later index wins: 3 over 2, 8 over 7 and 14
    // over 13. Differing calibrations refuse.
    const row_t rows[] = {
        {"different names, different calibrations", "Acme Wide 10mm f/4", -1,
         "Lens 'Acme Wide 10mm f/4' not accepted: it matches 'Acme Wide 10mm f/4 A' and 'Acme Wide 10mm f/4 B' "
         "equally\n"},
        {"one name twice, one calibration in another order (the entry for a larger frame does not cover the "
         "camera)",
         "Acme Tele 100mm f/4", 3, nullptr},
        {"one name twice, the vignetting differs", "Acme Macro 60mm f/2.8", -1,
         "Lens 'Acme Macro 60mm f/2.8' not accepted: the database lists 'Acme Macro 60mm f/2.8' twice with "
         "different calibrations\n"},
        {"different names, one calibration", "Acme Zoom 24-70mm f/2.8", 8, nullptr},
        {"one name twice, the chromatic aberration differs", "Acme Fish 8mm f/3.5", -1, nullptr},
        {"one name on two frames: the camera's frame decides", "Acme Street 35mm f/2", 11, nullptr},
        {"different names, neither calibrated", "Acme Bare 50mm f/2", 14, nullptr},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.what << ": " << r.lens);
        log.clear();
        // The camera is expected at index 0 in every row.
        int camera = -7, found = -7;
        bool refused = false;
        EXPECT_EQ(detectCameraAndLensAutomatic(*p, "Acme Zeta One", r.lens, true, camera, found, &refused),
                  r.want >= 0);
        EXPECT_EQ(camera, 0);
        EXPECT_EQ(found, r.want);
        EXPECT_EQ(refused, r.want < 0);
        if (r.logLine) {
            EXPECT_TRUE(logHas(r.logLine));
        }
    }
    // A favourite decides between equals before their calibrations, as in
    // the dialog.
    p->lensDb->lenses[0].favourite = true;
    int camera = -1, found = -1;
    EXPECT_TRUE(detectCameraAndLensAutomatic(*p, "Acme Zeta One", "Acme Wide 10mm f/4", true, camera, found));
    EXPECT_EQ(found, 0);
    // An entry whose file no longer holds it counts as another calibration.
    p->lensDb->lenses[0].favourite = false;
    // The file on disk is rewritten, but p is not rebuilt. The loaded lenses still include "Acme
    // Tele 100mm f/4" while the file no longer does.
    ASSERT_TRUE(testutil::writeFile(dbDir + "/acme.xml", acmelensdb::database(lens("Acme Other 10mm f/4"))));
    EXPECT_FALSE(detectCameraAndLensAutomatic(*p, "Acme Zeta One", "Acme Tele 100mm f/4", true, camera, found));
}

// Builds a database of three cameras named "Acme One" and one named "Acme One Two". It then checks
// the order in which ties are broken.
TEST_F(LensDetect, TiesPreferUserThenFavouriteThenLaterIndex)
{
    const QString dbDir = lensFolder.path() + "/db", userDir = lensFolder.path() + "/user";
    // Both folders must exist before the project is built, because the database is given both
    // paths.
    ASSERT_TRUE(QDir().mkpath(dbDir) && QDir().mkpath(userDir));
    auto camera = [](const char* model, int crop) {
        return QByteArray("<camera><maker>Acme</maker><model>") + model + "</model><mount>AM</mount><cropfactor>" +
               QByteArray::number(crop) + "</cropfactor></camera>\n";
    };
    auto lens = [](const char* model, int crop) {
        return QByteArray("<lens><maker>Acme</maker><model>") + model + "</model><mount>AM</mount><cropfactor>" +
               QByteArray::number(crop) + "</cropfactor></lens>\n";
    };
    // One file declares the mount AM and holds all cameras and lenses, each given a different crop
    // factor.
    ASSERT_TRUE(testutil::writeFile(dbDir + "/a.xml",
                                    "<lensdatabase><mount><name>AM</name></mount>" + camera("Acme One", 1) +
                                        camera("Acme One", 2) + camera("Acme One", 3) + camera("Acme One Two", 4) +
                                        lens("Acme 35mm", 1) + lens("Acme 35mm", 2) + lens("Acme 35mm", 3) +
                                        "</lensdatabase>"));
    processingProject* p = projectWith(dbDir, userDir);
    ASSERT_EQ(p->lensDb->cameras.size(), 4);
    lensfunDb* db = p->lensDb;
    int best = -1, ff = -1;
    // Equal scores, no preference: the later database index.
    ASSERT_TRUE(findBestCamera(*p, "Acme One", best, ff, true));
    // The three "Acme One" entries score the same, so the last one, index 2, wins.
    EXPECT_EQ(best, 2);
    // The file has no full-frame camera, so no full-frame index is reported.
    EXPECT_EQ(ff, -1);
    // A favourite beats a later plain entry; a user entry beats a favourite.
    db->cameras[0].favourite = true;
    ASSERT_TRUE(findBestCamera(*p, "Acme One", best, ff, true));
    EXPECT_EQ(best, 0);
    db->cameras[1].userEntry = true;
    ASSERT_TRUE(findBestCamera(*p, "Acme One", best, ff, true));
    EXPECT_EQ(best, 1);
    // Favourites only decide between equal top scores.
    db->cameras[3].favourite = true;
    // The favourite on "Acme One Two" does not help it, because its score is below the tied top.
    // Camera 1 stays chosen.
    ASSERT_TRUE(findBestCamera(*p, "Acme One", best, ff, true));
    EXPECT_EQ(best, 1);
    // Only user entries and favourites when not searching all.
    db->cameras[1].userEntry = false;
    // With user entries off and only favourites searched, the candidates are cameras 0 and 3.
    // Camera 0 scores higher.
    ASSERT_TRUE(findBestCamera(*p, "Acme One", best, ff, false));
    EXPECT_EQ(best, 0);

    // Camera 2 is copied so that later changes to db->cameras do not alter the camera passed in.
    const lensfunCamera_t cam = db->cameras[2];
    int lensIndex = -1;
    QList<int> generic;
    ASSERT_TRUE(findBestLens(*p, cam, "Acme One", "Acme 35mm", lensIndex, generic, true));
    // The three lenses tie, so the last one wins, as with cameras.
    EXPECT_EQ(lensIndex, 2);
    db->lenses[0].favourite = true; // the focal bonus grows too: 2 + 1 + 1
    ASSERT_TRUE(findBestLens(*p, cam, "Acme One", "Acme 35mm", lensIndex, generic, true));
    EXPECT_EQ(lensIndex, 0);
    // The database has no lenses from the maker "Generic", so the generic list stays empty.
    EXPECT_TRUE(generic.isEmpty());
}
