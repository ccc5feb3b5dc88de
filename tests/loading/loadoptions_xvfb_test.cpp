// Screenshots of the load-option dialogs on a real X server (1920 x 1200):
// the RAW dialog with the live preview of a scene DNG in its normal layout
// and in the compact layout of a 1280 x 720 screen, the HDR dialog, the FITS
// dialog on a star field with both frames and the master-frame maker.
#include "calib_test_util.h"
#include "loading_test_util.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>

#include "loading/calibframemaker.h"
#include "loading/fitsloadoptions.h"
#include "loading/hdrloadoptions.h"
#include "widgets/pathedit.h"

#include <QLineEdit>
#include <QTreeWidget>
#include "loading/rawloadworkspace.h"
#include "widgets/zoomwidget.h"

using namespace loadtest;

namespace {

class LoadDialogsXvfb : public LoadOptionsTest {
protected:
    void SetUp() override
    {
        LoadOptionsTest::SetUp();
        options->scaleDPI = 1.0;
        options->pixelRatio = 1.0;
        scene = writeDng("scene.dng", sceneSpec(1200, 800));
        second = writeDng("second.dng", sceneSpec(1200, 800));
    }
    // Prepares and shows the dialog for the scene, waits for its preview,
    // picks a sample point and saves a picture of it.
    void showScene(rawLoadOptions* d, const QString& file)
    {
        // Only the scene file is read as the photo; the second file is used just as the other
        // entry of the list given to prepareFor.
        const rawPhoto_t p = readRawPhoto(scene);
        d->toolInfo.wbLevels[2][0] = 1900; // the camera recorded Daylight
        d->sameSettingsCheck->setVisible(true);
        prepareFor(d, p, { scene, second });
        d->show();
        // Waits until the first preview is on screen and its worker is released; the mode change
        // below starts another preview, which the next assert waits for.
        ASSERT_TRUE(waitUntil([d] { return d->workspace->area->imageShown && !d->worker; }));
        // Index 2 is the automatic white balance on a selection, whose box is built around the
        // sample point set below.
        d->whiteBalanceMode->setCurrentIndex(2);
        ASSERT_TRUE(waitUntil([d] { return !d->isPreviewBusy() && !d->worker; }));
        // The sample point is in half-size preview pixels. Multiplying before dividing keeps the
        // fraction: a halfWidth of 600 gives 600 * 3 / 10 = 180, whereas 600 * (3 / 10) would be
        // 0.
        d->workspace->area->samplePointX = p.halfWidth * 3 / 10;
        d->workspace->area->samplePointY = p.halfHeight * 3 / 4;
        // Renders with the new sample point, repaints at once and lets pending events run, so the
        // grab below picks up the new rendering.
        d->workspace->area->render(true);
        d->workspace->area->repaint();
        QCoreApplication::processEvents();
        const QImage shot = d->grab().toImage();
        EXPECT_TRUE(shot.save(file));
    }
    QString scene, second;
};

} // namespace

