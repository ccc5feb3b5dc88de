/*
 * Drives the histogram panel, keeping the histogram tool's black and white levels in step with the
 * current record's levels and clip percentages. Dragging a level goes through update to apply,
 * which stores the levels and then measures what they clip. Editing a percentage goes the other
 * way in clipPercentageChangedSlot, which recomputes the levels from the percentages. Both paths
 * end with histogramPointsMoved and histogramPointsMovedWithData, and separate connections write
 * history entries after them. showRenderHistograms hands a finished render's histograms to the
 * histogram tool and to the tone-curve editor.
 */
#include "panels/histogramgroup.h"

#include <QCheckBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/project.h"
#include "core/tonemap/tmkernel.h"
#include "panels/panelcommon.h"
#include "widgets/histogramtool.h"
#include "widgets/tonecurvetool.h"
#include "widgets/uimetrics.h"

using namespace panelCommon;

histogramGroup::histogramGroup(processingProject* p, QString title)
    : toolBox(title, false, false, false), project(p), scale(uiScale())
{
    setObjectName(QStringLiteral("histogramGroup"));
    histogram = new histogramTool(false);
    histogram->setObjectName(QStringLiteral("histogram"));
    bodyLayout->addWidget(histogram);
    auto makeBox = [this](const char* name, const QString& tip) {
        // The boxes are children of the panel itself, not of body, so resizeEvent can place them
        // over the histogram. They start hidden until the pointer enters.
        auto* box = new QCheckBox(this);
        box->setObjectName(QLatin1String(name));
        box->setToolTip(tip);
        box->setFocusPolicy(Qt::NoFocus);
        box->setFixedWidth(int(19 * scale));
        box->hide();
        return box;
    };
    markUnderBox = makeBox("markUnderBox", tr("Mark underexposed areas"));
    markOverBox = makeBox("markOverBox", tr("Mark overexposed areas"));
    connectControls(true);
}

void histogramGroup::connectControls(bool connect)
{
    // This drops every connection from the tool and both boxes to this panel, until
    // connectControls(true) runs again.
    if (!connect) {
        for (QObject* o : {static_cast<QObject*>(histogram), static_cast<QObject*>(markUnderBox),
                           static_cast<QObject*>(markOverBox)})
            disconnect(o, nullptr, this, nullptr);
        return;
    }
    const auto unique = Qt::UniqueConnection;
    QObject::connect(markUnderBox, &QCheckBox::clicked, this, &histogramGroup::toggleMarkOverUnderSlot, unique);
    QObject::connect(markOverBox, &QCheckBox::clicked, this, &histogramGroup::toggleMarkOverUnderSlot, unique);
    QObject::connect(histogram, &histogramTool::pointsChanged, this, &histogramGroup::clipPointsChanged, unique);
    // clipPercentageChangedSlot is connected before storeHistory, so the history entry follows the
    // updated record and tool. Likewise, update runs before storeHistory on pointsMoved.
    QObject::connect(histogram, &histogramTool::clipPercentageChanged, this,
                     &histogramGroup::clipPercentageChangedSlot, unique);
    QObject::connect(histogram, &histogramTool::lockChanged, this, &histogramGroup::lockChange, unique);
    const auto upd = qOverload<>(&histogramGroup::update);
    QObject::connect(histogram, &histogramTool::pointsMoved, this, upd, unique);
    QObject::connect(histogram, &histogramTool::clipPercentageChanged, this, &histogramGroup::storeHistory, unique);
    QObject::connect(histogram, &histogramTool::lockChangedHistory, this, &histogramGroup::storeHistory, unique);
    QObject::connect(histogram, &histogramTool::pointsMoved, this, &histogramGroup::storeHistory, unique);
    // Live moves during a drag update the record but write no history.
    if (liveToneMapping())
        QObject::connect(histogram, &histogramTool::pointsMovedLive, this, upd, unique);
}

void histogramGroup::setToolPoints(double black, double white)
{
    // Each call passes the area's current other level, so setting white reads whatever black value
    // the first call left behind.
    histogramToolArea* a = histogram->area;
    a->setPoints(0, black, a->whitePoint);
    a->setPoints(1, a->blackPoint, white);
}

