/*
 * Finds, for each selected photo, a transform that maps it onto the base photo. autoAlignEx reads
 * each photo's slot-0 file into the project's image16 buffer, which workingDescriptor borrows
 * while a guard holds previewRenderBusy. normalizeLuminance then turns that buffer into an 8-bit
 * luminance pyramid: the base's median and gain are computed first, and every other photo is
 * scaled to match them. Corners come from getCorners on the base at a coarse level. Each other
 * photo gets a coarse-to-fine offset from findGlobalOffset, then tiles around those corners are
 * extracted, matched against the base and fitted to transforms, and the worker slots store the
 * result before emitting finished.
 */
#include "align/alignmentworker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <omp.h>

#include "align/fast.h"
#include "app/globals.h"
#include "app/log.h"
#include "core/ompsupport.h"
#include "core/project.h"

namespace {

// normalizeLuminance indexes these tables with level / 16, so level 65535 reaches entry 4095, the
// last of 4096.
constexpr int histTableSize = 4096;

// Holds previewRenderBusy while the project's working buffers are borrowed.
struct renderBusyGuard_t {
    // Constructing it sets previewRenderBusy to 1 and keeps the old value, which the destructor
    // stores back on every exit from the scope; copying is disabled so the restore happens only
    // once.
    uint8_t previous;
    renderBusyGuard_t() : previous(previewRenderBusy.exchange(1)) {}
    ~renderBusyGuard_t() { previewRenderBusy.store(previous); }
    renderBusyGuard_t(const renderBusyGuard_t&) = delete;
    renderBusyGuard_t& operator=(const renderBusyGuard_t&) = delete;
};

// A one-level u16 RGB descriptor over level 0 of the project's image16.
bool workingDescriptor(processingProject* project, pyramid_t* d)
{
    const int w = project->width;
    const int h = project->height;
    const pyramid_t& src = project->image16;
    // Three u16 samples a pixel. It fails when image16 has no level-0 data or less capacity than
    // that; otherwise the descriptor points at image16's storage, not at a copy of it.
    const uint64_t need = uint64_t(w) * uint64_t(h) * 6;
    const uint64_t have = src.levels[0].pixelCount * uint64_t(std::max(src.channels, 0))
                          * uint64_t(std::max(src.bytesPerSample, 0));
    if (!src.levels[0].data || have < need)
        return false;
    initPyramid(d, false);
    makePyramid(d, w, h, 1, pyramidTypeU16, 3, false);
    d->levels[0].data = src.levels[0].data;
    d->levels[0].pixelCount = uint64_t(w) * uint64_t(h);
    return true;
}

} // namespace

int alignTileRadius(int w, int h)
{
    // Grows by 4 for each 240 pixels of the longer side, capped at 9 steps: 12 for anything under
    // 240, and 48 for 6000 by 4000 (6000 / 240 = 25, capped at 9).
    return 12 + 4 * std::min(9, std::max(w, h) / 240);
}

int alignPyramidLevels(int w, int h)
{
    // Counts halvings of the shorter side until it is at most 129, up to 16 levels; below 65 there
    // are none. For 4000 the halvings 2000, 1000, 500, 250 and 125 give 6 levels; for 100 there is
    // 1.
    int m = std::min(w, h);
    if (m < 65)
        return 0;
    int levels = 1;
    while (levels < 16 && m > 129) {
        m /= 2;
        ++levels;
    }
    return levels;
}

