// The task-list file: the bytes written, reading it back, the version test,
// defaults of older lists, dropped tasks and preset names.
#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include "app/log.h"
#include "app/paths.h"
#include "app/version.h"
#include "batch/tasklistfile.h"
#include "common/options_fixture.h"
#include "common/watched_pipe.h"

namespace {

// The parent folder is made first, so nested preset paths such as presets/G/N.bvsx can be written;
// the default content "x" is enough where only a file's existence counts. A failed open ends this
// helper only, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// This is the first element under Tasks, which in these documents is Task1.
QDomElement firstTask(const QDomDocument& doc)
{
    return doc.documentElement().firstChildElement("Tasks").firstChildElement();
}

// The user folder and the built-in presets folder both live in the temporary folder, so every
// preset lookup in these tests sees only the files SetUp writes.
class taskListFileTest : public globalOptionsTest {
protected:
    void SetUp() override
    {
        globalOptionsTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        options->userFolder = dir.path() + "/user";
        builtIn = dir.path() + "/builtin";
        // The built-in folder is redirected for the test and reset to "" in TearDown, so later
        // tests look in the usual place again.
        setBuiltInPresetsFolderForTests(builtIn);
        writeFile(builtIn + "/default.bvsx");
        writeFile(builtIn + "/Soft.bvsx");
        // ___last.bvsx is the file the name "last used *" stands for, as PresetPathOfDisplayNames
        // checks.
        writeFile(dir.path() + "/user/presets/___last.bvsx");
        writeFile(dir.path() + "/user/presets/Mine.bvsx");
        // A preset in subfolder G is known by the name "G/N".
        writeFile(dir.path() + "/user/presets/G/N.bvsx");
        writeFile(dir.path() + "/user/x.bvsx");
        // Both photos exist, so a task naming them is not dropped for lost photos.
        writeFile(dir.path() + "/photos/a.jpg");
        writeFile(dir.path() + "/photos/b.jpg");
    }
    void TearDown() override
    {
        setBuiltInPresetsFolderForTests("");
        globalOptionsTest::TearDown();
    }
    // A document of one task whose Settings element holds the given attributes.
    QDomDocument oneTask(const QString& settings, const QString& files = QString(), const QStringList& series = {})
    {
        // Without files given, the task has one photo, photos/a.jpg, which SetUp makes.
        const QString f = files.isEmpty()
                              ? QString("<File1 Path=\"%1/photos/a.jpg\"/>").arg(dir.path())
                              : files;
        QString presets;
        // Series names are HTML-escaped because they land inside an attribute value.
        for (int i = 0; i < series.size(); i++)
            presets += QString("<Preset%1 Name=\"%2\"/>").arg(i + 1).arg(series[i].toHtmlEscaped());
        QDomDocument doc;
        // The multi-argument arg fills %1 with the settings, %2 with the files and %3 with the
        // presets by number, so their order in the text does not matter.
        EXPECT_TRUE(doc.setContent(QString("<Brivalobatch BatchListFileVersion=\"4.3\"><Tasks><Task1 Name=\"T\">"
                                           "<Settings %1/><PresetSeries>%3</PresetSeries><Files>%2</Files></Task1>"
                                           "</Tasks></Brivalobatch>")
                                       .arg(settings, f, presets)));
        return doc;
    }
    QTemporaryDir dir;
    QString builtIn;
};

} // namespace

