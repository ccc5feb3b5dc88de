// The chunked HDR merge: photos are read through file mappings of the
// current chunk only, so the bracket never has to be in memory at once.
#include "hdr/generatehdrworker.h"

#include "app/globals.h"
#include "app/log.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "hdr/mergetables.h"
#include "hdr/smartmergemask.h"

#include <QFuture>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
// With this fallback the #ifdef in prefaultRange always holds, so the advice is always issued; the
// result of that madvise call is not checked.
#define MADV_POPULATE_READ 22
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Upper bound on photos: every per-photo array below is sized by it, and each photo loop cuts the
// list off here with std::min.
constexpr int maxPhotos = 200;
// Wave cap when the input does not fit in one wave: generateHDR_core adds waves until a chunk's
// pixel count times the photo count falls below it.
constexpr int64_t defaultWaveLimit = 0x800000;
// Set through setMergeWaveLimitForTests; any positive value replaces defaultWaveLimit and also
// rules out the one-wave plan, so a test can force several waves.
std::atomic<int64_t> waveLimitForTests{ 0 };

// Everything one worker thread needs for its chunk, the pixels [start, start + count). The three
// pointer arrays are indexed by list position, already point at the chunk's first pixel, and are
// null for photos not in use.
struct _HDRgeneration_threadParams_t {
    processingProject* project = nullptr;
    double evShift = 0.0;
    int32_t method = 0;
    int32_t rejectBrightest = 0;
    int32_t rejectDarkest = 0;
    int32_t selectivity = 0;
    uint8_t ghostRemoval = 0;
    uint8_t ghostRepair = 0;
    double smartMergeOffset = 0.0;
    int64_t start = 0;
    int64_t count = 0;
    int32_t width = 0;
    uint8_t histogramMatch = 0;
    // Three 16-bit samples per pixel, so pixel p of the chunk is at input[j] + 3 * p.
    const uint16_t* input[maxPhotos] = {};
    const uint16_t* smartMask[maxPhotos] = {};
    // One byte per pixel; a nonzero byte marks that photo's pixel for the anti-ghost blend.
    const uint8_t* antiGhostMask[maxPhotos] = {};
    // Start of the whole HDR level, not of the chunk; each merger adds start * 3 itself.
    float* output = nullptr;
    // The inputs are file mappings: fault them in before the pixels.
    bool prefault = false;
    // The response tables as floats (R, G, B) for the True HDR pixels
    // without ghost maps or rejection; null: the double tables.
    const float* curvesF[3] = {};
};

// Per-chunk constants of the used photos, in list order.
struct chunkPhotos_t {
    // Number of used photos. Entries [0, d) of the arrays below are filled in order m, and
    // index[m] maps m back to the list position.
    int d = 0;
    int index[maxPhotos];
    double ev[maxPhotos];
    // 1 / exp(evLn - evShift + mergeOffset): turns a response-table value into the common scale
    // that all photos are summed on.
    double invE[maxPhotos];
    // exp(evLn + mergeOffset); histogram matching divides the smallest such value over the list by
    // it.
    double K[maxPhotos];
    // The same factor taken relative to project->evMinLn, handed to pixelInconsistency.
    double C[maxPhotos];
    // The photo's mergeBuffer: indexed by mean sample brightness for True HDR, by the Smart Merge
    // mask value for method 1.
    const double* weights[maxPhotos];
    // histograms[4..6] read as double tables of 4096 gains per channel for histogram matching; a
    // null table means gain 1.
    const double* gains[maxPhotos][3];
    // Below mergeLow in its darkest channel a pixel counts as under-exposed, above mergeHigh in
    // its brightest as over-exposed.
    uint16_t lo[maxPhotos];
    uint16_t hi[maxPhotos];
};

// Indexes of the k newest entries of a push history of `pushed` entries.
inline void rejectNewest(const int* history, int pushed, int k, bool* rejected)
{
    // The history holds photos in the order they set a new running extreme, so its last k entries
    // are the k most extreme. When k is at least pushed, every entry is rejected. Example: history
    // {0, 2, 3} with k 1 rejects photo 3 only.
    for (int e = std::max(pushed - k, 0); e < pushed; ++e)
        rejected[history[e]] = true;
}

inline float finiteOrZero(double v)
{
    // The conversion comes first, so a finite double beyond float range becomes infinity and is
    // stored as 0, just as NaN is.
    const float f = float(v);
    return std::isfinite(f) ? f : 0.0f;
}

// The stop flags are read once per block of pixels.
constexpr int64_t stopCheckPixels = 1024;

// Relaxed loads suffice here, since the flags are only polled: a late look at them costs at most
// one more block of pixels.
inline bool stopRequested()
{
    return stopWorkersRequested.load(std::memory_order_relaxed) || hdrGenerationAbort.load(std::memory_order_relaxed);
}

// Faults a mapped range in with one call instead of a fault per page.
void prefaultRange(const void* data, int64_t bytes)
{
    // Null or empty ranges are skipped.
    if (data == nullptr || bytes <= 0)
        return;
#ifdef MADV_POPULATE_READ
    // The start is rounded down to a page and the length grows by the amount rounded off, so the
    // range still ends at data + bytes. Example: page 4096, data at 0x1010, 100 bytes: start
    // 0x1000, length 116.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t a = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    madvise(reinterpret_cast<void*>(a), size_t(reinterpret_cast<uintptr_t>(data) + uintptr_t(bytes) - a),
            MADV_POPULATE_READ);
