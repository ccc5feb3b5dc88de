// The photo strip and the exposure values: one item per photo, kept in EV
// order with the "Photo before processing" menu and its Ctrl+number keys;
// the current photo shown in the view; include boxes and EV editors; the
// choice of the EV source (EXIF, bracketing, automatic, manual step).
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "app/cmdline.h"
#include "app/filetypes.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/textutil.h"
#include "core/batchtask.h"
#include "core/project.h"
#include "hdr/ui/evselection.h"
#include "mainwindow/docks.h"
#include "view/mainworkspace.h"
#include "widgets/imageitem.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "workflow/photoroad.h"

namespace {

QByteArray local(const QString& s)
{
    // Used to give logMessage's %s a byte string in the local encoding.
    return s.toLocal8Bit();
}

// The style sheet follows the "imageItemSelected" property.
void restyle(QWidget* w)
{
    // Unpolish and polish make the style sheet match the changed property again; without them a
    // property selector keeps the old look.
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// The file name and its EV text, as in "name (evText EV)"; used as the view's title for non-HDR
// photos.
QString photoTitle(const imageInfo_t& photo)
{
    return photoFileName(photo.path) + QStringLiteral(" (") + evText(photo.ev) + QStringLiteral(" EV)");
}

} // namespace

// Each strip item holds a raw pointer into project->photos; inserting, removing or reordering
// records moves them, so each pointer is found again by photoId, and an item whose record is gone
// gets nullptr.
void mainWindow::repointStripItems()
{
    for (imageItem* item : stripItems) {
        item->photo = nullptr;
        for (imageInfo_t& p : project->photos)
            if (p.id == item->photoId)
                item->photo = &p;
    }
}

// Signals stay blocked while the item is wired, so its setup changes reach no slot; it counts as
// included from the start and goes to the top of the strip until updateImageList reorders it.
void mainWindow::addImageItem(imageInfo_t* photo)
{
    logMessage("addImageItem (a)\n");
    auto* item = new imageItem(0, photo, 0);
    item->blockSignals(true);
    logMessage("addImageItem (b)\n");
    stripItems.append(item);
    // The whole strip is repointed, not just the new item, because adding the record may have
    // moved the others.
    repointStripItems();
    // A project saved without its photos lists them, but they cannot be shown.
    const bool noPixels = project->loadedFromProjectFile && !project->photos.isEmpty()
                          && project->photos.first().format == FILETYPE_PROJECT
                          && !project->photos.first().projectData.embedded;
    item->setEnabled(!noPixels);
    connect(item, &imageItem::itemStateChanged, this, &mainWindow::imageItemStateChanged);
    connect(item, &imageItem::itemSelected, this, [this](int id) { imageItemChanged(id, false, true); });
    if (item->evSlider)
        connect(item->evSlider, &slider::valueChanged, this, &mainWindow::evChanged);
    // Its Ctrl+number key works wherever the window has the focus.
    addAction(item->selectAction);
    photoStripLayout->insertWidget(0, item);
    item->blockSignals(false);
    ++includedCount;
    photoItemCount = stripItems.size();
    logMessage("addImageItem (c)\n");
}

// Linear search by photo id; an unknown id is logged and returns false with nothing changed.
bool mainWindow::removeImageItem(int id)
{
    int i = 0;
    while (i < stripItems.size() && stripItems.at(i)->photoId != id)
        ++i;
    if (i == stripItems.size()) {
        logMessage("%s: Id = %d not found\n", "removeImageItem", id);
        return false;
    }
    imageItem* item = stripItems.at(i);
    QString path;
    for (const imageInfo_t& p : project->photos)
        if (p.id == id)
            path = p.path;
    logMessage("Removing photo: %s (id=%d, i=%d)\n", local(path).constData(), id, i);
    photoStripLayout->removeWidget(item);
    stripItems.removeAt(i);
    // Matches the counting in imageItemStateChanged: an item without an include box counts as
    // included.
    if (!item->includeBox || item->includeBox->isChecked())
        --includedCount;
    delete item;
    photoItemCount = stripItems.size();
    project->manualPinsInitialized = false;
    // Removing any photo leaves the HDR, LDR and tone-mapping buffers out of date, and the manual
    // pins are set up again later.
    project->hdrPresent = project->ldrPresent = project->hdrUpToDate = project->tmBuffersReady = false;
    project->removePhoto(id);
    // After removePhoto the remaining records may have moved, so the pointers are found again.
    repointStripItems();
    return true;
}

void mainWindow::imageItemChanged(int id, bool noReload, bool force)
{
    // Finds the record by id, makes it current and shows it: the HDR record shows the merged HDR
    // image; any other photo is read back from its temp file into image16 and gets its pyramid
    // before display.
    auto show = [this](int photoId) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        for (int i = 0; i < project->photos.size(); ++i) {
            imageInfo_t& p = project->photos[i];
            if (p.id != photoId)
                continue;
            currentPhotoIndex = i;
            if (p.isHdr) {
                workspace->setImage(project->hdrImage, QStringLiteral("HDR"));
            } else {
                project->readFromTempFile(&p, 0, &project->image16);
                buildPyramid(&project->image16, 0);
                workspace->setImage(project->image16, photoTitle(p));
            }
        }
        QApplication::restoreOverrideCursor();
    };

