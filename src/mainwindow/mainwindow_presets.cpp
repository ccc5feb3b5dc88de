// The preset library of the "Presets" tab: the items read at start-up, their
// order, the filter by kind and group, the grid that follows the panel's
// width, keyboard navigation, and the commands that add, remove, rename,
// replace and move user presets and manage their groups.
#include "mainwindow/mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QSlider>
#include <QUrl>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "app/cmdline.h"
#include "app/filebeside.h"
#include "app/filecopy.h"
#include "app/globals.h"
#include "app/listings.h"
#include "app/log.h"
#include "app/loghold.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "core/project.h"
#include "core/tonemap/tmsettings.h"
#include "mainwindow/docks.h"
#include "presets/atomicfile.h"
#include "presets/presetlibrary.h"
#include "presets/ui/presetitem.h"
#include "presets/ui/setupusergroups.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"

namespace {

// Settings files are a few kilobytes; anything far larger is not one.
constexpr qint64 maxSettingsFileBytes = 16 * 1024 * 1024;

// Shows a modal error box with a single Ok button and returns only once the user has closed it.
void errorBox(QWidget* parent, const QString& text)
{
    styledMessageBox box(parent, styledMessageBox::Error, text, styledMessageBox::Ok);
    box.exec();
}

// Returns true only when the user picks Yes; No, or closing the box any other way, gives false.
bool confirmed(QWidget* parent, const QString& text)
{
    styledMessageBox box(parent, styledMessageBox::Confirmation, text, styledMessageBox::Yes | styledMessageBox::No);
    return box.exec() == styledMessageBox::Yes;
}

// The copy of the default settings that "last used" starts as: written
// under a temporary name and renamed, so it is never half there.
void copyAsLastUsed(const QString& source, const QString& target)
{
    // A source over the size cap, or one that cannot be opened (a missing file among them), leaves
    // the target as it was: nothing is written.
    QFile in(source);
    if (in.size() > maxSettingsFileBytes || !in.open(QIODevice::ReadOnly))
        return;
    writeFileAtomically(target, in.readAll());
}

// Selection is kept as a dynamic property on the item; an item that never had it set reads as not
// selected.
bool isSelected(const presetItem* item)
{
    return item->property("imageItemSelected").toBool();
}

// Set for the start-up placement of the items and for new columns while
// items wait: the next placement shows the rows in view first, or keeps
// the waiting items waiting (the window's thread only).
bool placeFirstRowsFirst = false;

// The library's helper that shows items after the grid's first view; made
// at start-up.
presetItemsInWaiting* itemsInWaiting(const mainWindow* w)
{
    // Null when there is no scroll area or page yet, or before loadPresetLibrary has made the
    // helper; only the page's direct children are searched.
    QWidget* page = w->presetScrollArea ? w->presetScrollArea->widget() : nullptr;
    return page ? page->findChild<presetItemsInWaiting*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// The base names of every user preset file, every group included.
QStringList userPresetBaseNames(const QString& folder, QStringList* entries = nullptr)
{
    // The two lists stay parallel: names[i] is the base name of entries[i], which lets a caller
    // find the listing entry behind a matching name.
    QStringList list;
    listPresetFiles(false, QDir(folder), list);
    QStringList names;
    for (const QString& entry : list)
        names.append(getBaseName(entry));
    if (entries)
        *entries = list;
    return names;
}

// Lets the group setup dialog read the window's groups and report moves and renames back. It holds
// a plain pointer to the window and lives on the stack only while the dialog runs.
class windowGroupsHost : public presetGroupsHost {
public:
    explicit windowGroupsHost(mainWindow* w) : window(w) {}
    QString presetsFolder() override { return window->userPresetsFolder(); }
    QStringList presetGroups() override
    {
        QStringList groups;
        // Starts at 1 to skip the "Not grouped" entry that updateUserGroups puts first whenever
        // any group exists.
        for (int i = 1; i < window->presetGroupCombo->count(); ++i)
            groups.append(window->presetGroupCombo->itemText(i));
        return groups;
    }
    void presetFileMoved(const QString& oldPath, const QString& group, const QString& newPath) override
    {
        window->updatePresetItemFile(oldPath, group, newPath);
    }
    void presetGroupRenamed(const QString& oldGroup, const QString& newGroup) override
    {
        window->renamePresetGroup(oldGroup, newGroup);
    }

private:
    mainWindow* window;
};

} // namespace

// Without global options the result is just "/presets".
QString mainWindow::userPresetsFolder() const
{
    return (globalOptions ? globalOptions->userFolder : QString()) + QStringLiteral("/presets");
}

// Linear search returning the first item with that id, or null when none has it.
presetItem* mainWindow::findPresetItem(int id) const
{
    for (presetItem* item : presetItems) {
        if (item->id == id)
            return item;
    }
    return nullptr;
}

// ----------------------------------------------------------- start-up build

void mainWindow::loadPresetLibrary()
{
    // Without options there are no folders to read, so the library stays empty.
    if (!globalOptions)
        return;
    // A reference: falling back to the built-in default below changes the stored option itself.
    QString& defaultFile = globalOptions->misc.defaultToneMappingSettings;
    // An unattended run shows no library to anyone: the user's own presets
    // are neither read nor made into items there ("last used" stays, as the
    // run's settings may start from it).
    const bool unattended = commandLineParams.autoProcess;
    // Pass 0 reads the built-in presets and pass 1 the user's, so built-in items come first in
    // presetItems before any sorting.
    for (int pass = 0; pass < 2; ++pass) {
        const bool builtIn = pass == 0;
        logMessage("Loading presets (%s)...\n", builtIn ? "built-in" : "user");
        const QString folder = builtIn ? builtInPresetsFolder() : userPresetsFolder();
        QStringList list;
        listPresetFiles(builtIn, QDir(folder), list);
        // The user pass always has a "last used" entry. If none is listed, it is copied from the
        // configured default file (or the built-in default when that file is gone) and put first
        // in the listing.
        if (!builtIn && !list.contains(lastUsedPresetFileName())) {
            if (!fileExists(defaultFile))
                defaultFile = builtInDefaultPresetFile();
            list.prepend(lastUsedPresetFileName());
            copyAsLastUsed(defaultFile, folder + QLatin1Char('/') + lastUsedPresetFileName());
        }
        // What each entry becomes; the files are then read side by side (the
        // reading is the larger part of a full library's cost).
        struct entry_t {
            int id = 0;
            QString name;
            bool readOnly = false;
            QString path;
            QString group;
            tmSettings_t settings;
            bool read = false;
            // Its lines of the log, written in the listing's order.
            QList<QByteArray> log;
        };
        // Sized for every entry; entries skipped in an unattended run leave unused slots, which
        // the resize after the loop trims.
        std::vector<entry_t> entries(size_t(list.size()));
        size_t count = 0;
        for (int i = 0; i < list.size(); ++i) {
            const QString& entry = list.at(i);
            // Built-in ids are the base plus the listing index, e.g. the fifth built-in file gets
            // presetBuiltInIdBase + 4; user presets use their index in the user listing, except
            // the special ids given below.
            int id = builtIn ? presetBuiltInIdBase + i : i;
            QString name = getBaseName(entry);
            bool readOnly = builtIn;
            if (builtIn) {
                const QString lower = name.toLower();
                // The name match ignores case. "default" takes a translated name and the fixed
                // default id; "none" only takes a new name.
                if (lower == QLatin1String("default")) {
                    name = tr("default");
                    id = presetDefaultId;
                } else if (lower == QLatin1String("none")) {
                    name = tr("neutral");
                }
            } else if (entry == lastUsedPresetFileName()) {
                name = tr("last used");
                id = presetLastUsedId;
                readOnly = true;
            } else if (unattended) {
                continue;
            }
            entry_t& e = entries[count++];
            e.id = id;
            e.name = name;
            e.readOnly = readOnly;
            // The default item reads the configured default file, not the copy in the built-in
            // folder.
            e.path = id == presetDefaultId ? defaultFile : folder + QLatin1Char('/') + entry;
            // A user entry such as "group/name" takes the text before the first slash as its
            // group; an entry without a slash, or one starting with it, stays ungrouped. Built-ins
            // never have a group.
            const int slash = builtIn ? -1 : entry.indexOf(QLatin1Char('/'));
            if (slash > 0)
                e.group = entry.left(slash);
        }
        entries.resize(count);
        // Read silently: nothing of the window is touched.
        QtConcurrent::blockingMap(entries, [this](entry_t& e) {
            holdLogLinesOnThisThread(&e.log);
            // A return of 0 from loadSettings counts as a successful read.
            e.read = loadSettings(e.path, false, &e.settings, true) == 0;
            holdLogLinesOnThisThread(nullptr);
        });
        for (entry_t& e : entries) {
            for (const QByteArray& line : e.log)
                logMessage("%s", line.constData());
            // A file that failed to read still has its log lines written, but gets no item.
            if (!e.read)
                continue;
            // Made inside the grid's page: moving an item there later repolishes it.
            auto* item = new presetItem(presetScrollArea->widget(), e.id, e.readOnly, e.path, e.name, true);
            copyTmSettings(&item->settings, &e.settings);
            if (!builtIn) {
                if (!e.group.isEmpty())
                    item->setGroup(e.group);
                // Logs an empty group for ungrouped presets.
                logMessage("Group: '%s'\n", item->group.toLocal8Bit().constData());
            }
            presetItems.append(item);
            connect(item, &presetItem::defaultRegenerateNeeded, this, &mainWindow::regenerateDefaultPresetThumb);
            // Lambdas call these two slots with the id alone, so their further parameters take
            // their default values.
            connect(item, &presetItem::itemSelected, this, [this](int selected) { presetItemChanged(selected); });
            connect(item, &presetItem::removeItem, this, &mainWindow::presetItemRemove);
            connect(item, &presetItem::itemRenamed, this, &mainWindow::presetItemRename);
            connect(item, &presetItem::itemReplaced, this, [this](int replaced) { presetItemReplace(replaced); });
            connect(item, &presetItem::moveToUserGroup, this, &mainWindow::moveToUserGroup);
        }
        if (unattended && !builtIn)
            logMessage("User presets not loaded (unattended run)\n");
        logMessage("\n");
    }

    // With both passes done, the combo is filled and the saved filter is restored. A saved group
    // that no longer exists falls back to the first combo entry.
    updateUserGroups();
    const int option = globalOptions->misc.presetFilterOption;
    if (QAbstractButton* b = presetFilterButtons->button(option))
        b->setChecked(true);
    // Filter 2 is the group filter: user items are shown only for the chosen combo entry.
    if (option == 2) {
        const QString& wanted = globalOptions->misc.presetFilterUserGroup;
        const int group =
            wanted.isEmpty() ? -1 : presetGroupCombo->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
        presetGroupCombo->setCurrentIndex(group >= 0 ? group : 0);
    }
    logMessage("Preset loading completed\n\n");
    // Connected only after the filter state has been restored, so restoring it starts no
    // filtering; the single placement is the explicit call below.
    connect(presetGroupCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &mainWindow::filterPresets);
    connect(presetFilterButtons, &QButtonGroup::idClicked, this, &mainWindow::filterPresets);
    connect(presetSizeSlider, &QSlider::valueChanged, this, &mainWindow::leftTabResized);
    connect(addPresetButton, &QPushButton::clicked, this, &mainWindow::addNewPresetSlot);
    // Parented to the grid's page, which owns it; itemsInWaiting finds it there as a direct child.
    new presetItemsInWaiting(presetScrollArea->widget());
    // Read and reset by the next filterPresets1 through std::exchange, so it applies to one
    // placement only.
    placeFirstRowsFirst = true;
    filterPresets1(presetFilterButtons->checkedId());
    leftTabResized();
}

// ------------------------------------------------------------------- groups

void mainWindow::updateUserGroups()
{
    // Each subfolder of the user presets folder is a group, sorted by name without regard to case;
    // a missing folder gives no groups.
    QDir folder(userPresetsFolder());
    const QStringList entries = folder.exists()
                                    ? folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)
                                    : QStringList();
    // The group in view, empty when "Not grouped" or nothing is chosen, is kept so it can be
    // chosen again after the rebuild.
    const QString current = presetGroupCombo->currentIndex() > 0 ? presetGroupCombo->currentText() : QString();
    const bool updates = updatesEnabled();
    // Painting is paused and the combo's signals are blocked, so clearing and refilling it does
    // not trigger filterPresets.
    setUpdatesEnabled(false);
    {
        const QSignalBlocker blocker(presetGroupCombo);
        presetGroupCombo->clear();
        // At most maxPresetFiles groups. "Not grouped" is added only before the first group, so
        // with no groups the combo stays empty and filterPresets1 keeps it hidden.
        for (int i = 0; i < entries.size() && i < maxPresetFiles; ++i) {
            if (presetGroupCombo->count() == 0)
                presetGroupCombo->addItem(tr("Not grouped"));
            presetGroupCombo->addItem(entries.at(i), entries.at(i));
        }
        // The group in view stays chosen while it exists.
        const int index = current.isEmpty() ? -1 : presetGroupCombo->findData(current);
        if (index > 0)
            presetGroupCombo->setCurrentIndex(index);
    }
    setUpdatesEnabled(updates);
}

