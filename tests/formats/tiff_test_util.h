// Fixtures of the EXIF and TIFF tests: a small TIFF/EXIF builder, JPEG
// wrapping, a buffer that faults on over-reads, libtiff helpers and capture
// of log and LZW lines.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "app/log.h"
#include "common/guarded_buffer.h"
#include "formats/tiffcodec.h"

// Readable QString values in failure messages.
#ifndef BRIVALO_QSTRING_PRINTTO
#define BRIVALO_QSTRING_PRINTTO
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
#endif

namespace tifftest {

// ---- captures ----------------------------------------------------------------------

struct LogCapture {
    QStringList lines;
    LogCapture() { setLogCaptureForTests(&lines); }
    ~LogCapture() { setLogCaptureForTests(nullptr); }
};

struct LzwCapture {
    QStringList lines;
    LzwCapture() { setLzwMessageCaptureForTests(&lines); }
    ~LzwCapture() { setLzwMessageCaptureForTests(nullptr); }
};

// ---- a buffer whose end touches an inaccessible page -------------------------------

class GuardedBuffer
{
public:
    // The copy is skipped for empty input, which leaves a zero-length guarded buffer.
    explicit GuardedBuffer(const QByteArray& bytes) : buf(size_t(bytes.size()), 0)
    {
        if (!bytes.isEmpty())
            memcpy(buf.data, bytes.constData(), size_t(bytes.size()));
    }
    const uint8_t* data() const { return buf.data; }

private:
    testutil::guardedBuffer<uint8_t> buf;
};

// ---- TIFF / EXIF builder -------------------------------------------------------------

enum : uint16_t {
    // TIFF field type codes, used both as the type written into each entry and as the key for
    // typeSize.
    BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, SBYTE = 6, UNDEFINED = 7, SSHORT = 8, SLONG = 9,
    SRATIONAL = 10, FLOAT = 11, DOUBLE = 12, LONG8 = 16, SLONG8 = 17, IFD8 = 18
};

// Gives the byte size of one value of a field type. Codes 0 and 13–15 map to 0, and codes of 19
// and above map to 1, so an unknown type still encodes its ints one byte each.
inline int typeSize(uint16_t type)
{
    static const int sizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0, 0, 0, 8, 8, 8};
    return type < 19 ? sizes[type] : 1;
}

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    std::vector<uint64_t> ints; // rationals as numerator, denominator pairs
    std::vector<double> reals;  // FLOAT and DOUBLE
    QByteArray bytes;           // ASCII, UNDEFINED and anything raw
    // A count of -1 means the count comes from naturalCount. Any other value is written into the
    // entry as given.
    int64_t countOverride = -1;
    bool rawField = false; // the value field holds rawFieldValue, no data is placed
    uint64_t rawFieldValue = 0;
    int subIfd = -1;           // value = offset of that directory
    std::vector<int> blobRefs; // values = offsets of these blobs
};

struct Ifd {
    std::vector<Entry> entries;
    // The raw next-directory link, written only when nextIfd is negative.
    uint64_t next = 0;
    // Index of a directory in TiffBuilder::ifds whose computed offset becomes the link.
    int nextIfd = -1;
};

class TiffBuilder
{
public:
    // Starts with one empty directory, so index 0 exists for the first add and for the header
    // offset.
    TiffBuilder(bool bigEndian = false, bool bigTiff = false) : mm(bigEndian), big(bigTiff) { ifds.resize(1); }

    bool mm;
    bool big;
    // A non-negative value replaces the offset of directory 0 in the header, even if no directory
    // sits there.
    int64_t firstIfdOverride = -1;
    // A non-negative value replaces the version word, which is 42 for classic files and 43 for
    // BigTIFF.
    int versionOverride = -1;
    // When false, directories keep whatever offset the previous data left, odd ones included.
    bool alignIfds = true;
    bool blobsFirst = false; // blobs right after the header instead of after the directories
    bool sortEntries = true; // ascending tags, as TIFF asks
    std::vector<Ifd> ifds;
    std::vector<QByteArray> blobs; // placed unaligned

