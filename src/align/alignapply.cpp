// Warping every photo into the base photo's geometry, the common-area crop and
// the slot-2 backups.
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "align/alignmentworker.h"
#include "align/alignwarp.h"
#include "app/globals.h"
#include "app/log.h"
#include "core/kernels/downsample.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"

namespace {

// Work for one strip: rows firstRow up to but not including lastRow of a width by height u16 RGB
// frame, the transform with its kind code, and the source and target buffers. Each task gets its
// own copy; the buffers and the transform it points to must stay alive until every task has
// finished, which warpImage16 ensures by waiting.
struct _getTransformedImage_threadParams_t {
    int firstRow;
    int lastRow;
    int width;
    int height;
    const alignTransform_t* transform;
    int type;
    const uint16_t* src;
    uint16_t* dst;
};

// Picks the position formula inside transformRows at compile time, so the per-pixel loop carries
// no branch on the transform kind.
enum class warpKind { shift, affine, perspective };

// One bilinear pixel: every channel is ((w00 P00 + w10 P10) + w01 P01) + w11 P11
// in double, truncated; the SSE2 lanes do the same operations for two
// channels at once, so the result is the same to the bit.
inline void bilinearPixel(const uint16_t* s0, const uint16_t* s1, double fx, double fy, uint16_t* out)
{
    // The four weights sum to 1 for fx and fy in [0, 1]. For fx = 0.25 and fy = 0.5 they are
    // 0.375, 0.125, 0.375 and 0.125, so the two left pixels each weigh three times as much as
    // their right neighbours.
    const double w00 = (1.0 - fx) * (1.0 - fy);
    const double w10 = fx * (1.0 - fy);
    const double w01 = (1.0 - fx) * fy;
    const double w11 = fx * fy;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Loads the first two channels of one pixel, widens them from u16 to 32-bit lanes by
    // interleaving with zeros, and converts both to double; the third channel is not touched here.
    auto pair = [&](const uint16_t* q) {
        const int32_t v = int32_t(uint32_t(q[0]) | (uint32_t(q[1]) << 16));
        return _mm_cvtepi32_pd(_mm_unpacklo_epi16(_mm_cvtsi32_si128(v), zero));
    };
    __m128d acc = _mm_mul_pd(_mm_set1_pd(w00), pair(s0));
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_set1_pd(w10), pair(s0 + 3)));
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_set1_pd(w01), pair(s1)));
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_set1_pd(w11), pair(s1 + 3)));
    // Only the low two lanes carry results of the truncating conversion; the upper two are zero
    // and ignored.
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_cvttpd_epi32(acc));
    out[0] = uint16_t(lanes[0]);
    out[1] = uint16_t(lanes[1]);
    // Blue is done in scalar code: offsets 2 and 5 are the blue samples of the pixel and of its
    // right neighbour, three samples further on.
    out[2] = uint16_t(w00 * s0[2] + w10 * s0[5] + w01 * s1[2] + w11 * s1[5]);
#else
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = uint16_t(w00 * s0[ch] + w10 * s0[3 + ch] + w01 * s1[ch] + w11 * s1[3 + ch]);
#endif
}