#endif
}

// General per-pixel merge of one chunk, built at compile time for the method (0 True HDR, 1 Smart
// Merge weights, 2 plain mean of the samples), ghost maps and rejection, so the tests for these
// drop out of the pixel loop. It reports the smallest and largest stored channel value.
template <int method, bool ghost, bool reject>
void mergeChunk(const _HDRgeneration_threadParams_t* prm, const chunkPhotos_t& ph, double* minOut, double* maxOut)
{
    processingProject* project = prm->project;
    const double* Rt = project->mergeCurves[0];
    const double* Gt = project->mergeCurves[1];
    const double* Bt = project->mergeCurves[2];
    const double* curves[3] = { Rt, Gt, Bt };
    const double* overEdge = project->highlightWeights;
    const double* underEdge = project->shadowWeights;
    const int d = ph.d;
    // minK is taken over every photo in the list, used or not; histogram matching scales each
    // photo's value to it.
    const int photoCount = std::min(int(project->photos.size()), maxPhotos);
    double minK = 1e300;
    for (int j = 0; j < photoCount; ++j) {
        const imageInfo_t& p = project->photos.at(j);
        minK = std::min(minK, std::exp(p.evLn + p.mergeOffset));
    }
    // For True HDR the top entry of the red table normalises the histogram-matching index, so the
    // ratio under the square root is about 0..1.
    const double top = method == 0 ? Rt[65535] : 1.0;
    // Start values that any stored channel value replaces.
    double lo = 9e9, hi = 0.0;

    // Whole-list arrays for the inconsistency measure; unused entries stay 0.
    uint16_t allR[maxPhotos] = {}, allG[maxPhotos] = {}, allB[maxPhotos] = {};
    // Unused photos enter the inconsistency measure with factor 1 and used ones with their C, each
    // at its list position.
    double allC[maxPhotos];
    std::fill(allC, allC + maxPhotos, 1.0);
    for (int m = 0; m < d; ++m)
        allC[ph.index[m]] = ph.C[m];

    bool rejected[maxPhotos];
    int historyB[maxPhotos], historyD[maxPhotos];
    uint16_t px[maxPhotos][3];
    float* out = prm->output + prm->start * 3;

    for (int64_t p = 0; p < prm->count; ++p) {
        // Copies of the samples, so the classification, the rejection and the weighting below all
        // read the same values.
        for (int m = 0; m < d; ++m) {
            const uint16_t* in = prm->input[ph.index[m]] + p * 3;
            px[m][0] = in[0];
            px[m][1] = in[1];
            px[m][2] = in[2];
        }
        bool ghostFlag = false;
        // The blend below runs only if at least one used photo marks this pixel.
        if (ghost)
            for (int m = 0; m < d && !ghostFlag; ++m)
                ghostFlag = prm->antiGhostMask[ph.index[m]][p] != 0;

        // over is the clipped photo of smallest ev and under the dark photo of largest ev. The
        // strict comparisons keep the first in list order on ties, and -1 means none. They serve
        // as fallback when no photo has weight, and are left out of the running extremes.
        int over = -1, under = -1;
        if (method == 0) {
            for (int m = 0; m < d; ++m) {
                const uint16_t mx = std::max({ px[m][0], px[m][1], px[m][2] });
                const uint16_t mn = std::min({ px[m][0], px[m][1], px[m][2] });
                if (mx > ph.hi[m] && (over < 0 || ph.ev[m] < ph.ev[over]))
                    over = m;
                if (mn < ph.lo[m] && (under < 0 || ph.ev[m] > ph.ev[under]))
                    under = m;
            }
        }

        // A channel on the common scale for True HDR, the raw sample otherwise; rejection ranks
        // photos by these values.
        auto value = [&](int m, int c) -> double {
            if (method == 0)
                return curves[c][px[m][c]] * ph.invE[m];
            return px[m][c];
        };

        if (reject) {
            for (int m = 0; m < d; ++m)
                rejected[m] = false;
            // Photos are scanned in list order. A photo is pushed onto historyB whenever its
            // brightest channel beats the running maximum, and onto historyD whenever its darkest
            // channel undercuts the running minimum. Example: maxima 5, 3, 8 push photos 0 and 2,
            // and rejectBrightest 1 drops photo 2.
            int pushedB = 0, pushedD = 0;
            double runMax = 0.0, runMin = 1e12;
            for (int m = 0; m < d; ++m) {
                const double v0 = value(m, 0), v1 = value(m, 1), v2 = value(m, 2);
                const double mx = std::max({ v0, v1, v2 });
                const double mn = std::min({ v0, v1, v2 });
                if (mx > runMax && m != over) {
                    runMax = mx;
                    historyB[pushedB++] = m;
                }
                if (mn < runMin && m != under) {
                    runMin = mn;
                    historyD[pushedD++] = m;
                }
            }
            // A photo can be rejected by both lists; a rejected photo is skipped in the weighted
            // sums below.
            rejectNewest(historyB, pushedB, prm->rejectBrightest, rejected);
            rejectNewest(historyD, pushedD, prm->rejectDarkest, rejected);
        }

        double S[3] = { 0.0, 0.0, 0.0 };
        double W = 0.0;
        double plain[3] = { 0.0, 0.0, 0.0 };
        int plainCount = 0;
        for (int m = 0; m < d; ++m) {
            if (reject && rejected[m])
                continue;
            // Smart Merge: the weight is the photo's table at its mask value plus the strength
            // offset, clamped to 0..1, and it is applied to the raw samples. The unweighted sum is
            // kept for the case where every weight is 0.
            if (method == 1) {
                const double v = std::clamp(
                    ph.weights[m][prm->smartMask[ph.index[m]][p]] + prm->smartMergeOffset, 0.0, 1.0);
                for (int c = 0; c < 3; ++c) {
                    S[c] += v * px[m][c];
                    plain[c] += px[m][c];
                }
                W += v;
                ++plainCount;
            } else if (method == 2) {
                for (int c = 0; c < 3; ++c)
                    S[c] += px[m][c];
                W += 1.0;
            } else {
                // True HDR: the weight is read at the integer mean of the three samples, which
                // stays within 0..65535, and applied to each channel's response value on the
                // common scale. Example: samples 300, 600 and 901 read entry 600.
                const double v = ph.weights[m][(int(px[m][0]) + px[m][1] + px[m][2]) / 3];
                S[0] += v * Rt[px[m][0]] * ph.invE[m];
                S[1] += v * Gt[px[m][1]] * ph.invE[m];
                S[2] += v * Bt[px[m][2]] * ph.invE[m];
                W += v;
            }
        }

        double result[3];
        // Methods 1 and 2 divide by the weight sum; if every photo was rejected, the pixel is
        // black.
        if (method != 0) {
            if (W > 0.0) {
                for (int c = 0; c < 3; ++c)
                    result[c] = S[c] / W;
            } else if (plainCount > 0) {
                // All Smart Merge weights 0: the plain mean of the kept photos.
                for (int c = 0; c < 3; ++c)
                    result[c] = plain[c] / plainCount;
            } else {
                result[0] = result[1] = result[2] = 0.0;
            }
        } else {
            // No kept photo has weight: the under-exposed photo is used, else the over-exposed
            // one, and if neither exists S stays 0 and the pixel is black. W = 1 turns the
            // division below into a copy.
            if (W == 0.0) {
                const int k = under >= 0 ? under : over;
                if (k >= 0)
                    for (int c = 0; c < 3; ++c)
                        S[c] = curves[c][px[k][c]] * ph.invE[k];
                W = 1.0;
            }
            for (int c = 0; c < 3; ++c)
                result[c] = S[c] / W;

            // Anti-ghost blend: the used photos' mask bytes sum to g out of 255. The merged value
            // M keeps weight 255 - g and each marked photo adds its own value with weight q. From
            // g = 256 on, the masks are scaled by 255 / g so the weights still total 255 and M
            // drops out. Example: masks 200 and 100 give scale 0.85, q 170 and 85.
            if (ghost && ghostFlag) {
                double g = 0.0;
                for (int m = 0; m < d; ++m)
                    g += prm->antiGhostMask[ph.index[m]][p];
                double scale = 1.0;
                if (g >= 256.0) {
                    scale = 255.0 / g;
                    g = 255.0;
                }
                const double M[3] = { result[0], result[1], result[2] };
                double A[3] = { M[0] * (255.0 - g), M[1] * (255.0 - g), M[2] * (255.0 - g) };
                // t is the highlight plus shadow weight at the photo's brightest sample; above
                // 0.05 the photo counts as near an edge.
                double t[maxPhotos];
                bool edge = false;
                for (int m = 0; m < d; ++m) {
                    const uint16_t x = std::max({ px[m][0], px[m][1], px[m][2] });
                    t[m] = overEdge[x] + underEdge[x];
                    edge = edge || t[m] > 0.05;
                }
                double f = 0.0;
                // Repair needs the samples by list position in the whole-list arrays; the
                // inconsistency of the pixel times 20 gives f.
                if (edge && prm->ghostRepair) {
                    for (int m = 0; m < d; ++m) {
                        allR[ph.index[m]] = px[m][0];
                        allG[ph.index[m]] = px[m][1];
                        allB[ph.index[m]] = px[m][2];
                    }
                    f = 20.0 * pixelInconsistency(project, allR, allG, allB, allC, Rt, Gt, Bt);
                }
                for (int m = 0; m < d; ++m) {
                    // A photo whose mask is 0 adds nothing here; it is already part of M.
                    const double q = prm->antiGhostMask[ph.index[m]][p] * scale;
                    if (q == 0.0)
                        continue;
                    for (int c = 0; c < 3; ++c) {
                        const double r = curves[c][px[m][c]];
                        double contribution;
                        if (prm->histogramMatch) {
                            // Index into the 4096-entry gain table: the square root of the value
                            // scaled to the darkest exposure and the table top, times 4095 and cut
                            // at 4095.
                            const double x = 4095.0 * std::sqrt(r * minK / (ph.K[m] * top));
                            // NaN compares false: index 0.
                            const int i = x > 0.0 ? int(std::min(x, 4095.0)) : 0;
                            const double gain = ph.gains[m][c] != nullptr ? ph.gains[m][c][i] : 1.0;
                            contribution = r * q * gain * ph.invE[m];
                        } else {
                            contribution = r * q * ph.invE[m];
                        }
                        // For a photo near an edge, its contribution is moved toward q * M by t,
                        // and a = clamp(f - t, 0, 1) is the part left unmixed. Example: f 0.5, t
                        // 0.2 give a 0.3, so the contribution becomes 0.3c + 0.7(0.8c + 0.2qM).
                        if (prm->ghostRepair && t[m] > 0.05) {
                            const double a = std::clamp(f - t[m], 0.0, 1.0);
                            contribution = a * contribution
                                           + (1.0 - a) * ((1.0 - t[m]) * contribution + t[m] * q * M[c]);
                        }
                        A[c] += contribution;
                    }
                }
                // The weights sum to 255, so this division yields a weighted mean.
                for (int c = 0; c < 3; ++c)
                    result[c] = A[c] / 255.0;
            }
        }

        // lo and hi are tracked on the stored floats, so a channel zeroed by finiteOrZero counts
        // as 0.
        float* o = out + p * 3;
        for (int c = 0; c < 3; ++c) {
            const float v = finiteOrZero(result[c]);
            o[c] = v;
            lo = std::min(lo, double(v));
            hi = std::max(hi, double(v));
        }
        // stopCheckPixels is a power of two, so the mask test passes every 1024th pixel; after a
        // stop, the rest of the chunk is left unwritten.
        if ((p & (stopCheckPixels - 1)) == stopCheckPixels - 1 && stopRequested())
            break;
    }
    *minOut = lo;
    *maxOut = hi;
}

