/*
 * Drives the settings-file writer and reader through a temporary folder while the fixture captures
 * the log. fillRecord builds a record whose values are all away from their defaults, and doc wraps
 * a body in the root element with a chosen SettingsFileVersion. Each test writes a file under
 * path(), then reads it back or parses it with QDomDocument and compares the result. Together the
 * tests cover the writer's layout and fixed decimals under a foreign locale, round trips, which
 * attributes each version reads, reader edge cases, settingsFileProblem agreeing with the reader,
 * the point cap, and failed writes that keep the old file.
 */
#include <gtest/gtest.h>

#include "common/file_size_limit.h"
#include "common/test_util.h"
#include "app/log.h"
#include "core/tonemap/tmsettings.h"
#include "presets/settingsfile.h"
#include "presets/settingsfile_fixture.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTextCodec>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A record with every stored value away from its default.
void fillRecord(tmSettings_t* s)
{
    // Several values carry more digits than their attribute stores, so a test can see the
    // rounding: the temperature 0.12345 comes back as 0.123, while vigCenterX keeps all six of its
    // decimals.
    s->compression = 0.5;
    s->gamma = 1.25;
    s->lcEnabled = 1;
    s->lcStrength = 0.31;
    s->lcHighlights = -0.2;
    s->lcShadows = 0.45;
    s->lcBlackness = 0.12;
    s->lcRange = 2.5;
    s->lcMicro = 0.77;
    s->lcDetails = 0.66;
    s->maskEnabled = 1;
    s->maskHighlights = 0.25;
    s->maskShadows = 0.75;
    s->autoClipping = 0;
    // These two clip points are also expected back as whiteClipped and blackClipped after a read.
    s->whitePoint = 0.0125;
    s->blackPoint = 0.0031;
    s->whitePointValue = 0.9876;
    s->blackPointValue = 0.0123;
    s->sharpness = 0.4;
    s->color.temperature = 0.12345;
    s->color.tint = 1.111;
    s->color.hue = 0.987;
    s->color.balance = 1.234;
    s->color.saturation = 1.5;
    s->vigAmount = 0.3;
    s->vigSmoothness = 0.6;
    s->vigSize = 0.9;
    s->vigRoundness = 0.2;
    s->vigCenterX = 0.123456;
    s->vigCenterY = 0.654321;
    // The accented path shows whether the writer emits UTF-8 and whether the reader decodes it
    // back unchanged.
    s->lutFilePath = QStringLiteral("caf\u00e9/Look \u00e9t\u00e9.cube");
    s->lutOpacity = 0.8;
    // The braces fill x, y and sigma in that order, which matches what the tests below read back
    // through ->x, ->y and ->sigma.
    s->color.brightnessSelectivePoints.append(new selKneePoints_t{0.1, 0.6, 0.25});
    s->color.brightnessSelectivePoints.append(new selKneePoints_t{0.9, 0.4, 0.5});
    s->color.hueSelectivePoints.append(new selKneePoints_t{0.333, 0.7, 1.5});
    s->curveL.type = 1;
    // The curve is cleared before appending, so it holds exactly three points and is written with
    // Count="3".
    s->curveL.clearPoints();
    s->curveL.points.append(new QPointF(0.0, 0.1));
    s->curveL.points.append(new QPointF(0.5, 0.6));
    s->curveL.points.append(new QPointF(1.0, 0.9));
    s->curveL.isDefault = 0;
    // Straight R, G and B curves are written with Count="0" and no children, and they read back as
    // the default two-point line.
    s->curveR.setStraight();
    s->curveG.setStraight();
    s->curveB.setStraight();
}

QDomElement section(const QDomDocument& doc, const QString& name)
{
    // A missing section gives a null QDomElement, whose attribute() returns an empty string, so an
    // absent attribute fails the comparison instead of crashing.
    return doc.documentElement().firstChildElement(name);
}

// A settings document with the given root version and body.
QByteArray doc(const QString& version, const QString& body)
{
    // The two-argument arg substitutes both placeholders in one pass, so a % inside the body is
    // not taken as a placeholder.
    return QStringLiteral("<Brivalosettings SettingsFileVersion=\"%1\">%2</Brivalosettings>")
        .arg(version, body)
        .toUtf8();
}

} // namespace

