/*
 * Implements the ghost-mask helpers: painting discs and strokes into a byte mask, testing it for
 * emptiness, keeping it the size of the project's preview, recoding and colouring it for the
 * overlay, converting the merged preview to bytes, and building the histograms that match each
 * photo to the merged preview. The histogram side runs in two steps on the same per-photo tables.
 * makeGhostInputHistograms fills histograms[0..3] from each photo's 16-bit preview, and
 * prepareGhostHistogramMatch reads those tables to write gains into histograms[4..7], so the first
 * must run before the second. Both scale through radianceScale, so photo and merged values land in
 * the same bins.
 */
#include "hdr/ghostmask.h"

#include <QColor>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/log.h"
#include "app/textutil.h"
#include "core/project.h"

namespace {

// Indexed by brush size minus one; ghostBrushRadius clamps the size to 1..16, so every lookup
// stays inside the sixteen entries.
const int brushRadiusTable[16] = { 5, 7, 10, 13, 16, 19, 22, 26, 30, 35, 40, 45, 52, 60, 70, 80 };

// Views a photo's k-th histogram table as doubles, ghostHistogramBins of them as read and written
// here; a null table stays null, so callers can skip it.
double* table(imageInfo_t& photo, int k)
{
    return reinterpret_cast<double*>(photo.histograms[k]);
}

// Normalisation of the histograms: m (the darkest photo's exposure) over the
// red response at full scale; a photo's samples also divide by its exposure.
bool radianceScale(const processingProject* p, double* hdrScale)
{
    // The merge curves are indexed with 16-bit codes up to 65535, so all three must exist; without
    // photos there is no exposure to take the minimum of.
    if (p->photos.isEmpty() || p->mergeCurves[0] == nullptr || p->mergeCurves[1] == nullptr
        || p->mergeCurves[2] == nullptr)
        return false;
    // m ends as the smallest exposure factor exp(evLn + mergeOffset) over all photos, in use or
    // not; the first photo seeds it whatever its value.
    double m = 0.0;
    bool first = true;
    for (const imageInfo_t& photo : p->photos) {
        const double e = std::exp(photo.evLn + photo.mergeOffset);
        if (first || e < m)
            m = e;
        first = false;
    }
    // Example: with rmax 2.0 and exposures 0.5 and 2.0, m is 0.5 and hdrScale 0.25. A zero
    // response gives a scale of 0, which sends every sample to bin 0 rather than dividing by zero.
    const double rmax = p->mergeCurves[0][65535];
    *hdrScale = rmax != 0.0 ? m / rmax : 0.0;
    return true;
}

// Cumulative share per bin, smoothed as the photos' are.
void cumulate(const double* histogram, double* cum, double pixels)
{
    // Running sum first, then division by the pixel count, so before smoothing each bin holds the
    // share of pixels at or below it and the last bin is 1; with zero pixels every share is 0.
    double sum = 0.0;
    for (int k = 0; k < ghostHistogramBins; ++k) {
        sum += histogram[k];
        cum[k] = sum;
    }
    const double inv = pixels > 0 ? 1.0 / pixels : 0.0;
    for (int k = 0; k < ghostHistogramBins; ++k)
        cum[k] *= inv;
    smoothenHistogram(cum, ghostHistogramBins, 32);
}

} // namespace

int ghostBrushRadius(int size, int w, int h)
{
    // Sizes below 1 act as 1 and above 16 as 16. The scale is the longer side over 1400 and the
    // product is truncated: size 1 (radius 5) on a 100-pixel side gives 0.36, so radius 0, which
    // stampGhostDisc paints as a single cell.
    const int s = std::clamp(size, 1, 16);
    return int(brushRadiusTable[s - 1] * (std::max(w, h) * 0.0007142857142857143));
}

