/*
 * Tests the logging functions by running this same test executable again as a child process, one
 * scenario per child, with the scenario name passed in an environment variable. For each run the
 * fixture writes LogToFile and Installer/UserFolder into a settings file under a temporary HOME.
 * It then starts the child with only the disabled Scenario test selected and afterwards checks the
 * child's stderr, its stdout and the log file it left behind. Across these tests only LogToFile 2
 * turns logging on; 0, 1, 3 and a missing key all leave it off. The two Log tests run in this
 * process and collect formatted lines through setLogCaptureForTests instead.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/log.h"
#include "app/settings.h"
#include "common/test_util.h"

// Logging state is fixed at the first call of a process, so each scenario runs
// in a child process: this executable again, with only the test below selected.
namespace {

// Carries the scenario name to the child; in an ordinary run of the suite it is unset, so the
// Scenario test returns at once.
const char* const kChildEnv = "BRIVALO_LOG_CHILD";
// 3000 characters, more than the 2046 a logged text keeps, so the long scenario and the capture
// test both show the cut.
const QString kLongText = QString(3000, 'x');

// Settings path of a test-mode process whose HOME is home.
QString testModeSettingsPath(const QString& home) { return home + "/.qttest/share/Brivalo/settings.cfg"; }

// Outcome of one child run, with the HOME and user folder it used, so checks can find the log file
// and reread the settings after the child has exited.
struct childRun_t {
    testutil::processResult_t result;
    QString home;
    QString userFolder;
    // Only meaningful when run() set a user folder; otherwise userFolder is empty.
    QString logFile() const { return userFolder + "/Brivalo3_debug_log.txt"; }
    // Rereads LogToFile after the child exited, to see what toggleLogToFile stored; an invalid
    // QVariant here means the key is absent.
    QVariant logToFileAfter() const
    {
        QSettings s(testModeSettingsPath(home), QSettings::IniFormat);
        return s.value("LogToFile");
    }
};

// One temporary HOME serves every run of a test, so run() overwrites or removes each key and
// deletes the old log file rather than relying on a fresh folder.
class LogChildTest : public ::testing::Test {
protected:
    // logToFile invalid: the key is missing. userFolder empty: the key is missing.
    childRun_t run(const char* scenario, const QVariant& logToFile, bool setUserFolder = true,
                   const QByteArray& oldLog = QByteArray())
    {
        childRun_t r;
        r.home = home_.path();
        r.userFolder = setUserFolder ? home_.path() + "/user" : QString();
        // Writes to the path the child computes for itself
        // (ChildUsesTheSettingsPathTheParentWrites checks they agree), so the child reads exactly
        // these keys.
        QSettings s(testModeSettingsPath(r.home), QSettings::IniFormat);
        // An invalid value removes the key, so a "missing" case is not spoiled by the value an
        // earlier run in the same HOME left behind.
        if (logToFile.isValid())
            s.setValue("LogToFile", logToFile);
        else
            s.remove("LogToFile");
        if (setUserFolder) {
            // The folder is made beforehand, so whether a log file appears depends only on the
            // logging code.
            QDir().mkpath(r.userFolder);
            s.setValue("Installer/UserFolder", r.userFolder);
        }
        // The child is a separate process reading the file, so the values must be on disk before
        // it starts.
        s.sync();
        if (setUserFolder) {
            // Any log from an earlier run is deleted so existence checks reflect this run only; a
            // non-null oldLog then seeds content that a logging run must discard.
            QFile::remove(r.logFile());
            if (!oldLog.isNull())
                testutil::writeFile(r.logFile(), oldLog);
        }

        // The rest of the environment is kept, while HOME and the XDG folders point into the
        // temporary HOME, so standard locations and settings resolve there and not in the user's
        // real folders.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", r.home);
        env.insert("XDG_CONFIG_HOME", r.home + "/.config");
        env.insert("XDG_DATA_HOME", r.home + "/.local/share");
        env.insert("XDG_CACHE_HOME", r.home + "/.cache");
        env.insert("XDG_STATE_HOME", r.home + "/.local/state");
        env.insert("BRIVALO_TEST_KEEP_HOME", "1");
        env.insert(kChildEnv, scenario);
        // Reruns this executable with only the disabled Scenario test selected; the child gets
        // 120000 ms, and a run that does not finish fails the first check below.
        r.result = testutil::runProcess(QCoreApplication::applicationFilePath(),
                                        {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_LogChild.Scenario"},
                                        env, 120000);
        EXPECT_TRUE(r.result.finished);
        EXPECT_EQ(r.result.exitCode, 0) << r.result.out.toStdString();
        return r;
    }

    QTemporaryDir home_;
};

} // namespace

// Does nothing unless started by LogChildTest.
TEST(DISABLED_LogChild, Scenario)
{
    // Empty when the Scenario test is run directly instead of through run().
    const QByteArray scenario = qgetenv(kChildEnv);
    if (scenario.isEmpty())
        return;
    // The three texts join to "Starting: Brivalo 3 x, second 2\nthird\n", which shows that
    // logMessage adds neither a newline nor a prefix.
    if (scenario == "lines") {
        logMessage("Starting: %s %s %s, ", "Brivalo", "3", "x");
        logMessage("second %d\n", 2);
        logMessage("%s", "third\n");
    } else if (scenario == "long") {
        logMessage("%s", kLongText.toLatin1().constData());
    } else if (scenario == "qt") {
        // Routes qWarning, qInfo and qCritical through the log, where the parent expects "###
        // Warning: ", "### Info: " and "### Critical: " before their texts.
        qInstallMessageHandler(qtMessageHandler);
        logMessage("first\n");
        qWarning("careful %d", 5);
        qInfo("fyi");
        qCritical("bad");
    } else if (scenario == "toggle") {
        logMessage("before\n");
        // The parent expects "ENABLED 1 0" from LogToFile 2 with "after" still in the file, so
        // isLoggingEnabled follows the stored setting while writing keeps the state the process
        // started with.
        const bool before = isLoggingEnabled();
        toggleLogToFile(false);
        const bool after = isLoggingEnabled();
        logMessage("after\n");
        printf("ENABLED %d %d\n", int(before), int(after));
    } else if (scenario == "force") {
        // Forcing on stores 2 whatever the setting was before, even when the key was missing.
        toggleLogToFile(true);
        printf("ENABLED %d\n", int(isLoggingEnabled()));
    } else if (scenario == "early") {
        const QString organisation = QCoreApplication::organizationName();
        // With the organisation name cleared, "too early" is logged before the program names are
        // set; the parent expects only "on time", so that early call neither writes nor fixes the
        // logging state.
        QCoreApplication::setOrganizationName(QString());
        logMessage("too early\n");
        QCoreApplication::setOrganizationName(organisation);
        logMessage("on time\n");
    } else if (scenario == "documents") {
        // Without "Installer/UserFolder" the log goes to the Documents folder.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Brivalo 3";
        // The folder is made so the log can be created there; its path is printed so the parent
        // can find the file.
        QDir().mkpath(folder);
        logMessage("in documents\n");
        printf("FOLDER %s\n", folder.toLocal8Bit().constData());
    }
    // The ENABLED and FOLDER lines must reach the parent through the stdout pipe, which it parses
    // after the child exits.
    fflush(stdout);
}

TEST_F(LogChildTest, ChildUsesTheSettingsPathTheParentWrites)
{
    // Runs in the parent under its own HOME; if the two paths differed, the fixture would write
    // settings the child never reads.
    EXPECT_EQ(settingsFilePath(), testModeSettingsPath(QDir::homePath()));
}

TEST_F(LogChildTest, OffWritesNothingAnywhere)
{
    // Only 2 turns logging on; 1, a missing key, 0 and 3 must leave stderr empty as well as create
    // no file.
    for (const QVariant& value : {QVariant(1), QVariant(), QVariant(0), QVariant(3)}) {
        SCOPED_TRACE(value.toString().toStdString());
        const childRun_t r = run("lines", value);
        EXPECT_FALSE(r.result.err.contains("second")) << r.result.err.toStdString();
        EXPECT_TRUE(r.result.err.isEmpty()) << r.result.err.toStdString();
        EXPECT_FALSE(QFile::exists(r.logFile()));
        // The Documents fallback folder must stay empty too.
        EXPECT_FALSE(QFile::exists(r.home + "/Documents/Brivalo 3/Brivalo3_debug_log.txt"));
    }
}

TEST_F(LogChildTest, OnEmptiesTheFileAndWritesTheTextsVerbatim)
{
    // The seeded "an earlier run" must be gone: a logging run starts its file empty, and stderr
    // and the file carry the same bytes.
    const childRun_t r = run("lines", 2, true, "an earlier run\n");
    const QByteArray expected = "Starting: Brivalo 3 x, second 2\nthird\n";
    EXPECT_EQ(r.result.err, expected);
    EXPECT_EQ(testutil::readFile(r.logFile()), expected);
}

TEST_F(LogChildTest, LongTextIsCutTo2046Characters)
{
    const childRun_t r = run("long", 2);
    // 3000 characters in, 2046 out, with no newline added after the cut.
    const QByteArray expected(2046, 'x');
    EXPECT_EQ(r.result.err, expected);
    EXPECT_EQ(testutil::readFile(r.logFile()), expected);
}

TEST_F(LogChildTest, QtMessagesGetTheirPrefixes)
{
    childRun_t r = run("qt", 2);
    const QByteArray expected = "first\n### Warning: careful 5\n### Info: fyi\n### Critical: bad\n";
    EXPECT_EQ(testutil::readFile(r.logFile()), expected);
    EXPECT_EQ(r.result.err, expected);

    // With logging off the handler swallows Qt's messages too.
    r = run("qt", 1);
    EXPECT_TRUE(r.result.err.isEmpty()) << r.result.err.toStdString();
    EXPECT_FALSE(QFile::exists(r.logFile()));
}

TEST_F(LogChildTest, LineBeforeTheNamesAreSetDoesNotDecideTheRun)
{
    const childRun_t r = run("early", 2);
    // Only "on time\n" appears, so the call made before the names were set is dropped without
    // deciding the rest of the run.
    EXPECT_EQ(r.result.err, QByteArray("on time\n"));
    EXPECT_EQ(testutil::readFile(r.logFile()), QByteArray("on time\n"));
}

TEST_F(LogChildTest, MissingUserFolderStillReachesStderr)
{
    QSettings s(testModeSettingsPath(home_.path()), QSettings::IniFormat);
    // run() with setUserFolder false leaves this key alone, so the child sees a user folder that
    // does not exist.
    s.setValue("Installer/UserFolder", home_.path() + "/does/not/exist");
    s.sync();
    const childRun_t r = run("lines", 2, false);
    EXPECT_EQ(r.result.err, QByteArray("Starting: Brivalo 3 x, second 2\nthird\n"));
    // No "/does" folder appears: the missing user folder is not created, yet the lines still reach
    // stderr.
    EXPECT_FALSE(QFileInfo::exists(home_.path() + "/does"));
}

// A log file that is another user's link, or another user's file, in a
// sticky, world-writable user folder is never written (through): the file
// keeps its bytes, and the run logs to stderr, the refusal first. The
// user's own file there and the folder owner's are written as any.
TEST_F(LogChildTest, ALinkOrFileOfAnotherUserInASharedFolderIsNotWritten)
{
    // chown and lchown to other owners need root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link or file to another user";
    // Folder owner 4322 and another user 4321; uid 0 is the running root, the "my file" case.
    const uid_t folderOwner = 4322;
    const struct {
        const char* what;
        bool link;
        uid_t owner;
        const char* refusal; // null: written
    } cases[] = {
        {"another user's link", true, 4321, "a link another user made in a shared folder is not followed"},
        {"another user's file", false, 4321, "a file another user owns in a shared folder is not written"},
        {"the folder owner's file", false, folderOwner, nullptr},
        {"my file", false, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The index from the pointer difference gives each case its own folder, so one case's link
        // or file cannot affect the next.
        const QString shared = home_.path() + "/shared-" + QString::number(&c - cases);
        const QString victim = shared + "-victim.txt";
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), folderOwner, folderOwner), 0);
        // Mode 01777 is sticky and world-writable, the shared-folder condition the log code
        // checks.
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QByteArray log = QFile::encodeName(shared + "/Brivalo3_debug_log.txt");
        if (c.link) {
            ASSERT_TRUE(testutil::writeFile(victim, "keep"));
            ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), log.constData()), 0);
            // lchown changes the owner of the link itself, not of the victim file it points to.
            ASSERT_EQ(::lchown(log.constData(), c.owner, c.owner), 0);
        } else {
            ASSERT_TRUE(testutil::writeFile(QFile::decodeName(log), "keep"));
            ASSERT_EQ(::chmod(log.constData(), 0666), 0);
            ASSERT_EQ(::chown(log.constData(), c.owner, c.owner), 0);
        }
        {
            // The block ends the QSettings, which writes the key before the child starts.
            QSettings s(testModeSettingsPath(home_.path()), QSettings::IniFormat);
            s.setValue("Installer/UserFolder", shared);
        }
        const childRun_t r = run("lines", 2, false);
        const QByteArray lines = "Starting: Brivalo 3 x, second 2\nthird\n";
        // Only the tail is compared, because on refusal the refusal message comes before the
        // lines.
        EXPECT_TRUE(r.result.err.endsWith(lines)) << r.result.err.toStdString();
        // The folder must hold only the log's name, so no temporary or replacement entry is left
        // behind.
        EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"Brivalo3_debug_log.txt"});
        if (c.refusal != nullptr) {
            EXPECT_EQ(testutil::readFile(c.link ? victim : QFile::decodeName(log)), "keep");
            EXPECT_EQ(QFileInfo(QFile::decodeName(log)).isSymLink(), c.link);
            // The expected stderr is "log: <path>: <strerror(EACCES)>: <reason>\n" followed
            // directly by the logged lines.
            const QByteArray refusal = QByteArray(strerror(EACCES)) + ": " + c.refusal;
            EXPECT_TRUE(r.result.err.contains("log: " + log + ": " + refusal + "\n" + lines))
                << r.result.err.toStdString();
        } else {
            // An allowed file is overwritten with just the lines, and stderr carries nothing else.
            EXPECT_EQ(testutil::readFile(QFile::decodeName(log)), lines);
            EXPECT_EQ(r.result.err, lines);
        }
    }
}

TEST_F(LogChildTest, DefaultUserFolderIsInDocuments)
{
    const childRun_t r = run("documents", 2, false);
    const QByteArray out = r.result.out;
    // Finds the folder the child printed, since the Documents location is decided inside the
    // child.
    const int at = out.indexOf("FOLDER ");
    ASSERT_GE(at, 0) << out.toStdString();
    // The path runs from after "FOLDER " (7 characters) up to the newline; for "FOLDER /h/x\n" at
    // 0, the newline is at 11, so mid(7, 4) gives "/h/x".
    const QString folder = QString::fromLocal8Bit(out.mid(at + 7, out.indexOf('\n', at) - at - 7));
    EXPECT_TRUE(folder.endsWith("/Brivalo 3"));
    EXPECT_EQ(testutil::readFile(folder + "/Brivalo3_debug_log.txt"), QByteArray("in documents\n"));
}

TEST_F(LogChildTest, ToggleChangesTheNextRunOnly)
{
    // From 2: the setting becomes 1 at once, the running process keeps logging.
    childRun_t r = run("toggle", 2);
    EXPECT_TRUE(r.result.out.contains("ENABLED 1 0")) << r.result.out.toStdString();
    // The setting is stored at once, while the file still gets "after" from this run.
    EXPECT_EQ(r.logToFileAfter().toInt(), 1);
    EXPECT_EQ(testutil::readFile(r.logFile()), QByteArray("before\nafter\n"));

    // From 1: the setting becomes 2, the running process stays silent.
    r = run("toggle", 1);
    EXPECT_TRUE(r.result.out.contains("ENABLED 0 1")) << r.result.out.toStdString();
    EXPECT_EQ(r.logToFileAfter().toInt(), 2);
    // Starting from 1, toggling on stores 2, yet this run still logs nothing.
    EXPECT_TRUE(r.result.err.isEmpty()) << r.result.err.toStdString();
    EXPECT_FALSE(QFile::exists(r.logFile()));
}

TEST_F(LogChildTest, ToggleFromMissingKeyAndForced)
{
    // With no settings file at all, toggling from the missing key stores 2.
    QFile::remove(testModeSettingsPath(home_.path()));
    childRun_t r = run("toggle", QVariant());
    EXPECT_EQ(r.logToFileAfter().toInt(), 2);

    // Forcing on gives 2 and reports enabled from 2, from 1 and from a missing key.
    for (const QVariant& value : {QVariant(2), QVariant(1), QVariant()}) {
        QFile::remove(testModeSettingsPath(home_.path()));
        r = run("force", value);
        EXPECT_EQ(r.logToFileAfter().toInt(), 2);
        EXPECT_TRUE(r.result.out.contains("ENABLED 1")) << r.result.out.toStdString();
    }
}

// Runs in this process, where LogToFile is whatever the settings hold: capture gets one entry per
// call, formatted ("%%" becomes "%") and cut to 2046, and nothing after capture is turned off with
// nullptr.
TEST(Log, CaptureSeesFormattedLinesWhateverTheSetting)
{
    QStringList lines;
    setLogCaptureForTests(&lines);
    logMessage("%s: failed to allocate memory\n", "buildPyramid");
    logMessage("%s", kLongText.toLatin1().constData());
    logMessage("%d%%\n", 50);
    setLogCaptureForTests(nullptr);
    logMessage("not captured\n");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "buildPyramid: failed to allocate memory\n");
    EXPECT_EQ(lines[1], QString(2046, 'x'));
    EXPECT_EQ(lines[2], "50%\n");
}

// 8 threads of 200 calls must give exactly 1600 entries, each whole, so no call's text is split or
// merged with another's.
TEST(Log, LinesOfThreadsNeverMix)
{
    QStringList lines;
    setLogCaptureForTests(&lines);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                logMessage("thread %d line %d %s\n", t, i, "abcdefghijklmnopqrstuvwxyz");
        });
    for (std::thread& th : threads)
        th.join();
    setLogCaptureForTests(nullptr);
    ASSERT_EQ(lines.size(), 8 * 200);
    for (const QString& l : lines)
        EXPECT_TRUE(l.startsWith("thread ") && l.endsWith(" abcdefghijklmnopqrstuvwxyz\n")) << l.toStdString();
}
