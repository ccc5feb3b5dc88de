/*
 * Renders the preset thumbnails one after another on the worker's thread. generateThumbs holds
 * presetThumbsMutex for the whole run, takes the last level of the HDR pyramid and allocates one
 * RGB buffer and one QImage that every preset reuses. For each job, renderPreset copies the job's
 * settings into the project's spare settings record, overlays the locked panels from the snapshot,
 * rebuilds the derived tables, borrows a cached LUT record and tone-maps the image. It then emits
 * one copied image per preset. Table inputs are remembered between presets, so tables that would
 * come out the same are not rebuilt, and finished is emitted on every path once the mutex is
 * released.
 */
#include "presets/presetthumbworker.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/tonemap/lut3d.h"
#include "core/tonemap/selectivecurve.h"
#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmtables.h"
#include "core/tonemap/tonecurve.h"

namespace {

// A function-local static, so one hook is shared by every worker in the process; it is empty until
// a test sets it.
std::function<void(int)>& renderHookForTests()
{
    static std::function<void(int)> hook;
    return hook;
}

// Copies the knee values rather than the pointers. copyKnees frees the pointed-to knees of the
// spare record on the next preset, so the remembered "last" lists must own their values.
QList<selKneePoints_t> kneeValues(const QList<selKneePoints_t*>& list)
{
    QList<selKneePoints_t> values;
    values.reserve(list.size());
    for (const selKneePoints_t* p : list)
        values.append(*p);
    return values;
}

// Lists are equal only if they have the same length and match point by point, in order, on x, y
// and sigma. The comparison is exact, so a reordered but otherwise equal list counts as different.
bool sameKnees(const QList<selKneePoints_t>& a, const QList<selKneePoints_t>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].sigma != b[i].sigma)
            return false;
    }
    return true;
}

// Makes a deep copy: the target's own points are freed first, then each source point is
// duplicated, so the two lists never share a point. An empty source leaves the target empty.
void copyKnees(QList<selKneePoints_t*>& target, const QList<selKneePoints_t*>& source)
{
    freeKneePoints(target);
    for (const selKneePoints_t* p : source)
        target.append(new selKneePoints_t(*p));
}

} // namespace

// The snapshot is moved in, so the run works on its own copy and the GUI may change its items
// while the run goes on.
presetThumbWorker::presetThumbWorker(processingProject* p, presetThumbSnapshot_t s)
    : QObject(nullptr), project(p), snapshot(std::move(s))
{
}

// Every record that lutFor allocated is released here: clearLut3D frees its contents and delete
// frees the record itself.
presetThumbWorker::~presetThumbWorker()
{
    for (lutCacheEntry_t& entry : lutCache) {
        clearLut3D(entry.lut);
        delete entry.lut;
    }
}

// Only sets the flag. The run sees it after tone mapping and after each preset, so the preset
// being rendered still finishes its tone mapping.
void presetThumbWorker::requestStop()
{
    stop.store(1);
}

// True when either this worker's own flag or the process-wide stopWorkersRequested is set.
bool presetThumbWorker::stopRequested() const
{
    return stop.load() != 0 || stopWorkersRequested.load() != 0;
}

void presetThumbWorker::setRenderHookForTests(std::function<void(int id)> hook)
{
    renderHookForTests() = std::move(hook);
}

// Renders every job of the snapshot.
void presetThumbWorker::generateThumbs()
{
    generateThumbs(-1);
}

// Resetting both flags makes the first preset of this run rebuild every table, because another run
// may have left other inputs in the spare record.
void presetThumbWorker::generateThumbs(int id)
{
    QMutexLocker lock(&presetThumbsMutex);
    tablesBuilt = false;
    toneTableBuilt = false;
    // With no project, no pyramid or no photos there is nothing to render: finished is still
    // emitted, after the unlock, so a connected slot can take the mutex again.
    if (!project || project->hdrImage.levelCnt <= 0 || project->photos.isEmpty()) {
        lock.unlock();
        emit finished();
        return;
    }
    // The last level is the smallest one, which keeps each preset's tone mapping cheap.
    const pyramidLevel_t& level = project->hdrImage.levels[project->hdrImage.levelCnt - 1];
    const int w = level.width;
    const int h = level.height;
    if (w <= 0 || h <= 0 || !level.data) {
        lock.unlock();
        emit finished();
        return;
    }
    QImage image(w, h, QImage::Format_RGB32);
    // Three bytes per pixel for the engine's output; for example, a 160×120 level needs 57,600
    // bytes. It is shared by all presets of the run.
    std::vector<uint8_t> buffer(size_t(w) * size_t(h) * 3, 0);
    if (image.isNull()) {
        logMessage("%s: failed to allocate memory\n", "generateThumbs");
        lock.unlock();
        emit finished();
        return;
    }
    // Jobs run in snapshot order (visible items first). For a given id, every job with that id is
    // rendered. The stop check after each preset cuts the run at the next preset boundary.
    for (const presetThumbJob_t& job : snapshot.jobs) {
        if (id != -1 && id != job.id)
            continue;
        renderPreset(job, w, h, buffer.data(), &image);
        if (stopRequested())
            break;
    }
    lock.unlock();
    emit finished();
}

