/*
 * Writes one image as a little-endian, chunky TIFF with a single directory. saveTIFF first
 * reserves 16 bytes for the header. It then turns the caller's rows into strips, converting,
 * scaling, transforming and compressing them in groups on OpenMP threads, and writes each group in
 * strip order while recording each strip's offset and byte count. After the last strip,
 * makeEntries and buildDirectory lay out the tags, the values that do not fit in an entry, and the
 * directory; this happens again as BigTIFF when the classic layout would end past 4 GiB. Last, the
 * header with the directory's offset is written over the 16 reserved bytes.
 */
#include "formats/tiffwriter.h"

#include "app/globals.h"
#include "app/log.h"
#include "app/version.h"
#include "core/ompsupport.h"
#include "formats/hdrwrite.h"
#include "formats/tiffcodec.h"

#include <QByteArray>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

// Strip bytes are memcpy'd or reinterpreted straight from the machine's 16-bit and float values,
// so they match the "II" order only on a little-endian machine.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the TIFF writer stores samples in the machine's order as \"II\"");

namespace {

// Read once per saveTIFF call, after the strips are written; set only through
// setSaveTiffForceBigTiffForTests.
std::atomic<bool> forceBigTiff{false};

// TIFF field type codes, as stored in each directory entry's type field.
constexpr uint16_t typeAscii = 2, typeShort = 3, typeLong = 4, typeRational = 5, typeLong8 = 16;

// Low byte first, matching the "II" byte order the header declares; put32 and put64 follow the
// same rule.
void put16(QByteArray& a, uint16_t v)
{
    a.append(char(v & 0xFF));
    a.append(char(v >> 8));
}

void put32(QByteArray& a, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        a.append(char((v >> (8 * i)) & 0xFF));
}

void put64(QByteArray& a, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        a.append(char((v >> (8 * i)) & 0xFF));
}

// One directory entry before layout: count is the number of values (for ASCII, bytes including the
// final NUL), while data holds their encoded bytes and decides whether they fit inline.
struct ifdEntry_t {
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    QByteArray data; // little-endian values
};

// Two bytes per value, so three bits-per-sample values take 6 bytes: that is more than a classic
// entry's 4-byte field, so they are stored outside it, but it fits BigTIFF's 8-byte field.
ifdEntry_t shortEntry(uint16_t tag, std::initializer_list<uint16_t> values)
{
    ifdEntry_t e{tag, typeShort, uint64_t(values.size()), {}};
    for (uint16_t v : values)
        put16(e.data, v);
    return e;
}

ifdEntry_t longEntry(uint16_t tag, uint32_t value)
{
    ifdEntry_t e{tag, typeLong, 1, {}};
    put32(e.data, value);
    return e;
}

// BigTIFF stores LONG8 values; the classic form keeps 32 bits of each, which loses nothing because
// saveTIFF only stays classic when the whole file ends at or below 0xFFFFFFFF.
ifdEntry_t arrayEntry(uint16_t tag, const std::vector<uint64_t>& values, bool big)
{
    ifdEntry_t e{tag, big ? typeLong8 : typeLong, uint64_t(values.size()), {}};
    for (uint64_t v : values) {
        if (big)
            put64(e.data, v);
        else
            put32(e.data, uint32_t(v));
    }
    return e;
}

// A numerator and a denominator of four bytes each make 8 bytes: stored outside the entry in a
// classic file, inside its field in BigTIFF.
ifdEntry_t rationalEntry(uint16_t tag, uint32_t num, uint32_t den)
{
    ifdEntry_t e{tag, typeRational, 1, {}};
    put32(e.data, num);
    put32(e.data, den);
    return e;
}

// Lays out the values that do not fit their entry from dataStart on, then the
// directory; returns the bytes to append and the directory's offset.
QByteArray buildDirectory(std::vector<ifdEntry_t>& entries, bool big, uint64_t dataStart, uint64_t* ifdOffset)
{
    // Values of at most this many bytes go inline in the entry, left-justified and zero-padded;
    // larger ones get an offset into tail instead.
    const uint64_t fieldSize = big ? 8 : 4;
    // Each outside value, and the directory itself, starts on an even offset in a classic file and
    // on a multiple of 8 in BigTIFF.
    const uint64_t align = big ? 8 : 2;
    QByteArray tail;
    std::vector<uint64_t> valueOffsets(entries.size(), 0);
    auto pad = [&] {
        while ((dataStart + uint64_t(tail.size())) % align)
            tail.append('\0');
    };
    // For example, with dataStart 1017 in a classic file, one zero byte is added, so the first
    // value lands at 1018.
    pad();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (uint64_t(entries[i].data.size()) > fieldSize) {
            valueOffsets[i] = dataStart + uint64_t(tail.size());
            tail.append(entries[i].data);
            pad();
        }
    }
    *ifdOffset = dataStart + uint64_t(tail.size());
    // The entry count is 2 bytes in a classic directory and 8 bytes in a BigTIFF directory;
    // entries follow in vector order, which makeEntries keeps ascending by tag.
    if (big)
        put64(tail, entries.size());
    else
        put16(tail, uint16_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const ifdEntry_t& e = entries[i];
        put16(tail, e.tag);
        put16(tail, e.type);
        if (big)
            put64(tail, e.count);
        else
            put32(tail, uint32_t(e.count));
        QByteArray field;
        if (uint64_t(e.data.size()) > fieldSize) {
            if (big)
                put64(field, valueOffsets[i]);
            else
                put32(field, uint32_t(valueOffsets[i]));
        } else {
            field = e.data;
            field.append(QByteArray(int(fieldSize) - e.data.size(), '\0'));
        }
        tail.append(field);
    }
    // A next-directory offset of 0 ends the chain after this one directory.
    if (big)
        put64(tail, 0);
    else
        put32(tail, 0);
    return tail;
}

