/*
 * Tests input colour profiles on the intake fixture: the built-in ICC files, profiles generated
 * per colour-space index, the input profile prepared for HDR photos, the warning when a float TIFF
 * yields no profile, the check that all photos in a sequence share one profile description, a
 * forced input profile, and preparation with colour management off. Local helpers read raw bytes,
 * the red gamma and the red colorant through lcms, and write an RGB profile with a chosen
 * description.
 */
#include "core/intake_fixture.h"

#include <QFile>

#include <lcms2.h>

#include "app/textutil.h"
#include "core/color/colormanagement.h"
#include "core/color/colorspaces.h"


namespace {

// The first call with no buffer only reports the size; the second fills the array.
QByteArray profileBytes(cmsHPROFILE p)
{
    cmsUInt32Number n = 0;
    if (!cmsSaveProfileToMem(p, nullptr, &n))
        return QByteArray();
    QByteArray b(int(n), 0);
    cmsSaveProfileToMem(p, b.data(), &n);
    return b;
}

// -1 stands for a profile without a red tone curve.
double redGamma(cmsHPROFILE p)
{
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(p, cmsSigRedTRCTag));
    return curve ? cmsEstimateGamma(curve, 0.01) : -1.0;
}

cmsCIEXYZ redColorant(cmsHPROFILE p)
{
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, cmsSigRedColorantTag));
    return xyz ? *xyz : cmsCIEXYZ{ -1, -1, -1 };
}

// An RGB profile with a chosen description text.
QString writeRgbProfile(const QString& path, const char* description, int index = 1)
{
    cmsHPROFILE p = processingProject::createColorSpaceProfile(index, false);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    EXPECT_TRUE(saveIccProfileToFile(p, path));
    cmsCloseProfile(p);
    return path;
}

} // namespace

using ColorProfilesTest = IntakeFixture;

