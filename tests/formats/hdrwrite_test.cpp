// The temporary files of the writers: a short hidden name of its own beside
// the target, so any name the file system takes saves (255 bytes), the usual
// modes, and nothing left behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/test_util.h"
#include "formats/exif.h"
#include "formats/hdr_test_support.h"
#include "formats/hdrwrite.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/jpeg2000.h"
#include "formats/openexr.h"
#include "formats/rgbe.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"

namespace {

// A name of exactly `bytes` bytes ending in ext, with multi-byte characters
// where a temporary name cuts it.
QString nameOfBytes(int bytes, const QString& ext)
{
    // Single-byte 'x' padding lets the total reach the requested byte count exactly, as long as
    // prefix and extension are shorter.
    QString stem = QString::fromUtf8("\xc3\xa9t\xc3\xa9-") + QString(20, QChar(0x65e5));
    while (stem.toUtf8().size() + ext.toUtf8().size() < bytes)
        stem += 'x';
    return stem + ext;
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    // The permission bits including the set-id and sticky bits, or 0 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the process umask for its lifetime and restores the previous one on destruction.
struct umaskScope {
    explicit umaskScope(mode_t m) : old(::umask(m)) {}
    ~umaskScope() { ::umask(old); }
    mode_t old;
};

} // namespace

TEST(TemporaryBeside, ShortHiddenUniqueNamesThatKeepTheExtension)
{
    QTemporaryDir dir;
    const struct {
        QString target, start, ext;
    } cases[] = {
        {"r.jpg", ".r.brivalo-tmp-", ".jpg"},
        {"r.tar.gz", ".r.tar.brivalo-tmp-", ".gz"},
        {".hidden.tif", ".hidden.brivalo-tmp-", ".tif"},
        {"noext", ".noext.brivalo-tmp-", ""},
        {"r." + QString(17, 'e'), ".r." + QString(17, 'e') + ".brivalo-tmp-", ""}, // too long to be an extension
        {nameOfBytes(255, ".jp2"),
         QString::fromUtf8(".\xc3\xa9t\xc3\xa9-") + QString(8, QChar(0x65e5)) + ".brivalo-tmp-", ".jp2"},
    };
    // Each expected name is a dot, the target's stem, a fixed marker, six varying characters and
    // the extension: only the last suffix counts, a leading dot is not doubled, a 17-character
    // suffix stays in the stem, and a long stem keeps only its first characters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        QSet<QString> seen;
        for (int i = 0; i < 20; ++i) {
            // Twenty calls per target; each creates its file, so a repeated name would leave fewer
            // than 20 entries in seen.
            const QString t = makeTemporaryBeside(dir.filePath(c.target));
            ASSERT_FALSE(t.isEmpty());
            const QString name = QFileInfo(t).fileName();
            EXPECT_EQ(QFileInfo(t).absolutePath(), dir.path());
            EXPECT_TRUE(name.startsWith(c.start)) << name.toStdString();
            EXPECT_TRUE(name.endsWith(c.ext)) << name.toStdString();
            EXPECT_EQ(name.size(), c.start.size() + 6 + c.ext.size()) << name.toStdString();
            // Room for ExifTool's "<name>_exiftool_tmp" whatever the target.
            EXPECT_LE(QFile::encodeName(name).size() + 13, 100);
            // The temporary file exists and is empty once the call returns.
            EXPECT_EQ(QFileInfo(t).size(), 0);
            seen.insert(t);
        }
        EXPECT_EQ(seen.size(), 20);
    }
    // No folder to create it in: nothing, and errno says why.
    QString t;
    const int fd = createTemporaryBeside(dir.filePath("none/r.jpg"), &t);
    // errno is copied at once, before the next call can change it.
    const int error = errno;
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(makeTemporaryBeside(dir.filePath("none/r.jpg")).isEmpty());
}

