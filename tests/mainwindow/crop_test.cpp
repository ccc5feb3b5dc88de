// Crop mode and the transforms of the whole project: the aspect entry chosen
// on entering, the canvas hand-backs, applying a crop, rotate and flip, and
// the finishing step.
#include "window_fixture.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>

#include <atomic>
#include <cstring>

#include "editing/editingtools.h"
#include "editing/transformworker.h"
#include "align/ui/manualalignment.h"
#include "hdr/ui/generatehdr.h"
#include "panels/tonepanels.h"
#include "presets/ui/presetitem.h"
#include "mainwindow/docks.h"
#include "view/mainworkspace.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/zoomwidget.h"
#include "mainwindow/progressbar.h"

namespace {

// Runs the crop, rotate and flip paths of the window, either through the real transform or through
// a recording hook that stands in for it.
class CropTest : public PreparedWindowTest {
protected:
    void TearDown() override
    {
        // The hook is cleared after every test so later tests run the real transform.
        transformWorker::setTransformForTests({});
        PreparedWindowTest::TearDown();
    }
    // Replaces the project's transform: records the call, then answers ok.
    void recordTransforms(bool ok = true)
    {
        transformWorker::setTransformForTests(
            [this, ok](processingProject*, int mode, int x1, int y1, int x2, int y2, transformParams_t tp) {
                modes.push_back(mode);
                // The hook gets two corner points, so the rectangle is rebuilt from them, e.g.
                // (10, 20) and (210, 170).
                lastRect = QRect(QPoint(x1, y1), QPoint(x2, y2));
                lastParams = tp;
                maxAtRun = progressMax.load();
                return ok;
            });
    }
    // A transform is over once the window has dropped its job, so this polls for a null
    // transformJob.
    bool waitTransform() { return waitFor([this]() { return window->transformJob == nullptr; }); }
    std::vector<int> modes;
    QRect lastRect;
    transformParams_t lastParams;
    std::atomic<uint64_t> maxAtRun{0};
};

} // namespace

