/*
 * Converts project-file headers between older layouts and the version-4 layout, and encodes each
 * layout to and from bytes. put and get write or read one value little-endian at a byte pointer,
 * and the field-list macros name each layout's stored fields. Encoders and decoders place every
 * listed field at its struct offset, so the byte image matches the layout whatever the host's byte
 * order. Fields left out of a list stay zero on both sides. The converters zero the destination,
 * copy the shared fields through copyCommon with slot counts clamped to the arrays, then set the
 * header size, slot counts, photo ids and lens kind.
 */
#include "presets/projectfile.h"

#include <cstring>

namespace {

// Little-endian field codecs; arrays element by element, text as bytes.
void put(unsigned char* p, char v) { *p = (unsigned char)v; }
void put(unsigned char* p, uint8_t v) { *p = v; }
// Writes the low `bytes` bytes of v, least significant first; for example, 0x0102 with 4 bytes
// gives 02 01 00 00.
void putU(unsigned char* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}
// The cast to uint32_t stores the two's-complement bits, so -1 becomes FF FF FF FF.
void put(unsigned char* p, int32_t v) { putU(p, uint32_t(v), 4); }
void put(unsigned char* p, uint64_t v) { putU(p, v, 8); }
// A double is stored as its raw 64-bit pattern, moved through memcpy.
void put(unsigned char* p, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    putU(p, bits, 8);
}
// Array elements sit at a stride of sizeof(T), as in the struct. A two-dimensional char array
// recurses by rows; for example, photoNames[32][256] writes 32 rows of 256 bytes.
template <typename T, size_t N>
void put(unsigned char* p, const T (&a)[N])
{
    for (size_t i = 0; i < N; ++i)
        put(p + i * sizeof(T), a[i]);
}

void get(const unsigned char* p, char& v) { v = (char)*p; }
void get(const unsigned char* p, uint8_t& v) { v = *p; }
// Rebuilds a value from `bytes` little-endian bytes, the inverse of putU.
uint64_t getU(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}
// Going through uint32_t restores the sign; for example, FF FF FF FF reads back as -1.
void get(const unsigned char* p, int32_t& v) { v = int32_t(uint32_t(getU(p, 4))); }
void get(const unsigned char* p, uint64_t& v) { v = getU(p, 8); }
void get(const unsigned char* p, double& v)
{
    const uint64_t bits = getU(p, 8);
    std::memcpy(&v, &bits, 8);
}
// Mirrors the array put, element by element at the same stride.
template <typename T, size_t N>
void get(const unsigned char* p, T (&a)[N])
{
    for (size_t i = 0; i < N; ++i)
        get(p + i * sizeof(T), a[i]);
}

// Fields shared by every version, by name.
#define PROJECT_COMMON_FIELDS(F)                                                                                       \
    F(magic) F(version) F(headerSize) F(chunkSize) F(width) F(height) F(ghostMaskWidth) F(ghostMaskHeight)            \
    F(bytesPerSample) F(photoNames) F(exifOffsets) F(photoOffsets) F(photoEVs) F(layerMaskOffsets) F(layerNames)      \
    F(layerSettingsOffsets) F(layerOpacities) F(evSource) F(autoAlign) F(mergeMethod) F(selectivity)                 \
    F(smartMergeStrength) F(ghostRemoval) F(options1) F(ghostMaskOffset) F(noiseFilter) F(noiseStrength)            \
    F(noiseSoftness) F(panorama) F(legacyByte) F(hdrNotStored) F(hdrOffset) F(hdrValueA) F(hdrValueB)

// Version 2/3 adds the slot counts, photo ids, lens kind and the two notCarried bytes to the
// common list. Reserved fields are absent, so they encode as zeros and decode as zeros.
#define PROJECT_V2_FIELDS(F) PROJECT_COMMON_FIELDS(F) F(photoSlotCount) F(layerSlotCount) F(photoIds) F(lensCorrectionKind) F(notCarried)

// The version-4 list adds its own fields after the slot data. notCarried is not among them, so it
// is neither written nor read in version 4.
#define PROJECT_V4_FIELDS(F)                                                                                           \
    PROJECT_COMMON_FIELDS(F) F(photoSlotCount) F(layerSlotCount) F(photoIds) F(lensCorrectionKind) F(haloReduction)    \
    F(defringe) F(rejectBrightest) F(rejectDarkest) F(noiseColors) F(hdrStale) F(stripValuesOffset)

// Copies only fields that both layouts name, up to the given slot counts. Photo names are copied
// as whole 256-byte rows and layer names as 32-byte rows. headerSize is not copied, so each caller
// sets its own.
template <typename Dst, typename Src>
void copyCommon(const Src* src, Dst* dst, int photoSlots, int layerSlots)
{
    std::memcpy(dst->magic, src->magic, sizeof(dst->magic));
    dst->version = src->version;
    dst->chunkSize = src->chunkSize;
    dst->width = src->width;
    dst->height = src->height;
    dst->ghostMaskWidth = src->ghostMaskWidth;
    dst->ghostMaskHeight = src->ghostMaskHeight;
    dst->bytesPerSample = src->bytesPerSample;
    for (int i = 0; i < photoSlots; ++i) {
        std::memcpy(dst->photoNames[i], src->photoNames[i], 256);
        dst->exifOffsets[i] = src->exifOffsets[i];
        dst->photoOffsets[i] = src->photoOffsets[i];
        dst->photoEVs[i] = src->photoEVs[i];
    }
    // The exif array holds one more entry than there are photo slots. That extra last entry is
    // carried from the source's end to the destination's end, for example from index 32 in version
    // 1 to index 100 in version 2.
    constexpr int srcLast = int(sizeof(src->exifOffsets) / sizeof(src->exifOffsets[0])) - 1;
    constexpr int dstLast = int(sizeof(dst->exifOffsets) / sizeof(dst->exifOffsets[0])) - 1;
    dst->exifOffsets[dstLast] = src->exifOffsets[srcLast];
    for (int j = 0; j < layerSlots; ++j) {
        std::memcpy(dst->layerNames[j], src->layerNames[j], 32);
        dst->layerMaskOffsets[j] = src->layerMaskOffsets[j];
        dst->layerSettingsOffsets[j] = src->layerSettingsOffsets[j];
        dst->layerOpacities[j] = src->layerOpacities[j];
    }
    dst->evSource = src->evSource;
    dst->autoAlign = src->autoAlign;
    dst->mergeMethod = src->mergeMethod;
    dst->selectivity = src->selectivity;
    dst->smartMergeStrength = src->smartMergeStrength;
    dst->ghostRemoval = src->ghostRemoval;
    dst->options1 = src->options1;
    dst->ghostMaskOffset = src->ghostMaskOffset;
    dst->noiseFilter = src->noiseFilter;
    dst->noiseStrength = src->noiseStrength;
    dst->noiseSoftness = src->noiseSoftness;
    dst->panorama = src->panorama;
    dst->legacyByte = src->legacyByte;
    dst->hdrNotStored = src->hdrNotStored;
    dst->hdrOffset = src->hdrOffset;
    std::memcpy(dst->hdrValueA, src->hdrValueA, 8);
    std::memcpy(dst->hdrValueB, src->hdrValueB, 8);
}

// Restricts a count read from a file to [0, most]; for example, 255 with most 100 gives 100.
int clampSlots(int count, int most)
{
    return count < 0 ? 0 : (count > most ? most : count);
}

// Lens kind 1 becomes 5; every other value is kept as it is.
uint8_t convertedLensKind(uint8_t kind)
{
    return kind == 1 ? 5 : kind;
}

} // namespace