// Every writer saves a 255-byte name that reads back, leaves no other file,
// gives a new file 0666 less the umask and keeps a replaced file's mode.
TEST(TemporaryBeside, EveryWriterSavesTheLongestNameWithTheUsualModes)
{
    QTemporaryDir dir;
    const int w = 24, h = 16;
    std::vector<float> floats(size_t(w) * h * 3);
    std::vector<uint16_t> words(floats.size());
    // Floats stay in a small positive range and words wrap through many 16-bit values, giving the
    // writers varied data.
    for (size_t i = 0; i < floats.size(); ++i) {
        floats[i] = float(i % 97) + 0.5f;
        words[i] = uint16_t(i * 331);
    }
    imageSaver saver;
    imageLoader loader;
    const struct {
        const char* ext;
        std::function<bool(const QString&)> write, read;
    } writers[] = {
        {".hdr",
         [&](const QString& p) {
             // The writers and loaders report success as 1.
             return saveRadianceRGBE(&saver, p, nullptr, w, h, floats.data(), 0.0, 97.0, false, nullptr) == 1;
         },
         [&](const QString& p) {
             std::vector<float> back(floats.size());
             float lo = 0, hi = 0;
             // The float formats are only checked for loading; their values are not compared.
             return loadRadianceRGBE(&loader, p, w, h, back.data(), &lo, &hi) == 1;
         }},
        {".exr",
         [&](const QString& p) {
             return saveOpenEXR(&saver, p, nullptr, w, h, floats.data(), 0.0, 97.0, false, nullptr) == 1;
         },
         [&](const QString& p) {
             std::vector<float> back(floats.size());
             float lo = 0, hi = 0;
             return loadOpenEXR(&loader, p, w, h, back.data(), &lo, &hi) == 1;
         }},
        {".tif",
         [&](const QString& p) {
             return saveTIFF(&saver, p, nullptr, words.data(), w, h, 0, 1, 2, 1, 300, false, 0) == 1;
         },
         [&](const QString& p) {
             std::vector<uint16_t> back(words.size());
             exifInfo_t info{};
             // The 16-bit TIFF must read back sample for sample.
             return loadTIFF(&loader, p, back.data(), nullptr, nullptr, nullptr, &info, 0, 0, false) == 1 &&
                    back == words;
         }},
        {".jp2",
         [&](const QString& p) { return saveJPEG2000(&saver, p, words.data(), w, h, 2, 100, QString()) == 1; },
         [&](const QString& p) {
             std::vector<uint16_t> back(words.size());
             // Both JPEG 2000 targets call the same writer with the same arguments and expect
             // different leading bytes, so the extension selects the file layout.
             return loadJPEG2000(&loader, p, 0, back.data(), nullptr, 0, 0) == 1 && back == words &&
                    testutil::readFile(p).startsWith(QByteArray("\0\0\0\x0cjP  ", 8));
         }},
        {".j2k",
         [&](const QString& p) { return saveJPEG2000(&saver, p, words.data(), w, h, 2, 100, QString()) == 1; },
         [&](const QString& p) { return testutil::readFile(p).startsWith(QByteArray("\xff\x4f\xff\x51", 4)); }},
    };
    // Umask 027 makes a new file 0666 & ~027 = 0640.
    umaskScope scope(027);
    for (const auto& c : writers) {
        SCOPED_TRACE(c.ext);
        const QString name = nameOfBytes(255, c.ext);
        ASSERT_EQ(QFile::encodeName(name).size(), 255);
        const QString target = dir.filePath(name);
        ASSERT_TRUE(c.write(target));
        EXPECT_TRUE(c.read(target));
        EXPECT_EQ(hdrtest::strayFiles(dir.path(), {name}), QStringList());
        EXPECT_EQ(modeOf(target), 0640u);
        // A mode set by hand must survive a rewrite, showing a replaced file keeps its mode.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0604), 0);
        ASSERT_TRUE(c.write(target));
        EXPECT_EQ(modeOf(target), 0604u);
        EXPECT_EQ(hdrtest::strayFiles(dir.path(), {name}), QStringList());
        // A name one byte too long fails cleanly.
        EXPECT_FALSE(c.write(dir.filePath(nameOfBytes(256, c.ext))));
        EXPECT_EQ(hdrtest::strayFiles(dir.path(), {name}), QStringList());
        // Removed so the next writer's stray-file check sees only its own target.
        QFile::remove(target);
    }
}
