// Every reader over damaged variants of small fixtures made here: cut at
// many lengths, single bytes flipped in the first 4 KB, size fields zeroed.
// A reader may refuse or accept a variant; it must not crash, hang, or write
// outside the buffers sized for the intact image (they end at a guard page).
#include <gtest/gtest.h>

#include "app/log.h"
#include "common/guarded_buffer.h"
#include "common/test_util.h"
#include "formats/exif.h"
#include "formats/fits.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/jpeg2000.h"
#include "formats/openexr.h"
#include "formats/png.h"
#include "formats/raw.h"
#include "formats/raw_dcraw.h"
#include "formats/raw_libraw.h"
#include "formats/rgbe.h"
#include "formats/tiffreader.h"
#include "platform/heif.h"
#include "raw_test_util.h"

#include <QImage>
#include <QTemporaryDir>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

using namespace rawtest;

namespace {

// The guarded output buffers below are sized from these, so every reader is handed room for
// exactly 32 × 24 × 3 = 2304 samples of its type, whatever a damaged file claims.
const int W = 32, H = 24; // every fixture's size (the RAW decoders refuse fewer than 22 pixels)

// Selects which readers runReaders calls for a fixture and which file suffix the test writes it
// under.
enum class kind_t { tiff, jpegExif, dng, rgbe, exr, j2k, fits, png, heif };

// One intact file held in memory, plus the byte ranges that variants() zeroes to fake bad
// dimensions.
struct fixture_t {
    const char* name;
    kind_t kind;
    QByteArray bytes;
    std::vector<std::pair<int, int>> sizeFields; // (position, length) of values that size the image
    // Compared as an ordered list with runReaders' result, so names must appear in the order
    // runReaders checks them.
    QStringList refusedWhenIntact;                // readers that do not take this kind of file
};

// Captures log output into lines while alive, so a failure message can show what the readers
// logged; destruction turns capture off again.
struct LogSilence {
    QStringList lines;
    LogSilence() { setLogCaptureForTests(&lines); }
    ~LogSilence() { setLogCaptureForTests(nullptr); }
};

// ---- locating size fields ------------------------------------------------------------

// Value fields (or their out-of-line arrays) of the size tags of every
// directory of a TIFF block at base: the IFD chain and SubIFDs.
void tiffSizeFields(const QByteArray& file, int base, std::vector<std::pair<int, int>>* out)
{
    // All offsets inside the block are relative to base, which is not zero for the TIFF block
    // embedded in a JPEG's EXIF segment; recorded positions get base added back.
    const uint8_t* d = reinterpret_cast<const uint8_t*>(file.constData()) + base;
    const int n = file.size() - base;
    // Sixteen bytes covers a BigTIFF header (eight bytes plus an eight-byte first-IFD offset); a
    // shorter block yields no fields.
    if (n < 16)
        return;
    // Byte order comes from the first header byte: "MM" means big-endian, anything else is read as
    // little-endian.
    const bool be = d[0] == 'M';
    // Assembles an unsigned value of 1 to 8 bytes at a block offset in the file's byte order;
    // bytes 2A 00 read as little-endian give 42.
    auto rd = [&](int at, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint64_t(d[at + i]) << (8 * (be ? bytes - 1 - i : i));
        return v;
    };
    // Version 43 marks BigTIFF: eight-byte entry counts, 20-byte entries and eight-byte value
    // fields; classic TIFF uses 2, 12 and 4.
    const bool big = rd(2, 2) == 43;
    const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12, field = big ? 8 : 4;
    // Stack of directory offsets still to visit, seeded with the first-IFD offset stored at byte 4
    // (classic) or 8 (BigTIFF).
    std::vector<uint64_t> pending{big ? rd(8, 8) : rd(4, 4)};
    // Visits each directory offset at most once, so a next-IFD chain that loops back ends the
    // walk.
    std::set<uint64_t> seen;
    const std::set<int> sizeTags{256, 257, 258, 273, 277, 278, 279, 322, 323, 324, 325, 50829};
    // Byte size of one value of each TIFF field type; a zero size, or a type of 19 or more, makes
    // the value count as fitting inline.
    static const int typeSize[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0, 0, 0, 8, 8, 8};
    while (!pending.empty()) {
        const uint64_t ifd = pending.back();
        pending.pop_back();
        // Skipped when even the entry count would lie past the end of the block.
        if (ifd + uint64_t(countSize) > uint64_t(n) || !seen.insert(ifd).second)
            continue;
        const uint64_t entries = rd(int(ifd), countSize);
        for (uint64_t i = 0; i < entries; ++i) {
            // For a classic directory at 8, entry 2 starts at 8 + 2 + 2 × 12 = 34.
            const uint64_t e = ifd + countSize + i * entrySize;
            if (e + entrySize > uint64_t(n))
                break;
            const int tag = int(rd(int(e), 2)), type = int(rd(int(e) + 2, 2));
            const uint64_t count = big ? rd(int(e) + 4, 8) : rd(int(e) + 4, 4);
            // The value field follows tag (2), type (2) and count (4 or 8 bytes).
            const int at = int(e) + (big ? 12 : 8);
            const uint64_t bytes = type < 19 ? count * uint64_t(typeSize[type]) : 0;
            // A SubIFDs entry is followed only when its offsets fit in the value field, and then
            // only the first offset is taken.
            if (tag == 330 && bytes <= uint64_t(field))
                pending.push_back(rd(at, 4));
            if (!sizeTags.count(tag))
                continue;
            // An inline value records the whole value field, so ImageWidth as one LONG in classic
            // TIFF records four bytes at entry + 8; an out-of-line array is recorded only if it
            // lies inside the block.
            if (bytes <= uint64_t(field)) {
                out->push_back({base + at, field});
            } else {
                const uint64_t where = rd(at, field);
                if (where + bytes <= uint64_t(n))
                    out->push_back({base + int(where), int(bytes)});
            }
        }
        // The next-IFD offset sits right after the last entry and is queued only when it lies
        // inside the block.
        const uint64_t next = ifd + countSize + entries * entrySize;
        if (next + field <= uint64_t(n))
            pending.push_back(rd(int(next), field));
    }
}

// Records length bytes starting skip bytes past the first occurrence of marker; nothing is added
// when the marker is absent or the range would run past the end.
void markerFields(const QByteArray& file, const QByteArray& marker, int skip, int length,
                  std::vector<std::pair<int, int>>* out)
{
    const int at = file.indexOf(marker);
    if (at >= 0 && at + skip + length <= file.size())
        out->push_back({at + skip, length});
}

// ---- fixtures --------------------------------------------------------------------------

QByteArray libtiffFile(const QTemporaryDir& dir, TiffSpec s)
{
    // The caller's dimensions are overridden so every TIFF fixture matches W × H.
    s.width = W;
    s.height = H;
    const size_t samples = size_t(W) * H * s.spp;
    const QString path = dir.filePath("fixture.tif");
    bool ok;
    // Sample type follows bps; any depth other than 32 or 16 is written as 8-bit.
    if (s.bps == 32) {
        const std::vector<float> v = makeFloats(samples, 3, 4.0f);
        ok = writeWithLibtiff(path, s, v.data());
    } else if (s.bps == 16) {
        const std::vector<uint16_t> v = makeSamples<uint16_t>(samples, 4, 65535);
        ok = writeWithLibtiff(path, s, v.data());
    } else {
        const std::vector<uint8_t> v = makeSamples<uint8_t>(samples, 5, 255);
        ok = writeWithLibtiff(path, s, v.data());
    }
    // A write failure returns an empty array, which add() reports through its EXPECT_FALSE.
    return ok ? testutil::readFile(path) : QByteArray();
}

std::vector<fixture_t> makeFixtures(const QTemporaryDir& dir)
{
    std::vector<fixture_t> f;
    // Returns a pointer into the newest fixture; a later push_back may reallocate the vector, so
    // each caller finishes with the pointer before adding another fixture.
    auto add = [&](const char* name, kind_t kind, const QByteArray& bytes) {
        EXPECT_FALSE(bytes.isEmpty()) << name;
        f.push_back({name, kind, bytes, {}, {}});
        return &f.back().sizeFields;
    };

    TiffSpec lzw;
    lzw.compression = COMPRESSION_LZW;
    lzw.predictor = PREDICTOR_HORIZONTAL;
    lzw.rowsPerStrip = 4;
    TiffSpec packbits;
    packbits.bps = 8;
    packbits.spp = 1;
    packbits.compression = COMPRESSION_PACKBITS;
    packbits.rowsPerStrip = 5;
    TiffSpec deflate;
    deflate.bps = 32;
    deflate.sampleFormat = SAMPLEFORMAT_IEEEFP;
    deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    deflate.predictor = PREDICTOR_FLOATINGPOINT;
    deflate.rowsPerStrip = 3;
    TiffSpec bigMM;
    bigMM.bigTiff = true;
    bigMM.bigEndian = true;
    bigMM.spp = 4;
    // Covers LZW with horizontal predictor, PackBits greyscale, float Deflate with floating-point
    // predictor and big-endian BigTIFF with four samples.
    const std::pair<const char*, TiffSpec> tiffs[] = {{"TIFF LZW 16-bit", lzw},
                                                      {"TIFF PackBits grey", packbits},
                                                      {"TIFF Deflate float", deflate},
                                                      {"BigTIFF MM RGBA", bigMM}};
    for (const auto& [name, spec] : tiffs) {
        const QByteArray bytes = libtiffFile(dir, spec);
        tiffSizeFields(bytes, 0, add(name, kind_t::tiff, bytes));
    }

    {
        TiffBuilder b;
        // IFD0 links to an EXIF directory; the whole TIFF block then becomes the payload of a JPEG
        // APP1 segment.
        const int exif = b.addIfd();
        b.add(0, 256, LONG, {W});
        b.add(0, 257, LONG, {H});
        b.addAscii(0, 271, "Maker");
        b.add(0, 274, SHORT, {6});
        b.addAscii(0, 306, "2024:05:06 07:08:09");
        b.link(0, 34665, exif);
        b.add(exif, 33434, RATIONAL, {1, 250});
        b.add(exif, 34855, SHORT, {400});
        b.addAscii(exif, 36867, "2024:05:06 07:08:09");
        b.add(exif, 40962, LONG, {W});
        const QByteArray jpeg = jpegWithApp1(exifPayload(b.build()));
        std::vector<std::pair<int, int>>* fields = add("JPEG EXIF", kind_t::jpegExif, jpeg);
        // The TIFF header starts six bytes after the "Exif" identifier, whose two trailing zero
        // bytes complete the APP1 header.
        const int tiffAt = jpeg.indexOf("Exif") + 6;
        tiffSizeFields(jpeg, tiffAt, fields);
        // The segment's two length bytes sit immediately before the "Exif" identifier, hence eight
        // bytes before the TIFF header.
        fields->push_back({tiffAt - 8, 2}); // the APP1 segment length
    }

    DngSpec dngSpec;
    dngSpec.width = W;
    dngSpec.height = H;
    {
        const QByteArray dng = buildDng(dngSpec);
        tiffSizeFields(dng, 0, add("DNG", kind_t::dng, dng));
        // Without a preview there is no thumbnail; LibRaw's plain DNG thumbnail is raw bitmap data.
        f.back().refusedWhenIntact = QStringList{"getThumbFromRAW_LIBRAW"};
        // The spec is reused, so this second DNG differs from the first only by the preview placed
        // in IFD0.
        dngSpec.previewJpeg = qtJpeg(32, 24, Qt::darkRed);
        const QByteArray withPreview = buildDng(dngSpec);
        tiffSizeFields(withPreview, 0, add("DNG with preview", kind_t::dng, withPreview));
        // IFD0 holds the JPEG preview, which the TIFF reader does not decode.
        f.back().refusedWhenIntact = QStringList{"loadTIFF", "loadTIFF single"};
    }

    // Values cycle from 0 to 28 × 0.25 = 7.0, matching the 0.0–7.0 range passed to both savers.
    std::vector<float> rgb(size_t(W) * H * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = float(i % 29) * 0.25f;
    imageSaver saver;
    {
        LogSilence quiet;
        const QString hdr = dir.filePath("fixture.hdr");
        saveRadianceRGBE(&saver, hdr, nullptr, W, H, rgb.data(), 0.0, 7.0, false, nullptr);
        const QByteArray bytes = testutil::readFile(hdr);
        // In the Radiance resolution line "-Y 24 +X 32", both dimensions take two digits.
        markerFields(bytes, "-Y ", 3, 2, add("Radiance RGBE", kind_t::rgbe, bytes));
        markerFields(bytes, "+X ", 3, 2, &f.back().sizeFields);

        const QString exr = dir.filePath("fixture.exr");
        saveOpenEXR(&saver, exr, nullptr, W, H, rgb.data(), 0.0, 7.0, false, nullptr);
        const QByteArray exrBytes = testutil::readFile(exr);
        std::vector<std::pair<int, int>>* fields = add("OpenEXR", kind_t::exr, exrBytes);
        // An OpenEXR attribute is name, NUL, type, NUL, a four-byte size, then the value.
        // "dataWindow\0box2i\0" is 17 bytes, plus 4 gives 21; a box2i holds four 32-bit ints, 16
        // bytes. The display window gives 20 + 4 = 24.
        markerFields(exrBytes, QByteArray("dataWindow\0box2i\0", 17), 21, 16, fields);
        markerFields(exrBytes, QByteArray("displayWindow\0box2i\0", 20), 24, 16, fields);
    }
    std::vector<uint16_t> rgb16(size_t(W) * H * 3);
    // The product wraps modulo 65536 in the cast.
    for (size_t i = 0; i < rgb16.size(); ++i)
        rgb16[i] = uint16_t(i * 331);
    {
        LogSilence quiet;
        const QString j2k = dir.filePath("fixture.jp2");
        EXPECT_EQ(saveJPEG2000(&saver, j2k, rgb16.data(), W, H, 2, 100, QString()), 1)
            << quiet.lines.join("").toStdString();
        const QByteArray bytes = testutil::readFile(j2k);
        // The SIZ marker is followed by Lsiz and Rsiz (two bytes each), then the 32-bit Xsiz and
        // Ysiz.
        markerFields(bytes, "\xFF\x51", 6, 8, add("JPEG 2000", kind_t::j2k, bytes)); // SIZ: Xsiz, Ysiz
    }
    {
        QByteArray header;
        // Each card is padded to 80 bytes with the value ending in column 30, so offset 28 of
        // cards 3 and 4 covers the two digits "32" and "24".
        const char* cards[] = {"SIMPLE  =                    T", "BITPIX  =                   16",
                               "NAXIS   =                    2", "NAXIS1  =                   32",
                               "NAXIS2  =                   24", "END"};
        for (const char* card : cards)
            header.append(QByteArray(card).leftJustified(80, ' '));
        // Header and data each fill one 2880-byte FITS block; the 16-bit big-endian data is 32 ×
        // 24 × 2 = 1536 bytes before zero padding.
        header = header.leftJustified(2880, ' ');
        QByteArray data;
        for (int i = 0; i < W * H; ++i)
            data.append(char(i >> 2)).append(char(i * 7));
        const QByteArray fits = header + data.leftJustified(2880, '\0');
        std::vector<std::pair<int, int>>* fields = add("FITS", kind_t::fits, fits);
        fields->push_back({3 * 80 + 28, 2});
        fields->push_back({4 * 80 + 28, 2});
    }
    {
        QImage image(W, H, QImage::Format_RGB32);
        image.fill(qRgb(10, 200, 30));
        const QString png = dir.filePath("fixture.png");
        image.save(png, "PNG");
        // After the eight-byte PNG signature come the IHDR chunk's length and type, so width and
        // height occupy bytes 16–23.
        add("PNG", kind_t::png, testutil::readFile(png))->push_back({16, 8});
    }
    // HEIF through the platform layer, when libheif can encode one here.
    if (heif_have_encoder_for_format(heif_compression_HEVC)) {
        heif_context* context = heif_context_alloc();
        heif_encoder* encoder = nullptr;
        heif_image* image = nullptr;
        heif_image_handle* handle = nullptr;
        const QString path = dir.filePath("fixture.heic");
        bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
                  heif_image_create(W, H, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
                      heif_error_Ok &&
                  heif_image_add_plane(image, heif_channel_interleaved, W, H, 8).code == heif_error_Ok;
        if (ok) {
            int stride = 0;
            uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
            for (int y = 0; y < H; ++y)
                memset(plane + y * stride, y * 20, size_t(W) * 3);
            ok = heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok &&
                 heif_context_write_to_file(context, path.toLocal8Bit().constData()).code == heif_error_Ok;
        }
        // Only objects actually created are released; the context is always freed.
        if (handle)
            heif_image_handle_release(handle);
        if (image)
            heif_image_release(image);
        if (encoder)
            heif_encoder_release(encoder);
        heif_context_free(context);
        if (ok) {
            const QByteArray bytes = testutil::readFile(path);
            // The "ispe" type is followed by four version/flag bytes, then the 32-bit width and
            // height.
            markerFields(bytes, "ispe", 8, 8, add("HEIF", kind_t::heif, bytes));
        }
    }
    return f;
}

// ---- variants ----------------------------------------------------------------------------

std::vector<QByteArray> variants(const fixture_t& f, unsigned seed)
{
    std::vector<QByteArray> out;
    const int n = f.bytes.size();
    if (n == 0)
        return out;
    // The set sorts and drops duplicate lengths; the filter below drops cuts not shorter than the
    // file, such as 1024 for a 900-byte file.
    const std::set<int> lengths{0,   1,   2,    4,     8,     12,        16,         32,   64,
                                128, 256, 512, 1024, n / 4, n / 2, 3 * n / 4, 9 * n / 10, n - 1};
    for (int len : lengths)
        if (len >= 0 && len < n)
            out.push_back(f.bytes.left(len));
    // Seeded, so a failing variant repeats on every run; the caller gives each fixture its own
    // seed.
    std::mt19937 rng(seed);
    const int span = std::min(n, 4096);
    for (int i = 0; i < 40; ++i) {
        QByteArray v = f.bytes;
        const int at = int(rng() % unsigned(span));
        // Flips 4, 9, 14 and so on invert the whole byte; the rest flip one random bit.
        v[at] = char(v[at] ^ (i % 5 == 4 ? 0xFF : 1 << (rng() % 8)));
        out.push_back(v);
    }
    // Collects every size field zeroed at once, added after the single-field variants.
    QByteArray allZero = f.bytes;
    for (const auto& [at, length] : f.sizeFields) {
        QByteArray v = f.bytes;
        for (int i = 0; i < length; ++i) {
            // Text formats keep their digits digits.
            const char zero = (f.kind == kind_t::rgbe || f.kind == kind_t::fits) ? '0' : '\0';
            v[at + i] = zero;
            allZero[at + i] = zero;
        }
        out.push_back(v);
    }
    if (!f.sizeFields.empty())
        out.push_back(allZero);
    return out;
}

// ---- readers ------------------------------------------------------------------------------

struct buffers_t {
    // Every format writes into one of these, sized for the intact image.
    testutil::guardedBuffer<uint16_t> out16{size_t(W) * H * 3, 0};
    testutil::guardedBuffer<uint8_t> out8{size_t(W) * H * 3, 0};
    testutil::guardedBuffer<float> outF{size_t(W) * H * 3, 0.0f};
};

// Runs every reader of the kind; returns the names of those that failed.
QStringList runReaders(kind_t kind, const QString& path, bool withDcraw)
{
    imageLoader loader;
    buffers_t b;
    exifInfo_t info;
    // Zeroed before the first reader fills it; freeExifStrips runs after each loadTIFF call.
    memset(&info, 0, sizeof info);
    int w = 0, h = 0, bits = 0;
    float smallest = 0, largest = 0;
    QStringList failed;
    // Collects names in call order; the intact-fixture comparison depends on that order.
    auto check = [&](const char* name, bool ok) {
        if (!ok)
            failed << name;
    };
    switch (kind) {
    case kind_t::tiff:
    case kind_t::dng:
        check("getTIFFinfo", getTIFFinfo(&loader, path, &w, &h, &bits) == 1);
        check("loadTIFF", loadTIFF(&loader, path, b.out16.data, b.outF.data, &smallest, &largest, &info, W, H,
                                   false) == 1);
        freeExifStrips(&info);
        check("loadTIFF single", loadTIFF(&loader, path, b.out16.data, b.outF.data, &smallest, &largest, &info, W,
                                          H, true) == 1);
        freeExifStrips(&info);
        // Plain TIFF stops here; DNG goes on to the RAW readers.
        if (kind == kind_t::tiff)
            break;
        {
            double daylight[3], camera[3];
            int hw = 0, hh = 0, count = 0;
            QString warnings;
            QImage thumb;
            check("getRAWinfo_LIBRAW", getRAWinfo_LIBRAW(&loader, path, &w, &h, &hw, &hh, &info, daylight, camera,
                                                         false, true, &count, 0));
            check("rawSubImages", rawSubImages(&loader, path) == 1);
            check("loadRAW_LIBRAW", loadRAW_LIBRAW(&loader, {"-6", "-W", "-q", "0", path}, W, H, W, H, 1.0, nullptr,
                                                   b.out16.data, &warnings, nullptr, nullptr, 0, nullptr, 0, false,
                                                   false));
            check("loadRAW_LIBRAW Bayer", loadRAW_LIBRAW(&loader, {"-D", path}, W, H, W, H, 1.0, nullptr,
                                                         b.out16.data, &warnings, nullptr, nullptr, 0, nullptr, 0,
                                                         false, false));
            check("getThumbFromRAW_LIBRAW", getThumbFromRAW_LIBRAW(&loader, path, &thumb, 1));
            // Each external decoder run starts a process, so the caller enables it only for some
            // variants.
            if (withDcraw) {
                check("getRAWinfo_DCRAW", getRAWinfo_DCRAW(&loader, path, &w, &h, nullptr, nullptr, &info, nullptr,
                                                           nullptr, false, true, nullptr));
                check("loadRAW_DCRAW",
                      loadRAW_DCRAW(&loader, {"-c", "-6", "-W", path}, W, H, 1.0, b.out16.data, nullptr));
            }
        }
        break;
    case kind_t::jpegExif:
        check("readJpegExif", readJpegExif(path, &info));
        break;
    case kind_t::rgbe: {
        double primaries[8];
        bool has = false;
        check("getRadianceRGBEinfo", getRadianceRGBEinfo(&loader, path, &w, &h, primaries, &has) == 1);
        check("loadRadianceRGBE", loadRadianceRGBE(&loader, path, W, H, b.outF.data, &smallest, &largest) == 1);
        break;
    }
    case kind_t::exr: {
        double primaries[8];
        bool has = false;
        check("getOpenEXRinfo", getOpenEXRinfo(&loader, path, &w, &h, primaries, &has) == 1);
        check("loadOpenEXR", loadOpenEXR(&loader, path, W, H, b.outF.data, &smallest, &largest) == 1);
        break;
    }
    case kind_t::j2k:
        check("getJPEG2000info", getJPEG2000info(&loader, path, 0, &w, &h, &bits) == 1);
        check("loadJPEG2000", loadJPEG2000(&loader, path, 0, b.out16.data, &info, W, H) == 1);
        break;
    case kind_t::fits: {
        int64_t offset = 0;
        int channels = 0;
        check("getFITSinfo", getFITSinfo(&loader, path, &w, &h, &offset, &channels, &bits, &info));
        check("loadFITS", loadFITS(&loader, path, W, H, b.out16.data, false, 0.0, 1.0, 1.0, nullptr, nullptr,
                                   nullptr, &info, nullptr, nullptr, false, false));
        break;
    }
    case kind_t::png:
        check("loadPNG", loadPNG(&loader, path, W, H, b.out16.data) == 1);
        break;
    case kind_t::heif:
        check("getImageIOinfo", getImageIOinfo(&loader, path, &w, &h, &bits, nullptr) == 1);
        check("loadImageIO", loadImageIO(&loader, path, W, H, b.out16.data, &info, 0) == 0); // 0 is success here
        break;
    }
    return failed;
}

} // namespace

TEST(ReaderFuzz, DamagedVariantsOfEveryFormatNeverCrash)
{
    QTemporaryDir dir;
    const std::vector<fixture_t> fixtures = makeFixtures(dir);
    ASSERT_GE(fixtures.size(), 12u);
    unsigned seed = 1;
    for (const fixture_t& f : fixtures) {
        SCOPED_TRACE(f.name);
        EXPECT_FALSE(f.sizeFields.empty()) << "no size field located";
        const QString suffix = f.kind == kind_t::dng    ? ".dng"
                               : f.kind == kind_t::jpegExif ? ".jpg"
                               : f.kind == kind_t::rgbe ? ".hdr"
                               : f.kind == kind_t::exr  ? ".exr"
                               : f.kind == kind_t::j2k  ? ".jp2"
                               : f.kind == kind_t::fits ? ".fits"
                               : f.kind == kind_t::png  ? ".png"
                               : f.kind == kind_t::heif ? ".heic"
                                                        : ".tif";
        {
            const QString path = dir.filePath("intact" + suffix);
            ASSERT_TRUE(testutil::writeFile(path, f.bytes));
            LogSilence quiet;
            // The intact file must fail exactly the expected readers, the external decoder
            // included.
            EXPECT_EQ(runReaders(f.kind, path, true), f.refusedWhenIntact)
                << "the intact fixture\n" << quiet.lines.join("").toStdString();
        }
        // Seeds 1, 2, 3… follow fixture order.
        const std::vector<QByteArray> all = variants(f, seed++);
        for (size_t i = 0; i < all.size(); ++i) {
            // Each variant overwrites the same path; readers' results are ignored, so only a
            // crash, hang or guard-page fault fails the test.
            const QString path = dir.filePath("variant" + suffix);
            ASSERT_TRUE(testutil::writeFile(path, all[i]));
            LogSilence quiet;
            // The external decoder is a process a run: every fourth variant.
            runReaders(f.kind, path, i % 4 == 0);
        }
    }
}
