/*
 * A modal dialog that prepares merging a bracket of photos, or enhancing a single one. It covers
 * lens correction and alignment stages (automatic, manual hand-offs and undo), merge options, the
 * noise filter and 360° mode. A non-spontaneous show disables the controls, starts the progress
 * bar and queues initialize. initialize reads camera and lens EXIF for each photo, fills the
 * controls from the command line, a batch task, a loaded project or stored per-camera defaults,
 * and may start a run itself. Progress lives in the atomic counters progressCurrent and
 * progressMax, which a timer turns into the bar's percentage. applyProjectOptions snapshots the
 * controls into projectValues, so storeLastSettings keeps only choices the user changed by hand.
 */
#include "hdr/ui/generatehdr.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "align/ui/manualalignment.h"
#include "app/cmdline.h"
#include "app/filetypes.h"
#include "app/globals.h"
#include "app/icons.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "hdr/ui/deghostdialog.h"
#include "core/batchtask.h"
#include "hdr/ui/genhdr_denoise.h"
#include "hdr/ui/genhdr_options.h"
#include "lens/ui/lenscorrectiondialog.h"
#include "widgets/numberspinbox.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"

namespace {

// Rich-text tooltip for the automatic lens correction box. The html wrapper lets Qt word-wrap it.
QString lensTooltipText()
{
    return "<html>"
           + QObject::tr("Before using the automatic option please make sure that your camera and lens are properly "
                         "detected. To do so, please use the manual Lens Correction. You need to check this just "
                         "once for given camera and lens combination, not for all processed photos.")
           + "<br><br>"
           + QObject::tr("When applying lens correction please make sure that it hasn't been applied before (i.e. "
                         "by the camera itself or by other software).")
           + "</html>";
}

// The undo button is given a fixed size. Callers pass the height of the neighbouring button so the
// pair lines up.
QPushButton* makeUndoButton(QWidget* parent, int width, int height)
{
    auto* b = new QPushButton(parent);
    b->setIcon(makeIcon(":/resources/undo.png"));
    b->setToolTip(QObject::tr("Undo"));
    b->setFixedSize(width, height);
    return b;
}

// Counts only photos marked inUse. The dialog's layout (merge or single-photo enhancement) depends
// on this count.
int photosInUse(const processingProject* project)
{
    int n = 0;
    for (const imageInfo_t& p : project->photos)
        n += p.inUse ? 1 : 0;
    return n;
}

} // namespace

