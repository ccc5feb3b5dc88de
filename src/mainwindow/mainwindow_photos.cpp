// Photos in: adding photos (the open-photos dialog, a project file named
// among them, the import options, preparation and the RAW and FITS options),
// the load waves and the collection of loaded photos, the photos named at
// start, and removing a photo again.
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMutexLocker>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "app/cmdline.h"
#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/batchtask.h"
#include "core/loadoptions.h"
#include "core/photoload.h"
#include "core/project.h"
#include "core/threadcount.h"
#include "core/tonemap/lut3d.h"
#include "core/tonemap/tmtables.h"
#include "hdr/ui/evselection.h"
#include "loading/fitsloadoptions.h"
#include "loading/importoptions.h"
#include "loading/photostages.h"
#include "mainwindow/docks.h"
#include "view/mainworkspace.h"
#include "widgets/imageitem.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "widgets/zoomwidget.h"
#include "workflow/photoroad.h"
#include "workflow/projectglue.h"
#include "workflow/projectparts.h"
#include "workflow/resultexits.h"

namespace {

QByteArray local(const QString& s)
{
    return s.toLocal8Bit();
}

mainWindow::loadWorkerFactory_t& workerFactory()
{
    static mainWindow::loadWorkerFactory_t factory;
    return factory;
}

std::function<void(const QString&)>& handOffHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// A hand-off of the photo road, or its record for tests.
void handOff(const QString& call, const std::function<void()>& run)
{
    if (handOffHook())
        handOffHook()(call);
    else
        run();
}

void showBox(QWidget* parent, int type, const QString& id, const QString& text)
{
    styledMessageBox box(parent, type, id, text, styledMessageBox::Ok);
    box.exec();
}

// A file lies inside folder (both made absolute and clean).
bool insideFolder(const QString& file, const QString& folder)
{
    if (file.isEmpty() || folder.isEmpty())
        return false;
    const QString f = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    const QString d = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    return f.startsWith(d + QLatin1Char('/'));
}

// The failure line of a photo addImages refused before decoding, kept on the
// window for an unattended run's start-up slot.
const char* const refusalLineProperty = "unattendedRefusalLine";

// Records prepared by a call that then stopped: nothing of them stays, and
// an empty project is empty again.
void releasePrepared(processingProject* project, QList<imageInfo_t*>* records, bool projectWasEmpty)
{
    for (imageInfo_t* r : *records) {
        project->freePhotoBuffers(r);
        delete r;
    }
    records->clear();
    if (projectWasEmpty)
        project->cleanupProject();
}

// The photos of a pass refused before decoding and those that failed to
// decode, each with its reason, in the order they were given.
void lostInGivenOrder(const loadingState_t& s, QStringList* paths, QStringList* reasons)
{
    struct lost_t {
        int at;
        QString path, reason;
    };
    std::vector<lost_t> lost;
    for (int i = 0; i < s.refusedPhotos.size(); ++i)
        lost.push_back({int(s.passOrder.indexOf(s.refusedPhotos[i])), s.refusedPhotos[i], s.refusedReasons.value(i)});
    for (int i = 0; i < s.failedPhotos.size(); ++i)
        lost.push_back({int(s.passOrder.indexOf(s.failedPhotos[i])), s.failedPhotos[i], s.failedReasons.value(i)});
    std::stable_sort(lost.begin(), lost.end(), [](const lost_t& a, const lost_t& b) { return a.at < b.at; });
    paths->clear();
    reasons->clear();
    for (const lost_t& l : lost) {
        *paths << l.path;
        *reasons << l.reason;
    }
}

} // namespace

void mainWindow::setLoadWorkerFactoryForTests(loadWorkerFactory_t factory)
{
    workerFactory() = std::move(factory);
}

void mainWindow::setHandOffHookForTests(std::function<void(const QString& call)> hook)
{
    handOffHook() = std::move(hook);
}

