/*
 * Builds the automatic ghost mask and, from it, each photo's anti-ghost weight map.
 * autoAntiGhostMask scores every preview pixel by how much the bracket disagrees there, working in
 * parallel strips. It then blurs, thresholds and widens the result into detectedMarker bytes, and
 * gives each marked region one photo's ghostMaskCode, the base photo's or the one
 * chooseRegionPhoto picks. makeAntiGhostMasks turns those codes into each used photo's preview8
 * map: widened, blurred and passed through antiGhostCurve. With full, it also scales each map to
 * full size and writes it to temporary-file slot 3. All of these share the project's ghostMask
 * level 0 and borrow contrastWork levels as scratch bytes.
 */
#include "hdr/deghost.h"

#include "app/globals.h"
#include "app/log.h"
#include "core/kernels/blur.h"
#include "core/kernels/floodfill.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "hdr/mergetables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Sizes the per-pixel stack arrays; photos past this count are not scored.
constexpr int maxPhotos = 200;
// Detected but not grouped yet. Outside the photo codes 1..200 and 255, so a
// photo's code is never mistaken for it.
constexpr uint8_t detectedMarker = 254;

// Lends the first level of contrastWork[which] as a byte buffer for the blur and expand kernels.
uint8_t* scratchMask(processingProject* p, int which)
{
    return static_cast<uint8_t*>(p->contrastWork[which].levels[0].data);
}

} // namespace

double autoMaskThreshold(int strength, int photoCount)
{
    // Strength 4 gives 0.4; each step down adds 0.075 (strength 0: 0.7), and each step up takes
    // 0.05 (strength 9: 0.15).
    const double pre = strength < 4 ? 0.4 + (4 - strength) * 0.075 : 0.4 + (4 - strength) * 0.05;
    logMessage("%s: threshold-pre: %lf\n", "autoMask", pre);
    double threshold = pre;
    if (photoCount >= 4) {
        double g = 1.4;
        if (photoCount <= 5)
            g = 1.1;
        else if (photoCount <= 7)
            g = 1.2;
        else if (photoCount <= 9)
            g = 1.3;
        // With four or more photos, pre * g is raised to a power that falls by 1/12 per photo and
        // stops at 0.2 from 13 photos on. Example: strength 4, 6 photos: 0.48^0.75 ≈ 0.58.
        threshold = std::pow(pre * g, std::max(1.0 - (photoCount - 3) / 12.0, 0.2));
    }
    logMessage("%s: threshold: %lf\n", "autoMask", threshold);
    return threshold;
}

uint8_t antiGhostCurve(int v)
{
    // Dark values nearly vanish and bright ones saturate: 12 gives 0, 170 gives 200, and anything
    // from 192 on gives 255.
    return uint8_t(std::min(int(double(v) * v / 144.5), 255));
}

void _ghostDetectVarianceFull(_ghostDetectVarianceFull_threadParams_t params)
{
    processingProject* pr = params.project;
    const int n = std::min(int(pr->photos.size()), maxPhotos);
    double weight[maxPhotos];
    const uint16_t* previews[maxPhotos];
    for (int k = 0; k < n; ++k) {
        const imageInfo_t& photo = pr->photos.at(k);
        // A photo at the project's lowest EV with merge offset 0 gets weight 1.
        weight[k] = std::exp(photo.evLn - pr->evMinLn + photo.mergeOffset);
        previews[k] = photo.preview16;
    }
    uint8_t* mask = static_cast<uint8_t*>(pr->ghostMask.levels[0].data);
    // Zeroed once; a photo without a preview keeps zeros in its slot for every pixel.
    uint16_t R[maxPhotos] = {}, G[maxPhotos] = {}, B[maxPhotos] = {};
    for (int i = params.start; i < params.end; ++i) {
        for (int k = 0; k < n; ++k) {
            if (previews[k] == nullptr)
                continue;
            const uint16_t* px = previews[k] + size_t(i) * 3;
            R[k] = px[0];
            G[k] = px[1];
            B[k] = px[2];
        }
        const double score =
            pixelInconsistency(pr, R, G, B, weight, pr->mergeCurves[0], pr->mergeCurves[1], pr->mergeCurves[2]);
        // An inconsistency score of 0.2 or more saturates at 255; 0.1 gives 127.
        mask[i] = uint8_t(std::min(int(score * 1275.0), 255));
    }
}