TEST_F(SettingsFileTest, WriterShapeDecimalsAndLocaleIndependence)
{
    tmSettings_t s;
    fillRecord(&s);
    const QString file = path("a.bvsx");

    // A latin-1 "locale" codec and a comma-decimal default locale must not
    // change a byte.
    QTextCodec* savedCodec = QTextCodec::codecForLocale();
    // The codec and locale are saved here and restored straight after the first write, so the
    // second write and the later tests run under the original settings.
    const QLocale savedLocale;
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_TRUE(writeSettingsFile(file, &s));
    const QByteArray commaBytes = testutil::readFile(file);
    QTextCodec::setCodecForLocale(savedCodec);
    QLocale::setDefault(savedLocale);
    ASSERT_TRUE(writeSettingsFile(file, &s));
    const QByteArray bytes = testutil::readFile(file);

    // The writer emits no XML declaration, puts the root first and indents by four spaces per
    // level.
    EXPECT_FALSE(bytes.startsWith("<?xml"));
    EXPECT_TRUE(bytes.startsWith("<Brivalosettings"));
    EXPECT_TRUE(bytes.contains("\n    <GlobalOp"));
    EXPECT_TRUE(bytes.contains("\n        <BrightnessSelectivePoint1"));
    EXPECT_TRUE(bytes.contains(QStringLiteral("caf\u00e9/Look \u00e9t\u00e9.cube").toUtf8()));

    QDomDocument d, dComma;
    ASSERT_TRUE(d.setContent(bytes));
    ASSERT_TRUE(dComma.setContent(commaBytes));
    const QDomElement root = d.documentElement();
    EXPECT_EQ(root.tagName(), "Brivalosettings");
    EXPECT_EQ(root.attribute("SettingsFileVersion"), "4.4");
    QStringList order;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        order << e.tagName();
    EXPECT_EQ(order, QStringList({"GlobalOp", "LocalContrastOp", "MaskOp", "HistogramClip", "Other", "ColorAdjust",
                                  "Vignette", "LUT", "Saturation", "Curve", "Curve_R", "Curve_G", "Curve_B"}));

    // The expected text gives each attribute's fixed number of decimals: Compression 0.5 becomes
    // "0.50", WhitePoint keeps four places, Temperature is cut to three ("0.123"), and CenterX
    // keeps six.
    struct {
        const char* section;
        const char* attribute;
        const char* text;
    } const cases[] = {
        {"GlobalOp", "Compression", "0.50"},     {"GlobalOp", "Gamma", "1.25"},
        {"LocalContrastOp", "Enabled", "1"},     {"LocalContrastOp", "Highlights", "-0.20"},
        {"HistogramClip", "WhitePoint", "0.0125"}, {"HistogramClip", "WhitePointValue", "0.9876"},
        {"ColorAdjust", "Temperature", "0.123"}, {"ColorAdjust", "Balance", "1.234"},
        {"Vignette", "CenterX", "0.123456"},     {"LUT", "Opacity", "0.80"},
        {"Saturation", "BrightnessSelectivePointCount", "2"}, {"Saturation", "HueSelectivePointCount", "1"},
        {"Curve", "Type", "1"},                  {"Curve", "Count", "3"},
        {"Curve_R", "Count", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(section(d, c.section).attribute(c.attribute), QString(c.text)) << c.section << "/" << c.attribute;
        // If the German default locale leaked into formatting, this copy would read "0,50" instead
        // of "0.50".
        EXPECT_EQ(section(dComma, c.section).attribute(c.attribute), QString(c.text)) << "comma locale";
    }
    EXPECT_EQ(section(d, "Curve_R").childNodes().count(), 0);
    const QDomElement sat = section(d, "Saturation");
    // The two brightness points come first, at child indexes 0 and 1, so index 2 is the first hue
    // point; its sigma of 1.5 is written with two decimals.
    EXPECT_EQ(sat.childNodes().at(2).toElement().tagName(), "HueSelectivePoint1");
    EXPECT_EQ(sat.childNodes().at(2).toElement().attribute("Sigma"), "1.50");

    // The clip values are left out while clipping is automatic.
    s.autoClipping = 1;
    ASSERT_TRUE(writeSettingsFile(file, &s));
    ASSERT_TRUE(d.setContent(testutil::readFile(file)));
    EXPECT_FALSE(section(d, "HistogramClip").hasAttribute("WhitePointValue"));
    EXPECT_FALSE(section(d, "HistogramClip").hasAttribute("BlackPointValue"));
}

TEST_F(SettingsFileTest, ReadBackKeepsEveryValueWithinItsDecimals)
{
    tmSettings_t s;
    fillRecord(&s);
    const QString file = path("b.bvsx");
    ASSERT_TRUE(writeSettingsFile(file, &s));

    tmSettings_t r;
    // None of these three fields is stored in the file; they are set to check what the non-silent
    // read below does to them.
    r.layer = 4;
    r.presetId = 7;
    r.layerOpacity = 0.3;
    // The false argument makes the load non-silent, which logs a "Loading settings" line and
    // leaves the fields that are not stored as they were.
    ASSERT_EQ(readSettingsFile(file, &r, false), 0);
    EXPECT_TRUE(log.contains("Loading settings: " + file + "\n"));
    // Not stored, so a non-silent load keeps them.
    EXPECT_EQ(r.layer, 4);
    EXPECT_EQ(r.presetId, 7);
    EXPECT_DOUBLE_EQ(r.layerOpacity, 0.3);

    // The tolerance of 1e-6 absorbs the float storage and the decimal rounding of the written
    // text; for that reason temperature is expected as 0.123, not 0.12345.
    const std::pair<double, double> values[] = {
        {r.compression, 0.5},        {r.gamma, 1.25},          {r.lcStrength, 0.31},   {r.lcHighlights, -0.2},
        {r.lcShadows, 0.45},         {r.lcBlackness, 0.12},    {r.lcRange, 2.5},       {r.lcMicro, 0.77},
        {r.lcDetails, 0.66},         {r.maskHighlights, 0.25}, {r.maskShadows, 0.75},  {r.whitePoint, 0.0125},
        {r.blackPoint, 0.0031},      {r.whiteClipped, 0.0125}, {r.blackClipped, 0.0031}, {r.whitePointValue, 0.9876},
        {r.blackPointValue, 0.0123}, {r.sharpness, 0.4},       {r.color.temperature, 0.123}, {r.color.tint, 1.111},
        {r.color.hue, 0.987},        {r.color.balance, 1.234}, {r.color.saturation, 1.5}, {r.vigAmount, 0.3},
        {r.vigSmoothness, 0.6},      {r.vigSize, 0.9},         {r.vigRoundness, 0.2},  {r.vigCenterX, 0.123456},
        {r.vigCenterY, 0.654321},    {r.lutOpacity, 0.8},
    };
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i)
        EXPECT_NEAR(values[i].first, values[i].second, 1e-6) << "value " << i;
    EXPECT_EQ(r.lcEnabled, 1);
    EXPECT_EQ(r.maskEnabled, 1);
    EXPECT_EQ(r.lutFilePath, s.lutFilePath);
    ASSERT_EQ(r.color.brightnessSelectivePoints.size(), 2);
    ASSERT_EQ(r.color.hueSelectivePoints.size(), 1);
    EXPECT_NEAR(r.color.brightnessSelectivePoints[1]->sigma, 0.5, 1e-6);
    EXPECT_NEAR(r.color.hueSelectivePoints[0]->x, 0.333, 1e-6);
    ASSERT_EQ(r.curveL.points.size(), 3);
    EXPECT_EQ(r.curveL.type, 1);
    EXPECT_EQ(r.curveL.isDefault, 0);
    EXPECT_NEAR(r.curveL.points[1]->y(), 0.6, 1e-6);
    // curveR was written with a count of 0, so the reader rebuilds the default line, whose second
    // point is (1,1).
    EXPECT_EQ(r.curveR.isDefault, 1);
    ASSERT_EQ(r.curveR.points.size(), 2);
    EXPECT_EQ(*r.curveR.points[1], QPointF(1.0, 1.0));

    // Values go through a 32-bit float.
    ASSERT_TRUE(testutil::writeFile(file, doc("4.4", "<GlobalOp Compression=\"0.1\"/>")));
    ASSERT_EQ(readSettingsFile(file, &r, false), 0);
    EXPECT_EQ(r.compression, double(0.1f));
    EXPECT_NE(r.compression, 0.1);
}

