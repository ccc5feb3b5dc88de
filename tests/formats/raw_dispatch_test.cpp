/*
 * Exercises the raw-format entry points: switching between LibRaw and the external decoder with
 * ScopedRawSetting, LibRaw metadata reading into exifInfo_t, error paths on unreadable files,
 * converting LibRaw records into exifInfo_t, and getThumbFromRAW for ordinary images, raw files,
 * JPEG 2000 and HEIF/AVIF. Every input file is generated into a QTemporaryDir by writeDng,
 * buildDng, qtJpeg, QImage::save, saveJPEG2000 or writeHeif, so no sample files are needed. Log
 * output is redirected into a LogLines instance so a test can assert on exact messages, and each
 * test builds its own imageLoader.
 */
#include <gtest/gtest.h>

#include "app/filetypes.h"
#include "app/log.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/jpeg2000.h"
#include "formats/raw.h"
#include "raw_test_util.h"

#include <QImage>
#include <QTemporaryDir>

#include <libheif/heif.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

using namespace rawtest;

namespace {

// Redirects log output into lines for as long as it lives; the destructor hands nullptr back and
// capture stops, so any assertion on lines must run inside its scope.
struct LogLines {
    QStringList lines;
    LogLines() { setLogCaptureForTests(&lines); }
    ~LogLines() { setLogCaptureForTests(nullptr); }
};

// Zeroes every byte, so the char arrays read as empty strings and the numbers as 0; any non-zero
// field after a call was then written by the reader under test.
exifInfo_t emptyInfo()
{
    exifInfo_t info;
    memset(&info, 0, sizeof info);
    return info;
}

// An 8-bit RGB HEIF or AVIF file through libheif's encoder; false when none is built in.
bool writeHeif(const QString& path, int width, int height, heif_compression_format format)
{
    // Which encoders exist depends on how libheif was built; returning false lets the HEIF/AVIF
    // test skip a format instead of failing.
    if (!heif_have_encoder_for_format(format))
        return false;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    // The && chain stops at the first failure, and encoder and image stay nullptr unless they were
    // created, so the cleanup below releases only what exists.
    bool ok = heif_context_get_encoder_for_format(context, format, &encoder).code == heif_error_Ok &&
              heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
                  heif_error_Ok &&
              heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        // stride is the row length in bytes and may be larger than 3 * width, so rows are
        // addressed by stride, not by width.
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Red follows x and green follows y, cut to 8 bits, so in the 640-wide test image
                // red wraps (x = 300 gives 44) and the picture is not flat.
                plane[y * stride + 3 * x] = uint8_t(x);
                plane[y * stride + 3 * x + 1] = uint8_t(y);
                plane[y * stride + 3 * x + 2] = 128;
            }
        heif_encoder_set_lossy_quality(encoder, 80);
        ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
             heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
    }
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    // The context is freed last, after the image and the encoder obtained through it.
    heif_context_free(context);
    return ok;
}

// Converting to ARGB32 first makes formats without alpha read as 255, so only real transparency
// makes this false.
bool allOpaque(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) != 255)
                return false;
    return true;
}

} // namespace

