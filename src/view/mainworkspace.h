// The central view of the main window: the canvas with its scroll bars, the
// background toggle between them, a busy spinner and the delayed
// full-quality redraw. The workspace owns the zoom and scroll state of the
// canvas, decides when it renders quickly and when at full quality, passes
// the crop tool's settings down to it and forwards its signals.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWheelEvent>
#include <QWidget>

#include <functional>

#include "core/kernels/transformparams.h"
#include "view/mainimagearea.h"
#include "widgets/rgbldouble.h"

class QPushButton;
class QScrollBar;
class QTimer;
class processingProject;
class spinner;
class zoomWidget;
class healingBrush;
struct pyramid_t;

class mainWorkspace : public QWidget {
    Q_OBJECT
public:
    mainWorkspace(QWidget* parent, processingProject* project);
    ~mainWorkspace() override;

    // Shows an image (the descriptor is copied shallowly: the caller keeps
    // the data alive while it is shown).
    void setImage(const pyramid_t& image, const QString& name);
    void clearImage();
    // Zoom percentage that fits the shown image (or the given one) into the canvas.
    double fitZoom();
    double fitZoomFor(const pyramid_t& image);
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

    // Tests: the keyboard modifiers wheelScroll reads (empty: the application's).
    static void setModifiersSourceForTests(std::function<Qt::KeyboardModifiers()> source);

    QWidget* parentWidget = nullptr;
    bool zoomAtPointer = false;
    bool toneMappingView = false;
    QTimer* redrawTimer = nullptr;
    zoomWidget* zoom = nullptr;
    QScrollBar* horizontalBar = nullptr;
    QScrollBar* verticalBar = nullptr;
    bool viewportSignalSuppressed = false;
    double scrollPosX = 0.0;
    double scrollPosY = 0.0;
    QPushButton* backgroundButton = nullptr;
    mainImageArea* canvas = nullptr;
    processingProject* project = nullptr;
    QString imageName;
    QList<int> backgroundColors;
    spinner* busySpinner = nullptr;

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

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateScrollRanges();
    void scheduleRedraw(bool viewportPass);
    void publishViewport();
    void applyBackgroundColor();
    void refreshGradientPreview(bool backup);
    void clearViewFlags();
};
