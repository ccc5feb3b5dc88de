/*
 * Runs the last stage of an HDR generation or LDR enhancement on the stage's thread, with finished
 * emitted once on every path. generateHDR_function can rebuild the anti-ghost maps, runs the
 * merge, and for a True HDR merge saves the result. It picks the writer by file suffix, from a set
 * that tests may replace, and then preprocesses, denoises and builds the pyramid of the HDR image.
 * It ends by refreshing the preview and thumbnail and setting the project's result flags.
 * generateLDR_function does the same post-processing for a single image. previewRenderBusy is held
 * for the heavy parts, and an abort clears the result flags.
 */
#include "hdr/generatehdrworker.h"

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/kernels/downsample.h"
#include "core/project.h"
#include "formats/imagesaver.h"
#include "formats/openexr.h"
#include "formats/rgbe.h"
#include "formats/tiffwriter.h"
#include "hdr/deghost.h"

#include <atomic>
#include <memory>

namespace {

hdrFileWriters_t realWriters()
{
    hdrFileWriters_t w;
    w.radiance = saveRadianceRGBE;
    w.openExr = saveOpenEXR;
    w.tiff = saveTIFF;
    return w;
}

// Copied from the test's struct, so the caller's copy need not outlive the call; writersReplaced
// chooses between this copy and realWriters.
hdrFileWriters_t writersForTests;
std::atomic<bool> writersReplaced{ false };

// Holds previewRenderBusy for a scope, whatever path leaves it.
class previewBusyGuard {
public:
    // Sets the flag on entry and clears it on leaving, by return or by exception.
    previewBusyGuard() { previewRenderBusy.exchange(1); }
    ~previewBusyGuard() { previewRenderBusy.exchange(0); }
    previewBusyGuard(const previewBusyGuard&) = delete;
    previewBusyGuard& operator=(const previewBusyGuard&) = delete;
};

// Marks that no HDR or LDR result, and no tone-mapping buffers, are ready.
void clearResultState(processingProject* p)
{
    p->hdrPresent = false;
    p->ldrPresent = false;
    p->hdrUpToDate = false;
    p->tmBuffersReady = false;
}

} // namespace

void setHdrFileWritersForTests(const hdrFileWriters_t* writers)
{
    // Null leaves the copy untouched but clears the flag, so realWriters is used again.
    if (writers != nullptr)
        writersForTests = *writers;
    writersReplaced = writers != nullptr;
}

generateHDRworker::generateHDRworker(QObject* dialog, processingProject* project, bool defringe,
                                     bool defringeStrongerOnBorders, int lensCorrectionMode, double evShift,
                                     double gamma, bool loadedHdr, bool denoise, int denoiseStrength,
                                     int denoiseSoftness, int denoiseColors, int method, int selectivity,
                                     int smartMergeStrength, bool ghostRemoval, int antiGhostingMode,
                                     bool ghostRepair, int ghostSmoothness, bool saveHdr, const QString& hdrPath,
                                     bool previewMode, void* hdrTransform, const double* primaries,
                                     int rejectBrightest, int rejectDarkest)
    : QObject(nullptr),
      dialog(dialog),
      hdrTransform(hdrTransform),
      gamma(gamma),
      project(project),
      loadedHdr(loadedHdr),
      defringe(defringe),
      defringeStrongerOnBorders(defringeStrongerOnBorders),
      lensCorrectionMode(lensCorrectionMode),
      denoise(denoise),
      denoiseStrength(denoiseStrength),
      denoiseSoftness(denoiseSoftness),
      denoiseColors(denoiseColors),
      method(method),
      rejectBrightest(rejectBrightest),
      rejectDarkest(rejectDarkest),
      selectivity(selectivity),
      smartMergeStrength(smartMergeStrength),
      ghostRemoval(ghostRemoval),
      antiGhostingMode(antiGhostingMode),
      ghostRepair(ghostRepair),
      ghostSmoothness(ghostSmoothness),
      // Only a True HDR merge writes an HDR file.
      saveHdr(saveHdr && method == 0),
      hdrPath(hdrPath),
      previewMode(previewMode),
      evShift(evShift)
{
    // Eight values are copied; without primaries, all eight are 0.
    for (int i = 0; i < 8; ++i)
        this->primaries[i] = primaries != nullptr ? primaries[i] : 0.0;
}

generateHDRworker::~generateHDRworker()
{
    // A TIFF its caller never took: nothing of it stays.
    removeTemporary(hdrTiffTemporary);
}

