// Knee-point editor of the selective curves: hue- and brightness-selective
// saturation and the defringe hue curve (mode 2).
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <vector>

#include "widgets/rgbldouble.h"
#include "core/tonemap/selectivecurve.h"

class QLabel;
class QPushButton;
class myQSlider;

// The drawing and editing surface. Modes 0 and 2 draw the hue backdrop, and mode 1 the brightness
// one.
class selectiveCurveToolArea : public QWidget {
    Q_OBJECT
public:
    selectiveCurveToolArea(int mode, double valueCut);

    // Returns false and keeps the old points when the list is too long or lies outside 0..1.
    bool setKneePoints(const QList<selKneePoints_t>& list);
    void getKneePoints(QList<selKneePoints_t>& out) const;
    void resetCurve();
    // Sorts the points by x and refills curve; true forces a fresh buffer.
    void updateCurve(bool resize);
    void redraw(bool recompute);
    // Hue in degrees as the sample marker places it.
    static double sampleHue(double r, double g, double b);

    // The top share of the 0..1 value axis left off the display, so 0.4 shows only 0..0.6.
    double valueCut = 0.0;
    // Set by resizeEvent and cleared once paintEvent has rebuilt the image.
    bool resized = true;
    bool editedByPress = false;
    rgblDouble_t sample;
    int mode = 0;
    QImage image;
    std::vector<double> curve;
    // The sigma given to points added by clicking.
    double currentSigma = 1.0;
    // Device sizes are the logical sizes times the screen's pixel ratio.
    int widthDevice = 0, heightDevice = 0, widthLogical = 0, heightLogical = 0;
    QList<selKneePoints_t> points;
    // Indices into points, with -1 for none, kept in step when updateCurve reorders.
    int hovered = -1, dragged = -1, selected = -1;
    // Backdrop hue per device column, kept between renders.
    std::vector<QRgb> hueColumns;

signals:
    void curveChanged();
    void curveChangedLive();
    void selectedKneePointChanged(int newIdx, selKneePoints_t k);
    // 0 means a point was added, 1 deleted and 2 moved.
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
    void rebuild();
    void drawBackdrop();
    QPoint pointPosition(const selKneePoints_t& k) const;
    int hitTest(const QPoint& pos) const;
    selKneePoints_t mapPosition(const QPoint& pos, double sigma) const;
};

class selectiveCurveTool : public QWidget {
    Q_OBJECT
public:
    explicit selectiveCurveTool(int mode);
    ~selectiveCurveTool() override;

    bool setKneePoints(const QList<selKneePoints_t>& list);
    // Slider value a fresh or reset editor starts at.
    static int defaultSliderValue(int mode);

    int mode = 0;
    QString hueCaption;
    QString brightnessCaption;
    QLabel* caption = nullptr;
    myQSlider* sigmaSlider = nullptr;
    selectiveCurveToolArea* area = nullptr;
    QPushButton* resetButton = nullptr;

signals:
    void curveChanged();
    void curveChangedLive();
    // Passes on the area's reasons and adds 3 for a released sigma slider and 4 for a reset.
    void changed(int reason);

public slots:
    void setSampleValue(bool inImg, rgblDouble_t v);
    // With silent true, points and slider go back to their defaults without a redraw or any
    // signal.
    void resetCurve(bool silent);
    void resetCurve();
    void curveChangedSlot();
    void curveChangedLiveSlot();
    void changeCurrentSigma(int v);
    void changeCurrentSigmaOnSlider(int idx, selKneePoints_t k);
    void sigmaSliderReleased();
};