void stampGhostDisc(uint8_t* mask, int w, int h, int cx, int cy, int radius, uint8_t value)
{
    // A negative radius paints nothing; radius 0 still paints the centre cell, since j = 0 and
    // half = 0 pass every test below.
    if (mask == nullptr || radius < 0)
        return;
    // Squared in 64 bits so large radii do not overflow int when squared or added to j * j.
    const int64_t r2 = int64_t(radius) * radius;
    // Rows are clipped to the mask; a centre entirely above or below it leaves y0 > y1 and no rows
    // at all.
    const int y0 = std::max(cy - radius, 0);
    const int y1 = std::min(cy + radius, h - 1);
    for (int y = y0; y <= y1; ++y) {
        const int64_t j = y - cy;
        // Largest i with i^2 + j^2 <= r^2.
        int half = int(std::sqrt(double(r2 - j * j)));
        // The floating square root can land one off either way; these two loops settle half on the
        // exact integer bound, so the disc never reaches past the radius. Example: radius 2, row j
        // = 1: sqrt(3) is 1.73, half is 1, and 2 is rejected because 4 + 1 > 4.
        while (int64_t(half + 1) * (half + 1) + j * j <= r2)
            ++half;
        while (half > 0 && int64_t(half) * half + j * j > r2)
            --half;
        // Columns are clipped the same way; a centre far off to one side leaves x0 > x1, and the
        // row is skipped instead of being set with a negative length.
        const int x0 = std::max(cx - half, 0);
        const int x1 = std::min(cx + half, w - 1);
        if (x0 <= x1)
            std::memset(mask + size_t(y) * w + x0, value, size_t(x1 - x0 + 1));
    }
}

void drawGhostSegment(uint8_t* mask, int w, int h, int lastX, int lastY, int x, int y, int radius, uint8_t value)
{
    // The first point of a stroke has no predecessor, so only later points paint here.
    if (lastX == -1 || lastY == -1)
        return;
    // k and b describe the line through the two points as y = kx + b; k is left 0 for a vertical
    // segment, whose branch below never divides by it.
    const double dx = lastX - x;
    const double dy = lastY - y;
    const double k = dx != 0.0 ? dy / dx : 0.0;
    const double b = y - x * k;
    // Flat segments step along x and round y; the rest, exact diagonals and vertical ones
    // included, step along y and solve for x. Example: from (4,2) to (0,0), k = 0.5 and b = 0, and
    // the discs go to y = 0, 1, 1, 2, 2 for x = 0..4.
    if (dx != 0.0 && (std::fabs(dx) > std::fabs(dy) || dy == 0.0)) {
        for (int xi = std::min(x, lastX); xi <= std::max(x, lastX); ++xi)
            stampGhostDisc(mask, w, h, xi, int(xi * k + b + 0.5), radius, value);
    } else {
        for (int yi = std::min(y, lastY); yi <= std::max(y, lastY); ++yi)
            stampGhostDisc(mask, w, h, dx == 0.0 ? x : int((yi - b) / k + 0.5), yi, radius, value);
    }
}

bool ghostMaskEmpty(const uint8_t* mask, size_t count)
{
    if (mask == nullptr)
        return true;
    // Word-wise: the test runs after every stroke and on Apply.
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t v;
        // memcpy loads eight bytes without assuming the mask is 8-byte aligned; the tail loop
        // covers the last count mod 8 bytes.
        std::memcpy(&v, mask + i, 8);
        if (v != 0)
            return false;
    }
    for (; i < count; ++i)
        if (mask[i] != 0)
            return false;
    return true;
}

bool fitGhostMaskToPreview(processingProject* project, int oldWidth, int oldHeight)
{
    // Without a preview there is nothing to fit, which is not a failure.
    if (project == nullptr || project->previewWidth <= 0 || project->previewHeight <= 0)
        return true;
    const int w = project->previewWidth;
    const int h = project->previewHeight;
    pyramid_t& mask = project->ghostMask;
    pyramidLevel_t& level = mask.levels[0];
    // The allocation already holds enough bytes for the preview, so a resize can reuse it; a
    // missing or too small buffer needs a fresh one.
    const bool fits = level.data != nullptr && level.pixelCount >= uint64_t(w) * uint64_t(h);
    const bool previewKept = oldWidth == w && oldHeight == h;
    // Nothing to do when the mask already has the preview's size and the step either kept the
    // preview or its old size is unknown. An unknown old size with a mismatched mask falls through
    // to the clearing path below.
    if (fits && level.width == w && level.height == h && (oldWidth < 0 || previewKept))
        return true;
    if (fits && previewKept) {
        // The step put the preview back as it was (a roll-back): the bytes
        // are still those painted on it.
        resizePyramid(&mask, w, h);
        return true;
    }
    // From here the bytes no longer match the photos' geometry: the mask is brought to the preview
    // size and then emptied.
    logMessage("Ghost mask follows the preview: %dx%d -> %dx%d\n", level.width, level.height, w, h);
    if (fits) {
        resizePyramid(&mask, w, h);
    } else {
        freePyramid(&mask);
        if (!allocPyramid(&mask, w, h, 1, pyramidTypeU8, 1, 0)) {
            logMessage("%s: mem alloc failed\n", "fitGhostMaskToPreview");
            return false;
        }
    }
    // The undo steps refer to the discarded bytes, so they are dropped with them.
    clearPyramid(&mask, false);
    project->clearGhostMaskUndo();
    return true;
}

