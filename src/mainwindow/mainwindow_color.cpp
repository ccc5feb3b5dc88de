// Colour management from the "Color settings" menu and the two status-bar
// buttons: the master switch, the colour space assumed for the photos, the
// monitor profile and the rendering intent. The actions only show the
// program settings; every command ends by re-deriving them from the record.
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QPushButton>

#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "panels/postprocesspanels.h"
#include "view/mainworkspace.h"
#include "widgets/colorpicker.h"
#include "widgets/styledmessagebox.h"

namespace {

// Monitor actions in menu order ("System", five spaces, "From file") and
// the value each stands for.
constexpr int monitorValues[7] = {10, 1, 2, 3, 4, 5, 0};
// Intent actions in menu order and their ICC intents.
constexpr int intentValues[4] = {0, 2, 1, 3};

// Returned with a leading tilde; `expandHome` turns it into an absolute path when the folder
// answer is used to start the file dialog.
QString homeIccFolder()
{
    return QStringLiteral("~/.local/share/icc");
}

// Where colour profiles live on this system; the first is preselected.
QStringList profileFolders()
{
    return {QStringLiteral("/usr/share/color/icc"), QStringLiteral("/usr/local/share/color/icc"), homeIccFolder()};
}

// Only a leading "~/" is expanded, and `mid(1)` drops just the tilde so the slash stays: with a
// home of "/home/u", "~/.local/share/icc" becomes "/home/u/.local/share/icc". Any other path,
// including "~other", comes back unchanged.
QString expandHome(const QString& path)
{
    if (path.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// An empty path counts as missing without calling `fileExists`, so an unset profile never passes
// as present.
bool profileFileExists(const QString& path)
{
    return !path.isEmpty() && fileExists(path);
}

} // namespace

// Re-derives every check mark and the two profile labels from the stored options, so the menus
// show the record even after a refused or corrected command. Photo-space actions are matched by
// index; monitor and intent actions go through the value tables, e.g. a stored intent of 2 checks
// `intentActs[1]`, and a stored output profile of 10 checks "System". A stored value missing from
// a table leaves that group with no check.
void mainWindow::updateColorMenus()
{
    callForTests(QStringLiteral("updateColorMenus"));
    if (!globalOptions)
        return;
    const programOptionsSettings& o = *globalOptions;
    colorManagementAct->setChecked(o.colorManagementEnabled);
    for (int i = 0; i < 8; ++i)
        photoSpaceActs[i]->setChecked(i == o.colorManagementInputProfile);
    for (int i = 0; i < 7; ++i)
        monitorActs[i]->setChecked(monitorValues[i] == o.colorManagementOutputProfile);
    for (int i = 0; i < 4; ++i)
        intentActs[i]->setChecked(intentValues[i] == o.colorManagementIntent);
    // A profile whose file is missing shows ": ..." instead of a file name.
    const auto label = [](const QString& text, const QString& path) {
        return text + (profileFileExists(path) ? QStringLiteral(": ") + getFileName(path) : QStringLiteral(": ..."));
    };
    monitorActs[0]->setText(label(tr("System"), o.colorManagementSystemMonitorProfile));
    monitorActs[6]->setText(label(tr("From file"), o.colorManagementCustomMonitorProfile));
}

// Reads the check states the click left on the actions, turns them into stored options, and then
// calls `updateColorMenus` so the actions show what was actually stored. The sender is needed to
// tell a click on "From file" itself from any other colour command.
void mainWindow::setupColorManagement()
{
    QObject* s = sender();
    callForTests(QStringLiteral("setupColorManagement(%1)").arg(s ? s->objectName() : QString()));
    if (!globalOptions || !project)
        return;
    programOptionsSettings& o = *globalOptions;
    const bool hasPhotos = !project->photos.isEmpty();

    // 1. Switching colour management on or off closes the project.
    if (hasPhotos && colorManagementAct->isChecked() != o.colorManagementEnabled) {
        // The question only appears when photos are loaded and the master switch differs from the
        // stored state.
        const QString question = colorManagementAct->isChecked()
                                     ? tr("Enabling color management requires closing the current project. Continue?")
                                     : tr("Disabling color management requires closing the current project. Continue?");
        styledMessageBox box(this, styledMessageBox::Confirmation, question,
                             styledMessageBox::Yes | styledMessageBox::No);
        // A refusal restores the check marks from the unchanged record and stores nothing.
        if (box.exec() != styledMessageBox::Yes) {
            updateColorMenus();
            return;
        }
        // The project is closed before the new switch state is written.
        newProject(true);
    }
    // 2, 3.
    o.colorManagementEnabled = colorManagementAct->isChecked();
    // Black-point compensation is forced on by every colour command.
    o.colorManagementBpCompensation = true;
    // Space 1 is the fallback and is not in the list, so it applies when none of the listed
    // actions is checked; otherwise the first checked one in list order wins.
    o.colorManagementInputProfile = 1;
    for (int value : {0, 2, 3, 4, 5, 6, 7}) {
        if (photoSpaceActs[value]->isChecked()) {
            o.colorManagementInputProfile = value;
            break;
        }
    }
    // 4. A monitor profile that is not there is never stored as the choice.
    const auto systemOrSrgb = [&o]() { return profileFileExists(o.colorManagementSystemMonitorProfile) ? 10 : 1; };
    if (monitorActs[6]->isChecked()) {
        // The file dialog only opens when "From file" was the clicked action; any other command
        // keeps the stored custom path.
        if (s == monitorActs[6]) {
            QString start = o.colorManagementCustomMonitorProfile;
            // With no stored path a folder is asked for first; an empty answer falls back to the
            // first folder in `profileFolders`.
            if (start.isEmpty()) {
                pathEdit::dialogRequest_t folderRequest;
                folderRequest.mode = 4;
                folderRequest.title = tr("System color profile location");
                folderRequest.start = tr("Path") + QStringLiteral(": ");
                folderRequest.items = profileFolders();
                const QString folder = askFile(folderRequest);
                start = expandHome(folder.isEmpty() ? profileFolders().first() : folder);
            }
            pathEdit::dialogRequest_t fileRequest;
            fileRequest.mode = 1;
            fileRequest.title = tr("Monitor color profile");
            fileRequest.start = start;
            fileRequest.filter = tr("Color profile") + QStringLiteral(" (*.icm *.icc)");
            // The dialog's answer replaces the stored path even when it is empty; the next line
            // then falls back.
            o.colorManagementCustomMonitorProfile = askFile(fileRequest);
        }
        // Custom file present gives 0; otherwise a present system profile gives 10, else 1. For
        // example, an empty answer with no system profile stores 1.
        o.colorManagementOutputProfile = profileFileExists(o.colorManagementCustomMonitorProfile) ? 0 : systemOrSrgb();
    } else if (monitorActs[0]->isChecked()) {
        o.colorManagementOutputProfile = systemOrSrgb();
    } else {
        // The loop covers actions 2 to 5 only; action 1 stands for value 1, which is already the
        // fallback.
        o.colorManagementOutputProfile = 1;
        for (int i = 2; i <= 5; ++i) {
            if (monitorActs[i]->isChecked()) {
                o.colorManagementOutputProfile = monitorValues[i];
                break;
            }
        }
    }
    // 5.
    if (intentActs[1]->isChecked())
        o.colorManagementIntent = 2;
    else if (intentActs[2]->isChecked())
        o.colorManagementIntent = 1;
    else if (intentActs[3]->isChecked())
        o.colorManagementIntent = 3;
    else
        o.colorManagementIntent = 0;
    // 6 - 8. The project, the thumbnails and the presets follow.
    if (o.colorManagementEnabled && !project->photos.isEmpty())
        project->setupColorTransforms(&project->photos[0]);
    updateColorMenus();
    if (!project->photos.isEmpty()) {
        updateThumbnails();
        invalidatePresets(true, false);
    }
    // 9, 10.
    for (colorSample* swatch : sampleTargetBalancePanel->findChildren<colorSample*>())
        swatch->setTransforms(project->toMonitorRGB8, project->fromMonitorRGB8);
    // The profile descriptions are wrapped in html tags so the tooltips render them as rich text.
    photoSpaceButton->setToolTip(QStringLiteral("<html>") + project->inputProfileInfo + QStringLiteral("</html>"));
    monitorProfileButton->setToolTip(QStringLiteral("<html>") + project->monitorProfileInfo + QStringLiteral("</html>"));
    // 11.
    setControlsEnabled(true);
    workspace->redraw();
}

// Any sender other than the two status-bar buttons shows nothing; the menu opens 30 pixels right
// of the button's top-left corner, in global coordinates.
void mainWindow::showColorSpaceMenu()
{
    QObject* s = sender();
    callForTests(QStringLiteral("showColorSpaceMenu(%1)").arg(s ? s->objectName() : QString()));
    QMenu* menu = nullptr;
    QWidget* button = nullptr;
    if (s == photoSpaceButton) {
        menu = photoSpaceMenu;
        button = photoSpaceButton;
    } else if (s == monitorProfileButton) {
        menu = monitorMenu;
        button = monitorProfileButton;
    }
    if (menu)
        menu->popup(button->mapToGlobal(QPoint(30, 0)));
}
