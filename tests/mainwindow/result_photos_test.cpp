// Saving a result made from real tagged photos: what the metadata step
// embeds or leaves out, and when the pixels are converted.
#include "mainwindow/photos_fixture.h"

#include <QDir>
#include <QMap>

#include <cstring>

#include "core/color/colormanagement.h"
#include "formats/exif.h"
#include "formats/tiffreader.h"

namespace {

// exiftool -s of a file: tag name -> value.
QMap<QString, QString> readTags(const QString& path)
{
    const testutil::processResult_t r =
        testutil::runProcess(QStandardPaths::findExecutable("exiftool"), {"-s", path});
    QMap<QString, QString> tags;
    for (const QString& line : QString::fromUtf8(r.out).split('\n')) {
        const int colon = line.indexOf(": ");
        if (colon > 0)
            tags.insert(line.left(colon).trimmed(), line.mid(colon + 2).trimmed());
    }
    return tags;
}

class SaveFromPhotosTest : public PhotosTest {
protected:
    void SetUp() override
    {
        PhotosTest::SetUp();
        options->colorManagementEnabled = true;
        options->savingResultTiffBitDepth = 2;
        options->savingResultTiffCompression = 0;
    }
};

} // namespace

// Three photos in one colour space, saved as 16-bit TIFF: "Transfer EXIF"
// off embeds no profile yet converts; "Leave as it is" embeds the photos'
// own profile; colour management off converts and embeds nothing.
TEST_F(SaveFromPhotosTest, ProfileAndConversionFollowTheChoices)
{
    const QString profile = builtinProfilePath("AppleRGB.icc");
    const QString profileName = readTags(profile).value("ProfileDescription");
    ASSERT_FALSE(profileName.isEmpty());
    QStringList paths;
    const char* times[] = {"1/400", "1/100", "1/25"};
    for (int i = 0; i < 3; ++i) {
        paths << jpeg(QString("p%1.jpg").arg(i), 96, 64, 30 + 70 * i);
        tag(paths.last(), shotTags(times[i]) + QStringList({"-ICC_Profile<=" + profile}));
    }
    mainWindow* w = makeWindow();
    ASSERT_TRUE(addAndWait(paths));
    processingProject* p = w->project;
    ASSERT_TRUE(p->colorManagementActive);
    ASSERT_EQ(p->referencePhoto, 1);

    // A finished (filtered) result: written as it stands.
    const int W = p->width, H = p->height;
    ASSERT_NE(p->image16.levels, nullptr);
    auto* px = static_cast<uint16_t*>(p->image16.levels[0].data);
    for (size_t i = 0; i < size_t(W) * H * 3; ++i)
        px[i] = uint16_t(4000 + (i * 211) % 50000);
    p->postProcessingActive = true;
    p->tmBuffersReady = true;

    const struct {
        const char* name;
        bool transferExif, managed;
        int convertTo;
        bool profileEmbedded, converted;
    } rows[] = {
        {"exif off", false, true, 2, false, true},
        {"leave as it is", true, true, 0, true, false},
        {"colour management off", true, false, 2, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        options->savingResultTransferExif = r.transferExif;
        options->colorManagementEnabled = r.managed;
        options->savingResultConvertTo = r.convertTo;
        const QString target = files.filePath(QString(r.name).replace(' ', '_') + ".tif");
        boxes.clear();
        w->saveResultSlot(false, nullptr, false, target, false, false);
        ASSERT_TRUE(waitFor([w]() { return w->resultSaveWorker == nullptr; }, 60000));
        EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        EXPECT_TRUE(w->resultSaved);
        ASSERT_TRUE(QFile::exists(target));
        for (const QString& f : QDir(files.path()).entryList(QDir::Files | QDir::Hidden))
            EXPECT_FALSE(f.startsWith('.') || f.endsWith('~')) << f.toStdString(); // no temporary file left

        const QMap<QString, QString> tags = readTags(target);
        EXPECT_EQ(tags.value("ProfileDescription"), r.profileEmbedded ? profileName : QString());
        EXPECT_EQ(tags.value("Make"), r.transferExif ? QString("TestMaker") : QString());

        imageLoader loader;
        exifInfo_t info{};
        std::vector<uint16_t> back(size_t(W) * H * 3);
        ASSERT_EQ(loadTIFF(&loader, target, back.data(), nullptr, nullptr, nullptr, &info, 0, 0, false), 1);
        EXPECT_EQ(info.bitsPerSample, 16);
        EXPECT_EQ(std::memcmp(back.data(), px, back.size() * 2) != 0, r.converted);
    }
}
