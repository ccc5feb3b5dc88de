// Writing and reading project files without widgets: the writer works from a
// snapshot taken on the GUI thread, the reader validates every size and
// offset before it allocates or seeks.
#pragma once

#include "core/tonemap/tmsettings.h"
#include "presets/projectfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

// Largest settings blob the reader accepts.
constexpr uint64_t projectMaxSettingsBlob = 16ull * 1024 * 1024;
constexpr int projectMaxSide = 65535;

// The generate-HDR and panel options stored in the header.
struct projectOptions_t {
    uint8_t evSource = 0;
    uint8_t autoAlign = 0;
    uint8_t mergeMethod = 0;
    uint8_t selectivity = 0;
    uint8_t smartMergeStrength = 0;
    uint8_t ghostRemoval = 0;
    uint8_t noiseFilter = 0;
    uint8_t noiseStrength = 0;
    uint8_t noiseSoftness = 0;
    uint8_t noiseColors = 0;
    uint8_t panorama = 0;
    uint8_t lensCorrectionKind = 0;
    uint8_t haloReduction = 0;
    uint8_t defringe = 0;
    uint8_t rejectBrightest = 0;
    uint8_t rejectDarkest = 0;
};

void setProjectOptions(project_header_ver_4_t* h, const projectOptions_t& o);
projectOptions_t projectOptionsOf(const project_header_ver_4_t& h);

struct projectSavePhoto_t {
    QString path;             // the photo's file path (only its name is stored)
    bool fineQuantisation = false; // RAW or 2 bytes per sample: keep 12 bits, else 10
    double ev = 0.0;          // the EV a merge takes (relative to the reference photo)
    double mergedEV = 0.0;    // the EV the HDR image was merged from (read when hdrStale)
    double shownEV = 0.0;     // the EV the strip shows
    bool ticked = true;       // the strip's box: the photo takes part in a merge
    int id = 0;
    QString carrierPath;      // metadata carrier to embed and delete; empty when none
};

struct projectSaveLayer_t {
    bool inUse = false;       // layer 0 is always stored
    QString name;
    double opacity = 1.0;
    tmSettings_t settings;
    const uint8_t* mask = nullptr; // width x height bytes (layers 1..9)
};

struct projectSaveSnapshot_t {
    QString fileName;
    int width = 0;
    int height = 0;
    bool embedPhotos = true;
    bool embedHdr = false;
    QList<projectSavePhoto_t> photos;
    // Fills width x height x 3 samples of photo i; false when it cannot be read.
    std::function<bool(int i, uint16_t* samples)> readPhoto;
    const uint8_t* ghostMask = nullptr;
    int ghostMaskWidth = 0;
    int ghostMaskHeight = 0;
    projectOptions_t options;
    projectSaveLayer_t layers[projectLayerSlots];
    const float* hdrImage = nullptr; // width x height x 3
    // The HDR image no longer matches the strip: with it embedded, the
    // header's EVs are those it was merged from and the strip's go beside.
    bool hdrStale = false;
    uint8_t hdrValueA[8] = {};
    uint8_t hdrValueB[8] = {};
    bool progress = false;   // count the photo and HDR bytes in progressCurrent
    int threads = 0;         // compression threads; 0: the "CoreCount" setting
};

// The stored form of a name: trailing "-bvpx" removed (photos), UTF-8 cut to
// at most maxBytes at a character boundary.
QByteArray projectStoredName(const QString& name, int maxBytes, bool stripBvpx);
// A stored photo name made safe for display and for "-bvpx" paths: no
// folders, separators or control characters; "" for nothing usable.
QString projectSafePhotoName(const char* field, int fieldSize);

// Writes the whole file through a temporary file beside it, renamed over the
// target only when complete. False (logged) on any failure; the target is
// then untouched. The header describes the HDR image stored with it; when
// the strip has changed since its merge (an EV, a photo unticked), or a photo
// is unticked, the strip's values are stored beside the header and hdrStale
// says whether the image is out of date. Readers that know neither field
// take the header's EVs with the image, which match.
bool writeProjectFile(const projectSaveSnapshot_t& snapshot);

// Test hook: when set, the writer fails once this many blobs were written.
void setProjectWriteFailureForTests(int afterBlobs);

enum projectHeaderResult_t {
    projectHeaderOk = 0,
    projectHeaderTooShort = 1,   // fewer than 256 bytes
    projectHeaderUnsupported = 2 // bad version, size or values (logged)
};

// Reads, converts and validates the header of an open file of fileSize bytes.
// EVs, opacities and HDR values that are not finite take their defaults (logged).
projectHeaderResult_t readProjectHeader(FILE* file, int64_t fileSize, project_header_ver_4_t* header);

// The load requests and "-bvpx" names of the used photo slots.
void projectLoadRequests(const project_header_ver_4_t& header, const QString& fileName,
                         QList<bvpx_imageData_t>* list, QStringList* names);

// A compressed blob at offset: exactly expected bytes into dest. False when
// the offset lies outside the file or the chunks are bad.
bool readProjectBlob(FILE* file, int64_t fileSize, uint64_t offset, const project_header_ver_4_t& header,
                     void* dest, uint64_t expected, int threads = 0);

// A length-prefixed settings blob. 0 ok; 1 seek failed; 2 size bad or
// unreadable; 3 bytes unreadable (the failing step of the log lines).
int readProjectSettingsBlob(FILE* file, int64_t fileSize, uint64_t offset, QByteArray* bytes);

// The strip's value of one photo slot.
struct projectStripValue_t {
    double ev = 0.0;
    bool ticked = true;
};
// The strip's values stored beside the header, slot by slot. False when the
// file has none; stored values that are unreadable or do not fit the header
// are logged and read as none (the header's EVs, every photo ticked).
bool readProjectStripValues(FILE* file, int64_t fileSize, const project_header_ver_4_t& header,
                            std::vector<projectStripValue_t>* values);
// The stored form of the strip's values: per slot the EV (8 bytes,
// little-endian double) and 1 or 0 for ticked.
QByteArray projectStripValuesBytes(const std::vector<projectStripValue_t>& values);
constexpr int projectStripValueSize = 9;

int64_t projectFileSize(FILE* file);
