// The photo loading worker and the readers of photo intake.
#include "core/photoload.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/chunks.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/filetypes.h"
#include "core/kernels/downsample.h"
#include "core/kernels/transform.h"
#include "core/tempstore.h"
#include "core/ompsupport.h"
#include "core/project.h"
#include "core/threadcount.h"
#include "app/cmdline.h"
#include "formats/bmp.h"
#include "formats/exiftool.h"
#include "formats/fits.h"
#include "formats/imageloader.h"
#include "formats/jpeg2000.h"
#include "formats/jpegreader.h"
#include "formats/openexr.h"
#include "formats/raw.h"
#include "formats/rgbe.h"
#include "formats/tiffreader.h"
#include "platform/heif.h"

namespace {

// Set by setIntakeReadersForTests; null means the production readers. Only the pointer is kept, so
// the table must outlive the loads that read it.
const intakeReaders_t* readersOverride = nullptr;

intakeReaders_t makeDefaultReaders()
{
    intakeReaders_t r;
    // Each entry wraps one format reader in the signature of intakeReaders_t. Where a lambda
    // compares with 0, an integer status becomes true for nonzero. rawInfo, fitsInfo, loadRaw,
    // loadFits, loadImageIO and exifFromFile pass the reader's result through.
    r.tiffInfo = [](imageLoader* l, const QString& p, int* w, int* h, int* bits) {
        return getTIFFinfo(l, p, w, h, bits) != 0;
    };
    r.rawInfo = [](imageLoader* l, const QString& p, int* w, int* h, int* hw, int* hh, exifInfo_t* info, double* d,
                   double* c, bool half, bool rotate, int* count, int index) {
        return getRAWinfo(l, p, w, h, hw, hh, info, d, c, half, rotate, count, index);
    };
    r.fitsInfo = [](imageLoader* l, const QString& p, int* w, int* h, exifInfo_t* info) {
        return getFITSinfo(l, p, w, h, nullptr, nullptr, nullptr, info);
    };
    r.rgbeInfo = [](imageLoader* l, const QString& p, int* w, int* h, double* chroma, bool* present) {
        return getRadianceRGBEinfo(l, p, w, h, chroma, present) != 0;
    };
    r.exrInfo = [](imageLoader* l, const QString& p, int* w, int* h, double* chroma, bool* present) {
        return getOpenEXRinfo(l, p, w, h, chroma, present) != 0;
    };
    r.j2kInfo = [](imageLoader* l, const QString& p, int reduction, int* w, int* h, int* precision) {
        return getJPEG2000info(l, p, reduction, w, h, precision) != 0;
    };
    r.imageIOInfo = [](imageLoader* l, const QString& p, int* w, int* h, int* bits) {
        return getImageIOinfo(l, p, w, h, bits, nullptr) != 0;
    };
    r.loadTiff = [](imageLoader* l, const QString& p, uint16_t* o16, float* of, float* mn, float* mx, exifInfo_t* info,
                    int w, int h) { return loadTIFF(l, p, o16, of, mn, mx, info, w, h, false) != 0; };
    r.loadRaw = [](imageLoader* l, const QStringList& args, int w, int h, int cw, int ch, double brightness,
                   uint16_t* out, QString* message, const uint16_t* flat, const uint16_t* dark, bool fh, bool fv) {
        // Reader arguments outside the entry's signature are passed as null or 0.
        return loadRAW(l, args, w, h, cw, ch, brightness, nullptr, out, message, nullptr, flat, 0, dark, 0, fh, fv);
    };
    r.loadFits = [](imageLoader* l, const QString& p, int w, int h, uint16_t* out, double black, double white,
                    double inverseGamma, const uint16_t* dark, const uint16_t* flat, exifInfo_t* info,
                    const double* wb, bool fh, bool fv) {
        return loadFITS(l, p, w, h, out, false, black, white, inverseGamma, dark, flat, nullptr, info, wb, nullptr,
                        fh, fv);
    };
    r.loadRgbe = [](imageLoader* l, const QString& p, int w, int h, float* out, float* mn, float* mx) {
        return loadRadianceRGBE(l, p, w, h, out, mn, mx) != 0;
    };
    r.loadExr = [](imageLoader* l, const QString& p, int w, int h, float* out, float* mn, float* mx) {
        return loadOpenEXR(l, p, w, h, out, mn, mx) != 0;
    };
    r.loadJ2k = [](imageLoader* l, const QString& p, int reduction, uint16_t* out, exifInfo_t* info, int w, int h) {
        return loadJPEG2000(l, p, reduction, out, info, w, h) != 0;
    };
    r.loadImageIO = [](imageLoader* l, const QString& p, int w, int h, uint16_t* out, exifInfo_t* info) {
        // The status is returned unconverted; loadPhoto takes 0 as success.
        return loadImageIO(l, p, w, h, out, info, 0);
    };
    r.exifFromFile = [](imageLoader* l, const QString& p, exifInfo_t* info) { return getExifFromFile(l, p, info); };
    return r;
}

// Paths and messages reach logMessage in the local 8-bit encoding.
QByteArray local(const QString& s) { return s.toLocal8Bit(); }

// Copies the top-left w x h part of a fw-wide 16-bit RGB image.
void copyTopLeft(const uint16_t* src, int fw, uint16_t* dst, int w, int h)
{
    // A pixel is 3 samples of 2 bytes, so w * 6 bytes are copied per row from a source stride of
    // fw * 3 samples. w must not exceed fw.
    for (int y = 0; y < h; ++y)
        std::memcpy(dst + size_t(y) * w * 3, src + size_t(y) * fw * 3, size_t(w) * 6);
}

// What a TIFF file shows when it ends before what it describes; empty when
// it does not.
QString tiffCutFault(const QString& path)
{
    // tiffCutAt's other results give an empty string, which callers read as no cut found.
    switch (tiffCutAt(path)) {
    case tiffCut::header: return loadPhotoWorker::tr("the file ends inside its TIFF header");
    case tiffCut::beforeDirectory: return loadPhotoWorker::tr("the file ends before its first TIFF directory");
    case tiffCut::directory: return loadPhotoWorker::tr("the file ends inside its first TIFF directory");
    case tiffCut::data: return loadPhotoWorker::tr("the image data ends early: the file ends inside its strips");
    default: return QString();
    }
}

} // namespace