TEST_F(SettingsFileTest, VersionTable)
{
    // A version maps to major times ten plus minor, so "4" gives 40; an empty or non-numeric
    // string gives 0.
    EXPECT_EQ(settingsVersionNumber("3.9"), 39);
    EXPECT_EQ(settingsVersionNumber("4"), 40);
    EXPECT_EQ(settingsVersionNumber("4.1"), 41);
    EXPECT_EQ(settingsVersionNumber("4.2"), 42);
    EXPECT_EQ(settingsVersionNumber("4.3"), 43);
    EXPECT_EQ(settingsVersionNumber("4.4"), 44);
    EXPECT_EQ(settingsVersionNumber("5.0"), 50);
    EXPECT_EQ(settingsVersionNumber(""), 0);
    EXPECT_EQ(settingsVersionNumber("x"), 0);

    // The body holds attributes that only some versions read, so each version's row shows which of
    // them take effect.
    const QString body = "<LocalContrastOp Details=\"0.7\"/>"
                         "<MaskOp Enabled=\"1\" Highlights=\"0.2\" Shadows=\"0.3\" Strength=\"0.9\"/>"
                         "<ColorAdjust Balance=\"1.5\"/>"
                         "<Vignette CenterX=\"0.1\" CenterY=\"0.2\"/>";
    struct {
        const char* version;
        int result;
        // A value of -1 means the field was left untouched, matching the sentinel set before each
        // read.
        double maskHighlights, maskShadows, details, balance, centerX;
    } const cases[] = {
        {"3.9", 1, -1, -1, -1, -1, -1},        {nullptr, 1, -1, -1, -1, -1, -1},
        {"4", 0, 0.9, 0.9, 0, 1.0, 0.5},       {"4.0", 0, 0.9, 0.9, 0, 1.0, 0.5},
        {"4.1", 0, 0.2, 0.3, 0, 1.0, 0.5},     {"4.2", 0, 0.2, 0.3, 0, 1.0, 0.1},
        {"4.3", 0, 0.2, 0.3, 0, 1.0, 0.1},     {"4.4", 0, 0.2, 0.3, 0.7, 1.5, 0.1},
        {"5.0", 0, 0.2, 0.3, 0.7, 1.5, 0.1},
    };
    const QString file = path("v.bvsx");
    for (const auto& c : cases) {
        // A null version builds a root with no SettingsFileVersion attribute, which is refused
        // just like 3.9.
        const QByteArray text = c.version ? doc(c.version, body)
                                          : QStringLiteral("<Brivalosettings>%1</Brivalosettings>").arg(body).toUtf8();
        ASSERT_TRUE(testutil::writeFile(file, text));
        tmSettings_t r;
        // Every checked field starts at -1, so a result of -1 proves the reader never wrote that
        // field.
        r.maskHighlights = r.maskShadows = r.lcDetails = r.color.balance = r.vigCenterX = -1;
        log.clear();
        EXPECT_EQ(readSettingsFile(file, &r, false), c.result) << (c.version ? c.version : "none");
        // A result of 1 marks an unsupported version; the rows show the record is left untouched
        // in that case.
        if (c.result == 1) {
            EXPECT_TRUE(log.contains("Unsupported version of settings file\n"));
        }
        EXPECT_NEAR(r.maskHighlights, c.maskHighlights, 1e-6) << (c.version ? c.version : "none");
        EXPECT_NEAR(r.maskShadows, c.maskShadows, 1e-6);
        EXPECT_NEAR(r.lcDetails, c.details, 1e-6);
        EXPECT_NEAR(r.color.balance, c.balance, 1e-6);
        EXPECT_NEAR(r.vigCenterX, c.centerX, 1e-6);
    }
}

