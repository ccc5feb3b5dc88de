// Temporary files beside a target: leftovers of killed saves, and only
// those, are removed by the next save of the name; links are followed, and
// files written, except another user's in a shared folder; a target that is
// no regular file is refused; a refused write says why; a rename to a free
// name never replaces anything, whatever the file system lacks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/filebeside.h"
#include "common/file_size_limit.h"
#include "common/test_util.h"
#include "presets/atomicfile.h"

using testutil::readFile;
using testutil::writeFile;

namespace {

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// A save removes what killed saves of the same target name left (their
// temporary names, a writer's own temporary beside one, ExifTool's
// "_exiftool_tmp" of them, QSettings' lock and QSaveFile copy beside one)
// and nothing else: not a name a running save
// holds, not other targets' names, not names without the program's mark
// (the old scheme's names included), not another user's files, links or
// folders.
TEST(TemporaryBeside, ASaveRemovesTheLeftoversOfKilledSavesOfItsName)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("r.jpg");
    ASSERT_TRUE(writeFile(target, "old"));
    // A running save of the same name, in this process: its name is held.
    QString running;
    const int fd = createTemporaryBeside(target, &running);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(writeFile(running + "_exiftool_tmp", "tool at work"));
    ASSERT_TRUE(writeFile(running + ".lock", "QSettings at work"));
    const QStringList leftovers = {".r.brivalo-tmp-abcDE9.jpg", ".r.brivalo-tmp-abcDE9.jpg_exiftool_tmp",
                                   ".r.brivalo-tmp-Zz0000.jpg_exiftool_tmp",
                                   ".r.brivalo-tmp-abcDE9.brivalo-tmp-k2L3m4.jpg",
                                   ".r.brivalo-tmp-abcDE9.jpg.lock", ".r.brivalo-tmp-abcDE9.jpg.QsfTmp"};
    const QStringList kept = {
        ".r.brivalo-tmp-abcdef.png",     // another extension
        ".r2.brivalo-tmp-abcdef.jpg",    // another name
        ".r.brivalo-tmp-abcde.jpg",      // not a temporary name
        ".r.brivalo-tmp-abc-ef.jpg",     // not a temporary name
        ".r.brivalo-tmp-abcdef.jpg.bak", // not a temporary name
        ".r.brivalo-tmp-abcdef.jpg_exiftool_tmp2",
        ".r.brivalo-tmp-abcdef.jpg.locks",  // not QSettings' lock
        ".r.brivalo-tmp-abcdef.jpg.Qsf1mp", // not QSaveFile's letters
        ".r.brivalo-tmp-abcdef.jpg.QsfTm",
        ".r.jpg.lock",
        ".r.brivalo-tmp-.brivalo-tmp-abcdef.jpg",
        ".r-abcDE9.jpg", // the names of the old scheme: a user's as likely as not
        ".r-abcDE9-k2L3m4.jpg",
        ".r-abcDE9.jpg_exiftool_tmp",
        "r.jpg~",
    };
    for (const QString& n : leftovers + kept)
        ASSERT_TRUE(writeFile(dir.filePath(n), "x"));
    // Another user's file of the pattern (only root can give one away).
    const QString foreign = ".r.brivalo-tmp-f0reig.jpg";
    if (::geteuid() == 0) {
        ASSERT_TRUE(writeFile(dir.filePath(foreign), "theirs"));
        ASSERT_EQ(::chown(QFile::encodeName(dir.filePath(foreign)).constData(), 4321, 4321), 0);
    }
    ASSERT_TRUE(writeFile(dir.filePath("elsewhere"), "keep"));
    ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(dir.filePath(".r.brivalo-tmp-linkkk.jpg")).constData()), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(".r.brivalo-tmp-folder.jpg"));

    ASSERT_TRUE(writeFile(dir.filePath("s.jpg"), "s"));
    EXPECT_TRUE(writeFileAtomically(target, "new"));
    EXPECT_EQ(readFile(target), "new");
    QStringList expected = kept + QStringList{"r.jpg", "elsewhere", ".r.brivalo-tmp-linkkk.jpg", "s.jpg",
                                              QFileInfo(running).fileName(),
                                              QFileInfo(running).fileName() + "_exiftool_tmp",
                                              QFileInfo(running).fileName() + ".lock"};
    if (::geteuid() == 0)
        expected << foreign;
    expected.sort();
    EXPECT_EQ(entries(dir.path()), expected);
    EXPECT_EQ(readFile(dir.filePath("elsewhere")), "keep");
    EXPECT_TRUE(QFileInfo(dir.filePath(".r.brivalo-tmp-folder.jpg")).isDir());

    // Once the running save is gone (its name released), the next save of
    // the name removes what it left.
    removeTemporary(running);
    ASSERT_TRUE(writeFile(running, "killed"));
    EXPECT_TRUE(writeFileAtomically(target, "newer"));
    expected.removeAll(QFileInfo(running).fileName());
    expected.removeAll(QFileInfo(running).fileName() + "_exiftool_tmp");
    expected.removeAll(QFileInfo(running).fileName() + ".lock");
    EXPECT_EQ(entries(dir.path()), expected);
}

