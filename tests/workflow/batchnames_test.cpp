// Output names of batch tasks: the counter, overwriting, the preset part,
// the project beside the result, the HDR file's counter and outside text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "workflow/batchnames.h"

namespace {

class BatchNames : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void touch(const QString& name)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QString in(const QString& name) const { return QDir::cleanPath(dir.filePath(name)); }
    QTemporaryDir dir;
};

TEST_F(BatchNames, CounterStandsBeforeThePresetPartAndCountsProjects)
{
    touch("sunset.jpg");
    touch("sunset-Natural.jpg");
    touch("dusk.bvpx");
    struct row_t {
        QString task, suffix;
        int format;
        bool overwrite;
        QString result;
    } rows[] = {
        {"sunset", "", 0, false, "sunset_1.jpg"},
        {"sunset", "", 0, true, "sunset.jpg"},
        {"sunset", "-Natural", 0, false, "sunset_1-Natural.jpg"},
        {"sunset", "-Vivid", 0, false, "sunset-Vivid.jpg"},
        {"sunset", "", 1, false, "sunset.tif"},
        {"dusk", "", 0, false, "dusk_1.jpg"}, // the project name is taken
        {"dusk", "", 19, false, "dusk_1.jpg"},
        {"x", "", 3, false, "x.jp2"},
        {"x", "", 4, false, "x.j2k"},
        {"x", "", 2, false, "x.png"},
        {"x", "", 12, false, "x.png"},
        {"x", "", 20, false, "x.jpg"},
        {"a/b", "", 0, false, "a_b.jpg"},
        {"..", "", 0, false, "_.jpg"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE((r.task + r.suffix + QString::number(r.format)).toStdString());
        const batchOutputNames_t n = batchOutputNames(dir.path(), r.task, r.suffix, r.format, r.overwrite);
        EXPECT_EQ(n.result, in(r.result));
        EXPECT_EQ(n.project, in(r.result.left(r.result.lastIndexOf('.')) + ".bvpx"));
    }
    EXPECT_EQ(batchFormatExtension(21), QString());
}

TEST_F(BatchNames, TheHdrFileTakesTheResultsCounter)
{
    // A task of the same name ran before: its result and HDR file are there.
    touch("beach.jpg");
    touch("beach.exr");
    EXPECT_EQ(batchHdrFileName(dir.path(), "beach", ".exr", 0, false), in("beach_1.exr"));
    EXPECT_EQ(batchOutputNames(dir.path(), "beach", "", 0, false).result, in("beach_1.jpg"));
    // Only a result there: the HDR file still moves on with it.
    touch("dune.jpg");
    EXPECT_EQ(batchHdrFileName(dir.path(), "dune", ".hdr", 0, false), in("dune_1.hdr"));
    EXPECT_EQ(batchHdrFileName(dir.path(), "dune", ".hdr", 0, true), in("dune.hdr"));
    EXPECT_EQ(batchHdrFileName(dir.path(), "new", ".exr", 21, false), in("new.exr"));
}

} // namespace