TEST_F(SettingsFileTest, ReaderEdgeCases)
{
    const QString file = path("e.bvsx");
    tmSettings_t r;

    // A "<!--*[" first line is removed wherever it occurs; a NUL ends the text.
    ASSERT_TRUE(testutil::writeFile(file, "<!--*[junk\n" + doc("4.4", "<GlobalOp Gamma=\"2.00\"/>") + QByteArray("\0<x", 3)));
    ASSERT_EQ(readSettingsFile(file, &r, false), 0);
    EXPECT_DOUBLE_EQ(r.gamma, 2.0);

    // Absent sections: vignette and LUT reset, others keep their values.
    r.vigAmount = 0.7;
    r.vigCenterX = 0.2;
    r.lutFilePath = "x.cube";
    r.lutOpacity = 0.3;
    r.sharpness = 0.9;
    ASSERT_TRUE(testutil::writeFile(file, doc("4.4", "<GlobalOp/>")));
    ASSERT_EQ(readSettingsFile(file, &r, false), 0);
    EXPECT_EQ(r.vigAmount, 0.0);
    EXPECT_EQ(r.vigRoundness, 0.0);
    EXPECT_EQ(r.vigSmoothness, 1.0);
    EXPECT_EQ(r.vigSize, 1.0);
    EXPECT_EQ(r.vigCenterX, 0.5);
    EXPECT_EQ(r.vigCenterY, 0.5);
    EXPECT_TRUE(r.lutFilePath.isEmpty());
    EXPECT_EQ(r.lutOpacity, 1.0);
    EXPECT_EQ(r.sharpness, 0.9);
    EXPECT_EQ(r.gamma, 0.0); // a present section sets missing attributes to 0

    // Curve counts: below 2 or absent gives the default line; above the
    // children gives (0,0) points.
    ASSERT_TRUE(testutil::writeFile(file, doc("4.4", "<Curve Type=\"1\" Count=\"1\"><KneePoint1 X=\"0.3\" Y=\"0.3\"/></Curve>"
                                            "<Curve_R Type=\"0\"/>"
                                            "<Curve_G Count=\"3\"><KneePoint1 X=\"0.2\" Y=\"0.4\"/></Curve_G>"
                                            "<CurveX Type=\"1\" Count=\"2\"><a X=\"0.1\" Y=\"0.2\"/><b X=\"0.9\" Y=\"0.8\"/></CurveX>")));
    // Curve has Count 1, so it falls back to the default line. Curve_R has no Count and also gives
    // the default line. Curve_G claims 3 points but has one child, so its last two points are
    // (0,0). CurveX's children are named a and b, so its points come from child order, not from
    // KneePoint names.
    ASSERT_EQ(readSettingsFile(file, &r, false), 0);
    EXPECT_EQ(r.curveR.isDefault, 1);
    ASSERT_EQ(r.curveR.points.size(), 2);
    ASSERT_EQ(r.curveG.points.size(), 3);
    EXPECT_EQ(r.curveG.isDefault, 0);
    EXPECT_NEAR(r.curveG.points[0]->y(), 0.4, 1e-6);
    EXPECT_EQ(*r.curveG.points[2], QPointF(0, 0));
    // CurveX came last and filled the luminance curve.
    ASSERT_EQ(r.curveL.points.size(), 2);
    EXPECT_EQ(r.curveL.isDefault, 0);
    EXPECT_NEAR(r.curveL.points[1]->x(), 0.9, 1e-6);

    // Two GlobalOp sections: the second wins. "true" is no flag. Auto clipping
    // forces the clip values.
    ASSERT_TRUE(testutil::writeFile(file, doc("4.4", "<GlobalOp Gamma=\"1.00\"/><GlobalOp Gamma=\"3.00\"/>"
                                            "<LocalContrastOp Enabled=\"true\"/>"
                                            "<HistogramClip AutoClipping=\"1\" WhitePointValue=\"0.5\" BlackPointValue=\"0.4\"/>"
                                            "<Saturation BrightnessSelectivePointCount=\"2\" HueSelectivePointCount=\"0\">"
                                            "<p X=\"0.5\" Y=\"0.5\" Sigma=\"1\"/></Saturation>")));
    // lcEnabled is set to 1 first, so reading 0 proves "true" is not taken as a flag. The extra
    // hue point shows that a HueSelectivePointCount of 0 clears the list.
    r.lcEnabled = 1;
    r.color.hueSelectivePoints.append(new selKneePoints_t{0.1, 0.1, 0.1});
    ASSERT_EQ(readSettingsFile(file, &r, false), 0);
    EXPECT_EQ(r.gamma, 3.0);
    EXPECT_EQ(r.lcEnabled, 0);
    // Automatic clipping forces black 0 and white 1, whatever 0.4 and 0.5 the file gives.
    EXPECT_EQ(r.blackPointValue, 0.0);
    EXPECT_EQ(r.whitePointValue, 1.0);
    ASSERT_EQ(r.color.brightnessSelectivePoints.size(), 2);
    // The count is 2 but only one child exists, so the second point is all zero.
    EXPECT_EQ(r.color.brightnessSelectivePoints[1]->x, 0.0);
    EXPECT_TRUE(r.color.hueSelectivePoints.isEmpty());

    // Malformed and missing files leave the record alone.
    r.gamma = 1.5;
    log.clear();
    // The unclosed elements make the parse fail, so the reader returns -1 before touching the
    // record.
    ASSERT_TRUE(testutil::writeFile(file, "<Brivalosettings SettingsFileVersion=\"4.4\"><GlobalOp Gamma=\"2\">"));
    EXPECT_EQ(readSettingsFile(file, &r, false), -1);
    EXPECT_TRUE(log.contains("Error! Failed to parse XML\n"));
    EXPECT_EQ(readSettingsFile(path("missing.bvsx"), &r, false), -1);
    EXPECT_TRUE(log.contains("Error! File not found: " + path("missing.bvsx") + "\n"));
    EXPECT_EQ(r.gamma, 1.5);

    // A silent load resets the slot values and forgets the tables.
    uint16_t table[4] = {};
    r.curveTableL = table;
    r.precalculated = 1;
    r.layer = 3;
    r.presetId = 9;
    r.layerOpacity = 0.2;
    ASSERT_TRUE(testutil::writeFile(file, doc("4.4", "")));
    // The true argument makes the load silent, which resets layer and presetId to -1 and
    // layerOpacity to 1.
    EXPECT_EQ(readSettingsFile(file, &r, true), 0);
    EXPECT_EQ(r.layer, -1);
    EXPECT_EQ(r.presetId, -1);
    EXPECT_EQ(r.layerOpacity, 1.0);
    EXPECT_EQ(r.curveTableL, nullptr);
    EXPECT_EQ(r.precalculated, 0);
}