// Every widget is created here. Values are filled in later, by initialize or applyProjectOptions.
generateHDR::generateHDR(QWidget* parent, processingProject* project, generateHDRhost* host)
    : styledDialog(parent, false, false, true, false, true), host(host), project(project)
{
    setModal(true);
    const double s = uiScale();
    const int fh = fontMetrics().height();

    auto* main = new QVBoxLayout(this);
    auto* row1 = new QHBoxLayout();

    // Both pre-stage groups open with a "Manual" button and its undo button.
    auto manualRow = [&](QGroupBox* group, QPushButton*& manual, QPushButton*& undo, const char* prefix) {
        auto* layout = new QVBoxLayout(group);
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(5);
        manual = new QPushButton(tr("Manual"), group);
        manual->setObjectName(QString(prefix) + "ManualButton");
        undo = makeUndoButton(group, int(24 * s), manual->sizeHint().height());
        undo->setObjectName(QString(prefix) + "UndoButton");
        buttons->addWidget(manual);
        buttons->addWidget(undo);
        layout->addLayout(buttons);
        return layout;
    };

    lensGroup = new QGroupBox(tr("Lens correction"), this);
    lensGroup->setObjectName("lensGroup");
    lensGroup->setMinimumWidth(int(180 * s));
    lensGroup->setMinimumWidth(14 * fh);
    lensGroup->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    auto* lensLayout = manualRow(lensGroup, lensManualButton, lensUndoButton, "lens");
    auto* lensRow = new QHBoxLayout();
    lensAutoBox = new QCheckBox(tr("Automatic"), lensGroup);
    lensAutoBox->setObjectName("lensAutoBox");
    lensAutoBox->setToolTip(lensTooltipText());
    lensModeCombo = new QComboBox(lensGroup);
    lensModeCombo->setObjectName("lensModeCombo");
    const QString ca = tr("Chromatic aberration");
    const QString dist = tr("Distortion");
    const QString vig = tr("Vignetting");
    // The item data holds the lens correction mode 1 to 7, and the index is always mode - 1. The
    // default index 4 carries mode 5. controlValues reads the data, not the index.
    lensModeCombo->addItem(tr("Full"), 1);
    lensModeCombo->addItem(ca, 2);
    lensModeCombo->addItem(dist, 3);
    lensModeCombo->addItem(vig, 4);
    lensModeCombo->addItem(ca + " & " + dist, 5);
    lensModeCombo->addItem(ca + " & " + vig, 6);
    lensModeCombo->addItem(dist + " & " + vig, 7);
    lensModeCombo->setCurrentIndex(4);
    lensCropBox = new QCheckBox(tr("Crop"), lensGroup);
    lensCropBox->setObjectName("lensCropBox");
    defringeBox = new QCheckBox(tr("Defringe"), lensGroup);
    defringeBox->setObjectName("defringeBox");
    defringeBox->setToolTip(tr("Eliminate chromatic aberrations aureola."));
    lensRow->addWidget(lensAutoBox);
    lensRow->addWidget(lensModeCombo);
    lensRow->addWidget(lensCropBox);
    lensRow->addWidget(defringeBox);
    lensLayout->addLayout(lensRow);
    lensLayout->addStretch(1);
    connect(lensAutoBox, &QCheckBox::toggled, this, &generateHDR::autoLensCorrectionToggled);
    connect(lensManualButton, &QPushButton::clicked, this, &generateHDR::doLensCorrectionSlot);
    connect(lensUndoButton, &QPushButton::clicked, this, &generateHDR::doLensCorrectionUndoSlot);

    alignGroup = new QGroupBox(tr("Alignment"), this);
    alignGroup->setObjectName("alignGroup");
    alignGroup->setMinimumWidth(int(180 * s));
    alignGroup->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    auto* alignLayout = manualRow(alignGroup, alignManualButton, alignUndoButton, "align");
    auto* alignRow = new QHBoxLayout();
    alignAutoBox = new QCheckBox(tr("Automatic"), alignGroup);
    alignAutoBox->setObjectName("alignAutoBox");
    alignCropBox = new QCheckBox(tr("Crop"), alignGroup);
    alignCropBox->setObjectName("alignCropBox");
    alignRow->addWidget(alignAutoBox);
    alignRow->addWidget(alignCropBox);
    alignLayout->addLayout(alignRow);
    alignLayout->addStretch(1);
    connect(alignAutoBox, &QCheckBox::toggled, this, &generateHDR::autoAlignToggled);
    connect(alignManualButton, &QPushButton::clicked, this, &generateHDR::doManualAlignSlot);
    connect(alignUndoButton, &QPushButton::clicked, this, QOverload<>::of(&generateHDR::doAlignUndoSlot));

    row1->addWidget(lensGroup);
    row1->addWidget(alignGroup);
    main->addLayout(row1);

    auto* row2 = new QHBoxLayout();
    // Its %1 is filled with the translated tool name, so the tooltip follows the translation of
    // that name.
    cropButton = new QPushButton(tr("Apply above and crop manually"), this);
    cropButton->setObjectName("cropButton");
    cropButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    cropButton->setToolTip("<html>"
                           + tr("Apply the lens correction and auto alignment (if enabled) and go to manual \"%1\" "
                                "tool. Once finished there, you will be brought back to the HDR generation window.")
                                 .arg(tr("Cropping, rotation, distortion and perspective"))
                           + "</html>");
    row2->addStretch(1);
    row2->addWidget(cropButton);
    row2->addStretch(1);
    main->addLayout(row2);
    connect(cropButton, &QPushButton::clicked, this, &generateHDR::gotoCropSlot);

    optionsGroup = new genHDR_options(0, this);
    optionsGroup->setObjectName("optionsGroup");
    optionsGroup->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    main->addWidget(optionsGroup);
    denoiseGroup = new genHDR_denoise(2, this);
    denoiseGroup->setObjectName("denoiseGroup");
    main->addWidget(denoiseGroup);

    auto* row3 = new QHBoxLayout();
    panoramaBox = new QCheckBox(tr("360°"), this);
    panoramaBox->setObjectName("panoramaBox");
    panoramaBox->setToolTip("<html>"
                            + tr("360 degree panorama mode - assume that the left and right borders of the image are "
                                 "matching together.")
                            + "</html>");
    // The merge button and the single-photo button sit in the same place. initialize shows only
    // one of them.
    generateButton = new QPushButton(tr("Generate HDR"), this);
    generateButton->setObjectName("generateButton");
    generateButton->setStyleSheet("QWidget { font: bold; }");
    ldrButton = new QPushButton(tr("LDR enhancement"), this);
    ldrButton->setObjectName("ldrButton");
    ldrButton->setStyleSheet("QWidget { font: bold; }");
    ldrButton->hide();
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName("cancelButton");
    row3->addWidget(panoramaBox);
    row3->addSpacing(int(30 * s));
    row3->addStretch(1);
    row3->addSpacing(int(10 * s));
    row3->addWidget(generateButton);
    row3->addWidget(ldrButton);
    row3->addWidget(cancelButton);
    main->addLayout(row3);
    connect(cancelButton, &QPushButton::clicked, this, &generateHDR::reject);
    // Hand-offs call the slots themselves; only the buttons stop for a refused number.
    connectAcceptButton(generateButton, this, [this]() { generateHDRslot(); });
    connectAcceptButton(ldrButton, this, [this]() { enhanceLDRslot(); });

    logMessage("g1\n");
    // Both hand-off dialogs are created up front with this project, as children of the dialog.
    lensCorrectionDialog = new lensCorrection(this, project);
    logMessage("g2\n");
    manualAlignmentDialog = new manualAlignment(this, project);
    logMessage("g3\n");
    if (optionsGroup->deghostBox != nullptr)
        optionsGroup->deghostBox->setProject(project);

    // The timer only reads the shared counters every 250 ms. Work that runs in a stage or in
    // initialize updates those counters, not the widget.
    progressTimer = new QTimer(this);
    progressTimer->setInterval(250);
    connect(progressTimer, &QTimer::timeout, this, &generateHDR::updateProgress);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    progressBar->setMaximum(100);
    progressBar->hide();
    // With no focus policy, the break button never takes the keyboard focus from the accepting
    // button.
    breakButton = new QPushButton(tr("Break"), this);
    breakButton->setObjectName("breakButton");
    breakButton->setFocusPolicy(Qt::NoFocus);
    breakButton->hide();
    connect(breakButton, &QPushButton::clicked, this, &generateHDR::breakSlot);
    auto* row4 = new QHBoxLayout();
    row4->addWidget(progressBar, 1);
    row4->addWidget(breakButton);
    main->addLayout(row4);
}

