// getTIFFinfo and loadTIFF on files written by libtiff and by our builder.
#include <gtest/gtest.h>

#include <QFile>
#include <QSize>
#include <QTemporaryDir>

#include <zlib.h>

#include <cmath>
#include <functional>

#include "common/test_util.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/tiffcodec.h"
#include "formats/tiffreader.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

// Holds everything one loadTIFF call produces. The buffers start filled with sentinels (0xBEEF,
// -12345.0f) and smallest and largest start at -1, so a test can see which values the loader wrote
// and which it left alone.
struct loaded_t {
    int result = 0;
    std::vector<uint16_t> rgb16;
    std::vector<float> rgbF;
    float smallest = -1, largest = -1;
    exifInfo_t info{};
    QStringList lines;
};

// Calls loadTIFF into buffers sized for outW x outH pixels: three channels each, or one when
// single is set. The float buffer and the float minimum and maximum pointers are passed only when
// floats is set; otherwise nullptr goes in, and the loader must then use rgb16. Log lines are
// captured only while the call runs.
loaded_t load(const QString& path, int outW, int outH, bool single = false, bool floats = false)
{
    loaded_t l;
    const size_t n = size_t(outW) * outH * (single ? 1 : 3);
    // Eight spare elements past the n the loader may fill. For outW 7, outH 5 and three channels,
    // n is 105 and the vector holds 113, so rgb16[105] must still read 0xBEEF.
    l.rgb16.assign(n + 8, 0xBEEF);
    if (floats)
        l.rgbF.assign(n + 8, -12345.0f);
    imageLoader loader;
    LogCapture log;
    l.result = loadTIFF(&loader, path, l.rgb16.data(), floats ? l.rgbF.data() : nullptr,
                        floats ? &l.smallest : nullptr, floats ? &l.largest : nullptr, &l.info, outW, outH, single);
    // Copied out before log is destroyed at the end of this function.
    l.lines = log.lines;
    // libtiff puts the directory after the pixels: the header reader notes that.
    l.lines.removeAll("EXIF: Suspicious offset of first Exif IFD value\n");
    // The strip data in info is released here, so callers read only its plain fields (width,
    // bigEndian, rowsPerStrip and so on).
    freeExifStrips(&l.info);
    return l;
}

// Expected 16-bit RGB of samples (spp per pixel) for the top-left outW x outH.
std::vector<uint16_t> expectRgb16(const std::vector<uint16_t>& s, int w, int spp, int outW, int outH, bool eight,
                                  bool single = false)
{
    // Walks the top-left outW x outH window of an image that is w pixels wide, stepping spp
    // samples per pixel. A grey sample (spp 1) is repeated into all three channels. A fourth
    // (alpha) sample is skipped because only channels 0 to 2 are taken. Single mode keeps channel
    // 0 only. For x 2, y 1, w 23 and spp 3, the pixel starts at sample (23 + 2) * 3 = 75.
    std::vector<uint16_t> e;
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) {
            const uint16_t* p = &s[(size_t(y) * w + x) * spp];
            const int channels = single ? 1 : 3;
            for (int c = 0; c < channels; ++c) {
                const uint16_t v = spp == 1 ? p[0] : p[c];
                // Multiplying by 257 spreads 0..255 over the full 16-bit range: 255 becomes 65535
                // and 128 becomes 32896.
                e.push_back(eight ? uint16_t(v * 257) : v);
            }
        }
    return e;
}

// A float file with predictor 3 in strips of 4 rows, compressed by our strip
// compressors. (libtiff 4.5 writes the byte planes of "MM" predictor-3 files
// from byte-swapped samples, so it cannot make the big-endian twin.)
QByteArray predictor3File(bool mm, int w, int h, int spp, const std::vector<float>& v, int compression)
{
    // The builder writes the byte order chosen by mm. Each strip is compressed separately, and its
    // blob index and compressed size are collected for the strip tags.
    TiffBuilder b(mm);
    std::vector<int> blobs;
    std::vector<uint64_t> counts;
    for (int y0 = 0; y0 < h; y0 += 4) {
        // The last strip may be shorter: with h 9 the strips start at rows 0, 4 and 8 and hold 4,
        // 4 and 1 rows.
        const int rows = std::min(4, h - y0);
        // The float values of rows y0 .. y0+rows-1, at w * spp values per row.
        std::vector<float> strip(v.begin() + long(y0) * w * spp, v.begin() + long(y0 + rows) * w * spp);
        // Room for eight bytes per float plus 64 bytes, as the output capacity handed to the
        // compressor.
        std::vector<uint8_t> out(strip.size() * 8 + 64);
        int64_t n = 0;
        uint8_t* raw = reinterpret_cast<uint8_t*>(strip.data());
        const bool ok = compression == COMPRESSION_LZW
            ? compressLZW(raw, w, rows, 4, spp, out.data(), int64_t(out.size()), &n)
            : compressZIP(raw, w, rows, 4, spp, out.data(), int64_t(out.size()), &n);
        // A failed compression gives an empty file image instead of a partial one.
        if (!ok)
            return QByteArray();
        blobs.push_back(b.addBlob(QByteArray(reinterpret_cast<const char*>(out.data()), int(n))));
        counts.push_back(uint64_t(n));
    }
    // Standard TIFF tags: 256 ImageWidth, 257 ImageLength, 258 BitsPerSample (one 32 per sample),
    // 259 Compression (5 LZW, 8 Deflate), 273 StripOffsets, 277 SamplesPerPixel, 278 RowsPerStrip,
    // 279 StripByteCounts, 317 Predictor (3, floating point) and 339 SampleFormat (3, IEEE float).
    b.add(0, 256, SHORT, {uint64_t(w)});
    b.add(0, 257, SHORT, {uint64_t(h)});
    b.add(0, 258, SHORT, std::vector<uint64_t>(size_t(spp), 32));
    b.add(0, 259, SHORT, {compression == COMPRESSION_LZW ? 5u : 8u});
    b.strips(0, 273, LONG, blobs);
    b.add(0, 277, SHORT, {uint64_t(spp)});
    b.add(0, 278, SHORT, {4});
    b.add(0, 279, LONG, counts);
    b.add(0, 317, SHORT, {3});
    b.add(0, 339, SHORT, std::vector<uint64_t>(size_t(spp), 3));
    return b.build();
}

} // namespace

