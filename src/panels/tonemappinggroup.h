// The "Tone mapping" panel: global operator, local contrast with its seven
// parameters, the tone mask and sharpness of the current layer, and the
// advanced local-contrast group with the program-wide halo reduction.
#pragma once

#include <QGroupBox>
#include <QString>

#include "panels/toolbox.h"

class QCheckBox;
class QLabel;
class QPushButton;
class processingProject;
class slider;

// "Local contrast advanced options". Embedded (the batch dialog's copy) it
// has no "Regenerate" and its box is only read by its owner.
class lcOptions : public QGroupBox {
    Q_OBJECT
public:
    explicit lcOptions(bool embedded);

    // The box from "LocalContrastOptions/HaloReduction" again.
    void syncWithOptions();

    bool embedded = false;
    QCheckBox* haloReduction = nullptr;
    QPushButton* regenerateButton = nullptr;

public slots:
    // "Regenerate" is usable exactly while the box differs from the option.
    void checkChanged();
};

class tonemappingGroup : public toolBox {
    Q_OBJECT
public:
    tonemappingGroup(processingProject* project, QString title);

    void connectControls(bool connect);
    // The controls into a record (the current layer's; init: every field and
    // table, no signal). Direct calls need no sender.
    void apply(QObject* control, bool init);

    processingProject* project = nullptr;
    slider* compression = nullptr;
    slider* gamma = nullptr;
    QCheckBox* lcEnabled = nullptr;
    slider* lcStrength = nullptr;
    slider* lcHighlights = nullptr;
    slider* lcShadows = nullptr;
    slider* lcBlackness = nullptr;
    slider* lcRange = nullptr;
    slider* lcMicro = nullptr;
    slider* lcDetails = nullptr;
    QCheckBox* maskEnabled = nullptr;
    slider* maskHighlights = nullptr;
    slider* maskShadows = nullptr;
    slider* sharpness = nullptr;
    // Labels the window enables with their sliders: the seven local-contrast
    // ones, then the two of the mask.
    QLabel* lcLabels[7] = {};
    QLabel* maskLabels[2] = {};
    lcOptions* lcOptionsBox = nullptr;
    // The advanced group's box.
    QCheckBox* haloReduction = nullptr;

    slider* sliders[12] = {};

signals:
    void paramsChanged(QObject* s);
    void newToHistory(QString txt);
    void removeLastFromHistory();
    // "Regenerate" was pressed: the planes of the local contrast are to be
    // prepared again with the new options (the window does it at once).
    void regenerateRequested();

public slots:
    void update(bool init);
    void update();
    void storeHistory(bool remLastFromHistory);
    void storeHistory();
};