void mainWindow::showSetupUserGroups()
{
    callForTests(QStringLiteral("showSetupUserGroups"));
    // The folder is made first so the dialog always has one to work in.
    makeFolders(userPresetsFolder());
    // The dialog reports each file move and group rename back through this host while exec runs,
    // keeping the items in step with the disk.
    windowGroupsHost host(this);
    setupUserGroups dialog(this, &host);
    dialog.exec();
    // Afterwards the groups are read again and the grid is refiltered and relaid, since items may
    // have changed group or been removed.
    updateUserGroups();
    filterPresets1(-1);
    leftTabResized();
}

// Matches by absolute path among user items only. A group of ".." takes the item out of the
// library; any other group moves the item and its path.
void mainWindow::updatePresetItemFile(QString oldPath, QString group, QString newPath)
{
    const QString oldAbsolute = QFileInfo(oldPath).absoluteFilePath();
    presetItem* item = nullptr;
    for (presetItem* candidate : presetItems) {
        if (!candidate->readOnly && QFileInfo(candidate->path).absoluteFilePath() == oldAbsolute) {
            item = candidate;
            break;
        }
    }
    if (!item)
        return;
    if (group == QLatin1String("..")) {
        // Items go only while no thumbnail run reads them.
        const bool wasRunning = stopPresetThumbs();
        presetItems.removeOne(item);
        presetGrid->removeWidget(item);
        item->hide();
        // Deleted later, because the item may still be handling the event that led here.
        item->deleteLater();
        if (wasRunning)
            invalidatePresets(true, false);
        return;
    }
    item->setGroup(group);
    item->path = newPath;
    // Keeps the default settings option pointing at the file after it has moved.
    if (globalOptions && globalOptions->misc.defaultToneMappingSettings == oldPath)
        globalOptions->misc.defaultToneMappingSettings = newPath;
}

