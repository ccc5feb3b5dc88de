// The "Import options" asked once when photos are added (size reduction and
// automatic rotation), and the one way the load-option dialogs are run.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

#include "widgets/styleddialog.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QPushButton;

class loadOptions : public styledDialog {
    Q_OBJECT
public:
    // The size choices depend on the first file: RAW offers 1/2 only,
    // JPEG 2000 its reduction levels, the rest 1/2 to 1/8.
    loadOptions(QWidget* parent, bool rawPhoto, bool jpeg2000Photo);

    // Item data: the size divisor (1 full resolution).
    QComboBox* resizeCombo = nullptr;
    QCheckBox* rotateCheck = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
};

// Text and divisor of each size choice for a first file of this type.
QList<QPair<QString, int>> importResizeChoices(bool rawPhoto, bool jpeg2000Photo);
// Whether photos whose first file has this type are offered the dialog
// (FITS, Radiance, OpenEXR, project photos and HEIF are not).
bool importOptionsOffered(int fileType);
// Runs the dialog for a first file of fileType and stores the choice in the
// settings (the divisor only when the size could be chosen). False when
// cancelled; divisor and rotate are then untouched.
bool askImportOptions(QWidget* parent, int fileType, int* divisor, bool* rotate);

// Runs a load-option dialog (import options, RAW, FITS) modally and returns
// its result; tests answer through the hook instead.
int execLoadOptionsDialog(QDialog* dialog);
// Tests: the hook gets each dialog instead of its modal loop (empty: the loop).
void setLoadOptionsDialogHookForTests(std::function<int(QDialog*)> hook);
