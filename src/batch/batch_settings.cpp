// The batch dialog's task-settings controls: "Preprocessing", the HDR options
// and "Tone mapping". Selecting tasks loads the first one into the controls;
// every edit writes the controls back into all selected tasks.
#include "batch/batch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/filetypes.h"
#include "app/globals.h"
#include "app/listings.h"
#include "app/paths.h"
#include "app/settings.h"
#include "batch/batchtaskitem.h"
#include "batch/tasklistfile.h"
#include "hdr/ui/evselection.h"
#include "hdr/ui/genhdr_denoise.h"
#include "hdr/ui/genhdr_options.h"
#include "panels/tonemappinggroup.h"
#include "widgets/smallwidgets.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"

namespace {

QString lensNotice()
{
    return "<html>"
           + batch::tr("Before using the automatic option please make sure that your camera and lens are properly "
                       "detected. To do so, please use the manual Lens Correction. You need to check this just once "
                       "for given camera and lens combination, not for all processed photos.")
           + "<br><br>"
           + batch::tr("When applying lens correction please make sure that it hasn't been applied before (i.e. by "
                       "the camera itself or by other software).")
           + "</html>";
}

} // namespace

// Builds the "Preprocessing" group in two rows: lens correction with its mode on the first, then
// alignment, auto crop and defringe. Every control here writes back through applySettings, so a
// change reaches all selected tasks at once.
void batch::buildPreprocessingControls()
{
    auto* v = new QVBoxLayout(preprocessingGroup);
    auto* row1 = new QHBoxLayout();
    auto* row2 = new QHBoxLayout();
    v->addLayout(row1);
    v->addLayout(row2);
    lensCorrectionBox = new QCheckBox(tr("Lens correction"), preprocessingGroup);
    lensCorrectionBox->setToolTip(lensNotice());
    lensCorrectionMode = new QComboBox(preprocessingGroup);
    const QString ca = tr("Chromatic aberration");
    const QString di = tr("Distortion");
    const QString vi = tr("Vignetting");
    // Each item's data is its list position plus one, so stored modes run 1..7 while combo indexes
    // run 0..6. For example "Distortion" sits at index 2 with data 3. resetTaskControls and
    // taskSelectionChanged subtract one when loading, and applySettings stores the data rather
    // than the index.
    const QStringList modes{tr("Full"), ca, di, vi, ca + " & " + di, ca + " & " + vi, di + " & " + vi};
    for (int i = 0; i < modes.size(); ++i)
        lensCorrectionMode->addItem(modes[i], i + 1);
    // Index 4 is "Chromatic aberration & Distortion" with data 5, the same value resetTaskControls
    // falls back to when the setting is absent.
    lensCorrectionMode->setCurrentIndex(4);
    // Stays disabled until the lens box is checked; autoLensCorrectionToggled switches it with the
    // box.
    lensCorrectionMode->setEnabled(false);
    row1->addWidget(lensCorrectionBox);
    row1->addWidget(lensCorrectionMode, 1);
    alignBox = new QCheckBox(tr("Alignment"), preprocessingGroup);
    autoCropBox = new QCheckBox(tr("Crop automatically"), preprocessingGroup);
    defringeBox = new QCheckBox(tr("Defringe"), preprocessingGroup);
    defringeBox->setToolTip(tr("Eliminate chromatic aberrations aureola."));
    row2->addWidget(alignBox);
    row2->addWidget(autoCropBox);
    row2->addWidget(defringeBox);
    row2->addStretch();

    // toggled also fires when the box is set from code, so it only handles the enabled state and
    // the notice. Writing to tasks hangs on clicked, which only a user click emits. Both loading
    // paths block the box while setting it, which also keeps the notice from popping up.
    connect(lensCorrectionBox, &QCheckBox::toggled, this, &batch::autoLensCorrectionToggled);
    connect(lensCorrectionBox, &QCheckBox::clicked, this, [this] { applySettings(); });
    // Unlike the checkboxes, currentIndexChanged fires on setCurrentIndex too, so every place that
    // loads a mode into this combo blocks its signals first.
    connect(lensCorrectionMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { applySettings(); });
    for (QCheckBox* b : {defringeBox, alignBox, autoCropBox})
        connect(b, &QCheckBox::clicked, this, [this] { applySettings(); });
}

