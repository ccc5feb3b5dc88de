// The preset library of the "Presets" tab and the settings commands of the
// "Presets" menu. The library is read at start-up and shown in one column;
// sorting, filtering, thumbnails and the commands that change presets record
// their calls so far.
#include "mainwindow/mainwindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "app/globals.h"
#include "app/listings.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/tonemap/tmsettings.h"
#include "presets/ui/presetitem.h"

namespace {

constexpr int builtInIdBase = 32768;
constexpr int defaultPresetId = 61439;
constexpr int lastUsedPresetId = 61440;

QString builtInPresetsFolder()
{
    return executableDir() + QStringLiteral("/../Resources/built-in presets");
}

} // namespace

void mainWindow::loadPresetLibrary()
{
    if (!globalOptions)
        return;
    QString& defaultFile = globalOptions->misc.defaultToneMappingSettings;
    for (int pass = 0; pass < 2; ++pass) {
        const bool builtIn = pass == 0;
        logMessage("Loading presets (%s)...\n", builtIn ? "built-in" : "user");
        const QString folder = builtIn ? builtInPresetsFolder() : globalOptions->userFolder + QStringLiteral("/presets");
        QStringList list;
        listPresetFiles(builtIn, QDir(folder), list);
        if (!builtIn && !list.contains(QStringLiteral("___last.bvsx"))) {
            if (!fileExists(defaultFile))
                defaultFile = builtInPresetsFolder() + QStringLiteral("/default.bvsx");
            list.prepend(QStringLiteral("___last.bvsx"));
            QFile::copy(defaultFile, folder + QStringLiteral("/___last.bvsx"));
        }
        for (int i = 0; i < list.size(); ++i) {
            const QString& entry = list.at(i);
            int id = builtIn ? builtInIdBase + i : i;
            QString name = getBaseName(entry);
            bool readOnly = builtIn;
            if (builtIn) {
                const QString lower = name.toLower();
                if (lower == QLatin1String("default")) {
                    name = tr("default");
                    id = defaultPresetId;
                } else if (lower == QLatin1String("none")) {
                    name = tr("neutral");
                }
            } else if (entry == QLatin1String("___last.bvsx")) {
                name = tr("last used");
                id = lastUsedPresetId;
                readOnly = true;
            }
            const QString path = id == defaultPresetId ? defaultFile : folder + QStringLiteral("/") + entry;
            tmSettings_t settings;
            if (loadSettings(path, false, &settings, true) != 0)
                continue;
            auto* item = new presetItem(this, id, readOnly, path, name, true);
            item->settings = settings;
            if (!builtIn) {
                const int slash = entry.indexOf(QLatin1Char('/'));
                if (slash > 0) {
                    item->group = entry.left(slash);
                    item->caption->setToolTip(item->group);
                }
                logMessage("Group: '%s'\n", item->group.toLocal8Bit().constData());
            }
            presetItems.append(item);
            connect(item, &presetItem::defaultRegenerateNeeded, this, &mainWindow::regenerateDefaultPresetThumb);
            connect(item, &presetItem::itemSelected, this, [this](int selected) { presetItemChanged(selected); });
            connect(item, &presetItem::removeItem, this, &mainWindow::presetItemRemove);
            connect(item, &presetItem::itemRenamed, this, &mainWindow::presetItemRename);
            connect(item, &presetItem::itemReplaced, this, [this](int replaced) { presetItemReplace(replaced); });
        }
        logMessage("\n");
    }

    updateUserGroups();
    const int option = globalOptions->misc.presetFilterOption;
    if (QAbstractButton* b = presetFilterButtons->button(option))
        b->setChecked(true);
    if (option == 2) {
        const int group = globalOptions->misc.presetFilterUserGroup.isEmpty()
                              ? -1
                              : presetGroupCombo->findText(globalOptions->misc.presetFilterUserGroup, Qt::MatchExactly
                                                                                                           | Qt::MatchCaseSensitive);
        presetGroupCombo->setCurrentIndex(group >= 0 ? group : 0);
    }
    logMessage("Preset loading completed\n\n");
    connect(presetGroupCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &mainWindow::filterPresets);
    connect(presetFilterButtons, qOverload<int>(&QButtonGroup::buttonClicked), this, &mainWindow::filterPresets);
    connect(presetSizeSlider, &QSlider::valueChanged, this, &mainWindow::leftTabResized);
    connect(addPresetButton, &QPushButton::clicked, this, &mainWindow::addNewPresetSlot);
    filterPresets1(presetFilterButtons->checkedId());
    leftTabResized();
}

