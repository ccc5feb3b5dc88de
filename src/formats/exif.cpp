/*
 * Parses the TIFF structure of an EXIF block into exifInfo_t. parseTiffHeader checks the byte
 * order and the classic or BigTIFF header. walkDirectory then reads each entry of the first
 * directory, recursing into the subdirectories linked from it. One walkContext_t carries the
 * directory budget, the date rank and the seen size tags through that walk. readJpegExif scans a
 * JPEG's segments up to the start of scan and hands each EXIF APP1 payload to parseTiffHeader
 * without clearing info, so several blocks accumulate. The remaining functions convert date texts
 * and name a few enumerated tag values.
 */
#include "formats/exif.h"

#include "app/log.h"
#include "app/paths.h"
#include "formats/byteorder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Indexed by format code. walkDirectory skips any entry whose code is 19 or more before it indexes
// this table.
const int exifFormatSize[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0, 0, 0, 8, 8, 8};

namespace {

constexpr int fmtByte = 1, fmtShort = 3, fmtLong = 4, fmtRational = 5, fmtSByte = 6, fmtSShort = 8,
              fmtSLong = 9, fmtSRational = 10, fmtFloat = 11, fmtDouble = 12, fmtLong8 = 16,
              fmtSLong8 = 17, fmtIfd8 = 18;

// A corrupt block can link one directory from many entries; this bounds the
// work of such a block (the nesting limit alone allows n^5 walks).
constexpr int maxDirectoriesPerHeader = 256;

// Which tag filled dateTime: a later tag of higher rank replaces it, so the
// capture date wins over the digitised date and that over the file's date.
enum dateRank_t { dateNone = 0, dateFile = 1, dateDigitized = 2, dateOriginal = 3, dateEarlierBlock = 4 };

// State shared by one top-level call and all its nested walks: the layout handed back to the
// caller, the remaining directory budget, the rank of the stored date, and whether the image
// directory has already given its width and height.
struct walkContext_t {
    tiffLayout_t layout;
    int directoriesLeft = maxDirectoriesPerHeader;
    int dateRank = dateNone;
    bool widthSeen = false;
    bool heightSeen = false;
};

// The one rule for ImageWidth and ImageLength of the image directory, shared
// by the size probe and the decoder: one SHORT, LONG or LONG8 value below
// 2^31. Anything else leaves the size unusable.
bool readSizeEntry(const exifInfo_t* info, const uint8_t* value, int format, uint64_t count, uint64_t* size)
{
    if (count != 1 || (format != fmtShort && format != fmtLong && format != fmtLong8))
        return false;
    // Because count is 1, value holds exactly one value. The cap keeps the size within signed 32
    // bits.
    const uint64_t v = uint64_t(exifIntValue(info, value, format));
    if (v > 0x7FFFFFFFull)
        return false;
    *size = v;
    return true;
}

// ISO values that cannot be a speed (zero, negative, or beyond 32 bits
// signed) count as absent.
bool plausibleIso(int64_t v)
{
    return v > 0 && v <= INT32_MAX;
}

bool isIntegerFormat(int format)
{
    // Only these codes take the integer path; every other format code returns false.
    switch (format) {
    case fmtByte: case fmtSByte: case fmtShort: case fmtSShort: case fmtLong: case fmtSLong:
    case fmtLong8: case fmtSLong8: case fmtIfd8:
        return true;
    default:
        return false;
    }
}

// Copies up to maxBytes bytes of text, stopping at a NUL, and terminates it.
void copyText(char* dst, const uint8_t* src, uint64_t maxBytes)
{
    // dst needs room for maxBytes + 1 bytes, because of the terminator.
    uint64_t i = 0;
    for (; i < maxBytes && src[i]; ++i)
        dst[i] = char(src[i]);
    dst[i] = 0;
}

// Fills a strip array from count values; values are never read past the
// entry's byte count (non-integer formats leave zeros).
uint64_t* readStripArray(const exifInfo_t* info, const uint8_t* value, int format, uint64_t count)
{
    // Holds count entries, each read at its format's size. count is at most 65536 here, because
    // walkDirectory skips larger counts, and the caller has already checked that the bytes lie
    // within the block. The caller owns the array; freeExifStrips releases it.
    if (count == 0)
        return nullptr;
    uint64_t* arr = static_cast<uint64_t*>(calloc(size_t(count), sizeof(uint64_t)));
    if (!arr) {
        logMessage("EXIF: Could not allocate memory\n");
        return nullptr;
    }
    if (isIntegerFormat(format)) {
        const int step = exifFormatSize[format];
        for (uint64_t i = 0; i < count; ++i)
            arr[i] = uint64_t(exifIntValue(info, value + i * step, format));
    }
    return arr;
}

void walkDirectory(uint64_t dirOffset, const uint8_t* base, uint64_t length, int nesting, exifInfo_t* info,
                   walkContext_t* ctx)
{
    if (nesting >= 5) {
        logMessage("Maximum Exif directory nesting exceeded (corrupt Exif header)\n");
        return;
    }
    // The budget is spent before any other check, so rejected and truncated directories also count
    // against it.
    if (--ctx->directoriesLeft < 0) {
        logMessage("EXIF: Too many Exif directories (corrupt Exif header)\n");
        return;
    }
    const bool be = info->bigEndian != 0;
    const bool big = info->bigTiff != 0;
    // Classic TIFF uses a 2-byte entry count, 12-byte entries and a 4-byte value field; BigTIFF
    // uses 8, 20 and 8.
    const uint64_t countSize = big ? 8 : 2;
    const uint64_t entrySize = big ? 20 : 12;
    const uint64_t valueSize = big ? 8 : 4;

    if (dirOffset > length || length - dirOffset < countSize) {
        logMessage("EXIF: Illegally sized Exif subdirectory (%d entries)\n", 0);
        return;
    }
    const uint64_t entries = big ? rd64(base + dirOffset, be) : rd16(base + dirOffset, be);
    const uint64_t room = length - dirOffset - countSize;
    // Comparing against room / entrySize avoids overflowing entries * entrySize. Example
    // (classic): dirOffset 8 and length 100 leave room 90, which fits at most 7 entries.
    if (entries > room / entrySize) {
        logMessage("EXIF: Illegally sized Exif subdirectory (%d entries)\n", int(entries));
        return;
    }
    const uint64_t end = dirOffset + countSize + entries * entrySize; // <= length
    // The directory must end exactly at the block's end, 2 bytes before it, or early enough to
    // leave room for the 4-byte next-directory link.
    if (!(end == length || (length >= 2 && end == length - 2) || end + 4 <= length)) {
        logMessage("EXIF: Illegally sized Exif subdirectory (%d entries)\n", int(entries));
        return;
    }
    // Only the top directory sets directoryRead, and only after its size checks have passed.
    if (nesting == 0)
        ctx->layout.directoryRead = true;

    for (uint64_t n = 0; n < entries; ++n) {
        const uint8_t* entry = base + dirOffset + countSize + n * entrySize;
        const int tag = rd16(entry, be);
        const int format = rd16(entry + 2, be);
        const uint64_t count = big ? rd64(entry + 4, be) : rd32(entry + 4, be);
        const uint8_t* valueField = entry + (big ? 12 : 8);

        if (format >= 19) {
            logMessage("EXIF: Illegal number format %d for tag %04x in Exif\n", format, tag);
            continue;
        }
        // Together the two tests skip any count above 65536. The second test covers BigTIFF counts
        // whose low 32 bits alone would look small.
        if (uint32_t(count) >= 65537 || count > 0xFFFFFFFFull) {
            logMessage("EXIF: Too many components %d for tag %04x in Exif\n", int(count), tag);
            continue;
        }
        if (count == 0 && uint64_t(exifFormatSize[format]) > valueSize)
            continue; // one value of this format would reach past the entry
        const uint64_t byteCount = count * uint64_t(exifFormatSize[format]);
        const uint8_t* value = valueField;
        // A value that fits in the value field is read from the entry itself. A larger one is read
        // through an offset from base, checked so that offset + byteCount ≤ length without
        // overflow.
        if (byteCount > valueSize) {
            const uint64_t offset = big ? rd64(valueField, be) : rd32(valueField, be);
            if (offset > length || byteCount > length - offset) {
                logMessage("EXIF: Illegal value pointer for tag %04x in Exif\n", tag);
                continue;
            }
            value = base + offset;
        }

        switch (tag) {
        case 256:
        case 257: {
            // Only the image directory sizes the image. A second ImageWidth
            // (another image, or another block) ends the directory; repeated
            // in the image directory it leaves the size unusable.
            const bool repeated = nesting == 0 && (tag == 256 ? ctx->widthSeen : ctx->heightSeen);
            if (repeated)
                ctx->layout.badSize = true;
            // Returning here also skips the remaining entries and the link check at the end. A
            // width tag met after the image's width has been read therefore cuts off whatever
            // directory it appears in.
            if (tag == 256 && (info->width != 0 || repeated)) {
                logMessage("TODO: second EXIF...! BREAK!\n");
                return;
            }
            if (nesting > 0)
                break;
            if (repeated) {
                logMessage("EXIF: Repeated size tag %04x in Exif\n", tag);
                break;
            }
            uint64_t size = 0;
            // A failed read marks the size unusable. Either way the tag is then recorded as seen,
            // so a repeat is caught.
            if (readSizeEntry(info, value, format, count, &size)) {
                (tag == 256 ? info->width : info->height) = size;
            } else {
                logMessage("EXIF: Illegal size value for tag %04x in Exif\n", tag);
                ctx->layout.badSize = true;
            }
            (tag == 256 ? ctx->widthSeen : ctx->heightSeen) = true;
            break;
        }
        case 258:
            info->bitsPerSample = uint32_t(exifIntValue(info, value, format));
            break;
        case 259:
            info->compression = int32_t(exifIntValue(info, value, format));
            break;
        case 271:
            copyText(info->make, value, byteCount < 31 ? byteCount : 31);
            break;
        case 272:
            copyText(info->model, value, byteCount < 39 ? byteCount : 39);
            break;
        case 273:
            // Any array from an earlier tag is freed first. stripCount is 0 when count was 0 or
            // the allocation failed.
            free(info->stripOffsets);
            info->stripOffsets = readStripArray(info, value, format, count);
            info->stripCount = info->stripOffsets ? uint32_t(count) : 0;
            break;
        case 274:
            // -1 marks orientation as not yet read (parseTiffHeader sets it), so the first
            // orientation tag met in any block is the one kept. Values of 9 or more, and negatives
            // through the unsigned cast, are logged and stored as 0.
            if (info->orientation == -1) {
                const int64_t o = exifIntValue(info, value, format);
                if (uint64_t(o) >= 9) {
                    logMessage("EXIF: Undefined rotation value %d in Exif\n", int(o));
                    info->orientation = 0;
                } else {
                    info->orientation = int32_t(o);
                }
            }
            break;
        case 277:
            info->samplesPerPixel = uint32_t(exifIntValue(info, value, format));
            break;
        case 278:
            info->rowsPerStrip = uint32_t(exifIntValue(info, value, format));
            break;
        case 279:
            free(info->stripByteCounts);
            info->stripByteCounts = readStripArray(info, value, format, count);
            // The layout records how many strip byte counts were read, because stripCount holds
            // the offsets' count.
            ctx->layout.stripByteCountEntries = info->stripByteCounts ? uint32_t(count) : 0;
            break;
        case 306:
        case 36867:
        case 36868: {
            // Cameras write blanks for an unknown date: such a text is no date.
            const int rank = tag == 36867 ? dateOriginal : tag == 36868 ? dateDigitized : dateFile;
            // Example: a file date (rank 1) read first is replaced by a later capture date (rank
            // 3), but a capture date read first stays when a file date follows. A date from an
            // earlier block has rank 4 and is never replaced.
            if (rank > ctx->dateRank && byteCount > 0 && value[0] >= '0' && value[0] <= '9') {
                copyText(info->dateTime, value, byteCount < 19 ? byteCount : 19);
                ctx->dateRank = rank;
            }
            break;
        }
        case 317:
            info->predictor = uint32_t(exifIntValue(info, value, format));
            break;
        case 33434: {
            info->exposureTime = 0;
            int64_t num = 0, den = 0;
            // num and den start at 0 and are set only by rational formats. Only for those formats
            // are they stored.
            info->exposureTime = float(exifRealValue(info, value, format, &num, &den));
            if (format == fmtRational || format == fmtSRational) {
                info->exposureTimeNum = int32_t(num);
                info->exposureTimeDen = uint32_t(den);
            }
            break;
        }
        case 33437: {
            const double v = exifRealValue(info, value, format, nullptr, nullptr);
            // A zero aperture is stored as 1.0.
            info->fNumber = v == 0.0 ? 1.0f : float(v);
            break;
        }
        case 34665:
        case 40965: {
            // The link is checked here only against length; walkDirectory checks the rest. The
            // nesting limit and the shared budget bound how often links can be revisited.
            const uint64_t link = rd32(value, be);
            if (link > length)
                logMessage("EXIF: Illegal Exif or interop ofset directory link\n");
            else
                walkDirectory(link, base, length, nesting + 1, info, ctx);
            break;
        }
        case 34675:
            logMessage("ICC_PROFILE is present in EXIF!\n");
            break;
        case 34850:
            info->exposureProgram = int32_t(exifIntValue(info, value, format));
            break;
        case 34855: {
            // Old cameras store 1..49 in units of 200; computed in 64 bits.
            int64_t iso = exifIntValue(info, value, format);
            if (!plausibleIso(iso))
                break;
            // Example: a stored 2 becomes 400, while 100 stays 100.
            if (iso <= 49)
                iso *= 200;
            info->iso = int32_t(iso);
            break;
        }
        case 37377:
            // The APEX shutter value is used only when no exposure time has been read yet, giving
            // 1/2^v; for example v = 6 gives 1/64 s. A later exposure-time tag overwrites it
            // unconditionally.
            if (info->exposureTime == 0)
                info->exposureTime =
                    float(1.0 / std::exp(exifRealValue(info, value, format, nullptr, nullptr) * std::log(2.0)));
            break;
        case 37378:
        case 37381:
            // APEX aperture values give 2^(v/2); for example v = 4 gives 4. The first of the two
            // tags to arrive wins, and a later fNumber tag overwrites either of them.
            if (info->fNumber == 0)
                info->fNumber =
                    float(std::exp(exifRealValue(info, value, format, nullptr, nullptr) * std::log(2.0) / 2.0));
            break;
        case 37380:
            info->exposureBias = float(exifRealValue(info, value, format, nullptr, nullptr));
            break;
        case 37383:
            info->meteringMode = int32_t(exifIntValue(info, value, format));
            break;
        case 37384:
            info->lightSource = int32_t(exifIntValue(info, value, format));
            break;
        case 37386:
            info->focalLength = float(exifRealValue(info, value, format, nullptr, nullptr));
            break;
        case 40962:
        case 40963: {
            const int32_t v = int32_t(exifIntValue(info, value, format));
            // Keeps the larger of the two pixel dimensions. The sensor-width calculation in
            // parseTiffHeader uses it.
            if (v > info->exifImageWidth)
                info->exifImageWidth = v;
            break;
        }
        case 41486:
            info->focalPlaneXResolution = float(exifRealValue(info, value, format, nullptr, nullptr));
            break;
        case 41488:
            // Turns the resolution unit into a millimetres-per-unit factor. Values 1 and 2 are
            // both treated as inches, and unknown values keep the previous factor.
            switch (exifIntValue(info, value, format)) {
            case 1:
            case 2: info->focalPlaneUnit = 25.4f; break;
            case 3: info->focalPlaneUnit = 10.0f; break;
            case 4: info->focalPlaneUnit = 1.0f; break;
            case 5: info->focalPlaneUnit = 0.001f; break;
            default: break;
            }
            break;
        case 41493:
            // Used only when no plausible ISO was read earlier. A rational is rounded, and values
            // below 0.5 are rejected, so the result is at least 1.
            if (info->iso == 0) {
                int64_t index = 0;
                if (isIntegerFormat(format)) {
                    index = exifIntValue(info, value, format);
                } else {
                    // The tag's standard form is a rational (the metadata
                    // tool writes it so).
                    const double real = exifRealValue(info, value, format, nullptr, nullptr);
                    if (real >= 0.5 && real < double(INT32_MAX))
                        index = std::llround(real);
                }
                if (plausibleIso(index))
                    info->iso = int32_t(index);
            }
            break;
        case 41986:
            info->exposureMode = int32_t(exifIntValue(info, value, format));
            break;
        case 41987:
            info->whiteBalance = int32_t(exifIntValue(info, value, format));
            break;
        case 41989:
            info->focalLength35mm = float(exifRealValue(info, value, format, nullptr, nullptr));
            break;
        default:
            break;
        }
    }

    // The next-directory link is only reported, never followed. A link between length and length +
    // 20 goes unmentioned.
    if (end + 4 <= length) {
        const uint64_t link = rd32(base + end, be);
        if (link != 0) {
            if (link <= length)
                logMessage("Second DIR found in EXIF, but skipping...\n");
            else if (link >= length + 20)
                logMessage("EXIF: Illegal subdirectory link in Exif header\n");
        }
    }
}

} // namespace

