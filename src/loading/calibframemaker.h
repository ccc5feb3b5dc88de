// The "Make master calibration frame" dialog: averages a series of RAW or
// raw (one-plane) FITS frames of one size, less an optional master dark or
// bias, into a one-channel 16-bit TIFF tagged from the first frame.
#pragma once

#include "widgets/styleddialog.h"

#include <QString>
#include <QStringList>

#include <functional>

class QProgressBar;
class QPushButton;
class QTreeWidget;
class pathEdit;
class processingProject;

class calibFrameMaker : public styledDialog {
    Q_OBJECT
public:
    // frameKind: 0 dark, 1 flat, 2 any master frame (no project size rule);
    // sourceFormat: 0 RAW, 1 FITS.
    calibFrameMaker(QWidget* parent, processingProject* project, int frameKind, int sourceFormat);

    // Tests: replaces the input file chooser (caption, filter -> chosen
    // paths); an empty function restores the real one.
    static void setFileChooserForTests(std::function<QStringList(const QString&, const QString&)> chooser);
    // Tests: the next buffer allocations, or the next master-frame write, fail.
    static void setAllocationFailureForTests(bool fail);
    static void setWriteFailureForTests(bool fail);

    // The paths of the list's rows in row order.
    QStringList listedPaths() const;

    double scale = 1.0;
    processingProject* project = nullptr;
    QWidget* parentWidget = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QTreeWidget* frameList = nullptr;
    pathEdit* masterDarkPath = nullptr;
    pathEdit* outputPath = nullptr;
    QProgressBar* progress = nullptr;
    QString fileFilter;
    int frameWidth = 0;
    int frameHeight = 0;
    float referenceFNumber = 0.0f;
    int referenceIso = 0;
    float referenceExposure = 0.0f;
    int frameKind = 2;
    int sourceFormat = 0;

public slots:
    void addToList();
    void removeSelected();
    void clearList();
    void selectionChanged();
    void updateResultFileName(QStringList list);
    void makeMasterFrame();

private:
    void setBusy(bool busy, int maximum);
    // Adds one file to the list after its checks; position 0 sets the
    // reference exposure. warned: the exposure warning was shown already.
    void listFile(const QString& path, int position, bool* warned);
};
