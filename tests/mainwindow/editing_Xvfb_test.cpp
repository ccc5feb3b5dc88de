// Screenshots for a developer to look at: /tmp/brivalo-crop.png (the crop
// panel's three rows, a smaller rectangle with the darkened surround, the
// thirds and the centre ring), /tmp/brivalo-healing.png (the healing panel
// above the view, a stroke and the source marker) and
// /tmp/brivalo-postprocessing.png ("Gaussian blur" open, the other four closed).
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "editing/editingtools.h"
#include "layer_canvas.h"
#include "mainwindow/docks.h"
#include "mainwindow/window_fixture.h"
#include "panels/postprocesspanels.h"
#include "view/mainworkspace.h"

namespace {
void settle()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
}
} // namespace

TEST_F(PreparedWindowTest, EditingModesXvfb)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    ASSERT_TRUE(applyProgramStyle());
    QTemporaryDir session;

    mainWindow* w = makePreparedWindow(640, 420);
    w->project->sessionPath = session.path() + "/";
    addPhotoRecord()->isHdr = true;
    w->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->workspace->setImage(w->project->hdrImage, "HDR");
    w->workspace->canvas->emptyHint = false;
    w->rightTabs->setCurrentIndex(1);
    w->setControlsEnabled(true);
    w->doToneMapping(nullptr, true, false, true);
    ASSERT_TRUE(waitIdle());

    // Crop mode with a 3:2 rectangle of 420 x 280.
    w->cropAct->trigger();
    ASSERT_TRUE(w->cropMode);
    w->cropPanel->aspectBox->setCurrentIndex(4);
    w->cropPanel->widthBox->setValue(420);
    settle();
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
    settle();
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
    QTest::qWait(600); // the body fades in
    settle();
    EXPECT_TRUE(w->gaussianBlurPanel->isOpened());
    EXPECT_FALSE(w->sharpenPanel->isOpened());
    ASSERT_TRUE(w->grab().save("/tmp/brivalo-postprocessing.png"));
}