// Hidden files of the user that the old scheme took for leftovers survive
// any number of saves of every writer's kind.
TEST(TemporaryBeside, UserFilesThatLookLikeTemporaryNamesSurviveSaves)
{
    const struct {
        const char* target;
        QStringList own;
    } cases[] = {
        {"photo.jpg", {".photo-backup.jpg", ".photo-before.jpg", ".photo-abc123.jpg", ".photo-abc123-def456.jpg"}},
        {"out.tif", {".out-summer.tif", ".out-backup-photos.tif", ".out-tmp.tif"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        QTemporaryDir dir;
        const QString target = dir.filePath(c.target);
        for (const QString& n : c.own)
            ASSERT_TRUE(writeFile(dir.filePath(n), n.toUtf8()));
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(writeFileAtomically(target, "saved"));
            const QString t = makeTemporaryBeside(target);
            ASSERT_FALSE(t.isEmpty());
            ASSERT_TRUE(fillTemporary(t, "filled"));
            ASSERT_TRUE(syncAndRename(t, target));
        }
        for (const QString& n : c.own)
            EXPECT_EQ(readFile(dir.filePath(n)), n.toUtf8()) << n.toStdString();
        QStringList expected = c.own + QStringList{c.target};
        expected.sort();
        EXPECT_EQ(entries(dir.path()), expected);
    }
}

// A save killed with SIGKILL while it writes (a child process, stopped after
// it made its temporary file, its writer's own beside it and ExifTool's)
// leaves files that the next save of the name removes.
TEST(TemporaryBeside, TheNextSaveRemovesWhatAKilledSaveLeft)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("killed.tif");
    ASSERT_TRUE(writeFile(target, "old"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        QString outer;
        const int fd = createTemporaryBeside(target, &outer);
        const QString inner = fd >= 0 ? makeTemporaryBeside(outer) : QString();
        const bool made = fd >= 0 && ::write(fd, "part", 4) == 4 && !inner.isEmpty()
                          && writeFile(outer + "_exiftool_tmp", "tool");
        const char answer = made ? '1' : '0';
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(1);
        // Mid-write until killed.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    const ssize_t n = ::read(ready[0], &answer, 1);
    ::close(ready[0]);
    // The killed save's files are there, in its names, whatever they are.
    const QStringList during = entries(dir.path());
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(n, 1);
    ASSERT_EQ(answer, '1');
    ASSERT_EQ(during.size(), 4) << during.join(' ').toStdString();
    EXPECT_TRUE(WIFSIGNALED(status));

    // A save of another name leaves them; the next save of this name does not.
    EXPECT_TRUE(writeFileAtomically(dir.filePath("other.tif"), "o"));
    EXPECT_EQ(entries(dir.path()).size(), 5);
    EXPECT_TRUE(writeFileAtomically(target, "new"));
    EXPECT_EQ(entries(dir.path()), QStringList({"killed.tif", "other.tif"}));
    EXPECT_EQ(readFile(target), "new");
}

// The kernel's rules for links and files in sticky, world-writable folders,
// whatever the system's own settings: such a link is followed, and such a
// file written, appended to or replaced, only when it belongs to the user
// saving or to the folder's owner. A link not followed, or a file not
// written, fails the save with its reason and touches nothing; in a folder
// of other modes both are written as any. The rule holds wherever the link
// is met: as the target, at the end of a chain, as a folder on the way,
// inside the target of a folder link of the user's own, and as a folder
// swapped for a link while the save walks the path; and for the file as the
// target and at the end of a link of the user's own.
TEST(TemporaryBeside, ALinkOrFileOfAnotherUserInASharedFolderIsNotWritten)
{
    const uid_t me = ::geteuid();
    if (me != 0)
        GTEST_SKIP() << "a link of another user can only be made by root (lchown); run as root to check the rule";
    const uid_t other = 4321, folderOwner = 4322;
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t owner;
        bool followed;
    } cases[] = {
        {"another user's, in a shared folder", 01777, other, false},
        {"mine, in a shared folder", 01777, me, true},
        {"the folder owner's, in a shared folder", 01777, folderOwner, true},
        {"another user's, in a sticky folder not world-writable", 01755, other, true},
        {"another user's, in a world-writable folder without the sticky bit", 0777, other, true},
    };
    for (const auto& c : cases) {
        // The link as the target, reached through a link of mine, or as a
        // folder on the way; a file as the target or through a link of mine.
        for (const char* way :
             {"target", "chained", "folder", "via my folder link", "swapped", "file", "file through my link"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + way);
            const QByteArray how(way);
            QTemporaryDir dir;
            const QString shared = dir.filePath("shared");
            ASSERT_TRUE(QDir(dir.path()).mkdir("shared"));
            ASSERT_TRUE(QDir(dir.path()).mkdir("mine"));
            ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), folderOwner, folderOwner), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), c.folderMode), 0);
            const QString notes = dir.filePath("mine/notes.jpg");
            ASSERT_TRUE(writeFile(notes, "my notes"));
            const bool asFile = how.startsWith("file");
            const bool asFolder = how != "target" && how != "chained" && !asFile;
            const QByteArray planted = QFile::encodeName(shared + (asFolder ? "/photos" : "/result.jpg"));
            const QByteArray pointed = asFolder ? QByteArray("../mine") : QFile::encodeName(notes);
            auto plant = [&]() {
                if (asFile)
                    return writeFile(QFile::decodeName(planted), "theirs") && ::chmod(planted.constData(), 0666) == 0
                           && ::chown(planted.constData(), c.owner, c.owner) == 0;
                return ::symlink(pointed.constData(), planted.constData()) == 0
                       && ::lchown(planted.constData(), c.owner, c.owner) == 0;
            };
            if (how == "swapped") {
                // A folder of the same user at first, a link once the walk
                // has looked at it.
                ASSERT_EQ(::mkdir(planted.constData(), 0755), 0);
                ASSERT_EQ(::chown(planted.constData(), c.owner, c.owner), 0);
                setWalkHookForTests([&](const QString& name) {
                    if (name == "photos" && QFileInfo(planted).isDir() && !QFileInfo(planted).isSymLink()) {
                        ASSERT_TRUE(::rmdir(planted.constData()) == 0 && plant());
                    }
                });
            } else {
                ASSERT_TRUE(plant());
            }
            QString target = asFolder ? shared + "/photos/notes.jpg" : shared + "/result.jpg";
            if (how == "chained" || how == "file through my link") {
                target = dir.filePath("mine/to-shared.jpg");
                ASSERT_EQ(::symlink(planted.constData(), QFile::encodeName(target).constData()), 0);
            } else if (how == "via my folder link") {
                // mine/via -> ../shared/photos -> ../mine
                target = dir.filePath("mine/via/notes.jpg");
                ASSERT_EQ(::symlink("../shared/photos", QFile::encodeName(dir.filePath("mine/via")).constData()), 0);
            }
            const QStringList sharedBefore = entries(shared);
            const QStringList mineBefore = entries(dir.filePath("mine"));

            const bool written = writeFileAtomically(target, "result");
            const QString reason = saveFailureReason();
            QString temporary;
            const int fd = createTemporaryBeside(target, &temporary);
            const int error = errno;
            const int log = openForAppend(target);
            const int logError = errno;
            setWalkHookForTests(nullptr);
            if (log >= 0)
                ::close(log);
            if (fd >= 0) {
                ::close(fd);
                removeTemporary(temporary);
            }
            EXPECT_EQ(written, c.followed);
            EXPECT_EQ(fd >= 0, c.followed);
            EXPECT_EQ(log >= 0, c.followed);
            if (asFile) {
                EXPECT_EQ(readFile(QFile::decodeName(planted)), c.followed ? "result" : "theirs");
                EXPECT_EQ(readFile(notes), "my notes");
            } else {
                EXPECT_EQ(readFile(notes), c.followed ? "result" : "my notes");
                EXPECT_TRUE(QFileInfo(planted).isSymLink());
            }
            EXPECT_EQ(entries(shared), sharedBefore);
            EXPECT_EQ(entries(dir.filePath("mine")), mineBefore);
            if (!c.followed) {
                EXPECT_EQ(error, EACCES);
                EXPECT_EQ(logError, EACCES);
                EXPECT_EQ(reason, QString::fromLocal8Bit(strerror(EACCES))
                                      + (asFile ? ": a file another user owns in a shared folder is not written"
                                                : ": a link another user made in a shared folder is not followed"));
                if (!asFile) {
                    EXPECT_TRUE(resolvedTarget(target).isEmpty());
                }
            }
        }
    }
}

