// The main window's settings-file and project-file operations, the window
// parts that saving and loading a project drive, and the window's file
// dialogs.
#include "mainwindow/mainwindow.h"

#include "app/cmdline.h"
#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/outputname.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "editing/layerstool.h"
#include "hdr/ui/evselection.h"
#include "hdr/ui/generatehdr.h"
#include "panels/lutgroup.h"
#include "panels/tonemappinggroup.h"
#include "workflow/projectcarrier.h"
#include "workflow/projectglue.h"
#include "workflow/projectparts.h"
#include "presets/settingsfile.h"
#include "widgets/imageitem.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QInputDialog>
#include <QPushButton>
#include <QSignalBlocker>
#include <QThread>

#include <cstring>
#include <vector>

namespace {

// Object name under which the window's one projectFileState_t child is found again;
// projectFileState searches direct children only for this name and makes a new state when none
// carries it.
const char* const stateName = "brivaloProjectFileState";

// Shows a modal error box with a single Ok button and returns once the user closes it; both the
// save and load paths report their failures through it.
void errorBox(QWidget* parent, const QString& text)
{
    styledMessageBox box(parent, styledMessageBox::Error, text, styledMessageBox::Ok);
    box.exec();
}

// Copies 8 raw bytes from each of the project's hdrMedian and lcCorrection fields into the two
// arrays; loadProjectFinished copies the header's arrays back the same way, so both sides must
// keep the same field order and size.
void copyHdrValues(processingProject* project, uint8_t a[8], uint8_t b[8])
{
    std::memcpy(a, &project->hdrMedian, 8);
    std::memcpy(b, &project->lcCorrection, 8);
}

// The parts of the window that saving and loading a project reach: each
// hook calls the window's slot, which does the work (or records the call
// where the window has no such part yet).
class windowParts : public projectWindowParts {
public:
    // The base keeps its own project pointer, which projectFileState refreshes on every call
    // because the window's project can be replaced after these parts were made.
    explicit windowParts(mainWindow* w) : projectWindowParts(w->project), window(w) {}

    // Makes the HDR generation dialog on first use, with the window as its parent, and stores it
    // in the window so the window and these hooks share one instance.
    generateHDR* generateDialog()
    {
        if (window->generateHDRdialog == nullptr)
            window->generateHDRdialog = new generateHDR(window, window->project, window);
        return window->generateHDRdialog;
    }
    // What the HDR image now present was merged with (the dialog may have
    // been changed since), else what the dialog shows; alignment, lens and
    // defringe as the project holds them; the EV source as the EVs are now.
    projectOptions_t currentOptions(int photoCount) override
    {
        generateHDR* dialog = generateDialog();
        projectOptions_t o;
        // With no HDR present, or when the dialog reports no recorded merge options, the options
        // its controls now show for photoCount photos are used instead.
        if (!project->hdrPresent || !dialog->mergeOptions(&o))
            o = dialog->controlOptions(photoCount);
        const EVselection* ev = window->evSelection;
        // The EV source becomes 1, 2 or 3 for the first checked of the three buttons, tested in
        // that order, and 0 when none of them is checked.
        o.evSource = ev->exifButton->isChecked() ? 1 : ev->exifAebButton->isChecked() ? 2 : ev->autoButton->isChecked() ? 3 : 0;
        o.autoAlign = project->aligned ? 1 : 0;
        o.lensCorrectionKind = uint8_t(project->lensCorrectionKind);
        o.defringe = project->defringeApplied ? 1 : 0;
        // The local contrast is prepared with the program's option, not the box.
        o.haloReduction = globalOptions ? globalOptions->localContrastOptionsHaloReduction
                                        : window->toneMappingPanel->haloReduction->isChecked();
        return o;
    }
    void applyOptions(const projectOptions_t& o, int photoCount) override
    {
        generateDialog()->applyProjectOptions(o, photoCount);
        tonemappingGroup* panel = window->toneMappingPanel;
        {
            // The blocker keeps setChecked from emitting, so nothing reacts as if the user had
            // clicked the box while the loaded value goes in.
            const QSignalBlocker block(panel->haloReduction);
            panel->haloReduction->setChecked(o.haloReduction != 0);
        }
        // When halo reduction is on, the advanced section is opened so the ticked box can be seen;
        // a null moreOptionsButton skips this step.
        if (o.haloReduction != 0 && panel->moreOptionsButton) {
            panel->moreOptionsButton->setChecked(true);
            emit panel->advancedToggled(panel);
        }
        if (globalOptions) {
            // The program options are updated after the toggle above, so the visibility recorded
            // is the one the panel ends up with.
            globalOptions->localContrastOptionsVisible = !panel->lcOptionsBox->isHidden();
            globalOptions->localContrastOptionsHaloReduction = panel->haloReduction->isChecked();
        }
        // Called last because the blocked setChecked sent no signal: this lets the options box
        // update from the final state of its controls.
        panel->lcOptionsBox->checkChanged();
    }
    // The photo's EV control shows the value (quietly); evChanged takes it.
    void setPhotoEV(int index, double ev) override
    {
        // The base records the value before the range check, so only the window's sliders are
        // guarded; the check keeps photos.at() below within range.
        projectWindowParts::setPhotoEV(index, ev);
        if (index < 0 || index >= project->photos.size())
            return;
        // Every strip item whose photoId matches gets the value; items without an EV slider are
        // skipped, and the blocker keeps the slider from reporting the change.
        for (imageItem* item : window->stripItems) {
            if (item->photoId != project->photos.at(index).id || !item->evSlider)
                continue;
            const QSignalBlocker block(item->evSlider);
            item->evSlider->setValue(ev);
        }
    }

