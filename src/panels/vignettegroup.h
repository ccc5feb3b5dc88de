// The "Vignette" panel: one vignette for the whole image, written into every
// layer in use.
#pragma once

#include <QString>

#include "panels/toolbox.h"

class processingProject;
class slider;

class vignetteGroup : public toolBox {
    Q_OBJECT
public:
    vignetteGroup(processingProject* project, QString title);

    void connectControls(bool connect);
    void apply(QObject* control, bool init);

    processingProject* project = nullptr;
    slider* vigAmount = nullptr;
    slider* vigSmoothness = nullptr;
    slider* vigSize = nullptr;
    slider* vigRoundness = nullptr;

signals:
    void paramsChanged(QObject* s);
    void newToHistory(QString txt);
    void removeLastFromHistory();

public slots:
    void update(bool init);
    void update();
    void storeHistory(bool def);
    void storeHistory();
};