// The aspect entry picked on entering depends on the photo's stored name, the lock and the kept
// ratio, checked against the project size: 6000x4000 locked with 1.5 gives "3:2", the portrait
// 4000x6000 gives "2:3", unlocked gives "Custom", a stored "16:9" wins even unlocked, -1 gives
// "Original", and 1.84 selects "1.85:1".
TEST_F(CropTest, EnteringChoosesTheAspectEntry)
{
    mainWindow* w = makeWindow();
    imageInfo_t* photo = addPhotoRecord();
    const struct {
        int width, height;
        bool locked;
        double kept;
        const char* named;
        const char* chosen;
    } cases[] = {
        {6000, 4000, true, 1.5, "", "3:2"},    {4000, 6000, true, 1.5, "", "2:3"},
        {6000, 4000, false, 1.5, "", "Custom"}, {6000, 4000, false, 1.5, "16:9", "16:9"},
        {6000, 4000, true, -1, "", "Original"}, {6000, 4000, true, 1.84, "", "1.85:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        w->project->width = w->project->baseWidth = c.width;
        w->project->height = w->project->baseHeight = c.height;
        // An empty name means the photo carries no stored aspect entry.
        std::strcpy(photo->toolInfo.aspectRatio, c.named);
        options->misc.keptAspectRatio = c.kept;
        w->cropPanel->aspectLock->setLocked(c.locked);
        w->toggleCropMode();
        ASSERT_TRUE(w->cropMode);
        EXPECT_FALSE(w->cropPanel->isHidden());
        EXPECT_TRUE(w->workspace->canvas->cropMode);
        EXPECT_EQ(w->cropPanel->aspectBox->currentText(), c.chosen);
        // The width and height boxes are bounded by the current project size.
        EXPECT_EQ(w->cropPanel->widthBox->maximum(), c.width);
        EXPECT_EQ(w->cropPanel->heightBox->maximum(), c.height);
        EXPECT_DOUBLE_EQ(w->workspace->canvas->aspectRatio, w->cropPanel->getAspectRatio());
        if (w->cropPanel->aspectBox->currentIndex() == 1) {
            EXPECT_DOUBLE_EQ(w->cropPanel->getAspectRatio(), 1.5);
        } // loaded width / height
        // Leaving crop mode each time makes the next case enter afresh.
        w->toggleCropMode();
        EXPECT_TRUE(w->cropPanel->isHidden());
    }
}

// Re-entering crop mode resets the angle, distortion, perspective and centre (to 0.5) but keeps
// the scale and distortion factor.
TEST_F(CropTest, ReenteringKeepsScaleAndFactorsAndHandBacksReachThePanel)
{
    mainWindow* w = makePreparedWindow(300, 200);
    addPhotoRecord(true);
    cropTool* c = w->cropPanel;
    w->toggleCropMode();
    c->angleBox->setValue(12.5);
    c->scaleSlider->setValue(1.2);
    c->distortionFactorX->setValue(0.1);
    c->perspectiveY->setValue(-0.05);
    // The canvas hands back different X and Y distortions (0.02, -0.03), and the lock is left off.
    w->setDistortionValue(0.02, -0.03);
    EXPECT_FALSE(c->distortionLock->isLocked());
    EXPECT_DOUBLE_EQ(c->distortionY->value(), -0.03);
    w->setCropAngle(33.0);
    EXPECT_DOUBLE_EQ(c->angleBox->value(), 33.0);
    w->setCropCenter(0.25, 0.75);
    w->setPerspectiveValue(0.1, 0.2);
    // currentParams gathers the values the canvas handed back, such as centre 0.25, 0.75 and
    // perspective Y 0.2.
    const transformParams_t tp = c->currentParams();
    EXPECT_DOUBLE_EQ(tp.centerX, 0.25);
    EXPECT_DOUBLE_EQ(tp.perspectiveY, 0.2);

    // Rotate and flip wait outside crop mode; crop waits outside healing.
    EXPECT_FALSE(w->rotateLeftAct->isEnabled());
    EXPECT_FALSE(w->flipVerticalAct->isEnabled());
    // Out and back in, so the values seen next are the ones set on entering.
    w->toggleCropMode();
    w->toggleCropMode();
    EXPECT_DOUBLE_EQ(c->angleBox->value(), 0.0);
    EXPECT_DOUBLE_EQ(c->distortionY->value(), 0.0);
    EXPECT_DOUBLE_EQ(c->perspectiveY->value(), 0.0);
    EXPECT_DOUBLE_EQ(c->scaleSlider->value(), 1.2);
    EXPECT_DOUBLE_EQ(c->distortionFactorX->value(), 0.1);
    EXPECT_DOUBLE_EQ(c->centerX, 0.5);
    w->toggleCropMode();
    EXPECT_TRUE(w->rotateLeftAct->isEnabled());
    // Healing is entered from tab 1; while it is on, Crop is disabled.
    w->rightTabs->setCurrentIndex(1);
    w->toggleHealingMode();
    EXPECT_FALSE(w->cropAct->isEnabled());
    w->toggleHealingMode();
}

// A crop rectangle 99 pixels wide is refused with a message and no question, while 100x100 gets
// the confirmation; the rectangle fields are the two x bounds, the two y bounds, then width and
// height.
TEST_F(CropTest, ApplyRefusesSmallAreasAsksAndChoosesTheMode)
{
    mainWindow* w = makePreparedWindow(300, 200);
    addPhotoRecord(true);
    recordTransforms();
    w->toggleCropMode();
    w->applyCropping(cropRect{0, 99, 0, 400, 99, 400});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The area is too small.");
    EXPECT_TRUE(w->cropMode);

    // No, and a box closed through its frame (no button), change nothing.
    const QString question = "Do you really want to apply cropping? Undoing is not possible.";
    // 0 stands for a box closed without a button; it must act like No, leaving crop mode on and
    // running no transform.
    for (int answer : {int(styledMessageBox::No), 0}) {
        boxes.clear();
        answers[""] = answer;
        w->applyCropping(cropRect{0, 100, 0, 100, 100, 100});
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, question);
        EXPECT_TRUE(w->cropMode);
        EXPECT_TRUE(modes.empty());
    }

    answers[""] = styledMessageBox::Yes;
    // The mode follows the geometry's distance from the identity (0.001);
    // the angle box holds hundredths, the scale thousandths.
    const struct {
        double angle, scale;
        int mode;
    } cases[] = {{0.0, 1.001, 5}, {0.0, 1.002, 6}, {0.01, 1.0, 6}, {0.0, 1.0, 5}};
    for (const auto& c : cases) {
        // A successful apply leaves crop mode, so each case enters it again.
        if (!w->cropMode)
            w->toggleCropMode();
        w->cropPanel->angleBox->setValue(c.angle);
        w->cropPanel->scaleSlider->setValue(c.scale);
        // Applying stores the chosen entry's ratio as the kept ratio, 1.5 here, which the next
        // entry into crop mode reads.
        w->cropPanel->aspectBox->setCurrentIndex(4);
        w->applyCropping(cropRect{10, 210, 20, 170, 200, 150});
        EXPECT_FALSE(w->cropMode);
        EXPECT_TRUE(w->cropPanel->isHidden());
        EXPECT_FALSE(w->cropAct->isChecked());
        EXPECT_EQ(w->workspace->canvas->cropRectangle.width, 0);
        ASSERT_TRUE(waitTransform());
        ASSERT_FALSE(modes.empty());
        EXPECT_EQ(modes.back(), c.mode) << c.angle << " " << c.scale;
        EXPECT_EQ(lastRect.topLeft(), QPoint(10, 20));
        EXPECT_EQ(lastRect.bottomRight(), QPoint(210, 170));
        // The progress maximum is already set when the transform starts.
        EXPECT_EQ(maxAtRun.load(), 1u + 3u);
        EXPECT_DOUBLE_EQ(options->misc.keptAspectRatio, 1.5);
    }
    // A plain crop hands over the identity geometry.
    EXPECT_DOUBLE_EQ(lastParams.scale, 1.0);
}

