/*
 * Tests the path helpers of app/paths.h against real entries in temporary folders: splitting
 * names, making and removing folders, deleting files, probing whether a folder is writable, unique
 * names, shot suffixes, PATH search and the scratch folder. Tests that change the working
 * directory or PATH hold an environmentGuard_t, so later tests see the old values. Several cases
 * build links, FIFOs and folders with POSIX calls and compare inode, mode, size and content
 * afterwards, showing that the helpers leave the user's entries as they were. Cases that need
 * another user's ownership run only as root, and permission-denial cases only as a non-root user.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "app/paths.h"
#include "common/test_util.h"

using testutil::readFile;
using testutil::writeFile;

namespace {

// Restores the working directory and PATH a test changes.
struct environmentGuard_t {
    // Both values are captured when the guard is made, before the test changes them, and put back
    // by the destructor.
    QString cwd = QDir::currentPath();
    QByteArray path = qgetenv("PATH");
    ~environmentGuard_t()
    {
        QDir::setCurrent(cwd);
        qputenv("PATH", path);
    }
};

} // namespace

TEST(Paths, GetDirFromPath)
{
    environmentGuard_t guard;
    QTemporaryDir dir;
    // Canonical, so expected results for relative paths match even when the temporary path passes
    // through a link.
    const QString cwd = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir::setCurrent(cwd));
    // Relative paths resolve against the working directory; a last part with a dot counts as a
    // file name, one without as a folder; backslashes are not separators, so "C:\p\q\r.tif" is
    // relative.
    struct dirCase_t {
        QString path;
        QString dir;
    } cases[] = {
        {"/a/b/c.jpg", "/a/b"},
        {"/a/b", "/a/b"},
        {"/a/b/", "/a/b"},
        {"/a/my.folder", "/a"},
        {"/a/./b/../c.jpg", "/a"},
        {"C:\\p\\q\\r.tif", cwd + "/C:/p/q"},
        {"/a//b//c.jpg", "/a/b"},
        {"c.jpg", cwd},
        {"sub/c.jpg", cwd + "/sub"},
        {"../x/c.jpg", QFileInfo(cwd).path() + "/x"},
        {"/c.jpg", "/"},
    };
    for (const dirCase_t& c : cases)
        EXPECT_EQ(getDirFromPath(c.path), c.dir) << c.path.toStdString();
}

TEST(Paths, NamePartsAndParents)
{
    // ".profile" has an empty base name and suffix "profile"; "a." has an empty suffix; the suffix
    // of "IMG_1.fit #3" keeps " #3"; "/c.jpg" and "plain.jpg" have an empty parent.
    struct nameCase_t {
        const char* path;
        const char* fileName;
        const char* baseName;
        const char* suffix;
        const char* parent;
    } cases[] = {
        {"/x/archive.tar.gz", "archive.tar.gz", "archive.tar", "gz", "/x"},
        {"/x/README", "README", "README", "", "/x"},
        {"/x/.profile", ".profile", "", "profile", "/x"},
        {"/x/a.", "a.", "a", "", "/x"},
        {"/c.jpg", "c.jpg", "c", "jpg", ""},
        {"plain.jpg", "plain.jpg", "plain", "jpg", ""},
        {"/p/IMG_1.fit #3", "IMG_1.fit #3", "IMG_1", "fit #3", "/p"},
    };
    for (const nameCase_t& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(getFileName(c.path), QString(c.fileName));
        EXPECT_EQ(getBaseName(c.path), QString(c.baseName));
        EXPECT_EQ(getFileSuffix(c.path), QString(c.suffix));
        EXPECT_EQ(getParentDir(c.path), QString(c.parent));
    }
    // An empty path stays empty, while a relative one becomes absolute.
    EXPECT_EQ(absoluteNativePath(""), QString());
    EXPECT_EQ(absoluteNativePath("/a/b.jpg"), QString("/a/b.jpg"));
    EXPECT_TRUE(QFileInfo(absoluteNativePath("rel.jpg")).isAbsolute());
}

TEST(Paths, FoldersExistAndAreMade)
{
    QTemporaryDir dir;
    const QString sub = dir.path() + "/sub";
    // An empty path is not a folder.
    EXPECT_FALSE(dirExists(""));
    EXPECT_FALSE(dirExists(sub));
    EXPECT_TRUE(makeDir(sub));
    EXPECT_TRUE(dirExists(sub));
    ASSERT_TRUE(writeFile(sub + "/keep.txt", "k"));
    EXPECT_TRUE(makeDir(sub)); // existing: untouched
    EXPECT_EQ(readFile(sub + "/keep.txt"), QByteArray("k"));
    // makeDir makes one level only; a missing parent gives false.
    EXPECT_FALSE(makeDir(dir.path() + "/no/parent"));
    // fileExists is true for folders as well as files.
    EXPECT_TRUE(fileExists(sub));
    EXPECT_TRUE(fileExists(sub + "/keep.txt"));
    EXPECT_FALSE(dirExists(sub + "/keep.txt"));
    // removeDir removes only an empty folder.
    EXPECT_FALSE(removeDir(sub)); // not empty
    ASSERT_TRUE(QFile::remove(sub + "/keep.txt"));
    EXPECT_TRUE(removeDir(sub));
    EXPECT_FALSE(fileExists(sub));
}

TEST(Paths, DeleteFilesRecursivelyKeepsFoldersAndNeverFollowsLinks)
{
    QTemporaryDir dir;
    const QString root = dir.path() + "/tree";
    const QString outside = dir.path() + "/outside";
    ASSERT_TRUE(writeFile(root + "/a.txt", "a"));
    ASSERT_TRUE(writeFile(root + "/.hidden", "h"));
    ASSERT_TRUE(writeFile(root + "/s1/b.txt", "b"));
    ASSERT_TRUE(writeFile(root + "/s1/s2/c.txt", "c"));
    ASSERT_TRUE(writeFile(outside + "/precious.txt", "p"));
    // Links to a folder, to a file and to nothing test that deletion removes links without
    // following them.
    ASSERT_TRUE(QFile::link(outside, root + "/s1/linkdir"));
    ASSERT_TRUE(QFile::link(outside + "/precious.txt", root + "/linkfile"));
    ASSERT_TRUE(QFile::link(dir.path() + "/nowhere", root + "/dangling"));

    // Files and links go, folders stay, and the file reached through both links survives.
    EXPECT_TRUE(deleteFilesRecursively(root));
    EXPECT_TRUE(QDir(root + "/s1/s2").exists());
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    EXPECT_EQ(QDir(root).entryList(all), QStringList{"s1"});
    EXPECT_EQ(QDir(root + "/s1").entryList(all), QStringList{"s2"});
    EXPECT_TRUE(QDir(root + "/s1/s2").entryList(all).isEmpty());
    EXPECT_EQ(readFile(outside + "/precious.txt"), QByteArray("p"));

    // A missing root counts as success.
    EXPECT_TRUE(deleteFilesRecursively(dir.path() + "/missing"));
}

TEST(Paths, DeleteFilesRecursivelyReportsAFailure)
{
    // Entries of /proc cannot be removed, not even by root.
    EXPECT_FALSE(deleteFilesRecursively("/proc/self/fdinfo"));
    if (::geteuid() == 0)
        GTEST_SKIP() << "the locked-folder case needs a user other than root (root ignores folder permissions)";
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.path() + "/locked/f.txt", "f"));
    // Without write permission on "locked" its file cannot be removed, so the call reports false
    // and the file stays.
    ASSERT_TRUE(QFile::setPermissions(dir.path() + "/locked", QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_FALSE(deleteFilesRecursively(dir.path()));
    EXPECT_TRUE(QFile::exists(dir.path() + "/locked/f.txt"));
    // Write permission is restored so QTemporaryDir can remove the tree.
    QFile::setPermissions(dir.path() + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The probe makes and removes a file of the program's own: whatever the
// user keeps under the name "rw_test" (a file, a link, a FIFO, a folder)
// stays as it was, and nothing else is left.
TEST(Paths, IsDirWritableNeverTouchesTheUsersFiles)
{
    // Each case puts something of the user's under the probe's name "rw_test"; "nothing" leaves
    // the name free.
    const struct {
        const char* what;
        std::function<bool(const QByteArray&)> make;
    } cases[] = {
        {"nothing", [](const QByteArray&) { return true; }},
        {"a file", [](const QByteArray& p) { return writeFile(QFile::decodeName(p), "my notes"); }},
        {"a link to a file", [](const QByteArray& p) { return ::symlink("elsewhere", p.constData()) == 0; }},
        {"a dangling link", [](const QByteArray& p) { return ::symlink("gone", p.constData()) == 0; }},
        {"a FIFO", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0644) == 0; }},
        {"a folder", [](const QByteArray& p) { return ::mkdir(p.constData(), 0755) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QByteArray probe = QFile::encodeName(dir.filePath("rw_test"));
        // "elsewhere" is the link's target, so a write through the link would change it.
        ASSERT_TRUE(writeFile(dir.filePath("elsewhere"), "keep"));
        ASSERT_TRUE(c.make(probe));
        struct stat before, after;
        // lstat does not follow links, so the entry itself is recorded, including a dangling link.
        const bool existed = ::lstat(probe.constData(), &before) == 0;
        const QStringList around =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The probe must report the folder writable in every case and leave the listing as it was.
        EXPECT_TRUE(isDirWritable(dir.path()));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  around);
        EXPECT_EQ(::lstat(probe.constData(), &after) == 0, existed);
        if (existed) {
            // Same inode, mode and size: the entry was neither replaced nor truncated.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
        }
        if (QByteArray(c.what) == "a file") {
            EXPECT_EQ(readFile(QFile::decodeName(probe)), "my notes");
        }
        EXPECT_EQ(readFile(dir.filePath("elsewhere")), "keep");
    }

    QTemporaryDir dir;
    // A missing folder is not writable; the read-only case runs only without root, since root
    // ignores mode bits.
    EXPECT_FALSE(isDirWritable(dir.path() + "/missing"));
    if (::geteuid() != 0) {
        const QString ro = dir.path() + "/ro";
        ASSERT_TRUE(QDir().mkdir(ro));
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_FALSE(isDirWritable(ro));
    }
}

// A folder reached through another user's link in a sticky, world-writable
// folder is not probed: nothing is made where the link points.
TEST(Paths, IsDirWritableFollowsNoLinkOfAnotherUserInASharedFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user can only be made by root (lchown)";
    QTemporaryDir dir;
    const QByteArray shared = QFile::encodeName(dir.filePath("shared"));
    ASSERT_EQ(::mkdir(shared.constData(), 01777), 0);
    ASSERT_EQ(::chmod(shared.constData(), 01777), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("victim"));
    const QByteArray link = shared + "/folder";
    // The link points from the shared folder to "victim" and is then given to uid 4321.
    ASSERT_EQ(::symlink("../victim", link.constData()), 0);
    ASSERT_EQ(::lchown(link.constData(), 4321, 4321), 0);
    // Refused while another user owns the link, with nothing made in "victim"; after lchown to
    // root, the caller, the same link is probed and accepted.
    EXPECT_FALSE(isDirWritable(QFile::decodeName(link)));
    EXPECT_TRUE(QDir(dir.filePath("victim")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    ASSERT_EQ(::lchown(link.constData(), 0, 0), 0);
    EXPECT_TRUE(isDirWritable(QFile::decodeName(link)));
}

TEST(Paths, FopenQStringHandlesNonAsciiNames)
{
    QTemporaryDir dir;
    // A name with a non-ASCII letter, a space and "#" must be opened as written.
    const QString path = dir.path() + QString::fromUtf8("/B\xC3\xA4r #1.txt");
    FILE* f = fopenQString(path, "w");
    ASSERT_NE(f, nullptr);
    fputs("hi", f);
    fclose(f);
    EXPECT_EQ(readFile(path), QByteArray("hi"));
    // Failure to open returns nullptr.
    EXPECT_EQ(fopenQString(dir.path() + "/missing/x", "r"), nullptr);
}

TEST(Paths, SanitizeFileName)
{
    // Separators, the dot and reserved characters become "_", as does the last character; letters,
    // digits, space, "#", "-", "_", tab and no-break space stay, one unit for one unit.
    const QString in = QString::fromUtf8("a/b:c.d*e\\f?\"<>|\xC3\xA4\xC3\x9F" "9 #-_\t\xC2\xA0\xE2\x82\xAC");
    const QString out = QString::fromUtf8("a_b_c_d_e_f_____\xC3\xA4\xC3\x9F" "9 #-_\t\xC2\xA0_");
    EXPECT_EQ(sanitizeFileName(in), out);
    EXPECT_EQ(sanitizeFileName(in).size(), in.size());
    // A character outside the BMP is two UTF-16 units, each replaced.
    EXPECT_EQ(sanitizeFileName(QString::fromUtf8("\xF0\x9F\x98\x80")), QString("__"));
}

TEST(Paths, UniqueFileName)
{
    QTemporaryDir dir;
    // A free name is returned unchanged; otherwise the separator and a counter from 0 are added,
    // and a file, a folder or a dangling link all count as taken.
    EXPECT_EQ(uniqueFileName("name", dir.path(), "#"), QString("name"));
    ASSERT_TRUE(writeFile(dir.path() + "/name", ""));
    EXPECT_EQ(uniqueFileName("name", dir.path(), "#"), QString("name#0"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("name#0"));
    EXPECT_EQ(uniqueFileName("name", dir.path(), "#"), QString("name#1"));
    ASSERT_TRUE(QFile::link(dir.path() + "/nowhere", dir.path() + "/name#1"));
    EXPECT_EQ(uniqueFileName("name", dir.path(), "#"), QString("name#2"));
    EXPECT_EQ(uniqueFileName("name", dir.path(), "_"), QString("name_0"));
}

TEST(Paths, SplitFileNameAndShot)
{
    environmentGuard_t guard;
    QTemporaryDir dir;
    const QString cwd = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir::setCurrent(cwd));
    // A " #N" suffix gives shot N-1 and the file part; "#1" gives 0, and a path with two suffixes
    // is not split; the shot is written even when there is no suffix.
    struct shotCase_t {
        QString path;
        QString file;
        int shot;
    } cases[] = {
        {"/p/IMG_1.fit #3", "/p/IMG_1.fit", 2},
        {"/p/IMG_1.fit", "/p/IMG_1.fit", 0},
        {"/p/a.b.fits #1", "/p/a.b.fits", 0},
        {"IMG_1.fit #2", cwd + "/IMG_1.fit", 1},
        {"/p/x.fit #2 #3", "/p/x.fit #2 #3", 0},
        {"/p/README", "/p/README", 0},
    };
    for (const shotCase_t& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        int shot = 99;
        EXPECT_EQ(splitFileNameAndShot(c.path, &shot), c.file);
        EXPECT_EQ(shot, c.shot);
        // The one-argument form returns the same file part.
        EXPECT_EQ(splitFileNameAndShot(c.path), c.file);
    }
}

TEST(Paths, FileUrlToPathUrl)
{
    // The round trip keeps the space in the local path.
    const QUrl url = fileUrlToPathUrl(QUrl::fromLocalFile("/tmp/a b/c.jpg"));
    EXPECT_TRUE(url.isLocalFile());
    EXPECT_EQ(url.toLocalFile(), QString("/tmp/a b/c.jpg"));
}

TEST(Paths, ExecutableAndResourceFolders)
{
    EXPECT_EQ(executableDir(), QCoreApplication::applicationDirPath());
    // The resources folder is "../Resources" beside the executable, with ".." resolved away.
    EXPECT_EQ(resourcesDir(), QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../Resources"));
    EXPECT_FALSE(resourcesDir().contains(".."));
}

TEST(Paths, FindExternalProgramSearchesAbsolutePathEntries)
{
    environmentGuard_t guard;
    QTemporaryDir dir;
    // The process id in the name keeps parallel runs apart.
    const QString name = "brivalo-test-tool-" + QString::number(::getpid());
    const QString first = dir.path() + "/first", second = dir.path() + "/second", rel = dir.path() + "/rel";
    // Not executable in "first", executable in "second" and in the relative entry.
    ASSERT_TRUE(writeFile(first + "/" + name, "#!/bin/sh\n"));
    ASSERT_TRUE(writeFile(second + "/" + name, "#!/bin/sh\n"));
    ASSERT_TRUE(writeFile(rel + "/" + name, "#!/bin/sh\n"));
    const auto exe = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    ASSERT_TRUE(QFile::setPermissions(second + "/" + name, exe));
    ASSERT_TRUE(QFile::setPermissions(rel + "/" + name, exe));
    ASSERT_TRUE(QDir().mkpath(second + "/dirtool"));
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    // The relative entry "rel" and the empty entry are skipped, the copy in "first" is not
    // executable, and the result for "second/../second" comes back cleaned; a folder never counts
    // as a program.
    qputenv("PATH", ("rel::" + first + ":" + second + "/../second").toLocal8Bit());
    EXPECT_EQ(findExternalProgram(name), second + "/" + name);
    EXPECT_EQ(findExternalProgram("dirtool"), QString());
    // Only a relative entry and a non-executable copy remain, so nothing is found.
    qputenv("PATH", ("rel:" + first).toLocal8Bit());
    EXPECT_EQ(findExternalProgram(name), QString());
    qputenv("PATH", "");
    // An empty PATH finds nothing, not even sh, and an empty name finds nothing.
    EXPECT_EQ(findExternalProgram("sh"), QString());
    EXPECT_EQ(findExternalProgram(""), QString());
}

TEST(Paths, DefaultScratchFolderIsPrivateAndRefusesLinks)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString scratch = cache + "/scratch";
    // Removed first so the call below must create the folder itself, with mode 0700.
    QDir(scratch).removeRecursively();
    EXPECT_EQ(defaultScratchFolder(), scratch);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(scratch).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(defaultScratchFolder(), scratch); // existing folder accepted

    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir(scratch).removeRecursively());
    // A link in place of the folder is refused, with the path tried and the reason passed back
    // through the pointers.
    ASSERT_TRUE(QFile::link(elsewhere.path(), scratch));
    QString tried, reason;
    EXPECT_EQ(defaultScratchFolder(&tried, &reason), QString());
    EXPECT_EQ(tried, scratch);
    EXPECT_EQ(reason, "a symbolic link, not a folder");
    ASSERT_TRUE(QFile::remove(scratch));

    ASSERT_TRUE(writeFile(scratch, "not a folder"));
    EXPECT_EQ(defaultScratchFolder(&tried, &reason), QString());
    EXPECT_EQ(reason, "not a folder");
    ASSERT_TRUE(QFile::remove(scratch));
}
