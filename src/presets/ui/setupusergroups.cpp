/*
 * Lists the user preset groups, one model row each, and turns create, rename-in-place and remove
 * into folder operations under the host's presets folder. Each row keeps the name its folder has
 * on disk in Qt::WhatsThisRole. renameGroup runs on every itemChanged of the model and compares
 * the edited text with that stored name, then either reverts the edit or commits it. Folder
 * changes are reported to the host file by file through presetFileMoved, and a rename also through
 * presetGroupRenamed. Each text or data change made by the code itself runs under a QSignalBlocker
 * on the model, so it does not re-enter renameGroup.
 */
#include "presets/ui/setupusergroups.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <cerrno>

#include "app/filebeside.h"
#include "app/filecopy.h"
#include "app/paths.h"
#include "app/textutil.h"
#include "presets/presetlibrary.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"

setupUserGroups::setupUserGroups(QWidget* parent, presetGroupsHost* groupsHost)
    : styledDialog(parent, false, false, true, false, true), host(groupsHost), scale(uiScale())
{
    setModal(true);
    setWindowTitle(tr("Setup user preset groups"));
    titleLabel->setText(tr("Setup user preset groups"));
    setMinimumSize(int(300 * scale), int(300 * scale));
    setMaximumSize(int(500 * scale), int(500 * scale));

    auto* main = new QVBoxLayout(this);
    auto* box = new QGroupBox(this);
    auto* grid = new QGridLayout(box);
    nameEdit = new QLineEdit(box);
    nameEdit->setObjectName(QStringLiteral("groupNameEdit"));
    nameEdit->setMaxLength(presetGroupNameMaxLength);
    createButton = new QPushButton(tr("Create"), box);
    createButton->setObjectName(QStringLiteral("createButton"));
    groupList = new QListView(box);
    groupList->setObjectName(QStringLiteral("groupList"));
    removeButton = new QPushButton(tr("Remove"), box);
    removeButton->setObjectName(QStringLiteral("removeButton"));
    grid->addWidget(nameEdit, 0, 0);
    grid->addWidget(createButton, 0, 1);
    grid->addWidget(groupList, 1, 0);
    grid->addWidget(removeButton, 1, 1, Qt::AlignTop);
    main->addWidget(box);
    auto* row = new QHBoxLayout();
    row->addStretch();
    closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(closeButton);
    main->addLayout(row);

    // The rows are filled and sorted by name before itemChanged is connected; with no groups the
    // Remove button starts disabled.
    model = new QStandardItemModel(this);
    groupList->setModel(model);
    const QStringList groups = host ? host->presetGroups() : QStringList();
    for (const QString& group : groups)
        addRow(group);
    model->sort(0);
    connect(model, &QStandardItemModel::itemChanged, this, &setupUserGroups::renameGroup);
    removeButton->setEnabled(model->rowCount() > 0);

    connect(createButton, &QPushButton::clicked, this, &setupUserGroups::addGroup);
    connect(removeButton, &QPushButton::clicked, this, &setupUserGroups::removeGroup);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    closeButton->setDefault(true);
    closeButton->setFocus();
}

// The WhatsThisRole copy is the name renameGroup treats as the folder's current name until a
// rename succeeds.
void setupUserGroups::addRow(const QString& name)
{
    auto* item = new QStandardItem(name);
    item->setData(name, Qt::WhatsThisRole);
    item->setSizeHint(QSize(-1, int(20 * scale)));
    const QSignalBlocker blocker(model);
    model->appendRow(item);
}

void setupUserGroups::errorBox(const QString& text)
{
    styledMessageBox box(this, styledMessageBox::Error, text, styledMessageBox::Ok);
    box.exec();
}

// An empty result (no host, or a name isValidGroupName refuses) is what callers check as failure.
QString setupUserGroups::groupFolder(const QString& name) const
{
    if (!host || !isValidGroupName(name))
        return QString();
    return host->presetsFolder() + QLatin1Char('/') + name;
}

// Validates the typed name, creates its folder, then adds a sorted row; on failure the row list
// and the edit's text stay as they were.
void setupUserGroups::addGroup()
{
    const QString name = nameEdit->text();
    if (!isValidGroupName(name)) {
        errorBox(tr("Bad group name."));
        return;
    }
    // A name already taken (a group, a file, a link) fails.
    if (!makeNewFolder(groupFolder(name))) {
        errorBox(withReasonLine(tr("Operation failed."), saveFailureReason()));
        return;
    }
    addRow(name);
    model->sort(0);
    removeButton->setEnabled(true);
    nameEdit->clear();
}

