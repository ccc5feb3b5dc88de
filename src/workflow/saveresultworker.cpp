/*
 * Renders the tone-mapped result into a temporary file beside its target. doSaveResult tone maps
 * the full image, or, when post-processing is active, works on a copy of the project's image. It
 * then converts the image to the chosen output colour space and draws the logo. The encoder writes
 * JPEG and PNG through encodeResultImage, which the preprocessed-photo worker also calls.
 * replaceWithTemporary later moves a kept temporary onto its target. Function-local static hooks
 * let tests fail the write or replace the rename; while a hook is empty the real path runs.
 */
#include "workflow/saveresultworker.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/threadcount.h"
#include "core/tonemap/tmfullsize.h"
#include "formats/imagesaver.h"
#include "formats/jpeg2000.h"
#include "formats/tiffwriter.h"

namespace {

std::function<bool(const QString&)>& writeHook()
{
    static std::function<bool(const QString&)> hook;
    return hook;
}

std::function<bool(const QString&, const QString&)>& renameHook()
{
    static std::function<bool(const QString&, const QString&)> hook;
    return hook;
}

// Maps convertTo values 1 to 4 to the project's 16-bit transforms and their log text. Any other
// value returns nullptr and leaves *text unset.
cmsHTRANSFORM outputTransform(processingProject* project, int convertTo, const char** text)
{
    switch (convertTo) {
    case 1:
        *text = "Converting to sRGB...\n";
        return project->toSRGB16;
    case 2:
        *text = "Converting to AdobeRGB...\n";
        return project->toAdobeRGB16;
    case 3:
        *text = "Converting to WideGamut...\n";
        return project->toWideGamut16;
    case 4:
        *text = "Converting to ProPhoto...\n";
        return project->toProPhoto16;
    default:
        return nullptr;
    }
}

} // namespace

void saveResultWorker::setWriteHookForTests(std::function<bool(const QString&)> hook)
{
    writeHook() = std::move(hook);
}

void setReplaceRenameForTests(std::function<bool(const QString&, const QString&)> rename)
{
    renameHook() = std::move(rename);
}

// Empty input fails without touching the failure state. On any failure the temporary is removed,
// so the caller cannot retry with it.
bool replaceWithTemporary(const QString& temporary, const QString& target)
{
    if (temporary.isEmpty())
        return false;
    bool ok;
    clearSaveFailure();
    if (renameHook())
        ok = renameHook()(temporary, target);
    else
        ok = syncAndRename(temporary, target);
    if (!ok)
        removeTemporary(temporary);
    return ok;
}

