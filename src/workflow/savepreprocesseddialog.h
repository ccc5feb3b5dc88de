// The dialog "Save preprocessed input photos": the folder, a text added to
// each file name as a prefix or a suffix, the format and its options. It
// stores the choices in the program settings; the caller reads them from its
// members after an accepted exec() and saves the photos.
#pragma once

#include <QString>

#include "widgets/styleddialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class pathEdit;
class processingProject;
class saveOptsJpeg;
class saveOptsTiff;

class savePreprocessedDialog : public styledDialog {
    Q_OBJECT
public:
    savePreprocessedDialog(QWidget* parent, processingProject* project, QString folder);

    // Text that may become part of a file name: no separators, no control
    // characters, not "." or "..".
    static bool affixUsable(const QString& text);

    pathEdit* folderEdit = nullptr;
    QRadioButton* suffixButton = nullptr;
    QRadioButton* prefixButton = nullptr;
    QLineEdit* prefixSuffixEdit = nullptr;
    QComboBox* formatBox = nullptr;
    saveOptsJpeg* jpegOptions = nullptr;
    saveOptsTiff* tiffOptions = nullptr;
    QPushButton* saveButton = nullptr;
    processingProject* project = nullptr;

public slots:
    void typeChanged(int t);
    void doAccept();

protected:
    void showEvent(QShowEvent* event) override;
};
