// Camera RAW entry points: information, image, image count and thumbnails,
// through LibRaw or the external decoder as "LoadRAW/UseLibraw" says.
#pragma once

#include <QString>
#include <QStringList>

#include <libraw/libraw_types.h>

#include <cstdint>
#include <ctime>

class QImage;
class imageLoader;
struct exifInfo_t;

// The setting "LoadRAW/UseLibraw", read at every call (true without a record).
bool rawUseLibraw();

// Output size (the half size when halfSize), the half size when both half
// outputs are given, metadata, multipliers (when both records are given) and
// the image count of image shot (0-based). The external decoder always
// describes the first image and counts 1.
bool getRAWinfo(imageLoader* loader, const QString& path, int* width, int* height, int* halfWidth, int* halfHeight,
                exifInfo_t* info, double daylightMultipliers[3], double cameraMultipliers[3], bool halfSize,
                bool rotate, int* imageCount, int shot);
bool getRAWinfo_LIBRAW(imageLoader* loader, const QString& path, int* width, int* height, int* halfWidth,
                       int* halfHeight, exifInfo_t* info, double daylightMultipliers[3], double cameraMultipliers[3],
                       bool halfSize, bool rotate, int* imageCount, int shot);

// Images in the file; 1 with the external decoder or when LibRaw cannot read it.
int rawSubImages(imageLoader* loader, const QString& path);

// loadRAW_LIBRAW with every argument, or loadRAW_DCRAW with the options,
// size, brightness and the two outputs.
bool loadRAW(imageLoader* loader, const QStringList& options, int width, int height, int calibrationWidth,
             int calibrationHeight, double brightness, double** histograms, uint16_t* out16, QString* warnings,
             uint8_t* out8, const uint16_t* flatFrame, int flatBlack, const uint16_t* darkFrame, int darkBlack,
             bool flipHorizontal, bool flipVertical);

// The camera's embedded preview (a JPEG; raw bitmap previews fail); shot from 1.
bool getThumbFromRAW_LIBRAW(imageLoader* loader, const QString& path, QImage* image, int shot);

// A thumbnail of a JPEG, TIFF, BMP, PNG (read scaled to thumbnailHeight),
// RAW (the embedded preview, unscaled), JPEG 2000 (decoded at a reduced
// resolution) or HEIF/AVIF file (long side at most 512) into *image; a
// QImage is made when *image is null. The JPEG 2000 and HEIF branches
// replace *image by a new one.
bool getThumbFromRAW(imageLoader* loader, const QString& path, int fileType, QImage** image, int thumbnailHeight,
                     int shot);

// The part of the LibRaw information reader that turns LibRaw's records
// into the photo record: make, model, date ("2024:05:06 07:08:09", local
// time; empty without one), focal length, ISO, f-number and exposure.
void librawInfoToExif(const libraw_iparams_t& identity, const libraw_imgother_t& other, exifInfo_t* info);
// The capture date of a LibRaw time stamp as EXIF writes it; empty for 0.
QByteArray rawDateText(time_t t);
// 1 / seconds rounded, kept within 1 .. 2^31 - 1.
uint32_t shutterDenominator(double seconds);