// getTIFFinfo must report width, height and bits per sample for libtiff files in both byte orders,
// classic and BigTIFF, at 8, 16 and 32 bits with 1, 3 or 4 samples. It must also report them for
// builder files with unusual or broken headers.
TEST(TiffInfo, SizeAndDepthOfEveryHeaderKind)
{
    QTemporaryDir dir;
    struct case_t {
        bool be, big;
        int bps, spp;
    };
    for (const case_t& c : {case_t{false, false, 16, 3}, case_t{true, false, 8, 3}, case_t{false, true, 32, 3},
                            case_t{true, true, 16, 4}, case_t{false, false, 8, 1}}) {
        TiffSpec s;
        s.width = 37;
        s.height = 21;
        s.bps = c.bps;
        s.spp = c.spp;
        // A 32-bit case is written as IEEE float samples; 8-bit and 16-bit cases are written as
        // unsigned integers.
        s.sampleFormat = c.bps == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
        s.bigEndian = c.be;
        s.bigTiff = c.big;
        // The pixel bytes only need the right length, 37 * 21 * spp * bytes per sample; their
        // value (7) does not matter to the probe.
        std::vector<uint8_t> data(size_t(37) * 21 * c.spp * (c.bps / 8), 7);
        const QString path = dir.filePath("i.tif");
        ASSERT_TRUE(writeWithLibtiff(path, s, data.data()));
        int w = -1, h = -1, b = -1;
        imageLoader loader;
        EXPECT_EQ(getTIFFinfo(&loader, path, &w, &h, &b), 1);
        EXPECT_EQ(w, 37);
        EXPECT_EQ(h, 21);
        EXPECT_EQ(b, c.bps) << "be " << c.be << " big " << c.big << " spp " << c.spp;
    }

    // Builder directories: LONG sizes, missing width, bad headers.
    TiffBuilder noWidth(true);
    // No ImageWidth entry, and ImageLength given as a LONG. The probe still succeeds (returns 1)
    // and reports the missing width as 0. It also accepts a null loader.
    noWidth.add(0, 257, LONG, {99});
    noWidth.add(0, 258, SHORT, {16, 16, 16});
    const QString p1 = dir.filePath("nowidth.tif");
    ASSERT_TRUE(testutil::writeFile(p1, noWidth.build()));
    int w = -1, h = -1, b = -1;
    EXPECT_EQ(getTIFFinfo(nullptr, p1, &w, &h, &b), 1);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 99);
    EXPECT_EQ(b, 16);

    struct bad_t {
        QByteArray bytes;
        const char* line;
    };
    // An unknown byte-order mark, an "II" header whose version field reads 0x012A instead of 42,
    // and an empty file. The empty file is reported as a bad byte order. Each case must return 0,
    // log exactly its one line and zero all three outputs.
    for (const bad_t& bad : {bad_t{QByteArray("XX*\0\x08\0\0\0", 8), "getTIFFinfo: TIFF bad byte order\n"},
                             bad_t{QByteArray("II\x2a\x01\x08\0\0\0", 8), "getTIFFinfo: TIFF bad version\n"},
                             bad_t{QByteArray(), "getTIFFinfo: TIFF bad byte order\n"}}) {
        const QString p = dir.filePath("bad.tif");
        ASSERT_TRUE(testutil::writeFile(p, bad.bytes));
        LogCapture log;
        w = h = b = -1;
        EXPECT_EQ(getTIFFinfo(nullptr, p, &w, &h, &b), 0);
        EXPECT_EQ(log.lines, QStringList{bad.line});
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(b, 0);
    }
    LogCapture log;
    // A file that does not exist also returns 0, but logs nothing.
    EXPECT_EQ(getTIFFinfo(nullptr, dir.filePath("missing.tif"), &w, &h, &b), 0);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST(TiffLoad, IntegerFilesOfEveryLayout)
{
    QTemporaryDir dir;
    struct case_t {
        const char* name;
        int bps, spp, compression, predictor, rowsPerStrip;
        bool be;
        int outW, outH; // 0: full size
        bool single;
    };
    // Each row gives depth, channels, compression, predictor, rows per strip (0 leaves it to the
    // writer), byte order, an output window (0 means full size) and single-channel mode. "limits"
    // crops the 23 x 10 image to its top-left 7 x 5. "short last strip" with 4 rows per strip over
    // 10 rows gives strips of 4, 4 and 2 rows.
    const case_t cases[] = {
        {"8-bit RGB", 8, 3, COMPRESSION_NONE, 1, 0, false, 0, 0, false},
        {"8-bit RGB MM LZW", 8, 3, COMPRESSION_LZW, 1, 5, true, 0, 0, false},
        {"8-bit grey", 8, 1, COMPRESSION_NONE, 1, 0, false, 0, 0, false},
        {"16-bit RGB II", 16, 3, COMPRESSION_NONE, 1, 0, false, 0, 0, false},
        {"16-bit RGB MM", 16, 3, COMPRESSION_NONE, 1, 0, true, 0, 0, false},
        {"16-bit MM LZW predictor 2", 16, 3, COMPRESSION_LZW, 2, 4, true, 0, 0, false},
        {"16-bit II LZW predictor 2", 16, 3, COMPRESSION_LZW, 2, 4, false, 0, 0, false},
        {"16-bit RGBA", 16, 4, COMPRESSION_NONE, 1, 0, false, 0, 0, false},
        {"16-bit RGBA MM Deflate predictor 2", 16, 4, COMPRESSION_ADOBE_DEFLATE, 2, 3, true, 0, 0, false},
        {"16-bit grey MM", 16, 1, COMPRESSION_NONE, 1, 0, true, 0, 0, false},
        {"limits", 16, 3, COMPRESSION_NONE, 1, 4, false, 7, 5, false},
        {"limits LZW", 16, 3, COMPRESSION_LZW, 2, 4, false, 7, 5, false},
        {"short last strip", 16, 3, COMPRESSION_NONE, 1, 4, false, 0, 0, false},
        {"single channel", 16, 3, COMPRESSION_NONE, 1, 0, false, 0, 0, true},
        {"single channel 8-bit LZW", 8, 3, COMPRESSION_LZW, 2, 3, false, 0, 0, true},
        {"PackBits", 8, 3, COMPRESSION_PACKBITS, 1, 4, false, 0, 0, false},
        {"Deflate 8", 16, 3, COMPRESSION_ADOBE_DEFLATE, 2, 4, false, 0, 0, false},
        {"Deflate 32946", 16, 3, COMPRESSION_DEFLATE, 1, 4, true, 0, 0, false},
    };
    const int W = 23, H = 10;
    // Uncompressed rows read a strip at a time, a few rows at a time, and through the mapping.
    for (const uint64_t chunk : {uint64_t(0), uint64_t(300), uint64_t(1)}) {
        SCOPED_TRACE(chunk);
        // The whole table is run once for each read chunk size, so every layout goes through each
        // of the reading paths named above.
        setTiffReadChunkForTests(chunk);
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            // Sample values stay within 255 for 8-bit cases, so narrowing them to uint8_t below
            // loses nothing.
            const auto samples = makeSamples<uint16_t>(size_t(W) * H * c.spp, 17, c.bps == 8 ? 255 : 65535);
            std::vector<uint8_t> data;
            if (c.bps == 8) {
                for (uint16_t v : samples)
                    data.push_back(uint8_t(v));
            } else {
                // 16-bit samples are handed to writeWithLibtiff in host order; s.bigEndian selects
                // the file's byte order.
                data.resize(samples.size() * 2);
                memcpy(data.data(), samples.data(), data.size());
            }
            TiffSpec s;
            s.width = W;
            s.height = H;
            s.bps = c.bps;
            s.spp = c.spp;
            s.compression = c.compression;
            s.predictor = c.predictor;
            s.bigEndian = c.be;
            s.rowsPerStrip = c.rowsPerStrip;
            const QString path = dir.filePath("t.tif");
            ASSERT_TRUE(writeWithLibtiff(path, s, data.data()));
            const int outW = c.outW ? c.outW : W, outH = c.outH ? c.outH : H;
            const loaded_t l = load(path, outW, outH, c.single);
            ASSERT_EQ(l.result, 1) << l.lines.join("").toStdString();
            EXPECT_TRUE(l.lines.isEmpty()) << l.lines.join("").toStdString();
            const auto expected = expectRgb16(samples, W, c.spp, outW, outH, c.bps == 8, c.single);
            EXPECT_EQ(std::vector<uint16_t>(l.rgb16.begin(), l.rgb16.begin() + long(expected.size())), expected);
            // The element right after the expected output must keep its sentinel. A single-channel
            // 23 x 10 load fills 230 values, so index 230 is checked.
            EXPECT_EQ(l.rgb16[expected.size()], 0xBEEF) << "wrote past the output";
            EXPECT_EQ(l.info.width, uint64_t(W));
            EXPECT_EQ(l.info.bigEndian, c.be ? 1 : 0);
        }
    }
    // Restored so that later tests do not inherit the last chunk size, 1.
    setTiffReadChunkForTests(0);
}

