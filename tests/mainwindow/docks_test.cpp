// The docks' widgets: the thin title bar, the tab widget that reports
// resizes and the mouse, and the dock that remembers a close by the user.
#include <QMainWindow>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSignalSpy>

#include "mainwindow/docks.h"
#include "mainwindow/window_fixture.h"

namespace {

// Sends a lone left-button release at (x, 5) straight to the widget, with no press before it and
// no button held after it.
void release(QWidget* w, double x)
{
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(x, 5), QPointF(x, 5), Qt::LeftButton, Qt::NoButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

TEST_F(MainWindowTest, DockTitleBarSizeFollowsScale)
{
    const struct {
        double scale;
        QSize size;
    } cases[] = {{1.0, QSize(50, 14)}, {0.9, QSize(50, 12)}, {1.2, QSize(50, 16)}};
    for (const auto& c : cases) {
        options->scaleDPI = c.scale;
        dockTitleBar bar(nullptr);
        EXPECT_EQ(bar.minimumSizeHint(), c.size) << c.scale;
        EXPECT_EQ(bar.sizeHint(), c.size) << c.scale;
    }
    // Restores scale 1.0, which the 50 x 14 below expects.
    options->scaleDPI = 1.0;
    QMainWindow host;
    myDockWidget dock("Tools", nullptr);
    auto* bar = new dockTitleBar(&host);
    dock.setTitleBarWidget(bar);
    EXPECT_EQ(bar->minimumSizeHint(), QSize(50, 14));
    // The vertical title bar feature swaps the hint to 14 x 50, so the bar follows the features of
    // the dock it is set on.
    dock.setFeatures(dock.features() | QDockWidget::DockWidgetVerticalTitleBar);
    EXPECT_EQ(bar->minimumSizeHint(), QSize(14, 50));
    EXPECT_FALSE(bar->gripPixmap.isNull());
    EXPECT_FALSE(bar->pinIcon.isNull());
    EXPECT_FALSE(bar->unpinIcon.isNull());
}

// On a 300 x 20 bar the pin starts at 300 - 20 - 2: a release right of 278
// floats or docks the dock, one at 278 is left to the dock.
TEST_F(MainWindowTest, DockTitleBarPinToggles)
{
    QMainWindow host;
    // The dock has no parent until addDockWidget hands it to the host, which then deletes it.
    auto* dock = new myDockWidget("Tools", nullptr);
    auto* bar = new dockTitleBar(&host);
    dock->setTitleBarWidget(bar);
    // Movable and floatable only, so a release on the pin can change the floating state.
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setWidget(new QWidget());
    host.addDockWidget(Qt::LeftDockWidgetArea, dock);
    host.show();
    bar->resize(300, 20);
    ASSERT_EQ(bar->size(), QSize(300, 20));
    // 278 is exactly the pin's left edge, so the dock stays docked.
    release(bar, 278.0);
    EXPECT_FALSE(dock->isFloating());
    release(bar, 278.6); // rounds to 279
    EXPECT_TRUE(dock->isFloating());
    // Sized again to 300 x 20 so the same pin edge holds after floating.
    bar->resize(300, 20);
    release(bar, 279.0);
    EXPECT_FALSE(dock->isFloating());
    // Painting draws the grip and the mark of the current state.
    QImage image(300, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    bar->render(&image);
    // A pixel near the left end is no longer transparent once the bar has painted.
    EXPECT_NE(image.pixel(10, 10), QColor(Qt::transparent).rgba());
}

TEST_F(MainWindowTest, TabWidgetReportsResizeFirstAndHover)
{
    myQTabWidget tabs;
    auto* page = new QWidget();
    tabs.addTab(page, "One");
    tabs.resize(200, 150);
    tabs.show();
    QCoreApplication::processEvents();
    QSize pageAtSignal;
    // Records the page's size at the moment the signal fires.
    QObject::connect(&tabs, &myQTabWidget::resized, [&]() { pageAtSignal = page->size(); });
    const QSize before = page->size();
    tabs.resize(400, 300);
    QCoreApplication::processEvents();
    // The page still had its old size, so the signal came before the page was laid out anew.
    EXPECT_EQ(pageAtSignal, before);
    EXPECT_NE(page->size(), before);

    QSignalSpy hover(&tabs, &myQTabWidget::mouseHover);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&tabs, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&tabs, &leave);
    ASSERT_EQ(hover.size(), 2);
    EXPECT_EQ(hover.at(0).at(0).toBool(), true);
    EXPECT_EQ(hover.at(1).at(0).toBool(), false);

    QSignalSpy option(&tabs, &myQTabWidget::optionSelected);
    // invokeMethod finds showOpts by name and returns false if it cannot.
    ASSERT_TRUE(QMetaObject::invokeMethod(&tabs, "showOpts"));
    ASSERT_EQ(option.size(), 1);
    EXPECT_EQ(option.at(0).at(0).toInt(), 0);
}

TEST_F(MainWindowTest, DockRemembersCloseByUser)
{
    QMainWindow host;
    auto* dock = new myDockWidget("Processing", nullptr);
    dock->setWidget(new QWidget());
    host.addDockWidget(Qt::RightDockWidgetArea, dock);
    host.show();
    EXPECT_FALSE(dock->closedByUser);
    dock->close();
    EXPECT_TRUE(dock->closedByUser);
    EXPECT_FALSE(dock->isVisible());
    // Showing the dock again clears the flag that close() set.
    dock->show();
    EXPECT_FALSE(dock->closedByUser);
}
