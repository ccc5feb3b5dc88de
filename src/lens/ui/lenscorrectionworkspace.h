// The preview pane of the lens-correction dialog: the canvas in the zoomable
// frame (scroll bars, background button, zooming about a point, wheel
// scrolling, the fit value and the delayed smooth redraw).
#pragma once

#include <QPoint>
#include <QWidget>

#include <cstdint>

#include "core/pyramid.h"
#include "widgets/rgbldouble.h"
#include "widgets/zoomableworkspace.h"

class lensCorrectionArea;
class processingProject;

class lensCorrectionWorkspace : public zoomableWorkspace {
    Q_OBJECT
public:
    explicit lensCorrectionWorkspace(processingProject* project, QWidget* parent = nullptr);

    // Shows the background only.
    void clearImage();
    // Shallow copies of the photo's pyramid and edge map; the caller keeps
    // both alive while they are shown.
    void setImage(pyramid_t* image, pyramid_t* edges);
    // The zoom in percent at which the whole photo fits the view.
    double fitScale() { return fitPercent(); }
    void updateScrollBars() { updateScrollRanges(); }

    // The pointer-anchor flag under the name the canvas uses.
    bool& zoomAnchor = zoomAtPointer;
    processingProject* project = nullptr;
    lensCorrectionArea* area = nullptr;

signals:
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void LCcenterMoved(double x, double y);
    void mouseMoved(bool inImg, rgblDouble_t rgb);

public slots:
    void setScrollBars(int ox, int oy);

protected:
    canvasState_t canvasState() const override;
    void setCanvasView(double scale, int scrollX, int scrollY) override;
    void setCanvasBackground(int entry) override;
    void renderCanvas(bool quick) override;
};