TEST(TiffLoad, EightBitValuesAreWidenedBy257)
{
    QTemporaryDir dir;
    // Two RGB pixels. After widening, 254 must become 65278 and 2 must become 514.
    std::vector<uint8_t> px = {0, 1, 128, 255, 254, 2};
    TiffSpec s;
    s.width = 2;
    s.height = 1;
    s.bps = 8;
    const QString path = dir.filePath("e.tif");
    ASSERT_TRUE(writeWithLibtiff(path, s, px.data()));
    const loaded_t l = load(path, 2, 1);
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(std::vector<uint16_t>(l.rgb16.begin(), l.rgb16.begin() + 6),
              (std::vector<uint16_t>{0, 257, 32896, 65535, 65278, 514}));
}

TEST(TiffLoad, FloatFilesInBothByteOrders)
{
    QTemporaryDir dir;
    const int W = 19, H = 9;
    struct case_t {
        const char* name;
        int spp, compression, predictor;
        float scale;
        bool single;
    };
    // Every case is loaded from a little-endian and a big-endian file. Predictor-3 cases come from
    // predictor3File; all others come from libtiff.
    const case_t cases[] = {
        {"plain", 3, COMPRESSION_NONE, 1, 10.0f, false},
        {"LZW predictor 3", 3, COMPRESSION_LZW, 3, 10.0f, false},
        {"Deflate predictor 3", 3, COMPRESSION_ADOBE_DEFLATE, 3, 10.0f, false},
        {"LZW predictor 2", 3, COMPRESSION_LZW, 2, 10.0f, false},
        {"all negative", 3, COMPRESSION_NONE, 1, -5.0f, false},
        {"grey", 1, COMPRESSION_LZW, 3, 2.0f, false},
        {"single channel", 3, COMPRESSION_NONE, 1, 2.0f, true},
    };
    // Uncompressed rows read a strip at a time, one row at a time, and through the mapping.
    for (const uint64_t chunk : {uint64_t(0), uint64_t(230), uint64_t(1)}) {
        SCOPED_TRACE(chunk);
        setTiffReadChunkForTests(chunk);
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            auto v = makeFloats(size_t(W) * H * c.spp, 21, c.scale);
            // With a negative scale, every value is moved a further 0.25 down.
            if (c.scale < 0) {
                for (float& f : v)
                    f -= 0.25f;
            }
            std::vector<float> expected;
            // The expected floats follow the same channel rules as expectRgb16: grey is repeated,
            // extra channels are dropped, and single keeps channel 0.
            for (int p = 0; p < W * H; ++p)
                for (int ch = 0; ch < (c.single ? 1 : 3); ++ch)
                    expected.push_back(v[size_t(p) * c.spp + (c.spp == 1 ? 0 : ch)]);
            // mx starts at 0, so the expected largest value is never below 0. When every value is
            // negative, the loader must report 0 as the largest, which the check at the end of the
            // case confirms.
            float mn = 1e9f, mx = 0.0f;
            for (float f : expected) {
                mn = std::min(mn, f);
                mx = std::max(mx, f);
            }
            loaded_t results[2];
            for (int be = 0; be < 2; ++be) {
                TiffSpec s;
                s.width = W;
                s.height = H;
                s.spp = c.spp;
                s.bps = 32;
                s.sampleFormat = SAMPLEFORMAT_IEEEFP;
                s.compression = c.compression;
                s.predictor = c.predictor;
                // be counts 0 then 1, so results[0] is the "II" load and results[1] the "MM" load.
                s.bigEndian = be;
                s.rowsPerStrip = 4;
                const QString path = dir.filePath(QString("f%1.tif").arg(be));
                if (c.predictor == 3)
                    ASSERT_TRUE(testutil::writeFile(path, predictor3File(be, W, H, c.spp, v, c.compression)));
                else
                    ASSERT_TRUE(writeWithLibtiff(path, s, v.data()));
                results[be] = load(path, W, H, c.single, true);
                const loaded_t& l = results[be];
                ASSERT_EQ(l.result, 1) << l.lines.join("").toStdString();
                EXPECT_EQ(std::vector<float>(l.rgbF.begin(), l.rgbF.begin() + long(expected.size())), expected);
                EXPECT_EQ(l.rgbF[expected.size()], -12345.0f);
                EXPECT_EQ(l.smallest, mn);
                EXPECT_EQ(l.largest, mx);
                // In float mode the output goes only to rgbF: the first 16-bit element must keep
                // its sentinel.
                EXPECT_EQ(l.rgb16[0], 0xBEEF) << "the 16-bit buffer is not touched";
            }
            // Both byte orders must decode to identical floats, including the spare sentinel tail.
            EXPECT_EQ(results[0].rgbF, results[1].rgbF);
            if (c.scale < 0) {
                EXPECT_EQ(results[0].largest, 0.0f);
            }
        }
    }
    setTiffReadChunkForTests(0);
}

