// "Import 3d LUT files": manages the LUT library folder. Lists its
// subfolders, creates and removes them, copies .cube files into the chosen
// one, deletes imported files and opens the library in the file manager. It
// ends accepted exactly when it changed (or tried to change) something on
// disk, so the browser knows to rescan.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

#include "widgets/styleddialog.h"

class QComboBox;
class QListWidget;
class QPushButton;
class lutSelectTool;

class lutImport : public styledDialog {
    Q_OBJECT
public:
    lutImport(QWidget* parent, lutSelectTool* browser);

    // Tests: how the library folder is opened (false: refused); an empty
    // function restores the desktop's own.
    static void setUrlOpenerForTests(std::function<bool(const QUrl&)> opener);

    lutSelectTool* browser = nullptr;
    bool filesChanged = false;
    QComboBox* subfolderBox = nullptr;
    QPushButton* createButton = nullptr;
    QPushButton* removeSubButton = nullptr;
    QListWidget* fileList = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* removeFilesButton = nullptr;
    QPushButton* showButton = nullptr;
    QPushButton* closeButton = nullptr;

public slots:
    void addFilesSlot();
    void removeFilesSlot();
    void createSubSlot();
    void deleteSubSlot();
    void subfolderSelected(int idx);
    void subfolderTextChanged(QString text);
    void subfolderTextChanged();
    void showInExplorer();
    void closeDialog();
    void refreshFiles();
    void refreshSub();
    void lutItemsSelected();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The subfolder box's text is a usable name ("." is the library itself).
    static bool validName(const QString& text);
    // The access error; a reason the system gave follows on a line of its own.
    void showAccessError(const QString& reason = QString());
};
