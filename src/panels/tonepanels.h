// The panels of the "Tone mapping" tab. So far each holds its editors or
// switches without writing the layer's settings record; the window wires
// their signals.
#pragma once

#include <QString>

#include "panels/toolbox.h"

class QCheckBox;
class QGroupBox;
class histogramTool;
class mainWindow;
class processingProject;
class selectiveCurveTool;
class toneCurveTool;

class toneCurveGroup : public toolBox {
    Q_OBJECT
public:
    toneCurveGroup(processingProject* project, QString title);
    processingProject* project = nullptr;
    toneCurveTool* curveTool = nullptr;

signals:
    void curvesModified(QObject* s);
    void newToHistory(QString txt);
};

class histogramGroup : public toolBox {
    Q_OBJECT
public:
    histogramGroup(processingProject* project, QString title);
    processingProject* project = nullptr;
    histogramTool* histogram = nullptr;

signals:
    void histogramPointsMoved(QObject* s);
    void histogramPointsMovedWithData(double black, double white);
    void toggleMarkOverUnder(bool under, bool over);
    void newToHistory(QString txt);
};

class tonemappingGroup : public toolBox {
    Q_OBJECT
public:
    tonemappingGroup(mainWindow* window, processingProject* project, QString title);
    mainWindow* window = nullptr;
    processingProject* project = nullptr;
    QCheckBox* lcEnabled = nullptr;
    QCheckBox* maskEnabled = nullptr;
    // "Local contrast advanced options", shown while More options is checked.
    QGroupBox* lcOptionsBox = nullptr;
    QCheckBox* haloReduction = nullptr;

signals:
    void paramsChanged(QObject* s);
    void newToHistory(QString txt);
    void removeLastFromHistory();
};

class colorSaturationGroup : public toolBox {
    Q_OBJECT
public:
    colorSaturationGroup(processingProject* project, QString title);
    processingProject* project = nullptr;
    selectiveCurveTool* hueCurve = nullptr;
    selectiveCurveTool* brightnessCurve = nullptr;

signals:
    void paramsChanged(QObject* s);
    void newToHistory(QString txt);
    void removeLastFromHistory();
};

class colorAdjustGroup : public toolBox {
    Q_OBJECT
public:
    colorAdjustGroup(processingProject* project, QString title);
    processingProject* project = nullptr;

signals:
    void paramsChanged(QObject* s);
    void newToHistory(QString txt);
    void removeLastFromHistory();
    void sampleModeChanged(int mode);
};

class vignetteGroup : public toolBox {
    Q_OBJECT
public:
    vignetteGroup(processingProject* project, QString title);
    processingProject* project = nullptr;

signals:
    void paramsChanged(QObject* s);
    void newToHistory(QString txt);
    void removeLastFromHistory();
};