// Fills the layout toneMappingGroup already has, which has to be a QVBoxLayout for the cast to
// succeed. The three radio buttons pick one preset, a series of presets, or a custom settings
// file. They share a parent and are auto-exclusive as Qt radio buttons are by default, so checking
// one unchecks the others.
void batch::buildToneMappingControls()
{
    auto* v = qobject_cast<QVBoxLayout*>(toneMappingGroup->layout());
    auto* presetRow = new QHBoxLayout();
    presetRadio = new QRadioButton(tr("Preset") + ":", toneMappingGroup);
    // Preset mode is the starting choice, stored as usePreset 1.
    presetRadio->setChecked(true);
    presetList = new QComboBox(toneMappingGroup);
    presetList->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    presetRow->addWidget(presetRadio);
    presetRow->addWidget(presetList, 1);
    v->addLayout(presetRow);

    auto* seriesRow = new QHBoxLayout();
    seriesRadio = new QRadioButton(tr("Preset series") + ":", toneMappingGroup);
    seriesSelectAll = new QPushButton(tr("Select all"), toneMappingGroup);
    seriesClearAll = new QPushButton(tr("Clear all"), toneMappingGroup);
    for (QPushButton* b : {seriesSelectAll, seriesClearAll}) {
        b->setMaximumHeight(19);
        b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
        // The button font follows the UI scale, e.g. a scale of 1.5 gives 15px.
        b->setStyleSheet(QStringLiteral("QPushButton { font-size: %1px; }").arg(10 * scale));
    }
    seriesRow->addWidget(seriesRadio);
    seriesRow->addStretch();
    seriesRow->addWidget(seriesSelectAll);
    seriesRow->addWidget(seriesClearAll);
    v->addLayout(seriesRow);
    // The view shows seriesModel, whose checkable rows are filled by fillPresetLists and
    // appendSeriesItem; their check states become a task's presetSeries.
    seriesView = new QListView(toneMappingGroup);
    seriesView->setModel(seriesModel);
    seriesView->setStyleSheet(QStringLiteral("QListView:disabled { background-color: transparent; }"));
    v->addWidget(seriesView);

    auto* customRow = new QHBoxLayout();
    customRadio = new QRadioButton(tr("Custom") + ":", toneMappingGroup);
    settingsFileEdit = new pathEdit(false, true, 1, QString(), true, toneMappingGroup);
    customRow->addWidget(customRadio);
    customRow->addWidget(settingsFileEdit, 1);
    v->addLayout(customRow);

    auto* clipRow = new QHBoxLayout();
    forceDisableAutoClipBox = new QCheckBox(tr("Force disable histogram clipping"), toneMappingGroup);
    clipRow->addStretch();
    clipRow->addWidget(forceDisableAutoClipBox);
    v->addLayout(clipRow);
    v->addStretch();
    // Its haloReduction box is loaded and stored together with the other task settings.
    lcOptionsGroup = new lcOptions(true);
    v->addWidget(lcOptionsGroup);

    // Qt calls slots in connection order, so the controls of the chosen mode are enabled before
    // the change is stored.
    for (QRadioButton* r : {presetRadio, seriesRadio, customRadio}) {
        connect(r, &QRadioButton::clicked, this, &batch::tmOptToggled);
        connect(r, &QRadioButton::clicked, this, [this] { applySettings(); });
    }
    connect(presetList, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { applySettings(); });
    connect(settingsFileEdit, &pathEdit::changed, this, [this] { applySettings(); });
    // The sender tells applySettings which of the two series buttons it was.
    connect(seriesSelectAll, &QPushButton::clicked, this, QOverload<>::of(&batch::applySettings));
    connect(seriesClearAll, &QPushButton::clicked, this, QOverload<>::of(&batch::applySettings));
    connect(forceDisableAutoClipBox, &QCheckBox::clicked, this, [this] { applySettings(); });
    // A press flips the row's check state and the click that follows stores it, so one click both
    // toggles and saves an entry.
    connect(seriesView, &QListView::pressed, this, &batch::TMpresetSeriesPress);
    connect(seriesView, &QListView::clicked, this, &batch::TMpresetSeriesClick);
    // Brings the enabled states in line with the initially checked preset radio.
    tmOptToggled();
}