    void applySettingsToControls(tmSettings_t* settings, int flags) override
    {
        // Only a flags value of 1 becomes true for the window; loadSettings passes 0, so settings
        // files always apply with false.
        window->applySettingsToControls(settings, flags == 1);
    }
    // Tone maps with nullptr as the first argument and both trailing flags false; only preset
    // comes from the caller.
    void doToneMapping(bool preset) override { window->doToneMapping(nullptr, preset, false, false); }
    void syncHistogramPoints() override { window->syncHistogramPoints(); }
    void setControlsEnabled(bool enabled) override
    {
        // The base's record of the state is updated before the window's controls are switched.
        projectWindowParts::setControlsEnabled(enabled);
        window->setControlsEnabled(enabled);
    }
    void newProject(bool justClose, bool inConstructor) override { window->newProject(justClose, inConstructor); }
    void addImages(const QStringList& names, const QList<bvpx_imageData_t>& list) override
    {
        // The loader waits for the photos until the pass ends, or stops.
        if (!window->addImages(names, list))
            abandonLoad.store(true);
    }
    void evChanged() override { window->evChanged(); }
    void hdrLoaded() override
    {
        projectWindowParts::hdrLoaded();
        window->hdrGenerated();
    }
    void showGenerateHDR() override
    {
        projectWindowParts::showGenerateHDR();
        window->showGenerateHDR();
    }
    void updateThumbnails() override { window->updateThumbnails(); }
    // Layers and history: the real panel and list.
    QString layerName(int layer) override { return window->layersPanel->layerName(layer); }
    int addLayer() override
    {
        // addSlot writes the new layer's index through this pointer; when it writes nothing, -1 is
        // returned to the caller.
        int added = -1;
        window->layersPanel->addSlot(&added, false);
        return added;
    }
    void setLayerName(int layer, const QString& name) override
    {
        projectWindowParts::setLayerName(layer, name);
        window->layersPanel->setLayerName(layer, name);
    }
    void addHistoryStart(int layer, double opacity) override { window->startLoadedLayer(layer, opacity); }
    void clearHistory() override { window->clearHistory(-1); }
    void updateLayerThumbnails() override { window->layersPanel->updateThumbnails(true); }
    void skipDisabledHistoryItems() override { window->skipDisabledHistoryItemsInList(); }
    // Reads progressMax when called, so the caller must store the maximum first, as
    // saveProjectSlot does just before this.
    void startProgress() override { window->startProgress(progressMax.load(), false); }
    void finishProgress() override { window->finishProgress(); }
    void showBefore() override { window->showBeforeSlot(); }
    QString askSaveFileName(const QString& startPath, const QString& filter) override
    {
        pathEdit::dialogRequest_t request;
        // Mode 2 makes askFiles show a save-file dialog, which returns at most one name.
        request.mode = 2;
        request.title = QObject::tr("Save as");
        request.start = startPath;
        request.filter = filter;
        return window->askFile(request);
    }
    QString askOpenFileName(const QString& startFolder, const QString& filter) override
    {
        pathEdit::dialogRequest_t request;
        // Mode 1 makes askFiles show an open dialog for a single existing file.
        request.mode = 1;
        request.title = QObject::tr("Load project");
        request.start = startFolder;
        request.filter = filter;
        return window->askFile(request);
    }
    // The window's "Save project" dialog. An HDR image only the file can
    // keep (the one the project brought, or one healed since) is checked for
    // this save, with a line saying what unchecking it loses.
    bool askEmbedOptions(int photoCount, bool hdrAvailable, bool inputsAvailable, bool* embedPhotos,
                         bool* embedHdr) override
    {
        // Counts each time the embed dialog is offered, whether or not the user accepts it.
        ++embedOffers;
        saveProjectOpts dialog(window, photoCount);
        // Embedding the HDR needs the inputs as well; a disabled HDR box is forced to whether an
        // HDR exists. Example: a project loaded from a file without embedded photos but with a
        // merged HDR shows the HDR box disabled and checked and the photos box disabled and
        // unchecked.
        dialog.hdrImage->setEnabled(hdrAvailable && inputsAvailable);
        dialog.inputImages->setEnabled(inputsAvailable);
        if (!dialog.hdrImage->isEnabled())
            dialog.hdrImage->setChecked(hdrAvailable);
        if (!dialog.inputImages->isEnabled())
            dialog.inputImages->setChecked(false);
        // An HDR brought by the project file takes precedence over one healed since; only one of
        // the two notes is shown.
        if (project->hdrFromProjectFile)
            dialog.keepLoadedHdr();
        else if (project->hdrHealed)
            dialog.keepHealing();
        dialog.checkValid();
        // Cancel returns false with both outputs untouched, and saveProjectSlot then abandons the
        // save.
        if (dialog.exec() != QDialog::Accepted)
            return false;
        *embedPhotos = dialog.inputImages->isChecked();
        *embedHdr = dialog.hdrImage->isChecked();
        return true;
    }
    // Every save makes its carriers, batch and unattended runs too.
    QString makeMetadataCarrier(int i) override { return makeProjectMetadataCarrier(project, i); }
    // The command line's plugin flag; loadProjectSlot refuses to load a project while it is set.
    bool pluginMode() override { return commandLineParams.plugin; }
    void batchSaved(const QString& fileName) override
    {
        projectWindowParts::batchSaved(fileName);
        // The batch log line carries the absolute native form of the saved file's path.
        window->addToBatchLog(1, mainWindow::tr("Saved as") + ": " + absoluteNativePath(fileName));
    }