// True HDR without ghost maps and rejection, the merge of almost every run:
// the same arithmetic as mergeChunk in the same order, arranged for speed.
// Pixels go in blocks; each photo's contributions to a block are made in one
// loop without branches, so the table reads of many pixels are in flight
// together instead of one pixel's reads after the other; the exposure
// classification is needed only where no photo has weight, and is made
// there. The response
// tables may be read as floats (half the cache they take): every term is a
// product of non-negative numbers then, so a sum moves by at most one part
// in 2^24 and the stored float by at most one unit in its last place.
constexpr int trueHdrBlock = 256;
// Prefetch distance in pixels within a block; near a block's end, no prefetch is made.
constexpr int trueHdrAhead = 16;

// C is float for the converted tables and double for the project's own; the output and range are
// produced as in mergeChunk.
template <typename C>
void mergeChunkTrueHdr(const _HDRgeneration_threadParams_t* prm, const chunkPhotos_t& ph, const C* Rt,
                       const C* Gt, const C* Bt, double* minOut, double* maxOut)
{
    const int d = ph.d;
    // Used photos only, in list order, each at its own copy of the chunk's input.
    const uint16_t* in[maxPhotos];
    for (int m = 0; m < d; ++m)
        in[m] = prm->input[ph.index[m]];
    double lo = 9e9, hi = 0.0;
    float* out = prm->output + prm->start * 3;

    // The sums S_R, S_G, S_B and W of each pixel of a block.
    double acc[trueHdrBlock][4];

    // Each block is finished, written and followed by a stop check, so a stop comes at most one
    // block of 256 pixels late.
    for (int64_t first = 0; first < prm->count; first += trueHdrBlock) {
        const int n = int(std::min<int64_t>(trueHdrBlock, prm->count - first));
        // Only the block's n rows are cleared; a short final block leaves the rest unused.
        std::memset(acc, 0, sizeof(acc[0]) * size_t(n));
        // Photos outer, pixels inner: one photo's tables are walked across the whole block before
        // the next photo. Each pixel still receives its terms in list order, as in mergeChunk.
        for (int m = 0; m < d; ++m) {
            const uint16_t* c = in[m] + first * 3;
            const double* w = ph.weights[m];
            const double e = ph.invE[m];
            for (int j = 0; j < n; ++j) {
                // The tables are read at scattered places: a few pixels ahead
                // their entries are asked for.
                if (j + trueHdrAhead < n) {
                    const uint16_t* f = c + 3 * (j + trueHdrAhead);
                    __builtin_prefetch(w + (unsigned(f[0]) + f[1] + f[2]) / 3);
                    __builtin_prefetch(Rt + f[0]);
                    __builtin_prefetch(Gt + f[1]);
                    __builtin_prefetch(Bt + f[2]);
                }
                const unsigned r = c[3 * j], g = c[3 * j + 1], b = c[3 * j + 2];
                // The same index as mergeChunk: the integer mean of the three samples.
                const double v = w[(r + g + b) / 3];
                double* a = acc[j];
                a[0] += v * double(Rt[r]) * e;
                a[1] += v * double(Gt[g]) * e;
                a[2] += v * double(Bt[b]) * e;
                a[3] += v;
            }
        }
        float* o = out + first * 3;
        for (int j = 0; j < n; ++j) {
            double s0 = acc[j][0], s1 = acc[j][1], s2 = acc[j][2], wj = acc[j][3];
            if (wj == 0.0) {
                // No photo exposes the pixel well: the under-exposed photo of
                // the largest ev, else the over-exposed one of the smallest ev;
                // the first in list order wins ties, as in the plain rule.
                int over = -1, under = -1;
                for (int m = 0; m < d; ++m) {
                    const uint16_t* c = in[m] + (first + j) * 3;
                    const uint16_t mx = std::max({ c[0], c[1], c[2] });
                    const uint16_t mn = std::min({ c[0], c[1], c[2] });
                    if (mx > ph.hi[m] && (over < 0 || ph.ev[m] < ph.ev[over]))
                        over = m;
                    if (mn < ph.lo[m] && (under < 0 || ph.ev[m] > ph.ev[under]))
                        under = m;
                }
                const int k = under >= 0 ? under : over;
                if (k >= 0) {
                    const uint16_t* c = in[k] + (first + j) * 3;
                    s0 = double(Rt[c[0]]) * ph.invE[k];
                    s1 = double(Gt[c[1]]) * ph.invE[k];
                    s2 = double(Bt[c[2]]) * ph.invE[k];
                }
                wj = 1.0;
            }
            // The divisor is the weight sum, or 1 after the fallback, as in mergeChunk.
            const float f0 = finiteOrZero(s0 / wj), f1 = finiteOrZero(s1 / wj), f2 = finiteOrZero(s2 / wj);
            o[3 * j] = f0;
            o[3 * j + 1] = f1;
            o[3 * j + 2] = f2;
            lo = std::min(lo, std::min(double(f0), std::min(double(f1), double(f2))));
            hi = std::max(hi, std::max(double(f0), std::max(double(f1), double(f2))));
        }
        if (stopRequested())
            break;
    }
    *minOut = lo;
    *maxOut = hi;
}

