// Settings that can be neither read nor written are named once at start.
#include "mainwindow/window_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "mainwindow/statusmessages.h"

namespace {

QString noticeFor(const QString& file, const QString& reason)
{
    return "Settings cannot be read or saved: " + file + ": " + reason
           + ". The program runs with its default settings; changed settings and \"Don't show again\" choices are "
             "not stored.";
}

} // namespace

class SettingsNoticeTest : public MainWindowTest {
protected:
    // The window's start with the settings made unusable by spoil (undone
    // by mend): one warning in the status list and bar, naming the file and
    // reason, and no box; none in an unattended run, nor once mended.
    void expectOneNotice(const std::function<bool()>& spoil, const std::function<bool()>& mend, const QString& reason)
    {
        const QString file = settingsFilePath();
        const QString expected = noticeFor(file, reason);
        ASSERT_TRUE(spoil());
        EXPECT_EQ(settingsFilePath(), "/dev/null/settings.cfg");
        for (const bool unattended : {false, true}) {
            SCOPED_TRACE(unattended ? "unattended" : "interactive");
            commandLineParams.autoProcess = unattended;
            boxes.clear();
            mainWindow* w = makeWindow();
            w->splashFinished(nullptr);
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