const intakeReaders_t& defaultIntakeReaders()
{
    // Built on the first call only; a function-local static is initialised once, even when first
    // calls are concurrent.
    static const intakeReaders_t readers = makeDefaultReaders();
    return readers;
}

const intakeReaders_t& intakeReaders() { return readersOverride ? *readersOverride : defaultIntakeReaders(); }

void setIntakeReadersForTests(const intakeReaders_t* readers) { readersOverride = readers; }

int intakeReductionLevel(int resizeFactor)
{
    // Factors of 1 or less ask for no reduction.
    if (resizeFactor <= 1)
        return 0;
    // Larger factors give a level that grows with the logarithm of the factor, truncated toward
    // zero.
    return int(std::log(double(resizeFactor)) * 1.4426950408889634);
}

int intakeBandCount(int width, int height, bool grey)
{
    if (grey)
        return 1;
    // One band per 30 million pixels plus one, rounded down: 6000 x 4000 (24 Mpx) gives 1.8, so 1
    // band; 8000 x 6000 (48 Mpx) gives 2.6, so 2 bands.
    return int(std::floor(double(width) * double(height) * 3.3333333333333334e-08 + 1.0));
}

void intakeBandRows(int i, int bands, int height, int* y0, int* y1)
{
    // Bands are equal runs of height / bands rows, and the last takes the remainder: height 1000
    // in 3 bands gives rows 0-332, 333-665 and 666-999. max keeps a band count of 0 from dividing
    // by zero.
    const int h = height / std::max(bands, 1);
    *y0 = i * h;
    *y1 = i == bands - 1 ? height : (i + 1) * h;
}

bool intakeWithinAllowance(int w, int h, int rw, int rh, int allowance)
{
    // The allowance is a percentage of the reference size, computed in 64 bits: allowance 5 of
    // width 1000 accepts 950 to 1050 and refuses 1051. Both sides must pass.
    const int64_t ax = int64_t(allowance) * rw / 100;
    const int64_t ay = int64_t(allowance) * rh / 100;
    return std::abs(int64_t(w) - rw) <= ax && std::abs(int64_t(h) - rh) <= ay;
}

int intakeOrientationCode(int exifOrientation)
{
    // EXIF orientations 3, 6 and 8 become transform modes 1 (half turn), 2 (clockwise quarter
    // turn) and 0 (counter-clockwise quarter turn). Every other value, mirrored ones included,
    // gives -1, which loadPhoto takes as no transform.
    switch (exifOrientation) {
    case 3: return 1;
    case 6: return 2;
    case 8: return 0;
    default: return -1;
    }
}

photoLoadOptions_t capturePhotoLoadOptions(processingProject* project, const imageInfo_t* photo)
{
    photoLoadOptions_t o;
    // A null project or photo gives the defaults of photoLoadOptions_t.
    if (!project || !photo)
        return o;
    // Both sources write into the same record, RAW first and FITS second.
    project->rawOptions->fillLoadOptions(*photo, &o);
    project->fitsOptions->fillLoadOptions(*photo, &o);
    const hdrLoadChoices_t h = project->hdrOptions->choices();
    o.hdrDenoise = h.denoise;
    o.hdrDenoiseStrength = h.denoiseStrength;
    o.hdrDenoiseSoftness = h.denoiseSoftness;
    // Only an HDR photo writes its noise filter back to the settings, so the next HDR input starts
    // from it.
    if (photo->isHdr)
        storeHdrInputNoiseFilter(h);
    o.hdrPanorama = h.panorama;
    return o;
}

loadPhotoWorker::loadPhotoWorker(imageInfo_t* photo, const pyramid_t& buffer, int workerId,
                                 processingProject* project, const photoLoadOptions_t& options)
    : photo(photo), buffer(buffer), workerId(workerId), project(project), options(options)
{
}

void loadPhotoWorker::run()
{
    loadPhoto();
    // ended turns true after loadPhoto returns, whatever its status; finished has been emitted by
    // then.
    ended.store(true);
}

int loadPhotoWorker::stopped()
{
    logMessage("Loading stopped, id=%d\n", photo->id);
    return fail(tr("the load was stopped"));
}

int loadPhotoWorker::finish(int status, const QString& message)
{
    // The first reason stays. fail and decodeBanded set failureReason before reaching here, and a
    // later message does not replace it. workerId travels with the signal so the receiver can tell
    // the slots apart.
    if (status != 0 && failureReason.isEmpty())
        failureReason = message;
    emit finished(status, message, workerId);
    return status;
}

int loadPhotoWorker::fail(const QString& reason)
{
    failureReason = reason;
    // Status 2 carries an empty message; the reason is only in failureReason.
    return finish(2, QString());
}

