// Settings that cannot be stored, for any cause, are named once at start,
// or once when first met mid-session, and the choices of the session are
// held in memory meanwhile.
#include "mainwindow/window_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "common/test_util.h"
#include "common/unwritable_folder.h"
#include "mainwindow/statusmessages.h"
#include "workflow/projectservices.h"

namespace {

QString noticeFor(const QString& file, const QString& reason)
{
    return "Settings cannot be read or saved: " + file + "\n" + reason
           + "\nThe program runs with its default settings. Settings changed in this session and \"Don't show "
             "again\" choices are kept in memory and saved with the next settings change that gets through; every "
             "other setting keeps the value stored there. Those still unsaved when the program ends are lost.";
}

// Settings read from the file, or absent, that cannot be saved.
QString savedNoticeFor(const QString& file, const QString& reason)
{
    return "Settings cannot be saved: " + file + "\n" + reason
           + "\nThe program runs with the settings stored there; changed settings and \"Don't show again\" choices "
             "are kept in memory and saved with the next settings change that gets through; those still unsaved "
             "when the program ends are lost.";
}

const char* const profileWarningId = "{241B1DB3-8979-4A23-BF1F-0025B6F3503E}";

} // namespace

class SettingsNoticeTest : public MainWindowTest {
protected:
    // The window's start with the settings made unusable by spoil (undone
    // by mend): one warning in the status list and bar, naming the file and
    // reason, and no box; none in an unattended run, nor once mended (at the
    // next start).
    void expectOneNotice(const std::function<bool()>& spoil, const std::function<bool()>& mend, const QString& reason,
                         QString (*notice)(const QString&, const QString&) = noticeFor)
    {
        const QString file = settingsFilePath();
        const QString expected = notice(file, reason);
        ASSERT_TRUE(spoil());
        for (const bool unattended : {false, true}) {
            SCOPED_TRACE(unattended ? "unattended" : "interactive");
            commandLineParams.autoProcess = unattended;
            boxes.clear();
            mainWindow* w = makeWindow();
            w->splashFinished(nullptr);
            EXPECT_EQ(settingsFilePath(), "/dev/null/settings.cfg");
            int found = 0;
            for (const dialogMessage_t& m : w->statusMessages) {
                if (m.text.startsWith("Settings cannot")) {
                    ++found;
                    EXPECT_EQ(m.text, expected);
                    EXPECT_EQ(m.type, styledMessageBox::Warning);
                    EXPECT_FALSE(m.showAsDialog);
                }
            }
            EXPECT_EQ(found, unattended ? 0 : 1);
            if (!unattended) {
                ASSERT_EQ(w->messageList->messageCount(), 1);
                EXPECT_EQ(w->messageList->messageAt(0)->text(), expected);
            }
            for (const shownBox_t& b : boxes)
                EXPECT_FALSE(b.text.startsWith("Settings cannot"));
            window.reset();
        }
        ASSERT_TRUE(mend());
        releaseHeldSettingsForTests();
        EXPECT_EQ(settingsFilePath(), file);
        commandLineParams.autoProcess = false;
        mainWindow* w = makeWindow();
        w->splashFinished(nullptr);
        for (const dialogMessage_t& m : w->statusMessages)
            EXPECT_FALSE(m.text.startsWith("Settings cannot"));
    }
};

TEST_F(SettingsNoticeTest, ADataFolderThatCannotBeSearched)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root searches every folder";
    const QByteArray share = QFile::encodeName(QFileInfo(QFileInfo(settingsFilePath()).path()).path());
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(share)));
    struct stat before;
    ASSERT_EQ(::stat(share.constData(), &before), 0);
    expectOneNotice([&]() { return ::chmod(share.constData(), 0) == 0; },
                    [&]() { return ::chmod(share.constData(), before.st_mode & 07777) == 0; },
                    QString::fromLocal8Bit(strerror(EACCES)));
}

