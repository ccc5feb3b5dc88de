/*
 * Tests the external RAW decoder path: getRAWinfo_DCRAW reads the decoder's verbose text into
 * sizes, an exifInfo_t record and white-balance multipliers, runDCRAW runs the program,
 * loadRAW_DCRAW turns its PPM output into a 16-bit or 8-bit buffer, and getThumbFromRAW_DCRAW
 * extracts previews. Most tests use FakeDcraw, configured with the bytes to print, an exit status
 * and optionally a flag that keeps it running. Its calls() gives the argument lists it received
 * since the last configure. The rest run the real decoder on DNGs written by writeDng. The global
 * hooks setDcrawTimeoutForTests and setDcrawProgramForTests are put back to 0 and fake.program
 * after each use.
 */
#include <gtest/gtest.h>

#include "app/log.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/raw_dcraw.h"
#include "raw_test_util.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cstring>
#include <ctime>
#include <vector>

using namespace rawtest;

namespace {

// Captures log output from construction to destruction; the destructor clears the global capture,
// so a nested instance would also end the capture of an outer one.
struct LogLines {
    QStringList lines;
    LogLines() { setLogCaptureForTests(&lines); }
    ~LogLines() { setLogCaptureForTests(nullptr); }
    // The match is on a whole line, trailing newline included.
    bool has(const QString& line) const { return lines.contains(line); }
};

// Builds the fake decoder's information text. The extra lines go between the ISO and focal-length
// lines, and the text always reports 100 x 50 with daylight 1.5 and camera 2.0 as the first
// multipliers.
QByteArray infoText(const QByteArray& extra)
{
    return "\nFilename: x.dng\nTimestamp: Mon May  6 07:08:09 2024\nCamera: Fake Cam\nISO speed: 100\n" + extra +
           "Focal length: 24.0 mm\nOutput size:   100 x 50\nDaylight multipliers: 1.5 1.0 1.25\n"
           "Camera multipliers: 2.0 1.0 1.5 0.0\n";
}

} // namespace

TEST(RawDcraw, RealDecoderDescribesTheTestDng)
{
    QTemporaryDir dir;
    const QString path = writeDng(dir, "plain.dng", DngSpec());
    imageLoader loader;
    exifInfo_t info;
    memset(&info, 0, sizeof info);
    double daylight[3] = {0, 0, 0}, camera[3] = {0, 0, 0};
    int w = 0, h = 0, hw = 0, hh = 0, count = 0;
    ASSERT_TRUE(getRAWinfo_DCRAW(&loader, path, &w, &h, &hw, &hh, &info, daylight, camera, false, true, &count));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    // hw and hh receive the half size of the 64 x 48 raw image.
    EXPECT_EQ(hw, 32);
    EXPECT_EQ(hh, 24);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(info.model, "TestMaker TestCam");
    EXPECT_STREQ(info.make, ""); // the decoder's reader leaves the maker alone
    EXPECT_STREQ(info.dateTime, "2024:05:06 07:08:09");
    EXPECT_FLOAT_EQ(info.fNumber, 8.0f);
    EXPECT_EQ(info.iso, 200);
    EXPECT_FLOAT_EQ(info.exposureTime, 0.004f);
    EXPECT_EQ(info.exposureTimeNum, 1);
    EXPECT_EQ(info.exposureTimeDen, 250u);
    EXPECT_FLOAT_EQ(info.focalLength, 50.0f);
    EXPECT_DOUBLE_EQ(camera[0], 2.0);
    EXPECT_DOUBLE_EQ(camera[1], 1.0);
    // The real decoder derives this multiplier itself, so it is only checked to 1e-3.
    EXPECT_NEAR(daylight[0], 1.5587, 1e-3);

    // Half size asked: the size outputs are the half size.
    ASSERT_TRUE(getRAWinfo_DCRAW(&loader, path, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr, true, true,
                                 nullptr));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
}