bool loadPhotoWorker::decodeBanded(uint16_t* out, int w, int h)
{
    // JPEG takes its own path and returns, so the banded reading below serves PNG and BMP.
    if (photo->format == FILETYPE_JPEG) {
        // Read with libjpeg itself, row by row: the pixels are those of the
        // toolkit's reader, and a file cut short (whose missing rows the
        // decoder would make up) is told and refused.
        QString why;
        // The reader scales whenever resizeFactor is not 1.
        const jpegReadResult r = readJPEG16(photo->path, out, w, h, photo->resizeFactor != 1, &why);
        if (r == jpegReadResult::ok)
            return true;
        logMessage("%s: Failed to load image: '%s', div=%d.\n", "loadPhoto", local(photo->path).constData(), 1);
        logMessage("%s: %s%s\n", "loadPhoto", r == jpegReadResult::cutShort ? "the data ends before the last row: " : "",
                   why.toUtf8().constData());
        failureReason = r == jpegReadResult::cutShort ? tr("the data ends before the last row") : why;
        return false;
    }
    // A BMP cut short is refused before decoding. No reason is set here, so loadPhoto reports the
    // generic undecodable one.
    if (photo->format == FILETYPE_BMP && bmpCutShort(photo->path)) {
        logMessage("%s: Failed to load image: '%s', div=%d.\n", "loadPhoto", local(photo->path).constData(), 1);
        logMessage("%s: the data ends before the last row\n", "loadPhoto");
        return false;
    }
    const char* format = photo->format == FILETYPE_PNG ? "png" : photo->format == FILETYPE_BMP ? "bmp" : "jpg";
    bool grey = false;
    {
        // A separate reader only learns the stored format, so greyscale is known before the band
        // count; each band reader starts fresh.
        QImageReader probe(photo->path);
        probe.setFormat(format);
        grey = probe.imageFormat() == QImage::Format_Grayscale8;
    }
    const int bands = intakeBandCount(w, h, grey);
    for (int i = 0; i < bands; ++i) {
        int y0 = 0, y1 = 0;
        intakeBandRows(i, bands, h, &y0, &y1);
        // Each band opens the file again. At full size only its rows are decoded, through a clip
        // rectangle. A reduced photo is decoded whole at w x h in every band, and only the band's
        // rows are taken.
        QImageReader reader(photo->path);
        reader.setFormat(format);
        const bool full = photo->resizeFactor == 1;
        if (full)
            reader.setClipRect(QRect(0, y0, w, y1 - y0));
        else
            reader.setScaledSize(QSize(w, h));
        QImage image;
        const bool ok = reader.read(&image);
        // A failed read that still left an image with a format is refused here. A failed read with
        // no image goes on and is refused by the format test below as unsupported.
        if (!ok && image.format() != QImage::Format_Invalid) {
            logMessage("%s: Failed to load image: '%s', div=%d.\n", "loadPhoto", local(photo->path).constData(), bands);
            failureReason = tr("the %1 data cannot be decoded: %2").arg(fileTypeName(photo->format), reader.errorString());
            return false;
        }
        const QImage::Format f = image.format();
        const bool rgb32 = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32
                           || f == QImage::Format_ARGB32_Premultiplied;
        // Accepted are the three 32-bit RGB layouts, packed RGB888 and 8-bit grey; any alpha is
        // ignored.
        if (!rgb32 && f != QImage::Format_RGB888 && f != QImage::Format_Grayscale8) {
            logMessage("%s: Failed to load image: '%s', div=%d, UNSUPPORTED IMAGE DATA FORMAT.\n", "loadPhoto",
                       local(photo->path).constData(), bands);
            failureReason = tr("unsupported image data format");
            return false;
        }
        // A short image (a damaged file) must not be read past its end.
        // The rows are converted to 16 bits on the whole thread team.
        const int cols = std::min(w, image.width());
        ompBlocktimeZero();
#pragma omp parallel for schedule(static) if (int64_t(y1 - y0) * w >= 65536)
        for (int y = y0; y < y1; ++y) {
            // With a clip rectangle, the image's row 0 is the band's row y0; a scaled image keeps
            // whole-image rows.
            const int sy = full ? y - y0 : y;
            uint16_t* row = out + size_t(y) * w * 3;
            if (sy >= image.height()) {
                std::memset(row, 0, size_t(w) * 6);
                continue;
            }
            const uchar* line = image.constScanLine(sy);
            if (rgb32) {
                const QRgb* px = reinterpret_cast<const QRgb*>(line);
                for (int x = 0; x < cols; ++x) {
                    // Multiplying by 257 stretches 0..255 over 0..65535: 255 becomes 65535 and 128
                    // becomes 32896.
                    row[3 * x] = uint16_t(qRed(px[x]) * 257);
                    row[3 * x + 1] = uint16_t(qGreen(px[x]) * 257);
                    row[3 * x + 2] = uint16_t(qBlue(px[x]) * 257);
                }
            } else if (f == QImage::Format_RGB888) {
                // RGB888 bytes are already in R, G, B order, so the row's cols * 3 bytes map one
                // to one onto samples.
                for (int x = 0; x < cols * 3; ++x)
                    row[x] = uint16_t(line[x] * 257);
            } else {
                for (int x = 0; x < cols; ++x)
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint16_t(line[x] * 257);
            }
            if (cols < w)
                std::memset(row + size_t(cols) * 3, 0, size_t(w - cols) * 6);
        }
    }
    return true;
}

