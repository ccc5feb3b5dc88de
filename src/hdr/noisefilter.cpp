/*
 * Denoises the project's float HDR image in place. noiseFilterImage allocates every buffer first,
 * converts the image to square-root luma-chroma, then runs waveletDenoise on each of the three
 * channels with a sigma from noiseSigma and a per-level threshold from waveletLevelThreshold.
 * Optionally a two-pass bilateral filter smooths the chroma before the image is converted back.
 * Passes are cut into ranges by rangeStart and rangeEnd and run on strips, and the global abort
 * flag is polled between them.
 */
#include "hdr/noisefilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "core/kernels/filters.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "hdr/generatehdrworker.h"
#include "hdr/noisepasses.h"

namespace {

// A higher softness setting gives a smaller factor, so coarser levels keep more of the level-0
// threshold.
constexpr double softnessTable[10] = { 10.0, 3.0, 2.0, 1.0, 0.85, 0.7, 0.6, 0.52, 0.44, 0.36 };
constexpr int waveletLevels = 5;
// Spatial kernels hold 64 weights: taps reach at most distance 63.
constexpr int maxKernelRadius = 63;

// Equal ranges with the remainder in the last: n 10 over 3 gives [0,3), [3,6), [6,10).
int64_t rangeStart(int64_t n, int count, int k)
{
    return k * (n / count);
}

int64_t rangeEnd(int64_t n, int count, int k)
{
    return k == count - 1 ? n : (k + 1) * (n / count);
}

void runWaveletPass(std::vector<_waveletDenoise_threadParams_t>& params, int count, int64_t n,
                    void (*body)(_waveletDenoise_threadParams_t*))
{
    // Only the range fields change; every other field keeps what the caller set for this level.
    for (int k = 0; k < count; ++k) {
        params[k].first = rangeStart(n, count, k);
        params[k].end = rangeEnd(n, count, k);
    }
    runStrips(params.data(), count, body);
}

// Normalised Gaussian-like kernel of 64 weights; the radius is the first
// distance whose weight falls below cut.
int makeSpatialKernel(double* kernel, double (*weight)(int, double), double arg, double cut)
{
    double sum = 0.0;
    for (int i = 0; i < 64; ++i) {
        kernel[i] = weight(i, arg);
        sum += kernel[i];
    }
    // Stays 64 when no weight falls below cut, and is then clipped to the stored length.
    int radius = 64;
    for (int i = 0; i < 64; ++i) {
        kernel[i] /= sum;
        if (radius == 64 && kernel[i] < cut)
            radius = i;
    }
    return std::min(radius, maxKernelRadius);
}

double chromaWeight(int i, double sigma)
{
    return std::exp(-0.5 * double(i) * i / (sigma * sigma));
}

} // namespace

double noiseSoftnessFactor(int softness)
{
    return softnessTable[std::clamp(softness, 1, 10) - 1];
}

float waveletLevelThreshold(double sigma, double softness, int level)
{
    // Level 0 gives 0.8 sigma; with factor 1, level 1 gives 0.8 sigma × exp(−2.6 × 0.414) ≈ 0.27
    // sigma.
    const double k = -2.6 * softness * softness;
    // exp(k sqrt(L + 1)) / exp(k), written so that a large softness factor cannot underflow to 0 / 0.
    return float(0.8 * sigma * std::exp(k * (std::sqrt(level + 1.0) - 1.0)));
}

