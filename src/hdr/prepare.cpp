/*
 * Prepares the project for HDR merging and post-processes its float image. For merge methods 0 and
 * 1 it sorts the photos in use by EV, gives each a weight table of projectMergeTableSize entries
 * and records the table's positive span. For method 0 it then chooses the merge curves: identity,
 * the default response, a curve kept from an earlier estimation, or a fresh recovery. The strip
 * functions run over contiguous pixel ranges that their callers split. One normalises and
 * tone-curves the float image in place while counting a luminance histogram, which
 * evaluateHistogram turns into hdrMedian and lcCorrection; the other fills the float image from
 * one photo's 16-bit data.
 */
#include "hdr/prepare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "hdr/generatehdrworker.h"
#include "hdr/mergetables.h"
#include "hdr/responsecurve.h"

namespace {

// One photo in use: its index in project->photos and its EV, kept together so the sort can reorder
// indices without touching the photo list.
struct sortedPhoto_t {
    int index;
    double ev;
};

// Descending by EV compared in single precision; an exchange on "not
// greater" puts equal EVs in reverse list order.
void sortByEv(std::vector<sortedPhoto_t>& v)
{
    // Quadratic exchange sort; fewer than two entries run no pass. Example: entries a, b, c with
    // EVs 0, 2, 2 end as c, b, a.
    const size_t n = v.size();
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (!(float(v[i].ev) > float(v[j].ev)))
                std::swap(v[i], v[j]);
}

// Allocates the table on first use only, so a later preparation reuses the buffer the photo
// already holds; false only when malloc fails.
bool ensureWeightTable(imageInfo_t& photo)
{
    if (!photo.mergeBuffer)
        photo.mergeBuffer = static_cast<double*>(std::malloc(sizeof(double) * projectMergeTableSize));
    return photo.mergeBuffer != nullptr;
}

// Records the first and last index whose weight is positive; a table with no positive entry keeps
// the full range 0 .. 65535. Example: weights positive only from 1200 to 40000 give mergeLow 1200
// and mergeHigh 40000.
void setWeightRange(imageInfo_t& photo)
{
    photo.mergeLow = 0;
    photo.mergeHigh = 65535;
    const double* t = photo.mergeBuffer;
    for (int i = 0; i < projectMergeTableSize; ++i)
        if (t[i] > 0.0) {
            photo.mergeLow = uint16_t(i);
            break;
        }
    for (int i = projectMergeTableSize - 1; i >= 0; --i)
        if (t[i] > 0.0) {
            photo.mergeHigh = uint16_t(i);
            break;
        }
}

float clamp01(float v)
{
    // NaN fails both tests and ends at 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

} // namespace

bool prepareHdrGeneration(generateHDRworker* worker)
{
    logMessage("Preparing to HDR generation...\n");
    worker->errorText.clear();
    processingProject* project = worker->project;
    const int method = worker->method;

    // Weight tables are built only for methods 0 and 1; any other method goes straight to the FITS
    // scan and returns true.
    if (method == 0 || method == 1) {
        std::vector<sortedPhoto_t> used;
        for (int i = 0; i < project->photos.size(); ++i)
            if (project->photos[i].inUse)
                used.push_back({ i, project->photos[i].ev });
        // With no photo in use nothing is allocated or changed, and the stage reports failure.
        if (used.empty()) {
            logMessage("%s: impossible\n", "generateHDR_prepare");
            return false;
        }
        // Every table is allocated before any is written, so an allocation failure leaves existing
        // weights untouched.
        for (const sortedPhoto_t& s : used)
            if (!ensureWeightTable(project->photos[s.index])) {
                logMessage("%s: failed to allocate memory\n", "generateHDR_prepare");
                return false;
            }
        // After the sort, index 0 holds the highest EV and n - 1 the lowest.
        sortByEv(used);
        const int n = int(used.size());

        if (method == 0) {
            for (int k = 0; k < n; ++k) {
                imageInfo_t& photo = project->photos[used[k].index];
                const double evl = photo.evLn;
                // The cuts grow with the photo's distance from the midpoints of the EV range.
                // Example with evMaxLn 2, evMeanLn 0 and evMinLn -2: a photo at evLn -2 gets
                // lowCut 3 × 0.1443 = 0.433 and highCut 0 (negative before the clamp); a photo at
                // evLn 2 gets lowCut 0 and highCut 3 × 0.0721 = 0.216.
                const double lowCut = std::clamp(((project->evMaxLn + project->evMeanLn) / 2.0 - evl)
                                                     * 0.14426950408889636,
                                                 0.0, 0.5);
                const double highCut = std::clamp((evl - (project->evMeanLn + project->evMinLn) / 2.0)
                                                      * 0.07213475204444818,
                                                  0.0, 0.25);
                logMessage("%d: evl=%lf, minw=%lf, maxw=%lf\n", k, evl, lowCut, highCut);
                makeSelectivityWeights(project, photo.mergeBuffer, worker->selectivity, lowCut, highCut);
                // The ends of the bracket keep full weight where no other photo helps.
                if (k == 0)
                    std::fill(photo.mergeBuffer, photo.mergeBuffer + 32768, 1.0);
                // The lowest-EV photo covers the upper half; with a single photo both fills run,
                // and its whole table becomes 1.0.
                if (k == n - 1)
                    std::fill(photo.mergeBuffer + 32768, photo.mergeBuffer + 65536, 1.0);
            }
        } else {
            const float first = float(used.front().ev);
            const float last = float(used.back().ev);
            // The 0.0001 keeps the divisor non-zero when all photos share one EV; each centre then
            // lands at 32768.
            const float span = first - last + 0.0001f;
            const float centreEv = (first + last) / 2.0f;
            for (int k = 0; k < n; ++k) {
                imageInfo_t& photo = project->photos[used[k].index];
                // Maps the EV range linearly onto the table. Example with EVs 2, 0 and -2: span
                // 4.0001 and centre 0 give c of about 1.6, 32768 and 65534.4, which truncate to 1,
                // 32768 and 65534.
                const double c = (double(centreEv) - photo.ev) * 32768.0 / (double(span) / 2.0) + 32768.0;
                const int centre = int(std::clamp(std::trunc(c), 0.0, 65535.0));
                makeTriangleWindow(project, photo.mergeBuffer, centre, 1.0, 0.0, 0.0);
            }
        }
        // Runs after the weights are final, so each recorded span matches its table.
        for (const sortedPhoto_t& s : used)
            setWeightRange(project->photos[s.index]);
    }

    // Photos not in use are ignored; with none in use, allFits stays true.
    bool allFits = true;
    for (const imageInfo_t& photo : project->photos)
        if (photo.inUse && !photo.isFits)
            allFits = false;

    if (method == 0) {
        // Identity applies when every photo in use has isFits set or the selectivity is 0. The
        // option that skips recovery matters only when identity does not apply.
        const bool identity = allFits || worker->selectivity == 0;
        const bool standardOnly = !identity && globalOptions && globalOptions->generateHDRDontRecoverResponceCurve;
        // Curves an estimation settled for the current EVs stay as they are.
        if (!identity && !standardOnly && curvesSettledByEstimation(project))
            return true;
        // Offsets are cleared before the curves are written and marked, so the fingerprint that
        // markCurvesSettled stores covers zero offsets.
        for (imageInfo_t& photo : project->photos)
            photo.mergeOffset = 0.0;
        if (identity) {
            // Level k maps to k / 65536, so level 32768 maps to 0.5.
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < projectMergeTableSize; ++k)
                    project->mergeCurves[c][k] = k / 65536.0;
            markCurvesSettled(project, curveSettledIdentity);
        } else {
            for (int c = 0; c < 3; ++c)
                std::copy(project->defaultResponse, project->defaultResponse + projectMergeTableSize,
                          project->mergeCurves[c]);
            if (standardOnly) {
                logMessage("USING STANDARD RESPONSE CURVE\n");
                markCurvesSettled(project, curveSettledStandard);
            } else {
                // recoverResponseCurve overwrites the copied default curves and marks them itself.
                recoverResponseCurve(worker);
            }
        }
    }
    return true;
}

