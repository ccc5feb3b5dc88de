// OpenEXR (".exr") reader and writer through the library's RGBA interface.
#pragma once

#include <QString>

#include <lcms2.h>

class imageLoader;
class imageSaver;

// Header only: the data window's size and the "chromaticities" attribute as
// eight primaries (red x, red y, green x, green y, blue x, blue y, white x,
// white y). Logs "OpenEXR image size: %d x %d\n". 1 on success, 0 when the
// file or its header cannot be read (no message).
int getOpenEXRinfo(imageLoader* loader, const QString& path, int* width, int* height,
                   double primaries[8], bool* hasPrimaries);

// Decodes the data window, whose size must be width x height, into
// interleaved float RGB; its first row lands in output row 0. +inf and NaN
// become 65504 (the largest half).
int loadOpenEXR(imageLoader* loader, const QString& path, int width, int height, float* rgb,
                float* smallest, float* largest);

// Writes RGBA halves (A = 1), PIZ, increasing Y, both windows
// (0, 0)-(width - 1, height - 1). The optional transform works on float RGBA
// pixels in place. primaries (8 values) may be null; they are written as
// "chromaticities" when both of the first two are non-zero. Writes a
// temporary file in the target folder and renames it over the target.
int saveOpenEXR(imageSaver* saver, const QString& path, cmsHTRANSFORM transform, int width,
                int height, const float* rgb, double smallest, double largest, bool normalise,
                const double* primaries);