std::vector<ifdEntry_t> makeEntries(int width, int height, int channels, int bytesPerSample, int compression,
                                    int dpi, uint64_t rowsPerStrip, const std::vector<uint64_t>& offsets,
                                    const std::vector<uint64_t>& counts, bool big)
{
    // Tags follow the TIFF numbering: size and BitsPerSample (one per channel), then Compression,
    // Photometric (2 RGB, 1 MinIsBlack), strip offsets/counts and RowsPerStrip, resolution, chunky
    // planar layout, inch unit, Software, Predictor and SampleFormat.
    const uint16_t bits = uint16_t(bytesPerSample * 8);
    // SampleFormat 3 marks IEEE floats; 1 marks unsigned integers for the 8- and 16-bit cases.
    const uint16_t format = bytesPerSample == 4 ? 3 : 1;
    // The writer's own codes map to TIFF's: 1 to LZW (5), 2 to Deflate (8), 0 to no compression
    // (1).
    const uint16_t tiffCompression = compression == 1 ? 5 : compression == 2 ? 8 : 1;
    std::vector<ifdEntry_t> e;
    e.push_back(longEntry(256, uint32_t(width)));
    e.push_back(longEntry(257, uint32_t(height)));
    e.push_back(channels == 3 ? shortEntry(258, {bits, bits, bits}) : shortEntry(258, {bits}));
    e.push_back(shortEntry(259, {tiffCompression}));
    e.push_back(shortEntry(262, {uint16_t(channels == 3 ? 2 : 1)}));
    e.push_back(arrayEntry(273, offsets, big));
    e.push_back(shortEntry(277, {uint16_t(channels)}));
    e.push_back(longEntry(278, uint32_t(rowsPerStrip)));
    e.push_back(arrayEntry(279, counts, big));
    e.push_back(rationalEntry(282, uint32_t(dpi), 1));
    e.push_back(rationalEntry(283, uint32_t(dpi), 1));
    e.push_back(shortEntry(284, {1}));
    e.push_back(shortEntry(296, {2}));
    // An ASCII entry's count covers the terminating NUL, so it is set after the NUL is appended.
    ifdEntry_t software{305, typeAscii, 0, QByteArray(BRIVALO_NAME " " BRIVALO_VERSION)};
    software.data.append('\0');
    software.count = uint64_t(software.data.size());
    e.push_back(software);
    // A predictor is only named for compressed files: 3 (floating point) for floats, 2 (horizontal
    // differencing) for integers.
    if (compression != 0)
        e.push_back(shortEntry(317, {uint16_t(bytesPerSample == 4 ? 3 : 2)}));
    e.push_back(channels == 3 ? shortEntry(339, {format, format, format}) : shortEntry(339, {format}));
    return e;
}

} // namespace

void setSaveTiffForceBigTiffForTests(bool force)
{
    forceBigTiff = force;
}

