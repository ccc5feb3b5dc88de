// The adjustment panels' side of the window: opening and closing panels in
// the two right-hand tabs, the histograms of each preview for the histogram
// panel and the curve editor, and the histogram panel's points after a
// settings file was loaded.
#include "mainwindow/mainwindow.h"

#include <QCoreApplication>
#include <QScrollArea>

#include "core/project.h"
#include "panels/postprocesspanels.h"
#include "panels/tonepanels.h"

namespace {

// Opens or closes a panel with the window's updates off, lets the layout
// settle and brings the panel into view.
void togglePanel(QWidget* window, QScrollArea* scroll, toolBox* obj, bool isOpen)
{
    window->setUpdatesEnabled(false);
    obj->setOpened(!isOpen);
    window->setUpdatesEnabled(true);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (scroll)
        scroll->ensureWidgetVisible(obj, 0, 50);
}

} // namespace

void mainWindow::rightTab_2_groupToggle(toolBox* obj, bool isOpen)
{
    if (!obj)
        return;
    togglePanel(this, toneMappingScroll, obj, isOpen);
}

void mainWindow::rightTab_3_groupToggle(toolBox* obj, bool isOpen)
{
    if (!obj)
        return;
    // The post-processing tab is an accordion: at most one panel open.
    toolBox* panels[5] = {gaussianBlurPanel, sharpenPanel, medianFilterPanel, bilateralFilterPanel,
                          sampleTargetBalancePanel};
    for (toolBox* panel : panels) {
        if (!panel || panel == obj)
            continue;
        panel->setUpdatesEnabled(false);
        panel->body->hide();
        panel->bottomSpacer->hide();
        panel->titleButton->setChecked(false);
        panel->setUpdatesEnabled(true);
    }
    togglePanel(this, postprocessingScroll, obj, isOpen);
}

void mainWindow::updateHistograms()
{
    if (!project || !histogramPanel || !toneCurvePanel)
        return;
    const int layer = project->currentLayer >= 0 && project->currentLayer < projectLayerCount ? project->currentLayer : 0;
    showRenderHistograms(histogramPanel->histogram, toneCurvePanel->curveTool, &project->layerSettings[layer]);
}

void mainWindow::syncHistogramPoints()
{
    if (histogramPanel)
        histogramPanel->syncPointsFromRecord();
}