// Rebuilds both lists from scratch: two fixed entries, then the built-in presets marked " *", then
// the user's own presets. Signals are blocked so clearing and filling never write into tasks.
void batch::fillPresetLists()
{
    const QSignalBlocker b1(presetList);
    const QSignalBlocker b2(seriesView);
    presetList->clear();
    seriesModel->clear();
    // Both bases are zero while the lists are rebuilt and are set at the end to the number of
    // entries filled here. Anything added past them comes from showKeptPresets for the task being
    // shown.
    presetListBase = seriesModelBase = 0;
    auto addSeries = [this](const QString& text) { appendSeriesItem(text); };
    // These two fixed entries always sit at indexes 0 and 1, which resetTaskControls picks between
    // by index.
    for (const QString& text : {QStringLiteral("default *"), QStringLiteral("last used *")}) {
        presetList->addItem(text);
        addSeries(text);
    }
    const struct {
        QString folder;
        bool flat;
        QString suffix;
    } sources[] = {
        {builtInPresetsFolder(), true, QStringLiteral(" *")},
        {globalOptions != nullptr ? globalOptions->userFolder + "/presets" : QString(), false, QString()},
    };
    for (const auto& s : sources) {
        if (s.folder.isEmpty())
            continue;
        QStringList files;
        listPresetFiles(s.flat, QDir(s.folder), files);
        for (const QString& name : files) {
            const QString base = getBaseName(name).toLower();
            // Names whose base is default or ___last, in any case, are left out.
            if (base == QLatin1String("default") || base == QLatin1String("___last"))
                continue;
            // Cuts the last five characters off each listed name and adds the source's suffix. For
            // example a 12-character built-in name shows as its first 7 characters followed by "
            // *"; a user preset gets no suffix.
            const QString text = name.left(name.size() - 5) + s.suffix;
            presetList->addItem(text);
            addSeries(text);
        }
    }
    // Marks where the rebuilt lists end, so showKeptPresets can tell its own additions apart.
    presetListBase = presetList->count();
    seriesModelBase = seriesModel->rowCount();
}

// Series rows are checkable but neither editable nor selectable, so a click toggles the check
// instead of selecting a row.
void batch::appendSeriesItem(const QString& text)
{
    double f = 1.0;
    // When a pixel ratio other than 1 is active and the DPI is known, the row height is scaled by
    // 72 / DPI. For example a logical DPI of 144 at scale 1 gives int(18 * 0.5) = 9; otherwise the
    // height is 18 * scale, truncated.
    if (globalOptions != nullptr && globalOptions->activePixelRatio != 1 && globalOptions->logicalDpi > 0)
        f = 72.0 / globalOptions->logicalDpi;
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    item->setCheckable(true);
    item->setSelectable(false);
    item->setSizeHint(QSize(-1, int(18 * scale * f)));
    seriesModel->appendRow(item);
}

