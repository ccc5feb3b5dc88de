// The project file (".bvpx"): the older header layouts, their conversion to
// version 4 and the on-disk encoding of the headers; the version-4 header
// itself lives with the photo record (core/projectphoto.h).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/projectphoto.h"

// The first blob starts here; the bytes after the header are never written.
constexpr int64_t projectFirstBlobOffset = 65536;
constexpr int projectChunkSize = 1000000;

// ---------------------------------------------------------------- old layouts

constexpr int projectHeaderVer1Size = 9744;
// Checked against sizeof(project_header_ver_2_t) below.
constexpr int projectHeaderVer2Size = 29192;
constexpr int projectPhotoSlotsVer1 = 32;
// The photo slot count of the version 2/3 arrays. The converters clamp the file's photoSlotCount
// to it before indexing.
constexpr int projectPhotoSlotsVer2 = 100;
// A file shorter than this holds no header of any version.
constexpr int projectMinimumFileSize = 256;

// The version-1 layout has a fixed 32 photo slots and no slot counts. Its offsets come from
// natural alignment and are checked by the static_asserts below.
struct project_header_ver_1_t {
    char magic[32];
    int32_t version;
    int32_t headerSize;
    int32_t chunkSize;
    int32_t width;
    int32_t height;
    int32_t ghostMaskWidth;
    int32_t ghostMaskHeight;
    int32_t bytesPerSample;
    char photoNames[projectPhotoSlotsVer1][256];
    // One more entry than there are photo slots; copyCommon carries that last entry separately.
    uint64_t exifOffsets[projectPhotoSlotsVer1 + 1];
    uint64_t photoOffsets[projectPhotoSlotsVer1];
    double photoEVs[projectPhotoSlotsVer1];
    uint64_t layerMaskOffsets[projectLayerSlots];
    char layerNames[projectLayerSlots][32];
    uint64_t layerSettingsOffsets[projectLayerSlots];
    double layerOpacities[projectLayerSlots];
    uint8_t evSource;
    uint8_t autoAlign;
    uint8_t mergeMethod;
    uint8_t selectivity;
    uint8_t smartMergeStrength;
    uint8_t ghostRemoval;
    uint8_t options1;
    // Padding that places ghostMaskOffset at offset 9600, an 8-byte boundary.
    uint8_t reserved9599;
    uint64_t ghostMaskOffset;
    uint8_t noiseFilter;
    uint8_t noiseStrength;
    uint8_t noiseSoftness;
    uint8_t panorama;
    // This field is not in the common field list, so the version-1 codec and the conversions leave
    // it zero.
    uint8_t notCarried[100];
    uint8_t legacyByte;
    // Fills bytes 9713 to 9715, so hdrNotStored starts at 9716.
    uint8_t reserved9713[3];
    int32_t hdrNotStored;
    uint64_t hdrOffset;
    uint8_t hdrValueA[8];
    uint8_t hdrValueB[8];
};

// Versions 2 and 3 share one layout.
struct project_header_ver_2_t {
    // The magic, version, headerSize and chunkSize fields have the same offsets as in version 1.
    // From photoSlotCount on, fields shift, and photoIds is new.
    char magic[32];
    int32_t version;
    int32_t headerSize;
    int32_t chunkSize;
    // Both counts are read from the file and may reach 255; the converters clamp them to the array
    // sizes.
    uint8_t photoSlotCount;
    uint8_t layerSlotCount;
    // Pads bytes 46 and 47, so width starts at 48.
    uint8_t reserved46[2];
    int32_t width;
    int32_t height;
    int32_t ghostMaskWidth;
    int32_t ghostMaskHeight;
    int32_t bytesPerSample;
    char photoNames[projectPhotoSlotsVer2][256];
    // The names end at 25668; these 4 bytes align exifOffsets to 25672.
    uint8_t reserved25668[4];
    uint64_t exifOffsets[projectPhotoSlotsVer2 + 1];
    uint64_t photoOffsets[projectPhotoSlotsVer2];
    double photoEVs[projectPhotoSlotsVer2];
    // The converters rewrite these as 1..n, so ids read from an older file do not survive.
    int32_t photoIds[projectPhotoSlotsVer2];
    uint64_t layerMaskOffsets[projectLayerSlots];
    char layerNames[projectLayerSlots][32];
    uint64_t layerSettingsOffsets[projectLayerSlots];
    double layerOpacities[projectLayerSlots];
    uint8_t evSource;
    uint8_t autoAlign;
    uint8_t mergeMethod;
    uint8_t selectivity;
    uint8_t smartMergeStrength;
    uint8_t ghostRemoval;
    uint8_t options1;
    uint8_t reserved29047;
    uint64_t ghostMaskOffset;
    uint8_t noiseFilter;
    uint8_t noiseStrength;
    uint8_t noiseSoftness;
    uint8_t panorama;
    // The converters map value 1 to 5 when moving to a later version.
    uint8_t lensCorrectionKind;
    uint8_t notCarried[2]; // version 3 only
    // Fills bytes 29063 to 29159, so legacyByte sits at 29160.
    uint8_t reserved29063[97];
    uint8_t legacyByte;
    uint8_t reserved29161[3];
    int32_t hdrNotStored;
    uint64_t hdrOffset;
    uint8_t hdrValueA[8];
    uint8_t hdrValueB[8];
};
using project_header_ver_3_t = project_header_ver_2_t;

