// Colour management from the "Color settings" menu and the status-bar
// buttons.
#include "window_fixture.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <lcms2.h>

#include "core/project.h"

// Gives each test two saved sRGB ICC files in a temporary folder and colour management on. Output
// is set to the sRGB entry, the system profile points at one file and no custom profile is stored.
class ColorMenusTest : public PreparedWindowTest {
protected:
    void SetUp() override
    {
        // The base setup runs first, so these option values overwrite whatever it set.
        PreparedWindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        systemProfile = dir.path() + "/display.icc";
        customProfile = dir.path() + "/calibrated.icm";
        for (const QString& path : {systemProfile, customProfile}) {
            // Both files hold the same lcms sRGB profile; only their names and extensions, .icc
            // and .icm, differ.
            cmsHPROFILE p = cmsCreate_sRGBProfile();
            ASSERT_TRUE(cmsSaveProfileToFile(p, path.toLocal8Bit().constData()));
            cmsCloseProfile(p);
        }
        options->colorManagementEnabled = true;
        // 1 is the value the sRGB monitor entry stores, as ActionsToSettings shows.
        options->colorManagementOutputProfile = 1;
        options->colorManagementSystemMonitorProfile = systemProfile;
        options->colorManagementCustomMonitorProfile.clear();
    }

    // Lives as long as the fixture, so both profile files exist for the whole test.
    QTemporaryDir dir;
    QString systemProfile;
    QString customProfile;
};

TEST_F(ColorMenusTest, SwitchAsksOnlyWithPhotos)
{
    mainWindow* w = makeWindow();
    // No photos: no question.
    w->colorManagementAct->trigger();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(options->colorManagementEnabled);
    EXPECT_FALSE(w->photoSpaceMenu->isEnabled());
    w->colorManagementAct->trigger();
    EXPECT_TRUE(options->colorManagementEnabled);

    // With photos: No restores the switch and every field.
    addPhotoRecord();
    // Input profile 3 is set so that the No branch can be seen restoring it: photoSpaceActs[3]
    // must end checked.
    options->colorManagementInputProfile = 3;
    // The confirmation box will be answered No.
    answers[QString()] = styledMessageBox::No;
    calls.clear();
    w->colorManagementAct->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Confirmation);
    EXPECT_EQ(boxes[0].text, "Disabling color management requires closing the current project. Continue?");
    // No puts the action back to checked, keeps the option on and starts no new project.
    EXPECT_TRUE(w->colorManagementAct->isChecked());
    EXPECT_TRUE(options->colorManagementEnabled);
    EXPECT_TRUE(w->photoSpaceActs[3]->isChecked());
    EXPECT_FALSE(calls.join(" ").contains("newProject"));

    // Yes closes the project first.
    answers[QString()] = styledMessageBox::Yes;
    calls.clear();
    w->colorManagementAct->trigger();
    // The project must be closed before the last updateColorMenus call, so the menus are refreshed
    // for the closed project.
    const int closed = calls.indexOf("newProject(1,0)");
    EXPECT_GE(closed, 0);
    EXPECT_LT(closed, calls.lastIndexOf("updateColorMenus"));
    EXPECT_FALSE(options->colorManagementEnabled);
    // Black point compensation is left on after disabling.
    EXPECT_TRUE(options->colorManagementBpCompensation);

    // And switching it on again asks the other question.
    addPhotoRecord();
    w->colorManagementAct->trigger();
    // boxes still holds the earlier boxes, so only the newest one, at the back, is checked.
    EXPECT_EQ(boxes.back().text, "Enabling color management requires closing the current project. Continue?");
}

TEST_F(ColorMenusTest, ActionsToSettings)
{
    mainWindow* w = makeWindow();
    // Photo space i is stored as input profile i. Each choice switches black point compensation
    // back on, which the loop resets to false first.
    for (int i = 0; i < 8; ++i) {
        options->colorManagementBpCompensation = false;
        w->photoSpaceActs[i]->trigger();
        EXPECT_EQ(options->colorManagementInputProfile, i);
        EXPECT_TRUE(options->colorManagementBpCompensation) << i;
    }
    // Stored values of the monitor entries: System stores 10, and the five named profiles store 1
    // to 5 in menu order.
    const int monitorValues[6] = {10, 1, 2, 3, 4, 5};
    for (int i = 0; i < 6; ++i) {
        w->monitorActs[i]->trigger();
        EXPECT_EQ(options->colorManagementOutputProfile, monitorValues[i]) << i;
        EXPECT_TRUE(w->monitorActs[i]->isChecked());
    }
    // The intent values are not in menu order: Saturation, the second entry, stores 2, and
    // Relative colorimetric, the third, stores 1.
    const int intents[4] = {0, 2, 1, 3};
    for (int i = 0; i < 4; ++i) {
        w->intentActs[i]->trigger();
        EXPECT_EQ(options->colorManagementIntent, intents[i]) << i;
    }
    // None of these entries asks for a file. From file, monitorActs[6], is left out of the loop.
    EXPECT_TRUE(fileRequests.empty());

    // "System" without a profile file falls back to sRGB, and the check moves.
    options->colorManagementSystemMonitorProfile = dir.path() + "/gone.icc";
    // The system profile file no longer exists, so System falls back to the sRGB value 1 and the
    // check moves to monitorActs[1].
    w->monitorActs[0]->trigger();
    EXPECT_EQ(options->colorManagementOutputProfile, 1);
    EXPECT_TRUE(w->monitorActs[1]->isChecked());
    EXPECT_EQ(w->monitorActs[0]->text(), "System: ...");
    options->colorManagementSystemMonitorProfile = systemProfile;
    // With an existing file again, updateColorMenus shows the profile's file name in the System
    // label.
    w->updateColorMenus();
    EXPECT_EQ(w->monitorActs[0]->text(), "System: display.icc");
}