// The writer's exact bytes are checked: four-space indentation, the attribute order, and the
// values of fields left at their defaults.
TEST_F(taskListFileTest, WrittenDocumentIsExactlyTheFileFormat)
{
    batchListOptions_t o;
    o.saveToDirectory = "/out";
    o.savePolicy = 1;
    o.skipExisting = true;
    o.rawColorSpace = 2;
    o.rawWhiteBalance = 1;
    o.rawNoiseFiltering = true;
    o.rawNoiseFilteringWavelet = 5;
    o.rawNoiseFilteringMedian = 3;
    o.rawBrightness = 1.25;
    o.rawContrast = 0.8;
    o.hdrColorSpace = 6;
    batchListTask_t t;
    // The name holds &, double quotes, < and >, which must be written as &amp;, &quot;, &lt; and
    // &gt;.
    t.name = "Sea & \"sky\" <1>";
    t.settings.usePreset = 2;
    t.settings.presetName = "default *";
    t.settings.presetSeries = QStringList{"Soft *", "G/N"};
    t.settings.haloReduction = 1;
    t.files = QStringList{"/p/a.jpg", "/p/b.jpg"};
    t.darkFramePath = "/p/dark.tif";
    // The second task is default apart from its name, so its Settings line shows the record
    // defaults (AutoCrop 1, AutoLensCorrectionMode 5, DeghostStrength 4, DeghostSmoothness 5), and
    // its empty series and file list are written as self-closing elements.
    batchListTask_t empty;
    empty.name = "E";

    // BRIVALO_VERSION is a string literal joined into the text at compile time, so ProgramVersion
    // is whatever the build defines.
    const QByteArray expected =
        "<Brivalobatch BatchListFileVersion=\"4.3\" ProgramVersion=\"" BRIVALO_VERSION "\">\n"
        "    <Options SaveToDirectory=\"/out\" SavePolicy=\"1\" SkipExisting=\"1\" RawColorSpace=\"2\" "
        "RawWhiteBalance=\"1\" RawNoiseFiltering=\"1\" RawNoiseFilteringWavelet=\"5\" RawNoiseFilteringMedian=\"3\" "
        "RawOther=\"0\" RawRecoverHighlights=\"0\" RawAutoBrighten=\"0\" RawBrightness=\"1.25\" RawContrast=\"0.8\" "
        "HdrColorSpace=\"6\"/>\n"
        "    <Tasks>\n"
        "        <Task1 Name=\"Sea &amp; &quot;sky&quot; &lt;1&gt;\">\n"
        "            <Settings AutoCrop=\"1\" AutoAlign=\"0\" AutoLensCorrection=\"0\" Defringe=\"0\" "
        "AutoLensCorrectionMode=\"5\" PanoramaMode=\"0\" HdrMethod=\"0\" TrueHDRselectivity=\"0\" "
        "Selectivity_HighReject=\"0\" Selectivity_LowReject=\"0\" ManualEVoption=\"0\" EVAEB=\"0\" EVauto=\"0\" "
        "SmartMergeStrength=\"0\" Deghost=\"0\" DeghostStrength=\"4\" DeghostSmoothness=\"5\" "
        "DeghostRepairOverUnder=\"0\" DeghostBase=\"0\" UsePreset=\"2\" ForceDisableAutoClip=\"0\" SettingsFn=\"\" "
        "PresetName=\"default *\" SaveHDR=\"0\" Denoise=\"0\" DenoiseStrength=\"0\" DenoiseSoftness=\"0\" "
        "DenoiseColors=\"0\" LocalContrastOptions-HaloReduction=\"1\"/>\n"
        "            <PresetSeries>\n"
        "                <Preset1 Name=\"Soft *\"/>\n"
        "                <Preset2 Name=\"G/N\"/>\n"
        "            </PresetSeries>\n"
        "            <Files>\n"
        "                <File1 Path=\"/p/a.jpg\"/>\n"
        "                <File2 Path=\"/p/b.jpg\"/>\n"
        "            </Files>\n"
        "            <RawOptions>\n"
        "                <DarkFrame Path=\"/p/dark.tif\"/>\n"
        "                <FlatFrame Path=\"\"/>\n"
        "            </RawOptions>\n"
        "        </Task1>\n"
        "        <Task2 Name=\"E\">\n"
        "            <Settings AutoCrop=\"1\" AutoAlign=\"0\" AutoLensCorrection=\"0\" Defringe=\"0\" "
        "AutoLensCorrectionMode=\"5\" PanoramaMode=\"0\" HdrMethod=\"0\" TrueHDRselectivity=\"0\" "
        "Selectivity_HighReject=\"0\" Selectivity_LowReject=\"0\" ManualEVoption=\"0\" EVAEB=\"0\" EVauto=\"0\" "
        "SmartMergeStrength=\"0\" Deghost=\"0\" DeghostStrength=\"4\" DeghostSmoothness=\"5\" "
        "DeghostRepairOverUnder=\"0\" DeghostBase=\"0\" UsePreset=\"0\" ForceDisableAutoClip=\"0\" SettingsFn=\"\" "
        "PresetName=\"\" SaveHDR=\"0\" Denoise=\"0\" DenoiseStrength=\"0\" DenoiseSoftness=\"0\" "
        "DenoiseColors=\"0\" LocalContrastOptions-HaloReduction=\"0\"/>\n"
        "            <PresetSeries/>\n"
        "            <Files/>\n"
        "            <RawOptions>\n"
        "                <DarkFrame Path=\"\"/>\n"
        "                <FlatFrame Path=\"\"/>\n"
        "            </RawOptions>\n"
        "        </Task2>\n"
        "    </Tasks>\n"
        "</Brivalobatch>\n";
    // Both sides are compared as std::string so a failure prints the two texts in full.
    EXPECT_EQ(taskListDocument(o, {t, empty}).toStdString(), expected.toStdString());
}

