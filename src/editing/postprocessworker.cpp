/*
 * Runs the post-processing filters on level 0 of the project's 16-bit result image, splitting each
 * job into strips that are processed on all threads. The Gaussian, sharpen and bilateral filters
 * share runSeparablePasses, which filters horizontally into a scratch plane and then vertically
 * back into the image. The median filter first copies the image into a scratch plane and reads
 * from that copy while it writes in place. The swatch balance rewrites the image directly. A
 * shared countdown can make scratch allocations fail on demand, and every slot emits finished
 * whether or not its work ran.
 */
#include "editing/postprocessworker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "app/log.h"
#include "core/kernels/filters.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "core/tonemap/tmfullsize.h"

namespace {

// Number of scratch allocations still to fail. It is a namespace-level atomic, so one countdown is
// shared by every worker on every thread.
std::atomic<int> scratchFaults{0};

// Allocates a 16-bit scratch pyramid of w by h through allocPyramid. While the countdown is
// positive, it instead decrements it, logs the same message a real allocation failure would, and
// returns false, leaving p only initialised.
bool allocScratch(pyramid_t* p, int w, int h)
{
    initPyramid(p, false);
    if (scratchFaults.load() > 0) {
        --scratchFaults;
        logMessage("%s: failed to allocate memory\n", "allocPyramid");
        return false;
    }
    return allocPyramid(p, w, h, 1, pyramidTypeU16, 3);
}

int stripCount()
{
    // Clamping to 1..maxStripCount keeps the fixed-size record arrays from overflowing, and still
    // gives one strip when the thread count is zero or negative.
    return std::clamp(getThreadCount(), 1, maxStripCount);
}

// The separable filters: a horizontal pass into a scratch plane, then a vertical
// pass back, each in strips on all threads. fill sets a record's own
// parameters. False (image untouched) when the scratch plane is missing.
template <typename Rec, typename Fill>
bool runSeparablePasses(pyramid_t& img, void (*kernel)(Rec*), Fill fill)
{
    const int w = img.levels[0].width;
    const int h = img.levels[0].height;
    pyramid_t T;
    // A missing image buffer or a failed scratch allocation returns before any record is built, so
    // the image is left untouched and T never needs freeing.
    if (!img.levels[0].data || !allocScratch(&T, w, h))
        return false;
    const int n = stripCount();
    Rec rec[maxStripCount];
    // Pass 0 reads the image and writes the scratch plane, splitting the h rows. Pass 1 reads the
    // scratch plane and writes back into the image, splitting the w columns.
    for (int pass = 0; pass < 2; ++pass) {
        const int lines = pass == 0 ? h : w;
        for (int j = 0; j < n; ++j) {
            const stripRange_t s = stripRange(lines, n, j);
            Rec& r = rec[j];
            // Each record is reset, so fields that fill leaves alone never carry values over from
            // the previous pass.
            r = Rec();
            r.direction = pass;
            r.src = static_cast<const uint16_t*>(pass == 0 ? img.levels[0].data : T.levels[0].data);
            r.dst = static_cast<uint16_t*>(pass == 0 ? T.levels[0].data : img.levels[0].data);
            r.width = w;
            r.height = h;
            r.first = s.start;
            r.last = s.end;
            fill(r);
        }
        runStrips(rec, n, kernel);
    }
    freePyramid(&T);
    return true;
}

} // namespace

// Sets g[i] = exp(-i²/(2σ²)) for i 0..63 and divides by the sum of all 64 raw values, counting the
// centre once. Normalising stops at the returned index, so entries past it keep their raw values.
// Example for sigma 1: the raw sum is about 1.7533, giving 0.570, 0.346, 0.077, 0.0063 and then
// 0.00019, which is below 0.001, so the function returns 4.
int gaussianWeights(double sigma, double g[64])
{
    double sum = 0.0;
    for (int i = 0; i < 64; ++i) {
        g[i] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
        sum += g[i];
    }
    for (int i = 0; i < 64; ++i) {
        g[i] /= sum;
        if (g[i] < 0.001)
            return i;
    }
    return 64;
}

// The index is clamped to 0..11. idx%3+1 gives the radius (1..3) and idx/3 gives the shape. The
// mask is written as a win×win grid with row stride win = 2r+1, and cells past win² stay zero.
// Example: index 7 gives r = 2 and kind 2, a 5×5 grid in which only the middle row, cells 10..14,
// is on.
int medianFootprint(int shapeIndex, unsigned char mask[49])
{
    const int idx = std::clamp(shapeIndex, 0, 11);
    const int r = idx % 3 + 1;
    const int kind = idx / 3; // box, vertical bar, horizontal bar, cross
    const int win = 2 * r + 1;
    std::fill(mask, mask + 49, 0);
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const bool on = kind == 0 || (kind == 1 && dx == 0) || (kind == 2 && dy == 0)
                            || (kind == 3 && (dx == 0 || dy == 0));
            mask[(dy + r) * win + dx + r] = on ? 1 : 0;
        }
    return r;
}

void postProcessWorker::setScratchFaultForTests(int n)
{
    scratchFaults.store(n);
}

postProcessWorker::postProcessWorker(processingProject* p, mainWindow* w) : project(p), window(w) {}

void postProcessWorker::prepareForPostProcessing()
{
    logMessage("Tone mapping entire photo...\n");
    // done takes the tone mapper's result directly. The pyramid is rebuilt from the new image only
    // when tone mapping succeeded.
    done = toneMapFullImage(project);
    if (done)
        buildPyramid(&project->image16, 0);
    emit finished();
}