// The test hook runs before any work, so a test can slow a preset down or issue a stop while that
// preset is in progress.
bool presetThumbWorker::renderPreset(const presetThumbJob_t& job, int w, int h, uint8_t* buffer, QImage* image)
{
    if (renderHookForTests())
        renderHookForTests()(job.id);
    // The spare record is overwritten by every preset, so after a run it holds the last rendered
    // preset's settings.
    tmSettings_t* s = &project->spareSettings;
    copyTmSettings(s, &job.settings);
    applyLocks(s);
    // The engine applies these parts of the preset.
    s->color.saturationVisible = 1;
    s->color.colorAdjustVisible = 1;
    s->vignetteVisible = 1;
    s->lutVisible = 1;
    // Tables are built after the locks are applied, because they must reflect the base layer's
    // values for the locked panels.
    buildTables(s);

    // The LUT record of the run's cache stands in for the slot's own one
    // while this preset renders.
    lut3DData_t* ownLut = s->lut3D;
    s->lut3D = lutFor(s->lutFilePath);
    // The loaded path is recorded only when a LUT record was returned; an empty path gives a null
    // record and an empty string.
    s->lutLoadedPath = s->lut3D ? s->lutFilePath : QString();
    s->precalculated = 1;
    doPreviewToneMapping(project, s, buffer, false, false, false);
    // Restoring the slot's own LUT pointer keeps the spare record from holding a pointer into this
    // worker's cache, which the destructor frees.
    s->lut3D = ownLut;
    s->lutLoadedPath.clear();

    // A stop may have cut the tone mapping short, leaving the buffer incomplete, so no thumbnail
    // is sent and the caller ends the run.
    if (stopRequested())
        return false;
    // Packs each RGB triple into an opaque 32-bit pixel of the image's RGB32 format.
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image->scanLine(y));
        const uint8_t* src = buffer + size_t(y) * size_t(w) * 3;
        for (int x = 0; x < w; ++x, src += 3)
            row[x] = qRgb(src[0], src[1], src[2]);
    }
    {
        // colorMutex is held while the shared monitor transform is used. Rows are converted in
        // place, w pixels at a time, only when color management is on, the profiles differ and the
        // transform exists.
        QMutexLocker colorLock(&project->colorMutex);
        if (project->colorManagementActive && !project->sameProfiles && project->toMonitorBGRA8) {
            for (int y = 0; y < h; ++y)
                cmsDoTransform(project->toMonitorBGRA8, image->scanLine(y), image->scanLine(y), cmsUInt32Number(w));
        }
    }
    // A copy of its own: the next preset writes into the run's image again.
    emit finishedSingle(job.id, image->copy());
    return true;
}

// For each locked panel, the base layer's values replace the preset's. Selective knees are
// deep-copied and their table flags set. A locked LUT copies both path and opacity, so lutFor then
// loads the base layer's LUT.
void presetThumbWorker::applyLocks(tmSettings_t* s) const
{
    const tmSettings_t& base = snapshot.base;
    if (snapshot.saturationLocked) {
        s->color.saturation = base.color.saturation;
        copyKnees(s->color.brightnessSelectivePoints, base.color.brightnessSelectivePoints);
        copyKnees(s->color.hueSelectivePoints, base.color.hueSelectivePoints);
        s->color.brightnessTableSet = 1;
        s->color.hueTableSet = 1;
    }
    if (snapshot.colorAdjustLocked) {
        s->color.temperature = base.color.temperature;
        s->color.tint = base.color.tint;
        s->color.hue = base.color.hue;
        s->color.balance = base.color.balance;
    }
    if (snapshot.vignetteLocked) {
        s->vigAmount = base.vigAmount;
        s->vigSmoothness = base.vigSmoothness;
        s->vigSize = base.vigSize;
        s->vigRoundness = base.vigRoundness;
        s->vigCenterX = base.vigCenterX;
        s->vigCenterY = base.vigCenterY;
    }
    if (snapshot.lutLocked) {
        s->lutFilePath = base.lutFilePath;
        s->lutOpacity = base.lutOpacity;
    }
}

