/*
 * Lens-corrects every photo of a project in 16-bit RGB and keeps each step reversible. run()
 * checks the project buffers and per-photo calibrations and settles the crop rectangle. For each
 * photo it reads the photo into the project's working buffer, optionally builds a blurred edge
 * map, and parks the file it will overwrite. It then splits the rows into bands for
 * _lensCorrection, crops and writes the result, and rebuilds the preview. _lensCorrection picks
 * one of 48 instantiations of correctBand from the lens, TCA, vignetting and defringe settings, so
 * the pixel loop has no model branches; on failure the undo records restore files and previews.
 */
#include "lens/lenscorrectionworker.h"

#include "app/globals.h"
#include "app/log.h"
#include "core/kernels/blur.h"
#include "core/kernels/downsample.h"
#include "core/kernels/sobel.h"
#include "core/ompsupport.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/strips.h"
#include "core/threadcount.h"

#include <QTemporaryFile>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

// Stored by setLensCorrectionAllocFailureForTests and loaded by run() just before the destination
// allocation; when set, that allocation is treated as failed and outOfMemory is reported.
std::atomic<bool> allocFailureForTests{false};


// Bilinear sample of one channel of an interleaved u16 image. Positions left
// of or above the image by less than one pixel truncate onto column or row 0.
template <int CH>
inline double sampleChannel(const uint16_t* img, int w, int h, double xs, double ys, int ch)
{
    // The negated comparisons also reject NaN coordinates, which return 0 like positions outside
    // (-1, w) x (-1, h).
    if (!(xs > -1.0) || !(ys > -1.0) || !(xs < double(w)) || !(ys < double(h)))
        return 0.0;
    const int ix = int(xs);
    const int iy = int(ys);
    const size_t stride = size_t(w) * CH;
    const uint16_t* p = img + size_t(iy) * stride + size_t(ix) * CH + ch;
    // On the last column or row there is no right or lower neighbour to blend with, so the pixel
    // is returned unblended.
    if (ix == w - 1 || iy == h - 1)
        return double(p[0]);
    // floor() without the call: trunc for xs >= 0, one less in (-1, 0).
    const double fx = xs - (xs < 0.0 ? double(ix) - 1.0 : double(ix));
    const double fy = ys - (ys < 0.0 ? double(iy) - 1.0 : double(iy));
    // Blends horizontally in this row and the next (p[CH] is the next pixel of the same channel,
    // p[stride] the pixel below), then vertically by fy; p[0] = 1000, p[CH] = 2000 and fx = 0.25
    // give top = 1250.
    const double top = double(p[0]) * (1.0 - fx) + double(p[CH]) * fx;
    const double bottom = double(p[stride]) * (1.0 - fx) + double(p[stride + CH]) * fx;
    const double v = top + (bottom - top) * fy;
    return v < 0.0 ? 0.0 : v;
}

inline uint16_t toU16(double v)
{
    // NaN and non-positive values give 0, values from 65535 up saturate, and the rest truncate, so
    // 1234.9 becomes 1234.
    if (!(v > 0.0))
        return 0;
    if (v >= 65535.0)
        return 65535;
    return uint16_t(v);
}