// Version 1 stores no slot counts, so all 32 photo slots and all layer slots are copied and photos
// get ids 1 to 32. The version number is kept through copyCommon.
void convertHeaderVer1To2(const project_header_ver_1_t* src, project_header_ver_2_t* dst)
{
    std::memset(static_cast<void*>(dst), 0, sizeof(*dst));
    copyCommon(src, dst, projectPhotoSlotsVer1, projectLayerSlots);
    dst->headerSize = projectHeaderVer2Size;
    dst->photoSlotCount = projectPhotoSlotsVer2;
    dst->layerSlotCount = projectLayerSlots;
    for (int i = 0; i < projectPhotoSlotsVer1; ++i)
        dst->photoIds[i] = i + 1;
    dst->lensCorrectionKind = 0;
}

// The file's photo ids are replaced by 1..n over the clamped photo count, and the lens kind is
// remapped.
void convertHeaderVer2To3(const project_header_ver_2_t* src, project_header_ver_3_t* dst)
{
    std::memset(static_cast<void*>(dst), 0, sizeof(*dst));
    // The slot counts come from the file: never past the record's arrays.
    const int photoSlots = clampSlots(src->photoSlotCount, projectPhotoSlotsVer2);
    copyCommon(src, dst, photoSlots, clampSlots(src->layerSlotCount, projectLayerSlots));
    dst->headerSize = projectHeaderVer2Size;
    dst->photoSlotCount = projectPhotoSlotsVer2;
    dst->layerSlotCount = projectLayerSlots;
    for (int i = 0; i < photoSlots; ++i)
        dst->photoIds[i] = i + 1;
    dst->lensCorrectionKind = convertedLensKind(src->lensCorrectionKind);
    dst->notCarried[0] = dst->notCarried[1] = 0;
}

