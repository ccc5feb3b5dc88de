/*
 * Checks listPresetFiles and listLutFiles on temporary folder trees. The results show which names
 * are listed (only the matching extension, in any case), how deep each walk goes, that the output
 * list is replaced, and how the caps of 512 presets and 1024 LUTs choose what to keep. touch
 * creates each file with its parent folders and one byte of content.
 */
#include <gtest/gtest.h>

#include "app/listings.h"
#include "common/test_util.h"

#include <QTemporaryDir>

namespace {

void touch(const QString& path)
{
    // The ASSERT only returns from touch, so a failed write is reported while the test keeps
    // going.
    ASSERT_TRUE(testutil::writeFile(path, QByteArray("x")));
}

} // namespace

TEST(PresetListing, SubFoldersFlatAndFilter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString p = dir.path();
    touch(p + "/b.bvsx");
    touch(p + "/A.bvsx");
    touch(p + "/x/c.bvsx");
    touch(p + "/x/d.txt");
    touch(p + "/x/deeper/e.bvsx");
    touch(p + "/notes.txt");
    touch(p + "/Loud.BVSX");
    touch(p + "/presets.bvsx.d/f.bvsx");

    // The list is seeded with "stale" to show that the call replaces its contents instead of
    // appending.
    QStringList result = {"stale"};
    listPresetFiles(false, QDir(p), result);
    // The walk goes one folder down, so "x/deeper/e.bvsx" is left out. A folder ending in
    // ".bvsx.d" is walked like any other. Code-unit order puts "A" and "L" before "b".
    EXPECT_EQ(result, QStringList({"A.bvsx", "Loud.BVSX", "b.bvsx", "presets.bvsx.d/f.bvsx", "x/c.bvsx"}));

    listPresetFiles(true, QDir(p), result);
    // With flat set, only the top folder's presets are listed.
    EXPECT_EQ(result, QStringList({"A.bvsx", "Loud.BVSX", "b.bvsx"}));

    // A missing folder empties the list in both modes.
    listPresetFiles(false, QDir(p + "/missing"), result);
    EXPECT_TRUE(result.isEmpty());
    result = QStringList{"stale"};
    listPresetFiles(true, QDir(p + "/missing"), result);
    EXPECT_TRUE(result.isEmpty());
}

TEST(PresetListing, CapKeepsFolderOrderAndReturnsCaseSensitiveOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Upper-case "P" names sort after "o..." ignoring case but before every
    // small letter by code units.
    for (int i = 0; i < 300; ++i)
        touch(dir.filePath(QString("o%1.bvsx").arg(i, 3, 10, QChar('0'))));
    for (int i = 0; i < 300; ++i)
        touch(dir.filePath(QString("P%1.bvsx").arg(i, 3, 10, QChar('0'))));

    for (bool flat : {false, true}) {
        QStringList result;
        listPresetFiles(flat, QDir(dir.path()), result);
        // The 600 names are ordered ignoring case, so the 300 "o" names come before the "P" names;
        // the cap of 512 keeps 212 "P" names. Code-unit order then moves those 212 to indices 0 to
        // 211.
        ASSERT_EQ(result.size(), 512);
        // The cap dropped the last 88 "P" names; "P" sorts first on return.
        EXPECT_EQ(result.first(), "P000.bvsx");
        EXPECT_EQ(result[211], "P211.bvsx");
        EXPECT_EQ(result[212], "o000.bvsx");
        EXPECT_EQ(result.last(), "o299.bvsx");
    }
}

// The user's last-used settings file is listed beside the presets without
// taking the place of one: a full library keeps all its 512 presets.
TEST(PresetListing, CapCountsPresetsNotTheLastUsedFile)
{
    const struct {
        int presets;
        bool lastUsed;
        int listed;
    } rows[] = {{511, true, 512}, {512, true, 513}, {513, true, 513}, {513, false, 512}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.presets) + (row.lastUsed ? " with" : " without") + " the last-used file");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Names after "___last" in the folder's order, half in a group.
        for (int i = 0; i < row.presets; ++i)
            touch(dir.filePath(QString(i % 2 ? "g/u%1.bvsx" : "u%1.bvsx").arg(i, 3, 10, QChar('0'))));
        if (row.lastUsed)
            touch(dir.filePath("___last.bvsx"));
        QStringList result;
        listPresetFiles(false, QDir(dir.path()), result);
        EXPECT_EQ(result.size(), row.listed);
        EXPECT_EQ(result.contains("___last.bvsx"), row.lastUsed);
        // "g/" sorts before "u" ignoring case, so the cut falls on the last top-level name: with
        // 513 presets "u512" goes and "g/u511" stays.
        EXPECT_EQ(result.contains("u510.bvsx"), true);
        EXPECT_EQ(result.contains("g/u511.bvsx"), row.presets > 511);
        EXPECT_FALSE(result.contains("u512.bvsx"));
    }
}

TEST(LutListing, SubFoldersCapAndCapitals)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    touch(dir.filePath("Look.CUBE"));
    touch(dir.filePath("film/warm.cube"));
    touch(dir.filePath("film/deep/cold.cube"));
    touch(dir.filePath("readme.txt"));
    QStringList result;
    listLutFiles(QDir(dir.path()), result);
    // The walk goes one folder down, so "film/deep/cold.cube" is left out; the ".CUBE" capitals
    // still match.
    EXPECT_EQ(result, QStringList({"Look.CUBE", "film/warm.cube"}));

    QTemporaryDir many;
    for (int i = 0; i < 1100; ++i)
        touch(many.filePath(QString("lut%1.cube").arg(i, 4, 10, QChar('0'))));
    listLutFiles(QDir(many.path()), result);
    // 1100 files are capped at 1024, keeping the first names in order, so the last kept is
    // "lut1023.cube"; reusing the list again shows it is replaced.
    ASSERT_EQ(result.size(), 1024);
    EXPECT_EQ(result.last(), "lut1023.cube");
}
