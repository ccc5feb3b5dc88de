// Screenshot for a developer to look at: /tmp/brivalo-layers.png — the layers
// panel with "Base image" and two layers (green bar under the selected one),
// the mask drawing options, a painted stroke in the green overlay, a pending
// gradient with its handles and the History tab with the layers' rows.
#include <QListWidget>

#include "editing/layeritem.h"
#include "editing/layerstool.h"
#include "layer_canvas.h"
#include "mainwindow/window_xvfb_fixture.h"

TEST_F(WindowXvfbTest, LayersAndHistoryXvfb)
{
    mainWindow* w = showToneMapped(640, 420);
    ASSERT_NE(w, nullptr);
    w->leftTabs->setCurrentIndex(1);

    w->toggleLayersMode();
    layersTool* panel = w->layersPanel;
    int n = -1;
    panel->addSlot(&n);
    ASSERT_EQ(n, 1);
    panel->addSlot(&n);
    ASSERT_EQ(n, 2);
    ASSERT_TRUE(settle(w));
    mainImageArea* c = w->workspace->canvas;
    ASSERT_TRUE(c->maskPaintingEnabled);
    layercanvas::drag(c, {QPoint(80, 300), QPoint(200, 250), QPoint(320, 300), QPoint(440, 250)});
    const uint8_t* mask = static_cast<const uint8_t*>(w->project->layerMasks[2].levels[0].data);
    EXPECT_GT(mask[250 * 640 + 200], 0);
    panel->gradientButton->click();
    layercanvas::drag(c, {QPoint(100, 80), QPoint(300, 80), QPoint(500, 120)});
    EXPECT_TRUE(c->applyGradientButton->isVisible());
    ASSERT_TRUE(settle(w));
    ASSERT_TRUE(w->grab().save("/tmp/brivalo-layers.png"));

    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->items[2]->property("imageItemSelected").toBool());
    EXPECT_EQ(w->historyList->count(), 4); // START, L1 START, L2 START, the stroke
}
