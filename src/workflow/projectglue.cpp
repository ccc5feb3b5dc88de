/*
 * Carries out project saves and loads for the main window. A save asks saveProjectOpts what to
 * embed, takes a snapshot on the GUI thread with takeProjectSnapshot, and lets saveProjectWorker
 * write it on another thread. A load keeps the open file and header in projectFileState_t;
 * loadProjectWorker waits until photos are added, then reads the ghost mask and HDR image, and
 * restoreProjectLayers and remapGhostMaskCodes finish the job. The open FILE passes from step to
 * step and is released by closeLoadFile, which the state's destructor also calls.
 */
#include "workflow/projectglue.h"

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/kernels/downsample.h"
#include "core/project.h"
#include "workflow/projectparts.h"
#include "presets/settingsfile.h"
#include "widgets/numberspinbox.h"
#include "widgets/styledmessagebox.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QVBoxLayout>

#include <cstring>
#include <vector>

// ------------------------------------------------------------ state and workers

projectFileState_t::projectFileState_t(QObject* parent) : QObject(parent) {}

// Closing here means a load that never reached its finishing step still releases its file.
projectFileState_t::~projectFileState_t()
{
    closeLoadFile();
}

void projectFileState_t::closeLoadFile()
{
    // The pointer is nulled after closing, so calling this again does nothing.
    if (loadFile)
        fclose(loadFile);
    loadFile = nullptr;
    loadFileSize = 0;
}

saveProjectWorker::saveProjectWorker(const QString& fileName, bool embedHdr, bool embedPhotos)
    : fileName(fileName), embedHdr(embedHdr), embedPhotos(embedPhotos)
{
}

void saveProjectWorker::doSaveProject()
{
    // The failure record is cleared first so a reason from an earlier save is not reported for
    // this one; both fields are set before finished is emitted.
    clearSaveFailure();
    success = writeProjectFile(snapshot);
    failureReason = success ? QString() : saveFailureReason();
    emit finished();
}

loadProjectWorker::loadProjectWorker(const QString& fileName, processingProject* project, projectFileState_t* state)
    : fileName(fileName), project(project), state(state)
{
}

void loadProjectWorker::doLoadProject()
{
    logMessage("%s #1\n", "doLoadProject");
    success = false;
    projectWindowParts* parts = state->parts.get();
    // Polls every 250 ms while photos are still being added, because the blobs are read into
    // buffers the photos size; setting abandonLoad ends the wait and the load with success false.
    while (parts->addingPhotos.load() && !parts->abandonLoad.load())
        QThread::msleep(250);
    if (parts->abandonLoad.load()) {
        emit finished();
        return;
    }
    // The busy cursor is asked for only once reading actually starts.
    emit busyCursor();
    success = loadProjectBlobs(state->loadFile, state->loadFileSize, state->loadHeader, project);
    emit finished();
}

// ------------------------------------------------------------ options dialog

saveProjectOpts::saveProjectOpts(QWidget* parent, int photoCount)
    : styledDialog(parent, false, false, true, false, false), photoCount(photoCount)
{
    setModal(true);
    setWindowTitle(tr("Save project"));
    // Sizes follow the display scale factor, 1.0 when no global options exist.
    const double s = globalOptions ? globalOptions->scaleDPI : 1.0;
    setMinimumWidth(int(300 * s));
    auto* outer = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Embed into the project file"), this);
    auto* groupLayout = new QVBoxLayout(group);
    inputImages = new QCheckBox(tr("Input images"), group);
    hdrImage = new QCheckBox(tr("Generated HDR image"), group);
    groupLayout->addWidget(inputImages);
    groupLayout->addWidget(hdrImage);
    outer->addWidget(group);
    hdrLossNote = new QLabel(this);
    hdrLossNote->setWordWrap(true);
    hdrLossNote->hide();
    outer->addWidget(hdrLossNote);
    auto* row = new QHBoxLayout();
    row->addStretch();
    saveButton = new QPushButton(tr("Save"), this);
    cancelButton = new QPushButton(tr("Cancel"), this);
    row->addWidget(saveButton);
    row->addWidget(cancelButton);
    outer->addLayout(row);
    // The boxes start from the stored choices; without global options inputs are embedded and the
    // HDR image is not.
    inputImages->setChecked(globalOptions ? globalOptions->misc.saveInputsInProject : true);
    hdrImage->setChecked(globalOptions ? globalOptions->misc.saveHdrDataInProject : false);
    connect(inputImages, &QCheckBox::clicked, this, &saveProjectOpts::checkValid);
    connect(hdrImage, &QCheckBox::clicked, this, &saveProjectOpts::checkValid);
    // clicked comes only from the user, never from setChecked, so hdrClicked tells a user click
    // from keepHdr checking the box; toggled fires for both and keeps the note current.
    connect(hdrImage, &QCheckBox::clicked, this, [this]() { hdrClicked = true; });
    connect(hdrImage, &QCheckBox::toggled, this, [this]() { showHdrLossNote(); });
    connect(saveButton, &QPushButton::clicked, this, &saveProjectOpts::acceptSlot);
    makeAcceptDefault(saveButton);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Run once so the Save button matches the boxes' starting state.
    checkValid();
}