// Decodes the photo into the worker's 16-bit buffer at the project's source size, or HDR data into
// the project's float image. It then makes previews, applies the orientation, writes the temporary
// file and allocates the merge buffer. Every return passes through finish, fail or stopped, so
// finished is emitted on each path.
int loadPhotoWorker::loadPhoto()
{
    const intakeReaders_t& readers = intakeReaders();
    imageLoader loader(project->exiftool);
    float minimum = 0.0f, maximum = 1.0f;
    QString message;
    const QByteArray path = local(photo->path);
    logMessage("Loading: %s (id=%d)...\n", path.constData(), photo->id);
    // Cleared for every photo; a reader may set it again.
    project->hdrHasChromaticities = false;
    logMessage("Format = %d\n", photo->format);

    const int w = project->sourceWidth;
    const int h = project->sourceHeight;
    uint16_t* decode = static_cast<uint16_t*>(buffer.levels[0].data);
    float* hdr = static_cast<float*>(project->hdrImage.levels[0].data);
    const int fw = photo->fileWidth > 0 ? photo->fileWidth : w;
    const int fh = photo->fileHeight > 0 ? photo->fileHeight : h;
    // A fileWidth or fileHeight of 0 means the file has the source size. Larger files are cropped
    // to their top-left part.
    const bool larger = fw != w || fh != h;
    const QString undecodable = tr("the %1 data cannot be decoded").arg(fileTypeName(photo->format));

    // Readers that cannot crop decode the whole file here first.
    auto decodeWhole = [&](const std::function<bool(uint16_t*, int, int)>& read) {
        // Readers that cannot crop write into a buffer of the file's full size. Its top-left part
        // is copied into decode, and the buffer is released on every return.
        if (!larger)
            return read(decode, w, h);
        std::unique_ptr<uint16_t, decltype(&std::free)> whole(
            static_cast<uint16_t*>(std::malloc(size_t(fw) * fh * 6)), &std::free);
        if (!whole || !read(whole.get(), fw, fh))
            return false;
        copyTopLeft(whole.get(), fw, decode, w, h);
        return true;
    };

    // A stop asked before the start skips decoding altogether.
    if (stopAsked())
        return stopped();
    switch (photo->format) {
    case FILETYPE_JPEG:
    case FILETYPE_BMP:
    case FILETYPE_PNG:
        if (!decodeBanded(decode, w, h))
            return fail(failureReason.isEmpty() ? undecodable : failureReason);
        // Missing EXIF is logged but does not fail the load.
        if (photo->format == FILETYPE_JPEG && !readers.exifFromFile(&loader, photo->path, &photo->exif))
            logMessage("%s: Failed to get JPEGs EXIF: '%s'.\n", "loadPhoto", path.constData());
        break;
    case FILETYPE_TIFF:
        // An HDR TIFF goes to the float image, with its value range in minimum and maximum; other
        // TIFFs go to the 16-bit buffer.
        if (!readers.loadTiff(&loader, photo->path, photo->isHdr ? nullptr : decode, photo->isHdr ? hdr : nullptr,
                              &minimum, &maximum, &photo->exif, w, h)) {
            logMessage("%s: Failed to load TIFF image: '%s'.\n", "loadPhoto", path.constData());
            const QString cut = tiffCutFault(photo->path);
            return fail(cut.isEmpty() ? undecodable : cut);
        }
        break;
    case FILETYPE_RAW: {
        const bool ok = decodeWhole([&](uint16_t* out, int ow, int oh) {
            // Calibration frames of another size are passed with their own size; otherwise the
            // output size stands for them.
            const bool sensorSize = options.rawFrames.width > 0 && options.rawFrames.height > 0;
            return readers.loadRaw(&loader, photo->rawArgs, ow, oh, sensorSize ? options.rawFrames.width : ow,
                                   sensorSize ? options.rawFrames.height : oh, options.rawContrast, out, &message,
                                   options.rawFrames.flat, options.rawFrames.dark, options.rawFlipH, options.rawFlipV);
        });
        if (!ok) {
            logMessage("%s: Failed to load RAW image: '%s'.\n", "loadPhoto", path.constData());
            // The reader's message, when there is one, is appended to the generic reason.
            return fail(message.isEmpty() ? undecodable : undecodable + ": " + message);
        }
        // A frame taken with other settings leaves a warning in message, which the successful
        // finish below carries.
        options.rawFrames.applyMismatch(photo->exif, &message);
        // Shared project state recording whether this load used a flat frame.
        project->flatFieldApplied = options.rawFrames.flat != nullptr;
        break;
    }
    case FILETYPE_FITS: {
        // A gamma of 0 is taken as 1. The reader gets the inverse, so 2.0 gives 0.5.
        const double gamma = options.fitsGamma != 0.0 ? options.fitsGamma : 1.0;
        if (!readers.loadFits(&loader, photo->path, w, h, decode, options.fitsBlack, options.fitsWhite, 1.0 / gamma,
                              options.fitsFrames.dark, options.fitsFrames.flat, &photo->exif, options.fitsWhiteBalance,
                              options.fitsFlipH, options.fitsFlipV)) {
            logMessage("%s: Failed to load FITS image: '%s'.\n", "loadPhoto", path.constData());
            return fail(undecodable);
        }
        options.fitsFrames.applyMismatch(photo->exif, &message);
        break;
    }
    case FILETYPE_HDR:
        if (!readers.loadRgbe(&loader, photo->path, w, h, hdr, &minimum, &maximum)) {
            logMessage("%s: Failed to load Radiance RGBE image: '%s'.\n", "loadPhoto", path.constData());
            return fail(undecodable);
        }
        break;
    case FILETYPE_EXR:
        if (!readers.loadExr(&loader, photo->path, w, h, hdr, &minimum, &maximum)) {
            logMessage("%s: Failed to load OpenEXR image: '%s'.\n", "loadPhoto", path.constData());
            return fail(undecodable);
        }
        break;
    case FILETYPE_PROJECT: {
        const int slot = photo->projectData.index;
        // photoOffsets holds 8-byte entries. A slot outside it, or an offset of 0, reads nothing,
        // and the load goes on with the buffer as it was.
        const uint64_t offset = slot >= 0 && slot < int(sizeof(photo->projectData.header.photoOffsets) / 8)
                                    ? photo->projectData.header.photoOffsets[slot]
                                    : 0;
        if (offset != 0) {
            FILE* f = fopenQString(photo->projectData.projectFile, "rb");
            bool ok = f != nullptr;
            // Each step runs only when the one before succeeded, and the file is closed whatever
            // happened.
            ok = ok && fseeko(f, off_t(offset), SEEK_SET) == 0;
            // Reads w x h pixels of 6 bytes from the compressed chunks at that offset.
            ok = ok && readCompressedData(f, decode, uint64_t(w) * h * 6, photo->projectData.header.chunkSize, true);
            if (f)
                fclose(f);
            if (!ok) {
                logMessage("%s: cannot read photo %d of '%s' from project '%s'\n", "loadPhoto", slot,
                           path.constData(), local(photo->projectData.projectFile).constData());
                return fail(tr("the photo cannot be read from the project file %1").arg(photo->projectData.projectFile));
            }
            // The EXIF of a photo from a project file comes from the project's stored file for its
            // slot; a failure is only logged.
            if (!readers.exifFromFile(&loader, project->getExifFileName(slot), &photo->exif))
                logMessage("%s: Failed to get JPEGs EXIF: '%s'.\n", "loadPhoto", path.constData());
        }
        break;
    }
    case FILETYPE_JPEG2000:
        if (!readers.loadJ2k(&loader, photo->path, intakeReductionLevel(photo->resizeFactor), decode, &photo->exif, w,
                             h)) {
            logMessage("%s: Failed to load JPEG 2000 image: '%s'.\n", "loadPhoto", path.constData());
            return fail(undecodable);
        }
        break;
    case FILETYPE_HEIF:
    case FILETYPE_AVIF: {
        const bool ok = decodeWhole([&](uint16_t* out, int ow, int oh) {
            // loadImageIO reports success as 0.
            return readers.loadImageIO(&loader, photo->path, ow, oh, out, &photo->exif) == 0;
        });
        if (!ok) {
            logMessage("%s: Failed to load native supported image: '%s'.\n", "loadPhoto", path.constData());
            // HEIF and AVIF failures finish with status 1 and their message directly, not through
            // failureReason.
            if (photo->format == FILETYPE_HEIF)
                return finish(1, tr("Failed to decode the HEIF image.") + " " + tr("HEIF images are decoded with libheif."));
            return finish(1, tr("Failed to decode the AVIF image.") + " " + tr("AVIF images are decoded with libheif."));
        }
        break;
    }
    default:
        logMessage("%s: Unsupported image format: '%s'.\n", "loadPhoto", path.constData());
        return fail(tr("unsupported image format"));
    }

    // A stop asked for meanwhile: nothing more is made of the pixels.
    if (stopAsked())
        return stopped();
    // Progress advances by 2 x (width + height) here and once more after the temporary file.
    progressCurrent.fetch_add(uint64_t(project->width + project->height) * 2);

    const size_t previewPixels = size_t(project->previewWidth) * project->previewHeight;
    std::free(photo->preview16);
    std::free(photo->preview8);
    // Reallocated for every load at the current preview size. At least one pixel is asked for, so
    // malloc never gets 0. preview16 takes 6 bytes a pixel, preview8 one.
    photo->preview16 = static_cast<uint16_t*>(std::malloc(std::max<size_t>(previewPixels, 1) * 6));
    photo->preview8 = static_cast<uint8_t*>(std::malloc(std::max<size_t>(previewPixels, 1)));
    if (!photo->preview16 || !photo->preview8)
        return finish(1, tr("Not enough memory!"));
    // Histogram tables are allocated zeroed once and kept for later loads.
    for (uint8_t*& table : photo->histograms) {
        if (!table)
            table = static_cast<uint8_t*>(std::calloc(1, imageInfoHistogramBytes));
        if (!table)
            return finish(1, tr("Not enough memory!"));
    }

    const bool hdrFormat = photo->format == FILETYPE_HDR || photo->format == FILETYPE_EXR;
    // Orientation is handled only for 16-bit photos from files with autoRotate on; HDR inputs and
    // photos from project files keep theirs.
    if (!photo->isHdr && !hdrFormat && photo->format != FILETYPE_PROJECT && photo->autoRotate) {
        const int o = photo->exif.orientation;
        const int code = intakeOrientationCode(o);
        logMessage("Orientation = %d, mode = %d\n", o, code);
        // The orientation fields and sizes are shared by all workers, so they are read and written
        // under the buffer mutex.
        QMutexLocker lock(&project->bufferMutex);
        project->orientation = code;
        // The first photo fixes the orientation. A quarter turn (0 or 2) swaps the project's width
        // and height, base size and lens-corrected size, once.
        if (!project->firstOrientationKnown) {
            logMessage("- first\n");
            project->firstOrientationKnown = true;
            project->firstOrientation = code;
            if (code == 0 || code == 2) {
                std::swap(project->width, project->height);
                std::swap(project->baseWidth, project->baseHeight);
                std::swap(project->lensCorrectedWidth, project->lensCorrectedHeight);
            }
        } else {
            logMessage("- next\n");
            // Later photos must match the first code exactly, -1 included; a mismatch fails with
            // status 1 after the lock is released.
            if (code != project->firstOrientation) {
                lock.unlock();
                logMessage("Not all photos have the same orientation!\n");
                return finish(1, tr("All photos must have the same orientation."));
            }
        }
        // Code -1 leaves the pixels as decoded.
        if (code != -1) {
            logMessage("Orientation transform: sx=%d, sy=%d, sxPre=%d, syPre=%d\n", project->width, project->height,
                       project->sourceWidth, project->sourceHeight);
            transformJob_t job;
            job.image = decode;
            // Scratch lies in the HDR image's level 0 after its first width x height x 6 bytes,
            // the half that loadSlotBuffer does not lend to slot 1.
            job.scratch = static_cast<uint8_t*>(project->hdrImage.levels[0].data)
                          + size_t(project->width) * project->height * 6;
            // Width and height are the output size, already swapped above for a quarter turn.
            transformImage16(code, project->width, project->height, project->sourceWidth, project->sourceHeight, 0,
                             0.0, 0.0, job);
            project->setPreviewSize(project->width, project->height);
            project->resizeWorkingBuffers(project->width, project->height);
            // setPreviewSize may have replaced the preview buffers.
            const size_t pixels = size_t(project->previewWidth) * project->previewHeight;
            // The preview buffers are only replaced when the new preview needs more pixels.
            if (pixels > previewPixels) {
                std::free(photo->preview16);
                std::free(photo->preview8);
                photo->preview16 = static_cast<uint16_t*>(std::malloc(pixels * 6));
                photo->preview8 = static_cast<uint8_t*>(std::malloc(pixels));
                if (!photo->preview16 || !photo->preview8)
                    return finish(1, tr("Not enough memory!"));
            }
        }
    }

    if (!photo->isHdr && !hdrFormat) {
        // The 16-bit preview is reduced from the full decode by previewDivisor.
        downsampleImage16(project->previewDivisor, project->width, project->height, decode, photo->preview16);
        if (stopAsked())
            return stopped();
        // A non-embedded photo of a project loaded from its file is not written to a temporary
        // file again.
        const bool skip = project->loadedFromProjectFile && photo->format == FILETYPE_PROJECT
                          && !photo->projectData.embedded;
        if (!skip) {
            // A one-level pyramid whose level 0 points at decode, so writeToTempFile reads width x
            // height x 6 bytes of the decoded pixels.
            pyramid_t out;
            initPyramid(&out, false);
            makePyramid(&out, project->width, project->height, 1, pyramidTypeU16, 3, false);
            out.levels[0].data = decode;
            if (!project->writeToTempFile(photo, 0, &out, qint64(project->width) * project->height * 6)) {
                const QString reason = tempStoreFailureReason();
                // The temporary store's own reason is shown when it gives one.
                return finish(1, reason.isEmpty()
                                     ? tr("Cannot write temporary file (no write rights or not enough disk space).")
                                     : tr("Cannot write temporary file: %1.").arg(reason));
            }
        }
    }

    progressCurrent.fetch_add(uint64_t(project->width + project->height) * 2);

    if ((photo->isHdr || hdrFormat) && stopAsked())
        return stopped();
    // HDR previews use the range found by the reader, with the captured noise filter and panorama
    // option.
    if (photo->isHdr || hdrFormat)
        project->makeHdrPreview(photo, minimum, maximum, options.hdrDenoise, options.hdrDenoiseStrength,
                                options.hdrDenoiseSoftness, options.hdrPanorama);

    // Allocated once per photo and kept for later loads.
    if (!photo->mergeBuffer)
        photo->mergeBuffer = static_cast<double*>(std::malloc(sizeof(double) * 65536));
    if (!photo->mergeBuffer)
        return finish(1, tr("Not enough memory!"));

    // Success is status 0, with the calibration-frame warning as message when there is one.
    if (message.isEmpty()) {
        logMessage("Loaded successfully, id=%d\n", photo->id);
        return finish(0, QString());
    }
    logMessage("Loaded successfully, id=%d, with warning: %s\n", photo->id, local(message).constData());
    return finish(0, message);
}