bool mainWindow::addImages(QStringList fnList, QList<bvpx_imageData_t> records)
{
    // A closing window loads nothing (the close may come while a box of
    // this call waits for an answer).
    auto closing = [this]() {
        if (loadingState.stopRequested)
            logMessage("addImages: the window is closing, nothing is loaded\n");
        return loadingState.stopRequested;
    };
    if (!project || closing())
        return false;
    const bool batch = project->batchActive;

    setProperty(refusalLineProperty, QVariant());
    if (fnList.isEmpty() && commandLineParams.plugin) {
        styledMessageBox box(this, styledMessageBox::Warning,
                             tr("This function is unavailable when working in plug-in mode."), styledMessageBox::Ok);
        box.exec();
        return false;
    }
    if (cropMode)
        toggleCropMode();

    if (fnList.isEmpty()) {
        pathEdit::dialogRequest_t request;
        request.mode = 3;
        request.title = tr("Add images");
        request.start = addImagesStartFolder(globalOptions ? globalOptions->openSaveDialogs.openSavePhoto_LastDir
                                                           : QString());
        request.filter = addImagesFilter();
        QString selected = globalOptions ? globalOptions->openSaveDialogs.openSavePhoto_LastFilter : QString();
        fnList = askFiles(request, &selected);
        if (fnList.isEmpty() || closing())
            return false;
        if (globalOptions) {
            globalOptions->openSaveDialogs.openSavePhoto_LastFilter = selected;
            globalOptions->openSaveDialogs.openSavePhoto_LastDir = getDirFromPath(fnList.first());
        }
    }

    // A project file opens alone.
    for (const QString& f : fnList) {
        if (getFileSuffix(f).toLower() != QLatin1String("bvpx"))
            continue;
        if (fnList.size() >= 2)
            showBox(this, styledMessageBox::Warning, QStringLiteral("{EF102FB2-EEB6-41FD-840F-FF86385EE28B}"),
                    tr("Loading just: %1.").arg(f));
        if (closing())
            return false;
        handOff(QStringLiteral("loadProjectSlot(%1)").arg(f), [this, f]() { loadProjectSlot(f); });
        return true;
    }

    // Import options for the whole call.
    const int firstType = getFileType(fnList.first(), false);
    int divisor = 1;
    bool rotate = true;
    if (batch) {
        rotate = project->batchRawAutoRotate;
        if (globalOptions)
            globalOptions->optionsOnLoadAutoRotation = rotate;
    } else if (globalOptions && globalOptions->optionsOnLoadEnabled && !commandLineParams.plugin
               && !commandLineParams.autoProcess && importOptionsOffered(firstType)) {
        if (!askImportOptions(this, firstType, &divisor, &rotate) || closing())
            return false;
    }

    // Preparation: every image of every file, in order.
    const bool projectWasEmpty = project->photos.isEmpty();
    const int photosBefore = project->photos.size();
    if (projectWasEmpty)
        project->multiImageSource = false;
    bool hdrSeen = !projectWasEmpty && project->photos.first().isHdr;
    bool sizeNoticeShown = false;
    bool extensionNoticeShown = false;
    // An unattended run goes on past a refused photo to learn the fate of
    // the others and name every photo it lost; the window and a batch task
    // stop at the first. A project's photos leave that to the project loader.
    const bool nameEveryLost = commandLineParams.autoProcess && !batch && records.isEmpty();
    QStringList refusedPaths, refusedReasons, passOrder;
    QList<imageInfo_t*> prepared;
    QList<imageInfo_t*> rawQueue;
    QList<imageInfo_t*> fitsQueue;
    for (int i = 0; i < fnList.size(); ++i) {
        int imageCount = 1;
        for (int shot = 0; shot < imageCount; ++shot) {
            auto* photo = new imageInfo_t;
            photo->path = fnList.at(i);
            if (i < records.size())
                photo->projectData = records.at(i);
            photo->resizeFactor = divisor;
            photo->autoRotate = rotate;
            // The position among the photos of this call: the images of a
            // multi-image file count one by one.
            const int result = project->loadPhotoPrepare(photo, prepared.size(), hdrSeen, &sizeNoticeShown,
                                                         &extensionNoticeShown, &imageCount, shot);
            if (closing()) {
                prepared.append(photo);
                releasePrepared(project, &prepared, projectWasEmpty);
                return false;
            }
            if (imageCount >= 2) {
                project->multiImageSource = true;
                photo->path += QStringLiteral(" #%1").arg(shot + 1);
            }
            passOrder << photo->path;
            if (result == 1 || result == 2) {
                if (result == 1) {
                    const QString text = tr("Failed to load") + QStringLiteral(": ") + fnList.at(i) + QStringLiteral(".");
                    if (batch) {
                        if (!project->lastMessage.isEmpty())
                            addToBatchLog(4, project->lastMessage);
                        addToBatchLog(4, text);
                    } else {
                        styledMessageBox box(this, styledMessageBox::Error, text, styledMessageBox::Ok);
                        box.exec();
                    }
                } else if (batch) {
                    addToBatchLog(4, project->lastMessage);
                }
                if (!nameEveryLost) {
                    prepared.append(photo);
                    releasePrepared(project, &prepared, projectWasEmpty);
                    return false;
                }
                // Named with why: the preparation's own text, else what the
                // file shows; a fault the file itself shows (cut headers)
                // tells more than a size read from them.
                QString why = project->lastMessage;
                bool fileAtFault = false;
                const QString probe = intakeRefusalReason(fnList.at(i), &fileAtFault);
                if (why.isEmpty() || fileAtFault)
                    why = probe;
                refusedPaths << photo->path;
                refusedReasons << why;
                project->freePhotoBuffers(photo);
                delete photo;
                continue;
            }
            if (result == 3 && batch)
                addToBatchLog(3, project->lastMessage);
            hdrSeen = hdrSeen || photo->isHdr;
            prepared.append(photo);
            if (photo->isRaw)
                rawQueue.append(photo);
            if (photo->isFits)
                fitsQueue.append(photo);
        }
    }

    // Nothing left to load: the start-up slot ends the run with the line
    // (after its own steps).
    auto refuseAll = [&]() {
        releasePrepared(project, &prepared, projectWasEmpty);
        if (!refusedPaths.isEmpty())
            setProperty(refusalLineProperty, tr("No photo was loaded.") + QStringLiteral(" ") + tr("Failed to load")
                                                 + QStringLiteral(": ") + lostPhotosText(refusedPaths, refusedReasons)
                                                 + QStringLiteral("."));
        return false;
    };
    if (prepared.isEmpty())
        return refuseAll();

    // The RAW and FITS options of the call.
    photoStageRun_t run;
    run.project = project;
    run.autoMode = commandLineParams.autoProcess;
    run.batch = batch;
    run.photosInProject = photosBefore;
    run.batchLog = [this](int level, const QString& text) { addToBatchLog(level, text); };
    if (!runRawStage(run, rawQueue) || !runFitsStage(run, fitsQueue) || closing())
        return refuseAll();

    // The window in its loading state.
    loadingState.passOpen = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    spinner* busy = workspace->busySpinner;
    const QPoint at((workspace->canvas->width() - busy->width()) / 2, (workspace->canvas->height() - busy->height()) / 2);
    busy->move(workspace->canvas->mapTo(workspace, at));
    busy->show();
    busy->raise();
    rightTabs->setCurrentIndex(0);
    setControlsEnabled(false);
    // Photos arrive: no drop hint (a refused request above keeps it).
    workspace->canvas->emptyHint = false;
    workspace->clearImage();
    uint64_t progress = 4 * uint64_t(project->width + project->height) * uint64_t(fnList.size());
    if (prepared.first()->isHdr && project->hdrOptions->choices().denoise)
        progress += 15 * uint64_t(project->width + 2 * project->height);
    startProgress(progress, true);

    loadingState_t& s = loadingState;
    s.addedFiles = fnList;
    s.failedPhotos.clear();
    s.failedReasons.clear();
    s.refusedPhotos = refusedPaths;
    s.refusedReasons = refusedReasons;
    s.passOrder = passOrder;
    s.loadErrors.clear();
    s.loadWarnings.clear();
    s.pendingPhotos = prepared;
    s.loadingNames.clear();
    s.loadedInPass = 0;

    s.loadMutex.lock();
    addImagesStartThreads();
    s.loadMutex.unlock();
    return true;
}

