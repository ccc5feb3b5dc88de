// A tool that rewrites a file by writing a new one and renaming it over the
// name it is given works on a second name of the file: the target changes
// only when the tool succeeded, and no second name stays.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "app/filebeside.h"
#include "common/test_util.h"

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