generateHDR::~generateHDR()
{
    // A stage still running: ask it to stop and wait; threads are never terminated.
    // The queued quit from the worker's last signal may not have been delivered
    // yet, so the thread's event loop is told to end here as well.
    if (workerThread != nullptr && workerThread->isRunning()) {
        // The abort flag is raised only for this wait and then cleared again. Work started later
        // does not see a stale request.
        hdrGenerationAbort.exchange(1);
        workerThread->quit();
        workerThread->wait();
        hdrGenerationAbort.exchange(0);
    }
    // Its thread has ended (or never started); the deleting slot will not run any more.
    delete worker;
    worker = nullptr;
    // Unwinds every override cursor this dialog pushed, however many calls remain unpaired.
    while (busyDepth > 0)
        restoreBusyCursor();
    // The colour transform is owned here and released through Little CMS.
    if (hdrOutputTransform != nullptr)
        cmsDeleteTransform(hdrOutputTransform);
    hdrOutputTransform = nullptr;
    delete optionsGroup;
    optionsGroup = nullptr;
}

// busyDepth counts pushed override cursors, so the destructor can pop exactly those.
void generateHDR::setBusyCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++busyDepth;
}

void generateHDR::restoreBusyCursor()
{
    // An extra restore is ignored, so a cursor pushed by someone else is never removed.
    if (busyDepth <= 0)
        return;
    QApplication::restoreOverrideCursor();
    --busyDepth;
}

bool generateHDR::batchRunning() const { return project != nullptr && project->batchActive; }

// Falls back to the program log when there is no host, or when the host's addToBatchLog returns
// false.
void generateHDR::addToBatchLog(int level, const QString& text)
{
    if (host == nullptr || !host->addToBatchLog(level, text))
        logMessage("batch log (%d): %s\n", level, text.toLocal8Bit().constData());
}

// The key becomes part of a QSettings group path, where '/' separates groups. Slashes in camera
// and lens names are therefore replaced. For example, camera "A/B" and lens "C\D" become "A-B" and
// "C-D". The file type is used as given.
QString generateHDR::makeCameraKey(const QString& fileType, const QString& camera, const QString& lens)
{
    auto clean = [](QString t) { return t.replace('/', '-').replace('\\', '-'); };
    return QString("%1|%2|%3").arg(fileType, clean(camera), clean(lens));
}

int generateHDR::lensModeItem(int mode)
{
    // Maps a stored mode to a combo index. For example, mode 3 gives index 2, while 0 or 9 fall
    // back to index 4.
    return (mode - 1 >= 0 && mode - 1 <= 6) ? mode - 1 : 4;
}

void generateHDR::showEvent(QShowEvent* event)
{
    // Window-system shows, such as a restore, only pass through. A show made by the program starts
    // the whole opening.
    if (event->spontaneous()) {
        styledDialog::showEvent(event);
        return;
    }
    if (commandLineParams.hide)
        setWindowState(windowState() | Qt::WindowMinimized);
    setControlsEnabled(false);
    setBusyCursor();
    progressBar->setValue(0);
    progressBar->show();
    progressCurrent.exchange(0);
    // The bar counts photos during initialize, with the maximum set to size - 1 and at least 1.
    // Example: with 5 photos the maximum is 4, and updateProgress clamps the fifth step at 100%.
    progressMax.exchange(uint64_t(std::max(1, int(project->photos.size()) - 1)));
    progressBar->setTextVisible(true);
    progressTimer->start();
    styledDialog::showEvent(event);
    adjustSize();
    centerOnScreen();
    // Queued, so the dialog is painted before the EXIF reading starts.
    QMetaObject::invokeMethod(this, &generateHDR::initialize, Qt::QueuedConnection);
}

void generateHDR::closeEvent(QCloseEvent* event)
{
    // An opening or a run is in progress.
    if (!progressBar->isHidden()) {
        event->ignore();
        return;
    }
    event->accept();
}

void generateHDR::reject()
{
    // Escape must not leave the dialog while a stage runs.
    if (!progressBar->isHidden())
        return;
    styledDialog::reject();
}

void generateHDR::applyCommandLineValues()
{
    const commandLineParams_t& c = commandLineParams;
    {
        // The lens box's toggled slot does not run for this programmatic change.
        const bool b = lensAutoBox->blockSignals(true);
        lensAutoBox->setChecked(c.autoLensCorrection);
        lensCropBox->setChecked(c.autoLensCorrectionAutoCrop);
        // Mode m selects index m - 1, clamped to 0 to 6. Mode 0 therefore shows "Full", unlike
        // lensModeItem.
        lensModeCombo->setCurrentIndex(qBound(0, c.autoLensCorrectionMode - 1, 6));
        lensAutoBox->blockSignals(b);
    }
    defringeBox->setChecked(c.defringe);
    {
        const bool b = alignAutoBox->blockSignals(true);
        alignAutoBox->setChecked(c.autoAlign);
        alignCropBox->setChecked(c.autoAlignAutoCrop);
        alignAutoBox->blockSignals(b);
    }
    panoramaBox->setChecked(c.panoramaMode);
    // Both noise groups get the same values, so the visible one is right whatever the photo count.
    for (genHDR_denoise* g : {denoiseGroup, optionsGroup->denoise}) {
        g->setChecked(c.noiseFilter);
        g->strength->setValue(c.noiseFilterStrength);
        g->softness->setValue(c.noiseFilterSoftness);
        g->colors->setValue(c.noiseFilterColors);
    }
    // smartMerge selects method 1 and stack selects 2, with smartMerge taking priority. Otherwise
    // method 0 is used.
    optionsGroup->methodCombo->setCurrentIndex(c.smartMerge ? 1 : (c.stack ? 2 : 0));
    optionsGroup->selectivity->selectivityCombo->setCurrentIndex(2);
    optionsGroup->smartMerge->strength->setValue(1.0);
    optionsGroup->deghostBox->setChecked(c.autoDeghost);
    optionsGroup->saveHdrBox->setChecked(false);
    // Marks the command-line values as applied. initialize does not apply them again, and
    // storeLastSettings does not store them.
    commandLineParams.optionsApplied = true;
}