void freeExifStrips(exifInfo_t* info)
{
    if (!info)
        return;
    // Resetting the pointers lets a second call or a later parse free them again without freeing
    // twice.
    free(info->stripOffsets);
    free(info->stripByteCounts);
    info->stripOffsets = nullptr;
    info->stripByteCounts = nullptr;
    info->stripCount = 0;
}

int64_t exifIntValue(const exifInfo_t* info, const uint8_t* value, int format)
{
    const bool be = info->bigEndian != 0;
    // Unsigned formats widen unchanged and signed ones sign-extend. The 64-bit formats come back
    // as int64_t, so an unsigned value of 2^63 or above turns negative. Every other format code is
    // logged and gives 0.
    switch (format) {
    case fmtByte: return value[0];
    case fmtSByte: return int8_t(value[0]);
    case fmtShort: return rd16(value, be);
    case fmtSShort: return int16_t(rd16(value, be));
    case fmtLong: return rd32(value, be);
    case fmtSLong: return int32_t(rd32(value, be));
    case fmtLong8:
    case fmtSLong8:
    case fmtIfd8: return int64_t(rd64(value, be));
    default:
        logMessage("EXIF: Illegal format code %d in Exif header\n", format);
        return 0;
    }
}

double exifRealValue(const exifInfo_t* info, const uint8_t* value, int format, int64_t* numerator,
                     int64_t* denominator)
{
    const bool be = info->bigEndian != 0;
    // Rationals give num/den, or 0 when the denominator is zero, and hand back the raw parts when
    // asked. Float and double values are bit-copied after byte-order conversion. Example: a
    // rational of 1/250 gives 0.004. Formats other than the rationals leave *numerator and
    // *denominator unchanged.
    switch (format) {
    case fmtByte:
    case fmtSByte:
    case fmtShort:
    case fmtSShort:
    case fmtLong:
    case fmtSLong: return double(exifIntValue(info, value, format));
    case fmtRational:
    case fmtSRational: {
        int64_t num, den;
        if (format == fmtRational) {
            num = rd32(value, be);
            den = rd32(value + 4, be);
        } else {
            num = int32_t(rd32(value, be));
            den = int32_t(rd32(value + 4, be));
        }
        if (numerator)
            *numerator = num;
        if (denominator)
            *denominator = den;
        return den == 0 ? 0.0 : double(num) / double(den);
    }
    case fmtFloat: {
        const uint32_t bits = rd32(value, be);
        float f;
        memcpy(&f, &bits, 4);
        return f;
    }
    case fmtDouble: {
        const uint64_t bits = rd64(value, be);
        double d;
        memcpy(&d, &bits, 8);
        return d;
    }
    default:
        logMessage("EXIF: Illegal format code %d in Exif header\n", format);
        return 0.0;
    }
}