// The same imageLoader is used under both settings, so the results show that the setting is read
// on each call, not fixed when the loader is made.
TEST(RawDispatch, SettingChoosesTheDecoderAtEveryCall)
{
    QTemporaryDir dir;
    const QString path = writeDng(dir, "plain.dng", DngSpec());
    const QString garbage = dir.filePath("garbage.nef");
    testutil::writeFile(garbage, "not a raw file at all");
    imageLoader loader;
    int w = 0, h = 0, count = 0;
    {
        ScopedRawSetting setting(false);
        LogLines log;
        // With the external decoder even a file that is not raw counts as one sub-image, and
        // nothing says "Cannot decode"; under LibRaw that message is logged (see UnreadableFiles).
        EXPECT_EQ(rawSubImages(&loader, garbage), 1);
        EXPECT_EQ(rawSubImages(&loader, path), 1);
        EXPECT_TRUE(log.lines.filter("Cannot decode").isEmpty());
        exifInfo_t info = emptyInfo();
        // count is preset to 9 so that the expected 1 proves getRAWinfo wrote it.
        count = 9;
        ASSERT_TRUE(getRAWinfo(&loader, path, &w, &h, nullptr, nullptr, &info, nullptr, nullptr, false, true, &count,
                               3));
        EXPECT_EQ(count, 1);
        EXPECT_STREQ(info.model, "TestMaker TestCam"); // the external decoder's "Camera:" line
        std::vector<uint16_t> out(64 * 48 * 3, 0);
        // A non-empty sentinel: the external-decoder path must leave warnings as it was.
        QString warnings = "untouched";
        ASSERT_TRUE(loadRAW(&loader, {"-c", "-6", "-W", path}, 64, 48, 64, 48, 1.0, nullptr, out.data(), &warnings,
                            nullptr, nullptr, 0, nullptr, 0, true, true));
        EXPECT_EQ(warnings, "untouched");
    }
    {
        // Under LibRaw, make and model arrive as separate fields, whereas the external decoder put
        // both words in model.
        ScopedRawSetting setting(true);
        exifInfo_t info = emptyInfo();
        ASSERT_TRUE(getRAWinfo(&loader, path, &w, &h, nullptr, nullptr, &info, nullptr, nullptr, false, true, &count,
                               0));
        EXPECT_STREQ(info.make, "TestMaker");
        EXPECT_STREQ(info.model, "TestCam");
        EXPECT_EQ(rawSubImages(&loader, path), 1);
        // "-c" is the external decoder's; LibRaw skips it.
        std::vector<uint16_t> out(64 * 48 * 3, 0);
        EXPECT_TRUE(loadRAW(&loader, {"-c", "-6", path}, 64, 48, 64, 48, 1.0, nullptr, out.data(), nullptr, nullptr,
                            nullptr, 0, nullptr, 0, false, false));
    }
}

TEST(RawDispatch, LibrawInformation)
{
    QTemporaryDir dir;
    const QString path = writeDng(dir, "plain.dng", DngSpec());
    imageLoader loader;
    exifInfo_t info = emptyInfo();
    info.exposureBias = 0.5f; // not the reader's: stays
    double daylight[3] = {0, 0, 0}, camera[3] = {0, 0, 0};
    int w = 0, h = 0, hw = 0, hh = 0, count = 0;
    LogLines log;
    // Full-size call: w and h receive the 64 x 48 image, and hw and hh its half, 32 x 24.
    ASSERT_TRUE(getRAWinfo_LIBRAW(&loader, path, &w, &h, &hw, &hh, &info, daylight, camera, false, true, &count, 0));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(hw, 32);
    EXPECT_EQ(hh, 24);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(info.make, "TestMaker");
    EXPECT_STREQ(info.model, "TestCam");
    EXPECT_STREQ(info.dateTime, "2024:05:06 07:08:09");
    EXPECT_FLOAT_EQ(info.fNumber, 8.0f);
    EXPECT_EQ(info.iso, 200);
    EXPECT_FLOAT_EQ(info.exposureTime, 0.004f);
    EXPECT_EQ(info.exposureTimeNum, 1);
    EXPECT_EQ(info.exposureTimeDen, 250u);
    EXPECT_FLOAT_EQ(info.focalLength, 50.0f);
    EXPECT_FLOAT_EQ(info.exposureBias, 0.5f);
    // daylight and camera receive per-channel multipliers read from the test DNG; the expected
    // values follow from the DngSpec defaults.
    EXPECT_DOUBLE_EQ(camera[0], 2.0);
    EXPECT_NEAR(camera[2], 1.4286, 1e-3);
    EXPECT_NEAR(daylight[0], 1.5586, 1e-3);
    // Log lines are compared whole, trailing newline included.
    EXPECT_TRUE(log.lines.contains("SH = 32 x 24\n"));
    EXPECT_TRUE(log.lines.contains("raw->imgdata.idata.raw_count=1\n"));

    // Half size asked: the outputs are the half size; without both half
    // outputs none is computed.
    ASSERT_TRUE(getRAWinfo_LIBRAW(&loader, path, &w, &h, &hw, &hh, nullptr, nullptr, nullptr, true, false, nullptr,
                                  0));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
    // Sentinel: with hh nullptr, hw must still hold -5 afterwards.
    hw = -5;
    ASSERT_TRUE(getRAWinfo_LIBRAW(&loader, path, &w, &h, &hw, nullptr, nullptr, nullptr, nullptr, true, true, nullptr,
                                  0));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(hw, -5);
}

