// Copies, moves and new folders through the one writer: a name that is
// taken (a file, a link, a folder) is kept and the step fails with "File
// exists"; a file moved onto another file system is copied and its old name
// removed; folders are never made where another user's link in a shared
// folder points; a folder removed with its content never follows a link.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "app/filebeside.h"
#include "app/filecopy.h"
#include "app/paths.h"
#include "common/file_size_limit.h"
#include "common/small_file_system.h"
#include "common/test_util.h"

using testutil::readFile;
using testutil::writeFile;

namespace {

QStringList namesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(FreeNames, ATakenNameIsKeptAndTheStepFails)
{
    const struct {
        const char* step;
        std::function<bool(const QString& dir, const QString& target)> run;
    } steps[] = {
        {"copy", [](const QString& dir, const QString& target) { return copyFileToFreeName(dir + "/src/a", target); }},
        {"move", [](const QString& dir, const QString& target) { return moveToFreeName(dir + "/src/a", target); }},
        {"new folder", [](const QString&, const QString& target) { return makeNewFolder(target); }},
    };
    const char* takenBy[] = {"file", "link", "dangling link", "folder"};
    for (const auto& s : steps) {
        for (const char* taken : takenBy) {
            SCOPED_TRACE(std::string(s.step) + " onto a " + taken);
            QTemporaryDir dir;
            ASSERT_TRUE(writeFile(dir.filePath("src/a"), "new"));
            ASSERT_TRUE(writeFile(dir.filePath("other"), "other"));
            ASSERT_TRUE(QDir(dir.path()).mkdir("to"));
            const QString target = dir.filePath("to/b");
            const QByteArray t = QFile::encodeName(target);
            const QByteArray what(taken);
            if (what == "file") {
                ASSERT_TRUE(writeFile(target, "mine"));
            } else if (what == "link") {
                ASSERT_EQ(::symlink("../other", t.constData()), 0);
            } else if (what == "dangling link") {
                ASSERT_EQ(::symlink("../gone", t.constData()), 0);
            } else {
                ASSERT_EQ(::mkdir(t.constData(), 0755), 0);
            }
            const QFileInfo before(target);

            EXPECT_FALSE(s.run(dir.path(), target));
            // A copy finds the folder before it writes anything.
            const bool copyOntoFolder = QByteArray(s.step) == "copy" && what == "folder";
            EXPECT_EQ(saveFailureReason(), copyOntoFolder ? "Is a directory" : "File exists");
            EXPECT_EQ(namesIn(dir.filePath("to")), QStringList{"b"});
            EXPECT_EQ(QFileInfo(target).isSymLink(), before.isSymLink());
            EXPECT_EQ(QFileInfo(target).isDir(), before.isDir());
            if (what == "file") {
                EXPECT_EQ(readFile(target), "mine");
            }
            EXPECT_EQ(readFile(dir.filePath("other")), "other");
            EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone")));
            EXPECT_EQ(readFile(dir.filePath("src/a")), "new");
        }
    }
}

TEST(FreeNames, FreeNamesAreTakenWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("src/a"), "content"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("to"));
    EXPECT_TRUE(copyFileToFreeName(dir.filePath("src/a"), dir.filePath("to/copy")));
    EXPECT_TRUE(moveToFreeName(dir.filePath("src/a"), dir.filePath("to/moved")));
    EXPECT_TRUE(makeNewFolder(dir.filePath("to/folder")));
    EXPECT_TRUE(moveToFreeName(dir.filePath("to/folder"), dir.filePath("to/renamed")));
    EXPECT_EQ(namesIn(dir.filePath("to")), QStringList({"copy", "moved", "renamed"}));
    EXPECT_EQ(readFile(dir.filePath("to/copy")), "content");
    EXPECT_EQ(readFile(dir.filePath("to/moved")), "content");
    EXPECT_TRUE(QFileInfo(dir.filePath("to/renamed")).isDir());
    EXPECT_EQ(namesIn(dir.filePath("src")), QStringList());
    // A link is moved itself; a FIFO is no file to copy (and is not waited on).
    ASSERT_EQ(::symlink("copy", QFile::encodeName(dir.filePath("to/link")).constData()), 0);
    EXPECT_TRUE(moveToFreeName(dir.filePath("to/link"), dir.filePath("src/link")));
    EXPECT_TRUE(QFileInfo(dir.filePath("src/link")).isSymLink());
    EXPECT_EQ(readFile(dir.filePath("to/copy")), "content");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0644), 0);
    EXPECT_FALSE(copyFileOver(dir.filePath("fifo"), dir.filePath("to/copy")));
    EXPECT_EQ(readFile(dir.filePath("to/copy")), "content");
    EXPECT_EQ(namesIn(dir.filePath("to")), QStringList({"copy", "moved", "renamed"}));
}

