// The real program's own files in unattended runs: a plug-in callback that
// cannot be written fails the run with its reason; a data folder that is a
// link another user made in a shared folder is never written through;
// settings that cannot be stored, for any cause, are named once and the run
// goes on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/test_util.h"
#include "common/unwritable_folder.h"
#include "main/program_home.h"
#include "main/tagged_bracket.h"

namespace {

const char* const quietSettings = "\n[General]\nLogToFile=0\n\n[Performance]\nCoreCount=2\nCoreCountBatch=2\n";

testutil::processResult_t runAuto(const programHome_t& home, const QStringList& options, const QStringList& photos)
{
    return testutil::runProcess(testutil::brivaloExecutable(),
                                QStringList{"-DontCheckQtVersion", "--auto", "--hide"} + options + photos,
                                home.environment(true), 300000);
}

} // namespace

// The host learns of the result only through the callback file: a FIFO or a
// folder in its place fails the run (exit 1, the reason on stderr) and is
// left as it was; the result itself is saved.
TEST(AutoOwnFiles, ACallbackThatCannotBeWrittenFailsThePlugInRun)
{
    const struct {
        const char* what;
        std::function<bool(const QByteArray&)> make;
        QString reason;
    } cases[] = {
        {"a FIFO", [](const QByteArray& path) { return ::mkfifo(path.constData(), 0644) == 0; },
         "a FIFO, not a regular file"},
        {"a folder", [](const QByteArray& path) { return ::mkdir(path.constData(), 0755) == 0; },
         QString::fromLocal8Bit(strerror(EISDIR))},
    };
    programHome_t home;
    ASSERT_TRUE(home.dir.isValid());
    home.writeSettings(quietSettings);
    const QString t = home.path() + "/t";
    const QStringList photos = testutil::taggedBracket(t, 160, 120);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = t + "/" + c.what;
        const QString callback = out + "/Brivalo3_pluginCallback";
        ASSERT_TRUE(QDir().mkpath(out));
        ASSERT_TRUE(c.make(QFile::encodeName(callback)));
        const auto r = runAuto(home, {"--plugin", "--output_fn=" + out + "/r.jpg"}, photos);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(r.err).contains("Brivalo: automatic run failed: Saving failed: " + callback
                                                           + ": " + c.reason + "\n"))
            << r.err.toStdString();
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(callback).constData(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
        // Plug-in mode names the result itself.
        EXPECT_EQ(QDir(out).entryList({"*.jpg"}, QDir::Files).size(), 1);
    }
    // Written where it can be: the run succeeds and names the result.
    const QString out = t + "/fine";
    ASSERT_TRUE(QDir().mkpath(out));
    const auto r = runAuto(home, {"--plugin", "--output_fn=" + out + "/r.jpg"}, photos);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList results = QDir(out).entryList({"*.jpg"}, QDir::Files);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(testutil::readFile(out + "/Brivalo3_pluginCallback"),
              "\"" + QFile::encodeName(out + "/" + results.first()) + "\"");
}

// The data folder as a link another user made in a sticky, world-writable
// folder: the run reads no settings through it and writes none; the folder
// it names keeps what it held.
TEST(AutoOwnFiles, ADataFolderLinkOfAnotherUserInASharedFolderIsNeverWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    programHome_t home;
    ASSERT_TRUE(home.dir.isValid());
    const QString t = home.path() + "/t";
    const QStringList photos = testutil::taggedBracket(t, 160, 120);
    const QString share = home.path() + "/.local/share";
    const QString victim = home.path() + "/victim";
    // An older version's settings: a run of this version would rewrite them.
    const QByteArray victimSettings = "[General]\nCurrentVersion=0.1\nLogToFile=0\n";
    ASSERT_TRUE(testutil::writeFile(victim + "/settings.cfg", victimSettings));
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_EQ(::chmod(QFile::encodeName(share).constData(), 01777), 0);
    const QByteArray link = QFile::encodeName(share + "/Brivalo");
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), link.constData()), 0);
    ASSERT_EQ(::lchown(link.constData(), 4321, 4321), 0);
    ASSERT_TRUE(QDir().mkpath(t + "/out"));
    const auto r = runAuto(home, {"--output_fn=" + t + "/out/r.jpg"}, photos);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(t + "/out/r.jpg").size() > 0);
    EXPECT_EQ(testutil::readFile(victim + "/settings.cfg"), victimSettings);
    EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"settings.cfg"});
}