// A list written to disk and read back gives the same options and the same task, with every
// setting moved off its default.
TEST_F(taskListFileTest, WrittenListReadsBackEqual)
{
    batchListOptions_t o;
    o.saveToDirectory = dir.path();
    o.savePolicy = 1;
    o.rawColorSpace = 7;
    o.rawNoiseFilteringWavelet = 12;
    o.rawBrightness = 2.35;
    o.rawContrast = 1.1;
    o.hdrColorSpace = 3;
    batchListTask_t t;
    // A non-ASCII name in UTF-8 shows the name keeps its characters through the write and the
    // read.
    t.name = "R\xc3\xbc Task";
    batchTaskItemSettings_t& s = t.settings;
    s.autoCrop = false;
    // The chained assignment sets all seven flags to true.
    s.autoAlign = s.defringe = s.evAuto = s.deghost = s.saveHDR = s.denoise = s.forceDisableAutoClip = true;
    s.autoLensCorrectionMode = 7;
    s.hdrMethod = 2;
    s.trueHDRselectivity = 3;
    s.selectivityHighReject = 3;
    s.selectivityLowReject = 1;
    s.manualEVoption = 4;
    s.deghostStrength = 9;
    s.deghostSmoothness = 1;
    s.deghostBase = 2;
    s.usePreset = 2;
    // All three series entries exist after SetUp (a built-in, a user preset in a subfolder and the
    // last-used file), so none is dropped on reading.
    s.presetSeries = QStringList{"Soft *", "G/N", "last used *"};
    s.denoiseStrength = 10;
    s.denoiseColors = 3;
    s.haloReduction = 1;
    t.files = QStringList{dir.path() + "/photos/a.jpg", dir.path() + "/photos/b.jpg"};
    t.darkFramePath = "/d.tif";
    t.flatFramePath = "/f.tif";

    const QString path = dir.path() + "/list.bvtx";
    ASSERT_TRUE(writeTaskListFile(path, taskListDocument(o, {t})));
    QDomDocument doc;
    ASSERT_TRUE(readTaskListDocument(path, &doc));
    EXPECT_TRUE(taskListVersionAccepted(doc));
    const batchListOptions_t r = readTaskListOptions(doc.documentElement().firstChildElement("Options"));
    EXPECT_EQ(r.saveToDirectory, o.saveToDirectory);
    EXPECT_EQ(r.savePolicy, 1);
    EXPECT_EQ(r.rawColorSpace, 7);
    EXPECT_EQ(r.rawNoiseFilteringWavelet, 12);
    // The doubles are compared as floats, within a few ULPs, so a decimal text form that drops the
    // double's last digits still passes.
    EXPECT_FLOAT_EQ(float(r.rawBrightness), 2.35f);
    EXPECT_FLOAT_EQ(float(r.rawContrast), 1.1f);
    EXPECT_EQ(r.hdrColorSpace, 3);

    batchListTask_t back;
    // missing starts as true to show that the reader sets it back to false when nothing is
    // missing.
    bool missing = true;
    // The list's folder is passed as the place to look for moved photos; here the photos are found
    // at their written paths.
    ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &back, &missing));
    EXPECT_FALSE(missing);
    EXPECT_EQ(back.name, t.name);
    EXPECT_EQ(back.files, t.files);
    EXPECT_EQ(back.darkFramePath, t.darkFramePath);
    EXPECT_EQ(back.flatFramePath, t.flatFramePath);
    const batchTaskItemSettings_t& b = back.settings;
    EXPECT_EQ(b.autoCrop, false);
    EXPECT_TRUE(b.autoAlign && b.defringe && b.evAuto && b.deghost && b.saveHDR && b.denoise && b.forceDisableAutoClip);
    EXPECT_FALSE(b.autoLensCorrection || b.panoramaMode || b.evAEB || b.deghostRepairOverUnder);
    EXPECT_EQ(b.autoLensCorrectionMode, 7);
    EXPECT_EQ(b.hdrMethod, 2);
    EXPECT_EQ(b.trueHDRselectivity, 3);
    EXPECT_EQ(b.selectivityHighReject, 3);
    EXPECT_EQ(b.selectivityLowReject, 1);
    EXPECT_EQ(b.manualEVoption, 4);
    EXPECT_EQ(b.deghostStrength, 9);
    EXPECT_EQ(b.deghostSmoothness, 1);
    EXPECT_EQ(b.deghostBase, 2);
    EXPECT_EQ(b.usePreset, 2);
    EXPECT_EQ(b.presetSeries, s.presetSeries);
    EXPECT_EQ(b.denoiseStrength, 10);
    EXPECT_EQ(b.denoiseColors, 3);
    EXPECT_EQ(b.haloReduction, 1);
}