void generateHDR::applyBatchValues()
{
    // Without a batch task the controls keep what they show.
    const batchTaskItemSettings_t* t = project->batchTask;
    if (t == nullptr)
        return;
    {
        const bool b = lensAutoBox->blockSignals(true);
        lensAutoBox->setChecked(t->autoLensCorrection);
        lensCropBox->setChecked(t->autoCrop);
        lensModeCombo->setCurrentIndex(qBound(0, t->autoLensCorrectionMode - 1, 6));
        lensAutoBox->blockSignals(b);
    }
    defringeBox->setChecked(t->defringe);
    {
        const bool b = alignAutoBox->blockSignals(true);
        alignAutoBox->setChecked(t->autoAlign);
        alignCropBox->setChecked(t->autoCrop);
        alignAutoBox->blockSignals(b);
    }
    panoramaBox->setChecked(t->panoramaMode);
    for (genHDR_denoise* g : {denoiseGroup, optionsGroup->denoise}) {
        g->setChecked(t->denoise);
        g->strength->setValue(t->denoiseStrength);
        g->softness->setValue(t->denoiseSoftness);
        g->colors->setValue(t->denoiseColors);
    }
    // Task values are clamped to the combos' ranges: method 0 to 2 and selectivity 0 to 3.
    optionsGroup->methodCombo->setCurrentIndex(qBound(0, t->hdrMethod, 2));
    optionsGroup->selectivity->selectivityCombo->setCurrentIndex(qBound(0, t->trueHDRselectivity, 3));
    optionsGroup->selectivity->rejectBrightest->setValue(t->selectivityHighReject);
    optionsGroup->selectivity->rejectDarkest->setValue(t->selectivityLowReject);
    optionsGroup->smartMerge->strength->setValue(t->smartMergeStrength);
    optionsGroup->deghostBox->setChecked(t->deghost);
    if (t->deghost) {
        manualDeghost* d = optionsGroup->deghostBox->dialog;
        // Quietly: the dialog's reactions (a new automatic mask, a preview) wait for its opening.
        const QSignalBlocker a(d->strengthSlider), b(d->smoothnessSlider), c(d->repairCheck);
        d->strengthSlider->setValue(t->deghostStrength);
        d->smoothnessSlider->setValue(t->deghostSmoothness);
        d->repairCheck->setChecked(t->deghostRepairOverUnder);
    }
    optionsGroup->saveHdrBox->setChecked(t->saveHDR);
}

