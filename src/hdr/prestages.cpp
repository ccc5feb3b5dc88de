// Stages 0 and 1 of HDR generation: automatic lens correction / defringe and
// automatic alignment, each run synchronously on the stage's thread.
#include "hdr/generatehdrworker.h"

#include <QList>

#include <algorithm>
#include <memory>

#include "align/alignmentworker.h"
#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "core/project.h"
#include "core/batchtask.h"
#include "hdr/ghostmask.h"
#include "hdr/prestages.h"
#include "lens/lenscalib.h"
#include "lens/lenscorrectionworker.h"
#include "lens/lenscrop.h"
#include "lens/lensdetect.h"
#include "lens/lensfundb.h"
#include "core/tonemap/selectivecurve.h"

namespace {

// A function-local static, so the hook exists before first use. It stays empty unless
// setLensStageHookForTests stored one, and then it applies to every later run.
std::function<void(lensCorrectionWorker&)>& lensHook()
{
    static std::function<void(lensCorrectionWorker&)> hook;
    return hook;
}

// Works the same way for the alignment stage and is set by setAlignStageHookForTests.
std::function<void(alignmentWorker&)>& alignHook()
{
    static std::function<void(alignmentWorker&)> hook;
    return hook;
}

// Switches every correction part off and resets the crop ratio to 1.0, leaving the record with
// nothing enabled.
void switchCalibOff(lensCalibData_t* c)
{
    c->lens.enabled = false;
    c->tca.enabled = false;
    c->vignetting.enabled = false;
    c->cropRatio = 1.0;
}

// Runs the correction engine over every photo; true when it succeeded.
bool runLensEngine(processingProject* project, bool autoCrop, const QRect& crop, bool stronger,
                   std::vector<double>* hue, std::vector<std::unique_ptr<lensCalibData_t>>& calib)
{
    // The engine lives only for this call. calib keeps ownership of the calibration data and hue
    // of the table, and both belong to the caller. Only the first lensCorrectionMaxPhotos entries
    // are handed over.
    lensCorrectionWorker engine;
    engine.autoCrop = autoCrop;
    engine.project = project;
    // The centre 0.5, 0.5 matches the centre that getCropRect is called with for the crop
    // rectangles.
    engine.lcCenterX = 0.5;
    engine.lcCenterY = 0.5;
    engine.cropLeft = crop.left();
    engine.cropRight = crop.right();
    engine.cropTop = crop.top();
    engine.cropBottom = crop.bottom();
    engine.strongerTowardsEdges = stronger;
    engine.hueTable = hue != nullptr ? hue->data() : nullptr;
    // 100 steps per degree matches the 36000 samples of defringeHueCurve over 360 degrees.
    engine.hueTableStepsPerDegree = 100;
    engine.defringeStrength = 2.0;
    for (size_t i = 0; i < calib.size() && i < size_t(lensCorrectionMaxPhotos); ++i)
        engine.calibData[i] = calib[i].get();
    // The hook runs after every field is set and before the correction, so a test can inspect or
    // override them.
    if (lensHook())
        lensHook()(engine);
    engine.doCorrection();
    return engine.success;
}

} // namespace

// Kind 1 keeps all three parts, 2 only TCA, 3 only distortion and 4 only vignetting. Kind 5 keeps
// TCA and distortion, 6 TCA and vignetting, and 7 distortion and vignetting. Kind 0 and any other
// value keep none.
lensKindParts_t lensKindParts(int kind)
{
    lensKindParts_t p;
    p.tca = kind == 1 || kind == 2 || kind == 5 || kind == 6;
    p.distortion = kind == 1 || kind == 3 || kind == 5 || kind == 7;
    p.vignetting = kind == 1 || kind == 4 || kind == 6 || kind == 7;
    return p;
}

bool lensKindHasVignetting(int kind) { return lensKindParts(kind).vignetting; }

QRect intersectCropRects(const std::vector<QRect>& rects)
{
    // An empty list gives a null rectangle.
    if (rects.empty())
        return QRect();
    // The bounds are seeded from the first rectangle, which the loop then visits again without
    // effect. Disjoint rectangles leave right left of left or bottom above top, which makes an
    // invalid QRect.
    int l = rects[0].left(), t = rects[0].top(), r = rects[0].right(), b = rects[0].bottom();
    for (const QRect& q : rects) {
        l = std::max(l, q.left());
        t = std::max(t, q.top());
        r = std::min(r, q.right());
        b = std::min(b, q.bottom());
    }
    return QRect(QPoint(l, t), QPoint(r, b));
}

