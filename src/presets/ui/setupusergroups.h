// "Setup user preset groups": a group is a sub-folder of the user presets
// folder. The dialog creates, renames and removes those folders and tells
// the preset library (its host) which preset files moved.
#pragma once

#include <QString>
#include <QStringList>

#include "widgets/styleddialog.h"

class QLineEdit;
class QListView;
class QPushButton;
class QStandardItem;
class QStandardItemModel;

// What the dialog needs of the preset library.
class presetGroupsHost {
public:
    virtual ~presetGroupsHost() = default;
    // "<user folder>/presets".
    virtual QString presetsFolder() = 0;
    // The groups as the library's chooser lists them.
    virtual QStringList presetGroups() = 0;
    // The preset file oldPath is now newPath in group; group ".." means the
    // file was deleted.
    virtual void presetFileMoved(const QString& oldPath, const QString& group, const QString& newPath) = 0;
    // The remaining presets of group oldGroup now belong to newGroup.
    virtual void presetGroupRenamed(const QString& oldGroup, const QString& newGroup) = 0;
};

class setupUserGroups : public styledDialog {
    Q_OBJECT
public:
    setupUserGroups(QWidget* parent, presetGroupsHost* host);

    QLineEdit* nameEdit = nullptr;
    QListView* groupList = nullptr;
    QStandardItemModel* model = nullptr;
    QPushButton* createButton = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* closeButton = nullptr;

public slots:
    void addGroup();
    void removeGroup();
    void renameGroup(QStandardItem* item);

private:
    void addRow(const QString& name);
    void errorBox(const QString& text);
    // The group's folder when it is a folder right inside the presets folder.
    QString groupFolder(const QString& name) const;

    presetGroupsHost* host;
    double scale = 1.0;
};
