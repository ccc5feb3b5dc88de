// What the view shows of a masked layer after history steps and a view
// resize: the window's own road (layers on, a stroke, a layer edit, Undo and
// Redo, the base image chosen, the view resized) against the same road
// without the Undo and Redo.
#include "shown_view.h"

#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#include "editing/layerstool.h"
#include "layer_canvas.h"
#include "mainwindow/docks.h"
#include "panels/saturationgroup.h"
#include "view/brushes.h"
#include "view/mainimagearea.h"
#include "view/mainworkspace.h"
#include "view/viewmutex.h"
#include "widgets/slider.h"

namespace {

class LayersViewTest : public ShownViewTest {
protected:
    // The view after the road with `steps` Undo and as many Redo (2 takes the
    // stroke back too, so the mask is read back from its undo file);
    // layerMask receives the layer's view mask.
    QImage road(int steps, std::vector<uint8_t>* layerMask)
    {
        QTemporaryDir session;
        EXPECT_TRUE(session.isValid());
        mainImageArea* c = showPreparedWindow(320, 240, session.path());
        mainWindow* w = window.get();
        processingProject* p = w->project;

        w->toggleLayersMode();
        int n = -1;
        w->layersPanel->addSlot(&n, true);
        EXPECT_EQ(n, 1);
        EXPECT_TRUE(waitIdle());
        EXPECT_TRUE(c->maskPaintingEnabled);
        // A plain brush across the bright half, where a black area cannot
        // pass for the image.
        w->layersPanel->intelligentBox->setChecked(false);
        EXPECT_FALSE(c->layerBrush->intelligent);
        layercanvas::drag(c, {QPoint(160, 170), QPoint(200, 160), QPoint(240, 180), QPoint(280, 170)});
        EXPECT_GT(static_cast<const uint8_t*>(p->layerMasks[1].levels[0].data)[160 * 320 + 200], 100);
        w->saturationPanel->saturation->setValue(0.0);
        EXPECT_TRUE(waitIdle());
        EXPECT_EQ(p->layerSettings[1].color.saturation, 0.0);
        const int row = w->historyList->currentRow();
        for (int i = 1; i <= steps; ++i) {
            w->undoAct->trigger();
            EXPECT_TRUE(waitIdle());
            EXPECT_EQ(w->historyList->currentRow(), row - i);
        }
        if (steps == 2) {
            EXPECT_EQ(static_cast<const uint8_t*>(p->layerMasks[1].levels[0].data)[160 * 320 + 200], 0);
        }
        for (int i = 1; i <= steps; ++i) {
            w->redoAct->trigger();
            EXPECT_TRUE(waitIdle());
        }
        EXPECT_EQ(w->historyList->currentRow(), row);
        w->layersPanel->itemChanged(0);
        EXPECT_TRUE(waitIdle());
        EXPECT_EQ(p->currentLayer, 0);
        // Every render so far had records it could use.
        for (const QString& line : log)
            EXPECT_FALSE(line.contains("not precalculated")) << qPrintable(line);

        // The view changes size (a panel shown or hidden beside it).
        const int widthBefore = c->width();
        w->resize(880, 640);
        EXPECT_TRUE(waitFor([&]() {
            c->repaint();
            return c->width() != widthBefore && !c->resized && c->width() == c->widgetWidth && !w->workspace->redrawTimer->isActive() &&
                   waitIdle(1) && p->previewValid && p->viewportFilled;
        }));
        viewLock lock;
        c->paintOverlaysOnRender = false;
        c->render(false, false, 0);
        const size_t visible = size_t(p->viewRowWidth) * p->viewRows;
        layerMask->assign(p->layerViewMask[1], p->layerViewMask[1] + visible);
        const QPoint o = c->viewOrigin();
        return c->viewImage->copy(std::max(o.x(), 0), std::max(o.y(), 0), p->viewRowWidth, p->viewRows);
    }
};

} // namespace

TEST_F(LayersViewTest, MaskedLayerAfterUndoRedoAndResizeMatchesTheViewWithoutThem)
{
    std::vector<uint8_t> maskPlain;
    const QImage plain = road(0, &maskPlain);
    ASSERT_FALSE(plain.isNull());
    window.reset();
    for (int steps : {1, 2}) {
        SCOPED_TRACE(steps == 1 ? "the layer edit undone and redone" : "the stroke undone and redone too");
        std::vector<uint8_t> maskUndone;
        const QImage undone = road(steps, &maskUndone);
        window.reset();
        ASSERT_EQ(plain.size(), undone.size());
        ASSERT_EQ(maskPlain, maskUndone);

        int masked = 0, black = 0, worst = 0;
        for (int y = 0; y < plain.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(plain.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(undone.constScanLine(y));
            for (int x = 0; x < plain.width(); ++x) {
                const int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                        std::abs(qBlue(a[x]) - qBlue(b[x]))});
                worst = std::max(worst, d);
                if (maskUndone[size_t(y) * plain.width() + x] < 128)
                    continue;
                ++masked;
                if (qRed(b[x]) + qGreen(b[x]) + qBlue(b[x]) < 12)
                    ++black;
            }
        }
        EXPECT_GT(masked, 500);
        EXPECT_EQ(black, 0);
        EXPECT_LE(worst, 1);
    }
}