void parseExifDirectory(const uint8_t* directory, const uint8_t* base, uint64_t length, int nesting,
                        exifInfo_t* info)
{
    // Each call uses a fresh context, so the budget, the date rank and the seen size tags are not
    // shared with other calls. directory must point into the block at base.
    walkContext_t ctx;
    walkDirectory(uint64_t(directory - base), base, length, nesting, info, &ctx);
}

void parseTiffHeader(const uint8_t* data, uint64_t length, exifInfo_t* info, bool zeroFill, tiffLayout_t* layout)
{
    if (zeroFill)
        memset(info, 0, sizeof(*info));
    // A later block (a JPEG may hold several) keeps what an earlier one read.
    if (info->orientation == 0)
        info->orientation = -1;
    walkContext_t ctx;
    // A date kept from an earlier block outranks every tag in this one.
    if (info->dateTime[0] != 0)
        ctx.dateRank = dateEarlierBlock;

    // The parse runs in a lambda so that every early return still reaches the orientation reset
    // and the layout copy below.
    [&] {
        if (length >= 2 && data[0] == 'I' && data[1] == 'I') {
            info->bigEndian = 0;
        } else if (length >= 2 && data[0] == 'M' && data[1] == 'M') {
            info->bigEndian = 1;
        } else {
            logMessage("EXIF: Invalid Exif alignment marker.\n");
            return;
        }
        const bool be = info->bigEndian != 0;
        // 42 marks classic TIFF and 43 marks BigTIFF. BigTIFF also requires an offset size of 8
        // and a zero reserved word.
        const int version = length >= 4 ? rd16(data + 2, be) : -1;
        uint64_t first;
        if (version == 42) {
            if (length < 8) {
                logMessage("EXIF: Invalid offset for first Exif IFD value\n");
                return;
            }
            first = rd32(data + 4, be);
        } else {
            info->bigTiff = 0;
            if (version != 43) {
                logMessage("EXIF: Invalid TIFF version\n");
                return;
            }
            info->bigTiff = 1;
            if (length < 16 || rd16(data + 4, be) != 8 || rd16(data + 6, be) != 0) {
                logMessage("EXIF: Unsupported BigTIFF format\n");
                return;
            }
            first = rd64(data + 8, be);
        }
        // The first directory offset must be at least 8. Offsets up to 16 pass without a length
        // check here; larger ones must leave 16 bytes before the end. walkDirectory checks the
        // rest.
        if (first < 8 || (first > 16 && (length < 16 || first > length - 16))) {
            logMessage("EXIF: Invalid offset for first Exif IFD value\n");
            return;
        }
        if (first > 16)
            logMessage("EXIF: Suspicious offset of first Exif IFD value\n");

        // The compression is set to 1 before the walk, so it stays 1 unless the directory gives
        // another value.
        info->compression = 1;
        walkDirectory(first, data, length, 0, info, &ctx);

        if (info->focalPlaneXResolution != 0) {
            // Gives the sensor width in millimetres. Example: 6000 pixels at 8466.67 per inch
            // (unit 25.4) gives 6000 × 25.4 / 8466.67 = 18.0.
            const float w = float(info->exifImageWidth) * info->focalPlaneUnit;
            info->sensorWidth = w / info->focalPlaneXResolution;
        }
        if (info->focalLength != 0 && info->sensorWidth > 0 && info->focalLength35mm == 0) {
            float f = info->focalLength * 36.0f;
            f = f / info->sensorWidth;
            info->focalLength35mm = f + 0.5f;
        }
    }();

    // -1 returns to 0 when no orientation tag was read.
    if (info->orientation == -1)
        info->orientation = 0;
    if (layout)
        *layout = ctx.layout;
}