// Clears what was added for the previously shown task, then adds the given task's preset and
// series names that the lists lack. Passing null only clears.
void batch::showKeptPresets(const batchTaskItemSettings_t* t)
{
    const QSignalBlocker block(presetList);
    // Entries are removed from the end down to the base, so the rebuilt entries keep their
    // indexes.
    while (presetList->count() > presetListBase)
        presetList->removeItem(presetList->count() - 1);
    if (seriesModel->rowCount() > seriesModelBase)
        seriesModel->removeRows(seriesModelBase, seriesModel->rowCount() - seriesModelBase);
    if (t == nullptr)
        return;
    // A preset the task keeps as its list names it (one that cannot be read,
    // a pipe or a folder in its place, one the lists leave out) is shown as
    // a choice of its own while its task is, so an edit of another control
    // writes it back unchanged; one that is gone is not kept.
    const Qt::MatchFlags exactly = Qt::MatchExactly | Qt::MatchCaseSensitive;
    // findText gives -1 when no exact, case-sensitive match exists, so a listed name is never
    // added a second time.
    if (presetList->findText(t->presetName, exactly) < 0 && presetExists(t->presetName))
        presetList->addItem(t->presetName);
    for (const QString& name : t->presetSeries)
        if (seriesModel->findItems(name, exactly).isEmpty() && presetExists(name))
            appendSeriesItem(name);
}

// Reloads the controls from the application's INI settings, using the given fallback for each
// absent key. Only the lens box, the mode combo, hdrOptions, the preset list and the path edit are
// blocked here. The remaining checkboxes write to tasks only on clicked, which setChecked does not
// emit.
void batch::resetTaskControls()
{
    QSettings st(settingsFilePath(), QSettings::IniFormat);
    auto b = [&](const char* key, bool def) { return st.value(QLatin1String(key), def).toBool(); };
    auto n = [&](const char* key, int def) { return st.value(QLatin1String(key), def).toInt(); };
    autoCropBox->setChecked(b("GenerateHDR/BatchAutoCrop", true));
    alignBox->setChecked(b("GenerateHDR/AutoAlign", true));
    const bool lens = b("GenerateHDR/AutoLensCorrection", false);
    {
        const QSignalBlocker block(lensCorrectionBox);
        lensCorrectionBox->setChecked(lens);
    }
    {
        const QSignalBlocker block(lensCorrectionMode);
        // Stored modes are 1-based: the fallback 5 becomes index 4, and any value outside 1..7 is
        // clamped into 0..6.
        lensCorrectionMode->setCurrentIndex(qBound(0, n("GenerateHDR/AutoLensCorrectionMode", 5) - 1, 6));
    }
    // Set by hand because the blocked setChecked above suppressed the toggled signal that normally
    // does this.
    lensCorrectionMode->setEnabled(lens);
    defringeBox->setChecked(b("GenerateHDR/Defringe", false));

    const QSignalBlocker blockHdr(hdrOptions);
    hdrOptions->deghostGroup->setChecked(b("GenerateHDR/GhostRemoval", false));
    hdrOptions->deghostStrength->setValue(n("GenerateHDR/GhostRemovalStrength", 4));
    hdrOptions->deghostSmoothness->setValue(n("GenerateHDR/GhostRemovalSmoothness", 5));
    hdrOptions->deghostRepair->setChecked(b("GenerateHDR/GhostRemovalRepair", true));
    hdrOptions->deghostBase->setCurrentIndex(n("Batch/GhostRemovalBase", 0));
    hdrOptions->saveHdrBox->setChecked(b("GenerateHDR/SaveHDRtoFile", false));
    hdrOptions->evSelection->setSelection(0, false, false, false);
    hdrOptions->denoise->setChecked(b("GenerateHDR/NoiseFilter", true));
    hdrOptions->denoise->strength->setValue(n("GenerateHDR/NoiseFilterStrength", 2));
    hdrOptions->denoise->softness->setValue(n("GenerateHDR/NoiseFilterSoftness", 2));
    hdrOptions->denoise->colors->setValue(n("GenerateHDR/NoiseFilterColors", 0));
    // Clamped to 0..2, the three merge methods that settingsEqual and taskSelectionChanged also
    // check.
    hdrOptions->methodCombo->setCurrentIndex(qBound(0, n("GenerateHDR/Method", 0), 2));
    hdrOptions->panoramaBox->setChecked(b("Processing/PanoramaMode", false));
    hdrOptions->selectivity->selectivityCombo->setCurrentIndex(n("GenerateHDR/TrueHDR_selectivity", 2));
    hdrOptions->selectivity->rejectBrightest->setValue(n("GenerateHDR/RejectBrightest", 0));
    hdrOptions->selectivity->rejectDarkest->setValue(n("GenerateHDR/RejectDarkest", 0));
    hdrOptions->smartMerge->strength->setValue(n("GenerateHDR/SmartMerge_strength", 1));
    presetRadio->setChecked(true);
    // Drops entries kept for a previously shown task before an index is chosen.
    showKeptPresets(nullptr);
    {
        const QSignalBlocker block(presetList);
        // Index 1 is "last used *" and index 0 is "default *", as fillPresetLists placed them.
        presetList->setCurrentIndex(b("Misc/UseLastPresetAsDefault", false) ? 1 : 0);
    }
    {
        const QSignalBlocker block(settingsFileEdit);
        // Leaves the custom settings path empty.
        settingsFileEdit->checkPath(QString(), true, false);
    }
    // The setters above ran with hdrOptions blocked and setChecked on a radio emits no clicked. So
    // the dependent enabled states are refreshed here explicitly.
    hdrOptions->deghostToggled();
    tmOptToggled();
}