// Corrects rows yFrom..yTo-1 with every model choice fixed at compile time. For each output pixel
// it takes the distance d from the centre, normalises it to r = d * k, and samples each channel at
// centre + offset * f, where f is the distortion factor A times the red or blue TCA scale (A alone
// for green). Each band writes only its own rows of dst, so several bands can share one
// destination.
template <int DIST, int TCA, bool VIG, bool FRINGE>
void correctBand(const _lensCorrection_threadParams_t* p)
{
    const int w = p->width, h = p->height;
    const lensCalibData_t* c = p->calib;
    const lensRadiusScale_t rs = lensRadiusScale(w, h, c);
    const double k = rs.k;
    // The vignetting radius is taken on the distorted distance d * A, scaled so that the full
    // image diagonal maps to e.
    const double vigScale = rs.e / rs.diagonal;
    const lensRadialModel_t model(c);
    // Computed once per band: the default strength 2.0 gives 3.5, so an edge of 0.2 after scaling
    // to 0..1 gives L = 0.7 in lensDefringePixel.
    const double strengthTerm = p->defringeStrength * p->defringeStrength - 0.5;
    const int cx = p->centerX, cy = p->centerY;
    const uint16_t* src = p->src;

    for (int y = p->yFrom; y < p->yTo; ++y) {
        const double dy = double(y - cy);
        const double dy2 = dy * dy;
        // Output is interleaved RGB, three u16 per pixel, starting at row y.
        uint16_t* out = p->dst + size_t(y) * size_t(w) * 3;
        for (int x = 0; x < w; ++x) {
            const double dx = double(x - cx);
            const double d = std::sqrt(dx * dx + dy2);
            const double r = d * k;
            const double r2 = r * r;
            const double A = model.distortion<DIST>(r, r2);
            double red, blue;
            model.chromatic<TCA>(r, r2, red, blue);
            double g = 1.0;
            if (VIG) {
                const double rv = d * A * vigScale;
                const double rv2 = rv * rv;
                g = model.vignettingGain(rv2);
            }
            const double f[3] = {red * A, A, blue * A};
            double v[3];
            double edge = 0.0;
            for (int ch = 0; ch < 3; ++ch) {
                const double xs = double(cx) + f[ch] * dx;
                const double ys = double(cy) + f[ch] * dy;
                v[ch] = sampleChannel<3>(src, w, h, xs, ys, ch);
                if (FRINGE)
                    edge = std::max(edge, sampleChannel<1>(p->edges, w, h, xs, ys, 0));
            }
            if (FRINGE)
                lensDefringePixel(v[0], v[1], v[2], edge, p->hueTable, p->hueTableStepsPerDegree, strengthTerm);
            // A negative or NaN gain, which occurs when the vignetting polynomial's denominator is
            // negative, paints the pixel white instead of scaling it.
            if (VIG && !(g >= 0.0)) {
                out[0] = out[1] = out[2] = 65535;
            } else if (VIG) {
                out[0] = toU16(v[0] * g);
                out[1] = toU16(v[1] * g);
                out[2] = toU16(v[2] * g);
            } else {
                out[0] = toU16(v[0]);
                out[1] = toU16(v[1]);
                out[2] = toU16(v[2]);
            }
            out += 3;
        }
        // One tick per finished row; since the bands cover rows 0..h-1, a photo adds h in total.
        progressCurrent.fetch_add(1);
    }
}

// The three dispatch levels turn runtime settings into template arguments: defringe needs both a
// hue table and an edge map, vignetting applies only to enabled model 0, and TCA model 1 or 0
// selects poly3 or linear, anything else the no-op variant.
template <int DIST, int TCA, bool VIG>
void dispatchFringe(const _lensCorrection_threadParams_t* p)
{
    if (p->hueTable && p->edges)
        correctBand<DIST, TCA, VIG, true>(p);
    else
        correctBand<DIST, TCA, VIG, false>(p);
}

template <int DIST, int TCA>
void dispatchVig(const _lensCorrection_threadParams_t* p)
{
    const lensCalibData_t* c = p->calib;
    if (c->vignetting.enabled && c->vignetting.model == 0)
        dispatchFringe<DIST, TCA, true>(p);
    else
        dispatchFringe<DIST, TCA, false>(p);
}

template <int DIST>
void dispatchTca(const _lensCorrection_threadParams_t* p)
{
    const lensCalibData_t* c = p->calib;
    if (c->tca.enabled && c->tca.model == 1)
        dispatchVig<DIST, tcaPoly3>(p);
    else if (c->tca.enabled && c->tca.model == 0)
        dispatchVig<DIST, tcaLinear>(p);
    else
        dispatchVig<DIST, tcaNone>(p);
}

} // namespace

// Example: 3000x2000 with calibration aspect 1.5 and crop ratio 1 gives ai = 1.5, e = 2 and k = 2
// / 1999, so a pixel about 999.5 from the centre gets r near 1; diagonal is about 3605.6. A
// shorter side of 1 would divide by zero.
lensRadiusScale_t lensRadiusScale(int width, int height, const lensCalibData_t* calib)
{
    lensRadiusScale_t s;
    const double m = std::min(width, height);
    const double ai = double(std::max(width, height)) / m;
    const double ac = calib->lens.aspectRatio;
    s.e = 2.0 * calib->cropRatio * std::sqrt(ac * ac + 1.0) / std::sqrt(ai * ai + 1.0);
    s.k = s.e / (m - 1.0);
    s.diagonal = std::sqrt(double(width) * width + double(height) * height);
    return s;
}

