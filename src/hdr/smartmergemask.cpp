/*
 * Builds a Smart Merge mask for one photo in two stages. First it reads the photo's 16-bit RGB
 * merge input from temporary-file slot 0, a few pieces at a time, and writes one luminance value
 * per pixel into mask. It then smooths that plane with the edge-preserving _bilateral kernel. The
 * smoothing runs as a row pass from mask into a scratch plane, then a column pass from the scratch
 * plane back into mask, so the finished result ends up in mask.
 */
#include "hdr/smartmergemask.h"

#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/log.h"
#include "core/kernels/filters.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "hdr/generatehdrworker.h"

namespace {

// Pixels per mapped piece, so that only count * 6 bytes of the temporary file are mapped at a time
// rather than the whole image.
constexpr int64_t maskPiecePixels = 262144;

} // namespace

bool makeSmartMergeMask(generateHDRworker* worker, uint16_t* mask, int photoIdx)
{
    processingProject* project = worker->project;
    if (!mask || photoIdx < 0 || photoIdx >= project->photos.size())
        return false;
    const int W = project->width;
    const int H = project->height;
    const int64_t n = int64_t(W) * H;
    if (W <= 0 || H <= 0)
        return false;
    // Each pixel takes 6 bytes (three uint16 channels), so a file shorter than n * 6 cannot cover
    // the image and is rejected before anything is mapped.
    QTemporaryFile* file = project->photos[photoIdx].tempFiles[0];
    if (!file || file->size() < n * 6) {
        logMessage("%s: merge input of photo #%d is missing or short\n", "makeSmartMergeMask", photoIdx);
        return false;
    }
    // Pieces start at pixel offsets 0, 262144, 524288 and so on; the last piece takes only the
    // remaining n - start pixels.
    for (int64_t start = 0; start < n; start += maskPiecePixels) {
        const int64_t count = std::min(maskPiecePixels, n - start);
        uchar* piece = file->map(start * 6, count * 6);
        if (!piece) {
            logMessage("%s: cannot map the merge input of photo #%d\n", "makeSmartMergeMask", photoIdx);
            return false;
        }
        const uint16_t* px = reinterpret_cast<const uint16_t*>(piece);
        for (int64_t i = 0; i < count; ++i) {
            // The weights add up to 256, so the shift by 8 keeps the result within 16 bits: a
            // pixel with all three channels at 65535 gives 65535 * 256 >> 8 = 65535.
            const uint32_t v = 54u * px[i * 3] + 183u * px[i * 3 + 1] + 19u * px[i * 3 + 2];
            mask[start + i] = uint16_t(v >> 8);
        }
        // Each piece is unmapped before the next one is mapped, so only one mapping is open at a
        // time.
        file->unmap(piece);
    }

    // Range weights for every possible 16-bit difference, built once per call so the kernel can
    // look them up instead of calling exp per tap.
    std::vector<double> range(65536);
    for (int i = 0; i < 65536; ++i)
        range[i] = std::exp(-i * 0.000762951094834821);
    double spatial[64];
    // The spatial falloff scales with the shorter image side. For m = 1000, spatial[i] = exp(-0.08
    // i²), whose sum over 0..63 is about 3.63.
    const double m = std::min(W, H);
    double sum = 0.0;
    for (int i = 0; i < 64; ++i) {
        spatial[i] = std::exp(-80000.0 * i * i / (m * m));
        sum += spatial[i];
    }
    int radius = 64;
    for (int i = 0; i < 64; ++i) {
        spatial[i] /= sum;
        // The radius is the first distance whose normalized weight falls below 0.03. For m = 1000
        // that is i = 6 (0.056 / 3.63 ≈ 0.015), while i = 5 still gives about 0.037. If no weight
        // drops below 0.03, radius stays 64 and is then clamped.
        if (radius == 64 && spatial[i] < 0.03)
            radius = i;
    }
    // The kernel holds 64 weights, so distance 63 is the farthest tap.
    radius = std::min(radius, 63);

    // The project's 16-bit working image serves as the scratch plane.
    uint16_t* scratch = static_cast<uint16_t*>(project->image16.levels[0].data);
    // A private buffer of n values is used only when the working image is absent or holds fewer
    // than n values across its channels.
    std::vector<uint16_t> own;
    if (!scratch || project->image16.levels[0].pixelCount * uint64_t(std::max(project->image16.channels, 1))
                        < uint64_t(n)) {
        own.resize(size_t(n));
        scratch = own.data();
    }
    // Thread count is clamped to 1..maxStripCount so that params always has at least one strip.
    const int count = std::clamp(getThreadCount(project->batchActive ? 1 : 0), 1, maxStripCount);
    std::vector<_bilateral_threadParams_t> params(count);
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 splits the H rows into strips and pass 1 splits the W columns, so each strip
        // covers whole lines in that pass's direction.
        const int lines = pass == 0 ? H : W;
        for (int k = 0; k < count; ++k) {
            _bilateral_threadParams_t& p = params[k];
            p = _bilateral_threadParams_t();
            p.direction = pass;
            p.src = pass == 0 ? mask : scratch;
            p.dst = pass == 0 ? scratch : mask;
            p.width = W;
            p.height = H;
            const stripRange_t r = stripRange(lines, count, k);
            p.first = r.start;
            p.last = r.end;
            p.opacity = 1.0;
            p.radius = radius;
            p.spatial = spatial;
            p.range = range.data();
        }
        // The second pass reads the scratch plane that the first pass filled, so the two passes
        // must run in this order.
        runStrips(params.data(), count, _bilateral);
    }
    return true;
}