void mainWindow::addImagesStartThreads()
{
    loadingState_t& s = loadingState;
    // Once the window is closing no worker starts.
    if (s.stopRequested)
        return;
    const int n = loadWorkerCount(getThreadCount(0), project->width, project->height, s.pendingPhotos.size());
    logMessage("Starting image load threads (n=%d)\n", n);
    for (int slot = 0; slot < n; ++slot) {
        pyramid_t buffer;
        if (!loadSlotBuffer(project, slot, &buffer)) {
            logMessage("Couldn't allocate buffer for image loading in more than 2 threads. Load just 2 now and "
                       "postpone the rest.\n");
            break;
        }
        s.loadBuffers[slot] = buffer;
        auto* thread = new QThread();
        s.loadThreads[slot] = thread;
        imageInfo_t* photo = s.pendingPhotos.takeFirst();
        s.loadingNames.append(photo->path);
        if (slot == 0) {
            s.firstPhotoId = photo->id;
            logMessage("To display: %s\n", local(photo->path).constData());
        }
        // The worker reads no widget: its options are copied here.
        loadPhotoWorker* worker = workerFactory()
                                      ? workerFactory()(photo, buffer, slot, project)
                                      : new loadPhotoWorker(photo, buffer, slot, project,
                                                            capturePhotoLoadOptions(project, photo));
        s.loadWorkers[slot] = worker;
        worker->moveToThread(thread);
        connect(thread, &QThread::started, worker, &loadPhotoWorker::run);
        connect(worker, &loadPhotoWorker::finished, this, &mainWindow::addImagesFinished);
        connect(worker, &loadPhotoWorker::finished, thread, &QThread::quit);
        // The collection waits for the thread and deletes it (a thread deleting
        // itself later could go while events are let through mid-collection).
        thread->start(QThread::InheritPriority);
    }
}

