// Four-curve (L, R, G, B) tone-curve editor over the image histogram, with
// mode buttons, resets and contrast presets.
#pragma once

#include <QCursor>
#include <QImage>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "widgets/rgbldouble.h"

class QAction;
class QMenu;
class QPushButton;
class QTabWidget;

// Canvas for one channel's curve, with public fields that toneCurveTool and sibling areas read
// directly.
class toneCurveToolArea : public QWidget {
    Q_OBJECT
public:
    explicit toneCurveToolArea(int channel);

    bool setPoints(const QList<QPointF>& list);
    void getPoints(QList<QPointF>& out) const;
    void setMode(int m);
    void resetCurve();
    void setHistogram(const uint32_t* counts, int bins, bool repaintNow);
    void updateCurve(bool resize);
    void redraw(bool recompute);
    void getCurveTable(uint16_t* table, int count, int maxValue) const;
    // Left and bottom strip width for a canvas of size s (the inner size is odd).
    static int marginFor(int s);

    // All four areas of the tool, set by toneCurveTool; only the L area reads them, to overlay and
    // resize the others.
    toneCurveToolArea* siblings[4] = {nullptr, nullptr, nullptr, nullptr};
    // Image value under the pointer; the marker shows only while its l is non-negative.
    rgblDouble_t sample;
    // Set by resizeEvent and cleared by rebuildBuffers; paintEvent rebuilds the buffers while it
    // is set.
    bool resized = true;
    // Outcome of the last press, read on release to pick the changed reason.
    bool pointAdded = false;
    bool pointRemoved = false;
    // 0 L, 1 R, 2 G, 3 B; selects the tint, the ramp colour and the sample component.
    int channel = 0;
    // 0 spline, 1 linear.
    int mode = 0;
    // Backdrop at device resolution, redrawn by drawBackdrop and drawn by paintEvent.
    QImage image;
    // Bar height per inner device column, in 0..innerHeightDevice.
    std::vector<int> histColumns;
    // Not owned; read again on every buffer rebuild.
    const uint32_t* histogram = nullptr;
    int binCount = 0;
    // Curve samples in 0..1, with innerWidthLogical + 1 entries.
    std::vector<double> curve;
    int widthDevice = 0, heightDevice = 0, marginDevice = 0, innerWidthDevice = 0, innerHeightDevice = 0;
    int widthLogical = 0, heightLogical = 0, marginLogical = 0, innerWidthLogical = 0, innerHeightLogical = 0;
    QPen gridPen;
    // 2..32 points in 0..1, sorted by x after each updateCurve.
    QList<QPointF> points;
    // Indexes into points, or -1 for none.
    int hovered = -1;
    int dragged = -1;
    // Levels range: columns outside it are dimmed, and the bottom ramp spans it.
    double whitePoint = 1.0;
    double blackPoint = 0.0;
    // Whether the curve was edited since the last reset; it decides whether the L overlay shows
    // this curve.
    bool modified = false;
    QCursor cursor;
    // Point selected for keyboard edits, ringed while the area has focus.
    int current = 0;
    // Columns outside the levels range, kept between renders.
    std::vector<char> outsideColumns;

signals:
    // A committed edit, after a drag or an arrow nudge.
    void curveChanged();
    // Emitted on each add, remove or drag step while editing.
    void curveChangedLive();
    // 0 added, 1 removed, 2 for a move, a plain click or an arrow release.
    void changed(int reason);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildBuffers();
    void updateHistogramColumns();
    void drawBackdrop();
    QPoint pointPosition(const QPointF& p) const;
    QPointF mapPosition(const QPoint& pos) const;
    int hitTest(const QPoint& pos) const;
};

class toneCurveTool : public QWidget {
    Q_OBJECT
public:
    toneCurveTool();
    ~toneCurveTool() override;

    bool setCurvePoints(int index, const QList<QPointF>& list);
    void updateModeButtons(int index);
    // Points between (0, 0) and (1, 1) of preset i (0..11).
    static QList<QPointF> presetPoints(int i);

    QTabWidget* tabs = nullptr;
    // Index order L, R, G, B, matching the tabs.
    toneCurveToolArea* areas[4] = {nullptr, nullptr, nullptr, nullptr};
    QPushButton* presetButton = nullptr;
    QAction* presetActions[12] = {};
    QPushButton* splineButton = nullptr;
    QPushButton* linearButton = nullptr;
    QMenu* presetMenu = nullptr;

signals:
    // index is the tab, or -1 for all curves.
    void curvesChanged(int index);
    void curvesChangedLive(int index);
    // Reasons 0..2 come from the areas, 3 is a mode change, 4 a reset, 5 a reset of all curves and
    // 6 a preset.
    void changed(int index, int reason);

public slots:
    void setSampleValue(bool inImg, rgblDouble_t v);
    void resetCurve(int i, bool silent);
    void resetCurve(int i);
    void resetCurrentCurve();
    void resetAllCurves(bool silent);
    void resetAllCurves();
    void setWBpoints(double b, double w);
    void tabSwitched(int i);
    void modeToggle();
    void showPresetMenu();
    void presetActTriggered(int i);
    void curveChangedSlot();
    void curveChangedLiveSlot();
    void changedSlot(int reason);

private:
    toneCurveToolArea* currentArea() const;
    int currentIndex() const;
};