    // Returns the new directory's index, for use with link or nextIfd.
    int addIfd()
    {
        ifds.emplace_back();
        return int(ifds.size()) - 1;
    }
    // Returns the blob's index for strips. Its offset is only known once build runs.
    int addBlob(const QByteArray& b)
    {
        blobs.push_back(b);
        return int(blobs.size()) - 1;
    }
    // The returned reference points into the directory's vector. It stays valid only until another
    // entry is added to that directory.
    Entry& add(int ifd, uint16_t tag, uint16_t type, std::vector<uint64_t> ints)
    {
        Entry e;
        e.tag = tag;
        e.type = type;
        e.ints = std::move(ints);
        ifds[size_t(ifd)].entries.push_back(e);
        return ifds[size_t(ifd)].entries.back();
    }
    Entry& addReal(int ifd, uint16_t tag, uint16_t type, std::vector<double> reals)
    {
        Entry e;
        e.tag = tag;
        e.type = type;
        e.reals = std::move(reals);
        ifds[size_t(ifd)].entries.push_back(e);
        return ifds[size_t(ifd)].entries.back();
    }
    // The terminating NUL is stored in bytes, so the count includes it: "abc" gives 4 bytes and
    // count 4, which still fits inside a classic value field.
    Entry& addAscii(int ifd, uint16_t tag, const QByteArray& text)
    {
        Entry e;
        e.tag = tag;
        e.type = ASCII;
        e.bytes = text;
        e.bytes.append('\0');
        ifds[size_t(ifd)].entries.push_back(e);
        return ifds[size_t(ifd)].entries.back();
    }
    // The count and the field are written verbatim. No out-of-line data is placed, so the field
    // may point anywhere.
    Entry& addRaw(int ifd, uint16_t tag, uint16_t type, uint64_t count, uint64_t fieldValue)
    {
        Entry e;
        e.tag = tag;
        e.type = type;
        e.countOverride = int64_t(count);
        e.rawField = true;
        e.rawFieldValue = fieldValue;
        ifds[size_t(ifd)].entries.push_back(e);
        return ifds[size_t(ifd)].entries.back();
    }
    // The {0} value is only a placeholder. encode sees subIfd first and writes the target
    // directory's offset, 4 bytes as LONG.
    Entry& link(int ifd, uint16_t tag, int target)
    {
        Entry& e = add(ifd, tag, LONG, {0});
        e.subIfd = target;
        return e;
    }
    // Each blob offset is written at the width of type, so SHORT gives 2-byte offsets. The count
    // is the number of blobs.
    Entry& strips(int ifd, uint16_t tag, uint16_t type, std::vector<int> blobIds)
    {
        Entry& e = add(ifd, tag, type, {});
        e.blobRefs = std::move(blobIds);
        return e;
    }

