// Names of a saved result and its description: the extension table, the
// counter of a forced name, the preset and LUT parts, the automatic run's
// name and the description texts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "widgets/saveresult.h"
#include "workflow/resultnames.h"

namespace {

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

TEST(ResultNames, ExtensionOfTheChosenFilter)
{
    const struct {
        const char* name;
        int format;
        const char* expected;
    } cases[] = {
        { "result.JPG", 0, "result.JPG" },   { "result.jpeg", 0, "result.jpeg" }, { "result", 1, "result.tif" },
        { "result.TIFF", 1, "result.TIFF" }, { "result.png", 0, "result.png.jpg" }, { "a.b/result", 2, "a.b/result.png" },
        { "result.jp2", 4, "result.jp2.j2k" }, { "result.j2k", 4, "result.j2k" }, { "result.jp2", 3, "result.jp2" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(withResultExtension(c.name, c.format), QString(c.expected)) << c.name << " " << c.format;
}

// A typed suffix of any result format chooses that format; only other names
// get the chosen filter's extension, so nothing ends in two extensions.
TEST(ResultNames, TypedNameKeepsAKnownSuffix)
{
    const struct {
        const char* answer;
        int filter;
        const char* expected;
        int format; // what the save dialog makes of the name
    } cases[] = {
        { "x.tif", 2, "x.tif", 1 },       { "x.TIFF", 0, "x.TIFF", 1 },        { "x.jpeg", 2, "x.jpeg", 0 },
        { "x.jp2", 4, "x.jp2", 3 },       { "x.j2k", 1, "x.j2k", 4 },          { "x.png", 1, "x.png", 2 },
        { "x", 2, "x.png", 2 },           { "x.tif.bak", 2, "x.tif.bak.png", 2 }, { "v1.2", 0, "v1.2.jpg", 0 },
        { "a.tif/x", 1, "a.tif/x.tif", 1 },
    };
    for (const auto& c : cases) {
        const QString name = typedResultName(c.answer, c.filter);
        EXPECT_EQ(name, QString(c.expected)) << c.answer << " " << c.filter;
        EXPECT_EQ(saveResult::formatOfFileName(name), c.format) << c.answer;
    }
}

TEST(ResultNames, FilterListAndCodes)
{
    EXPECT_EQ(resultFilterList().join(";;"),
              QString("JPEG (*.jpg *.jpeg);;JPEG 2000 (*.jp2);;JPEG 2000 (*.j2k);;TIFF 8/16-bit (*.tif *.tiff);;PNG (*.png)"));
    for (int f = 0; f <= 4; ++f)
        EXPECT_EQ(resultFormatOfFilter(resultFilterOfFormat(f)), f);
    EXPECT_EQ(resultFilterOfFormat(9), resultFilterOfFormat(1));
}

TEST(ResultNames, ForcedNameGetsTheFirstFreeCounter)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    EXPECT_EQ(uniqueResultName(d + "/result.jpg", 0), d + "/result.jpg");
    touch(d + "/result.jpg");
    EXPECT_EQ(uniqueResultName(d + "/result.jpg", 0), d + "/result_0.jpg");
    touch(d + "/result_0.jpg");
    EXPECT_EQ(uniqueResultName(d + "/result.jpg", 0), d + "/result_1.jpg");
    // A name without the format's suffix: the counter before the appended one.
    touch(d + "/shot.png.jpg");
    EXPECT_EQ(uniqueResultName(d + "/shot.png", 0), d + "/shot.png_0.jpg");
}

TEST(ResultNames, PresetAndLutParts)
{
    EXPECT_EQ(fillPresetAndLut("a_b_Brivalo%P", "Natural", ""), QString("a_b_Brivalo-Natural"));
    EXPECT_EQ(fillPresetAndLut("x%U%P", "", "Film"), QString("x-LUT_Film"));
    EXPECT_EQ(fillPresetAndLut("x%P%U", "", ""), QString("x"));

    resultNameRequest_t r;
    r.startName = "/tmp/kept.jpg";
    r.nameTemplate = "%C%L_Brivalo%P";
    r.presetName = r.presetNameStored = "Natural";
    EXPECT_FALSE(resultNameNeedsRenewal(r));
    r.presetName = "Vivid";
    EXPECT_TRUE(resultNameNeedsRenewal(r));
    r.nameTemplate = "%C%L_Brivalo";
    EXPECT_FALSE(resultNameNeedsRenewal(r)); // the template does not show the preset
    r.lutName = "Film";
    r.nameTemplate = "%C%U";
    EXPECT_TRUE(resultNameNeedsRenewal(r));
    r.startName.clear();
    r.nameTemplate = "%C";
    EXPECT_TRUE(resultNameNeedsRenewal(r));
}

TEST(ResultNames, ProposedNameFolders)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    QDir(d).mkdir("photos");
    QDir(d).mkdir("last");
    resultNameRequest_t r;
    r.photoPaths = QStringList{ d + "/photos/a.jpg", d + "/photos/b.jpg" };
    r.referencePath = r.photoPaths.at(1);
    r.nameTemplate = "%C%L_Brivalo%P";
    r.presetName = "Natural";
    r.lastSaveDir = d + "/last";
    bool renewed = false;
    QString name = proposeResultName(r, &renewed);
    EXPECT_TRUE(renewed);
    EXPECT_TRUE(name.startsWith(d + "/last/")) << name.toStdString();
    EXPECT_TRUE(name.endsWith("_Brivalo-Natural")) << name.toStdString();
    r.forceDefault = true;
    EXPECT_TRUE(proposeResultName(r, nullptr).startsWith(d + "/photos/"));
    // A kept name whose folder is gone starts with the file name alone.
    r.startName = d + "/gone/kept.jpg";
    r.presetNameStored = r.presetName;
    EXPECT_EQ(proposeResultName(r, &renewed), QString("kept.jpg"));
    EXPECT_FALSE(renewed);
}

TEST(ResultNames, AutomaticRunName)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    const QStringList photos{ d + "/in/a.tif", d + "/in/b.tif" };
    QDir(d).mkpath("in");
    // An output file is used as given, even when it exists.
    touch(d + "/r.jpg");
    EXPECT_EQ(automaticResultName(false, d + "/r.jpg", d, photos, photos.at(0), "", 0), d + "/r.jpg");
    // No output folder: the first photo's folder, never "/".
    const QString first = automaticResultName(false, "", "", photos, photos.at(0), "", 0);
    EXPECT_TRUE(first.startsWith(QDir::toNativeSeparators(d + "/in/"))) << first.toStdString();
    EXPECT_TRUE(first.endsWith(".jpg"));
    // Plug-in mode: the generated name, then _0, then _1.
    const QString plugin = automaticResultName(true, d + "/r.jpg", d, photos, photos.at(0), "x", 1);
    EXPECT_EQ(plugin, d + "/x.tif");
    touch(d + "/x.tif");
    touch(d + "/x_0.tif");
    EXPECT_EQ(automaticResultName(true, "", d, photos, photos.at(0), "x", 1), d + "/x_1.tif");
}

TEST(ResultNames, PluginNamesCarryNoQuoteOrLineEnd)
{
    EXPECT_EQ(pluginSafeName("a\"b\rc\nd"), QString("a_b_c_d"));
    EXPECT_TRUE(isPluginUnsafeName("x\".jpg"));
    EXPECT_FALSE(isPluginUnsafeName("ü p.jpg"));
}

TEST(ResultNames, Descriptions)
{
    const QStringList three{ "/p/a.jpg", "/p/b.jpg", "/p/c.jpg" };
    EXPECT_EQ(resultDescription(three, ""),
              QString("HDR created and tone mapped with Brivalo 3.16.2: [1] a.jpg, [2] b.jpg, [3] c.jpg"));
    EXPECT_EQ(resultDescription({ "/p/a.jpg" }, ""), QString("Single photo enhanced with Brivalo 3.16.2: a.jpg"));
    EXPECT_EQ(resultDescription(three, "%X"), QString());
    EXPECT_EQ(resultDescription({ "/p/a.jpg", "/p/b.jpg" }, "Shot of %L"), QString("Shot of [1] a.jpg, [2] b.jpg"));
    EXPECT_EQ(resultDescription({ "/p/shot.tif-bvpx" }, "%L"), QString("shot.tif"));
}
