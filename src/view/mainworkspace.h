// The central view of the main window: the canvas that shows the image and
// the workspace around it (zoom, scrolling, busy indicator). So far the
// canvas paints its background and, while the view is empty, the start hint;
// a click on the empty view asks for photos. The view's slots record their
// calls.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <QWheelEvent>
#include <QWidget>

#include "core/kernels/transformparams.h"
#include "widgets/rgbldouble.h"

class processingProject;
class mainWorkspace;
class QTimer;
class spinner;
class zoomWidget;
struct pyramid_t;

class mainImageArea : public QWidget {
    Q_OBJECT
public:
    mainImageArea(processingProject* project, mainWorkspace* workspace);

    // The empty view shows the start hint while this is set; cleared by the
    // window when photos arrive.
    bool emptyHint = true;
    // The view renders the tone-mapped layers (tone-mapping tab, controls on).
    bool toneMappingView = false;
    // A single source photo is shown instead of the result.
    bool sourcePhotoShown = false;
    // Layer overlays are drawn; mask painting is allowed.
    bool layersMode = false;
    bool maskPaintingEnabled = false;
    processingProject* project = nullptr;
    mainWorkspace* workspace = nullptr;

    static QString startHintText();

signals:
    void clickedEmpty();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class mainWorkspace : public QWidget {
    Q_OBJECT
public:
    mainWorkspace(QWidget* parent, processingProject* project);

    void setImage(const pyramid_t& image, const QString& name);
    void clearImage();
    double fitZoom();
    double fitZoomFor(const pyramid_t& image);
    QRect visibleImageRect();
    void setSplitViewMode(int mode);
    int splitViewMode() const { return splitMode; }
    void detachProject();
    // Renders the canvas at once in its quick mode, with pointer interaction
    // on the image on or off, repaints it and re-reads the scroll positions.
    void quickRepaint(bool pointerInteraction);

    processingProject* project = nullptr;
    mainImageArea* canvas = nullptr;
    zoomWidget* zoom = nullptr;
    spinner* busySpinner = nullptr;
    // The delayed high-quality redraw (single shot, 450 ms).
    QTimer* redrawTimer = nullptr;
    bool toneMappingView = false;
    bool viewportSignalSuppressed = false;
    QString imageName;
    double scale = 1.0;

signals:
    void clickedEmpty();
    void wheelChanged(int direction, QPoint pos, int orientation);
    void imagesDropped(QStringList list);
    void cropApplied(cropRect rect);
    void cropAbandoned();
    void cropAreaChanged(cropRect rect);
    void sampleAbandoned();
    void mouseMoved(bool inImg, rgblDouble_t v, rgblDouble_t vHdr);
    void sampleTaken(int mode, int src, rgblDouble_t sampleValue);
    void cropAngleChanged(double angle);
    void distortionValueChanged(double valueX, double valueY);
    void centerMoved(double x, double y);
    void perspectiveValueChanged(double valueX, double valueY);
    void maskPaintingFinished();
    void healPaintingFinished(QRect rect);
    void viewportChanged(QRect viewRect);
    void wheelMoved(QRect viewRect, QWheelEvent e);

public slots:
    void setScale(double s);
    void zoomInOut(int x, int y);
    void redraw(bool getViewPort);
    void redraw();
    void redrawOnTimer(bool forceDisableResample);
    void redrawOnTimer();
    void scrollChanged(int value);
    void setScrollBars(int ox, int oy);
    void setViewport(QRect viewRect);
    void moveWheel(QRect viewRect, QWheelEvent e);
    void wheelScroll(int dir, QPoint pos, int orientation);
    void toggleBackgroundColor();
    void setCropSize(int width, int height, bool redraw);
    void setCropSize(int width, int height);
    void setGuidelines(bool checked, bool redraw);
    void setGuidelines(bool checked);
    void setParams(transformParams_t tp, bool redraw);
    void setParams(transformParams_t tp);
    void resetCropSettings();
    void applyCropping();
    void cropAngleChangedSlot(double angle);
    void distortionValueChangedSlot(double valueX, double valueY);
    void perspectiveValueChangedSlot(double valueX, double valueY);
    void centerMovedSlot();
    void showLayerMasks(bool disable);
    void currentLayerChangedSlot(int previous);

private:
    int splitMode = 0;
};