void mainWindow::updateUserGroups()
{
    callForTests(QStringLiteral("updateUserGroups"));
}

void mainWindow::filterPresets(int idx)
{
    filterPresets1(idx);
    leftTabResized();
}

void mainWindow::filterPresets1(int idx)
{
    callForTests(QStringLiteral("filterPresets1(%1)").arg(idx));
    const int filter = presetFilterButtons->checkedId();
    presetGroupCombo->setVisible(filter == 2 && presetGroupCombo->count() > 0);
    // Every item in one column, in load order.
    for (int i = 0; i < presetItems.size(); ++i) {
        presetGrid->addWidget(presetItems.at(i), i, 0);
        presetItems.at(i)->show();
    }
}

void mainWindow::moveToUserGroup(QString groupName)
{
    callForTests(QStringLiteral("moveToUserGroup(%1)").arg(groupName));
}

void mainWindow::goToPreset(QChar ch)
{
    callForTests(QStringLiteral("goToPreset(%1)").arg(ch));
}

void mainWindow::generatePresetThumbsFinishedSingle(presetItem* item)
{
    callForTests(QStringLiteral("generatePresetThumbsFinishedSingle(%1)").arg(item ? item->id : -1));
}

void mainWindow::generatePresetThumbsFinished()
{
    callForTests(QStringLiteral("generatePresetThumbsFinished"));
}

void mainWindow::regenerateDefaultPresetThumb(int fromId)
{
    callForTests(QStringLiteral("regenerateDefaultPresetThumb(%1)").arg(fromId));
}

void mainWindow::presetItemRemove(int id)
{
    callForTests(QStringLiteral("presetItemRemove(%1)").arg(id));
}

void mainWindow::presetItemRename(int id, QString newName)
{
    callForTests(QStringLiteral("presetItemRename(%1,%2)").arg(id).arg(newName));
}

void mainWindow::presetItemReplace(int id, bool switchToPreset)
{
    callForTests(QStringLiteral("presetItemReplace(%1,%2)").arg(id).arg(int(switchToPreset)));
}

void mainWindow::invalidatePresets(bool getThumbs, bool onlyIfMissing)
{
    callForTests(QStringLiteral("invalidatePresets(%1,%2)").arg(int(getThumbs)).arg(int(onlyIfMissing)));
}

void mainWindow::leftTabResized()
{
    callForTests(QStringLiteral("leftTabResized"));
}

void mainWindow::switchPresetUp()
{
    callForTests(QStringLiteral("switchPresetUp"));
}

void mainWindow::switchPresetDown()
{
    callForTests(QStringLiteral("switchPresetDown"));
}

void mainWindow::loadSettingsSlot(QString inFn, bool preset)
{
    callForTests(QStringLiteral("loadSettingsSlot(%1,%2)").arg(inFn).arg(int(preset)));
    // A named file (a preset) goes into the current layer; the panels and
    // the preview follow.
    if (!inFn.isEmpty() && project && project->currentLayer >= 0 && project->currentLayer < projectLayerCount)
        loadSettings(inFn, preset, &project->layerSettings[project->currentLayer], false);
}

void mainWindow::saveSettingsSlot()
{
    callForTests(QStringLiteral("saveSettingsSlot"));
}

void mainWindow::defaultSettingsSlot()
{
    callForTests(QStringLiteral("defaultSettingsSlot"));
}

void mainWindow::addNewPresetSlot()
{
    callForTests(QStringLiteral("addNewPresetSlot"));
}

void mainWindow::showSetupUserGroups()
{
    callForTests(QStringLiteral("showSetupUserGroups"));
}

void mainWindow::goToUserPresetFiles()
{
    callForTests(QStringLiteral("goToUserPresetFiles"));
}