TEST_F(SettingsNoticeTest, ADataFolderThatIsAnotherUsersLinkInASharedFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    QTemporaryDir victim;
    const QString data = QFileInfo(settingsFilePath()).path();
    const QByteArray share = QFile::encodeName(QFileInfo(data).path());
    ASSERT_TRUE(QDir().mkpath(data));
    struct stat before;
    ASSERT_EQ(::stat(share.constData(), &before), 0);
    const QByteArray link = QFile::encodeName(data);
    expectOneNotice(
        [&]() {
            return QDir().rename(data, data + ".mine") && ::chmod(share.constData(), 01777) == 0
                   && ::symlink(QFile::encodeName(victim.path()).constData(), link.constData()) == 0
                   && ::lchown(link.constData(), 4321, 4321) == 0;
        },
        [&]() {
            return QFile::remove(data) && ::chmod(share.constData(), before.st_mode & 07777) == 0
                   && QDir().rename(data + ".mine", data);
        },
        QString::fromLocal8Bit(strerror(EACCES)) + ": a link another user made in a shared folder is not followed");
    EXPECT_EQ(QDir(victim.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A data folder on a read-only file system (a read-only mount of itself, as
// a folder left to root after a run under sudo is to the user): the settings
// read stay in use, the notice says only changes are not stored.
TEST_F(SettingsNoticeTest, ADataFolderOnAReadOnlyFileSystem)
{
    const QString data = QFileInfo(settingsFilePath()).path();
    if (!testutil::unwritableFolder(data, testutil::unwritableFolder::readOnly).made)
        GTEST_SKIP() << "a read-only mount needs privileges";
    std::unique_ptr<testutil::unwritableFolder> spoiled;
    expectOneNotice(
        [&]() {
            spoiled = std::make_unique<testutil::unwritableFolder>(data, testutil::unwritableFolder::readOnly);
            return spoiled->made;
        },
        [&]() {
            spoiled.reset();
            return true;
        },
        QString::fromLocal8Bit(strerror(EROFS)), savedNoticeFor);
}

// A ticked "Don't show again" in a session whose settings cannot be saved
// holds for the session: the next photo's warning of the same kind is not
// shown again (only posted to the status list), and so are other choices;
// settings.cfg keeps what it held.
TEST_F(SettingsNoticeTest, ADontShowAgainTickIsHeldForTheSession)
{
    const QString file = settingsFilePath();
    const QString data = QFileInfo(file).path();
    const QByteArray before = testutil::readFile(file);
    const QStringList entries = QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    testutil::unwritableFolder spoiled(data, testutil::unwritableFolder::readOnly);
    if (!spoiled.made)
        GTEST_SKIP() << "a read-only mount needs privileges";
    mainWindow* w = makeWindow();
    w->splashFinished(nullptr);
    styledMessageBox::setTestHook([this](styledMessageBox& box) {
        boxes.push_back({box.type(), box.text(), box.identifier()});
        if (box.dontShowAgainBox())
            box.dontShowAgainBox()->setChecked(true);
        return int(styledMessageBox::Ok);
    });
    const QString warning = "Failed to get color profile embedded in: a.jpg. Assuming sRGB.";
    for (int photo = 0; photo < 3; ++photo)
        showProjectNotice(w, styledMessageBox::Warning, warning, profileWarningId);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().identifier, profileWarningId);
    EXPECT_FALSE(styledMessageBox::shouldShow(profileWarningId));
    // Posted each time; the list keeps one entry per identifier.
    int posted = 0;
    for (const dialogMessage_t& m : w->statusMessages)
        posted += m.text == warning ? 1 : 0;
    EXPECT_EQ(posted, 1);
    // The record's other choices of the session are held too.
    options->misc.language = "fr";
    options->writeSettings();
    EXPECT_EQ(QSettings(settingsFilePath(), QSettings::IniFormat).value("Misc/Language").toString(), "fr");
    EXPECT_EQ(testutil::readFile(file), before);
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
    releaseHeldSettingsForTests();
    EXPECT_TRUE(styledMessageBox::shouldShow(profileWarningId)) << "a new session reads the file";
}

// A failure first met mid-session (the start found the settings storable)
// is said once, as the start says its notice: in the status list and bar,
// or in an unattended run on stderr and in the log, and never as a box. The
// same failure again says nothing more; the change lands with the next write
// that gets through. Here the window's "Reset layout" writes the settings.
TEST_F(SettingsNoticeTest, AFailureFirstMetMidSessionIsSaidOnce)
{
    const QString file = settingsFilePath();
    const QString data = QFileInfo(file).path();
    ASSERT_TRUE(QDir().mkpath(data));
    if (!testutil::unwritableFolder(data, testutil::unwritableFolder::readOnly).made)
        GTEST_SKIP() << "a read-only mount needs privileges";
    const QString expected = "Settings cannot be saved: " + file + "\n" + QString::fromLocal8Bit(strerror(EROFS))
                             + "\nChanged settings and \"Don't show again\" choices are kept in memory and saved with "
                               "the next settings change that gets through; those still unsaved when the program "
                               "ends are lost.";
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended ? "unattended" : "interactive");
        releaseHeldSettingsForTests();
        QFile::remove(file);
        commandLineParams.autoProcess = unattended;
        boxes.clear();
        mainWindow* w = makeWindow();
        // The start's check: the window's own, or the entry point's in an
        // unattended run.
        w->splashFinished(nullptr);
        if (unattended) {
            EXPECT_EQ(unusableSettingsNotice(), QString());
        }
        auto spoiled = std::make_unique<testutil::unwritableFolder>(data, testutil::unwritableFolder::readOnly);
        ASSERT_TRUE(spoiled->made);
        log.clear();
        QTemporaryFile err;
        ASSERT_TRUE(err.open());
        const int savedErr = ::dup(2);
        ASSERT_GE(savedErr, 0);
        std::fflush(stderr);
        ASSERT_EQ(::dup2(err.handle(), 2), 2);
        w->resetLayoutAct->trigger();
        w->resetLayoutAct->trigger();
        std::fflush(stderr);
        ::dup2(savedErr, 2);
        ::close(savedErr);
        const QString stderrText = QString::fromLocal8Bit(testutil::readFile(err.fileName()));
        const auto posted = [&]() {
            int n = 0;
            for (const dialogMessage_t& m : w->statusMessages)
                n += m.text == expected ? 1 : 0;
            return n;
        };
        if (unattended) {
            QCoreApplication::processEvents();
            EXPECT_EQ(posted(), 0);
            EXPECT_EQ(stderrText.count("Brivalo: automatic run warning: " + expected + "\n"), 1)
                << stderrText.toStdString();
        } else {
            ASSERT_TRUE(testutil::waitFor([&]() { return posted() > 0; }));
            QCoreApplication::processEvents();
            ASSERT_EQ(posted(), 1);
            EXPECT_EQ(w->statusMessages.last().type, styledMessageBox::Warning);
            ASSERT_GT(w->messageList->messageCount(), 0);
            EXPECT_EQ(w->messageList->messageAt(w->messageList->messageCount() - 1)->text(), expected);
            EXPECT_FALSE(stderrText.contains("Settings cannot")) << stderrText.toStdString();
        }
        EXPECT_EQ(log.filter(expected).size(), 1) << log.join("").toStdString();
        for (const shownBox_t& b : boxes)
            EXPECT_FALSE(b.text.startsWith("Settings cannot"));

        spoiled.reset();
        w->resetLayoutAct->trigger();
        EXPECT_EQ(settingsFilePath(), file);
        EXPECT_TRUE(QSettings(file, QSettings::IniFormat).contains("Batch/WindowMaximized"));
        window.reset();
    }
}