deghostWorker::deghostWorker(processingProject* project, int smoothness)
    : QObject(nullptr), project(project), smoothness(smoothness)
{
}

deghostWorker::~deghostWorker() = default;

void deghostWorker::autoAntiGhostMask(int base, double threshold)
{
    processingProject* pr = project;
    logMessage("auto anti ghost mask\n");
    const int pw = pr->previewWidth;
    const int ph = pr->previewHeight;
    const int P = pw * ph;
    uint8_t* mask = static_cast<uint8_t*>(pr->ghostMask.levels[0].data);
    uint8_t* scratch = scratchMask(pr, 0);
    if (mask == nullptr || scratch == nullptr || P <= 0)
        return;

    // Each of the T strips is a contiguous pixel range from stripRange, scored on its own thread
    // by runStrips.
    const int T = std::clamp(getThreadCount(pr->batchActive ? 1 : 0), 1, maxStripCount);
    _ghostDetectVarianceFull_threadParams_t strips[maxStripCount];
    for (int k = 0; k < T; ++k) {
        const stripRange_t r = stripRange(P, T, k);
        strips[k].start = r.start;
        strips[k].end = r.end;
        strips[k].project = pr;
    }
    runStrips(T, [&strips](int k) { _ghostDetectVarianceFull(strips[k]); });

    // Scratch is zeroed before each kernel that uses it.
    std::memset(scratch, 0, size_t(P));
    gaussianBlurMask(mask, scratch, pw, ph, 7);
    // Blurred scores at or above this become detectedMarker; a threshold of 0.58 marks scores of
    // 148 or more.
    const double limit = threshold * 255.0;
    for (int i = 0; i < P; ++i)
        mask[i] = double(mask[i]) >= limit ? detectedMarker : 0;
    std::memset(scratch, 0, size_t(P));
    expandMask(mask, detectedMarker, scratch, pw, ph, 2);

    const bool haveBase = base >= 0 && base < pr->photos.size();
    const uint8_t baseCode = haveBase ? uint8_t(pr->photos.at(base).ghostMaskCode()) : 0;
    // Each byte still marked starts a new region: floodFill writes 255 from it, and both branches
    // recode every 255 byte, so no 255 is left for the next region.
    for (int i = 0; i < P; ++i) {
        if (mask[i] != detectedMarker)
            continue;
        floodFill(mask, pw, ph, i % pw, i / pw, 255);
        if (!haveBase) {
            chooseRegionPhoto(i);
        } else {
            // Bytes before i were handled in earlier passes, so the scan starts at i.
            for (int k = i; k < P; ++k)
                if (mask[k] == 255)
                    mask[k] = baseCode;
        }
    }
    logMessage("auto anti ghost mask - end\n");
}

// Ties keep the earlier photo, since a later one must score strictly higher.
void deghostWorker::chooseRegionPhoto(int start)
{
    processingProject* pr = project;
    const int P = pr->previewWidth * pr->previewHeight;
    uint8_t* mask = static_cast<uint8_t*>(pr->ghostMask.levels[0].data);
    if (mask == nullptr)
        return;
    int best = -1;
    double bestScore = 0.0;
    for (int j = 0; j < pr->photos.size() && j < maxPhotos; ++j) {
        const imageInfo_t& photo = pr->photos.at(j);
        if (!photo.inUse || photo.preview16 == nullptr)
            continue;
        double score = 0.0;
        for (int i = std::max(start, 0); i < P; ++i) {
            if (mask[i] != 255)
                continue;
            const uint16_t* px = photo.preview16 + size_t(i) * 3;
            const int m = (int(px[0]) + px[1] + px[2]) / 3;
            // Favors mid-tones: a mean of 32767 adds 32767, 2000 adds -1076.8, and 40000 adds
            // -14464; near black and near white count against a photo.
            score += m < 32768 ? 1.1 * m - 3276.8 : 65536.0 - 2.0 * m;
        }
        if (best < 0 || score > bestScore) {
            best = j;
            bestScore = score;
        }
    }
    const uint8_t code = best >= 0 ? uint8_t(pr->photos.at(best).ghostMaskCode()) : 0;
    for (int i = 0; i < P; ++i)
        if (mask[i] == 255)
            mask[i] = code;
}