void _applyResponseCurve(_applyResponseCurve_threadParams_t* p)
{
    const float lo = p->minimum;
    // The range is floored at 1e-07 so that equal minimum and maximum never divide by zero.
    const float range = std::max(p->maximum - p->minimum, 1e-07f);
    const int mode = p->mode;
    // The True HDR curve applies only to mode 0 with non-zero selectivity; mode 1 gets a power
    // curve, and every other case stays linear.
    const bool trueHdrCurve = mode == 0 && p->selectivity != 0;
    const int bins = p->bins;
    for (int64_t i = p->first; i < p->end; ++i) {
        float* px = p->image + i * 3;
        float v[3];
        for (int c = 0; c < 3; ++c) {
            // Limited before the curve as well: past 1 the True HDR curve turns down again.
            float x = clamp01((px[c] - lo) / range);
            // Example: minimum 0.1, maximum 0.5 and input 0.3 give x = 0.5. Mode 1 turns it into
            // about 0.392 and the True HDR curve into about 0.796; 0 and 1 stay fixed under both
            // curves.
            if (mode == 1)
                x = powf(x, 1.35f);
            else if (trueHdrCurve)
                x = 1.5385f * powf(x, 0.6f) - 0.5385f * powf(x, 1.3f);
            v[c] = clamp01(x);
        }
        // Each strip has its own counters, so no two threads increment the same array. The
        // luminance weights sum to 1, so l = 1 lands in bin bins - 1.
        if (bins >= 1 && p->histogram) {
            const double l = std::clamp(0.3086 * v[0] + 0.6094 * v[1] + 0.082 * v[2], 0.0, 1.0);
            p->histogram[int((bins - 1) * l)] += 1;
        }
        // The pixel is written in place, after all three channels are computed.
        px[0] = v[0];
        px[1] = v[1];
        px[2] = v[2];
    }
}