void recodeGhostMask(uint8_t* mask, size_t count, uint8_t code)
{
    if (mask == nullptr)
        return;
    for (size_t i = 0; i < count; ++i)
        if (mask[i] != 0)
            mask[i] = code;
}

void colorGhostOverlay(const uint8_t* mask, size_t count, const uint8_t (*colors)[4], uint8_t* rgba)
{
    if (mask == nullptr || rgba == nullptr)
        return;
    uint32_t words[256];
    // The colours are copied as 256 four-byte words, so colors must have 256 entries; each mask
    // byte then picks one word, written as the pixel's four RGBA bytes. rgba must hold 4 * count
    // bytes.
    std::memcpy(words, colors, sizeof(words));
    for (size_t i = 0; i < count; ++i)
        std::memcpy(rgba + i * 4, &words[mask[i]], 4);
}

void fillGhostMaskColors(const processingProject* project, uint8_t (*colors)[4])
{
    // Every code starts transparent black; only codes claimed by photos in use, plus 255, get a
    // colour.
    std::memset(colors, 0, 256 * 4);
    if (project != nullptr) {
        // In list order, so a later photo with the same code wins.
        for (const imageInfo_t& photo : project->photos) {
            if (!photo.inUse)
                continue;
            const int c = photo.ghostMaskCode();
            // The range test also keeps a negative code from indexing before the table.
            if (c < 0 || c > 254)
                continue;
            colors[c][0] = uint8_t(photo.color.red());
            colors[c][1] = uint8_t(photo.color.green());
            colors[c][2] = uint8_t(photo.color.blue());
            colors[c][3] = 255;
        }
    }
    // The automatic code is opaque white whatever the photos hold, since this runs after the photo
    // loop.
    for (int k = 0; k < 4; ++k)
        colors[ghostAutomaticCode][k] = 255;
}

void hdrPreviewToBytes(const float* hdr, uint8_t* out, size_t count)
{
    // Four lanes at a time: h * rsqrt(h) approximates sqrt(h), and one Newton step y(1.5 - 0.5 h
    // y^2) refines the reciprocal root first. Example: h = 0.25 gives a root near 0.5, so about
    // 127.5, truncated to 127.
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 threeHalves = _mm_set1_ps(1.5f);
    const __m128 full = _mm_set1_ps(255.0f);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 h = _mm_loadu_ps(hdr + i);
        // NaN and h <= 0 fail the comparison: 0. From 1 up: 255.
        const __m128 positive = _mm_cmpgt_ps(h, zero);
        const __m128 atLeastOne = _mm_cmpge_ps(h, one);
        __m128 y = _mm_rsqrt_ps(h);
        y = _mm_mul_ps(y, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(half, h), _mm_mul_ps(y, y))));
        // For h = 0 the reciprocal root is infinite and h * y is NaN; _mm_min_ps returns its
        // second operand for NaN, so such lanes become 255 and only the mask with positive brings
        // them back to 0.
        __m128 v = _mm_mul_ps(_mm_mul_ps(h, y), full);
        // Caps lanes whose approximated root comes out slightly above 1.
        v = _mm_min_ps(v, full);
        v = _mm_and_ps(v, positive);
        v = _mm_or_ps(_mm_andnot_ps(atLeastOne, v), _mm_and_ps(atLeastOne, full));
        // Truncation toward zero, as in the scalar tail; every lane fits a byte because v lies in
        // 0..255.
        const __m128i n = _mm_cvttps_epi32(v);
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), n);
        out[i] = uint8_t(lanes[0]);
        out[i + 1] = uint8_t(lanes[1]);
        out[i + 2] = uint8_t(lanes[2]);
        out[i + 3] = uint8_t(lanes[3]);
    }
    // The last count mod 4 values take the same steps one at a time, with the cases tested
    // directly instead of masked.
    for (; i < count; ++i) {
        const float h = hdr[i];
        if (!(h > 0.0f)) {
            out[i] = 0;
        } else if (h >= 1.0f) {
            out[i] = 255;
        } else {
            float y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(h)));
            y = y * (1.5f - 0.5f * h * y * y);
            out[i] = uint8_t(std::min(int(h * y * 255.0f), 255));
        }
    }
}

