// The ghost-removal dialog's openings and pictures: initialize (histograms,
// gains, buffers, colours, lists), the preview render in its three modes and
// the automatic mask.
#include "hdr/ui/deghostdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/log.h"
#include "app/textutil.h"
#include "core/batchtask.h"
#include "core/project.h"
#include "hdr/deghost.h"
#include "hdr/generatehdrworker.h"
#include "hdr/ghostmask.h"
#include "hdr/ui/ghostremovalview.h"
#include "widgets/colorpicker.h"
#include "widgets/imageitem.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"

namespace {

// Bits the tests set for the next opening to fail: bit 0 the picture, bit 1 the overlay;
// initialize reads and clears them, so they act once.
int& allocationFailures()
{
    static int buffers = 0;
    return buffers;
}

// One photo for sorting: its list label, EV, index in the project and whether it is in use.
struct photoRecord_t {
    QString label;
    double ev = 0.0;
    int index = 0;
    bool used = false;
};

QString labelOf(const imageInfo_t& photo)
{
    return photoListEntryText(photo.path, photo.evShown);
}

// A merge worker for the preview: only the EV shift, selectivity, ghost removal, repair and
// smoothness vary; every other argument is the same for each preview.
std::unique_ptr<generateHDRworker> previewWorker(processingProject* project, double evShift, int selectivity,
                                                 bool ghostRemoval, bool repair, int smoothness)
{
    return std::make_unique<generateHDRworker>(nullptr, project, false, false, 0, evShift, 2.2, false, false, 0, 0,
                                               0, 0, selectivity, 0, ghostRemoval, 1, repair, smoothness, false,
                                               QString(), true, nullptr, nullptr, 0, 0);
}

// Puts the tip on the entry and on each of its parts that exists, so hovering any of them shows
// it.
void setTooltipEverywhere(imageItem* item, const QString& tip)
{
    item->setToolTip(tip);
    for (QWidget* w : { static_cast<QWidget*>(item->thumbnailLabel), static_cast<QWidget*>(item->titleLabel),
                        static_cast<QWidget*>(item->colorSwatch) })
        if (w != nullptr)
            w->setToolTip(tip);
}

} // namespace

void manualDeghost::setPreviewAllocationFailureForTests(int buffers) { allocationFailures() = buffers; }

void manualDeghost::makeInputHistograms()
{
    makeGhostInputHistograms(project);
}

void manualDeghost::prepareHistogramMatch()
{
    // Works from the project's HDR level 0 as the last merge left it; initialize calls it only
    // after a merge that succeeded.
    if (project != nullptr)
        prepareGhostHistogramMatch(project, static_cast<const float*>(project->hdrImage.levels[0].data));
}