void setupUserGroups::renameGroup(QStandardItem* item)
{
    if (!item || !host)
        return;
    const QString oldName = item->data(Qt::WhatsThisRole).toString();
    const QString newName = item->text();
    if (oldName == newName)
        return;
    // Blocking the model keeps the restored text from emitting itemChanged and running this method
    // again.
    auto revert = [&]() {
        const QSignalBlocker blocker(model);
        item->setText(oldName);
    };
    if (!isValidGroupName(newName)) {
        errorBox(tr("Bad group name."));
        revert();
        return;
    }
    const QString oldFolder = groupFolder(oldName);
    const QString newFolder = groupFolder(newName);
    // Only to a free name: a rename onto an existing (empty) folder would
    // merge two groups.
    if (oldFolder.isEmpty()) {
        errorBox(tr("Renaming failed."));
        revert();
        return;
    }
    // moveToFreeName is the free-name move the comment above asks for; on failure the row's text
    // goes back to the stored name.
    if (!moveToFreeName(oldFolder, newFolder)) {
        errorBox(withReasonLine(tr("Renaming failed."), saveFailureReason()));
        revert();
        return;
    }
    // The files are listed in their new folder, and each is reported with the path it had in the
    // old folder; after that the group itself is reported renamed.
    const QStringList files = QDir(newFolder).entryList(QDir::Files);
    for (const QString& file : files)
        host->presetFileMoved(oldFolder + QLatin1Char('/') + file, newName, newFolder + QLatin1Char('/') + file);
    host->presetGroupRenamed(oldName, newName);
    const QSignalBlocker blocker(model);
    // The stored name follows only after the move succeeded; setData would emit itemChanged, hence
    // the blocker.
    item->setData(newName, Qt::WhatsThisRole);
}

void setupUserGroups::removeGroup()
{
    // Acts only with exactly one selected row and a host.
    const QModelIndexList selected = groupList->selectionModel()->selectedRows();
    if (selected.size() != 1 || !host)
        return;
    const int row = selected.first().row();
    QStandardItem* item = model->item(row);
    const QString name = item->data(Qt::WhatsThisRole).toString();
    const QString folder = groupFolder(name);
    // Only a real folder right inside the presets folder: a link could lead
    // the deletion anywhere.
    const QFileInfo info(folder);
    if (folder.isEmpty() || info.isSymLink() || !info.isDir()) {
        errorBox(tr("Operation failed."));
        return;
    }
    const QString presets = host->presetsFolder();
    // Only names matching "*.*" (names with a dot) count as presets for the question and the
    // reports.
    const QStringList files = QDir(folder).entryList(QStringList(QStringLiteral("*.*")), QDir::Files);
    // Every step goes through the walk; the first failure is what the box
    // says.
    QString reason;
    // Keeps the first failure's reason; later failures leave it as it is.
    auto noteFailure = [&reason]() {
        if (reason.isEmpty())
            reason = saveFailureReason();
    };
    if (!files.isEmpty()) {
        // Yes deletes the folder's contents. No moves each preset to the top presets folder under
        // a free name and reports it with an empty group. Cancel leaves everything. With no
        // matching files no question is asked.
        styledMessageBox box(this, styledMessageBox::Confirmation,
                             tr("Do you want to delete presets belonging to the group?"),
                             styledMessageBox::Yes | styledMessageBox::No | styledMessageBox::Cancel);
        const int answer = box.exec();
        if (answer == styledMessageBox::Yes) {
            if (!deleteFilesRecursively(folder))
                noteFailure();
            // Only a preset whose file went leaves the browser.
            for (const QString& file : files) {
                const QString path = folder + QLatin1Char('/') + file;
                // A path that no longer exists, and is not a dangling link, is reported with group
                // "..", which the host reads as deleted.
                if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
                    host->presetFileMoved(path, QStringLiteral(".."), QString());
            }
        } else if (answer == styledMessageBox::No) {
            for (const QString& file : files) {
                const QString from = folder + QLatin1Char('/') + file;
                const QString to = presets + QLatin1Char('/') + file;
                if (moveToFreeName(from, to))
                    host->presetFileMoved(from, QString(), to);
                else
                    noteFailure();
            }
        } else {
            return;
        }
    }
    // A group whose folder stays keeps its row and says why.
    if (!removeDir(folder) && errno != ENOENT) {
        noteFailure();
        errorBox(withReasonLine(tr("Operation failed."), reason));
        return;
    }
    model->removeRow(row);
    removeButton->setEnabled(model->rowCount() > 0);
}