    for (imageItem* item : stripItems) {
        const bool match = item->photoId == id;
        // An already selected item returns at once unless force is set, so a repeated click
        // reloads nothing.
        if (match && !force && item->property("imageItemSelected").toBool())
            return;
        item->setProperty("imageItemSelected", match);
        if (match)
            item->refreshSelection();
        item->selectAction->setChecked(match);
        restyle(item);
        if (match && !noReload)
            show(id);
    }
    // The HDR item is not in stripItems and is matched by hdrRecordId; for any other id it is
    // unselected.
    if (id == hdrRecordId) {
        if (!force && hdrItem->property("imageItemSelected").toBool())
            return;
        hdrItem->setProperty("imageItemSelected", true);
        hdrItem->refreshSelection();
        hdrItem->selectAction->setChecked(true);
        restyle(hdrItem);
        if (!noReload) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            workspace->setImage(project->hdrImage, QStringLiteral("HDR"));
            QApplication::restoreOverrideCursor();
        }
    } else {
        hdrItem->setProperty("imageItemSelected", false);
        hdrItem->selectAction->setChecked(false);
        restyle(hdrItem);
    }
    // Reapplies the present control state after the selection change; the branch below then
    // enables the controls and redraws when split mode 0 is not checked.
    setControlsEnabled(controlsEnabled);
    // A split view shows the result beside the photo.
    if (!splitModeActs[0]->isChecked()) {
        setControlsEnabled(true);
        workspace->redraw(false);
    }
}

namespace {

// The layout position of the first selected item, -1 when none.
int selectedLayoutIndex(QVBoxLayout* layout)
{
    // Items without a widget (the layout's stretch) are passed over.
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        if (w && w->property("imageItemSelected").toBool())
            return i;
    }
    return -1;
}

} // namespace

void mainWindow::switchUp()
{
    // Works only while the first right tab is shown.
    if (rightTabs->currentIndex() != 0)
        return;
    const int at = selectedLayoutIndex(photoStripLayout);
    // -1 means nothing selected and 0 means the top item: neither has an item above.
    if (at <= 0)
        return;
    auto* item = qobject_cast<imageItem*>(photoStripLayout->itemAt(at - 1)->widget());
    if (!item || item->isHidden())
        return;
    photoStrip->ensureWidgetVisible(item);
    imageItemChanged(item->photoId, false, true);
}

void mainWindow::switchDown()
{
    if (rightTabs->currentIndex() != 0)
        return;
    const int at = selectedLayoutIndex(photoStripLayout);
    // Guards the index so itemAt(at + 1) stays in the layout.
    if (at < 0 || at + 1 >= photoStripLayout->count())
        return;
    // The stretch at the end has no widget; a hidden HDR item is no neighbour.
    auto* item = qobject_cast<imageItem*>(photoStripLayout->itemAt(at + 1)->widget());
    if (!item || item->isHidden())
        return;
    photoStrip->ensureWidgetVisible(item);
    imageItemChanged(item->photoId, false, true);
}