void mainWindow::addImagesFinished(int status, QString errorMsg, int workerId)
{
    loadingState_t& s = loadingState;
    logMessage("addImagesFinished (a) worker_id=%d\n", workerId);
    if (workerId < 0 || workerId >= loadingState_t::slotCount || !s.loadWorkers[workerId])
        return;
    // One collection at a time: the metadata tool lets events through while
    // it answers.
    if (s.collecting) {
        s.waitingResults.append({status, errorMsg, workerId});
        return;
    }
    s.collecting = true;
    photoPassEnd_t end;
    bool complete = collectLoadedPhoto(status, errorMsg, workerId, &end);
    while (!s.waitingResults.isEmpty()) {
        const loadingState_t::finishedWorker_t next = s.waitingResults.takeFirst();
        photoPassEnd_t nextEnd;
        if (collectLoadedPhoto(next.status, next.message, next.workerId, &nextEnd)) {
            complete = true;
            end = nextEnd;
        }
    }
    s.collecting = false;
    if (s.stopRequested) {
        releaseStoppedLoadSlots(false);
        return;
    }
    if (complete)
        finishPhotoPass(end);
}

bool mainWindow::collectLoadedPhoto(int status, const QString& errorMsg, int workerId, photoPassEnd_t* end)
{
    loadingState_t& s = loadingState;
    QMutexLocker lock(&s.loadMutex);
    loadPhotoWorker* worker = s.loadWorkers[workerId];
    imageInfo_t* photo = worker->photo;
    logMessage("addImagesFinished (a2) worker_id=%d\n", workerId);
    const bool batch = project->batchActive;
    end->format = photo->format;

    // The window is closing: the photo is dropped, its slot freed.
    if (s.stopRequested) {
        s.loadingNames.removeOne(photo->path);
        releaseLoadSlot(workerId, false);
        return false;
    }
    bool kept = false;
    if (status != 0) {
        s.failedPhotos.append(photo->path);
        s.failedReasons.append(!worker->failureReason.isEmpty() ? worker->failureReason
                               : !errorMsg.isEmpty()            ? errorMsg
                                                                : tr("the photo could not be decoded"));
    } else {
        completePhotoMetadata(project->exiftool, photo);
        end->notice = alreadyAppliedNotice(*photo);
        logMessage("addImagesFinished (b) worker_id=%d\n", workerId);
        const bool cm = globalOptions ? globalOptions->colorManagementEnabled : true;
        if (cm && project->photos.isEmpty()) {
            // Only a profile this session made may go.
            if (!project->setupColorTransforms(photo) && insideFolder(photo->profilePath, project->sessionPath))
                QFile::remove(photo->profilePath);
            for (int layer = 0; layer < projectLayerCount; ++layer)
                generateVignetteTable(project, &project->layerSettings[layer]);
        }
        logMessage("addImagesFinished (c) worker_id=%d\n", workerId);
        // An HDR input's thumbnail comes with its preview.
        if (!photo->isHdr)
            project->generateThumbnail(photo);
        logMessage("addImagesFinished (d) worker_id=%d\n", workerId);
        project->photos.append(*photo);
        kept = true;
        logMessage("addImagesFinished (e) worker_id=%d\n", workerId);
        addImageItem(&project->photos.last());
        ++s.loadedInPass;
        logMessage("Loaded worker_id=%d, %s\n", workerId, local(photo->path).constData());
        if (batch)
            addToBatchLog(1, tr("Loaded") + QStringLiteral(": ") + absoluteNativePath(photo->path));
    }
    if (status == 1)
        s.loadErrors.append(errorMsg);
    else if (!errorMsg.isEmpty())
        s.loadWarnings.append(errorMsg);
    s.loadingNames.removeOne(photo->path);
    updateImageInfo();

    // A close that came while the photo was collected (the metadata tool
    // lets events through) ends the pass without showing it.
    const bool complete = s.loadingNames.isEmpty() && s.pendingPhotos.isEmpty() && !s.stopRequested;
    if (complete)
        finishPhotoPassLocked(photo, end);

    releaseLoadSlot(workerId, kept);
    // The next wave once every worker of this one was collected.
    if (s.loadingNames.isEmpty() && !s.pendingPhotos.isEmpty())
        addImagesStartThreads();
    return complete;
}