// Turns the ghost and reject flags into one of four instantiations for the given method.
template <int method>
void mergeChunkFor(const _HDRgeneration_threadParams_t* prm, const chunkPhotos_t& ph, bool ghost, bool reject,
                   double* minOut, double* maxOut)
{
    if (ghost) {
        if (reject)
            mergeChunk<method, true, true>(prm, ph, minOut, maxOut);
        else
            mergeChunk<method, true, false>(prm, ph, minOut, maxOut);
    } else {
        if (reject)
            mergeChunk<method, false, true>(prm, ph, minOut, maxOut);
        else
            mergeChunk<method, false, false>(prm, ph, minOut, maxOut);
    }
}

// Thread entry for one chunk: builds the table of used photos, prefaults the mapped inputs when
// asked, then takes the fast True HDR path or a mergeChunk instantiation.
void _HDRgeneration(const _HDRgeneration_threadParams_t* prm, double* minOut, double* maxOut)
{
    processingProject* project = prm->project;
    auto ph = std::make_unique<chunkPhotos_t>();
    const int photoCount = std::min(int(project->photos.size()), maxPhotos);
    for (int j = 0; j < photoCount; ++j) {
        const imageInfo_t& photo = project->photos.at(j);
        // Photos not in use or without input for this chunk are left out; d counts the rest.
        if (!photo.inUse || prm->input[j] == nullptr)
            continue;
        const int m = ph->d++;
        ph->index[m] = j;
        ph->ev[m] = photo.evLn;
        // evShift moves every photo's scale equally; generateHDR_core sets it to 0 for ghost
        // removal without histogram matching.
        ph->invE[m] = 1.0 / std::exp(photo.evLn - prm->evShift + photo.mergeOffset);
        ph->K[m] = std::exp(photo.evLn + photo.mergeOffset);
        ph->C[m] = std::exp(photo.evLn - project->evMinLn + photo.mergeOffset);
        ph->weights[m] = photo.mergeBuffer;
        for (int c = 0; c < 3; ++c)
            ph->gains[m][c] = reinterpret_cast<const double*>(photo.histograms[4 + c]);
        ph->lo[m] = photo.mergeLow;
        ph->hi[m] = photo.mergeHigh;
    }
    // Ghost maps apply to True HDR only.
    const bool ghost = prm->method == 0 && prm->ghostRemoval;
    const bool reject = prm->rejectBrightest > 0 || prm->rejectDarkest > 0;
    if (prm->prefault) {
        for (int m = 0; m < ph->d; ++m) {
            // Six bytes per pixel of input (three 16-bit samples) and one byte per pixel of
            // anti-ghost map.
            prefaultRange(prm->input[ph->index[m]], prm->count * 6);
            if (ghost)
                prefaultRange(prm->antiGhostMask[ph->index[m]], prm->count);
        }
    }
    // The fast path runs exactly when neither ghost maps nor rejection apply; it uses the float
    // tables if they were built.
    if (prm->method == 0 && !ghost && !reject) {
        const double* const* curves = project->mergeCurves;
        if (prm->curvesF[0] != nullptr)
            mergeChunkTrueHdr(prm, *ph, prm->curvesF[0], prm->curvesF[1], prm->curvesF[2], minOut, maxOut);
        else
            mergeChunkTrueHdr(prm, *ph, curves[0], curves[1], curves[2], minOut, maxOut);
        return;
    }
    // Methods other than 1 and 2 take the True HDR instantiations; ghost maps are passed only
    // there.
    switch (prm->method) {
    case 1:
        mergeChunkFor<1>(prm, *ph, false, reject, minOut, maxOut);
        break;
    case 2:
        mergeChunkFor<2>(prm, *ph, false, reject, minOut, maxOut);
        break;
    default:
        mergeChunkFor<0>(prm, *ph, ghost, reject, minOut, maxOut);
        break;
    }
}

