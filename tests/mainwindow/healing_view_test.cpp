// Healing strokes as the user sees them: the canvas driven with mouse events,
// the view read between the segments of a stroke, with and without layers;
// Apply keeps what the strokes showed, Cancel brings the view back.
#include "shown_view.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#include "editing/editingtools.h"
#include "editing/layerstool.h"
#include "layer_canvas.h"
#include "mainwindow/docks.h"
#include "view/brushes.h"
#include "view/mainimagearea.h"
#include "view/mainworkspace.h"
#include "view/viewmutex.h"
#include "view/viewrender.h"
#include "widgets/styledmessagebox.h"

namespace {

using layercanvas::send;

class HealingViewTest : public ShownViewTest {
protected:
    // A project of 320 x 240 times f, fitted into the view.
    mainImageArea* open(bool layers, int f)
    {
        this->f = f;
        const int W = 320 * f, H = 240 * f;
        EXPECT_TRUE(session.isValid());
        mainImageArea* c = showPreparedWindow(W, H, session.path());
        mainWindow* w = window.get();
        processingProject* p = w->project;
        if (layers) {
            // A layer whose mask covers the stroke's right half, with its own look.
            w->toggleLayersMode();
            int n = -1;
            w->layersPanel->addSlot(&n, true);
            EXPECT_EQ(n, 1);
            auto* m = static_cast<uint8_t*>(p->layerMasks[1].levels[0].data);
            for (int y = 0; y < H; ++y)
                std::memset(m + size_t(y) * W + W / 2, 255, W / 2);
            buildPyramid(&p->layerMasks[1], 0);
            p->layerSettings[1].gamma = 2.2;
            precalculateTmSettings(p, &p->layerSettings[1]);
            w->doToneMapping(nullptr, true, false, true);
            EXPECT_TRUE(waitIdle());
        }
        settle();
        return c;
    }
    // The view once every pending render has run, then drawn anew by the
    // workspace's full-quality pass.
    void settle()
    {
        mainImageArea* c = window->workspace->canvas;
        // A panel shown or hidden lays the window out on a posted event.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitFor([&]() {
            c->repaint();
            return !c->resized && !window->workspace->redrawTimer->isActive() && waitIdle(1);
        }));
        window->workspace->redrawOnTimer(true);
        EXPECT_TRUE(window->project->previewValid && window->project->viewportFilled);
    }
    QImage view()
    {
        mainImageArea* c = window->workspace->canvas;
        viewLock lock;
        return c->viewImage->copy();
    }
    // The largest channel difference (256 for views of different sizes).
    static int difference(const QImage& a, const QImage& b)
    {
        if (a.size() != b.size())
            return 256;
        int worst = 0;
        for (int y = 0; y < a.height(); ++y) {
            const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x)
                worst = std::max({worst, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                  std::abs(qBlue(p[x]) - qBlue(q[x]))});
        }
        return worst;
    }
    // Ctrl+J, the source set with a Control click, then a stroke of
    // segments along a row; the view is read after each segment (shots, the
    // source marker drawn) and, after the last one, drawn whole without the
    // overlays (bare).
    struct stroke_t {
        std::vector<QImage> shots;
        QImage bare;
    };
    // The whole view drawn again from the same buffers.
    QImage redrawn(bool overlays)
    {
        mainImageArea* c = window->workspace->canvas;
        viewLock lock;
        c->paintOverlaysOnRender = overlays;
        c->render(true, false, 0);
        c->paintOverlaysOnRender = true;
        return c->viewImage->copy();
    }
    stroke_t stroke(mainImageArea* c)
    {
        window->healAct->trigger();
        EXPECT_TRUE(window->healingMode);
        // The panel above the view makes it smaller: its redraw comes first.
        settle();
        send(c, QEvent::MouseMove, at(40, 60), Qt::NoButton, Qt::ControlModifier);
        send(c, QEvent::MouseButtonPress, at(40, 60), Qt::LeftButton, Qt::ControlModifier);
        send(c, QEvent::MouseButtonRelease, at(40, 60), Qt::NoButton, Qt::ControlModifier);
        EXPECT_TRUE(c->cloneBrush->sourceDefined);
        stroke_t out;
        out.shots.push_back(view());
        send(c, QEvent::MouseMove, at(120, 180), Qt::NoButton);
        send(c, QEvent::MouseButtonPress, at(120, 180), Qt::LeftButton);
        for (int x = 120; x <= 240; x += 40) {
            send(c, QEvent::MouseMove, at(x, 180), Qt::LeftButton);
            out.shots.push_back(view());
            // A segment redraws only its own rows and the marker's: nothing is left behind.
            EXPECT_EQ(difference(out.shots.back(), redrawn(true)), 0) << "at x " << x;
        }
        out.bare = redrawn(false);
        send(c, QEvent::MouseButtonRelease, at(240, 180), Qt::NoButton);
        return out;
    }

    QPoint at(int x, int y) const { return QPoint(x * f, y * f); }

    QTemporaryDir session;
    int f = 1;
};

} // namespace

TEST_F(HealingViewTest, EachSegmentShowsAsItIsPaintedAndApplyOrCancelDecide)
{
    // The last case is zoomed out far enough for the view to sample a
    // smaller level of the image (the stroke heals that level too).
    const struct {
        bool layers;
        int f;
    } cases[] = {{false, 1}, {true, 1}, {true, 4}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.layers ? "with a layer" : "base image only") + ", scale 1/" + std::to_string(k.f));
        mainImageArea* c = open(k.layers, k.f);
        const QImage original = view();

        const stroke_t first = stroke(c);
        const std::vector<QImage>& shots = first.shots;
        ASSERT_EQ(shots.size(), 5u);
        for (size_t i = 1; i < shots.size(); ++i)
            EXPECT_GT(difference(shots[i - 1], shots[i]), 8) << "segment " << i;
        ASSERT_EQ(window->healingPanel->undoSteps.size(), 2);
        if (k.f > 1) {
            EXPECT_GE(mainView::viewLevelFor(&c->shownImage, c->scale), 1);
        }
        // What the stroke showed is what a full redraw of the healed image shows.
        c->paintOverlaysOnRender = false;
        settle();
        c->paintOverlaysOnRender = true;
        EXPECT_LE(difference(view(), first.bare), 1);

        // Apply keeps the strokes (the view is back to its size without the panel).
        window->healingPanel->applyButton->click();
        EXPECT_FALSE(window->healingMode);
        settle();
        const QImage applied = view();
        EXPECT_GT(difference(applied, original), 8);

        // Cancel after a second stroke brings the applied image back.
        const stroke_t second = stroke(c);
        EXPECT_GT(difference(second.shots.front(), second.shots.back()), 8);
        answers[""] = styledMessageBox::Yes;
        window->healingPanel->cancelButton->click();
        EXPECT_FALSE(window->healingMode);
        settle();
        EXPECT_LE(difference(view(), applied), 1);
        window.reset();
    }
}
