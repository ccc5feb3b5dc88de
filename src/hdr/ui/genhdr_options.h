// The option groups of HDR generation: merge method, selectivity, Smart
// Merge strength, noise filter, ghost removal and saving the HDR result.
#pragma once

#include <QGroupBox>
#include <QString>

// Declares the HDR-generation option panels as group boxes. genHDR_selectivity holds a combo box,
// reject-brightest and reject-darkest spin boxes and a default button. genHDR_smartMergeOptions
// holds one strength slider. genHDR_options points to both panels and to the denoise,
// ghost-removal, HDR-saving, panorama and EV-selection controls, which the comments below split by
// mode. Each box has a changed() signal, and genHDR_options also has methodChanged(); all control
// pointers start as null.
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;
class slider;
class pathEdit;
class genHDR_denoise;
class genHDR_deghost;
class EVselection;

class genHDR_selectivity : public QGroupBox {
    Q_OBJECT
public:
    explicit genHDR_selectivity(QWidget* parent = nullptr);

    int method = 0;
    QComboBox* selectivityCombo = nullptr;
    QWidget* comboHolder = nullptr;
    QWidget* rejectHolder = nullptr;
    QSpinBox* rejectBrightest = nullptr;
    QSpinBox* rejectDarkest = nullptr;
    QPushButton* defaultButton = nullptr;

signals:
    void changed();

public slots:
    void selectivityChanged();
    void setDefault();
};

class genHDR_smartMergeOptions : public QGroupBox {
    Q_OBJECT
public:
    explicit genHDR_smartMergeOptions(QWidget* parent = nullptr);

    slider* strength = nullptr;

signals:
    void changed();
};

// Mode 0: the generate-HDR dialog; mode 1: the batch task editor.
class genHDR_options : public QGroupBox {
    Q_OBJECT
public:
    explicit genHDR_options(int mode, QWidget* parent = nullptr);
    ~genHDR_options() override;

    int mode = 0;
    QComboBox* methodCombo = nullptr;
    genHDR_selectivity* selectivity = nullptr;
    genHDR_smartMergeOptions* smartMerge = nullptr;
    genHDR_denoise* denoise = nullptr;
    // Mode 0.
    genHDR_deghost* deghostBox = nullptr;
    QCheckBox* saveHdrBox = nullptr;
    pathEdit* hdrPath = nullptr;
    // Mode 1.
    QGroupBox* deghostGroup = nullptr;
    slider* deghostStrength = nullptr;
    slider* deghostSmoothness = nullptr;
    QCheckBox* deghostRepair = nullptr;
    QComboBox* deghostBase = nullptr;
    QCheckBox* panoramaBox = nullptr;
    EVselection* evSelection = nullptr;

    QPushButton* moreOptions = nullptr;
    QCheckBox* autoTune = nullptr; // mode 0, built hidden
    bool hideOptions = false;
    QLabel* methodLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    // Fixed at three entries, so any index into it must stay within 0 to 2.
    QString descriptions[3];

signals:
    void changed();
    // This signal and the slot methodChanged(int) share a name, so a pointer-to-member connect
    // must pick one with qOverload or a cast.
    void methodChanged();

public slots:
    void methodChanged(int v);
    void moreOptionsToggle();
    void deghostToggled();
    void saveHDRtoggled();

private:
    void showControl(QWidget* w, bool on);
};