void mainWindow::renamePresetGroup(QString oldGroup, QString newGroup)
{
    for (presetItem* item : presetItems) {
        if (!item->readOnly && item->group == oldGroup)
            item->setGroup(newGroup);
    }
}

void mainWindow::moveToUserGroup(QString groupName)
{
    // The argument carries "id", a separator character, then the group name, e.g. 7, separator,
    // "Portraits" gives id 7 and group "Portraits". With no separator the id is -1 and the call
    // fails.
    const int separator = groupName.indexOf(QChar(0x00CD));
    const int id = separator < 0 ? -1 : groupName.left(separator).toInt();
    const QString name = separator < 0 ? QString() : groupName.mid(separator + 1);
    logMessage("%s: id=%d, name=%s\n", "moveToUserGroup", id, name.toLocal8Bit().constData());
    // Logs the failure and shows an error, with a reason line when one is given.
    auto fail = [this](const QString& reason = QString()) {
        logMessage("Operation failed\n");
        errorBox(this, withReasonLine(tr("Operation failed."), reason));
    };
    presetItem* item = nullptr;
    for (presetItem* candidate : presetItems) {
        if (!candidate->readOnly && candidate->id == id) {
            item = candidate;
            break;
        }
    }
    // A missing separator or no user item with that id is an error; built-in items cannot be
    // moved.
    if (separator < 0 || !item)
        return fail();
    // Moving into the group the item is already in does nothing.
    if (item->group == name)
        return;
    // An empty name means the top folder (ungrouped), which needs no name check.
    if (!name.isEmpty() && !isValidGroupName(name))
        return fail();
    const QString folder = name.isEmpty() ? userPresetsFolder() : userPresetsFolder() + QLatin1Char('/') + name;
    // The target group folder must already exist; none is made here.
    if (!dirExists(folder))
        return fail();
    const QString target = folder + QLatin1Char('/') + getFileName(item->path);
    logMessage("Moving preset: '%s' to '%s'\n", item->path.toLocal8Bit().constData(), target.toLocal8Bit().constData());
    // Only to a free name, through the folders as first walked.
    if (!moveToFreeName(item->path, target))
        return fail(saveFailureReason());
    // Compared before item->path changes, so the default option follows the moved file.
    if (globalOptions && globalOptions->misc.defaultToneMappingSettings == item->path)
        globalOptions->misc.defaultToneMappingSettings = target;
    item->setGroup(name);
    item->path = target;
    // Refiltered, since the item may no longer belong to the group in view.
    filterPresets1(-1);
    leftTabResized();
}