// The encoder writes at offsetof positions, so these checks also fix the on-disk offsets. For
// example, version-1 photoNames sits at 64: the 32-byte magic plus eight 4-byte integers.
static_assert(sizeof(project_header_ver_1_t) == projectHeaderVer1Size, "header size");
static_assert(offsetof(project_header_ver_1_t, photoNames) == 64, "layout");
static_assert(offsetof(project_header_ver_1_t, exifOffsets) == 8256, "layout");
static_assert(offsetof(project_header_ver_1_t, photoOffsets) == 8520, "layout");
static_assert(offsetof(project_header_ver_1_t, photoEVs) == 8776, "layout");
static_assert(offsetof(project_header_ver_1_t, layerMaskOffsets) == 9032, "layout");
static_assert(offsetof(project_header_ver_1_t, layerNames) == 9112, "layout");
static_assert(offsetof(project_header_ver_1_t, layerSettingsOffsets) == 9432, "layout");
static_assert(offsetof(project_header_ver_1_t, layerOpacities) == 9512, "layout");
static_assert(offsetof(project_header_ver_1_t, evSource) == 9592, "layout");
static_assert(offsetof(project_header_ver_1_t, ghostMaskOffset) == 9600, "layout");
static_assert(offsetof(project_header_ver_1_t, noiseFilter) == 9608, "layout");
static_assert(offsetof(project_header_ver_1_t, legacyByte) == 9712, "layout");
static_assert(offsetof(project_header_ver_1_t, hdrNotStored) == 9716, "layout");
static_assert(offsetof(project_header_ver_1_t, hdrOffset) == 9720, "layout");
static_assert(offsetof(project_header_ver_1_t, hdrValueB) == 9736, "layout");
// The same checks for the version 2/3 layout, including lensCorrectionKind at 29060.
static_assert(sizeof(project_header_ver_2_t) == projectHeaderVer2Size, "header size");
static_assert(offsetof(project_header_ver_2_t, width) == 48, "layout");
static_assert(offsetof(project_header_ver_2_t, photoNames) == 68, "layout");
static_assert(offsetof(project_header_ver_2_t, exifOffsets) == 25672, "layout");
static_assert(offsetof(project_header_ver_2_t, photoOffsets) == 26480, "layout");
static_assert(offsetof(project_header_ver_2_t, photoEVs) == 27280, "layout");
static_assert(offsetof(project_header_ver_2_t, photoIds) == 28080, "layout");
static_assert(offsetof(project_header_ver_2_t, layerMaskOffsets) == 28480, "layout");
static_assert(offsetof(project_header_ver_2_t, layerNames) == 28560, "layout");
static_assert(offsetof(project_header_ver_2_t, layerSettingsOffsets) == 28880, "layout");
static_assert(offsetof(project_header_ver_2_t, layerOpacities) == 28960, "layout");
static_assert(offsetof(project_header_ver_2_t, evSource) == 29040, "layout");
static_assert(offsetof(project_header_ver_2_t, ghostMaskOffset) == 29048, "layout");
static_assert(offsetof(project_header_ver_2_t, noiseFilter) == 29056, "layout");
static_assert(offsetof(project_header_ver_2_t, lensCorrectionKind) == 29060, "layout");
static_assert(offsetof(project_header_ver_2_t, legacyByte) == 29160, "layout");
static_assert(offsetof(project_header_ver_2_t, hdrNotStored) == 29164, "layout");
static_assert(offsetof(project_header_ver_2_t, hdrOffset) == 29168, "layout");
static_assert(offsetof(project_header_ver_2_t, hdrValueB) == 29184, "layout");

// Each fills a zeroed destination from the source; a converted header keeps
// its file's version number.
void convertHeaderVer1To2(const project_header_ver_1_t* src, project_header_ver_2_t* dst);
// Source and destination are the same type here, since version 3 is an alias of version 2.
void convertHeaderVer2To3(const project_header_ver_2_t* src, project_header_ver_3_t* dst);
// The destination takes the version-4 header size and slot count, and its new fields are left
// zero.
void convertHeaderVer3To4(const project_header_ver_3_t* src, project_header_ver_4_t* dst);

// The on-disk bytes of a version-4 header (little-endian, field by field),
// and back. The decoders take exactly the layout's size.
void encodeProjectHeader(const project_header_ver_4_t& h, unsigned char out[projectHeaderVer4Size]);
// Reads every field of the version-4 list from its layout offset into a zeroed record.
void decodeProjectHeaderVer4(const unsigned char* in, project_header_ver_4_t* h);
// Reads only the common fields.
void decodeProjectHeaderVer1(const unsigned char* in, project_header_ver_1_t* h);
// Reads the version 2/3 list, including notCarried.
void decodeProjectHeaderVer2(const unsigned char* in, project_header_ver_2_t* h);
// The output has the version-1 size, with unlisted bytes zero.
void encodeProjectHeaderVer1(const project_header_ver_1_t& h, unsigned char out[projectHeaderVer1Size]);
// The output has the version-2 size, with reserved bytes zero.
void encodeProjectHeaderVer2(const project_header_ver_2_t& h, unsigned char out[projectHeaderVer2Size]);