// With half size asked, the information run happens twice: first plain, then with "-h" put in
// front of the same arguments.
TEST(RawDcraw, InformationArgumentsAndHalfSizeRun)
{
    FakeDcraw fake;
    fake.configure(infoText("Aperture: f/4.0\nShutter: 1/60.0 sec\n"), 0);
    imageLoader loader;
    exifInfo_t info;
    memset(&info, 0, sizeof info);
    int w = 0, h = 0, hw = 0, hh = 0;
    ASSERT_TRUE(getRAWinfo_DCRAW(&loader, "some/photo.nef", &w, &h, &hw, &hh, &info, nullptr, nullptr, true, false,
                                 nullptr));
    // A relative path reaches the decoder resolved against the current directory.
    const QString absolute = QDir::current().absoluteFilePath("some/photo.nef");
    const QList<QStringList> calls = fake.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], (QStringList{"-v", "-i", "-h", "-t", "0", absolute}));
    EXPECT_EQ(calls[1], (QStringList{"-h", "-v", "-i", "-h", "-t", "0", absolute}));
    EXPECT_EQ(hw, 100); // the fake prints the same size twice
    EXPECT_STREQ(info.model, "Fake Cam");
    // "1/60.0 sec" yields the denominator 60.
    EXPECT_EQ(info.exposureTimeDen, 60u);
}

// Each row adds lines to infoText and lists the expected record. A fraction left at 7/9 shows the
// shutter line did not set it; for example, "2.5 sec" sets the exposure to 2.5 but keeps 7/9. An
// aperture that is missing, 0 or above 100 becomes 1.0 and is logged once. Derived D65 and As shot
// lines replace the first daylight and camera multipliers, 1.5 and 2.0, with 3.0 and 4.0.
TEST(RawDcraw, InformationLineTable)
{
    struct row_t {
        const char* name;
        QByteArray lines;
        float fNumber, exposure;
        int num;
        unsigned den;
        double daylight0, camera0;
        bool badFNumber;
    };
    const row_t rows[] = {
        {"fraction", "Aperture: f/2.8\nShutter: 1/250.0 sec\n", 2.8f, 0.004f, 1, 250, 1.5, 2.0, false},
        {"seconds keep the fraction", "Aperture: f/11\nShutter: 2.5 sec\n", 11.0f, 2.5f, 7, 9, 1.5, 2.0, false},
        {"f/0.0", "Aperture: f/0.0\n", 1.0f, 0.0f, 7, 9, 1.5, 2.0, true},
        {"no aperture line", "", 1.0f, 0.0f, 7, 9, 1.5, 2.0, true},
        {"f above 100", "Aperture: f/128\n", 1.0f, 0.0f, 7, 9, 1.5, 2.0, true},
        // Clamped before the conversion to the 32-bit denominator.
        {"huge denominator", "Aperture: f/8\nShutter: 1/1e30 sec\n", 8.0f, 1e-30f, 1, 2147483647u, 1.5, 2.0, false},
        {"infinite denominator", "Aperture: f/8\nShutter: 1/inf sec\n", 8.0f, 0.0f, 7, 9, 1.5, 2.0, false},
        {"derived multipliers win",
         "Aperture: f/8\nDerived D65 multipliers: 3.0 1.0 2.0\nMakernotes 'As shot' multipliers: 4.0 1.0 3.0\n", 8.0f,
         0.0f, 7, 9, 3.0, 4.0, false},
    };
    FakeDcraw fake;
    imageLoader loader;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        fake.configure(infoText(row.lines), 0);
        exifInfo_t info;
        memset(&info, 0, sizeof info);
        // These sentinel values reveal whether the call writes the fraction.
        info.exposureTimeNum = 7;
        info.exposureTimeDen = 9;
        double daylight[3] = {0, 0, 0}, camera[3] = {0, 0, 0};
        int w = 0, h = 0, count = 0;
        LogLines log;
        ASSERT_TRUE(getRAWinfo_DCRAW(&loader, "/x.dng", &w, &h, nullptr, nullptr, &info, daylight, camera, false,
                                     true, &count));
        EXPECT_EQ(w, 100);
        EXPECT_EQ(h, 50);
        EXPECT_EQ(count, 1);
        EXPECT_FLOAT_EQ(info.fNumber, row.fNumber);
        EXPECT_FLOAT_EQ(info.exposureTime, row.exposure);
        EXPECT_EQ(info.exposureTimeNum, row.num);
        EXPECT_EQ(info.exposureTimeDen, row.den);
        EXPECT_DOUBLE_EQ(daylight[0], row.daylight0);
        EXPECT_DOUBLE_EQ(camera[0], row.camera0);
        EXPECT_EQ(info.iso, 100);
        EXPECT_FLOAT_EQ(info.focalLength, 24.0f);
        EXPECT_STREQ(info.dateTime, "2024:05:06 07:08:09") << "ctime's text in the form ExifTool takes";
        EXPECT_EQ(log.lines.filter("fNumber is bad:").size(), row.badFNumber ? 1 : 0);
        // Only the row with no extra lines checks the full message, in which the missing aperture
        // reads as 0.000000.
        if (row.badFNumber && row.lines.isEmpty()) {
            EXPECT_TRUE(log.has("fNumber is bad: 0.000000, setting: 1.0\n"));
        }
    }

    // The decoder prints the epoch for a file without a date: none is stored.
    const time_t zero = 0;
    // ctime's text already ends in a newline, so the size line follows directly. Clearing "old" to
    // an empty string shows that the epoch date empties the field rather than leaving it as it
    // was.
    fake.configure("Timestamp: " + QByteArray(std::ctime(&zero)) + "Output size: 100 x 50\n", 0);
    {
        exifInfo_t info;
        memset(&info, 0, sizeof info);
        strcpy(info.dateTime, "old");
        int w = 0, h = 0;
        ASSERT_TRUE(getRAWinfo_DCRAW(&loader, "/x.dng", &w, &h, nullptr, nullptr, &info, nullptr, nullptr, false,
                                     true, nullptr));
        EXPECT_STREQ(info.dateTime, "");
    }

    // No size line: false, the record untouched.
    fake.configure("Camera: Other\n", 0);
    exifInfo_t info;
    memset(&info, 0, sizeof info);
    // w starts at 5 so that the check shows the failing call writes 0 to it.
    int w = 5, h = 5;
    EXPECT_FALSE(getRAWinfo_DCRAW(&loader, "/x.dng", &w, &h, nullptr, nullptr, &info, nullptr, nullptr, false, true,
                                  nullptr));
    EXPECT_EQ(w, 0);
    EXPECT_STREQ(info.model, "");
}