    mainWindow* window;
};

// A function-local static holds the test chooser; it starts empty, so askFiles shows real dialogs
// until setFileChooserForTests installs one.
std::function<QStringList(const pathEdit::dialogRequest_t&)>& fileChooserForTests()
{
    static std::function<QStringList(const pathEdit::dialogRequest_t&)> chooser;
    return chooser;
}

} // namespace

// Returns the window's single state object, creating it on first call together with its window
// hooks and the tracking of merged EVs; as a child of the window it is deleted with it.
projectFileState_t* mainWindow::projectFileState()
{
    // The static_cast relies on only this function giving a child this object name.
    auto* state = static_cast<projectFileState_t*>(findChild<QObject*>(QLatin1String(stateName),
                                                                      Qt::FindDirectChildrenOnly));
    if (!state) {
        state = new projectFileState_t(this);
        state->setObjectName(QLatin1String(stateName));
        state->parts = std::make_unique<windowParts>(this);
        // A merge that just ended made the image from the strip as it is.
        connect(this, &mainWindow::hdrGeneratedSignal, state, [this, state]() {
            // EVs are recorded only when the merge left a current HDR image, so a merge that did
            // not produce one keeps the earlier record.
            if (!project || !project->hdrPresent || !project->hdrUpToDate)
                return;
            // mergedEVs maps each photo id to the EV it had when the image was merged;
            // saveProjectSlot passes the map to takeProjectSnapshot.
            state->mergedEVs.clear();
            for (const imageInfo_t& photo : project->photos)
                state->mergedEVs.insert(photo.id, photo.ev);
        });
    }
    // The window's project may have been replaced since the parts were made.
    if (state->parts)
        state->parts->project = project;
    return state;
}

void mainWindow::setFileChooserForTests(std::function<QStringList(const pathEdit::dialogRequest_t&)> chooser)
{
    fileChooserForTests() = std::move(chooser);
}