int loadWorkerCount(int threadCount, int width, int height, int pending)
{
    // At least one worker. Above 40 million pixels (whole millions, by integer division) the count
    // is halved, then capped at 200 and at the pending photos. 8 threads, 8000 x 6000 and 3
    // pending give 4, then 3. No pending photos give 0.
    const int t0 = std::max(threadCount, 1);
    int n = t0;
    if (int64_t(width) * height / 1000000 > 40)
        n = t0 / 2;
    n = std::max(n, 1);
    n = std::min(n, t0);
    n = std::min(n, 200);
    return std::max(0, std::min(n, pending));
}

namespace {

// -1 never fails; otherwise every slot from this one on fails to allocate.
int slotAllocationFailsFrom = -1;

} // namespace

void setLoadSlotAllocationFailureForTests(int fromSlot) { slotAllocationFailsFrom = fromSlot; }

bool loadSlotBuffer(processingProject* project, int slot, pyramid_t* buffer)
{
    // Slots 0 and 1 use the project's buffers and need no freeing; later slots are allocated here
    // and freed by the caller.
    initPyramid(buffer, false);
    if (slot == 0) {
        copyPyramid(buffer, &project->image16);
        return true;
    }
    if (slot == 1) {
        // The HDR buffer's level 0 (12 bytes a pixel) lends its first half.
        makePyramid(buffer, project->sourceWidth, project->sourceHeight, 1, pyramidTypeU16, 3, false);
        buffer->levels[0].data = project->hdrImage.levels[0].data;
        return true;
    }
    // Only allocated slots can be made to fail, so slots 0 and 1 always succeed.
    if (slotAllocationFailsFrom >= 0 && slot >= slotAllocationFailsFrom)
        return false;
    return allocPyramid(buffer, project->sourceWidth, project->sourceHeight, 1, pyramidTypeU16, 3);
}