// One mapping of the current wave.
struct mapping_t {
    QFileDevice* file = nullptr;
    uchar* data = nullptr;
    bool mask = false;
};

// Maps size bytes at offset only when the file already holds them, and returns null otherwise or
// when mapping fails. The mapping is advised as sequential over the page-aligned range, as in
// prefaultRange.
uchar* mapSlice(QFileDevice* file, qint64 offset, qint64 size)
{
    if (file->size() < offset + size)
        return nullptr;
    uchar* data = file->map(offset, size);
    if (data != nullptr) {
        // The kernel wants page-aligned advice ranges.
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t a = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
        madvise(reinterpret_cast<void*>(a), size_t(reinterpret_cast<uintptr_t>(data) - a + size), MADV_SEQUENTIAL);
    }
    return data;
}

// Whether the slot files of every photo (and their anti-ghost maps) may be
// mapped at once: at most a quarter of the machine's memory, and 4 GiB.
bool oneWaveFits(int64_t pixels, int photos)
{
    const int64_t pageSize = sysconf(_SC_PAGESIZE);
    const int64_t pagesTotal = sysconf(_SC_PHYS_PAGES);
    if (pageSize <= 0 || pagesTotal <= 0)
        return false;
    const int64_t budget = std::min<int64_t>(pageSize * pagesTotal / 4, int64_t(4) << 30);
    return pixels * int64_t(photos) * 7 <= budget;
}

} // namespace