// Versions from 4.0 up are accepted and are compared as numbers: "10" passes although it sorts
// below "4" as text, and "3.95" fails. An empty or non-numeric value, a missing attribute or
// another root element is refused.
TEST_F(taskListFileTest, VersionTest)
{
    const struct {
        const char* root;
        bool accepted;
    } cases[] = {
        {"<Brivalobatch BatchListFileVersion=\"4.3\"/>", true},
        {"<Brivalobatch BatchListFileVersion=\"4.0\"/>", true},
        {"<Brivalobatch BatchListFileVersion=\"10\"/>", true},
        {"<Brivalobatch BatchListFileVersion=\"3.9\"/>", false},
        {"<Brivalobatch BatchListFileVersion=\"3.95\"/>", false},
        {"<Brivalobatch BatchListFileVersion=\"\"/>", false},
        {"<Brivalobatch BatchListFileVersion=\"four\"/>", false},
        {"<Brivalobatch/>", false},
        {"<Other BatchListFileVersion=\"4.3\"/>", false},
    };
    for (const auto& c : cases) {
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(QString(c.root)));
        EXPECT_EQ(taskListVersionAccepted(doc), c.accepted) << c.root;
    }
    QDomDocument doc;
    writeFile(dir.path() + "/bad.bvtx", "this is not XML <");
    // Both text that is not XML and a file that does not exist make the read fail.
    EXPECT_FALSE(readTaskListDocument(dir.path() + "/bad.bvtx", &doc));
    EXPECT_FALSE(readTaskListDocument(dir.path() + "/none.bvtx", &doc));
}

// An attribute given as an empty string is read the same as one left out: each setting takes the
// record default, and nothing is logged.
TEST_F(taskListFileTest, MissingAttributesTakeTheRecordDefaults)
{
    QStringList lines;
    setLogCaptureForTests(&lines);
    QDomDocument doc = oneTask(QString("AutoCrop=\"\" DeghostStrength=\"\""));
    batchListTask_t t;
    bool missing = false;
    ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &t, &missing));
    setLogCaptureForTests(nullptr);
    // Empty values are not treated as out of range, so no readSettings line may appear.
    EXPECT_TRUE(lines.filter("readSettings: ").isEmpty()) << lines.join("").toStdString();
    const batchTaskItemSettings_t& s = t.settings;
    EXPECT_TRUE(s.autoCrop);
    EXPECT_EQ(s.autoLensCorrectionMode, 5);
    EXPECT_EQ(s.deghostStrength, 4);
    EXPECT_EQ(s.deghostSmoothness, 5);
    // The controls' first states, never a value they cannot show.
    EXPECT_EQ(s.smartMergeStrength, 1);
    EXPECT_EQ(s.denoiseStrength, 2);
    EXPECT_EQ(s.denoiseSoftness, 2);
    EXPECT_EQ(s.denoiseColors, 0);
    // With no UsePreset the source is a preset, the built-in "default *".
    EXPECT_EQ(s.usePreset, 1);
    EXPECT_EQ(s.presetName, "default *");
    EXPECT_FALSE(s.autoAlign || s.deghost || s.saveHDR || s.evAEB);
    EXPECT_EQ(s.hdrMethod, 0);
    EXPECT_EQ(s.haloReduction, 0);
    EXPECT_TRUE(s.settingsFn.isEmpty() && s.presetSeries.isEmpty());
    // default.bvsx exists in the built-in folder, so the fallback preset is not reported as
    // missing.
    EXPECT_FALSE(missing);

    // Options: a missing attribute reads as 0.
    QDomDocument options;
    // Unlike a task's settings, an option that is absent reads as 0, and the folder as empty.
    ASSERT_TRUE(options.setContent(QString("<Options RawContrast=\"1.5\"/>")));
    const batchListOptions_t o = readTaskListOptions(options.documentElement());
    EXPECT_EQ(o.rawContrast, 1.5);
    EXPECT_EQ(o.savePolicy, 0);
    EXPECT_EQ(o.rawColorSpace, 0);
    EXPECT_TRUE(o.saveToDirectory.isEmpty());
}

