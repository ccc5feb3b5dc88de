/*
 * Reads TIFF images whose directory is parsed by parseTiffHeader: getTIFFinfo reports the size,
 * tiffCutAt says where a truncated file ends, and loadTIFF decodes the strips into 16-bit or float
 * output. loadTIFF maps the file and checks every size taken from it against the file's length
 * before it allocates anything. It then decodes strips in an OpenMP team in which each thread
 * holds its own strip buffer, scratch row and read chunk. Each strip is decompressed (none, LZW,
 * Deflate or PackBits), its predictor is undone, and convertStrip widens it into interleaved
 * output rows. Per-thread float extremes are merged at the end; two test hooks override the read
 * chunk size and the allocation limit through atomics.
 */
#include "formats/tiffreader.h"

#include "app/log.h"
#include "app/paths.h"
#include "core/ompsupport.h"
#include "formats/exif.h"
#include "formats/byteorder.h"
#include "formats/tiffcodec.h"

#include <QFile>

#include <omp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Compared with the file's byte order to decide whether samples must be byte-swapped when read.
constexpr bool hostBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN;

// ---- sample conversion ------------------------------------------------------------

template <typename T, bool Swap>
inline T sampleAt(const uint8_t* p)
{
    T v;
    // memcpy rather than a cast, since strip offsets come from the file and need not be aligned
    // for T.
    memcpy(&v, p, sizeof(T));
    // Swapping applies only to 2- and 4-byte types; a single byte is returned as read.
    if constexpr (Swap && sizeof(T) == 2)
        v = __builtin_bswap16(v);
    if constexpr (Swap && sizeof(T) == 4)
        v = __builtin_bswap32(v);
    return v;
}

// Where convertRows writes: out16 for 8- and 16-bit samples, outFloat for 32-bit ones, one channel
// when single is set and three otherwise; spp is the source's samples per pixel.
struct outputView_t {
    uint16_t* out16;
    float* outFloat;
    // May be less than the image width; the source columns beyond it are skipped, because source
    // rows are addressed by rowBytes.
    int64_t outWidth;
    bool single;
    int spp;
};

// Converts nRows rows of the strip (rowBytes apart) into output rows from firstRow.
template <typename T, bool Swap>
void convertRows(const uint8_t* src, int64_t rowBytes, int64_t nRows, int64_t firstRow, const outputView_t& o,
                 float& smallest, float& largest)
{
    constexpr int B = int(sizeof(T));
    // Source bytes between pixels; with spp 4 only the first three samples of each pixel are read.
    const int64_t step = int64_t(o.spp) * B;
    const int outChannels = o.single ? 1 : 3;
    for (int64_t r = 0; r < nRows; ++r) {
        const uint8_t* s = src + r * rowBytes;
        // Output index of the row's first value, e.g. firstRow 10, r 2, outWidth 100 and three
        // channels give 12 * 100 * 3 = 3600.
        const int64_t base = (firstRow + r) * o.outWidth * outChannels;
        // 4-byte samples are taken as IEEE floats by reinterpreting their bits; 1- and 2-byte
        // samples become uint16.
        if constexpr (B == 4) {
            float* d = o.outFloat + base;
            auto put = [&](float v) {
                *d++ = v;
                // Only float output tracks extremes; with the caller's start values of 1e9 and 0,
                // largest never ends below 0.
                largest = std::max(largest, v);
                smallest = std::min(smallest, v);
            };
            auto asFloat = [](uint32_t bits) {
                float f;
                memcpy(&f, &bits, 4);
                return f;
            };
            for (int64_t x = 0; x < o.outWidth; ++x, s += step) {
                const float v0 = asFloat(sampleAt<uint32_t, Swap>(s));
                if (o.single) {
                    put(v0);
                } else if (o.spp == 1) {
                    put(v0);
                    put(v0);
                    put(v0);
                } else {
                    put(v0);
                    put(asFloat(sampleAt<uint32_t, Swap>(s + 4)));
                    put(asFloat(sampleAt<uint32_t, Swap>(s + 8)));
                }
            }
        } else {
            uint16_t* d = o.out16 + base;
            // 8-bit values are multiplied by 257, so 0 stays 0 and 255 becomes exactly 65535;
            // 16-bit values pass through.
            auto conv = [](T v) -> uint16_t { return B == 1 ? uint16_t(v * 257u) : uint16_t(v); };
            if (o.single) {
                for (int64_t x = 0; x < o.outWidth; ++x, s += step)
                    d[x] = conv(sampleAt<T, Swap>(s));
            } else if (o.spp == 1) {
                for (int64_t x = 0; x < o.outWidth; ++x, s += step) {
                    const uint16_t v = conv(sampleAt<T, Swap>(s));
                    d[3 * x] = v;
                    d[3 * x + 1] = v;
                    d[3 * x + 2] = v;
                }
            } else {
                for (int64_t x = 0; x < o.outWidth; ++x, s += step) {
                    d[3 * x] = conv(sampleAt<T, Swap>(s));
                    d[3 * x + 1] = conv(sampleAt<T, Swap>(s + B));
                    d[3 * x + 2] = conv(sampleAt<T, Swap>(s + 2 * B));
                }
            }
        }
    }
}