// With no hook the real transform runs: a 140x120 crop changes the project size, keeps the history
// length and fits the zoom, then a left rotation swaps width and height in the image levels and
// the size label.
TEST_F(CropTest, RealCropAndRotationChangeTheProject)
{
    mainWindow* w = makePreparedWindow(256, 192);
    addPhotoRecord(true);
    w->rightTabs->setCurrentIndex(1);
    const int history = w->historyList->count();
    // Updates must be on before the crop, so the later check shows they were turned back on after
    // it.
    for (presetItem* item : w->presetItems)
        ASSERT_FALSE(item->testAttribute(Qt::WA_UpdatesDisabled));
    answers[""] = styledMessageBox::Yes;
    w->toggleCropMode();
    w->applyCropping(cropRect{10, 150, 20, 140, 140, 120});
    ASSERT_TRUE(waitTransform());
    EXPECT_EQ(w->project->width, 140);
    EXPECT_EQ(w->project->height, 120);
    EXPECT_EQ(w->historyList->count(), history);
    EXPECT_EQ(w->workspace->imageName, "HDR");
    EXPECT_DOUBLE_EQ(w->zoom->fitScaleValue(), w->workspace->fitZoom());
    EXPECT_TRUE(w->zoom->isFit());
    EXPECT_TRUE(w->controlsEnabled);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The preset thumbnails are rendered again and stay painted.
    for (presetItem* item : w->presetItems)
        EXPECT_FALSE(item->testAttribute(Qt::WA_UpdatesDisabled));
    w->rotateLeftAct->trigger();
    ASSERT_TRUE(waitTransform());
    EXPECT_EQ(w->project->width, 120);
    EXPECT_EQ(w->project->height, 140);
    EXPECT_EQ(w->project->hdrImage.levels[0].width, 120);
    EXPECT_EQ(w->project->lumMask.levels[0].height, 140);
    EXPECT_EQ(w->imageSizeLabel->text().left(7), "120x140");
}