// True when every task matches the first in the settings that apply, so fewer than two tasks
// always match. Common fields are always compared; of the tone-mapping fields, only those of the
// mode the first task uses. Method-specific HDR fields are compared only for that task's method,
// so fields of unused modes or methods may differ.
bool batch::settingsEqual(const QList<batchTaskItem*>& tasks) const
{
    if (tasks.size() < 2)
        return true;
    const batchTaskItemSettings_t& a = tasks.first()->settings;
    for (int i = 1; i < tasks.size(); ++i) {
        const batchTaskItemSettings_t& t = tasks[i]->settings;
        if (a.autoCrop != t.autoCrop || a.autoAlign != t.autoAlign || a.autoLensCorrection != t.autoLensCorrection
            || a.defringe != t.defringe || a.autoLensCorrectionMode != t.autoLensCorrectionMode
            || a.panoramaMode != t.panoramaMode || a.hdrMethod != t.hdrMethod || a.usePreset != t.usePreset
            || a.denoise != t.denoise || a.denoiseStrength != t.denoiseStrength
            || a.denoiseSoftness != t.denoiseSoftness || a.denoiseColors != t.denoiseColors
            || a.forceDisableAutoClip != t.forceDisableAutoClip || a.haloReduction != t.haloReduction)
            return false;
        // 0 means custom file and 1 a single preset; any other value compares the series, matching
        // the encoding applySettings uses.
        if (a.usePreset == 0) {
            if (a.settingsFn != t.settingsFn)
                return false;
        } else if (a.usePreset == 1) {
            if (a.presetName != t.presetName)
                return false;
        } else if (a.presetSeries != t.presetSeries) {
            return false;
        }
        // Reject counts matter for methods 0 to 2. Method 1 also compares smart-merge strength,
        // and method 0 the deghost, save, selectivity and EV fields.
        const bool rejects = a.selectivityHighReject == t.selectivityHighReject
                             && a.selectivityLowReject == t.selectivityLowReject;
        if (a.hdrMethod == 2 && !rejects)
            return false;
        if (a.hdrMethod == 1 && (!rejects || a.smartMergeStrength != t.smartMergeStrength))
            return false;
        if (a.hdrMethod == 0
            && (!rejects || a.deghost != t.deghost || a.deghostRepairOverUnder != t.deghostRepairOverUnder
                || a.deghostBase != t.deghostBase || a.deghostStrength != t.deghostStrength
                || a.deghostSmoothness != t.deghostSmoothness || a.saveHDR != t.saveHDR
                || a.trueHDRselectivity != t.trueHDRselectivity || a.evAEB != t.evAEB || a.evAuto != t.evAuto
                || a.manualEVoption != t.manualEVoption))
            return false;
    }
    return true;
}