void convertStrip(int bytesPerSample, bool swap, const uint8_t* src, int64_t rowBytes, int64_t nRows,
                  int64_t firstRow, const outputView_t& o, float& smallest, float& largest)
{
    // Any width other than 1 or 2 bytes is converted as 4-byte samples; single bytes are never
    // swapped.
    switch (bytesPerSample) {
    case 1: convertRows<uint8_t, false>(src, rowBytes, nRows, firstRow, o, smallest, largest); break;
    case 2:
        if (swap)
            convertRows<uint16_t, true>(src, rowBytes, nRows, firstRow, o, smallest, largest);
        else
            convertRows<uint16_t, false>(src, rowBytes, nRows, firstRow, o, smallest, largest);
        break;
    default:
        if (swap)
            convertRows<uint32_t, true>(src, rowBytes, nRows, firstRow, o, smallest, largest);
        else
            convertRows<uint32_t, false>(src, rowBytes, nRows, firstRow, o, smallest, largest);
        break;
    }
}

// Undoes the predictor on nRows rows in place; true when the rows are now in
// the machine's byte order.
bool undoPredictor(uint8_t* data, int64_t rowBytes, int64_t nRows, int bytesPerSample, int spp, int predictor,
                   bool swap, uint8_t* scratch)
{
    // Other predictor values leave the data untouched and report false, so the caller keeps its
    // own swap flag.
    if (predictor != 2 && predictor != 3)
        return false;
    for (int64_t r = 0; r < nRows; ++r) {
        uint8_t* row = data + r * rowBytes;
        switch (bytesPerSample) {
        // 8-bit samples have no byte order, so the swap flag does not matter here.
        case 1: undoHorizontalDifferencing8(row, rowBytes, spp); break;
        case 2:
            if (swap)
                undoHorizontalDifferencing16Swapped(row, rowBytes, spp);
            else
                undoHorizontalDifferencing16(row, rowBytes, spp);
            break;
        default:
            // The floating-point predictor is taken only for 4-byte samples; at 2 bytes the case
            // above undoes horizontal differencing.
            if (predictor == 3)
                undoFloatingPointPredictor(row, rowBytes, spp, 32, scratch);
            else if (swap)
                undoHorizontalDifferencing32Swapped(row, rowBytes, spp);
            else
                undoHorizontalDifferencing32(row, rowBytes, spp);
            break;
        }
    }
    // Example: 16-bit rows with swap set come back native, giving true; 16-bit native rows give
    // false but need no swap; 8-bit rows give false.
    return bytesPerSample > 1 && (swap || predictor == 3);
}

// PackBits: a header below 128 copies header+1 literal bytes, one above 128 repeats the next byte
// 257-header times (254 gives 3 copies), and 128 does nothing. Every run is clamped to the input
// and output left, so a short strip stops early and leaves the rest of dst as it was.
void unpackBits(const uint8_t* src, uint64_t n, uint8_t* dst, uint64_t capacity)
{
    uint64_t i = 0, o = 0;
    while (i < n && o < capacity) {
        const int h = src[i++];
        if (h < 128) {
            uint64_t c = uint64_t(h) + 1;
            c = std::min(c, n - i);
            c = std::min(c, capacity - o);
            memcpy(dst + o, src + i, size_t(c));
            i += c;
            o += c;
        } else if (h > 128) {
            // A repeat header with no byte after it ends the decoding.
            if (i >= n)
                break;
            const uint64_t c = std::min<uint64_t>(uint64_t(257 - h), capacity - o);
            memset(dst + o, src[i++], size_t(c));
            o += c;
        }
    }
}