TEST_F(LoadDialogsXvfb, RawDialogNormalLayout)
{
    // The normal layout is expected only on a screen at least 1000 pixels high; a shorter screen
    // stops the test here rather than failing the layout checks.
    ASSERT_GE(QGuiApplication::primaryScreen()->availableGeometry().height(), 1000);
    // The layout is fixed while the dialog is built, as the check right after construction shows.
    rawLoadOptions d(nullptr, nullptr);
    EXPECT_FALSE(d.compactLayout);
    showScene(&d, "/tmp/brivalo-rawdialog-1920.png");
    EXPECT_TRUE(d.zoom->isFit());
    EXPECT_GE(d.workspace->width(), 700);
    EXPECT_GE(d.workspace->height(), 450);
    EXPECT_TRUE(d.decoderLabel->isVisible());
    EXPECT_TRUE(d.sameSettingsCheck->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The whole window frame, title bar included, must lie inside the available screen area.
    EXPECT_TRUE(screen.contains(d.frameGeometry()));
    d.hide();
}

TEST_F(LoadDialogsXvfb, RawDialogCompactLayout)
{
    // Set before construction, because the constructor picks the layout from this geometry.
    rawLoadOptions::setAvailableGeometryForTests(QRect(0, 0, 1280, 720));
    rawLoadOptions d(nullptr, nullptr);
    ASSERT_TRUE(d.compactLayout);
    ASSERT_NE(d.firstTabs, nullptr);
    ASSERT_NE(d.secondTabs, nullptr);
    // In the compact layout the sections move into two tab widgets of three tabs each, in this
    // order.
    const QStringList first = { "White balance", "Noise filtering", "Output color space" };
    const QStringList secondTabs = { "Other options", "Dark frame", "Flat frame" };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.firstTabs->tabText(i), first[i]);
        EXPECT_EQ(d.secondTabs->tabText(i), secondTabs[i]);
    }
    // Inside the tabs the checkable groups are titled Enabled, and the white-balance and
    // colour-space groups lose their titles.
    EXPECT_EQ(d.noiseGroup->title(), QString("Enabled"));
    EXPECT_EQ(d.otherOptionsGroup->title(), QString("Enabled"));
    EXPECT_EQ(d.darkFrame.group->title(), QString("Enabled"));
    EXPECT_TRUE(d.whiteBalanceGroup->title().isEmpty());
    EXPECT_TRUE(d.colorSpaceGroup->title().isEmpty());
    showScene(&d, "/tmp/brivalo-rawdialog-1280.png");
    EXPECT_EQ(d.firstTabs->currentIndex(), 0);
    // The preview area's minimum shrinks to 500 x 380, and the checks below require the dialog to
    // stay within 1280 x 720.
    EXPECT_EQ(d.workspace->minimumSize(), QSize(500, 380));
    // It fits the small screen.
    EXPECT_LE(d.width(), 1280);
    EXPECT_LE(d.height(), 720);
    d.hide();
}

TEST_F(LoadDialogsXvfb, HdrDialog)
{
    // The HDR dialog needs no photo: only its file label and window title are set before the
    // picture is taken.
    hdrLoadOptions d(nullptr);
    d.fileNameLabel->setText("scene.exr");
    d.setWindowTitle("scene.exr");
    d.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(d.grab().toImage().save("/tmp/brivalo-hdrdialog.png"));
    d.hide();
}

namespace {

// A star field: a dim sky with a gradient and a few hundred Gaussian stars,
// slightly tinted per plane.
int starField(int c, int x, int y)
{
    // The sky level rises along both axes, from 2500 at (0, 0) to 2500 + 4 * 599 + 3 * 899 = 7593
    // at the far corner.
    double v = 2500 + 4 * y + 3 * x;
    for (int i = 0; i < 300; ++i) {
        // Star i's position comes from multiplying i + 1 by a fixed 32-bit constant with unsigned
        // wrap-around. The shifted bits taken modulo 900 and 600 keep every star inside the 900 x
        // 600 frame, and the same i lands at the same place on every run.
        const uint32_t hash = uint32_t(i + 1) * 2654435761u;
        const int sx = int((hash >> 4) % 900u), sy = int(((hash >> 16) * 40503u) % 600u);
        const double r2 = double((x - sx) * (x - sx) + (y - sy) * (y - sy));
        // Because i stays below 300, i * 37 never reaches 50000, so the peaks run from 8000 to
        // 8000 + 299 * 37 = 19063 and the modulo never wraps.
        const double peak = 8000 + (i * 37 % 50000);
        // Four star sizes, with a Gaussian sigma of 1.5, 2.5, 3.5 or 4.5 pixels.
        const double width = 1.5 + (i % 4);
        // Each star is cut off beyond a radius of 10 (r2 below 100). On plane 2 it is scaled by
        // 0.8, 1.0 or 1.2 according to i % 3, which tints the stars.
        if (r2 < 100)
            v += peak * std::exp(-r2 / (2 * width * width)) * (c == 2 ? 0.8 + (i % 3) * 0.2 : 1.0);
    }
    // Where stars overlap, the sum is clipped to 65535, the largest 16-bit value.
    return int(std::min(v, 65535.0));
}

} // namespace