void runLoadWorkers(processingProject* project, const QList<int>& indices,
                    const std::function<void(int index, int status, const QString& message)>& report,
                    const std::function<void()>& meanwhile)
{
    // With no callback there is nothing to run meanwhile.
    bool meanwhileDone = !meanwhile;
    if (indices.isEmpty())
        return;
    const int n = loadWorkerCount(getThreadCount(0), project->width, project->height, indices.size());

    // The option values are read here, on the GUI thread.
    QList<photoLoadOptions_t> opts;
    // One record per index, in order, so opts[next + k] belongs to indices[next + k].
    for (int idx : indices)
        opts.append(capturePhotoLoadOptions(project, &project->photos[idx]));

    int next = 0;
    // Photos load in batches of at most n workers. A batch ends only when all its reports are in,
    // and the next batch reuses the same slots.
    while (next < indices.size()) {
        QEventLoop loop;
        int running = 0;
        std::vector<pyramid_t> owned;
        const int batch = std::min<int>(n, indices.size() - next);
        for (int k = 0; k < batch; ++k) {
            const int listIndex = indices[next + k];
            pyramid_t buf;
            // When a slot cannot be allocated, the batch runs with the workers already started.
            // next advances by running, so the rest come in later batches.
            if (!loadSlotBuffer(project, k, &buf)) {
                logMessage("Couldn't allocate buffer for image loading in more than 2 threads. Load just 2 now and "
                           "postpone the rest.\n");
                break;
            }
            if (k >= 2)
                owned.push_back(buf);
            auto* worker = new loadPhotoWorker(&project->photos[listIndex], buf, k, project, opts[next + k]);
            auto* thread = new QThread;
            worker->moveToThread(thread);
            // The thread's start runs loadPhoto itself, not run, so ended is not set on this path.
            QObject::connect(thread, &QThread::started, worker, &loadPhotoWorker::loadPhoto);
            // Queued, the report runs on the event loop's thread. It reports, stops and joins the
            // thread, and deletes worker and thread. It quits the loop when the batch's last
            // report is in; running is shared by reference.
            QObject::connect(worker, &loadPhotoWorker::finished, &loop,
                             [&, listIndex, thread, worker](int status, QString msg, int) {
                                 report(listIndex, status, msg);
                                 thread->quit();
                                 thread->wait();
                                 delete worker;
                                 delete thread;
                                 if (--running == 0)
                                     loop.quit();
                             },
                             Qt::QueuedConnection);
            ++running;
            thread->start();
        }
        if (running == 0)
            break;
        next += running;
        // The reports are queued: the loop below delivers them, or an event
        // loop that meanwhile runs (a notice), after which none may be left.
        if (!meanwhileDone) {
            meanwhileDone = true;
            meanwhile();
        }
        // Reports delivered during the callback may already have brought running to 0, and then
        // there is nothing to wait for.
        if (running > 0)
            loop.exec();
        // Only slots 2 and up were allocated here.
        for (pyramid_t& p : owned)
            freePyramid(&p);
    }
}