int saveTIFF(imageSaver* saver, const QString& path, cmsHTRANSFORM transform, const void* pixels, int width,
             int height, double smallest, double largest, int bytesPerSample, int compression, int dotsPerInch,
             bool normalise, int option)
{
    Q_UNUSED(saver);
    const char* me = "saveTIFF";
    // Any argument outside the ranges the writer handles is refused before the file is opened.
    if (!pixels || width <= 0 || height <= 0 || (bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 4) ||
        compression < 0 || compression > 2 || (option != 0 && option != 1)) {
        logMessage("%s: unsupported arguments (%d x %d, %d bytes per sample, compression %d, option %d)\n", me, width,
                   height, bytesPerSample, compression, option);
        return 0;
    }
    const int channels = option == 1 ? 1 : 3;
    const int B = bytesPerSample;
    const int64_t rowValues = int64_t(width) * channels;
    const int64_t rowBytes = rowValues * B;
    // Aims at strips of about 64 KiB. Example: 1000 pixels of 16-bit RGB make 6000-byte rows, and
    // 65536 / 6000 gives 10 rows per strip; a row over 64 KiB still gets 1 row, and the height
    // caps the result.
    const int64_t rowsPerStrip = std::min<int64_t>(height, std::max<int64_t>(1, 65536 / rowBytes));
    // Rounds up: a height of 25 with 10 rows per strip makes 3 strips, and the last holds 5 rows.
    const int64_t nStrips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const int64_t stripBytes = rowBytes * rowsPerStrip;
    // Room for each strip's compressed output even when it comes out larger than its input.
    const int64_t packedCapacity = 2 * stripBytes + 64;
    const hdrScale_t scale = B == 4 ? hdrMakeScale(me, smallest, largest, normalise) : hdrScale_t();

    hdrOutputFile out(path);
    if (!out.open()) {
        logMessage("%s: Cannot write file %s.\n", me, path.toLocal8Bit().constData());
        return 0;
    }
    // 16 bytes fit either header; a classic header needs only 8, and the rest stay zero while the
    // first strip still starts at 16.
    const char zeros[16] = {0};
    out.write(zeros, 16); // header, written last

    std::vector<uint64_t> offsets(static_cast<size_t>(nStrips)), counts(static_cast<size_t>(nStrips));
    // File offset of the next strip byte; offsets and counts are taken from it, and the
    // directory's values start at its final value.
    uint64_t position = 16;

    // One row of the file from the caller's pixels.
    auto prepareRow = [&](int64_t y, uint8_t* dst) {
        if (B == 4) {
            const float* src = static_cast<const float*>(pixels) + y * rowValues;
            float* d = reinterpret_cast<float*>(dst);
            hdrScaleRow(scale, src, channels, d, channels, width);
            if (transform && channels == 3) {
                // The caller's transform is not known to be safe on several threads.
#pragma omp critical(saveTIFFtransform)
                cmsDoTransform(transform, d, d, cmsUInt32Number(width));
            }
            hdrRestoreRow(scale, d, channels, channels, width);
        } else {
            const uint16_t* src = static_cast<const uint16_t*>(pixels) + y * rowValues;
            if (B == 2) {
                memcpy(dst, src, size_t(rowBytes));
            } else {
                for (int64_t i = 0; i < rowValues; ++i)
                    dst[i] = uint8_t(uint32_t(src[i]) * 255u / 65535u);
            }
        }
        progressCurrent.fetch_add(1);
    };

    // Groups of strips are prepared and compressed in parallel and written in
    // order; groups keep the ordered hand-overs few.
    const int threads = std::max(1, omp_get_max_threads());
    // About four groups per thread, from 1 to 32 strips each: 100 strips on 8 threads give groups
    // of 3, so 34 groups.
    const int64_t group = std::clamp<int64_t>(nStrips / (4 * int64_t(threads)), 1, 32);
    const int64_t groups = (nStrips + group - 1) / group;
    std::atomic<int> failure{0}; // 1 memory, 2 compression, 3 write
    // Small images, or a single group, run on the calling thread alone.
    const bool parallel = groups > 1 && int64_t(width) * height >= 65536;
    ompBlocktimeZero();
#pragma omp parallel if (parallel)
    {
        // Buffers for one group, made once per thread and reused for every group that thread
        // takes.
        std::vector<uint8_t> raw, packed;
        std::vector<int64_t> sizes(static_cast<size_t>(group));
        bool haveBuffers = true;
        try {
            raw.resize(size_t(group * stripBytes));
            if (compression != 0)
                packed.resize(size_t(group * packedCapacity));
        } catch (...) {
            // This thread then reports failure 1 for each group it takes, in the ordered section.
            haveBuffers = false;
        }
#pragma omp for ordered schedule(dynamic, 1)
        for (int64_t g = 0; g < groups; ++g) {
            const int64_t first = g * group;
            const int64_t count = std::min(group, nStrips - first);
            int problem = haveBuffers ? 0 : 1;
            // Stops preparing once any group has recorded a failure.
            for (int64_t j = 0; j < count && !problem && !failure.load(); ++j) {
                const int64_t y0 = (first + j) * rowsPerStrip;
                const int64_t rows = std::min(rowsPerStrip, int64_t(height) - y0);
                uint8_t* strip = raw.data() + j * stripBytes;
                for (int64_t r = 0; r < rows; ++r)
                    prepareRow(y0 + r, strip + r * rowBytes);
                bool ok = true;
                // The size stays in sizes until the ordered block writes this group.
                int64_t& size = sizes[size_t(j)];
                if (compression == 0)
                    size = rows * rowBytes;
                else if (compression == 1)
                    ok = compressLZW(strip, width, rows, B, channels, packed.data() + j * packedCapacity,
                                     packedCapacity, &size);
                else
                    ok = compressZIP(strip, width, rows, B, channels, packed.data() + j * packedCapacity,
                                     packedCapacity, &size);
                if (!ok)
                    problem = 2;
            }
#pragma omp ordered
            {
                // compare_exchange keeps the first memory or compression failure recorded.
                if (problem) {
                    int expected = 0;
                    failure.compare_exchange_strong(expected, problem);
                }
                // Offsets come from position in write order, so the strips lie back to back from
                // byte 16 on.
                for (int64_t j = 0; j < count && !failure.load(); ++j) {
                    const int64_t size = sizes[size_t(j)];
                    offsets[size_t(first + j)] = position;
                    counts[size_t(first + j)] = uint64_t(size);
                    const uint8_t* data =
                        compression == 0 ? raw.data() + j * stripBytes : packed.data() + j * packedCapacity;
                    if (!out.write(data, size))
                        failure = 3;
                    position += uint64_t(size);
                }
            }
        }
    }
    // A write failure (3) is not returned here; the code carries on to the out.ok() check at the
    // end.
    if (failure == 1)
        noteSaveFailure(ENOMEM);
    if (failure == 1 || failure == 2) {
        logMessage(failure == 1 ? "%s: failed to allocate memory\n" : "%s: compressing a strip failed\n", me);
        return 0; // the temporary file goes with `out`
    }

    // A non-positive resolution becomes 72 dots per inch.
    const int dpi = dotsPerInch > 0 ? dotsPerInch : 72;
    bool big = forceBigTiff.load();
    uint64_t ifdOffset = 0;
    QByteArray tail;
    // At most two passes: the classic layout is tried first, and if file end passes 0xFFFFFFFF,
    // entries are rebuilt, since their field sizes and array types change.
    for (;;) {
        std::vector<ifdEntry_t> entries =
            makeEntries(width, height, channels, B, compression, dpi, uint64_t(rowsPerStrip), offsets, counts, big);
        tail = buildDirectory(entries, big, position, &ifdOffset);
        if (big || position + uint64_t(tail.size()) <= 0xFFFFFFFFull)
            break;
        big = true; // past 4 GiB
    }
    out.write(tail.constData(), tail.size());

    // Classic header: "II", 42, a 4-byte directory offset. BigTIFF: "II", 43, offset size 8, a
    // reserved 0, an 8-byte directory offset.
    QByteArray header("II");
    if (big) {
        put16(header, 43);
        put16(header, 8);
        put16(header, 0);
        put64(header, ifdOffset);
    } else {
        put16(header, 42);
        put32(header, uint32_t(ifdOffset));
    }
    // Written last because the directory offset is only known after all the strips.
    out.seek(0);
    out.write(header.constData(), header.size());

    if (!out.ok() || !out.commit()) {
        logMessage("%s: writing '%s' failed\n", me, path.toLocal8Bit().constData());
        return 0;
    }
    return 1;
}