int ghostHistogramBin(double x)
{
    // Negative, zero and NaN radiances all fall in bin 0.
    if (!(x > 0.0))
        return 0;
    // The square root spreads the dark end over more bins: x = 0.25 gives 2047.5, bin 2047; x =
    // 0.01 gives 409.5, bin 409; 1 and above all land in 4095.
    const double b = std::sqrt(x) * 4095.0;
    return b >= 4095.0 ? 4095 : int(b);
}

bool makeGhostInputHistograms(processingProject* p)
{
    double hdrScale = 0.0;
    if (p == nullptr || !radianceScale(p, &hdrScale))
        return false;
    // Each photo's preview16 is read as previewWidth x previewHeight pixels of three interleaved
    // 16-bit channels.
    const size_t pixels = size_t(p->previewWidth) * p->previewHeight;
    // Scratch counts for red, green, blue and the mean, reused for each photo and zeroed before
    // it.
    double* hist = static_cast<double*>(std::calloc(4 * ghostHistogramBins, sizeof(double)));
    if (hist == nullptr) {
        logMessage("%s: failed to allocate memory\n", "makeInputHistograms");
        return false;
    }
    // One bin table per channel and photo: the bin of every 16-bit code.
    std::vector<uint16_t> bins(size_t(3) * 65536);
    for (imageInfo_t& photo : p->photos) {
        // Photos without a preview or without a fourth table are skipped and keep their old
        // tables.
        if (photo.preview16 == nullptr || photo.histograms[3] == nullptr)
            continue;
        const double e = std::exp(photo.evLn + photo.mergeOffset);
        // f brings the photo's samples to the common scale: the curve value over the photo's
        // exposure, times the darkest exposure over the red full-scale response. For the darkest
        // photo a full-scale red code lands at 1, bin 4095; for one exposed twice as long, at 0.5,
        // bin 2895.
        const double f = e != 0.0 ? hdrScale / e : 0.0;
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 65536; ++v)
                bins[size_t(c) * 65536 + v] = uint16_t(ghostHistogramBin(p->mergeCurves[c][v] * f));
        std::memset(hist, 0, sizeof(double) * 4 * ghostHistogramBins);
        const uint16_t* px = photo.preview16;
        for (size_t i = 0; i < pixels; ++i, px += 3) {
            const int r = bins[px[0]];
            const int g = bins[65536 + px[1]];
            const int b = bins[131072 + px[2]];
            hist[r] += 1;
            hist[ghostHistogramBins + g] += 1;
            hist[2 * ghostHistogramBins + b] += 1;
            // The fourth table bins the integer mean of the three bin indices, not of the
            // radiances.
            hist[3 * ghostHistogramBins + (r + g + b) / 3] += 1;
        }
        for (int k = 0; k < 4; ++k)
            cumulate(hist + k * ghostHistogramBins, table(photo, k), double(pixels));
    }
    std::free(hist);
    return true;
}