void generateHDRworker::generateHDR_function()
{
    errorText.clear();
    if (project == nullptr) {
        emit finished(false);
        return;
    }
    processingProject* pr = project;
    // The merge replaces the HDR image, and the healing in it with it.
    pr->hdrHealed = pr->hdrFromProjectFile = false;

    if (ghostRemoval) {
        auto deghost = std::make_unique<deghostWorker>(pr, int(ghostSmoothness));
        // Slot 3 of each photo is closed before makeAntiGhostMasks(true) writes the new full-size
        // maps into it.
        for (imageInfo_t& photo : pr->photos)
            pr->closeTempFile(&photo, 3);
        deghost->makeAntiGhostMasks(true);
    }

    bool merged;
    {
        previewBusyGuard busy;
        merged = generateHDR_core();
    }
    // Checked after the merge so an abort never reaches the save.
    if (!merged || hdrGenerationAbort.load()) {
        clearResultState(pr);
        emit finished(false);
        return;
    }

    float* hdrBuffer = static_cast<float*>(pr->hdrImage.levels[0].data);
    // The file holds the merge output; HDRpreprocess, noiseFiltering and buildPyramid run only
    // after it is written.
    if (saveHdr) {
        const hdrFileWriters_t writers = writersReplaced ? writersForTests : realWriters();
        const bool normalize = globalOptions != nullptr && globalOptions->savingResultHdrNormalize;
        imageSaver saver;
        const QString suffix = getFileSuffix(hdrPath).toLower();
        int ok = 0;
        // Cleared first, so saveFailureReason below reflects this save alone.
        clearSaveFailure();
        if (suffix == "hdr") {
            ok = writers.radiance(&saver, hdrPath, hdrTransform, pr->width, pr->height, hdrBuffer, minHDR, maxHDR,
                                  normalize, primaries);
        } else if (suffix == "exr") {
            ok = writers.openExr(&saver, hdrPath, hdrTransform, pr->width, pr->height, hdrBuffer, minHDR, maxHDR,
                                 normalize, primaries);
        } else {
            // Float samples (4 bytes), Deflate or no compression, 300 dots per inch, RGB.
            const int compression =
                globalOptions != nullptr && globalOptions->savingResultHdrFormatTiffCompression ? 2 : 0;
            // With a caller that tags it, the file waits under a name of its
            // own in the held folder; the caller renames it over hdrPath.
            const QString file = tagTiffBeforeRename ? makeTemporaryBeside(hdrPath) : hdrPath;
            // An empty name from makeTemporaryBeside counts as a failed save.
            ok = file.isEmpty() ? 0
                                : writers.tiff(&saver, file, hdrTransform, hdrBuffer, pr->width, pr->height, minHDR,
                                               maxHDR, 4, compression, 300, normalize, 0);
            if (tagTiffBeforeRename) {
                // The synced temporary is kept in hdrTiffTemporary for the caller; a failed one is
                // removed at once.
                ok = ok && syncFile(file);
                if (ok)
                    hdrTiffTemporary = file;
                else
                    removeTemporary(file);
            }
        }
        hdrSaved = ok != 0;
        hdrSaveFailure = ok != 0 ? QString() : saveFailureReason();
    }

    {
        previewBusyGuard busy;
        HDRpreprocess();
        noiseFiltering();
        buildPyramid(&pr->hdrImage, 0);
    }
    if (hdrGenerationAbort.load()) {
        clearResultState(pr);
        emit finished(false);
        return;
    }

    // Refreshes the HDR record's preview by downsampling the result by the preview divisor.
    if (pr->hdrRecord.preview16 != nullptr && pr->previewDivisor > 0)
        downsampleFloatImage(pr->previewDivisor, false, pr->width, pr->height, hdrBuffer, pr->hdrRecord.preview16,
                             2.0);
    pr->generateThumbnail(&pr->hdrRecord);
    pr->hdrPresent = true;
    pr->ldrPresent = false;
    pr->hdrUpToDate = true;
    emit finished(true);
}

void generateHDRworker::generateLDR_function()
{
    errorText.clear();
    if (project == nullptr) {
        // Unlike generateHDR_function, finished carries true even without a project or after an
        // abort; only the project's flags show the outcome.
        emit finished(true);
        return;
    }
    project->hdrHealed = project->hdrFromProjectFile = false;
    {
        previewBusyGuard busy;
        LDRpreprocess();
        noiseFiltering();
        buildPyramid(&project->hdrImage, 0);
    }
    project->hdrPresent = false;
    project->ldrPresent = true;
    project->hdrUpToDate = false;
    // The result flags set just above are withdrawn when the run was aborted.
    if (hdrGenerationAbort.load()) {
        project->ldrPresent = false;
        project->tmBuffersReady = false;
    }
    // An abort only clears the result; the dialog reads the state itself.
    emit finished(true);
}

int generateHDRworker::getAntiGhostingMode()
{
    return antiGhostingMode;
}
