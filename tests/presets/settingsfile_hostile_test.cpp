// Settings files that must be refused before any parse, and values that
// must not reach the record.
#include <gtest/gtest.h>

#include "app/log.h"
#include "app/xmlcheck.h"
#include "common/hostile_xml.h"
#include "common/test_util.h"
#include "core/tonemap/tmsettings.h"
#include "presets/settingsfile.h"
#include "presets/settingsfile_fixture.h"

#include <QTemporaryDir>

namespace {

const QByteArray head = "<Brivalosettings SettingsFileVersion=\"4.4\"><GlobalOp Gamma=\"2.00\"/>";
const QByteArray tail = "</Brivalosettings>";

using SettingsHostileTest = SettingsFileTest;

} // namespace

// Each is refused as a file and as the bytes of a project's settings, with
// the record untouched; the DOM builder would overflow the stack on the
// deep ones, hold the whole tree of the large one and expand the entities
// to gigabytes (the memory cap turns that into a failure here).
TEST_F(SettingsHostileTest, HostileFilesAreRefused)
{
    const QString file = dir.path() + "/hostile.bvsx";
    for (const hostilexml::refused_t& row : hostilexml::refusedDocuments(head, xmlSettingsMaxBytes, tail)) {
        SCOPED_TRACE(row.what);
        const QString logLine = QString("Error! Settings file refused: %1\n").arg(row.reason);
        ASSERT_TRUE(testutil::writeFile(file, row.bytes));
        tmSettings_t r;
        r.gamma = 1.5;
        hostilexml::memoryCap_t cap(1ll << 30);
        log.clear();
        EXPECT_EQ(readSettingsFile(file, &r, true), -1);
        EXPECT_EQ(log.filter(logLine).size(), 1) << log.join("|").left(300).toStdString();
        EXPECT_EQ(settingsFileProblem(file), row.reason);
        log.clear();
        EXPECT_EQ(readSettingsBytes(row.bytes, &r, false), -1);
        EXPECT_TRUE(log.contains(logLine));
        EXPECT_EQ(r.gamma, 1.5);
    }

    // At the cap, at the depth limit, with an external DTD that is never
    // opened and in each encoding read, the file still loads.
    std::vector<hostilexml::accepted_t> within = hostilexml::acceptedDocuments(head, tail);
    within.push_back({"at the cap", hostilexml::padded(head, xmlSettingsMaxBytes, tail)});
    within.push_back({"at the depth limit", hostilexml::nested(head, xmlMaxDepth - 1, tail)});
    // A project pads its settings with NULs.
    within.push_back({"NUL padding", head + tail + QByteArray(100, '\0')});
    for (const hostilexml::accepted_t& row : within) {
        ASSERT_TRUE(testutil::writeFile(file, row.bytes));
        hostilexml::memoryCap_t cap(1ll << 30);
        tmSettings_t r;
        EXPECT_EQ(readSettingsFile(file, &r, true), 0) << row.what;
        EXPECT_EQ(r.gamma, 2.0) << row.what;
        EXPECT_EQ(settingsFileProblem(file), "") << row.what;
    }

    // "café" read in ISO-8859-1 and in UTF-8 alike.
    const QString cafe = "caf" + QString(QChar(0xe9)) + ".cube";
    for (const QByteArray& bytes :
         {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + head + "<LUT FilePath=\"caf\xe9.cube\"/>" + tail,
          head + "<LUT FilePath=\"caf\xc3\xa9.cube\"/>" + tail}) {
        ASSERT_TRUE(testutil::writeFile(file, bytes));
        tmSettings_t r;
        EXPECT_EQ(readSettingsFile(file, &r, true), 0);
        EXPECT_EQ(r.lutFilePath, cafe);
    }
}