void saveProjectOpts::checkValid()
{
    // A save that embeds nothing at all is not allowed.
    saveButton->setEnabled(inputImages->isChecked() || hdrImage->isChecked());
}

void saveProjectOpts::keepHealing()
{
    keepHdr(tr("The healing will not be kept: it is stored only in the generated HDR image."));
}

void saveProjectOpts::keepLoadedHdr()
{
    keepHdr(tr("The HDR image of the opened project, with any healing in it, will not be kept."));
}

void saveProjectOpts::keepHdr(const QString& note)
{
    keepingHdr = true;
    hdrLossNote->setText(note);
    // The box is checked only when enabled and still unchecked, and hdrCheckedToKeep records that
    // the dialog, not the user, checked it.
    if (hdrImage->isEnabled() && !hdrImage->isChecked()) {
        hdrImage->setChecked(true);
        hdrCheckedToKeep = true;
    }
    showHdrLossNote();
    checkValid();
}

void saveProjectOpts::showHdrLossNote()
{
    // The note shows only while the HDR image must be kept and its box is unchecked.
    hdrLossNote->setVisible(keepingHdr && !hdrImage->isChecked());
    // The dialog takes its natural size again, with or without the line.
    if (isVisible()) {
        layout()->activate();
        adjustSize();
    }
}

