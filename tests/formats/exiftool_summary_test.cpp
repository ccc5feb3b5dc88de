/*
 * Tests the summary query against a daemon that runs either the fake stay-open tool from the
 * support header or, in the last test, the real one. Each process test builds an exiftoolFake
 * before the daemon, so the daemon picks up the fake's path. It then waits for the version poll to
 * free the channel, clears the record and makes one call. Its checks read the fake's record, which
 * shows what was sent, and the exiftoolInfo_t that getExifFromExiftool filled. The table tests
 * call parseExiftoolSummary and captureSecondsFromDate directly, with no process.
 */
#include "exiftool_test_support.h"

#include <QImage>
#include <cstring>

namespace {

// Writes a 16 x 8 grey JPEG for the query to read; the real-tool test later expects the width 16
// back. A failed save is flagged, but the path is returned anyway.
QString makeJpeg(const QString& path)
{
    QImage img(16, 8, QImage::Format_RGB32);
    img.fill(Qt::gray);
    EXPECT_TRUE(img.save(path, "JPG"));
    return path;
}

TEST(ExiftoolSummary, PngIsNotAskedAbout)
{
    exiftoolFake fake;
    exiftoolDaemon d;
    waitForVersionPoll(&d);
    const QString png = fake.dir.path() + "/x.png";
    QImage(4, 4, QImage::Format_RGB32).save(png, "PNG");
    // The record is cleared only after the version poll, so anything left in it must come from the
    // call below.
    fake.clearRecord();
    exiftoolInfo_t info;
    // A PNG gives false with only its file name filled in, and the empty record shows no command
    // reached the tool.
    EXPECT_FALSE(getExifFromExiftool(&d, png, &info, true));
    EXPECT_STREQ(info.fileName, "x.png");
    EXPECT_TRUE(fake.record().isEmpty());
}

TEST(ExiftoolSummary, RequestListAndResetsBeforeTheCommand)
{
    // In silent mode the fake reads commands but never answers, so each call below waits out its
    // time-out and returns false.
    exiftoolFake fake("silent");
    exiftoolDaemon d;
    waitForVersionPoll(&d);
    const QString jpg = makeJpeg(fake.dir.path() + "/a.jpg");
    // Runs once without and once with the white-balance tags, which only add the WB_ lines after
    // the photo's path.
    for (bool wb : {false, true}) {
        fake.clearRecord();
        exiftoolInfo_t info;
        // Values set before the call that it must reset: the levels to 0 and alreadyApplied to -1.
        // Aperture 1 and ISO 100 are the defaults left when nothing is parsed.
        info.wbLevels[3][1] = 7;
        info.alreadyApplied = 1;
        EXPECT_FALSE(getExifFromExiftool(&d, jpg, &info, wb)); // silent tool: time-out
        EXPECT_EQ(info.wbLevels[3][1], 0);
        EXPECT_EQ(info.apertureValue, 1.0);
        EXPECT_EQ(info.isoValue, 100.0);
        EXPECT_EQ(info.alreadyApplied, -1);
        // The arguments one per line, in the order the fake records them: the tag list, the
        // photo's path, the level tags when wb is set, and last the charset pair and the -execute
        // that makes the fake answer.
        QByteArray expected = "-v0\n-iso\n-exposureTime\n-apertureValue\n-imageWidth\n-imageHeight\n"
                              "-dateTimeOriginal\n-bracketMode\n-bracketShotNumber\n-exposureBracketValue\n"
                              "-shootingMode\n-exposureMode\n-releaseMode\n-aspectRatio\n-comment\n"
                              "-HistorySoftwareAgent\n-Software\n-AlreadyApplied\n"
                              "-LateralChromaticAberrationCorrectionAlreadyApplied\n"
                              "-DistortionCorrectionAlreadyApplied\n-VignetteCorrectionAlreadyApplied\n" +
                              jpg.toUtf8() + "\n";
        if (wb)
            expected += "-WB_RGGBLevelsAuto\n-WB_RGGBLevelsMeasured\n-WB_RGGBLevelsDaylight\n-WB_RGGBLevelsShade\n"
                        "-WB_RGGBLevelsCloudy\n-WB_RGGBLevelsTungsten\n-WB_RBLevelsIncandescent\n"
                        "-WB_RGGBLevelsFluorescent\n-WB_RGGBLevelsFlash\n";
        expected += "-charset\nfilename=UTF8\n-execute\n";
        // The fake records its argv just before the first line it reads, so a match starting with
        // the argv line means this command was the first one a fresh tool process read. That
        // process was started to stay open, reading its arguments from standard input (-@ -).
        EXPECT_TRUE(fake.record().contains("ARGV:-stay_open|True|-@|-\n" + expected));
    }
}

TEST(ExiftoolSummary, CannedAnswerLabels)
{
    exiftoolFake fake;
    exiftoolDaemon d;
    waitForVersionPoll(&d);
    const QString jpg = makeJpeg(fake.dir.path() + "/a.jpg");
    // Lines in the tool's label-colon-value form. Lens ID is not one of the requested tags, and
    // each WB line carries four RGGB numbers.
    fake.setAnswer("ISO                             : 400\n"
                   "WB RGGB Levels Auto             : 2000 1024 1024 1500\n"
                   "WB RGGB Levels Incandescent     : 1 2 3 4\n"
                   "WB RGGB Levels Fluorescent      : 5 6 7 8\n"
                   "Exposure Time                   : 1/4\n"
                   "Lens ID                         : 99\n"
                   "Bracket Shot Number             : 2\n"
                   "Exposure Bracket Value          : -1.5\n"
                   "History Software Agent          : Brivalo 1\n"
                   "Distortion Correction Already Applied : Yes\n"
                   "Vignette Correction Already Applied : True\n"
                   "Already Applied                 : True\n"
                   "Date/Time Original              : 2024:02:29 23:59:59\n");
    exiftoolInfo_t info;
    ASSERT_TRUE(getExifFromExiftool(&d, jpg, &info, true));
    EXPECT_EQ(info.isoValue, 400.0);
    // Of the four Auto numbers, three land in slots 0 to 2, and the last number, 1500, goes in
    // slot 2.
    EXPECT_EQ(info.wbLevels[0][0], 2000);
    EXPECT_EQ(info.wbLevels[0][1], 1024);
    EXPECT_EQ(info.wbLevels[0][2], 1500);
    // The test expects Incandescent in row 7 and Fluorescent in row 6, each with its fourth number
    // in slot 2.
    EXPECT_EQ(info.wbLevels[7][2], 4); // Incandescent
    EXPECT_EQ(info.wbLevels[6][2], 8); // Fluorescent
    EXPECT_EQ(info.exposureSeconds, 0.25);
    EXPECT_EQ(info.bracketShotNumber, 2);
    EXPECT_EQ(info.bracketValue, -1.5);
    EXPECT_STREQ(info.historySoftwareAgent, "Brivalo 1");
    // The history agent line alone leaves madeByProgram 0; ParsingTable shows a Software line
    // setting it.
    EXPECT_EQ(info.madeByProgram, 0);
    // Yes leaves distortionApplied at 0 while True gives 1, and a tag missing from the answer
    // keeps its -1.
    EXPECT_EQ(info.distortionApplied, 0);
    EXPECT_EQ(info.vignetteApplied, 1);
    EXPECT_EQ(info.alreadyApplied, 1);
    EXPECT_EQ(info.lateralCaApplied, -1);
    // A shot number and a bracket value alone do not mark the shot as bracketed; ParsingTable
    // shows the mode lines that do.
    EXPECT_EQ(info.isBracketed, 0);
}

TEST(ExiftoolSummary, ParsingTable)
{
    // Each case gives the summary lines and the exposure, bracketing and program flag expected
    // afterwards. 9.0 is the preset exposure, so a case expecting 9.0, such as 1/0, leaves it
    // untouched.
    struct caseT { QStringList lines; double exposure; int bracketed; int made; };
    const caseT cases[] = {
        {{"Exposure Time : 1/0"}, 9.0, 0, 0},
        {{"Exposure Time : 2.5"}, 2.5, 0, 0},
        {{"Bracket Mode : AEB"}, 9.0, 1, 0},
        {{"Release Mode : Exposure Bracketing"}, 9.0, 1, 0},
        {{"Exposure Mode : Auto bracket"}, 9.0, 1, 0},
        {{"Shooting Mode : Continuous, Exposure Bracketing"}, 9.0, 1, 0},
        {{"Bracket Mode : Off"}, 9.0, 0, 0},
        {{"Software : Brivalo 3.16.2 (Linux)"}, 9.0, 0, 1},
        {{"Software : Other"}, 9.0, 0, 0},
    };
    for (const caseT& c : cases) {
        exiftoolInfo_t info;
        info.exposureSeconds = 9.0;
        parseExiftoolSummary(c.lines, &info);
        EXPECT_EQ(info.exposureSeconds, c.exposure) << qPrintable(c.lines.join(""));
        EXPECT_EQ(info.isBracketed, c.bracketed) << qPrintable(c.lines.join(""));
        EXPECT_EQ(info.madeByProgram, c.made) << qPrintable(c.lines.join(""));
    }
}

TEST(ExiftoolSummary, CaptureSecondsDifferences)
{
    // Each pair is two seconds apart across the end of a day, a month, a year or February, in both
    // the leap year 2024 and the common year 2023.
    const char* pairs[][2] = {
        {"2023:05:06 23:59:59", "2023:05:07 00:00:01"},
        {"2023:04:30 23:59:59", "2023:05:01 00:00:01"},
        {"2023:12:31 23:59:59", "2024:01:01 00:00:01"},
        {"2024:02:28 23:59:59", "2024:02:29 00:00:01"},
        {"2024:02:29 23:59:59", "2024:03:01 00:00:01"},
        {"2023:02:28 23:59:59", "2023:03:01 00:00:01"},
    };
    for (auto& p : pairs)
        EXPECT_EQ(captureSecondsFromDate(p[1]) - captureSecondsFromDate(p[0]), 2) << p[0];
    // An empty date, an all-zero date and a date with month 0 all give 0.
    EXPECT_EQ(captureSecondsFromDate(""), 0);
    EXPECT_EQ(captureSecondsFromDate("0000:00:00 00:00:00"), 0);
    EXPECT_EQ(captureSecondsFromDate("2024:00:05 00:00:00"), 0);
}

TEST(ExiftoolSummary, RealToolOnTaggedJpeg)
{
    // Clears any override so the daemon starts the real tool. The test also runs /usr/bin/exiftool
    // directly to write the tags into the JPEG, so that tool must be installed.
    exiftoolDaemon::toolPathOverride.clear();
    QTemporaryDir dir;
    const QString jpg = makeJpeg(dir.path() + "/t.jpg");
    auto r = testutil::runProcess("/usr/bin/exiftool",
                                  {"-overwrite_original", "-ExposureTime=1/250", "-FNumber=8", "-ApertureValue=8",
                                   "-ISO=200", "-DateTimeOriginal=2024:05:06 07:08:09", jpg});
    ASSERT_TRUE(r.finished);
    exiftoolDaemon d;
    waitForVersionPoll(&d);
    // A version other than "?" shows the poll got an answer from the real tool.
    EXPECT_NE(d.toolVersion, "?");
    exiftoolInfo_t info;
    ASSERT_TRUE(getExifFromExiftool(&d, jpg, &info, false));
    EXPECT_STREQ(info.exposureTimeText, "1/250");
    // The text 1/250 is parsed to 0.004 seconds; the division is not exact in binary, hence
    // EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(info.exposureSeconds, 0.004);
    EXPECT_EQ(info.isoValue, 200.0);
    EXPECT_EQ(info.apertureValue, 8.0);
    EXPECT_STREQ(info.dateTimeOriginal, "2024:05:06 07:08:09");
    EXPECT_EQ(info.imageWidth, 16);
    EXPECT_EQ(info.isBracketed, 0);
}

} // namespace
