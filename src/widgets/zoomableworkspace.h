// The frame every zoomable image view shares: its canvas with a horizontal
// and a vertical scroll bar, the background button in the corner between
// them and an optional busy spinner; the zoom and scroll state (the bars
// hold the canvas's scroll offsets in device pixels, scrollPosX/Y the
// precise positions), the quick render with a delayed full-quality one, the
// background cycle, wheel scrolling and double-click zoom. A view derives
// from it and says through the virtuals below how its canvas is sized,
// scaled, scrolled and drawn.
#pragma once

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPushButton;
class QScrollBar;
class QTimer;
class spinner;
class zoomWidget;

class zoomableWorkspace : public QWidget {
    Q_OBJECT
public:
    // The eight background entries: first checker grey in bits 0-7, second
    // in bits 8-15, the grey of an image not shown yet in bits 16-23.
    static const int backgroundEntries[8];

    // Zoom percentage at which the shown image (or one of the given size)
    // fits the canvas; 100 without an image.
    double fitPercent() const;
    double fitPercentFor(int width, int height) const;
    // Bar ranges for the present scale and image: the image scrolls 20 device
    // pixels past each edge; the bars take the stored positions again within
    // the new ranges; ends in scrollChanged.
    void updateScrollRanges();
    // Stores both bars' values as the scroll position.
    void storeScrollPosition();
    // The canvas takes the entry of "Misc/BackgroundColor" (wrapped into 0..7
    // and written back).
    void applyBackgroundColor();
    // Centres the spinner over the canvas.
    void centreSpinner();

    // Tests: the keyboard modifiers wheelScroll reads (empty: the application's).
    static void setModifiersSourceForTests(std::function<Qt::KeyboardModifiers()> source);

    bool zoomAtPointer = false;
    QTimer* redrawTimer = nullptr;
    zoomWidget* zoom = nullptr;
    QScrollBar* horizontalBar = nullptr;
    QScrollBar* verticalBar = nullptr;
    double scrollPosX = 0.0;
    double scrollPosY = 0.0;
    QPushButton* backgroundButton = nullptr;
    QList<int> backgroundColors;
    spinner* busySpinner = nullptr;

public slots:
    void setScale(double s);
    void zoomInOut(int x, int y);
    void scrollChanged(int value);
    void setScrollBars(int ox, int oy);
    void wheelScroll(int dir, QPoint pos, int orientation);
    void toggleBackgroundColor();
    // The full-quality render the timer runs.
    virtual void redrawOnTimer();

protected:
    zoomableWorkspace(QWidget* parent, int redrawDelay);

    // Lays out the canvas with the bars and the button, connects them and
    // applies the background.
    void placeCanvas(QWidget* canvas);
    void createSpinner();

    // The canvas as the frame sees it.
    struct canvasState_t {
        double scale;
        double pixelRatio;
        QSize imageSize;
        // The image point shown in the middle when not scrolled.
        QPointF centre;
        // The image point under the pointer, kept in place by a zoom at the
        // pointer; without an anchor the view zooms about its centre.
        QPointF pointer;
        bool anchored;
        // The canvas rebuilds its buffer at its next paint (scrolling waits).
        bool stale;
        // Quick renders are smooth already: no delayed full-quality pass.
        bool liveQuality;
    };
    virtual canvasState_t canvasState() const = 0;
    virtual void setCanvasView(double scale, int scrollX, int scrollY) = 0;
    // The three greys of a background entry (see backgroundEntries).
    virtual void setCanvasBackground(int entry) = 0;
    // Renders the canvas, quickly or at full quality, and shows it at once.
    virtual void renderCanvas(bool quick) = 0;
    // After a scroll: a quick render now, the full one when the timer fires.
    virtual void scheduleRedraw();
    // The offsets at which the image's edges meet the view's (the ranges
    // without their 20 pixels).
    virtual void scrollBoundsSet(int left, int right, int top, int bottom);
    virtual void viewMoved() {}
    virtual void scaleApplied() {}
    // A view that was at fit when the window changed size (default: fit again).
    virtual void refitAfterResize();
    // Around the double click's change to 100 %.
    virtual void zoomingToHundred(bool active) { (void)active; }

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Bytes 0, 1 and 2 of a background entry.
    static void unpackBackground(int entry, uint8_t greys[3]);

    // The canvas's panning, wheel and double click reach the frame.
    template <typename View, typename Canvas>
    static void connectCanvas(View* view, Canvas* canvas)
    {
        connect(canvas, &Canvas::offsetsChanged, view, QOverload<int, int>::of(&View::setScrollBars));
        connect(canvas, &Canvas::wheelChanged, view, &View::wheelChanged);
        connect(canvas, &Canvas::wheelChanged, view, &View::wheelScroll);
        connect(canvas, &Canvas::dblClick, view, &View::zoomInOut);
    }

    QWidget* canvasWidget = nullptr;
    // Updates held off while a double click zooms to 100 %.
    QWidget* zoomFreeze = this;
    // Wheel steps take the vertical bar's range for both bars, and the
    // canvas's size rather than the workspace's.
    bool wheelRangeOfVerticalBar = false;
    bool wheelExtentOfCanvas = false;
    // After a resize the canvas starts unscrolled (the bars keep their values).
    bool canvasUnscrolledOnResize = true;

private:
    void setRangesAndPositions(double scale);
};