void mainWindow::showBeforeSlot()
{
    // The group is exclusive; with no checked action there is nothing to show.
    QAction* checked = beforeGroup->checkedAction();
    if (!checked)
        return;
    setControlsEnabled(true);
    // The photo id is read from the action's "id" property.
    imageItemChanged(checked->property("id").toInt(), false, true);
}

void mainWindow::showBefore_EV0()
{
    // Takes the first action in the group's order that is not the HDR entry; with only the HDR
    // entry, nothing happens.
    for (QAction* a : beforeGroup->actions()) {
        if (a->property("id").toInt() == hdrRecordId)
            continue;
        a->setChecked(true);
        showBeforeSlot();
        return;
    }
}

void mainWindow::imageItemStateChanged(int, int)
{
    // The count is rebuilt from scratch; the loop stops at the first item whose record is missing,
    // leaving the rest uncounted and their inUse flags unchanged.
    includedCount = 0;
    project->hdrUpToDate = false;
    for (imageItem* item : stripItems) {
        const int i = project->getImageInfoIdx(item->photoId);
        if (i < 0)
            break;
        const bool included = !item->includeBox || item->includeBox->isChecked();
        project->photos[i].inUse = included;
        includedCount += included ? 1 : 0;
    }
    // The HDR entry says at once that its image no longer matches.
    if (hdrItem->titleLabel)
        hdrItem->titleLabel->setVisible(!project->hdrUpToDate);
    setControlsEnabled(true);
}

void mainWindow::evChanged()
{
    // EVs are not edited for an empty project or one whose first photo is HDR.
    if (project->photos.isEmpty() || project->photos.first().isHdr)
        return;
    project->hdrUpToDate = false;
    evSelection->setSelection(0, false, false, true);
    imageItem* source = nullptr;
    for (imageItem* item : stripItems) {
        const int i = project->getImageInfoIdx(item->photoId);
        if (i < 0)
            break;
        if (!item->evSlider)
            continue;
        // The control holds two decimals: a value it holds rounded as the
        // spin box rounds is kept whole (automatic and stored EVs have more).
        imageInfo_t& p = project->photos[i];
        const double shown = item->evSlider->value();
        // Example: a stored 1.234 is shown as 1.23 and, while the editor still holds 1.23, is
        // kept; the editor changed to 1.5 replaces it with 1.5.
        if (QString::number(p.ev, 'f', 2).toDouble() != shown)
            p.ev = shown;
        p.evShown = p.ev;
        // The editor that sent the signal marks the photo to show, so the changed exposure is in
        // view.
        if (item->evSlider == sender())
            source = item;
    }
    if (source)
        imageItemChanged(source->photoId, false, true);
    // Re-sorts the strip by the new EVs and invalidates the response curve.
    updateImageList(true);
}

namespace {

// Sets every photo's EV (and its item's editor, silently) to value(photo).
void applyEVs(mainWindow* w, const std::function<double(const imageInfo_t&)>& value)
{
    // The EV applied to each photo is value(record); a missing record stops the loop early.
    processingProject* project = w->project;
    if (project->photos.isEmpty() || project->photos.first().isHdr)
        return;
    project->hdrUpToDate = false;
    for (imageItem* item : w->stripItems) {
        const int i = project->getImageInfoIdx(item->photoId);
        if (i < 0)
            break;
        imageInfo_t& p = project->photos[i];
        const double v = value(p);
        if (item->evSlider) {
            // Blocked so evChanged does not run once per item; a single updateImageList(true)
            // re-sorts and invalidates afterwards.
            const QSignalBlocker block(item->evSlider);
            item->evSlider->setValue(v);
        }
        p.ev = p.evShown = v;
    }
    w->updateImageList(true);
}

} // namespace

void mainWindow::EVmanualSelectSlot(int idx)
{
    const double step = evSelection->manualStep(idx);
    const int n = stripItems.size();
    // The strip size and the step are captured once for every photo's manual value.
    applyEVs(this, [step, n](const imageInfo_t& p) { return manualEV(step, n, p.brightnessRank); });
}

void mainWindow::EVsetFromExifSlot()
{
    applyEVs(this, [](const imageInfo_t& p) { return p.exifEV; });
}