// The target is resolved once, when the temporary file is made: a link, or
// a folder on the way, changed before the rename changes nothing.
TEST(TemporaryBeside, ALinkChangedDuringASaveChangesNothing)
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    ASSERT_TRUE(QDir(dir.path()).mkdir("first"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("second"));
    ASSERT_TRUE(writeFile(dir.filePath("first/r.jpg"), "first"));
    ASSERT_TRUE(writeFile(dir.filePath("second/r.jpg"), "second"));
    ASSERT_TRUE(writeFile(dir.filePath("victim"), "victim"));
    ASSERT_EQ(::symlink("first", (d + "/folder").constData()), 0);
    ASSERT_EQ(::symlink("folder/r.jpg", (d + "/link.jpg").constData()), 0);
    const QString target = dir.filePath("link.jpg");

    const QString temporary = makeTemporaryBeside(target);
    ASSERT_FALSE(temporary.isEmpty());
    ASSERT_TRUE(fillTemporary(temporary, "new"));
    // Both the link and the folder link now point elsewhere.
    ASSERT_EQ(::unlink((d + "/link.jpg").constData()), 0);
    ASSERT_EQ(::symlink("victim", (d + "/link.jpg").constData()), 0);
    ASSERT_EQ(::unlink((d + "/folder").constData()), 0);
    ASSERT_EQ(::symlink("second", (d + "/folder").constData()), 0);
    ASSERT_TRUE(syncAndRename(temporary, target));
    EXPECT_EQ(readFile(dir.filePath("first/r.jpg")), "new");
    EXPECT_EQ(readFile(dir.filePath("second/r.jpg")), "second");
    EXPECT_EQ(readFile(dir.filePath("victim")), "victim");
    EXPECT_EQ(entries(dir.filePath("first")), QStringList{"r.jpg"});
    EXPECT_EQ(entries(dir.filePath("second")), QStringList{"r.jpg"});
}

