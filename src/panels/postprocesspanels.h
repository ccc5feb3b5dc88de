// The five panels of the "Postprocessing" tab: each collects its filter's
// parameters and has an Apply and an Undo button; all start closed.
#pragma once

#include <QColor>
#include <QString>

#include <functional>

#include "panels/toolbox.h"

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QPushButton;
class colorSample;
class slider;

class postProcessPanel : public toolBox {
    Q_OBJECT
public:
    explicit postProcessPanel(QString title);
    QPushButton* applyButton = nullptr;
    QPushButton* undoButton = nullptr;

signals:
    void apply();
    void undo();

protected:
    // A parameter row: the name with ": " in column 0, the control in column 1.
    void addRow(const QString& name, QWidget* control);
    static slider* paramSlider(double min, double max, double def, double step, int decimals,
                               const QString& label = QString());
    QGridLayout* grid = nullptr;
    QHBoxLayout* middleRow = nullptr;
};

class gaussianBlurGroup : public postProcessPanel {
    Q_OBJECT
public:
    explicit gaussianBlurGroup(QString title);
    slider* opacity = nullptr;
    slider* sigma = nullptr;
};

class sharpenGroup : public postProcessPanel {
    Q_OBJECT
public:
    explicit sharpenGroup(QString title);
    slider* amount = nullptr;
    slider* sigma = nullptr;
    slider* threshold = nullptr;
};

class medianFilterGroup : public postProcessPanel {
    Q_OBJECT
public:
    explicit medianFilterGroup(QString title);
    slider* opacity = nullptr;
    slider* threshold = nullptr;
    QComboBox* shape = nullptr;
};

class bilateralFilterGroup : public postProcessPanel {
    Q_OBJECT
public:
    explicit bilateralFilterGroup(QString title);
    slider* opacity = nullptr;
    slider* lumSigma = nullptr;
    slider* lumThreshold = nullptr;
    slider* colSigma = nullptr;
};

class sampleTargetBalanceGroup : public postProcessPanel {
    Q_OBJECT
public:
    explicit sampleTargetBalanceGroup(QString title);
    slider* opacity = nullptr;
    // Rows shadows, midtones, highlights.
    QPushButton* eyedroppers[3] = {};
    colorSample* samples[3] = {};
    colorSample* targets[3] = {};
    QPushButton* defaults[3] = {};

    // Tests: replaces the colour picker (answers false for a cancel).
    using pickerFn_t = std::function<bool(QColor initial, QColor* picked)>;
    static void setPickerForTests(pickerFn_t fn);

signals:
    void sampleModeChanged(int mode);

public slots:
    void userTarget();
    void resetTarget();
    void sampleModeChangedSlot();
    void setDefault();

private:
    int rowOf(QObject* sender, QObject* const* list) const;
};