QByteArray encodeResultImage(const uint16_t* rgb, int width, int height, int format, int quality, int dpi,
                             bool resize, int newWidth, int newHeight, int threads)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A null image, for example from a zero size or a failed allocation, yields an empty array,
    // which every caller treats as a failed write.
    if (image.isNull())
        return QByteArray();
    // Each row adds width / 2, rounded down. For example, width 4000 adds 2000 per row, so the
    // image adds about W*H/2; callers add the other half after encoding.
    const uint64_t rowProgress = uint64_t(width / 2);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int y = 0; y < height; ++y) {
        const uint16_t* in = rgb + size_t(y) * width * 3;
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, in += 3)
            out[x] = qRgb(to8bit(in[0]), to8bit(in[1]), to8bit(in[2]));
        progressCurrent.fetch_add(rowProgress);
    }
    if (resize) {
        logMessage("Resizing JPEG (%d x %d)...\n", newWidth, newHeight);
        // The aspect ratio is ignored, so newWidth and newHeight must already keep the
        // proportions.
        image = image.scaled(newWidth, newHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // One inch is 0.0254 m, so dpi × 39.37 gives dots per metre. For example, 300 dpi gives 11811.
    const int dotsPerMeter = int(dpi * 39.37);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format == 2 ? "png" : "jpg");
    if (format != 2)
        writer.setQuality(quality);
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

void saveResultWorker::doSaveResult()
{
    // State is reset first, so a name or reason left from an earlier run is never read as this
    // run's.
    success = false;
    temporaryName.clear();
    failureReason.clear();
    logMessage("Preparing to save...\n");
    const int W = project->width;
    const int H = project->height;
    uint16_t* buffer = static_cast<uint16_t*>(project->image16.levels[0].data);
    uint16_t* copy = nullptr;
    bool ready = buffer != nullptr && W > 0 && H > 0;
    if (ready && project->postProcessingActive) {
        logMessage("Photo was post processed, no need to tone map whole image.\n");
        // 6 bytes per pixel: three 16-bit channels. size_t keeps a 6000×4000 image (144,000,000
        // bytes) from overflowing int. The copy keeps the conversion and the logo out of the
        // project's post-processed image. On the other path they write into the project's own
        // buffer.
        copy = static_cast<uint16_t*>(std::malloc(size_t(W) * H * 6));
        if (copy == nullptr) {
            logMessage("%s: Unable to allocate memory\n", "doSaveResult");
            ready = false;
        } else {
            std::memcpy(copy, buffer, size_t(W) * H * 6);
            buffer = copy;
        }
    } else if (ready) {
        logMessage("Tone mapping entire photo...\n");
        // A result that could not be rendered is never written.
        ready = toneMapFullImage(project);
        if (!ready)
            logMessage("%s: full-size tone mapping failed\n", "doSaveResult");
    }

    if (ready) {
        // Held through conversion, logo and writing.
        QMutexLocker lock(&toneMappingMutex);
        const int threads = getThreadCount(threadIndex);
        // Conversion needs the project's colour management to be active, and the settings must
        // either be missing or have colour management enabled.
        const bool managed = globalOptions == nullptr || globalOptions->colorManagementEnabled;
        const char* text = nullptr;
        cmsHTRANSFORM transform = managed && project->colorManagementActive
                                      ? outputTransform(project, convertTo, &text)
                                      : nullptr;
        if (transform != nullptr) {
            logMessage("%s", text);
#pragma omp parallel for num_threads(threads) schedule(static)
            for (int y = 0; y < H; ++y) {
                uint16_t* row = buffer + size_t(y) * W * 3;
                cmsDoTransform(transform, row, row, cmsUInt32Number(W));
            }
        }
        if (userLogo)
            drawUserLogo(project, buffer, W, H, logoLocation);

        const QString temporary = makeTemporaryBeside(fileName);
        if (temporary.isEmpty())
            logMessage("%s: cannot create a temporary file beside %s: %s\n", "doSaveResult",
                       fileName.toUtf8().constData(), saveFailureReason().toUtf8().constData());
        // A missing temporary, or a test hook that returns false, skips the writing and leaves
        // success false. A format outside 0 to 4 also leaves it false.
        const bool allowed = !temporary.isEmpty() && (!writeHook() || writeHook()(temporary));
        imageSaver saver;
        if (!allowed) {
            success = false;
        } else if (format == 0 || format == 2) {
            const QByteArray bytes = encodeResultImage(buffer, W, H, format, jpegQuality, dpi, resize && format == 0,
                                                       newWidth, newHeight, threads);
            success = !bytes.isEmpty() && fillTemporary(temporary, bytes);
            progressCurrent.fetch_add(uint64_t(int64_t(W) * H / 2));
        } else if (format == 1) {
            success = saveTIFF(&saver, temporary, nullptr, buffer, W, H, 0.0, 1.0, tiffBitDepth == 2 ? 2 : 1,
                               tiffCompression, dpi, false, 0) == 1;
        } else if (format == 3 || format == 4) {
            // The temporary name keeps the extension the writer tells JP2 from J2K by.
            success = saveJPEG2000(&saver, temporary, buffer, W, H, jpeg2000BitDepth, jpeg2000Quality, QString()) == 1;
        }
        // On success the temporary keeps its name for the caller. The failure reason is read
        // before the removal, so it reports the write.
        if (success) {
            temporaryName = temporary;
        } else {
            failureReason = saveFailureReason();
            removeTemporary(temporary);
        }
    }
    // free(nullptr) does nothing when no copy was made. finished is emitted on every path,
    // failures included.
    std::free(copy);
    emit finished();
}
