// TIFF writer: 8/16-bit and 32-bit float TIFF files, optionally compressed.
#pragma once

#include <QString>

#include <lcms2.h>

class imageSaver;

// Writes a little-endian TIFF 6.0 file (BigTIFF only when it would pass 4 GiB),
// chunky, one directory, strips of about 64 KiB, through a temporary file
// renamed over path.
// - pixels: 16-bit values for bytesPerSample 1 or 2 (8-bit = v * 255 / 65535,
//   truncated), floats for bytesPerSample 4 (written as IEEE floats, scaled by
//   smallest/largest as the other HDR writers do: normalise to 0..1, else
//   divide by largest, apply the transform, multiply by largest again).
// - transform: float RGB -> float RGB LittleCMS transform or null (float only).
// - compression: 0 none, 1 LZW, 2 Deflate; predictor 2 (integers) or 3 (floats).
// - option: 0 RGB (3 values a pixel), 1 one channel (1 value a pixel, MinIsBlack).
// Adds 1 to progressCurrent per row. 1 when written, else 0 with a log line.
int saveTIFF(imageSaver* saver, const QString& path, cmsHTRANSFORM transform, const void* pixels, int width,
             int height, double smallest, double largest, int bytesPerSample, int compression, int dotsPerInch,
             bool normalise, int option);

// Tests only: write BigTIFF even for small files.
void setSaveTiffForceBigTiffForTests(bool force);
