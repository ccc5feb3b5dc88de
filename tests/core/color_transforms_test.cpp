/*
 * Tests how the project builds its lcms2 colour transforms from a photo's embedded profile and the
 * chosen display profile. Each case starts from IntakeFixture with colour management switched back
 * on, a project, and a photo record whose profile file is a copy of the built-in Adobe RGB profile
 * in the session folder. Cases that need another input profile overwrite that file before calling
 * setupColorTransforms. Results are read back from the project's flags, info strings and transform
 * handles, from the options it rewrites, and from the message texts the fixture captures.
 */
#include "core/intake_fixture.h"

#include <QFile>

#include <lcms2.h>

#include "app/textutil.h"
#include "core/color/colormanagement.h"

namespace {

// Saves a freshly created lcms2 profile to path and closes it, so the caller keeps only the file
// name. A null profile or a failed save is recorded as a test failure, but the path is still
// returned.
QString writeProfile(const QString& path, cmsHPROFILE p)
{
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(saveIccProfileToFile(p, path));
    cmsCloseProfile(p);
    return path;
}

} // namespace

class ColorTransformsTest : public IntakeFixture {
protected:
    void SetUp() override
    {
        IntakeFixture::SetUp();
        // Set after the base SetUp, which switches colour management off for most intake cases.
        options->colorManagementEnabled = true;
        makeProject();
        // The profile file lives under the session path, so the project must exist before this
        // line.
        photo.profilePath = project->sessionPath + "/~profile0.icc";
        QFile::copy(builtinProfilePath("AdobeRGB1998.icc"), photo.profilePath);
    }
    // Record passed to every setupColorTransforms call; only its profilePath is filled in.
    imageInfo_t photo;
};

TEST_F(ColorTransformsTest, OutputProfileChoices)
{
    // An output-profile choice of 7 is replaced by 1, and the display profile reported is sRGB.
    options->colorManagementOutputProfile = 7;
    ASSERT_TRUE(project->setupColorTransforms(&photo));
    EXPECT_EQ(options->colorManagementOutputProfile, 1);
    EXPECT_TRUE(project->monitorProfileInfo.startsWith("<b>sRGB</b>"));
    EXPECT_TRUE(project->colorManagementActive);

    // A custom file that is gone: sRGB, settings repaired, no box.
    options->colorManagementOutputProfile = 0;
    // Choice 0 with a custom path that does not exist: the project falls back to choice 1 and
    // clears the path without showing a box. The log shows that the old transforms were dropped
    // first.
    options->colorManagementCustomMonitorProfile = files.path() + "/gone.icc";
    ASSERT_TRUE(project->setupColorTransforms(&photo));
    EXPECT_EQ(options->colorManagementOutputProfile, 1);
    EXPECT_TRUE(options->colorManagementCustomMonitorProfile.isEmpty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(log.contains("Deleting profile transforms\n"));

    // Choice 4 gives a ColorMatch RGB display, which differs from the Adobe RGB input, so
    // sameProfiles is false and all seven transform handles must be built.
    options->colorManagementOutputProfile = 4;
    ASSERT_TRUE(project->setupColorTransforms(&photo));
    EXPECT_TRUE(project->monitorProfileInfo.startsWith("<b>ColorMatch RGB</b>"));
    EXPECT_TRUE(project->inputProfileInfo.startsWith("<b>Adobe RGB (1998)</b>"));
    EXPECT_FALSE(project->sameProfiles);
    for (cmsHTRANSFORM t : { project->toMonitorRGB8, project->toMonitorBGRA8, project->fromMonitorRGB8,
                             project->toSRGB16, project->toAdobeRGB16, project->toWideGamut16, project->toProPhoto16 })
        EXPECT_NE(t, nullptr);
}

TEST_F(ColorTransformsTest, NonRgbDisplayProfileIsRefused)
{
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    // Grey and Lab profiles are written with lcms2, and each is given in turn as the custom
    // monitor profile.
    const QString grey = writeProfile(files.path() + "/grey.icc", cmsCreateGrayProfile(cmsD50_xyY(), g));
    cmsFreeToneCurve(g);
    const QString lab = writeProfile(files.path() + "/lab.icc", cmsCreateLab4Profile(nullptr));
    for (const QString& file : { grey, lab }) {
        boxes.clear();
        options->colorManagementOutputProfile = 0;
        options->colorManagementCustomMonitorProfile = file;
        EXPECT_FALSE(project->setupColorTransforms(&photo));
        // Both must be refused with the same text, which is shown once and kept as lastMessage.
        // The options are then reset to choice 1 with an empty custom path.
        const QString text = "Error while loading monitor color profile.<br>The color profile is not RGB.<br><br>"
                             + getFileName(file);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], text);
        EXPECT_EQ(project->lastMessage, text);
        EXPECT_EQ(options->colorManagementOutputProfile, 1);
        EXPECT_TRUE(options->colorManagementCustomMonitorProfile.isEmpty());
        EXPECT_FALSE(project->colorManagementActive);
    }
    // Unattended: the same outcome without a box.
    project->batchActive = true;
    boxes.clear();
    options->colorManagementOutputProfile = 0;
    options->colorManagementCustomMonitorProfile = grey;
    EXPECT_FALSE(project->setupColorTransforms(&photo));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(project->lastMessage.contains("The color profile is not RGB."));
}