// runDCRAW returns an empty byte array when the run exits nonzero, times out or cannot start, and
// each case logs its own line.
TEST(RawDcraw, RunFailuresAreLoggedAndEmpty)
{
    FakeDcraw fake;
    imageLoader loader;
    {
        fake.configure("some output", 1);
        LogLines log;
        EXPECT_TRUE(runDCRAW(&loader, {"-v"}).isEmpty());
        EXPECT_TRUE(log.has("runDCRAW: Failed to run: dcraw.\n"));
    }
    {
        // Still running at the limit: killed, logged, nothing returned.
        fake.configure("partial", 0, true);
        // The fake keeps running past this 300 ms limit; setting 0 afterwards restores the normal
        // timeout.
        setDcrawTimeoutForTests(300);
        LogLines log;
        EXPECT_TRUE(runDCRAW(&loader, {"-v"}).isEmpty());
        EXPECT_EQ(log.lines.filter("runDCRAW: dcraw did not finish within 300 ms").size(), 1);
        setDcrawTimeoutForTests(0);
    }
    {
        // The program path is global; resetting it to fake.program lets the next block reach the
        // fake again.
        setDcrawProgramForTests("/nonexistent/dcraw");
        LogLines log;
        EXPECT_TRUE(runDCRAW(&loader, {"-v"}).isEmpty());
        EXPECT_TRUE(log.has("runDCRAW: Failed to start: dcraw.\n"));
        setDcrawProgramForTests(fake.program);
    }
    {
        fake.configure("fine", 0);
        // Spaces, shell syntax, an empty string and a semicolon all arrive unchanged as separate
        // arguments, which shows no shell interprets them.
        const QStringList args{"-c", "a b", "$(touch x)", "", ";"};
        EXPECT_EQ(runDCRAW(&loader, args), QByteArray("fine"));
        ASSERT_EQ(fake.calls().size(), 1);
        EXPECT_EQ(fake.calls()[0], args);
    }
}

