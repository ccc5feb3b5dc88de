// The record of one photo of the processing project.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "formats/exif.h"
#include "formats/exiftool.h"
#include "core/projectphoto.h"

class QImage;
class QTemporaryFile;

constexpr int imageInfoHistogramCount = 8;
constexpr int imageInfoHistogramBytes = 32768;
constexpr int imageInfoTempSlots = 4;
// Identifier of the project's HDR record.
constexpr int hdrRecordId = 65535;

// Copies alias the same buffers and files: only the project's release
// operations (removePhoto, cleanupProject) free them, once per photo. The
// destructor releases the strings and the string list only.
struct imageInfo_t {
    int id = -1;
    int resizeFactor = 0;
    bool autoRotate = false;
    bvpx_imageData_t projectData{};
    int format = 0;
    QString path;
    QString profilePath;
    QStringList rawArgs;
    exifInfo_t exif{};
    exiftoolInfo_t toolInfo{};
    QImage* thumbnail = nullptr;
    double brightness = 0.0;
    int brightnessRank = 0;
    uint16_t* preview16 = nullptr;
    bool isRaw = false;
    bool isFits = false;
    bool isHdr = false;
    bool hdrGenerated = false;
    double exifEV = 0.0;
    double aebEV = 0.0;
    double ev = 0.0;
    double evLn = 0.0;
    double mergeOffset = 0.0;
    double evShown = 0.0;
    double autoEV = 0.0;
    bool inUse = false;
    uint8_t* histograms[imageInfoHistogramCount] = {};
    bool denoiseFlag = false;
    double wbDaylight[3] = {};
    double wbCamera[3] = {};
    int halfWidth = 0;
    int halfHeight = 0;
    double* mergeBuffer = nullptr; // 65536 doubles
    uint16_t mergeLow = 0;
    uint16_t mergeHigh = 0;
    uint8_t* preview8 = nullptr;
    QColor color;
    bool previewFlags[2] = {};
    int depthClass = 0;
    QTemporaryFile* tempFiles[imageInfoTempSlots] = {};
    // The size the file decodes to, set by preparation; larger than the
    // project's when the photo was accepted within the size allowance.
    int fileWidth = 0;
    int fileHeight = 0;
    // Set by the automatic stages before a merge for a photo they had to
    // leave as it was (no supported alignment fit; no correction data for
    // its lens), also when the other photos were aligned or corrected.
    bool notAligned = false;
    bool notLensCorrected = false;

    imageInfo_t();
    imageInfo_t(const imageInfo_t& other) = default;
    imageInfo_t& operator=(const imageInfo_t& other) = default;
    // Exchanges the three strings with the source and takes its string list;
    // the source keeps its pointers, so both then refer to the same buffers.
    imageInfo_t& operator=(imageInfo_t&& other) noexcept;
    ~imageInfo_t() = default;

    // The photo's code in the ghost mask: (id mod 200) + 1, 1..200.
    int ghostMaskCode() const;
};
