// The "Tone curve" panel: the four-curve editor (L, R, G, B) whose curves
// become the current layer's 16-bit curve tables and, with the gamma, its
// output lookup tables.
#pragma once

#include <QString>

#include "panels/toolbox.h"

class processingProject;
class toneCurveTool;

class toneCurveGroup : public toolBox {
    Q_OBJECT
public:
    toneCurveGroup(processingProject* project, QString title);

    void connectControls(bool connect);
    // Curve i (-1 all; init: all, no signal) into the current record.
    void apply(QObject* control, int i, bool init);

    processingProject* project = nullptr;
    toneCurveTool* curveTool = nullptr;

signals:
    void curvesModified(QObject* s);
    void newToHistory(QString txt);

public slots:
    void getCurveData(int i, bool init);
    void getCurveData(int i);
    void storeHistory(int i, int reason);
    void storeHistory(int i);
};
