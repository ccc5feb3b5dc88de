// The EXIF directory reader: JPEG segment scan, value rules, refusals and
// bounds, with blocks from our builder and JPEGs tagged by ExifTool.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <cmath>
#include <cstring>
#include <functional>

#include "common/test_util.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

exifInfo_t parse(const QByteArray& tiff, QStringList* lines = nullptr)
{
    // Zeroing the record makes every field the parser leaves alone read as 0 and lets tests
    // compare whole records with memcmp.
    exifInfo_t info;
    memset(&info, 0, sizeof(info));
    LogCapture log;
    GuardedBuffer buf(tiff);
    parseTiffHeader(buf.data(), uint64_t(tiff.size()), &info, true);
    // The captured lines are copied while the capture is still in scope.
    if (lines)
        *lines = log.lines;
    return info;
}

// IFD0 with Make, Model, Orientation, DateTime and an EXIF sub-directory
// holding every capture tag the reader knows, FLOAT and DOUBLE values included.
TiffBuilder richBlock(bool mm, bool big)
{
    // mm selects big-endian byte order and big selects BigTIFF, which the parsed bigEndian and
    // bigTiff fields then report.
    TiffBuilder b(mm, big);
    const int exif = b.addIfd();
    b.addAscii(0, 271, "Brivalo Cam");
    b.addAscii(0, 272, "Model Z");
    b.add(0, 274, SHORT, {8});
    // Tag 34665 points IFD0 at the sub-directory, so the capture tags below are only found by
    // following that link.
    b.link(0, 34665, exif);
    b.add(exif, 33434, RATIONAL, {1, 250});
    // 28/10 becomes fNumber 2.8.
    b.add(exif, 33437, RATIONAL, {28, 10});
    b.add(exif, 34850, SHORT, {3});
    b.add(exif, 34855, SHORT, {400});
    b.addAscii(exif, 36867, "2024:05:06 07:08:09");
    // Exposure bias as FLOAT and focal length as DOUBLE make the builder emit both real types in
    // each byte order.
    b.addReal(exif, 37380, FLOAT, {-0.5});
    b.add(exif, 37383, SHORT, {5});
    b.add(exif, 37384, SHORT, {9});
    b.addReal(exif, 37386, DOUBLE, {35.25});
    b.add(exif, 40962, LONG, {6000});
    b.add(exif, 40963, LONG, {4000});
    // With 6000 pixels, 250 pixels per unit and unit code 4 (factor 1.0), the sensor is 6000 / 250
    // = 24 wide; the 35 mm value is then 35.25 * 36 / 24 + 0.5 = 53.375.
    b.addReal(exif, 41486, DOUBLE, {250.0});
    b.add(exif, 41488, SHORT, {4});
    b.add(exif, 41986, SHORT, {1});
    b.add(exif, 41987, SHORT, {1});
    return b;
}

// A small 16x16 JPEG written by Qt.
QString writePlainJpeg(const QString& path)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(qRgb(90, 120, 150));
    img.save(path, "JPEG");
    return path;
}

} // namespace

TEST(ExifReader, ExiftoolTaggedJpegAndItsBigEndianTwin)
{
    QTemporaryDir dir;
    struct run_t {
        QString order;
        exifInfo_t info;
    } runs[2] = {{"II", {}}, {"MM", {}}};
    for (run_t& r : runs) {
        const QString path = writePlainJpeg(dir.filePath(r.order + ".jpg"));
        // "-Orientation#=6" writes the number 6 directly rather than a named value.
        QStringList args{"-overwrite_original", "-ExposureTime=1/250", "-FNumber=8", "-ISO=200",
                         "-FocalLength=50", "-DateTimeOriginal=2024:05:06 07:08:09", "-Make=Brivalo Cam",
                         "-Model=Model Z", "-Orientation#=6"};
        // Choosing the byte order stores the same tags once little-endian and once big-endian.
        if (r.order == "MM")
            args << "-ExifByteOrder=MM";
        else
            args << "-ExifByteOrder=II";
        args << path;
        const auto res = testutil::runProcess("/usr/bin/exiftool", args);
        ASSERT_TRUE(res.finished) << res.err.constData();
        ASSERT_EQ(res.exitCode, 0) << res.err.constData();

        // Zeroed before reading, so the memcmp below sees no leftover bytes.
        memset(&r.info, 0, sizeof(r.info));
        imageLoader loader;
        EXPECT_TRUE(getExifFromFile(&loader, path, &r.info));
        const exifInfo_t& i = r.info;
        EXPECT_EQ(i.bigEndian, r.order == "MM" ? 1 : 0);
        EXPECT_FLOAT_EQ(i.exposureTime, 1.0f / 250.0f);
        EXPECT_EQ(i.exposureTimeNum, 1);
        EXPECT_EQ(i.exposureTimeDen, 250u);
        EXPECT_FLOAT_EQ(i.fNumber, 8.0f);
        EXPECT_EQ(i.iso, 200);
        EXPECT_FLOAT_EQ(i.focalLength, 50.0f);
        EXPECT_STREQ(i.dateTime, "2024:05:06 07:08:09");
        EXPECT_STREQ(i.make, "Brivalo Cam");
        EXPECT_STREQ(i.model, "Model Z");
        EXPECT_EQ(i.orientation, 6);
        // Nothing else was tagged.
        EXPECT_EQ(i.exposureBias, 0.0f);
        EXPECT_EQ(i.focalLength35mm, 0.0f);
        EXPECT_EQ(i.whiteBalance, 0);
        EXPECT_EQ(i.lightSource, 0);
        EXPECT_EQ(i.stripCount, 0u);
        EXPECT_EQ(i.stripOffsets, nullptr);
    }
    // Once the byte-order flag is cleared, the two files must decode to byte-identical records.
    exifInfo_t mm = runs[1].info;
    mm.bigEndian = 0;
    EXPECT_EQ(memcmp(&runs[0].info, &mm, sizeof(mm)), 0);
}

