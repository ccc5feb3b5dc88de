// The "Program options" dialog: nine pages over the program settings record.
// Every opening reloads the controls from "settings.cfg"; "Ok" checks the
// chosen folders, editor and logo, stores the controls and writes the file.
#pragma once

#include <functional>

#include "widgets/styleddialog.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;
class pathEdit;
class processingProject;

class programOptions : public styledDialog {
    Q_OBJECT
public:
    programOptions(QWidget* parent, processingProject* project);

    processingProject* project = nullptr;
    // Selects the page shown next (0 .. 8).
    void setPage(int index);

    // Free and total MiB of the volume holding a folder.
    struct diskSpace_t {
        double freeMB = 0.0;
        double totalMB = 0.0;
    };
    // Tests: replaces the disk figures (an empty function restores them).
    static void setDiskSpaceForTests(std::function<diskSpace_t(const QString& folder)> source);
    // "1.5 GB" / "700 MB".
    static QString sizeText(double mb);
    // The documents folder + "/Brivalo 3", native separators.
    static QString defaultUserFolder();

    double scale = 1.0;
    QTabWidget* tabs = nullptr;
    // Appearance
    QComboBox* skinCombo = nullptr;
    QComboBox* scaleCombo = nullptr;
    QComboBox* pixelRatioCombo = nullptr;
    QCheckBox* highDpiCheck = nullptr;
    QLabel* screenInfoLabel = nullptr;
    // Scratch pad
    QRadioButton* scratchSystemRadio = nullptr;
    QRadioButton* scratchUserRadio = nullptr;
    QLabel* systemTempLabel = nullptr;
    QPushButton* showSystemTempButton = nullptr;
    pathEdit* scratchPath = nullptr;
    QLabel* freeSpaceLabel = nullptr;
    // User data
    QRadioButton* userDocumentsRadio = nullptr;
    QRadioButton* userDefinedRadio = nullptr;
    QLabel* documentsLabel = nullptr;
    pathEdit* userFolderPath = nullptr;
    // Performance
    QComboBox* coreCountCombo = nullptr;
    QComboBox* coreCountBatchCombo = nullptr;
    QCheckBox* liveAntiAliasingCheck = nullptr;
    QCheckBox* liveToneMappingCheck = nullptr;
    QCheckBox* liveWhileZoomingCheck = nullptr;
    QLabel* resampleLabel = nullptr;
    QComboBox* resampleCombo = nullptr;
    // External editor
    QCheckBox* editorEnabledCheck = nullptr;
    QList<QWidget*> editorWidgets;
    pathEdit* editorPath = nullptr;
    QLineEdit* editorArgsEdit = nullptr;
    QComboBox* editorCompressionCombo = nullptr;
    QComboBox* editorBitDepthCombo = nullptr;
    QSpinBox* editorDpiSpin = nullptr;
    QCheckBox* editorTransferExifCheck = nullptr;
    QCheckBox* editorKeepGpsCheck = nullptr;
    QCheckBox* editorKeepMakerNotesCheck = nullptr;
    QComboBox* editorConvertCombo = nullptr;
    // New project
    QComboBox* autoToTMCombo = nullptr;
    QCheckBox* autoGhostCheck = nullptr;
    QCheckBox* autoPluginCheck = nullptr;
    QCheckBox* resetColorAdjustmentCheck = nullptr;
    QCheckBox* showFileOpenCheck = nullptr;
    // Saving result
    QLineEdit* outputNameEdit = nullptr;
    QLineEdit* artistEdit = nullptr;
    QLineEdit* descriptionEdit = nullptr;
    QComboBox* hdrFormatCombo = nullptr;
    QComboBox* hdrConvertCombo = nullptr;
    QCheckBox* hdrNormalizeCheck = nullptr;
    QCheckBox* hdrDeflateCheck = nullptr;
    QCheckBox* saveToSourceCheck = nullptr;
    QCheckBox* removeExpTimeCheck = nullptr;
    // User logo
    pathEdit* logoPath = nullptr;
    QComboBox* logoSizeCombo = nullptr;
    QLabel* logoScaleLabel = nullptr;
    QDoubleSpinBox* logoScaleSpin = nullptr;
    QComboBox* logoLocationCombo = nullptr;
    QLabel* logoMarginLabel = nullptr;
    QSpinBox* logoMarginSpin = nullptr;
    // Miscellaneous
    QComboBox* rawDecoderCombo = nullptr;
    QComboBox* demosaicCombo = nullptr;
    QComboBox* demosaicPreviewCombo = nullptr;
    QSpinBox* sizeDifferenceSpin = nullptr;
    QCheckBox* detectPanoramaCheck = nullptr;
    QCheckBox* lastPresetCheck = nullptr;
    QCheckBox* zoomWithCtrlCheck = nullptr;
    QCheckBox* nativeDialogsCheck = nullptr;
    // Bottom row
    QPushButton* resetButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

public slots:
    void writeSettingsAndClose();
    void scheduleReset();
    void externalEditorToggle(int state);
    void transferExifToggle(int);
    void showSystemTempSlot();
    void showUserTempSlot();
    void showDefaultUserFolderSlot();
    void showUserUserFolderSlot();
    void scratchpadToggle();
    void userDataToggle();
    void liveToneMappingChanged(int state);
    void updateFreeSpace();
    void toggleHdrFormat();
    void autoToTMchanged(int idx);
    void switchUserLogoSize();
    void switchUserLogoMargin();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildAppearancePage();
    void buildScratchPage();
    void buildUserDataPage();
    void buildPerformancePage();
    void buildEditorPage();
    void buildNewProjectPage();
    void buildSavingPage();
    void buildLogoPage();
    void buildMiscPage();
    void loadControls();
    void storeControls();
    // The label and "Show" of "System TEMP directory"; the folder shown, ""
    // when it could not be made.
    QString showStandardScratchFolder();
    void showFolder(const QString& folder);
    QLabel* noteLabel(const QString& text, QWidget* parent);
    QVBoxLayout* newPage(const QString& title);
};
