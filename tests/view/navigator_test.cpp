// The navigator: picture size, the outlined rectangle, presses, drags and
// the wheel.
#include "view/view_fixture.h"

#include <QSignalSpy>

#include <vector>

#include "app/globals.h"
#include "common/gui_wait.h"
#include "view/navigator.h"
#include "widgets/zoomwidget.h"

namespace {

class NavigatorTest : public ViewFixture {
protected:
    // A w x h thumbnail of a full image fullWidth wide, in a navigator of
    // the given size.
    navigator* make(int w, int h, int fullWidth, int navWidth, int navHeight = 250)
    {
        nav = std::make_unique<navigator>();
        nav->resize(navWidth, navHeight);
        std::vector<uchar> rgb(size_t(w) * h * 3);
        for (size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = 200;
            rgb[i + 1] = 100;
            rgb[i + 2] = 50;
        }
        nav->setImage(rgb.data(), w, h, fullWidth);
        return nav.get();
    }

    static void sendWheel(QWidget* w, QPoint pos, Qt::KeyboardModifiers mods)
    {
        QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, 120), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }

    void TearDown() override
    {
        nav.reset();
        ViewFixture::TearDown();
    }

    std::unique_ptr<navigator> nav;
};

} // namespace

TEST_F(NavigatorTest, PictureAndScale)
{
    makeProject();
    navigator* n = make(150, 100, 1500, 300);
    ASSERT_NE(n->thumbnail, nullptr);
    EXPECT_EQ(n->displayWidth(), 300.0); // three times its width, within the widget
    EXPECT_DOUBLE_EQ(n->mapFactor(), 300.0 / 1500);
    const QRgb px = n->thumbnail->pixel(3, 3);
    EXPECT_EQ(qRed(px), 200);
    EXPECT_EQ(qGreen(px), 100);
    EXPECT_EQ(qBlue(px), 50);
    n->resize(200, 250);
    EXPECT_EQ(n->displayWidth(), 200.0); // wider than the widget: the widget's width
    // Drawn 300 x 200 in a 300-pixel-wide navigator.
    n->resize(300, 250);
    n->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(n, testutil::windowWaitMs));
    const QImage shot = n->grab().toImage();
    EXPECT_EQ(shot.pixelColor(295, 195).red(), 200);
    EXPECT_NE(shot.pixelColor(150, 205).red(), 200);
    // No data removes the picture; nothing more is drawn or outlined.
    n->setImage(nullptr, 0, 0, 0);
    EXPECT_EQ(n->thumbnail, nullptr);
    n->setRect(QRect(QPoint(10, 10), QPoint(100, 100)));
    EXPECT_EQ(n->viewRect, QRect(QPoint(0, 0), QPoint(-1, -1)));
}

// The outline starts at max(int(left * k), 1); white outside, black inside.
TEST_F(NavigatorTest, OutlineRectangle)
{
    makeProject();
    navigator* n = make(150, 100, 1500, 300);
    n->setRect(QRect(QPoint(0, 2), QPoint(499, 399)));
    EXPECT_EQ(n->outerRect, QRectF(1, 1, int(500 * 0.2) - 1, int(400 * 0.2) - 1));
    EXPECT_EQ(n->innerRect, QRectF(2, 2, int(500 * 0.2) - 3, int(400 * 0.2) - 3));
    n->setRect(QRect(QPoint(100, 200), QPoint(699, 599)));
    EXPECT_EQ(n->outerRect, QRectF(20, 40, 140 - 20, 120 - 40));
    n->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(n, testutil::windowWaitMs));
    const QImage shot = n->grab().toImage();
    EXPECT_EQ(shot.pixelColor(80, 40), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(80, 41), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(80, 60).red(), 200);
}

