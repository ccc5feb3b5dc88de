// The overview of the whole image in the left dock's "Navigator" tab. So far
// it shows an empty area and records the rectangles it is given.
#pragma once

#include <QImage>
#include <QRect>
#include <QWheelEvent>
#include <QWidget>

class navigator : public QWidget {
    Q_OBJECT
public:
    navigator();

    QRect viewRect;
    // The overview: 8-bit RGB of the smallest preview level.
    QImage thumbnail;
    // The full image width the overview stands for.
    int fullWidth = 0;

signals:
    void viewportSet(QRect rect);
    void wheelMoved(QRect rect, QWheelEvent e);

public slots:
    void setRect(QRect rect);
    // A copy of width x height 8-bit RGB pixels; null data clears it.
    void setImage(const uchar* data, int width, int height, int fullWidth);
};