namespace {

// An unattended run whose settings cannot be read or written (spoil made
// them so): its stderr names the file and the reason, once.
void expectSettingsNoticeOnStderr(const programHome_t& home, const std::function<bool()>& spoil, const QString& reason)
{
    ASSERT_TRUE(spoil());
    const auto r = runAuto(home, {}, {});
    ASSERT_TRUE(r.finished);
    const QString line = "Brivalo: automatic run warning: Settings cannot be read or saved: " + home.settingsFile() + "\n"
                         + reason
                         + "\nThe program runs with its default settings. Settings changed in this session and \"Don't "
                           "show again\" choices are kept in memory and saved with the next settings change that gets "
                           "through; every other setting keeps the value stored there. Those still unsaved when the "
                           "program ends are lost.\n";
    EXPECT_EQ(QString::fromLocal8Bit(r.err).count(line), 1) << r.err.toStdString();
}

} // namespace

TEST(AutoOwnFiles, SettingsInADataFolderThatCannotBeSearchedAreNamedOnStderr)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root searches every folder";
    programHome_t home;
    ASSERT_TRUE(home.dir.isValid());
    home.writeSettings(quietSettings);
    const QByteArray share = QFile::encodeName(home.path() + "/.local/share");
    expectSettingsNoticeOnStderr(home, [&]() { return ::chmod(share.constData(), 0) == 0; },
                                 QString::fromLocal8Bit(strerror(EACCES)));
    ASSERT_EQ(::chmod(share.constData(), 0755), 0);
    // Usable settings: nothing said.
    const auto r = runAuto(home, {}, {});
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(r.err.contains("Settings cannot")) << r.err.toStdString();
}