// ------------------------------------------------------ sort, filter, grid

void mainWindow::sortPresetItems()
{
    // Each item's key is computed once and paired with it; the sorted items are then written back
    // into presetItems, which keeps its size.
    std::vector<std::pair<presetSortKey_t, presetItem*>> keyed;
    keyed.reserve(size_t(presetItems.size()));
    for (presetItem* item : presetItems)
        keyed.emplace_back(presetSortKey(item->id, item->readOnly, item->path), item);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return presetSortsBefore(a.first, b.first); });
    for (int i = 0; i < presetItems.size(); ++i)
        presetItems[i] = keyed[size_t(i)].second;
}

namespace {

// As many items as the largest view of the grid may hold: the screen's
// height in rows of the lowest items the size slider allows (a wide
// panorama's thumbnail is a quarter as high as the item is wide), and at
// least 48.
int itemsInLargestView(const mainWindow* w)
{
    // Falls back to 1200 pixels without a screen. For example height 1200, slider 100 and scale 1
    // give 57-pixel rows, 21 + 1 = 22 rows, and with 3 columns 66 items.
    const QScreen* screen = w->screen();
    const int height = screen ? screen->availableGeometry().height() : 1200;
    const double itemHeight = std::max(1.0, (0.25 * w->presetSizeSlider->value() + 32.0) * uiScale());
    const int rows = int(height / itemHeight) + 1;
    return std::max(48, rows * std::max(w->presetColumns, 1));
}

void showWaitingPresetItems(const mainWindow* w)
{
    // Does nothing before the helper exists.
    if (presetItemsInWaiting* waiting = itemsInWaiting(w))
        waiting->showAll();
}

} // namespace

