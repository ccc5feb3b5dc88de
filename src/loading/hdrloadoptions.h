// Options asked for when an HDR image file is added: colour space, noise
// filter, 360-degree panorama.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class genHDR_denoise;

class hdrLoadOptions : public QDialog {
    Q_OBJECT
public:
    explicit hdrLoadOptions(QWidget* parent);

    genHDR_denoise* noiseFilter = nullptr; // mode 1 ("LoadHDR/" settings)
    // Item data: 0 as embedded, 1 sRGB, 2 Adobe RGB, 3 Wide Gamut, 4 Pro Photo,
    // 5 ACES 2065-1, 6 ACEScg.
    QComboBox* colorSpace = nullptr;
    QCheckBox* panorama = nullptr;
    // Set by photo preparation before the dialog runs: 1 floating-point TIFF,
    // 6 Radiance RGBE, 7 OpenEXR.
    int kind = 0;
    QLabel* fileNameLabel = nullptr;
    QGroupBox* colorSpaceGroup = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

public slots:
    void acceptLoad();
};