TEST(ExifReader, BigEndianTwinGivesIdenticalRecordFloatAndDoubleIncluded)
{
    // The four layouts are compared in pairs, little-endian against big-endian for classic TIFF
    // and for BigTIFF.
    for (bool big : {false, true}) {
        const exifInfo_t ii = parse(richBlock(false, big).build());
        exifInfo_t mm = parse(richBlock(true, big).build());
        EXPECT_EQ(mm.bigEndian, 1);
        EXPECT_EQ(mm.bigTiff, big ? 1 : 0);
        mm.bigEndian = 0;
        // memcmp covers every field, padding included, which is zero in both because parse
        // zero-fills before reading.
        EXPECT_EQ(memcmp(&ii, &mm, sizeof(mm)), 0) << "bigTiff " << big;

        EXPECT_STREQ(ii.make, "Brivalo Cam");
        EXPECT_EQ(ii.orientation, 8);
        EXPECT_FLOAT_EQ(ii.fNumber, 2.8f);
        EXPECT_EQ(ii.iso, 400);
        EXPECT_FLOAT_EQ(ii.exposureBias, -0.5f);
        EXPECT_FLOAT_EQ(ii.focalLength, 35.25f);
        EXPECT_EQ(ii.exifImageWidth, 6000);
        EXPECT_FLOAT_EQ(ii.focalPlaneUnit, 1.0f);
        EXPECT_FLOAT_EQ(ii.sensorWidth, 24.0f);
        // The expected value includes the +0.5 offset, so the derived figure is compared as the
        // reader stores it.
        EXPECT_FLOAT_EQ(ii.focalLength35mm, 35.25f * 36.0f / 24.0f + 0.5f);
        EXPECT_EQ(ii.lightSource, 9);
        EXPECT_EQ(ii.meteringMode, 5);
        EXPECT_EQ(ii.exposureProgram, 3);
        EXPECT_EQ(ii.whiteBalance, 1);
        EXPECT_EQ(ii.exposureMode, 1);
        EXPECT_EQ(ii.compression, 1);
    }
}