alignmentWorker::alignmentWorker(processingProject* project) : QObject(nullptr), project(project)
{
    // With no project the base falls back to photo 0; every transform starts as the identity.
    baseIdx = project ? project->referencePhoto : 0;
    for (alignTransform_t& t : transforms)
        setIdentityTransform(&t);
    std::memset(basePins, 0, sizeof(basePins));
    std::memset(photoPins, 0, sizeof(photoPins));
    for (int i = 0; i < 4; ++i) {
        // A failed allocation leaves a null table; normalizeLuminance checks for it before use,
        // and free accepts null in the destructor.
        histMatchNum[i] = static_cast<double*>(std::malloc(sizeof(double) * histTableSize));
        histMatchDen[i] = static_cast<double*>(std::malloc(sizeof(double) * histTableSize));
        // Neutral gains until the project fills them.
        for (double* t : { histMatchNum[i], histMatchDen[i] })
            if (t)
                std::fill(t, t + histTableSize, 1.0);
    }
}

alignmentWorker::~alignmentWorker()
{
    for (int i = 0; i < 4; ++i) {
        std::free(histMatchNum[i]);
        std::free(histMatchDen[i]);
    }
}

// A toAlignIdx of -1 makes autoAlignEx align every photo except the base; any other value aligns
// only that photo.
void alignmentWorker::setParams(int baseIdx, int toAlignIdx, QList<int> photos, int transformType, bool autoCrop)
{
    this->baseIdx = baseIdx;
    this->toAlignIdx = toAlignIdx;
    this->photos = photos;
    this->transformType = transformType;
    this->autoCrop = autoCrop;
}

bool alignmentWorker::autoAlign()
{
    return autoAlignEx(this);
}

void alignmentWorker::doAutoAlign()
{
    // The result is stored before finished is emitted, so receivers of the signal can read
    // alignResult; doApplyAlignment does the same with applyResult.
    alignResult = autoAlignEx(this);
    emit finished();
}

void alignmentWorker::doApplyAlignment()
{
    applyResult = applyAlignment();
    emit finished();
}

