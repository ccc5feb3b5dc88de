// The preview pane of the lens-correction dialog: the canvas with two scroll
// bars and the background button; scrolling, zooming about a point, wheel
// scrolling, the fit value and the delayed smooth redraw.
#pragma once

#include <QList>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "core/pyramid.h"
#include "widgets/rgbldouble.h"

class QPushButton;
class QScrollBar;
class QTimer;
class lensCorrectionArea;
class processingProject;
class zoomWidget;

class lensCorrectionWorkspace : public QWidget {
    Q_OBJECT
public:
    explicit lensCorrectionWorkspace(processingProject* project, QWidget* parent = nullptr);

    // Shows the background only.
    void clearImage();
    // Shallow copies of the photo's pyramid and edge map; the caller keeps
    // both alive while they are shown.
    void setImage(pyramid_t* image, pyramid_t* edges);
    // The zoom in percent at which the whole photo fits the view.
    double fitScale();
    void updateScrollBars();
    // The canvas takes the background entry of "Misc/BackgroundColor".
    void applyBackgroundColor();

    // Tests: the keyboard modifiers wheelScroll reads (empty: the application's).
    static void setModifiersSourceForTests(std::function<Qt::KeyboardModifiers()> source);

    bool zoomAnchor = false;
    processingProject* project = nullptr;
    QTimer* redrawTimer = nullptr;
    zoomWidget* zoom = nullptr;
    QScrollBar* horizontalBar = nullptr;
    QScrollBar* verticalBar = nullptr;
    double scrollPosX = 0.0, scrollPosY = 0.0;
    QPushButton* backgroundButton = nullptr;
    lensCorrectionArea* area = nullptr;
    // Three grey levels each, lowest byte first: the chequer greys and the
    // grey of an image that is not ready.
    QList<int32_t> backgroundColors;

signals:
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void LCcenterMoved(double x, double y);
    void mouseMoved(bool inImg, rgblDouble_t rgb);

public slots:
    void setScale(double s);
    void toggleBackgroundColor();
    void scrollChanged(int value);
    void setScrollBars(int ox, int oy);
    void redrawOnTimer();
    void wheelScroll(int dir, QPoint pos, int orientation);
    void zoomInOut(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Redraw quickly, repaint, and schedule the smooth redraw.
    void quickRedrawAndSchedule();
};