// NaN, infinity, words and numbers beyond the float range leave the value as
// it was, each with a log line; a missing attribute still reads as 0.
TEST_F(SettingsHostileTest, NonFiniteValuesKeepTheirDefault)
{
    const QByteArray bytes =
        "<Brivalosettings SettingsFileVersion=\"4.4\">"
        "<GlobalOp Compression=\"nan\" Gamma=\"inf\"/>"
        "<LocalContrastOp Enabled=\"1\" Strength=\"-inf\" Highlights=\"abc\" Shadows=\"1e39\" Blackness=\"0.25\"/>"
        "<HistogramClip AutoClipping=\"0\" WhitePoint=\"NaN\" BlackPoint=\"0.01\" WhitePointValue=\"Infinity\"/>"
        "<Vignette Amount=\"0.30\" Size=\"nan\" CenterX=\"-nan\" CenterY=\"0.25\"/>"
        "<LUT FilePath=\"a.cube\" Opacity=\"inf\"/>"
        "<Saturation Saturation=\"nan\" BrightnessSelectivePointCount=\"1\" HueSelectivePointCount=\"0\">"
        "<p X=\"nan\" Y=\"0.5\" Sigma=\"inf\"/></Saturation>"
        "<Curve Type=\"1\" Count=\"2\"><KneePoint1 X=\"0\" Y=\"nan\"/><KneePoint2 X=\"inf\" Y=\"1\"/></Curve>"
        "</Brivalosettings>";
    tmSettings_t r;
    r.compression = 0.6;
    r.gamma = 1.0;
    r.lcStrength = 0.4;
    r.lcHighlights = 0.3;
    r.lcShadows = 0.2;
    r.lcMicro = 0.9;
    r.whitePoint = r.whiteClipped = 0.02;
    r.whitePointValue = 0.95;
    r.color.saturation = 1.1;
    log.clear();
    ASSERT_EQ(readSettingsBytes(bytes, &r, true), 0);

    EXPECT_EQ(r.compression, 0.6);
    EXPECT_EQ(r.gamma, 1.0);
    EXPECT_EQ(r.lcEnabled, 1);
    EXPECT_EQ(r.lcStrength, 0.4);
    EXPECT_EQ(r.lcHighlights, 0.3);
    EXPECT_EQ(r.lcShadows, 0.2);
    EXPECT_EQ(r.lcBlackness, 0.25);
    EXPECT_EQ(r.lcMicro, 0.0); // missing: 0, as the format always read it
    EXPECT_EQ(r.whitePoint, 0.02);
    EXPECT_EQ(r.whiteClipped, 0.02);
    EXPECT_FLOAT_EQ(r.blackPoint, 0.01f);
    EXPECT_EQ(r.whitePointValue, 0.95);
    EXPECT_FLOAT_EQ(r.vigAmount, 0.3f);
    EXPECT_EQ(r.vigSize, 1.0); // the reset value before reading
    EXPECT_EQ(r.vigCenterX, 0.5);
    EXPECT_EQ(r.vigCenterY, 0.25);
    EXPECT_EQ(r.lutFilePath, "a.cube");
    EXPECT_EQ(r.lutOpacity, 1.0);
    EXPECT_EQ(r.color.saturation, 1.1);
    ASSERT_EQ(r.color.brightnessSelectivePoints.size(), 1);
    EXPECT_EQ(r.color.brightnessSelectivePoints[0]->x, 0.0);
    EXPECT_EQ(r.color.brightnessSelectivePoints[0]->y, 0.5);
    EXPECT_EQ(r.color.brightnessSelectivePoints[0]->sigma, 0.0);
    ASSERT_EQ(r.curveL.points.size(), 2);
    EXPECT_EQ(*r.curveL.points[0], QPointF(0, 0));
    EXPECT_EQ(*r.curveL.points[1], QPointF(0, 1));

    const QStringList lines = log.filter("is not a finite number, the value kept");
    EXPECT_EQ(lines.size(), 15) << lines.join("|").toStdString();
    EXPECT_TRUE(lines.contains("loadSettings: GlobalOp Gamma is not a finite number, the value kept\n"));
    EXPECT_TRUE(lines.contains("loadSettings: LocalContrastOp Highlights is not a finite number, the value kept\n"));
    EXPECT_TRUE(lines.contains("loadSettings: KneePoint2 X is not a finite number, the value kept\n"));
}
