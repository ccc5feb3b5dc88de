// The photo record of a project file (".bvpx"): which photo slot of which
// file a photo is loaded from, with the file's version-4 header as it lies on
// disk. Every photo record of the processing project embeds one.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr int projectHeaderVer4Size = 57592;
constexpr int projectPhotoSlotsVer4 = 200;
constexpr int projectLayerSlots = 10;

// Written to disk byte for byte (little-endian host); zero every field first
// (`project_header_ver_4_t h{};`) so text tails and reserved bytes are zero.
struct project_header_ver_4_t {
    char magic[32];            // "Brivalo 3 project", NUL, zeros
    int32_t version;           // 4 (a converted header keeps its file's version)
    int32_t headerSize;        // 57592
    int32_t chunkSize;         // 1000000
    uint8_t photoSlotCount;    // 200
    uint8_t layerSlotCount;    // 10
    uint8_t reserved46[2];
    int32_t width;
    int32_t height;
    int32_t ghostMaskWidth;    // 0 unless the input photos are embedded
    int32_t ghostMaskHeight;
    int32_t bytesPerSample;    // 2
    char photoNames[projectPhotoSlotsVer4][256]; // empty name = free slot
    uint8_t reserved51268[4];
    uint64_t exifOffsets[projectPhotoSlotsVer4 + 1];
    uint64_t photoOffsets[projectPhotoSlotsVer4];
    double photoEVs[projectPhotoSlotsVer4];      // the stored HDR image's (else the strip's)
    int32_t photoIds[projectPhotoSlotsVer4];     // (id mod 200) + 1
    uint64_t layerMaskOffsets[projectLayerSlots];
    char layerNames[projectLayerSlots][32];
    uint64_t layerSettingsOffsets[projectLayerSlots];
    double layerOpacities[projectLayerSlots];
    uint8_t evSource;          // 1 EXIF, 2 EXIF AEB, 3 Auto, 0 by hand
    uint8_t autoAlign;
    uint8_t mergeMethod;       // 0 True HDR, 1 Smart Merge, 2 Stack
    uint8_t selectivity;
    uint8_t smartMergeStrength;
    uint8_t ghostRemoval;
    uint8_t options1;          // always 1
    uint8_t reserved57447;
    uint64_t ghostMaskOffset;
    uint8_t noiseFilter;
    uint8_t noiseStrength;
    uint8_t noiseSoftness;
    uint8_t panorama;
    uint8_t lensCorrectionKind;
    uint8_t haloReduction;
    uint8_t defringe;
    uint8_t rejectBrightest;
    uint8_t rejectDarkest;
    uint8_t noiseColors;
    // 1: the stored HDR image is not up to date with the strip (an EV changed
    // or a photo unticked since its merge); 0 in files of older versions,
    // which ignore it.
    uint8_t hdrStale;
    uint8_t reserved57467[5];
    // The strip's EVs and ticks where they are not the header's (see
    // projectio.h); 0 for none.
    uint64_t stripValuesOffset;
    uint8_t reserved57480[80];
    uint8_t legacyByte;
    uint8_t reserved57561[3];
    int32_t hdrNotStored;
    uint64_t hdrOffset;
    uint8_t hdrValueA[8];      // kept with the project's HDR image, stored as they are
    uint8_t hdrValueB[8];
};

static_assert(std::is_trivially_copyable<project_header_ver_4_t>::value, "header is written as raw bytes");
static_assert(sizeof(project_header_ver_4_t) == projectHeaderVer4Size, "header size");
static_assert(offsetof(project_header_ver_4_t, version) == 32, "layout");
static_assert(offsetof(project_header_ver_4_t, photoSlotCount) == 44, "layout");
static_assert(offsetof(project_header_ver_4_t, width) == 48, "layout");
static_assert(offsetof(project_header_ver_4_t, bytesPerSample) == 64, "layout");
static_assert(offsetof(project_header_ver_4_t, photoNames) == 68, "layout");
static_assert(offsetof(project_header_ver_4_t, exifOffsets) == 51272, "layout");
static_assert(offsetof(project_header_ver_4_t, photoOffsets) == 52880, "layout");
static_assert(offsetof(project_header_ver_4_t, photoEVs) == 54480, "layout");
static_assert(offsetof(project_header_ver_4_t, photoIds) == 56080, "layout");
static_assert(offsetof(project_header_ver_4_t, layerMaskOffsets) == 56880, "layout");
static_assert(offsetof(project_header_ver_4_t, layerNames) == 56960, "layout");
static_assert(offsetof(project_header_ver_4_t, layerSettingsOffsets) == 57280, "layout");
static_assert(offsetof(project_header_ver_4_t, layerOpacities) == 57360, "layout");
static_assert(offsetof(project_header_ver_4_t, evSource) == 57440, "layout");
static_assert(offsetof(project_header_ver_4_t, ghostMaskOffset) == 57448, "layout");
static_assert(offsetof(project_header_ver_4_t, noiseFilter) == 57456, "layout");
static_assert(offsetof(project_header_ver_4_t, lensCorrectionKind) == 57460, "layout");
static_assert(offsetof(project_header_ver_4_t, noiseColors) == 57465, "layout");
static_assert(offsetof(project_header_ver_4_t, hdrStale) == 57466, "layout");
static_assert(offsetof(project_header_ver_4_t, stripValuesOffset) == 57472, "layout");
static_assert(offsetof(project_header_ver_4_t, legacyByte) == 57560, "layout");
static_assert(offsetof(project_header_ver_4_t, hdrNotStored) == 57564, "layout");
static_assert(offsetof(project_header_ver_4_t, hdrOffset) == 57568, "layout");
static_assert(offsetof(project_header_ver_4_t, hdrValueA) == 57576, "layout");
static_assert(offsetof(project_header_ver_4_t, hdrValueB) == 57584, "layout");

// One photo to be loaded from a project file; zero and empty for an ordinary
// photo (every photo record embeds one).
struct bvpx_imageData_t {
    int32_t index = 0;          // photo slot in the header
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerSample = 0;
    QString projectFile;        // path of the project file
    bool embedded = false;      // the header's ghostMaskWidth is not 0
    project_header_ver_4_t header{};
};
