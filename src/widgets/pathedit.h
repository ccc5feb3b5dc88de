// The path editor of the dialogs: a line edit with a "..." browse button
// that validates a file or folder path and marks an invalid one.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

class pathEdit : public QWidget {
    Q_OBJECT
public:
    // kind: 0 any, 1 settings files, 2 HDR images to write, 3 PNG, 4 RAW,
    // 5 RAW-dialog calibration frames, 6 FITS-dialog frames, 7 master frames.
    pathEdit(bool folderMode, bool existingMode, int kind, QString specialFolder, bool errorIfEmpty,
             QWidget* parent = nullptr);

    bool checkPath(QString path, bool dontCheck, bool silent);
    // The text made absolute, without validation.
    QString dir() const;
    // The text when it validates, else "".
    QString validDir(bool dontCheck);

    // What a file dialog would ask: mode 0 folder, 1 open, 2 save. Returns
    // the chosen path or "" when cancelled.
    struct dialogRequest_t {
        int mode = 0;
        QString title;
        QString start;
        QString filter;
        QString selectedFilter;
        // Save mode: the dialog asks before an existing file is chosen.
        bool confirmOverwrite = false;
        // Mode 4 (one of a list): the entries offered, the first preselected.
        QStringList items;
    };
    // Tests: replaces the file dialogs (empty function: the real ones).
    static void setFileDialogForTests(std::function<QString(const dialogRequest_t&)> dialog);
    // The file dialog of a request (the tests' replacement when set), with
    // the program's dialog options; "" when cancelled.
    static QString chooseFile(dialogRequest_t& request);

    bool folderMode = false;
    bool existingMode = true;
    int fileKind = 0;
    bool errorIfEmpty = true;
    QStringList acceptedExtensions;
    QLineEdit* lineEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QPushButton* specialButton = nullptr;
    QString activeFilter;
    QString settingsFilter;
    QString rawFilter;
    QString tiffFitsFilter;
    QString tiffFitsPgmRawFilter;
    QString specialFolder;
    // Where browsing starts while the field is empty ("": the dialog's choice).
    QString browseStartFolder;

signals:
    void changed();

public slots:
    bool validatePath(bool dontCheck, bool silent);
    bool validatePath(bool dontCheck);
    bool validatePath();
    void browse(bool useSpecial);
    void browse();
    void browseSpecial();

private:
    void setError(bool error);
    int ask(const QString& text);
    void fail(const QString& text);
};
