// The photo information record and the program's own TIFF/EXIF directory reader.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ctime>

class imageLoader;

// Structure of a TIFF file and the capture data of a photo. The two strip
// arrays are calloc'ed by the directory walk; the holder frees them once
// (freeExifStrips).
struct exifInfo_t {
    uint8_t bigTiff;
    uint64_t width;
    uint64_t height;
    uint32_t bitsPerSample;
    int32_t compression;
    uint32_t samplesPerPixel;
    uint32_t rowsPerStrip;
    uint32_t predictor;
    uint32_t stripCount;
    uint64_t* stripOffsets;
    uint64_t* stripByteCounts;
    uint8_t bigEndian;
    char make[32];
    char model[40];
    char dateTime[32];
    float fNumber;
    float flashExposureComp;
    float focalLength;
    float exposureTime;
    int32_t exposureTimeNum;
    uint32_t exposureTimeDen;
    float exposureBias;
    int32_t orientation;
    int32_t whiteBalance;
    int32_t exposureMode;
    int32_t meteringMode;
    int32_t lightSource;
    int32_t exposureProgram;
    int32_t iso;
    float focalLength35mm;
    float sensorWidth;
    float focalPlaneUnit;
    float focalPlaneXResolution;
    int32_t exifImageWidth;
};

// Bytes per value of the EXIF number formats 0..18; 19 and above are illegal.
extern const int exifFormatSize[19];

// Frees both strip arrays (once) and clears the pointers and the count.
void freeExifStrips(exifInfo_t* info);

// Scans a JPEG file's segments and parses every APP1 "Exif\0\0" block into
// info (not zero-filled first). True when the scan reached the start of scan.
bool readJpegExif(const QString& path, exifInfo_t* info);
bool getExifFromFile(imageLoader* loader, const QString& path, exifInfo_t* info);

// What the TIFF readers need beyond the record.
struct tiffLayout_t {
    uint32_t stripByteCountEntries = 0; // values of StripByteCounts
    bool directoryRead = false;         // the first directory was walked
    // ImageWidth or ImageLength of the first directory repeated, or not one
    // SHORT/LONG/LONG8 value below 2^31: the image has no trustworthy size.
    bool badSize = false;
};

// data points at "II"/"MM", length bytes are readable from there. A record
// that already holds an orientation or a date (an earlier EXIF block) keeps
// them. The date is DateTimeOriginal, else DateTimeDigitized, else DateTime.
void parseTiffHeader(const uint8_t* data, uint64_t length, exifInfo_t* info, bool zeroFill,
                     tiffLayout_t* layout = nullptr);
// Walks one directory; every offset in it counts from base (the TIFF header).
void parseExifDirectory(const uint8_t* directory, const uint8_t* base, uint64_t length, int nesting,
                        exifInfo_t* info);

int64_t exifIntValue(const exifInfo_t* info, const uint8_t* value, int format);
double exifRealValue(const exifInfo_t* info, const uint8_t* value, int format, int64_t* numerator,
                     int64_t* denominator);

// "YYYY:MM:DD HH:MM:SS", the date form ExifTool writes, from an EXIF date, an
// ISO date ("2004-06-09T16:02:35") or ctime's text ("Wed Jun  9 16:02:35
// 2004"); empty when the text is none of these.
QByteArray exifDateText(const char* text);
// The same form of t in local time.
QByteArray exifDateFromTime(time_t t);

const char* whiteBalanceName(int value);
const char* lightSourceName(int value);
const char* exposureProgramName(int value);