// An output that is not a regular file (directly or through a link) is
// refused with its reason and left exactly as it was.
TEST(TemporaryBeside, ATargetThatIsNoRegularFileIsRefusedAndLeftAsItWas)
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    ASSERT_EQ(::mkfifo((d + "/fifo").constData(), 0644), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = d + "/socket";
    ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const bool devices = ::mknod((d + "/char").constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    struct {
        const char* name;
        QString reason;
    } cases[] = {
        {"fifo", "a FIFO, not a regular file"},
        {"socket", "a socket, not a regular file"},
        {"folder", QString::fromLocal8Bit(strerror(EISDIR))},
        {"char", "a character device, not a regular file"},
    };
    for (const auto& c : cases) {
        if (QByteArray(c.name) == "char" && !devices)
            continue; // no device nodes without root
        const QByteArray node = d + "/" + c.name;
        ASSERT_EQ(::symlink(c.name, (node + ".link").constData()), 0);
        for (const QByteArray& target : {node, node + ".link"}) {
            SCOPED_TRACE(target.toStdString());
            struct stat before, after;
            ASSERT_EQ(::lstat(node.constData(), &before), 0);
            const QStringList around = entries(dir.path());
            EXPECT_FALSE(writeFileAtomically(QFile::decodeName(target), "settings"));
            EXPECT_EQ(saveFailureReason(), c.reason);
            QString temporary;
            EXPECT_EQ(createTemporaryBeside(QFile::decodeName(target), &temporary), -1);
            EXPECT_EQ(saveFailureReason(), c.reason);
            ASSERT_EQ(::lstat(node.constData(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
            EXPECT_EQ(entries(dir.path()), around);
        }
    }
    ::close(sock);
    // A node that takes the name while a save is writing is left too.
    const QString target = dir.filePath("late.jpg");
    const QString temporary = makeTemporaryBeside(target);
    ASSERT_FALSE(temporary.isEmpty());
    ASSERT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0644), 0);
    EXPECT_FALSE(syncAndRename(temporary, target));
    EXPECT_EQ(saveFailureReason(), "a FIFO, not a regular file");
    removeTemporary(temporary);
    EXPECT_TRUE(QFileInfo(target).exists() && !QFileInfo(target).isFile());
}

// The plug-in's callback file is ours: a link in its place is replaced by
// the file, its target untouched, wherever the link points.
TEST(TemporaryBeside, ReplacingALinkNeverWritesThroughIt)
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    ASSERT_TRUE(writeFile(dir.filePath("victim"), "keep"));
    ASSERT_EQ(::symlink("victim", (d + "/callback").constData()), 0);
    ASSERT_TRUE(writeFileAtomically(dir.filePath("callback"), "\"\"", true));
    EXPECT_FALSE(QFileInfo(dir.filePath("callback")).isSymLink());
    EXPECT_EQ(readFile(dir.filePath("callback")), "\"\"");
    EXPECT_EQ(readFile(dir.filePath("victim")), "keep");
    EXPECT_EQ(entries(dir.path()), QStringList({"callback", "victim"}));
}

// Long names share the first 32 bytes: a writer's own temporary beside a
// temporary name is found whatever the cut.
TEST(TemporaryBeside, LeftoversOfLongNamesAndNestedWritersAreFound)
{
    for (const int length : {20, 26, 29, 32, 60}) {
        SCOPED_TRACE(length);
        QTemporaryDir dir;
        const QString target = dir.filePath(QString(length, 'n') + ".tif");
        // A killed save: the outer name and its writer's own name beside it.
        const QString outer = makeTemporaryBeside(target);
        ASSERT_FALSE(outer.isEmpty());
        const QString inner = makeTemporaryBeside(outer);
        ASSERT_FALSE(inner.isEmpty());
        releaseTemporaryForTests(outer);
        releaseTemporaryForTests(inner);
        ASSERT_TRUE(writeFileAtomically(target, "t"));
        EXPECT_EQ(entries(dir.path()), QStringList{QFileInfo(target).fileName()});
    }
}

// Saving a small file under a file-size limit (SIGXFSZ ignored): the write
// fails with the reason, the old file stays and no temporary is left.
TEST(TemporaryBeside, AFileSizeLimitFailsTheWriteWithItsReason)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("s.bvsx");
    ASSERT_TRUE(writeFile(target, "old"));
    const QByteArray big(8192, 'b');
    bool atomic = true, filled = true;
    QString atomicReason, fillReason;
    {
        testutil::fileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active);
        atomic = writeFileAtomically(target, big);
        atomicReason = saveFailureReason();
        const QString temporary = makeTemporaryBeside(target);
        filled = fillTemporary(temporary, big);
        fillReason = saveFailureReason();
        removeTemporary(temporary);
    }
    EXPECT_FALSE(atomic);
    EXPECT_FALSE(filled);
    EXPECT_EQ(atomicReason, QString::fromLocal8Bit(strerror(EFBIG)));
    EXPECT_EQ(fillReason, QString::fromLocal8Bit(strerror(EFBIG)));
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(entries(dir.path()), QStringList{"s.bvsx"});
}