void applyResponseCurve(generateHDRworker* worker, int* histogram, int bins, int mode, float minimum, float maximum)
{
    processingProject* project = worker->project;
    float* image = static_cast<float*>(project->hdrImage.levels[0].data);
    if (!image)
        return;
    const int64_t n = int64_t(project->width) * project->height;
    const int count = std::clamp(getThreadCount(project->batchActive ? 1 : 0), 1, maxStripCount);
    std::vector<_applyResponseCurve_threadParams_t> params(count);
    std::vector<std::vector<int>> histograms(count);
    for (int k = 0; k < count; ++k) {
        _applyResponseCurve_threadParams_t& p = params[k];
        if (bins >= 1) {
            histograms[k].assign(size_t(bins), 0);
            p.histogram = histograms[k].data();
        }
        p.bins = bins;
        p.image = image;
        p.minimum = minimum;
        p.maximum = maximum;
        p.mode = mode;
        p.selectivity = worker->selectivity;
        // Each strip gets a contiguous range of n / count pixels, and the last takes the
        // remainder. Example: n 10 and count 4 give 0-2, 2-4, 4-6 and 6-10.
        p.first = k * (n / count);
        p.end = (k == count - 1) ? n : (k + 1) * (n / count);
    }
    runStrips(params.data(), count, _applyResponseCurve);
    // Strip counters are added into the caller's histogram, which is not cleared here;
    // HDRpreprocess passes a zeroed vector.
    if (bins >= 1 && histogram)
        for (int k = 0; k < count; ++k)
            for (int b = 0; b < bins; ++b)
                histogram[b] += histograms[k][b];
}

void evaluateHistogram(generateHDRworker* worker, const int* histogram, int bins)
{
    processingProject* project = worker->project;
    if (bins < 1 || !histogram)
        return;
    std::vector<double> cum;
    try {
        cum.resize(size_t(bins));
    } catch (const std::bad_alloc&) {
        logMessage("%s: memory allocation failed\n", "evaluateHistogram");
        return;
    }
    // The denominator is floored at 1 for an empty image.
    const double total = std::max(double(project->width) * project->height, 1.0);
    double sum = 0.0;
    for (int i = 0; i < bins; ++i) {
        sum += histogram[i];
        cum[i] = sum / total;
    }
    double low = 0.0, high = 1.0, median = 0.0;
    // low is the first bin reaching 10 % of pixels, high the last bin still at or below 90 %, and
    // median the first reaching 50 %, each as bin index / bins. high stays 1.0 when even the first
    // bin holds more than 90 %.
    for (int i = 0; i < bins; ++i)
        if (cum[i] >= 0.1) {
            low = double(i) / bins;
            break;
        }
    for (int i = bins - 1; i >= 0; --i)
        if (cum[i] <= 0.9) {
            high = double(i) / bins;
            break;
        }
    for (int i = 0; i < bins; ++i)
        if (cum[i] >= 0.5) {
            median = double(i) / bins;
            break;
        }

    double p = 1.0;
    // Only dark images, with high below 0.2 and low below 0.04, get an exponent below 1. It drops
    // by 0.01 until high^p reaches 0.2, low^p reaches 0.04 or p reaches 0.5. Example: low 0.01 and
    // high 0.1 stop near p 0.69, where 0.1^p first exceeds 0.2. The log line shows the figures of
    // the previous step.
    if (!(high >= 0.2 || low >= 0.04)) {
        double hs = low, he = high;
        for (;;) {
            p -= 0.01;
            logMessage("hs2=%lf, he2=%lf, project->pi.lcCorrection=%lf\n", hs, he, p);
            hs = std::pow(low, p);
            he = std::pow(high, p);
            if (p <= 0.5 || he >= 0.2 || hs >= 0.04)
                break;
        }
    }
    project->lcCorrection = p;
    logMessage("project->pi.lcCorrection=%lf\n", p);
    // hdrMedian is kept within 0.001 .. 0.9.
    project->hdrMedian = std::max(median, 0.001);
    logMessage("hdrMedian=%lf\n", project->hdrMedian);
    if (project->hdrMedian > 0.9) {
        project->hdrMedian = 0.9;
        logMessage("hdrMedianFixed=%lf\n", project->hdrMedian);
    }
}