// A hand-edited list: a value its control cannot show reads as the
// control's default with one log line per value; the EV choice becomes
// "Auto". Values in range and missing ones are read as ever, unlogged.
TEST_F(taskListFileTest, ValuesOutsideTheirControlsRangeReadAsTheDefault)
{
    QStringList lines;
    setLogCaptureForTests(&lines);
    // Sixteen of these values are outside their ranges or not numbers; EVAEB,
    // Selectivity_HighReject, DenoiseStrength, Denoise and ForceDisableAutoClip are in range, and
    // PresetName is a name, not a number.
    QDomDocument doc = oneTask(QString(
        "ManualEVoption=\"-9\" EVAEB=\"1\" HdrMethod=\"7\" AutoLensCorrectionMode=\"0\" TrueHDRselectivity=\"4\" "
        "Selectivity_HighReject=\"3\" Selectivity_LowReject=\"-1\" SmartMergeStrength=\"6\" DeghostStrength=\"99\" "
        "DeghostSmoothness=\"0\" DeghostBase=\"x\" DenoiseStrength=\"10\" DenoiseSoftness=\"11\" "
        "DenoiseColors=\"-3\" UsePreset=\"7\" PresetName=\"Soft *\" LocalContrastOptions-HaloReduction=\"5\" "
        "AutoCrop=\"2\" Deghost=\"-1\" SaveHDR=\"yes\" Denoise=\"1\" ForceDisableAutoClip=\"0\""));
    batchListTask_t t;
    bool missing = false;
    ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &t, &missing));
    setLogCaptureForTests(nullptr);
    const batchTaskItemSettings_t& s = t.settings;
    // -9 is outside 0 to 25, so the choice reads as 0 and the EV source turns to Auto: evAuto is
    // set and evAEB cleared, even though EVAEB is "1".
    EXPECT_EQ(s.manualEVoption, 0);
    EXPECT_TRUE(s.evAuto);
    EXPECT_FALSE(s.evAEB);
    EXPECT_EQ(s.hdrMethod, 0);
    EXPECT_EQ(s.autoLensCorrectionMode, 5);
    EXPECT_EQ(s.trueHDRselectivity, 0);
    // 3 and 10 are within their controls' ranges and are kept unchanged.
    EXPECT_EQ(s.selectivityHighReject, 3);
    EXPECT_EQ(s.selectivityLowReject, 0);
    EXPECT_EQ(s.smartMergeStrength, 1);
    EXPECT_EQ(s.deghostStrength, 4);
    EXPECT_EQ(s.deghostSmoothness, 5);
    EXPECT_EQ(s.deghostBase, 0);
    EXPECT_EQ(s.denoiseStrength, 10);
    EXPECT_EQ(s.denoiseSoftness, 2);
    EXPECT_EQ(s.denoiseColors, 0);
    // The tone-mapping source: a preset, the default one.
    EXPECT_EQ(s.usePreset, 1);
    EXPECT_EQ(s.presetName, "default *");
    // A source out of range is not a missing file: the default preset exists.
    EXPECT_FALSE(missing);
    // On/off values other than 0 and 1 read as their first state.
    EXPECT_EQ(s.haloReduction, 0);
    EXPECT_TRUE(s.autoCrop);
    EXPECT_FALSE(s.deghost || s.saveHDR || s.forceDisableAutoClip);
    EXPECT_TRUE(s.denoise);
    const QStringList logged = lines.filter("readSettings: ");
    // One readSettings line for each of the sixteen bad values, the ones that changed when read.
    EXPECT_EQ(logged.size(), 16) << lines.join("").toStdString();
    // Each line names the attribute, the raw value, the control's range and the value used; "yes"
    // is reported as outside 0 to 1 like any number would be.
    for (const char* line : {"ManualEVoption=\"-9\" is outside 0 to 25, read as 0",
                             "UsePreset=\"7\" is outside 0 to 2, read as 1",
                             "LocalContrastOptions-HaloReduction=\"5\" is outside 0 to 1, read as 0",
                             "AutoCrop=\"2\" is outside 0 to 1, read as 1", "SaveHDR=\"yes\" is outside 0 to 1, read as 0"})
        EXPECT_TRUE(logged.contains(QString("readSettings: %1\n").arg(line))) << line << logged.join("").toStdString();

    // Written back, every value is one its control shows.
    const QByteArray written = taskListDocument(batchListOptions_t(), {t});
    QDomDocument back;
    ASSERT_TRUE(back.setContent(written));
    const QDomElement settings = firstTask(back).firstChildElement("Settings");
    for (const taskSettingRange_t& r : taskSettingRanges()) {
        bool ok = false;
        // Each ranged attribute must parse as an integer and lie between the range's low and high,
        // both included.
        const int v = settings.attribute(r.attribute).toInt(&ok);
        EXPECT_TRUE(ok && v >= r.low && v <= r.high) << r.attribute << "=" << v;
    }

    // A manual choice in range keeps the EV source as it stands.
    doc = oneTask(QString("ManualEVoption=\"25\" EVAEB=\"1\""));
    ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &t, &missing));
    EXPECT_EQ(t.settings.manualEVoption, 25);
    EXPECT_TRUE(t.settings.evAEB);
    EXPECT_FALSE(t.settings.evAuto);
}