TEST(TemporaryBeside, ResolvedTargetFollowsAChainOfLinks)
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    ASSERT_EQ(::symlink("sub/b", (d + "/a").constData()), 0);
    ASSERT_EQ(::symlink((d + "/sub/c").constData(), (d + "/sub/b").constData()), 0);
    ASSERT_EQ(::symlink("../d", (d + "/sub/c").constData()), 0);
    EXPECT_EQ(QFileInfo(resolvedTarget(dir.filePath("a"))).absoluteFilePath(), dir.filePath("d"));
    EXPECT_EQ(resolvedTarget(dir.filePath("plain")), dir.filePath("plain"));
    ASSERT_EQ(::symlink("loop", (d + "/loop").constData()), 0);
    EXPECT_TRUE(resolvedTarget(dir.filePath("loop")).isEmpty());
}

// A drop folder: the user may write and search it but not list it. Saves
// there work (without the leftover sweep and the lock, which need a listing),
// a new file and a replaced one alike. Run as another user where the test
// may switch users, else in a folder of the user's own without read rights.
TEST(TemporaryBeside, AFolderThatCannotBeListedTakesSaves)
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 4321 : ::geteuid();
    ASSERT_EQ(::chmod(d.constData(), 0755), 0);
    ASSERT_EQ(::mkdir((d + "/drop").constData(), 0700), 0);
    ASSERT_TRUE(writeFile(dir.filePath("drop/old.tif"), "old"));
    ASSERT_EQ(::chown((d + "/drop/old.tif").constData(), user, user), 0);
    ASSERT_EQ(::chmod((d + "/drop").constData(), root ? 0733 : 0300), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (::setgid(user) != 0 || ::setuid(user) != 0))
            ::_exit(2);
        // Not listable for this user: the case under test.
        if (::access((d + "/drop").constData(), R_OK) == 0)
            ::_exit(3);
        int failed = 0;
        for (const char* name : {"new.jpg", "old.tif"}) {
            const QString target = dir.filePath(QString("drop/") + name);
            if (!writeFileAtomically(target, "saved"))
                failed |= 4;
            const QString temporary = makeTemporaryBeside(target);
            if (temporary.isEmpty() || !fillTemporary(temporary, "second") || !syncAndRename(temporary, target))
                failed |= 8;
        }
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(::chmod((d + "/drop").constData(), 0755), 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(dir.filePath("drop/new.jpg")), "second");
    EXPECT_EQ(readFile(dir.filePath("drop/old.tif")), "second");
    EXPECT_EQ(entries(dir.filePath("drop")), QStringList({"new.jpg", "old.tif"}));
}

