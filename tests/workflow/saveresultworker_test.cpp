// The result writer: the 16-to-8-bit rule, resizing, resolution, the files of
// each format, and the replace that never loses an existing result.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "common/test_util.h"
#include "core/project_fixture.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/tiffreader.h"
#include "workflow/saveresultworker.h"

namespace {

// loadFromData detects the format from the bytes and leaves a null image on failure, which the
// callers check.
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
        // The hooks are cleared here so that a test failing midway still leaves real writing and
        // renaming for the tests after it.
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
        // A ramp of (i * 997) mod 65536 spreads the samples over the whole 16-bit range. For
        // example, i = 1 gives 997 and i = 66 gives 65802 - 65536 = 266.
        for (int i = 0; i < w * h * 3; ++i)
            px[i] = uint16_t((i * 997) % 65536);
        project->postProcessingActive = true;
        project->colorManagementActive = false;
    }

    // The worker writes a temporary file, and save() then replaces the target with it. The result
    // is false if either step fails. `fill` lets a test change the worker before the write.
    // tiffBitDepth 2 is what FilesOfEachFormat reads back as 16 bits per sample.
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
        // Because of the short-circuit, the replace is never tried after a failed write.
        return w.success && replaceWithTemporary(w.temporaryName, path);
    }

    // Every name in the folder, hidden ones included.
    QStringList names() const
    {
        // Hidden and system entries are listed too, so any leftover temporary file shows, whatever
        // its name.
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Name);
    }

    QTemporaryDir dir;
};

} // namespace

TEST(SaveResultEncoding, SixteenToEightBitsAndResolution)
{
    // The 8-bit value is the 16-bit one divided by 257, rounded down. So 65535 gives 255, 257
    // gives 1, 256 gives 0, 65534 gives 254 and 514 gives 2; plain shifting by 8 would instead
    // give 1 for 256.
    const uint16_t rgb[] = { 65535, 257, 256, 0, 65534, 514 };
    const QImage png = decode(encodeResultImage(rgb, 2, 1, 2, 100, 300, false, 0, 0, 1));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.pixel(0, 0), qRgb(255, 1, 0));
    EXPECT_EQ(png.pixel(1, 0), qRgb(0, 254, 2));
    // The 300 passed works out as dots per inch: 300 / 0.0254 = 11811.02, stored as 11811 per
    // metre.
    EXPECT_EQ(png.dotsPerMeterX(), 11811);
    EXPECT_EQ(png.dotsPerMeterY(), 11811);
}

TEST(SaveResultEncoding, JpegResizedToTheLongEdge)
{
    std::vector<uint16_t> rgb(size_t(4000) * 3000 * 3, 30000);
    // The long edge 4000 is brought to 1920, a factor of 0.48. Then 3000 × 0.48 = 1440, so the
    // aspect ratio is kept. QImageReader::size reads only the header, without decoding the whole
    // image.
    const QByteArray jpeg = encodeResultImage(rgb.data(), 4000, 3000, 0, 90, 300, true, 1920, 1440, 2);
    QBuffer buffer(const_cast<QByteArray*>(&jpeg));
    QImageReader reader(&buffer, "jpg");
    EXPECT_EQ(reader.size(), QSize(1920, 1440));
}

TEST_F(SaveWorkerTest, FilesOfEachFormat)
{
    makeResult(40, 30);
    const QString d = dir.path();
    // Format numbers here: 0 JPEG, 1 TIFF, 2 PNG, 3 JP2 and 4 J2K. All five go into one folder, so
    // the final names() check also shows that no temporary file was left.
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
    // The 16-bit TIFF is read back and compared byte for byte with the source. That is 40 × 30 × 3
    // = 3600 samples, or 7200 bytes.
    ASSERT_EQ(loadTIFF(&loader, d + "/r.tif", back.data(), nullptr, nullptr, nullptr, &info, 0, 0, false), 1);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(std::memcmp(back.data(), project->image16.levels[0].data, back.size() * 2), 0);
    EXPECT_EQ(names(), QStringList({ "r.j2k", "r.jp2", "r.jpg", "r.png", "r.tif" }));
}

