// Camera RAW through LibRaw, steered by the external decoder's option list.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <libraw/libraw_types.h>

#include <cstdint>

class imageLoader;

// Decodes the RAW file named by the last element of options (the other
// elements: decoder options, see applyRawOptions) into out16 (wins) or out8,
// width x height x 3 samples. "-D" gives the raw sensor samples, one value a
// pixel, from the margins on, black level subtracted (calibration frames).
// Otherwise the flat and dark frames (calibrationWidth x calibrationHeight
// raw samples; a negative black level means the camera's) correct the raw
// samples before demosaicing. histograms: 4 arrays of 2048 (luminance, red,
// green, blue), filled with the 8-bit output. warnings receives the texts
// for the user.
bool loadRAW_LIBRAW(imageLoader* loader, const QStringList& options, int width, int height, int calibrationWidth,
                    int calibrationHeight, double brightness, double** histograms, uint16_t* out16,
                    QString* warnings, uint8_t* out8, const uint16_t* flatFrame, int flatBlack,
                    const uint16_t* darkFrame, int darkBlack, bool flipHorizontal, bool flipVertical);

// Maps every element before the last onto params. Values are read only from
// elements before the last: an option whose values would run into it is
// ignored. "-K" stores its path in *darkFramePath and points
// params->dark_frame at it (so the array must outlive the use of params).
void applyRawOptions(const QStringList& options, libraw_output_params_t* params, bool* bayerMode,
                     QByteArray* darkFramePath);

// Flat division and dark subtraction on the raw Bayer samples in place,
// 2 x 2 blocks from the margins on; see loadRAW_LIBRAW. rawStride counts
// samples per raw row.
void applyCalibrationFrames(uint16_t* raw, int rawWidth, int rawHeight, int rawStride, int topMargin, int leftMargin,
                            int black, int white, const uint16_t* flatFrame, int flatBlack, const uint16_t* darkFrame,
                            int darkBlack, int calibrationWidth, int calibrationHeight);

// Processed interleaved RGB (8 or 16 bits a sample) of processedWidth x
// processedHeight into rows 0..processedHeight-1 of the width-wide output,
// mirrored as asked, scaled by brightness. Rows below processedHeight are
// left as they are. Histograms only for 8-bit samples into out8.
void convertProcessedRaw(const void* data, int bits, int processedWidth, int processedHeight, double brightness,
                         bool flipHorizontal, bool flipVertical, uint16_t* out16, uint8_t* out8, double** histograms);

// "LibRAW Warnings: " and the texts of LibRaw's warning bits; current when
// no bit but 0x10000 and 0x20000 is set.
QString librawWarningsText(unsigned warnings, const QString& current);
