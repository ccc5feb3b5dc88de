// The overview of the whole image in the left dock's "Navigator" tab. So far
// it shows an empty area and records the rectangles it is given.
#pragma once

#include <QRect>
#include <QWheelEvent>
#include <QWidget>

class navigator : public QWidget {
    Q_OBJECT
public:
    navigator();

    QRect viewRect;

signals:
    void viewportSet(QRect rect);
    void wheelMoved(QRect rect, QWheelEvent e);

public slots:
    void setRect(QRect rect);
};