TEST(RawDcraw, ImageConversionTable)
{
    struct row_t {
        const char* name;
        QByteArray output;
        int width, height;
        double brightness;
        bool want16;
        bool ok;
        std::vector<int> expected; // first samples of the output
    };
    const QByteArray junkBefore = "Loading...\n";
    // For 8-bit output, samples scale by 256 times the brightness, truncated and clamped. At 1.0,
    // 255 gives 65280; at 1.01, 3 gives 775.68, stored as 775, and 255 clamps to 65535.
    // Sixteen-bit big-endian samples pass unchanged, while the 8-bit buffer keeps the high byte.
    // Any mismatch in width or height fails, as do truncated, headerless and empty output, but
    // text before the header is skipped.
    const row_t rows[] = {
        {"8-bit 255 at 1.0", ppm(2, 1, 255, {255, 0, 1, 2, 3, 128}), 2, 1, 1.0, true, true,
         {65280, 0, 256, 512, 768, 32768}},
        {"8-bit 255 at 1.01 clamps", ppm(2, 1, 255, {255, 0, 1, 2, 3, 128}), 2, 1, 1.01, true, true,
         {65535, 0, 258, 517, 775, 33095}},
        {"16-bit big-endian", ppm(1, 2, 65535, {0x1234, 0xABCD, 65535, 1, 2, 3}), 1, 2, 1.0, true, true,
         {0x1234, 0xABCD, 65535, 1, 2, 3}},
        {"header after text", junkBefore + ppm(1, 1, 255, {1, 2, 3}), 1, 1, 1.0, true, true, {256, 512, 768}},
        {"8-bit buffer takes the high byte", ppm(1, 2, 65535, {0xABCD, 0x0100, 0xFFFF, 0, 0x7F00, 0x80FF}), 1, 2, 1.0,
         false, true, {0xAB, 0x01, 0xFF, 0, 0x7F, 0x80}},
        {"8-bit buffer scaled and clamped", ppm(1, 1, 255, {100, 200, 7}), 1, 1, 2.0, false, true, {200, 255, 14}},
        {"one column more than expected", ppm(3, 1, 255, {0, 0, 0, 0, 0, 0, 0, 0, 0}), 2, 1, 1.0, true, false, {}},
        {"one column less than expected", ppm(2, 2, 255, std::vector<int>(12, 0)), 3, 2, 1.0, true, false, {}},
        {"one row more than expected", ppm(2, 2, 255, std::vector<int>(12, 0)), 2, 1, 1.0, true, false, {}},
        {"one row less than expected", ppm(2, 1, 255, std::vector<int>(6, 0)), 2, 2, 1.0, true, false, {}},
        {"truncated", ppm(2, 2, 65535, std::vector<int>(12, 5)).left(30), 2, 2, 1.0, true, false, {}},
        {"no header", QByteArray("not an image at all"), 1, 1, 1.0, true, false, {}},
        {"empty", QByteArray(), 1, 1, 1.0, true, false, {}},
    };
    FakeDcraw fake;
    imageLoader loader;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        fake.configure(row.output, 0);
        const size_t n = size_t(row.width) * row.height * 3;
        // Both buffers start at 7 so that untouched samples show; when the 16-bit buffer is given,
        // the 8-bit one must stay untouched.
        std::vector<uint16_t> out16(n, 7);
        std::vector<uint8_t> out8(n, 7);
        const bool ok = loadRAW_DCRAW(&loader, {"-c", "-6", "/x.nef"}, row.width, row.height, row.brightness,
                                      row.want16 ? out16.data() : nullptr, out8.data());
        EXPECT_EQ(ok, row.ok);
        for (size_t i = 0; i < row.expected.size(); ++i) {
            if (row.want16) {
                EXPECT_EQ(out16[i], row.expected[i]) << i;
                EXPECT_EQ(out8[i], 7) << "8-bit buffer written although the 16-bit one was given";
            } else {
                EXPECT_EQ(out8[i], row.expected[i]) << i;
            }
        }
    }
}

