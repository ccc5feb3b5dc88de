// The "Histogram, black && white point" panel: the histogram of the current
// layer's rendering with its black and white levels, clip percentages,
// automatic clipping and eyedroppers, and the two boxes that mark under- and
// overexposed areas in the view.
#pragma once

#include <QString>

#include "panels/toolbox.h"

class QCheckBox;
class histogramTool;
class processingProject;
class toneCurveTool;
struct tmSettings_t;

class histogramGroup : public toolBox {
    Q_OBJECT
public:
    histogramGroup(processingProject* project, QString title);

    void connectControls(bool connect);
    // A dragged level (or init: the record's levels into the tool and back).
    void apply(QObject* control, bool init);
    // After a settings file was read: the current record's levels into the
    // tool (its signals blocked), the kept levels back into the record, then
    // histogramPointsMovedWithData.
    void syncPointsFromRecord();

    processingProject* project = nullptr;
    histogramTool* histogram = nullptr;
    double scale = 1.0;
    QCheckBox* markUnderBox = nullptr;
    QCheckBox* markOverBox = nullptr;

signals:
    void histogramPointsMoved(QObject* s);
    void histogramPointsMovedWithData(double black, double white);
    void toggleMarkOverUnder(bool under, bool over);
    void newToHistory(QString txt);

public slots:
    void update(bool init);
    void update();
    void clipPercentageChangedSlot(double b, double w);
    void lockChange(bool set);
    void clipPointsChanged();
    void toggleMarkOverUnderSlot();
    void storeHistory();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Both levels into the tool: black first, then white.
    void setToolPoints(double black, double white);
};

// A render's four histograms (luminance, red, green, blue; 4096 bins) into
// the histogram tool and curve i of the tone-curve editor, the signals of
// both blocked; only a laid-out canvas and the visible curve redraw now.
void showRenderHistograms(histogramTool* tool, toneCurveTool* curves, const tmSettings_t* record);