// Writes an 8-bit luminance image of the RGB buffer into out's level 0 and builds its pyramid. For
// the base it measures the median and, when ratioOut is given, a gain. For other photos it
// histogram-matches luminance to the base, scales the median onto baseMedian and applies ratioIn.
// baseMedian is written by the base call and read by every later call, so the base must be done
// first. Returns false only when memory is missing.
bool normalizeLuminance(alignmentWorker* worker, int photoIdx, int baseIdx, double* ratioOut, uint16_t* buffer,
                        pyramid_t* out, double maxEvDiff, double ratioIn, double* baseMedian)
{
    // out's level 0 sets the pixel count; buffer must hold that many RGB pixels.
    const int64_t n = int64_t(out->levels[0].width) * out->levels[0].height;
    const bool isBase = photoIdx == baseIdx;
    // Every per-pixel step is a function of the pixel's luminance alone, so
    // both are tables over the 65536 values: the matched luminance, and the
    // output sample once the median and ratio are known. The working buffer
    // is only read; it is scratch for the next photo anyway.
    const int threads = std::max(1, omp_get_max_threads());
    std::vector<uint16_t> matched;
    std::vector<uint8_t> sampleOf;
    std::vector<uint32_t> partial;
    std::vector<int64_t> hist;
    try {
        matched.resize(65536);
        sampleOf.resize(65536);
        // One histogram of 65536 counters per thread, so the counting loop needs no atomic
        // increments; the histograms are summed afterwards.
        partial.assign(size_t(threads) * 65536, 0);
        hist.assign(65536, 0);
    } catch (...) {
        logMessage("%s: failed to allocate memory\n", "normalizeLuminance");
        return false;
    }
    if (isBase) {
        for (int l = 0; l < 65536; ++l)
            matched[size_t(l)] = uint16_t(l);
    } else {
        // prepareHistogramMatch is handed all four table pairs, so all of them must exist even
        // though only pair 3 is read below.
        for (int k = 0; k < 4; ++k)
            if (!worker->histMatchNum[k] || !worker->histMatchDen[k]) {
                logMessage("%s: failed to allocate memory\n", "normalizeLuminance");
                return false;
            }
        worker->project->prepareHistogramMatch(baseIdx, photoIdx, worker->histMatchDen, worker->histMatchNum, nullptr);
        const double* num = worker->histMatchNum[3];
        const double* den = worker->histMatchDen[3];
        for (int l = 0; l < 65536; ++l) {
            // One gain per block of 16 levels. For l = 32000 the entry is 2000, and a gain num /
            // den of 1.1 gives 35200; values past 65535 or NaN become 65535, and negatives become
            // 0.
            const double v = std::floor(double(l) * num[l / 16] / den[l / 16]);
            matched[size_t(l)] = uint16_t(v >= 65535.0 || std::isnan(v) ? 65535.0 : std::max(v, 0.0));
        }
    }
    // Integer mean of the three channels, from 0 to 65535.
    auto luminance = [buffer](int64_t i) {
        const uint16_t* p = buffer + 3 * i;
        return (uint32_t(p[0]) + p[1] + p[2]) / 3;
    };

    ompBlocktimeZero();
#pragma omp parallel
    {
        uint32_t* own = partial.data() + size_t(omp_get_thread_num()) * 65536;
#pragma omp for schedule(static)
        for (int64_t i = 0; i < n; ++i)
            ++own[matched[luminance(i)]];
    }
    for (int t = 0; t < threads; ++t) {
        const uint32_t* own = partial.data() + size_t(t) * 65536;
        for (int i = 0; i < 65536; ++i)
            hist[size_t(i)] += own[i];
    }

    // lo, mid and hi are the first levels where the running count passes 47.5 %, 50 % and 52.5 %
    // of the pixels. The scan starts at 1, so 0 can mean not found, and it stops at hi.
    const int64_t half = n / 2;
    int lo = 0;
    int mid = 0;
    int hi = 0;
    int64_t cum = hist[0];
    for (int i = 1; i < 65536; ++i) {
        cum += hist[size_t(i)];
        if (!lo && double(cum) > 0.95 * double(half))
            lo = i;
        if (!mid && cum > half)
            mid = i;
        if (!hi && double(cum) > 1.05 * double(half)) {
            hi = i;
            break;
        }
    }
    logMessage("middle[%d]=%d,%d,%d\n", photoIdx, lo, mid, hi);
    // M is their mean, at least 1 so the scale below never divides by 0; for 30000, 32000 and
    // 34000, M is 32000 and v about 0.488.
    const int M = lo + mid + hi < 3 ? 1 : (lo + mid + hi) / 3;
    const double v = M / 65536.0;

    double ratio = ratioIn;
    if (ratioOut) {
        // The gain never darkens: with v = 0.1 and maxEvDiff = 2 the target is 0.3 and the ratio
        // 3, while a median already at or above its target gives 1. Without ratioOut the caller's
        // ratioIn is used.
        const double target = std::min((maxEvDiff + 1.0) * v, 0.5);
        logMessage("targetMedian=%lf, maxEvDiff=%lf\n", target, maxEvDiff);
        ratio = v >= target ? 1.0 : target / v;
        *ratioOut = ratio;
    }

    if (isBase) {
        *baseMedian = v;
        logMessage("Base (%d) median = %lf\n", photoIdx, v);
        for (int l = 0; l < 65536; ++l)
            sampleOf[size_t(l)] = uint8_t(std::min(std::floor(l * ratio / 257.0), 255.0));
    } else {
        logMessage("ToAlign (%d) median = %lf\n", photoIdx, v);
        // Maps this photo's median level M onto the base's: with baseMedian 0.5 and M = 16384 the
        // scale is 2, so level 16384 lands at 32768.
        const double scale = *baseMedian * 65536.0 / M;
        for (int l = 0; l < 65536; ++l) {
            // Levels above 62259 become 255 and those at or below 3276 become 0 whatever the
            // scale; only the levels in between are scaled and take the ratio.
            if (l > 62259) {
                sampleOf[size_t(l)] = 255;
            } else if (l <= 3276) {
                sampleOf[size_t(l)] = 0;
            } else {
                const double s = std::floor(uint32_t(l) * scale);
                sampleOf[size_t(l)] = uint8_t(std::min(std::floor(s * ratio / 257.0), 255.0));
            }
        }
    }
    uint8_t* dst = static_cast<uint8_t*>(out->levels[0].data);
    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    // Each pixel costs two table lookups: first its matched luminance, then the output sample for
    // that luminance.
    for (int64_t i = 0; i < n; ++i)
        dst[i] = sampleOf[matched[luminance(i)]];

    // After the build, every level has its zeros raised to 1, so no sample of out is 0.
    buildPyramid(out, 0);
    for (int k = 0; k < out->levelCnt; ++k) {
        uint8_t* d = static_cast<uint8_t*>(out->levels[k].data);
        const int64_t m = int64_t(out->levels[k].width) * out->levels[k].height;
        ompBlocktimeZero();
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < m; ++i)
            if (d[i] == 0)
                d[i] = 1;
    }
    return true;
}

