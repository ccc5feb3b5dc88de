/*
 * Gives the docks of the main window their chrome. The title bar takes its height from the
 * interface scale and swaps width and height when the dock's title bar is vertical. It paints a
 * tiled grip and a pin icon that follows the floating state, and a release over the pin toggles
 * floating. The tab widget turns enter, leave and resize into signals before the base handling
 * runs. The dock sets its close flag in closeEvent and clears it in showEvent.
 */
#include "mainwindow/docks.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "widgets/uimetrics.h"

dockTitleBar::dockTitleBar(QWidget* parent)
    : QWidget(parent), scaleFactor(uiScale()), gripPixmap(QStringLiteral(":/resources/grip.png")),
      pinIcon(QStringLiteral(":/resources/pin3.png")), unpinIcon(QStringLiteral(":/resources/unpin.png"))
{
}

QDockWidget* dockTitleBar::dock() const
{
    return qobject_cast<QDockWidget*>(parentWidget());
}

QSize dockTitleBar::minimumSizeHint() const
{
    const int height = int(14 * scaleFactor);
    const QDockWidget* d = dock();
    if (d && d->features().testFlag(QDockWidget::DockWidgetVerticalTitleBar))
        return QSize(height, 50);
    return QSize(50, height);
}

QSize dockTitleBar::sizeHint() const
{
    return minimumSizeHint();
}

void dockTitleBar::paintEvent(QPaintEvent*)
{
    const int w = width(), h = height();
    QPainter p(this);
    const int g = gripPixmap.height();
    // The grip runs from x 2 to 6 px short of the pin's square and is centred vertically: width
    // 200 and height 14 give a strip 178 px wide. With no room it is skipped.
    if (!gripPixmap.isNull() && w - h - 8 > 0)
        p.drawTiledPixmap(QRect(2, (h - g) / 2, w - h - 8, g), gripPixmap);
    // The pin is a square 4 px smaller than the bar's height, drawn at x = w - h, y 2: height 14
    // gives a 10 px icon at x 186 for width 200.
    const int side = h - 4;
    if (side <= 0)
        return;
    const QDockWidget* d = dock();
    const QIcon& icon = d && d->isFloating() ? pinIcon : unpinIcon;
    QPixmap pm = icon.pixmap(side, side, QIcon::Normal, QIcon::On);
    pm.setDevicePixelRatio(renderPixelRatio());
    p.drawPixmap(w - h, 2, pm);
}

void dockTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    const int x = int(std::lround(event->localPos().x()));
    QDockWidget* d = dock();
    // The hit zone starts 2 px left of the pin's square: width 200 and height 14 accept x from 185
    // up. With no parent dock the release is ignored.
    if (x > width() - height() - 2 && d) {
        event->accept();
        d->setFloating(!d->isFloating());
        update();
        return;
    }
    event->ignore();
}

myQTabWidget::myQTabWidget() : QTabWidget(nullptr) {}

void myQTabWidget::showOpts()
{
    emit optionSelected(0);
}

void myQTabWidget::enterEvent(QEvent* event)
{
    emit mouseHover(true);
    QTabWidget::enterEvent(event);
}

void myQTabWidget::leaveEvent(QEvent* event)
{
    emit mouseHover(false);
    QTabWidget::leaveEvent(event);
}

void myQTabWidget::resizeEvent(QResizeEvent* event)
{
    emit resized();
    QTabWidget::resizeEvent(event);
}

myDockWidget::myDockWidget(const QString& title, QWidget* parent) : QDockWidget(title, parent, Qt::WindowFlags()) {}

void myDockWidget::closeEvent(QCloseEvent* event)
{
    closedByUser = true;
    QDockWidget::closeEvent(event);
}

void myDockWidget::showEvent(QShowEvent* event)
{
    closedByUser = false;
    QDockWidget::showEvent(event);
}
