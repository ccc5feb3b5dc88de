// The five panels of the "Postprocessing" tab: each has an Apply and an
// Undo button and starts closed. So far they hold no parameters.
#pragma once

#include <QString>

#include "panels/toolbox.h"

class QPushButton;

class postProcessPanel : public toolBox {
    Q_OBJECT
public:
    explicit postProcessPanel(QString title);
    QPushButton* applyButton = nullptr;
    QPushButton* undoButton = nullptr;

signals:
    void apply();
    void undo();
};

class gaussianBlurGroup : public postProcessPanel {
    Q_OBJECT
public:
    explicit gaussianBlurGroup(QString title) : postProcessPanel(title) {}
};

class sharpenGroup : public postProcessPanel {
    Q_OBJECT
public:
    explicit sharpenGroup(QString title) : postProcessPanel(title) {}
};

class medianFilterGroup : public postProcessPanel {
    Q_OBJECT
public:
    explicit medianFilterGroup(QString title) : postProcessPanel(title) {}
};

class bilateralFilterGroup : public postProcessPanel {
    Q_OBJECT
public:
    explicit bilateralFilterGroup(QString title) : postProcessPanel(title) {}
};

class sampleTargetBalanceGroup : public postProcessPanel {
    Q_OBJECT
public:
    explicit sampleTargetBalanceGroup(QString title) : postProcessPanel(title) {}

signals:
    void sampleModeChanged(int mode);
};