// Fills its rows of dst by mapping each target pixel (x, y) to a source position. A shift adds c
// and f, affine applies a, b, c and d, e, f, and perspective divides those by g x + h y + 1. The
// source position then selects black, a bilinear blend of four pixels, or a plain copy of one
// pixel at the right or bottom edge.
template <warpKind K>
void transformRows(const _getTransformedImage_threadParams_t& p)
{
    const int W = p.width;
    const int H = p.height;
    const alignTransform_t& t = *p.transform;
    for (int y = p.firstRow; y < p.lastRow; ++y) {
        uint16_t* out = p.dst + size_t(y) * W * 3;
        // Numerators and divisor step by a, d and g along the row.
        const double nx0 = t.b * y + t.c;
        const double ny0 = t.e * y + t.f;
        const double w0 = t.h * y + 1.0;
        // Only the shift kind reads this: its vertical source position is the same for the whole
        // row.
        const double yShift = y + t.f;
        for (int x = 0; x < W; ++x, out += 3) {
            double xp;
            double yp;
            if (K == warpKind::shift) {
                xp = x + t.c;
                yp = yShift;
            } else if (K == warpKind::perspective) {
                // A zero divisor gives an infinite or NaN position, which the range test below
                // turns into black.
                const double inv = 1.0 / (t.g * x + w0);
                xp = (t.a * x + nx0) * inv;
                yp = (t.d * x + ny0) * inv;
            } else {
                xp = t.a * x + nx0;
                yp = t.d * x + ny0;
            }
            // Far off (or not a number): black, and no undefined conversion.
            if (!(xp > -2.0 && xp < W + 1.0 && yp > -2.0 && yp < H + 1.0)) {
                out[0] = out[1] = out[2] = 0;
                continue;
            }
            // int() truncates toward zero, so any xp in (-1, 0) gives ix = 0, and xp in (-2, -1]
            // gives ix = -1.
            const int ix = int(xp);
            const int iy = int(yp);
            // Source positions at or left of -1 lie outside the image and become black.
            if (ix < 0) {
                out[0] = out[1] = out[2] = 0;
            } else if (iy >= 0 && iy < H - 1 && ix < W - 1) {
                // Here xp, yp > -1: the floor is the truncation, or -1 below 0.
                const double fx = xp - (xp < 0.0 ? -1.0 : double(ix));
                const double fy = yp - (yp < 0.0 ? -1.0 : double(iy));
                const uint16_t* s0 = p.src + (size_t(iy) * W + ix) * 3;
                // The second row pointer is one full row of W pixels, 3 W samples, below the
                // first; the branch test keeps both ix + 1 and iy + 1 inside the frame.
                bilinearPixel(s0, s0 + size_t(W) * 3, fx, fy, out);
            } else if (iy >= 0 && iy < H && ix < W) {
                // Last column or last row: there is no right or lower neighbour to blend with, so
                // the pixel at (ix, iy) is copied. For W = 6000 and xp = 5999.3, ix = 5999 = W - 1
                // lands here.
                const uint16_t* s = p.src + (size_t(iy) * W + ix) * 3;
                out[0] = s[0];
                out[1] = s[1];
                out[2] = s[2];
            } else {
                // This covers yp at or below -1 (iy < 0), and ix or iy past the frame, such as xp
                // = W + 0.5, which the coarse range test lets through with ix = W.
                out[0] = out[1] = out[2] = 0;
            }
        }
    }
}

// Maps the kind code to a kernel: 0 is a pure shift, 3 a perspective warp, and every other code,
// including unknown ones, the affine kernel.
void getTransformedImage(_getTransformedImage_threadParams_t p)
{
    switch (p.type) {
    case 0: transformRows<warpKind::shift>(p); break;
    case 3: transformRows<warpKind::perspective>(p); break;
    default: transformRows<warpKind::affine>(p); break;
    }
}

} // namespace

// Splits the height into S strips with stripRange and warps each on its own task; strip counts
// outside [1, maxStripCount] are clamped, so 0 runs one strip. Strips write disjoint rows of dst,
// but any strip may read any row of src, so src and dst have to be separate buffers. A single
// strip runs on the calling thread; otherwise every task is awaited before the function returns.
void warpImage16(const uint16_t* src, uint16_t* dst, int width, int height, int type,
                 const alignTransform_t* transform, int strips)
{
    const int S = std::clamp(strips, 1, maxStripCount);
    _getTransformedImage_threadParams_t params[maxStripCount];
    for (int k = 0; k < S; ++k) {
        const stripRange_t r = stripRange(height, S, k);
        params[k] = _getTransformedImage_threadParams_t{ r.start, r.end, width, height, transform, type, src, dst };
    }
    if (S == 1) {
        getTransformedImage(params[0]);
        return;
    }
    QFuture<void> futures[maxStripCount];
    for (int k = 0; k < S; ++k)
        futures[k] = QtConcurrent::run(getTransformedImage, params[k]);
    for (int k = 0; k < S; ++k)
        futures[k].waitForFinished();
}

// The frame size always comes from the project's width and height, so this must run before a crop
// changes them. The strip count is asked of getThreadCount with 1 while a batch runs and 0
// otherwise.
void applyTransform(alignmentWorker* worker, const uint16_t* src, uint16_t* dst, const alignTransform_t* transform)
{
    processingProject* project = worker->project;
    const int S = getThreadCount(project->batchActive ? 1 : 0);
    warpImage16(src, dst, project->width, project->height, worker->transformType, transform, S);
}