void _LDRenhancementPreprocess(_LDRenhancementPreprocess_threadParams_t* p)
{
    // The period is floored at 1 so the modulo never divides by zero. Progress and the abort flag
    // are checked at indices divisible by the period, not at strip starts.
    const int period = std::max(p->progressPeriod, 1);
    for (int64_t i = p->first; i < p->end; ++i) {
        const uint16_t* s = p->source + i * 3;
        float* d = p->destination + i * 3;
        for (int c = 0; c < 3; ++c) {
            // Scales 16-bit values by 1 / 65535 and caps them at 1.
            double x = std::min(s[c] * 1.5259021896696422e-05, 1.0);
            if (p->curve)
                x = 1.5385 * std::pow(x, 0.6) - 0.5385 * std::pow(x, 1.3);
            d[c] = float(x);
        }
        if (i % period == 0) {
            progressCurrent.fetch_add(1);
            // An abort leaves the rest of the strip unwritten.
            if (hdrGenerationAbort.load())
                return;
        }
    }
}

bool LDRenhancementPreprocess(generateHDRworker* worker)
{
    logMessage("LDR preprocess...\n");
    processingProject* project = worker->project;
    // Only the first photo in use is read; the others are ignored.
    imageInfo_t* photo = nullptr;
    for (imageInfo_t& p : project->photos)
        if (p.inUse) {
            photo = &p;
            break;
        }
    if (!photo) {
        logMessage("%s: no photo in use\n", "LDRenhancementPreprocess");
        return false;
    }
    float* image = static_cast<float*>(project->hdrImage.levels[0].data);
    const int64_t n = int64_t(project->width) * project->height;
    if (!image || !project->image16.levels[0].data || n <= 0) {
        logMessage("%s: bad buffer\n", "LDRenhancementPreprocess");
        return false;
    }
    // The read takes n * 6 bytes: three 16-bit channels per pixel.
    if (!project->readFromTempFile(photo, 0, &project->image16, n * 6)) {
        logMessage("%s: cannot read the photo\n", "LDRenhancementPreprocess");
        return false;
    }
    // Fixed figures replace a histogram evaluation; they are the same values HDRpreprocess sets
    // when preprocessing is switched off.
    project->hdrMedian = 0.4;
    project->lcCorrection = 1.0;
    const int count = std::clamp(getThreadCount(project->batchActive ? 1 : 0), 1, maxStripCount);
    std::vector<_LDRenhancementPreprocess_threadParams_t> params(count);
    for (int k = 0; k < count; ++k) {
        _LDRenhancementPreprocess_threadParams_t& p = params[k];
        p.source = static_cast<const uint16_t*>(project->image16.levels[0].data);
        p.destination = image;
        p.first = k * (n / count);
        p.end = (k == count - 1) ? n : (k + 1) * (n / count);
        p.progressPeriod = project->width;
        // The curve is off for every strip, so the preprocess copies the scaled values unchanged.
        p.curve = false;
    }
    runStrips(params.data(), count, _LDRenhancementPreprocess);
    return true;
}