bool waveletDenoise(float* workspace[3], int channel, int64_t width, int64_t height, double sigma, double softness)
{
    const int count = std::clamp(getThreadCount(0), 1, maxStripCount);
    const int64_t lineLength = std::max(width, height);
    const int64_t n = width * height;
    if (width <= 0 || height <= 0)
        return true;
    // One line buffer per thread, sized for the longer side so it serves both row and column
    // passes.
    float* lineBuffers = static_cast<float*>(std::malloc(sizeof(float) * size_t(lineLength) * count));
    if (!lineBuffers) {
        logMessage("%s: memory allocation failed\n", "waveletDenoise");
        return false;
    }
    std::vector<_waveletDenoise_threadParams_t> params(count);
    for (int k = 0; k < count; ++k) {
        _waveletDenoise_threadParams_t& p = params[k];
        p.width = width;
        p.height = height;
        p.planes[0] = workspace[0];
        p.planes[1] = workspace[1];
        p.planes[2] = workspace[2];
        p.planes[3] = lineBuffers + size_t(lineLength) * k;
        p.channel = channel;
    }
    // Level 0 reads the image's own channel; later levels read the plane the previous level
    // smoothed into, and targets alternate 1, 2, 1, ... so source and target always differ.
    int source = 0;
    for (int level = 0; level < waveletLevels; ++level) {
        const int target = (level % 2 == 0) ? 1 : 2;
        const float threshold = waveletLevelThreshold(sigma, softness, level);
        for (_waveletDenoise_threadParams_t& p : params) {
            p.source = source;
            p.target = target;
            // Tap distance doubles per level (1, 2, 4, 8, 16), widening the kernel without
            // downsampling.
            p.step = int64_t(1) << level;
            p.threshold = threshold;
        }
        runWaveletPass(params, count, height, _waveletDenoiseRows);
        if (hdrGenerationAbort.load())
            break;
        runWaveletPass(params, count, width, _waveletDenoiseColumns);
        if (hdrGenerationAbort.load())
            break;
        // Rows, columns and detail must run in this order, as each pass reads lines that other
        // ranges wrote in the previous pass.
        runWaveletPass(params, count, n, _waveletDenoiseDetail);
        if (level == waveletLevels - 1) {
            if (hdrGenerationAbort.load())
                break;
            // After the last level only, the coarsest smoothed plane is added back, completing the
            // sum of shrunk details plus residual.
            runWaveletPass(params, count, n, _waveletDenoiseResidual);
        }
        source = target;
    }
    std::free(lineBuffers);
    // An abort also returns true; noiseFilterImage tells the cases apart through the abort flag.
    return true;
}

double noiseSigma(generateHDRworker* worker)
{
    processingProject* project = worker->project;
    const int W = project->width;
    const int H = project->height;
    // Sigma grows with the shorter side (at least 600) and with twice the median, floored at 0.12
    // below a median of 0.06: 4000 × 3000 with median 0.2 gives base 3000 and m 0.4.
    const double base = std::max(std::min(W, H), 600);
    const double m = project->hdrMedian < 0.06 ? 0.12 : 2.0 * project->hdrMedian;
    double sigma = worker->denoiseStrength * 1.9999999999999996e-07 * m * base;
    // Photo adjustments apply only to a merged bracket: a mean ISO, unknown 0 counted as 100, of
    // 400, 800 or 1600 and up multiplies by 1.4, 1.6 or 1.8.
    if (!worker->loadedHdr) {
        const int photoCount = int(project->photos.size());
        if (photoCount > 0) {
            double isoSum = 0.0;
            for (const imageInfo_t& photo : project->photos)
                isoSum += photo.exif.iso == 0 ? 100 : photo.exif.iso;
            const double meanIso = isoSum / photoCount;
            if (meanIso >= 1600)
                sigma *= 1.8;
            else if (meanIso >= 800)
                sigma *= 1.6;
            else if (meanIso >= 400)
                sigma *= 1.4;
        }
        // At most one factor of 1.4, however many raw photos lack the denoise flag.
        for (const imageInfo_t& photo : project->photos)
            if (photo.isRaw && !photo.denoiseFlag) {
                sigma *= 1.4;
                break;
            }
        if (photoCount > 1)
            sigma *= 0.8333333333333334;
    }
    return sigma;
}

