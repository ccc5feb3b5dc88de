// saveTIFF: read back by libtiff and by loadTIFF; scaling; temporary-file safety.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <csignal>

#include "app/globals.h"
#include "app/filebeside.h"
#include "common/file_size_limit.h"
#include "common/small_file_system.h"
#include "common/test_util.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

// Opens the file read-only with libtiff and reads one float tag; returns -1 when the file cannot
// be opened.
float resolution(const QString& path, uint32_t tag)
{
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "r");
    float r = -1;
    if (t) {
        TIFFGetField(t, tag, &r);
        TIFFClose(t);
    }
    return r;
}

// Uses TIFFGetFieldDefaulted, so a tag the file leaves out still yields libtiff's default value;
// returns 0 only when the file cannot be opened.
uint16_t shortTag(const QString& path, uint32_t tag)
{
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "r");
    uint16_t v = 0;
    if (t) {
        TIFFGetFieldDefaulted(t, tag, &v);
        TIFFClose(t);
    }
    return v;
}

} // namespace

// Writes one float RGB image under each compression code, with and without normalising, then
// checks the tags, the values libtiff decodes, the writer's progress count and loadTIFF's own
// decoding.
TEST(TiffSave, FloatImagesReadBackThroughLibtiffAndLoadTIFF)
{
    QTemporaryDir dir;
    const int W = 97, H = 61;
    auto pixels = makeFloats(size_t(W) * H * 3, 4, 50.0f);
    // Index 5 must hold the minimum, because the normalised pass expects it to come back as
    // exactly 0.
    pixels[5] = -2.0f;
    // mx starts at 0, so the range used below never has a negative top.
    float mn = 1e9f, mx = 0;
    for (float f : pixels) {
        mn = std::min(mn, f);
        mx = std::max(mx, f);
    }
    imageSaver saver;
    for (int compression : {0, 2, 1}) {
        for (bool normalise : {false, true}) {
            SCOPED_TRACE(testing::Message() << "compression " << compression << " normalise " << normalise);
            const QString path = dir.filePath("f.tif");
            // The saver must advance progressCurrent once per row, so each save adds exactly H =
            // 61.
            const uint64_t before = progressCurrent.load();
            ASSERT_EQ(saveTIFF(&saver, path, nullptr, pixels.data(), W, H, mn, mx, 4, compression, 300, normalise, 0),
                      1);
            EXPECT_EQ(progressCurrent.load() - before, uint64_t(H));

            TiffSpec s;
            const auto raw = readWithLibtiff(path, &s);
            // libtiff's decoded bytes are four per float sample.
            ASSERT_EQ(raw.size(), pixels.size() * 4);
            EXPECT_EQ(s.bps, 32);
            EXPECT_EQ(s.sampleFormat, SAMPLEFORMAT_IEEEFP);
            EXPECT_EQ(s.spp, 3);
            EXPECT_FALSE(s.bigTiff);
            EXPECT_FALSE(s.bigEndian);
            EXPECT_EQ(s.compression, compression == 0 ? 1 : compression == 1 ? 5 : 8);
            EXPECT_FLOAT_EQ(resolution(path, TIFFTAG_XRESOLUTION), 300.0f);
            EXPECT_FLOAT_EQ(resolution(path, TIFFTAG_YRESOLUTION), 300.0f);
            // With the defaulted read, this also passes if the writer omits the unit and libtiff
            // reports its inch default.
            EXPECT_EQ(shortTag(path, TIFFTAG_RESOLUTIONUNIT), RESUNIT_INCH);
            std::vector<float> back(pixels.size());
            memcpy(back.data(), raw.data(), raw.size());

            // Normalised output is (v - mn) / (mx - mn), so the minimum maps to exactly 0 and the
            // maximum to exactly 1.
            if (normalise) {
                EXPECT_EQ(back[5], 0.0f);
                float top = 0;
                for (size_t i = 0; i < back.size(); ++i) {
                    EXPECT_NEAR(back[i], (pixels[i] - mn) / (mx - mn), 1e-6);
                    top = std::max(top, back[i]);
                }
                EXPECT_EQ(top, 1.0f);
            } else {
                // The tolerance scales with each value, so a zero sample must come back as exactly
                // zero.
                for (size_t i = 0; i < back.size(); ++i)
                    ASSERT_NEAR(back[i], pixels[i], std::fabs(pixels[i]) * 1e-6f) << i;
            }

            std::vector<float> ours(pixels.size());
            std::vector<uint16_t> unused(3);
            float lo = 0, hi = 0;
            exifInfo_t info;
            imageLoader loader;
            // For float files loadTIFF fills the float buffer and lo/hi. The decode must equal
            // libtiff's bit for bit, and hi must equal the largest decoded value.
            ASSERT_EQ(loadTIFF(&loader, path, unused.data(), ours.data(), &lo, &hi, &info, W, H, false), 1);
            freeExifStrips(&info);
            EXPECT_EQ(ours, back);
            EXPECT_EQ(hi, *std::max_element(back.begin(), back.end()));
        }
    }
}