TEST(RawDcraw, ImageFailuresAndArguments)
{
    FakeDcraw fake;
    imageLoader loader;
    std::vector<uint16_t> out(3, 0);
    {
        // A nonzero exit status fails the load even though the output holds a full image.
        fake.configure(ppm(1, 1, 255, {1, 2, 3}), 2);
        LogLines log;
        EXPECT_FALSE(loadRAW_DCRAW(&loader, {"-c", "/x.nef"}, 1, 1, 1.0, out.data(), nullptr));
        EXPECT_TRUE(log.has("loadRAW_DCRAW: Failed to run dcraw.\n"));
    }
    {
        // A complete image that is still being written at the limit counts as a failure.
        fake.configure(ppm(1, 1, 255, {1, 2, 3}), 0, true);
        setDcrawTimeoutForTests(300);
        EXPECT_FALSE(loadRAW_DCRAW(&loader, {"-c", "/x.nef"}, 1, 1, 1.0, out.data(), nullptr));
        setDcrawTimeoutForTests(0);
    }
    {
        fake.configure(ppm(1, 1, 255, {1, 2, 3}), 0);
        ASSERT_TRUE(loadRAW_DCRAW(&loader, {"-c", "-w", "-6", "-q", "3", "-rel.nef"}, 1, 1, 1.0, out.data(), nullptr));
        // The options unchanged; the path made absolute, so it cannot read as an option.
        EXPECT_EQ(fake.calls().last(),
                  (QStringList{"-c", "-w", "-6", "-q", "3", QDir::current().absoluteFilePath("-rel.nef")}));
    }
}

TEST(RawDcraw, RealDecoderImage)
{
    QTemporaryDir dir;
    const QString path = writeDng(dir, "plain.dng", DngSpec());
    imageLoader loader;
    std::vector<uint16_t> out16(64 * 48 * 3, 0);
    ASSERT_TRUE(loadRAW_DCRAW(&loader, {"-c", "-6", "-W", "-q", "0", path}, 64, 48, 1.0, out16.data(), nullptr));
    int nonZero = 0;
    for (uint16_t v : out16)
        nonZero += v != 0;
    // Of the 64 x 48 x 3 samples, more than one third must be nonzero.
    EXPECT_GT(nonZero, 64 * 48);
    // The decoder's real 64 x 48 output does not match the asked height of 47, so the load fails.
    EXPECT_FALSE(loadRAW_DCRAW(&loader, {"-c", "-6", path}, 64, 47, 1.0, out16.data(), nullptr));
    // Calibration-frame lists ("-D" without "-c") give no image on standard output.
    EXPECT_FALSE(loadRAW_DCRAW(&loader, {"-D", path}, 64, 48, 1.0, out16.data(), nullptr));
}

TEST(RawDcraw, ThumbnailArgumentsAndResults)
{
    QTemporaryDir dir;
    imageLoader loader;
    {
        FakeDcraw fake;
        QImage image;
        // Configuring clears the recorded calls, so only the two calls made after the second
        // configure are counted below.
        fake.configure(QByteArray(), 0);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(getThumbFromRAW_DCRAW(&loader, "/a.cr2", &image, 1));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "getThumbFromRAW_DCRAW: No thumbnail in RAW.\n");
        fake.configure(qtJpeg(40, 30, Qt::red), 0);
        EXPECT_TRUE(getThumbFromRAW_DCRAW(&loader, "/a.cr2", &image, 1));
        EXPECT_EQ(image.size(), QSize(40, 30));
        EXPECT_TRUE(getThumbFromRAW_DCRAW(&loader, "/a.cr2", &image, 3));
        const QList<QStringList> calls = fake.calls();
        ASSERT_EQ(calls.size(), 2);
        EXPECT_EQ(calls[0], (QStringList{"-c", "-e", "/a.cr2"}));
        // Index 3 adds "-s 2", one less than the index, while index 1 adds no selection at all.
        EXPECT_EQ(calls[1], (QStringList{"-c", "-e", "-s", "2", "/a.cr2"}));
        fake.configure("garbage bytes", 0);
        EXPECT_FALSE(getThumbFromRAW_DCRAW(&loader, "/a.cr2", &image, 1));
    }
    // The real decoder extracts the DNG's JPEG preview.
    DngSpec spec;
    spec.previewJpeg = qtJpeg(160, 120, QColor(200, 100, 50));
    const QString path = writeDng(dir, "preview.dng", spec);
    QImage image;
    ASSERT_TRUE(getThumbFromRAW_DCRAW(&loader, path, &image, 1));
    EXPECT_EQ(image.size(), QSize(160, 120));
    const QColor c = image.pixelColor(80, 60);
    // The tolerance of 4 allows for the JPEG round trip of the preview.
    EXPECT_NEAR(c.red(), 200, 4);
    EXPECT_NEAR(c.green(), 100, 4);
    EXPECT_NEAR(c.blue(), 50, 4);
}
