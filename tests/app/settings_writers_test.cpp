// settings.cfg written by several processes at once, and by one whose data
// folder link is switched under the write, and one that meets a stale
// lock it cannot remove.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/filebeside.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "common/searchable_home.h"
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
    // On a busy machine eighty writes in a row can take longer than a
    // writer's 15 s wait for its turn, and a writer descheduled with the
    // lock can hold it past the 10 s that make it stale: both as long as
    // the test's own limit, for the writers forked below.
    constexpr int limitMs = 240000;
    setSettingsLockTimesForTests(limitMs, limitMs);
    struct restoreTimes_t {
        ~restoreTimes_t() { setSettingsLockTimesForTests(0, 0); }
    } restoreTimes;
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
    QDeadlineTimer deadline(limitMs);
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

// A lock name taken by anything but a plain file (a FIFO would keep the
// lock's reader waiting for ever), or by a file another user owns in a
// shared folder (never ours to take over), fails the write with its reason;
// the file stays as it was and the change is held. A stale lock file of the
// folder's owner is taken over by a user who may remove it (root here).
TEST(SettingsWriters, ALockNameThatIsNoPlainFileFailsTheWrite)
{
    const QString path = settingsFilePath();
    const QString data = QFileInfo(path).path();
    const QString lock = path + ".lock";
    const QByteArray seed = "[Seed]\nkeep=1\n";
    ASSERT_TRUE(QDir().mkpath(data));
    struct stat folder;
    ASSERT_EQ(::stat(QFile::encodeName(data).constData(), &folder), 0);
    const auto share = [&](bool on) {
        return ::chmod(QFile::encodeName(data).constData(), on ? 01777 : folder.st_mode & 07777) == 0;
    };
    const auto givenTo = [&](uid_t owner) {
        return testutil::writeFile(lock, "12345\n") && share(true)
               && ::chown(QFile::encodeName(lock).constData(), owner, owner) == 0;
    };
    QStringList log;
    setLogCaptureForTests(&log);
    const struct {
        const char* name;
        std::function<bool()> make;
        QString reason;
        bool needsRoot;
    } cases[] = {
        {"a FIFO", [&]() { return ::mkfifo(QFile::encodeName(lock).constData(), 0644) == 0; },
         "settings.cfg.lock: not a regular file", false},
        {"a link", [&]() { return QFile::link(path + ".elsewhere", lock); }, "settings.cfg.lock: not a regular file",
         false},
        {"another user's file in a shared folder", [&]() { return givenTo(4321); },
         "settings.cfg.lock: " + QString::fromLocal8Bit(strerror(EACCES))
             + ": a file another user owns in a shared folder is not written",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        log.clear();
        QFile::remove(lock);
        ASSERT_TRUE(testutil::writeFile(path, seed));
        ASSERT_TRUE(c.make());
        EXPECT_FALSE(updateSettingsFile([](QSettings& s) { s.setValue("New/key", 1); }));
        EXPECT_EQ(testutil::readFile(path).toStdString(), seed.toStdString());
        EXPECT_FALSE(log.filter(QString("updateSettingsFile: cannot write %1: %2").arg(path, c.reason)).isEmpty())
            << log.join("").toStdString();
        EXPECT_FALSE(QFileInfo::exists(path + ".elsewhere"));
        {
            QSettings held(settingsFilePath(), QSettings::IniFormat);
            EXPECT_EQ(held.value("New/key").toInt(), 1);
            EXPECT_EQ(held.value("Seed/keep").toInt(), 1);
        }
        releaseHeldSettingsForTests();
        QFile::remove(lock);
        ASSERT_TRUE(share(false));
    }
    setLogCaptureForTests(nullptr);
    // A stale lock of the shared folder's owner is taken over.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(data).constData(), 4322, 4322), 0);
        ASSERT_TRUE(givenTo(4322));
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    EXPECT_TRUE(updateSettingsFile([](QSettings& s) { s.setValue("New/key", 1); })) << saveFailureReason().toStdString();
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("New/key").toInt(), 1);
    EXPECT_FALSE(QFileInfo::exists(lock));
    ASSERT_EQ(::chown(QFile::encodeName(data).constData(), folder.st_uid, folder.st_gid), 0);
    ASSERT_TRUE(share(false));
    QFile::remove(lock);
    QFile::remove(path);
}

