// The three editing panels of the central column (layers, healing, crop and
// geometry). The window builds them hidden and wires them; so far they hold
// no controls, and their slots record their calls. The layers panel already
// owns the ten layer actions of the "Layers" menu.
#pragma once

#include <QRect>
#include <QWidget>

#include "core/kernels/transformparams.h"

class QAction;
class QActionGroup;
class mainWindow;
class processingProject;

class healingTool : public QWidget {
    Q_OBJECT
public:
    healingTool(processingProject* project, mainWindow* window);
    // Discards every healing undo step.
    void clearUndoList();

    processingProject* project = nullptr;
    mainWindow* window = nullptr;

signals:
    void applyHealing();
};

class cropTool : public QWidget {
    Q_OBJECT
public:
    cropTool(processingProject* project, mainWindow* window);

    processingProject* project = nullptr;
    mainWindow* window = nullptr;

signals:
    void applyCropping();
    void cancelCropping();
    void autoSelectArea();
    void sizeChanged(int width, int height);
    void paramsChanged(transformParams_t params);
    void guidelinesToggled(bool checked);
    void resetCropSettings();

public slots:
    void setCropArea(cropRect rect);
};

class layersTool : public QWidget {
    Q_OBJECT
public:
    layersTool(processingProject* project, mainWindow* window);

    // Rebuilds the brush-style picker.
    void updateBrushStyles();
    // Ticks or clears the enable box of a layer's item, without its signals.
    void setLayerEnabled(int id, bool enabled);
    // The opacity control of a layer's item, without its signals.
    void setLayerOpacity(int id, double opacity);

    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    // "Base image", then "Layer 1" .. "Layer 9"; Alt+0 .. Alt+9; checkable in
    // one exclusive group; each visible while its layer is in use.
    QAction* layerActions[10] = {};
    QActionGroup* layerActionGroup = nullptr;

signals:
    void currentLayerChanged(int previous);

public slots:
    void itemChanged(int id, bool init = false, bool toggleUpdates = true);
    void maskColorToggle(bool redraw = true);
    void paintModeToggle();
    void incBrushSize();
    void decBrushSize();
    void incBrushStyle();
    void decBrushStyle();
    void setBucket();
    void setBrush();
    void setEraser();
    void setGradient();
};
