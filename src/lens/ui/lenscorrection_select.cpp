// Camera and lens selection of the lens-correction dialog: the two menus
// grouped by maker, the lens filter with its search history, the selection
// slots, and filling the correction controls from a photo's record.
#include "lens/ui/lenscorrectiondialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>

#include <algorithm>
#include <cmath>

#include "app/icons.h"
#include "app/log.h"
#include "core/project.h"
#include "lens/lensdialogrules.h"
#include "lens/ui/lensfilteroptions.h"
#include "widgets/slider.h"

namespace {

// An action waiting to be placed in a maker submenu, with the name it is sorted by and the
// database index its trigger passes on. The index stays -1 until it is set.
struct menuEntry_t {
    QString name;
    int index = -1;
    QAction* action = nullptr;
};

// A user entry's icon takes priority over the favourite star. With neither flag set, the icon is
// empty, so plain entries show no mark.
QIcon entryIcon(bool userEntry, bool favourite)
{
    if (userEntry)
        return makeIcon(":/resources/user.png");
    if (favourite)
        return makeIcon(":/resources/star-filled.png");
    return QIcon();
}

// Empties a menu and deletes the submenus it owned.
void clearMenu(QMenu* menu)
{
    menu->clear();
    // clear() drops the entries, but the maker submenus are children of the menu and stay alive
    // until they are deleted here. Deleting each one also deletes the actions that were created
    // with it as parent.
    const QList<QMenu*> subs = menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(subs);
}

// Keeps the first of each case-sensitively equal text, then sorts with QString's operator<, which
// compares code units, so "Zeiss" comes before "leica". Example: {"b","a","b"} gives {"a","b"}.
QStringList sortedDistinct(const QStringList& texts)
{
    QStringList out;
    for (const QString& t : texts)
        if (!out.contains(t, Qt::CaseSensitive))
            out.append(t);
    std::sort(out.begin(), out.end());
    return out;
}

// Adds the submenu with its entries sorted by name, or deletes it when empty.
void finishSubmenu(QMenu* menu, QMenu* sub, QList<menuEntry_t>& entries)
{
    // A maker whose items were all filtered out leaves no heading, because its empty submenu is
    // deleted instead of added.
    if (entries.isEmpty()) {
        delete sub;
        return;
    }
    menu->addMenu(sub);
    // The sort is stable, so equal model names keep the database order in which they were
    // appended.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const menuEntry_t& a, const menuEntry_t& b) { return a.name < b.name; });
    for (const menuEntry_t& e : entries)
        sub->addAction(e.action);
}

// Up to six significant digits, with 'g' dropping trailing zeros: 1.50 gives "1.5" and 1234567
// gives "1.23457e+06".
QString number6(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

void lensCorrection::updateCameraButtonIcon()
{
    cameraButton->setIcon(entryIcon(currentCamera.userEntry, currentCamera.favourite));
}

void lensCorrection::updateLensButtonIcon()
{
    lensButton->setIcon(entryIcon(currentLens.userEntry, currentLens.favourite));
}

// Rebuilds the whole camera menu from the database each time it runs. The menu's signals are
// blocked and a busy cursor is shown while the submenus are recreated.
void lensCorrection::selectCameraSlot()
{
    if (!project || !project->lensDb)
        return;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const bool blocked = cameraMenu->blockSignals(true);
    clearMenu(cameraMenu);
    const QList<lensfunCamera_t>& cameras = project->lensDb->cameras;
    QStringList makers;
    // Cameras are grouped by makerNormalised, so makers that normalise alike share one submenu.
    // The camera button still shows the record's own maker text.
    for (const lensfunCamera_t& c : cameras)
        makers.append(c.makerNormalised);
    const bool favouritesOnly = filterDialog->favouritesOnly->isChecked();
    for (const QString& maker : sortedDistinct(makers)) {
        auto* sub = new QMenu(maker, cameraMenu);
        sub->setProperty("popup", "true");
        QList<menuEntry_t> entries;
        for (int i = 0; i < cameras.size(); ++i) {
            const lensfunCamera_t& c = cameras[i];
            if (c.makerNormalised != maker)
                continue;
            // User entries pass the "favourites only" filter even when they are not marked as
            // favourites.
            if (favouritesOnly && !c.favourite && !c.userEntry)
                continue;
            auto* action = new QAction(entryIcon(c.userEntry, c.favourite), c.model, sub);
            // The action carries the database index rather than a copy of the record.
            // cameraSelectedSlot rejects an index outside the current camera list.
            connect(action, &QAction::triggered, this, [this, i]() { cameraSelectedSlot(i, true); });
            entries.append({c.model, i, action});
        }
        finishSubmenu(cameraMenu, sub, entries);
    }
    cameraMenu->blockSignals(blocked);
    QApplication::restoreOverrideCursor();
}

// Works in two modes. With nFound null it fills the lens menu for the user under the dialog's
// filters. With nFound given, it ignores the favourite and text filters, always requires
// compatibility with currentCamera, counts the matches and records the first one.
void lensCorrection::filterLensSlot(int* nFound, int* firstIdxFound)
{
    myComboBox_returnAccept* box = filterDialog->filterText;
    const QString filter = box->currentText();
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items.append(box->itemText(i));
    // The history is written back only when it differs from the box's items. Signals are blocked
    // while clearing and inserting so the rebuild does not start another filtering pass, and index
    // 0 is selected afterwards.
    const QStringList history = lensSearchHistory(items, filter, 30);
    if (history != items) {
        const bool b = box->blockSignals(true);
        box->clear();
        box->insertItems(0, history);
        box->setCurrentIndex(0);
        box->blockSignals(b);
    }

    const bool blocked = lensMenu->blockSignals(true);
    clearMenu(lensMenu);
    // The outputs are reset before the database is checked, so a missing database reports 0 found
    // and index -1.
    if (nFound)
        *nFound = 0;
    if (firstIdxFound)
        *firstIdxFound = -1;
    if (project && project->lensDb) {
        const lensfunDb* db = project->lensDb;
        const QList<lensfunLens_t>& lenses = db->lenses;
        QStringList makers;
        // Lenses are grouped by their raw maker text, not a normalised one as cameras are.
        for (const lensfunLens_t& l : lenses)
            makers.append(l.maker);
        const bool favouritesOnly = filterDialog->favouritesOnly->isChecked();
        const bool compatibleOnly = filterDialog->compatibleOnly->isChecked();
        // An empty needle is contained in every string, so an empty filter matches every lens
        // anyway.
        const QString needle = filter.toLower();
        for (const QString& maker : sortedDistinct(makers)) {
            auto* sub = new QMenu(maker, lensMenu);
            sub->setProperty("popup", "true");
            QList<menuEntry_t> entries;
            for (int i = 0; i < lenses.size(); ++i) {
                const lensfunLens_t& l = lenses[i];
                if (l.maker != maker)
                    continue;
                if (!nFound && favouritesOnly && !l.favourite && !l.userEntry)
                    continue;
                if ((compatibleOnly || nFound) && !db->isCompatible(currentCamera, l))
                    continue;
                const bool textMatch = l.maker.toLower().contains(needle) || l.model.toLower().contains(needle);
                // In counting mode the text filter is skipped entirely.
                if (!(textMatch || nFound || filter.isEmpty()))
                    continue;
                auto* action = new QAction(entryIcon(l.userEntry, l.favourite), l.model, sub);
                connect(action, &QAction::triggered, this, [this, i]() { lensSelectedSlot(i, -1); });
                entries.append({l.model, i, action});
                if (nFound)
                    ++*nFound;
                // The first index follows menu order: makers are sorted, and database order
                // applies only within a maker. Example: lens 7 from "Canon" and lens 2 from "Sony"
                // give 7.
                if (firstIdxFound && *firstIdxFound == -1)
                    *firstIdxFound = i;
            }
            finishSubmenu(lensMenu, sub, entries);
        }
    }
    lensMenu->blockSignals(blocked);
}

// No project check is needed here, because filterLensSlot skips the database part when there is
// none.
void lensCorrection::selectLensSlot()
{
    QApplication::setOverrideCursor(Qt::BusyCursor);
    filterLensSlot(nullptr, nullptr);
    QApplication::restoreOverrideCursor();
}

// Copies the record into currentCamera and refreshes the star, button text, icon and tooltip. Only
// a user's choice goes on to choose a lens: for a compact camera the first compatible lens,
// otherwise the first "Generic" lens in database order, and failing both, a reload of parameters
// for the current lens.
void lensCorrection::cameraSelectedSlot(int i, bool selectedByUser)
{
    if (!project || !project->lensDb || i < 0 || i >= project->lensDb->cameras.size())
        return;
    currentCamera = project->lensDb->cameras[i];
    // Signals are blocked so that setting the star from the record is not handled like a click
    // that markFavourite would store.
    const bool sb = cameraStar->blockSignals(true);
    cameraStar->setChecked(currentCamera.favourite);
    cameraStar->blockSignals(sb);
    cameraButton->setFittedText(lensSelectorText(currentCamera.maker, currentCamera.model));
    updateCameraButtonIcon();
    cameraButton->setToolTip("<b><u>" + tr("Camera") + "</u></b><br>"
                             + tr("<b>Maker:</b> %1<br><b>Model:</b> %2<br><b>Crop factor:</b> %3<br><b>Mount:</b> %4")
                                   .arg(currentCamera.maker, currentCamera.model, number6(currentCamera.cropfactor),
                                        currentCamera.mount));
    if (!selectedByUser)
        return;
    if (currentCamera.compact) {
        int n = 0, first = -1;
        // Counting also rebuilds the lens menu with only the compatible lenses. That list stays
        // until selectLensSlot rebuilds the menu with the user's filters.
        filterLensSlot(&n, &first);
        if (n > 0 && first != -1) {
            lensSelectedSlot(first, -1);
            return;
        }
    }
    const QList<lensfunLens_t>& lenses = project->lensDb->lenses;
    for (int j = 0; j < lenses.size(); ++j) {
        if (lenses[j].maker == QLatin1String("Generic")) {
            lensSelectedSlot(j, -1);
            return;
        }
    }
    // currentLens is left as it was, and parameters are reloaded for the photo shown in photoBox.
    setParams(true, -1);
}

// Recomputes the calibration for every photo, or only for imgIdx when it is not -1, and collects
// the focal and aperture ranges. It then fits the sliders to those ranges and reloads the controls
// through setParams. The three sliders stay blocked for the whole update, so range and value
// changes do not reach setParams before the calibration is ready.
void lensCorrection::lensSelectedSlot(int i, int imgIdx)
{
    const char* const fn = "lensSelectedSlot";
    logMessage("%s: #1\n", fn);
    if (!project || !project->lensDb || i < 0 || i >= project->lensDb->lenses.size())
        return;
    const lensfunDb* db = project->lensDb;
    currentLens = db->lenses[i];

    // All four start at 0, so when no photo is processed both ends stay equal and the sliders end
    // up disabled.
    double minFocal = 0, maxFocal = 0, minAperture = 0, maxAperture = 0;
    // The count is bounded by maxPhotos, the same bound setParams checks for calibData and the
    // per-photo arrays.
    const int n = std::min(int(project->photos.size()), int(maxPhotos));
    for (int p = 0; p < n; ++p) {
        if (imgIdx != -1 && p != imgIdx)
            continue;
        getInterpolatedCalibData(db, &currentCamera, &currentLens, &calibData[p], &minFocal, &maxFocal,
                                 photoFocalLength[p], photoAperture[p], &minAperture, &maxAperture);
    }
    logMessage("%s: #2\n", fn);

    slider* const blockedSliders[3] = {focalLengthSlider, apertureSlider, cropFactorSlider};
    bool was[3];
    for (int k = 0; k < 3; ++k)
        was[k] = blockedSliders[k]->blockSignals(true);

    // Compatible mounts of every lens mount are gathered in first-seen order, each one once.
    QStringList mounts;
    for (const QString& m : currentLens.mounts)
        for (const QString& c : db->compatibleMounts(m))
            if (!mounts.contains(c))
                mounts.append(c);
    const QString mountsText = mounts.join(", ");

    QString focalText, cropText;
    if (currentLens.maker == QLatin1String("Generic")) {
        // The tooltip promises 1-1000 mm, while the slider range is 1-999.
        focalText = "1-1000";
        cropText = "1";
        focalLengthSlider->setRange(1, 999);
        apertureSlider->setRange(1, 60);
        focalLengthSlider->setEnabled(true);
        apertureSlider->setEnabled(true);
    } else {
        const double f = focalLengthSlider->value();
        // Example: min 18, max 55, slider at 35 gives "18-55 (35)". Equal ends give just "35".
        focalText = minFocal == maxFocal ? QString("%1").arg(number6(f))
                                         : QString("%1-%2 (%3)").arg(number6(minFocal), number6(maxFocal), number6(f));
        cropText = number6(currentLens.cropfactor);
        if (minFocal < maxFocal) {
            focalLengthSlider->setRange(minFocal, maxFocal);
            focalLengthSlider->setEnabled(true);
        } else {
            // One calibrated focal length, or none at all: nothing to choose.
            if (minFocal > maxFocal)
                focalText = QString("%1").arg(number6(f));
            // With min above max the range collapses to the slider's current value f. With equal
            // ends it collapses to that single calibrated focal length.
            focalLengthSlider->setRange(minFocal > maxFocal ? f : minFocal, minFocal > maxFocal ? f : maxFocal);
            focalLengthSlider->setEnabled(false);
        }
        if (minAperture < maxAperture) {
            apertureSlider->setRange(minAperture, maxAperture);
            apertureSlider->setEnabled(true);
        } else {
            // A single or empty aperture range pins the slider at its current value.
            const double a = apertureSlider->value();
            apertureSlider->setRange(a, a);
            apertureSlider->setEnabled(false);
        }
    }
    logMessage("%s: #3\n", fn);

    lensButton->setFittedText(lensSelectorText(currentLens.maker, currentLens.model));
    const bool sb = lensStar->blockSignals(true);
    lensStar->setChecked(currentLens.favourite);
    lensStar->blockSignals(sb);
    updateLensButtonIcon();
    lensButton->setToolTip("<b><u>" + tr("Lens") + "</u></b><br>"
                           + tr("<b>Maker:</b> %1<br><b>Model:</b> %2<br><b>Crop factor:</b> %3<br><b>Focal "
                                "length:</b> %4 mm<br><b>Mounts:</b> %5")
                                 .arg(currentLens.maker, currentLens.model, cropText, focalText, mountsText));
    logMessage("%s: #4\n", fn);
    // The crop factor always comes from the first photo's calibration, whatever imgIdx is.
    cropFactorSlider->setValue(calibData[0].cropRatio);
    setParams(true, imgIdx);
    for (int k = 0; k < 3; ++k)
        blockedSliders[k]->blockSignals(was[k]);
    logMessage("%s: #5\n", fn);
}

// Chooses the photo: imgIdx, or the one shown in photoBox when imgIdx is -1. It stores the value
// of a slider that sent the signal, optionally recomputes the photo's calibration, then pushes the
// per-photo values and the calibration record into every control with signals blocked. Finally it
// updates visibility and calls paramsChanged.
void lensCorrection::setParams(bool load, int imgIdx)
{
    const int p = imgIdx == -1 ? photoBox->currentIndex() : imgIdx;
    if (p < 0 || p >= maxPhotos)
        return;
    // sender() is null when this is called directly rather than by a signal, so only a real slider
    // signal overwrites the stored per-photo value.
    QObject* from = sender();
    if (from == focalLengthSlider)
        photoFocalLength[p] = focalLengthSlider->value();
    if (from == apertureSlider)
        photoAperture[p] = apertureSlider->value();
    if (load) {
        const lensfunDb* db = project ? project->lensDb : nullptr;
        if (!getInterpolatedCalibData(db, &currentCamera, &currentLens, &calibData[p], nullptr, nullptr,
                                      photoFocalLength[p], photoAperture[p], nullptr, nullptr)) {
            // On failure the controls are left to resetParams, and this returns before
            // paramsChanged.
            resetParams();
            return;
        }
    }
    for (slider* sl : {apertureSlider, focalLengthSlider}) {
        const bool b = sl->blockSignals(true);
        sl->setValue(sl == apertureSlider ? photoAperture[p] : photoFocalLength[p]);
        sl->blockSignals(b);
    }

    const lensCalibData_t& c = calibData[p];
    QList<QObject*> blocked = {tcaGroup, distortionGroup, vignettingGroup, tcaModelBox, distortionModelBox};
    for (slider* sl : coefficientSliders())
        blocked.append(sl);
    QList<bool> was;
    for (QObject* o : blocked)
        was.append(o->blockSignals(true));

    // A model of -1 counts as no model, so the group stays unchecked even when the record enables
    // it.
    tcaGroup->setChecked(c.tca.enabled && c.tca.model != -1);
    distortionGroup->setChecked(c.lens.enabled && c.lens.model != -1);
    vignettingGroup->setChecked(c.vignetting.enabled && c.vignetting.model != -1);
    const int tcaIndex = tcaModelBox->findData(c.tca.model);
    const int distIndex = distortionModelBox->findData(c.lens.model);
    // findData returns -1 for a model the box lacks, and that -1 is what gets saved here.
    savedTcaModelIndex = tcaIndex;
    savedDistortionModelIndex = distIndex;
    // The simple mode keeps its fixed models; the record's return with the
    // advanced mode.
    if (modeBox->currentIndex() != 1) {
        // An unknown model falls back to the box's first entry.
        tcaModelBox->setCurrentIndex(tcaIndex >= 0 ? tcaIndex : 0);
        distortionModelBox->setCurrentIndex(distIndex >= 0 ? distIndex : 0);
    }
    redCyanSlider->setValue(c.tca.linear.kr);
    blueYellowSlider->setValue(c.tca.linear.kb);
    brSlider->setValue(c.tca.poly3.br);
    vrSlider->setValue(c.tca.poly3.vr);
    bbSlider->setValue(c.tca.poly3.bb);
    vbSlider->setValue(c.tca.poly3.vb);
    // The symmetric range comes from the record's own three coefficients and is set before their
    // values.
    const double limit = ptlensSliderLimit(c.lens.ptlens.a, c.lens.ptlens.b, c.lens.ptlens.c);
    for (slider* sl : {ptlensASlider, ptlensBSlider, ptlensCSlider})
        sl->setRange(-limit, limit);
    ptlensASlider->setValue(c.lens.ptlens.a);
    ptlensBSlider->setValue(c.lens.ptlens.b);
    ptlensCSlider->setValue(c.lens.ptlens.c);
    poly3K1Slider->setValue(c.lens.poly3.k1);
    poly5K1Slider->setValue(c.lens.poly5.k1);
    poly5K2Slider->setValue(c.lens.poly5.k2);
    vignettingK1Slider->setValue(c.vignetting.pa.k1);
    vignettingK2Slider->setValue(c.vignetting.pa.k2);
    vignettingK3Slider->setValue(c.vignetting.pa.k3);
    // was is parallel to blocked, so each object gets back its own previous blocking state.
    for (int k = 0; k < blocked.size(); ++k)
        blocked[k]->blockSignals(was[k]);
    applySliderVisibility();
    paramsChanged(imgIdx);
}