// A replaced file keeps its permission bits, except set-uid and set-gid,
// which the system clears on any write too.
TEST(TemporaryBeside, AReplacedFileKeepsItsModeWithoutSetUidAndSetGid)
{
    const struct {
        mode_t before, after;
    } cases[] = {{0640, 0640}, {04755, 0755}, {02750, 0750}, {06711, 0711}, {01644, 01644}};
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const QString target = dir.filePath("r.jpg");
        ASSERT_TRUE(writeFile(target, "old"));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.before), 0);
        ASSERT_EQ(modeOf(target), c.before);
        const QString temporary = makeTemporaryBeside(target);
        EXPECT_EQ(modeOf(temporary) & (S_ISUID | S_ISGID), 0u);
        ASSERT_TRUE(fillTemporary(temporary, "new"));
        ASSERT_TRUE(syncAndRename(temporary, target));
        EXPECT_EQ(modeOf(target), c.after);
        ASSERT_TRUE(writeFileAtomically(target, "newer"));
        EXPECT_EQ(modeOf(target), c.after);
        ASSERT_TRUE(QFile::remove(target));
    }
}

// A log opened for appending: created when missing, appended through a link
// of the user's own, refused (without blocking on a FIFO) when it is no
// regular file; the folder a target's walk ends in is held open.
TEST(TemporaryBeside, AFileOpenedForAppendingIsARegularFileReachedByTheRule)
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    ASSERT_EQ(::symlink("real", (d + "/folder").constData()), 0);
    ASSERT_EQ(::symlink("folder/log.txt", (d + "/log-link").constData()), 0);
    auto append = [](const QString& path, const QByteArray& bytes) {
        const int fd = openForAppend(path);
        if (fd < 0)
            return -errno;
        const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        ::close(fd);
        return ok ? 0 : -EIO;
    };
    EXPECT_EQ(append(dir.filePath("log-link"), "one\n"), 0);
    EXPECT_EQ(append(dir.filePath("folder/log.txt"), "two\n"), 0);
    EXPECT_EQ(readFile(dir.filePath("real/log.txt")), "one\ntwo\n");
    EXPECT_TRUE(QFileInfo(dir.filePath("log-link")).isSymLink());

    ASSERT_EQ(::mkfifo((d + "/fifo").constData(), 0644), 0);
    EXPECT_EQ(append(dir.filePath("fifo"), "x"), -EINVAL);
    EXPECT_EQ(append(dir.path(), "x"), -EISDIR);
    EXPECT_EQ(append(dir.filePath("real"), "x"), -EISDIR);
    EXPECT_EQ(append(dir.filePath("missing/log.txt"), "x"), -ENOENT);

    QString leaf;
    const int folder = openTargetFolder(dir.filePath("log-link"), &leaf);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(leaf, "log.txt");
    struct stat held, real;
    ASSERT_EQ(::fstat(folder, &held), 0);
    ASSERT_EQ(::stat((d + "/real").constData(), &real), 0);
    EXPECT_EQ(held.st_ino, real.st_ino);
    ::close(folder);
    ASSERT_EQ(::symlink("loop", (d + "/loop").constData()), 0);
    EXPECT_EQ(openTargetFolder(dir.filePath("loop"), &leaf), -1);
    EXPECT_EQ(errno, ELOOP);
}