// Three kinds of unreadable input: 5000 bytes of 'x' named .cr2, a DNG cut after its first 60
// bytes, and a path with no file behind it.
TEST(RawDispatch, UnreadableFiles)
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath("garbage.cr2");
    testutil::writeFile(garbage, QByteArray(5000, 'x'));
    const QByteArray whole = buildDng(DngSpec());
    const QString cut = dir.filePath("cut.dng");
    testutil::writeFile(cut, whole.left(60));
    imageLoader loader;
    for (const QString& path : {garbage, cut, dir.filePath("missing.dng")}) {
        SCOPED_TRACE(path.toStdString());
        LogLines log;
        // rawSubImages still reports one image, but it logs the failure exactly once.
        EXPECT_EQ(rawSubImages(&loader, path), 1);
        EXPECT_EQ(log.lines.filter("rawSubImages: Cannot decode: ").size(), 1);
        // w and h start at 7, so the 0 afterwards shows that a failed read resets the size.
        int w = 7, h = 7;
        exifInfo_t info = emptyInfo();
        EXPECT_FALSE(getRAWinfo_LIBRAW(&loader, path, &w, &h, nullptr, nullptr, &info, nullptr, nullptr, false, true,
                                       nullptr, 0));
        EXPECT_EQ(log.lines.filter("getRAWinfo_LIBRAW: Cannot decode: ").size(), 1);
        EXPECT_EQ(w, 0);
        QImage image;
        // The thumbnail reader fails at the open stage for all three inputs, including the two
        // files that exist.
        EXPECT_FALSE(getThumbFromRAW_LIBRAW(&loader, path, &image, 1));
        EXPECT_EQ(log.lines.filter("getThumbFromRAW_LIBRAW: Cannot open file: ").size(), 1);
    }
}

// Each row gives LibRaw's shutter, ISO and aperture, then the expected exposureTime, fraction,
// integer ISO and fNumber. The fraction is preset to 7/9 below, so rows expecting 7/9 show that
// none is written: shutter 0, 1, 2 and NaN. A fractional ISO is truncated (99.6 gives 99), and an
// aperture of 0 or above 100 becomes 1 with a log line, while 100 itself is kept.
TEST(RawDispatch, LibrawRecordsToPhotoRecord)
{
    struct row_t {
        float shutter, iso, aperture;
        float exposure;
        int num;
        unsigned den;
        int isoOut;
        float fNumber;
    };
    const row_t rows[] = {
        {1.0f / 3.0f, 100, 8, 1.0f / 3.0f, 1, 3, 100, 8},
        {1.0f / 3.2f, 99.6f, 5.6f, 1.0f / 3.2f, 1, 3, 99, 5.6f},
        {1.0f / 250.0f, 200, 2, 0.004f, 1, 250, 200, 2},
        {2.0f, 400, 100, 2.0f, 7, 9, 400, 100},
        {0.0f, 0, 0, 0.0f, 7, 9, 0, 1},
        {1.0f, 50, 100.5f, 1.0f, 7, 9, 50, 1},
        // Damaged values: the fraction and the ISO are clamped, not overflowed.
        {1e-12f, 3e10f, 8, 1e-12f, 1, 2147483647u, 2147483647, 8},
        {1e-45f, -5, 8, 1e-45f, 1, 2147483647u, 0, 8},
        {NAN, NAN, 8, 0.0f, 7, 9, 0, 8},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.shutter);
        libraw_iparams_t identity;
        libraw_imgother_t other;
        memset(&identity, 0, sizeof identity);
        memset(&other, 0, sizeof other);
        strcpy(identity.make, "A maker name that is longer than thirty-one chars");
        strcpy(identity.model, "Model");
        other.shutter = row.shutter;
        other.iso_speed = row.iso;
        other.aperture = row.aperture;
        other.focal_len = 35;
        other.timestamp = 1700000000;
        exifInfo_t info = emptyInfo();
        info.exposureTimeNum = 7;
        info.exposureTimeDen = 9;
        LogLines log;
        librawInfoToExif(identity, other, &info);
        EXPECT_FLOAT_EQ(info.exposureTime, row.exposure);
        EXPECT_EQ(info.exposureTimeNum, row.num);
        EXPECT_EQ(info.exposureTimeDen, row.den);
        EXPECT_EQ(info.iso, row.isoOut);
        EXPECT_FLOAT_EQ(info.fNumber, row.fNumber);
        // The "fNumber is bad" line appears exactly when the aperture was replaced.
        EXPECT_EQ(log.lines.filter("fNumber is bad: ").size(), row.fNumber == row.aperture ? 0 : 1);
        // make is cut to its first 31 characters.
        EXPECT_EQ(QByteArray(info.make), QByteArray("A maker name that is longer tha"));
        EXPECT_FLOAT_EQ(info.focalLength, 35.0f);
        // The date in the form ExifTool takes for -DateTimeOriginal, local time.
        const time_t t = 1700000000;
        char expected[32];
        // Built with localtime, so the expectation holds in any time zone.
        strftime(expected, sizeof expected, "%Y:%m:%d %H:%M:%S", localtime(&t));
        EXPECT_STREQ(info.dateTime, expected);
    }
    // LibRaw's time stamp 0 means no date: none is stored.
    libraw_iparams_t identity;
    libraw_imgother_t other;
    memset(&identity, 0, sizeof identity);
    memset(&other, 0, sizeof other);
    exifInfo_t info = emptyInfo();
    // The preset text proves that time stamp 0 clears the field rather than leaving it alone.
    strcpy(info.dateTime, "old");
    librawInfoToExif(identity, other, &info);
    EXPECT_STREQ(info.dateTime, "");
    // 1/3.2 gives denominator 3, and 0 saturates at 2147483647 instead of overflowing.
    EXPECT_EQ(shutterDenominator(1.0 / 3.2), 3u);
    EXPECT_EQ(shutterDenominator(0.0), 2147483647u);
}