void mainWindow::releaseLoadSlot(int slot, bool photoKept)
{
    loadingState_t& s = loadingState;
    loadPhotoWorker* worker = s.loadWorkers[slot];
    // The slot is free again: the thread has ended, its buffer (slots 2 and
    // up) and the worker's record are released. A loaded record's buffers
    // belong to the project's copy now.
    if (QThread* thread = s.loadThreads[slot]) {
        thread->quit();
        thread->wait();
        delete thread;
    }
    s.loadThreads[slot] = nullptr;
    if (slot >= 2)
        freePyramid(&s.loadBuffers[slot]);
    else
        initPyramid(&s.loadBuffers[slot], false);
    if (worker) {
        if (!photoKept)
            project->freePhotoBuffers(worker->photo);
        delete worker->photo;
        delete worker;
    }
    s.loadWorkers[slot] = nullptr;
}

void mainWindow::stopPhotoLoading()
{
    loadingState_t& s = loadingState;
    // No loadMutex: the close may come while a collection holds it (its
    // metadata tool lets events through); all of this is the GUI thread's.
    if (s.stopRequested)
        return;
    s.stopRequested = true;
    int running = 0;
    for (loadPhotoWorker* worker : s.loadWorkers)
        if (worker) {
            worker->requestStop();
            ++running;
        }
    const int dropped = s.pendingPhotos.size();
    for (imageInfo_t* photo : s.pendingPhotos) {
        project->freePhotoBuffers(photo);
        delete photo;
    }
    s.pendingPhotos.clear();
    if (running > 0 || dropped > 0)
        logMessage("Photo loading stopped (workers asked to stop: %d, waiting photos dropped: %d)\n", running,
                   dropped);
}

void mainWindow::releaseStoppedLoadSlots(bool waitForAll)
{
    loadingState_t& s = loadingState;
    // A collection under way (its metadata tool lets events through) frees
    // its own slot and those of the reports waiting for it.
    if (!s.stopRequested || s.collecting)
        return;
    QMutexLocker lock(&s.loadMutex);
    for (int slot = 0; slot < loadingState_t::slotCount; ++slot) {
        loadPhotoWorker* worker = s.loadWorkers[slot];
        if (!worker)
            continue;
        if (waitForAll && !worker->hasEnded()) {
            // No events here: the window is being destroyed. The worker was
            // asked to stop; it ends by itself.
            logMessage("loadPhoto.worker[%d] still running, waiting\n", slot);
            while (!worker->hasEnded())
                QThread::msleep(2);
        }
        if (!worker->hasEnded())
            continue;
        s.loadingNames.removeOne(worker->photo->path);
        releaseLoadSlot(slot, false);
    }
    // (A report still on its way finds its slot empty.)
    for (loadPhotoWorker* worker : s.loadWorkers)
        if (worker)
            return;
    // The last worker is gone: the window's loading state ends with the
    // pass; nothing is shown and nothing follows.
    s.loadingNames.clear();
    if (s.passOpen) {
        endLoadingLook();
        projectFileState()->parts->addingPhotos.store(false);
    }
}