void saveProjectOpts::acceptSlot()
{
    // More than three embedded inputs asks for confirmation; answering No returns and leaves the
    // dialog open.
    if (inputImages->isChecked() && photoCount > 3) {
        styledMessageBox box(this, styledMessageBox::Confirmation,
                             tr("Do you really want to embed all %1 input images in the project file? The file size "
                                "will be very big and saving will take a while.")
                                 .arg(photoCount),
                             styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
    }
    if (globalOptions) {
        // A box checked only to keep the HDR image is this save's choice, not the user's default.
        if (hdrImage->isEnabled() && (!hdrCheckedToKeep || hdrClicked))
            globalOptions->misc.saveHdrDataInProject = hdrImage->isChecked();
        // Disabled boxes store nothing, so a choice this dialog did not offer leaves the stored
        // default as it was.
        if (inputImages->isEnabled())
            globalOptions->misc.saveInputsInProject = inputImages->isChecked();
    }
    accept();
}

void saveProjectOpts::showEvent(QShowEvent* event)
{
    // Only shows the program requests recheck the button and move focus to Save; spontaneous shows
    // from the window system leave focus alone.
    if (!event->spontaneous()) {
        checkValid();
        saveButton->setFocus(Qt::OtherFocusReason);
    }
    styledDialog::showEvent(event);
}

// ------------------------------------------------------------ snapshot

bool projectHoldsMergedHdr(const processingProject* project)
{
    // A project of one photo, or one whose first photo is itself an HDR image, holds no merged
    // HDR.
    return project != nullptr && project->hdrPresent && project->photos.size() >= 2
           && !project->photos.first().isHdr;
}

QString projectFileNameWithSuffix(const QString& name)
{
    // The check ignores case: "a.BVPX" stays as it is, while "a.bvp" becomes "a.bvp.bvpx".
    if (getFileSuffix(name).toLower() == QLatin1String("bvpx"))
        return name;
    return name + QStringLiteral(".bvpx");
}

bool projectHdrStale(const processingProject* project)
{
    return projectHoldsMergedHdr(project) && !project->hdrUpToDate;
}

projectSaveSnapshot_t takeProjectSnapshot(processingProject* project, projectWindowParts* parts,
                                          const QString& fileName, bool embedPhotos, bool embedHdr,
                                          const QHash<int, double>& mergedEVs)
{
    projectSaveSnapshot_t s;
    s.fileName = fileName;
    s.width = project->width;
    s.height = project->height;
    s.embedPhotos = embedPhotos;
    s.embedHdr = embedHdr;
    s.progress = true;
    // Photos beyond the file format's slot count are left out of the save.
    const int count = std::min(int(project->photos.size()), projectPhotoSlotsVer4);
    for (int i = 0; i < count; ++i) {
        const imageInfo_t& photo = project->photos[i];
        projectSavePhoto_t p;
        p.path = photo.path;
        // Depth class 2 is 16-bit; JPEG 2000 photos carry their precision (16).
        p.fineQuantisation = photo.isRaw || photo.depthClass == 2 || photo.depthClass == 16;
        p.ev = photo.ev;
        // A photo with no recorded merge EV for its id falls back to its current EV.
        p.mergedEV = mergedEVs.value(photo.id, photo.ev);
        p.shownEV = photo.evShown;
        p.ticked = photo.inUse;
        p.id = photo.id;
        // The carrier is included only when it was already written to the session folder.
        const QString carrier = project->sessionPath + QStringLiteral("/dummy_%1.jpg").arg(i);
        if (fileExists(carrier))
            p.carrierPath = carrier;
        s.photos.append(p);
    }
    // The worker reads the photos' temporary files itself; nothing else
    // touches them while the controls are disabled.
    s.readPhoto = [project](int i, uint16_t* samples) {
        pyramid_t view;
        // The pyramid serves only as a view: its first level's data is pointed at the caller's
        // samples, so readFromTempFile fills that buffer directly.
        if (!makePyramid(&view, project->width, project->height, 1, pyramidTypeU16, 3, false))
            return false;
        view.levels[0].data = samples;
        view.levels[0].pixelCount = uint64_t(project->width) * uint64_t(project->height);
        // An index past the current photos fails instead of reading.
        const bool ok = i < project->photos.size() && project->readFromTempFile(&project->photos[i], 0, &view);
        initPyramid(&view, false);
        return ok;
    };
    const pyramidLevel_t& ghost = project->ghostMask.levels[0];
    // An empty ghost mask leaves the snapshot's mask pointer unset.
    if (ghost.data && ghost.width > 0 && ghost.height > 0) {
        s.ghostMask = static_cast<const uint8_t*>(ghost.data);
        s.ghostMaskWidth = ghost.width;
        s.ghostMaskHeight = ghost.height;
    }
    s.options = parts->currentOptions(count);
    for (int j = 0; j < projectLayerSlots; ++j) {
        projectSaveLayer_t& layer = s.layers[j];
        // Layer 0 is always saved; other slots are saved only when in use.
        layer.inUse = j == 0 || project->layerInUse[j];
        if (!layer.inUse)
            continue;
        layer.name = parts->layerName(j);
        layer.opacity = project->layerSettings[j].layerOpacity;
        layer.settings = project->layerSettings[j];
        // The snapshot holds pointers into the project's buffers, not copies, so those buffers
        // must stay unchanged until the worker ends.
        layer.mask = static_cast<const uint8_t*>(project->layerMasks[j].levels[0].data);
    }
    const pyramidLevel_t& hdr = project->hdrImage.levels[0];
    // The HDR image is included only when its full level matches the project size.
    if (hdr.data && hdr.width == project->width && hdr.height == project->height)
        s.hdrImage = static_cast<const float*>(hdr.data);
    s.hdrStale = projectHdrStale(project);
    return s;
}

// ------------------------------------------------------------ load steps

bool loadProjectBlobs(FILE* file, int64_t fileSize, const project_header_ver_4_t& h, processingProject* project)
{
    const char* fn = "doLoadProject";
    // A ghost mask of a size other than the project's is skipped with a log line and is not
    // counted as a failure.
    if (h.ghostMaskOffset != 0) {
        pyramidLevel_t& ghost = project->ghostMask.levels[0];
        if (ghost.data && h.ghostMaskWidth == ghost.width && h.ghostMaskHeight == ghost.height) {
            const uint64_t size = uint64_t(ghost.width) * uint64_t(ghost.height);
            if (fseeko(file, off_t(h.ghostMaskOffset), SEEK_SET) != 0) {
                logMessage("%s: Failed while loading ghost mask #1.\n", fn);
                return false;
            }
            if (!readProjectBlob(file, fileSize, h.ghostMaskOffset, h, ghost.data, size)) {
                logMessage("%s: Failed while loading ghost mask #2.\n", fn);
                return false;
            }
        } else {
            logMessage("%s: Bad sub size (%dx%d / %dx%d).\n", fn, h.ghostMaskWidth, h.ghostMaskHeight, ghost.width,
                       ghost.height);
        }
    }
    // No stored HDR image counts as success: the project is merged again instead.
    if (h.hdrOffset == 0 || h.hdrNotStored != 0)
        return true;
    pyramidLevel_t& hdr = project->hdrImage.levels[0];
    // 12 bytes per pixel, three floats: a 100×50 project needs 60,000 bytes, and a buffer holding
    // fewer fails.
    const uint64_t expected = uint64_t(project->width) * uint64_t(project->height) * 12;
    if (!hdr.data || project->width <= 0 || project->height <= 0 || hdr.pixelCount * 12 < expected) {
        logMessage("%s: Failed while loading HDR image #1.\n", fn);
        return false;
    }
    if (!readProjectBlob(file, fileSize, h.hdrOffset, h, hdr.data, expected)) {
        logMessage("%s: Failed while loading HDR image #2.\n", fn);
        return false;
    }
    // Only full size is stored: the smaller levels (the preview histogram and
    // clip values, the preset and LUT thumbnails) and the strip's preview are
    // made from it here, as a merge makes them.
    buildPyramid(&project->hdrImage, 0);
    // The strip preview is made only when the record has a preview buffer and the divisor is
    // positive.
    if (project->hdrRecord.preview16 && project->previewDivisor > 0)
        downsampleFloatImage(project->previewDivisor, false, project->width, project->height,
                             static_cast<const float*>(hdr.data), project->hdrRecord.preview16, 2.0);
    return true;
}

bool restoreProjectLayers(FILE* file, int64_t fileSize, const project_header_ver_4_t& h, processingProject* project,
                          projectWindowParts* parts)
{
    const char* fn = "loadProjectFinished";
    bool success = true;
    int u = 0;
    // Without its HDR image the project is merged again, and the merge's
    // stages clear the masks: a copy at the saved size waits for its end
    // (putBackLoadedMasks). Photos of another size leave the layers empty
    // until a merge gives the saved size.
    parts->dropLoadedMasks();
    // The same test as in loadProjectBlobs: true when no HDR image was read.
    const bool mergedAgain = h.hdrOffset == 0 || h.hdrNotStored != 0;
    const bool savedSize = project->width == h.width && project->height == h.height;
    if (mergedAgain) {
        parts->loadedMaskWidth = h.width;
        parts->loadedMaskHeight = h.height;
    }
    // Layer 0 is never added, as it always exists; higher slots without a mask offset are skipped,
    // and the header's slot count is capped at projectLayerSlots.
    for (int j = 0; j < h.layerSlotCount && j < projectLayerSlots; ++j) {
        if (j >= 1 && h.layerMaskOffsets[j] == 0)
            continue;
        if (j >= 1) {
            // u follows the index addLayer returns, which can differ from j when slots were
            // skipped; a failed add skips that slot's settings and history too.
            const int added = parts->addLayer();
            if (added < 0) {
                logMessage("%s: Failed while loading layer %d #1.\n", fn, u + 1);
                success = false;
                continue;
            }
            u = added;
            pyramid_t& mask = project->layerMasks[u];
            const uint64_t size = uint64_t(project->width) * uint64_t(project->height);
            if (mergedAgain && !savedSize) {
                // No merge is larger than its photos.
                std::vector<uint8_t>& kept = parts->loadedMasks[u];
                const uint64_t saved = uint64_t(h.width) * uint64_t(h.height);
                // A saved mask larger than the photos leaves kept empty, which counts as a
                // failure; a 4000×3000 mask with 6000×4000 photos keeps 12,000,000 bytes.
                if (saved <= size)
                    kept.resize(size_t(saved));
                if (kept.empty()) {
                    logMessage("%s: Failed while loading layer %d #1.\n", fn, u);
                    success = false;
                } else if (!readProjectBlob(file, fileSize, h.layerMaskOffsets[j], h, kept.data(), kept.size())) {
                    logMessage("%s: Failed while loading layer %d #2.\n", fn, u);
                    kept.clear();
                    success = false;
                } else {
                    logMessage("%s: layer %d: mask saved at %dx%d, photos of %dx%d: kept for a merge of the saved "
                               "size\n",
                               fn, u, h.width, h.height, project->width, project->height);
                }
                // The live mask is cleared, so nothing of the wrong size shows before the merge
                // puts the kept copy back.
                if (mask.levels[0].data)
                    clearPyramid(&mask, false);
            } else if (!mask.levels[0].data || mask.levels[0].pixelCount < size) {
                logMessage("%s: Failed while loading layer %d #1.\n", fn, u);
                success = false;
            } else if (!readProjectBlob(file, fileSize, h.layerMaskOffsets[j], h, mask.levels[0].data, size)) {
                logMessage("%s: Failed while loading layer %d #2.\n", fn, u);
                success = false;
            } else {
                // The smaller levels are rebuilt only when the mask has them.
                if (pyramidTotalLevels(&mask) > 1)
                    buildPyramid(&mask, 0);
                // When a merge will follow, a copy is kept, because the merge's stages clear the
                // masks.
                if (mergedAgain)
                    parts->loadedMasks[u].assign(static_cast<const uint8_t*>(mask.levels[0].data),
                                                 static_cast<const uint8_t*>(mask.levels[0].data) + size);
            }
            project->layerSettings[u].layerOpacity = h.layerOpacities[j];
            // The name is read up to 32 bytes, so a full field without a terminator stays bounded.
            parts->setLayerName(u, QString::fromUtf8(h.layerNames[j], int(strnlen(h.layerNames[j], 32))));
            project->layersMode = true;
        }
        // Settings are read for layer 0 too, where u is still 0.
        if (h.layerSettingsOffsets[j] != 0) {
            QByteArray bytes;
            // The result is the step that failed, or 0 on success; the parse below is logged as
            // step 4.
            const int step = readProjectSettingsBlob(file, fileSize, h.layerSettingsOffsets[j], &bytes);
            if (step != 0) {
                logMessage("%s: Failed while loading tone mapping settings %d #%d.\n", fn, u, step);
                success = false;
            } else {
                tmSettings_t* record = &project->layerSettings[u];
                if (readSettingsBytes(bytes, record, false) != 0) {
                    logMessage("%s: Failed while loading tone mapping settings %d #4.\n", fn, u);
                    success = false;
                } else {
                    parts->applySettingsToControls(record, 0);
                }
                // The preset link is dropped whether or not the parse succeeded.
                record->presetId = tmPresetIdNone;
            }
        }
        // Layer 0 clears the history; each added layer starts its own history with its opacity.
        if (j >= 1)
            parts->addHistoryStart(u, h.layerOpacities[j]);
        else
            parts->clearHistory();
    }
    parts->updateLayerThumbnails();
    parts->skipDisabledHistoryItems();
    return success;
}

void remapGhostMaskCodes(const project_header_ver_4_t& h, processingProject* project)
{
    pyramidLevel_t& ghost = project->ghostMask.levels[0];
    if (!ghost.data || ghost.width <= 0 || ghost.height <= 0)
        return;
    // Stored codes with no photo map to 0, as 0 itself does; only stored codes from 1 to 255 enter
    // the table.
    uint8_t table[256] = {};
    // Later photos win for a repeated stored code, as the pixel loop would.
    for (int k = 0; k < project->photos.size() && k < projectPhotoSlotsVer4; ++k) {
        const int stored = h.photoIds[k];
        if (stored > 0 && stored < 256)
            table[stored] = uint8_t(project->photos[k].ghostMaskCode());
    }
    // Each pixel is rewritten through the table: if slot 2 stored code 7 and that photo's code is
    // now 3, every pixel of 7 becomes 3.
    uint8_t* p = static_cast<uint8_t*>(ghost.data);
    const size_t n = size_t(ghost.width) * size_t(ghost.height);
    for (size_t i = 0; i < n; ++i)
        p[i] = table[p[i]];
}
