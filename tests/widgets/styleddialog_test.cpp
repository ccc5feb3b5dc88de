/*
 * Tests the framed dialog. Constructor flags decide whether it uses the native frame and which
 * title-bar parts exist, and show centres it on the primary screen's available area. Pressing in
 * the top strip above y 22 drags the dialog after a 3 px threshold. The tests also cover maximise
 * and restore, un-maximising by drag, maximise on double click, and saving and restoring geometry
 * under a settings prefix. probeDialog exposes the protected maximized flag.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include "qt_test_shim.h"

#include "widget_options.h"
#include "widgets/styleddialog.h"

namespace {

QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

void press(QWidget* w, QPoint local, Qt::MouseButton b = Qt::LeftButton)
{
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(local), b, b, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void moveCursorTo(QWidget* w, QPoint global)
{
    // The real cursor goes to the same global point the event carries, so position reads from
    // either agree.
    QCursor::setPos(global);
    QMouseEvent e(QEvent::MouseMove, QPointF(w->mapFromGlobal(global)), QPointF(global), Qt::NoButton,
                  Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void release(QWidget* w)
{
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// The dialog with its state reachable from the test.
class probeDialog : public styledDialog {
public:
    using styledDialog::styledDialog;
    bool isMax() const { return maximized; }
};

} // namespace

TEST(StyledDialog, FrameLookAndCentring)
{
    scopedWidgetOptions opts;
    // With the native frame the dialog's own title bar is hidden, though its buttons and grip
    // still exist.
    probeDialog d(nullptr, true, true, true, true, true);
    EXPECT_EQ(d.windowType(), Qt::Dialog);
    EXPECT_FALSE(d.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(d.property("windowFrame").toBool());
    auto* bar = d.findChild<QWidget*>("titleBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isHidden());
    for (const char* name : {"minimizeButton", "maximizeButton", "closeButton", "titleLabel", "sizeGrip"})
        EXPECT_NE(d.findChild<QWidget*>(name), nullptr) << name;

    d.resize(300, 200);
    d.show();
    const QRect a = available();
    EXPECT_EQ(d.pos(), QPoint(a.x() + (a.width() - d.width()) / 2, a.y() + (a.height() - d.height()) / 2));
    // (1000-301)/2 = 349 and (700-201)/2 = 249, giving 100+349 and 50+249.
    EXPECT_EQ(styledDialog::centeredPosition(QRect(100, 50, 1000, 700), QSize(301, 201)), QPoint(449, 299));
    // The grip sits in the lower right corner.
    auto* grip = d.findChild<QLabel*>("sizeGrip");
    EXPECT_EQ(grip->geometry().bottomRight(), QPoint(d.width() - 3, d.height() - 3));

    // Without these flags the maximise button and size grip are never created.
    probeDialog plain(nullptr, false, false, true, false, false);
    EXPECT_EQ(plain.findChild<QWidget*>("maximizeButton"), nullptr);
    EXPECT_EQ(plain.findChild<QWidget*>("sizeGrip"), nullptr);
}

TEST(StyledDialog, DragStripAndThreshold)
{
    scopedWidgetOptions opts;
    probeDialog d(nullptr, false, false, true, false, false);
    d.resize(300, 200);
    d.show();
    const QPoint start = d.geometry().topLeft();

    // y 22 is below the strip: nothing follows the cursor.
    const QPoint g22 = d.mapToGlobal(QPoint(40, 22));
    // Row 22 lies below the drag strip, which covers rows 0 to 21.
    QCursor::setPos(g22);
    press(&d, QPoint(40, 22));
    moveCursorTo(&d, g22 + QPoint(30, 0));
    EXPECT_EQ(d.geometry().topLeft(), start);
    release(&d);

    const QPoint g21 = d.mapToGlobal(QPoint(40, 21));
    QCursor::setPos(g21);
    press(&d, QPoint(40, 21));
    moveCursorTo(&d, g21 + QPoint(2, 0)); // under 3 px
    EXPECT_EQ(d.geometry().topLeft(), start);
    moveCursorTo(&d, g21 + QPoint(3, 0));
    // Reaching 3 px moves the dialog by the full 3 px at once.
    EXPECT_EQ(d.geometry().topLeft(), start + QPoint(3, 0));
    moveCursorTo(&d, g21 + QPoint(4, 0)); // once moved, small steps follow
    EXPECT_EQ(d.geometry().topLeft(), start + QPoint(4, 0));
    // The grabbed point stays under the cursor, whatever the frame adds.
    EXPECT_EQ(d.mapToGlobal(QPoint(40, 21)), g21 + QPoint(4, 0));
    release(&d);
}

TEST(StyledDialog, MaximiseToggleAndRestoreByDrag)
{
    scopedWidgetOptions opts;
    probeDialog d(nullptr, false, true, true, true, true);
    d.resize(300, 200);
    d.show();
    const QRect a = available();
    const QRect before = d.geometry();

    // Maximising fills the available area and keeps the previous geometry for restoring.
    d.setMaximized(true);
    EXPECT_TRUE(d.isMax());
    EXPECT_EQ(d.geometry(), a);
    EXPECT_EQ(d.normalGeometryRect(), before);
    QCoreApplication::processEvents();
    // processEvents delivers the resize caused by maximising, which must not end the maximised
    // state.
    EXPECT_TRUE(d.isMax()); // our own resize keeps the state

    d.setMaximized(false);
    EXPECT_FALSE(d.isMax());
    EXPECT_EQ(d.geometry(), before);

    // Maximised twice: the remembered geometry is the screen area itself.
    d.setMaximized(true);
    // The second call stores the already maximised geometry as the normal one.
    d.setMaximized(true);
    ASSERT_EQ(d.normalGeometryRect(), a);
    const QPoint grab(40, 10);
    const QPoint g = d.mapToGlobal(grab);
    QCursor::setPos(g);
    press(&d, grab);
    // Dragging a maximised dialog ends maximising. Since the normal geometry is the screen itself,
    // it shrinks to 70%, e.g. 560x420 on 800x600, at the area corner plus (5,5).
    moveCursorTo(&d, g + QPoint(10, 10));
    EXPECT_FALSE(d.isMax());
    const QSize shrunk(int(0.7 * a.width()), int(0.7 * a.height()));
    EXPECT_EQ(d.normalGeometryRect(), QRect(a.topLeft() + QPoint(5, 5), shrunk));
    EXPECT_EQ(d.size(), shrunk);
    // The shrunken window is placed so the grabbed point stays under the cursor.
    EXPECT_EQ(d.geometry().topLeft(), g + QPoint(10, 10) - grab);
    release(&d);

    // Any other resize ends the maximised state.
    d.setMaximized(true);
    d.resize(320, 220);
    QCoreApplication::processEvents();
    EXPECT_FALSE(d.isMax());
}

TEST(StyledDialog, DoubleClickNeedsMaximiseButton)
{
    scopedWidgetOptions opts;
    for (bool maximisable : {false, true}) {
        probeDialog d(nullptr, false, maximisable, true, false, false);
        d.resize(300, 200);
        d.show();
        // A double click in the title strip maximises only when the maximise button exists.
        qtest::mouseDClick(&d, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
        EXPECT_EQ(d.isMax(), maximisable);
        if (maximisable) {
            EXPECT_EQ(d.geometry(), available());
        }
    }
}

TEST(StyledDialog, GeometryConventionRestoresOnlyWhatFitsThePrimaryScreen)
{
    scopedWidgetOptions opts;
    {
        probeDialog d(nullptr, false, true, true, true, true);
        d.setGeometry(QRect(20, 30, 300, 200));
        // The geometry is stored under the given settings prefix.
        d.saveWindowGeometry("LoadRAW/");
    }
    {
        probeDialog d(nullptr, false, true, true, true, true);
        d.restoreWindowGeometry("LoadRAW/");
        EXPECT_EQ(d.geometry(), QRect(20, 30, 300, 200));
        EXPECT_FALSE(d.isMax());
    }
    {
        probeDialog d(nullptr, false, true, true, true, true);
        d.setGeometry(QRect(5000, 30, 300, 200));
        d.saveWindowGeometry("Alignment/");
        probeDialog e(nullptr, false, true, true, true, true);
        e.setGeometry(QRect(10, 10, 250, 150));
        // The saved x of 5000 lies off the 800-wide primary screen, so restoring leaves e's own
        // geometry unchanged.
        e.restoreWindowGeometry("Alignment/");
        EXPECT_EQ(e.geometry(), QRect(10, 10, 250, 150));
    }
}
