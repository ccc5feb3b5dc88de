// The "Color adjustment" panel: white balance by temperature and tint, the
// colour balance and the hue rotation of the current layer, with the
// white-balance eyedropper, the swatch of the colour the balance neutralises
// and the reset button.
#pragma once

#include <QColor>
#include <QString>

#include "panels/toolbox.h"

class QPushButton;
class colorSample;
class processingProject;
class slider;

class colorAdjustGroup : public toolBox {
    Q_OBJECT
public:
    colorAdjustGroup(processingProject* project, QString title);

    void connectControls(bool connect);
    void apply(QObject* control, bool init);
    // The colour that multipliers (red, green, blue) turn grey, scaled so
    // that its brightest component is 1; white for unusable multipliers.
    static QColor neutralColor(const double multipliers[3]);

    processingProject* project = nullptr;
    QPushButton* eyedropperButton = nullptr;
    colorSample* neutralSwatch = nullptr;
    QPushButton* resetButton = nullptr;
    slider* temperature = nullptr;
    slider* tint = nullptr;
    slider* balance = nullptr;
    slider* hue = nullptr;

signals:
    void paramsChanged(QObject* s);
    void newToHistory(QString txt);
    void removeLastFromHistory();
    void sampleModeChanged(int mode);

public slots:
    void update(bool init);
    void update();
    void colorAdjustResetSlot(bool doUpdate);
    void colorAdjustResetSlot();
    void sampleModeChangedSlot();
    void storeHistory(bool def);
    void storeHistory();
};