    // Works in two passes. First it computes every directory and blob offset from sizes alone,
    // then it writes bytes at exactly those offsets. Both passes must pad identically, or the
    // pointers in the output drift from the data.
    QByteArray build() const
    {
        // Sorts a copy so build can stay const. The sort is stable, so entries with equal tags
        // keep their insertion order. The recursive call has sorting turned off.
        if (sortEntries) {
            TiffBuilder sorted = *this;
            sorted.sortEntries = false;
            for (Ifd& d : sorted.ifds)
                std::stable_sort(d.entries.begin(), d.entries.end(),
                                 [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
            return sorted.build();
        }
        const uint64_t header = big ? 16 : 8;
        const uint64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, fieldSize = big ? 8 : 4,
                       linkSize = big ? 8 : 4;
        std::vector<uint64_t> blobOff, ifdOff;
        // Zero offsets are enough for sizing, because encode's length depends only on the number
        // of references, not their values.
        std::vector<uint64_t> sizingBlobOff(blobs.size(), 0);
        uint64_t pos = header;
        auto placeBlobs = [&] {
            for (const QByteArray& b : blobs) {
                blobOff.push_back(pos);
                pos += uint64_t(b.size());
            }
        };
        if (blobsFirst)
            placeBlobs();
        // Directories (even offsets), each followed by its out-of-line values.
        for (const Ifd& d : ifds) {
            if (alignIfds)
                pos += pos & 1;
            ifdOff.push_back(pos);
            // Example, classic TIFF with two entries at offset 8: 8 + 2 + 2×12 + 4 = 38. A 6-byte
            // ASCII value then moves pos to 44, where the next directory or the blobs start.
            pos += countSize + entrySize * d.entries.size() + linkSize;
            for (const Entry& e : d.entries) {
                const uint64_t n = uint64_t(encode(e, sizingBlobOff, {}).size());
                // Values that fit in the field are stored inline and take no extra space. Longer
                // ones are padded to an even length, matching the write pass.
                if (!e.rawField && n > fieldSize)
                    pos += n + (n & 1);
            }
        }
        if (!blobsFirst)
            placeBlobs();
        QByteArray out;
        out.append(mm ? "MM" : "II");
        put(out, uint64_t(versionOverride >= 0 ? versionOverride : (big ? 43 : 42)), 2);
        // Reads ifdOff[0], which exists because the constructor created directory 0.
        const uint64_t first = firstIfdOverride >= 0 ? uint64_t(firstIfdOverride) : ifdOff[0];
        if (big) {
            // The BigTIFF header holds the offset byte size (8) and a zero word before the 8-byte
            // first offset.
            put(out, 8, 2);
            put(out, 0, 2);
            put(out, first, 8);
        } else {
            put(out, first, 4);
        }
        if (blobsFirst)
            for (const QByteArray& b : blobs)
                out.append(b);
        for (size_t i = 0; i < ifds.size(); ++i) {
            const Ifd& d = ifds[i];
            // Zero padding reproduces the alignment gap or leading space that the sizing pass left
            // before this directory.
            while (uint64_t(out.size()) < ifdOff[i])
                out.append('\0');
            // Out-of-line values follow right after this directory's link field, in entry order.
            uint64_t dataPos = ifdOff[i] + countSize + entrySize * d.entries.size() + linkSize;
            QByteArray data;
            put(out, d.entries.size(), int(countSize));
            for (const Entry& e : d.entries) {
                const QByteArray v = encode(e, blobOff, ifdOff);
                // The count field is 8 bytes in BigTIFF and 4 in classic TIFF, independent of the
                // value field width.
                uint64_t count = e.countOverride >= 0 ? uint64_t(e.countOverride) : naturalCount(e);
                put(out, e.tag, 2);
                put(out, e.type, 2);
                put(out, count, big ? 8 : 4);
                if (e.rawField) {
                    put(out, e.rawFieldValue, int(fieldSize));
                } else if (uint64_t(v.size()) > fieldSize) {
                    // The field holds the offset where the value lands in data. An odd-length
                    // value gets a pad byte, so the next value starts on an even offset.
                    put(out, dataPos + uint64_t(data.size()), int(fieldSize));
                    data.append(v);
                    if (v.size() & 1)
                        data.append('\0');
                } else {
                    // Short values are left-justified in the field and zero-filled, so a SHORT in
                    // classic TIFF takes 2 value bytes plus 2 zeros.
                    out.append(v);
                    out.append(QByteArray(int(fieldSize) - v.size(), '\0'));
                }
            }
            // A directory link by index takes priority over the raw next value.
            put(out, d.nextIfd >= 0 ? ifdOff[size_t(d.nextIfd)] : d.next, int(linkSize));
            out.append(data);
            if (data.size() & 1)
                out.append('\0');
        }
        if (!blobsFirst) {
            // Pads up to the first blob offset, which can sit past the data because of the final
            // directory's alignment.
            while (blobs.size() && uint64_t(out.size()) < blobOff[0])
                out.append('\0');
            for (const QByteArray& b : blobs)
                out.append(b);
        }
        return out;
    }

private:
    // Writes the low bytes of v in the file's byte order. put(0x0102, 2) gives 01 02 for "MM" and
    // 02 01 for "II".
    void put(QByteArray& a, uint64_t v, int bytes) const
    {
        for (int i = 0; i < bytes; ++i) {
            const int shift = mm ? 8 * (bytes - 1 - i) : 8 * i;
            a.append(char((v >> shift) & 0xFF));
        }
    }

    // Checks subIfd, then blobs, reals, raw bytes and ints, in the same precedence as encode.
    // Rationals count pairs, so four ints make a count of 2.
    static uint64_t naturalCount(const Entry& e)
    {
        if (e.subIfd >= 0)
            return 1;
        if (!e.blobRefs.empty())
            return e.blobRefs.size();
        if (!e.reals.empty())
            return e.reals.size();
        if (!e.bytes.isEmpty())
            return uint64_t(e.bytes.size());
        if (e.type == RATIONAL || e.type == SRATIONAL)
            return e.ints.size() / 2;
        return e.ints.size();
    }

    // An empty ifdOff, as in the sizing pass, writes 0 for directory links.
    QByteArray encode(const Entry& e, const std::vector<uint64_t>& blobOff, const std::vector<uint64_t>& ifdOff) const
    {
        QByteArray v;
        if (e.rawField)
            return v;
        if (!e.bytes.isEmpty())
            return e.bytes;
        if (e.subIfd >= 0) {
            // The link value is written at the entry type's width, which is 4 for the LONG that
            // link uses.
            put(v, ifdOff.empty() ? 0 : ifdOff[size_t(e.subIfd)], typeSize(e.type));
            return v;
        }
        if (!e.blobRefs.empty()) {
            for (int b : e.blobRefs)
                put(v, blobOff[size_t(b)], typeSize(e.type));
            return v;
        }
        if (e.type == FLOAT || e.type == DOUBLE) {
            for (double d : e.reals) {
                if (e.type == FLOAT) {
                    const float f = float(d);
                    uint32_t bits;
                    // The bit pattern is copied and then written through put, so floats honour the
                    // file's byte order like integers.
                    memcpy(&bits, &f, 4);
                    put(v, bits, 4);
                } else {
                    uint64_t bits;
                    memcpy(&bits, &d, 8);
                    put(v, bits, 8);
                }
            }
            return v;
        }
        // Each numerator and denominator is 4 bytes, because typeSize reports 8 for the whole
        // rational.
        const int size = (e.type == RATIONAL || e.type == SRATIONAL) ? 4 : typeSize(e.type);
        for (uint64_t i : e.ints)
            put(v, i, size);
        return v;
    }
};

// A JPEG of SOI, one APP1 segment with the payload, a start of scan and EOI.
inline QByteArray jpegWithApp1(const QByteArray& payload)
{
    QByteArray j("\xFF\xD8", 2);
    j.append("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    // The segment length counts its own two bytes: a 100-byte payload gives 102, written as 0x00
    // 0x66.
    const int len = payload.size() + 2;
    j.append(char(0xFF));
    j.append(char(0xE1));
    j.append(char(len >> 8));
    j.append(char(len & 0xFF));
    j.append(payload);
    // A minimal scan segment of length 2 followed by two filler bytes and EOI, so a parser reaches
    // the end of the image.
    j.append("\xFF\xDA\x00\x02\x11\x22\xFF\xD9", 8);
    return j;
}

inline QByteArray exifPayload(const QByteArray& tiff)
{
    // The six-byte APP1 identifier that marks the payload as EXIF, followed by the TIFF bytes.
    return QByteArray("Exif\0\0", 6) + tiff;
}

// ---- libtiff helpers ------------------------------------------------------------------

struct TiffSpec {
    int width = 16;
    int height = 8;
    int spp = 3;
    int bps = 16;
    int sampleFormat = SAMPLEFORMAT_UINT;
    int compression = COMPRESSION_NONE;
    int predictor = PREDICTOR_NONE;
    bool bigEndian = false;
    bool bigTiff = false;
    // Values of 0 or below let libtiff pick the strip height.
    int rowsPerStrip = 0; // 0: libtiff's default
    int photometric = -1;  // -1: from spp
};

// Writes data (native order, rows packed) with libtiff.
inline bool writeWithLibtiff(const QString& path, const TiffSpec& s, const void* data)
{
    QByteArray mode("w");
    // libtiff mode letters: 'b' or 'l' set the byte order and '8' selects BigTIFF.
    mode.append(s.bigEndian ? 'b' : 'l');
    if (s.bigTiff)
        mode.append('8');
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), mode.constData());
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(s.spp));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(s.bps));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(s.sampleFormat));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    // Three or more samples default to RGB, and fewer to min-is-black.
    const int photometric = s.photometric >= 0 ? s.photometric : (s.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(photometric));
    if (s.spp == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        // With four samples, the extra fourth one is declared as unassociated alpha.
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(s.compression));
    if (s.predictor != PREDICTOR_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(s.predictor));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(s.rowsPerStrip > 0 ? s.rowsPerStrip : TIFFDefaultStripSize(t, 0)));
    // Example for the defaults: 16 × 3 × 2 = 96 bytes per row. With bps below 8 this gives 0.
    const size_t rowBytes = size_t(s.width) * s.spp * (s.bps / 8);
    std::vector<uint8_t> row(rowBytes);
    bool ok = true;
    for (int y = 0; y < s.height && ok; ++y) {
        // Each row is copied before writing, because libtiff may alter the buffer handed to
        // TIFFWriteScanline, and the caller's data must stay as given.
        memcpy(row.data(), static_cast<const uint8_t*>(data) + y * rowBytes, rowBytes);
        // The first failing scanline ends the loop. TIFFClose still runs, and the result is false.
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
    }
    // Closing writes the directory, so a file is only complete after this call.
    TIFFClose(t);
    return ok;
}

