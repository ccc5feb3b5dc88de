// Screenshot for a developer to look at: /tmp/brivalo-layers.png — the layers
// panel with "Base image" and two layers (green bar under the selected one),
// the mask drawing options, a painted stroke in the green overlay, a pending
// gradient with its handles and the History tab with the layers' rows.
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "editing/layeritem.h"
#include "editing/layerstool.h"
#include "layer_canvas.h"
#include "mainwindow/docks.h"
#include "mainwindow/window_fixture.h"
#include "view/mainworkspace.h"

TEST_F(PreparedWindowTest, LayersAndHistoryXvfb)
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
    w->leftTabs->setCurrentIndex(1);

    w->toggleLayersMode();
    layersTool* panel = w->layersPanel;
    int n = -1;
    panel->addSlot(&n);
    ASSERT_EQ(n, 1);
    panel->addSlot(&n);
    ASSERT_EQ(n, 2);
    QTest::qWait(50);
    mainImageArea* c = w->workspace->canvas;
    ASSERT_TRUE(c->maskPaintingEnabled);
    layercanvas::drag(c, {QPoint(80, 300), QPoint(200, 250), QPoint(320, 300), QPoint(440, 250)});
    const uint8_t* mask = static_cast<const uint8_t*>(w->project->layerMasks[2].levels[0].data);
    EXPECT_GT(mask[250 * 640 + 200], 0);
    panel->gradientButton->click();
    layercanvas::drag(c, {QPoint(100, 80), QPoint(300, 80), QPoint(500, 120)});
    EXPECT_TRUE(c->applyGradientButton->isVisible());
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
    ASSERT_TRUE(w->grab().save("/tmp/brivalo-layers.png"));

    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->items[2]->property("imageItemSelected").toBool());
    EXPECT_EQ(w->historyList->count(), 4); // START, L1 START, L2 START, the stroke
}