bool readJpegExif(const QString& path, exifInfo_t* info)
{
    FILE* f = fopenQString(path, QStringLiteral("rb"));
    if (!f) {
        logMessage("EXIF: can't open '%s'\n", path.toLocal8Bit().constData());
        return false;
    }
    uint8_t* buf = nullptr;
    const bool ok = [&]() -> bool {
        // The file must begin with the two bytes FF D8.
        if (fgetc(f) != 0xFF || fgetc(f) != 0xD8) {
            logMessage("EXIF: not a JPEG file\n");
            return false;
        }
        for (;;) {
            int prev = 0, c = 0;
            bool found = false;
            // Up to 10 bytes are scanned for an FF followed by a non-FF byte, which is the marker.
            // EOF is read as FF, so a file that ends here fails the search.
            for (int a = 0; a < 10; ++a) {
                c = fgetc(f);
                if (c == EOF)
                    c = 0xFF;
                if (prev == 0xFF && c != 0xFF) {
                    found = true;
                    break;
                }
                prev = c;
            }
            if (!found) {
                logMessage("EXIF: Extraneous %d padding bytes before section %02X (no EXIF header found)\n", 9, c);
                return false;
            }
            const int marker = c;
            const int hi = fgetc(f);
            const int lo = fgetc(f);
            if (hi == EOF || lo == EOF) {
                logMessage("EXIF: Premature end of file\n");
                return false;
            }
            // The segment length counts its own two bytes. They are stored at buf[0..1], so the
            // payload starts at buf + 2.
            const size_t len = size_t((hi << 8) | lo);
            if (len < 2) {
                logMessage("EXIF: invalid marker\n");
                return false;
            }
            buf = static_cast<uint8_t*>(malloc(len));
            if (!buf) {
                logMessage("EXIF: Could not allocate memory\n");
                return false;
            }
            buf[0] = uint8_t(hi);
            buf[1] = uint8_t(lo);
            if (fread(buf + 2, 1, len - 2, f) != len - 2) {
                logMessage("EXIF: Premature end of file\n");
                return false;
            }
            // Reaching the start of scan ends the search with success, even when no EXIF block was
            // found.
            if (marker == 0xDA)
                return true;
            if (marker == 0xE1) {
                // The TIFF header follows the 6-byte signature at buf + 8. info is not cleared, so
                // each EXIF block adds to what earlier blocks gave.
                if (len >= 8 && memcmp(buf + 2, "Exif\0\0", 6) == 0)
                    parseTiffHeader(buf + 8, len - 8, info, false);
                else
                    logMessage("EXIF: found other EXIF header (XMP?)\n");
            }
            free(buf);
            // Clearing buf after each segment lets the single free after the lambda handle every
            // exit path without freeing twice.
            buf = nullptr;
        }
    }();
    free(buf);
    fclose(f);
    if (!ok)
        logMessage("EXIF: Exif headers not found in '%s'\n", path.toLocal8Bit().constData());
    return ok;
}

