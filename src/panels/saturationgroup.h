// The "Color saturation" panel: the overall saturation of the current layer
// and its hue- and brightness-selective saturation curves.
#pragma once

#include <QString>

#include "panels/toolbox.h"

class processingProject;
class selectiveCurveTool;
class slider;

class colorSaturationGroup : public toolBox {
    Q_OBJECT
public:
    // Builds the controls and connects them at once.
    colorSaturationGroup(processingProject* project, QString title);

    // true connects without duplicates; false removes every connection from the three controls
    // into this panel.
    void connectControls(bool connect);
    // control chooses which part is written; init writes all parts and emits nothing.
    void apply(QObject* control, bool init);

    processingProject* project = nullptr;
    slider* saturation = nullptr;
    selectiveCurveTool* hueCurve = nullptr;
    selectiveCurveTool* brightnessCurve = nullptr;

signals:
    void paramsChanged(QObject* s);
    void newToHistory(QString txt);
    void removeLastFromHistory();

public slots:
    void update(bool init);
    void update();
    void conditionalLockEnabledMaybe(int reason);
    void storeHistory1(int reason);
    void storeHistory1();
    // The bool arrives as the remove-last-entry flag.
    void storeHistory2(bool def);
    void storeHistory2();

private:
    void composeHistory(bool remLastFromHistory, int reason);
};