// Finds corners with detectCornersFast9 on one pyramid level, chunk by chunk, and returns them in
// level-0 pixels together with each chunk's final threshold. On allocation failure the outputs
// stay null and 0. autoAlignEx releases the list with free.
void getCorners(pyramid_t* pyramid, int level, alignCorner_t** corners, int* count)
{
    *corners = nullptr;
    *count = 0;
    const int s = 1 << level;
    const int w = pyramid->levels[level].width;
    const int h = pyramid->levels[level].height;
    const uint8_t* data = static_cast<const uint8_t*>(pyramid->levels[level].data);
    // The grid follows the level-0 size: level 2 of a 6000-wide image is 1500 wide with s = 4, so
    // Nx = 6000 / 1000 + 2 = 8 columns.
    const int Nx = (w * s) / 1000 + 2;
    const int Ny = (h * s) / 1000 + 2;
    logMessage("%dx%d: Nx=%d, Ny=%d\n", w, h, Nx, Ny);
    const int cw = w / Nx;
    const int ch = h / Ny;
    // The chunks are independent: each finds its threshold on its own, in
    // parallel; the lists are then joined and logged in chunk order.
    struct chunk_t {
        cornerPos_t* pos;
        int found;
        int t;
    };
    const int chunkCount = Nx * Ny;
    std::vector<chunk_t> found;
    try {
        found.assign(size_t(chunkCount), chunk_t{ nullptr, 0, 0 });
    } catch (...) {
        logMessage("%s: failed to allocate memory\n", "getCorners");
        return;
    }
    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    for (int k = 0; k < chunkCount; ++k) {
        const int i = k / Ny;
        const int j = k % Ny;
        const int x0 = i * cw;
        const int y0 = j * ch;
        // The last column and row absorb the remainder of the integer division.
        const int cwi = i == Nx - 1 ? w - x0 : cw;
        const int chj = j == Ny - 1 ? h - y0 : ch;
        const uint8_t* chunk = data + int64_t(y0) * w + x0;
        chunk_t& c = found[size_t(k)];
        // Thresholds fall from 140 by 5 to 60, by 2 to 20 and then by 1, so the first try is 135.
        // A chunk stops at more than 20 corners or once the threshold drops below 16, so the
        // lowest tried is 15, and the chunk then keeps whatever it found.
        c.t = 140;
        for (;;) {
            if (c.t > 60)
                c.t -= 5;
            else if (c.t > 20)
                c.t -= 2;
            else
                c.t -= 1;
            c.pos = detectCornersFast9(chunk, cwi, chj, w, c.t, &c.found);
            if (c.t < 16 || c.found > 20)
                break;
            // A list that was too short is freed before the next, lower threshold is tried.
            std::free(c.pos);
            c.pos = nullptr;
        }
    }

    alignCorner_t* list = nullptr;
    int n = 0;
    // k runs down each column of chunks (i = k / Ny), which fixes the order of the joined list and
    // of the log lines.
    for (int k = 0; k < chunkCount; ++k) {
        const int i = k / Ny;
        const int j = k % Ny;
        chunk_t& c = found[size_t(k)];
        if (c.found > 0) {
            auto* grown = static_cast<alignCorner_t*>(std::realloc(list, sizeof(alignCorner_t) * (size_t(n) + c.found)));
            if (!grown) {
                logMessage("%s: memory allocation failed, base_corners_n=%d, cn=%d\n", "getCorners", n, c.found);
                // On a failed realloc the lists of this chunk and every later one are freed, since
                // earlier ones already were, and the function returns with no corners.
                for (int r = k; r < chunkCount; ++r)
                    std::free(found[size_t(r)].pos);
                std::free(list);
                return;
            }
            list = grown;
            for (int q = 0; q < c.found; ++q)
                list[n + q] = alignCorner_t{ (c.pos[q].x + i * cw) * s, (c.pos[q].y + j * ch) * s, c.t };
            n += c.found;
        }
        std::free(c.pos);
        c.pos = nullptr;
        logMessage("Chunk_%dx%d: n=%d, threshold=%d\n", i + 1, j + 1, c.found, c.t);
    }
    *corners = list;
    *count = n;
}

