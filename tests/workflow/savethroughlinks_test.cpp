// Every writer that goes through a temporary file beside its target: saved
// onto a symbolic link (a chain, or a dangling one) it writes the file the
// link names and the link stays; under a file-size limit it fails with the
// reason, the old file intact and no temporary file left.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "app/filebeside.h"
#include "common/file_size_limit.h"
#include "common/small_file_system.h"
#include "common/test_util.h"
#include "core/project_fixture.h"
#include "core/rawbuffer.h"
#include "core/tonemap/tmsettings.h"
#include "formats/exiftool.h"
#include "formats/imagesaver.h"
#include "formats/openexr.h"
#include "formats/rgbe.h"
#include "formats/tiffwriter.h"
#include "hdr/ui/generatehdr.h"
#include "presets/projectio.h"
#include "presets/settingsfile.h"
#include "workflow/savepreprocessedworker.h"
#include "workflow/saveresultworker.h"

using testutil::readFile;
using testutil::writeFile;

namespace {

constexpr int W = 64;
constexpr int H = 64;

QStringList names(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class SaveThroughLinks : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        project = std::make_unique<processingProject>(services());
        ASSERT_TRUE(dir.isValid());
        project->width = W;
        project->height = H;
        ASSERT_TRUE(allocPyramid(&project->image16, W, H, 1, pyramidTypeU16, 3));
        auto* px = static_cast<uint16_t*>(project->image16.levels[0].data);
        for (int i = 0; i < W * H * 3; ++i)
            px[i] = uint16_t((i * 40503u) % 65536);
        project->postProcessingActive = true;
        project->colorManagementActive = false;
        hdr.resize(size_t(W) * H * 3);
        for (size_t i = 0; i < hdr.size(); ++i)
            hdr[i] = float((i * 7919) % 1000) / 100.0f;
        ASSERT_TRUE(allocPyramid(&mask, W, H, 1, pyramidTypeU8, 1));
        auto* m = static_cast<uint8_t*>(mask.levels[0].data);
        for (int i = 0; i < W * H; ++i)
            m[i] = uint8_t((i * 131) % 251);
    }
    void TearDown() override
    {
        freePyramid(&mask);
        ProjectFixture::TearDown();
    }

    // The result worker and the window's rename, as a save of the result
    // runs them; *reason gets what the failure message names.
    bool saveResult(const QString& path, int format, QString* reason)
    {
        saveResultWorker w;
        w.project = project.get();
        w.fileName = path;
        w.format = format;
        w.tiffBitDepth = 2;
        w.doSaveResult();
        if (!w.success) {
            *reason = w.failureReason;
            return false;
        }
        if (!replaceWithTemporary(w.temporaryName, path)) {
            *reason = saveFailureReason();
            return false;
        }
        return true;
    }

    struct writer_t {
        const char* what;
        const char* name;
        QByteArray magic;
        std::function<bool(const QString&, QString*)> write;
    };

    std::vector<writer_t> writers()
    {
        imageSaver* saver = &this->saver;
        const float* rgb = hdr.data();
        auto plain = [](std::function<bool(const QString&)> f) {
            return [f](const QString& path, QString* reason) {
                const bool ok = f(path);
                if (!ok)
                    *reason = saveFailureReason();
                return ok;
            };
        };
        auto result = [this](int format) {
            return [this, format](const QString& path, QString* reason) { return saveResult(path, format, reason); };
        };
        return {
            {"result JPEG", "r.jpg", QByteArray("\xff\xd8", 2), result(0)},
            {"result PNG", "r.png", QByteArray("\x89PNG"), result(2)},
            {"result TIFF", "r.tif", QByteArray("II*"), result(1)},
            {"result JPEG 2000", "r.jp2", QByteArray("\0\0\0\x0cjP", 6), result(3)},
            {"HDR RGBE", "h.hdr", QByteArray("#?"),
             plain([=](const QString& p) {
                 return saveRadianceRGBE(saver, p, nullptr, W, H, rgb, 0.0, 10.0, false, nullptr) == 1;
             })},
            {"HDR OpenEXR", "h.exr", QByteArray("\x76\x2f\x31\x01"),
             plain([=](const QString& p) {
                 return saveOpenEXR(saver, p, nullptr, W, H, rgb, 0.0, 10.0, false, nullptr) == 1;
             })},
            {"HDR TIFF", "h.tif", QByteArray("II*"),
             plain([=](const QString& p) {
                 return saveTIFF(saver, p, nullptr, rgb, W, H, 0.0, 10.0, 4, 0, 300, false, 0) == 1;
             })},
            {"mask PNG", "m.png", QByteArray("\x89PNG"),
             plain([this](const QString& p) { return writeToImage(&mask, 0, p); })},
            {"project", "p.bvpx", QByteArray("Brivalo 3 project"),
             plain([](const QString& p) {
                 projectSaveSnapshot_t s;
                 s.fileName = p;
                 s.width = 8;
                 s.height = 8;
                 s.threads = 1;
                 return writeProjectFile(s);
             })},
            {"settings", "s.bvsx", QByteArray("<Brivalo"),
             plain([](const QString& p) {
                 tmSettings_t s;
                 return writeSettingsFile(p, &s);
             })},
        };
    }

