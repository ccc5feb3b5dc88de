// Camera RAW through LibRaw, steered by the external decoder's option list.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <libraw/libraw_types.h>

#include <cstdint>

class LibRaw;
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

// LibRaw's version text without "-Release", "-WorkInProgress" read "b"
// ("0.20.2-Release" -> "0.20.2").
QString librawVersionText(const QString& version);
QString getLibrawVersion();

// "LibRAW Warnings: " and the texts of LibRaw's warning bits; current when
// no bit but 0x10000 and 0x20000 is set.
QString librawWarningsText(unsigned warnings, const QString& current);

// Where the raw image's data ends in a TIFF-based RAW file (DNG, NEF, CR2,
// ARW, PEF, ORF, RW2 and the like): the end of the furthest strip or tile of
// the directory (IFD chain or SubIFDs) whose data starts at dataOffset. 0
// when the file is not TIFF-based or no directory starts there.
uint64_t tiffRawDataEnd(const uint8_t* data, uint64_t size, uint64_t dataOffset);

// Counts LibRaw's data errors (corrupt data, unexpected end of file) of one
// instance once installed; LibRaw's own handler only prints them.
struct librawDataErrors_t {
    int count = 0;
    int offset = 0; // of the last one; -1 for the end of the file
    void install(LibRaw& raw);
};

// After open_file: true when the file is long enough for the raw data LibRaw
// is about to read (it starts inside the file and, for TIFF-based files,
// every strip or tile of the raw image lies inside it). Otherwise logs the
// lengths with name and returns false: a cut file must not decode into an
// image of whatever memory held.
bool librawFileLengthPlausible(LibRaw& raw, const QString& path, const char* name);

// The same check for another decoder (the external "dcraw"), from the path
// alone: false (logged with name) when LibRaw reads the file's layout and
// finds it cut or damaged; true when the data lie inside the file or LibRaw
// cannot read the layout (the decoder decides then).
bool rawFileLengthPlausible(const QString& path, const char* name);

// The user's text for a damaged or cut RAW file.
QString librawDamagedFileWarning();
