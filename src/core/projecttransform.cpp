// Rotating, mirroring and cropping every buffer of the project at once.
#include "core/project.h"

#include <QFile>

#include <cmath>
#include <cstdlib>

#include "app/log.h"
#include "core/kernels/downsample.h"
#include "core/kernels/transform.h"
#include "core/rawbuffer.h"
#include "core/threadcount.h"
#include "core/tonemap/tmpreprocess.h"

namespace {

// One-level descriptor over borrowed memory.
pyramid_t describe(void* data, int w, int h, int type, int channels)
{
    // The descriptor only points at data, and its pixelCount stays 0. It must never reach
    // freePyramid, which would free memory it does not own.
    pyramid_t p;
    initPyramid(&p, false);
    makePyramid(&p, w, h, 1, type, channels, false);
    p.levels[0].data = data;
    return p;
}

// The planes the tone mapping reads besides the HDR image (mask, edges,
// detail, local-contrast ranks) made anew from the transformed HDR image, as
// a project load makes them. Cut or resampled old planes would keep the
// context of pixels no longer in the image and the radii of the old size.
// The preparation works in image16; a filtered result held there is left
// alone: the scratch buffer stands in for it.
bool remakeToneMappingPlanes(processingProject* project, const pyramid_t& scratch)
{
    const int w = project->width, h = project->height;
    // When post-processing is active, image16 holds a filtered result that has to survive the
    // preparation, so the preparation is given a different buffer in image16's place.
    const bool keepResult = project->postProcessingActive;
    pyramid_t work;
    initPyramid(&work, false);
    pyramid_t held = project->image16;
    if (keepResult) {
        // The scratch is reused when it has room for w x h pixels. Otherwise a buffer of exactly
        // that size is allocated.
        if (scratch.levels[0].data && scratch.levels[0].pixelCount >= uint64_t(w) * uint64_t(h)) {
            work = describe(scratch.levels[0].data, w, h, pyramidTypeU16, 3);
            // describe leaves pixelCount at 0, so it is set here to the w x h pixels in use.
            work.levels[0].pixelCount = uint64_t(w) * uint64_t(h);
        } else if (!allocPyramid(&work, w, h, 1, pyramidTypeU16, 3)) {
            return false;
        }
        project->image16 = work;
    }
    toneMappingPreprocessWorker(project).maskAndLocalContrast();
    if (keepResult) {
        // image16 is restored from the descriptor copy taken before the swap. An allocated work
        // buffer is freed; the borrowed scratch is not.
        project->image16 = held;
        if (work.levels[0].data != scratch.levels[0].data)
            freePyramid(&work);
    }
    return true;
}

} // namespace