TEST(ExifReader, ValueRules)
{
    // Each case adds tags to an empty sub-directory and checks the parsed record; every case runs
    // in both byte orders and must log nothing.
    struct case_t {
        const char* name;
        std::function<void(TiffBuilder&, int exif)> fill;
        std::function<void(const exifInfo_t&)> check;
    };
    const case_t cases[] = {
        {"ISO 40 is a multiple of 200", [](TiffBuilder& b, int e) { b.add(e, 34855, SHORT, {40}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 8000); }},
        {"ISO 50 stays", [](TiffBuilder& b, int e) { b.add(e, 34855, SHORT, {50}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 50); }},
        {"ExposureIndex only without ISO",
         [](TiffBuilder& b, int e) {
             b.add(e, 34855, SHORT, {100});
             // ExposureIndex fills ISO only when ISO is absent, so 100 stays.
             b.add(e, 41493, SHORT, {800});
         },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 100); }},
        {"FNumber 0 is 1.0 and ApertureValue leaves it",
         [](TiffBuilder& b, int e) {
             b.add(e, 33437, RATIONAL, {0, 1});
             // FNumber 0 becomes 1.0 and, being present, is not replaced by the ApertureValue that
             // alone gives 8.
             b.add(e, 37378, RATIONAL, {6, 1});
         },
         [](const exifInfo_t& i) { EXPECT_FLOAT_EQ(i.fNumber, 1.0f); }},
        {"ApertureValue alone", [](TiffBuilder& b, int e) { b.add(e, 37378, RATIONAL, {6, 1}); },
         [](const exifInfo_t& i) { EXPECT_FLOAT_EQ(i.fNumber, 8.0f); }},
        {"ShutterSpeedValue without ExposureTime", [](TiffBuilder& b, int e) { b.add(e, 37377, SRATIONAL, {8, 1}); },
         [](const exifInfo_t& i) { EXPECT_FLOAT_EQ(i.exposureTime, 1.0f / 256.0f); }},
        {"ShutterSpeedValue after ExposureTime",
         [](TiffBuilder& b, int e) {
             b.add(e, 33434, RATIONAL, {1, 250});
             // An ExposureTime already read is not replaced by ShutterSpeedValue.
             b.add(e, 37377, SRATIONAL, {8, 1});
         },
         [](const exifInfo_t& i) { EXPECT_FLOAT_EQ(i.exposureTime, 1.0f / 250.0f); }},
        // The capture date, not the date of the last edit (IFD0 DateTime,
        // walked first), whatever the order of the tags.
        {"DateTimeOriginal beats DateTimeDigitized and DateTime",
         [](TiffBuilder& b, int e) {
             b.addAscii(0, 306, "2020:01:02 03:04:05");
             b.addAscii(e, 36867, "2024:05:06 07:08:09");
             b.addAscii(e, 36868, "2024:05:06 07:08:10");
         },
         [](const exifInfo_t& i) { EXPECT_STREQ(i.dateTime, "2024:05:06 07:08:09"); }},
        {"DateTimeDigitized beats DateTime",
         [](TiffBuilder& b, int e) {
             b.addAscii(0, 306, "2020:01:02 03:04:05");
             b.addAscii(e, 36868, "2024:05:06 07:08:10");
         },
         [](const exifInfo_t& i) { EXPECT_STREQ(i.dateTime, "2024:05:06 07:08:10"); }},
        {"DateTime alone",
         [](TiffBuilder& b, int) {
             b.addAscii(0, 306, "2020:01:02 03:04:05");
         },
         [](const exifInfo_t& i) { EXPECT_STREQ(i.dateTime, "2020:01:02 03:04:05"); }},
        {"an empty DateTimeOriginal leaves DateTime",
         [](TiffBuilder& b, int e) {
             b.addAscii(0, 306, "2020:01:02 03:04:05");
             b.addAscii(e, 36867, "");
         },
         [](const exifInfo_t& i) { EXPECT_STREQ(i.dateTime, "2020:01:02 03:04:05"); }},
        {"a blank DateTimeOriginal (unknown date) leaves DateTime",
         [](TiffBuilder& b, int e) {
             b.addAscii(0, 306, "2020:01:02 03:04:05");
             // A date made only of blanks and separators counts as absent, so the IFD0 date stays.
             b.addAscii(e, 36867, "    :  :     :  :  ");
         },
         [](const exifInfo_t& i) { EXPECT_STREQ(i.dateTime, "2020:01:02 03:04:05"); }},
        // ISO: 1..49 are units of 200; values that are no speed count as absent.
        {"ISO LONG 0xFF000000 is absent", [](TiffBuilder& b, int e) { b.add(e, 34855, LONG, {0xFF000000ull}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 0); }},
        {"ISO SLONG -5 is absent", [](TiffBuilder& b, int e) { b.add(e, 34855, SLONG, {0xFFFFFFFBull}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 0); }},
        {"ISO 0 is absent and ExposureIndex fills it",
         [](TiffBuilder& b, int e) {
             b.add(e, 34855, SHORT, {0});
             // ISO 0 counts as absent, so the later ExposureIndex supplies 640.
             b.add(e, 41493, SHORT, {640});
         },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 640); }},
        {"ISO 1 times 200", [](TiffBuilder& b, int e) { b.add(e, 34855, SHORT, {1}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 200); }},
        {"ISO 49", [](TiffBuilder& b, int e) { b.add(e, 34855, LONG, {49}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 9800); }},
        {"ISO 2^31-1 stays", [](TiffBuilder& b, int e) { b.add(e, 34855, LONG, {0x7FFFFFFFull}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 2147483647); }},
        {"ISO LONG 2^31 is absent", [](TiffBuilder& b, int e) { b.add(e, 34855, LONG, {0x80000000ull}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 0); }},
        {"negative ExposureIndex is absent", [](TiffBuilder& b, int e) { b.add(e, 41493, SLONG, {0xFFFFFF00ull}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 0); }},
        // Its standard form, as the metadata tool writes a FITS gain of 1..49:
        // read as it is, never in units of 200.
        {"ExposureIndex RATIONAL 1/1 is 1", [](TiffBuilder& b, int e) { b.add(e, 41493, RATIONAL, {1, 1}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 1); }},
        {"ExposureIndex RATIONAL 49/1 is 49", [](TiffBuilder& b, int e) { b.add(e, 41493, RATIONAL, {49, 1}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 49); }},
        {"ExposureIndex RATIONAL 0/0 is absent", [](TiffBuilder& b, int e) { b.add(e, 41493, RATIONAL, {0, 0}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 0); }},
        {"ExposureIndex RATIONAL after ISO 2 leaves 400",
         [](TiffBuilder& b, int e) {
             b.add(e, 34855, SHORT, {2});
             // ISO 2 becomes 400 and the ExposureIndex read after it does not override it.
             b.add(e, 41493, RATIONAL, {2, 1});
         },
         [](const exifInfo_t& i) { EXPECT_EQ(i.iso, 400); }},
        {"unit 1", [](TiffBuilder& b, int e) { b.add(e, 41488, SHORT, {1}); },
         [](const exifInfo_t& i) { EXPECT_FLOAT_EQ(i.focalPlaneUnit, 25.4f); }},
        {"unit 2", [](TiffBuilder& b, int e) { b.add(e, 41488, SHORT, {2}); },
         [](const exifInfo_t& i) { EXPECT_FLOAT_EQ(i.focalPlaneUnit, 25.4f); }},
        {"unit 3", [](TiffBuilder& b, int e) { b.add(e, 41488, SHORT, {3}); },
         [](const exifInfo_t& i) { EXPECT_FLOAT_EQ(i.focalPlaneUnit, 10.0f); }},
        {"unit 4", [](TiffBuilder& b, int e) { b.add(e, 41488, SHORT, {4}); },
         [](const exifInfo_t& i) { EXPECT_FLOAT_EQ(i.focalPlaneUnit, 1.0f); }},
        {"unit 5", [](TiffBuilder& b, int e) { b.add(e, 41488, SHORT, {5}); },
         [](const exifInfo_t& i) { EXPECT_FLOAT_EQ(i.focalPlaneUnit, 0.001f); }},
        {"unit 6 leaves it", [](TiffBuilder& b, int e) { b.add(e, 41488, SHORT, {6}); },
         [](const exifInfo_t& i) { EXPECT_EQ(i.focalPlaneUnit, 0.0f); }},
        {"35 mm focal length derived from the sensor",
         [](TiffBuilder& b, int e) {
             b.add(e, 37386, RATIONAL, {50, 1});
             b.add(e, 40962, SHORT, {6000});
             b.add(e, 40963, SHORT, {4000});
             b.add(e, 41486, RATIONAL, {250, 1});
             // 6000 / 250 with factor 1 gives a width of 24; 50 * 36 / 24 + 0.5 = 75.5, compared
             // exactly.
             b.add(e, 41488, SHORT, {4});
         },
         [](const exifInfo_t& i) {
             EXPECT_FLOAT_EQ(i.sensorWidth, 24.0f);
             EXPECT_EQ(i.focalLength35mm, 50.0f * 36.0f / 24.0f + 0.5f);
         }},
        {"35 mm tag wins over the derived value",
         [](TiffBuilder& b, int e) {
             b.add(e, 37386, RATIONAL, {50, 1});
             b.add(e, 40962, SHORT, {6000});
             b.add(e, 41486, RATIONAL, {250, 1});
             b.add(e, 41488, SHORT, {4});
             // The explicit 35 mm tag gives 80 even though the sensor data would derive another
             // value.
             b.add(e, 41989, SHORT, {80});
         },
         [](const exifInfo_t& i) { EXPECT_EQ(i.focalLength35mm, 80.0f); }},
        {"FocalPlaneXResolution 0 leaves sensorWidth",
         [](TiffBuilder& b, int e) {
             b.add(e, 37386, RATIONAL, {50, 1});
             b.add(e, 40962, SHORT, {6000});
             // A resolution of 0 would divide by zero, so no sensor width and no 35 mm value are
             // derived.
             b.add(e, 41486, RATIONAL, {0, 1});
             b.add(e, 41488, SHORT, {4});
         },
         [](const exifInfo_t& i) {
             EXPECT_EQ(i.sensorWidth, 0.0f);
             EXPECT_EQ(i.focalLength35mm, 0.0f);
         }},
        {"rational with denominator 0", [](TiffBuilder& b, int e) { b.add(e, 33434, RATIONAL, {1, 0}); },
         [](const exifInfo_t& i) {
             EXPECT_EQ(i.exposureTime, 0.0f);
             EXPECT_EQ(i.exposureTimeNum, 1);
             EXPECT_EQ(i.exposureTimeDen, 0u);
         }},
        {"SSHORT and SLONG are signed",
         [](TiffBuilder& b, int e) {
             // The SLONG bits 0xFFFFFFFF are -1, and a negative width leaves exifImageWidth at 0.
             b.add(e, 40962, SLONG, {0xFFFFFFFFull});
             // Numerator bits 0xFFFFFFFF read signed give -1 / 3.
             b.add(e, 37380, SRATIONAL, {0xFFFFFFFFull, 3});
         },
         [](const exifInfo_t& i) {
             EXPECT_EQ(i.exifImageWidth, 0);
             EXPECT_FLOAT_EQ(i.exposureBias, -1.0f / 3.0f);
         }},
    };
    for (const case_t& c : cases) {
        for (bool mm : {false, true}) {
            TiffBuilder b(mm);
            const int exif = b.addIfd();
            b.link(0, 34665, exif);
            c.fill(b, exif);
            SCOPED_TRACE(std::string(c.name) + (mm ? " MM" : " II"));
            QStringList lines;
            const exifInfo_t info = parse(b.build(), &lines);
            c.check(info);
            // Any log line fails the case, so all of the value rules above are silent.
            EXPECT_TRUE(lines.isEmpty()) << lines.join("").toStdString();
        }
    }
}