TEST_F(ColorMenusTest, MonitorProfileFromFile)
{
    mainWindow* w = makeWindow();
    EXPECT_EQ(w->monitorActs[6]->text(), "From file: ...");
    // First time: the folder choice, then the file dialog; cancelled.
    w->monitorActs[6]->trigger();
    ASSERT_EQ(fileRequests.size(), 2u);
    EXPECT_EQ(fileRequests[0].mode, 4);
    EXPECT_EQ(fileRequests[0].title, "System color profile location");
    EXPECT_EQ(fileRequests[0].start, "Path: ");
    EXPECT_EQ(fileRequests[0].items,
              QStringList({"/usr/share/color/icc", "/usr/local/share/color/icc", "~/.local/share/icc"}));
    EXPECT_EQ(fileRequests[1].mode, 1);
    EXPECT_EQ(fileRequests[1].title, "Monitor color profile");
    EXPECT_EQ(fileRequests[1].start, "/usr/share/color/icc");
    EXPECT_EQ(fileRequests[1].filter, "Color profile (*.icm *.icc)");
    EXPECT_TRUE(options->colorManagementCustomMonitorProfile.isEmpty());
    EXPECT_EQ(options->colorManagementOutputProfile, 10);
    EXPECT_TRUE(w->monitorActs[0]->isChecked());

    // Chosen from the home folder.
    fileRequests.clear();
    // One queued answer per request: the home-relative folder for the folder choice, then the
    // profile path for the file dialog.
    fileAnswers = {{"~/.local/share/icc"}, {customProfile}};
    w->monitorActs[6]->trigger();
    ASSERT_EQ(fileRequests.size(), 2u);
    // The leading ~ is expanded to the home path before the file dialog starts there.
    EXPECT_EQ(fileRequests[1].start, QDir::homePath() + "/.local/share/icc");
    EXPECT_EQ(options->colorManagementCustomMonitorProfile, customProfile);
    // A chosen file stores output value 0, and the label takes the file's name.
    EXPECT_EQ(options->colorManagementOutputProfile, 0);
    EXPECT_TRUE(w->monitorActs[6]->isChecked());
    EXPECT_EQ(w->monitorActs[6]->text(), "From file: calibrated.icm");

    // Other commands while "From file" stays checked open nothing.
    fileRequests.clear();
    // Intent and photo space changes keep the stored value 0 and do not reopen the file dialogs.
    w->intentActs[1]->trigger();
    w->photoSpaceActs[2]->trigger();
    EXPECT_TRUE(fileRequests.empty());
    EXPECT_EQ(options->colorManagementOutputProfile, 0);

    // Again with a stored path: straight to the file dialog at that file.
    fileAnswers = {{customProfile}};
    // With a custom path stored, the folder choice is skipped and the file dialog starts at that
    // file.
    w->monitorActs[6]->trigger();
    ASSERT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests[0].mode, 1);
    EXPECT_EQ(fileRequests[0].start, customProfile);

    // Cancelled without a system profile: sRGB.
    options->colorManagementSystemMonitorProfile.clear();
    fileRequests.clear();
    w->monitorActs[6]->trigger();
    EXPECT_TRUE(options->colorManagementCustomMonitorProfile.isEmpty());
    EXPECT_EQ(options->colorManagementOutputProfile, 1);
    EXPECT_TRUE(w->monitorActs[1]->isChecked());
}

TEST_F(ColorMenusTest, ButtonsPopTheMenusAndCarryTheProfiles)
{
    mainWindow* w = makeWindow();
    w->project->inputProfileInfo = "sRGB IEC61966-2.1";
    w->project->monitorProfileInfo = "display.icc";
    // Triggering an intent is what makes both buttons take up the profile names set just above,
    // wrapped in html tags.
    w->intentActs[0]->trigger();
    EXPECT_EQ(w->photoSpaceButton->toolTip(), "<html>sRGB IEC61966-2.1</html>");
    EXPECT_EQ(w->monitorProfileButton->toolTip(), "<html>display.icc</html>");

    const struct {
        QPushButton* button;
        QMenu* menu;
    } cases[] = {{w->photoSpaceButton, w->photoSpaceMenu}, {w->monitorProfileButton, w->monitorMenu}};
    for (const auto& c : cases) {
        // The menus pop up without blocking, so the click returns while the menu is still visible.
        c.button->click();
        // Popped up, not run: the click has returned.
        EXPECT_TRUE(c.menu->isVisible()) << c.button->objectName().toStdString();
        // The menu opens at the button's global position shifted 30 pixels to the right.
        EXPECT_EQ(c.menu->pos(), c.button->mapToGlobal(QPoint(30, 0)));
        c.menu->hide();
    }
}