std::vector<double> defringeHueCurve()
{
    // defaultHueKneePoints fills the list with heap objects. Each is copied into points and then
    // deleted, so this function frees them.
    QList<selKneePoints_t*> owned;
    defaultHueKneePoints(owned);
    QList<selKneePoints_t> points;
    for (selKneePoints_t* p : owned) {
        points.append(*p);
        delete p;
    }
    std::vector<double> curve(36000, 0.0);
    calcSelectiveCurve(2, curve.data(), int(curve.size()), points, false);
    return curve;
}

void setLensStageHookForTests(std::function<void(lensCorrectionWorker&)> hook) { lensHook() = std::move(hook); }
void setAlignStageHookForTests(std::function<void(alignmentWorker&)> hook) { alignHook() = std::move(hook); }

void generateHDRworker::generateHDR_preLensCorrection()
{
    logMessage("Lens correction prior to HDR generation ...\n");
    errorText.clear();
    messageIsWarning = false;
    photoWarnings.clear();
    // Kind 0 asks for no lens correction, and 1 .. 7 select the parts kept. Three outcomes follow:
    // a detected camera and lens; a known camera whose lens is refused; or nothing detected, where
    // only defringe can run.
    const int kind = lensCorrectionMode;
    const int n = project->photos.size();
    // A crop changes the preview size: the ghost mask follows it before the
    // dialog hears of the result.
    const int previewWidthBefore = project->previewWidth, previewHeightBefore = project->previewHeight;
    // Every exit through finish refits the ghost mask to the preview size read before any change,
    // then signals.
    auto finish = [&](bool ok) {
        fitGhostMaskToPreview(project, previewWidthBefore, previewHeightBefore);
        emit finished(ok);
    };

    bool detected = false;
    bool lensRefused = false;
    lensfunCamera_t camera;
    lensfunLens_t lens;
    // Detection is tried only when a correction is asked for and a lens database is loaded;
    // otherwise detected stays false.
    if (kind >= 1 && project->lensDb != nullptr) {
        // Without global options the search covers the whole database, not only the favourites.
        const bool searchAll = globalOptions == nullptr || !globalOptions->lensFavourites.favouriteSearchOnly;
        int cameraIndex = -1;
        int lensIndex = -1;
        detected = detectCameraAndLensAutomatic(*project, cameraAndLensInfo.camera, cameraAndLensInfo.lens, searchAll,
                                                cameraIndex, lensIndex, &lensRefused);
        if (detected) {
            camera = project->lensDb->cameras.at(cameraIndex);
            lens = project->lensDb->lenses.at(lensIndex);
        }
    }
    logMessage("autoLensCorrectionMode=%d, autoFromExifOk=%d\n", kind, detected ? 1 : 0);

    // In a batch run, the batch task's setting wins over the dialog's auto-crop choice.
    const bool autoCrop = (project->batchActive && project->batchTask != nullptr) ? project->batchTask->autoCrop
                                                                                  : autoCropAfterLensCorrection != 0;
    std::vector<std::unique_ptr<lensCalibData_t>> calib;
    std::vector<double> hue;
    // The hue curve is built only when defringe is on; otherwise the engine gets no hue table.
    if (defringe)
        hue = defringeHueCurve();

    if (detected) {
        const lensKindParts_t parts = lensKindParts(kind);
        std::vector<QRect> rects;
        int corrected = 0;
        for (int i = 0; i < n; ++i) {
            // One calibration record per photo, in photo order, so entry i of calib matches photo
            // i in the engine.
            calib.push_back(std::make_unique<lensCalibData_t>());
            lensCalibData_t* c = calib.back().get();
            resetLensCalibData(c);
            // Photos past the end of the per-photo focal or aperture list get 0.0.
            const double focal = i < int(cameraAndLensInfo.focal.size()) ? cameraAndLensInfo.focal[size_t(i)] : 0.0;
            const double aperture =
                i < int(cameraAndLensInfo.aperture.size()) ? cameraAndLensInfo.aperture[size_t(i)] : 0.0;
            const bool valid = getInterpolatedCalibData(project->lensDb, &camera, &lens, c, nullptr, nullptr, focal,
                                                        aperture, nullptr, nullptr);
            if (cameraAndLensInfo.found && valid) {
                // The kind masks what the data enabled. With kind 3 only distortion survives, and
                // if the data has no distortion the photo ends with nothing enabled.
                c->tca.enabled = c->tca.enabled && parts.tca;
                c->lens.enabled = c->lens.enabled && parts.distortion;
                c->vignetting.enabled = c->vignetting.enabled && parts.vignetting;
                logMessage("%d: valid=%d,%d, tca=%d,lens=%d,vig=%d\n", i, int(cameraAndLensInfo.found), int(valid),
                           int(c->tca.enabled), int(c->lens.enabled), int(c->vignetting.enabled));
                logMessage("- lens.model=%d\n", c->lens.model);
                logMessage("- lens.poly3.focal=%lf\n", c->lens.poly3.focal);
                logMessage("- lens.poly3.k1=%lf\n", c->lens.poly3.k1);
                logMessage("- lens.poly5.focal=%lf\n", c->lens.poly5.focal);
                logMessage("- lens.poly5.k1=%lf\n", c->lens.poly5.k1);
                logMessage("- lens.poly5.k2=%lf\n", c->lens.poly5.k2);
                logMessage("- lens.ptlens.focal=%lf\n", c->lens.ptlens.focal);
                logMessage("- lens.ptlens.a=%lf\n", c->lens.ptlens.a);
                logMessage("- lens.ptlens.b=%lf\n", c->lens.ptlens.b);
                logMessage("- lens.ptlens.c=%lf\n", c->lens.ptlens.c);
            }
            // Without data for the parts asked for, the photo stays as it is.
            const bool usable =
                cameraAndLensInfo.found && valid && (c->tca.enabled || c->lens.enabled || c->vignetting.enabled);
            // Such a photo is named in the warnings and marked notLensCorrected, yet keeps a
            // record in calib with every part switched off.
            if (!usable) {
                switchCalibOff(c);
                const QString name = photoFileName(project->photos[i].path);
                photoWarnings.append(tr("No correction data for the lens of %1.").arg(name));
                logMessage("No correction data for the lens of %s\n", name.toLocal8Bit().constData());
            }
            corrected += usable ? 1 : 0;
            project->photos[i].notLensCorrected = !usable;
            // Each rectangle starts as the full frame and getCropRect may narrow it; the engine
            // gets their intersection. Example: horizontal spans 0..999 and 10..989 give 10..989.
            int l = 0, t = 0, r = project->width - 1, b = project->height - 1;
            processingProject* p = project;
            getCropRect(p, c, &l, &t, &r, &b, 0.5, 0.5);
            rects.push_back(QRect(QPoint(l, t), QPoint(r, b)));
        }
        const QRect crop = intersectCropRects(rects);
        logMessage("Auto crop = %d\n", int(autoCrop));

        // Nothing to correct and nothing to defringe: no pixel changes, and
        // the project is not marked as corrected.
        if ((corrected > 0 || defringe)
            && !runLensEngine(project, autoCrop, crop, defringeStrongerOnBorders != 0, defringe ? &hue : nullptr,
                              calib)) {
            // Nothing was applied: the photos are as they were.
            errorText = tr("The lens correction could not be applied to the photos.");
            finish(false);
            return;
        }
        // The kind is recorded only when at least one photo was corrected, while defringeApplied
        // follows the defringe setting.
        if (corrected > 0)
            project->lensCorrectionKind = kind;
        project->defringeApplied = defringe != 0;
        // On success, errorText carries the informational message, with messageIsWarning false.
        errorText = tr("Detected camera and lens") + ": " + camera.model + ", " + lens.model;
        messageIsWarning = false;
        // Vignetting on top of a flat field applied at import turns the message into a warning,
        // but the stage still succeeds.
        if (corrected > 0 && project->flatFieldApplied && lensKindHasVignetting(kind)) {
            if (!errorText.isEmpty())
                errorText += ".<br><br>";
            errorText += tr("The flat field correction has been applied when RAW was imported. Applying vignette "
                            "correction does no longer make sense.");
            messageIsWarning = true;
        }
        finish(true);
        return;
    }

    // The camera is known, but the lens name does not say which lens of the
    // database took the photos: no lens profile is applied to them.
    if (lensRefused) {
        // Every photo is named in the warnings and marked as not corrected.
        for (int i = 0; i < n; ++i) {
            const QString name = getFileName(project->photos[i].path);
            photoWarnings.append(tr("No correction data for the lens of %1.").arg(name));
            logMessage("No correction data for the lens of %s\n", name.toLocal8Bit().constData());
            project->photos[i].notLensCorrected = true;
        }
        if (defringe) {
            for (int i = 0; i < n; ++i) {
                calib.push_back(std::make_unique<lensCalibData_t>());
                resetLensCalibData(calib.back().get());
                switchCalibOff(calib.back().get());
            }
            // Only defringe runs here, with auto crop off and an empty crop rectangle.
            if (!runLensEngine(project, false, QRect(QPoint(0, 0), QPoint(0, 0)), defringeStrongerOnBorders != 0,
                               &hue, calib)) {
                errorText = tr("The lens correction could not be applied to the photos.");
                emit finished(false);
                return;
            }
            project->defringeApplied = true;
        }
        emit finished(true);
        return;
    }

    // Reached when nothing was detected, which includes the case where no lens database is loaded.
    if (kind >= 1) {
        errorText = tr("Camera and lens models cannot be determined.") + " "
                    + tr("Please try the manual lens correction and see the possible options.");
        if (defringe)
            errorText += "<br><br>" + tr("Only defringe will be applied.");
    }
    bool ok = true;
    if (defringe) {
        for (int i = 0; i < n; ++i) {
            calib.push_back(std::make_unique<lensCalibData_t>());
            resetLensCalibData(calib.back().get());
            switchCalibOff(calib.back().get());
        }
        ok = runLensEngine(project, false, QRect(QPoint(0, 0), QPoint(0, 0)), defringeStrongerOnBorders != 0, &hue,
                           calib);
        if (ok)
            project->defringeApplied = true;
        else if (kind == 0)
            errorText = tr("The lens correction could not be applied to the photos.");
    }
    // A requested correction that found no camera and lens reports false even when defringe
    // succeeded; with kind 0 the result is defringe's own.
    finish(kind == 0 && ok);
}