TEST(ExifReader, RefusalsAndTheirLogLines)
{
    // Each case builds a block, expects exactly these log lines, and optionally checks fields; a
    // null check means only the log lines are tested.
    struct case_t {
        const char* name;
        std::function<TiffBuilder()> make;
        QStringList expectedLines;
        std::function<void(const exifInfo_t&)> check;
    };
    // Orientation 6 in IFD0 is a marker showing whether that directory was walked.
    auto withOrientation = [](TiffBuilder b) {
        b.add(0, 274, SHORT, {6});
        return b;
    };
    const case_t cases[] = {
        {"first IFD at 8", [&] { return withOrientation(TiffBuilder()); }, {},
         [](const exifInfo_t& i) { EXPECT_EQ(i.orientation, 6); }},
        {"first IFD at 16",
         [&] {
             TiffBuilder b;
             b.blobsFirst = true;
             // An 8-byte blob placed before the directories puts the first IFD at offset 16.
             b.addBlob(QByteArray(8, 'x'));
             return withOrientation(b);
         },
         {}, [](const exifInfo_t& i) { EXPECT_EQ(i.orientation, 6); }},
        {"first IFD at 17",
         [&] {
             TiffBuilder b;
             b.blobsFirst = true;
             b.addBlob(QByteArray(9, 'x'));
             // Nine blob bytes without alignment put the IFD at odd offset 17, which is logged but
             // still read.
             b.alignIfds = false;
             return withOrientation(b);
         },
         {"EXIF: Suspicious offset of first Exif IFD value\n"},
         [](const exifInfo_t& i) { EXPECT_EQ(i.orientation, 6); }},
        {"first IFD at 7",
         [&] {
             TiffBuilder b = withOrientation(TiffBuilder());
             // Offset 7 lies inside the 8-byte header, so the block is refused and nothing is
             // read.
             b.firstIfdOverride = 7;
             return b;
         },
         {"EXIF: Invalid offset for first Exif IFD value\n"},
         [](const exifInfo_t& i) {
             EXPECT_EQ(i.orientation, 0);
             EXPECT_EQ(i.compression, 0);
         }},
        {"first IFD past the data",
         [&] {
             TiffBuilder b = withOrientation(TiffBuilder());
             b.firstIfdOverride = 5000;
             return b;
         },
         {"EXIF: Invalid offset for first Exif IFD value\n"}, [](const exifInfo_t& i) { EXPECT_EQ(i.orientation, 0); }},
        {"bad version",
         [&] {
             TiffBuilder b = withOrientation(TiffBuilder());
             // 41 replaces the TIFF version number 42 in the header.
             b.versionOverride = 41;
             return b;
         },
         {"EXIF: Invalid TIFF version\n"}, [](const exifInfo_t& i) { EXPECT_EQ(i.orientation, 0); }},
        {"nesting level 5",
         [] {
             TiffBuilder b;
             int prev = 0;
             // Five directories are chained through tag 34665, with IFD0 as level 0.
             for (int level = 1; level <= 5; ++level) {
                 const int d = b.addIfd();
                 b.link(prev, 34665, d);
                 prev = d;
             }
             b.add(4, 34855, SHORT, {200});     // level 4 is walked
             b.addAscii(5, 271, "too deep");    // level 5 is not
             return b;
         },
         {"Maximum Exif directory nesting exceeded (corrupt Exif header)\n"},
         [](const exifInfo_t& i) {
             EXPECT_EQ(i.iso, 200);
             EXPECT_STREQ(i.make, "");
         }},
        {"65537 components",
         [] {
             TiffBuilder b;
             // 65537 ASCII components exceed the limit, so Make is skipped while Orientation in
             // the same directory is still read.
             b.addRaw(0, 271, ASCII, 65537, 8);
             b.add(0, 274, SHORT, {3});
             return b;
         },
         {"EXIF: Too many components 65537 for tag 010f in Exif\n"},
         [](const exifInfo_t& i) { EXPECT_EQ(i.orientation, 3); }},
        {"65536 components pass",
         [] {
             TiffBuilder b;
             Entry& e = b.add(0, 271, ASCII, {});
             // Exactly 65536 bytes, "Canon" followed by NULs, pass the limit and read as the
             // five-letter string.
             e.bytes = QByteArray("Canon") + QByteArray(65536 - 5, '\0');
             return b;
         },
         {}, [](const exifInfo_t& i) { EXPECT_STREQ(i.make, "Canon"); }},
        {"format 19",
         [] {
             TiffBuilder b;
             // Type 19 is an unknown number format, so the entry is dropped and Orientation stays
             // 0.
             b.addRaw(0, 274, 19, 1, 6);
             return b;
         },
         {"EXIF: Illegal number format 19 for tag 0112 in Exif\n"},
         [](const exifInfo_t& i) { EXPECT_EQ(i.orientation, 0); }},
        {"format 18 passes with 8-byte values",
         [] {
             TiffBuilder b;
             b.add(0, 257, LONG8, {77});
             // 123456789012 does not fit in 32 bits, so reading it back shows strip offsets are
             // kept at full 64-bit width.
             b.add(0, 273, IFD8, {123456789012ull});
             return b;
         },
         {},
         [](const exifInfo_t& i) {
             ASSERT_EQ(i.stripCount, 1u);
             EXPECT_EQ(i.stripOffsets[0], 123456789012ull);
             EXPECT_EQ(i.height, 77u);
         }},
        {"orientation 9",
         [] {
             TiffBuilder b;
             // 9 is outside 1..8; it is logged and orientation stays 0.
             b.add(0, 274, SHORT, {9});
             return b;
         },
         {"EXIF: Undefined rotation value 9 in Exif\n"}, [](const exifInfo_t& i) { EXPECT_EQ(i.orientation, 0); }},
        {"second ImageWidth",
         [] {
             TiffBuilder b;
             const int sub = b.addIfd();
             b.add(0, 256, LONG, {100});
             b.link(0, 34665, sub);
             b.add(0, 41987, SHORT, {1});
             // A second ImageWidth in the sub-directory stops its walk: width keeps 100 and the
             // sub-directory's Model is not read, while IFD0's WhiteBalance still is.
             b.add(sub, 256, LONG, {200});
             b.addAscii(sub, 272, "after the break");
             return b;
         },
         {"TODO: second EXIF...! BREAK!\n"},
         [](const exifInfo_t& i) {
             EXPECT_EQ(i.width, 100u);
             EXPECT_STREQ(i.model, "");
             EXPECT_EQ(i.whiteBalance, 1);
         }},
        {"next directory link is not followed",
         [] {
             TiffBuilder b;
             const int thumb = b.addIfd();
             b.addAscii(0, 271, "Main");
             b.addAscii(thumb, 272, "Thumbnail");
             // A link to a following directory is logged and not followed, so the second Model is
             // never read.
             b.ifds[0].nextIfd = thumb;
             return b;
         },
         {"Second DIR found in EXIF, but skipping...\n"},
         [](const exifInfo_t& i) {
             EXPECT_STREQ(i.make, "Main");
             EXPECT_STREQ(i.model, "");
         }},
        {"next link far past the data",
         [] {
             TiffBuilder b;
             b.add(0, 274, SHORT, {1});
             // The next-directory offset points far beyond the block.
             b.ifds[0].next = 1000000;
             return b;
         },
         {"EXIF: Illegal subdirectory link in Exif header\n"}, nullptr},
        {"value pointer past the data",
         [] {
             TiffBuilder b;
             b.addRaw(0, 271, ASCII, 20, 100000);
             return b;
         },
         {"EXIF: Illegal value pointer for tag 010f in Exif\n"}, nullptr},
        {"value pointer whose end wraps",
         [] {
             TiffBuilder b;
             // Offset 0xFFFFFFF0 plus 20 bytes wraps past 2^32 in 32-bit arithmetic and must still
             // be refused.
             b.addRaw(0, 271, ASCII, 20, 0xFFFFFFF0ull);
             return b;
         },
         {"EXIF: Illegal value pointer for tag 010f in Exif\n"}, nullptr},
        {"sub-directory link past the data",
         [] {
             TiffBuilder b;
             b.addRaw(0, 34665, LONG, 1, 100000);
             return b;
         },
         {"EXIF: Illegal Exif or interop ofset directory link\n"}, nullptr},
        {"directory larger than the data",
         [] {
             TiffBuilder b;
             b.blobsFirst = true;
             // The two bytes give 0xC8C8 = 51400 entries in either byte order; with tag 34665
             // pointing at offset 8, that count needs far more bytes than the block holds, so the
             // sub-directory is refused while IFD0's Orientation is still read.
             b.addBlob(QByteArray("\xC8\xC8", 2)); // 51400 entries in either order
             b.addRaw(0, 34665, LONG, 1, 8);
             b.add(0, 274, SHORT, {2});
             return b;
         },
         {"EXIF: Illegally sized Exif subdirectory (51400 entries)\n"},
         [](const exifInfo_t& i) { EXPECT_EQ(i.orientation, 2); }},
        {"repeated strip tags",
         [] {
             TiffBuilder b;
             const int sub = b.addIfd();
             b.add(0, 273, LONG, {10, 20});
             b.add(0, 279, SHORT, {5, 6});
             b.link(0, 34665, sub);
             b.add(sub, 273, SHORT, {30, 40, 50});
             // The sub-directory's strip tags replace those from IFD0, even though their types
             // differ, giving three strips.
             b.add(sub, 279, LONG, {7, 8, 9});
             return b;
         },
         {},
         [](const exifInfo_t& i) {
             ASSERT_EQ(i.stripCount, 3u);
             EXPECT_EQ(i.stripOffsets[2], 50u);
             EXPECT_EQ(i.stripByteCounts[2], 9u);
         }},
    };
    for (const case_t& c : cases) {
        for (bool mm : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mm ? " MM" : " II"));
            TiffBuilder b = c.make();
            // Byte order is set after building, so every case runs once in each order.
            b.mm = mm;
            QStringList lines;
            exifInfo_t info = parse(b.build(), &lines);
            EXPECT_EQ(lines, c.expectedLines);
            if (c.check)
                c.check(info);
            // Strip arrays are released after every case, refused ones included.
            freeExifStrips(&info);
        }
    }

    QStringList lines;
    // "XX" is neither "II" nor "MM", so the byte order cannot be chosen.
    exifInfo_t info = parse(QByteArray("XX*\0\x08\0\0\0\0\0", 10), &lines);
    EXPECT_EQ(lines, QStringList{"EXIF: Invalid Exif alignment marker.\n"});
    EXPECT_EQ(info.orientation, 0);
}