TEST_F(ColorProfilesTest, BuiltInFilesCarryTheirDescriptionsAndCurves)
{
    const struct {
        const char* file;
        const char* description;
        double gamma;
    } cases[] = { { "sRGB.icm", "sRGB", -1 },
                  { "AdobeRGB1998.icc", "Adobe RGB (1998)", 2.19921875 },
                  { "WideGamutRGB.icc", "Wide Gamut RGB", 2.2 },
                  { "ProPhotoRGB.icm", "ProPhoto RGB", 1.8 },
                  { "ACES2065-1.icc", "ACES 2065-1", 1.0 },
                  { "ACEScg.icc", "ACEScg", 1.0 },
                  { "DCI-P3.icc", "DCI-P3", 2.6 },
                  { "AppleRGB.icc", "Apple RGB", 1.8 },
                  { "ColorMatchRGB.icc", "ColorMatch RGB", 1.8 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        cmsHPROFILE p = loadIccProfileFromFile(builtinProfilePath(c.file));
        ASSERT_NE(p, nullptr);
        QString details;
        EXPECT_EQ(getProfileDescription(p, &details), QString(c.description));
        EXPECT_EQ(cmsGetColorSpace(p), cmsSigRgbData);
        // No model text: the details show "-" in its line.
        EXPECT_EQ(details.split("<br>").value(2), QString("-"));
        if (c.gamma > 0) {
            EXPECT_NEAR(redGamma(p), c.gamma, 0.01);
        }
        cmsCloseProfile(p);
    }
}

TEST_F(ColorProfilesTest, ColorSpaceProfilesFallBackToSrgbAndGoLinear)
{
    // Indexes 0 and 9 give bytes identical to index 1, so an index outside the known range falls
    // back to it.
    cmsHPROFILE p0 = processingProject::createColorSpaceProfile(0, false);
    cmsHPROFILE p1 = processingProject::createColorSpaceProfile(1, false);
    cmsHPROFILE p9 = processingProject::createColorSpaceProfile(9, false);
    ASSERT_TRUE(p0 && p1 && p9);
    EXPECT_EQ(profileBytes(p0), profileBytes(p1));
    EXPECT_EQ(profileBytes(p9), profileBytes(p1));
    EXPECT_NEAR(redGamma(p1), 2.2, 0.01);
    for (cmsHPROFILE p : { p0, p1, p9 })
        cmsCloseProfile(p);
    // Every index, including the out-of-range -1 and 0, gives a linear profile with gamma 1.0.
    for (int i = -1; i <= 8; ++i) {
        cmsHPROFILE lin = processingProject::createLinearColorSpaceProfile(i);
        ASSERT_NE(lin, nullptr) << i;
        EXPECT_NEAR(redGamma(lin), 1.0, 1e-6) << i;
        cmsCloseProfile(lin);
    }
    // Indexes 5 and 6 keep gamma 1.8 when not linear.
    cmsHPROFILE aces = processingProject::createColorSpaceProfile(5, false);
    EXPECT_NEAR(redGamma(aces), 1.8, 0.01);
    cmsCloseProfile(aces);
}

TEST_F(ColorProfilesTest, HdrInputProfileFromChromaticitiesOrBuiltIn)
{
    options->colorManagementEnabled = true;
    makeProject();
    // Pairs of x and y for red, green, blue and then the white point, in the order read below.
    const double chroma[8] = { 0.70, 0.29, 0.17, 0.79, 0.13, 0.05, 0.3127, 0.329 };
    imageInfo_t photo;
    photo.path = makeStub("a.exr");
    photo.profilePath = project->sessionPath + "/~profile0.icc";
    auto selectSpace = [&](int data) { hdrOptions()->values.colorSpace = data; };

    std::copy(chroma, chroma + 8, project->hdrChromaticities);
    project->hdrHasChromaticities = true;
    // Colour-space choice 0 with chromaticities present builds a profile from them.
    selectSpace(0);
    project->prepareInputProfile(&photo, 7);
    cmsHPROFILE p = loadIccProfileFromFile(photo.profilePath);
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(redGamma(p), 2.2, 0.01);
    cmsCIExyY white = { chroma[6], chroma[7], 1.0 };
    cmsCIExyYTRIPLE prim = { { chroma[0], chroma[1], 1.0 }, { chroma[2], chroma[3], 1.0 }, { chroma[4], chroma[5], 1.0 } };
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = { g, g, g };
    cmsHPROFILE expected = cmsCreateRGBProfile(&white, &prim, curves);
    cmsFreeToneCurve(g);
    // The red colorant depends on the primaries and the white point together; 1e-4 allows for the
    // fixed-point numbers stored in the profile.
    const cmsCIEXYZ got = redColorant(p), want = redColorant(expected);
    EXPECT_NEAR(got.X, want.X, 1e-4);
    EXPECT_NEAR(got.Y, want.Y, 1e-4);
    EXPECT_NEAR(got.Z, want.Z, 1e-4);
    cmsCloseProfile(expected);
    cmsCloseProfile(p);

    // Another choice, or no chromaticities: a byte copy of the built-in file.
    const struct {
        bool chroma;
        int space;
        const char* file;
    } cases[] = { { true, 2, "AdobeRGB1998.icc" }, { false, 0, "sRGB.icm" }, { false, 6, "ACEScg.icc" } };
    for (const auto& c : cases) {
        project->hdrHasChromaticities = c.chroma;
        selectSpace(c.space);
        project->prepareInputProfile(&photo, 6);
        EXPECT_EQ(testutil::readFile(photo.profilePath), testutil::readFile(builtinProfilePath(c.file))) << c.file;
    }
}

TEST_F(ColorProfilesTest, FloatTiffWithoutExtractableProfileAssumesSrgb)
{
    options->colorManagementEnabled = true;
    makeProject();
    hdrOptions()->values.colorSpace = 0;
    imageInfo_t photo;
    // The stub holds text rather than a TIFF, so no profile can be taken from it.
    photo.path = makeStub("float.tif", "not a tiff");
    photo.profilePath = project->sessionPath + "/~profile0.icc";
    project->prepareInputProfile(&photo, 1);
    EXPECT_EQ(project->lastMessage, QString("Failed to get color profile embedded in: float.tif. Assuming sRGB."));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxTypes[0], noticeWarning);
    // Only a warning box is shown; no profile file is written for the photo.
    EXPECT_FALSE(QFile::exists(photo.profilePath));
    // Clearing the log first means the check below sees only the line from this call.
    log.clear();
    EXPECT_EQ(project->checkInputProfile(&photo, 0), 0);
    EXPECT_EQ(project->inputProfileName, QString("sRGB"));
    EXPECT_TRUE(log.contains("Input profile: " + builtinProfilePath("sRGB.icm") + "\n"));
}

