/*
 * Gives the window hooks that project save and load call a base behaviour with no window: each
 * hook either records its input in a public field, reads or writes the project's own fields, or
 * logs. currentOptions starts from the options applyOptions last stored and overlays the project's
 * live align, lens, defringe and panorama state. A save after a load therefore writes the loaded
 * header as the project has since changed it. Layer slots are shared with the project: addLayer
 * marks project->layerInUse, while the names stay here. A caller presets the answer fields (file
 * names, embed choices) before a save or load and reads the record fields afterwards.
 */
#include "workflow/projectparts.h"

#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/project.h"

void lensKindComboState(int kind, int* index, bool* enabled)
{
    // Kind 3 gives index 2 and enabled; kind 0, kind 8 or a negative kind gives index 4 and
    // disabled.
    if (kind >= 1 && kind <= 7) {
        *index = kind - 1;
        *enabled = true;
    } else {
        *index = 4;
        *enabled = false;
    }
}

projectWindowParts::projectWindowParts(processingProject* project) : project(project) {}

projectWindowParts::~projectWindowParts() = default;

projectOptions_t projectWindowParts::currentOptions(int)
{
    // Starts from the recorded options, so every field the project does not hold comes back as the
    // last applyOptions left it; the photo count is ignored.
    projectOptions_t o = options;
    // With no project, the record is returned unchanged.
    if (project) {
        o.autoAlign = project->aligned ? 1 : 0;
        o.lensCorrectionKind = uint8_t(project->lensCorrectionKind);
        o.defringe = project->defringeApplied ? 1 : 0;
        o.panorama = project->panoramaMode ? 1 : 0;
    }
    return o;
}

void projectWindowParts::applyOptions(const projectOptions_t& o, int)
{
    options = o;
    // Kind 2, for example, gives index 1 and enabled.
    lensKindComboState(o.lensCorrectionKind, &lensKindIndex, &lensKindEnabled);
    // Any positive kind counts as automatic, even one above 7. Kind 9 gives lensAutomatic true
    // while lensKindEnabled is false.
    lensAutomatic = o.lensCorrectionKind > 0;
    // A load always clears this choice, whatever the header held.
    saveOutputHdr = false;
}

QString projectWindowParts::layerName(int layer)
{
    // A layer outside the slots gives an empty name rather than indexing past layerNames.
    return layer >= 0 && layer < projectLayerSlots ? layerNames[layer] : QString();
}

int projectWindowParts::addLayer()
{
    if (!project)
        return -1;
    // Starts at slot 1, so slot 0 is never handed out here. The first free slot is marked in use
    // on the project and returned. With slots 1 and 3 in use it returns 2.
    for (int u = 1; u < projectLayerSlots; ++u) {
        if (!project->layerInUse[u]) {
            project->layerInUse[u] = true;
            return u;
        }
    }
    // Reached with no project, or when every slot from 1 up is in use.
    return -1;
}

void projectWindowParts::setLayerName(int layer, const QString& name)
{
    // A layer outside the slots is ignored silently.
    if (layer >= 0 && layer < projectLayerSlots)
        layerNames[layer] = name;
}

bool projectWindowParts::holdsLoadedMasks() const
{
    // True as soon as one layer holds a non-empty mask; false when all are empty.
    for (const std::vector<uint8_t>& mask : loadedMasks)
        if (!mask.empty())
            return true;
    return false;
}

void projectWindowParts::dropLoadedMasks()
{
    for (std::vector<uint8_t>& mask : loadedMasks)
        std::vector<uint8_t>().swap(mask);
    // The size is reset together with the masks, so no size outlives them.
    loadedMaskWidth = loadedMaskHeight = 0;
}

void projectWindowParts::addHistoryStart(int, double) {}
void projectWindowParts::clearHistory() {}
void projectWindowParts::updateLayerThumbnails() {}
void projectWindowParts::skipDisabledHistoryItems() {}
void projectWindowParts::applySettingsToControls(tmSettings_t*, int) {}
void projectWindowParts::doToneMapping(bool) {}
void projectWindowParts::syncHistogramPoints() {}

bool projectWindowParts::pluginMode()
{
    return pluginRun;
}

void projectWindowParts::setControlsEnabled(bool enabled)
{
    controlsEnabled = enabled;
}

void projectWindowParts::newProject(bool, bool)
{
    // Only the project is cleaned up: both flags are ignored, and the names, masks and records
    // kept here stay.
    if (project)
        project->cleanupProject();
}

void projectWindowParts::addImages(const QStringList& names, const QList<bvpx_imageData_t>&)
{
    // The photo-adding step comes with the workflow; until then nothing loads.
    logMessage("%s: %d photos not added\n", "addImages", int(names.size()));
    // Clearing addingPhotos on this path too keeps the rule the header sets for every path;
    // abandonLoad is left as it was.
    addingPhotos.store(false);
}

void projectWindowParts::setPhotoEV(int index, double ev)
{
    // A negative or too-large index, or no project, changes nothing.
    if (project && index >= 0 && index < project->photos.size())
        project->photos[index].ev = ev;
}

void projectWindowParts::evChanged() {}

void projectWindowParts::hdrLoaded()
{
    hdrShown = true;
}

void projectWindowParts::showGenerateHDR()
{
    generateHdrShown = true;
}

void projectWindowParts::updateThumbnails() {}
void projectWindowParts::startProgress() {}

void projectWindowParts::finishProgress()
{
    // Only the atomic progress count is reset to 0.
    progressCurrent.store(0);
}

void projectWindowParts::showBefore() {}

void projectWindowParts::batchSaved(const QString& fileName)
{
    // Logs the file's absolute native form, encoded as UTF-8.
    logMessage("%s: %s\n", "Saved as", absoluteNativePath(fileName).toUtf8().constData());
}

QString projectWindowParts::askSaveFileName(const QString& startPath, const QString&)
{
    // Records where the dialog would start and returns the preset answer; an empty answer reads as
    // cancelled.
    fileStartPath = startPath;
    return saveFileAnswer;
}

QString projectWindowParts::askOpenFileName(const QString& startFolder, const QString&)
{
    fileStartPath = startFolder;
    return openFileAnswer;
}

bool projectWindowParts::askEmbedOptions(int, bool hdrAvailable, bool inputsAvailable, bool* embedPhotos,
                                         bool* embedHdr)
{
    // Counts each offer. A choice is granted only when both its answer and its availability are
    // true: embedPhotosAnswer true with no inputs gives false. When neither is granted, the false
    // return makes the call look cancelled.
    ++embedOffers;
    *embedPhotos = embedPhotosAnswer && inputsAvailable;
    *embedHdr = embedHdrAnswer && hdrAvailable;
    return *embedPhotos || *embedHdr;
}

QString projectWindowParts::makeMetadataCarrier(int i)
{
    logMessage("%s: no metadata carrier for photo %d\n", "makeMetadataCarrier", i);
    return QString();
}
