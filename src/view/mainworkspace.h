// The central view of the main window: the canvas in the zoomable frame
// (scroll bars, background toggle, busy spinner, delayed full-quality
// redraw). The workspace decides when the canvas renders quickly and when
// at full quality (holding the view mutex), passes the crop tool's settings
// down to it and forwards its signals.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWheelEvent>
#include <QWidget>

#include "core/kernels/transformparams.h"
#include "view/mainimagearea.h"
#include "widgets/rgbldouble.h"
#include "widgets/zoomableworkspace.h"

class processingProject;
class healingBrush;
struct pyramid_t;

class mainWorkspace : public zoomableWorkspace {
    Q_OBJECT
public:
    mainWorkspace(QWidget* parent, processingProject* project);
    ~mainWorkspace() override;

    // Shows an image (the descriptor is copied shallowly: the caller keeps
    // the data alive while it is shown).
    void setImage(const pyramid_t& image, const QString& name);
    void clearImage();
    // Zoom percentage that fits the shown image (or the given one) into the canvas.
    double fitZoom() { return fitPercent(); }
    double fitZoomFor(const pyramid_t& image);
    // Gives the zoom control the fit: the fit step for an image larger than
    // the view, 100 % for a smaller one.
    void zoomToFit();
    // The visible part of the image, corner form, full-image pixels.
    QRect visibleImageRect();
    void setSplitViewMode(int mode);
    int splitViewMode() const;
    healingBrush* endHealing();
    void detachProject();
    // Renders the canvas at once in its quick mode, with pointer interaction
    // on the image on or off, repaints it and re-reads the scroll positions.
    void quickRepaint(bool pointerInteraction);
    void setBrush(int brushType, int sourceMode, int size, double smoothness, double opacity);

    QWidget* parentWidget = nullptr;
    bool toneMappingView = false;
    bool viewportSignalSuppressed = false;
    mainImageArea* canvas = nullptr;
    processingProject* project = nullptr;
    QString imageName;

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
    void redraw(bool getViewPort);
    void redraw();
    void redrawOnTimer(bool forceDisableResample);
    void redrawOnTimer() override;
    void setViewport(QRect viewRect);
    void moveWheel(QRect viewRect, QWheelEvent e);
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

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

    canvasState_t canvasState() const override;
    void setCanvasView(double scale, int scrollX, int scrollY) override;
    void setCanvasBackground(int entry) override { unpackBackground(entry, canvas->backgroundShades); }
    void renderCanvas(bool quick) override;
    void scheduleRedraw() override { scheduleRedraw(false); }
    void scrollBoundsSet(int left, int right, int top, int bottom) override;
    void viewMoved() override { publishViewport(); }
    void scaleApplied() override;

private:
    void scheduleRedraw(bool viewportPass);
    void publishViewport();
    void refreshGradientPreview(bool backup);
    void clearViewFlags();
};
