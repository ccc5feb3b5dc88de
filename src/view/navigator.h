// The overview of the whole result in the left dock's "Navigator" tab: a
// small copy of the tone-mapped preview with the rectangle the main view
// shows. Dragging the rectangle or turning the wheel over it moves and zooms
// the main view. Rectangles are full-image pixels in corner form.
#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QWheelEvent>
#include <QWidget>

class navigator : public QWidget {
    Q_OBJECT
public:
    navigator();
    ~navigator() override;

    // The preview's interleaved 8-bit RGB picture and the full image width;
    // null data removes the picture.
    void setImage(const uchar* rgb, int width, int height, int fullWidth);

    QImage* thumbnail = nullptr;
    QRectF outerRect;
    QRectF innerRect;
    int fullWidth = 0;
    bool dragging = false;
    int grabX = 0;
    int grabY = 0;
    QRect viewRect{QPoint(0, 0), QPoint(-1, -1)};

    // Width the picture is drawn at and the image-to-widget factor.
    double displayWidth() const;
    double mapFactor() const;

signals:
    void viewportSet(QRect viewRect);
    void wheelMoved(QRect viewRect, QWheelEvent event);

public slots:
    void setRect(QRect viewRect);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