    QTemporaryDir dir;
    imageSaver saver;
    std::vector<float> hdr;
    pyramid_t mask {};
};

} // namespace

TEST_F(SaveThroughLinks, EveryWriterWritesTheFileALinkNames)
{
    for (const writer_t& c : writers()) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (dangling ? ", dangling" : ""));
            QTemporaryDir d;
            const QString real = d.filePath(QString("real/") + c.name);
            // out/<name> -> mid/<name> -> ../real/<name> (relative)
            ASSERT_TRUE(QDir().mkpath(d.filePath("out")) && QDir().mkpath(d.filePath("mid"))
                        && QDir().mkpath(d.filePath("real")));
            if (!dangling) {
                ASSERT_TRUE(writeFile(real, "old content"));
            }
            const QString mid = d.filePath(QString("mid/") + c.name);
            const QString link = d.filePath(QString("out/") + c.name);
            ASSERT_EQ(::symlink((QString("../real/") + c.name).toUtf8().constData(), QFile::encodeName(mid).constData()),
                      0);
            ASSERT_EQ(::symlink(QFile::encodeName(mid).constData(), QFile::encodeName(link).constData()), 0);
            QString reason;
            ASSERT_TRUE(c.write(link, &reason)) << reason.toStdString();
            EXPECT_TRUE(QFileInfo(link).isSymLink());
            EXPECT_TRUE(QFileInfo(mid).isSymLink());
            EXPECT_TRUE(readFile(real).startsWith(c.magic)) << readFile(real).left(16).toHex().toStdString();
            EXPECT_EQ(names(d.filePath("out")), QStringList{c.name});
            EXPECT_EQ(names(d.filePath("mid")), QStringList{c.name});
            EXPECT_EQ(names(d.filePath("real")), QStringList{c.name});
        }
    }
}

// A folder link on the way switched between the temporary file's creation
// and the write: every writer puts the whole file where the link led when
// the save began, and the folder it leads to now is left as it was.
TEST_F(SaveThroughLinks, AFolderLinkSwitchedDuringTheWriteChangesNothing)
{
    for (const writer_t& c : writers()) {
        SCOPED_TRACE(c.what);
        QTemporaryDir d;
        ASSERT_TRUE(QDir(d.path()).mkdir("first") && QDir(d.path()).mkdir("second") && QDir(d.path()).mkdir("plain"));
        const QString first = d.filePath(QString("first/") + c.name);
        const QString second = d.filePath(QString("second/") + c.name);
        ASSERT_TRUE(writeFile(first, "old first"));
        ASSERT_TRUE(writeFile(second, "old second"));
        QString reason;
        // The same file written where nothing moves.
        ASSERT_TRUE(c.write(d.filePath(QString("plain/") + c.name), &reason)) << reason.toStdString();
        const QByteArray expected = readFile(d.filePath(QString("plain/") + c.name));
        const QByteArray folder = QFile::encodeName(d.filePath("folder"));
        ASSERT_EQ(::symlink("first", folder.constData()), 0);
        bool switched = false;
        setTemporaryMadeHookForTests([&](const QString&) {
            if (!switched)
                switched = ::unlink(folder.constData()) == 0 && ::symlink("second", folder.constData()) == 0;
        });
        const bool written = c.write(d.filePath(QString("folder/") + c.name), &reason);
        setTemporaryMadeHookForTests(nullptr);
        EXPECT_TRUE(switched);
        EXPECT_TRUE(written) << reason.toStdString();
        EXPECT_TRUE(readFile(first).startsWith(c.magic)) << readFile(first).left(16).toHex().toStdString();
        if (QByteArray(c.name) != "p.bvpx") { // a project records when it was saved
            EXPECT_EQ(readFile(first), expected);
        }
        EXPECT_EQ(readFile(second), "old second");
        EXPECT_EQ(names(d.filePath("first")), QStringList{c.name});
        EXPECT_EQ(names(d.filePath("second")), QStringList{c.name});
    }
}