// Each row gives the Settings attributes and series written, then the missing flag, source, preset
// name and series expected after reading.
TEST_F(taskListFileTest, ToneMappingSourceFallbacks)
{
    // x.bvsx exists in the user folder, made by SetUp.
    const QString x = dir.path() + "/user/x.bvsx";
    const struct {
        QString settings;
        QStringList seriesIn;
        bool missing;
        int usePreset;
        QString presetName;
        QStringList series;
    } cases[] = {
        // A settings file that exists.
        {QString("UsePreset=\"0\" SettingsFn=\"%1\"").arg(x), {}, false, 0, "", {}},
        // A settings file that is gone, or none: the built-in default, named in the warning.
        {QString("UsePreset=\"0\" SettingsFn=\"%1/gone.bvsx\"").arg(dir.path()), {}, true, 1, "default *", {}},
        {QString("UsePreset=\"0\""), {}, true, 1, "default *", {}},
        // Presets that exist keep their names.
        {QString("UsePreset=\"1\" PresetName=\"Mine\""), {}, false, 1, "Mine", {}},
        {QString("UsePreset=\"1\" PresetName=\"G/N\""), {}, false, 1, "G/N", {}},
        {QString("UsePreset=\"1\" PresetName=\"last used *\""), {}, false, 1, "last used *", {}},
        // A user preset renamed or deleted, a built-in this program lacks, a
        // name no preset can have: the built-in default, named in the warning.
        {QString("UsePreset=\"1\" PresetName=\"Deleted\""), {}, true, 1, "default *", {}},
        {QString("UsePreset=\"1\" PresetName=\"G/Deleted\""), {}, true, 1, "default *", {}},
        {QString("UsePreset=\"1\" PresetName=\"neutral *\""), {}, true, 1, "default *", {}},
        {QString("UsePreset=\"1\" PresetName=\"../x\""), {}, true, 1, "default *", {}},
        // A series: entries that are gone are dropped and the task is named;
        // with none left the series is empty.
        {QString("UsePreset=\"2\""), {}, false, 2, "", {}},
        {QString("UsePreset=\"2\""), {"Soft *", "last used *"}, false, 2, "", {"Soft *", "last used *"}},
        {QString("UsePreset=\"2\""), {"Soft *", "MyLook", "G/N", "neutral *"}, true, 2, "", {"Soft *", "G/N"}},
        {QString("UsePreset=\"2\""), {"MyLook"}, true, 2, "", {}},
        // A series the task does not use still loses its gone entries, unnamed.
        {QString("UsePreset=\"1\" PresetName=\"Soft *\""), {"MyLook", "Mine"}, false, 1, "Soft *", {"Mine"}},
        // No source, or one outside the three: a preset, the default one
        // unless a missing source comes with a preset's name.
        {QString("UsePreset=\"7\" PresetName=\"Soft *\""), {}, false, 1, "default *", {}},
        {QString("UsePreset=\"258\" SettingsFn=\"%1\"").arg(x), {}, false, 1, "default *", {}},
        {QString("UsePreset=\"-1\""), {}, false, 1, "default *", {}},
        {QString("PresetName=\"Soft *\""), {}, false, 1, "Soft *", {}},
        {QString("SettingsFn=\"%1\"").arg(x), {}, false, 1, "default *", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1 series %2").arg(c.settings, c.seriesIn.join(",")).toStdString());
        QDomDocument doc = oneTask(c.settings, QString(), c.seriesIn);
        batchListTask_t t;
        // missing starts as the opposite of the expected value, so each row proves the reader
        // writes the flag whichever way it should go.
        bool missing = !c.missing;
        ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &t, &missing));
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(t.settings.usePreset, c.usePreset);
        EXPECT_EQ(t.settings.presetName, c.presetName);
        EXPECT_EQ(t.settings.presetSeries, c.series);
    }

    // Without the built-in default even "default *" is named; it stays the
    // task's preset, and as a series entry it is dropped.
    QFile::remove(builtIn + "/default.bvsx");
    for (const QString& settings : {QString("UsePreset=\"1\" PresetName=\"default *\""), QString("UsePreset=\"1\"")}) {
        QDomDocument doc = oneTask(settings);
        batchListTask_t t;
        bool missing = false;
        ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &t, &missing));
        EXPECT_TRUE(missing) << qPrintable(settings);
        EXPECT_EQ(t.settings.presetName, "default *");
    }
    // As a series entry, the vanished "default *" is dropped like any lost preset, leaving "Soft
    // *" only.
    QDomDocument doc = oneTask("UsePreset=\"2\"", QString(), {"default *", "Soft *"});
    batchListTask_t t;
    bool missing = false;
    ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &t, &missing));
    EXPECT_TRUE(missing);
    EXPECT_EQ(t.settings.presetSeries, QStringList{"Soft *"});
}

