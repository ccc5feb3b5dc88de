/*
 * Routes camera RAW requests to LibRaw or to the external decoder, chosen at each call by
 * rawUseLibraw, and builds thumbnails for several file types. The LibRaw paths keep their instance
 * in a librawHolder_t, so it is recycled and any processed thumbnail freed however the function
 * returns. getRAWinfo_LIBRAW reads sizes with adjust_sizes_info_only and hands LibRaw's metadata
 * records to librawInfoToExif. getThumbFromRAW picks a reader by file type: scaled toolkit reading
 * for common formats, the embedded preview for RAW, a reduced JPEG 2000 decode, or the HEIF/AVIF
 * reader.
 */
#include "formats/raw.h"

#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "formats/exif.h"
#include "formats/jpeg2000.h"
#include "formats/raw_dcraw.h"
#include "formats/raw_libraw.h"
#include "platform/heif.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <libraw/libraw.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

std::unique_ptr<LibRaw> newLibRaw()
{
    return std::unique_ptr<LibRaw>(new LibRaw(0));
}

// Recycles and destroys the instance on every way out.
struct librawHolder_t {
    // Owned instance; the destructor body calls recycle on it first, and the unique_ptr deletes it
    // afterwards, because members are destroyed after the destructor body runs.
    std::unique_ptr<LibRaw> raw = newLibRaw();
    // Processed thumbnail from dcraw_make_mem_thumb, released with dcraw_clear_mem; it stays null
    // when no thumbnail was made.
    libraw_processed_image_t* memory = nullptr;
    ~librawHolder_t()
    {
        if (memory)
            LibRaw::dcraw_clear_mem(memory);
        raw->recycle();
    }
};

bool readScaledImage(const QString& path, QImage* image, int thumbnailHeight)
{
    QImageReader reader(path);
    if (!reader.canRead())
        return false;
    const QSize size = reader.size();
    // Without a valid size or a positive thumbnail height the reader decodes at full size.
    // Example: a 6000 x 4000 image with height 200 gives a 300 x 200 box, and scaled keeps the 3:2
    // aspect inside it.
    if (size.isValid() && size.height() > 0 && thumbnailHeight > 0) {
        const QSize box(int(std::trunc(double(thumbnailHeight) * size.width() / size.height())), thumbnailHeight);
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
    }
    return reader.read(image);
}

bool jpeg2000Thumbnail(imageLoader* loader, const QString& path, QImage** place, int thumbnailHeight)
{
    int width = 0, height = 0, precision = 0;
    if (!getJPEG2000info(loader, path, 0, &width, &height, &precision) || width <= 0 || height <= 0)
        return false;
    // At least one halving, never more than the code stream offers.
    const int reduction =
        jpeg2000ThumbnailReduction(height, thumbnailHeight, getJPEG2000resolutionLevels(path));

    // Each halving rounds up, so 4001 x 3001 with one reduction becomes 2001 x 1501; this is the
    // size the buffer and the thumbnail are made for.
    for (int i = 0; i < reduction; ++i) {
        width = int(width * 0.5 + 0.5);
        height = int(height * 0.5 + 0.5);
    }
    std::vector<uint16_t> rgb;
    try {
        rgb.assign(size_t(width) * size_t(height) * 3, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The buffer's own size bounds what the reader writes.
    if (!loadJPEG2000(loader, path, reduction, rgb.data(), nullptr, width, height))
        return false;
    auto thumbnail = std::make_unique<QImage>(width, height, QImage::Format_ARGB32);
    if (thumbnail->isNull())
        return false;
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(thumbnail->scanLine(y));
        const uint16_t* src = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x)
            line[x] = qRgba(src[3 * x] >> 8, src[3 * x + 1] >> 8, src[3 * x + 2] >> 8, 255);
    }
    // The old image is replaced only once the new one is complete, so every failure above leaves
    // *place as it was.
    delete *place;
    *place = thumbnail.release();
    return true;
}

} // namespace

bool rawUseLibraw()
{
    // With no options record yet, LibRaw is used.
    return globalOptions ? globalOptions->loadRAWUseLibraw : true;
}

QByteArray rawDateText(time_t t)
{
    // LibRaw leaves 0 when the file names no date: no 1970 capture date.
    return t > 0 ? exifDateFromTime(t) : QByteArray();
}

uint32_t shutterDenominator(double seconds)
{
    // A very short (or damaged) shutter value must not overflow the fraction.
    const double d = std::trunc(1.0 / seconds + 0.5);
    return uint32_t(std::clamp(d, 1.0, double(INT32_MAX)));
}