TEST(TiffLoad, UnsupportedFormatsAreRefused)
{
    QTemporaryDir dir;
    struct case_t {
        int bps, compression, spp;
        const char* line;
    };
    // Each directory has a single unsupported property: 4, 1 or 64 bits per sample, compression 7,
    // or 2 samples per pixel. loadTIFF must return 0 and log exactly the line naming that property
    // and its value.
    for (const case_t& c : {case_t{4, 1, 3, "loadTIFF: unsupported TIFF format (bits per sample = 4)\n"},
                            case_t{1, 1, 1, "loadTIFF: unsupported TIFF format (bits per sample = 1)\n"},
                            case_t{64, 1, 3, "loadTIFF: unsupported TIFF format (bits per sample = 64)\n"},
                            case_t{8, 7, 3, "loadTIFF: unsupported TIFF format (compression = 7)\n"},
                            case_t{8, 1, 2, "loadTIFF: unsupported TIFF format (samples per pixel = 2)\n"}}) {
        // A 4 x 2 image with one 64-byte strip. The bytes are never decoded, because the format is
        // refused first.
        TiffBuilder b;
        const int blob = b.addBlob(QByteArray(64, '\x11'));
        b.add(0, 256, SHORT, {4});
        b.add(0, 257, SHORT, {2});
        b.add(0, 258, SHORT, {uint64_t(c.bps)});
        b.add(0, 259, SHORT, {uint64_t(c.compression)});
        b.strips(0, 273, LONG, {blob});
        b.add(0, 277, SHORT, {uint64_t(c.spp)});
        b.add(0, 279, LONG, {64});
        const QString path = dir.filePath("u.tif");
        ASSERT_TRUE(testutil::writeFile(path, b.build()));
        const loaded_t l = load(path, 4, 2);
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.lines, QStringList{c.line});
    }
    // Not a TIFF at all: the header reader's line, then bits per sample 0.
    const QString path = dir.filePath("x.tif");
    // The bytes of the "bad byte order" header from the info test. Here the header reader logs its
    // own line first, and loadTIFF then refuses because bits per sample stays 0.
    ASSERT_TRUE(testutil::writeFile(path, QByteArray("XX*\0\x08\0\0\0", 8)));
    const loaded_t l = load(path, 4, 2);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.lines, (QStringList{"EXIF: Invalid Exif alignment marker.\n",
                                    "loadTIFF: unsupported TIFF format (bits per sample = 0)\n"}));
    imageLoader loader;
    uint16_t dummy;
    // A 1 x 1 request with a single-element buffer. A file that does not exist must return 0.
    EXPECT_EQ(loadTIFF(&loader, dir.filePath("missing.tif"), &dummy, nullptr, nullptr, nullptr, nullptr, 1, 1, false), 0);
}