TEST(ExifReader, StripValuesStayInsideTheirEntry)
{
    // A strip tag of BYTE values is read one byte apart; FLOAT values read nothing.
    TiffBuilder b;
    // BYTE strip offsets are read one byte apart, giving offsets 1 to 5.
    b.add(0, 273, BYTE, {1, 2, 3, 4, 5});
    // FLOAT values give byte counts of 0, although the layout still counts two entries.
    b.addReal(0, 279, FLOAT, {1.5, 2.5});
    tiffLayout_t layout;
    exifInfo_t info;
    memset(&info, 0, sizeof(info));
    const QByteArray t = b.build();
    GuardedBuffer buf(t);
    parseTiffHeader(buf.data(), uint64_t(t.size()), &info, true, &layout);
    ASSERT_EQ(info.stripCount, 5u);
    EXPECT_EQ(info.stripOffsets[4], 5u);
    EXPECT_EQ(layout.stripByteCountEntries, 2u);
    EXPECT_EQ(info.stripByteCounts[0], 0u);
    // Freeing nulls both pointers, which is what makes the second call harmless.
    freeExifStrips(&info);
    EXPECT_EQ(info.stripOffsets, nullptr);
    EXPECT_EQ(info.stripByteCounts, nullptr);
    freeExifStrips(&info); // once more is harmless
}