void histogramGroup::update()
{
    apply(sender(), false);
}

void histogramGroup::update(bool init)
{
    apply(sender(), init);
}

void histogramGroup::apply(QObject* control, bool init)
{
    // While a render is busy the record is left alone, but a non-init change is still announced.
    if (renderBusy()) {
        if (!init)
            emit histogramPointsMoved(control);
        return;
    }
    tmSettings_t* r = currentRecord(project);
    if (!r)
        return;
    histogramToolArea* a = histogram->area;
    // Init pushes the record's levels into the tool, then copies back what the tool holds, so
    // record and tool agree. Init measures no clipping and emits nothing.
    if (init)
        setToolPoints(r->blackPointValue, r->whitePointValue);
    r->blackPointValue = a->blackPoint;
    r->whitePointValue = a->whitePoint;
    if (init)
        return;
    // The levels stay; only what they clip is measured again.
    calcAutoClipping(project, r, true, true, false);
    // The measured clip fractions become the clip points in use, then the tool's targets and
    // percentage displays.
    r->blackPoint = r->blackClipped;
    r->whitePoint = r->whiteClipped;
    histogram->setClipTargets(r->blackPoint, r->whitePoint);
    histogram->setBlackClipPercentage(r->blackPoint);
    histogram->setWhiteClipPercentage(r->whitePoint);
    emit histogramPointsMoved(control);
    emit histogramPointsMovedWithData(a->blackPoint, a->whitePoint);
}

void histogramGroup::clipPercentageChangedSlot(double b, double w)
{
    // The sender is read first and reused for every signal below.
    QObject* control = sender();
    // While a render is busy the percentages aren't stored; only the change is announced.
    if (renderBusy()) {
        emit histogramPointsMoved(control);
        return;
    }
    tmSettings_t* r = currentRecord(project);
    if (!r)
        return;
    // Both the in-use and the clipped fractions take the new values before the levels are derived
    // from them.
    r->blackPoint = r->blackClipped = b;
    r->whitePoint = r->whiteClipped = w;
    histogram->setClipTargets(b, w);
    // The levels follow the percentages.
    calcAutoClipping(project, r, true, false, true);
    setToolPoints(r->blackPointValue, r->whitePointValue);
    // Emitting the tool's own signal lets its listeners see the new levels. Once connectControls
    // has run, this includes clipPointsChanged, so histogramPointsMovedWithData also arrives from
    // there before the explicit emit below.
    emit histogram->pointsChanged();
    histogramToolArea* a = histogram->area;
    emit histogramPointsMoved(control);
    emit histogramPointsMovedWithData(a->blackPoint, a->whitePoint);
}

void histogramGroup::lockChange(bool set)
{
    tmSettings_t* r = currentRecord(project);
    if (!r)
        return;
    // The lock is stored as 1 or 0.
    r->autoClipping = set ? 1 : 0;
    // The floor tests the in-use value but raises the clipped one: a blackPoint of 0 leaves
    // blackClipped at 0.0001 whether the lock goes on or off.
    if (r->blackPoint < 0.0001)
        r->blackClipped = 0.0001;
    if (r->whitePoint < 0.0001)
        r->whiteClipped = 0.0001;
    if (set) {
        // Switching on keeps the levels in use and clips at least a trace at each end.
        r->blackPoint = r->blackClipped;
        r->whitePoint = r->whiteClipped;
        histogram->setClipTargets(r->blackPoint, r->whitePoint);
        histogram->setBlackClipPercentage(r->blackPoint);
        histogram->setWhiteClipPercentage(r->whitePoint);
    }
}

void histogramGroup::clipPointsChanged()
{
    // Forwards the tool's current levels whenever its points change, however that came about.
    emit histogramPointsMovedWithData(histogram->area->blackPoint, histogram->area->whitePoint);
}

void histogramGroup::toggleMarkOverUnderSlot()
{
    // Both box states are sent together, whichever box was clicked.
    emit toggleMarkOverUnder(markUnderBox->isChecked(), markOverBox->isChecked());
}