bool prepareGhostHistogramMatch(processingProject* p, const float* hdr)
{
    double hdrScale = 0.0;
    if (p == nullptr || hdr == nullptr || !radianceScale(p, &hdrScale))
        return false;
    // hdr is read as interleaved RGB triples; its values are scaled by hdrScale alone, with no
    // exposure factor, and binned like the photos' samples.
    const size_t pixels = size_t(p->previewWidth) * p->previewHeight;
    // Eight tables: the first four hold the preview's counts and later their running maxima, the
    // last four (cum) its cumulative shares.
    double* hist = static_cast<double*>(std::calloc(8 * ghostHistogramBins, sizeof(double)));
    if (hist == nullptr) {
        logMessage("%s: failed to allocate memory\n", "prepareHistogramMatch");
        return false;
    }
    double* cum = hist + 4 * ghostHistogramBins;
    for (size_t i = 0; i < pixels; ++i) {
        const int r = ghostHistogramBin(double(hdr[i * 3]) * hdrScale);
        const int g = ghostHistogramBin(double(hdr[i * 3 + 1]) * hdrScale);
        const int b = ghostHistogramBin(double(hdr[i * 3 + 2]) * hdrScale);
        hist[r] += 1;
        hist[ghostHistogramBins + g] += 1;
        hist[2 * ghostHistogramBins + b] += 1;
        hist[3 * ghostHistogramBins + (r + g + b) / 3] += 1;
    }
    for (int k = 0; k < 4; ++k) {
        double* c = cum + k * ghostHistogramBins;
        // The counts in table k must be consumed by cumulate before the running maximum overwrites
        // them in place.
        cumulate(hist + k * ghostHistogramBins, c, double(pixels));
        // The first bin not below v is the first bin whose running maximum is
        // not below v: a binary search over the running maximum finds it.
        hist[k * ghostHistogramBins] = c[0];
        for (int a = 1; a < ghostHistogramBins; ++a)
            hist[k * ghostHistogramBins + a] = std::max(hist[k * ghostHistogramBins + a - 1], c[a]);
    }
    for (imageInfo_t& photo : p->photos) {
        for (int k = 0; k < 4; ++k) {
            const double* mine = table(photo, k);
            double* gains = table(photo, 4 + k);
            // A photo missing either table for a channel keeps its old values for that channel.
            if (mine == nullptr || gains == nullptr)
                continue;
            const double* runMax = hist + k * ghostHistogramBins;
            // For each photo bin a, f is the first preview bin whose cumulative share reaches the
            // photo's share at a, and the gain is the ratio of bin positions. Example: a share of
            // 0.5 at photo bin 1023, first reached at preview bin 2047, gives 2048 / 1024 = 2. A
            // share above every preview value maps to the last bin.
            for (int a = 0; a < ghostHistogramBins; ++a) {
                const double v = mine[a];
                const double* it = std::lower_bound(runMax, runMax + ghostHistogramBins, v);
                const int f = it == runMax + ghostHistogramBins ? ghostHistogramBins - 1 : int(it - runMax);
                gains[a] = double(f + 1) / double(a + 1);
            }
        }
    }
    std::free(hist);
    return true;
}

int ghostBatchBasePhoto(const processingProject* p, int deghostBase)
{
    if (p == nullptr)
        return -1;
    // Without a valid reference photo no mode has a base.
    const int ref = p->referencePhoto;
    if (ref < 0 || ref >= p->photos.size())
        return -1;
    if (deghostBase == 1)
        return ref;
    if (deghostBase != 2 && deghostBase != 3)
        return -1;
    const double refEv = p->photos.at(ref).ev;
    // 1e9 stands for no candidate yet; the strict < below keeps the earliest of equal distances.
    double best = 1e9;
    int base = -1;
    for (int j = 0; j < p->photos.size(); ++j) {
        if (j == ref)
            continue;
        const double ev = p->photos.at(j).ev;
        // Mode 2 measures upward from the reference and mode 3 downward; photos on the other side
        // give a negative d and are passed over, while one at the same ev counts with d = 0.
        // Example: reference ev 0, others -2, 1 and 2: mode 2 picks the ev 1 photo, mode 3 the ev
        // -2 photo.
        const double d = deghostBase == 2 ? ev - refEv : refEv - ev;
        if (d >= 0.0 && d < best) {
            best = d;
            base = j;
        }
    }
    return base;
}