void mainWindow::EVsetFromExifAEBslot()
{
    applyEVs(this, [](const imageInfo_t& p) { return p.aebEV; });
}

void mainWindow::EVautoSlot()
{
    applyEVs(this, [](const imageInfo_t& p) { return p.autoEV; });
}

void mainWindow::setEV()
{
    chooseEVSource(nullptr);
}

// The EV source is picked by priority: a multi-image file always uses automatic EVs, otherwise
// EXIF values, then distinct bracketing values, and automatic as the last resort.
void mainWindow::chooseEVSource(QString* deferredNotice)
{
    if (project->photos.isEmpty())
        return;
    project->calcPhotoEVs();
    const bool batch = project->batchActive;
    bool automatic = false;
    if (project->multiImageSource) {
        // The images of one file carry the same metadata.
        project->exifEVsAvailable = project->aebEVsDistinct = false;
        evSelection->setAutoSlot(true);
        automatic = true;
    } else if (project->exifEVsAvailable) {
        evSelection->setFromExifSlot(true);
    } else if (project->aebEVsDistinct) {
        evSelection->setFromExifAEBslot(true);
    } else {
        evSelection->setAutoSlot(true);
        automatic = true;
    }
    // The notice about automatic EVs goes to the batch log only when the batch task's hdrMethod is
    // 0; a caller passing deferredNotice gets the text to show later; otherwise a box is shown
    // (setEV passes nullptr).
    if (automatic && !commandLineParams.autoProcess) {
        const QString text = tr("No complete EXIF data found in input photos. Providing correct EV values is "
                                "necessary for proper calibration.");
        if (batch) {
            if (project->batchTask && project->batchTask->hdrMethod == 0)
                addToBatchLog(3, text);
        } else if (deferredNotice) {
            *deferredNotice = text;
        } else {
            styledMessageBox box(this, styledMessageBox::Warning, QStringLiteral("{49AB581A-E6D8-4A46-9F6F-A5FCB624BE8B}"),
                                 text, styledMessageBox::Ok);
            box.exec();
        }
    }
    // In a batch with at least two photos the task's choice overrides the one above; "keep" leaves
    // it, and the returned log line is always added.
    if (batch && project->batchTask && project->photos.size() >= 2) {
        const batchEVChoice_t c = batchEVChoice(*project->batchTask, project->aebEVsDistinct, project->exifEVsAvailable);
        switch (c.source) {
        case batchEVChoice_t::manual:
            evSelection->setSelection(c.manualIndex, false, false, false);
            evSelection->manualSelectSlot(c.manualIndex);
            break;
        case batchEVChoice_t::automatic:
            evSelection->setAutoSlot(true);
            break;
        case batchEVChoice_t::aeb:
            evSelection->setFromExifAEBslot(true);
            break;
        case batchEVChoice_t::exif:
            evSelection->setFromExifSlot(true);
            break;
        case batchEVChoice_t::keep:
            break;
        }
        addToBatchLog(c.logLevel, c.logText);
    }
}