// Coarse-to-fine search for the shift between photo and base. It uses a window of plus or minus 8
// pixels at the top level, then plus or minus 1 at each finer level down to level 1, doubling the
// running offset between levels. The result is negated and given in level-0 pixels: with 3 levels,
// dx = 3 at level 2 and -1 at level 1 gives 2 * (6 - 1) = 10, reported as -10. Fewer than 2 levels
// give 0, 0.
void findGlobalOffset(pyramid_t* photo, pyramid_t* base, int levels, int* ox, int* oy)
{
    if (levels < 2) {
        *ox = 0;
        *oy = 0;
        return;
    }
    int bx = 0;
    int by = 0;
    int dx = 0;
    int dy = 0;
    ompBlocktimeZero();
    for (int l = levels - 1; l >= 1; --l) {
        bx = 2 * (bx + dx);
        by = 2 * (by + dy);
        // r = 8 gives 17 by 17 = 289 candidates, which the scores array is sized for; r = 1 gives
        // 9.
        const int r = l == levels - 1 ? 8 : 1;
        const int wl = base->levels[l].width;
        const int hl = base->levels[l].height;
        const uint8_t* b = static_cast<const uint8_t*>(base->levels[l].data);
        const uint8_t* p = static_cast<const uint8_t*>(photo->levels[l].data);
        // Every candidate's score first (in parallel), then the scan order
        // picks the first strictly lowest.
        const int side = 2 * r + 1;
        double scores[17 * 17];
#pragma omp parallel for schedule(dynamic)
        for (int k = 0; k < side * side; ++k) {
            // Candidates are scanned row by row, with Y the vertical and X the horizontal
            // displacement of the photo against the base.
            const int Y = by - r + k / side;
            const int X = bx - r + k % side;
            // Rows and columns whose displaced position lies in [r, size - r).
            const int yFirst = std::max(0, r - Y);
            const int yEnd = std::min(hl, hl - r - Y);
            const int xFirst = std::max(0, r - X);
            const int xEnd = std::min(wl, wl - r - X);
            int64_t sum = 0;
            // Starting at 1 keeps the divisor above 0 when no pixel is compared.
            int64_t count = 1;
            for (int y = yFirst; y < yEnd; ++y) {
                const uint8_t* br = b + int64_t(y) * wl;
                const uint8_t* pr = p + int64_t(y + Y) * wl + X;
                for (int x = xFirst; x < xEnd; ++x) {
                    const int bv = br[x];
                    const int pv = pr[x];
                    // A pixel pair counts unless the photo is 246 or more while the base is 244 or
                    // less.
                    if (bv > 244 || pv < 246) {
                        sum += (bv - pv) * (bv - pv);
                        ++count;
                    }
                }
            }
            scores[k] = double(sum) / double(count);
        }
        // The start value exceeds any mean of squared 8-bit differences (at most 65025), so a
        // candidate is always picked; ties keep the earliest in scan order.
        double best = 1e9;
        for (int k = 0; k < side * side; ++k) {
            if (scores[k] < best) {
                best = scores[k];
                dx = k % side - r;
                dy = k / side - r;
            }
        }
    }
    *ox = -2 * (bx + dx);
    *oy = -2 * (by + dy);
}