// Same formulas as lensRadialModel_t::distortion, read straight from the calibration; ptlens and
// poly3 give A(1) = 1, poly5 gives A(0) = 1, and unknown models give 1.
double lensDistortionFactor(const lensCalibData_t* c, double r)
{
    if (!c->lens.enabled)
        return 1.0;
    const double r2 = r * r;
    switch (c->lens.model) {
    case 2:
        return 1.0 + c->lens.poly5.k1 * r2 + c->lens.poly5.k2 * r2 * r2;
    case 1:
        return 1.0 - c->lens.poly3.k1 + c->lens.poly3.k1 * r2;
    case 0: {
        const double a = c->lens.ptlens.a, b = c->lens.ptlens.b, cc = c->lens.ptlens.c;
        return a * r2 * r + b * r2 + cc * r + (1.0 - a - b - cc);
    }
    default:
        return 1.0;
    }
}

// Entry point for one band: returns without touching dst for a null record, a null calibration or
// an empty range; a disabled lens maps to -1 and so to distNone.
void _lensCorrection(_lensCorrection_threadParams_t* p)
{
    if (!p || !p->calib || p->yFrom >= p->yTo)
        return;
    const lensCalibData_t* c = p->calib;
    const int model = c->lens.enabled ? c->lens.model : -1;
    switch (model) {
    case 0: dispatchTca<distPtlens>(p); break;
    case 1: dispatchTca<distPoly3>(p); break;
    case 2: dispatchTca<distPoly5>(p); break;
    default: dispatchTca<distNone>(p); break;
    }
}

void setLensCorrectionAllocFailureForTests(bool fail)
{
    allocFailureForTests.store(fail);
}

lensCorrectionWorker::lensCorrectionWorker() : QObject(nullptr) {}

lensCorrectionWorker::~lensCorrectionWorker() = default;

void lensCorrectionWorker::doCorrection()
{
    // Cleared first so a value from an earlier run cannot survive; finished() is emitted only
    // after success is stored.
    outOfMemory = false;
    success = run();
    emit finished();
}

namespace {

// What a run changed on one photo, to put it back on failure.
struct photoUndo_t {
    imageInfo_t* photo = nullptr;
    // Set when the photo's file moved from slot 0 to slot 1; the failure path moves it back.
    bool movedToSlot1 = false;
    QTemporaryFile* replacedSlot0 = nullptr; // kept aside until the run succeeds
    // Tells the failure path that this photo's preview buffer was overwritten and must be rebuilt.
    bool previewRebuilt = false;
};

} // namespace