TEST_F(SaveWorkerTest, AFailedWriteOrRenameKeepsTheOldResult)
{
    makeResult(16, 16);
    const QString target = dir.path() + "/out.jpg";
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the earlier result");
    old.close();

    // First the write itself fails through the hook, then the final rename does. In both cases
    // save() returns false, the target keeps its earlier bytes, and nothing else is left in the
    // folder.
    saveResultWorker::setWriteHookForTests([](const QString&) { return false; });
    EXPECT_FALSE(save(target, 0));
    saveResultWorker::setWriteHookForTests({});
    setReplaceRenameForTests([](const QString&, const QString&) { return false; });
    EXPECT_FALSE(save(target, 0));
    setReplaceRenameForTests({});
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("the earlier result"));
    EXPECT_EQ(names(), QStringList{ "out.jpg" });
}

// A link put in place of the temporary file while the writer runs is
// replaced, never followed; a file named "<target>~" is no temporary name
// of the writer and is left alone.
TEST_F(SaveWorkerTest, APlantedLinkIsReplacedNotFollowed)
{
    makeResult(16, 16);
    const QString victim = dir.path() + "/victim.txt";
    ASSERT_TRUE(testutil::writeFile(victim, "keep me"));
    ASSERT_TRUE(QFile::link(victim, dir.path() + "/out.jpg~"));
    // The hook gets the temporary path, deletes that file and puts a link to victim.txt there,
    // then returns true so the save goes on.
    saveResultWorker::setWriteHookForTests([&](const QString& temporary) {
        return QFile::remove(temporary) && QFile::link(victim, temporary);
    });
    ASSERT_TRUE(save(dir.path() + "/out.jpg", 0));
    ASSERT_TRUE(save(dir.path() + "/out.tif", 1));
    EXPECT_EQ(testutil::readFile(victim), QByteArray("keep me"));
    EXPECT_EQ(QImage(dir.path() + "/out.jpg").size(), QSize(16, 16));
    EXPECT_TRUE(testutil::readFile(dir.path() + "/out.tif").startsWith("II*"));
    EXPECT_FALSE(QFileInfo(dir.path() + "/out.jpg").isSymLink());
    EXPECT_FALSE(QFileInfo(dir.path() + "/out.tif").isSymLink());
    EXPECT_EQ(names(), QStringList({ "out.jpg", "out.jpg~", "out.tif", "victim.txt" }));
}

// Any name the file system takes saves: a 255-byte name (its temporary
// name is a short one of its own), in every format, with nothing left
// beside it. A new file gets 0666 less the umask; a replaced one keeps its
// mode.
TEST_F(SaveWorkerTest, LongNamesSaveAndModesFollowTheUsualRules)
{
    makeResult(24, 16);
    // Multi-byte characters around the cut of the temporary name; 251 bytes.
    QString stem = QString::fromUtf8("\xc3\xa9t\xc3\xa9-") + QString(20, QChar(0x65e5));
    while (stem.toUtf8().size() < 251)
        stem += 'x';
    // With umask 027 a new file gets 0666 & ~027 = 0640. The destructor restores the old mask even
    // when an ASSERT leaves the test early.
    struct umaskScope {
        mode_t old = ::umask(027);
        ~umaskScope() { ::umask(old); }
    } scope;
    const struct {
        const char* ext;
        int format;
    } cases[] = { { ".jpg", 0 }, { ".tif", 1 }, { ".png", 2 }, { ".jp2", 3 }, { ".j2k", 4 } };
    for (const auto& c : cases) {
        const char* ext = c.ext;
        const int format = c.format;
        const QString name = stem + ext;
        // Every extension is 4 bytes, so each name is exactly 255 bytes.
        ASSERT_EQ(QFile::encodeName(name).size(), 255);
        const QString target = dir.path() + "/" + name;
        SCOPED_TRACE(ext);
        ASSERT_TRUE(save(target, format));
        EXPECT_GT(QFileInfo(target).size(), 100);
        EXPECT_EQ(names(), QStringList{ name });
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        // 0604 is a mode that umask 027 could never produce. So if it survives the second save,
        // the replaced file kept its mode rather than getting the new-file default.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0604), 0);
        ASSERT_TRUE(save(target, format));
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        // The file is removed so the next format starts from an empty folder, and names() lists
        // only its own file.
        QFile::remove(target);
    }
}
