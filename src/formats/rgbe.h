// Radiance RGBE (".hdr") reader and writer.
#pragma once

#include <QString>

#include <lcms2.h>

class imageLoader;
class imageSaver;

// Header only: size (height from the first number of the resolution line,
// width from the second), the PRIMARIES line (red x, red y, green x, green y,
// blue x, blue y, white x, white y) and whether FORMAT is "32-bit_rle_rgbe".
// *hasPrimaries is cleared first. 1 on success, 0 otherwise (no message).
int getRadianceRGBEinfo(imageLoader* loader, const QString& path, int* width, int* height,
                        double primaries[8], bool* hasPrimaries);

// Decodes flat and run-length scanlines into interleaved float RGB
// (width x height x 3, caller-owned); width and height must be those the
// info call gave. Values use 2^(E-128), 256 times the usual Radiance scale.
int loadRadianceRGBE(imageLoader* loader, const QString& path, int width, int height, float* rgb,
                     float* smallest, float* largest);

// Writes interleaved float RGB. Each component is scaled to (v - smallest) /
// (largest - smallest) when normalising, else v / largest, passed through the
// optional float RGB -> float RGB transform, and (without normalising) scaled
// back by largest. primaries (8 values) may be null. Writes a temporary file
// in the target folder and renames it over the target when complete.
int saveRadianceRGBE(imageSaver* saver, const QString& path, cmsHTRANSFORM transform, int width,
                     int height, const float* rgb, double smallest, double largest, bool normalise,
                     const double* primaries);