TEST(ExifReader, EveryTruncationStaysInsideTheBuffer)
{
    // Four layouts: both byte orders, each as classic TIFF and as BigTIFF.
    std::vector<QByteArray> blocks = {richBlock(false, false).build(), richBlock(true, false).build(),
                                      richBlock(false, true).build(), richBlock(true, true).build()};
    TiffBuilder strips(true);
    strips.add(0, 256, SHORT, {4});
    strips.add(0, 257, SHORT, {4});
    strips.add(0, 273, LONG, {8, 16, 24, 32});
    // LONG8 byte counts in a classic big-endian file add a 64-bit type to the truncation run.
    strips.add(0, 279, LONG8, {8, 8, 8, 8});
    blocks.push_back(strips.build());
    for (const QByteArray& full : blocks) {
        // Every prefix from 0 bytes up to the whole block is parsed with its own length as the
        // size.
        for (int n = 0; n <= full.size(); ++n) {
            exifInfo_t info;
            memset(&info, 0, sizeof(info));
            LogCapture quiet;
            GuardedBuffer buf(full.left(n));
            parseTiffHeader(buf.data(), uint64_t(n), &info, true);
            // The real check is that parsing each prefix completes without failure; the
            // orientation assertion only makes the run visible.
            EXPECT_GE(info.orientation, 0);
            freeExifStrips(&info);
        }
    }
}

