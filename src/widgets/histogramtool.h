// Histogram display with cumulative curve, black/white point markers and the
// clipping controls of the levels adjustment.
#pragma once

#include <QImage>
#include <QWidget>

#include <vector>

#include "widgets/rgbldouble.h"

class QDoubleSpinBox;
class QPushButton;

class histogramToolArea : public QWidget {
    Q_OBJECT
public:
    explicit histogramToolArea(bool displayOnly);

    void setPoints(int moved, double black, double white);
    // Resamples the four sources into one value per device column.
    void updateHistograms();
    // Draws ramp, markers and histogram into the cached image.
    void renderHistogram();

    bool displayOnly = false;
    rgblDouble_t sample;
    bool layoutDirty = true;
    double scale = 1.0;
    // Borrowed sources in the order luminance, red, green, blue.
    const void* histograms[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t binCount = 0;
    bool doubleBins = false; // false: unsigned 32-bit counts
    std::vector<double> display[4];
    std::vector<double> cumulative;
    int verticalScale = 1; // 1 logarithmic, 0 linear
    int channelMode = 1;   // 1 colour, 0 luminance
    QImage image;
    int widthDevice = 0, heightDevice = 0, widthLogical = 0, heightLogical = 0;
    int histDevice = 0, histLogical = 0, rampDevice = 0, rampLogical = 0, markerDevice = 0, markerLogical = 0;
    int hoveredMarker = -1;
    int draggedMarker = -1;
    double whitePoint = 1.0;
    double blackPoint = 0.0;
    // Curve tops per device column and channel, kept between renders.
    std::vector<int> columnTops;

signals:
    void pointsMoved();
    void pointsMovedLive();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();
    double ratio() const;
    void setPointer(const QPoint& pos);
};

class histogramTool : public QWidget {
    Q_OBJECT
public:
    explicit histogramTool(bool displayOnly);
    ~histogramTool() override;

    void setClipTargets(double black, double white);
    void setBlackClipPercentage(double v);
    void setWhiteClipPercentage(double v);

    bool displayOnly = false;
    histogramToolArea* area = nullptr;
    QPushButton* lockButton = nullptr;
    QDoubleSpinBox* blackClip = nullptr;
    QDoubleSpinBox* whiteClip = nullptr;
    QPushButton* blackPicker = nullptr;
    QPushButton* whitePicker = nullptr;
    QPushButton* noClipButton = nullptr;
    QPushButton* defaultButton = nullptr;
    bool lock = true;

signals:
    void sampleModeChanged(int mode);
    void pointsChanged();
    void pointsMoved();
    void pointsMovedLive();
    void lockChanged(bool set);
    void lockChangedHistory(bool set);
    void clipPercentageChanged(double b, double w);

public slots:
    void lockClicked(bool dontToggle, bool silent);
    void lockClicked(bool dontToggle);
    void lockClicked();
    void setSampleValue(bool inImg, rgblDouble_t v);
    void clipPercentageChangeSlot();
    void setNoClipSlot();
    void setDefautSlot();
    void sampleModeChangedSlot();
};
