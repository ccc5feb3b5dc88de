// Temporary files beside a target: a tool that rewrites a file by writing a
// new one and renaming it over the name it is given works on a second name
// of the file (the target changes only when the tool succeeded, and no
// second name stays); leftovers of killed saves are removed by the next save
// of the name; links are followed; a refused write says why.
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

TEST(RewriteThroughLink, TargetChangesOnlyWhenTheRewriteSucceeds)
{
    // The way ExifTool writes: "<name>_exiftool_tmp", renamed over the name.
    auto rewriteAs = [](const QString& name, const QByteArray& bytes) {
        const QString tool = name + "_exiftool_tmp";
        return writeFile(tool, bytes)
               && ::rename(QFile::encodeName(tool).constData(), QFile::encodeName(name).constData()) == 0;
    };
    const struct {
        const char* what;
        std::function<bool(const QString&)> rewrite;
        bool result;
        QByteArray content;
    } cases[] = {
        {"rewritten", [&](const QString& n) { return rewriteAs(n, "tagged"); }, true, "tagged"},
        {"rewritten, then failed", [&](const QString& n) { return rewriteAs(n, "half") && false; }, false, "plain"},
        {"left as it was", [](const QString&) { return true; }, true, "plain"},
        {"failed", [](const QString&) { return false; }, false, "plain"},
        {"cut short", [](const QString& n) { return !writeFile(n + "_exiftool_tmp", "part"); }, false, "plain"},
    };
    QString longest = QString::fromUtf8("\xc3\xa9t\xc3\xa9-");
    while (QFile::encodeName(longest).size() < 255 - 4)
        longest += 'x';
    longest += ".tif";
    for (const QString& name : {QString("r.tif"), longest}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what + (" " + name).toStdString());
            QTemporaryDir dir;
            const QString target = dir.filePath(name);
            ASSERT_TRUE(writeFile(target, "plain"));
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0604), 0);
            // A second name the test keeps: the written file itself is never
            // changed.
            ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(dir.filePath("kept")).constData()),
                      0);
            QString given;
            const bool result = rewriteThroughLink(target, [&](const QString& n) {
                given = n;
                return c.rewrite(n);
            });
            EXPECT_EQ(result, c.result);
            EXPECT_NE(given, target);
            EXPECT_EQ(QFileInfo(given).absolutePath(), dir.path());
            EXPECT_TRUE(QFileInfo(given).fileName().startsWith('.'));
            EXPECT_TRUE(given.endsWith(".tif"));
            EXPECT_EQ(readFile(target), c.content);
            EXPECT_EQ(readFile(dir.filePath("kept")), c.content == "tagged" ? QByteArray("plain") : c.content);
            EXPECT_EQ(modeOf(target), 0604u);
            QStringList expected = {"kept", name};
            expected.sort();
            EXPECT_EQ(entries(dir.path()), expected);
        }
    }
}

// No second name can be made (here: no file yet): the rewrite gets the
// target itself.
TEST(RewriteThroughLink, WithoutALinkTheTargetItselfIsRewritten)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("none.jpg");
    QString given;
    EXPECT_FALSE(rewriteThroughLink(target, [&](const QString& n) {
        given = n;
        return false;
    }));
    EXPECT_EQ(given, target);
    EXPECT_TRUE(rewriteThroughLink(target, [](const QString& n) { return writeFile(n, "new"); }));
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(entries(dir.path()), QStringList{"none.jpg"});
}

// A save removes what killed saves of the same target name left (their
// temporary names, a writer's own temporary beside one, ExifTool's
// "_exiftool_tmp" of them) and nothing else: not a name a running save
// holds, not other targets' names, not links or folders.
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
    const QStringList leftovers = {".r-abcDE9.jpg", ".r-abcDE9.jpg_exiftool_tmp", ".r-Zz0000.jpg_exiftool_tmp",
                                   ".r-abcDE9-k2L3m4.jpg"};
    const QStringList kept = {
        ".r-abcdef.png",      // another extension
        ".r2-abcdef.jpg",     // another name
        ".r-abcde.jpg",       // not a temporary name
        ".r-abc-ef.jpg",      // not a temporary name
        ".r-abcdef.jpg.bak",  // not a temporary name
        ".r-abcdef.jpg_exiftool_tmp2",
        "r.jpg~",
    };
    for (const QString& n : leftovers + kept)
        ASSERT_TRUE(writeFile(dir.filePath(n), "x"));
    ASSERT_TRUE(writeFile(dir.filePath("elsewhere"), "keep"));
    ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(dir.filePath(".r-linkkk.jpg")).constData()), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(".r-folder.jpg"));

    ASSERT_TRUE(writeFile(dir.filePath("s.jpg"), "s"));
    EXPECT_TRUE(writeFileAtomically(target, "new"));
    EXPECT_EQ(readFile(target), "new");
    QStringList expected = kept + QStringList{"r.jpg", "elsewhere", ".r-linkkk.jpg", "s.jpg",
                                              QFileInfo(running).fileName(),
                                              QFileInfo(running).fileName() + "_exiftool_tmp"};
    expected.sort();
    EXPECT_EQ(entries(dir.path()), expected);
    EXPECT_EQ(readFile(dir.filePath("elsewhere")), "keep");
    EXPECT_TRUE(QFileInfo(dir.filePath(".r-folder.jpg")).isDir());

    // Once the running save is gone (its name released), the next save of
    // the name removes what it left.
    removeTemporary(running);
    ASSERT_TRUE(writeFile(running, "killed"));
    EXPECT_TRUE(writeFileAtomically(target, "newer"));
    expected.removeAll(QFileInfo(running).fileName());
    expected.removeAll(QFileInfo(running).fileName() + "_exiftool_tmp");
    EXPECT_EQ(entries(dir.path()), expected);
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
