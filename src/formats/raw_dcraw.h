// Camera RAW through the external raw decoder "dcraw", run as a child process.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

class QImage;
class imageLoader;
struct exifInfo_t;

// The decoder: beside the executable, else on PATH (see findExternalProgram).
QString dcrawProgramPath();

// Runs the decoder with exactly these arguments and returns its standard
// output; empty when it cannot start, exits non-zero or does not finish
// within the limit (then it is killed). Each failure is logged.
QByteArray runDCRAW(imageLoader* loader, const QStringList& arguments);

// Size (and half size when both half outputs are given) and metadata from
// "-v -i"; false for a file whose raw data reach past its end. Fills model,
// date, focal length, ISO, f-number and exposure of info and the multiplier
// records that are given; imageCount is 1.
bool getRAWinfo_DCRAW(imageLoader* loader, const QString& path, int* width, int* height, int* halfWidth,
                      int* halfHeight, exifInfo_t* info, double daylightMultipliers[3],
                      double cameraMultipliers[3], bool halfSize, bool rotate, int* imageCount);

// Decodes with the option list (last element: the RAW path; "-c" needed)
// into out16 (wins) or out8, width x height x 3 samples, scaled by brightness.
// A file whose raw data reach past its end is refused before the decoder
// runs (it would fill the rest with zeros and succeed), with the damaged-file
// text in warnings.
bool loadRAW_DCRAW(imageLoader* loader, const QStringList& options, int width, int height, double brightness,
                   uint16_t* out16, uint8_t* out8, QString* warnings = nullptr);

// The camera's embedded preview, unscaled; shot counts from 1.
bool getThumbFromRAW_DCRAW(imageLoader* loader, const QString& path, QImage* image, int shot);

// The decoder's version from the usage text it prints when started without
// arguments: the rest of the first line holding `Raw photo decoder "dcraw" v`
// among the first five lines of a text of more than five lines; "?" when it
// cannot be started, does not finish within the limit (it is killed then)
// or prints no such line.
QString getDcrawVersion();
// The version in a usage text, as getDcrawVersion reads it ("?" for none).
QString dcrawVersionFromUsage(const QByteArray& output);

// A grey box ("-A" left, top, width, height) reaching past the left or top
// edge keeps only its part inside: a negative left or top becomes 0 and the
// width or height shrinks alike (not below 0). The decoders read the values
// as unsigned and would sample nothing.
inline void clampRawGreyBox(int box[4])
{
    for (int k = 0; k < 2; ++k) {
        if (box[k] < 0) {
            box[k + 2] += box[k];
            box[k] = 0;
        }
        if (box[k + 2] < 0)
            box[k + 2] = 0;
    }
}

// Tests only: the decoder program ("" = the normal lookup) and the wait
// limit in ms (0 = the normal 30000).
void setDcrawProgramForTests(const QString& program);
void setDcrawTimeoutForTests(int milliseconds);
