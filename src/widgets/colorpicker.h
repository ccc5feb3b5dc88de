// HSV colour picker dialog and the colour swatch that shows colours through
// the display profile.
#pragma once

#include <QColor>
#include <QCursor>
#include <QFrame>
#include <QImage>

#include "widgets/styleddialog.h"

// Forward declarations are enough because this header holds only pointers to these types.
class QLabel;
class slider;
class colorSample;

// Saturation grows to the right, value to the top.
class svEditor : public QWidget {
    Q_OBJECT
public:
    explicit svEditor(QWidget* parent = nullptr);

    double hue = 0.0; // -1 for an achromatic colour
    // pickAt keeps these in 0..1 by clamping, while setColor and setSaturationAndValue store
    // whatever they are given.
    double saturation = 0.0;
    double value = 0.0;
    // The cached picture at the device pixel ratio, rebuilt by render() while redraw is set.
    QImage image;
    // Set by every state change; paintEvent renders only while it is true.
    bool redraw = true;
    bool hovered = false;
    // True from a press until release or leave. While it is set, moves pick a colour instead of
    // testing hover.
    bool dragging = false;
    QCursor cursor;

signals:
    void changed();

public slots:
    void setHue(double _hue);
    void setSaturationAndValue(double _saturation, double _value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void pickAt(const QPointF& pos);
    QPointF markerCentre() const;
};

// The hue strip: hue runs from the top (0) to the bottom (1).
class hEditor : public QWidget {
    Q_OBJECT
public:
    explicit hEditor(QWidget* parent = nullptr);

    QImage image;
    // Runs 0..1 from top to bottom, or is -1 when copied from an achromatic QColor.
    double hue = 0.0;
    bool redraw = true;
    bool hovered = false;
    bool dragging = false;
    QCursor cursor;

signals:
    void changed();

public slots:
    void setHue(double _hue);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void pickAt(const QPointF& pos);
    int markerRow() const;
};

class hsvEditor : public QWidget {
    Q_OBJECT
public:
    explicit hsvEditor(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    // The colour of the square with alpha 1.0.
    QColor color() const;

    // Public so hsvEditor's methods can read and write their fields directly, bypassing the
    // setters.
    svEditor* sv = nullptr;
    hEditor* h = nullptr;

signals:
    void changed();

public slots:
    void colorChanged();
};

class colorPicker : public styledDialog {
    Q_OBJECT
public:
    colorPicker(QWidget* parent, QColor initial);

    hsvEditor* hsv = nullptr;
    slider* redSlider = nullptr;
    slider* greenSlider = nullptr;
    slider* blueSlider = nullptr;
    // The colour the dialog opened with, kept on the right half of the swatch.
    QColor startColor;
    colorSample* sample = nullptr;

signals:
    void changed(QColor color);

public slots:
    void colorChanged();
    void sliderChanged();
};

class colorSample : public QFrame {
    Q_OBJECT
public:
    explicit colorSample(bool clickable = false, bool showSecond = false);

    // Borrowed LittleCMS transforms (8-bit RGB in and out); null while colour
    // management is off.
    void setTransforms(void* display, void* inverse);
    void setColors(QColor first, QColor second, bool convertFirst);
    QColor getColor(bool second, bool displayed) const;

    QLabel* leftLabel = nullptr;
    QLabel* rightLabel = nullptr;
    bool clickable = false;
    bool showSecond = false;
    // The stored colours, after the optional inverse transform in setColors.
    QColor firstColor = QColor(0, 0, 0);
    QColor secondColor = QColor(0, 0, 0);
    // The same colours after the display transform, as painted in the swatches.
    QColor firstDisplayed = QColor(0, 0, 0);
    QColor secondDisplayed = QColor(0, 0, 0);
    // Null means convertColor leaves colours unchanged.
    void* displayTransform = nullptr;
    void* inverseTransform = nullptr;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