TEST_F(LoadDialogsXvfb, FitsDialogAndMasterFrameMaker)
{
    calibtest::fitsSpec_t sky;
    sky.width = 900;
    sky.height = 600;
    sky.planes = 3;
    sky.value = starField;
    const QString light = calibtest::writeFits(dir, "m42.fits", sky);
    calibtest::fitsSpec_t dark = sky;
    dark.planes = 1;
    // The dark frame is one plane whose values run from 300 to 339 in a repeating diagonal
    // pattern.
    dark.value = [](int, int x, int y) { return 300 + (x * 7 + y * 3) % 40; };
    const QString darkPath = calibtest::writeFits(dir, "dark.fits", dark);
    calibtest::fitsSpec_t flat = dark;
    // The flat frame peaks at 30000 at the centre (450, 300) and falls off with distance. At (0,
    // 0), integer division gives 30000 - 202500 / 40 - 90000 / 40 = 30000 - 5062 - 2250 = 22688.
    flat.value = [](int, int x, int y) { return 30000 - (x - 450) * (x - 450) / 40 - (y - 300) * (y - 300) / 40; };
    const QString flatPath = calibtest::writeFits(dir, "flat.fits", flat);

    options->loadFITSAutoPreview = true;
    options->loadFITSGamma = 2.2;
    options->loadFITSBlack = 0.02;
    fitsLoadOptions d(nullptr, nullptr);
    d.photoInfo.iso = 800;
    d.photoInfo.exposureTime = 30.0f;
    d.sameSettingsCheck->setVisible(true);
    // The list holds the light and the dark file, with the light one current; the 900 x 600 size
    // matches the star field written above.
    d.initialize({ light, darkPath }, light, 900, 600, true);
    d.show();
    ASSERT_TRUE(waitUntil([&d] { return d.workspace->area->imageShown && !d.worker; }));
    // Each frame is switched on and given its file through the path edit; the loop then waits for
    // the dialog to go idle before the next frame.
    for (calibFrame_t* f : { &d.darkFrame, &d.flatFrame }) {
        f->group->setChecked(true);
        f->path->checkPath(f == &d.darkFrame ? darkPath : flatPath, false, false);
        ASSERT_TRUE(waitUntil([&d] { return !d.isPreviewBusy() && !d.worker; }));
    }
    EXPECT_TRUE(d.isDarkFrameEnabled());
    EXPECT_TRUE(d.isFlatFrameEnabled());
    EXPECT_EQ(d.modeCombo->currentData().toInt(), 2);
    EXPECT_TRUE(d.whiteBalanceGroup->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_TRUE(d.grab().toImage().save("/tmp/brivalo-fitsdialog.png"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(d.frameGeometry()));
    d.hide();

    // The file chooser is replaced so addToList receives three dark files without a file dialog;
    // two of them are written on the spot.
    calibFrameMaker::setFileChooserForTests([&](const QString&, const QString&) {
        return QStringList{ darkPath, calibtest::writeFits(dir, "dark2.fits", dark),
                            calibtest::writeFits(dir, "dark3.fits", dark) };
    });
    calibFrameMaker m(nullptr, nullptr, 0, 1);
    m.show();
    m.addToList();
    // Clearing the hook right after use returns later code to the normal chooser.
    calibFrameMaker::setFileChooserForTests({});
    EXPECT_EQ(m.frameList->topLevelItemCount(), 3);
    QCoreApplication::processEvents();
    EXPECT_TRUE(m.grab().toImage().save("/tmp/brivalo-masterframe.png"));
    m.hide();
}
