// The crop and geometry panel shown above the view in crop mode: the crop
// size with its aspect choice, rotation, scale, distortion and perspective.
// It emits the geometry to the view; the window applies or cancels it.
#pragma once

#include <QWidget>

#include "core/kernels/transformparams.h"

class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QSpinBox;
class mainImageArea;
class mainWindow;
class myLockButton;
class processingProject;
class slider;

class cropTool : public QWidget {
    Q_OBJECT
public:
    cropTool(processingProject* project, mainWindow* window);

    // The selected ratio: 0 free, the loaded width / height for "Original",
    // else the entry's ratio.
    double getAspectRatio() const;
    // The geometry the controls show, in record order.
    transformParams_t currentParams() const;

    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    // The canvas whose aspect ratio the choice sets (given by the window).
    mainImageArea* canvas = nullptr;
    double centerX = 0.5;
    double centerY = 0.5;

    QComboBox* aspectBox = nullptr;
    myLockButton* aspectLock = nullptr;
    QSpinBox* widthBox = nullptr;
    QSpinBox* heightBox = nullptr;
    slider* scaleSlider = nullptr;
    QDoubleSpinBox* angleBox = nullptr;
    QPushButton* guidelinesButton = nullptr;
    QPushButton* autoButton = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* applyButton = nullptr;
    slider* perspectiveX = nullptr;
    slider* perspectiveY = nullptr;
    slider* distortionX = nullptr;
    slider* distortionY = nullptr;
    slider* distortionFactorX = nullptr;
    slider* distortionFactorY = nullptr;
    myLockButton* distortionLock = nullptr;

signals:
    void sizeChanged(int width, int height);
    void paramsChanged(transformParams_t tp);
    void guidelinesToggled(bool checked);
    void applyCropping();
    void cancelCropping();
    void autoSelectArea();
    void resetCropSettings();

public slots:
    void sizeChangedSlot(bool setAspectRatio = false);
    void paramsChangedSlot();
    void resetCropping();
    void setCropArea(cropRect rect);
    void aspectRatioChanged(int idx);
    void aspectRatioChanged();
};