void librawInfoToExif(const libraw_iparams_t& identity, const libraw_imgother_t& other, exifInfo_t* info)
{
    if (!info)
        return;
    qstrncpy(info->make, identity.make, sizeof info->make);
    qstrncpy(info->model, identity.model, sizeof info->model);
    qstrncpy(info->dateTime, rawDateText(other.timestamp).constData(), sizeof info->dateTime);
    info->focalLength = other.focal_len;
    const float iso = other.iso_speed;
    // A non-finite ISO becomes 0; a finite one is clamped into 0 .. 2^31 - 1 before the
    // conversion, since converting an out-of-range float to int32_t is undefined.
    info->iso = std::isfinite(iso) ? int32_t(std::clamp(double(iso), 0.0, double(INT32_MAX))) : 0;
    info->fNumber = other.aperture;
    // The negated range test also catches NaN, because every comparison with NaN is false.
    if (!(info->fNumber > 0.00001f && info->fNumber <= 100.0f)) {
        logMessage("fNumber is bad: %f, setting: 1.0\n", double(info->fNumber));
        info->fNumber = 1.0f;
    }
    const float s = std::isfinite(other.shutter) ? other.shutter : 0.0f;
    // Only exposures strictly between 0 and 1 s get a 1/n fraction; longer, zero or non-finite
    // ones leave the numerator and denominator as they were, while exposureTime always takes s.
    if (s > 0.0f && s < 1.0f) {
        info->exposureTimeNum = 1;
        info->exposureTimeDen = shutterDenominator(double(s));
    }
    info->exposureTime = s;
}

bool getRAWinfo_LIBRAW(imageLoader* loader, const QString& path, int* width, int* height, int* halfWidth,
                       int* halfHeight, exifInfo_t* info, double daylightMultipliers[3], double cameraMultipliers[3],
                       bool halfSize, bool rotate, int* imageCount, int shot)
{
    (void)loader;
    const char* name = "getRAWinfo_LIBRAW";
    librawDataErrors_t dataErrors; // outlives the instance that reports into it
    librawHolder_t holder;
    LibRaw& raw = *holder.raw;
    *width = 0;
    *height = 0;
    const QByteArray file = QFile::encodeName(path);
    logMessage("LibRAW: %s\n", file.constData());

    // A negative shot selects image 0; user_flip 0 keeps the unrotated orientation in the reported
    // sizes.
    raw.imgdata.params.shot_select = unsigned(std::max(shot, 0));
    if (!rotate)
        raw.imgdata.params.user_flip = 0;
    // Installed before open_file so that errors reported while opening and sizing are counted.
    dataErrors.install(raw);
    int rc = raw.open_file(file.constData());
    if (rc == LIBRAW_SUCCESS)
        rc = raw.adjust_sizes_info_only();
    // A file cut after its header describes an image it cannot deliver.
    if (rc == LIBRAW_SUCCESS && (dataErrors.count > 0 || !librawFileLengthPlausible(raw, path, name)))
        rc = LIBRAW_DATA_ERROR;
    if (rc != LIBRAW_SUCCESS) {
        logMessage("%s: Cannot decode: %s\n", name, libraw_strerror(rc));
        return false;
    }
    *width = raw.imgdata.sizes.iwidth;
    *height = raw.imgdata.sizes.iheight;
    // The sizes were zeroed at entry, so the earlier failure returns leave 0 in both.
    if (*width == 0 || *height == 0)
        return false;

    if (halfWidth && halfHeight) {
        // Setting half_size and sizing again gives the half dimensions; the full ones were already
        // copied out above.
        raw.imgdata.params.half_size = 1;
        rc = raw.adjust_sizes_info_only();
        if (rc != LIBRAW_SUCCESS) {
            logMessage("%s: Cannot decode: %s\n", name, libraw_strerror(rc));
            return false;
        }
        *halfWidth = raw.imgdata.sizes.iwidth;
        *halfHeight = raw.imgdata.sizes.iheight;
        logMessage("SH = %d x %d\n", *halfWidth, *halfHeight);
        if (halfSize) {
            *width = *halfWidth;
            *height = *halfHeight;
        }
    }

    logMessage("raw->imgdata.idata.raw_count=%d\n", int(raw.imgdata.idata.raw_count));
    if (imageCount)
        *imageCount = int(raw.imgdata.idata.raw_count);

    librawInfoToExif(raw.imgdata.idata, raw.imgdata.other, info);

    // Copied only when both records are given and the camera has at least three colours; otherwise
    // both keep the caller's values.
    if (daylightMultipliers && cameraMultipliers && raw.imgdata.idata.colors >= 3) {
        for (int k = 0; k < 3; ++k) {
            daylightMultipliers[k] = double(raw.imgdata.color.pre_mul[k]);
            cameraMultipliers[k] = double(raw.imgdata.color.cam_mul[k]);
        }
    }
    return true;
}