// Reads every pixel of the first directory in native order, rows packed.
inline std::vector<uint8_t> readWithLibtiff(const QString& path, TiffSpec* spec = nullptr)
{
    std::vector<uint8_t> out;
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!t)
        return out;
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 0, fmt = 1;
    // Width and height stay 0 if missing, which gives an empty result without reading.
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &fmt);
    // spec is filled before any pixel is read, so it is set even when reading later fails.
    if (spec) {
        spec->width = int(w);
        spec->height = int(h);
        spec->spp = spp;
        spec->bps = bps;
        spec->sampleFormat = fmt;
        spec->bigTiff = TIFFIsBigTIFF(t) != 0;
        spec->bigEndian = TIFFIsBigEndian(t) != 0;
        uint16_t c = 1;
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &c);
        spec->compression = c;
    }
    const size_t rowBytes = size_t(w) * spp * (bps / 8);
    out.resize(rowBytes * h);
    for (uint32_t y = 0; y < h; ++y) {
        // Any failing row clears the whole result, so callers see either every pixel or none.
        if (TIFFReadScanline(t, out.data() + y * rowBytes, y, 0) < 0) {
            out.clear();
            break;
        }
    }
    TIFFClose(t);
    return out;
}

// Deterministic test samples: smooth ramps with some noise.
template <typename T>
std::vector<T> makeSamples(size_t count, unsigned seed, T maxValue)
{
    std::mt19937 rng(seed);
    std::vector<T> v(count);
    for (size_t i = 0; i < count; ++i) {
        // The ramp repeats every 97 samples, running from 0 to 1.
        const double ramp = double(i % 97) / 96.0;
        // Noise lies in [0, 0.1998]. Example: i = 48 with zero noise gives 0.4 × maxValue, so
        // 26214 for a 65535 maximum after T() truncates.
        const double noise = double(rng() % 1000) / 1000.0 * 0.2;
        double x = (ramp * 0.8 + noise) * double(maxValue);
        if (x > double(maxValue))
            x = double(maxValue);
        v[i] = T(x);
    }
    return v;
}

inline std::vector<float> makeFloats(size_t count, unsigned seed, float scale)
{
    // std::mt19937 is fully specified, so a given seed yields the same samples on every platform.
    std::mt19937 rng(seed);
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = (float(i % 53) / 53.0f + float(rng() % 1000) / 5000.0f) * scale;
    return v;
}

} // namespace tifftest
