/*
 * Estimates the merge response curve from the preview images and tracks whether settled curves
 * still fit the project. recoverResponseCurve picks the photo in use closest to the mean EV as
 * reference and clears every mergeOffset. selectPixels then gathers up to 1024 rows of 8-bit
 * luminance, one byte per photo, from well-spread and consistent pixels. fitResponseCurve
 * grid-searches the polynomial's coefficients, and evlFix sets each photo's mergeOffset from
 * histogram medians. The polynomial is tabulated into all three mergeCurves, and markCurvesSettled
 * stores an FNV-1a fingerprint of curves, offsets and EVs, which curvesSettledByEstimation
 * compares so that any later change forces a new estimation.
 */
#include "hdr/responsecurve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "core/ompsupport.h"
#include "core/project.h"
#include "core/threadcount.h"
#include "hdr/generatehdrworker.h"

namespace {

// 64-bit FNV-1a over raw bytes, chained through h so that several buffers hash as one stream.
uint64_t fnv(uint64_t h, const void* data, size_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Covers the three curve tables, skipping a null channel, then each photo's mergeOffset and evLn
// as raw bytes. Adding or removing a photo or changing any offset changes the value; being
// bitwise, the hash treats 0.0 and -0.0 as different.
uint64_t curveFingerprint(const processingProject* project)
{
    uint64_t h = 1469598103934665603ull;
    for (int c = 0; c < 3; ++c)
        if (project->mergeCurves[c])
            h = fnv(h, project->mergeCurves[c], sizeof(double) * projectMergeTableSize);
    for (const imageInfo_t& photo : project->photos) {
        h = fnv(h, &photo.mergeOffset, sizeof(double));
        h = fnv(h, &photo.evLn, sizeof(double));
    }
    return h;
}

// With factor 0.1 and scale 1, step -5 scales a coefficient by 0.5 and step +4 by 1.4.
constexpr int stepCount = 10; // -5 .. +4
// Relative step sizes per coefficient. Entries 0 and 5 always meet a step of 0, so coefficients 0
// and 5 keep their starting values.
constexpr double stepFactor[6] = { 0.1, 0.1, 0.2, 0.2, 0.14285714285714285, 0.1 };

// The best error within one block; found stays false and trial -1 when no trial of the block
// passed the monotonicity and finiteness tests.
struct trialBest_t {
    bool found = false;
    double e = 0.0;
    int trial = -1;
};

} // namespace

// The fingerprint is taken from the current curves and offsets, so this call must follow the last
// write to them; any later write makes curvesSettledByEstimation false again.
void markCurvesSettled(processingProject* project, curveSettlePath_t path)
{
    project->curvesSettled = true;
    project->curvesSettledBy = path;
    project->curvesFingerprint = curveFingerprint(project);
}

bool curvesSettledByEstimation(processingProject* project)
{
    // True only for curves marked by an estimation and unchanged since; identity and standard
    // marks never count here.
    return project->curvesSettled && project->curvesSettledBy == curveSettledEstimation
           && project->curvesFingerprint == curveFingerprint(project);
}

void recoverResponseCurve(generateHDRworker* worker)
{
    processingProject* project = worker->project;
    // An estimation still valid for the current EVs is kept as it is, offsets included.
    if (curvesSettledByEstimation(project))
        return;

    responseCurve_t standard;
    standardResponseCurve(project, &standard);
    logMessage("Recover response curve...\n");

    const int photoCount = int(project->photos.size());
    // The reference is the photo in use whose evLn is nearest evMeanLn. The strict < keeps the
    // first on a tie, and with no photo in use the reference is photo 0.
    int ref = 0;
    double bestDistance = 1000000.0;
    for (int i = 0; i < photoCount; ++i) {
        const imageInfo_t& photo = project->photos[i];
        if (!photo.inUse)
            continue;
        const double d = std::fabs(photo.evLn - project->evMeanLn);
        if (d < bestDistance) {
            bestDistance = d;
            ref = i;
        }
    }

    // The fit perturbs the standard coefficients, so every path that skips the fit tabulates them
    // unchanged.
    responseCurve_t work = standard;
    // Offsets are cleared before sampling because selectPixels folds mergeOffset into each photo's
    // exposure.
    for (imageInfo_t& photo : project->photos)
        photo.mergeOffset = 0.0;

    // The matrix has wanted rows of photoCount bytes, one per photo, including photos not in use.
    constexpr int wanted = 1024;
    std::vector<uint8_t> samples;
    bool haveMatrix = photoCount > 0;
    if (haveMatrix) {
        try {
            samples.resize(size_t(wanted) * photoCount);
        } catch (const std::bad_alloc&) {
            logMessage("%s: memory allocation failed\n", "recoverResponseCurve");
            haveMatrix = false;
        }
    }
    if (photoCount < 1) {
        logMessage("  Too few photos can be used for curve recovery. Using standard curve.\n");
    } else if (haveMatrix) {
        const int rows = selectPixels(worker, photoCount, wanted, samples.data());
        if (rows <= 0) {
            logMessage("  Too few valid pixels found to be used for curve recovery. Using standard curve.\n");
        } else {
            std::vector<double> exposures(photoCount);
            std::vector<uint8_t> use(photoCount, 0);
            int used = 0;
            const double refEvl = project->photos[ref].evLn;
            for (int k = 0; k < photoCount; ++k) {
                const imageInfo_t& photo = project->photos[k];
                exposures[k] = std::exp(photo.evLn);
                const double d = std::fabs(photo.evLn - refEvl);
                // Photos too far from the reference EV, or too close to it (except the reference
                // itself), are dropped from the fit. The rest count only when in use.
                if (d > 2.0794415416798357 || (k != ref && d < 0.34657359027997264)) {
                    logMessage("  %d: too small or too big EV difference, skipping this photo\n", k);
                    use[k] = 0;
                } else {
                    use[k] = photo.inUse ? 1 : 0;
                }
                used += use[k];
            }
            // used includes the reference when it is in use, so at least one other photo must
            // qualify.
            if (used < 2) {
                logMessage("  Too few photos can be used for curve recovery. Using standard curve.\n");
            } else {
                fitResponseCurve(exposures.data(), 256, samples.data(), rows, photoCount, use.data(), 1.0, &work,
                                 work.count);
                // evlFix uses the fitted curve to set every photo's mergeOffset.
                evlFix(worker, use.data(), &work, work.count, ref);
            }
        }
    }

    // Horner evaluation of up to 20 coefficients at k / 65535. With no coefficients, or where the
    // value is 0, negative or NaN, the entry becomes 0.001, so every curve stays positive.
    for (int k = 0; k < projectMergeTableSize; ++k) {
        double v = 0.0;
        if (work.count >= 1) {
            const double x = k * 1.5259021896696422e-05;
            for (int j = std::min(work.count, 20) - 1; j >= 0; --j)
                v = v * x + work.coefficients[j];
        }
        if (!(v > 0.0))
            v = 0.001;
        project->mergeCurves[0][k] = v;
        project->mergeCurves[1][k] = v;
        project->mergeCurves[2][k] = v;
    }
    // The curves are marked as estimated even when a fallback tabulated the standard coefficients,
    // so a repeated preparation skips the attempt until the EVs or curves change.
    markCurvesSettled(project, curveSettledEstimation);
    logMessage("Recover response curve... DONE\n");
}

int selectPixels(generateHDRworker* worker, int photoCount, int wanted, uint8_t* samples)
{
    processingProject* project = worker->project;
    const int W = project->previewWidth;
    const int H = project->previewHeight;
    // Returns 0 for an empty preview, bad counts or more photos than the project has; the same
    // happens for a photo without a preview or a failed allocation below.
    if (W <= 0 || H <= 0 || photoCount <= 0 || wanted <= 0 || photoCount > project->photos.size())
        return 0;
    std::vector<double> exposure(photoCount);
    std::vector<const uint16_t*> pixels(photoCount);
    for (int k = 0; k < photoCount; ++k) {
        const imageInfo_t& photo = project->photos[k];
        // Exposure is relative to the darkest photo: a photo at evMinLn with zero offset gets 1.
        exposure[k] = std::exp(photo.evLn - project->evMinLn + photo.mergeOffset);
        pixels[k] = photo.preview16;
        if (!pixels[k]) {
            logMessage("%s: photo #%d has no preview\n", "selectPixels", k);
            return 0;
        }
    }
    // One byte per preview pixel, so no pixel is taken twice.
    uint8_t* taken = static_cast<uint8_t*>(std::calloc(size_t(W) * H, 1));
    if (!taken) {
        logMessage("%s: memory allocation failed\n", "selectPixels");
        return 0;
    }
    const uint8_t* ghost = nullptr;
    const pyramidLevel_t& g0 = project->ghostMask.levels[0];
    // The ghost mask is honoured only when its base level has the preview's size.
    if (g0.data && g0.width == W && g0.height == H)
        ghost = static_cast<const uint8_t*>(g0.data);

    int binCount[256] = {};
    // Rows are balanced over 256 luminance bins: with 1024 wanted, each bin takes at most 4 rows.
    // With fewer than 256 wanted, perBin is 0, every pixel is rejected and the call returns 0.
    const int perBin = wanted / 256;
    const int cx = W / 2;
    const int cy = H / 2;
    // Candidates must lie inside a circle of radius (W + H) × 2/7 about the centre, which is 457
    // for a 1000 × 600 preview.
    const double radius = (W + H) * 0.2857142857142857;
    const double* table = project->defaultResponse;
    std::vector<uint16_t> R(photoCount), G(photoCount), B(photoCount);
    // qrand() of a fresh stage thread: rand_r from seed 1.
    unsigned int seed = 1;
    int rows = 0;
    int failures = 0;
    while (rows < wanted) {
        const int x = rand_r(&seed) % W;
        const int y = rand_r(&seed) % H;
        const size_t pos = size_t(y) * W + x;
        int64_t sum = 0;
        int64_t divisor = 1;
        for (int k = 0; k < photoCount; ++k) {
            const uint16_t* p = pixels[k] + pos * 3;
            // The bin is a tent-weighted mean of the photos' 8-bit luminance: weight l below half
            // scale and 255 - l above it. The divisor starts at 1 so that all-black pixels do not
            // divide by zero. Example: levels 100 and 200 give (100×100 + 200×55) / (1 + 155) =
            // 134.
            const int L = int(0.3086 * p[0] + 0.6094 * p[1] + 0.082 * p[2]);
            const int l = L / 256;
            const int h = L < 32768 ? l : 255 - l;
            sum += int64_t(l) * h;
            divisor += h;
        }
        const int bin = int(std::min<int64_t>(sum / divisor, 255));
        const double dx = x - cx;
        const double dy = y - cy;
        // Rejects full bins and taken pixels, a border of 6 pixels at the left and top and 5 at
        // the right and bottom, pixels outside the circle, and ghosted pixels.
        bool reject = binCount[bin] >= perBin || taken[pos] || x < 6 || !(std::sqrt(dx * dx + dy * dy) < radius)
                      || y >= H - 5 || x >= W - 5 || y < 6 || (ghost && ghost[pos]);
        if (!reject) {
            for (int k = 0; k < photoCount; ++k) {
                const uint16_t* p = pixels[k] + pos * 3;
                R[k] = p[0];
                G[k] = p[1];
                B[k] = p[2];
            }
            const double score = pixelInconsistency(project, R.data(), G.data(), B.data(), exposure.data(), table,
                                                    table, table);
            // The inconsistency test runs only on otherwise acceptable pixels; a score above about
            // 0.092 rejects the pixel.
            reject = score * 4.3478260869565215 > 0.4;
        }
        if (!reject) {
            uint8_t* row = samples + size_t(rows) * photoCount;
            for (int k = 0; k < photoCount; ++k) {
                const uint16_t* p = pixels[k] + pos * 3;
                // Each row stores every photo's luminance as one byte, in photo order.
                row[k] = uint8_t(int(0.3086 * p[0] + 0.6094 * p[1] + 0.082 * p[2]) / 256);
            }
            ++binCount[bin];
            ++rows;
            taken[pos] = 1;
            failures = 0;
            continue;
        }
        // 1001 rejections in a row end the search, and failures resets on each accepted row. A
        // partial result counts only above 10 % of wanted: with 1024 wanted, that means 103 rows
        // or more.
        if (++failures >= 1001) {
            logMessage("  ctrOK=%d/%d N=%d\n", rows, int(wanted * 0.1), wanted);
            std::free(taken);
            return rows > wanted * 0.1 ? rows : 0;
        }
    }
    std::free(taken);
    return wanted;
}

void fitResponseCurve(const double* exposures, int levels, const uint8_t* samples, int sampleCount, int photoCount,
                      const uint8_t* useFlags, double scale, responseCurve_t* curve, int coefficientCount,
                      int threads)
{
    // A grid search: starting from curve's coefficients, it tries every combination of steps for
    // coefficients 1 to 4 (10^4 trials) and keeps the one with the smallest error. Nothing changes
    // when curve is null, levels or photoCount is below 1, or no trial passes.
    if (!curve || levels < 1 || photoCount < 1)
        return;
    levels = std::min(levels, 256);
    const int P = photoCount;
    const int S = std::max(sampleCount, 0);

    // Deviation and averaging weights over the levels; both depend on the
    // sample only, so their sums per row and per photo are fixed for all trials.
    double A[256], Bw[256];
    // A weights deviations: 0.0 at levels 0 and 255 and about 0.899 at 128. Bw weights the row
    // mean: 3 × (distance from the nearer end plus one), capped at 150 from level 49 up to 206.
    for (int i = 0; i < 256; ++i) {
        const double t = i <= 128 ? (255 - i) / 255.0 : i / 255.0;
        A[i] = std::max(0.9 - std::pow(t, 10), 0.0);
        const int m = i < 128 ? i + 1 : 256 - i;
        Bw[i] = std::min(3.0 * m, 150.0);
    }
    std::vector<double> rowBSum(S, 0.0);
    std::vector<double> weightSum(P, 0.0);
    // Row sums of Bw are at least 3 per photo, so the mean's divisor is never zero.
    for (int s = 0; s < S; ++s) {
        const uint8_t* row = samples + size_t(s) * P;
        double b = 0.0;
        for (int k = 0; k < P; ++k) {
            b += Bw[row[k]];
            weightSum[k] += A[row[k]];
        }
        rowBSum[s] = b;
    }
    std::vector<double> invSqrtExposure(P);
    for (int k = 0; k < P; ++k)
        invSqrtExposure[k] = 1.0 / std::sqrt(exposures[k]);

    // Only the first six coefficients are searched; when fewer than six are available, the missing
    // base values are 0 and stay 0.
    const int count = std::clamp(coefficientCount, 0, 20);
    double base[6] = {};
    for (int j = 0; j < std::min(count, 6); ++j)
        base[j] = curve->coefficients[j];

    // Trials are numbered s1 * 1000 + s2 * 100 + s3 * 10 + s4 over 0..9; each
    // (s1, s2) block runs in order and the blocks are reduced in order, so the
    // first strictly smaller value wins as in one sequential pass.
    constexpr int blockCount = stepCount * stepCount;
    std::vector<trialBest_t> blockBest(blockCount);
    // The thread count is the caller's when positive, otherwise the default, and is kept within 1
    // .. 64.
    const int nThreads = std::clamp(threads > 0 ? threads : getThreadCount(0), 1, 64);

    auto runBlock = [&](int block, std::vector<double>& sqrtCurve, std::vector<double>& dev,
                        std::vector<double>& r) {
        trialBest_t best;
        const int i1 = block / stepCount;
        const int i2 = block % stepCount;
        for (int i3 = 0; i3 < stepCount; ++i3) {
            for (int i4 = 0; i4 < stepCount; ++i4) {
                const int steps[6] = { 0, i1 - 5, i2 - 5, i3 - 5, i4 - 5, 0 };
                double c[6];
                for (int j = 0; j < 6; ++j)
                    c[j] = base[j] * (1.0 + stepFactor[j] * steps[j] / scale);
                bool monotone = true;
                double prev = 0.0;
                // The candidate must be non-decreasing and non-negative over the sampled levels,
                // because prev starts at 0 and NaN also fails. Failed trials are skipped.
                for (int i = 0; i < levels; ++i) {
                    const double x = i / 256.0;
                    const double v = ((((c[5] * x + c[4]) * x + c[3]) * x + c[2]) * x + c[1]) * x + c[0];
                    if (!(v >= prev)) {
                        monotone = false;
                        break;
                    }
                    prev = v;
                    sqrtCurve[i] = std::sqrt(v);
                }
                if (monotone) {
                    std::fill(dev.begin(), dev.end(), 0.0);
                    for (int s = 0; s < S; ++s) {
                        const uint8_t* row = samples + size_t(s) * P;
                        double num = 0.0;
                        for (int k = 0; k < P; ++k) {
                            const int v = std::min<int>(row[k], levels - 1);
                            // Each photo's value is the square root of the curve at its level
                            // divided by the square root of its exposure; levels above levels - 1
                            // are clamped.
                            r[k] = sqrtCurve[v] * invSqrtExposure[k];
                            num += r[k] * Bw[row[k]];
                        }
                        // Deviations are taken relative to the Bw-weighted mean across photos, so
                        // the error does not depend on the overall scale of the curve.
                        const double mean = num / rowBSum[s];
                        const double inv = 1.0 / mean;
                        for (int k = 0; k < P; ++k)
                            dev[k] += std::fabs(r[k] - mean) * A[row[k]] * inv;
                    }
                    const int trial = ((i1 * stepCount + i2) * stepCount + i3) * stepCount + i4;
                    for (int k = 0; k < P; ++k) {
                        // Errors are per photo: dev / weightSum for each used photo with positive
                        // weight. The smallest such value competes, not a sum over photos.
                        // Non-finite values, such as those from a zero mean, are skipped.
                        if (!useFlags[k] || !(weightSum[k] > 0.0))
                            continue;
                        const double e = dev[k] / weightSum[k];
                        if (!std::isfinite(e))
                            continue;
                        if (!best.found || e < best.e) {
                            best.found = true;
                            best.e = e;
                            best.trial = trial;
                        }
                    }
                }
                // An abort ends the current i4 sweep, and later sweeps then run only their first
                // trial; whatever was found is still reduced.
                if (hdrGenerationAbort.load())
                    break;
            }
        }
        blockBest[block] = best;
    };

    ompBlocktimeZero();
#pragma omp parallel num_threads(nThreads)
    {
        // Each thread has its own scratch buffers, and each block writes only its own slot of
        // blockBest.
        std::vector<double> sqrtCurve(256, 0.0), dev(P, 0.0), r(P, 0.0);
#pragma omp for schedule(dynamic, 1)
        for (int block = 0; block < blockCount; ++block)
            runBlock(block, sqrtCurve, dev, r);
    }

    trialBest_t best;
    for (const trialBest_t& b : blockBest)
        if (b.found && (!best.found || b.e < best.e))
            best = b;
    int bestSteps[6] = {};
    if (best.found) {
        // Decodes the trial number. Example: trial 4709 gives steps -1, 2, -5 and 4 for
        // coefficients 1 to 4.
        bestSteps[1] = best.trial / 1000 - 5;
        bestSteps[2] = best.trial / 100 % 10 - 5;
        bestSteps[3] = best.trial / 10 % 10 - 5;
        bestSteps[4] = best.trial % 10 - 5;
    }
    for (int j = 0; j < 6; ++j)
        logMessage("--- %d: %d\n", j, bestSteps[j]);
    if (!best.found)
        return;
    // The result keeps six coefficients and clears entries 6 .. 19, whatever coefficientCount was.
    for (int j = 0; j < 6; ++j)
        curve->coefficients[j] = base[j] * (1.0 + stepFactor[j] * bestSteps[j] / scale);
    for (int j = 6; j < 20; ++j)
        curve->coefficients[j] = 0.0;
}

void evlFix(generateHDRworker* worker, const uint8_t* useFlags, const responseCurve_t* curve, int coefficientCount,
            int ref)
{
    processingProject* project = worker->project;
    const int P = int(project->photos.size());
    if (P < 1)
        return;
    ref = std::clamp(ref, 0, P - 1);
    logMessage("evlFix_1\n");
    std::vector<double> m(P);
    for (int i = 0; i < P; ++i) {
        // The exposure factor is relative to the reference: a photo whose evLn is 0.693 higher
        // gets m = 2.0.
        m[i] = std::exp(project->photos[i].evLn - project->photos[ref].evLn);
        logMessage("m[%d]=%lf\n", i, m[i]);
    }
    double g[256] = {};
    const int count = std::clamp(coefficientCount, 0, 20);
    if (count >= 1)
        for (int i = 0; i < 256; ++i) {
            // Here the curve is tabulated at i / 255, and gmax is its value at the top level.
            const double x = i / 255.0;
            double v = 0.0;
            for (int j = count - 1; j >= 0; --j)
                v = v * x + curve->coefficients[j];
            g[i] = v;
        }
    const double gmax = g[255];
    logMessage("evlFix_2 (gmax=%lf)\n", gmax);

    const int W = project->previewWidth;
    const int H = project->previewHeight;
    const int64_t pixelCount = int64_t(std::max(W, 0)) * std::max(H, 0);
    std::vector<int> medianLevel(P, 128);
    std::vector<bool> needed(P, false);
    // Histograms are built for used photos and the reference; a photo without a preview keeps an
    // empty histogram.
    for (int i = 0; i < P; ++i)
        needed[i] = useFlags[i] || i == ref;

    std::vector<std::vector<uint64_t>> histograms(P, std::vector<uint64_t>(256, 0));
    for (int i = 0; i < P; ++i) {
        const uint16_t* px = project->photos[i].preview16;
        if (!needed[i] || !px)
            continue;
        // The level of each 8-bit value; -1 where no valid level exists.
        int lut[256];
        for (int v = 0; v < 256; ++v) {
            // Maps an 8-bit value to the level sqrt(g / (m × gmax)) × 255, capped at 255.
            // Non-positive, infinite or NaN ratios give -1, and such pixels are not counted.
            const double ratio = g[v] / (m[i] * gmax);
            lut[v] = (g[v] > 0.0 && gmax > 0.0 && std::isfinite(ratio) && ratio >= 0.0)
                         ? int(std::min(std::sqrt(ratio) * 255.0, 255.0))
                         : -1;
        }
        uint64_t* h = histograms[i].data();
        for (int64_t p = 0; p < pixelCount; ++p) {
            const uint16_t* q = px + p * 3;
            // The pixel value is the channel sum / 768, which is the 8-bit mean of three 16-bit
            // channels.
            const int v = std::min(int((int(q[0]) + q[1] + q[2]) * 0.0013020833333333333), 255);
            if (lut[v] >= 0)
                ++h[lut[v]];
        }
    }
    logMessage("evlFix_3\n");

    // Half of all preview pixels, including those the table drops, so an uncounted majority can
    // leave a quantile at 0.
    const double half = double(pixelCount / 2);
    for (int i = 0; i < P; ++i) {
        if (!needed[i])
            continue;
        int q95 = 0, q100 = 0, q105 = 0;
        uint64_t cum = 0;
        for (int level = 0; level < 256; ++level) {
            cum += histograms[i][level];
            // Level 0 is recorded as 1 because 0 means "not found yet".
            const int at = level == 0 ? 1 : level;
            if (!q95 && cum >= 0.95 * half)
                q95 = at;
            if (!q100 && cum >= half)
                q100 = at;
            if (!q105 && cum >= 1.05 * half)
                q105 = at;
        }
        const int s = q95 + q100 + q105;
        // The median estimate averages the 95 %, 100 % and 105 % crossings. An average under 48,
        // including crossings never reached, gives 48. Example: 100, 110 and 120 give 110.
        medianLevel[i] = s < 144 ? 48 : s / 3;
    }
    logMessage("evlFix_4\n");

    const double fmid = medianLevel[ref] / 128.0;
    logMessage("evlFix_5 (fmida=%lf)\n", fmid);
    for (int i = 0; i < P; ++i) {
        // The correction is relative to the reference median, and photos not used keep 1, so
        // offset 0. Medians are at least 48, so the log is finite. Example: median 110 against a
        // reference of 128 gives 0.859, an offset of -0.152 (-0.22 EV).
        const double correction = useFlags[i] ? (medianLevel[i] / 128.0) / fmid : 1.0;
        imageInfo_t& photo = project->photos[i];
        photo.mergeOffset = std::log(correction);
        logMessage("FIX: %d: %0.2fx (%0.2f EV)\n", i, correction, photo.mergeOffset / std::log(2.0));
    }
    logMessage("evlFix_done\n");
}