TEST_F(ColorTransformsTest, MonitorColoursPassThroughWhenProfilesMatch)
{
    const QColor c(200, 30, 90);
    // Inactive.
    EXPECT_EQ(project->toMonitorColor(c), c);
    options->colorManagementOutputProfile = 1;
    QFile::remove(photo.profilePath);
    QFile::copy(builtinProfilePath("sRGB.icm"), photo.profilePath);
    // The input profile is now the built-in sRGB one and the display choice is 1, so sameProfiles
    // is set and both directions return the colour unchanged.
    ASSERT_TRUE(project->setupColorTransforms(&photo));
    EXPECT_TRUE(project->sameProfiles);
    EXPECT_EQ(project->toMonitorColor(c), c);
    EXPECT_EQ(project->fromMonitorColor(c), c);

    // Wide gamut input on an sRGB display: saturated colours change.
    QFile::remove(photo.profilePath);
    QFile::copy(builtinProfilePath("WideGamutRGB.icc"), photo.profilePath);
    ASSERT_TRUE(project->setupColorTransforms(&photo));
    EXPECT_FALSE(project->sameProfiles);
    // A saturated green from Wide Gamut RGB maps to a different value on the sRGB display.
    EXPECT_NE(project->toMonitorColor(QColor(0, 200, 0)), QColor(0, 200, 0));
}

TEST_F(ColorTransformsTest, BlackPointCompensationStillBuildsEveryTransform)
{
    // Black point compensation with intent 1 and display choice 3 must still leave all seven
    // handles non-null.
    options->colorManagementBpCompensation = true;
    options->colorManagementIntent = 1;
    options->colorManagementOutputProfile = 3;
    ASSERT_TRUE(project->setupColorTransforms(&photo));
    for (cmsHTRANSFORM t : { project->toMonitorRGB8, project->toMonitorBGRA8, project->fromMonitorRGB8,
                             project->toSRGB16, project->toAdobeRGB16, project->toWideGamut16, project->toProPhoto16 })
        EXPECT_NE(t, nullptr);
}

TEST_F(ColorTransformsTest, HdrInputTransformLinearisesThroughTheInputProfile)
{
    QFile::remove(photo.profilePath);
    QFile::copy(builtinProfilePath("sRGB.icm"), photo.profilePath);
    cmsHTRANSFORM t = nullptr;
    // The target here is a profile handle and the path is empty. The last call gives a path and a
    // null handle instead. Pixels are float RGB.
    ASSERT_TRUE(project->getProfileTransform(&photo, QString(), processingProject::createLinearColorSpaceProfile(1),
                                             TYPE_RGB_FLT, &t));
    float px[3] = { 1.0f, 0.25f, 0.0f };
    // One pixel is transformed in place.
    cmsDoTransform(t, px, px, 1);
    // Linear sRGB in, linear sRGB out: close to the input.
    EXPECT_NEAR(px[0], 1.0f, 0.02f);
    EXPECT_NEAR(px[1], 0.25f, 0.03f);
    EXPECT_NEAR(px[2], 0.0f, 0.01f);
    // The caller owns the returned transform and deletes it.
    cmsDeleteTransform(t);
    // A target file that cannot be read fails.
    EXPECT_FALSE(project->getProfileTransform(&photo, files.path() + "/none.icc", nullptr, TYPE_RGB_FLT, &t));
}