void generateHDRworker::generateHDR_preAutoAlign()
{
    logMessage("Auto alignment prior to HDR generation (midId=%d)...\n", project->referencePhoto);
    errorText.clear();
    messageIsWarning = false;
    photoWarnings.clear();
    // The aligner works on the project directly, and its per-photo results are read back below.
    alignmentWorker aligner(project);
    const int previewWidthBefore = project->previewWidth, previewHeightBefore = project->previewHeight;
    // As in the lens stage, a batch task's auto-crop setting replaces the dialog's.
    const bool autoCrop = (project->batchActive && project->batchTask != nullptr) ? project->batchTask->autoCrop
                                                                                  : autoCropAfterAlignment != 0;
    logMessage("Auto crop = %d\n", int(autoCrop));
    aligner.setParams(project->referencePhoto, -1, QList<int>(), 3, autoCrop);
    if (alignHook())
        alignHook()(aligner);
    // When automatic alignment fails, the stage ends at once without touching the photos' flags or
    // the ghost mask.
    if (!aligner.autoAlign()) {
        emit finished(false);
        return;
    }
    // An abort skips flagging and applying, but the stage still refits the ghost mask and reports
    // true.
    if (hdrGenerationAbort.load() == 0) {
        // Photos without a supported fit keep the identity: they are merged
        // as they are, and named.
        int others = 0, failed = 0;
        // Only the first alignMaxPhotos photos are examined. The base photo gets its notAligned
        // flag too but is not counted.
        for (int j = 0; j < project->photos.size() && j < alignMaxPhotos; ++j) {
            project->photos[j].notAligned = aligner.alignFailed[j];
            if (j == aligner.baseIdx)
                continue;
            ++others;
            if (aligner.alignFailed[j]) {
                ++failed;
                const QString name = photoFileName(project->photos[j].path);
                photoWarnings.append(tr("Photo %1 could not be aligned.").arg(name));
                logMessage("Photo %s could not be aligned\n", name.toLocal8Bit().constData());
            }
        }
        // The alignment is applied unless every other photo failed. Example: a base and two others
        // that both fail give failed 2 = others 2, so nothing is applied and aligned stays unset,
        // while the stage still reports true with two warnings. With no other photo at all, the
        // alignment is applied.
        if (others == 0 || failed < others) {
            if (!aligner.applyAlignment()) {
                // The engine put the photos back; say so instead of claiming success.
                emit finished(false);
                return;
            }
            project->aligned = true;
        }
    }
    fitGhostMaskToPreview(project, previewWidthBefore, previewHeightBefore);
    emit finished(true);
}
