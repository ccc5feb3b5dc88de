// The metadata step of a save in the window, with the real ExifTool: a stale
// temporary file of the tool does not cost the result its metadata, and a
// write the tool refuses ends in the warning.
#include "window_fixture.h"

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

class ResultExifTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        options->savingResultTransferExif = true;
        options->newProjectShowFileOpen = false;
        makeWindow();
        processingProject* p = window->project;
        p->width = 64;
        p->height = 48;
        ASSERT_TRUE(allocPyramid(&p->image16, 64, 48, 1, pyramidTypeU16, 3));
        auto* px = static_cast<uint16_t*>(p->image16.levels[0].data);
        for (int i = 0; i < 64 * 48 * 3; ++i)
            px[i] = uint16_t(i * 31);
        p->postProcessingActive = true;
        p->tmBuffersReady = true;
        imageInfo_t photo;
        photo.path = dir.path() + "/photo.jpg";
        photo.inUse = true;
        p->photos.append(photo);
        QImage source(16, 8, QImage::Format_RGB32);
        source.fill(Qt::darkGreen);
        ASSERT_TRUE(source.save(photo.path, "JPG"));
        testutil::runProcess("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Make=SourceMake", photo.path});
        ASSERT_EQ(makeValue(photo.path), "SourceMake");
    }

    bool waitForSave()
    {
        return waitFor([this]() { return window->resultSaveWorker == nullptr; }, 60000);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ResultExifTest, AStaleToolFileIsClearedAndARefusalWarns)
{
    // A file left by an interrupted save: removed, the metadata written.
    const QString target = dir.path() + "/out.jpg";
    ASSERT_TRUE(testutil::writeFile(target + "~_exiftool_tmp", "left over"));
    window->saveResultSlot(false, nullptr, false, target, false, false);
    ASSERT_TRUE(waitForSave());
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(makeValue(target), "SourceMake");
    EXPECT_FALSE(QFileInfo::exists(target + "~_exiftool_tmp"));

    // A folder of that name stays; the result is saved without metadata,
    // and the user is told.
    const QString second = dir.path() + "/second.jpg";
    ASSERT_TRUE(QDir().mkpath(second + "~_exiftool_tmp"));
    window->saveResultSlot(false, nullptr, false, second, false, false);
    ASSERT_TRUE(waitForSave());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, int(styledMessageBox::Warning));
    EXPECT_EQ(boxes[0].text, "EXIF transfer failed.");
    EXPECT_EQ(boxes[0].identifier, "{8D2E1A9C-536E-473F-83A9-D5BAF153F693}");
    EXPECT_EQ(QImage(second).size(), QSize(64, 48));
    EXPECT_EQ(makeValue(second), "");
    EXPECT_TRUE(QFileInfo(second + "~_exiftool_tmp").isDir());
    EXPECT_TRUE(window->resultSaved);
}
