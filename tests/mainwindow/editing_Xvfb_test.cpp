// Screenshots for a developer to look at: /tmp/brivalo-crop.png (the crop
// panel's three rows, a smaller rectangle with the darkened surround, the
// thirds and the centre ring), /tmp/brivalo-healing.png (the healing panel
// above the view, a stroke and the source marker) and
// /tmp/brivalo-postprocessing.png ("Gaussian blur" open, the other four closed).
#include "editing/editingtools.h"
#include "layer_canvas.h"
#include "mainwindow/window_xvfb_fixture.h"
#include "panels/postprocesspanels.h"

TEST_F(WindowXvfbTest, EditingModesXvfb)
{
    mainWindow* w = showToneMapped(640, 420);
    ASSERT_NE(w, nullptr);

    // Crop mode with a 3:2 rectangle of 420 x 280.
    w->cropAct->trigger();
    ASSERT_TRUE(w->cropMode);
    w->cropPanel->aspectBox->setCurrentIndex(4);
    w->cropPanel->widthBox->setValue(420);
    ASSERT_TRUE(settle(w));
    EXPECT_TRUE(w->cropPanel->isVisible());
    EXPECT_EQ(w->cropPanel->heightBox->value(), 280);
    ASSERT_TRUE(w->grab().save("/tmp/brivalo-crop.png"));
    w->cropPanel->cancelButton->click();
    EXPECT_FALSE(w->cropMode);

    // Healing: the source set with Ctrl, then one stroke.
    w->healAct->trigger();
    ASSERT_TRUE(w->healingMode);
    mainImageArea* c = w->workspace->canvas;
    layercanvas::drag(c, {QPoint(500, 300)}, Qt::ControlModifier);
    layercanvas::drag(c, {QPoint(120, 120), QPoint(200, 130), QPoint(280, 140)});
    ASSERT_TRUE(settle(w));
    EXPECT_TRUE(w->healingPanel->undoButton->isEnabled());
    ASSERT_TRUE(w->grab().save("/tmp/brivalo-healing.png"));
    w->healingPanel->applyButton->click();
    EXPECT_FALSE(w->healingMode);
    ASSERT_TRUE(waitIdle());

    // The post-processing step with "Gaussian blur" open.
    answers[""] = styledMessageBox::Yes;
    w->rightTabs->setCurrentIndex(2);
    ASSERT_TRUE(waitFor([w]() { return w->postWorker == nullptr; }));
    w->gaussianBlurPanel->titleButton->click();
    ASSERT_TRUE(settle(w)); // the body fades in
    EXPECT_TRUE(w->gaussianBlurPanel->isOpened());
    EXPECT_FALSE(w->sharpenPanel->isOpened());
    ASSERT_TRUE(w->grab().save("/tmp/brivalo-postprocessing.png"));
}