bool deghostWorker::makeAntiGhostMasks(bool full)
{
    // One factor per Smoothness value 1..10; values outside that range are clamped first.
    static const double factors[10] = { 0.4, 0.5, 0.6, 0.8, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0 };
    processingProject* pr = project;
    const int pw = pr->previewWidth;
    const int ph = pr->previewHeight;
    const int P = pw * ph;
    const int w = pr->width;
    const int h = pr->height;
    const int div = std::max(pr->previewDivisor, 1);
    const uint8_t* ghost = static_cast<const uint8_t*>(pr->ghostMask.levels[0].data);
    uint8_t* scratch = scratchMask(pr, 0);
    uint8_t* scratch2 = scratchMask(pr, 1);

    const int d = std::max(pw, ph);
    uint8_t curve[256];
    for (int v = 0; v < 256; ++v)
        curve[v] = antiGhostCurve(v);

    // A used photo's preview map starts as 255 where the ghost mask holds its code and 0
    // elsewhere.
    for (imageInfo_t& photo : pr->photos) {
        if (!photo.inUse || photo.preview8 == nullptr)
            continue;
        const uint8_t code = uint8_t(photo.ghostMaskCode());
        for (int i = 0; i < P; ++i)
            photo.preview8[i] = ghost != nullptr && ghost[i] == code ? 255 : 0;
    }

    // Example: a longest side of 1400 at smoothness 5 gives expand 6 and smooth 25; 700 at
    // smoothness 1 gives 1 and 5, raised to the floors 2 and 8.
    const double x = d * (1.0 / 1400) * factors[std::clamp(smoothness, 1, 10) - 1];
    int expand = int(6.0 * x);
    int smooth = int(25.0 * x);
    logMessage("makeAntiGhostMasks, %d, expand=%d, smooth=%d", smoothness, expand, smooth);
    expand = std::max(expand, 2);
    smooth = std::max(smooth, 8);
    logMessage("-> expand=%d, smooth=%d\n", expand, smooth);
    // The binary maps above are already written when this early return is taken.
    if (scratch == nullptr || P <= 0)
        return true;

    for (int j = 0; j < pr->photos.size(); ++j) {
        imageInfo_t& photo = pr->photos[j];
        if (!photo.inUse || photo.preview8 == nullptr)
            continue;
        expandMask(photo.preview8, 255, scratch, pw, ph, expand);
        // Two halves of h, then h rows and h more for the file: 3h per used photo with full, as
        // mergeProgressMax counts for ghosts.
        progressCurrent.fetch_add(uint64_t(h / 2));
        gaussianBlurMask(photo.preview8, scratch, pw, ph, smooth);
        progressCurrent.fetch_add(uint64_t(h / 2));
        for (int i = 0; i < P; ++i)
            photo.preview8[i] = curve[photo.preview8[i]];
        if (!full || scratch2 == nullptr)
            continue;

        // The pyramid only describes the full-size map for writeToTempFile; its level 0 points at
        // scratch.
        pyramid_t map;
        makePyramid(&map, w, h, 1, pyramidTypeU8, 1, false);
        map.levels[0].data = scratch;
        // Nearest-neighbor upscale: with div 4, full-size row 10 and column 7 read preview row 2,
        // column 1.
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = photo.preview8 + size_t(y / div) * pw;
            uint8_t* dst = scratch + size_t(y) * w;
            for (int xx = 0; xx < w; ++xx)
                dst[xx] = src[xx / div];
            progressCurrent.fetch_add(1);
        }
        // A radius of 3 * div softens the div-sized blocks the upscale leaves.
        gaussianBlurMask(scratch, scratch2, w, h, 3 * div);
        pr->writeToTempFile(&photo, 3, &map, 0);
        progressCurrent.fetch_add(uint64_t(h));
    }
    return true;
}