void mainWindow::filterPresets(int idx)
{
    // The slot for the filter buttons and the group combo: filtering is followed by a width pass
    // for the new grid.
    filterPresets1(idx);
    leftTabResized();
}

void mainWindow::filterPresets1(int idx)
{
    // The filter is always read from the checked button, so the argument is ignored and callers
    // pass -1.
    Q_UNUSED(idx);
    // At start, until the library has been drawn once, only the items of its
    // largest view are shown; the others wait and come a few per turn after.
    const bool firstRowsFirst = std::exchange(placeFirstRowsFirst, false);
    presetItemsInWaiting* waiting = itemsInWaiting(this);
    // Outside the first-rows placement any waiting items are released, and every item is placed
    // and shown at once.
    if (waiting && !firstRowsFirst)
        waiting->clear();
    // New columns keep waiting the items that wait (before the first paint
    // those past the largest view only, which may hold more of them now).
    const bool reflow = firstRowsFirst && waiting && !waiting->isEmpty();
    // A snapshot of the items waiting now; in a reflow only these may keep waiting.
    const QSet<const presetItem*> keptWaiting = reflow ? waiting->waitingItems() : QSet<const presetItem*>();
    const bool drawn = waiting && waiting->drawn();
    // The limit applies only in the first-rows placement and before the grid has been drawn;
    // otherwise no item is past it.
    const int firstShown =
        firstRowsFirst && waiting && !drawn ? itemsInLargestView(this) : std::numeric_limits<int>::max();
    QList<presetItem*> later;
    presetScrollArea->setUpdatesEnabled(false);
    const int filter = presetFilterButtons->checkedId();
    // The combo shows only for the group filter and only when groups exist.
    presetGroupCombo->setVisible(filter == 2 && presetGroupCombo->count() > 0);
    // Scrolls back to the top before the grid is rebuilt.
    presetScrollArea->ensureVisible(0, 0, 50, 50);
    // Every item leaves the grid and is added back in sorted order below.
    for (presetItem* item : presetItems)
        presetGrid->removeWidget(item);
    sortPresetItems();
    const int comboIndex = presetGroupCombo->currentIndex();
    const QString comboText = presetGroupCombo->currentText();
    // At least one column, since the grid position divides by it.
    const int columns = std::max(presetColumns, 1);
    // Per item: 0 not shown, 1 shown, 2 shown later (in its place already).
    std::vector<char> visible;
    visible.reserve(size_t(presetItems.size()));
    int changes = 0;
    int inGrid = 0;
    for (presetItem* item : presetItems) {
        bool show = false;
        // Read-only items (built-ins and "last used") show for filters 0 and 1. User items show
        // for filter 0, or for filter 2 when ungrouped under "Not grouped" or in the group the
        // combo names.
        if (item->readOnly)
            show = filter == 0 || filter == 1;
        else
            show = filter == 0
                   || (filter == 2
                       && ((comboIndex <= 0 && item->group.isEmpty()) || (comboIndex > 0 && item->group == comboText)));
        // The selected item is never among those that wait.
        const bool beyond = show && ++inGrid > firstShown;
        // Outside a reflow, every unselected item past the limit waits. In a reflow, an item waits
        // only if it was already waiting, and then only once the grid has been drawn or when it is
        // past the limit.
        const bool waits = show && !isSelected(item)
                           && (reflow ? keptWaiting.contains(item) && (drawn || beyond) : beyond);
        visible.push_back(waits ? 2 : show ? 1 : 0);
        // Counts the items whose visibility flips: items to be shown that are hidden, and items to
        // be hidden that are visible.
        changes += (show && !waits) == item->isHidden();
    }
    // Many items shown one by one cost a show and layout pass each; inside a
    // hidden page they are shown in one pass when it comes back. Not while
    // the page holds the focus (a rename editor would lose it).
    QWidget* page = presetScrollArea->widget();
    QWidget* focus = QApplication::focusWidget();
    // Over 16 flips the page is hidden for the pass and shown again once at the end.
    const bool hidePage = changes > 16 && page && page->isVisible() && !(focus && page->isAncestorOf(focus));
    if (hidePage)
        page->hide();
    int shown = 0;
    for (int i = 0; i < presetItems.size(); ++i) {
        presetItem* item = presetItems[i];
        const char show = visible[size_t(i)];
        if (show) {
            // Filled row by row: the eighth shown item (index 7) with 3 columns goes to row 2,
            // column 1. Waiting items take their grid cell too, but stay hidden.
            presetGrid->addWidget(item, shown / columns, shown % columns);
            ++shown;
        }
        if (show == 2)
            later.append(item);
        item->setVisible(show == 1);
    }
    if (hidePage)
        page->show();
    // Waiting items go to the helper only in the first-rows placement; it shows them after the
    // first view.
    if (waiting && firstRowsFirst)
        waiting->wait(later);
    // The filter and the chosen group are saved in the options; "Not grouped" is saved as an empty
    // name.
    if (globalOptions) {
        globalOptions->misc.presetFilterOption = filter;
        globalOptions->misc.presetFilterUserGroup = comboIndex > 0 ? comboText : QString();
    }
    presetScrollArea->setUpdatesEnabled(true);
    // Scrolls to the first selected item, if any, so the selection stays in view.
    for (presetItem* item : presetItems) {
        if (isSelected(item)) {
            presetScrollArea->ensureWidgetVisible(item, 0, 50);
            break;
        }
    }
}