// Returns false on any failure; checks before the destination allocation leave the project
// untouched, and later failures go through the undo path at the end.
bool lensCorrectionWorker::run()
{
    processingProject* p = project;
    if (!p) {
        logMessage("%s: no project\n", "doCorrection");
        return false;
    }
    const int w = p->width, h = p->height;
    // At most lensCorrectionMaxPhotos photos are processed, the size of calibData.
    const int photoCount = std::min<int>(p->photos.size(), lensCorrectionMaxPhotos);
    // Negative sizes count as 0 so the product cannot wrap before the w < 2 check rejects them.
    const uint64_t pixels = uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0));
    // The working buffer is reused as each photo's source, so it must hold w*h pixels of 3
    // channels at 2 bytes.
    if (w < 2 || h < 2 || !p->image16.levels[0].data || p->image16.levels[0].pixelCount < pixels ||
        p->image16.channels != 3 || p->image16.bytesPerSample != 2) {
        logMessage("%s: no working buffer for %dx%d\n", "doCorrection", w, h);
        return false;
    }
    for (int i = 0; i < photoCount; ++i)
        if (!calibData[i]) {
            logMessage("%s: no calibration for photo %d\n", "doCorrection", i);
            return false;
        }
    const bool defringe = hueTable != nullptr;
    // Defringe reuses the luminance buffer as edge-map scratch; a step count below 1 would make
    // the last hue table index negative.
    if (defringe && (!p->luminance16.levels[0].data || p->luminance16.levels[0].pixelCount < pixels ||
                     hueTableStepsPerDegree < 1)) {
        logMessage("%s: no edge buffer\n", "doCorrection");
        return false;
    }
    // One band per thread, at least one and at most maxStripCount.
    const int n = std::clamp(getThreadCount(0), 1, maxStripCount);

    // Without autoCrop the full frame is used whatever the crop fields held.
    if (!autoCrop) {
        cropLeft = 0;
        cropTop = 0;
        cropRight = w - 1;
        cropBottom = h - 1;
    } else if (cropLeft < 0 || cropTop < 0 || cropRight > w - 1 || cropBottom > h - 1 || cropRight < cropLeft ||
               cropBottom < cropTop) {
        // The per-photo rectangles did not overlap (or lie outside the image).
        logMessage("%s: empty crop rectangle (%d, %d, %d, %d), using the full frame\n", "doCorrection", cropLeft,
                   cropTop, cropRight, cropBottom);
        cropLeft = 0;
        cropTop = 0;
        cropRight = w - 1;
        cropBottom = h - 1;
    }
    // Bounds are inclusive: cropLeft 10 and cropRight 2989 give sx = 2980.
    const int sx = cropRight - cropLeft + 1;
    const int sy = cropBottom - cropTop + 1;
    logMessage("Size after lens correction: sx=%d, sy=%d\n", sx, sy);

    pyramid_t dst;
    // The destination is full size even when cropping; cropPyramid shrinks it after each photo.
    // freePyramid is also called on a partial allocation.
    if (allocFailureForTests.load() || !makePyramid(&dst, w, h, 1, pyramidTypeU16, 3, true)) {
        freePyramid(&dst);
        outOfMemory = true;
        logMessage("%s: mem alloc failed\n", "doCorrection");
        return false;
    }

    const int oldPreviewWidth = p->previewWidth, oldPreviewHeight = p->previewHeight;
    const int oldPreviewDivisor = p->previewDivisor;
    bool previewsReallocated = false;
    // Previews take the cropped size now; when their area grows, the failure path rebuilds every
    // photo's preview, not only those this run rewrote.
    if (autoCrop) {
        const int64_t before = int64_t(oldPreviewWidth) * oldPreviewHeight;
        p->setPreviewSize(sx, sy);
        previewsReallocated = int64_t(p->previewWidth) * p->previewHeight > before;
    }

    std::vector<photoUndo_t> undo;
    undo.reserve(size_t(photoCount));
    std::vector<_lensCorrection_threadParams_t> params(static_cast<size_t>(n));
    // Bytes of one full-size photo, 3 channels of 2 bytes: 36,000,000 for 3000x2000.
    const qint64 fullBytes = qint64(w) * h * 6;
    uint16_t* srcData = static_cast<uint16_t*>(p->image16.levels[0].data);
    uint16_t* edgeData = static_cast<uint16_t*>(p->luminance16.levels[0].data);
    uint16_t* dstData = static_cast<uint16_t*>(dst.levels[0].data);
    bool ok = true;

    for (int i = 0; i < photoCount && ok; ++i) {
        imageInfo_t* photo = &p->photos[i];
        // Slot 0 holds the photo as it is now (the original, or an earlier correction) and is read
        // over the working buffer that srcData points into.
        if (!p->readFromTempFile(photo, 0, &p->image16, fullBytes)) {
            logMessage("%s: reading photo %d failed\n", "doCorrection", i);
            ok = false;
            break;
        }
        // The edge map is built from this photo's source pixels and blurred before any band reads
        // it.
        if (defringe) {
            ompBlocktimeZero();
            sobelEdgeMap(srcData, edgeData, w, h, strongerTowardsEdges);
            recursiveBlur16(edgeData, w, h, false, 4.0);
        }
        photoUndo_t u;
        u.photo = photo;
        // Either way slot 0 is freed for the new result while the photo's earlier state stays
        // recoverable until the run ends.
        if (photo->tempFiles[1]) {
            // Corrected before: slot 1 keeps the original; the previous
            // result goes once this run has succeeded.
            u.replacedSlot0 = p->takeTempFile(photo, 0);
        } else if (p->moveTempFile(photo, 0, 1)) {
            u.movedToSlot1 = true;
        } else {
            logMessage("%s: cannot keep the undo state of photo %d\n", "doCorrection", i);
            ok = false;
            break;
        }
        // Pushed in photo order with no gaps, so undo[i] belongs to photo i, which the preview
        // restore below relies on.
        undo.push_back(u);

        // Rows are split evenly with the remainder on the last band: h = 2000 and n = 6 give step
        // 333 and a last band of 335 rows.
        const int step = h / n;
        for (int b = 0; b < n; ++b) {
            _lensCorrection_threadParams_t& t = params[size_t(b)];
            t.width = w;
            t.height = h;
            t.yFrom = b * step;
            t.yTo = (b == n - 1) ? h : (b + 1) * step;
            t.src = srcData;
            t.dst = dstData;
            t.edges = defringe ? edgeData : nullptr;
            t.hueTable = hueTable;
            t.defringeStrength = defringeStrength;
            t.hueTableStepsPerDegree = hueTableStepsPerDegree;
            // The centre is truncated to whole pixels.
            t.centerX = int(w * lcCenterX);
            t.centerY = int(h * lcCenterY);
            t.calib = calibData[i];
        }
        runStrips(params.data(), n, &_lensCorrection);

        if (autoCrop)
            cropPyramid(&dst, cropLeft, cropTop, cropRight, cropBottom);
        // The corrected image is written at the cropped size, sx*sy*6 bytes.
        if (!p->writeToTempFile(photo, 0, &dst, qint64(sx) * sy * 6)) {
            logMessage("%s: writing photo %d failed\n", "doCorrection", i);
            ok = false;
            break;
        }
        // The preview is rebuilt from the corrected pixels at the cropped size and flagged for the
        // failure path.
        if (photo->preview16 && p->previewDivisor > 0) {
            downsampleImage16(p->previewDivisor, sx, sy, dstData, photo->preview16);
            undo.back().previewRebuilt = true;
        }
    }
    freePyramid(&dst);

    if (!ok) {
        // Put every photo back as it was before the run.
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            if (it->movedToSlot1)
                p->moveTempFile(it->photo, 1, 0);
            else
                p->placeTempFile(it->photo, 0, it->replacedSlot0);
        }
        // Preview geometry returns to the values read before setPreviewSize.
        p->previewDivisor = oldPreviewDivisor;
        p->previewWidth = oldPreviewWidth;
        p->previewHeight = oldPreviewHeight;
        for (int i = 0; i < photoCount; ++i) {
            imageInfo_t* photo = &p->photos[i];
            const bool touched = i < int(undo.size()) && undo[size_t(i)].previewRebuilt;
            // Only rewritten previews, or all of them when the buffers grew, are rebuilt from the
            // restored slot 0 at full size and the old divisor.
            if (!(touched || previewsReallocated) || !photo->preview16 || oldPreviewDivisor <= 0)
                continue;
            if (p->readFromTempFile(photo, 0, &p->image16, fullBytes))
                downsampleImage16(oldPreviewDivisor, w, h, srcData, photo->preview16);
            else
                logMessage("%s: cannot restore the preview of photo %d\n", "doCorrection", i);
        }
        return false;
    }

    // The run succeeded, so the kept-aside earlier results are no longer needed and are deleted.
    for (photoUndo_t& u : undo)
        if (u.replacedSlot0) {
            u.replacedSlot0->close();
            delete u.replacedSlot0;
            u.replacedSlot0 = nullptr;
        }
    // The project adopts the cropped size, also recorded as the lens-corrected size, and its
    // working buffers follow.
    if (autoCrop) {
        p->width = sx;
        p->height = sy;
        p->lensCorrectedWidth = sx;
        p->lensCorrectedHeight = sy;
        p->resizeWorkingBuffers(sx, sy);
    }
    for (int i = 0; i < photoCount; ++i)
        p->generateThumbnail(&p->photos[i]);
    // Masks painted on the old geometry no longer fit the corrected photos.
    clearPyramid(&p->layerMasks[0], false);
    // Layer 0 is always cleared; other layers only when in use.
    for (int layer = 1; layer < projectLayerCount; ++layer)
        if (p->layerInUse[layer])
            clearPyramid(&p->layerMasks[layer], false);
    return true;
}