namespace {

// The RAW photos of one adding operation (file positions rawFiles, photo
// list positions rawPhotos): each gets its decoder option list from the RAW
// options (asked for unless the run is unattended or the same settings go
// on), then its input profile. False when the user cancelled or a profile
// was refused.
bool settleRawPhotos(processingProject* project, QList<int> rawFiles, QList<int> rawPhotos, int firstNew)
{
    if (rawPhotos.isEmpty())
        return true;
    rawLoadOptionsSource* options = project->rawOptions;
    // Questions are asked only in interactive runs; unattended and batch runs take the source's
    // current options.
    const bool ask = !commandLineParams.autoProcess && !project->batchActive;
    bool rawInProject = false;
    // rawInProject is true when any photo held before this operation is RAW.
    for (int i = 0; i < firstNew; ++i)
        rawInProject = rawInProject || project->photos[i].isRaw;
    if (ask)
        options->beginRawPhotos();
    int next = 0;
    bool first = true;
    int settled = 0;
    while (!rawPhotos.isEmpty()) {
        imageInfo_t& photo = project->photos[rawPhotos[next]];
        int shot = 0;
        const QString realPath = splitFileNameAndShot(photo.path, &shot);
        // The user is asked for the first photo and, unless the same settings go on, for each
        // photo after it.
        if (ask && (first || !options->sameSettingsForRemaining())) {
            // The camera's white-balance presets for the dialog's list.
            getExifFromExiftool(project->exiftool, realPath, &photo.toolInfo, true);
            QStringList queue;
            for (int index : rawPhotos)
                queue << project->photos[index].path;
            // The colour space is selectable only while the project holds no RAW photo and none of
            // this operation is settled.
            const int result = options->askUser(photo, queue, project->width, project->height, firstNew,
                                                !rawInProject && settled == 0, rawPhotos.size() > 1);
            if (result == 0) {
                logMessage("intakePhotoFiles: RAW options cancelled\n");
                return false;
            }
            // 100 + i moves to queue entry i and asks again for it; an index out of range keeps
            // the current photo.
            if (result >= 100) {
                if (result - 100 < rawPhotos.size())
                    next = result - 100;
                continue;
            }
        }
        // Arguments come in this order: decoder options, then "-h" for a reduced photo, then the
        // real file path.
        photo.rawArgs = options->decoderOptions(shot);
        if (photo.resizeFactor > 1)
            photo.rawArgs << QStringLiteral("-h");
        photo.rawArgs << realPath;
        project->prepareInputProfile(&photo, FILETYPE_RAW);
        // The profile check takes the photo's position in the project: firstNew plus its position
        // in the file list.
        if (project->checkInputProfile(&photo, firstNew + rawFiles[next]) != 0)
            return false;
        // Both lists shrink together so their positions keep matching, and the next question
        // starts at the first remaining photo.
        rawPhotos.removeAt(next);
        rawFiles.removeAt(next);
        next = 0;
        first = false;
        ++settled;
    }
    return true;
}

} // namespace

namespace {

// The first bytes every file of the type starts with; true for types
// without one (camera RAW formats) or when the head matches.
bool startsAsType(int type, const QByteArray& head)
{
    // Compares n bytes at offset; a head too short for them never matches. Zero bytes inside the
    // pattern count because the length is given.
    auto at = [&head](int offset, const char* bytes, int n) { return head.mid(offset, n) == QByteArray(bytes, n); };
    switch (type) {
    case FILETYPE_JPEG: return at(0, "\xFF\xD8\xFF", 3);
    case FILETYPE_TIFF:
        return at(0, "II*\0", 4) || at(0, "MM\0*", 4) || at(0, "II+\0", 4) || at(0, "MM\0+", 4);
    case FILETYPE_PNG: return at(0, "\x89PNG\r\n\x1A\n", 8);
    case FILETYPE_BMP: return at(0, "BM", 2);
    case FILETYPE_HEIF:
    case FILETYPE_AVIF: return at(4, "ftyp", 4);
    case FILETYPE_JPEG2000: return at(0, "\0\0\0\x0CjP  \r\n\x87\n", 12) || at(0, "\xFF\x4F\xFF\x51", 4);
    case FILETYPE_HDR: return at(0, "#?", 2);
    case FILETYPE_EXR: return at(0, "\x76\x2F\x31\x01", 4);
    case FILETYPE_FITS: return at(0, "SIMPLE", 6);
    default: return true;
    }
}

// What the headers of a JPEG file show, in words; empty when they are whole.
QString jpegHeadersFault(QFile& file)
{
    const jpegHeaders_t h = walkJpegHeaders(file);
    switch (h.state) {
    case jpegHeaders_t::endsBetween:
        return loadPhotoWorker::tr("the file ends inside its headers, before the picture");
    case jpegHeaders_t::endsInside: {
        // Markers 0xE0..0xEF are named as APPn, so 0xE1 gives "APP1". Any other marker is printed
        // in hex after 0xFF, so 0xDB gives "0xFFDB".
        const QString name = h.marker >= 0xE0 && h.marker <= 0xEF
                                 ? QStringLiteral("APP%1").arg(h.marker - 0xE0)
                                 : QStringLiteral("0xFF") + QString::number(h.marker, 16).toUpper();
        return loadPhotoWorker::tr("the file ends inside its %1 segment, before the picture").arg(name);
    }
    case jpegHeaders_t::endMarkerFirst:
        return loadPhotoWorker::tr("the file's end marker comes before the picture");
    case jpegHeaders_t::scanWithoutFrame:
        return loadPhotoWorker::tr("the picture's data comes without a frame header");
    default:
        return QString();
    }
}

} // namespace