QStringList mainWindow::askFiles(const pathEdit::dialogRequest_t& request, QString* selectedFilter)
{
    // With a test chooser installed, it receives a copy of the request with the caller's filter
    // filled in, and its list is returned as is; *selectedFilter is not written back on this path.
    if (fileChooserForTests()) {
        pathEdit::dialogRequest_t r = request;
        if (selectedFilter)
            r.selectedFilter = *selectedFilter;
        return fileChooserForTests()(r);
    }
    // File dialog options come from the program options, or none when there are no program
    // options.
    const QFileDialog::Options options(globalOptions ? globalOptions->fileDialogOptions : 0);
    // The caller's filter, when given, wins over the request's; it is written back only through
    // that pointer, after the dialog.
    QString filter = selectedFilter ? *selectedFilter : request.selectedFilter;
    QStringList chosen;
    switch (request.mode) {
    // Mode 0 chooses a folder, 1 one file to open, 2 a name to save, 4 an item from request.items;
    // every other mode, 3 included, opens several files.
    case 0: {
        const QString folder = QFileDialog::getExistingDirectory(nullptr, request.title, request.start,
                                                                 options | QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty())
            chosen.append(folder);
        break;
    }
    case 1: {
        const QString file =
            QFileDialog::getOpenFileName(nullptr, request.title, request.start, request.filter, &filter, options);
        if (!file.isEmpty())
            chosen.append(file);
        break;
    }
    case 2: {
        const QString file =
            QFileDialog::getSaveFileName(nullptr, request.title, request.start, request.filter, &filter, options);
        if (!file.isEmpty())
            chosen.append(file);
        break;
    }
    case 4: {
        bool ok = false;
        // The first item is preselected and the list is not editable; request.start serves as the
        // label text here, and a cancelled dialog or an empty item adds nothing.
        const QString item = QInputDialog::getItem(nullptr, request.title, request.start, request.items, 0, false, &ok);
        if (ok && !item.isEmpty())
            chosen.append(item);
        break;
    }
    default:
        chosen = QFileDialog::getOpenFileNames(nullptr, request.title, request.start, request.filter, &filter, options);
        break;
    }
    if (selectedFilter)
        *selectedFilter = filter;
    return chosen;
}

QString mainWindow::askFile(const pathEdit::dialogRequest_t& request, QString* selectedFilter)
{
    const QStringList chosen = askFiles(request, selectedFilter);
    // A cancelled dialog gives an empty string; from a list of several files only the first is
    // kept.
    return chosen.isEmpty() ? QString() : chosen.first();
}

bool mainWindow::saveSettings(QString fileName, const tmSettings_t* settings)
{
    // Writes the file and returns the writer's result without touching any control.
    return writeSettingsFile(fileName, settings);
}

// Returns -1 for a path that is not a regular file, the reader's nonzero code when reading fails,
// and 0 otherwise; silent stops after filling target, leaving the controls and the image as they
// are.
int mainWindow::loadSettings(QString fileName, bool preset, tmSettings_t* target, bool silent, QString* reason)
{
    // Only a regular file is read: a pipe would block the open until written to.
    if (!regularFileOrMissing(fileName)) {
        logMessage("Error! Not a regular file: %s\n", fileName.toUtf8().constData());
        if (reason)
            *reason = QStringLiteral("not a regular file");
        return -1;
    }
    const int result = readSettingsFile(fileName, target, silent, reason);
    if (result != 0 || silent)
        return result;
    projectWindowParts* parts = projectFileState()->parts.get();
    // The LUT file the settings name and whether the LUT panel's lock is on are stored on the
    // window before the controls are applied.
    settingsLutWanted = target->lutFilePath;
    settingsLutLocked = lutPanel && lutPanel->lockButton && lutPanel->lockButton->isChecked();
    parts->applySettingsToControls(target, 0);
    // Batch runs skip tone mapping here; the histogram points are still synced afterwards.
    if (!project || !project->batchActive)
        parts->doToneMapping(preset);
    parts->syncHistogramPoints();
    return 0;
}

// ------------------------------------------------------------------ saving