// For each of the L, R, G and B curves, a table is rebuilt only when its points or type differ
// from the previous preset of this run. The tone-mapping LUTs are regenerated for all three modes
// when any curve or the gamma changed. The weight table, vignette table, white balance and color
// matrix are recomputed for every preset.
void presetThumbWorker::buildTables(tmSettings_t* s)
{
    toneCurve_t* curves[4] = {&s->curveL, &s->curveR, &s->curveG, &s->curveB};
    uint16_t* tables[4] = {s->curveTableL, s->curveTableR, s->curveTableG, s->curveTableB};
    // On the first preset of a run this is true, so the three mode LUTs are always generated once,
    // whatever lastGamma holds.
    bool curvesChanged = !tablesBuilt;
    for (int c = 0; c < 4; ++c) {
        if (curves[c]->points.size() < 2)
            curves[c]->setStraight();
        const QList<QPointF> points = curves[c]->pointValues();
        if (tablesBuilt && points == lastCurvePoints[c] && curves[c]->type == lastCurveType[c])
            continue;
        // A missing table is skipped, but its inputs are still remembered, so the same curve is
        // not retried on the next preset.
        if (tables[c])
            toneCurveToTable(tables[c], tmCurveTableSize, 65536, points, curves[c]->type);
        lastCurvePoints[c] = points;
        lastCurveType[c] = curves[c]->type;
        curvesChanged = true;
    }
    if (curvesChanged || s->gamma != lastGamma) {
        for (int mode = 0; mode < 3; ++mode)
            generateTmLUTs(project, s, mode);
        lastGamma = s->gamma;
    }
    // The mask's tone table is the costliest; the engine reads it only with
    // the mask on.
    const double toneStrength = 0.6 * std::max(s->maskHighlights, s->maskShadows);
    // The strength is 0.6 times the larger of highlights and shadows; for example, highlights 0.5
    // and shadows 0.8 give 0.48. A change in strength, or the first masked preset of the run,
    // rebuilds the tone table.
    if (s->maskEnabled && (!toneTableBuilt || toneStrength != lastToneStrength)) {
        generateTMtable(project, s);
        lastToneStrength = toneStrength;
        toneTableBuilt = true;
    }
    generateToneWeightTable(project, s);
    // The vignette table is allocated on first need and then kept with the spare record.
    if (!s->vignetteTable)
        allocTmVignetteTable(s, 1);
    generateVignetteTable(project, s);
    updateWhiteBalance(project, s);
    updateColorMatrix(project, s);

    const QList<selKneePoints_t> hue = kneeValues(s->color.hueSelectivePoints);
    if (s->hueSatTable && (!tablesBuilt || !sameKnees(hue, lastHuePoints)))
        calcSelectiveCurve(0, s->hueSatTable, tmSatTableSize, hue, true);
    // The remembered knees are updated even when the table is missing, matching the curve handling
    // above.
    lastHuePoints = hue;
    s->color.hueTableSet = 1;
    const QList<selKneePoints_t> brightness = kneeValues(s->color.brightnessSelectivePoints);
    if (s->brightnessSatTable && (!tablesBuilt || !sameKnees(brightness, lastBrightnessPoints)))
        calcSelectiveCurve(1, s->brightnessSatTable, tmSatTableSize, brightness, true);
    lastBrightnessPoints = brightness;
    s->color.brightnessTableSet = 1;
    tablesBuilt = true;
}

// Looks the LUT up relative to the user folder's "3dLUT-imports" directory. The cache is keyed by
// relative path and checked against the file's size and modification time. A missing file gets
// size -1 and time 0, so it is loaded once and then served from the cache until it appears.
lut3DData_t* presetThumbWorker::lutFor(const QString& relativePath)
{
    if (relativePath.isEmpty())
        return nullptr;
    const QString folder = (globalOptions ? globalOptions->userFolder : QString()) + QStringLiteral("/3dLUT-imports");
    const QFileInfo info(folder + QLatin1Char('/') + relativePath);
    const qint64 size = info.exists() ? info.size() : -1;
    const qint64 modified = info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;
    // operator[] inserts a default entry for a new path. Its null record prevents a false cache
    // hit on the sentinel size and time.
    lutCacheEntry_t& entry = lutCache[relativePath];
    if (entry.lut && entry.size == size && entry.modified == modified)
        return entry.lut;
    if (!entry.lut)
        entry.lut = new lut3DData_t;
    // The loader checks the path; a refused or broken file leaves the
    // record unloaded, which the engine skips.
    load3DLUT(nullptr, entry.lut, relativePath);
    // The key is stored whatever the loader did, so a refused file is not reloaded until its size
    // or time changes.
    entry.size = size;
    entry.modified = modified;
    return entry.lut;
}
