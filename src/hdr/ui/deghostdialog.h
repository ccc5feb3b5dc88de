// The ghost-removal check box of the HDR options and the "Manual ghost
// removal" dialog it owns: the merged preview before or after ghost removal
// (or one input photo) with the ghost mask painted over it in the photos'
// colours, brush and bucket tools, an automatic mask with a strength and a
// base photo, unlimited undo through files in the session folder, and mask
// files. The mask lives in the project; the merge reads it.
#pragma once

#include <QCheckBox>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/imageinfo.h"
#include "core/pyramid.h"
#include "widgets/styleddialog.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class colorSample;
class ghostRemovalWorkspace;
class imageItem;
class processingProject;
class slider;
class zoomWidget;

// Identifiers of the two pseudo entries of the list.
constexpr int eraserItemId = 0xFFFE;
constexpr int automaticItemId = 0xFFFD;

class manualDeghost : public styledDialog {
    Q_OBJECT
public:
    explicit manualDeghost(QWidget* owner);
    ~manualDeghost() override;

    // Prepares an opening: histograms and gains, the first preview merge,
    // the preview buffers, colours, lists, and an automatic mask when the
    // project has none. Called by the show and for unattended runs.
    void initialize();
    // Ends an opening (once): empties the lists, stores the three options in
    // the settings record, resets the preview buffers unless keepPreviews.
    void cleanup(bool keepPreviews);
    void makeInputHistograms();
    void prepareHistogramMatch();
    // Records the mask as the next undo step and drops the redo steps.
    void addUndoStep();

    // The minimum dialog size on a screen of this available area (and the
    // view's minimum in *viewMinimum).
    static QSize minimumSizeFor(const QRect& available, double scale, QSize* viewMinimum);
    // Hands the view's fit percentage to the zoom control and picks fit,
    // 100 % or 200 %.
    void applyFitZoom(double percent);
    // The file of undo step k in the session folder.
    QString undoFilePath(int k) const;

    // Tests: what exec does instead of the modal loop.
    static void setExecHookForTests(std::function<int(manualDeghost&)> hook);
    // Tests: told every call the generate-HDR dialog makes ("initialize",
    // "cleanup(true)", "cleanup(false)", "exec"), in order.
    static void setCallHookForTests(std::function<void(const QString& call)> hook);
    // Tests: the next preview-buffer allocations fail (bit 0 picture, bit 1 overlay).
    static void setPreviewAllocationFailureForTests(int buffers);

    QWidget* ownerWidget = nullptr;
    processingProject* project = nullptr;
    imageInfo_t eraserInfo;
    imageInfo_t automaticInfo;
    QList<imageItem*> items;
    QVBoxLayout* itemLayout = nullptr;
    uint8_t maskColors[256][4] = {};
    pyramid_t previewImage;
    pyramid_t maskOverlay;
    int previewSelectivity = 2;
    bool maskEditedByHand = false;
    bool initialized = false;
    double uiScale = 1.0;
    ghostRemovalWorkspace* workspace = nullptr;
    zoomWidget* zoom = nullptr;
    QPushButton* beforeButton = nullptr;
    QPushButton* afterButton = nullptr;
    QPushButton* inputPhotoButton = nullptr;
    QButtonGroup* previewModeGroup = nullptr;
    QComboBox* inputPhotoCombo = nullptr;
    slider* exposureSlider = nullptr;
    QPushButton* bucketButton = nullptr;
    QPushButton* brushButton = nullptr;
    QButtonGroup* toolGroup = nullptr;
    slider* brushSizeSlider = nullptr;
    QCheckBox* hideAutomaticallyCheck = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* undoButton = nullptr;
    QPushButton* redoButton = nullptr;
    QPushButton* loadButton = nullptr;
    QPushButton* saveButton = nullptr;
    QComboBox* baseCombo = nullptr;
    slider* strengthSlider = nullptr;
    QLabel* strengthLabel = nullptr;
    slider* smoothnessSlider = nullptr;
    QCheckBox* repairCheck = nullptr;
    colorSample* hoverSwatch = nullptr;
    QLabel* hoverLabel = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* cancelButton = nullptr;

public slots:
    void resetMask();
    void saveMask();
    void loadMask();
    void autoMask();
    void baseChanged(int idx);
    void undoSlot();
    void redoSlot();
    void updateAutoStrength();
    void modeChanged();
    void toolChanged();
    void setEraser();
    void setAutomatic();
    void setItem(int i);
    void setBrush();
    void setBucket();
    void itemChanged(int id);
    void updateMask();
    void regeneratePreview();
    void hideMaskToggle();
    void regeneratePreviewMaybe();
    void acceptSlot();
    bool isEmpty();
    void mouseMovedSlot(int x, int y, bool inImg);
    void incBrushSize();
    void decBrushSize();
    void changeMask(int x, int y, bool inImg);
    int exec() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Who asked for a preview after an edit.
    enum class editOrigin { other, workspace, option };

    // Slots that change the mask or its pictures do nothing without a
    // project, while a batch runs, or without the preview buffers.
    bool editable() const;
    void regeneratePreviewAfter(editOrigin origin);
    void autoMaskAsked(bool fromStrength);
    void resetMaskAsked(bool fromButton);
    void modeChangedBy(bool afterClicked);
    // Drops the list entries and the combos' entries.
    void clearLists();
    // The descriptors the view samples, refreshed after a rebuild.
    void handImagesToView();
    uint8_t* mask() const;
    int maskSize() const;
    // Index in the project's list of the selected photo entry; -1 for none.
    int selectedPhotoIndex() const;
    void selectInputPhotoEntry(int photoIndex, bool quiet);
    void showMessage(int type, const QString& text);
    // Tells the tests' call hook.
    static void recordCall(const QString& call);

    bool previewBuffersReady = false;
    // The mask the overlay's levels and the photos' preview maps were last
    // made from (with the smoothness of the maps): unchanged, they are kept.
    std::vector<uint8_t> overlayMask;
    std::vector<uint8_t> mapsMask;
    int mapsSmoothness = -1;
};

class genHDR_deghost : public QCheckBox {
    Q_OBJECT
public:
    // The layout of the options group adopts the box.
    explicit genHDR_deghost(QWidget* parent = nullptr);
    ~genHDR_deghost() override;

    // The dialog's and its view's project.
    void setProject(processingProject* project);

    manualDeghost* dialog = nullptr;
};