void mainWindow::leftTabResized()
{
    if (!leftTabs || !leftTabs->isVisible())
        return;
    // The column count and item width follow from the tab's width, the size slider, the UI scale
    // and a margin factor from the pixel ratio and DPI.
    const int W = leftTabs->width();
    const int v = presetSizeSlider->value();
    const double s = uiScale();
    const double m = globalOptions ? presetMarginFactor(globalOptions->pixelRatio, globalOptions->logicalDpi) : 1.0;
    const int columns = presetGridColumns(W, v, s, m);
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    const int width = presetItemWidth(W, columns, s, m);
    for (presetItem* item : presetItems) {
        item->setUpdatesEnabled(false);
        // A width of 0 or less leaves the item widths as they are.
        if (width > 0)
            item->setFixedWidth(width);
    }
    const bool changed = columns != presetColumns;
    presetColumns = columns;
    // When the column count changes, the grid is refiltered into the new columns and this runs
    // once more with them.
    if (changed) {
        // New columns keep the items that wait waiting.
        const presetItemsInWaiting* waiting = itemsInWaiting(this);
        // The next placement keeps items waiting only while some still wait.
        placeFirstRowsFirst = waiting && !waiting->isEmpty();
        filterPresets1(presetFilterButtons->checkedId());
        leftTabResized();
    }
    for (presetItem* item : presetItems)
        item->setUpdatesEnabled(true);
    setUpdatesEnabled(updates);
    // The slider shows only when the tab is wider than 400 scaled pixels, e.g. over 600 at scale
    // 1.5.
    presetSizeSlider->setVisible(400.0 * s < W);
}

// --------------------------------------------------------------- keyboard

void mainWindow::goToPreset(QChar ch)
{
    // Every item in its place before a key looks for the next one.
    showWaitingPresetItems(this);
    // Matches the start of a shown item's caption without regard to case; the search starts at the
    // fourth item of the sorted list.
    const QString letter = QString(ch).toLower();
    for (int i = 3; i < presetItems.size(); ++i) {
        presetItem* item = presetItems.at(i);
        if (item->isHidden())
            continue;
        if (!item->caption->text().toLower().startsWith(letter))
            continue;
        QScrollBar* bar = presetScrollArea->verticalScrollBar();
        // Adds the item's offset from the scroll area's top to the scroll position, so the item's
        // top lines up with the top of the view.
        bar->setValue(bar->value() + item->mapTo(presetScrollArea, QPoint(0, 0)).y());
        presetItemChanged(item->id, false);
        return;
    }
}

void mainWindow::switchPresetUp()
{
    showWaitingPresetItems(this);
    // Works only with the right tab 1 and the left tab 0 showing and the project's tone-mapping
    // buffers ready.
    if (rightTabs->currentIndex() != 1 || leftTabs->currentIndex() != 0 || !project || !project->tmBuffersReady)
        return;
    int selected = -1;
    for (int i = 0; i < presetItems.size() && selected < 0; ++i) {
        if (isSelected(presetItems.at(i)))
            selected = i;
    }
    // Walks back from the selected item, skipping hidden ones; with nothing selected, or nothing
    // visible above it, nothing happens.
    for (int i = selected - 1; selected >= 0 && i >= 0; --i) {
        presetItem* item = presetItems.at(i);
        if (item->isHidden())
            continue;
        presetScrollArea->ensureWidgetVisible(item, 0, 0);
        presetItemChanged(item->id, false);
        return;
    }
}

void mainWindow::switchPresetDown()
{
    showWaitingPresetItems(this);
    if (rightTabs->currentIndex() != 1 || leftTabs->currentIndex() != 0 || !project || !project->tmBuffersReady)
        return;
    int selected = -1;
    for (int i = 0; i < presetItems.size() && selected < 0; ++i) {
        if (isSelected(presetItems.at(i)))
            selected = i;
    }
    // Same as switchPresetUp, walking forward past hidden items.
    for (int i = selected + 1; selected >= 0 && i < presetItems.size(); ++i) {
        presetItem* item = presetItems.at(i);
        if (item->isHidden())
            continue;
        presetScrollArea->ensureWidgetVisible(item, 0, 0);
        presetItemChanged(item->id, false);
        return;
    }
}

