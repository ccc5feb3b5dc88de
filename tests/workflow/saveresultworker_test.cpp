// The result writer: the 16-to-8-bit rule, resizing, resolution, the files of
// each format, and the replace that never loses an existing result.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

#include "core/project_fixture.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/tiffreader.h"
#include "workflow/saveresultworker.h"

namespace {

QImage decode(const QByteArray& bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

class SaveWorkerTest : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        project = std::make_unique<processingProject>(services());
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        saveResultWorker::setWriteHookForTests({});
        setReplaceRenameForTests({});
        ProjectFixture::TearDown();
    }

    // A post-processed result (no tone mapping needed) of w x h with a ramp.
    void makeResult(int w, int h)
    {
        project->width = w;
        project->height = h;
        ASSERT_TRUE(allocPyramid(&project->image16, w, h, 1, pyramidTypeU16, 3));
        auto* px = static_cast<uint16_t*>(project->image16.levels[0].data);
        for (int i = 0; i < w * h * 3; ++i)
            px[i] = uint16_t((i * 997) % 65536);
        project->postProcessingActive = true;
        project->colorManagementActive = false;
    }

    bool save(const QString& path, int format, std::function<void(saveResultWorker&)> fill = {})
    {
        saveResultWorker w;
        w.project = project.get();
        w.fileName = path;
        w.format = format;
        w.tiffBitDepth = 2;
        w.jpeg2000BitDepth = 1;
        if (fill)
            fill(w);
        w.doSaveResult();
        return w.success && replaceWithTemporary(path);
    }

    QTemporaryDir dir;
};

} // namespace

TEST(SaveResultEncoding, SixteenToEightBitsAndResolution)
{
    const uint16_t rgb[] = { 65535, 257, 256, 0, 65534, 514 };
    const QImage png = decode(encodeResultImage(rgb, 2, 1, 2, 100, 300, false, 0, 0, 1));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.pixel(0, 0), qRgb(255, 1, 0));
    EXPECT_EQ(png.pixel(1, 0), qRgb(0, 254, 2));
    EXPECT_EQ(png.dotsPerMeterX(), 11811);
    EXPECT_EQ(png.dotsPerMeterY(), 11811);
}

TEST(SaveResultEncoding, JpegResizedToTheLongEdge)
{
    std::vector<uint16_t> rgb(size_t(4000) * 3000 * 3, 30000);
    const QByteArray jpeg = encodeResultImage(rgb.data(), 4000, 3000, 0, 90, 300, true, 1920, 1440, 2);
    QBuffer buffer(const_cast<QByteArray*>(&jpeg));
    QImageReader reader(&buffer, "jpg");
    EXPECT_EQ(reader.size(), QSize(1920, 1440));
}

TEST_F(SaveWorkerTest, FilesOfEachFormat)
{
    makeResult(40, 30);
    const QString d = dir.path();
    ASSERT_TRUE(save(d + "/r.jp2", 3));
    ASSERT_TRUE(save(d + "/r.j2k", 4));
    ASSERT_TRUE(save(d + "/r.tif", 1));
    ASSERT_TRUE(save(d + "/r.png", 2));
    ASSERT_TRUE(save(d + "/r.jpg", 0));
    auto head = [](const QString& p, int n) {
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        return f.read(n);
    };
    EXPECT_EQ(head(d + "/r.jp2", 12), QByteArray::fromHex("0000000c6a5020200d0a870a"));
    EXPECT_EQ(head(d + "/r.j2k", 4), QByteArray::fromHex("ff4fff51"));
    EXPECT_EQ(QImage(d + "/r.png").size(), QSize(40, 30));
    EXPECT_EQ(QImage(d + "/r.jpg").size(), QSize(40, 30));
    imageLoader loader;
    exifInfo_t info{};
    std::vector<uint16_t> back(40 * 30 * 3);
    ASSERT_EQ(loadTIFF(&loader, d + "/r.tif", back.data(), nullptr, nullptr, nullptr, &info, 0, 0, false), 1);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(std::memcmp(back.data(), project->image16.levels[0].data, back.size() * 2), 0);
    for (const char* name : { "r.jp2~", "r.j2k~", "r.tif~", "r.png~", "r.jpg~" })
        EXPECT_FALSE(QFile::exists(d + "/" + name)) << name;
}

TEST_F(SaveWorkerTest, AFailedWriteOrRenameKeepsTheOldResult)
{
    makeResult(16, 16);
    const QString target = dir.path() + "/out.jpg";
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the earlier result");
    old.close();

    saveResultWorker::setWriteHookForTests([](const QString&) { return false; });
    EXPECT_FALSE(save(target, 0));
    saveResultWorker::setWriteHookForTests({});
    setReplaceRenameForTests([](const QString&, const QString&) { return false; });
    EXPECT_FALSE(save(target, 0));
    setReplaceRenameForTests({});
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("the earlier result"));
    EXPECT_FALSE(QFile::exists(target + "~"));
}

TEST_F(SaveWorkerTest, APlantedLinkIsReplacedNotFollowed)
{
    makeResult(16, 16);
    const QString victim = dir.path() + "/victim.txt";
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep me");
    v.close();
    const QString target = dir.path() + "/out.jpg";
    ASSERT_TRUE(QFile::link(victim, target + "~"));
    ASSERT_TRUE(save(target, 0));
    QFile check(victim);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("keep me"));
    EXPECT_EQ(QImage(target).size(), QSize(16, 16));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
}
