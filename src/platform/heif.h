// HEIF, HEIC, HEVC-in-HEIF and AVIF decoding through libheif: the system
// image-decoding layer behind the photo loader and the batch thumbnails.
#pragma once

#include <QString>

#include <cstdint>

class QImage;
class imageLoader;
struct exifInfo_t;

// Size of the primary image (after its rotation and mirroring) and the bits
// per component the decoder gives: 8, or 16 for 10- and 12-bit images.
// imageCount is always 1. Every output may be null. 1 on success, else 0.
int getImageIOinfo(imageLoader* loader, const QString& path, int* width, int* height, int* bitsPerComponent,
                    int* imageCount);

// Decodes the primary image into interleaved 16-bit RGB (alpha dropped):
// samples v << (16 - bits), so 8-bit 255 -> 65280 and 10-bit 1023 -> 65472.
// The decoded size must be width x height. A negative imageIndex fails, any
// other decodes the primary image. `info` is not used. 0 on success, -1 on failure.
int loadImageIO(imageLoader* loader, const QString& path, int width, int height, uint16_t* rgb,
                exifInfo_t* info, int imageIndex);

// A new ARGB32 thumbnail (alpha 255, long side at most 512) in *out: the first
// embedded thumbnail, else the primary image scaled down smoothly. The caller
// owns the image; *out is overwritten without deleting what it held.
// imageNumber below 1 fails. true on success.
bool getImageIOthumbnail(imageLoader* loader, const QString& path, QImage** out, int imageNumber);

// The libheif parts behind the three calls above.
bool imageIOReadInfo(const QString& path, int* width, int* height, int* bitsPerComponent);
bool imageIODecodeRGB(const QString& path, int width, int height, uint16_t* rgb);
bool imageIOMakeThumbnail(const QString& path, int maxSide, QImage* thumbnail);
