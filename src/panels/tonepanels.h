// The panels of the "Tone mapping" tab. So far each holds its editors,
// switches and sliders; the controls are not connected yet, and the update
// slots copy them into the layer records when called.
#pragma once

#include <QString>

#include "panels/toolbox.h"

class QCheckBox;
class QGroupBox;
class histogramTool;
class slider;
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

public slots:
    // The editor's curves into the current layer's record (-1 or init: all
    // four) and the lookup tables rebuilt; unless init asks for a render.
    // Writes nothing while a preview render runs.
    void getCurveData(int i, bool init = false);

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
    slider* compression = nullptr;
    slider* gamma = nullptr;
    slider* lcStrength = nullptr;
    slider* lcHighlights = nullptr;
    slider* lcShadows = nullptr;
    slider* lcBlackness = nullptr;
    slider* lcRange = nullptr;
    slider* lcMicro = nullptr;
    slider* lcDetails = nullptr;
    slider* maskHighlights = nullptr;
    slider* maskShadows = nullptr;
    slider* sharpness = nullptr;

public slots:
    // The controls into the current layer's record, its tables rebuilt;
    // unless init asks for a render. Writes nothing while a preview render
    // runs.
    void update(bool init = false);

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
    slider* saturation = nullptr;

public slots:
    void update(bool init = false);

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
    slider* temperature = nullptr;
    slider* tint = nullptr;
    slider* hue = nullptr;
    slider* balance = nullptr;

public slots:
    void update(bool init = false);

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
    slider* vigAmount = nullptr;
    slider* vigSmoothness = nullptr;
    slider* vigSize = nullptr;
    slider* vigRoundness = nullptr;

public slots:
    // Into every layer in use: the vignette is shared.
    void update(bool init = false);

signals:
    void paramsChanged(QObject* s);
    void newToHistory(QString txt);
    void removeLastFromHistory();
};