// Mode 0 blurs and uses params.opacity as its amount; any other mode sharpens with params.amount.
// Every strip record of both passes points at the same kernel table g. That table lives in this
// frame, so it outlives the passes. On failure, done is left as it was.
void postProcessWorker::convolve(int mode)
{
    double g[64];
    const int R = gaussianWeights(params.sigma, g);
    if (runSeparablePasses(project->image16, &_separableConvolution3, [&](_separableConvolution3_threadParams_t& r) {
            r.mode = mode;
            r.amount = mode == 0 ? params.opacity : params.amount;
            r.threshold = params.threshold;
            r.kernel = g;
            r.radius = R;
        }))
        done = true;
}

void postProcessWorker::gaussianBlur()
{
    convolve(0);
    emit finished();
}

void postProcessWorker::sharpen()
{
    convolve(1);
    emit finished();
}

void postProcessWorker::medianFilter()
{
    // The median filter splits only rows among the strips.
    pyramid_t& img = project->image16;
    const int w = img.levels[0].width;
    const int h = img.levels[0].height;
    unsigned char mask[49];
    const int r = medianFootprint(params.shape, mask);
    pyramid_t C;
    // The whole image is copied into C before filtering. Every strip then reads unfiltered
    // neighbours from C while writing into the image, so no strip reads a pixel another strip has
    // already replaced. When the buffer is missing or allocation fails, done is unchanged.
    if (img.levels[0].data && allocScratch(&C, w, h)) {
        std::copy_n(static_cast<const uint16_t*>(img.levels[0].data), size_t(w) * h * 3,
                    static_cast<uint16_t*>(C.levels[0].data));
        const int n = stripCount();
        _median_threadParams_t rec[maxStripCount];
        for (int j = 0; j < n; ++j) {
            const stripRange_t s = stripRange(h, n, j);
            rec[j] = _median_threadParams_t();
            rec[j].src = static_cast<const uint16_t*>(C.levels[0].data);
            rec[j].dst = static_cast<uint16_t*>(img.levels[0].data);
            rec[j].width = w;
            rec[j].height = h;
            rec[j].firstRow = s.start;
            rec[j].lastRow = s.end;
            rec[j].opacity = params.opacity;
            rec[j].threshold = params.threshold;
            rec[j].shape = mask;
            rec[j].radius = r;
        }
        runStrips(rec, n, &_median);
        freePyramid(&C);
        done = true;
    }
    emit finished();
}

void postProcessWorker::bilateralFilter()
{
    pyramid_t& img = project->image16;
    // The allocations use nothrow, so a failure is logged and ends the slot with finished emitted
    // instead of an exception escaping it.
    double* A = new (std::nothrow) double[65536];
    double* B = new (std::nothrow) double[65536];
    if (!A || !B) {
        delete[] A;
        delete[] B;
        logMessage("%s: failed to allocate memory\n", "bilateralFilter");
        emit finished();
        return;
    }
    const double tL = params.lumThreshold;
    // Both tables have 65536 entries. A[j] = exp(-50·j/(65535·tL²)) falls faster for a smaller
    // lumThreshold, while B[j] = exp(-50·j/65535) has a fixed width. Example at j = 655 with tL =
    // 0.5: A is exp(-2) ≈ 0.135 and B is exp(-0.5) ≈ 0.607.
    for (int j = 0; j < 65536; ++j) {
        A[j] = std::exp(-50.0 * j / (65535.0 * tL * tL));
        B[j] = std::exp(-50.0 * j / 65535.0);
    }
    double Ls[64], Cs[64];
    // The radius is the larger of the two spatial radii. It is capped at 63 in the records because
    // gaussianWeights can return 64, which is past the last table index.
    const int R = std::max(gaussianWeights(params.lumSigma, Ls), gaussianWeights(params.colSigma, Cs));
    if (runSeparablePasses(img, &_bilateralRGB, [&](_bilateral_threadParams_t& r) {
            r.opacity = params.opacity;
            r.radius = std::min(R, 63);
            r.lumSpatial = Ls;
            r.lumRange = A;
            r.colSpatial = Cs;
            r.colRange = B;
        }))
        done = true;
    // The tables are freed whether or not the passes ran.
    delete[] A;
    delete[] B;
    emit finished();
}

void postProcessWorker::sampleTargetBalance()
{
    pyramid_t& img = project->image16;
    const int w = img.levels[0].width;
    const int h = img.levels[0].height;
    // The balance works in place with no scratch plane, splitting rows. Each record gets its own
    // copy of the 3×3 sample and target arrays, so the strips never read params while they run.
    if (img.levels[0].data) {
        const int n = stripCount();
        _sampleTargetBalance_threadParams_t rec[maxStripCount];
        for (int j = 0; j < n; ++j) {
            const stripRange_t s = stripRange(h, n, j);
            rec[j] = _sampleTargetBalance_threadParams_t();
            rec[j].image = static_cast<uint16_t*>(img.levels[0].data);
            rec[j].width = w;
            rec[j].height = h;
            rec[j].firstRow = s.start;
            rec[j].lastRow = s.end;
            rec[j].opacity = params.opacity;
            for (int c = 0; c < 3; ++c)
                for (int z = 0; z < 3; ++z) {
                    rec[j].sample[c][z] = params.sample[c][z];
                    rec[j].target[c][z] = params.target[c][z];
                }
        }
        runStrips(rec, n, &_sampleTargetBalance);
        done = true;
    }
    emit finished();
}