// A link loop is refused, nothing written.
TEST_F(SaveThroughLinks, ALinkLoopFailsTheSave)
{
    const QString a = dir.filePath("a.jpg"), b = dir.filePath("b.jpg");
    ASSERT_EQ(::symlink("b.jpg", QFile::encodeName(a).constData()), 0);
    ASSERT_EQ(::symlink("a.jpg", QFile::encodeName(b).constData()), 0);
    QString reason;
    EXPECT_FALSE(saveResult(a, 0, &reason));
    EXPECT_EQ(reason, QString::fromLocal8Bit(strerror(ELOOP)));
    EXPECT_EQ(names(dir.path()), QStringList({"a.jpg", "b.jpg"}));
}

// A hard-linked target gets a new file; its other name keeps the old content.
TEST_F(SaveThroughLinks, AHardLinkedTargetGetsANewFile)
{
    const QString target = dir.filePath("r.png"), other = dir.filePath("other.png");
    ASSERT_TRUE(writeFile(target, "old"));
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()), 0);
    QString reason;
    ASSERT_TRUE(saveResult(target, 2, &reason));
    EXPECT_TRUE(readFile(target).startsWith("\x89PNG"));
    EXPECT_EQ(readFile(other), "old");
}

// Under a file-size limit (SIGXFSZ ignored) every writer fails with "File too
// large", the old file stays and no temporary file is left.
TEST_F(SaveThroughLinks, AFileSizeLimitFailsEveryWriterWithTheReason)
{
    const QString tooLarge = QString::fromLocal8Bit(strerror(EFBIG));
    for (const writer_t& c : writers()) {
        SCOPED_TRACE(c.what);
        QTemporaryDir d;
        const QString target = d.filePath(c.name);
        ASSERT_TRUE(writeFile(target, "old content"));
        // Every written file is larger than this.
        QString reason;
        bool written = true;
        {
            testutil::fileSizeLimit limit(512);
            ASSERT_TRUE(limit.active);
            written = c.write(target, &reason);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(reason, tooLarge);
        EXPECT_EQ(readFile(target), "old content");
        EXPECT_EQ(names(d.path()), QStringList{c.name});
    }
}

// An output that exists and is not a regular file (directly or through a
// link) is refused by every writer with its reason and left exactly as it
// was: a FIFO, a character device (made where the test may).
TEST_F(SaveThroughLinks, EveryWriterRefusesAnOutputThatIsNoRegularFile)
{
    for (const writer_t& c : writers()) {
        SCOPED_TRACE(c.what);
        QTemporaryDir d;
        const QByteArray node = QFile::encodeName(d.filePath(c.name));
        const QByteArray link = QFile::encodeName(d.filePath(QString("link-") + c.name));
        const QByteArray device = QFile::encodeName(d.filePath(QString("device-") + c.name));
        ASSERT_EQ(::mkfifo(node.constData(), 0644), 0);
        ASSERT_EQ(::symlink(c.name, link.constData()), 0);
        const bool devices = ::mknod(device.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        const struct {
            QByteArray target, node;
            const char* reason;
        } cases[] = {
            {node, node, "a FIFO, not a regular file"},
            {link, node, "a FIFO, not a regular file"},
            {device, device, "a character device, not a regular file"},
        };
        for (const auto& k : cases) {
            if (k.node == device && !devices)
                continue;
            SCOPED_TRACE(k.target.toStdString());
            const QStringList before = names(d.path());
            struct stat was, is;
            ASSERT_EQ(::lstat(k.node.constData(), &was), 0);
            QString reason;
            EXPECT_FALSE(c.write(QFile::decodeName(k.target), &reason));
            EXPECT_EQ(reason, k.reason);
            ASSERT_EQ(::lstat(k.node.constData(), &is), 0);
            EXPECT_EQ(is.st_mode, was.st_mode);
            EXPECT_EQ(is.st_ino, was.st_ino);
            EXPECT_EQ(is.st_rdev, was.st_rdev);
            EXPECT_EQ(names(d.path()), before);
        }
    }
}

// A full disk (a small file system of its own, filled) fails every writer
// with "No space left on device"; the old file stays and no temporary file
// is left.
TEST_F(SaveThroughLinks, AFullDiskFailsEveryWriterWithTheReason)
{
    testutil::smallFileSystem disk(64 * 1024);
    if (!disk.mounted)
        GTEST_SKIP() << "no file system of its own can be mounted here";
    const QString full = QString::fromLocal8Bit(strerror(ENOSPC));
    for (const writer_t& c : writers()) {
        SCOPED_TRACE(c.what);
        const QString target = disk.path() + "/" + c.name;
        ASSERT_TRUE(writeFile(target, "old content"));
        // What is left of the disk goes to a filler.
        const QString filler = disk.path() + "/filler";
        {
            QFile f(filler);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (f.write(block) == block.size() && f.flush()) {
            }
        }
        noteSaveFailure(EACCES); // an earlier save's
        QString reason;
        EXPECT_FALSE(c.write(target, &reason));
        EXPECT_EQ(reason, full);
        EXPECT_EQ(readFile(target), "old content");
        QStringList expected = {c.name, "filler"};
        expected.sort();
        EXPECT_EQ(names(disk.path()), expected);
        ASSERT_TRUE(QFile::remove(filler));
        ASSERT_TRUE(QFile::remove(target));
    }
}

// The metadata step of the TIFF HDR image and of the aligned photos, with
// the real ExifTool: the written file is tagged under its own name in the
// folder it was made in and only then takes its name, so a folder link on
// the way switched at any moment leaves the tags on the file saved and the
// folder the link leads to untouched (an unrelated TIFF there keeps its
// bytes); another user's folder link in a sticky, world-writable folder is
// refused with its reason and nothing is written; a folder link of the
// user's own there is followed.
TEST_F(SaveThroughLinks, TheMetadataStepTagsTheFileSaved)
{
    const QString exiftool = QStandardPaths::findExecutable("exiftool");
    ASSERT_FALSE(exiftool.isEmpty());
    ASSERT_NE(project->exiftool, nullptr);
    // The source photo whose tags go into each file, and its aligned self.
    const QString source = dir.filePath("source.jpg");
    QImage photo(W, H, QImage::Format_RGB32);
    photo.fill(qRgb(120, 90, 60));
    ASSERT_TRUE(photo.save(source, "JPG"));
    ASSERT_EQ(testutil::runProcess(exiftool, {"-q", "-overwrite_original", "-Make=SourceMaker", source}).exitCode, 0);
    {
        imageInfo_t p;
        p.id = project->nextPhotoId++;
        p.path = source;
        ASSERT_TRUE(project->writeToTempFile(&p, 0, &project->image16));
        project->photos.append(p);
    }
    auto makeOf = [&](const QString& path) {
        return QString::fromUtf8(testutil::runProcess(exiftool, {"-s3", "-Make", path}).out).trimmed();
    };

    using step_t = std::function<void()>;
    struct taggedWriter_t {
        const char* what;
        QString name;
        std::function<bool(const QString& folder, const step_t& beforeTags, QString* reason)> write;
    };
    const taggedWriter_t writers[] = {
        // As the merge's worker writes it and the dialog tags and renames it.
        {"HDR TIFF", "h.tif",
         [&](const QString& folder, const step_t& beforeTags, QString* reason) {
             const QString target = folder + "/h.tif";
             const QString temporary = makeTemporaryBeside(target);
             const bool written =
                 !temporary.isEmpty()
                 && saveTIFF(&saver, temporary, nullptr, hdr.data(), W, H, 0.0, 10.0, 4, 0, 300, false, 0) == 1;
             if (!written) {
                 *reason = saveFailureReason();
                 removeTemporary(temporary);
                 return false;
             }
             beforeTags();
             if (!tagAndPlaceHdrTiff(project->exiftool, temporary, target, source, QString())) {
                 *reason = saveFailureReason();
                 return false;
             }
             return true;
         }},
        // As the worker writes it and the window tags and places it.
        {"aligned photo", "source_s.tif",
         [&](const QString& folder, const step_t& beforeTags, QString* reason) {
             savePreprocessedWorker w;
             w.project = project.get();
             w.folder = folder;
             w.suffix = "_s";
             w.format = 1;
             w.tiffBitDepth = 2;
             w.doSavePreprocessed();
             if (!w.success) {
                 *reason = w.failures.value(0).reason;
                 return false;
             }
             beforeTags();
             EXPECT_TRUE(tagPreprocessedFile(project->exiftool, w.temporaries.value(0), source, 240, QString()));
             if (!w.placeFile(0)) {
                 *reason = w.failures.value(0).reason;
                 return false;
             }
             return w.files == QStringList{folder + "/source_s.tif"};
         }},
    };

    const bool root = ::geteuid() == 0;
    const QString refused =
        QString::fromLocal8Bit(strerror(EACCES)) + ": a link another user made in a shared folder is not followed";
    enum class when_t { fileMade, beforeTags, never };
    const struct {
        const char* what;
        when_t switched;
        uid_t linkOwner; // the folder link's, in a shared folder; 0: in a plain one
        bool rootOnly;
        bool written;
    } cases[] = {
        {"a folder link switched once the file is made", when_t::fileMade, 0, false, true},
        {"a folder link switched before the tags", when_t::beforeTags, 0, false, true},
        {"another user's folder link in a shared folder", when_t::never, 4321, true, false},
        {"my folder link in a shared folder", when_t::never, ::geteuid(), true, true},
    };
    // The rows that need root come last.
    for (const auto& c : cases) {
        if (c.rootOnly && !root)
            GTEST_SKIP() << "the rows with a shared folder and another user's link need root (chown, lchown)";
        for (const taggedWriter_t& wr : writers) {
            SCOPED_TRACE(std::string(wr.what) + ", " + c.what);
            QTemporaryDir d;
            const QByteArray at = QFile::encodeName(d.path());
            ASSERT_TRUE(QDir(d.path()).mkdir("first") && QDir(d.path()).mkdir("second"));
            // An unrelated TIFF where a misled tool would write.
            const QString unrelated = d.filePath("second/" + wr.name);
            ASSERT_EQ(saveTIFF(&saver, unrelated, nullptr, hdr.data(), W, H, 0.0, 10.0, 4, 0, 300, false, 0), 1);
            const QByteArray unrelatedBytes = readFile(unrelated);
            QByteArray link = at + "/folder";
            if (c.switched == when_t::never) {
                // shared (sticky, world-writable, of another user) / photos -> ../first
                ASSERT_EQ(::mkdir((at + "/shared").constData(), 0755), 0);
                ASSERT_EQ(::chown((at + "/shared").constData(), 4322, 4322), 0);
                ASSERT_EQ(::chmod((at + "/shared").constData(), 01777), 0);
                link = at + "/shared/photos";
                ASSERT_EQ(::symlink("../first", link.constData()), 0);
                ASSERT_EQ(::lchown(link.constData(), c.linkOwner, c.linkOwner), 0);
            } else {
                ASSERT_EQ(::symlink("first", link.constData()), 0);
            }
            auto switchLink = [&]() {
                ASSERT_EQ(::unlink(link.constData()), 0);
                ASSERT_EQ(::symlink("second", link.constData()), 0);
            };
            bool switched = false;
            setTemporaryMadeHookForTests([&](const QString&) {
                if (c.switched == when_t::fileMade && !switched) {
                    switched = true;
                    switchLink();
                }
            });
            QString reason;
            const bool written = wr.write(QFile::decodeName(link), [&]() {
                if (c.switched == when_t::beforeTags) {
                    switched = true;
                    switchLink();
                }
            }, &reason);
            setTemporaryMadeHookForTests(nullptr);
            EXPECT_EQ(switched, c.switched != when_t::never);
            EXPECT_EQ(written, c.written) << reason.toStdString();
            EXPECT_EQ(readFile(unrelated), unrelatedBytes);
            EXPECT_EQ(names(d.filePath("second")), QStringList{wr.name});
            if (c.written) {
                const QString saved = d.filePath("first/" + wr.name);
                EXPECT_TRUE(readFile(saved).startsWith("II*"));
                EXPECT_EQ(makeOf(saved), "SourceMaker");
                EXPECT_EQ(names(d.filePath("first")), QStringList{wr.name});
            } else {
                EXPECT_EQ(reason, refused);
                EXPECT_TRUE(names(d.filePath("first")).isEmpty());
            }
        }
    }
}