QString intakeRefusalReason(const QString& path, bool* fileAtFault)
{
    // Each refusal due to the file sets *fileAtFault; fileAtFault may be null.
    auto fault = [fileAtFault](const QString& why) {
        if (fileAtFault)
            *fileAtFault = true;
        return why;
    };
    if (fileAtFault)
        *fileAtFault = false;
    // Looked at without opening first: a pipe or device is never opened.
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0)
        return fault(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return fault(loadPhotoWorker::tr("not a regular file"));
    // The path is opened read-only and closed again only to learn whether it can be opened; a
    // failure gives the system's error text.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fault(QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fault(file.errorString());
    if (file.size() == 0)
        return fault(loadPhotoWorker::tr("the file is empty"));
    const int type = getFileType(path, false);
    const QString typeName = fileTypeName(type);
    // A type without a name counts as unsupported.
    if (typeName.isEmpty())
        return fault(loadPhotoWorker::tr("unsupported image format"));
    const QByteArray head = file.read(4096);
    if (!startsAsType(type, head)) {
        // A head of nothing but zero bytes gets its own reason.
        if (head.count('\0') == head.size())
            return fault(loadPhotoWorker::tr("no %1 signature: the file starts with zero bytes").arg(typeName));
        return fault(loadPhotoWorker::tr("no %1 signature at the start of the file").arg(typeName));
    }
    const QString shown = type == FILETYPE_JPEG ? jpegHeadersFault(file)
                          : type == FILETYPE_TIFF ? tiffCutFault(path)
                                                  : QString();
    if (!shown.isEmpty())
        return fault(shown);
    // When nothing wrong is found, a generic reason is returned and fileAtFault stays false.
    return loadPhotoWorker::tr("the %1 header cannot be read").arg(typeName);
}

// Adds files to the project. Each is prepared into a record and appended, RAW photos get their
// decoder options, colour transforms are set up, and the workers decode every new photo. A
// refusal, a cancel or a failed load removes all photos of the list and returns -1. Otherwise it
// returns how many were added, and 0 for no project or no files.
int intakePhotoFiles(processingProject* project, const QStringList& files)
{
    if (!project || files.isEmpty())
        return 0;
    bool allowanceShown = false, extensionShown = false;
    // hdrInList starts true when the project already holds HDR data.
    bool hdrInList = project->hdrPresent || (!project->photos.isEmpty() && project->photos.first().isHdr);
    const int firstNew = project->photos.size();
    QList<int> added;
    QList<int> rawFiles, rawPhotos;
    // Removing from the last added position backwards keeps the earlier positions valid while
    // photos go.
    auto abandon = [&]() {
        project->rawOptions->freeBuffers();
        // No photo of an abandoned list stays in the project.
        for (int i = added.size() - 1; i >= 0; --i)
            project->removePhoto(project->photos[added[i]].id);
        return -1;
    };
    for (int i = 0; i < files.size(); ++i) {
        imageInfo_t record;
        record.path = files[i];
        record.resizeFactor = 1;
        record.autoRotate = true;
        int imageCount = 1;
        const int result =
            project->loadPhotoPrepare(&record, i, hdrInList, &allowanceShown, &extensionShown, &imageCount, 0);
        logMessage("intakePhotoFiles: prepared '%s': %d %s\n", local(files[i]).constData(), result,
                   local(project->lastMessage).constData());
        // Results 1 and 2 refuse the file and abandon the whole list. The log gives the project's
        // message or, without one, the intake's own reason.
        if (result == 1 || result == 2) {
            logMessage("intakePhotoFiles: Failed to load '%s' (%s)\n", local(getFileName(files[i])).constData(),
                       local(project->lastMessage.isEmpty() ? intakeRefusalReason(files[i]) : project->lastMessage)
                           .constData());
            return abandon();
        }
        if (record.isHdr)
            hdrInList = true;
        project->photos.append(record);
        added.append(project->photos.size() - 1);
        if (record.isRaw) {
            rawFiles.append(i);
            rawPhotos.append(project->photos.size() - 1);
        }
    }
    if (!settleRawPhotos(project, rawFiles, rawPhotos, firstNew))
        return abandon();
    // Colour management counts as on without settings.
    const bool cm = globalOptions ? globalOptions->colorManagementEnabled : true;
    auto setupColor = [&]() {
        // A failed setup removes the profile file of the first new photo.
        if (cm && !project->setupColorTransforms(&project->photos[added.first()]))
            QFile::remove(project->photos[added.first()].profilePath);
    };
    // The colour transforms are built while the workers decode, unless an
    // HDR input's worker needs them for its preview.
    bool hdrInput = false;
    for (int idx : added)
        hdrInput = hdrInput || project->photos[idx].isHdr;
    // With an HDR input the transforms are built before any worker starts; otherwise setupColor
    // runs as the meanwhile callback, while the first batch decodes.
    if (hdrInput)
        setupColor();
    int failed = 0;
    runLoadWorkers(
        project, added,
        [&](int index, int status, const QString& message) {
            imageInfo_t& photo = project->photos[index];
            logMessage("intakePhotoFiles: loaded '%s' (id=%d): status %d %s\n", local(photo.path).constData(),
                       photo.id, status, local(message).constData());
            // Failures are counted, and each successful non-HDR photo gets its thumbnail as its
            // report arrives.
            if (status != 0)
                ++failed;
            else if (!photo.isHdr)
                project->generateThumbnail(&photo);
        },
        hdrInput ? std::function<void()>() : std::function<void()>(setupColor));
    // One failed photo abandons the whole list.
    if (failed > 0)
        return abandon();
    project->rawOptions->freeBuffers();
    // The project's first photo decides whether it holds HDR or LDR data; EVs are computed only
    // for LDR.
    if (project->photos.first().isHdr) {
        project->hdrPresent = true;
    } else {
        project->ldrPresent = true;
        project->calcPhotoEVs();
        for (const imageInfo_t& p : project->photos)
            logMessage("intakePhotoFiles: EV of '%s' = %0.2f\n", local(p.path).constData(), p.ev);
    }
    return added.size();
}
