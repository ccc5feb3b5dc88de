// The editing panels of the central column: healing, crop and geometry (the
// layers panel has its own header). The window builds them hidden and wires
// them; so far these two hold no controls, and their slots record their calls.
#pragma once

#include <QRect>
#include <QWidget>

#include "core/kernels/transformparams.h"
#include "editing/layerstool.h"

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
