// settings.cfg written by several processes at once, and by one whose data
// folder link is switched under the write.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <ostream>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/filebeside.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "common/test_util.h"

// Readable failure messages for texts.
#ifndef BRIVALO_QSTRING_PRINTTO
#define BRIVALO_QSTRING_PRINTTO
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
#endif

namespace {

constexpr int writers = 8;
constexpr int keysEach = 10;

// Keys of the writers in one snapshot of the file ("key<n>=" lines).
int writerKeys(const QByteArray& bytes)
{
    int n = 0;
    for (const QByteArray& line : bytes.split('\n'))
        n += line.startsWith("key") ? 1 : 0;
    return n;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Forks a child that waits until the pipe start is closed by every
// process, runs body and ends with its answer as exit status (0 for true).
pid_t forkWriter(const int start[2], const std::function<bool()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(start[1]);
        char c;
        while (::read(start[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(body() ? 0 : 1);
    }
    return pid;
}

} // namespace

// Eight processes each write ten keys of their own, one write per key, all
// let go at the same moment, and each also sets one key all of them share.
// Every key lands; the shared key holds one writer's value; a reader
// polling meanwhile sees each time a whole file (the seed key in it) with
// never fewer keys than before.
TEST(SettingsWriters, ConcurrentProcessesLoseNoKey)
{
    const QString path = settingsFilePath();
    QFile::remove(path);
    ASSERT_TRUE(testutil::writeFile(path, "[Seed]\nkeep=1\n"));
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    // Writers still running when the test ends early are stopped.
    struct reaper_t {
        std::vector<pid_t>& children;
        ~reaper_t()
        {
            for (const pid_t pid : children) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{children};
    for (int w = 0; w < writers; ++w) {
        children.push_back(forkWriter(start, [w]() {
            bool ok = true;
            for (int k = 0; k < keysEach; ++k)
                ok = updateSettingsFile([w, k](QSettings& s) {
                         s.setValue(QStringLiteral("Writer%1/key%2").arg(w).arg(k), w * 100 + k);
                         s.setValue(QStringLiteral("Shared/last"), w);
                     })
                     && ok;
            return ok;
        }));
        ASSERT_GT(children.back(), 0);
    }
    ::close(start[0]);
    ::close(start[1]);

    int seen = 0, snapshots = 0, failedWriters = 0;
    QDeadlineTimer deadline(180000);
    while (!children.empty() && !deadline.hasExpired()) {
        const QByteArray bytes = testutil::readFile(path);
        ++snapshots;
        ASSERT_TRUE(bytes.contains("keep=1") && bytes.endsWith('\n')) << bytes.toStdString();
        const int keys = writerKeys(bytes);
        ASSERT_GE(keys, seen) << bytes.toStdString();
        seen = keys;
        for (auto it = children.begin(); it != children.end();) {
            int status = 0;
            if (::waitpid(*it, &status, WNOHANG) == *it) {
                failedWriters += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
                it = children.erase(it);
            } else {
                ++it;
            }
        }
    }
    ASSERT_TRUE(children.empty()) << "writers still running";
    EXPECT_EQ(failedWriters, 0);
    EXPECT_GT(snapshots, 0);

    QSettings s(path, QSettings::IniFormat);
    for (int w = 0; w < writers; ++w)
        for (int k = 0; k < keysEach; ++k)
            EXPECT_EQ(s.value(QStringLiteral("Writer%1/key%2").arg(w).arg(k)).toInt(), w * 100 + k) << w << " " << k;
    EXPECT_GE(s.value("Shared/last", -1).toInt(), 0);
    EXPECT_LT(s.value("Shared/last", -1).toInt(), writers);
    EXPECT_EQ(s.value("Seed/keep").toInt(), 1);
    EXPECT_EQ(writerKeys(testutil::readFile(path)), writers * keysEach);
    // The lock is gone with the last write; nothing else is left beside.
    EXPECT_EQ(entries(QFileInfo(path).path()), QStringList{"settings.cfg"});
    QFile::remove(path);
}

// The data folder is a link of the user's own, switched from one folder to
// another at a moment of the write. Each folder's settings.cfg ends as it
// was or with the new key, never empty, and nothing else is left in either;
// the new key lands in the folder the write's one walk found.
TEST(SettingsWriters, ADataFolderLinkSwitchedDuringTheWrite)
{
    enum moment_t { copyMade, folderWalked, keyWritten, everyWalk };
    const struct {
        const char* name;
        moment_t when;
        const char* lands; // "a" or "b"
    } cases[] = {
        // The one walk decides: the write lands where the path first led.
        {"after the copy is made", copyMade, "a"},
        {"while a folder is walked", folderWalked, "a"},
        {"while the change is written", keyWritten, "a"},
        {"at every walk", everyWalk, "a"},
    };
    const QString data = QFileInfo(settingsFilePath()).path();
    QFile::remove(data + "/settings.cfg");
    ASSERT_TRUE(QDir(data).removeRecursively() || !QFileInfo::exists(data));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(data).path()));
    QTemporaryDir dir;
    const QString a = dir.path() + "/a", b = dir.path() + "/b";
    const QByteArray seedA = "[Seed]\nwhich=a\n", seedB = "[Seed]\nwhich=b\n";
    QStringList log;
    setLogCaptureForTests(&log);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_TRUE(QDir(a).removeRecursively() && QDir(b).removeRecursively());
        ASSERT_TRUE(testutil::writeFile(a + "/settings.cfg", seedA));
        ASSERT_TRUE(testutil::writeFile(b + "/settings.cfg", seedB));
        QFile::remove(data);
        ASSERT_TRUE(QFile::link(a, data));
        bool switched = false;
        const auto toggle = [&]() {
            const QString now = QFileInfo(data).symLinkTarget();
            ASSERT_TRUE(QFile::remove(data) && QFile::link(now == a ? b : a, data));
            switched = true;
        };
        const auto once = [&]() {
            if (!switched)
                toggle();
        };
        if (c.when == copyMade)
            setTemporaryMadeHookForTests([&](const QString&) { once(); });
        if (c.when == folderWalked || c.when == everyWalk)
            setWalkHookForTests([&](const QString& name) {
                if (name == "a" || name == "b") {
                    if (c.when == everyWalk)
                        toggle();
                    else
                        once();
                }
            });
        const bool ok = updateSettingsFile([&](QSettings& s) {
            if (c.when == keyWritten)
                once();
            s.setValue("New/key", 7);
        });
        setTemporaryMadeHookForTests(nullptr);
        setWalkHookForTests(nullptr);
        EXPECT_TRUE(switched);
        EXPECT_TRUE(ok) << log.join("").toStdString();
        for (const QString& folder : {a, b}) {
            const bool lands = folder.endsWith(c.lands);
            const QByteArray seed = folder == a ? seedA : seedB;
            QSettings s(folder + "/settings.cfg", QSettings::IniFormat);
            EXPECT_EQ(s.value("Seed/which").toString(), QFileInfo(folder).fileName());
            EXPECT_EQ(s.value("New/key").toInt(), lands ? 7 : 0) << folder.toStdString();
            if (!lands) {
                EXPECT_EQ(testutil::readFile(folder + "/settings.cfg").toStdString(), seed.toStdString());
            }
            EXPECT_EQ(entries(folder), QStringList{"settings.cfg"});
        }
    }
    setLogCaptureForTests(nullptr);
    QFile::remove(data);
}

// A lock name taken by anything but a plain file fails the write with its
// reason (a FIFO would keep the lock's reader waiting for ever); the file
// stays as it was.
TEST(SettingsWriters, ALockNameThatIsNoPlainFileFailsTheWrite)
{
    const QString path = settingsFilePath();
    const QString lock = path + ".lock";
    const QByteArray seed = "[Seed]\nkeep=1\n";
    QStringList log;
    setLogCaptureForTests(&log);
    const struct {
        const char* name;
        std::function<bool()> make;
        const char* reason;
    } cases[] = {
        {"a FIFO", [&]() { return ::mkfifo(QFile::encodeName(lock).constData(), 0644) == 0; },
         "settings.cfg.lock: not a regular file"},
        {"a link", [&]() { return QFile::link(path + ".elsewhere", lock); }, "settings.cfg.lock: not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        QFile::remove(lock);
        ASSERT_TRUE(testutil::writeFile(path, seed));
        ASSERT_TRUE(c.make());
        EXPECT_FALSE(updateSettingsFile([](QSettings& s) { s.setValue("New/key", 1); }));
        EXPECT_EQ(testutil::readFile(path).toStdString(), seed.toStdString());
        EXPECT_FALSE(log.filter(QString("updateSettingsFile: cannot write %1: %2").arg(path, c.reason)).isEmpty())
            << log.join("").toStdString();
        EXPECT_FALSE(QFileInfo::exists(path + ".elsewhere"));
        QFile::remove(lock);
    }
    setLogCaptureForTests(nullptr);
    EXPECT_TRUE(updateSettingsFile([](QSettings& s) { s.setValue("New/key", 1); }));
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("New/key").toInt(), 1);
    QFile::remove(path);
}