TEST(ExifReader, JpegSegmentScan)
{
    QTemporaryDir dir;
    TiffBuilder b;
    b.add(0, 274, SHORT, {6});
    b.addAscii(0, 271, "Scan");
    const QByteArray tiff = b.build();

    struct case_t {
        const char* name;
        QByteArray file;
        bool result;
        QStringList lines;
        int orientation;
    };
    const QByteArray good = jpegWithApp1(exifPayload(tiff));
    QByteArray padded = good;
    // Three 0xFF fill bytes inserted after the start-of-image marker must be skipped.
    padded.insert(2, QByteArray(3, char(0xFF))); // fill bytes before the first marker
    // Cutting at the start-of-scan marker leaves a file with no image data.
    QByteArray noSos = good.left(good.indexOf("\xFF\xDA"));
    const case_t cases[] = {
        {"EXIF block", good, true, {}, 6},
        {"fill bytes", padded, true, {}, 6},
        {"XMP block", jpegWithApp1(QByteArray("Exif") + QByteArray("http://ns.adobe.com/xap/1.0/")), true,
         {"EXIF: found other EXIF header (XMP?)\n"}, 0},
        {"not a JPEG", QByteArray("GIF89a"), false,
         {"EXIF: not a JPEG file\n", "EXIF: Exif headers not found in '%1'\n"}, 0},
        {"no start of scan", noSos, false,
         {"EXIF: Extraneous 9 padding bytes before section FF (no EXIF header found)\n",
          "EXIF: Exif headers not found in '%1'\n"},
         6},
        {"segment cut short", good.left(40), false,
         {"EXIF: Premature end of file\n", "EXIF: Exif headers not found in '%1'\n"}, 0},
        {"length below 2", QByteArray("\xFF\xD8\xFF\xE1\x00\x01", 6), false,
         {"EXIF: invalid marker\n", "EXIF: Exif headers not found in '%1'\n"}, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString(c.name).replace(' ', '_') + ".jpg");
        ASSERT_TRUE(testutil::writeFile(path, c.file));
        exifInfo_t info;
        memset(&info, 0, sizeof(info));
        LogCapture log;
        EXPECT_EQ(readJpegExif(path, &info), c.result);
        QStringList expected;
        for (const QString& l : c.lines)
            expected << (l.contains("%1") ? l.arg(path) : l);
        EXPECT_EQ(log.lines, expected);
        EXPECT_EQ(info.orientation, c.orientation);
    }
    LogCapture log;
    exifInfo_t info;
    memset(&info, 0, sizeof(info));
    EXPECT_FALSE(readJpegExif(dir.filePath("missing.jpg"), &info));
    EXPECT_EQ(log.lines, QStringList{QString("EXIF: can't open '%1'\n").arg(dir.filePath("missing.jpg"))});
}

TEST(ExifReader, ReadJpegExifDoesNotZeroFill)
{
    QTemporaryDir dir;
    TiffBuilder b;
    b.add(0, 274, SHORT, {3});
    const QString path = dir.filePath("a.jpg");
    ASSERT_TRUE(testutil::writeFile(path, jpegWithApp1(exifPayload(b.build()))));
    exifInfo_t info;
    memset(&info, 0, sizeof(info));
    // Fields set before the call must survive, since readJpegExif writes only what it finds.
    info.iso = 321;
    strcpy(info.make, "kept");
    EXPECT_TRUE(readJpegExif(path, &info));
    EXPECT_EQ(info.iso, 321);
    EXPECT_STREQ(info.make, "kept");
    EXPECT_EQ(info.orientation, 3);
}