TEST(TiffLoad, MalformedFilesFailWithOneLine)
{
    QTemporaryDir dir;
    const int W = 4, H = 4;
    // 96 bytes: 4 x 4 pixels of 16-bit RGB at 6 bytes each. Cases use slices of it as strip
    // contents.
    const QByteArray pixels(W * H * 6, '\x22');
    struct case_t {
        const char* name;
        std::function<void(TiffBuilder&)> fill;
    };
    // The entries shared by most cases: size, three equal BitsPerSample values and three samples
    // per pixel. Each case adds its own strip entries.
    auto base = [&](TiffBuilder& b, int bps) {
        b.add(0, 256, SHORT, {W});
        b.add(0, 257, SHORT, {H});
        b.add(0, 258, SHORT, {uint64_t(bps), uint64_t(bps), uint64_t(bps)});
        b.add(0, 277, SHORT, {3});
    };
    const case_t cases[] = {
        {"strip offset past the end",
         [&](TiffBuilder& b) {
             base(b, 16);
             b.add(0, 273, LONG, {100000});
             b.add(0, 279, LONG, {uint64_t(pixels.size())});
         }},
        {"truncated strip",
         [&](TiffBuilder& b) {
             base(b, 16);
             const int blob = b.addBlob(pixels.left(20));
             b.strips(0, 273, LONG, {blob});
             // The byte count claims 4000 bytes more than the 96-byte image, yet only 20 bytes are
             // stored.
             b.add(0, 279, LONG, {uint64_t(pixels.size()) + 4000});
         }},
        {"truncated LZW strip",
         [&](TiffBuilder& b) {
             base(b, 16);
             b.add(0, 259, SHORT, {5});
             const int blob = b.addBlob(pixels.left(20));
             b.strips(0, 273, LONG, {blob});
             // A byte count far beyond the end of the file, for a strip that must be decoded as
             // LZW.
             b.add(0, 279, LONG, {0xFFFFFFF0ull});
         }},
        {"fewer byte counts than offsets",
         [&](TiffBuilder& b) {
             base(b, 16);
             // RowsPerStrip 2 needs two strips of 2 * 4 * 6 = 48 bytes. Two offsets are given but
             // only one byte count.
             b.add(0, 278, SHORT, {2});
             const int b1 = b.addBlob(pixels.left(48));
             const int b2 = b.addBlob(pixels.left(48));
             b.strips(0, 273, LONG, {b1, b2});
             b.add(0, 279, LONG, {48});
         }},
        {"no byte counts",
         [&](TiffBuilder& b) {
             base(b, 16);
             const int blob = b.addBlob(pixels);
             b.strips(0, 273, LONG, {blob});
         }},
        {"width x height beyond the file",
         [&](TiffBuilder& b) {
             // 100000 x 100000 pixels of 16-bit RGB, with only 96 bytes of pixel data in the file.
             b.add(0, 256, LONG, {100000});
             b.add(0, 257, LONG, {100000});
             b.add(0, 258, SHORT, {16, 16, 16});
             b.add(0, 277, SHORT, {3});
             const int blob = b.addBlob(pixels);
             b.strips(0, 273, LONG, {blob});
             b.add(0, 279, LONG, {uint64_t(pixels.size())});
         }},
        {"tiled file",
         [&](TiffBuilder& b) {
             base(b, 16);
             const int blob = b.addBlob(pixels);
             // Tile tags 322 to 325 (TileWidth, TileLength, TileOffsets, TileByteCounts) and no
             // StripOffsets. This case alone has its exact message checked.
             b.add(0, 322, SHORT, {16});
             b.add(0, 323, SHORT, {16});
             b.strips(0, 324, LONG, {blob});
             b.add(0, 325, LONG, {uint64_t(pixels.size())});
         }},
        {"too few strips",
         [&](TiffBuilder& b) {
             base(b, 16);
             // One row per strip needs four strips of 24 bytes; only one is given.
             b.add(0, 278, SHORT, {1});
             const int blob = b.addBlob(pixels.left(24));
             b.strips(0, 273, LONG, {blob});
             b.add(0, 279, LONG, {24});
         }},
        {"float file without float buffer",
         [&](TiffBuilder& b) {
             base(b, 32);
             // 4 * 4 * 3 samples at 4 bytes each is 192 bytes. load is called without floats, so
             // no float buffer is passed.
             const QByteArray f(W * H * 12, '\0');
             const int blob = b.addBlob(f);
             b.strips(0, 273, LONG, {blob});
             b.add(0, 279, LONG, {uint64_t(f.size())});
         }},
    };
    for (const case_t& c : cases) {
        for (bool mm : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mm ? " MM" : " II"));
            TiffBuilder b(mm);
            c.fill(b);
            const QString path = dir.filePath("m.tif");
            ASSERT_TRUE(testutil::writeFile(path, b.build()));
            const loaded_t l = load(path, W, H);
            EXPECT_EQ(l.result, 0);
            // Every malformed case, in both byte orders, must fail with exactly one line, and that
            // line must come from loadTIFF.
            ASSERT_EQ(l.lines.size(), 1) << l.lines.join("").toStdString();
            EXPECT_TRUE(l.lines[0].startsWith("loadTIFF: ")) << l.lines[0].toStdString();
            if (QString(c.name) == "tiled file") {
                EXPECT_EQ(l.lines[0], "loadTIFF: unsupported TIFF format (no strips)\n");
            }
        }
    }
}