// A settings file or preset that exists but cannot be read stays in its task
// as the list names it (saved again, the list still names it) and is named
// with the reason; so is a pipe or a folder in its place, which is never
// opened. Only the files the task's source reads are read, each once per load.
TEST_F(taskListFileTest, UnreadableSourcesAreKeptAndNamed)
{
    // Only these three get valid settings contents; the rest are made empty, cut short, of version
    // 3.9, a pipe or a folder.
    const QByteArray good = "<Brivalosettings SettingsFileVersion=\"4.4\"/>";
    for (const QString& f : {builtIn + "/default.bvsx", builtIn + "/Soft.bvsx", dir.path() + "/user/presets/Mine.bvsx"})
        writeFile(f, good);
    const QString empty = dir.path() + "/user/presets/Empty.bvsx";
    const QString broken = dir.path() + "/user/presets/G/Broken.bvsx";
    const QString old = dir.path() + "/user/old.bvsx";
    writeFile(empty, "");
    writeFile(broken, "<Brivalosettings");
    writeFile(old, "<Brivalosettings SettingsFileVersion=\"3.9\"/>");
    // The watched pipe counts readers; the check that none were seen proves a pipe in a preset's
    // place is never opened.
    testutil::watchedPipe pipe(dir.path() + "/user/presets/Pipe.bvsx");
    ASSERT_TRUE(pipe.made());
    const QString folder = dir.path() + "/user/presets/G/Folder.bvsx";
    const QString customFolder = dir.path() + "/user/folder.bvsx";
    // Folders whose names end in .bvsx stand in place of a preset and a settings file.
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(customFolder));
    const QStringList notRegular = {pipe.path(), folder, customFolder};
    const struct {
        QString settings;
        QStringList seriesIn;
        bool missing;
        int usePreset;
        QString presetName;
        QStringList series;
        QStringList unreadable;
    } cases[] = {
        {"UsePreset=\"1\" PresetName=\"Mine\"", {}, false, 1, "Mine", {}, {}},
        {"UsePreset=\"1\" PresetName=\"Empty\"", {}, false, 1, "Empty", {}, {empty}},
        {QString("UsePreset=\"0\" SettingsFn=\"%1\"").arg(old), {}, false, 0, "", {}, {old}},
        {"UsePreset=\"2\"",
         {"Soft *", "G/Broken", "Empty", "G/Broken", "Gone"},
         true,
         2,
         "",
         {"Soft *", "G/Broken", "Empty", "G/Broken"},
         {broken, empty}},
        // Entries the task does not use are not read.
        {"UsePreset=\"1\" PresetName=\"Soft *\"", {"Empty"}, false, 1, "Soft *", {"Empty"}, {}},
        // A pipe and a folder in place of a preset, a series entry or a
        // settings file.
        {"UsePreset=\"1\" PresetName=\"Pipe\"", {}, false, 1, "Pipe", {}, {pipe.path()}},
        {"UsePreset=\"1\" PresetName=\"G/Folder\"", {}, false, 1, "G/Folder", {}, {folder}},
        {"UsePreset=\"2\"",
         {"Pipe", "Soft *", "G/Folder", "Gone"},
         true,
         2,
         "",
         {"Pipe", "Soft *", "G/Folder"},
         {pipe.path(), folder}},
        {QString("UsePreset=\"0\" SettingsFn=\"%1\"").arg(customFolder), {}, false, 0, "", {}, {customFolder}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1 series %2").arg(c.settings, c.seriesIn.join(",")).toStdString());
        QDomDocument doc = oneTask(c.settings, QString(), c.seriesIn);
        batchListTask_t t;
        bool missing = !c.missing;
        QList<unreadableSettings_t> unreadable;
        // The fifth argument collects the unreadable files; without it the reader only adjusts the
        // task.
        ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &t, &missing, &unreadable));
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(t.settings.usePreset, c.usePreset);
        EXPECT_EQ(t.settings.presetName, c.presetName);
        EXPECT_EQ(t.settings.presetSeries, c.series);
        QStringList files;
        for (const unreadableSettings_t& u : unreadable) {
            files << u.file;
            EXPECT_FALSE(u.reason.isEmpty());
            if (u.file == empty) {
                // Paths in the message use the platform's separators.
                EXPECT_EQ(unreadableSettingsText(u.file, u.reason),
                          "Cannot load the settings file: " + QDir::toNativeSeparators(empty) + ": empty file");
            }
            if (notRegular.contains(u.file)) {
                EXPECT_EQ(unreadableSettingsText(u.file, u.reason), "Cannot load the settings file: " +
                                                                        QDir::toNativeSeparators(u.file) +
                                                                        ": not a regular file");
            }
        }
        EXPECT_EQ(files, c.unreadable);
        if (c.usePreset == 0) {
            // section('"', 3, 3) takes the text between the third and fourth double quote, which
            // is the SettingsFn value, so the task keeps the settings-file path the list gives.
            EXPECT_EQ(t.settings.settingsFn, c.settings.section('"', 3, 3));
        }
    }
    EXPECT_EQ(pipe.readersSeen(), 0);

    // What the run falls back to is read too: the default for an empty
    // series and for a lost preset.
    writeFile(builtIn + "/default.bvsx", "");
    const QString defaultFile = builtIn + "/default.bvsx";
    for (const QString& settings : {QString("UsePreset=\"2\""), QString("UsePreset=\"1\" PresetName=\"Deleted\"")}) {
        QDomDocument doc = oneTask(settings);
        batchListTask_t t;
        bool missing = false;
        QList<unreadableSettings_t> unreadable;
        ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &t, &missing, &unreadable));
        ASSERT_EQ(unreadable.size(), 1) << qPrintable(settings);
        EXPECT_EQ(unreadable[0].file, defaultFile);
    }

    // One load reads a file once: mended in between, it is still named for
    // the next task of that load, and not in the next load.
    settingsFileChecks_t checks;
    QDomDocument doc = oneTask("UsePreset=\"1\" PresetName=\"Empty\"");
    batchListTask_t t;
    bool missing = false;
    QList<unreadableSettings_t> unreadable;
    ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &t, &missing, &unreadable, &checks));
    EXPECT_EQ(unreadable.size(), 1);
    writeFile(empty, good);
    ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &t, &missing, &unreadable, &checks));
    EXPECT_EQ(unreadable.size(), 1);
    settingsFileChecks_t nextLoad;
    ASSERT_TRUE(readTaskListTask(firstTask(doc), dir.path(), &t, &missing, &unreadable, &nextLoad));
    EXPECT_TRUE(unreadable.isEmpty());
}