void generateHDR::initialize()
{
    // Each opening starts without a pending crop hand-off.
    gotoCropRequested = false;
    const int n = photosInUse(project);

    // With one photo in use, only the lens group, the single-photo noise group and the LDR button
    // remain.
    alignGroup->setVisible(n > 1);
    optionsGroup->setVisible(n > 1);
    denoiseGroup->setVisible(n == 1);
    generateButton->setVisible(n > 1);
    ldrButton->setVisible(n == 1);
    // A Return passes over a hidden default: the one that shows takes it.
    makeAcceptDefault(n == 1 ? ldrButton : generateButton);
    // During a batch the focus is left alone.
    if (!batchRunning()) {
        if (n > 1)
            generateButton->setFocus();
        else if (n == 1)
            ldrButton->setFocus();
    }
    adjustSize();
    centerOnScreen();

    // Rebuilt on each opening, with one focal length and one aperture per photo, in photo order.
    cameraAndLensInfo.focal.clear();
    cameraAndLensInfo.aperture.clear();
    const bool fromProject = project->isLoadedFromProject();
    for (int i = 0; i < project->photos.size(); ++i) {
        // A loaded project's photos are read through the file name their EXIF is stored under.
        QString path = fromProject ? project->getExifFileName(i) : project->photos.at(i).path;
        path = splitFileNameAndShot(path);
        double focal = 0.0;
        double aperture = 0.0;
        bool found = false;
        // Without exiftool, each photo records 0 for focal length and aperture, and found stays
        // false.
        if (project->exiftool != nullptr)
            found = project->exiftool->detectCameraAndLens(path, &cameraAndLensInfo.camera, &cameraAndLensInfo.lens,
                                                           &focal, &aperture);
        // found, camera and lens are overwritten on each pass, so the last photo's result is what
        // remains.
        cameraAndLensInfo.found = found;
        cameraAndLensInfo.focal.push_back(focal);
        cameraAndLensInfo.aperture.push_back(aperture);
        logMessage("cameraAndLensInfo:\n");
        logMessage("- camera: %s\n", cameraAndLensInfo.camera.toLocal8Bit().constData());
        logMessage("- lens: %s\n", cameraAndLensInfo.lens.toLocal8Bit().constData());
        logMessage("- focal: %lf\n", focal);
        logMessage("- aperture: %lf\n", aperture);
        // Lets the progress timer repaint without accepting user input during the loop.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        progressCurrent.fetch_add(1);
    }

    progressTimer->stop();
    progressBar->hide();
    breakButton->hide();
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressCurrent.exchange(0);
    logMessage("cameraAndLensInfo.focal.count=%d, cameraAndLensInfo.aperture.count=%d\n",
               int(cameraAndLensInfo.focal.size()), int(cameraAndLensInfo.aperture.size()));

    // Option sources in order of priority: command-line auto processing, a running batch, a loaded
    // project, then the user's defaults with per-camera values.
    const bool autoMode = commandLineParams.autoProcess;
    if (autoMode) {
        if (!commandLineParams.optionsApplied)
            applyCommandLineValues();
    } else if (batchRunning()) {
        applyBatchValues();
    } else if (fromProject) {
        // The controls show the loaded project's options (applyProjectOptions).
        cameraKey = projectCameraKey();
    } else {
        // applyUserDefaults runs only when an earlier opening filled the controls from a project.
        if (projectFilled)
            applyUserDefaults();
        QString fileType;
        if (!project->photos.isEmpty())
            fileType = fileTypeShortName(getFileType(project->photos.at(0).path, false));
        cameraKey = makeCameraKey(fileType, cameraAndLensInfo.camera, cameraAndLensInfo.lens);
        bool panorama = false;
        // Asked only for an exact 2:1 frame, for example 8000 × 4000, and only when panorama
        // detection is enabled.
        if (project->height > 0 && project->width == 2 * project->height && globalOptions != nullptr
            && globalOptions->misc.detectPanorama) {
            styledMessageBox box(this, styledMessageBox::Confirmation,
                                 tr("The input photo's aspect ratio is %1. Is it a 360 degree panorama?<br><br>Click "
                                    "'YES' if you want to have the auto alignment and lens correction turned off "
                                    "and the 360 panorama mapping option enabled.")
                                     .arg("2:1"),
                                 styledMessageBox::Yes | styledMessageBox::No);
            panorama = box.exec() == styledMessageBox::Yes;
            if (panorama)
                cameraKey += "|Panorama";
        }
        const programOptionsSettings* o = globalOptions;
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        // Per-camera values are read from "GenerateHDR/Specific/<key>/…", with the global options
        // as the fallback.
        const QString g = "GenerateHDR/Specific/" + cameraKey + "/";
        defringeBox->setChecked(settings.value(g + "Defringe", o->generateHDRDefringe).toBool());
        {
            const bool b = lensAutoBox->blockSignals(true);
            lensAutoBox->setChecked(
                settings.value(g + "AutoLensCorrection", panorama ? false : o->generateHDRAutoLensCorrection)
                    .toBool());
            lensModeCombo->setCurrentIndex(lensModeItem(
                settings.value(g + "AutoLensCorrectionMode", o->generateHDRAutoLensCorrectionMode).toInt()));
            lensAutoBox->blockSignals(b);
        }
        lensCropBox->setChecked(settings.value(g + "AutoLensCorrectionAutoCrop", !panorama).toBool());
        {
            const bool b = alignAutoBox->blockSignals(true);
            alignAutoBox->setChecked(panorama ? false : o->generateHDRAutoAlign);
            alignCropBox->setChecked(panorama ? false : o->generateHDRAutoAlignAutoCrop);
            alignAutoBox->blockSignals(b);
        }
        panoramaBox->setChecked(panorama ? true : o->processingPanoramaMode);
        // Auto-tune shows as on unless all three "don't" options are set.
        optionsGroup->autoTune->setChecked(
            !(o->generateHDRDontRecoverResponceCurve && o->generateHDRDontNormalize && o->generateHDRDontPreprocess));
        if (commandLineParams.plugin && !commandLineParams.optionsApplied)
            applyCommandLineValues();
    }

    // With the alignment group beside it, the lens group takes that group's height, so the row
    // stays even.
    lensGroup->setFixedHeight(n > 1 ? alignGroup->sizeHint().height() : lensGroup->sizeHint().height());
    setControlsEnabled(true);
    adjustSize();

    bool start = autoMode || batchRunning();
    if (openedAfterLoading && globalOptions != nullptr) {
        // Any newProjectAutoToTM value needs this rule. Value 2 starts the run for any photo
        // count, and value 1 only for a single photo.
        const bool optionRule = commandLineParams.plugin || !globalOptions->newProjectAutoToTMplugin;
        if (optionRule
            && (globalOptions->newProjectAutoToTM == 2
                || (globalOptions->newProjectAutoToTM == 1 && project->photos.size() == 1)))
            start = true;
    }
    if (start) {
        // Decides on photos.size(), not on the photos in use.
        if (project->photos.size() == 1)
            enhanceLDRslot();
        else
            generateHDRslot();
    }
    // A later reopening does not start a run by itself. The busy cursor from showEvent is released
    // here.
    openedAfterLoading = false;
    restoreBusyCursor();
}