void noiseFilterImage(generateHDRworker* worker)
{
    if (!worker->denoise)
        return;
    processingProject* project = worker->project;
    logMessage("Noise filtering...\n");
    const int W = project->width;
    const int H = project->height;
    float* image = static_cast<float*>(project->hdrImage.levels[0].data);
    if (!image || W <= 0 || H <= 0)
        return;
    const size_t n = size_t(W) * H;
    const int colors = worker->denoiseColors;

    // Everything is allocated before the image is touched, so a failure leaves it as it was.
    float* plane1 = static_cast<float*>(std::malloc(sizeof(float) * n));
    float* plane2 = static_cast<float*>(std::malloc(sizeof(float) * n));
    float* copy = nullptr;
    double* rangeTable = nullptr;
    // std::free ignores null, so one lambda serves every exit whatever was allocated.
    auto release = [&]() {
        std::free(plane1);
        std::free(plane2);
        std::free(copy);
        std::free(rangeTable);
    };
    if (!plane1 || !plane2) {
        logMessage("%s: memory allocation failed\n", "noiseFiltering");
        release();
        return;
    }
    if (colors > 0) {
        copy = static_cast<float*>(std::malloc(sizeof(float) * n * 3));
        if (!copy) {
            logMessage("%s: memory allocation failed\n", "noiseFiltering");
            release();
            return;
        }
        rangeTable = static_cast<double*>(std::malloc(sizeof(double) * 65536));
        if (!rangeTable) {
            logMessage("%s: failed to allocate memory\n", "noiseFiltering");
            release();
            return;
        }
    }

    const double s = noiseSoftnessFactor(worker->denoiseSoftness);
    toYCbCr(project, true);
    const double sigma = noiseSigma(worker);
    logMessage("Noise filtering (0), strength=%d(%lf), softness=%d(%lf)...\n", worker->denoiseStrength, sigma,
               worker->denoiseSoftness, s);

    // Plane 0 is the interleaved image itself, so each channel's result lands in place.
    float* workspace[3] = { image, plane1, plane2 };
    bool aborted = false;
    bool ok = waveletDenoise(workspace, 0, W, H, sigma, s);
    for (int channel = 1; channel < 3 && ok; ++channel) {
        if (hdrGenerationAbort.load()) {
            aborted = true;
            break;
        }
        logMessage("Noise filtering (%d)...\n", channel);
        ok = waveletDenoise(workspace, channel, W, H, sigma, s);
    }
    if (hdrGenerationAbort.load())
        aborted = true;

    if (!aborted) {
        if (colors > 0) {
            const double base = std::max(std::min(W, H), 600);
            // Colors 2 at base 3000 gives sigmaC 1.5; its normalised weights first drop below
            // 0.001 at distance 6, the radius.
            const double sigmaC = colors * 0.00025 * base;
            logMessage("Noise filtering (4), colors=%d...\n", colors);
            for (int i = 0; i < 65536; ++i)
                rangeTable[i] = std::exp(-i * 0.000762951094834821);
            double spatial[64];
            const int radius = makeSpatialKernel(spatial, chromaWeight, sigmaC, 0.001);
            // Channel 0's maximum scales the range weights, floored at 1e-7 so an all-dark image
            // does not scale by zero.
            float lumMax = 0.0f;
            for (size_t i = 0; i < n; ++i)
                if (image[i * 3] > lumMax)
                    lumMax = image[i * 3];
            // The row pass writes channels 1 and 2 only; channel 0 comes along here.
            std::memcpy(copy, image, sizeof(float) * n * 3);
            const int count = std::clamp(getThreadCount(project->batchActive ? 1 : 0), 1, maxStripCount);
            std::vector<_bilateral_f_threadParams_t> params(count);
            // Pass 0 filters H rows from image into copy, pass 1 filters W columns from copy back
            // into image, where the result ends.
            for (int pass = 0; pass < 2; ++pass) {
                const int lines = pass == 0 ? H : W;
                for (int k = 0; k < count; ++k) {
                    _bilateral_f_threadParams_t& p = params[k];
                    p = _bilateral_f_threadParams_t();
                    p.direction = pass;
                    p.src = pass == 0 ? image : copy;
                    p.dst = pass == 0 ? copy : image;
                    p.rangeScale = std::max(lumMax, 1e-7f);
                    p.width = W;
                    p.height = H;
                    p.first = rangeStart(lines, count, k);
                    p.last = rangeEnd(lines, count, k);
                    p.opacity = 1.0;
                    p.radius = radius;
                    p.spatial = spatial;
                    p.range = rangeTable;
                    p.colSpatial = spatial;
                    p.colRange = rangeTable;
                }
                runStrips(params.data(), count, _bilateral_f);
            }
        } else {
            // The progress counter still advances by H + W, the lines the two skipped passes would
            // cover.
            progressCurrent.fetch_add(uint64_t(W) + uint64_t(H));
        }
        fromYCbCr(project, true);
    }
    release();
}
