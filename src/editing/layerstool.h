// The layers panel above the main view: the list of the base image and up to
// nine masked adjustment layers, its folded header with one button per layer,
// and the mask drawing options that drive the view's mask brush. The panel
// keeps the layer model of the project (slots, masks, names, opacities) and
// reaches the window through its host functions.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QActionGroup;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QStandardItemModel;
class QTableView;
class foldButton;
class layerItem;
class mainWindow;
class mainWorkspace;
class myScrollArea;
class processingProject;
struct pyramid_t;
struct tmSettings_t;

// What the panel asks of the window.
struct layersToolHost_t {
    std::function<void(tmSettings_t*)> applySettingsToControls;
    std::function<void()> renderAllLayers;
    std::function<void(int id)> selectPreset;
    std::function<void()> setControlsEnabled;
    std::function<void(QString txt, int layer, bool startingPoint, bool layerMask)> addToHistory;
    std::function<void(int layer)> clearHistory;
    std::function<void()> addMaskUndoStep;
    std::function<int()> rightTabIndex;
};

class layersTool : public QWidget {
    Q_OBJECT
public:
    layersTool(processingProject* project, mainWindow* window);

    // Rebuilds the brush-style picker.
    void updateBrushStyles();
    // Ticks or clears the enable box of a layer's item, without its signals.
    void setLayerEnabled(int id, bool enabled);
    // The opacity control of a layer's item, without its signals.
    void setLayerOpacity(int id, double opacity);
    // Binds the panel to the view (its mask brush and canvas).
    void setWorkspace(mainWorkspace* workspace);
    // Unfolds the panel when it is folded.
    void unfold();
    // Items, buttons and actions follow the in-use flags; "Add" enabled.
    void syncWithProject();
    QString layerName(int id) const;
    void setLayerName(int id, const QString& name);
    // The tolerance of a Threshold value and the strength of an Opacity value.
    static int toleranceFor(int threshold);
    static double strengthFor(int opacity);
    // Tests: replaces the mask allocation of a new layer.
    static void setMaskAllocatorForTests(std::function<bool(pyramid_t*, int, int, int, int)> allocator);

    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    mainWorkspace* workspace = nullptr;
    layersToolHost_t host;
    // "Base image", then "Layer 1" .. "Layer 9"; Alt+0 .. Alt+9; checkable in
    // one exclusive group; each visible while its layer is in use.
    QAction* layerActions[10] = {};
    QActionGroup* layerActionGroup = nullptr;
    layerItem* items[10] = {};
    QPushButton* headerButtons[10] = {};

    QWidget* fullPanel = nullptr;
    QWidget* compactHeader = nullptr;
    QGroupBox* optionsGroup = nullptr;
    QPushButton* fillButton = nullptr;
    QPushButton* brushButton = nullptr;
    QPushButton* eraserButton = nullptr;
    QPushButton* gradientButton = nullptr;
    QButtonGroup* modeGroup = nullptr;
    QCheckBox* intelligentBox = nullptr;
    QSlider* thresholdSlider = nullptr;
    QComboBox* stylePicker = nullptr;
    QTableView* styleTable = nullptr;
    QStandardItemModel* styleModel = nullptr;
    QSlider* opacitySlider = nullptr;
    QComboBox* colorCombo = nullptr;
    QPushButton* visibilityButton = nullptr;
    foldButton* fold = nullptr;
    QPushButton* addButton = nullptr;
    myScrollArea* listArea = nullptr;
    int pickerRow = 2;
    int pickerColumn = 0;

signals:
    void currentLayerChanged(int previous);

public slots:
    void itemChanged(int id, bool init = false, bool toggleUpdates = true);
    void addSlot(int* idAdded = nullptr, bool addToHistory = true);
    void removeSlot(int id);
    void itemCopy(int id);
    void itemClear(int id);
    void itemInvert(int id);
    void itemImported(int id);
    void itemRename(int id, QString name);
    void itemOpacity(int id);
    void itemEnable(int id);
    void switchUp();
    void switchDown();
    void updateThumbnails(bool toggleUpdates = true);
    void paintModeToggle(int r, int c, bool intelligentParamsChanged = false);
    void paintModeToggle();
    void maskColorToggle(bool redraw = true);
    void toggleFold();
    void incBrushSize();
    void decBrushSize();
    void incBrushStyle();
    void decBrushStyle();
    void setBucket();
    void setBrush();
    void setEraser();
    void setGradient();

private:
    void buildPanel();
    void setModeKey(QPushButton* button, int kind);
    void rebuildView();
    void redrawView();
    int paintMode() const;
    int layerCount() const;
};
