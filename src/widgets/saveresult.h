// The save dialog of a tone-mapped result: the file that will be written, the
// options of its format (from the file name's suffix), the user's logo and,
// where enabled, "Save and open in external editor". It writes nothing: the
// saving road, the batch step and the external-editor export read its members
// (the last two without showing it).
#pragma once

#include <QString>

#include "widgets/styleddialog.h"

class QComboBox;
class QGroupBox;
class QPushButton;
class processingProject;
class saveOptsJpeg;
class saveOptsTiff;

class saveResult : public styledDialog {
    Q_OBJECT
public:
    // format: an output-format code that overrides the file name's suffix
    // (an automatic run writes the format its command line chose); -1: the
    // suffix decides.
    saveResult(QWidget* parent, processingProject* project, QString fileName, QString description,
               bool showDescription, int format = -1);

    // The output-format code of a file name: tif/tiff 1, jpeg/jpg 0, jp2 3,
    // j2k 4, anything else 2 (PNG).
    static int formatOfFileName(const QString& fileName);

    saveOptsJpeg* jpegOptions = nullptr;
    saveOptsTiff* tiffOptions = nullptr;
    int format = 0;
    QGroupBox* userLogo = nullptr;
    QComboBox* logoLocation = nullptr;
    QPushButton* externalEditorButton = nullptr;
    processingProject* project = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* cancelButton = nullptr;

    QString fileName;
    QString description;
    bool showDescription = true;

public slots:
    void saveSlot();
    void extEditorSlot();
    // The page's choices (hidden ones too) and the logo into the settings.
    void storeChoices();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