void mainWindow::goToUserPresetFiles()
{
    callForTests(QStringLiteral("goToUserPresetFiles"));
    const QString folder = userPresetsFolder();
    // The folder is made first so there is always one to open in the system's file manager.
    makeFolders(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// ------------------------------------------------ add, remove, rename, replace

void mainWindow::addNewPresetSlot()
{
    callForTests(QStringLiteral("addNewPresetSlot"));
    logMessage("Adding new user preset\n");
    if (!project || !globalOptions)
        return;
    // The thumbnail run stops while the list changes; restart starts it again on every exit path
    // below.
    const bool wasRunning = stopPresetThumbs();
    auto restart = [&]() {
        if (wasRunning)
            invalidatePresets(true, false);
    };
    // Counts the user items and finds their highest id. The new id is that plus 1, or 1 when there
    // are none, e.g. ids 1, 4 and 9 give 10.
    int userCount = 0;
    int newId = 0;
    for (const presetItem* item : presetItems) {
        if (item->readOnly)
            continue;
        ++userCount;
        newId = std::max(newId, item->id);
    }
    // Refused once the count has reached presetUserLimit.
    if (userCount > presetUserLimit - 1) {
        errorBox(this, tr("Too many user presets."));
        return restart();
    }
    newId = userCount == 0 ? 1 : newId + 1;

    const QString folder = userPresetsFolder();
    makeFolders(folder);
    // The new name is chosen against the base names in every group, so it is unique across the
    // whole user library.
    const QString name = nextUserPresetName(userPresetBaseNames(folder));
    // A new preset goes into the group in view when the group filter shows a real group; otherwise
    // into the top folder.
    const bool inGroup = presetFilterButtons->checkedId() == 2 && presetGroupCombo->currentIndex() > 0;
    const QString group = inGroup ? presetGroupCombo->currentText() : QString();
    const QString target = inGroup ? folder + QLatin1Char('/') + group : folder;
    const QString path = target + QLatin1Char('/') + name + QStringLiteral(".bvsx");

    // The current layer is clamped into the valid range before its settings are used.
    tmSettings_t* record = &project->layerSettings[qBound(0, project->currentLayer, projectLayerCount - 1)];
    syncCurvesToSettings(record);
    if (!saveSettings(path, record)) {
        // A reason the system gave is named; without one the likely cause is.
        const QString reason = saveFailureReason();
        errorBox(this, reason.isEmpty() ? tr("Cannot write file: %1. You may not have the required permissions.")
                                              .arg(QDir::toNativeSeparators(path))
                                        : tr("Cannot write file: %1: %2.").arg(QDir::toNativeSeparators(path), reason));
        return restart();
    }
    // The folder is listed again after the write; finding no presets there means it cannot be
    // read, even though the save succeeded.
    if (userPresetBaseNames(folder).isEmpty()) {
        errorBox(this, tr("Unable to access: '%1'.").arg(folder) + QStringLiteral("<br><br>")
                           + tr("Brivalo may not have the rights to access the folder. You should either grant the "
                                "rights in your Operating System's security settings or change the location of the "
                                "User Folder in the Brivalo's Options."));
        return restart();
    }

    // The item is made only after its file has been written, so every user item has a file.
    auto* item = new presetItem(presetScrollArea->widget(), newId, false, path, name, true);
    copyTmSettings(&item->settings, record);
    item->setGroup(group);
    presetItems.append(item);
    connect(item, &presetItem::defaultRegenerateNeeded, this, &mainWindow::regenerateDefaultPresetThumb);
    connect(item, &presetItem::itemSelected, this, [this](int selected) { presetItemChanged(selected); });
    connect(item, &presetItem::removeItem, this, &mainWindow::presetItemRemove);
    connect(item, &presetItem::itemRenamed, this, &mainWindow::presetItemRename);
    connect(item, &presetItem::itemReplaced, this, [this](int replaced) { presetItemReplace(replaced); });
    connect(item, &presetItem::moveToUserGroup, this, &mainWindow::moveToUserGroup);

    presetItemChanged(newId, true);
    renderPresetThumbNow(item);

    leftTabs->setCurrentIndex(0);
    // With only read-only presets in view the new item would be hidden, so the view switches to
    // user presets and the first combo entry, with the combo's signals blocked.
    if (presetFilterButtons->checkedId() == 1) {
        presetUserButton->setChecked(true);
        const QSignalBlocker blocker(presetGroupCombo);
        presetGroupCombo->setCurrentIndex(presetGroupCombo->count() > 0 ? 0 : -1);
    }
    filterPresets1(-1);
    leftTabResized();
    presetScrollArea->ensureWidgetVisible(item, 0, 50);
    // Opens the name editor last; a typed name then goes through presetItemRename.
    item->enterRenameMode();
    restart();
}

void mainWindow::presetItemRemove(int id)
{
    presetItem* item = findPresetItem(id);
    if (!item || item->readOnly)
        return;
    // Asks first, showing the preset's base name; refusing leaves everything as it was.
    if (!confirmed(this, tr("Do you really want to remove the selected preset?") + QStringLiteral("<br><br>")
                             + getBaseName(item->path)))
        return;
    logMessage("Removing user preset: %s\n", item->path.toLocal8Bit().constData());
    // Through the walk; a preset that stays keeps its item, and the log
    // says why.
    if (!removeFile(item->path)) {
        logMessage("Removing user preset failed: %s\n", qUtf8Printable(saveFailureReason()));
        return;
    }
    // Thumbnails stop only after the file is gone, before the item leaves the list.
    const bool wasRunning = stopPresetThumbs();
    // The current preset name is cleared only when the removed item was selected while layer 0 is
    // current.
    if (isSelected(item) && project && project->currentLayer == 0)
        currentPresetName.clear();
    const int index = presetItems.indexOf(item);
    presetItems.removeOne(item);
    presetGrid->removeWidget(item);
    item->hide();
    item->deleteLater();
    filterPresets1(-1);
    leftTabResized();
    // Scrolls to the item before the removed one; nothing happens when the first item was removed.
    if (index > 0 && index - 1 < presetItems.size())
        presetScrollArea->ensureWidgetVisible(presetItems.at(index - 1), 0, 50);
    if (wasRunning)
        invalidatePresets(true, false);
}

void mainWindow::presetItemRename(int id, QString newName)
{
    presetItem* item = findPresetItem(id);
    if (!item || item->readOnly)
        return;
    const QString oldName = getBaseName(item->path);
    const QString folder = QFileInfo(item->path).absolutePath();
    // The new path stays in the same folder as the old one.
    const QString newPath = getDirFromPath(item->path) + QLatin1Char('/') + newName + QStringLiteral(".bvsx");
    // A typed name stays a plain file name in the preset's own folder.
    if (!isValidPresetName(newName) || QFileInfo(newPath).absolutePath() != folder) {
        errorBox(this, tr("Failed to rename the preset."));
        item->setName(oldName);
        return;
    }
    // Renaming to the same file does nothing.
    if (QFileInfo(newPath).absoluteFilePath() == QFileInfo(item->path).absoluteFilePath())
        return;
    QStringList entries;
    const QStringList names = userPresetBaseNames(userPresetsFolder(), &entries);
    // Names are checked across every group, so a name used in another group is refused too; the
    // message names that existing file.
    const int existing = names.indexOf(newName);
    if (existing >= 0) {
        errorBox(this, tr("File already exists: %1.")
                           .arg(QDir::toNativeSeparators(userPresetsFolder() + QLatin1Char('/') + entries.at(existing))));
        item->setName(oldName);
        return;
    }
    const QString oldPath = item->path;
    // Only to a free name: a name taken meanwhile is kept.
    if (!moveToFreeName(oldPath, newPath)) {
        errorBox(this, withReasonLine(tr("Failed to rename the preset."), saveFailureReason()));
        item->setName(oldName);
        return;
    }
    logMessage("Renaming user preset: %s, new name: %s\n", oldPath.toLocal8Bit().constData(),
               newName.toLocal8Bit().constData());
    item->setName(newName);
    if (globalOptions && globalOptions->misc.defaultToneMappingSettings == oldPath)
        globalOptions->misc.defaultToneMappingSettings = item->path;
    if (isSelected(item) && project && project->currentLayer == 0)
        currentPresetName = item->caption->text();
    filterPresets1(-1);
    leftTabResized();
    // Lets pending events other than user input run, so the grid settles before scrolling to the
    // item.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    presetScrollArea->ensureWidgetVisible(item, 0, 0);
}

void mainWindow::presetItemReplace(int id, bool switchToPreset)
{
    callForTests(QStringLiteral("presetItemReplace(%1,%2)").arg(id).arg(int(switchToPreset)));
    presetItem* item = findPresetItem(id);
    // "last used" is read-only but may still be replaced; every other read-only item is refused.
    if (!item || !project || (item->readOnly && id != presetLastUsedId))
        return;
    // "last used" is replaced without asking, and a failed save of it shows no error.
    if (id != presetLastUsedId
        && !confirmed(this, tr("Do you really want to replace the selected preset with current settings?")
                                + QStringLiteral("<br><br>") + getBaseName(item->path)))
        return;
    logMessage("Replacing user preset: %s\n", item->path.toLocal8Bit().constData());
    tmSettings_t* record = &project->layerSettings[qBound(0, project->currentLayer, projectLayerCount - 1)];
    syncCurvesToSettings(record);
    if (!saveSettings(item->path, record)) {
        if (id != presetLastUsedId)
            errorBox(this, tr("Cannot save settings.") + QStringLiteral("<br><br>") + item->path);
        return;
    }
    // The item's settings and thumbnail change only after the file was saved.
    copyTmSettings(&item->settings, record);
    renderPresetThumbNow(item);
    // Only on request is the item selected and scrolled into view.
    if (switchToPreset) {
        presetItemChanged(id, true);
        presetScrollArea->ensureWidgetVisible(item, 50, 50);
    }
}