void mainWindow::saveProjectSlot(QString fn, bool batchWithHDR)
{
    // Only one save runs at a time: while a worker exists the call returns at once, as it does
    // with no project.
    projectFileState_t* state = projectFileState();
    projectWindowParts* parts = state->parts.get();
    if (state->saveWorker || !project)
        return;
    const QString filter = tr("Brivalo project") + QStringLiteral(" (*.bvpx)");
    QString name = state->currentProjectFile;
    if (!fn.isEmpty())
        name = fn;

    // With no name given, a dialog asks, starting at the current project file, or at a default
    // name when there is none yet.
    if (fn.isEmpty()) {
        QString startPath = name;
        if (name.isEmpty()) {
            QStringList paths;
            for (const imageInfo_t& photo : project->photos)
                paths.append(photo.path);
            // The reference photo's path feeds the name template only when the index is within the
            // photo list.
            const int ref = project->referencePhoto;
            const QString refPath = ref >= 0 && ref < paths.size() ? paths[ref] : QString();
            const QString tmpl = globalOptions ? globalOptions->savingResultDefaultOutputFileName : QString();
            const QString defaultName = getFileName(makeOutputFileName(paths, refPath, tmpl, true, false));
            QString folder;
            // The start folder is the first photo's folder when saving next to the sources is on,
            // else the last folder saved to.
            if (globalOptions)
                folder = globalOptions->savingResultSaveToSourceDirByDefault && !paths.isEmpty()
                             ? getDirFromPath(paths.first())
                             : globalOptions->openSaveDialogs.savePhoto_LastDir;
            // Example: with the folder /photos existing, the start path is /photos/ plus the
            // default name; with a missing or empty folder the dialog starts from the bare name.
            startPath = !folder.isEmpty() && dirExists(folder) ? folder + "/" + defaultName : defaultName;
        }
        const QString answer = parts->askSaveFileName(startPath, filter);
        if (answer.isEmpty())
            return;
        // The project suffix is ensured on the chosen name before anything is stored under it.
        name = projectFileNameWithSuffix(answer);
    }
    if (globalOptions) {
        if (globalOptions->savingResultSaveToSourceDirByDefault)
            globalOptions->openSaveDialogs.openSavePhoto_LastDir = getDirFromPath(name);
        globalOptions->openSaveDialogs.savePhoto_LastDir = getDirFromPath(name);
    }

    // In a batch no dialog is shown: photos are always embedded and the HDR only when batchWithHDR
    // is set.
    bool embedPhotos = true;
    bool embedHdr = batchWithHDR;
    if (!project->batchActive) {
        const bool hdrAvailable = projectHoldsMergedHdr(project);
        // Inputs cannot be embedded when the project came from a file whose first photo was not
        // embedded in it.
        const bool inputsAvailable = !(project->isLoadedFromProject() && !project->photos.isEmpty()
                                       && !project->photos.first().projectData.embedded);
        if (!parts->askEmbedOptions(int(project->photos.size()), hdrAvailable, inputsAvailable, &embedPhotos,
                                    &embedHdr))
            return;
    }

    // The worker is created before anything else, so a second save started from here on meets the
    // guard above.
    state->saveWorker = new saveProjectWorker(name, embedHdr, embedPhotos);
    state->saveThread = new QThread();
    parts->setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);

    // Progress counts channel values: width times height times 3, weighted 4 for an embedded HDR
    // and 2 per photo. Example: 1000 by 1000 with 3 photos and an HDR gives 3,000,000 times 10, or
    // 30,000,000.
    const uint64_t pixels = uint64_t(project->width) * uint64_t(project->height) * 3;
    const uint64_t max = pixels * ((embedHdr ? 4 : 0) + 2 * uint64_t(project->photos.size()));
    progressCurrent.store(0);
    // The maximum is kept at least 1, so an empty project still has a nonzero range.
    progressMax.store(max == 0 ? 1 : max);
    parts->startProgress();

    // Carriers are made for at most projectPhotoSlotsVer4 photos, the slots the header holds.
    for (int i = 0; i < project->photos.size() && i < projectPhotoSlotsVer4; ++i)
        parts->makeMetadataCarrier(i);

    saveProjectWorker* worker = state->saveWorker;
    // The snapshot is taken on the window's thread before the worker thread starts.
    worker->snapshot = takeProjectSnapshot(project, parts, name, embedPhotos, embedHdr, state->mergedEVs);
    // The two HDR values go into the snapshot only when the HDR is embedded.
    if (embedHdr)
        copyHdrValues(project, worker->snapshot.hdrValueA, worker->snapshot.hdrValueB);
    QThread* thread = state->saveThread;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &saveProjectWorker::doSaveProject);
    // Queued, so saveProjectFinished runs on the window's thread; the thread quits and deletes
    // itself, while the worker is deleted in saveProjectFinished.
    connect(worker, &saveProjectWorker::finished, this, &mainWindow::saveProjectFinished, Qt::QueuedConnection);
    connect(worker, &saveProjectWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void mainWindow::saveProjectFinished()
{
    // A call with no save worker returns at once, before progress or the cursor are touched.
    projectFileState_t* state = projectFileState();
    projectWindowParts* parts = state->parts.get();
    saveProjectWorker* worker = state->saveWorker;
    if (!worker)
        return;
    parts->finishProgress();
    QApplication::restoreOverrideCursor();
    const bool batchTask = project && project->batchActive;
    const bool success = worker->success;
    // A batch task reports the failure in its log (see batchProjectSaved).
    if (!success && !batchTask)
        errorBox(this, tr("Failed to save project.")
                           + (worker->failureReason.isEmpty() ? QString() : "<br><br>" + worker->failureReason));
    // Later saves without a name start from this file.
    state->currentProjectFile = worker->fileName;
    parts->setControlsEnabled(true);
    parts->showBefore();
    logMessage("Project saved: %s\n", worker->fileName.toUtf8().constData());
    if (batchTask && success)
        parts->batchSaved(worker->fileName);
    // Both pointers are cleared before batchProjectSaved, so a save it starts is not refused by
    // the guard in saveProjectSlot.
    state->saveWorker = nullptr;
    state->saveThread = nullptr;
    delete worker;
    if (batchTask)
        batchProjectSaved(success);
}

// ------------------------------------------------------------------ loading

bool mainWindow::readProjectHeaderOnly(QString fn, project_header_ver_4_t* header)
{
    // Any earlier load file is closed first; on success the new file stays open in the state for
    // the later loading steps, and the caller must close it.
    projectFileState_t* state = projectFileState();
    state->closeLoadFile();
    // Only a regular file is opened: a pipe would block the open until written to.
    FILE* file = regularFileOrMissing(fn) ? fopenQString(fn, "rb") : nullptr;
    if (!file) {
        errorBox(this, tr("Cannot access file: %1.").arg(absoluteNativePath(fn)));
        return false;
    }
    // The file's size is passed to the header reader, which uses it to tell a file too short for
    // any header.
    const int64_t size = projectFileSize(file);
    project_header_ver_4_t h;
    const projectHeaderResult_t result = readProjectHeader(file, size, &h);
    if (result != projectHeaderOk) {
        // A file too short for any header is refused like a bad one.
        if (result == projectHeaderTooShort)
            logMessage("%s: file too short\n", "loadProjectSlot");
        fclose(file);
        errorBox(this, tr("Unsupported project version."));
        return false;
    }
    // The header, file and size are kept in the state for loadProjectFinished and
    // loadTMSettingsFromProject.
    state->loadFile = file;
    state->loadFileSize = size;
    state->loadHeader = h;
    *header = h;
    return true;
}

void mainWindow::loadProjectSlot(QString fn, project_header_ver_4_t* header)
{
    projectFileState_t* state = projectFileState();
    projectWindowParts* parts = state->parts.get();
    // With a header pointer, only the header is read and the file is left open in the state; no
    // confirmation, dialog or worker follows.
    if (header) {
        readProjectHeaderOnly(fn, header);
        return;
    }
    // Only one load runs at a time, and nothing loads without a project.
    if (state->loadWorker || !project)
        return;
    const QString filter = tr("Brivalo project") + QStringLiteral(" (*.bvpx)");
    if (parts->pluginMode()) {
        styledMessageBox box(this, styledMessageBox::Warning,
                             tr("This function is unavailable when working in plug-in mode."), styledMessageBox::Ok);
        box.exec();
        return;
    }
    // A project with photos is closed only after the user confirms; No leaves it untouched and
    // loads nothing.
    if (!project->photos.isEmpty()) {
        styledMessageBox box(this, styledMessageBox::Confirmation, tr("Close current project?"),
                             styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
        parts->newProject(true, false);
    }
    if (fn.isEmpty()) {
        QString folder;
        if (globalOptions) {
            // When saving next to the sources is on, the dialog starts in the output folder only
            // for an automatic run whose output folder exists, otherwise with no folder.
            if (globalOptions->savingResultSaveToSourceDirByDefault) {
                if (commandLineParams.autoProcess && dirExists(commandLineParams.outputDir))
                    folder = commandLineParams.outputDir;
            } else {
                folder = globalOptions->openSaveDialogs.openSavePhoto_LastDir;
            }
        }
        fn = parts->askOpenFileName(folder, filter);
        if (fn.isEmpty())
            return;
    }
    if (globalOptions)
        globalOptions->openSaveDialogs.openSavePhoto_LastDir = getDirFromPath(fn);
    logMessage("Load project: %s\n", fn.toUtf8().constData());

    project_header_ver_4_t h;
    if (!readProjectHeaderOnly(fn, &h))
        return;

    // processEvents lets the disabled controls repaint before the busy cursor appears.
    parts->setControlsEnabled(false);
    QApplication::processEvents();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    project->loadedFromProjectFile = true;

    QList<bvpx_imageData_t> list;
    QStringList names;
    // The header gives the list of image requests and the names to add to the strip.
    projectLoadRequests(h, fn, &list, &names);

    auto* worker = new loadProjectWorker(fn, project, state);
    auto* thread = new QThread();
    state->loadWorker = worker;
    state->loadThread = thread;
    // Both flags are reset before addImages, which sets abandonLoad when the window refuses the
    // photos.
    parts->addingPhotos.store(true);
    parts->abandonLoad.store(false);
    parts->addImages(names, list);

    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &loadProjectWorker::doLoadProject);
    // Records whether the worker set its own busy cursor, so loadProjectFinished restores only a
    // cursor the worker actually set.
    state->loadCursorSet = false;
    connect(
        worker, &loadProjectWorker::busyCursor, this,
        [state]() {
            QApplication::setOverrideCursor(Qt::BusyCursor);
            state->loadCursorSet = true;
        },
        Qt::QueuedConnection);
    connect(worker, &loadProjectWorker::finished, this, &mainWindow::loadProjectFinished, Qt::QueuedConnection);
    connect(worker, &loadProjectWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    // Restores the cursor set above; the worker's own cursor is tracked separately through
    // loadCursorSet.
    QApplication::restoreOverrideCursor();
}

void mainWindow::loadProjectFinished()
{
    // Function name used as a prefix in this function's log lines.
    const char* fn = "loadProjectFinished";
    projectFileState_t* state = projectFileState();
    projectWindowParts* parts = state->parts.get();
    // Finishing runs on the window's thread: EVs, layers, options, strip ticks, and then the HDR
    // state, in that order.
    loadProjectWorker* worker = state->loadWorker;
    if (!worker)
        return;
    logMessage("%s #1\n", fn);
    const project_header_ver_4_t& h = state->loadHeader;
    bool success = worker->success;
    // The HDR counts as stored only when the header has an offset for it and does not flag it as
    // not stored.
    const bool hdrStored = h.hdrOffset != 0 && h.hdrNotStored == 0;
    // The stored image may be older than the strip that was saved with it:
    // the header's EVs are the image's, the strip's are stored beside them.
    const bool hdrStale = hdrStored && h.hdrStale != 0;
    std::vector<projectStripValue_t> strip;
    // Strip values are read only while the load file is open; an empty strip leaves the header's
    // EVs in use and the ticks unchanged.
    if (state->loadFile)
        readProjectStripValues(state->loadFile, state->loadFileSize, h, &strip);

    // Exposure values: each photo's own slot of the file (the photos may have
    // been sorted by fresh estimates while they loaded).
    auto slotOf = [](const imageInfo_t& photo, int k) {
        // A photo loaded from the project with a valid slot index uses that slot, any other its
        // position k. Example: the photo at position 0 with index 2 reads slot 2.
        return photo.format == FILETYPE_PROJECT && photo.projectData.index >= 0
                       && photo.projectData.index < projectPhotoSlotsVer4
                   ? photo.projectData.index
                   : k;
    };
    for (int k = 0; k < project->photos.size() && k < projectPhotoSlotsVer4; ++k) {
        const int slot = slotOf(project->photos.at(k), k);
        // A stale image takes the strip's EV when the slot has one, and every other case takes the
        // header's EV for the slot.
        const double ev = hdrStale && slot < int(strip.size()) ? strip[size_t(slot)].ev : h.photoEVs[slot];
        parts->setPhotoEV(k, ev);
        logMessage("%s ev_%d (%s, idx=%d): %lf\n", fn, k, h.photoNames[slot][0] ? "set" : "", slot, ev);
    }
    // evChanged runs once, after every EV has been set quietly.
    parts->evChanged();

    // A failed layer restore marks the load failed but the remaining steps still run.
    if (state->loadFile && !restoreProjectLayers(state->loadFile, state->loadFileSize, h, project, parts))
        success = false;
    state->closeLoadFile();

    parts->finishProgress();
    // The worker's busy cursor, when it got that far.
    if (state->loadCursorSet)
        QApplication::restoreOverrideCursor();
    state->loadCursorSet = false;
    if (!success)
        errorBox(this, tr("Failed to load project."));
    state->currentProjectFile = worker->fileName;

    // The reverse of copyHdrValues: the header's two 8-byte arrays go back into the project's
    // fields.
    std::memcpy(&project->hdrMedian, h.hdrValueA, 8);
    std::memcpy(&project->lcCorrection, h.hdrValueB, 8);
    project->panoramaMode = h.panorama != 0;
    // Each value is stored twice: as the current state and as the state the loaded project had.
    project->aligned = project->alignedInLoadedProject = h.autoAlign != 0;
    project->lensCorrectionKind = project->lensKindInLoadedProject = h.lensCorrectionKind;
    project->defringeApplied = project->defringeInLoadedProject = h.defringe != 0;
    parts->applyOptions(projectOptionsOf(h), int(project->photos.size()));
    remapGhostMaskCodes(h, project);
    // Photos the user had unticked stay out of the merge, as the box shows.
    QHash<int, bool> ticked;
    for (int k = 0; k < project->photos.size() && k < projectPhotoSlotsVer4; ++k) {
        const int slot = slotOf(project->photos.at(k), k);
        if (slot < int(strip.size()))
            ticked.insert(project->photos.at(k).id, strip[size_t(slot)].ticked);
    }
    // Items without an include box, or whose photo has no strip value, keep their tick as it is.
    for (imageItem* item : stripItems)
        if (item->includeBox && ticked.contains(item->photoId))
            item->includeBox->setChecked(ticked.value(item->photoId));
    parts->setControlsEnabled(true);
    // The load is over before the next step starts: that step may end an
    // automatic run, and the window's close waits until no load worker is left.
    state->loadWorker = nullptr;
    state->loadThread = nullptr;
    delete worker;

    // Reset before hdrLoaded or showGenerateHDR, so the log below reports only what this load's
    // merge did.
    loadedMasksDropped = false;
    if (success) {
        if (hdrStored) {
            project->hdrPresent = true;
            // More than one photo marks the image as coming from several sources.
            project->multiImageSource = project->photos.size() > 1;
            // The stored image was merged from the header's EVs; when the strip
            // had changed since, the notice says so again.
            project->hdrUpToDate = !hdrStale;
            // An automatic run uses the stored image as the window does,
            // and says so where the window shows its notice.
            if (hdrStale && commandLineParams.autoProcess) {
                const QString text = tr("HDR image is not up-to-date: the stored image is used");
                logMessage("%s: %s\n", fn, text.toUtf8().constData());
                warnOnStderr(text);
            }
            project->hdrFromProjectFile = true;
            // mergedEVs takes the header's EVs, those the stored image was merged from, not the
            // strip's, so a stale image keeps its merge EVs for the next save.
            state->mergedEVs.clear();
            for (int k = 0; k < project->photos.size() && k < projectPhotoSlotsVer4; ++k)
                state->mergedEVs.insert(project->photos.at(k).id, h.photoEVs[slotOf(project->photos.at(k), k)]);
            parts->hdrLoaded();
        } else {
            // Without a stored HDR the generate dialog is offered so the user can merge.
            parts->showGenerateHDR();
        }
        // The merge may have left the loaded masks out (putBackLoadedMasks).
        logMessage(loadedMasksDropped ? "Project loaded; the merge left its layer masks out.\n" : "Project loaded.\n");
    } else {
        logMessage("Project load FAILED.\n");
    }
    // Thumbnails are updated whether or not the load succeeded.
    parts->updateThumbnails();
    // Nothing else would end an automatic run whose project did not load.
    if (!success && commandLineParams.autoProcess)
        finishUnattendedRun(false, tr("Failed to load project."));
}

// Reads the first layer's settings from a project file into a temporary file in the session
// folder, loads that into the current layer, and deletes the file; returns -1 on any failure,
// otherwise loadSettings' result.
int mainWindow::loadTMSettingsFromProject(QString fn)
{
    const char* name = "loadTMSettingsFromProject";
    projectFileState_t* state = projectFileState();
    project_header_ver_4_t h;
    // The header is zeroed so that a read that leaves it unfilled still fails the version test.
    std::memset(static_cast<void*>(&h), 0, sizeof(h));
    if (!readProjectHeaderOnly(fn, &h) || h.version == 0)
        return -1;
    QByteArray bytes;
    // With no offset for the first layer, step is 2; otherwise it is the reader's code, where 0
    // means the settings were read. A nonzero step is logged.
    const int step = h.layerSettingsOffsets[0] != 0
                         ? readProjectSettingsBlob(state->loadFile, state->loadFileSize, h.layerSettingsOffsets[0],
                                                   &bytes)
                         : 2;
    // The load file is closed before any return below, so no file is left open on failure.
    state->closeLoadFile();
    if (step != 0) {
        logMessage("%s: Failed while loading tone mapping settings #%d.\n", name, step);
        return -1;
    }
    if (!project)
        return -1;
    const QString file = project->sessionPath + QStringLiteral("/bvpx_0.bvsx");
    QFile out(file);
    // A failed open or a short write removes the temporary file and returns -1.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        out.remove();
        return -1;
    }
    out.close();
    // Loaded with silent false, so the controls take the settings and tone mapping runs unless a
    // batch is active.
    const int result = loadSettings(file, false, &project->layerSettings[project->currentLayer], false);
    QFile::remove(file);
    return result;
}

void mainWindow::skipDisabledHistoryItems()
{
    // Delegates to the window hooks, which call the window's list-level slot.
    projectFileState()->parts->skipDisabledHistoryItems();
}