TEST_F(ColorProfilesTest, SequenceCheckComparesDescriptions)
{
    options->colorManagementEnabled = true;
    makeProject();
    imageInfo_t a, b, c;
    a.profilePath = writeRgbProfile(project->sessionPath + "/~profile0.icc", "Camera A", 1);
    b.profilePath = writeRgbProfile(project->sessionPath + "/~profile1.icc", "Camera B", 1);
    // Same description, other primaries: passes.
    c.profilePath = writeRgbProfile(project->sessionPath + "/~profile2.icc", "Camera A", 3);
    EXPECT_EQ(project->checkInputProfile(&a, 0), 0);
    EXPECT_EQ(project->checkInputProfile(&c, 1), 0);
    // Photo a is checked first; c passes despite index 3 primaries because its description
    // matches, while b differs, gets 2, and has its profile file removed.
    EXPECT_EQ(project->checkInputProfile(&b, 2), 2);
    EXPECT_EQ(project->lastMessage, QString("Color profiles of all photos in the sequence must be the same."));
    EXPECT_FALSE(QFile::exists(b.profilePath));
    EXPECT_TRUE(QFile::exists(c.profilePath));

    // Batch runs keep the text and show no box.
    const size_t shown = boxes.size();
    project->batchActive = true;
    b.profilePath = writeRgbProfile(project->sessionPath + "/~profile1.icc", "Camera B", 1);
    // In a batch the same result comes back, but no new box is added.
    EXPECT_EQ(project->checkInputProfile(&b, 1), 2);
    EXPECT_EQ(boxes.size(), shown);

    // Colour management off: every photo passes, nothing is opened.
    options->colorManagementEnabled = false;
    imageInfo_t none;
    none.profilePath = project->sessionPath + "/missing.icc";
    // With colour management off the check passes even for a file that does not exist.
    EXPECT_EQ(project->checkInputProfile(&none, 1), 0);
}

TEST_F(ColorProfilesTest, ForcedInputProfileWins)
{
    options->colorManagementEnabled = true;
    options->colorManagementInputProfile = 3;
    makeProject();
    imageInfo_t a;
    a.profilePath = writeRgbProfile(project->sessionPath + "/~profile0.icc", "Camera A");
    cmsHPROFILE p = nullptr;
    // Setting 3 makes the built-in Wide Gamut RGB file load in place of the photo's own profile.
    ASSERT_TRUE(project->openInputProfile(a.profilePath, &p));
    EXPECT_EQ(getProfileDescription(p, nullptr), QString("Wide Gamut RGB"));
    cmsCloseProfile(p);
    EXPECT_TRUE(log.contains("Input profile: " + builtinProfilePath("WideGamutRGB.icc") + "\n"));
}

// Colour management is never turned on here, so preparation names no profile and writes no
// ~profile file into the session folder.
TEST_F(ColorProfilesTest, PreparationWithColourManagementOffNamesNoProfile)
{
    makeProject();
    const QString path = makePhoto("a.jpg", 40, 32, 1, "JPG");
    EXPECT_EQ(prepare(path), 0);
    EXPECT_TRUE(last.profilePath.isEmpty());
    EXPECT_TRUE(QDir(sessionDir()).entryList({ "~profile*" }, QDir::Files).isEmpty());
}
