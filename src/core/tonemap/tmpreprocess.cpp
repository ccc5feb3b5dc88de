// The tone-mapping preprocessing worker: the luminance mask and its
// smoothing, and the local-contrast planes (luminance, edges, detail and the
// three rank planes), run as one set of tasks on the project's threads.
#include "core/tonemap/tmpreprocess.h"

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/batchtask.h"
#include "core/chunkrun.h"
#include "core/kernels/sobel.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/tonemap/tmcommon.h"
#include "core/tonemap/tmmask.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using tmdetail::maskFormWith;
using tmdetail::maskRangeByDiff;
using tmdetail::widestMaskForm;

toneMappingPreprocessWorker::toneMappingPreprocessWorker(processingProject* project)
    : QObject(nullptr), project(project)
{
}

// Batch formats 19, 20 and 21 skip all preparation, but finished is still emitted. When neither
// the mask nor the local contrast is ready, both run as one set of tasks; otherwise only the
// missing one is rebuilt, mask first.
void toneMappingPreprocessWorker::doIt()
{
    const bool skip = project->batchActive
                      && (project->batchFormat == 19 || project->batchFormat == 20 || project->batchFormat == 21);
    if (!skip) {
        if (!project->lumMaskPrepared && !project->localContrastPrepared) {
            maskAndLocalContrast();
        } else {
            if (!project->lumMaskPrepared)
                powHdrLum();
            if (!project->localContrastPrepared)
                localContrast(false);
        }
    }
    emit finished();
}

// Rebuilds only the small-window plane (contrastWork[2]) and its pyramid, whatever the prepared
// flags say.
void toneMappingPreprocessWorker::doJustMicro()
{
    localContrast(true);
    emit finished();
}

