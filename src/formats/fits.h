// FITS reader: header cards, metadata, and the data with calibration,
// stretch, white balance, flips and preview histograms.
#pragma once

#include <QString>

#include <cstdint>

class imageLoader;
struct exifInfo_t;

// Reads the primary header. Every output may be null; width and height are
// written only when both are given. dataOffset is where the data begins.
// info (when given) gets exposure, ISO, f-number, focal length, date, maker
// (TELESCOP) and model (INSTRUME); other fields stay as they were.
// False with a "getFITSinfo: ..." log line for unsupported files, silently
// when the file cannot be opened or ends inside the header.
bool getFITSinfo(imageLoader* loader, const QString& path, int* width, int* height, int64_t* dataOffset,
                 int* channels, int* bitsPerSample, exifInfo_t* info);

// Decodes the data into out: width x height x 3 (interleaved RGB), or width x
// height for a one-channel file with singleChannel. dark and flat (or null)
// are width x height x 3 in the file's orientation. t = ((w / 65535)^gamma -
// black) / (1 - white - black), clamped, times the white-balance multiplier
// (three-channel files), output trunc(t * 65535). histograms (or null) are four
// arrays of 2048 doubles: luminance, red, green, blue. mono (or null) tells
// whether the file has one channel. False when the header is unusable, the
// file cannot be read or memory runs out.
bool loadFITS(imageLoader* loader, const QString& path, int width, int height, uint16_t* out,
              bool singleChannel, double blackPoint, double whitePoint, double gammaExponent,
              const uint16_t* dark, const uint16_t* flat, double** histograms, exifInfo_t* info,
              const double* whiteBalance, bool* mono, bool flipHorizontal, bool flipVertical);