void generateHDR::setControlsEnabled(bool enable)
{
    // A disabled control loses the focus to the next enabled one or to none,
    // and a window without one gives it to its first enabled button when it
    // is active again (after a box or the ghost removal): a Return would
    // then press a hand-off such as manual alignment.
    const QWidget* focused = focusWidget();
    for (QWidget* w : {static_cast<QWidget*>(lensGroup), static_cast<QWidget*>(alignGroup),
                       static_cast<QWidget*>(optionsGroup), static_cast<QWidget*>(denoiseGroup),
                       static_cast<QWidget*>(panoramaBox), static_cast<QWidget*>(generateButton),
                       static_cast<QWidget*>(ldrButton), static_cast<QWidget*>(cancelButton)})
        w->setEnabled(enable);

    // A temporary file in slot 1 of the first photo enables the lens undo, and one in slot 2
    // enables the alignment undo.
    const processingProject* p = project;
    const bool slot1 = !p->photos.isEmpty() && p->photos.at(0).tempFiles[1] != nullptr;
    const bool slot2 = !p->photos.isEmpty() && p->photos.at(0).tempFiles[2] != nullptr;
    alignUndoButton->setEnabled(slot2);
    alignAutoBox->setEnabled(!p->aligned);
    lensUndoButton->setEnabled(slot1 && !p->aligned && !p->alignedInLoadedProject);
    // Manual lens correction is offered only before any later stage, such as crop, alignment, lens
    // correction or defringe, in this session or in the loaded project.
    lensManualButton->setEnabled(!(p->imageCropped || p->aligned || p->alignedInLoadedProject
                                   || p->lensCorrectionKind != 0 || p->lensKindInLoadedProject != 0
                                   || p->defringeApplied || p->defringeInLoadedProject));
    lensAutoBox->setEnabled(lensManualButton->isEnabled());
    lensModeCombo->setEnabled(lensAutoBox->isEnabled() && lensAutoBox->isChecked());
    // The crop boxes follow their automatic boxes. The crop hand-off needs either automatic stage
    // to be available.
    if (enable) {
        lensCropBox->setEnabled(lensAutoBox->isChecked() && lensAutoBox->isEnabled());
        alignCropBox->setEnabled(alignAutoBox->isChecked() && alignAutoBox->isEnabled());
        defringeBox->setEnabled(lensAutoBox->isEnabled());
        cropButton->setEnabled((!alignAutoBox->isHidden() && alignGroup->isVisibleTo(this)
                                && alignAutoBox->isEnabled())
                               || lensAutoBox->isEnabled());
    } else {
        lensCropBox->setEnabled(false);
        alignCropBox->setEnabled(false);
        defringeBox->setEnabled(false);
        cropButton->setEnabled(false);
    }
    // A focus lost to disabling is remembered. The next enabling gives it to the visible accepting
    // button.
    if (focused != nullptr && !focused->isEnabled())
        focusTaken = true;
    if (enable && focusTaken) {
        focusTaken = false;
        QPushButton* accepting = ldrButton->isHidden() ? generateButton : ldrButton;
        if (!batchRunning() && accepting->isEnabled())
            accepting->setFocus(Qt::OtherFocusReason);
    }
}

void generateHDR::storeLastSettings()
{
    // Auto processing never changes the user's defaults.
    if (commandLineParams.autoProcess || globalOptions == nullptr)
        return;
    // The controls of a plug-in run start from the host's command line, not
    // from the user's defaults: storing them would make every later normal
    // run start with the host's choices (alignment and noise filter off).
    if (commandLineParams.plugin && commandLineParams.optionsApplied)
        return;
    // Controls filled from a loaded project show its options, not the user's
    // choice: only those changed by hand in the dialog become defaults.
    const controlValues_t v = controlValues();
    const controlValues_t& was = projectValues;
    // After applyUserDefaults every value is stored. After applyProjectOptions only values that
    // differ from projectValues are stored. Example: a project with method 1 left at 1 stores
    // nothing, while switching to 2 stores 2.
    const bool all = !projectFilled;
    // Generic, so the same test works for bools and ints.
    auto take = [all](auto now, auto filled) { return all || now != filled; };
    programOptionsSettings* o = globalOptions;

    {
        // Lens values go both into globalOptions and into this camera's settings group. The file
        // is written only when something changed.
        QList<QPair<QString, QVariant>> stored;
        const QString g = "GenerateHDR/Specific/" + cameraKey + "/";
        if (take(v.lensAuto, was.lensAuto)) {
            o->generateHDRAutoLensCorrection = v.lensAuto;
            stored.append({g + "AutoLensCorrection", v.lensAuto});
        }
        if (take(v.lensCrop, was.lensCrop)) {
            o->generateHDRAutoLensCorrectionAutoCrop = v.lensCrop;
            stored.append({g + "AutoLensCorrectionAutoCrop", v.lensCrop});
        }
        if (take(v.lensMode, was.lensMode)) {
            o->generateHDRAutoLensCorrectionMode = v.lensMode;
            stored.append({g + "AutoLensCorrectionMode", v.lensMode});
        }
        if (take(v.defringe, was.defringe)) {
            o->generateHDRDefringe = v.defringe;
            stored.append({g + "Defringe", v.defringe});
        }
        if (!stored.isEmpty())
            updateSettingsFile([&stored](QSettings& settings) {
                for (const auto& kv : stored)
                    settings.setValue(kv.first, kv.second);
            });
    }

    // The batch crop option is on when either crop box is on.
    if (take(v.alignCrop, was.alignCrop) || take(v.lensCrop, was.lensCrop))
        o->generateHDRBatchAutoCrop = v.alignCrop || v.lensCrop;
    if (take(v.alignAuto, was.alignAuto))
        o->generateHDRAutoAlign = v.alignAuto;
    if (take(v.alignCrop, was.alignCrop))
        o->generateHDRAutoAlignAutoCrop = v.alignCrop;
    if (take(v.moreOptions, was.moreOptions))
        o->generateHDRMoreOptions = v.moreOptions;
    if (take(v.method, was.method))
        o->generateHDRMethod = v.method;
    if (take(v.selectivity, was.selectivity))
        o->generateHDRTrueHDR_selectivity = v.selectivity;
    if (take(v.rejectBrightest, was.rejectBrightest))
        o->generateHDRRejectBrightest = v.rejectBrightest;
    if (take(v.rejectDarkest, was.rejectDarkest))
        o->generateHDRRejectDarkest = v.rejectDarkest;
    if (take(v.smartMergeStrength, was.smartMergeStrength))
        o->generateHDRSmartMerge_strength = v.smartMergeStrength;
    if (take(v.ghostRemoval, was.ghostRemoval))
        o->generateHDRGhostRemoval = v.ghostRemoval;
    if (take(v.saveHdr, was.saveHdr))
        o->generateHDRSaveHDRtoFile = v.saveHdr;
    // The merge options' group (0) and the single-photo group (1).
    bool* noiseOn[2] = {&o->generateHDRNoiseFilter, &o->enhanceLDRNoiseFilter};
    int* noiseStrength[2] = {&o->generateHDRNoiseFilterStrength, &o->enhanceLDRNoiseFilterStrength};
    int* noiseSoftness[2] = {&o->generateHDRNoiseFilterSoftness, &o->enhanceLDRNoiseFilterSoftness};
    int* noiseColors[2] = {&o->generateHDRNoiseFilterColors, &o->enhanceLDRNoiseFilterColors};
    for (int k = 0; k < 2; ++k) {
        if (take(v.noise[k], was.noise[k]))
            *noiseOn[k] = v.noise[k];
        if (take(v.noiseStrength[k], was.noiseStrength[k]))
            *noiseStrength[k] = v.noiseStrength[k];
        if (take(v.noiseSoftness[k], was.noiseSoftness[k]))
            *noiseSoftness[k] = v.noiseSoftness[k];
        if (take(v.noiseColors[k], was.noiseColors[k]))
            *noiseColors[k] = v.noiseColors[k];
    }
    if (take(v.panorama, was.panorama))
        o->processingPanoramaMode = v.panorama;

    if (take(v.autoTune, was.autoTune)) {
        const bool tuneShown = !optionsGroup->autoTune->isHidden();
        // A hidden auto-tune box stores the "don't" options as off.
        const bool dont = tuneShown ? !v.autoTune : false;
        o->generateHDRDontRecoverResponceCurve = dont;
        o->generateHDRDontNormalize = dont;
        o->generateHDRDontPreprocess = dont;
    }
}