// Why a file cannot be loaded, as the batch names it; a file that loads has
// no reason, a newer version among them. Nothing is opened that could block.
TEST_F(SettingsFileTest, ProblemNamesWhyAFileCannotBeLoaded)
{
    const QString file = path("p.bvsx");
    const struct {
        const char* what;
        QByteArray bytes;
        // Each reason is checked as a prefix only, so any detail after it can change freely.
        QString reason; // a prefix; "" loads
    } cases[] = {
        {"written by this program", doc("4.4", "<GlobalOp Gamma=\"2.00\"/>"), ""},
        {"a newer version", doc("9.9", "<GlobalOp Gamma=\"2.00\"/>"), ""},
        {"empty", QByteArray(), "empty file"},
        {"cut short", "<Brivalosettings SettingsFileVersion=\"4.4\"><GlobalOp",
         "not well-formed XML"},
        {"not XML", "just words", "not well-formed XML"},
        {"an older version", doc("3.9", ""), "unsupported SettingsFileVersion \"3.9\""},
        {"no version", "<Brivalosettings/>", "no SettingsFileVersion"},
        {"another document", "<Brivalobatch BatchListFileVersion=\"4.3\"/>", "no Brivalosettings element"},
        {"entities", "<!DOCTYPE a [<!ENTITY e \"x\">]>" + doc("4.4", ""), "declares entities"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testutil::writeFile(file, c.bytes));
        const QString reason = settingsFileProblem(file);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_TRUE(reason.startsWith(c.reason)) << reason.toStdString();
        }
        // The reader agrees.
        tmSettings_t r;
        // The reader returns 0 exactly when settingsFileProblem gives no reason, so the two stay
        // in step for every case.
        EXPECT_EQ(readSettingsFile(file, &r, true) == 0, c.reason.isEmpty());
    }

    // A missing file reports the system's error text itself, not a reason of the module's own.
    EXPECT_EQ(settingsFileProblem(path("missing.bvsx")), "No such file or directory");
    EXPECT_EQ(settingsFileProblem(dir.path()), "not a regular file");
    const QString fifo = path("fifo.bvsx");
    // Opening a FIFO for reading blocks until a writer appears, so both calls below would hang if
    // they opened it instead of refusing it by its type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    EXPECT_EQ(settingsFileProblem(fifo), "not a regular file");
    tmSettings_t r;
    EXPECT_EQ(readSettingsFile(fifo, &r, true), -1);
}

