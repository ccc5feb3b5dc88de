/*
 * Tests of the main window's shutdown, resize and file-open handling, each built on the
 * MainWindowTest fixture. Closing writes the window and dock keys to the INI file at
 * settingsFilePath(), and the captured log must show "Writing settings..." before "Main window
 * closed", with a scheduled reset in between when one is set. A resize event clears the maximized
 * flag unless ownGeometryChange marks it as the window's own, and the toggle-size icon follows.
 * Files handed to addFileToOpen are gathered while a single-shot 250 ms timer runs, keeping only
 * existing files of known kinds.
 */
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QResizeEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolButton>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "common/test_util.h"
#include "mainwindow/docks.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/window_fixture.h"

TEST_F(MainWindowTest, CloseWritesTheEightWindowKeys)
{
    mainWindow w;
    w.setGeometry(QRect(0, 0, 700, 500));
    w.show();
    w.rightTabDock->setFloating(true);
    // Maximized is set by hand, so close stores normalGeometry (10, 20, 640, 480) and not the
    // shown 700 x 500 geometry.
    w.maximized = true;
    w.normalGeometry = QRect(10, 20, 640, 480);

    QStringList lines;
    // Every log line goes into lines until capture is turned off, so only the lines of close are
    // checked.
    setLogCaptureForTests(&lines);
    EXPECT_TRUE(w.close());
    setLogCaptureForTests(nullptr);

    QSettings s(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(s.value("WindowGeometry").toRect(), QRect(10, 20, 640, 480));
    EXPECT_EQ(s.value("WindowMaximized").toBool(), true);
    EXPECT_FALSE(s.value("WindowState").toByteArray().isEmpty());
    EXPECT_EQ(s.value("LeftDockGeometry").toRect(), w.leftTabDock->geometry());
    EXPECT_EQ(s.value("RightDockGeometry").toRect(), w.rightTabDock->geometry());
    EXPECT_EQ(s.value("LeftDockFloating").toBool(), false);
    EXPECT_EQ(s.value("RightDockFloating").toBool(), true);
    EXPECT_EQ(s.value("Screen").toInt(), 0);
    // The record was written too.
    EXPECT_TRUE(s.contains("Performance/CoreCount"));

    // Without resetScheduled the reset line must not appear at all.
    const int writing = lines.indexOf("Writing settings...\n");
    EXPECT_GE(writing, 0);
    EXPECT_GT(lines.indexOf("Main window closed\n"), writing);
    EXPECT_EQ(lines.indexOf("RESET ALL SETTINGS...\n"), -1);

    // The saved state brings the floating dock back in a new window.
    mainWindow again;
    // A fresh window fed the saved state brings the right dock back floating, so the state really
    // holds the dock layout.
    EXPECT_TRUE(again.restoreState(s.value("WindowState").toByteArray(), 0));
    EXPECT_TRUE(again.rightTabDock->isFloating());
}

TEST_F(MainWindowTest, NotMaximizedWritesCurrentGeometry)
{
    mainWindow w;
    w.setGeometry(QRect(30, 40, 700, 500));
    w.show();
    w.close();
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(s.value("WindowGeometry").toRect(), w.geometry());
    EXPECT_EQ(s.value("WindowMaximized").toBool(), false);
}

TEST_F(MainWindowTest, ScheduledResetRemovesWindowKeysAfterWriting)
{
    mainWindow w;
    w.show();
    // With a reset scheduled, close still writes first, then logs the reset, and the window keys
    // are gone from the file afterwards.
    globalOptions->resetScheduled = true;
    QStringList lines;
    setLogCaptureForTests(&lines);
    w.close();
    setLogCaptureForTests(nullptr);

    const int writing = lines.indexOf("Writing settings...\n");
    const int reset = lines.indexOf("RESET ALL SETTINGS...\n");
    EXPECT_GE(writing, 0);
    EXPECT_GT(reset, writing);
    EXPECT_GT(lines.indexOf("Main window closed\n"), reset);
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    EXPECT_FALSE(s.contains("WindowGeometry"));
    EXPECT_FALSE(s.contains("WindowMaximized"));
    EXPECT_FALSE(s.contains("Screen"));
}

TEST_F(MainWindowTest, ResizeLeavesMaximizedUnlessOwnChange)
{
    mainWindow w;
    w.maximized = true;
    // The first resize counts as the window's own: maximized stays and the flag is cleared. The
    // second, unflagged, clears maximized and puts maximizeIcon back; cacheKey tells the two icons
    // apart.
    w.ownGeometryChange = true;
    w.toggleSizeButton->setIcon(w.restoreIcon);
    QResizeEvent first(QSize(900, 700), QSize(800, 600));
    QCoreApplication::sendEvent(&w, &first);
    EXPECT_TRUE(w.maximized);
    EXPECT_FALSE(w.ownGeometryChange);
    EXPECT_EQ(w.toggleSizeButton->icon().cacheKey(), w.restoreIcon.cacheKey());

    QResizeEvent second(QSize(700, 500), QSize(900, 700));
    QCoreApplication::sendEvent(&w, &second);
    EXPECT_FALSE(w.maximized);
    EXPECT_EQ(w.toggleSizeButton->icon().cacheKey(), w.maximizeIcon.cacheKey());
}

TEST_F(MainWindowTest, FileOpenGathersKnownFilesForQuarterSecond)
{
    QTemporaryDir dir;
    const QString jpeg = dir.path() + "/a.jpg";
    const QString project = dir.path() + "/b.BVPX";
    const QString text = dir.path() + "/c.txt";
    QImage(40, 40, QImage::Format_RGB32).save(jpeg, "JPEG");
    testutil::writeFile(project, "x");
    testutil::writeFile(text, "hello");

    mainWindow w;
    // The first file starts the gathering timer. The missing file, the .txt file and the empty
    // string are dropped, while .jpg and the uppercase .BVPX are kept in the order given.
    w.addFileToOpen(jpeg);
    ASSERT_NE(w.fileOpenTimer, nullptr);
    EXPECT_TRUE(w.fileOpenTimer->isSingleShot());
    EXPECT_EQ(w.fileOpenTimer->interval(), 250);
    w.addFileToOpen(dir.path() + "/missing.jpg");
    w.addFileToOpen(text);
    w.addFileToOpen(QString());
    w.addFileToOpen(project);
    EXPECT_EQ(w.filesToOpen, QStringList({jpeg, project}));

    // The timeout ends the gathering; the next file starts a new one.
    QElapsedTimer clock;
    clock.start();
    // Events are pumped for at most 5 s, until the timeout fires and fileOpenTimer is back to
    // nullptr.
    while (w.fileOpenTimer && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(w.fileOpenTimer, nullptr);
    EXPECT_EQ(w.filesToOpen, QStringList({jpeg, project}));
    // After the timeout the old list is dropped and a new gathering starts with this file alone.
    w.addFileToOpen(jpeg);
    EXPECT_EQ(w.filesToOpen, QStringList({jpeg}));
}

TEST_F(MainWindowTest, QuitLogsQuit)
{
    mainWindow w;
    QStringList lines;
    setLogCaptureForTests(&lines);
    // handleQuit logs exactly one line.
    w.handleQuit();
    setLogCaptureForTests(nullptr);
    EXPECT_EQ(lines, QStringList({"QUIT\n"}));
}