void mainWindow::loadOnStartupSlot()
{
    // Once per run.
    disconnect(this, &mainWindow::loadOnStartup, this, &mainWindow::loadOnStartupSlot);
    if (!project)
        return;
    const bool unattended = commandLineParams.autoProcess;
    const QString settingsFile = commandLineParams.settings;
    if (!settingsFile.isEmpty() && fileExists(settingsFile)) {
        if (loadSettings(settingsFile, false, &project->layerSettings[0], false) != 0) {
            logMessage("loadOnStartupSlot: settings not loaded: %s\n", local(settingsFile).constData());
            // An automatic run must not save a result made with other settings.
            if (unattended) {
                finishUnattendedRun(false, tr("Cannot load the settings file: %1").arg(settingsFile));
                return;
            }
        }
        presetItemChanged(-2, true);
    } else if (!settingsFile.isEmpty()) {
        // Nothing to load: the defaults apply, and whoever started the run is told.
        logMessage("loadOnStartupSlot: no settings file: %s\n", local(settingsFile).constData());
        warnOnStderr(tr("Settings file not found, the defaults apply: %1").arg(settingsFile));
    }
    const QStringList files = commandLineParams.inputPhotos;
    if (files.isEmpty())
        return;
    const QString first = files.first();
    // The result of an automatic run is made without a LUT its settings name
    // but that did not load; whoever started the run is told why (a project
    // brings settings of its own).
    const QString lut = settingsLutWanted;
    if (unattended && !lut.isEmpty() && !settingsLutLocked && project->layerSettings[0].lutLoadedPath != lut
        && getFileSuffix(first).toLower() != QLatin1String("bvpx")) {
        const QString path = QDir::toNativeSeparators(lut3DFullPath(lut));
        const lut3DFault fault = lut3DFaultOf(lut);
        const QString text = fault == lut3DFault::notFound ? tr("3D LUT not applied, file not found: %1").arg(path)
                             : fault == lut3DFault::wrongFormat
                                 ? tr("3D LUT not applied, wrong file format: %1").arg(path)
                                 : tr("3D LUT not applied, the file cannot be read: %1").arg(path);
        logMessage("loadOnStartupSlot: %s\n", text.toUtf8().constData());
        warnOnStderr(text);
    }
    if (getFileSuffix(first).toLower() == QLatin1String("bvpx")) {
        handOff(QStringLiteral("loadProjectSlot(%1)").arg(first), [this, first]() {
            loadProjectSlot(first);
            // A project that could not even be opened ends an automatic run
            // now; one being read ends it when its load fails.
            if (commandLineParams.autoProcess && projectFileState()->loadWorker == nullptr)
                finishUnattendedRun(false, tr("Failed to load project: %1").arg(first));
        });
        return;
    }
    // A pipe, device or folder goes on to be refused as a photo that failed to load.
    if (regularFileOrMissing(first) && getFileType(first, false) == FILETYPE_UNKNOWN) {
        logMessage("loadOnStartupSlot: unknown file type: %s\n", local(first).constData());
        if (commandLineParams.autoProcess)
            finishUnattendedRun(false, tr("Unsupported file: %1").arg(first));
        return;
    }
    if (addImages(files, QList<bvpx_imageData_t>()))
        return;
    logMessage("loadOnStartupSlot: photos not loaded\n");
    // The window closed meanwhile: nothing more to say or close.
    if (loadingState.stopRequested)
        return;
    if (commandLineParams.plugin) {
        styledMessageBox box(this, styledMessageBox::Error, tr("Photos not loaded, Brivalo will exit."),
                             styledMessageBox::Ok);
        box.exec();
    }
    if (commandLineParams.autoProcess) {
        const QString refusal = property(refusalLineProperty).toString();
        finishUnattendedRun(false, refusal.isEmpty() ? tr("Photos not loaded") : refusal);
    }
    else if (commandLineParams.plugin)
        close();
}

