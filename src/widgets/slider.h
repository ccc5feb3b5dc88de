// The labelled numeric control of panels and dialogs: a track, a value that
// turns into a spin box when clicked, optional default and zoom buttons.
#pragma once

#include <QColor>
#include <QSlider>
#include <QTimer>
#include <QVector>
#include <QWidget>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class clickableLabel;

class myQSlider : public QSlider {
    Q_OBJECT
public:
    myQSlider();

    int handleWidth() const { return handleW; }
    // One colour per pixel column of a colour track ("Hue", "Balance",
    // "Tint", "Temperature"); empty on a plain track.
    const QVector<QColor>& colorTable() const { return colors; }
    void rebuildColorTable();

signals:
    void defaultRequest();
    void defaultRequestDblClick();
    void sliderMoved();

public slots:
    void startTimer();
    void stopTimer();
    void timerTimeout();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QTimer settleTimer;
    double scale = 1.0;
    int handleW = 21;
    QVector<QColor> colors;
};

class slider : public QWidget {
    Q_OBJECT
public:
    slider(QWidget* parent, QString label, int flags, int labelWidth, int decimals, double min, double max,
           double defaultValue, double step, QString sliderProperty, int zoomFactor);
    // A plain value holder with two decimals over -1000..1000.
    explicit slider(QWidget* parent = nullptr);

    // Sets the value without live signals, then emits valueChanged(false).
    void setValue(double v);
    double value() const;
    void setRange(double min, double max);
    void setSliderRange(double min, double max);

    // "-" and zeros as wide as the largest value, e.g. "-000,00".
    static QString widthTemplate(double min, double max, int decimals);

    myQSlider* track = nullptr;
    QDoubleSpinBox* spinBox = nullptr;
    clickableLabel* editableValueLabel = nullptr;
    QLabel* valueLabel = nullptr;
    QPushButton* defaultButton = nullptr;
    QPushButton* zoomButton = nullptr;
    QLabel* label = nullptr;

signals:
    void dblClicked();
    void valueChanged(bool def = false);
    void valueChangedLive();

public slots:
    void updateSpinBoxValue(int v);
    void updateSliderPosition(double d);
    void setDefault(bool remLastFromHistory);
    void setDefault();
    void setZoomed(bool useVal, double v);
    void setZoomed(bool useVal);
    void setZoomed();
    void setDefaultDblClick();
    void enterEditMode();
    void exitEditMode();
    void exitEditModeWithEmit();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showValue(double v);

    int multiplier = 1;
    int currentZoom = 1;
    double minimum = 0;
    double maximum = 1;
    int zoomFactor = 1;
    int decimals = 0;
    double step = 1;
    int flags = 0;
    double defaultValue = 0;
    double valueAtEditStart = 0;
};