void manualDeghost::initialize()
{
    recordCall("initialize");
    if (project == nullptr)
        return;
    logMessage("%s\n", "manualDeghost::initialize");
    processingProject* p = project;
    // A reopening first drops the entries made by the last one.
    if (!items.isEmpty())
        clearLists();
    // The view paints and the mask files read and write at the preview size.
    fitGhostMaskToPreview(p);

    makeInputHistograms();
    {
        // A merge without ghost removal and with histogramMatchGhosts at 0 gives the result the
        // matching is prepared from.
        auto worker = previewWorker(p, 0.0, previewSelectivity, false, false, 0);
        worker->histogramMatchGhosts = 0;
        if (worker->generateHDR_core())
            prepareHistogramMatch();
    }

    // Their signals stay blocked while this opening sets them.
    const QSignalBlocker blockExposure(exposureSlider), blockInput(inputPhotoCombo), blockBefore(beforeButton);
    // New buffers, colours and photos: nothing made before is kept.
    overlayMask.clear();
    mapsMask.clear();
    mapsSmoothness = -1;
    workspace->clearImage();
    freePyramid(&previewImage);
    freePyramid(&maskOverlay);
    // At least one level, even when previewHalvings is 0.
    const int levels = std::max(p->previewHalvings, 1);
    const int failures = allocationFailures();
    allocationFailures() = 0;
    bool pictureOk = !(failures & 1)
                     && allocPyramid(&previewImage, p->previewWidth, p->previewHeight, levels, pyramidTypeU8, 3);
    bool overlayOk = !(failures & 2)
                     && allocPyramid(&maskOverlay, p->previewWidth, p->previewHeight, levels, pyramidTypeU8, 4);
    // One message for each buffer that failed, so two when both fail.
    for (bool ok : { pictureOk, overlayOk })
        if (!ok)
            showMessage(styledMessageBox::Error, tr("Not enough memory!"));
    if (!pictureOk || !overlayOk) {
        // Without both buffers nothing is shown or edited.
        freePyramid(&previewImage);
        freePyramid(&maskOverlay);
    }
    previewBuffersReady = pictureOk && overlayOk;

    QList<photoRecord_t> records;
    for (int i = 0; i < p->photos.size(); ++i) {
        const imageInfo_t& photo = p->photos.at(i);
        records.append({ labelOf(photo), photo.ev, i, photo.inUse });
    }
    // Stable, so photos with equal EV keep their project order.
    std::stable_sort(records.begin(), records.end(),
                     [](const photoRecord_t& a, const photoRecord_t& b) { return a.ev < b.ev; });
    const int n = records.size();
    // Hues spread evenly by EV rank: with 4 photos the lowest EV gets hue 0, then 0.25, 0.5 and
    // 0.75.
    for (int k = 0; k < n; ++k)
        p->photos[records.at(k).index].color = QColor::fromHsvF(double(k) / n, 1.0, 1.0, 1.0);
    fillGhostMaskColors(p, maskColors);

    {
        const QSignalBlocker b(baseCombo);
        baseCombo->clear();
        inputPhotoCombo->clear();
        // Entry 0 with data -1 means no base photo; baseChanged and autoMaskAsked read -1 as
        // automatic.
        baseCombo->addItem(tr("Undefined"), -1);
    }

    if (!p->batchActive) {
        const QString shortcut = tr("Shortcut key: '%1'.");
        auto* eraser = new imageItem(1, &eraserInfo, 0);
        setTooltipEverywhere(eraser, shortcut.arg("E"));
        auto* automatic = new imageItem(1, &automaticInfo, 0);
        setTooltipEverywhere(automatic,
                             "<html>" + tr("When mouse button is released the mask's target image is selected automatically.")
                                 + "<br><br>" + shortcut.arg("0") + "</html>");
        QList<imageItem*> made = { eraser, automatic };
        const QSize swatchSize(int(17 * uiScale), int(12 * uiScale));
        for (int k = 0; k < n; ++k) {
            const photoRecord_t& r = records.at(k);
            imageInfo_t& photo = p->photos[r.index];
            // Only photos in use go into the two combos, each with a swatch of its colour drawn
            // from x = 5; the data is the project index, which findData and baseChanged look up.
            if (r.used) {
                QPixmap swatch(swatchSize);
                swatch.fill(Qt::transparent);
                {
                    QPainter painter(&swatch);
                    painter.fillRect(QRect(5, 0, swatch.width() - 5, swatch.height()), photo.color);
                }
                const QIcon icon(swatch);
                inputPhotoCombo->addItem(icon, r.label, r.index);
                const QSignalBlocker b(baseCombo);
                baseCombo->addItem(icon, r.label, r.index);
                inputPhotoCombo->setIconSize(swatchSize);
                baseCombo->setIconSize(swatchSize);
            }
            // Every photo gets a list entry; those not in use are hidden below.
            auto* item = new imageItem(1, &photo, 0);
            // The key that selects the entry is its place in this list.
            if (k < 9)
                setTooltipEverywhere(item, shortcut.arg(k + 1));
            if (item->colorSwatch != nullptr)
                item->colorSwatch->setColors(photo.color, Qt::black, false);
            made.append(item);
        }
        for (imageItem* item : made) {
            connect(item, &imageItem::itemSelected, this, &manualDeghost::itemChanged);
            items.append(item);
            itemLayout->addWidget(item);
            const bool photoItem = item->photoId != eraserItemId && item->photoId != automaticItemId;
            if (photoItem) {
                const int idx = p->getImageInfoIdx(item->photoId);
                item->setVisible(idx >= 0 && p->photos.at(idx).inUse);
            }
        }
        itemLayout->addStretch(1);
        // The automatic entry starts selected.
        itemChanged(automaticItemId);
    }

    beforeButton->setChecked(true);
    exposureSlider->setSliderRange(p->evMin, p->evMax);
    // The exposure starts a third of the way up the range: from -3 to 6 it is 0.
    exposureSlider->setValue(p->evMin + (p->evMax - p->evMin) / 3);

    if (previewBuffersReady) {
        buildPyramid(&previewImage, 0);
        buildPyramid(&maskOverlay, 0);
    }
    workspace->setImages(previewImage, maskOverlay);

    // An empty mask gets an automatic one at once, without confirmation, and counts as not drawn
    // by hand.
    if (ghostMaskEmpty(mask(), size_t(maskSize()))) {
        maskEditedByHand = false;
        autoMaskAsked(false);
    }
    initialized = true;
}

