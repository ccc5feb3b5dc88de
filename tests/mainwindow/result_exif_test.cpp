// The metadata step of a save in the window, with the real ExifTool: a stale
// temporary file of the tool does not cost the result its metadata, and a
// write the tool refuses ends in the warning.
#include "result_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "common/test_util.h"
#include "core/project.h"
#include "workflow/saveresultworker.h"

namespace {

QString makeValue(const QString& file)
{
    const auto r = testutil::runProcess("/usr/bin/exiftool", {"-s3", "-Make", file});
    return QString::fromUtf8(r.out).trimmed();
}

class ResultExifTest : public ResultWindowTest {
protected:
    ResultExifTest() { transferExif = true; }

    // The photo is a real file with a maker the result must carry.
    void SetUp() override
    {
        ResultWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        const QString path = window->project->photos[0].path;
        QImage source(16, 8, QImage::Format_RGB32);
        source.fill(Qt::darkGreen);
        ASSERT_TRUE(source.save(path, "JPG"));
        testutil::runProcess("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Make=SourceMake", path});
        ASSERT_EQ(makeValue(path), "SourceMake");
    }

    bool waitForSave() { return ResultWindowTest::waitForSave(60000); }
};

} // namespace

TEST_F(ResultExifTest, AStaleToolFileIsClearedAndARefusalWarns)
{
    // A file of the tool's temporary name (as a write cut short leaves it):
    // removed, the metadata written.
    QString toolFile;
    saveResultWorker::setWriteHookForTests([&](const QString& temporary) {
        toolFile = temporary + "_exiftool_tmp";
        return testutil::writeFile(toolFile, "left over");
    });
    const QString target = dir.path() + "/out.jpg";
    window->saveResultSlot(false, nullptr, false, target, false, false);
    ASSERT_TRUE(waitForSave());
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(makeValue(target), "SourceMake");
    ASSERT_FALSE(toolFile.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(toolFile));

    // A folder of that name stays; the result is saved without metadata,
    // and the user is told.
    saveResultWorker::setWriteHookForTests([&](const QString& temporary) {
        toolFile = temporary + "_exiftool_tmp";
        return QDir().mkpath(toolFile + "/inside");
    });
    const QString second = dir.path() + "/second.jpg";
    window->saveResultSlot(false, nullptr, false, second, false, false);
    ASSERT_TRUE(waitForSave());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, int(styledMessageBox::Warning));
    EXPECT_EQ(boxes[0].text, "EXIF transfer failed.");
    EXPECT_EQ(boxes[0].identifier, "{8D2E1A9C-536E-473F-83A9-D5BAF153F693}");
    EXPECT_EQ(QImage(second).size(), QSize(64, 48));
    EXPECT_EQ(makeValue(second), "");
    EXPECT_TRUE(QFileInfo(toolFile).isDir());
    EXPECT_TRUE(window->resultSaved);
}