// Ordinary image files go through getThumbFromRAW, which allocates the QImage that the caller
// deletes. The expected sizes keep the aspect ratio at height 120 and enlarge small sources too:
// 3000 x 2000 and 90 x 60 both give 180 x 120, and 200 x 400 gives 60 x 120.
TEST(RawDispatch, ThumbnailsByFileType)
{
    QTemporaryDir dir;
    imageLoader loader;
    struct row_t {
        const char* name;
        int width, height;
        const char* format;
        int type;
        QSize expected;
    };
    const row_t rows[] = {
        {"photo.jpg", 3000, 2000, "JPEG", FILETYPE_JPEG, QSize(180, 120)},
        {"photo.tif", 300, 200, "TIFF", FILETYPE_TIFF, QSize(180, 120)},
        {"photo.png", 200, 400, "PNG", FILETYPE_PNG, QSize(60, 120)},
        {"photo.bmp", 90, 60, "BMP", FILETYPE_BMP, QSize(180, 120)},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(row.name);
        QImage source(row.width, row.height, QImage::Format_RGB32);
        source.fill(QColor(10, 200, 30));
        ASSERT_TRUE(source.save(path, row.format));
        // Starts null: the call supplies the image.
        QImage* image = nullptr;
        ASSERT_TRUE(getThumbFromRAW(&loader, path, row.type, &image, 120, 1));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size(), row.expected);
        delete image;
    }
    // Unreadable files and kinds without thumbnails.
    QImage* image = new QImage;
    testutil::writeFile(dir.filePath("broken.jpg"), "no image");
    EXPECT_FALSE(getThumbFromRAW(&loader, dir.filePath("broken.jpg"), FILETYPE_JPEG, &image, 120, 1));
    // A FITS or EXR type is refused even for a readable PNG path, so the type argument, not the
    // file content, chooses the reader.
    EXPECT_FALSE(getThumbFromRAW(&loader, dir.filePath("photo.png"), FILETYPE_FITS, &image, 120, 1));
    EXPECT_FALSE(getThumbFromRAW(&loader, dir.filePath("photo.png"), FILETYPE_EXR, &image, 120, 1));
    delete image;
}