// A press outside the rectangle centres the view on the pointer; a drag from
// inside keeps the grab offset; the wheel is passed on unless zooming needs
// Control.
TEST_F(NavigatorTest, PressDragAndWheel)
{
    makeProject();
    navigator* n = make(150, 100, 1500, 300);
    n->setRect(QRect(QPoint(100, 200), QPoint(699, 599)));
    QSignalSpy set(n, &navigator::viewportSet);
    press(n, QPoint(250, 150));
    ASSERT_GE(set.count(), 1);
    QRect r = set.last().at(0).toRect();
    EXPECT_EQ((r.left() + r.right()) / 2, 1250);
    EXPECT_EQ((r.top() + r.bottom()) / 2, 750);
    EXPECT_EQ(r.width(), 600);
    release(n, QPoint(250, 150));
    EXPECT_FALSE(n->dragging);

    // From inside: the rectangle moves with the pointer.
    n->setRect(QRect(QPoint(100, 200), QPoint(699, 599)));
    set.clear();
    press(n, QPoint(30, 50));
    const QRect start = set.last().at(0).toRect();
    moveTo(n, QPoint(40, 60), Qt::LeftButton);
    r = set.last().at(0).toRect();
    EXPECT_EQ(r.left() - start.left(), 50);
    EXPECT_EQ(r.top() - start.top(), 50);
    EXPECT_EQ(n->cursor().shape(), Qt::OpenHandCursor);
    release(n, QPoint(40, 60));

    QSignalSpy wheels(n, &navigator::wheelMoved);
    sendWheel(n, QPoint(60, 40), Qt::NoModifier);
    ASSERT_EQ(wheels.count(), 1);
    r = wheels.at(0).at(0).toRect();
    EXPECT_NEAR((r.left() + r.right()) / 2, 300, 1);
    EXPECT_NEAR((r.top() + r.bottom()) / 2, 200, 1);
    options->misc.zoomWithCtrl = true;
    sendWheel(n, QPoint(60, 40), Qt::ShiftModifier);
    EXPECT_EQ(wheels.count(), 1);
    sendWheel(n, QPoint(60, 40), Qt::ControlModifier);
    EXPECT_EQ(wheels.count(), 2);
}

// Wired like the window: the navigator follows the view, and its press moves
// the view there.
TEST_F(NavigatorTest, FollowsAndMovesTheView)
{
    makeImageProject(1500, 1000);
    mainWorkspace* ws = makeWorkspace(300, 200);
    navigator* n = make(150, 100, 1500, 300);
    QObject::connect(ws, &mainWorkspace::viewportChanged, n, &navigator::setRect);
    QObject::connect(n, &navigator::viewportSet, ws, &mainWorkspace::setViewport);
    QObject::connect(n, &navigator::wheelMoved, ws, &mainWorkspace::wheelMoved);
    ws->setImage(project->hdrImage, "HDR");
    ws->setScale(1.0);
    EXPECT_EQ(n->viewRect, ws->visibleImageRect());
    press(n, QPoint(200, 30));
    release(n, QPoint(200, 30));
    const QRect v = ws->visibleImageRect();
    EXPECT_NEAR((v.left() + v.right()) / 2.0, 1000, 3);
    EXPECT_NEAR((v.top() + v.bottom()) / 2.0, 150, 3);
    EXPECT_EQ(n->viewRect, v);
    // The wheel over the navigator centres the view there and zooms about it.
    const double before = ws->canvas->scale;
    zoomWidget z(QStringLiteral("Zoom:"), false);
    ws->zoom = &z;
    QObject::connect(ws, &mainWorkspace::wheelChanged, &z, &zoomWidget::incDecZoom);
    QObject::connect(&z, &zoomWidget::zoomChanged, ws, &mainWorkspace::setScale);
    sendWheel(n, QPoint(100, 50), Qt::NoModifier);
    EXPECT_GT(ws->canvas->scale, before);
    const QRect after = ws->visibleImageRect();
    EXPECT_NEAR((after.left() + after.right()) / 2.0, 500, 4);
    EXPECT_NEAR((after.top() + after.bottom()) / 2.0, 250, 4);
    ws->zoom = nullptr;
}