// A writer killed while QSettings writes its copy leaves the copy, QSettings'
// lock beside it and, where the file system gives it a name, QSaveFile's copy
// of the copy; the next write removes all three and nothing else (a file of
// the user's that only looks like one, another target's leftover).
TEST(SettingsWriters, TheNextWriteRemovesWhatAKilledWriteLeft)
{
    const QString path = settingsFilePath();
    const QString data = QFileInfo(path).path();
    ASSERT_TRUE(testutil::writeFile(path, "[Seed]\nkeep=1\n"));
    const QStringList kept = {".settings.cfg.lock", ".settings.brivalo-tmp-abc12.cfg.lock",
                              ".other.brivalo-tmp-abc123.cfg.lock", ".settings.brivalo-tmp-abc123.cfg.Qs1Tmp"};
    for (const QString& name : kept)
        ASSERT_TRUE(testutil::writeFile(data + "/" + name, "mine"));
    const QStringList before = entries(data);
    const pid_t pid = ::fork();
    if (pid == 0) {
        QString copy;
        const int fd = createTemporaryBeside(path, &copy);
        if (fd < 0)
            ::_exit(1);
        for (const QByteArray& name : {QFile::encodeName(copy) + ".lock", QFile::encodeName(copy) + ".QsfTmp"}) {
            const int made = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (made < 0 || ::write(made, "x", 1) != 1)
                ::_exit(1);
        }
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(entries(data).size(), before.size() + 3) << entries(data).join(" ").toStdString();

    EXPECT_TRUE(updateSettingsFile([](QSettings& s) { s.setValue("New/key", 1); }));
    EXPECT_EQ(entries(data), before);
    for (const QString& name : kept)
        QFile::remove(data + "/" + name);
    QFile::remove(path);
}

// A stale lock the user cannot remove would keep every writer waiting its
// whole turn in vain: the folder owner's lock (root's) in their sticky,
// world-writable folder, which the kernel lets no other user delete, and
// root's lock in the user's own folder, which QLockFile would open for
// writing first. For another user (a child as uid 65534) the start's check
// names the lock and why, and a write fails at once, leaving the folder as
// it was. The user's own stale lock in the same folder is taken over.
TEST(SettingsWriters, AStaleLockTheUserCannotRemoveFailsAtOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to leave a lock to root for another user";
    const uid_t user = 65534;
    // A home the user may search, for this test's settings only.
    const testutil::searchableHome home("brivalo-lock-XXXXXX");
    ASSERT_TRUE(home.isValid());
    const QString path = settingsFilePath();
    const QString data = QFileInfo(path).path();
    ASSERT_TRUE(path.startsWith(home.path())) << path.toStdString();
    const QString lock = path + ".lock";
    const QByteArray seed = "[Seed]\nkeep=1\n";
    // A process that has ended: its lock is stale at once.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const QByteArray lockBytes = QByteArray::number(gone) + "\nbrivalo\n" + QSysInfo::machineHostName().toUtf8() + "\n";

    const struct {
        const char* what;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t lockOwner;
        int error; // 0: taken over
    } rows[] = {
        {"the folder owner's lock in a sticky, world-writable folder", 0, 01777, 0, EPERM},
        {"root's lock in the user's own folder", user, 0755, 0, EACCES},
        {"the user's own lock in a sticky, world-writable folder", 0, 01777, user, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(QDir(data).removeRecursively() || !QFileInfo::exists(data));
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(testutil::writeFile(path, seed));
        ASSERT_TRUE(testutil::writeFile(lock, lockBytes));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), user, user), 0);
        ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), row.lockOwner, row.lockOwner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0644), 0);
        ASSERT_EQ(::chown(QFile::encodeName(data).constData(), row.folderOwner, row.folderOwner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), row.folderMode), 0);
        const QStringList before = entries(data);

        int answer[2];
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(answer[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                ::_exit(2);
            const QString notice = unusableSettingsNotice();
            QElapsedTimer clock;
            clock.start();
            const bool written = updateSettingsFile([](QSettings& s) { s.setValue("New/key", 1); });
            // The notice last: it has lines of its own.
            const QByteArray said = QByteArray::number(written ? 1 : 0) + "\n" + QByteArray::number(clock.elapsed())
                                    + "\n" + notice.toUtf8();
            const bool sent = ::write(answer[1], said.constData(), size_t(said.size())) == ssize_t(said.size());
            ::_exit(sent ? 0 : 3);
        }
        ASSERT_GT(pid, 0);
        ::close(answer[1]);
        QByteArray said;
        char buffer[4096];
        for (ssize_t n; (n = ::read(answer[0], buffer, sizeof(buffer))) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            ASSERT_GT(n, 0);
            said.append(buffer, int(n));
        }
        ::close(answer[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const QList<QByteArray> lines = said.split('\n');
        ASSERT_GE(lines.size(), 3) << said.toStdString();
        const bool written = lines.at(0) == "1";
        const qint64 tookMs = lines.at(1).toLongLong();
        const QString notice = QString::fromUtf8(said.mid(lines.at(0).size() + lines.at(1).size() + 2));
        if (row.error == 0) {
            EXPECT_EQ(notice.toStdString(), "");
            EXPECT_TRUE(written);
            EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("New/key").toInt(), 1);
            EXPECT_FALSE(QFileInfo::exists(lock));
            continue;
        }
        EXPECT_EQ(notice.toStdString(),
                  ("Settings cannot be saved: " + path + "\nsettings.cfg.lock: a stale lock of user 0 that cannot be "
                   "removed: " + QString::fromLocal8Bit(strerror(row.error))
                   + "\nThe program runs with the settings stored there; changed settings and \"Don't show again\" "
                     "choices are kept in memory and saved with the next settings change that gets through; those "
                     "still unsaved when the program ends are lost.")
                      .toStdString());
        EXPECT_FALSE(written);
        // Well within the 15 s a writer waits for a lock's turn.
        EXPECT_LT(tookMs, 7500);
        EXPECT_EQ(testutil::readFile(path), seed);
        EXPECT_EQ(testutil::readFile(lock), lockBytes);
        EXPECT_EQ(entries(data), before);
    }
}