generateHDR::controlValues_t generateHDR::controlValues() const
{
    controlValues_t v;
    v.lensAuto = lensAutoBox->isChecked();
    v.lensCrop = lensCropBox->isChecked();
    // The mode number 1 to 7 from the item data, not the index.
    v.lensMode = lensModeCombo->currentData().toInt();
    v.defringe = defringeBox->isChecked();
    v.alignAuto = alignAutoBox->isChecked();
    v.alignCrop = alignCropBox->isChecked();
    v.moreOptions = optionsGroup->moreOptions->isChecked();
    v.method = optionsGroup->methodCombo->currentIndex();
    v.selectivity = optionsGroup->selectivity->selectivityCombo->currentIndex();
    v.rejectBrightest = optionsGroup->selectivity->rejectBrightest->value();
    v.rejectDarkest = optionsGroup->selectivity->rejectDarkest->value();
    v.smartMergeStrength = int(optionsGroup->smartMerge->strength->value());
    v.ghostRemoval = optionsGroup->deghostBox->isChecked();
    v.saveHdr = optionsGroup->saveHdrBox->isChecked();
    v.panorama = panoramaBox->isChecked();
    v.autoTune = optionsGroup->autoTune->isChecked();
    // Same order as storeLastSettings: merge group first, then the single-photo group.
    const genHDR_denoise* groups[2] = {optionsGroup->denoise, denoiseGroup};
    for (int k = 0; k < 2; ++k) {
        v.noise[k] = groups[k]->isChecked();
        v.noiseStrength[k] = int(groups[k]->strength->value());
        v.noiseSoftness[k] = int(groups[k]->softness->value());
        v.noiseColors[k] = int(groups[k]->colors->value());
    }
    return v;
}

void generateHDR::setNoiseGroup(genHDR_denoise* group, bool on, int strength, int softness, int colors)
{
    // Each part is set in turn with its signals active.
    group->setChecked(on);
    group->strength->setValue(strength);
    group->softness->setValue(softness);
    group->colors->setValue(colors);
}

void generateHDR::applyProjectOptions(const projectOptions_t& o, int photoCount)
{
    {
        // The three controls with reactions are set quietly, and the blockers restore them at
        // scope end.
        const QSignalBlocker a(alignAutoBox), b(lensAutoBox), c(lensModeCombo);
        defringeBox->setChecked(o.defringe != 0);
        alignAutoBox->setChecked(o.autoAlign != 0);
        // Both crop boxes always show checked for a loaded project.
        alignCropBox->setChecked(true);
        lensAutoBox->setChecked(o.lensCorrectionKind > 0);
        lensCropBox->setChecked(true);
        // Kinds 1..7 are the items in order; any other shows the fifth, disabled.
        const bool known = o.lensCorrectionKind >= 1 && o.lensCorrectionKind <= 7;
        lensModeCombo->setCurrentIndex(known ? o.lensCorrectionKind - 1 : 4);
        lensModeCombo->setEnabled(known);
    }
    // Fewer than two photos fill the single-photo noise group. Otherwise the merge group is
    // filled.
    setNoiseGroup(photoCount < 2 ? denoiseGroup : optionsGroup->denoise, o.noiseFilter != 0, o.noiseStrength,
                  o.noiseSoftness, o.noiseColors);
    optionsGroup->methodCombo->setCurrentIndex(qBound(0, int(o.mergeMethod), 2));
    optionsGroup->deghostBox->setChecked(o.ghostRemoval != 0);
    optionsGroup->saveHdrBox->setChecked(false);
    optionsGroup->selectivity->selectivityCombo->setCurrentIndex(qBound(0, int(o.selectivity), 3));
    optionsGroup->selectivity->rejectBrightest->setValue(o.rejectBrightest);
    optionsGroup->selectivity->rejectDarkest->setValue(o.rejectDarkest);
    optionsGroup->smartMerge->strength->setValue(o.smartMergeStrength);
    // Choices off their defaults are shown.
    if (o.selectivity != 2 || o.rejectBrightest != 0 || o.rejectDarkest != 0)
        optionsGroup->moreOptions->setChecked(true);
    optionsGroup->moreOptionsToggle();
    panoramaBox->setChecked(o.panorama != 0);
    projectFilled = true;
    // Snapshot taken after every control is set. storeLastSettings compares against it.
    projectValues = controlValues();
    // A loaded HDR image was merged with the stored options: they stand for
    // it until a new merge, whatever the controls show meanwhile.
    usedOptions = o;
    usedOptionsValid = true;
}

