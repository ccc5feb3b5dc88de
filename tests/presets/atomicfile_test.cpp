// Whole-file writes through a temporary file of their own: any name the file
// system takes, the usual modes, and writers of one name at once that never
// meet.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "common/test_util.h"
#include "presets/atomicfile.h"

namespace {

QStringList everyName(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(AtomicFile, LongestNameAndModes)
{
    QTemporaryDir dir;
    const mode_t old = ::umask(027);
    const QString name = QString(250, 'n') + ".bvsx";
    const QString target = dir.filePath(name);
    const bool written = writeFileAtomically(target, "first");
    const mode_t fresh = modeOf(target);
    ::chmod(QFile::encodeName(target).constData(), 0604);
    const bool replaced = writeFileAtomically(target, "second");
    ::umask(old);

    EXPECT_TRUE(written);
    EXPECT_EQ(fresh, 0640u); // 0666 less the umask
    EXPECT_TRUE(replaced);
    EXPECT_EQ(modeOf(target), 0604u);
    EXPECT_EQ(testutil::readFile(target), QByteArray("second"));
    EXPECT_EQ(everyName(dir.path()), QStringList{name});

    // One byte more than the file system takes: refused, nothing left.
    EXPECT_FALSE(writeFileAtomically(dir.filePath(QString(251, 'n') + ".bvsx"), "x"));
    EXPECT_FALSE(writeFileAtomically(dir.filePath("none/x.bvsx"), "x"));
    EXPECT_EQ(everyName(dir.path()), QStringList{name});
}

// Writers of one name at once all succeed; the file left is one of them,
// complete.
TEST(AtomicFile, WritersOfOneNameAtOnce)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("shared.bvsx");
    std::vector<QByteArray> contents;
    for (int i = 0; i < 8; ++i)
        contents.push_back(QByteArray(200000 + i, char('a' + i)));
    for (int round = 0; round < 5; ++round) {
        std::vector<char> ok(contents.size(), 0);
        std::vector<std::thread> writers;
        for (size_t i = 0; i < contents.size(); ++i)
            writers.emplace_back([&, i]() { ok[i] = writeFileAtomically(target, contents[i]); });
        for (std::thread& t : writers)
            t.join();
        for (size_t i = 0; i < contents.size(); ++i)
            EXPECT_TRUE(ok[i]) << round << " " << i;
        const QByteArray left = testutil::readFile(target);
        EXPECT_NE(std::find(contents.begin(), contents.end(), left), contents.end()) << left.size();
        EXPECT_EQ(everyName(dir.path()), QStringList{"shared.bvsx"});
    }
}