void mainWindow::removeImages()
{
    if (commandLineParams.plugin) {
        styledMessageBox box(this, styledMessageBox::Warning,
                             tr("This function is unavailable when working in plug-in mode."), styledMessageBox::Ok);
        box.exec();
        return;
    }
    imageItem* selected = nullptr;
    for (imageItem* item : stripItems)
        if (item->property("imageItemSelected").toBool())
            selected = item;
    if (!selected) {
        styledMessageBox box(this, styledMessageBox::Error, tr("Choose an image to be removed."), styledMessageBox::Ok);
        box.exec();
        return;
    }
    const int id = selected->photoId;
    const int index = project->getImageInfoIdx(id);
    const QString name = index >= 0 ? photoFileName(project->photos.at(index).path) : QString();
    styledMessageBox ask(this, styledMessageBox::Confirmation,
                         tr("Are you sure you want to remove <b>%1</b> from the sequence?").arg(name.toHtmlEscaped()),
                         styledMessageBox::Yes | styledMessageBox::No);
    if (ask.exec() != styledMessageBox::Yes)
        return;
    removeImageItem(id);
    updateImageList(true);
    invalidatePresets(false, false);
    if (stripItems.isEmpty()) {
        newProject(false, false);
    } else {
        imageItemChanged(project->photos.first().id, false, false);
        setEV();
    }
    setControlsEnabled(true);
}

void mainWindow::showOptionsOnLoadSlot()
{
    if (globalOptions)
        globalOptions->optionsOnLoadEnabled = optionsOnLoadAct->isChecked();
}

void mainWindow::endLoadingLook()
{
    loadingState.passOpen = false;
    QApplication::restoreOverrideCursor();
    workspace->busySpinner->hide();
    finishProgress();
}

void mainWindow::finishPhotoPassLocked(imageInfo_t* collected, photoPassEnd_t* end)
{
    loadingState_t& s = loadingState;
    const bool batch = project->batchActive;
    endLoadingLook();

    // Boxes wait until loadMutex is released; batch runs write their log now.
    if (!s.loadErrors.isEmpty()) {
        if (batch)
            addToBatchLog(4, s.loadErrors.first());
        else
            end->errors << s.loadErrors.first();
    }
    if (!s.loadWarnings.isEmpty()) {
        if (batch)
            addToBatchLog(3, QString(s.loadWarnings.first()).replace(QLatin1String("<br><br>"), QLatin1String("<br>")));
        else
            end->warnings << s.loadWarnings.first();
    }
    end->failedPaths = s.failedPhotos;
    end->failedReasons = s.failedReasons;
    if (!s.refusedPhotos.isEmpty())
        lostInGivenOrder(s, &end->failedPaths, &end->failedReasons);
    if (!s.failedPhotos.isEmpty()) {
        const QString list = s.failedPhotos.join(QLatin1String("<br>"));
        if (batch)
            addToBatchLog(4, tr("Failed to load") + QStringLiteral(": <br>") + list);
        else
            end->failed = tr("Failed to load") + QStringLiteral(": <br><br>") + list + QStringLiteral(".");
    }

    project->manualPinsInitialized = false;
    project->hdrPresent = project->ldrPresent = project->hdrUpToDate = project->tmBuffersReady = false;
    invalidatePresets(false, false);

    // A pass that loaded nothing has no outcome.
    if (s.loadedInPass == 0)
        return;
    chooseEVSource(&end->evNotice);

    const double fit = workspace->fitZoomFor(project->image16);
    zoom->setFitScale(fit);
    if (fit <= 100.0)
        zoom->setFit();
    else
        zoom->set100();

    if (!collected->isHdr) {
        double ev = 0.0;
        for (const imageInfo_t& p : project->photos)
            if (p.id == collected->id)
                ev = p.ev;
        buildPyramid(&project->image16, 0);
        workspace->setImage(project->image16, getFileName(collected->path) + QStringLiteral(" (")
                                                  + QString::number(ev, 'f', 2) + QStringLiteral(" EV)"));
        end->outcome = 1;
    } else {
        workspace->setImage(project->hdrImage, QStringLiteral("HDR"));
        end->outcome = 2;
        updateImageList(true);
    }

    if (s.failedPhotos.isEmpty()) {
        const int ref = project->referencePhoto;
        const int refId = ref >= 0 && ref < project->photos.size() ? project->photos.at(ref).id : s.firstPhotoId;
        if (refId == s.firstPhotoId || s.addedFiles.size() == 1)
            imageItemChanged(s.firstPhotoId, true, false);
        else
            imageItemChanged(refId, false, true);
        workspace->redraw(false);
    }
    updateImageInfo();
    photoSpaceButton->setToolTip(QStringLiteral("<html>") + project->inputProfileInfo + QStringLiteral("</html>"));
    monitorProfileButton->setToolTip(QStringLiteral("<html>") + project->monitorProfileInfo + QStringLiteral("</html>"));
}