bool getRAWinfo(imageLoader* loader, const QString& path, int* width, int* height, int* halfWidth, int* halfHeight,
                exifInfo_t* info, double daylightMultipliers[3], double cameraMultipliers[3], bool halfSize,
                bool rotate, int* imageCount, int shot)
{
    // The external decoder has no image selection here, so shot is not passed on.
    if (rawUseLibraw())
        return getRAWinfo_LIBRAW(loader, path, width, height, halfWidth, halfHeight, info, daylightMultipliers,
                                 cameraMultipliers, halfSize, rotate, imageCount, shot);
    return getRAWinfo_DCRAW(loader, path, width, height, halfWidth, halfHeight, info, daylightMultipliers,
                            cameraMultipliers, halfSize, rotate, imageCount);
}

int rawSubImages(imageLoader* loader, const QString& path)
{
    (void)loader;
    if (!rawUseLibraw())
        return 1;
    // Opens without the data-error hook or the file length check; a file that opens and sizes
    // reports LibRaw's raw_count.
    librawHolder_t holder;
    int rc = holder.raw->open_file(QFile::encodeName(path).constData());
    if (rc == LIBRAW_SUCCESS)
        rc = holder.raw->adjust_sizes_info_only();
    if (rc != LIBRAW_SUCCESS) {
        logMessage("%s: Cannot decode: %s\n", "rawSubImages", libraw_strerror(rc));
        return 1;
    }
    return int(holder.raw->imgdata.idata.raw_count);
}

bool loadRAW(imageLoader* loader, const QStringList& options, int width, int height, int calibrationWidth,
             int calibrationHeight, double brightness, double** histograms, uint16_t* out16, QString* warnings,
             uint8_t* out8, const uint16_t* flatFrame, int flatBlack, const uint16_t* darkFrame, int darkBlack,
             bool flipHorizontal, bool flipVertical)
{
    if (rawUseLibraw())
        return loadRAW_LIBRAW(loader, options, width, height, calibrationWidth, calibrationHeight, brightness,
                              histograms, out16, warnings, out8, flatFrame, flatBlack, darkFrame, darkBlack,
                              flipHorizontal, flipVertical);
    // On the external decoder path calibration frames, histograms and flips are not applied.
    return loadRAW_DCRAW(loader, options, width, height, brightness, out16, out8, warnings);
}

bool getThumbFromRAW_LIBRAW(imageLoader* loader, const QString& path, QImage* image, int shot)
{
    (void)loader;
    const char* name = "getThumbFromRAW_LIBRAW";
    librawHolder_t holder;
    LibRaw& raw = *holder.raw;
    // LibRaw 0.20 takes the image selection before opening.
    if (shot > 1)
        raw.imgdata.params.shot_select = unsigned(shot - 1);
    int rc = raw.open_file(QFile::encodeName(path).constData());
    if (rc != LIBRAW_SUCCESS) {
        logMessage("%s: Cannot open file: %s\n", name, libraw_strerror(rc));
        return false;
    }
    rc = raw.unpack();
    if (rc != LIBRAW_SUCCESS) {
        logMessage("%s: Cannot unpack: %s\n", name, libraw_strerror(rc));
        return false;
    }
    rc = raw.unpack_thumb();
    if (rc != LIBRAW_SUCCESS) {
        logMessage("%s: Cannot unpack thumb: %s\n", name, libraw_strerror(rc));
        return false;
    }
    int error = 0;
    holder.memory = raw.dcraw_make_mem_thumb(&error);
    // A missing or empty thumbnail, or a null image, fails; the holder frees the memory in every
    // case.
    if (!holder.memory || holder.memory->data_size < 1 || !image)
        return false;
    // loadFromData detects the format from the bytes, so a preview that is not an encoded image
    // makes this false.
    return image->loadFromData(holder.memory->data, int(holder.memory->data_size));
}

bool getThumbFromRAW(imageLoader* loader, const QString& path, int fileType, QImage** image, int thumbnailHeight,
                     int shot)
{
    if (!image)
        return false;
    // Allocates a QImage only for the branches that fill one in place; the JPEG 2000 and HEIF
    // branches install their own, and the default leaves *image untouched.
    auto target = [&]() {
        if (!*image)
            *image = new QImage;
        return *image;
    };
    switch (fileType) {
    case FILETYPE_JPEG:
    case FILETYPE_TIFF:
    case FILETYPE_BMP:
    case FILETYPE_PNG:
        return readScaledImage(path, target(), thumbnailHeight);
    case FILETYPE_RAW:
        if (rawUseLibraw())
            return getThumbFromRAW_LIBRAW(loader, path, target(), shot);
        return getThumbFromRAW_DCRAW(loader, path, target(), shot);
    case FILETYPE_JPEG2000:
        return jpeg2000Thumbnail(loader, path, image, thumbnailHeight);
    case FILETYPE_HEIF:
    case FILETYPE_AVIF: {
        // The reader hands out a new image; the one in place is replaced.
        QImage* thumbnail = nullptr;
        if (!getImageIOthumbnail(loader, path, &thumbnail, shot) || !thumbnail) {
            delete thumbnail;
            return false;
        }
        delete *image;
        *image = thumbnail;
        return true;
    }
    default:
        return false;
    }
}
