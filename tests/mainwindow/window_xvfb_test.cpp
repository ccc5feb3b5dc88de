// Screenshots of the whole window under the program's style sheet, for a
// developer to look at: /tmp/brivalo-window-*.png (both docks, the tool bars,
// the status bar with a message and the progress, the empty view's hint; a
// menu with its submenus; the tone-mapping and post-processing tabs).
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

#include "mainwindow/progressbar.h"
#include "mainwindow/window_xvfb_fixture.h"

TEST_F(WindowXvfbTest, WindowXvfb)
{
    mainWindow* w = makeWindow();
    ASSERT_TRUE(showOnScreen(w, 300, 420));
    styledMessageBox box(w, styledMessageBox::Warning, "Failed to get color profile embedded in: a.jpg.",
                         styledMessageBox::Ok);
    box.exec();
    w->startProgress(100, true);
    progressCurrent.store(40);
    w->updateProgress();
    ASSERT_TRUE(settle(w));
    ASSERT_TRUE(w->grab().save("/tmp/brivalo-window-main.png"));

    // What the shot must show: the bold generate button, the hint, the
    // whole right-hand tab labels, both docks and the four tool bars.
    EXPECT_EQ(w->generateButton->font().bold(), true);
    EXPECT_TRUE(w->workspace->isVisible());
    for (QToolBar* bar : {w->fileToolBar, w->viewToolBar, w->settingsToolBar, w->miscToolBar})
        EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(w->leftTabs->isVisible());
    EXPECT_TRUE(w->rightTabs->isVisible());
    const QRect lastTab = w->rightTabs->tabBar()->tabRect(2);
    EXPECT_LE(lastTab.right(), w->rightTabs->tabBar()->width());
    EXPECT_FALSE(w->progressBar->isHidden());
    EXPECT_GE(w->breakButton->width(), w->breakButton->sizeHint().width());
    w->finishProgress();

    // The Settings menu with the colour submenus open.
    w->menuBarWidget->setActiveAction(w->settingsMenu->menuAction());
    ASSERT_TRUE(settle(w));
    w->settingsMenu->setActiveAction(w->colorSettingsMenu->menuAction());
    w->colorSettingsMenu->popup(w->settingsMenu->geometry().topRight() + QPoint(0, 40));
    w->colorSettingsMenu->setActiveAction(w->monitorMenu->menuAction());
    w->monitorMenu->popup(w->colorSettingsMenu->geometry().topRight() + QPoint(0, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->monitorMenu, testutil::windowWaitMs));
    ASSERT_TRUE(settle(w));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen->grabWindow(0).save("/tmp/brivalo-window-menus.png"));
    w->monitorMenu->close();
    w->colorSettingsMenu->close();
    w->settingsMenu->close();
    ASSERT_TRUE(settle(w));

    w->rightTabs->setCurrentIndex(1);
    ASSERT_TRUE(settle(w));
    ASSERT_TRUE(w->rightTabDock->grab().save("/tmp/brivalo-window-tonemapping.png"));
    w->rightTabs->setCurrentIndex(2);
    ASSERT_TRUE(settle(w));
    ASSERT_TRUE(w->rightTabDock->grab().save("/tmp/brivalo-window-postprocessing.png"));
}

// Ctrl+, typed into the focused window opens the program options (the menu
// entry's shortcut reaches the window from the X server's key events).
TEST_F(WindowXvfbTest, OptionsShortcutXvfb)
{
    mainWindow* w = makeWindow();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w, testutil::windowWaitMs));
    QString opened;
    whenModal([&opened](QWidget* modal) {
        opened = modal->windowTitle();
        modal->close();
    });
    QTest::keyClick(w, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(opened, "Program options");
    EXPECT_TRUE(calls.contains("showProgramOptions(-1)"));
}