TEST(FreeNames, AFileMovedToAnotherFileSystemIsCopiedAndItsOldNameRemoved)
{
    testutil::smallFileSystem other(1 << 20);
    if (!other.mounted)
        GTEST_SKIP() << "no file system of its own can be mounted here (needs root; the suite runs as root in CI)";
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("a.bvsx"), "preset"));
    ASSERT_TRUE(writeFile(other.path() + "/taken.bvsx", "mine"));
    ASSERT_TRUE(writeFile(dir.filePath("taken.bvsx"), "preset 2"));
    EXPECT_TRUE(moveToFreeName(dir.filePath("a.bvsx"), other.path() + "/a.bvsx"));
    EXPECT_EQ(readFile(other.path() + "/a.bvsx"), "preset");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a.bvsx")));
    // A taken name there is kept, and so is the file that could not move.
    EXPECT_FALSE(moveToFreeName(dir.filePath("taken.bvsx"), other.path() + "/taken.bvsx"));
    EXPECT_EQ(saveFailureReason(), "File exists");
    EXPECT_EQ(readFile(other.path() + "/taken.bvsx"), "mine");
    EXPECT_EQ(readFile(dir.filePath("taken.bvsx")), "preset 2");
    EXPECT_EQ(namesIn(other.path()), QStringList({"a.bvsx", "taken.bvsx"}));
}

// A copy cut short (a full disk, a file-size limit) fails with the
// system's reason and leaves the file it would replace as it was.
TEST(FreeNames, ACopyCutShortKeepsTheOldFileAndSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("src/logo.png"), QByteArray(256 * 1024, 'x')));
    ASSERT_TRUE(QDir(dir.path()).mkdir("to"));
    ASSERT_TRUE(writeFile(dir.filePath("to/logo.png"), "old logo"));
    {
        testutil::fileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.active);
        EXPECT_FALSE(copyFileOver(dir.filePath("src/logo.png"), dir.filePath("to/logo.png")));
        EXPECT_FALSE(copyFileToFreeName(dir.filePath("src/logo.png"), dir.filePath("to/new.png")));
    }
    EXPECT_EQ(saveFailureReason(), QString::fromLocal8Bit(strerror(EFBIG)));
    EXPECT_EQ(readFile(dir.filePath("to/logo.png")), "old logo");
    EXPECT_EQ(namesIn(dir.filePath("to")), QStringList{"logo.png"});
}

// The folders the program makes: with another user's link in a sticky,
// world-writable folder on the way, or as the folder itself (pointing where
// nothing is yet), nothing appears where the link points.
TEST(MakeFolders, NothingAppearsWhereAnotherUsersLinkPoints)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user can only be made by root (lchown); the suite runs as root in CI";
    // makeFolders follows a link at the folder's own name by the rule; the
    // one-folder makers take only a free name.
    const struct {
        const char* what;
        std::function<bool(const QString&)> make;
        bool followsItsName;
    } makers[] = {
        {"makeFolders", [](const QString& p) { return makeFolders(p); }, true},
        {"makeDir", [](const QString& p) { return makeDir(p); }, false},
        {"makeNewFolder", [](const QString& p) { return makeNewFolder(p); }, false},
    };
    const struct {
        const char* where;
        const char* pointsTo;
        const char* made;
        bool onTheWay;
    } links[] = {
        {"on the way", "../victim", "shared/data/Brivalo", true},
        {"as the folder itself", "../victim/Brivalo", "shared/data", false},
    };
    for (const auto& m : makers) {
        for (const auto& l : links) {
            SCOPED_TRACE(std::string(m.what) + ", the link " + l.where);
            QTemporaryDir dir;
            ASSERT_TRUE(QDir(dir.path()).mkdir("shared"));
            ASSERT_TRUE(QDir(dir.path()).mkdir("victim"));
            const QByteArray shared = QFile::encodeName(dir.filePath("shared"));
            ASSERT_EQ(::chown(shared.constData(), 4322, 4322), 0);
            ASSERT_EQ(::chmod(shared.constData(), 01777), 0);
            const QByteArray link = shared + "/data";
            ASSERT_EQ(::symlink(l.pointsTo, link.constData()), 0);
            ASSERT_EQ(::lchown(link.constData(), 4321, 4321), 0);

            EXPECT_FALSE(m.make(dir.filePath(l.made)));
            EXPECT_EQ(saveFailureReason(),
                      l.onTheWay || m.followsItsName
                          ? "Permission denied: a link another user made in a shared folder is not followed"
                          : "File exists");
            EXPECT_EQ(namesIn(dir.filePath("victim")), QStringList());
            EXPECT_EQ(namesIn(dir.filePath("shared")), QStringList{"data"});
        }
    }
}