TEST(TiffLoad, BuilderLayoutsLibtiffDoesNotWrite)
{
    QTemporaryDir dir;
    const int W = 5, H = 3;
    const auto samples = makeSamples<uint16_t>(W * H * 3, 31, 65535);
    for (bool mm : {false, true}) {
        // Serialises 16-bit values in the byte order of the current pass: high byte first for
        // "MM", low byte first for "II".
        auto stored = [&](const std::vector<uint16_t>& values) {
            QByteArray out;
            for (uint16_t v : values) {
                out.append(char(mm ? v >> 8 : v & 0xFF));
                out.append(char(mm ? v & 0xFF : v >> 8));
            }
            return out;
        };
        // One strip with RowsPerStrip 4294967295.
        {
            TiffBuilder b(mm);
            const int blob = b.addBlob(stored(samples));
            b.add(0, 256, SHORT, {W});
            b.add(0, 257, SHORT, {H});
            b.add(0, 258, SHORT, {16, 16, 16});
            b.strips(0, 273, LONG, {blob});
            b.add(0, 277, SHORT, {3});
            // 2^32 - 1 rows per strip, far above the 3 rows present. The single strip must still
            // be read as holding the whole image.
            b.add(0, 278, LONG, {4294967295ull});
            // 5 * 3 pixels * 6 bytes = 90 bytes in one strip.
            b.add(0, 279, LONG, {uint64_t(W * H * 6)});
            const QString path = dir.filePath("rps.tif");
            ASSERT_TRUE(testutil::writeFile(path, b.build()));
            const loaded_t l = load(path, W, H);
            ASSERT_EQ(l.result, 1) << l.lines.join("").toStdString();
            EXPECT_EQ(std::vector<uint16_t>(l.rgb16.begin(), l.rgb16.begin() + W * H * 3), samples);
        }
        // Uncompressed strip with predictor 2: undone on a copy of the read-only mapping.
        {
            // Horizontal differencing: each sample becomes its difference from the same channel of
            // the pixel to its left, in the same row, with uint16_t wrap-around. Column 0 keeps
            // its value. The differences are always taken from samples, never from diff, so the
            // loop order does not matter.
            std::vector<uint16_t> diff = samples;
            for (int y = 0; y < H; ++y)
                for (int x = W - 1; x >= 1; --x)
                    for (int c = 0; c < 3; ++c)
                        diff[size_t(y * W + x) * 3 + c] =
                            uint16_t(samples[size_t(y * W + x) * 3 + c] - samples[size_t(y * W + x - 1) * 3 + c]);
            TiffBuilder b(mm, true);
            const int blob = b.addBlob(stored(diff));
            b.add(0, 256, SHORT, {W});
            b.add(0, 257, SHORT, {H});
            b.add(0, 258, SHORT, {16, 16, 16});
            b.strips(0, 273, LONG8, {blob});
            b.add(0, 277, SHORT, {3});
            b.add(0, 279, LONG8, {uint64_t(W * H * 6)});
            b.add(0, 317, SHORT, {2});
            const QString path = dir.filePath("pred.tif");
            const QByteArray file = b.build();
            ASSERT_TRUE(testutil::writeFile(path, file));
            const loaded_t l = load(path, W, H);
            ASSERT_EQ(l.result, 1) << l.lines.join("").toStdString();
            EXPECT_EQ(std::vector<uint16_t>(l.rgb16.begin(), l.rgb16.begin() + W * H * 3), samples);
            // The file on disk must be byte-for-byte unchanged after the predictor has been
            // undone.
            EXPECT_EQ(testutil::readFile(path), file);
            EXPECT_EQ(l.info.rowsPerStrip, uint32_t(H)) << "absent RowsPerStrip becomes the height";
        }
    }
}

// Every prefix of a valid LZW, predictor-2 file with 2-row strips is fed to loadTIFF and to
// parseTiffHeader. Neither may crash, and loadTIFF may only return 0 or 1.
TEST(TiffLoad, TruncatedFilesNeverCrash)
{
    QTemporaryDir dir;
    TiffSpec s;
    s.width = 12;
    s.height = 6;
    s.compression = COMPRESSION_LZW;
    s.predictor = 2;
    s.rowsPerStrip = 2;
    const auto v = makeSamples<uint16_t>(12 * 6 * 3, 2, 65535);
    const QString full = dir.filePath("full.tif");
    ASSERT_TRUE(writeWithLibtiff(full, s, v.data()));
    const QByteArray bytes = testutil::readFile(full);
    // Prefix lengths 1, 4, 7, ... up to one byte short of the file.
    for (int n = 1; n < bytes.size(); n += 3) {
        const QString path = dir.filePath("cut.tif");
        ASSERT_TRUE(testutil::writeFile(path, bytes.left(n)));
        const loaded_t l = load(path, 12, 6);
        EXPECT_TRUE(l.result == 0 || l.result == 1);
        // The header parser gets a buffer of exactly n bytes, placed so that a read past its end
        // faults. quiet swallows the parser's log lines.
        GuardedBuffer buf(bytes.left(n));
        exifInfo_t info;
        LogCapture quiet;
        parseTiffHeader(buf.data(), uint64_t(n), &info, true);
        freeExifStrips(&info);
    }
}

namespace {

// One strip of zeros in the compression's own coding: LZW (our compressor),
// Deflate (zlib) or PackBits (runs of 128 bytes).
QByteArray zeroStrip(int compression, int bytes)
{
    // Builds n zero bytes and encodes them. Compression 5 goes through the LZW encoder (init,
    // start strip, encode, finish), 8 through zlib's compress, and anything else through PackBits.
    std::vector<uint8_t> plain(size_t(bytes), 0);
    if (compression == 5) {
        std::vector<uint8_t> out(plain.size() * 2 + 64);
        int64_t n = 0;
        lzwCodec_t codec;
        codec.bufferStart = codec.cursor = out.data();
        codec.capacity = int64_t(out.size());
        if (!lzwEncoderInit(&codec) || !lzwEncoderStartStrip(&codec) ||
            !lzwEncode(&codec, plain.data(), int64_t(plain.size())) || !lzwEncoderFinish(&codec))
            return QByteArray();
        // The encoder's byte count is read before the codec is freed.
        n = codec.byteCount;
        lzwCodecFree(&codec);
        return QByteArray(reinterpret_cast<const char*>(out.data()), int(n));
    }
    if (compression == 8) {
        // compressBound gives a capacity that compress cannot overflow, and compress then replaces
        // n with the real compressed size.
        uLongf n = compressBound(uLong(bytes));
        std::vector<uint8_t> out(n);
        compress(out.data(), &n, plain.data(), uLong(bytes));
        return QByteArray(reinterpret_cast<const char*>(out.data()), int(n));
    }
    QByteArray runs;
    // In PackBits, a control byte of 0x81 (-127 as a signed byte) repeats the next byte 128 times.
    // 6400 zero bytes therefore become 50 pairs, 100 bytes. A length that is not a multiple of 128
    // is rounded up to the next whole run.
    for (int done = 0; done < bytes; done += 128)
        runs.append("\x81\x00", 2);
    return runs;
}

struct probe_t {
    // All start at -1, so an output the probe never wrote stays visible.
    int infoResult = -1, w = -1, h = -1, bps = -1;
    QStringList infoLines;
    loaded_t load;
};

// Both readers on one file: the probe's size first, then a decode into
// buffers of the limits' size (guarded: a write past them faults).
probe_t probeBoth(const QString& path, int limitW, int limitH, bool floats)
{
    // getTIFFinfo runs in its own scope with its own capture, so its lines stay separate from
    // those of the later loadTIFF call.
    probe_t p;
    {
        LogCapture log;
        imageLoader loader;
        p.infoResult = getTIFFinfo(&loader, path, &p.w, &p.h, &p.bps);
        p.infoLines = log.lines;
    }
    // Limits of 0 are counted as 1 here, so 0 x 0 limits still get a buffer of three elements.
    const size_t n = size_t(std::max(limitW, 1)) * size_t(std::max(limitH, 1)) * 3;
    testutil::guardedBuffer<uint16_t> out16(n, 0);
    testutil::guardedBuffer<float> outF(n, 0.0f);
    float smallest = 0, largest = 0;
    imageLoader loader;
    LogCapture log;
    // Always three-channel (single false). The float outputs are passed only when floats is set.
    p.load.result = loadTIFF(&loader, path, out16.data, floats ? outF.data : nullptr, floats ? &smallest : nullptr,
                             floats ? &largest : nullptr, &p.load.info, limitW, limitH, false);
    p.load.lines = log.lines;
    freeExifStrips(&p.load.info);
    return p;
}

} // namespace