// A rename to a free name, on a file system with the no-replace flag and on
// one with neither the flag nor hard links: a free name takes the file or
// folder; a taken one (a file, a link, a dangling link, an empty folder) is
// refused with EEXIST and both stay exactly as they were. A held temporary
// file moves the same way, and the next name takes it.
TEST(TemporaryBeside, ARenameToAFreeNameNeverReplacesWhateverTheFileSystemLacks)
{
    struct restore_t {
        ~restore_t() { setFlagAndHardLinksMissingForTests(false); }
    } restore;
    const struct {
        const char* what;
        std::function<bool(const QByteArray&)> take;
    } names[] = {
        {"free", [](const QByteArray&) { return true; }},
        {"a file", [](const QByteArray& p) { return writeFile(QFile::decodeName(p), "theirs"); }},
        {"a link", [](const QByteArray& p) { return ::symlink("elsewhere", p.constData()) == 0; }},
        {"a dangling link", [](const QByteArray& p) { return ::symlink("gone", p.constData()) == 0; }},
        {"an empty folder", [](const QByteArray& p) { return ::mkdir(p.constData(), 0755) == 0; }},
    };
    for (const bool missing : {false, true}) {
        setFlagAndHardLinksMissingForTests(missing);
        for (const bool folder : {false, true}) {
            for (const auto& n : names) {
                SCOPED_TRACE(std::string(missing ? "without the flag and hard links, " : "")
                             + (folder ? "a folder onto " : "a file onto ") + n.what);
                QTemporaryDir dir;
                const QByteArray d = QFile::encodeName(dir.path());
                ASSERT_TRUE(writeFile(dir.filePath("elsewhere"), "keep"));
                if (folder) {
                    ASSERT_EQ(::mkdir((d + "/from").constData(), 0755), 0);
                    ASSERT_TRUE(writeFile(dir.filePath("from/inner"), "moved"));
                } else {
                    ASSERT_TRUE(writeFile(dir.filePath("from"), "moved"));
                }
                ASSERT_TRUE(n.take(d + "/to"));
                const bool free = QByteArray(n.what) == "free";
                struct stat before {}, after {};
                ASSERT_EQ(::lstat((d + "/to").constData(), &before) == 0, !free);
                const int at = ::open(d.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ASSERT_GE(at, 0);
                errno = 0;
                const bool moved = renameAtToFreeName(at, "from", at, "to");
                const int error = errno;
                ::close(at);
                const QString inside = dir.filePath(folder ? "to/inner" : "to");
                EXPECT_EQ(moved, free);
                if (free) {
                    EXPECT_EQ(readFile(inside), "moved");
                    EXPECT_EQ(entries(dir.path()), QStringList({"elsewhere"}) + (folder ? QStringList() : QStringList{"to"}));
                } else {
                    EXPECT_EQ(error, EEXIST);
                    EXPECT_EQ(readFile(dir.filePath(folder ? "from/inner" : "from")), "moved");
                    ASSERT_EQ(::lstat((d + "/to").constData(), &after), 0);
                    EXPECT_EQ(after.st_ino, before.st_ino);
                    EXPECT_EQ(after.st_mode, before.st_mode);
                    if (QByteArray(n.what) == "a file") {
                        EXPECT_EQ(readFile(dir.filePath("to")), "theirs");
                    }
                }
                EXPECT_EQ(readFile(dir.filePath("elsewhere")), "keep");
            }
        }

        QTemporaryDir dir;
        const QString target = dir.filePath("photo.jpg");
        QStringList kept;
        for (const char* name : {"photo.jpg", "photo_1.jpg"}) {
            const QString temporary = makeTemporaryBeside(target);
            ASSERT_FALSE(temporary.isEmpty());
            ASSERT_TRUE(fillTemporary(temporary, name));
            errno = 0;
            EXPECT_EQ(moveTemporaryToFreeName(temporary, target), QByteArray(name) == "photo.jpg");
            if (QByteArray(name) != "photo.jpg") {
                EXPECT_EQ(errno, EEXIST);
                EXPECT_TRUE(moveTemporaryToFreeName(temporary, dir.filePath(name)));
            }
            kept << name;
        }
        EXPECT_EQ(entries(dir.path()), kept);
        EXPECT_EQ(readFile(target), "photo.jpg");
        EXPECT_EQ(readFile(dir.filePath("photo_1.jpg")), "photo_1.jpg");
    }
}