// Replaces each photo's slot-0 temp file with its warped, optionally cropped version. Slot 0 is
// read into image16's level 0, warped into hdrImage's level 0, cropped there and written to a new
// file, which enters slot 0 only once it exists. On any failure every changed photo is put back,
// the previews and ghost mask are restored, and false is returned. Only on success do the project
// size, working buffers, thumbnails and masks change.
bool alignmentWorker::applyAlignment()
{
    const int W = project->width;
    const int H = project->height;
    const int photoCount = std::min<int>(project->photos.size(), alignMaxPhotos);

    logMessage("- align: apply...\n");
    // With autoCrop the rectangle comes from calcAutoCropRect over the transforms; otherwise it is
    // the whole frame in inclusive corner coordinates.
    if (autoCrop) {
        calcAutoCropRect(project, baseIdx, transformType, transforms, &cropRect.x0, &cropRect.y0, &cropRect.x1,
                         &cropRect.y1);
    } else {
        cropRect = cropRect_t{ 0, 0, W - 1, H - 1 };
    }
    const int x0 = cropRect.x0, y0 = cropRect.y0, x1 = cropRect.x1, y1 = cropRect.y1;
    // The corners are inclusive: x0 = 0 and x1 = 5999 give sx = 6000.
    const int sx = x1 - x0 + 1;
    const int sy = y1 - y0 + 1;
    logMessage("Size after align: sx=%d, sy=%d  (%d, %d); (%d, %d)\n", sx, sy, x0, y0, x1, y1);

    // Source: level 0 of image16. Target: level 0 of hdrImage (12 bytes a
    // pixel) used as u16 RGB; the callers invalidate the HDR result.
    const uint64_t pixels = uint64_t(W) * uint64_t(H);
    // Byte capacity of level 0, with negative channel or sample counts taken as 0. Both buffers
    // need 6 bytes a pixel for three u16 samples, for example 144,000,000 bytes for 6000 by 4000.
    auto capacityBytes = [](const pyramid_t& p) {
        return p.levels[0].pixelCount * uint64_t(std::max(p.channels, 0)) * uint64_t(std::max(p.bytesPerSample, 0));
    };
    if (!project->image16.levels[0].data || !project->hdrImage.levels[0].data
        || capacityBytes(project->image16) < pixels * 6 || capacityBytes(project->hdrImage) < pixels * 6) {
        logMessage("%s: no working buffers\n", "applyAlignment");
        return false;
    }
    // One-level u16 RGB descriptors whose level-0 data is pointed at the project's image16 and
    // hdrImage buffers, so reading and warping happen in those buffers.
    pyramid_t src;
    pyramid_t dst;
    initPyramid(&src, false);
    initPyramid(&dst, false);
    makePyramid(&src, W, H, 1, pyramidTypeU16, 3, false);
    makePyramid(&dst, W, H, 1, pyramidTypeU16, 3, false);
    src.levels[0].data = project->image16.levels[0].data;
    src.levels[0].pixelCount = pixels;
    dst.levels[0].data = project->hdrImage.levels[0].data;
    dst.levels[0].pixelCount = pixels;
    uint16_t* srcData = static_cast<uint16_t*>(src.levels[0].data);
    uint16_t* dstData = static_cast<uint16_t*>(dst.levels[0].data);

    // Marks the preview renderer busy and keeps the previous value; both returns below restore it,
    // while the early return above happens before it is taken.
    const uint8_t busyBefore = previewRenderBusy.exchange(1);

    const int oldPreviewCount = project->previewWidth * project->previewHeight;
    // A larger preview reallocates the ghost mask too; a roll-back restores it.
    const pyramidLevel_t oldMaskLevel = project->ghostMask.levels[0];
    std::vector<uint8_t> oldMask;
    // A copy is kept only with autoCrop, the only case that changes the preview size, and only
    // when a mask exists; negative dimensions count as 0.
    if (autoCrop && oldMaskLevel.data) {
        const auto* m = static_cast<const uint8_t*>(oldMaskLevel.data);
        oldMask.assign(m, m + size_t(std::max(oldMaskLevel.width, 0)) * size_t(std::max(oldMaskLevel.height, 0)));
    }
    if (autoCrop)
        project->setPreviewSize(sx, sy);
    // Only growth in area counts; only then does a roll-back copy the saved mask back and rebuild
    // every photo's preview rather than just the changed ones.
    const bool previewsReallocated = project->previewWidth * project->previewHeight > oldPreviewCount;

    // What this call did to each photo, for the roll-back: a backup it moved
    // into slot 2, or the replaced slot-0 file it took out and kept aside.
    std::vector<uint8_t> movedToBackup(size_t(photoCount), 0);
    std::vector<QTemporaryFile*> keptAside(size_t(photoCount), nullptr);
    // done counts the photos whose slot 0 already holds the new file; the roll-back walks only
    // those.
    int done = 0;
    bool ok = true;

    for (int i = 0; i < photoCount && ok; ++i) {
        imageInfo_t* photo = &project->photos[i];
        if (!project->readFromTempFile(photo, 0, &src)) {
            logMessage("%s: failed to read photo %d\n", "applyAlignment", i);
            ok = false;
            break;
        }
        applyTransform(this, srcData, dstData, &transforms[i]);
        // The previous photo's crop left sx by sy here, but the warp always fills W by H, so the
        // size is reset before cropping.
        dst.levels[0].width = W;
        dst.levels[0].height = H;
        if (autoCrop) {
            // The preview downsampling below reads the cropped pixels from dstData as sx by sy.
            cropPyramid(&dst, x0, y0, x1, y1);
            dst.levels[0].width = sx;
            dst.levels[0].height = sy;
        }
        // The new pixels are complete and checked before any slot changes.
        QTemporaryFile* written = project->writeNewTempFile(photo, 0, &dst, qint64(sx) * sy * 6);
        if (!written) {
            logMessage("%s: failed to write photo %d\n", "applyAlignment", i);
            ok = false;
            break;
        }
        // When slot 2 already holds an earlier backup, the current slot-0 file is taken out and
        // kept aside instead; it is deleted on success and put back on failure.
        if (photo->tempFiles[2]) {
            // The backup of the earlier alignment stays.
            keptAside[size_t(i)] = project->takeTempFile(photo, 0);
        } else if (project->moveTempFile(photo, 0, 2)) {
            movedToBackup[size_t(i)] = 1;
        } else {
            logMessage("%s: failed to back up photo %d\n", "applyAlignment", i);
            // The new file is dropped and slot 0 is unchanged, so this photo needs no roll-back.
            delete written;
            ok = false;
            break;
        }
        project->placeTempFile(photo, 0, written);
        done = i + 1;

        // Photos without a preview buffer are skipped; the preview is taken from the cropped frame
        // at the new size.
        if (photo->preview16)
            downsampleImage16(project->previewDivisor, sx, sy, dstData, photo->preview16);
        progressCurrent += uint64_t(H);
        emit incProgress(H);
    }

    if (!ok) {
        // Every photo gets its own pre-call slot 0 back.
        for (int i = 0; i < done; ++i) {
            imageInfo_t* photo = &project->photos[i];
            if (movedToBackup[size_t(i)])
                project->moveTempFile(photo, 2, 0);
            else
                project->placeTempFile(photo, 0, keptAside[size_t(i)]);
            keptAside[size_t(i)] = nullptr;
        }
        // project->width and height are still the pre-call W and H here, since only the success
        // path changes them.
        if (autoCrop)
            project->setPreviewSize(W, H);
        pyramidLevel_t& mask = project->ghostMask.levels[0];
        // The saved mask goes back only if it fits the current level's pixel count.
        if (previewsReallocated && mask.data && !oldMask.empty()
            && mask.pixelCount >= uint64_t(oldMask.size())) {
            std::copy(oldMask.begin(), oldMask.end(), static_cast<uint8_t*>(mask.data));
            mask.width = oldMaskLevel.width;
            mask.height = oldMaskLevel.height;
        }
        // After a preview reallocation every photo's preview is rebuilt; otherwise only the ones
        // already downsampled from a cropped frame are. Each is rebuilt from its restored slot-0
        // file at the full W by H.
        const int rebuild = previewsReallocated ? photoCount : done;
        for (int i = 0; i < rebuild; ++i) {
            imageInfo_t* photo = &project->photos[i];
            if (!photo->preview16)
                continue;
            if (project->readFromTempFile(photo, 0, &src)) {
                downsampleImage16(project->previewDivisor, W, H, srcData, photo->preview16);
                project->generateThumbnail(photo);
            } else {
                logMessage("%s: failed to restore the preview of photo %d\n", "applyAlignment", i);
            }
        }
        previewRenderBusy.store(busyBefore);
        return false;
    }

    for (QTemporaryFile*& f : keptAside) {
        delete f; // closes and removes the replaced file
        f = nullptr;
    }
    // From here the project takes the crop size, and the working buffers follow it.
    if (autoCrop) {
        project->width = sx;
        project->height = sy;
        project->resizeWorkingBuffers(sx, sy);
    }
    for (int i = 0; i < photoCount; ++i)
        project->generateThumbnail(&project->photos[i]);
    // The ghost mask and the in-use layer masks from layer 1 on were drawn in the old geometry, so
    // they are cleared.
    clearPyramid(&project->ghostMask, false);
    for (int layer = 1; layer < projectLayerCount; ++layer)
        if (project->layerInUse[layer])
            clearPyramid(&project->layerMasks[layer], false);
    // Undo masks of the old geometry must never come back into the new mask.
    project->clearGhostMaskUndo();
    previewRenderBusy.store(busyBefore);
    return true;
}