void histogramGroup::storeHistory()
{
    QString text;
    // Only the histogram tool names the entry. The translated title carries "&&", as in the panel
    // title, and the history shows a single "&". Any other sender gives an empty entry, which is
    // still emitted.
    if (sender() && sender() == histogram)
        text = tr("Histogram, black && white point").replace(QStringLiteral("&&"), QStringLiteral("&"));
    emit newToHistory(text);
}

void histogramGroup::syncPointsFromRecord()
{
    tmSettings_t* r = currentRecord(project);
    if (!r)
        return;
    // Blocking both the panel and the tool keeps setToolPoints from setting off apply, history or
    // clip signals while the values load. Each previous blocked state is restored afterwards.
    const bool blocked = blockSignals(true);
    const bool toolBlocked = histogram->blockSignals(true);
    // During a render the record and tool are left as they are, yet the current levels are still
    // emitted below.
    if (!renderBusy()) {
        setToolPoints(r->blackPointValue, r->whitePointValue);
        r->blackPointValue = histogram->area->blackPoint;
        r->whitePointValue = histogram->area->whitePoint;
    }
    histogram->blockSignals(toolBlocked);
    blockSignals(blocked);
    // This is emitted after unblocking so that receivers get it, unless the panel was already
    // blocked on entry.
    emit histogramPointsMovedWithData(histogram->area->blackPoint, histogram->area->whitePoint);
}

void histogramGroup::resizeEvent(QResizeEvent* event)
{
    toolBox::resizeEvent(event);
    // Both boxes sit 25 * scale below the top, one 8 * scale from the left and the other near the
    // right edge. At scale 1 in a 300-pixel panel the over box lands at x = 277, leaving 4 pixels
    // after its 19-pixel width.
    markUnderBox->move(int(8 * scale), int(25 * scale));
    markOverBox->move(int(width() - 23 * scale), int(25 * scale));
}

void histogramGroup::enterEvent(QEvent* event)
{
    toolBox::enterEvent(event);
    // A disabled panel keeps its boxes hidden on hover.
    if (!isEnabled())
        return;
    markUnderBox->show();
    markOverBox->show();
    // The boxes are raised so the panel's other children don't cover them.
    markUnderBox->raise();
    markOverBox->raise();
}

void histogramGroup::leaveEvent(QEvent* event)
{
    toolBox::leaveEvent(event);
    // Both boxes stay shown while either is checked, so a mark can still be switched off after the
    // pointer leaves.
    const bool keep = markUnderBox->isChecked() || markOverBox->isChecked();
    markUnderBox->setVisible(keep);
    markOverBox->setVisible(keep);
}

void showRenderHistograms(histogramTool* tool, toneCurveTool* curves, const tmSettings_t* r)
{
    // Any null argument makes this do nothing.
    if (!tool || !curves || !r)
        return;
    const bool toolBlocked = tool->blockSignals(true);
    const bool curvesBlocked = curves->blockSignals(true);
    const uint32_t* histograms[4] = {r->histL, r->histR, r->histG, r->histB};
    histogramToolArea* area = tool->area;
    // The area keeps pointers to the record's arrays, not copies, so those arrays must stay valid
    // while the area can still resample them.
    for (int c = 0; c < 4; ++c)
        area->histograms[c] = histograms[c];
    area->binCount = tmHistogramBins;
    area->doubleBins = false;
    // A canvas not laid out yet resamples when it gets its size.
    if (!area->layoutDirty) {
        area->updateHistograms();
        area->renderHistogram();
        area->update();
    }
    // Without tabs the first curve counts as visible. Only the visible area is told to redraw now;
    // the others just take the data.
    const int visible = curves->tabs ? curves->tabs->currentIndex() : 0;
    for (int c = 0; c < 4; ++c)
        curves->areas[c]->setHistogram(histograms[c], tmHistogramBins, c == visible);
    curves->blockSignals(curvesBlocked);
    // Signals are restored to their previous states, in reverse order of blocking.
    tool->blockSignals(toolBlocked);
}