bool processingProject::transformProjectImages(int mode, int x1, int y1, int x2, int y2, transformParams_t params)
{
    const double theta = params.angle * 0.017453292519943295;
    const double sinT = std::sin(theta);
    const double cosT = std::cos(theta);
    const int w0 = width;
    const int h0 = height;
    logMessage("Transforming image... mode: %d, crop: %d,%d; %d,%d, centerX=%lf, centerY=%lf\n", mode, x1, y1, x2, y2,
               params.centerX, params.centerY);
    startStopwatch(0);

    // Modes 5 and 6 take the crop rectangle's size, and modes 0 and 2 swap the sides. For example,
    // a 4000x3000 image cropped with x1=100, x2=1100, y1=50, y2=850 becomes 1000x800.
    int w = w0, h = h0;
    if (mode == 5 || mode == 6) {
        w = x2 - x1;
        h = y2 - y1;
    }
    if (mode == 0 || mode == 2)
        std::swap(w, h);
    if (w <= 0 || h <= 0)
        return false;
    width = w;
    height = h;
    if (!setPreviewSize(w, h))
        return false;

    pyramid_t scratch;
    initPyramid(&scratch, false);
    // With post-processing active, image16 holds a result that must be kept, so a separate
    // old-size scratch is allocated. Otherwise image16's level 0 is borrowed as the scratch.
    if (postProcessingActive) {
        if (!allocPyramid(&scratch, w0, h0, 1, pyramidTypeU16, 3))
            return false;
    } else {
        scratch = describe(image16.levels[0].data, w0, h0, pyramidTypeU16, 3);
    }
    // Frees the scratch only when it was allocated above; borrowed image16 memory is never freed.
    auto releaseScratch = [&]() {
        if (postProcessingActive)
            freePyramid(&scratch);
    };

    transformJob_t job;
    job.offsetY = y1;
    job.params = params;
    const bool hdrInput = !photos.isEmpty() && photos.first().isHdr;

    // The float HDR image is transformed one channel at a time when the input is HDR or the
    // tone-mapping buffers are ready. Its preview is then redrawn from the result.
    if ((hdrInput || tmBuffersReady) && hdrImage.levels[0].data) {
        transformJobFloat_t fjob;
        fjob.offsetX = x1;
        fjob.offsetY = y1;
        fjob.params = params;
        fjob.image = static_cast<float*>(hdrImage.levels[0].data);
        fjob.scratch = static_cast<float*>(scratch.levels[0].data);
        for (int c = 0; c < 3; ++c)
            transformImageFloat(c, mode, w, h, w0, h0, sinT, cosT, fjob);
        if (hdrRecord.preview16)
            downsampleFloatImage(previewDivisor, false, w, h, fjob.image, hdrRecord.preview16, 2.0);
    }

    // For non-HDR input, each photo's 16-bit slot-0 file is read at the old size, transformed and
    // written back at the new size. The byte count is pixels x 3 channels x 2 bytes, so 1000x800
    // gives 4800000.
    if (!hdrInput && !photos.isEmpty()) {
        pyramid_t q;
        initPyramid(&q, false);
        if (!allocPyramid(&q, w, h, 1, pyramidTypeU16, 3)) {
            releaseScratch();
            return false;
        }
        // The transformed pixels are taken from the start of scratch, described here at the new
        // size.
        pyramid_t result = describe(scratch.levels[0].data, w, h, pyramidTypeU16, 3);
        for (imageInfo_t& photo : photos) {
            // Slots 1 to 3 of every photo are emptied before its slot 0 is rewritten.
            for (int sel = 1; sel <= 3; ++sel)
                closeTempFile(&photo, sel);
            // A photo that cannot be read or written stops the transform; its
            // slot 0 keeps the file it had until a replacement is complete.
            if (!readFromTempFile(&photo, 0, &scratch, qint64(w0) * h0 * 6)) {
                freePyramid(&q);
                releaseScratch();
                return false;
            }
            job.image = scratch.levels[0].data;
            job.scratch = q.levels[0].data;
            transformImage16(mode, w, h, w0, h0, x1, sinT, cosT, job);
            if (!writeToTempFile(&photo, 0, &result, qint64(w) * h * 6)) {
                freePyramid(&q);
                releaseScratch();
                return false;
            }
            if (photo.preview16)
                downsampleImage16(previewDivisor, w, h, static_cast<const uint16_t*>(result.levels[0].data),
                                  photo.preview16);
        }
        freePyramid(&q);
    }

    transformJob_t maskJob;
    maskJob.params = transformParams_t();
    // A crop clears the ghost mask and its undo history. Any other mode transforms the mask at
    // preview size, then rewrites each ghostMaskUndo_n file in turn until the first number with no
    // file.
    if (mode == 5 || mode == 6) {
        clearPyramid(&ghostMask, false);
        clearGhostMaskUndo();
    } else if (ghostMask.levels[0].data) {
        maskJob.image = ghostMask.levels[0].data;
        maskJob.scratch = scratch.levels[0].data;
        transformImage8(mode, previewWidth, previewHeight, 0, 0, 0, 0.0, 0.0, maskJob);
        for (int n = 1;; ++n) {
            const QString file = sessionPath + QString::asprintf("ghostMaskUndo_%d", n);
            if (!QFile::exists(file))
                break;
            pyramid_t undo;
            initPyramid(&undo, false);
            // An undo file that cannot be given a buffer is deleted rather than left at the old
            // geometry, and the walk moves on to the next number.
            if (!allocPyramid(&undo, previewWidth, previewHeight, 1, pyramidTypeU8, 1)) {
                QFile::remove(file);
                continue;
            }
            if (importRawData_b1(&undo, file)) {
                maskJob.image = undo.levels[0].data;
                transformImage8(mode, previewWidth, previewHeight, 0, 0, 0, 0.0, 0.0, maskJob);
                dumpRawData_b1(&undo, file);
            }
            freePyramid(&undo);
        }
    }

    pyramid_t layerScratch;
    initPyramid(&layerScratch, false);
    // layerScratch holds one old-size 8-bit undo file. If it cannot be allocated, only each
    // layer's current mask is transformed and written.
    const bool haveLayerScratch = allocPyramid(&layerScratch, w0, h0, 1, pyramidTypeU8, 1);
    job.scratch = scratch.levels[0].data;
    // Every undo file of a layer is written at the new size: the buffers are
    // still the old size here, so the dump reads a view of the transformed
    // w x h bytes at their start.
    const auto dumpTransformed = [&](void* data, const QString& file) {
        pyramid_t view = describe(data, w, h, pyramidTypeU8, 1);
        if (!dumpRawData_b1(&view, file)) {
            logMessage("transformProjectImages: mask undo file %s not rewritten\n", file.toUtf8().constData());
            QFile::remove(file);
        }
    };
    for (int layer = 1; layer < projectLayerCount; ++layer) {
        if (!layerInUse[layer] || !layerMasks[layer].levels[0].data)
            continue;
        // c is the undo number whose file holds the layer's current mask. That file is written
        // from the live mask instead of being read back.
        const int c = layerUndoCount[layer];
        for (int n = 1;; ++n) {
            const QString file = sessionPath + QString::asprintf("layerUndo_%d_%d", layer, n);
            const bool exists = QFile::exists(file);
            // The walk covers every number up to the larger of the undo count and the high-water
            // mark, and continues past that while files keep existing.
            if (n > std::max(c, layerUndoHighWater[layer]) && !exists)
                break;
            if (n == c) {
                job.image = layerMasks[layer].levels[0].data;
                transformImage8(mode, w, h, w0, h0, x1, sinT, cosT, job);
                dumpTransformed(job.image, file);
            } else if (exists && haveLayerScratch) {
                if (importRawData_b1(&layerScratch, file)) {
                    job.image = layerScratch.levels[0].data;
                    transformImage8(mode, w, h, w0, h0, x1, sinT, cosT, job);
                    dumpTransformed(job.image, file);
                }
            }
        }
    }
    freePyramid(&layerScratch);

    resizeWorkingBuffers(w, h);

    // buildPyramid from level 0 recomputes every coarser level from the transformed full-size
    // image.
    if ((hdrInput || tmBuffersReady) && hdrImage.levelCnt > 0)
        buildPyramid(&hdrImage, 0);

    // The kept post-processed result is transformed in place, with the separately allocated
    // scratch as its work area.
    if (postProcessingActive && image16.levels[0].data) {
        job.image = image16.levels[0].data;
        job.scratch = scratch.levels[0].data;
        transformImage16(mode, w, h, w0, h0, x1, sinT, cosT, job);
        buildPyramid(&image16, 0);
    }
    for (int layer = 1; layer < projectLayerCount; ++layer)
        if (layerInUse[layer] && layerMasks[layer].levelCnt > 0)
            buildPyramid(&layerMasks[layer], 0);

    // The tone-mapping planes are rebuilt only after every buffer has its new geometry. On failure
    // the scratch is released and false is returned.
    if (tmBuffersReady && !remakeToneMappingPlanes(this, scratch)) {
        releaseScratch();
        return false;
    }

    imageTransformed = true;
    if (mode == 5 || mode == 6)
        imageCropped = true;
    releaseScratch();
    logMessage("Transform complete!\n");
    return true;
}