// The most bytes one compressed byte can decode to, with room to spare:
// PackBits 64 (two bytes give 128), Deflate 1032, LZW about 1600 (a new
// string is one byte longer than an earlier one, codes are 12 bits by the
// time strings are long, and the table ends at 5119 entries).
uint64_t maxExpansion(int compression)
{
    // File bytes times this value bound the decoded bytes, e.g. a 1000-byte PackBits stream may
    // yield up to 128000 bytes; uncompressed data gives 1.
    switch (compression) {
    case 32773: return 128;
    case 8:
    case 32946: return 1100;
    case 5: return 4096;
    default: return 1;
    }
}

// Whether the file's length can give the decoded bytes of the whole image at
// the compression's largest ratio (both readers refuse an image that cannot).
// Compressions the reader does not decode are not judged here.
bool imageFitsFile(const exifInfo_t& info, uint64_t fileSize)
{
    const int c = info.compression;
    // Compression codes accepted here are the same five that loadTIFF decodes.
    if (c != 1 && c != 5 && c != 8 && c != 32773 && c != 32946)
        return true;
    // Done in 128 bits, because the cast on the first factor makes four 32-bit factors multiply
    // without overflow. Missing sample and bit counts act as 1. Example: 1000 x 1000 x 3 x 16 bits
    // is 6e6 bytes, so uncompressed data needs a file of at least 6e6 bytes and LZW one of at
    // least 1465 bytes.
    const unsigned __int128 bits = (unsigned __int128)info.width * info.height *
                                   std::max<uint32_t>(info.samplesPerPixel, 1) *
                                   std::max<uint32_t>(info.bitsPerSample, 1);
    return bits / 8 <= (unsigned __int128)fileSize * maxExpansion(c);
}

// Zero means no override; set by setTiffAllocationLimitForTests.
std::atomic<uint64_t> allocationLimitOverride{0};

// Zero means the default of 1 MiB; set by setTiffReadChunkForTests.
std::atomic<uint64_t> readChunkOverride{0};

uint64_t readChunkBytes()
{
    const uint64_t o = readChunkOverride.load();
    return o ? o : uint64_t(1) << 20;
}