// Returns false on a failed read, allocation or normalisation, and when the base has fewer than 12
// corners. Returns true when finished, or when hdrGenerationAbort is found set between steps.
// Progress adds h for the base, h and h / 4 for each selected photo, and h at the end: 3 photos at
// h = 4000 give 23000.
bool autoAlignEx(alignmentWorker* worker)
{
    processingProject* project = worker->project;
    const int w = project->width;
    const int h = project->height;
    const int R = alignTileRadius(w, h);

    std::fill(worker->alignFailed, worker->alignFailed + alignMaxPhotos, false);
    logMessage("- auto align: init...\n");
    // This is the same 65-pixel floor as in alignPyramidLevels, so L is at least 1 below and T - 1
    // is a valid level.
    if (std::min(w, h) < 65) {
        logMessage("%s: lvlb=0\n", "autoAlignEx");
        return false;
    }
    pyramid_t work;
    if (!workingDescriptor(project, &work)) {
        logMessage("%s: no working buffer\n", "autoAlignEx");
        return false;
    }
    const int L = alignPyramidLevels(w, h);
    // Corners are found at level T - 1, which is at most 2, and matching is given T.
    const int T = std::min(L, 3);
    const int photoCount = std::min<int>(project->photos.size(), alignMaxPhotos);
    const int baseIdx = worker->baseIdx;
    const int toAlignIdx = worker->toAlignIdx;
    if (baseIdx < 0 || baseIdx >= photoCount) {
        logMessage("%s: bad base index %d\n", "autoAlignEx", baseIdx);
        return false;
    }

    pyramid_t basePyr;
    pyramid_t photoPyr;
    initPyramid(&basePyr, false);
    initPyramid(&photoPyr, false);
    if (!allocPyramid(&photoPyr, w, h, L, pyramidTypeU8, 1) || !allocPyramid(&basePyr, w, h, L, pyramidTypeU8, 1)) {
        freePyramid(&photoPyr);
        freePyramid(&basePyr);
        logMessage("%s: memory alloc failed\n", "autoAlignEx");
        return false;
    }

    alignCorner_t* corners = nullptr;
    int n = 0;
    alignTile_t* tiles[alignMaxPhotos] = {};
    int ox[alignMaxPhotos] = {};
    int oy[alignMaxPhotos] = {};
    uint8_t status[alignMaxPhotos] = {};
    // Every return after the allocation goes through cleanup; free accepts the null tile entries
    // of photos that were not aligned.
    auto cleanup = [&]() {
        std::free(corners);
        corners = nullptr;
        for (alignTile_t*& t : tiles) {
            std::free(t);
            t = nullptr;
        }
        freePyramid(&photoPyr);
        freePyramid(&basePyr);
    };
    // The base is never selected, even when toAlignIdx names it.
    auto selected = [&](int j) { return j != baseIdx && (toAlignIdx == -1 || toAlignIdx == j); };
    auto aborted = []() { return hdrGenerationAbort.load() != 0; };

    // The largest exposure gap between the base and any photo; it raises the base's target median
    // in normalizeLuminance.
    double maxEvDiff = 0.0;
    for (int i = 0; i < photoCount; ++i)
        maxEvDiff = std::max(maxEvDiff, std::fabs(project->photos[baseIdx].ev - project->photos[i].ev));

    // Held until the function returns, covering every read into the borrowed buffer.
    renderBusyGuard_t busy;
    uint16_t* buffer = static_cast<uint16_t*>(work.levels[0].data);

    logMessage("- auto align: step 1...\n");
    if (!project->readFromTempFile(&project->photos[baseIdx], 0, &work)) {
        logMessage("%s: failed to read photo %d\n", "autoAlignEx", baseIdx);
        cleanup();
        return false;
    }
    double targetRatio = 1.0;
    double baseMedian = 0.0;
    // The base call sets targetRatio and baseMedian, which each later call reuses.
    if (!normalizeLuminance(worker, baseIdx, baseIdx, &targetRatio, buffer, &basePyr, maxEvDiff, 0.0, &baseMedian)) {
        cleanup();
        return false;
    }
    if (aborted()) {
        cleanup();
        return true;
    }

    getCorners(&basePyr, T - 1, &corners, &n);
    // The corners are in level-0 pixels; fewer than 12 fail the whole run.
    if (n <= 11) {
        logMessage("  base corners < 12\n");
        cleanup();
        return false;
    }
    progressCurrent += uint64_t(h);
    emit worker->incProgress(h);
    if (aborted()) {
        cleanup();
        return true;
    }

    logMessage("- auto align: step 2 (toAlign=%d)...\n", toAlignIdx);
    for (int j = 0; j < photoCount; ++j) {
        if (!selected(j))
            continue;
        if (!project->readFromTempFile(&project->photos[j], 0, &work)) {
            logMessage("%s: failed to read photo %d\n", "autoAlignEx", j);
            cleanup();
            return false;
        }
        if (!normalizeLuminance(worker, j, baseIdx, nullptr, buffer, &photoPyr, 0.0, targetRatio, &baseMedian)) {
            cleanup();
            return false;
        }
        ox[j] = oy[j] = 0;
        findGlobalOffset(&photoPyr, &basePyr, L, &ox[j], &oy[j]);
        logMessage("%d: ox=%d, oy=%d\n", j, ox[j], oy[j]);
        // One zeroed tile per base corner, so every photo gets the same count n.
        tiles[j] = static_cast<alignTile_t*>(std::calloc(size_t(n), sizeof(alignTile_t)));
        if (!tiles[j]) {
            logMessage("%s: memory alloc failed\n", "autoAlignEx");
            cleanup();
            return false;
        }
        extractTiles(worker, &photoPyr, tiles[j], R, corners, n, ox[j], oy[j]);
        progressCurrent += uint64_t(h);
        emit worker->incProgress(h);
    }

    if (aborted()) {
        cleanup();
        return true;
    }
    logMessage("- auto align: step 3...\n");
    for (int j = 0; j < photoCount; ++j) {
        if (!selected(j))
            continue;
        matchTiles(worker, &basePyr, T, tiles[j], R, corners, n, ox[j], oy[j]);
        progressCurrent += uint64_t(h / 4);
        emit worker->incProgress(h / 4);
    }

    if (aborted()) {
        cleanup();
        return true;
    }
    logMessage("- auto align: step 4...\n");
    // A nonzero status[j] marks a fitted transform. Photos that are not selected are logged as ok
    // without change, and failed ones get the identity and alignFailed.
    findTransforms(worker, baseIdx, toAlignIdx, tiles, corners, n, status);
    for (int j = 0; j < photoCount; ++j) {
        if (!selected(j) || status[j]) {
            logMessage("==> ALIGN STATUS #%d ok\n", j);
        } else {
            setIdentityTransform(&worker->transforms[j]);
            worker->alignFailed[j] = true;
            logMessage("==> ALIGN STATUS #%d failed\n", j);
        }
    }
    progressCurrent += uint64_t(h);
    emit worker->incProgress(h);
    cleanup();
    return true;
}