// Width, length and rows per strip of 2^30 with four 32-bit samples make
// row bytes x rows wrap 64 bits (the strip buffer came out empty while the
// decoder was told of 2^36 bytes). Both readers refuse such a file before
// allocating anything, whatever the compression and the limits.
TEST(TiffLoad, SizesThatWrapSixtyFourBitsAreRefusedByBothReaders)
{
    // Each row holds 2^30 pixels * 4 samples * 4 bytes = 2^34 bytes, and 2^30 rows of that is 2^64
    // bytes, which is 0 modulo 2^64.
    QTemporaryDir dir;
    const uint64_t huge = uint64_t(1) << 30;
    // 5 LZW, 8 Deflate, 32773 PackBits. Each gets a real 6400-byte zero strip, so the refusal
    // cannot come from a strip that fails to decode.
    for (int compression : {5, 8, 32773}) {
        const QByteArray strip = zeroStrip(compression, 6400);
        ASSERT_FALSE(strip.isEmpty());
        TiffBuilder b;
        const int blob = b.addBlob(strip);
        b.add(0, 256, LONG, {huge});
        b.add(0, 257, LONG, {huge});
        b.add(0, 258, SHORT, {32, 32, 32, 32});
        b.add(0, 259, SHORT, {uint64_t(compression)});
        b.strips(0, 273, LONG, {blob});
        b.add(0, 277, SHORT, {4});
        b.add(0, 278, LONG, {huge});
        b.add(0, 279, LONG, {uint64_t(strip.size())});
        b.add(0, 339, SHORT, {3, 3, 3, 3});
        const QString path = dir.filePath("wrap.tif");
        ASSERT_TRUE(testutil::writeFile(path, b.build()));
        // Limits of 4 x 4 and of 0 x 0. The file must be refused in both cases, and the probe must
        // report width 0.
        for (const QSize limits : {QSize(4, 4), QSize(0, 0)}) {
            SCOPED_TRACE(testing::Message() << "compression " << compression << " limits " << limits.width());
            const probe_t p = probeBoth(path, limits.width(), limits.height(), true);
            EXPECT_EQ(p.infoResult, 0);
            EXPECT_EQ(p.infoLines, QStringList{"getTIFFinfo: TIFF bad image size\n"});
            EXPECT_EQ(p.w, 0);
            EXPECT_EQ(p.load.result, 0);
            EXPECT_EQ(p.load.lines,
                      QStringList{"loadTIFF: unsupported TIFF format (image size = 1073741824 x 1073741824)\n"});
        }
    }
}