// Zero or negative restores the default limit and allows the one-wave plan again.
void setMergeWaveLimitForTests(int64_t pixels)
{
    waveLimitForTests = pixels;
}

// Merges the pixels in waves: each wave starts up to T threads on consecutive chunks, pointing
// them at preview buffers or at mapped file slices, waits for all of them, folds their ranges into
// minHDR and maxHDR, and unmaps. Returns false on a missing buffer or a mask or mapping failure;
// an abort still returns true.
bool generateHDRworker::generateHDR_core()
{
    processingProject* pr = project;
    if (pr == nullptr)
        return false;
    // A preview merge runs over the preview buffers at their own size.
    const int mergeWidth = previewMode ? pr->previewWidth : pr->width;
    const int mergeHeight = previewMode ? pr->previewHeight : pr->height;
    const int64_t P = int64_t(mergeWidth) * mergeHeight;
    const int fullHeight = pr->height;
    const int photoCount = std::min(int(pr->photos.size()), maxPhotos);
    // The thread count is clamped to 1..maxStripCount, so the arrays sized by maxStripCount below
    // suffice.
    const int T = std::clamp(getThreadCount(pr->batchActive ? 1 : 0), 1, maxStripCount);
    const int64_t limit = waveLimitForTests > 0 ? int64_t(waveLimitForTests) : defaultWaveLimit;

    // n counts the planned waves and chunk the pixels per thread. Example: 24,000,000 pixels, 8
    // threads, 5 photos and the default limit: chunk 3,000,000 is too large, n 2 gives 1,500,000,
    // and 7,500,000 lies under the limit. P / (n * T) rounds down; the wave loop below simply
    // starts waves until every pixel is done.
    int64_t n = 1;
    int64_t chunk = P / T;
    if (waveLimitForTests <= 0 && !previewMode && oneWaveFits(P, photoCount)) {
        // All of the input mapped at once: one wave, T chunks covering P.
        chunk = (P + T - 1) / T;
    } else {
        while (chunk * photoCount >= limit && chunk > 1) {
            ++n;
            chunk = P / (n * T);
        }
    }
    // At least one pixel per chunk, so the wave loop always advances.
    chunk = std::max<int64_t>(chunk, 1);

    if (!previewMode)
        logMessage("Generate HDR (method=%d)...\n", method);

    // d counts the used photos, and the temporary files are flushed so their mappings see all
    // written data.
    int d = 0;
    for (int j = 0; j < photoCount; ++j) {
        imageInfo_t& photo = pr->photos[j];
        if (photo.inUse)
            ++d;
        if (photo.tempFiles[0] != nullptr) {
            photo.tempFiles[0]->flush();
            logMessage("tfInput_%d=%lld\n", j, (long long)photo.tempFiles[0]->size());
        }
        if (photo.tempFiles[3] != nullptr) {
            photo.tempFiles[3]->flush();
            logMessage("tfAGmask_%d=%lld\n", j, (long long)photo.tempFiles[3]->size());
        }
    }

    // A descriptor without a recorded capacity is taken at its size.
    const pyramidLevel_t& target = pr->hdrImage.levels[0];
    const uint64_t capacity =
        target.pixelCount > 0 ? target.pixelCount : uint64_t(int64_t(target.width) * target.height);
    // The output level must hold every merged pixel, or nothing is merged.
    if (pr->hdrImage.levelCnt <= 0 || target.data == nullptr || capacity < uint64_t(P)) {
        logMessage("%s: no HDR buffer for %lld pixels\n", "generateHDR_core", (long long)P);
        return false;
    }

    // Rejection counts are lowered together until at least two photos remain or nothing is
    // rejected. Example: 3 photos with 2 brightest and 1 darkest rejected become 1 and 0.
    int rejB = std::max(rejectBrightest, 0);
    int rejD = std::max(rejectDarkest, 0);
    while (d - rejB - rejD < 2 && (rejB > 0 || rejD > 0)) {
        rejB = std::max(rejB - 1, 0);
        rejD = std::max(rejD - 1, 0);
    }

    const bool trueHdr = method == 0;
    const bool smartMerge = method == 1;
    const bool ghostMaps = trueHdr && ghostRemoval;

    // One mask per list position; freeMasks releases them on every return and is harmless when
    // called twice.
    std::vector<uint16_t*> smartMasks(maxPhotos, nullptr);
    auto freeMasks = [&smartMasks]() {
        for (uint16_t*& m : smartMasks) {
            std::free(m);
            m = nullptr;
        }
    };
    if (smartMerge) {
        logMessage("Preparing SmartMerge masks...\n");
        // Each mask has at least full-image size, even when a preview is merged.
        const size_t maskSize = size_t(std::max<int64_t>(P, int64_t(pr->width) * pr->height));
        for (int j = 0; j < photoCount; ++j) {
            if (!pr->photos.at(j).inUse)
                continue;
            smartMasks[j] = static_cast<uint16_t*>(std::calloc(maskSize, sizeof(uint16_t)));
            if (smartMasks[j] == nullptr) {
                logMessage("%s: Failed to allocate memory for Smart Merge mask #%d.\n", "generateHDR_core", j);
                freeMasks();
                return false;
            }
            if (!makeSmartMergeMask(this, smartMasks[j], j)) {
                // Its input is missing or short: the merge could not read it either.
                freeMasks();
                return false;
            }
        }
        logMessage("SmartMerge masks done\n");
    }
    if (trueHdr)
        logMessage("TrueHDR selectivity=%d\n", selectivity);

    // Float response tables when every entry and every weight is finite and
    // not negative (see mergeChunkTrueHdr).
    std::vector<float> curvesF;
    // Exactly the case that reaches mergeChunkTrueHdr: with selectivity set, rejection is switched
    // off through rejectsApply.
    const bool plainTrueHdr = trueHdr && !ghostRemoval && (selectivity != 0 || (rejB == 0 && rejD == 0));
    if (plainTrueHdr) {
        // Every used photo's weights must be present, finite and not negative before floats are
        // used.
        bool usable = pr->mergeCurves[0] && pr->mergeCurves[1] && pr->mergeCurves[2];
        for (int j = 0; j < photoCount && usable; ++j) {
            const imageInfo_t& photo = pr->photos.at(j);
            if (!photo.inUse)
                continue;
            usable = photo.mergeBuffer != nullptr;
            for (int i = 0; i < projectMergeTableSize && usable; ++i)
                usable = std::isfinite(photo.mergeBuffer[i]) && photo.mergeBuffer[i] >= 0.0;
        }
        if (usable) {
            curvesF.resize(size_t(3) * projectMergeTableSize);
            for (int c = 0; c < 3 && usable; ++c)
                for (int i = 0; i < projectMergeTableSize && usable; ++i) {
                    const double v = pr->mergeCurves[c][i];
                    // A value too large for a float fails here too; on any failure the table is
                    // dropped and the threads read the double tables.
                    usable = std::isfinite(v) && v >= 0.0 && std::isfinite(float(v));
                    curvesF[size_t(c) * projectMergeTableSize + size_t(i)] = float(v);
                }
            if (!usable)
                curvesF.clear();
        }
    }

    std::vector<_HDRgeneration_threadParams_t> params(T);
    // True HDR with selectivity set merges without rejection.
    const bool rejectsApply = !(trueHdr && selectivity != 0);
    for (_HDRgeneration_threadParams_t& prm : params) {
        prm.project = pr;
        // Ghost removal without histogram matching merges without the shift.
        prm.evShift = (ghostRemoval && !histogramMatchGhosts) ? 0.0 : evShift;
        prm.method = method;
        prm.rejectBrightest = rejectsApply ? rejB : 0;
        prm.rejectDarkest = rejectsApply ? rejD : 0;
        prm.selectivity = selectivity;
        prm.ghostRemoval = ghostRemoval;
        prm.ghostRepair = ghostRepair;
        // Strength 5 adds nothing, and each step below it adds 0.1 to every Smart Merge weight.
        // Example: strength 3 adds 0.2, strength 7 subtracts 0.2.
        prm.smartMergeOffset = (5 - smartMergeStrength) * 0.1;
        prm.width = mergeWidth;
        prm.histogramMatch = histogramMatchGhosts;
        prm.output = static_cast<float*>(pr->hdrImage.levels[0].data);
        // Only full merges read file mappings; preview input is already in memory.
        prm.prefault = !previewMode;
        // The pointers stay valid because curvesF lives until this function returns.
        for (int c = 0; c < 3; ++c)
            prm.curvesF[c] = curvesF.empty() ? nullptr : curvesF.data() + size_t(c) * projectMergeTableSize;
    }

    QFuture<void> futures[maxStripCount];
    double threadMin[maxStripCount];
    double threadMax[maxStripCount];
    std::vector<mapping_t> mappings;
    // At most two mappings per used photo and thread: the input and its anti-ghost map.
    mappings.reserve(size_t(T) * 2 * maxPhotos);
    bool haveRange = false;

    auto unmapAll = [&mappings]() {
        for (const mapping_t& m : mappings)
            if (!m.file->unmap(m.data))
                logMessage(m.mask ? "Unmapping failed #2\n" : "Unmapping failed #1\n");
        mappings.clear();
    };

    int64_t next = 0;
    int wave = 0;
    // With no pixels no wave runs, and minHDR and maxHDR are left unchanged.
    bool last = P == 0;
    while (!last) {
        ++wave;
        int started = 0;
        bool failed = false;
        for (int l = 0; l < T && !last; ++l) {
            _HDRgeneration_threadParams_t& prm = params[l];
            prm.start = next;
            prm.count = std::min(chunk, P - next);
            // Pointers from the previous wave's mappings must not survive into this one.
            std::fill(std::begin(prm.input), std::end(prm.input), nullptr);
            std::fill(std::begin(prm.smartMask), std::end(prm.smartMask), nullptr);
            std::fill(std::begin(prm.antiGhostMask), std::end(prm.antiGhostMask), nullptr);
            logMessage("Preparing chunk thread %d, startPtr=%lld, bufsize=%lld (firstChunk:%d, n=%d/%d)\n", l,
                       (long long)prm.start, (long long)prm.count, wave == 1 ? 1 : 0, wave, int(n));
            for (int j = 0; j < photoCount && !failed; ++j) {
                imageInfo_t& photo = pr->photos[j];
                if (!photo.inUse)
                    continue;
                // A preview merge points straight into the preview buffers, with nothing to unmap.
                if (previewMode) {
                    if (photo.preview16 == nullptr) {
                        logMessage("tfInput=NULL\n");
                        failed = true;
                        break;
                    }
                    prm.input[j] = photo.preview16 + prm.start * 3;
                    if (ghostMaps) {
                        if (photo.preview8 == nullptr) {
                            logMessage("tfAGmask=NULL\n");
                            failed = true;
                            break;
                        }
                        prm.antiGhostMask[j] = photo.preview8 + prm.start;
                    }
                } else {
                    QTemporaryFile* in = photo.tempFiles[0];
                    if (in == nullptr) {
                        logMessage("tfInput=NULL\n");
                        failed = true;
                        break;
                    }
                    // The byte offset is six times the start pixel.
                    uchar* data = mapSlice(in, prm.start * 6, prm.count * 6);
                    if (data == nullptr) {
                        logMessage("Mapping failed #1! (error: %d)\n", int(in->error()));
                        failed = true;
                        break;
                    }
                    mappings.push_back({ in, data, false });
                    prm.input[j] = reinterpret_cast<const uint16_t*>(data);
                    if (ghostMaps) {
                        QTemporaryFile* ag = photo.tempFiles[3];
                        if (ag == nullptr) {
                            logMessage("tfAGmask=NULL\n");
                            failed = true;
                            break;
                        }
                        uchar* mask = mapSlice(ag, prm.start, prm.count);
                        if (mask == nullptr) {
                            logMessage("Mapping failed #2! (error: %d)\n", int(ag->error()));
                            failed = true;
                            break;
                        }
                        mappings.push_back({ ag, mask, true });
                        prm.antiGhostMask[j] = mask;
                    }
                }
                if (smartMerge)
                    prm.smartMask[j] = smartMasks[j] + prm.start;
            }
            if (failed)
                break;
            logMessage("Starting chunk thread %d\n", l);
            // The address of params[l] stays valid because params is never resized.
            futures[l] = QtConcurrent::run(_HDRgeneration, &params[l], &threadMin[l], &threadMax[l]);
            ++started;
            next += prm.count;
            // A chunk cut short by P, or reaching P, ends the merge after this thread.
            if (prm.count < chunk || next >= P) {
                logMessage("No more chunk threads\n");
                last = true;
            }
        }
        if (failed) {
            // The started threads still read the mappings and masks.
            for (int l = 0; l < started; ++l)
                futures[l].waitForFinished();
            unmapAll();
            freeMasks();
            return false;
        }

        // Half of the wave's share is added before the wait and half after it; n planned waves add
        // about fullHeight * 10 * d in total.
        const uint64_t step = uint64_t(int64_t(fullHeight) * 5 * d / n);
        progressCurrent.fetch_add(step);
        for (int l = 0; l < started; ++l)
            futures[l].waitForFinished();
        progressCurrent.fetch_add(step);
        logMessage("a=%d, m=%d\n", int(progressCurrent.load()), int(progressMax.load()));
        if (mergeProgress)
            mergeProgress();
        // After an abort, the aborted wave's ranges are not folded in, and the function still
        // returns true.
        if (hdrGenerationAbort.load()) {
            unmapAll();
            break;
        }
        logMessage("Chunk threads done\n");
        for (int l = 0; l < started; ++l) {
            // The first thread's range replaces whatever minHDR and maxHDR held before the merge.
            if (!haveRange) {
                minHDR = threadMin[l];
                maxHDR = threadMax[l];
                haveRange = true;
            }
            minHDR = std::min(minHDR, threadMin[l]);
            maxHDR = std::max(maxHDR, threadMax[l]);
        }
        // Full merges release each wave's mappings before the next wave maps its own.
        if (!previewMode)
            unmapAll();
        logMessage("Chunk done\n");
    }
    unmapAll();
    logMessage("minHDR=%lf, maxHDR=%lf\n", minHDR, maxHDR);
    freeMasks();
    return true;
}
