// Mouse and key input on the view's canvas at image positions, for the layer
// tests: presses, drags with the button held and releases.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "view/mainimagearea.h"

namespace layercanvas {

inline QPointF logicalAt(mainImageArea* c, QPoint image)
{
    const QPoint o = c->viewOrigin();
    const double dpr = c->pixelRatio();
    return QPointF((image.x() * c->scale + o.x()) / dpr, (image.y() * c->scale + o.y()) / dpr);
}

inline void send(mainImageArea* c, QEvent::Type type, QPoint image, Qt::MouseButtons buttons,
                 Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const QPointF p = logicalAt(c, image);
    QMouseEvent e(type, p, c->mapToGlobal(p.toPoint()), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  buttons, mods);
    QApplication::sendEvent(c, &e);
}

// A left-button drag through the points.
inline void drag(mainImageArea* c, std::initializer_list<QPoint> points, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const QPoint* first = points.begin();
    send(c, QEvent::MouseButtonPress, *first, Qt::LeftButton, mods);
    for (const QPoint& p : points)
        send(c, QEvent::MouseMove, p, Qt::LeftButton, mods);
    send(c, QEvent::MouseButtonRelease, *(points.end() - 1), Qt::NoButton, mods);
}

inline void key(mainImageArea* c, int k)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(c, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(c, &release);
}

} // namespace layercanvas