// Enables only the controls of the checked radio. It is called explicitly after radios are set
// from code, since setChecked emits no clicked.
void batch::tmOptToggled()
{
    presetList->setEnabled(presetRadio->isChecked());
    const bool series = seriesRadio->isChecked();
    seriesView->setEnabled(series);
    seriesSelectAll->setEnabled(series);
    seriesClearAll->setEnabled(series);
    settingsFileEdit->setEnabled(customRadio->isChecked());
}

// Loads the first selected task into the controls and decides which preprocessing controls the
// selection needs.
void batch::taskSelectionChanged()
{
    const QList<batchTaskItem*> selected = selectedTasks();
    QList<QObject*> blocked{presetList, settingsFileEdit, hdrOptions, presetRadio, seriesRadio, customRadio,
                            lensCorrectionBox, defringeBox, lensCorrectionMode, alignBox, autoCropBox,
                            forceDisableAutoClipBox, lcOptionsGroup->haloReduction};
    // The HDR group's inner controls report through it; block them as well
    // so loading never writes back.
    for (QObject* o : hdrOptions->findChildren<QObject*>())
        blocked << o;
    // blockSignals returns the previous state; keeping it per object restores each one as it was,
    // so a block held elsewhere is not lifted.
    QList<bool> before;
    for (QObject* o : blocked)
        before << o->blockSignals(true);

    if (!selected.isEmpty()) {
        const batchTaskItemSettings_t& t = selected.first()->settings;
        showKeptPresets(&t);
        defringeBox->setChecked(t.defringe);
        alignBox->setChecked(t.autoAlign);
        autoCropBox->setChecked(t.autoCrop);
        lensCorrectionBox->setChecked(t.autoLensCorrection);
        // The same 1-based to 0-based conversion as in resetTaskControls, clamped the same way.
        lensCorrectionMode->setCurrentIndex(qBound(0, t.autoLensCorrectionMode - 1, 6));
        lensCorrectionMode->setEnabled(t.autoLensCorrection);
        hdrOptions->panoramaBox->setChecked(t.panoramaMode);
        // A method outside 0..2 shows as method 0.
        hdrOptions->methodCombo->setCurrentIndex(t.hdrMethod >= 0 && t.hdrMethod <= 2 ? t.hdrMethod : 0);
        // A choice the list does not hold shows its first entry.
        auto listIndex = [](int i, int count) { return i >= 0 && i < count ? i : 0; };
        hdrOptions->selectivity->selectivityCombo->setCurrentIndex(
            listIndex(t.trueHDRselectivity, hdrOptions->selectivity->selectivityCombo->count()));
        hdrOptions->selectivity->rejectBrightest->setValue(t.selectivityHighReject);
        hdrOptions->selectivity->rejectDarkest->setValue(t.selectivityLowReject);
        hdrOptions->smartMerge->strength->setValue(t.smartMergeStrength);
        hdrOptions->deghostGroup->setChecked(t.deghost);
        hdrOptions->deghostStrength->setValue(t.deghostStrength);
        hdrOptions->deghostSmoothness->setValue(t.deghostSmoothness);
        hdrOptions->deghostRepair->setChecked(t.deghostRepairOverUnder);
        hdrOptions->deghostBase->setCurrentIndex(listIndex(t.deghostBase, hdrOptions->deghostBase->count()));
        hdrOptions->evSelection->setSelection(t.manualEVoption, t.evAEB, t.evAuto, false);
        // Each radio is set from usePreset, so for values 0, 1 or 2 exactly one of them ends up
        // checked.
        presetRadio->setChecked(t.usePreset == 1);
        seriesRadio->setChecked(t.usePreset == 2);
        customRadio->setChecked(t.usePreset == 0);
        forceDisableAutoClipBox->setChecked(t.forceDisableAutoClip);
        // A settings file that no longer exists is shown as an empty path.
        settingsFileEdit->checkPath(fileExists(t.settingsFn) ? t.settingsFn : QString(), true, false);
        hdrOptions->saveHdrBox->setChecked(t.saveHDR);
        hdrOptions->denoise->setChecked(t.denoise);
        hdrOptions->denoise->strength->setValue(t.denoiseStrength);
        hdrOptions->denoise->softness->setValue(t.denoiseSoftness);
        hdrOptions->denoise->colors->setValue(t.denoiseColors);
        lcOptionsGroup->haloReduction->setChecked(t.haloReduction != 0);
        // Every row, including those showKeptPresets just added, is checked exactly when its text
        // is in the task's series.
        for (int r = 0; r < seriesModel->rowCount(); ++r) {
            QStandardItem* item = seriesModel->item(r);
            item->setCheckState(t.presetSeries.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
        }
        // Starts from "default *" so a name the list lacks shows that entry.
        presetList->setCurrentIndex(0);
        const int found = presetList->findText(t.presetName, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found >= 0)
            presetList->setCurrentIndex(found);
        hdrOptions->deghostToggled();

        // several: some task has more than one photo, or one photo with at least two raw images;
        // the loop stops there because both flags are then final. other: some single-photo task
        // whose file is neither HDR nor EXR. A lone EXR task leaves both false and hides every
        // preprocessing box. One ordinary single image shows lens, defringe and crop but hides
        // alignment.
        bool several = false;
        bool other = false;
        for (batchTaskItem* task : selected) {
            if (task->photos.size() > 1
                || (task->photos.size() == 1 && task->photos.first().rawImageCount >= 2)) {
                several = other = true;
                break;
            }
            if (task->photos.size() == 1) {
                const int type = getFileType(task->photos.first().path, false);
                if (type != FILETYPE_HDR && type != FILETYPE_EXR)
                    other = true;
            }
        }
        // Merge options are hidden when no selected task merges several images. methodChanged lays
        // them out again for the current method with that flag.
        hdrOptions->hideOptions = !several;
        hdrOptions->methodChanged(hdrOptions->methodCombo->currentIndex());
        alignBox->setVisible(several);
        defringeBox->setVisible(other);
        lensCorrectionBox->setVisible(other);
        lensCorrectionMode->setVisible(other);
        autoCropBox->setVisible(several || other);
    } else {
        hdrOptions->hideOptions = false;
        hdrOptions->methodChanged(hdrOptions->methodCombo->currentIndex());
        alignBox->show();
        autoCropBox->show();
    }

    for (int i = 0; i < blocked.size(); ++i)
        blocked[i]->blockSignals(before[i]);
    tmOptToggled();
    setControlsEnabled(true);
}

// Stores the controls into one new task when item is given, otherwise into every selected task.
// When it runs inside a slot, sender() reports the emitting button even through the parameterless
// overload.
void batch::applySettings(batchTaskItem* item)
{
    const QObject* from = sender();
    // Select all and Clear all set every row first, so the series read below already reflects the
    // button.
    if (from != nullptr && (from == seriesSelectAll || from == seriesClearAll)) {
        const Qt::CheckState state = from == seriesSelectAll ? Qt::Checked : Qt::Unchecked;
        for (int r = 0; r < seriesModel->rowCount(); ++r)
            seriesModel->item(r)->setCheckState(state);
    }
    const QList<batchTaskItem*> targets = item != nullptr ? QList<batchTaskItem*>{item} : selectedTasks();
    for (batchTaskItem* task : targets) {
        batchTaskItemSettings_t& t = task->settings;
        const int usedBefore = t.usePreset;
        const QString nameBefore = t.presetName;
        const QStringList seriesBefore = t.presetSeries;
        t.defringe = defringeBox->isChecked();
        t.autoCrop = autoCropBox->isChecked();
        t.autoAlign = alignBox->isChecked();
        t.autoLensCorrection = lensCorrectionBox->isChecked();
        // Stores the item data, 1..7, rather than the combo index.
        t.autoLensCorrectionMode = lensCorrectionMode->currentData().toInt();
        t.panoramaMode = hdrOptions->panoramaBox->isChecked();
        t.hdrMethod = hdrOptions->methodCombo->currentIndex();
        t.trueHDRselectivity = hdrOptions->selectivity->selectivityCombo->currentIndex();
        t.selectivityHighReject = hdrOptions->selectivity->rejectBrightest->value();
        t.selectivityLowReject = hdrOptions->selectivity->rejectDarkest->value();
        t.smartMergeStrength = int(hdrOptions->smartMerge->strength->value());
        t.deghost = hdrOptions->deghostGroup->isChecked();
        t.deghostStrength = int(hdrOptions->deghostStrength->value());
        t.deghostSmoothness = int(hdrOptions->deghostSmoothness->value());
        t.deghostRepairOverUnder = hdrOptions->deghostRepair->isChecked();
        t.deghostBase = hdrOptions->deghostBase->currentIndex();
        t.evAEB = hdrOptions->evSelection->exifAebButton->isChecked();
        t.evAuto = hdrOptions->evSelection->autoButton->isChecked();
        t.manualEVoption = hdrOptions->evSelection->manualCombo->currentIndex();
        // Encodes the radios as 1 for preset, 2 for series, 0 for custom, falling through to
        // custom when neither of the first two is checked.
        t.usePreset = presetRadio->isChecked() ? 1 : seriesRadio->isChecked() ? 2 : 0;
        t.settingsFn = settingsFileEdit->dir();
        // A new task never takes the kept preset of the task shown.
        t.presetName = item != nullptr && presetList->currentIndex() >= presetListBase ? QStringLiteral("default *")
                                                                                       : presetList->currentText();
        t.forceDisableAutoClip = forceDisableAutoClipBox->isChecked();
        t.saveHDR = hdrOptions->saveHdrBox->isChecked();
        t.denoise = hdrOptions->denoise->isChecked();
        t.denoiseStrength = int(hdrOptions->denoise->strength->value());
        t.denoiseSoftness = int(hdrOptions->denoise->softness->value());
        t.denoiseColors = int(hdrOptions->denoise->colors->value());
        t.presetSeries.clear();
        // A new task reads only the rows below the base, so checked rows kept for the shown task
        // are never copied into it.
        for (int r = 0; r < (item != nullptr ? seriesModelBase : seriesModel->rowCount()); ++r)
            if (seriesModel->item(r)->checkState() == Qt::Checked)
                t.presetSeries << seriesModel->item(r)->text();
        t.haloReduction = lcOptionsGroup->haloReduction->isChecked() ? 1 : 0;
        // The controls show the first selected task's choices; another task
        // keeps those of a way of tone mapping it neither used nor uses now
        // (their controls are off), so it never takes a kept preset of the
        // task shown nor loses its own.
        if (item == nullptr && task != targets.first()) {
            // For example, another task that had usePreset 2 with presetName "X" keeps "X" while
            // the shown task stays on the series, since preset mode was neither its old nor its
            // new choice.
            if (usedBefore != 1 && t.usePreset != 1)
                t.presetName = nameBefore;
            if (usedBefore != 2 && t.usePreset != 2)
                t.presetSeries = seriesBefore;
        }
    }
    setControlsEnabled(true);
}

void batch::applySettings()
{
    applySettings(nullptr);
}

// item() gives null for a row outside the model, in which case nothing changes.
void batch::TMpresetSeriesPress(QModelIndex index)
{
    QStandardItem* item = seriesModel->item(index.row());
    if (item != nullptr)
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void batch::TMpresetSeriesClick(QModelIndex index)
{
    // The press already flipped the row; the click only stores the result.
    Q_UNUSED(index);
    applySettings();
}

void batch::applyMulti()
{
    applySettings();
}

// Keeps the mode combo's enabled state in step with the box and shows the notice only when
// correction is switched on.
void batch::autoLensCorrectionToggled(bool state)
{
    lensCorrectionMode->setEnabled(state);
    if (!state)
        return;
    styledMessageBox box(this, styledMessageBox::Warning, "{8052661F-87AF-4985-88B5-CEA333F57235}", lensNotice(),
                         styledMessageBox::Ok);
    box.exec();
}