// A transform that reports failure shows "Not enough memory!" and gives the controls back; a crop
// entered from the generate-HDR dialog returns to that dialog both on cancel and on apply.
TEST_F(CropTest, FailedTransformIsReportedAndTheHdrDialogReopens)
{
    mainWindow* w = makePreparedWindow(300, 200);
    addPhotoRecord(true);
    recordTransforms(false);
    // Set false first so the reset to true after the failure can be seen.
    w->generateHDRdialog->manualAlignmentDialog->firstShow = false;
    w->flipHorizontalAct->trigger();
    ASSERT_TRUE(waitTransform());
    ASSERT_EQ(modes, std::vector<int>({3}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Not enough memory!");
    EXPECT_TRUE(w->controlsEnabled);
    EXPECT_TRUE(w->progressBar->isHidden());
    EXPECT_TRUE(w->workspace->canvas->imageShown);
    // Manual alignment starts afresh on its next showing.
    EXPECT_TRUE(w->generateHDRdialog->manualAlignmentDialog->firstShow);

    // The generate-HDR dialog's crop request: both ways out lead back.
    recordTransforms(true);
    w->generateHDRdialog->gotoCropRequested = true;
    // Counts earlier openings so only those caused by the crop are compared.
    const int opened = int(log.filter("showGenerateHDR #1").size());
    w->toggleCropMode();
    w->cropPanel->cancelButton->click();
    EXPECT_FALSE(w->cropMode);
    EXPECT_EQ(log.filter("showGenerateHDR #1").size(), opened + 1);
    w->toggleCropMode();
    answers[""] = styledMessageBox::Yes;
    w->cropPanel->applyButton->click();
    ASSERT_TRUE(waitTransform());
    EXPECT_EQ(log.filter("showGenerateHDR #1").size(), opened + 2);
    w->generateHDRdialog->gotoCropRequested = false;
}

// A transform must wait for a running preview render: the render is held at the gate, a timer
// releases it 300 ms later, and the trigger returns only after the preview worker is gone.
TEST_F(CropTest, RunningWorkersAreWaitedForBeforeATransform)
{
    mainWindow* w = makePreparedWindow(300, 200);
    addPhotoRecord(true);
    w->rightTabs->setCurrentIndex(1);
    recordTransforms();
    holdRenders();
    w->doToneMapping(w->toneMappingPanel->gamma, true, false, false);
    ASSERT_NE(w->tonePreviewWorker, nullptr);
    // The render ends a moment later; the rotation waits for it.
    QTimer::singleShot(300, [this]() { renderGate.release(); });
    // Rotate 180 reaches the transform as mode 1.
    w->rotate180Act->trigger();
    EXPECT_EQ(w->tonePreviewWorker, nullptr);
    ASSERT_TRUE(waitTransform());
    EXPECT_EQ(modes, std::vector<int>({1}));

    // The crop path waits the same way.
    // The renders that follow the transform end; the gate holds again.
    renderGate.release(10);
    ASSERT_TRUE(waitIdle());
    // Drains the gate so the next preview render blocks again.
    renderGate.tryAcquire(renderGate.available());
    w->doToneMapping(w->toneMappingPanel->gamma, true, false, false);
    ASSERT_NE(w->tonePreviewWorker, nullptr);
    QTimer::singleShot(300, [this]() { renderGate.release(); });
    answers[""] = styledMessageBox::Yes;
    w->toggleCropMode();
    // A 200x150 rectangle with identity geometry, so the transform runs as a plain crop, mode 5.
    w->applyCropping(cropRect{0, 200, 0, 150, 200, 150});
    EXPECT_EQ(w->tonePreviewWorker, nullptr);
    ASSERT_TRUE(waitTransform());
    EXPECT_EQ(modes.back(), 5);
    // Releases the gate generously so no render is left blocked when the test ends.
    renderGate.release(100);
}