void mainWindow::finishPhotoPass(const photoPassEnd_t& end)
{
    const bool batch = project->batchActive;
    // The window may close while one of these boxes waits: the rest are
    // not shown, and nothing is handed on.
    const bool& closing = loadingState.stopRequested;
    auto box = [this, &closing](int type, const QString& id, const QString& text) {
        if (!closing)
            showBox(this, type, id, text);
    };
    for (const QString& text : end.errors)
        box(styledMessageBox::Error, QString(), text);
    for (const QString& text : end.warnings)
        box(styledMessageBox::Warning, QStringLiteral("{D74F99B3-D0C2-472E-8672-614C1BBC1C1A}"), text);
    if (!end.failed.isEmpty())
        box(styledMessageBox::Error, QString(), end.failed);
    if (!end.evNotice.isEmpty())
        box(styledMessageBox::Warning, QStringLiteral("{49AB581A-E6D8-4A46-9F6F-A5FCB624BE8B}"), end.evNotice);
    if (!end.notice.isEmpty()) {
        if (batch)
            addToBatchLog(3, end.notice);
        else
            box(styledMessageBox::Warning, QStringLiteral("{15293C88-1CCF-44C5-8ECF-39617915B5BC}"), end.notice);
    }
    evWarningShown = false;
    // The photo colour space is forced while it is not "as embedded".
    if (!batch && globalOptions && globalOptions->colorManagementInputProfile != 0)
        box(styledMessageBox::Warning, QStringLiteral("{FB869170-AF5F-401A-91AF-5D11769940B3}"),
            tr("The photo's color space is forced. It's ok if it's intended. If not, please change the settings "
               "to use the photo's embedded color space (Settings->Color settings->Photo color space)."));
    if (!project->photos.isEmpty()) {
        const int ref = project->referencePhoto;
        if (ref >= 0 && ref < project->photos.size())
            imageItemChanged(project->photos.at(ref).id, false, true);
        workspace->redraw(false);
    } else if (!project->hdrPresent) {
        // Nothing was loaded: the view is empty again and says so.
        workspace->canvas->emptyHint = true;
        workspace->clearImage();
    }
    setControlsEnabled(true);

    // Photos of a project file: the project loader goes on.
    if (end.format != FILETYPE_PROJECT && !closing) {
        // An unattended run never merges what is left of the photos it was
        // given as if they were all: the task or the run fails, by name.
        if (!end.failedPaths.isEmpty() && batch) {
            logMessage("%s: Exit batch job task\n", "addImagesFinished");
            batchStepResult = 1;
            batchLoop.exit(1);
        } else if (!end.failedPaths.isEmpty() && commandLineParams.autoProcess && end.outcome != 0) {
            finishUnattendedRun(false, tr("Failed to load") + QStringLiteral(": ")
                                           + lostPhotosText(end.failedPaths, end.failedReasons) + QStringLiteral("."));
        } else if (end.outcome == 1) {
            handOff(QStringLiteral("showGenerateHDR(1)"), [this]() { showGenerateHDR(true); });
        } else if (end.outcome == 2) {
            handOff(QStringLiteral("toneMappingPrepare"), [this]() { toneMappingPrepare(); });
        } else if (batch) {
            logMessage("%s: Exit batch job task\n", "addImagesFinished");
            batchStepResult = 1;
            batchLoop.exit(1);
        } else if (commandLineParams.autoProcess) {
            // Every photo lost goes with its reason (a cut file, a store that cannot write).
            QString why = end.errors.isEmpty() ? QString() : end.errors.first();
            why.replace(QLatin1String("<br>"), QLatin1String(" "));
            if (!end.failedPaths.isEmpty())
                why = tr("Failed to load") + QStringLiteral(": ")
                      + lostPhotosText(end.failedPaths, end.failedReasons) + QStringLiteral(".");
            finishUnattendedRun(false, why.isEmpty() ? tr("No photo was loaded.")
                                                     : tr("No photo was loaded.") + " " + why.simplified());
        }
    }
    projectFileState()->parts->addingPhotos.store(false);
    project->rawOptions->freeBuffers();
    if (auto* fits = dynamic_cast<fitsLoadOptions*>(project->fitsOptions))
        fits->freeBuffers();
}
