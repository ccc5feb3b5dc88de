#include "view/mainworkspace.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "app/callrecord.h"
#include "core/pyramid.h"
#include "widgets/smallwidgets.h"

namespace {

QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
}

} // namespace

mainImageArea::mainImageArea(processingProject* p, mainWorkspace* w) : QWidget(w), project(p), workspace(w)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

QString mainImageArea::startHintText()
{
    return tr("To begin, drag and drop image files here, or click to open photo load dialog");
}

void mainImageArea::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(32, 32, 32));
    if (!emptyHint)
        return;
    const QRect box(QPoint(width() / 2 - 170, height() / 2 - 50), QPoint(width() / 2 + 169, height() / 2 + 49));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(70, 70, 70));
    p.setBrush(QColor(44, 44, 44));
    p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(150, 150, 150));
    p.drawText(box.adjusted(16, 8, -16, -8), Qt::AlignCenter | Qt::TextWordWrap, startHintText());
}

void mainImageArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && emptyHint)
        emit clickedEmpty();
    QWidget::mouseReleaseEvent(event);
}

mainWorkspace::mainWorkspace(QWidget* parent, processingProject* p) : QWidget(parent), project(p)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    canvas = new mainImageArea(p, this);
    grid->addWidget(canvas, 0, 0);
    connect(canvas, &mainImageArea::clickedEmpty, this, &mainWorkspace::clickedEmpty);
    busySpinner = new spinner(80, 80, 12, 6, this);
    busySpinner->hide();
    redrawTimer = new QTimer(this);
    redrawTimer->setObjectName(QStringLiteral("redrawTimer"));
    redrawTimer->setSingleShot(true);
    redrawTimer->setInterval(450);
    connect(redrawTimer, &QTimer::timeout, this, [this]() { redrawOnTimer(); }, Qt::DirectConnection);
}

void mainWorkspace::quickRepaint(bool pointerInteraction)
{
    recordCall(QStringLiteral("mainWorkspace::quickRepaint(%1)").arg(int(pointerInteraction)));
    canvas->repaint();
}

void mainWorkspace::setImage(const pyramid_t& image, const QString& name)
{
    imageName = name;
    recordCall(QStringLiteral("mainWorkspace::setImage(%1x%2,%3)")
                   .arg(image.levels[0].width)
                   .arg(image.levels[0].height)
                   .arg(name));
}

void mainWorkspace::clearImage()
{
    recordCall(QStringLiteral("mainWorkspace::clearImage"));
}

double mainWorkspace::fitZoom()
{
    return 100.0;
}

double mainWorkspace::fitZoomFor(const pyramid_t&)
{
    return 100.0;
}

QRect mainWorkspace::visibleImageRect()
{
    return QRect();
}

void mainWorkspace::setSplitViewMode(int mode)
{
    splitMode = mode;
    recordCall(QStringLiteral("mainWorkspace::setSplitViewMode(%1)").arg(mode));
}

void mainWorkspace::detachProject()
{
    project = nullptr;
    canvas->project = nullptr;
}

void mainWorkspace::setScale(double s)
{
    scale = s;
    recordCall(QStringLiteral("mainWorkspace::setScale(%1)").arg(s));
}

void mainWorkspace::zoomInOut(int x, int y)
{
    recordCall(QStringLiteral("mainWorkspace::zoomInOut(%1,%2)").arg(x).arg(y));
}

void mainWorkspace::redraw(bool getViewPort)
{
    canvas->update();
    recordCall(QStringLiteral("mainWorkspace::redraw(%1)").arg(int(getViewPort)));
}

void mainWorkspace::redraw()
{
    redraw(false);
}

void mainWorkspace::redrawOnTimer(bool forceDisableResample)
{
    recordCall(QStringLiteral("mainWorkspace::redrawOnTimer(%1)").arg(int(forceDisableResample)));
}

void mainWorkspace::redrawOnTimer()
{
    redrawOnTimer(true);
}

void mainWorkspace::scrollChanged(int value)
{
    recordCall(QStringLiteral("mainWorkspace::scrollChanged(%1)").arg(value));
}

void mainWorkspace::setScrollBars(int ox, int oy)
{
    recordCall(QStringLiteral("mainWorkspace::setScrollBars(%1,%2)").arg(ox).arg(oy));
}

void mainWorkspace::setViewport(QRect viewRect)
{
    recordCall(QStringLiteral("mainWorkspace::setViewport(%1)").arg(rectText(viewRect)));
}

void mainWorkspace::moveWheel(QRect viewRect, QWheelEvent)
{
    recordCall(QStringLiteral("mainWorkspace::moveWheel(%1)").arg(rectText(viewRect)));
}

void mainWorkspace::wheelScroll(int dir, QPoint pos, int orientation)
{
    recordCall(QStringLiteral("mainWorkspace::wheelScroll(%1,%2,%3,%4)").arg(dir).arg(pos.x()).arg(pos.y()).arg(orientation));
}

void mainWorkspace::toggleBackgroundColor()
{
    recordCall(QStringLiteral("mainWorkspace::toggleBackgroundColor"));
}

void mainWorkspace::setCropSize(int width, int height, bool redraw)
{
    recordCall(QStringLiteral("mainWorkspace::setCropSize(%1,%2,%3)").arg(width).arg(height).arg(int(redraw)));
}

void mainWorkspace::setCropSize(int width, int height)
{
    setCropSize(width, height, true);
}

void mainWorkspace::setGuidelines(bool checked, bool redraw)
{
    recordCall(QStringLiteral("mainWorkspace::setGuidelines(%1,%2)").arg(int(checked)).arg(int(redraw)));
}

void mainWorkspace::setGuidelines(bool checked)
{
    setGuidelines(checked, true);
}

void mainWorkspace::setParams(transformParams_t tp, bool redraw)
{
    recordCall(QStringLiteral("mainWorkspace::setParams(%1,%2)").arg(tp.angle).arg(int(redraw)));
}

void mainWorkspace::setParams(transformParams_t tp)
{
    setParams(tp, true);
}

void mainWorkspace::resetCropSettings()
{
    recordCall(QStringLiteral("mainWorkspace::resetCropSettings"));
}

void mainWorkspace::applyCropping()
{
    recordCall(QStringLiteral("mainWorkspace::applyCropping"));
}

void mainWorkspace::cropAngleChangedSlot(double angle)
{
    recordCall(QStringLiteral("mainWorkspace::cropAngleChangedSlot(%1)").arg(angle));
}

void mainWorkspace::distortionValueChangedSlot(double valueX, double valueY)
{
    recordCall(QStringLiteral("mainWorkspace::distortionValueChangedSlot(%1,%2)").arg(valueX).arg(valueY));
}

void mainWorkspace::perspectiveValueChangedSlot(double valueX, double valueY)
{
    recordCall(QStringLiteral("mainWorkspace::perspectiveValueChangedSlot(%1,%2)").arg(valueX).arg(valueY));
}

void mainWorkspace::centerMovedSlot()
{
    recordCall(QStringLiteral("mainWorkspace::centerMovedSlot"));
}

void mainWorkspace::showLayerMasks(bool disable)
{
    recordCall(QStringLiteral("mainWorkspace::showLayerMasks(%1)").arg(int(disable)));
}

void mainWorkspace::currentLayerChangedSlot(int previous)
{
    recordCall(QStringLiteral("mainWorkspace::currentLayerChangedSlot(%1)").arg(previous));
}