// Scale by 1/largest, transform, multiply by largest again.
TEST(TiffSave, TransformRunsBetweenScalingAndRestore)
{
    // Checks that the colour transform runs on values already divided by the largest value, and
    // that its output is multiplied back afterwards.
    QTemporaryDir dir;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // lcms2 float transform from sRGB to Lab, which saveTIFF applies while writing.
    cmsHTRANSFORM xf = cmsCreateTransform(srgb, TYPE_RGB_FLT, lab, TYPE_Lab_FLT, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(xf, nullptr);
    const int W = 300, H = 240; // large enough for the parallel path
    const auto px = makeFloats(size_t(W) * H * 3, 14, 4.0f);
    // This value is passed as `largest`, so it sets the divisor for the scaling.
    const float largest = *std::max_element(px.begin(), px.end());
    const QString path = dir.filePath("lab.tif");
    // No saver is given; float output (4 bytes), Deflate (2), no normalising.
    ASSERT_EQ(saveTIFF(nullptr, path, xf, px.data(), W, H, 0, largest, 4, 2, 300, false, 0), 1);
    const auto raw = readWithLibtiff(path);
    ASSERT_EQ(raw.size(), px.size() * 4);
    std::vector<float> got(px.size());
    memcpy(got.data(), raw.data(), raw.size());
    std::vector<float> row(size_t(W) * 3);
    // Samples rows 0, 37, …, 222, which is seven rows.
    for (int y = 0; y < H; y += 37) {
        for (int i = 0; i < W * 3; ++i)
            row[size_t(i)] = float(double(px[size_t(y) * W * 3 + i]) * (1.0 / largest));
        // Transforms the row in place, W pixels at a time.
        cmsDoTransform(xf, row.data(), row.data(), W);
        for (int i = 0; i < W * 3; ++i)
            ASSERT_EQ(got[size_t(y) * W * 3 + i], float(double(row[size_t(i)]) * largest)) << y << " " << i;
    }
    cmsDeleteTransform(xf);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
}

// Writes 16-bit input as 8-bit and as 16-bit samples under each compression, then checks libtiff's
// bytes and loadTIFF's widening back to 16 bits.
TEST(TiffSave, SixteenBitInputAsEightAndSixteenBits)
{
    QTemporaryDir dir;
    const int W = 300, H = 130; // several strips, the last one short
    std::vector<uint16_t> pixels = makeSamples<uint16_t>(size_t(W) * H * 3, 12, 65535);
    // 257 * 255 = 65535, so i * 257 scales to exactly i. For example, 771 * 255 / 65535 = 3.
    for (size_t i = 0; i < 256; ++i)
        pixels[i] = uint16_t(i * 257); // 8-bit v * 257 must come back as v
    imageSaver saver;
    for (int bytes : {1, 2}) {
        for (int compression : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, compression " << compression);
            const QString path = dir.filePath("s.tif");
            ASSERT_EQ(saveTIFF(&saver, path, nullptr, pixels.data(), W, H, 0, 1, bytes, compression, 300, false, 0), 1);
            TiffSpec s;
            const auto raw = readWithLibtiff(path, &s);
            EXPECT_EQ(s.bps, bytes * 8);
            EXPECT_EQ(s.sampleFormat, SAMPLEFORMAT_UINT);
            EXPECT_EQ(shortTag(path, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_RGB);
            ASSERT_EQ(raw.size(), pixels.size() * size_t(bytes));
            std::vector<uint16_t> expected16(pixels.size());
            for (size_t i = 0; i < pixels.size(); ++i) {
                // The 8-bit value is the truncated pixels * 255 / 65535. For example, 65534
                // becomes 254 and not 255.
                const uint32_t v = bytes == 1 ? pixels[i] * 255u / 65535u : pixels[i];
                const uint32_t got = bytes == 1 ? raw[i] : uint32_t(raw[2 * i] | (raw[2 * i + 1] << 8));
                ASSERT_EQ(got, v) << i;
                // loadTIFF widens 8-bit v to v * 257. For example, 254 becomes 65278.
                expected16[i] = uint16_t(bytes == 1 ? v * 257 : v);
            }
            // The exact multiples of 257 must survive the 8-bit round trip unchanged.
            for (size_t i = 0; i < 256; ++i)
                ASSERT_EQ(expected16[i], pixels[i]);

            std::vector<uint16_t> ours(pixels.size());
            exifInfo_t info;
            // A null float buffer and null lo/hi are passed for integer files.
            ASSERT_EQ(loadTIFF(nullptr, path, ours.data(), nullptr, nullptr, nullptr, &info, W, H, false), 1);
            EXPECT_EQ(info.compression, compression == 0 ? 1 : compression == 1 ? 5 : 8);
            // H = 130 must produce more than one strip, so strip joining is exercised.
            EXPECT_GT(info.stripCount, 1u);
            freeExifStrips(&info);
            EXPECT_EQ(ours, expected16);
        }
    }
}

// Option 1 writes one sample per pixel as min-is-black. Covered here: 16-bit, a single 8-bit pixel
// and float.
TEST(TiffSave, SingleChannelOption)
{
    QTemporaryDir dir;
    const int W = 40, H = 30;
    const auto plane = makeSamples<uint16_t>(size_t(W) * H, 5, 65535);
    for (int compression : {0, 1, 2}) {
        const QString path = dir.filePath("mono.tif");
        ASSERT_EQ(saveTIFF(nullptr, path, nullptr, plane.data(), W, H, 0, 1, 2, compression, 300, false, 1), 1);
        TiffSpec s;
        const auto raw = readWithLibtiff(path, &s);
        EXPECT_EQ(s.spp, 1);
        EXPECT_EQ(shortTag(path, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISBLACK);
        ASSERT_EQ(raw.size(), plane.size() * 2);
        // Sixteen-bit single-channel output is byte-identical to the input plane.
        EXPECT_EQ(memcmp(raw.data(), plane.data(), raw.size()), 0);
        std::vector<uint16_t> ours(plane.size());
        exifInfo_t info;
        // The final true asks loadTIFF for a single-channel read.
        ASSERT_EQ(loadTIFF(nullptr, path, ours.data(), nullptr, nullptr, nullptr, &info, W, H, true), 1);
        freeExifStrips(&info);
        EXPECT_EQ(ours, plane);
    }
    // One pixel of one 8-bit sample, LZW.
    const uint16_t lone = 0xFFFF;
    // 0xFFFF scales to 65535 * 255 / 65535 = 255; 1x1, 8-bit, LZW.
    ASSERT_EQ(saveTIFF(nullptr, dir.filePath("one.tif"), nullptr, &lone, 1, 1, 0, 1, 1, 1, 300, false, 1), 1);
    EXPECT_EQ(readWithLibtiff(dir.filePath("one.tif")), std::vector<uint8_t>{255});

    // One float channel.
    const auto f = makeFloats(size_t(W) * H, 3, 4.0f);
    const QString path = dir.filePath("monof.tif");
    // One float channel, largest 4, LZW.
    ASSERT_EQ(saveTIFF(nullptr, path, nullptr, f.data(), W, H, 0, 4, 4, 1, 300, false, 1), 1);
    std::vector<float> back(f.size());
    std::vector<uint16_t> unused(1);
    float lo, hi;
    exifInfo_t info;
    ASSERT_EQ(loadTIFF(nullptr, path, unused.data(), back.data(), &lo, &hi, &info, W, H, true), 1);
    freeExifStrips(&info);
    for (size_t i = 0; i < f.size(); ++i)
        ASSERT_NEAR(back[i], f[i], 1e-6f);
}

TEST(TiffSave, BigTiffLayoutReadsBack)
{
    QTemporaryDir dir;
    const int W = 50, H = 700;
    const auto pixels = makeSamples<uint16_t>(size_t(W) * H * 3, 8, 65535);
    // The force flag is cleared before any assertion, so an early ASSERT return cannot leave it
    // set for later tests.
    setSaveTiffForceBigTiffForTests(true);
    const QString path = dir.filePath("big.tif");
    const int r = saveTIFF(nullptr, path, nullptr, pixels.data(), W, H, 0, 1, 2, 1, 300, false, 0);
    setSaveTiffForceBigTiffForTests(false);
    ASSERT_EQ(r, 1);
    TiffSpec s;
    const auto raw = readWithLibtiff(path, &s);
    EXPECT_TRUE(s.bigTiff);
    ASSERT_EQ(raw.size(), pixels.size() * 2);
    EXPECT_EQ(memcmp(raw.data(), pixels.data(), raw.size()), 0);
    EXPECT_FLOAT_EQ(resolution(path, TIFFTAG_XRESOLUTION), 300.0f);
    int w, h, b;
    // getTIFFinfo must read the BigTIFF header and report width, height and 16 bits.
    EXPECT_EQ(getTIFFinfo(nullptr, path, &w, &h, &b), 1);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_EQ(b, 16);
    std::vector<uint16_t> ours(pixels.size());
    exifInfo_t info;
    ASSERT_EQ(loadTIFF(nullptr, path, ours.data(), nullptr, nullptr, nullptr, &info, W, H, false), 1);
    EXPECT_EQ(info.bigTiff, 1);
    freeExifStrips(&info);
    EXPECT_EQ(ours, pixels);
}

// Ranges that cannot give a scale leave the values as written, except for normalising with equal
// ends; each such case logs one "saveTIFF: " line.
TEST(TiffSave, DegenerateRangesScaleByOne)
{
    QTemporaryDir dir;
    const std::vector<float> flat(3 * 4 * 4, 2.5f);
    struct case_t {
        double smallest, largest;
        bool normalise;
        float expected;
    };
    // In order: equal ends with normalise (expects 0), largest 0, a negative largest, and a NaN
    // largest (each expects the unchanged 2.5).
    for (const case_t& c : {case_t{2.5, 2.5, true, 0.0f}, case_t{0, 0, false, 2.5f}, case_t{-1, -0.5, false, 2.5f},
                            case_t{0, NAN, false, 2.5f}}) {
        SCOPED_TRACE(testing::Message() << c.smallest << " " << c.largest << " " << c.normalise);
        const QString path = dir.filePath("flat.tif");
        LogCapture log;
        ASSERT_EQ(saveTIFF(nullptr, path, nullptr, flat.data(), 4, 4, c.smallest, c.largest, 4, 0, 300, c.normalise, 0),
                  1);
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines[0].startsWith("saveTIFF: "));
        const auto raw = readWithLibtiff(path);
        ASSERT_EQ(raw.size(), flat.size() * 4);
        float v[3];
        // Reads the first pixel's three floats; only the first is compared.
        memcpy(v, raw.data(), 12);
        EXPECT_EQ(v[0], c.expected);
    }
}

// A write that fails part-way returns 0, logs, leaves the old target byte for byte, and leaves no
// other file, hidden ones included.
TEST(TiffSave, FailedWriteKeepsTargetAndLeavesNoTemporary)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("keep.tif");
    const QByteArray old("previous contents, byte for byte");
    ASSERT_TRUE(testutil::writeFile(target, old));
    const int W = 400, H = 400;
    const auto pixels = makeSamples<uint16_t>(size_t(W) * H * 3, 1, 65535);

    // The file-size limit makes a write fail part-way (EFBIG instead of SIGXFSZ).
    testutil::fileSizeLimit limit(100000);
    // Without an active limit the write could succeed and the test would prove nothing.
    ASSERT_TRUE(limit.active);
    LogCapture log;
    const int r = saveTIFF(nullptr, target, nullptr, pixels.data(), W, H, 0, 1, 2, 0, 300, false, 0);
    // The limit is lifted before reading the target back, so the checks themselves are not
    // limited.
    limit.lift();

    EXPECT_EQ(r, 0);
    EXPECT_FALSE(log.lines.isEmpty());
    EXPECT_EQ(testutil::readFile(target), old);
    // The hidden filter also catches any leftover temporary file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.tif"});

    // A folder that does not exist: nothing written, one line.
    LogCapture log2;
    EXPECT_EQ(saveTIFF(nullptr, dir.filePath("no/such/folder/x.tif"), nullptr, pixels.data(), W, H, 0, 1, 2, 0, 300,
                       false, 0),
              0);
    EXPECT_EQ(log2.lines.size(), 1);

    // A successful write replaces the target.
    EXPECT_EQ(saveTIFF(nullptr, target, nullptr, pixels.data(), 8, 8, 0, 1, 1, 2, 300, false, 0), 1);
    EXPECT_NE(testutil::readFile(target), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.tif"});
}

// A full disk (a small file system of its own; a file-size limit where none
// can be mounted) fails every depth with the system's reason, on the thread
// that saves, whichever thread wrote; an earlier failure's reason is never
// shown; the old file stays and no temporary file is left.
TEST(TiffSave, AFullDiskFailsWithItsReason)
{
    // A 128 KiB file system. When it cannot be mounted, a temporary folder with a file-size limit
    // stands in.
    testutil::smallFileSystem disk(128 * 1024);
    QTemporaryDir fallback;
    const QString folder = disk.mounted ? disk.path() : fallback.path();
    // The expected errno is ENOSPC on the full file system and EFBIG under the size limit.
    const int expected = disk.mounted ? ENOSPC : EFBIG;
    const QString target = folder + "/full.tif";
    ASSERT_TRUE(testutil::writeFile(target, "old"));
    const int W = 600, H = 400;
    const auto samples16 = makeSamples<uint16_t>(size_t(W) * H * 3, 1, 65535);
    const auto samples32 = makeSamples<float>(size_t(W) * H * 3, 2, 4.0f);
    for (const int bytes : {1, 2, 4}) {
        for (const int compression : {0, 2}) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, compression " << compression);
            // Records EACCES first, so saveFailureReason must report the new error rather than
            // this one.
            noteSaveFailure(EACCES); // an earlier save's
            // Four bytes per sample takes the float samples; one and two take the 16-bit ones.
            const void* pixels = bytes == 4 ? static_cast<const void*>(samples32.data()) : samples16.data();
            int r = 1;
            {
                // RLIM_INFINITY leaves the size unlimited when the small file system supplies the
                // failure.
                testutil::fileSizeLimit limit(disk.mounted ? RLIM_INFINITY : 100000);
                r = saveTIFF(nullptr, target, nullptr, pixels, W, H, 0.0, 4.0, bytes, compression, 300, false, 0);
            }
            EXPECT_EQ(r, 0);
            EXPECT_EQ(saveFailureReason(), QString::fromLocal8Bit(strerror(expected)));
            EXPECT_EQ(testutil::readFile(target), "old");
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"full.tif"});
        }
    }
}

// Each case breaks one argument (zero width, 3 bytes, compression 3, option 2). Each must return
// 0, log one line and create no file.
TEST(TiffSave, BadArgumentsAreRefused)
{
    QTemporaryDir dir;
    const std::vector<uint16_t> px(48, 1);
    struct case_t {
        int w, h, bytes, compression, option;
    };
    for (const case_t& c : {case_t{0, 4, 2, 0, 0}, case_t{4, 4, 3, 0, 0}, case_t{4, 4, 2, 3, 0}, case_t{4, 4, 2, 0, 2}}) {
        LogCapture log;
        EXPECT_EQ(saveTIFF(nullptr, dir.filePath("a.tif"), nullptr, px.data(), c.w, c.h, 0, 1, c.bytes, c.compression,
                           300, false, c.option),
                  0);
        EXPECT_EQ(log.lines.size(), 1);
        EXPECT_FALSE(QFile::exists(dir.filePath("a.tif")));
    }
}