// ImageWidth and ImageLength are read by one rule for the probe and the
// decoder: one SHORT, LONG or LONG8 value below 2^31, each tag once. A
// repeated tag (with whatever types and values) or any other form leaves the
// size unusable, and both readers refuse the file; so the size the probe
// reports is always the size the decoder walks.
TEST(TiffInfo, SizeEntriesFollowOneRuleInBothReaders)
{
    QTemporaryDir dir;
    const int W = 4, H = 2;
    const auto samples = makeSamples<uint16_t>(W * H * 3, 5, 65535);
    // The samples as little-endian bytes for the "II" files; "MM" files get a big-endian copy
    // below.
    QByteArray pixels;
    for (uint16_t v : samples) {
        pixels.append(char(v & 0xFF));
        pixels.append(char(v >> 8));
    }
    struct case_t {
        const char* name;
        std::function<void(TiffBuilder&)> sizes;
        bool usable;
        // Cases that leave the size unusable expect the directory walk's own line first, then the
        // refusal line of each reader.
        const char* walkLine; // the directory walk's line, or null
    };
    const case_t cases[] = {
        {"SHORT and LONG", [](TiffBuilder& b) { b.add(0, 256, SHORT, {W}); b.add(0, 257, LONG, {H}); }, true, nullptr},
        {"LONG8", [](TiffBuilder& b) { b.add(0, 256, LONG8, {W}); b.add(0, 257, SHORT, {H}); }, true, nullptr},
        {"width SHORT then LONG",
         [](TiffBuilder& b) {
             b.add(0, 256, SHORT, {W});
             b.add(0, 256, LONG, {W + 1});
             b.add(0, 257, SHORT, {H});
         },
         false, "TODO: second EXIF...! BREAK!\n"},
        {"width SHORT then SLONG of the same value",
         [](TiffBuilder& b) {
             b.add(0, 256, SHORT, {W});
             b.add(0, 256, SLONG, {W});
             b.add(0, 257, SHORT, {H});
         },
         false, "TODO: second EXIF...! BREAK!\n"},
        {"length LONG then SHORT",
         [](TiffBuilder& b) {
             b.add(0, 256, SHORT, {W});
             b.add(0, 257, LONG, {H});
             b.add(0, 257, SHORT, {H + 5});
         },
         false, "EXIF: Repeated size tag 0101 in Exif\n"},
        {"width SLONG", [](TiffBuilder& b) { b.add(0, 256, SLONG, {W}); b.add(0, 257, SHORT, {H}); }, false,
         "EXIF: Illegal size value for tag 0100 in Exif\n"},
        {"width of two values", [](TiffBuilder& b) { b.add(0, 256, LONG, {W, W}); b.add(0, 257, SHORT, {H}); },
         false, "EXIF: Illegal size value for tag 0100 in Exif\n"},
        {"length 2^31", [](TiffBuilder& b) { b.add(0, 256, SHORT, {W}); b.add(0, 257, LONG, {0x80000000ull}); },
         false, "EXIF: Illegal size value for tag 0101 in Exif\n"},
    };
    for (const case_t& c : cases) {
        for (bool mm : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mm ? " MM" : " II"));
            TiffBuilder b(mm);
            b.sortEntries = false; // repeated tags stay in the order given
            c.sizes(b);
            b.add(0, 258, SHORT, {16, 16, 16});
            // For "MM" the blob index is taken with empty bytes, and the big-endian copy replaces
            // those bytes before the file is built.
            const int blob = b.addBlob(mm ? QByteArray() : pixels);
            b.strips(0, 273, LONG, {blob});
            b.add(0, 277, SHORT, {3});
            b.add(0, 279, LONG, {uint64_t(pixels.size())});
            if (mm) { // the same samples, big-endian
                QByteArray be;
                for (uint16_t v : samples) {
                    be.append(char(v >> 8));
                    be.append(char(v & 0xFF));
                }
                b.blobs[size_t(blob)] = be;
            }
            const QString path = dir.filePath("sizes.tif");
            ASSERT_TRUE(testutil::writeFile(path, b.build()));
            const probe_t p = probeBoth(path, W, H, false);
            if (c.usable) {
                EXPECT_EQ(p.infoResult, 1);
                EXPECT_EQ(p.w, W);
                EXPECT_EQ(p.h, H);
                ASSERT_EQ(p.load.result, 1) << p.load.lines.join("").toStdString();
                // The decoder's directory must hold the same width and height the probe reported.
                EXPECT_EQ(p.load.info.width, uint64_t(p.w));
                EXPECT_EQ(p.load.info.height, uint64_t(p.h));
            } else {
                EXPECT_EQ(p.infoResult, 0);
                // Both readers repeat the same walk line, then each logs its own refusal.
                EXPECT_EQ(p.infoLines, (QStringList{c.walkLine, "getTIFFinfo: TIFF bad image size\n"}));
                EXPECT_EQ(p.load.result, 0);
                EXPECT_EQ(p.load.lines,
                          (QStringList{c.walkLine, "loadTIFF: unsupported TIFF format (bad image size entries)\n"}));
            }
        }
    }
}

// Strip sizes come from the file: a strip whose bytes cannot decode to its
// rows, or whose buffer is more than may be allocated, is refused before
// any allocation; within the limit the same file loads.
TEST(TiffLoad, StripBuffersAreCheckedBeforeAllocation)
{
    QTemporaryDir dir;
    const int W = 64, H = 64;
    // 64 pixels * 3 samples * 2 bytes = 384 bytes per row, so the single strip decodes to 384 * 64
    // = 24576 bytes.
    const int rowBytes = W * 3 * 2;
    for (int compression : {5, 8, 32773}) {
        SCOPED_TRACE(compression);
        const QByteArray whole = zeroStrip(compression, rowBytes * H);
        TiffBuilder b;
        const int blob = b.addBlob(whole);
        b.add(0, 256, SHORT, {W});
        b.add(0, 257, SHORT, {H});
        b.add(0, 258, SHORT, {16, 16, 16});
        b.add(0, 259, SHORT, {uint64_t(compression)});
        b.strips(0, 273, LONG, {blob});
        b.add(0, 277, SHORT, {3});
        b.add(0, 279, LONG, {uint64_t(whole.size())});
        const QString path = dir.filePath("strip.tif");
        ASSERT_TRUE(testutil::writeFile(path, b.build()));

        // The limit is one byte below the strip buffer, 24575. Only loadTIFF must fail; the probe
        // still returns 1. The limit is reset to 0 right after the call, and with 0 the second
        // probe loads the same file.
        setTiffAllocationLimitForTests(uint64_t(rowBytes) * H - 1);
        probe_t p = probeBoth(path, W, H, false);
        setTiffAllocationLimitForTests(0);
        EXPECT_EQ(p.infoResult, 1);
        EXPECT_EQ(p.load.result, 0);
        EXPECT_EQ(p.load.lines, QStringList{"loadTIFF: cannot allocate 24576 bytes for a strip\n"});
        p = probeBoth(path, W, H, false);
        EXPECT_EQ(p.load.result, 1) << p.load.lines.join("").toStdString();

        // The same directory claiming 2 bytes for the strip: they cannot
        // give 24576 at any ratio of this compression.
        b.ifds[0].entries.back().ints = {2};
        ASSERT_TRUE(testutil::writeFile(path, b.build()));
        p = probeBoth(path, W, H, false);
        EXPECT_EQ(p.load.result, 0);
        EXPECT_EQ(p.load.lines, QStringList{"loadTIFF: strip 0 is too short for its rows\n"});
    }
}