// pread() until all bytes are in; false on an error or the file's end.
bool readAt(int fd, uint8_t* dst, uint64_t bytes, uint64_t offset)
{
    while (bytes > 0) {
        // Each call asks for at most 1 GiB and, since pread leaves the file offset alone, threads
        // may share fd. A return of 0 (end of file) ends the loop with false; EINTR is retried.
        const ssize_t n = ::pread(fd, dst, size_t(std::min<uint64_t>(bytes, uint64_t(1) << 30)), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        dst += n;
        bytes -= uint64_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// What one strip buffer may take: the machine's memory (a buffer beyond it
// cannot be filled), or the limit a test set.
uint64_t tiffAllocationLimit()
{
    // Without the machine's page counts the limit falls back to 4 GiB.
    if (const uint64_t o = allocationLimitOverride.load())
        return o;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return uint64_t(1) << 32;
    return uint64_t(pages) * uint64_t(pageSize);
}

} // namespace

// Passing 0 restores the 1 MiB default.
void setTiffReadChunkForTests(uint64_t bytes)
{
    readChunkOverride.store(bytes);
}

// Passing 0 restores the limit of the machine's physical memory.
void setTiffAllocationLimitForTests(uint64_t bytes)
{
    allocationLimitOverride.store(bytes);
}

// Returns 1 and the size, or 0 with all three outputs zeroed. It accepts only II (little-endian)
// or MM (big-endian), then version 42 (classic) or 43 (BigTIFF).
int getTIFFinfo(imageLoader* loader, const QString& path, int* width, int* height, int* bitsPerSample)
{
    Q_UNUSED(loader);
    const char* me = "getTIFFinfo";
    *width = 0;
    *height = 0;
    *bitsPerSample = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    uint8_t h[4] = {0};
    const qint64 got = file.read(reinterpret_cast<char*>(h), 4);
    bool be;
    if (got >= 2 && h[0] == 'I' && h[1] == 'I') {
        be = false;
    } else if (got >= 2 && h[0] == 'M' && h[1] == 'M') {
        be = true;
    } else {
        logMessage("%s: TIFF bad byte order\n", me);
        return 0;
    }
    // A read of fewer than four bytes gives version 0 and is rejected.
    const int version = got >= 4 ? rd16(h + 2, be) : 0;
    if (version != 42 && version != 43) {
        logMessage("%s: TIFF bad version\n", me);
        return 0;
    }
    uchar* map = file.map(0, file.size());
    if (!map)
        return 0;
    // The decoder's own directory walk, so that the size reported here is
    // the size loadTIFF decodes.
    exifInfo_t info;
    tiffLayout_t layout;
    parseTiffHeader(map, uint64_t(file.size()), &info, true, &layout);
    file.unmap(map);
    // Only the size is needed, so the strip tables the parse allocated are released at once.
    freeExifStrips(&info);
    if (!layout.directoryRead)
        return 0;
    if (layout.badSize || !imageFitsFile(info, uint64_t(file.size()))) {
        logMessage("%s: TIFF bad image size\n", me);
        return 0;
    }
    *width = int(info.width); // below 2^31 by the size rule
    *height = int(info.height);
    *bitsPerSample = int(std::min<uint32_t>(info.bitsPerSample, 0xFFFF));
    return 1;
}

// Says where a TIFF file ends too early: in the header, before or inside the first directory, or
// in the image data. It gives none for a complete file or one that is not a TIFF file; a file that
// opens but is under 4 bytes gives header.
tiffCut tiffCutAt(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 4)
        return file.isOpen() ? tiffCut::header : tiffCut::none;
    const uint64_t size = uint64_t(file.size());
    const uchar* map = file.map(0, file.size());
    if (!map)
        return tiffCut::none;
    const bool be = map[0] == 'M';
    if ((map[0] != 'I' && map[0] != 'M') || map[1] != map[0])
        return tiffCut::none;
    const int version = rd16(map + 2, be);
    if (version != 42 && version != 43)
        return tiffCut::none;
    const bool big = version == 43;
    // The header is 8 bytes for classic TIFF and 16 for BigTIFF, the second carrying a 64-bit
    // directory offset.
    if (size < (big ? 16u : 8u))
        return tiffCut::header;
    // The first directory: its entry count, entries and next offset.
    const uint64_t first = big ? rd64(map + 8, be) : rd32(map + 4, be);
    // Classic directories use a 2-byte count, 12-byte entries and a 4-byte next offset; BigTIFF
    // uses 8, 20 and 8.
    const uint64_t countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, nextBytes = big ? 8 : 4;
    if (first >= size)
        return tiffCut::beforeDirectory;
    if (size - first < countBytes)
        return tiffCut::directory;
    const uint64_t entries = big ? rd64(map + first, be) : rd16(map + first, be);
    // Division keeps entries * entryBytes from overflowing. Example: classic with 100 bytes after
    // first leaves 98, room for 8 entries, and 8 entries leave 2 bytes, fewer than the 4 the next
    // offset needs, so the directory is cut.
    if (entries > (size - first - countBytes) / entryBytes
        || size - first - countBytes - entries * entryBytes < nextBytes)
        return tiffCut::directory;
    exifInfo_t info;
    tiffLayout_t layout;
    parseTiffHeader(map, size, &info, true, &layout);
    // The data is cut when the image cannot come from a file this long or a counted strip runs
    // past its end.
    bool dataCut = layout.directoryRead && !layout.badSize && !imageFitsFile(info, size);
    // Only strips with both an offset and a byte count are checked, and the loop stops at the
    // first cut.
    const uint32_t counted = std::min(info.stripCount, layout.stripByteCountEntries);
    for (uint32_t i = 0; layout.directoryRead && info.stripOffsets && info.stripByteCounts && i < counted && !dataCut;
         ++i)
        dataCut = info.stripOffsets[i] > size || info.stripByteCounts[i] > size - info.stripOffsets[i];
    freeExifStrips(&info);
    return dataCut ? tiffCut::data : tiffCut::none;
}

// Returns 1 on success, 0 after logging a reason. Without info a local one is used and its strips
// are freed on the way out; a caller's info keeps its strips.
int loadTIFF(imageLoader* loader, const QString& path, uint16_t* out16, float* outFloat, float* smallest,
             float* largest, exifInfo_t* info, int widthLimit, int rowLimit, bool singleChannel)
{
    Q_UNUSED(loader);
    const char* me = "loadTIFF";
    exifInfo_t local;
    exifInfo_t* inf = info ? info : &local;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 fileSize = file.size();
    uchar* map = fileSize > 0 ? file.map(0, fileSize) : nullptr;
    if (!map) {
        logMessage("%s: mapping failed\n", me);
        return 0;
    }
    const uint64_t size = uint64_t(fileSize);
    tiffLayout_t layout;
    parseTiffHeader(map, size, inf, true, &layout);
    const uint32_t byteCountEntries = layout.stripByteCountEntries;

    // Each return after mapping goes through here so the mapping is always released.
    auto finish = [&](int result) {
        file.unmap(map);
        if (!info)
            freeExifStrips(&local);
        return result;
    };

    const uint64_t W = inf->width, H = inf->height;
    // widthLimit crops columns only when it is positive and not above W; rowLimit crops rows from
    // the top.
    const uint64_t outW = (widthLimit > 0 && uint64_t(widthLimit) <= W) ? uint64_t(widthLimit) : W;
    const uint64_t outH = rowLimit > 0 ? std::min<uint64_t>(uint64_t(rowLimit), H) : H;
    // A missing RowsPerStrip makes the whole image one strip; the value is written back into inf.
    if (inf->rowsPerStrip == 0)
        inf->rowsPerStrip = uint32_t(H);

    // Checked first: a repeated ImageWidth also ends the directory walk early.
    if (layout.badSize) {
        logMessage("%s: unsupported TIFF format (bad image size entries)\n", me);
        return finish(0);
    }
    const int bps = int(inf->bitsPerSample);
    if (bps != 8 && bps != 16 && bps != 32) {
        logMessage("%s: unsupported TIFF format (bits per sample = %d)\n", me, bps);
        return finish(0);
    }
    const int compression = inf->compression;
    if (compression != 1 && compression != 5 && compression != 8 && compression != 32773 && compression != 32946) {
        logMessage("%s: unsupported TIFF format (compression = %d)\n", me, compression);
        return finish(0);
    }
    const int spp = int(inf->samplesPerPixel);
    if (spp != 1 && spp != 3 && spp != 4) {
        logMessage("%s: unsupported TIFF format (samples per pixel = %d)\n", me, spp);
        return finish(0);
    }
    if (bps == 32 && (!outFloat || !smallest || !largest)) {
        logMessage("%s: a 32-bit image needs a float buffer and extremes\n", me);
        return finish(0);
    }
    if (bps != 32 && !out16) {
        logMessage("%s: no 16-bit output buffer\n", me);
        return finish(0);
    }
    if (inf->stripCount == 0 || !inf->stripOffsets) {
        logMessage("%s: unsupported TIFF format (no strips)\n", me);
        return finish(0);
    }
    // Both sides below 2^31, so the int64_t counts below and the int casts in getTIFFinfo hold
    // them.
    if (W == 0 || H == 0 || W > 0x7FFFFFFFull || H > 0x7FFFFFFFull || !imageFitsFile(*inf, size)) {
        logMessage("%s: unsupported TIFF format (image size = %llu x %llu)\n", me, (unsigned long long)W,
                   (unsigned long long)H);
        return finish(0);
    }
    // Each strip offset needs a matching byte count.
    if (!inf->stripByteCounts || byteCountEntries < inf->stripCount) {
        logMessage("%s: %u strip offsets but %u strip byte counts\n", me, inf->stripCount, byteCountEntries);
        return finish(0);
    }

    const int B = bps / 8;
    // At most 2^31 pixels x 4 samples x 4 bytes, so it fits in 64 bits with room to spare.
    const uint64_t rowBytes = W * uint64_t(spp) * uint64_t(B); // < 2^35
    const uint64_t R = std::max<uint64_t>(1, std::min<uint64_t>(inf->rowsPerStrip, H));
    // Example: outH 1000 and R 64 need 16 strips, the last holding 40 rows.
    const uint64_t stripsNeeded = (outH + R - 1) / R;
    if (stripsNeeded > inf->stripCount) {
        logMessage("%s: %u strips hold fewer than %llu rows\n", me, inf->stripCount, (unsigned long long)outH);
        return finish(0);
    }
    // Every size below comes from the file: each strip must lie in the file
    // and its bytes must be able to hold its rows (uncompressed) or decode to
    // them (at the compression's largest ratio), before anything is allocated.
    const uint64_t ratio = maxExpansion(compression);
    for (uint64_t i = 0; i < stripsNeeded; ++i) {
        const uint64_t off = inf->stripOffsets[i], cnt = inf->stripByteCounts[i];
        if (off > size || cnt > size - off) {
            logMessage("%s: strip %llu lies outside the file\n", me, (unsigned long long)i);
            return finish(0);
        }
        // The last needed strip may hold fewer rows than R.
        const uint64_t rows = std::min(R, outH - i * R);
        // Saturates instead of overflowing; LZW with cnt 100 allows 101 * 4096 = 413696 bytes.
        const uint64_t most = cnt >= UINT64_MAX / ratio - 1 ? UINT64_MAX : (cnt + 1) * ratio;
        // A compressed strip passes when its raw bytes or its bound cover the rows. Example:
        // rowBytes 3000 and 64 rows need 192000; LZW with cnt 46 bounds 192512 and passes, cnt 45
        // bounds 188416 (62 rows) and fails.
        if (cnt / rowBytes < rows && (compression == 1 || most / rowBytes < rows)) {
            logMessage("%s: strip %llu is too short for its rows\n", me, (unsigned long long)i);
            return finish(0);
        }
    }

    const int predictor = int(inf->predictor);
    const bool hasPredictor = predictor == 2 || predictor == 3;
    const bool swap = (inf->bigEndian != 0) != hostBigEndian;
    // Uncompressed data without a predictor is converted straight from reads or the mapping, with
    // no strip buffer.
    const bool needBuffer = compression != 1 || hasPredictor;
    // One strip buffer a thread holds the used rows of one strip; the first
    // strip is the fullest, and its size was checked against its bytes.
    uint64_t stripBytes = 0;
    // Never zero, since W, spp, B, R and outH are all at least 1 here.
    const bool stripFits = !__builtin_mul_overflow(rowBytes, std::min(R, outH), &stripBytes);
    int threads = std::max(1, omp_get_max_threads());
    if (needBuffer) {
        const uint64_t limit = tiffAllocationLimit();
        if (!stripFits || stripBytes > limit || stripBytes > uint64_t(PTRDIFF_MAX)) {
            logMessage("%s: cannot allocate %llu bytes for a strip\n", me, (unsigned long long)stripBytes);
            return finish(0);
        }
        // At most limit / stripBytes threads each hold a buffer; an 8 GiB limit with 3 GiB strips
        // allows 2, and stripBytes <= limit keeps this at least 1.
        threads = int(std::min<uint64_t>(uint64_t(threads), limit / stripBytes));
    }
    const outputView_t view{out16, outFloat, int64_t(outW), singleChannel, spp};

    // Uncompressed rows are read into a small buffer a thread keeps: on some
    // kernels faulting a file mapping in costs several times the read.
    const int fd = file.handle();
    const uint64_t chunkBytes = readChunkBytes();
    // Zero means rows are converted from the mapping. Otherwise it counts rows per chunk: 1 MiB
    // with rowBytes 3000 gives 349, capped at R.
    const uint64_t chunkRows = fd < 0 || rowBytes > chunkBytes ? 0 : std::min(R, chunkBytes / rowBytes);

    // Start values of the extremes; each thread starts from the same pair.
    float gSmall = 1e9f, gLarge = 0.0f;
    std::atomic<bool> allocFailed{false};

    // Small files are not worth waking the thread team.
    const bool parallel = stripsNeeded >= 4 && outW * outH >= 65536 && threads > 1;
    ompBlocktimeZero();
#pragma omp parallel if (parallel) num_threads(threads)
    {
        // Allocated on the thread's first strip and reused for every later one, then freed after
        // the loop.
        uint8_t* buffer = nullptr;
        uint8_t* scratch = nullptr;
        uint8_t* chunk = nullptr;
        float lSmall = 1e9f, lLarge = 0.0f;
#pragma omp for schedule(dynamic, 1)
        // Strips are handed out one at a time because their decode costs differ.
        for (int64_t i = 0; i < int64_t(stripsNeeded); ++i) {
            // An OpenMP loop cannot break, so after a failure the remaining strips are skipped.
            if (allocFailed.load(std::memory_order_relaxed))
                continue;
            if (needBuffer && !buffer) {
                // Zeroed only when allocated; later strips on this thread reuse it with the
                // previous strip's bytes.
                buffer = static_cast<uint8_t*>(calloc(size_t(stripBytes), 1));
                // One row of scratch, used only by the floating-point predictor.
                if (predictor == 3)
                    scratch = static_cast<uint8_t*>(malloc(size_t(rowBytes)));
                if (!buffer || (predictor == 3 && !scratch)) {
                    allocFailed = true;
                    continue;
                }
            }
            const uint64_t firstRow = uint64_t(i) * R;
            const uint64_t rows = std::min(R, outH - firstRow);
            const uint64_t want = rows * rowBytes; // <= stripBytes: no decoder is told of more room than it has
            const uint8_t* src = map + inf->stripOffsets[i];
            const uint64_t cnt = inf->stripByteCounts[i];
            const uint8_t* data = src;
            switch (compression) {
            case 1:
                if (hasPredictor) {
                    // The mapping is read-only; reading it through is only the fallback.
                    if (!readAt(fd, buffer, want, inf->stripOffsets[i]))
                        memcpy(buffer, src, size_t(want));
                    data = buffer;
                } else if (chunkRows > 0) {
                    // If malloc fails the loop below never runs and the whole strip goes through
                    // the mapping.
                    if (!chunk)
                        chunk = static_cast<uint8_t*>(malloc(size_t(chunkRows * rowBytes)));
                    uint64_t done = 0;
                    while (chunk && done < rows) {
                        const uint64_t n = std::min(chunkRows, rows - done);
                        if (!readAt(fd, chunk, n * rowBytes, inf->stripOffsets[i] + done * rowBytes))
                            break;
                        convertStrip(B, swap, chunk, int64_t(rowBytes), int64_t(n), int64_t(firstRow + done), view,
                                     lSmall, lLarge);
                        done += n;
                    }
                    if (done < rows) // a failed read: the rest through the mapping
                        convertStrip(B, swap, src + done * rowBytes, int64_t(rowBytes), int64_t(rows - done),
                                     int64_t(firstRow + done), view, lSmall, lLarge);
                    // The rows are already converted, so the shared conversion after the switch is
                    // skipped.
                    continue;
                }
                break;
            case 5: {
                lzwCodec_t codec;
                // The decoder reads cnt compressed bytes from the mapped strip and writes at most
                // want bytes into buffer.
                codec.bufferStart = const_cast<uint8_t*>(src);
                codec.cursor = codec.bufferStart;
                codec.byteCount = int64_t(cnt);
                // A codec that cannot start counts as an allocation failure and ends the load with
                // 0.
                if (!lzwDecoderInit(&codec) || !lzwDecoderStartStrip(&codec)) {
                    lzwCodecFree(&codec);
                    allocFailed = true;
                    continue;
                }
                // The decoder is the one lzwDecoderStartStrip chose for the strip's code order.
                lzwSelectedDecoder(&codec)(&codec, buffer, int64_t(want));
                lzwCodecFree(&codec);
                data = buffer;
                break;
            }
            case 8:
            case 32946: {
                // zlib's output length is in and out: it enters as buffer's room for this strip.
                uLongf destLen = uLongf(want);
                uncompress(buffer, &destLen, src, uLong(cnt));
                data = buffer;
                break;
            }
            default: // 32773
                unpackBits(src, cnt, buffer, want);
                data = buffer;
                break;
            }
            // When undoPredictor leaves rows native, convertStrip must not swap them a second
            // time.
            bool rowSwap = swap;
            if (hasPredictor && undoPredictor(buffer, int64_t(rowBytes), int64_t(rows), B, spp, predictor, swap,
                                              scratch))
                rowSwap = false;
            // data is the mapping only for uncompressed strips without a predictor when chunked
            // reads are off.
            convertStrip(B, rowSwap, data, int64_t(rowBytes), int64_t(rows), int64_t(firstRow), view, lSmall,
                         lLarge);
        }
        free(buffer);
        free(scratch);
        free(chunk);
#pragma omp critical(loadTIFFextremes)
        {
            gSmall = std::min(gSmall, lSmall);
            gLarge = std::max(gLarge, lLarge);
        }
    }

    // Output rows written before the failure stay in the caller's buffers.
    if (allocFailed) {
        logMessage("%s: failed to allocate memory\n", me);
        return finish(0);
    }
    // Extremes are stored only for float output; for other depths the pointers may be null.
    if (bps == 32) {
        *smallest = gSmall;
        *largest = gLarge;
    }
    return finish(1);
}