// Photo slots are clamped to projectPhotoSlotsVer2 because that is the size of the source's
// arrays; the destination then declares the version-4 slot count and header size.
void convertHeaderVer3To4(const project_header_ver_3_t* src, project_header_ver_4_t* dst)
{
    std::memset(static_cast<void*>(dst), 0, sizeof(*dst));
    const int photoSlots = clampSlots(src->photoSlotCount, projectPhotoSlotsVer2);
    copyCommon(src, dst, photoSlots, clampSlots(src->layerSlotCount, projectLayerSlots));
    dst->headerSize = projectHeaderVer4Size;
    dst->photoSlotCount = projectPhotoSlotsVer4;
    dst->layerSlotCount = projectLayerSlots;
    for (int i = 0; i < photoSlots; ++i)
        dst->photoIds[i] = i + 1;
    dst->lensCorrectionKind = convertedLensKind(src->lensCorrectionKind);
    dst->haloReduction = dst->defringe = dst->rejectBrightest = dst->rejectDarkest = dst->noiseColors = 0;
}

// Writes a field at its struct offset in the output buffer, so the byte offsets are the ones the
// header's static_asserts pin down.
#define PUT_FIELD(T, f) put(out + offsetof(T, f), h.f);
// Reads a field from its struct offset in the input buffer, mirroring PUT_FIELD.
#define GET_FIELD(T, f) get(in + offsetof(T, f), h->f);

// The buffer is zeroed first, so reserved bytes and fields missing from the list come out as
// zeros.
void encodeProjectHeader(const project_header_ver_4_t& h, unsigned char out[projectHeaderVer4Size])
{
    std::memset(out, 0, projectHeaderVer4Size);
#define F(f) PUT_FIELD(project_header_ver_4_t, f)
    PROJECT_V4_FIELDS(F)
#undef F
}

// The record is zeroed before the listed fields are read, so any unlisted field is zero. The input
// must hold projectHeaderVer4Size bytes.
void decodeProjectHeaderVer4(const unsigned char* in, project_header_ver_4_t* h)
{
    std::memset(static_cast<void*>(h), 0, sizeof(*h));
#define F(f) GET_FIELD(project_header_ver_4_t, f)
    PROJECT_V4_FIELDS(F)
#undef F
}

// Only the common fields are written; version 1's notCarried bytes and reserved bytes stay zero.
void encodeProjectHeaderVer1(const project_header_ver_1_t& h, unsigned char out[projectHeaderVer1Size])
{
    std::memset(out, 0, projectHeaderVer1Size);
#define F(f) PUT_FIELD(project_header_ver_1_t, f)
    PROJECT_COMMON_FIELDS(F)
#undef F
}

// The input must hold projectHeaderVer1Size bytes.
void decodeProjectHeaderVer1(const unsigned char* in, project_header_ver_1_t* h)
{
    std::memset(static_cast<void*>(h), 0, sizeof(*h));
#define F(f) GET_FIELD(project_header_ver_1_t, f)
    PROJECT_COMMON_FIELDS(F)
#undef F
}

// Writes the version 2/3 list, including notCarried, into a zeroed buffer.
void encodeProjectHeaderVer2(const project_header_ver_2_t& h, unsigned char out[projectHeaderVer2Size])
{
    std::memset(out, 0, projectHeaderVer2Size);
#define F(f) PUT_FIELD(project_header_ver_2_t, f)
    PROJECT_V2_FIELDS(F)
#undef F
}

// The input must hold projectHeaderVer2Size bytes.
void decodeProjectHeaderVer2(const unsigned char* in, project_header_ver_2_t* h)
{
    std::memset(static_cast<void*>(h), 0, sizeof(*h));
#define F(f) GET_FIELD(project_header_ver_2_t, f)
    PROJECT_V2_FIELDS(F)
#undef F
}
