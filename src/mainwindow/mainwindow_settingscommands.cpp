// The settings commands of the "Presets" menu: load tone-mapping settings
// from a settings or project file, save the current layer's settings, and
// go back to the default settings.
#include "mainwindow/mainwindow.h"

#include <QDir>
#include <QPushButton>

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/icons.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "panels/tonepanels.h"
#include "presets/presetlibrary.h"
#include "widgets/styledmessagebox.h"

namespace {

// Shows a modal error box with an Ok button only; exec() blocks until the user closes it, so the
// caller goes on after the message is dismissed.
void errorBox(QWidget* parent, const QString& text)
{
    styledMessageBox box(parent, styledMessageBox::Error, text, styledMessageBox::Ok);
    box.exec();
}

// Where both dialogs open: the last settings folder while it exists, else
// the user presets folder.
QString settingsStartFolder()
{
    // Without the global options there is no folder to offer, and the dialog gets an empty start
    // path.
    if (!globalOptions)
        return QString();
    const QString& last = globalOptions->openSaveDialogs.openSaveSettings_LastDir;
    // A remembered folder that is empty or was removed since is skipped in favour of the presets
    // folder under the user folder.
    if (!last.isEmpty() && dirExists(last))
        return last;
    return globalOptions->userFolder + QStringLiteral("/presets");
}

} // namespace

// An empty inFn means the user picks the file in a dialog; a given path (as from
// defaultSettingsSlot) is loaded directly, with no dialog.
void mainWindow::loadSettingsSlot(QString inFn, bool preset)
{
    callForTests(QStringLiteral("loadSettingsSlot(%1,%2)").arg(inFn).arg(int(preset)));
    if (!project || !globalOptions)
        return;
    const bool fromDialog = inFn.isEmpty();
    QString file = inFn;
    if (fromDialog) {
        pathEdit::dialogRequest_t request;
        request.mode = 1;
        request.title = tr("Load tone mapping settings");
        request.start = settingsStartFolder();
        request.filter = tr("Brivalo settings and projects") + QStringLiteral(" (*.bvsx; *.bvpx)");
        file = askFile(request);
        // Cancelling the dialog yields an empty name: nothing is loaded and the remembered folder
        // stays as it was.
        if (file.isEmpty())
            return;
        // Only a file picked in the dialog moves the start folder; paths passed in leave it alone.
        globalOptions->openSaveDialogs.openSaveSettings_LastDir = getDirFromPath(file);
    }

    // The current layer index is clamped to 0..projectLayerCount-1, so an index of -1 targets
    // layer 0 and one past the end targets the last layer instead of reading outside the array.
    tmSettings_t* record = &project->layerSettings[qBound(0, project->currentLayer, projectLayerCount - 1)];
    // The suffix is compared lower-cased, so "a.BVPX" is read as a project; every other name,
    // including one without a suffix, goes through loadSettings into the clamped layer's record.
    const int result = getFileSuffix(file.toLower()) == QLatin1String("bvpx")
                           ? loadTMSettingsFromProject(file)
                           : loadSettings(file, preset, record, false);
    // 0 means success, 1 a wrong version, and any other value a general failure that names the
    // file; after either error the history entry and the visibility reset below still run.
    if (result == 1)
        errorBox(this, tr("Error! Wrong version of the settings file."));
    else if (result != 0)
        errorBox(this, tr("Error while loading the settings file.") + QStringLiteral("<br><br>")
                           + QDir::toNativeSeparators(file));

    QString history;
    // The default file is tested first, so it is labelled "Default settings" even when picked in
    // the dialog; a passed path that is neither the default nor the last-used preset leaves
    // history empty and adds no entry.
    if (file == globalOptions->misc.defaultToneMappingSettings)
        history = tr("Default settings");
    else if (fromDialog)
        history = tr("Settings") + QStringLiteral(": ") + getFileName(file);
    else if (getFileName(file) == lastUsedPresetFileName())
        history = tr("Preset") + QStringLiteral(": ") + tr("last used");
    if (!history.isEmpty())
        doAddToHistory(history, -1, false, false);

    // The effects the user had switched off are on again.
    const QIcon visible = makeIcon(QStringLiteral(":/resources/visible.png"));
    for (toolBox* panel : {static_cast<toolBox*>(saturationPanel), static_cast<toolBox*>(colorAdjustPanel),
                           static_cast<toolBox*>(vignettePanel)}) {
        if (!panel || !panel->visibilityButton)
            continue;
        // blockSignals returns the earlier state, which is restored afterwards; while blocked,
        // setChecked fires no toggle slot, so the icon is set here by hand.
        const bool blocked = panel->visibilityButton->blockSignals(true);
        panel->visibilityButton->setChecked(true);
        panel->visibilityButton->blockSignals(blocked);
        panel->visibilityButton->setIcon(visible);
    }
}

void mainWindow::saveSettingsSlot()
{
    callForTests(QStringLiteral("saveSettingsSlot"));
    if (!project || !globalOptions)
        return;
    pathEdit::dialogRequest_t request;
    request.mode = 2;
    request.title = tr("Save tone mapping settings");
    request.start = settingsStartFolder();
    request.filter = tr("Brivalo settings") + QStringLiteral(" (*.bvsx)");
    // The overwrite question is asked for the name as picked in the dialog.
    request.confirmOverwrite = true;
    QString file = askFile(request);
    if (file.isEmpty())
        return;
    // A missing suffix is appended: "look" becomes "look.bvsx", "look.txt" becomes
    // "look.txt.bvsx", and "look.BVSX" is kept as it is.
    if (getFileSuffix(file.toLower()) != QLatin1String("bvsx"))
        file += QStringLiteral(".bvsx");
    // The folder is remembered before saving, so it is kept even when the write fails.
    globalOptions->openSaveDialogs.openSaveSettings_LastDir = getDirFromPath(file);
    // The same clamped layer as in loadSettingsSlot is the one written.
    const tmSettings_t* record = &project->layerSettings[qBound(0, project->currentLayer, projectLayerCount - 1)];
    if (!saveSettings(file, record)) {
        // A reason the system gave is named; without one the likely cause is.
        const QString reason = saveFailureReason();
        errorBox(this, reason.isEmpty() ? tr("Cannot write file: %1. You may not have the required permissions.")
                                              .arg(QDir::toNativeSeparators(file))
                                        : tr("Cannot write file: %1: %2.").arg(QDir::toNativeSeparators(file), reason));
    }
}

void mainWindow::defaultSettingsSlot()
{
    callForTests(QStringLiteral("defaultSettingsSlot"));
    if (!globalOptions)
        return;
    // A reference: when the stored default file is gone, the built-in preset replaces it in the
    // options, so the history test in loadSettingsSlot still matches and names the entry "Default
    // settings".
    QString& defaultFile = globalOptions->misc.defaultToneMappingSettings;
    if (!fileExists(defaultFile))
        defaultFile = builtInDefaultPresetFile();
    loadSettingsSlot(defaultFile, false);
    presetItemChanged(-1, true);
}