// A folder removed with its content: the links inside (to a folder, to a
// file, dangling) go themselves and what they name stays, even a folder
// swapped for a link once the step holds its folders; a link in the
// folder's place goes itself; each remover refuses what it does not remove.
TEST(Removals, ATreeGoesWithoutFollowingALinkInside)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("tree"), outside = dir.filePath("outside");
    ASSERT_TRUE(writeFile(root + "/a.cube", "a"));
    ASSERT_TRUE(writeFile(root + "/.hidden", "h"));
    ASSERT_TRUE(writeFile(root + "/s1/b.txt", "b"));
    ASSERT_TRUE(writeFile(root + "/s1/s2/c.txt", "c"));
    ASSERT_TRUE(writeFile(root + "/s3/d.txt", "d"));
    ASSERT_TRUE(writeFile(outside + "/precious.txt", "p"));
    ASSERT_TRUE(writeFile(outside + "/sub/deep.txt", "deep"));
    ASSERT_TRUE(QFile::link(outside, root + "/s1/linkdir"));
    ASSERT_TRUE(QFile::link(outside + "/precious.txt", root + "/linkfile"));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), root + "/dangling"));
    const QStringList everything = {"precious.txt", "sub"};

    // Once the folders are held, "s3" becomes a link to outside.
    setFoldersHeldHookForTests([&]() {
        ASSERT_TRUE(QDir(root).rename("s3", "../s3-aside"));
        ASSERT_TRUE(QFile::link(outside, root + "/s3"));
    });
    EXPECT_TRUE(removeFolderTree(root));
    setFoldersHeldHookForTests({});
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_FALSE(QFileInfo(root).isSymLink());
    EXPECT_EQ(namesIn(outside), everything);
    EXPECT_EQ(readFile(outside + "/precious.txt"), "p");
    EXPECT_EQ(readFile(outside + "/sub/deep.txt"), "deep");
    EXPECT_EQ(readFile(dir.filePath("s3-aside/d.txt")), "d");

    // A link in the folder's place goes itself.
    ASSERT_TRUE(QFile::link(outside, dir.filePath("linked")));
    EXPECT_TRUE(removeFolderTree(dir.filePath("linked")));
    EXPECT_FALSE(QFileInfo(dir.filePath("linked")).isSymLink());
    EXPECT_EQ(namesIn(outside), everything);
    // So does a link removed as a file; only files go when folders stay, and
    // a link in the folder's place is kept then.
    ASSERT_TRUE(QFile::link(outside, dir.filePath("linked")));
    EXPECT_FALSE(removeFilesOfTree(dir.filePath("linked")));
    EXPECT_EQ(saveFailureReason(), "Not a directory");
    EXPECT_TRUE(removeFile(dir.filePath("linked")));
    EXPECT_FALSE(QFileInfo(dir.filePath("linked")).isSymLink());
    EXPECT_EQ(namesIn(outside), everything);

    const struct {
        const char* what;
        std::function<bool(const QString&)> remove;
        const char* path;
        const char* reason;
    } refusals[] = {
        {"a folder as a file", [](const QString& p) { return removeFile(p); }, "outside", "Is a directory"},
        {"a folder with content as an empty one", [](const QString& p) { return removeEmptyFolder(p); }, "outside",
         "Directory not empty"},
        {"a file as a folder", [](const QString& p) { return removeFolderTree(p); }, "outside/precious.txt",
         "Not a directory"},
        {"a missing folder", [](const QString& p) { return removeFolderTree(p); }, "missing",
         "No such file or directory"},
        {"the folder itself", [](const QString& p) { return removeFolderTree(p); }, "outside/..", "Invalid argument"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(r.remove(dir.filePath(r.path)));
        EXPECT_EQ(saveFailureReason(), r.reason);
        EXPECT_EQ(namesIn(outside), everything);
    }
}