// A JPEG may carry several EXIF blocks; a later one adds what the earlier
// ones lack and keeps what they read (a block without Orientation used to
// reset it to 0, so portrait photos were not turned).
TEST(ExifReader, LaterBlocksKeepOrientationAndDate)
{
    QTemporaryDir dir;
    // -1 leaves out Orientation and a null pointer leaves out that date.
    auto block = [](int orientation, const char* original, const char* fileDate) {
        TiffBuilder b;
        const int exif = b.addIfd();
        if (orientation >= 0)
            b.add(0, 274, SHORT, {uint64_t(orientation)});
        if (fileDate)
            b.addAscii(0, 306, fileDate);
        b.link(0, 34665, exif);
        if (original)
            b.addAscii(exif, 36867, original);
        b.add(exif, 34855, SHORT, {100});
        return exifPayload(b.build());
    };
    // SOI, APP1, APP1, SOS: the second block rides behind the first.
    auto twoBlocks = [](const QByteArray& first, const QByteArray& second) {
        QByteArray j = jpegWithApp1(first);
        QByteArray app1("\xFF\xE1", 2);
        // The segment length is big-endian and counts its own two bytes.
        app1.append(char((second.size() + 2) >> 8));
        app1.append(char((second.size() + 2) & 0xFF));
        app1.append(second);
        // The second APP1 is inserted before the start-of-scan marker, so it is read before
        // scanning ends.
        j.insert(j.indexOf("\xFF\xDA"), app1);
        return j;
    };
    struct case_t {
        const char* name;
        QByteArray file;
        int orientation;
        const char* date;
    };
    const case_t cases[] = {
        {"only the first holds Orientation 6",
         twoBlocks(block(6, "2024:05:06 07:08:09", nullptr), block(-1, nullptr, "2030:01:01 00:00:00")), 6,
         "2024:05:06 07:08:09"},
        {"the first wins",
         twoBlocks(block(6, nullptr, "2024:01:01 00:00:00"), block(3, "2031:01:01 00:00:00", nullptr)), 6,
         "2024:01:01 00:00:00"},
        {"the second fills what the first lacks",
         twoBlocks(block(-1, nullptr, nullptr), block(8, "2024:05:06 07:08:09", nullptr)), 8, "2024:05:06 07:08:09"},
        {"undefined rotation in the first", twoBlocks(block(9, nullptr, nullptr), block(5, nullptr, nullptr)), 5, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("two.jpg");
        ASSERT_TRUE(testutil::writeFile(path, c.file));
        exifInfo_t info;
        memset(&info, 0, sizeof(info));
        LogCapture quiet;
        ASSERT_TRUE(readJpegExif(path, &info));
        EXPECT_EQ(info.orientation, c.orientation);
        EXPECT_STREQ(info.dateTime, c.date);
        // Both blocks carry ISO 100.
        EXPECT_EQ(info.iso, 100);
    }
}

TEST(ExifReader, DateTextsInTheFormExiftoolWrites)
{
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"2004:06:09 16:02:35", "2004:06:09 16:02:35"},
        {"Wed Jun  9 16:02:35 2004\n", "2004:06:09 16:02:35"}, // ctime, as LibRaw and dcraw give it
        {"Mon May  6 07:08:09 2024", "2024:05:06 07:08:09"},
        {"Sun Dec 31 23:59:59 1989", "1989:12:31 23:59:59"},
        {"2004-06-09T16:02:35.25Z", "2004:06:09 16:02:35"},
        {"2004-06-09 16:02:35", "2004:06:09 16:02:35"},
        {"", ""},
        {"    :  :     :  :  ", ""}, // what cameras write for an unknown date
        {"Wed Jux  9 16:02:35 2004", ""},
        {"2004:13:09 16:02:35", ""},
        {"2004:06:09 24:02:35", ""},
        {"2004:06-09 16:02:35", ""},
        {"Wed Jun  9 16:02:35 2004 trailing", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(exifDateText(row.in), QByteArray(row.out)) << row.in;
    EXPECT_EQ(exifDateText(nullptr), QByteArray());
    // Local time, as ctime prints it.
    const time_t t = 1700000000;
    char expected[32];
    strftime(expected, sizeof expected, "%Y:%m:%d %H:%M:%S", localtime(&t));
    EXPECT_EQ(exifDateFromTime(t), QByteArray(expected));
    EXPECT_EQ(exifDateText(ctime(&t)), QByteArray(expected));
}

TEST(ExifReader, NameTables)
{
    EXPECT_STREQ(lightSourceName(9), "Fine weather");
    // Codes without a name, such as 0, 6 and 12, give "?".
    EXPECT_STREQ(lightSourceName(12), "?");
    EXPECT_STREQ(lightSourceName(1), "Daylight");
    EXPECT_STREQ(lightSourceName(6), "?");
    EXPECT_STREQ(lightSourceName(11), "Shade");
    EXPECT_STREQ(lightSourceName(0), "?");
    EXPECT_STREQ(exposureProgramName(3), "Aperture Priority");
    EXPECT_STREQ(exposureProgramName(8), "Landscape Mode");
    EXPECT_STREQ(exposureProgramName(9), "?");
    EXPECT_STREQ(whiteBalanceName(0), "Auto");
    EXPECT_STREQ(whiteBalanceName(1), "Manual");
}