// A FIFO in place of settings.cfg, with no writer, is never opened: the run
// goes on with default settings, names it on stderr (the reason on a line of
// its own), saves its result and exits 0; the FIFO stays. A run that opened
// it would wait for ever: it fails at the limit here.
TEST(AutoOwnFiles, ASettingsFileThatIsAFifoNeverHoldsTheRun)
{
    programHome_t home;
    ASSERT_TRUE(home.dir.isValid());
    const QString t = home.path() + "/t";
    const QStringList photos = testutil::taggedBracket(t, 160, 120);
    ASSERT_TRUE(QDir().mkpath(t + "/out"));
    const QByteArray fifo = QFile::encodeName(home.settingsFile());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(home.settingsFile()).path()));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
    const auto r = testutil::runProcess(testutil::brivaloExecutable(),
                                        QStringList{"-DontCheckQtVersion", "--auto", "--hide",
                                                    "--output_fn=" + t + "/out/r.jpg"} + photos,
                                        home.environment(true), 120000);
    ASSERT_TRUE(r.finished) << "the run waited on settings.cfg";
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GT(QFileInfo(t + "/out/r.jpg").size(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(r.err).count("Brivalo: automatic run warning: Settings cannot be read or saved: "
                                                  + home.settingsFile() + "\na FIFO, not a regular file\n"),
              1)
        << r.err.toStdString();
    struct stat st;
    ASSERT_EQ(::lstat(fifo.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(AutoOwnFiles, SettingsBehindAnotherUsersLinkAreNamedOnStderr)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    programHome_t home;
    ASSERT_TRUE(home.dir.isValid());
    const QString share = home.path() + "/.local/share";
    const QString victim = home.path() + "/victim";
    const QByteArray link = QFile::encodeName(share + "/Brivalo");
    expectSettingsNoticeOnStderr(
        home,
        [&]() {
            return QDir().mkpath(victim) && QDir().mkpath(share) && ::chmod(QFile::encodeName(share).constData(), 01777) == 0
                   && ::symlink(QFile::encodeName(victim).constData(), link.constData()) == 0
                   && ::lchown(link.constData(), 4321, 4321) == 0;
        },
        QString::fromLocal8Bit(strerror(EACCES)) + ": a link another user made in a shared folder is not followed");
    EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

namespace {

struct unsavedSettingsRow_t {
    const char* name;
    bool asUser; // run as another user, the data folder left to root
    testutil::unwritableFolder::kind_t kind;
    const char* version; // "" none: the start's own write meets the cause first
    int error;
    // Run as another user: the data folder root's, sticky and world-writable,
    // settings.cfg the user's, and a stale lock of root's beside it.
    bool staleRootLock = false;
};

void PrintTo(const unsavedSettingsRow_t& row, std::ostream* os)
{
    *os << row.name;
}

const unsavedSettingsRow_t unsavedSettingsRows[] = {
    {"DataFolderOfRootRunAsAnotherUser", true, testutil::unwritableFolder::readOnly, "", EACCES},
    {"ReadOnlyFileSystem", false, testutil::unwritableFolder::readOnly, "3.16.2", EROFS},
    {"FullDisk", false, testutil::unwritableFolder::full, "3.16.2", ENOSPC},
    {"StaleLockOfTheSharedFolderOwner", true, testutil::unwritableFolder::readOnly, "", EPERM, true},
};

} // namespace

class AutoUnsavedSettings : public ::testing::TestWithParam<unsavedSettingsRow_t> {};

// Settings read from settings.cfg that cannot be saved: a data folder and
// settings.cfg left to root (0755 and 0644, as after a run under sudo) for a
// run as another user, a read-only file system, a full disk, a stale lock of
// root's in root's sticky, world-writable data folder (the user may not
// remove it: no write waits for it). The run says so once, on stderr and in
// its log, with the reason; it uses the settings stored there, saves its
// result and exits 0; the data folder is as it was.
TEST_P(AutoUnsavedSettings, AreNamedOnceAndTheRunGoesOn)
{
    const unsavedSettingsRow_t& row = GetParam();
    const uid_t user = 65534;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to leave files to root for another user, or to mount";
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (row.asUser && setpriv.isEmpty())
        GTEST_SKIP() << "setpriv (util-linux) is missing";
    programHome_t home;
    ASSERT_TRUE(home.dir.isValid());
    // Settings the run must use: its log goes to the user folder.
    home.writeSettings(QByteArray("\n[General]\nLogToFile=2\n") + (*row.version ? "CurrentVersion=" : "") + row.version
                       + "\n\n[Performance]\nCoreCount=2\nCoreCountBatch=2\n");
    const QString t = home.path() + "/t";
    const QStringList photos = testutil::taggedBracket(t, 160, 120);
    ASSERT_TRUE(QDir().mkpath(t + "/out"));
    const QString data = QFileInfo(home.settingsFile()).path();
    QString program = testutil::brivaloExecutable();
    QStringList arguments;
    std::unique_ptr<testutil::unwritableFolder> spoiled;
    if (row.asUser) {
        // The whole home the user's, but for the data folder and the file.
        ASSERT_EQ(::lchown(QFile::encodeName(home.path()).constData(), user, user), 0);
        QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), user, user), 0);
        ASSERT_EQ(::chown(QFile::encodeName(data).constData(), 0, 0), 0);
        if (row.staleRootLock) {
            // Left by a root process that has ended.
            const pid_t gone = ::fork();
            if (gone == 0)
                ::_exit(0);
            ASSERT_GT(gone, 0);
            ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
            ASSERT_TRUE(testutil::writeFile(home.settingsFile() + ".lock", QByteArray::number(gone) + "\nbrivalo\n"));
            ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 01777), 0);
        } else {
            ASSERT_EQ(::chown(QFile::encodeName(home.settingsFile()).constData(), 0, 0), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(home.settingsFile()).constData(), 0644), 0);
        arguments = QStringList{"--reuid=" + QString::number(user), "--regid=" + QString::number(user),
                                "--clear-groups", "--", program};
        program = setpriv;
    } else {
        spoiled = std::make_unique<testutil::unwritableFolder>(data, row.kind);
        if (!spoiled->made)
            GTEST_SKIP() << "the mount was refused";
    }
    const QByteArray settings = testutil::readFile(home.settingsFile());
    const QStringList before = QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const auto r = testutil::runProcess(
        program, arguments + QStringList{"-DontCheckQtVersion", "--auto", "--hide", "--output_fn=" + t + "/out/r.jpg"} + photos,
        home.environment(true), 300000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString notice = "Settings cannot be saved: " + home.settingsFile() + "\n"
                           + (row.staleRootLock ? "settings.cfg.lock: a stale lock of user 0 that cannot be removed: "
                                                : QString())
                           + QString::fromLocal8Bit(strerror(row.error))
                           + "\nThe program runs with the settings stored there; changed settings and \"Don't show "
                             "again\" choices are kept in memory and saved with the next settings change that gets through; "
                             "those still unsaved when the program ends are lost.";
    const QString err = QString::fromLocal8Bit(r.err);
    EXPECT_EQ(err.count("Brivalo: automatic run warning: " + notice + "\n"), 1) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(testutil::readFile(home.userFolder() + "/Brivalo3_debug_log.txt")).count(notice + "\n"),
              1);
    EXPECT_GT(QFileInfo(t + "/out/r.jpg").size(), 0);
    EXPECT_EQ(testutil::readFile(home.settingsFile()), settings);
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

INSTANTIATE_TEST_SUITE_P(Causes, AutoUnsavedSettings, ::testing::ValuesIn(unsavedSettingsRows),
                         [](const ::testing::TestParamInfo<unsavedSettingsRow_t>& info) {
                             return std::string(info.param.name);
                         });