namespace {

// Every buffer cast below relies on this check: a base level must exist at the project's working
// size.
bool levelReady(const pyramid_t& p, int W, int H)
{
    return p.levelCnt > 0 && p.levels[0].data && p.levels[0].width == W && p.levels[0].height == H;
}


// The mask's passes as phases of chunks, with the tables they read.
struct maskWork_t {
    std::shared_ptr<const maskLevels_t> levels;
    // Normalised Gaussian weights by distance, read by both smoothing passes up to the radius.
    double spatial[64] = {};
    std::vector<double> range, rangeByDiff;
    _powHdrLum_threadParams_t lum;
    _bilateral_threadParams_t pass[2];
    std::vector<workPhase_t> phases;
};

// False when the project's buffers are not ready. scratch: W x H samples the
// first smoothing pass writes.
bool makeMaskWork(processingProject* project, int n, uint16_t* scratch, maskWork_t* w)
{
    const int W = project->width;
    const int H = project->height;
    if (!levelReady(project->hdrImage, W, H) || !levelReady(project->lumMask, W, H)
        || !levelReady(project->image16, W, H))
        return false;
    const int64_t count = int64_t(W) * H;
    const float* hdr = static_cast<const float*>(project->hdrImage.levels[0].data);
    uint16_t* mask = static_cast<uint16_t*>(project->lumMask.levels[0].data);

    // The thresholds depend on the power only: made once.
    static std::mutex levelsMutex;
    // Shared by every project and built only on the first call, with that call's thread count. If
    // makeMaskLevels fails, the cache stays empty for good, lum.levels is null and _powHdrLum uses
    // the formula.
    static std::shared_ptr<const maskLevels_t> levelsCache;
    static bool levelsTried = false;
    // The power is the parameter struct's default, so the cached thresholds always match it.
    const double power = _powHdrLum_threadParams_t().power;
    {
        std::lock_guard<std::mutex> lock(levelsMutex);
        if (!levelsTried) {
            levelsTried = true;
            auto made = std::make_shared<maskLevels_t>();
            if (makeMaskLevels(made.get(), power, n))
                levelsCache = made;
        }
        w->levels = levelsCache;
    }
    w->lum.hdr = hdr;
    w->lum.mask = mask;
    w->lum.power = power;
    w->lum.levels = w->levels.get();
    // Chunks in turn: a thread slowed by other load leaves its share to the others.
    workPhase_t lum;
    lum.total = count;
    // 2^18 = 262144 pixels per chunk; a 24 MP image gives about 92 chunks for the threads to draw
    // from.
    lum.chunk = int64_t(1) << 18;
    lum.body = [w](int64_t first, int64_t end) {
        _powHdrLum_threadParams_t p = w->lum;
        p.first = first;
        p.end = end;
        _powHdrLum(&p);
    };
    w->phases.push_back(std::move(lum));

    // Weights exp(-0.005 l^2) sum to about 13.03. After normalising, l = 23 gives 0.0710 / 13.03 ≈
    // 0.0055 and l = 24 gives 0.0561 / 13.03 ≈ 0.0043, so the radius becomes 24. It stays 63 only
    // if no weight falls below 0.005.
    double sum = 0.0;
    for (int l = 0; l < 64; ++l) {
        w->spatial[l] = std::exp(-0.005 * l * l);
        sum += w->spatial[l];
    }
    int radius = 63;
    for (int l = 0; l < 64; ++l)
        w->spatial[l] /= sum;
    for (int l = 0; l < 64; ++l)
        if (w->spatial[l] < 0.005) {
            radius = l;
            break;
        }
    w->range.resize(65536);
    // The weight is 1 at difference 0 and falls steadily as j grows.
    for (int j = 0; j < 65536; ++j)
        w->range[size_t(j)] = std::exp(-double(j) * 0.00019073777370870524);
    // Both passes and all their chunks share one weight table by difference.
    const int form = widestMaskForm();
    w->rangeByDiff.resize(65536);
    maskRangeByDiff(w->range.data(), w->rangeByDiff.data());

    // Pass 0 smooths rows from the mask into scratch; pass 1 smooths columns from scratch back
    // into the mask. Pass 1 reads all of scratch, so it must be a later phase.
    for (int pass = 0; pass < 2; ++pass) {
        const int lines = pass == 0 ? H : W;
        _bilateral_threadParams_t& all = w->pass[pass];
        all.direction = pass;
        all.src = pass == 0 ? mask : scratch;
        all.dst = pass == 0 ? scratch : mask;
        all.width = W;
        all.height = H;
        all.opacity = 1.0;
        all.radius = radius;
        all.spatial = w->spatial;
        all.range = w->range.data();
        workPhase_t phase;
        phase.total = lines;
        // Small chunks, so the threads end the pass together; columns in
        // whole blocks of the column pass.
        phase.chunk = (std::max<int64_t>(16, lines / (16 * int64_t(n))) + 31) / 32 * 32;
        phase.body = [w, pass, form](int64_t first, int64_t last) {
            // On a stop or break request the remaining chunks do nothing, and the mask is left
            // partly smoothed.
            if (stopWorkersRequested.load() || breakRequested.load())
                return;
            _bilateral_threadParams_t p = w->pass[pass];
            p.first = first;
            p.last = last;
            if (form >= 0)
                maskFormWith(&p, form, w->rangeByDiff.data());
            else
                _bilateral(&p);
        };
        w->phases.push_back(std::move(phase));
    }
    // A single task that builds the mask's pyramid once both passes have written it.
    workPhase_t pyramid;
    pyramid.total = 1;
    pyramid.body = [project](int64_t, int64_t) { buildPyramid(&project->lumMask, 0); };
    w->phases.push_back(std::move(pyramid));
    return true;
}

} // namespace

void toneMappingPreprocessWorker::powHdrLum()
{
    logMessage("Mask...\n");
    const int n = tmThreadCount(project);
    maskWork_t w;
    // Scratch here is the first plane of image16, the local contrast's luminance. Any later
    // localContrast run rewrites that plane, as in doIt's order.
    if (!makeMaskWork(project, n, static_cast<uint16_t*>(project->image16.levels[0].data), &w))
        return;
    for (const workPhase_t& phase : w.phases) {
        // The one-item pyramid phase runs directly; the other phases are split into chunks across
        // the threads.
        if (phase.total == 1)
            phase.body(0, 1);
        else
            runChunks(n, phase.total, phase.chunk, phase.body);
    }
}

void toneMappingPreprocessWorker::maskAndLocalContrast()
{
    const int W = project->width;
    const int H = project->height;
    // The local contrast keeps its luminance in the first plane of the
    // 16-bit image; the mask's scratch is the second.
    const pyramid_t& im = project->image16;
    // The mask needs a second W x H plane in image16. Without room for it, the two jobs run one
    // after the other.
    if (!levelReady(im, W, H) || uint64_t(im.channels) * im.levels[0].pixelCount < 2 * uint64_t(W) * uint64_t(H)) {
        powHdrLum();
        localContrast(false);
        return;
    }
    logMessage("Mask...\n");
    const int n = tmThreadCount(project);
    maskWork_t w;
    // The second plane starts W * H samples past the first, so the mask's passes never touch the
    // luminance the rank planes read.
    uint16_t* scratch = static_cast<uint16_t*>(im.levels[0].data) + int64_t(W) * H;
    if (!makeMaskWork(project, n, scratch, &w)) {
        localContrast(false);
        return;
    }
    // When the local contrast returns false it has run nothing, so the mask's phases run here on
    // their own.
    if (!localContrast(false, w.phases))
        for (const workPhase_t& phase : w.phases)
            runChunks(n, phase.total, phase.chunk, phase.body);
}