bool getExifFromFile(imageLoader* loader, const QString& path, exifInfo_t* info)
{
    Q_UNUSED(loader);
    // Only JPEG files are read, whatever the loader is.
    return readJpegExif(path, info);
}

namespace {

bool validDate(int y, int mo, int d, int h, int mi, int sec)
{
    // Seconds may reach 60 to allow a leap second. Days are not checked against the month.
    return y >= 1 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 &&
           mi <= 59 && sec >= 0 && sec <= 60;
}

QByteArray formatExifDate(int y, int mo, int d, int h, int mi, int sec)
{
    char text[80];
    snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
    return QByteArray(text);
}

} // namespace

QByteArray exifDateText(const char* text)
{
    if (!text)
        return QByteArray();
    const QByteArray t = QByteArray(text).trimmed();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
    char s1 = 0, s2 = 0, s3 = 0;
    // EXIF ("2004:06:09 16:02:35") or ISO ("2004-06-09T16:02:35"), fractions and zones ignored.
    if (sscanf(t.constData(), "%4d%c%2d%c%2d%c%2d:%2d:%2d%n", &y, &s1, &mo, &s2, &d, &s3, &h, &mi, &sec, &used) == 9 &&
        s1 == s2 && (s1 == ':' || s1 == '-') && (s3 == ' ' || s3 == 'T') && validDate(y, mo, d, h, mi, sec))
        return formatExifDate(y, mo, d, h, mi, sec);
    // ctime's text: "Wed Jun  9 16:02:35 2004".
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char weekday[4] = {0}, month[4] = {0};
    used = 0;
    // Unlike the first form, this one must consume the whole trimmed text. The weekday is read but
    // never checked.
    if (sscanf(t.constData(), "%3s %3s %d %d:%d:%d %d%n", weekday, month, &d, &h, &mi, &sec, &y, &used) == 7 &&
        used == t.size()) {
        // The month is found in the concatenated names, and its offset must be a multiple of 3,
        // which rejects matches that straddle two names. Example: "Jun" is found at offset 15,
        // giving month 6.
        const char* m = strlen(month) == 3 ? strstr(months, month) : nullptr;
        mo = m ? int(m - months) / 3 + 1 : 0;
        if (m && (m - months) % 3 == 0 && validDate(y, mo, d, h, mi, sec))
            return formatExifDate(y, mo, d, h, mi, sec);
    }
    return QByteArray();
}

QByteArray exifDateFromTime(time_t t)
{
    struct tm parts;
    // Uses local time. If localtime_r fails, the result is empty.
    if (!localtime_r(&t, &parts))
        return QByteArray();
    return formatExifDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                          parts.tm_sec);
}

const char* whiteBalanceName(int value)
{
    // Only 0 gives "Auto"; every other value gives "Manual".
    return value == 0 ? "Auto" : "Manual";
}

const char* lightSourceName(int value)
{
    // Any value not listed gives "?".
    switch (value) {
    case 1: return "Daylight";
    case 2: return "Fluorescent";
    case 3: return "Incandescent";
    case 4: return "Flash";
    case 9: return "Fine weather";
    case 11: return "Shade";
    default: return "?";
    }
}

const char* exposureProgramName(int value)
{
    // Any value not listed gives "?".
    switch (value) {
    case 1: return "Manual";
    case 2: return "Auto";
    case 3: return "Aperture Priority";
    case 4: return "Shutter Priority";
    case 5: return "Creative";
    case 6: return "Action";
    case 7: return "Portrait Mode";
    case 8: return "Landscape Mode";
    default: return "?";
    }
}