// Fills the preview picture for the checked mode, then updates the overlay and redraws; without a
// project or buffers, or during a batch, it does nothing.
void manualDeghost::regeneratePreview()
{
    if (project == nullptr || project->batchActive || !previewBuffersReady)
        return;
    processingProject* p = project;
    uint8_t* picture = static_cast<uint8_t*>(previewImage.levels[0].data);
    const size_t samples = size_t(p->previewWidth) * p->previewHeight * 3;
    // Input-photo mode copies the photo's 16-bit preview, keeping the high byte: 51200 becomes
    // 200. A missing preview or bad entry leaves the picture as it was.
    if (inputPhotoButton->isChecked()) {
        const int idx = inputPhotoCombo->currentData(Qt::UserRole).toInt();
        if (inputPhotoCombo->currentIndex() >= 0 && idx >= 0 && idx < p->photos.size()
            && p->photos.at(idx).preview16 != nullptr) {
            const uint16_t* src = p->photos.at(idx).preview16;
            for (size_t i = 0; i < samples; ++i)
                picture[i] = uint8_t(src[i] >> 8);
        }
    } else if (afterButton->isChecked() || beforeButton->isChecked()) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        // The workspace's signals stay blocked during the merge.
        const QSignalBlocker blockView(workspace);
        const bool after = afterButton->isChecked();
        const int smoothness = int(smoothnessSlider->value());
        const uint8_t* m = mask();
        const size_t n = size_t(maskSize());
        // The anti-ghost maps are remade only when the smoothness or the mask changed since they
        // were last made; otherwise the kept maps are merged again.
        if (after && (mapsSmoothness != smoothness || mapsMask.size() != n || std::memcmp(mapsMask.data(), m, n) != 0)) {
            auto maps = std::make_unique<deghostWorker>(p, smoothness);
            maps->makeAntiGhostMasks(false);
            mapsMask.assign(m, m + n);
            mapsSmoothness = smoothness;
        }
        // Before mode merges without ghost removal, after mode with it; the result is turned into
        // bytes only when the merge succeeds.
        auto worker = previewWorker(p, exposureSlider->value(), previewSelectivity, after, repairCheck->isChecked(),
                                    smoothness);
        if (worker->generateHDR_core())
            hdrPreviewToBytes(static_cast<const float*>(p->hdrImage.levels[0].data), picture, samples);
        QApplication::restoreOverrideCursor();
    }
    buildPyramid(&previewImage, 0);
    updateMask();
    workspace->area->alwaysShowMask = !hideAutomaticallyCheck->isChecked();
    workspace->area->render(true);
    workspace->area->repaint();
}

void manualDeghost::autoMask()
{
    autoMaskAsked(sender() == strengthSlider);
}

void manualDeghost::autoMaskAsked(bool fromStrength)
{
    if (project == nullptr)
        return;
    processingProject* p = project;
    // Only a strength change over a hand-drawn mask asks first.
    if (fromStrength && maskEditedByHand) {
        styledMessageBox box(
            this, styledMessageBox::Confirmation,
            tr("Are you sure you want to clear the current ghost removal mask and generate new automatically?"),
            styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
    int base = -1;
    // In a batch the base comes from ghostBatchBasePhoto with the task's deghostBase, or 0 without
    // a task; otherwise from the base combo, where Undefined or an index out of range gives -1.
    if (p->batchActive) {
        base = ghostBatchBasePhoto(p, p->batchTask != nullptr ? p->batchTask->deghostBase : 0);
    } else if (baseCombo->currentIndex() >= 0) {
        base = baseCombo->currentData(Qt::UserRole).toInt();
        if (base >= p->photos.size())
            base = -1;
    }
    // The threshold depends on the strength and on how many photos there are.
    const double threshold = autoMaskThreshold(int(strengthSlider->value()), int(p->photos.size()));
    {
        auto worker = std::make_unique<deghostWorker>(p, int(smoothnessSlider->value()));
        worker->autoAntiGhostMask(base, threshold);
    }
    // Outside a batch the new mask is shown, merged if in after mode, recorded as an undo step,
    // and the base's entry, or the automatic one for -1, is selected.
    if (!p->batchActive) {
        updateMask();
        regeneratePreviewAfter(editOrigin::other);
        itemChanged(base >= 0 ? p->photos.at(base).id : automaticItemId);
    }
    QApplication::restoreOverrideCursor();
    // A mask made here counts as not drawn by hand.
    maskEditedByHand = false;
}
