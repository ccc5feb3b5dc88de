// Which controls are usable, the tone-mapping preview requests, settings
// records shown in the panels, preset selection and the default settings of
// the base layer at start-up. So far the state and preview slots record
// their calls and keep the last enabled state.
#include "mainwindow/mainwindow.h"

#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"

void mainWindow::setControlsEnabled(bool enabled)
{
    callForTests(QStringLiteral("setControlsEnabled(%1)").arg(int(enabled)));
    controlsEnabled = enabled;
}

void mainWindow::applySettingsToControls(tmSettings_t*, bool ignoreLocks)
{
    callForTests(QStringLiteral("applySettingsToControls(%1)").arg(int(ignoreLocks)));
}

void mainWindow::loadDefaultToneMappingSettings()
{
    callForTests(QStringLiteral("loadDefaultToneMappingSettings"));
    if (!globalOptions || !project)
        return;
    QString& defaultFile = globalOptions->misc.defaultToneMappingSettings;
    if (!fileExists(defaultFile))
        defaultFile = executableDir() + QStringLiteral("/../Resources/built-in presets/default.bvsx");
    tmSettings_t* base = &project->layerSettings[0];
    if (globalOptions->misc.useLastPresetAsDefault
        && loadSettings(globalOptions->userFolder + QStringLiteral("/presets/___last.bvsx"), false, base, false) == 0) {
        presetItemChanged(61440, true);
        return;
    }
    if (loadSettings(defaultFile, false, base, false) == 0) {
        presetItemChanged(-1, true);
        return;
    }
    logMessage("%s: Failed to load default tone mapping settings.\n", "mainWindow");
    startupError = "Failed to load default tone mapping settings - bad installation";
    startupFailed = true;
}

void mainWindow::doToneMapping(QObject* trueSender, bool preset, bool visibility, bool all)
{
    callForTests(QStringLiteral("doToneMapping(%1,%2,%3,%4)")
                     .arg(trueSender ? trueSender->objectName() : QStringLiteral("null"))
                     .arg(int(preset))
                     .arg(int(visibility))
                     .arg(int(all)));
}

void mainWindow::doToneMappingFinished()
{
    callForTests(QStringLiteral("doToneMappingFinished"));
}

void mainWindow::doToneMappingVisibility(QObject* trueSender)
{
    doToneMapping(trueSender, false, true, false);
}

void mainWindow::regeneratePresetThumb(int id)
{
    callForTests(QStringLiteral("regeneratePresetThumb(%1)").arg(id));
}

void mainWindow::toneMappingPrepareOnOptionsChange()
{
    callForTests(QStringLiteral("toneMappingPrepareOnOptionsChange"));
}

void mainWindow::toneMappingPrepareOnOptionsChangeFinished()
{
    callForTests(QStringLiteral("toneMappingPrepareOnOptionsChangeFinished"));
}

void mainWindow::presetItemChanged(int id, bool dontLoad)
{
    callForTests(QStringLiteral("presetItemChanged(%1,%2)").arg(id).arg(int(dontLoad)));
}
