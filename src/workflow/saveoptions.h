// The option groups of the save dialogs: the JPEG / JPEG 2000 page and the
// TIFF page with their metadata, resize and output colour-space groups. They
// start from the "SavingResult" settings; owners read their members and hide
// what they do not offer. Each is built without a parent and adopted by the
// owner's layout.
#pragma once

#include <QGroupBox>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QTextEdit;
class processingProject;
class slider;

// Metadata transfer; whether metadata is transferred is the group's own on/off.
class exifOpts : public QGroupBox {
    Q_OBJECT
public:
    explicit exifOpts(bool showDescription);

    QTextEdit* description = nullptr;
    QCheckBox* keepGeolocation = nullptr;
    QCheckBox* keepMakerNotes = nullptr;
    QSpinBox* dpi = nullptr;
};

// Resizing to a long edge; whether the result is resized is the group's on/off.
class resizeResult : public QGroupBox {
    Q_OBJECT
public:
    explicit resizeResult(bool batchMode);

    QSpinBox* longEdge = nullptr;
    bool batchMode = false;
};

class saveOptsJpeg : public QWidget {
    Q_OBJECT
public:
    saveOptsJpeg(processingProject* project, bool showDescription, bool batchMode);

    slider* quality = nullptr;
    slider* quality2000 = nullptr;
    QComboBox* bitDepth = nullptr;
    QWidget* bitDepthBox = nullptr;
    QComboBox* colorSpace = nullptr;
    QLabel* currentColorSpace = nullptr;
    QGroupBox* colorSpaceGroup = nullptr;
    resizeResult* resize = nullptr;
    exifOpts* exif = nullptr;
    processingProject* project = nullptr;
};

class saveOptsTiff : public QWidget {
    Q_OBJECT
public:
    saveOptsTiff(processingProject* project, bool showDescription);

    QComboBox* compression = nullptr;
    QComboBox* bitDepth = nullptr;
    QComboBox* colorSpace = nullptr;
    QLabel* currentColorSpace = nullptr;
    QGroupBox* colorSpaceGroup = nullptr;
    exifOpts* exif = nullptr;
    processingProject* project = nullptr;
};
