/*
 * Checks the value behaviour of imageInfo_t, the per-photo record. It covers the defaults of a
 * fresh record and what a copy and a move do with its strings, string list and raw pointers. It
 * also covers how std::sort over a QList of records keeps each photo's fields together, and the
 * ghostMaskCode mapping. Buffers are stack arrays and a real temporary file, so any attempt by a
 * record to free or delete them would show as a crash or a missing file.
 */
#include <gtest/gtest.h>

#include <QList>
#include <QTemporaryFile>

#include <algorithm>
#include <utility>

#include "core/imageinfo.h"

TEST(ImageInfo, NewRecordIsEmpty)
{
    const imageInfo_t r;
    EXPECT_EQ(r.id, -1);
    EXPECT_EQ(r.resizeFactor, 0);
    EXPECT_FALSE(r.inUse);
    EXPECT_EQ(r.format, 0);
    EXPECT_TRUE(r.path.isEmpty());
    EXPECT_TRUE(r.rawArgs.isEmpty());
    EXPECT_TRUE(r.projectData.projectFile.isEmpty());
    EXPECT_EQ(r.projectData.index, 0);
    EXPECT_EQ(r.exif.iso, 0);
    EXPECT_EQ(r.exif.stripOffsets, nullptr);
    // Absent, not "present and not True".
    EXPECT_EQ(r.toolInfo.alreadyApplied, -1);
    EXPECT_EQ(r.toolInfo.distortionApplied, -1);
    EXPECT_EQ(r.toolInfo.lateralCaApplied, -1);
    EXPECT_EQ(r.toolInfo.vignetteApplied, -1);
    EXPECT_EQ(r.toolInfo.isoValue, 0.0);
    EXPECT_EQ(r.preview16, nullptr);
    EXPECT_EQ(r.mergeBuffer, nullptr);
    EXPECT_EQ(r.thumbnail, nullptr);
    // Every temporary file slot starts null.
    for (QTemporaryFile* f : r.tempFiles)
        EXPECT_EQ(f, nullptr);
    // Every histogram pointer starts null.
    for (uint8_t* h : r.histograms)
        EXPECT_EQ(h, nullptr);
    // The colour starts invalid, so no colour has been assigned yet.
    EXPECT_FALSE(r.color.isValid());
}

TEST(ImageInfo, CopySharesStringsAndBuffersAndFreesNothing)
{
    // Stack memory and a real file: freeing or deleting either on the copy's
    // destruction would crash or remove the file.
    uint16_t preview[12] = {};
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const QString fileName = file.fileName(); // gives the file its name on disk
    imageInfo_t a;
    a.id = 7;
    a.path = "/photos/a.jpg";
    a.profilePath = "/session/~profile7.icc";
    a.projectData.projectFile = "/p/x.bvpx";
    a.projectData.header.width = 640;
    a.rawArgs = QStringList{ "-h", "-w" };
    a.preview16 = preview;
    a.tempFiles[0] = &file;
    {
        // The copy lives in its own scope so its destructor runs before the checks that follow.
        const imageInfo_t b(a);
        // Equal constData pointers show that the copy shares the string storage instead of
        // duplicating it.
        EXPECT_EQ(b.path.constData(), a.path.constData());
        EXPECT_EQ(b.profilePath.constData(), a.profilePath.constData());
        EXPECT_EQ(b.projectData.projectFile.constData(), a.projectData.projectFile.constData());
        EXPECT_EQ(b.rawArgs, a.rawArgs);
        EXPECT_EQ(b.projectData.header.width, 640);
        EXPECT_EQ(b.preview16, preview);
        EXPECT_EQ(b.tempFiles[0], &file);
    }
    // The file must survive the copy's destruction.
    EXPECT_TRUE(QFile::exists(fileName));
    EXPECT_EQ(a.path, "/photos/a.jpg");
    // Cleared so that a no longer holds the stack file's address when both leave scope.
    a.tempFiles[0] = nullptr;
}

TEST(ImageInfo, MoveExchangesStringsTakesListKeepsPointers)
{
    uint16_t pa[3] = {}, pb[3] = {};
    imageInfo_t a, b;
    a.id = 1;
    a.path = "a";
    a.profilePath = "pa";
    a.projectData.projectFile = "fa";
    a.rawArgs = QStringList{ "-a" };
    a.preview16 = pa;
    b.id = 2;
    b.path = "b";
    b.profilePath = "pb";
    b.projectData.projectFile = "fb";
    b.rawArgs = QStringList{ "-b1", "-b2" };
    b.preview16 = pb;

    // After the move, a holds every one of b's values.
    a = std::move(b);
    EXPECT_EQ(a.id, 2);
    EXPECT_EQ(a.path, "b");
    EXPECT_EQ(a.profilePath, "pb");
    EXPECT_EQ(a.projectData.projectFile, "fb");
    EXPECT_EQ(a.rawArgs, (QStringList{ "-b1", "-b2" }));
    EXPECT_EQ(a.preview16, pb);
    // The source gets the target's strings, loses its list, keeps its pointers.
    EXPECT_EQ(b.path, "a");
    EXPECT_EQ(b.profilePath, "pa");
    EXPECT_EQ(b.projectData.projectFile, "fa");
    EXPECT_TRUE(b.rawArgs.isEmpty());
    EXPECT_EQ(b.preview16, pb);
}

TEST(ImageInfo, SwappingRecordsKeepsBuffersWithTheirPhoto)
{
    uint16_t pa[3] = {}, pb[3] = {};
    QList<imageInfo_t> list;
    imageInfo_t r;
    r.id = 1;
    r.path = "one";
    r.ev = 2.0;
    r.preview16 = pa;
    r.rawArgs = QStringList{ "-one" };
    list.append(r);
    r.id = 2;
    r.path = "two";
    r.ev = -1.0;
    r.preview16 = pb;
    r.rawArgs = QStringList{ "-two" };
    list.append(r);

    // Sorting by ev swaps the two records: photo 2 (ev -1) comes first. Every field, including the
    // preview pointer and the argument list, must travel with its record.
    std::sort(list.begin(), list.end(), [](const imageInfo_t& x, const imageInfo_t& y) { return x.ev < y.ev; });
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, 2);
    EXPECT_EQ(list[0].path, "two");
    EXPECT_EQ(list[0].preview16, pb);
    EXPECT_EQ(list[0].rawArgs, QStringList{ "-two" });
    EXPECT_EQ(list[1].id, 1);
    EXPECT_EQ(list[1].path, "one");
    EXPECT_EQ(list[1].preview16, pa);
    EXPECT_EQ(list[1].rawArgs, QStringList{ "-one" });
}

TEST(ImageInfo, GhostMaskCode)
{
    const struct {
        int id, code;
    } rows[] = { { 0, 1 }, { 1, 2 }, { 199, 200 }, { 200, 1 }, { 399, 200 } };
    for (const auto& row : rows) {
        imageInfo_t r;
        r.id = row.id;
        EXPECT_EQ(r.ghostMaskCode(), row.code) << row.id;
    }
}