void mainWindow::updateImageList(bool invalidate, bool)
{
    photoStrip->setUpdatesEnabled(false);
    // Only as many layout entries are taken as there are strip items; the loop stops at the HDR
    // item or the first entry with no image item, so those stay in the layout below.
    const int n = stripItems.size();
    QList<imageItem*> items;
    for (int k = 0; k < n && photoStripLayout->count() > 0; ++k) {
        QLayoutItem* li = photoStripLayout->itemAt(0);
        auto* item = qobject_cast<imageItem*>(li->widget());
        if (!item || item == hdrItem)
            break;
        // takeAt returns a layout item that is deleted here; the widget itself stays alive in
        // items.
        delete photoStripLayout->takeAt(0);
        items.append(item);
    }
    auto value = [](const imageItem* item) { return item->evSlider ? item->evSlider->value() : 0.0; };
    // Highest EV first; each is then inserted at index 0, so the strip ends with the lowest EV at
    // the top.
    std::stable_sort(items.begin(), items.end(),
                     [&](const imageItem* a, const imageItem* b) { return value(a) > value(b); });

    // The photo list follows the EVs in use, lowest first; the items keep
    // their records (exchanging records moves them under the pointers).
    QList<imageInfo_t>& photos = project->photos;
    // Exchange sort with a strict comparison: EVs [1, -1, 0] become [-1, 1, 0] and then [-1, 0,
    // 1].
    for (int w = 0; w < photos.size(); ++w)
        for (int i = w + 1; i < photos.size(); ++i)
            if (photos.at(w).ev > photos.at(i).ev)
                photos.swapItemsAt(w, i);
    repointStripItems();

    beforeMenu->clear();
    QAction* previous = nullptr;
    bool labelled = true;
    for (int i = 0; i < items.size(); ++i) {
        imageItem* item = items.at(i);
        photoStripLayout->insertWidget(0, item);
        // From the first item without a record on, items are only put back: they get no label,
        // menu entry or shortcut.
        if (!labelled || !item->photo) {
            labelled = false;
            continue;
        }
        const imageInfo_t& p = *item->photo;
        const QString name = photoFileName(p.path);
        item->selectAction->setText(photos.first().isHdr ? name
                                                         : evText(p.evShown) + QStringLiteral(" EV: ") + name);
        beforeGroup->addAction(item->selectAction);
        // Each action is inserted before the previous one, so the menu too lists the lowest EV
        // first.
        if (previous)
            beforeMenu->insertAction(previous, item->selectAction);
        else
            beforeMenu->addAction(item->selectAction);
        previous = item->selectAction;
        // Example with three photos: the highest EV gets Ctrl+3 and the lowest Ctrl+1, with Ctrl+0
        // for HDR; more than nine photos leave all of them without keys.
        item->selectAction->setShortcut(n > 9 ? QKeySequence() : QKeySequence(QStringLiteral("Ctrl+%1").arg(n - i)));
    }
    // The photo shown is found again after the records moved.
    for (imageItem* item : stripItems)
        if (item->property("imageItemSelected").toBool())
            currentPhotoIndex = std::max(0, project->getImageInfoIdx(item->photoId));

    if (hdrItem->titleLabel)
        hdrItem->titleLabel->setVisible(!project->hdrUpToDate);
    hdrItem->selectAction->setText(QStringLiteral("HDR"));
    // The HDR item and its Ctrl+0 entry appear only while an HDR image exists.
    hdrItem->setVisible(project->hdrPresent);
    if (project->hdrPresent) {
        beforeMenu->addSeparator();
        beforeGroup->addAction(hdrItem->selectAction);
        beforeMenu->addAction(hdrItem->selectAction);
        hdrItem->selectAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+0")));
        addAction(hdrItem->selectAction);
    }

    // Only an EV change needs new relative EVs and a response curve that is no longer settled.
    if (invalidate) {
        project->calcRelativeEVs();
        logMessage("Invalidating response curve...\n");
        project->curvesSettled = false;
    }

    photoStrip->setUpdatesEnabled(true);
    photoStrip->update();
    photoStrip->repaint();
    // Scrolls to the top first, then to the first included item so it is in view.
    photoStrip->ensureVisible(0, 0, 50, 50);
    for (int i = 0; i < photoStripLayout->count(); ++i) {
        auto* item = qobject_cast<imageItem*>(photoStripLayout->itemAt(i)->widget());
        if (item && item->includeBox && item->includeBox->isChecked()) {
            photoStrip->ensureWidgetVisible(item, 50, 50);
            break;
        }
    }
}

void mainWindow::updateThumbnails()
{
    // The HDR record's thumbnail is made first; the photo loop stops at the first item whose
    // record is missing.
    project->generateThumbnail(&project->hdrRecord);
    hdrItem->updateThumbnail(&project->hdrRecord);
    for (imageItem* item : stripItems) {
        const int i = project->getImageInfoIdx(item->photoId);
        if (i < 0)
            break;
        project->generateThumbnail(&project->photos[i]);
        item->updateThumbnail(&project->photos[i]);
    }
    // Refreshes the labels and order without invalidating the response curve.
    updateImageList(false);
    if (project->layersMode)
        regenerateLayersThumbs();
}