// One DNG carries a 160 x 120 JPEG preview and one carries none; both decoders must return the
// preview and fail on the other, each reporting the failure in its own way.
TEST(RawDispatch, RawThumbnailsThroughBothDecoders)
{
    QTemporaryDir dir;
    DngSpec spec;
    spec.previewJpeg = qtJpeg(160, 120, QColor(200, 100, 50));
    const QString preview = writeDng(dir, "preview.dng", spec);
    const QString plain = writeDng(dir, "plain.dng", DngSpec());
    imageLoader loader;
    for (bool useLibraw : {true, false}) {
        SCOPED_TRACE(useLibraw ? "LibRaw" : "dcraw");
        ScopedRawSetting setting(useLibraw);
        QImage* image = new QImage;
        ASSERT_TRUE(getThumbFromRAW(&loader, preview, FILETYPE_RAW, &image, 120, 1));
        EXPECT_EQ(image->size(), QSize(160, 120));
        // Within 4 of the preview's red of 200, to allow for JPEG loss.
        EXPECT_NEAR(image->pixelColor(10, 10).red(), 200, 4);
        // The external-decoder path writes its message to standard output, not to the log, so both
        // are captured.
        testing::internal::CaptureStdout();
        LogLines log;
        EXPECT_FALSE(getThumbFromRAW(&loader, plain, FILETYPE_RAW, &image, 120, 1));
        const std::string out = testing::internal::GetCapturedStdout();
        if (useLibraw)
            EXPECT_EQ(log.lines.filter("getThumbFromRAW_LIBRAW: Cannot unpack thumb: ").size(), 1);
        else
            EXPECT_EQ(out, "getThumbFromRAW_DCRAW: No thumbnail in RAW.\n");
        delete image;
    }
    // LibRaw's image selection: the file has one image.
    QImage image;
    LogLines log;
    // Asking for image 2 of a file that holds one image fails.
    EXPECT_FALSE(getThumbFromRAW_LIBRAW(&loader, preview, &image, 2));
}

TEST(RawDispatch, Jpeg2000ThumbnailAtReducedResolution)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jp2");
    const int w = 300, h = 240;
    // The red channel ramps with x: sample = x * 200, so x = 299 gives 59800, still within 16
    // bits.
    std::vector<uint16_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint16_t(((i / 3) % w) * 200);
    imageSaver saver;
    ASSERT_EQ(saveJPEG2000(&saver, path, rgb.data(), w, h, 2, 100, QString()), 1);
    imageLoader loader;
    QImage* old = new QImage(5, 5, QImage::Format_RGB32);
    QImage* image = old;
    // old is a 5 x 5 placeholder that the call replaces with the decoded thumbnail.
    ASSERT_TRUE(getThumbFromRAW(&loader, path, FILETYPE_JPEG2000, &image, 120, 1));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), QSize(150, 120)); // q = 2: one halving
    EXPECT_EQ(image->format(), QImage::Format_ARGB32);
    EXPECT_TRUE(allOpaque(*image));
    // Thumbnail x 100 is source x 200 after one halving: 200 * 200 = 40000, and the 8-bit result
    // is that value >> 8, which is 156.
    EXPECT_NEAR(qRed(image->pixel(100, 60)), (200 * 200) >> 8, 2);
    delete image;

    // A file that cannot be read leaves the image in place.
    QImage* kept = new QImage(5, 5, QImage::Format_RGB32);
    image = kept;
    EXPECT_FALSE(getThumbFromRAW(&loader, dir.filePath("missing.jp2"), FILETYPE_JPEG2000, &image, 120, 1));
    EXPECT_EQ(image, kept);
    delete kept;
}

// A 640 x 360 image in each format must come back no larger than 512 on its long side, still wider
// than tall and fully opaque; a format without an encoder in this libheif is skipped, and the
// whole test is skipped when no file was written.
TEST(RawDispatch, HeifAndAvifThumbnails)
{
    QTemporaryDir dir;
    imageLoader loader;
    struct row_t {
        const char* name;
        heif_compression_format format;
        int type;
    };
    const row_t rows[] = {{"photo.heic", heif_compression_HEVC, FILETYPE_HEIF},
                          {"photo.avif", heif_compression_AV1, FILETYPE_AVIF}};
    int written = 0;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(row.name);
        if (!writeHeif(path, 640, 360, row.format))
            continue;
        ++written;
        QImage* image = new QImage(5, 5, QImage::Format_RGB32);
        ASSERT_TRUE(getThumbFromRAW(&loader, path, row.type, &image, 120, 1));
        ASSERT_NE(image, nullptr);
        EXPECT_LE(std::max(image->width(), image->height()), 512);
        EXPECT_GT(image->width(), image->height());
        EXPECT_TRUE(allOpaque(*image));
        delete image;
    }
    if (written == 0)
        GTEST_SKIP() << "libheif has no HEVC or AV1 encoder here";
}