bool toneMappingPreprocessWorker::localContrast(bool justMicro, const std::vector<workPhase_t>& after)
{
    logMessage("Local Contrast (panorama mode = %d)...\n", int(project->panoramaMode));
    logMessage("* preparing...\n");
    const int W = project->width;
    const int H = project->height;
    if (!levelReady(project->hdrImage, W, H) || !levelReady(project->image16, W, H)
        || !levelReady(project->luminance16, W, H) || !levelReady(project->contrastDetail, W, H)
        || !levelReady(project->contrastWork[0], W, H) || !levelReady(project->contrastWork[1], W, H)
        || !levelReady(project->contrastWork[2], W, H))
        return false;
    const int n = tmThreadCount(project);
    const bool panorama = project->panoramaMode;
    // A batch run follows its task's choice; interactive runs the program setting.
    const bool halo = project->batchActive && project->batchTask != nullptr
                          ? project->batchTask->haloReduction != 0
                          : globalOptions && globalOptions->localContrastOptionsHaloReduction;
    int k1, k2, k3;
    // The radii are even, which keeps the faster rank methods on the stride-2 sampling grid.
    localContrastRadii(W, H, &k1, &k2, &k3);
    const int64_t count = int64_t(W) * H;
    const float* hdr = static_cast<const float*>(project->hdrImage.levels[0].data);
    uint16_t* lum = static_cast<uint16_t*>(project->image16.levels[0].data);

    std::unique_ptr<lcLevels_t> levels(new lcLevels_t);
    // If the thresholds cannot be built, levels is null and _localContrastPrepare uses the exact
    // pow form.
    if (!makeLcLevels(levels.get(), 0.75 * project->lcCorrection))
        levels.reset();
    // Each strip covers a contiguous span of pixels and writes the 11-bit luminance that every
    // rank plane and the edge step read. It must finish before the tasks below start.
    _localContrastPrepare_threadParams_t pp[maxStripCount];
    for (int k = 0; k < n; ++k) {
        pp[k].levels = levels.get();
        const stripSpan_t span = stripSpan(count, n, k);
        pp[k].first = span.first;
        pp[k].end = span.end;
        pp[k].hdr = hdr;
        pp[k].lum = lum;
        pp[k].lcCorrection = project->lcCorrection;
        pp[k].scale = 0.99;
    }
    runStrips(pp, n, _localContrastPrepare);

    // The edge and detail planes and the rank planes are independent once
    // the luminance is ready: one set of tasks keeps every thread busy.
    std::vector<std::function<void()>> steps;
    // Captures by reference. This is valid because localRankPlanes runs every step before it
    // returns.
    steps.push_back([&]() {
        unsharpMask(W, H, hdr, static_cast<int16_t*>(project->contrastDetail.levels[0].data), nullptr, W, 1.0, H,
                    panorama);
        buildPyramid(&project->contrastDetail, 0);
    });
    steps.push_back([&]() {
        sobelEdgeMapLC(lum, static_cast<uint16_t*>(project->luminance16.levels[0].data), W, H);
        buildPyramid(&project->luminance16, 0);
    });
    std::vector<localRankJob_t> planes;
    auto addPlane = [&](int i, int radius, bool micro) {
        localRankJob_t j;
        j.dst = static_cast<uint16_t*>(project->contrastWork[i].levels[0].data);
        j.radius = radius;
        j.micro = micro;
        pyramid_t* pyramid = &project->contrastWork[i];
        j.done = [pyramid]() { buildPyramid(pyramid, 0); };
        planes.push_back(std::move(j));
    };
    // The micro-only run keeps planes 0 and 1 as they are and recomputes plane 2 alone.
    if (!justMicro) {
        logMessage("* step 1 (k=%d)...\n", k1);
        logMessage("* step 3 (k=%d)...\n", k3);
        addPlane(0, k1, false);
        addPlane(1, k3, false);
    }
    logMessage("* step 2 (k=%d)...\n", k2);
    addPlane(2, k2, true);
    // Steps are handed out first, then the rank strips, costliest first, then the mask's phases in
    // `after`. Each plane's pyramid is built once its last strip ends.
    localRankPlanes(lum, W, H, panorama, halo, planes, steps, n, after);
    return true;
}