TEST_F(SettingsFileTest, PointCountsAreCapped)
{
    const QString file = path("cap.bvsx");
    QString children;
    // Forty children with X values of i/100 let an index be traced back to its child: index 31 is
    // child 32, so X is 0.32.
    for (int i = 1; i <= 40; ++i)
        children += QStringLiteral("<KneePoint%1 X=\"%2\" Y=\"0.5\"/>").arg(i).arg(i / 100.0);
    ASSERT_TRUE(testutil::writeFile(file, doc("4.4", "<Curve Count=\"100\">" + children + "</Curve>"
                                            "<Saturation BrightnessSelectivePointCount=\"0\" HueSelectivePointCount=\"100\"/>"
                                            "<Curve_B Count=\"2000000000\"/>")));
    tmSettings_t r;
    ASSERT_EQ(readSettingsFile(file, &r, false), 0);
    // The curve stops at settingsFileMaxPoints, and the X at index 31 shows that the first
    // children are kept in order.
    EXPECT_EQ(r.curveL.points.size(), settingsFileMaxPoints);
    EXPECT_NEAR(r.curveL.points[31]->x(), 0.32, 1e-6);
    EXPECT_EQ(r.color.hueSelectivePoints.size(), settingsFileMaxPoints);
    // A count of two billion is capped too, so the reader never sizes a list from the raw count.
    EXPECT_EQ(r.curveB.points.size(), settingsFileMaxPoints);
    // The log holds just one "the rest ignored" line across the three capped sections.
    EXPECT_EQ(log.filter("the rest ignored").size(), 1);
}

TEST_F(SettingsFileTest, FailedWriteKeepsTheOldFile)
{
    const QString file = path("keep.bvsx");
    // The old 20000-byte content must survive byte for byte when the write fails.
    const QByteArray old(20000, 'x');
    ASSERT_TRUE(testutil::writeFile(file, old));
    tmSettings_t s;
    fillRecord(&s);
    // The extra hue points make sure the output is larger than the 512-byte limit.
    for (int i = 0; i < 30; ++i)
        s.color.hueSelectivePoints.append(new selKneePoints_t{0.5, 0.5, 0.5});

    // A file-size limit makes the write itself fail, even for root.
    testutil::fileSizeLimit limit(512);
    ASSERT_TRUE(limit.active);
    const bool written = writeSettingsFile(file, &s);
    // The limit is lifted before the checks, so the file reads below are not cut short.
    limit.lift();

    EXPECT_FALSE(written);
    EXPECT_EQ(testutil::readFile(file), old);
    // Hidden files are listed too, so any temporary file left behind by the failed write would
    // show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"keep.bvsx"}));
    // A folder that does not exist makes the write return false.
    EXPECT_FALSE(writeSettingsFile(path("no/such/folder/x.bvsx"), &s));
}