TEST_F(taskListFileTest, PhotosAreFoundBesideAMovedListElseTheTaskIsDropped)
{
    const QString moved = dir.path() + "/moved";
    writeFile(moved + "/c.jpg");
    batchListTask_t t;
    bool missing = false;
    QDomDocument doc = oneTask("UsePreset=\"1\" PresetName=\"default *\"",
                               QString("<File1 Path=\"%1/photos/a.jpg\"/><File2 Path=\"/old/place/c.jpg\"/>")
                                   .arg(dir.path()));
    ASSERT_TRUE(readTaskListTask(firstTask(doc), moved, &t, &missing));
    EXPECT_EQ(t.files, (QStringList{dir.path() + "/photos/a.jpg", moved + "/c.jpg"}));

    doc = oneTask("UsePreset=\"1\" PresetName=\"default *\"",
                  QString("<File1 Path=\"%1/photos/a.jpg\"/><File2 Path=\"/old/place/d.jpg\"/>").arg(dir.path()));
    EXPECT_FALSE(readTaskListTask(firstTask(doc), moved, &t, &missing));
}

// A name ending in " *" stands for a file in the built-in folder, and any other name for one in
// the user presets folder, with at most one subfolder. Names with "..", a backslash, a leading
// slash, more than two parts, or no text at all stand for no file. presetPathForName gives the
// default's path when the file is absent, so presetExists holds exactly when file and path agree,
// which for "default *" is its own fallback.
TEST_F(taskListFileTest, PresetPathOfDisplayNames)
{
    const QString user = dir.path() + "/user/presets";
    const QString fallback = builtIn + "/default.bvsx";
    // The file a name stands for, and the path with the built-in default for
    // a file that is missing.
    const struct {
        const char* name;
        QString file;
        QString path;
    } cases[] = {
        {"default *", fallback, fallback},
        {"last used *", user + "/___last.bvsx", user + "/___last.bvsx"},
        {"Soft *", builtIn + "/Soft.bvsx", builtIn + "/Soft.bvsx"},
        {"Mine", user + "/Mine.bvsx", user + "/Mine.bvsx"},
        {"G/N", user + "/G/N.bvsx", user + "/G/N.bvsx"},
        {"Missing", user + "/Missing.bvsx", fallback},
        {"Missing *", builtIn + "/Missing.bvsx", fallback},
        {"../x", "", fallback},
        {"../presets/Mine", "", fallback},
        {"/etc/x", "", fallback},
        {"G/../Mine", "", fallback},
        {"..\\x", "", fallback},
        {"../x *", "", fallback},
        {"a/b/c", "", fallback},
        {"", "", fallback},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(presetFileOfName(c.name), c.file) << c.name;
        EXPECT_EQ(presetPathForName(c.name), c.path) << c.name;
        EXPECT_EQ(presetExists(c.name), c.file == c.path) << c.name;
    }
}

// The .bvtx suffix is added unless the name already ends with it, in any letter case; ".txt" is
// kept and gets the suffix after it.
TEST(taskListNames, SuffixAndLists)
{
    EXPECT_EQ(taskListFileName("/a/list"), "/a/list.bvtx");
    EXPECT_EQ(taskListFileName("/a/list.txt"), "/a/list.txt.bvtx");
    EXPECT_EQ(taskListFileName("/a/list.BVTX"), "/a/list.BVTX");
    EXPECT_EQ(taskListFileName("/a/list.bvtx"), "/a/list.bvtx");

    QStringList names;
    for (int i = 1; i <= 12; i++)
        names.append(QString("T%1").arg(i));
    // The HTML list shows at most ten names and adds "..." only when there are more; exactly ten
    // gives ten items and no ellipsis.
    const QString twelve = taskNameList(names);
    EXPECT_TRUE(twelve.startsWith("<ul><li>T1</li>"));
    EXPECT_TRUE(twelve.endsWith("<li>T10</li><li>...</li></ul>"));
    EXPECT_FALSE(twelve.contains("T11"));
    EXPECT_EQ(taskNameList(names.mid(0, 10)).count("<li>"), 10);
    EXPECT_FALSE(taskNameList(names.mid(0, 10)).contains("..."));
}