void generateHDR::applyUserDefaults()
{
    // Clearing projectFilled makes storeLastSettings store every value.
    projectFilled = false;
    const programOptionsSettings* o = globalOptions;
    if (o == nullptr)
        return;
    setNoiseGroup(optionsGroup->denoise, o->generateHDRNoiseFilter, o->generateHDRNoiseFilterStrength,
                  o->generateHDRNoiseFilterSoftness, o->generateHDRNoiseFilterColors);
    setNoiseGroup(denoiseGroup, o->enhanceLDRNoiseFilter, o->enhanceLDRNoiseFilterStrength,
                  o->enhanceLDRNoiseFilterSoftness, o->enhanceLDRNoiseFilterColors);
    optionsGroup->methodCombo->setCurrentIndex(qBound(0, o->generateHDRMethod, 2));
    optionsGroup->selectivity->selectivityCombo->setCurrentIndex(qBound(0, o->generateHDRTrueHDR_selectivity, 3));
    optionsGroup->selectivity->rejectBrightest->setValue(o->generateHDRRejectBrightest);
    optionsGroup->selectivity->rejectDarkest->setValue(o->generateHDRRejectDarkest);
    optionsGroup->smartMerge->strength->setValue(o->generateHDRSmartMerge_strength);
    optionsGroup->deghostBox->setChecked(o->generateHDRGhostRemoval);
    optionsGroup->saveHdrBox->setChecked(o->generateHDRSaveHDRtoFile);
    // More options show when the stored choice asks for them, or when selectivity or rejection is
    // off its default.
    optionsGroup->moreOptions->setChecked(o->generateHDRTrueHDR_selectivity != 2 || o->generateHDRMoreOptions
                                          || o->generateHDRRejectBrightest != 0 || o->generateHDRRejectDarkest != 0);
    optionsGroup->moreOptionsToggle();
}

projectOptions_t generateHDR::controlOptions(int photoCount) const
{
    projectOptions_t o;
    // Matches applyProjectOptions: fewer than two photos use the single-photo group.
    const genHDR_denoise* noise = photoCount < 2 ? denoiseGroup : optionsGroup->denoise;
    o.noiseFilter = noise->isChecked() ? 1 : 0;
    o.noiseStrength = uint8_t(noise->strength->value());
    o.noiseSoftness = uint8_t(noise->softness->value());
    o.noiseColors = uint8_t(noise->colors->value());
    o.ghostRemoval = optionsGroup->deghostBox->isChecked() ? 1 : 0;
    // Values are narrowed to uint8_t. Lens and alignment choices are not part of these options.
    o.mergeMethod = uint8_t(optionsGroup->methodCombo->currentIndex());
    o.selectivity = uint8_t(optionsGroup->selectivity->selectivityCombo->currentIndex());
    o.rejectBrightest = uint8_t(optionsGroup->selectivity->rejectBrightest->value());
    o.rejectDarkest = uint8_t(optionsGroup->selectivity->rejectDarkest->value());
    o.smartMergeStrength = uint8_t(optionsGroup->smartMerge->strength->value());
    o.panorama = panoramaBox->isChecked() ? 1 : 0;
    return o;
}

bool generateHDR::mergeOptions(projectOptions_t* options) const
{
    // Only a project's stored options count. Before applyProjectOptions this returns false.
    if (!usedOptionsValid)
        return false;
    *options = usedOptions;
    return true;
}

// The per-camera key of a loaded project's photos: the file kind from the
// name the photo had before it was stored.
QString generateHDR::projectCameraKey() const
{
    QString name = project->photos.isEmpty() ? QString() : project->photos.at(0).path;
    // The five-character suffix is removed before the file kind is taken from the name.
    if (name.endsWith(QLatin1String("-bvpx")))
        name.chop(5);
    return makeCameraKey(fileTypeShortName(getFileType(name, true)), cameraAndLensInfo.camera, cameraAndLensInfo.lens);
}

// --- progress

void generateHDR::updateProgress()
{
    const uint64_t cur = progressCurrent.load();
    const uint64_t max = std::max<uint64_t>(1, progressMax.load());
    // Percentage clamped to 100. Example: 3 of 4 gives 75.
    progressBar->setValue(int(std::min<uint64_t>(cur * 100 / max, 100)));
    // The counter is static, so it is shared by every dialog. Events are processed on every fourth
    // call, about once a second at 250 ms.
    static uint64_t calls = 0;
    if (calls % 4 == 0)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    ++calls;
}

void generateHDR::startProgress(uint64_t max, bool useBreak)
{
    progressBar->setValue(0);
    progressBar->show();
    // Break is offered only in interactive runs, not in auto processing or a batch.
    if (useBreak && !commandLineParams.autoProcess && !batchRunning())
        breakButton->show();
    progressCurrent.exchange(0);
    // A maximum of 0 becomes 1, so updateProgress never divides by zero.
    progressMax.exchange(max == 0 ? 1 : max);
    progressBar->setTextVisible(true);
    progressTimer->start();
}

void generateHDR::finishProgress()
{
    // Undoes startProgress. Hiding the bar also lets closeEvent and reject close the dialog again.
    progressTimer->stop();
    progressBar->hide();
    breakButton->hide();
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressCurrent.exchange(0);
}
