// Options asked for when an HDR image file is added: colour space, noise
// filter, 360-degree panorama.
#pragma once

#include "core/loadoptions.h"
#include "widgets/styleddialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class genHDR_denoise;

class hdrLoadOptions : public styledDialog, public hdrLoadOptionsSource {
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
    // The styled title label: the file name of the image asked about.
    QLabel* fileNameLabel = nullptr;
    QGroupBox* colorSpaceGroup = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    // hdrLoadOptionsSource
    void setInputKind(int inputKind) override;
    // Shows the file name as the label and the title and runs the dialog.
    bool askUser(const QString& fileName) override;
    hdrLoadChoices_t choices() override;
    void setNoiseFilter(bool on, int strength, int softness, int colors) override;
    void setPanorama(bool on) override;
    void setColorSpaceIndex(int index) override;

public slots:
    void acceptLoad();

protected:
    void showEvent(QShowEvent* event) override;
};
