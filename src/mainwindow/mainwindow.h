// The main window: the processing project, the central column (view and
// editing panels), the "Tools" and "Processing" docks with their tabs, the
// commands (actions, menus, tool bars, shortcuts), the status bar with the
// progress display, and every slot the panels, workers and dialogs reach.
// Declarations are grouped by the file that defines them
// (mainwindow_<concern>.cpp).
#pragma once

#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "core/kernels/transformparams.h"
#include "editing/postprocessundo.h"
#include "core/pyramid.h"
#include "hdr/ui/generatehdrhost.h"
#include "presets/projectfile.h"
#include "widgets/dialogmessage.h"
#include "widgets/pathedit.h"
#include "widgets/rgbldouble.h"

class QAction;
class QActionGroup;
class QButtonGroup;
class QComboBox;
class QGridLayout;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QShortcut;
class QSlider;
class QTemporaryFile;
class QThread;
class QTimer;
class QToolBar;
class QVBoxLayout;

class EVselection;
class about;
class batchHost;
class bilateralFilterGroup;
class checkUpdates;
class colorAdjustGroup;
class colorSaturationGroup;
class cropTool;
class gaussianBlurGroup;
class generateHDR;
class healingTool;
class histogramGroup;
class imageItem;
class layersTool;
class loadPhotoWorker;
class lutGroup;
class lutSelectTool;
class lutThumbWorker;
class mainWorkspace;
class medianFilterGroup;
class myDockWidget;
class myProgressBar;
class myQTabWidget;
class myScrollArea;
class navigator;
class postProcessWorker;
class presetItem;
class presetThumbWorker;
class processingProject;
class programOptions;
class qtLicense;
class sampleTargetBalanceGroup;
class savePreprocessedWorker;
class saveResult;
class saveResultWorker;
class sharpenGroup;
class statusMessage;
class statusMessageList;
class toneCurveGroup;
class toneMappingPreprocessWorker;
class toneMappingPreviewWorker;
class tonemappingGroup;
class toolBox;
class transformWorker;
class vignetteGroup;
class zoomWidget;
struct imageInfo_t;
struct tmSettings_t;

// The shared state of one photo-loading job: the adding step fills and
// clears it, its loaders report into it (under loadMutex). The job's two
// flags (in progress, stop request) are the project-file state's
// addingPhotos and abandonLoad.
struct loadingState_t {
    static constexpr int slotCount = 200; // the photo limit of a project
    loadingState_t();

    QMutex loadMutex;
    QStringList addedFiles;
    QList<imageInfo_t*> pendingPhotos;
    QStringList loadingNames;
    QStringList failedPhotos;
    QStringList failedReasons; // one per failed photo
    // Photos an unattended call refused before decoding, and why; the pass's
    // end names them with those that failed to decode, in the order given.
    QStringList refusedPhotos;
    QStringList refusedReasons;
    QStringList passOrder; // every photo of the call, refused ones too
    QStringList loadWarnings;
    QStringList loadErrors;
    int firstPhotoId = -1;
    // Photos of the current pass loaded so far.
    int loadedInPass = 0;
    // A collection runs (it may wait for the metadata tool, which lets events
    // through): results that arrive meanwhile wait here, in order.
    bool collecting = false;
    struct finishedWorker_t {
        int status;
        QString message;
        int workerId;
    };
    QList<finishedWorker_t> waitingResults;
    // The window is closing: no worker starts any more, photos still
    // waiting are dropped, and a pass ends without boxes or hand-off.
    bool stopRequested = false;
    // The window shows its loading state (busy cursor, progress) until the
    // pass ends.
    bool passOpen = false;
    loadPhotoWorker* loadWorkers[slotCount];
    QThread* loadThreads[slotCount];
    pyramid_t loadBuffers[slotCount];
};

class mainWindow : public QMainWindow, public generateHDRhost {
    Q_OBJECT
public:
    mainWindow();
    ~mainWindow() override;

    // ===================================================================
    // Construction, docks, tabs and panels (mainwindow.cpp)

    // Set when the window could not start; startupError says why.
    bool startupFailed = false;
    QString startupError;

    // The one processing project, built first and deleted with the window.
    processingProject* project = nullptr;

    // The window fills the available area of its screen.
    bool maximized = false;
    // The program itself resized the window: the next resize event keeps `maximized`.
    bool ownGeometryChange = false;
    // Where the window goes when it leaves the maximised state.
    QRect normalGeometry;

    // A batch run waits here while the window performs one step; the step's
    // finishing slot stores its result (0 or more) and ends the loop.
    QEventLoop batchLoop;
    int batchStepResult = -1;

    // Title-bar widgets: never shown (the platform frame shows the title);
    // they hold the title texts and the frame state.
    QWidget* titleBarContainer = nullptr;
    QWidget* titleBar = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* titleFileLabel = nullptr;
    QPushButton* minimizeButton = nullptr;
    QPushButton* toggleSizeButton = nullptr;
    QPushButton* closeButton = nullptr;
    QIcon restoreIcon;
    QIcon maximizeIcon;

    // The interface languages: display names and codes, in menu order.
    QStringList languageNames;
    QStringList languageCodes;
    // "Generate HDR", "Tone mapping", "Postprocessing".
    QString stepTitles[3];
    // Photo items in the strip.
    int photoItemCount = 0;

    loadingState_t loadingState;

    // Background jobs that run one worker at a time: null while idle.
    toneMappingPreviewWorker* tonePreviewWorker = nullptr;
    QThread* tonePreviewThread = nullptr;
    toneMappingPreprocessWorker* preprocessWorker = nullptr;
    QThread* preprocessThread = nullptr;
    saveResultWorker* resultSaveWorker = nullptr;
    QThread* resultSaveThread = nullptr;
    savePreprocessedWorker* preprocessedSaveWorker = nullptr;
    QThread* preprocessedSaveThread = nullptr;
    // The folder aligned photos were last saved to; a new project empties it.
    QString lastPreprocessedDir;
    presetThumbWorker* presetWorker = nullptr;
    QThread* presetThread = nullptr;
    lutThumbWorker* lutWorker = nullptr;
    QThread* lutWorkerThread = nullptr;
    postProcessWorker* postWorker = nullptr;
    QThread* postThread = nullptr;
    // The result as it was before the last post-processing filter (its one
    // undo step); null when there is nothing to undo.
    QTemporaryFile* postProcessUndoFile = nullptr;
    // Closes and deletes that copy and clears the member.
    void discardPostProcessUndo();
    transformWorker* transformJob = nullptr;
    QThread* transformThread = nullptr;

    // Central column, top to bottom: layers, healing, crop, the view, the
    // LUT browser, the status-message list.
    layersTool* layersPanel = nullptr;
    healingTool* healingPanel = nullptr;
    cropTool* cropPanel = nullptr;
    mainWorkspace* workspace = nullptr;
    lutSelectTool* lutBrowser = nullptr;
    statusMessageList* messageList = nullptr;

    // "Tools" (left: Presets, History, Navigator) and "Processing" (right:
    // the three workflow steps).
    myDockWidget* leftTabDock = nullptr;
    myDockWidget* rightTabDock = nullptr;
    myQTabWidget* leftTabs = nullptr;
    myQTabWidget* rightTabs = nullptr;
    QWidget* presetsPage = nullptr;
    QWidget* historyPage = nullptr;
    QWidget* navigatorPage = nullptr;
    QWidget* generatePage = nullptr;
    QWidget* toneMappingPage = nullptr;
    QWidget* postprocessingPage = nullptr;

    // Presets page.
    QButtonGroup* presetFilterButtons = nullptr;
    QPushButton* presetAllButton = nullptr;
    QPushButton* presetBuiltInButton = nullptr;
    QPushButton* presetUserButton = nullptr;
    QSlider* presetSizeSlider = nullptr;
    QPushButton* addPresetButton = nullptr;
    QComboBox* presetGroupCombo = nullptr;
    myScrollArea* presetScrollArea = nullptr;
    QGridLayout* presetGrid = nullptr;
    int presetColumns = 1;
    QList<presetItem*> presetItems;

    // History and Navigator pages.
    QListWidget* historyList = nullptr;
    QPushButton* historyClearButton = nullptr;
    navigator* navigatorView = nullptr;

    // "Generate HDR" page.
    QPushButton* newButton = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* removeButton = nullptr;
    QStringList generateButtonTexts;
    QPushButton* generateButton = nullptr;
    myScrollArea* photoStrip = nullptr;
    QVBoxLayout* photoStripLayout = nullptr;
    imageItem* hdrItem = nullptr;
    EVselection* evSelection = nullptr;

    // "Tone mapping" page.
    QScrollArea* toneMappingScroll = nullptr;
    QWidget* toneMappingContainer = nullptr;
    toneCurveGroup* toneCurvePanel = nullptr;
    histogramGroup* histogramPanel = nullptr;
    tonemappingGroup* toneMappingPanel = nullptr;
    colorSaturationGroup* saturationPanel = nullptr;
    colorAdjustGroup* colorAdjustPanel = nullptr;
    vignetteGroup* vignettePanel = nullptr;
    lutGroup* lutPanel = nullptr;

    // "Postprocessing" page.
    QScrollArea* postprocessingScroll = nullptr;
    QWidget* postprocessingContainer = nullptr;
    gaussianBlurGroup* gaussianBlurPanel = nullptr;
    sharpenGroup* sharpenPanel = nullptr;
    medianFilterGroup* medianFilterPanel = nullptr;
    bilateralFilterGroup* bilateralFilterPanel = nullptr;
    sampleTargetBalanceGroup* sampleTargetBalancePanel = nullptr;

    // Dialogs made once and kept for the window's life.
    generateHDR* generateHDRdialog = nullptr;
    checkUpdates* updateChecker = nullptr;
    // The batch dialog as the window reaches it (log, run state, showing).
    batchHost* batchDialog = nullptr;
    programOptions* optionsDialog = nullptr;
    about* aboutDialog = nullptr;
    qtLicense* qtLicenseDialog = nullptr;

    // Application-wide shortcuts of the layers panel's brush keys.
    QList<QShortcut*> brushShortcuts;

    // Boxes post their warnings and errors to this window's status list from
    // now until the window goes, and so does the settings writer a failure
    // first met mid-session (on stderr in an automatic run).
    void registerAsStatusSink();

    // Tests: told the name and arguments of every traced slot of the window
    // as it starts its work (the same calls go to recordCall).
    void setCallHookForTests(std::function<void(const QString& call)> hook);

    // ===================================================================
    // Actions, menus and tool bars (mainwindow_actions.cpp)
    void createActions();
    void createMenus();
    void createToolBars();

    QAction* newAct = nullptr;
    QAction* addAct = nullptr;
    QAction* removeAct = nullptr;
    QAction* closeAct = nullptr;
    QAction* generateHDRAct = nullptr;
    QAction* loadProjectAct = nullptr;
    QAction* saveProjectAct = nullptr;
    QAction* saveAct = nullptr;
    QAction* saveAsAct = nullptr;
    QAction* externalEditorAct = nullptr;
    QAction* savePreprocessedAct = nullptr;
    QAction* batchAct = nullptr;
    QAction* calibFrameRawAct = nullptr;
    QAction* calibFrameFitsAct = nullptr;
    QAction* exitAct = nullptr;
    QAction* undoAct = nullptr;
    QAction* redoAct = nullptr;
    QAction* layersAct = nullptr;
    QAction* zoom100Act = nullptr;
    QAction* zoomFitAct = nullptr;
    QAction* zoomOutAct = nullptr;
    QAction* zoomInAct = nullptr;
    QAction* maximizeWorkspaceAct = nullptr;
    QAction* fullScreenAct = nullptr;
    QAction* resetLayoutAct = nullptr;
    QAction* beforeAct = nullptr;
    QAction* resultAct = nullptr;
    QAction* splitViewAct = nullptr;
    // "Disabled", then the four split layouts (the position is the mode).
    QAction* splitModeActs[5] = {};
    QActionGroup* splitModeGroup = nullptr;
    QMenu* splitModeMenu = nullptr;
    // Filled with one entry per photo by the photo list.
    QMenu* beforeMenu = nullptr;
    QActionGroup* beforeGroup = nullptr;
    QAction* rotateLeftAct = nullptr;
    QAction* rotateRightAct = nullptr;
    QAction* rotate180Act = nullptr;
    QAction* flipHorizontalAct = nullptr;
    QAction* flipVerticalAct = nullptr;
    QAction* cropAct = nullptr;
    QAction* healAct = nullptr;
    QAction* loadSettingsAct = nullptr;
    QAction* saveSettingsAct = nullptr;
    QAction* defaultSettingsAct = nullptr;
    QAction* createPresetAct = nullptr;
    QAction* setupGroupsAct = nullptr;
    QAction* revealPresetsAct = nullptr;
    QAction* colorManagementAct = nullptr;
    // "As embedded in input photo", "sRGB", "Adobe RGB", "Wide Gamut",
    // "Pro Photo", "ACES 2065-1", "ACEScg", "DCI-P3".
    QAction* photoSpaceActs[8] = {};
    QActionGroup* photoSpaceGroup = nullptr;
    // "System", "sRGB", "Adobe RGB", "Apple RGB", "Color Match", "DCI-P3", "From file".
    QAction* monitorActs[7] = {};
    QActionGroup* monitorGroup = nullptr;
    // "Perceptual", "Saturation", "Relative colorimetric", "Absolute colorimetric".
    QAction* intentActs[4] = {};
    QActionGroup* intentGroup = nullptr;
    QAction* optionsAct = nullptr;
    QAction* optionsOnLoadAct = nullptr;
    QList<QAction*> languageActs;
    QActionGroup* languageGroup = nullptr;
    QAction* helpAct = nullptr;
    QAction* aboutAct = nullptr;
    QAction* updatesAct = nullptr;
    // Plug-in mode only; null otherwise.
    QPushButton* quickSaveButton = nullptr;
    QShortcut* loggingShortcut = nullptr;

    QMenuBar* menuBarWidget = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* calibFrameMenu = nullptr;
    QMenu* historyMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* imageMenu = nullptr;
    QMenu* transformMenu = nullptr;
    QMenu* presetsMenu = nullptr;
    QMenu* layersMenu = nullptr;
    QMenu* settingsMenu = nullptr;
    QMenu* languageMenu = nullptr;
    QMenu* colorSettingsMenu = nullptr;
    QMenu* photoSpaceMenu = nullptr;
    QMenu* monitorMenu = nullptr;
    QMenu* intentMenu = nullptr;
    QMenu* helpMenu = nullptr;

    QToolBar* fileToolBar = nullptr;
    QToolBar* viewToolBar = nullptr;
    QToolBar* settingsToolBar = nullptr;
    QToolBar* miscToolBar = nullptr;
    // Plug-in mode only; null otherwise.
    QToolBar* pluginToolBar = nullptr;

    // ===================================================================
    // Status bar and progress display (mainwindow_statusbar.cpp)
    void createStatusBar();

    QTimer* progressTimer = nullptr;
    myProgressBar* progressBar = nullptr;
    QPushButton* breakButton = nullptr;
    zoomWidget* zoom = nullptr;
    QPushButton* photoSpaceButton = nullptr;
    QPushButton* monitorProfileButton = nullptr;
    QLabel* sampleLabel = nullptr;
    QLabel* photoCountCaption = nullptr;
    QLabel* photoCountLabel = nullptr;
    QLabel* imageSizeCaption = nullptr;
    QLabel* imageSizeLabel = nullptr;
    QLabel* panoramaIndicator = nullptr;
    statusMessage* statusMessageItem = nullptr;

    // ===================================================================
    // Window title (mainwindow_title.cpp)
    void updateWindowTitle(QString name);
    void setTitleTexts(const QString& mainText, const QString& fileText);
    // The path of the current result, shown in the title.
    QString resultFileName;
    // The result on disk matches the current settings (no " *" in the title).
    bool resultSaved = false;

    // ===================================================================
    // File dialogs of the window (mainwindow_files.cpp)
    // mode 0 folder, 1 open, 2 save, 3 open several, 4 one of request.items
    // (a list, not editable; start is the label); the chosen paths, empty
    // when cancelled. selectedFilter, when given, starts and receives the filter.
    QStringList askFiles(const pathEdit::dialogRequest_t& request, QString* selectedFilter = nullptr);
    // The first path of askFiles, or "".
    QString askFile(const pathEdit::dialogRequest_t& request, QString* selectedFilter = nullptr);
    // Tests: replaces the dialogs (an empty function restores them).
    static void setFileChooserForTests(std::function<QStringList(const pathEdit::dialogRequest_t&)> chooser);

    // ===================================================================
    // Settings files and project files (mainwindow_files.cpp)
    // Project-file state and the window parts it drives; made on first use,
    // a child of the window.
    struct projectFileState_t* projectFileState();
    // Writes a settings file; reads no window state, so any thread may call it.
    static bool saveSettings(QString fileName, const tmSettings_t* settings);
    // 0 loaded, 1 unsupported version, -1 missing or malformed; a silent load
    // touches nothing but target. reason, when given, receives why this very
    // load failed.
    int loadSettings(QString fileName, bool preset, tmSettings_t* target, bool silent, QString* reason = nullptr);
    // The 3D LUT named by the settings loadSettings last put into the
    // controls ("" for none), and whether the LUT panel's lock kept it out.
    QString settingsLutWanted;
    bool settingsLutLocked = false;
    // The base layer's settings of a project file into the current layer.
    int loadTMSettingsFromProject(QString fn);
    // The header-only read of loadProjectSlot, for callers that want the header.
    bool readProjectHeaderOnly(QString fn, project_header_ver_4_t* header);

    // ===================================================================
    // HDR generation hand-offs (mainwindow_hdr.cpp)
    // The proposed HDR file path; kept until a new project empties it.
    QString hdrFileName;
    // The photo selected in the strip.
    int currentPhotoIndex = 0;

    // generateHDRhost
    QWidget* hostWidget() override;
    bool addToBatchLog(int level, const QString& text) override;
    int selectedPhotoIndex() override;
    void photosChanged() override;
    void hdrInvalidated() override;
    void hdrFileWritten(const QString& path) override;
    // The EV notices and log lines before the generate-HDR dialog opens.
    void checkExposureValuesBeforeMerge();

    // ===================================================================
    // Project lifecycle and workflow tabs (mainwindow_project.cpp)
    // The right tab seen by the last rightTabChanged.
    int previousTab = 0;
    // The tone-mapping preparation switches the tab itself: no hand-off.
    bool programmaticTabChange = false;
    // A new project is stopping the workers: nested calls return at once.
    bool newProjectRunning = false;
    // The preparation of post-processing (the full-size result for the filters).
    void startPostProcessingPreparation();
    // The destructor: waits for the preparation, save and post-processing
    // workers and deletes them without their finishing slots.
    void waitForResultWorkers();
    // Every photo item of the strip and its photo.
    void removeAllStripItems();

    // ===================================================================
    // Result out (mainwindow_result.cpp)
    // The preset and LUT names at the last save (a changed one renames).
    QString currentPresetNameStored;
    QString currentLutNameStored;
    // The metadata description of the last saved result.
    QString lastDescription;
    // The description listing the included photos.
    QString defaultDescription();
    // The name of the current layer's 3D LUT ("" when none).
    QString currentLutName();
    // The target of a save: the file dialog, or the forced generated name
    // made unique; "" when cancelled.
    QString chooseResultFileName(const QString& startName, bool forceDefaultFn);
    // Starts the external editor on a saved file.
    void openInExternalEditor(const QString& path);
    // Plug-in mode: the host's callback file names the saved result.
    void writePluginCallbackFile();
    bool unattendedRunFinished = false;
    // The status the unattended run ended with (-1 while it runs).
    int unattendedExitCode = -1;
    // The window closes without asking (an unattended run ended).
    bool closeUnasked = false;
    // The close is under way (from the exit question's Yes on): the end of
    // start-up, should it come during the close's waits, shows nothing.
    bool closeStarted = false;

    // ===================================================================
    // Photos in: adding, the photo strip and exposure values (mainwindow_photos.cpp)
    // The strip's photo items in the order the photos were added (the strip
    // layout shows them sorted by EV).
    QList<imageItem*> stripItems;
    // Items whose include box is checked (an item without one counts).
    int includedCount = 0;
    // HDR generation's warnings about the EVs were given for these photos.
    bool evWarningShown = false;
    // The strip item of a collected photo (the project's record).
    void addImageItem(imageInfo_t* photo);
    // Removes the strip item and the project photo of this id; false when no
    // item has it.
    bool removeImageItem(int id);
    // The end of a loading pass, in two halves: under loadMutex (load state,
    // exposure values, view; the texts for the user are kept) and after it
    // (messages and the hand-off).
    struct photoPassEnd_t {
        int format = -1;      // file type of the photo that completed the pass
        int outcome = 0;      // 0 none, 1 generate HDR, 2 tone mapping
        QString notice;       // the completing photo's "Already Applied" notice
        QStringList errors;   // boxes: error, warning, failed photos, EV source
        QStringList warnings;
        QString failed;
        QStringList failedPaths; // the photos of the pass that did not load
        QStringList failedReasons; // and why, one each
        QString evNotice;
    };
    // One finished worker into the project and the strip (under loadMutex);
    // true when it completed the pass.
    bool collectLoadedPhoto(int status, const QString& errorMsg, int workerId, photoPassEnd_t* end);
    void finishPhotoPassLocked(imageInfo_t* collected, photoPassEnd_t* end);
    // The window leaves its loading state: cursor, spinner and progress.
    void endLoadingLook();
    void finishPhotoPass(const photoPassEnd_t& end);
    // Frees load slot `slot` once its worker has ended: the thread, the
    // buffer (slots 2 and up), the worker and its record (with its buffers
    // unless the project keeps them). Under loadMutex.
    void releaseLoadSlot(int slot, bool photoKept);
    // The window is closing: no worker starts any more, the photos waiting
    // are dropped and the running workers are asked to stop. Idempotent.
    void stopPhotoLoading();
    // After stopPhotoLoading: frees the slots of workers that have ended and
    // not been collected; with waitForAll, first waits (without handling
    // events) for every worker to end. Ends a pass left with no worker.
    void releaseStoppedLoadSlots(bool waitForAll);
    // The strip's items point at the project's records with their ids again
    // (records move when the photo list is sorted or changed).
    void repointStripItems();
    // setEV's choice of the EV source; its notice for the user goes to
    // *deferredNotice when given (the box waits), else into a box now.
    void chooseEVSource(QString* deferredNotice);
    // Tests: the load workers are made by the factory (empty: the program's).
    using loadWorkerFactory_t = std::function<loadPhotoWorker*(imageInfo_t* photo, const pyramid_t& buffer,
                                                                int workerId, processingProject* project)>;
    static void setLoadWorkerFactoryForTests(loadWorkerFactory_t factory);
    // Tests: the hand-offs of the photo road ("showGenerateHDR(1)",
    // "toneMappingPrepare", "loadProjectSlot(<path>)") go to the hook instead.
    static void setHandOffHookForTests(std::function<void(const QString& call)> hook);

    // ===================================================================
    // Controls state, preview, settings to panels (mainwindow_controls.cpp)
    // Which commands and panels are usable; the last argument is kept.
    void setControlsEnabled(bool enabled);
    bool controlsEnabled = true;
    // Shows a settings record in every tone-mapping panel; a checked padlock
    // keeps its panel's values unless ignoreLocks.
    void applySettingsToControls(tmSettings_t* settings, bool ignoreLocks);
    // The default tone-mapping settings into the base layer (construction).
    void loadDefaultToneMappingSettings();
    // The display name of the preset last chosen on the base layer; "" none.
    QString currentPresetName;
    // A preview request was dropped (or a record was shown in the panels)
    // while a render ran: one more render follows it, with the latest sender,
    // all layers when any dropped request needed them, and the preset
    // selection kept only when every dropped request kept it.
    bool previewPending = false;
    bool previewPendingAll = false;
    bool previewPendingClearsPreset = false;
    bool previewPendingHistogram = false;
    QPointer<QObject> previewPendingSender;
    // The panels' values into the current layer's record (no render asked).
    void copyPanelsToRecord();
    void copyHistogramToRecord();
    // The histogram panel's points after a settings file was loaded.
    void syncHistogramPoints();

    // ===================================================================
    // Colour-management menus (mainwindow_color.cpp)
    // Checks and labels of the colour actions from the program settings.
    void updateColorMenus();

    // ===================================================================
    // Preset library (mainwindow_presets.cpp)
    // Reads the built-in and user presets into presetItems (construction).
    void loadPresetLibrary();
    // Refills presetGroupCombo from the sub-folders of the user presets folder.
    void updateUserGroups();
    // Default item, "last used", neutral, then every other preset by file
    // name regardless of case (ties by id).
    void sortPresetItems();
    // A user preset file moved from oldPath: its item takes group and
    // newPath; group ".." removes the item.
    void updatePresetItemFile(QString oldPath, QString group, QString newPath);
    // The user presets of group oldGroup now belong to newGroup.
    void renamePresetGroup(QString oldGroup, QString newGroup);
    presetItem* findPresetItem(int id) const;
    // "<user folder>/presets".
    QString userPresetsFolder() const;

    // ===================================================================
    // Preset thumbnails (mainwindow_presetthumbs.cpp)
    // The curve editors' points and modes into a settings record.
    void syncCurvesToSettings(tmSettings_t* settings);
    // Asks a running thumbnail run to stop and waits for it (never cut
    // short); true when one was running.
    bool stopPresetThumbs();
    // Renders one preset's thumbnail here and now; a background run is
    // stopped first and started again afterwards.
    void renderPresetThumbNow(presetItem* item);
    // The window's end: stops a thumbnail run and waits without handling events.
    void endPresetThumbs();

    // ===================================================================
    // 3D LUT library (mainwindow_lut.cpp)
    // Gives the LUT browser and panel the window's worker slots and services.
    void linkLutLibrary();
    // The browser's recent searches into the settings record (at closing).
    void storeLutSearches();

    // ===================================================================
    // The main view (mainwindow_view.cpp)
    // The project's HDR image in the view under its name, fitted, with the
    // navigator emptied.
    void showGeneratedImageInView();

    // ===================================================================
    // Layers and history (mainwindow_history.cpp)
    void updateUndoRedoActions(bool enabled);
    // History and layers panel (mainwindow_history.cpp): the panel's host
    // functions, the move off a disabled row, rows enabled by the layers mode.
    void connectLayersPanel();
    void skipDisabledHistoryItemsInList();
    void setHistoryRowsEnabled();
    // A layer read from a project file: its opacity control, the layers mode
    // on and its "START" entry.
    void startLoadedLayer(int layer, double opacity);
    // After the merge that rebuilds a project loaded without its HDR image:
    // the loaded masks back in their layers when the image has the saved size.
    void putBackLoadedMasks();
    // A new project: the base image current, the panel following the in-use
    // flags, the layers mode off and the layers' history gone.
    void resetLayersForNewProject();
    bool cropMode = false;
    bool healingMode = false;

    // ===================================================================
    // Healing, crop and transforms, sampling, post-processing (mainwindow_editing.cpp)
    // Stops the preview, preset-thumbnail and save workers (and a running
    // transform) and waits for them.
    void stopWorkersForTransform();
    // Runs one transform of the project on its own thread.
    void startTransform(int mode, cropRect rect, transformParams_t params);
    // The eyedropper mode last requested (0 none).
    int sampleMode = 0;
    // Writes and reads the copy the post-processing Undo restores; its file is
    // postProcessUndoFile.
    postProcessUndo postProcessUndoCopy{postProcessUndoFile};
    // After healing strokes were kept: the tone-mapping planes made anew from
    // the healed HDR image on the preparation worker, as a project load makes
    // them; the preview (and with presets the preset thumbnails) follows.
    // Asked while another preparation runs, it runs when that one has ended.
    void remakePlanesAfterHealing(bool presets);
    // Runs a remaking asked for while a preparation ran, once none runs.
    void remakePendingPlanesAfterHealing();
    bool healingPlanesPending = false;
    bool healingPlanesPendingPresets = false;

signals:
    void loadOnStartup();
    // The generated image is ready for tone mapping.
    void hdrGeneratedSignal();

public slots:
    // --- progress display and status-bar readouts (mainwindow_statusbar.cpp)
    void startProgress(uint64_t max, bool useBreak);
    void updateProgress();
    void finishProgress();
    void requestBreak();
    void showSampleValues(bool inImg, rgblDouble_t rgb, rgblDouble_t rgbHdr);
    void updateImageInfo();

    // --- slots whose whole behaviour is the window's own (mainwindow_slots.cpp)
    void showQtLicenseWindow();
    void toggleFullScreen2();
    void lcOptMakeDefault();
    void setBackgroundSlot();

    // --- window frame and layout (mainwindow_frame.cpp)
    void toggleSize();
    void resetWindowLayout();
    void leftTabOption(int option);
    void toggleFullScreen(bool fullScreen = false);

    // --- start-up completion and shutdown, file-open events (mainwindow_startup.cpp)
    void splashFinished(QWidget* splashWidget);
    void handleQuit();
    void notifyAboutExiftoolError();
    void addFileToOpen(QString fname);
    void addFileToOpen_timeout();
    void addDroppedImages(QStringList fnList);

    // --- status messages (mainwindow_messages.cpp)
    // Keeps the message as the newest entry (replacing one with the same
    // identifier), shows it in the status bar and the list, and logs it.
    void appendStatusMessage(dialogMessage_t msg);
    void toggleShowMessages();

    // --- colour management (mainwindow_color.cpp)
    void setupColorManagement();
    void showColorSpaceMenu();

    // --- launchers, language and logging (mainwindow_launchers.cpp)
    bool showProgramOptions(int tab = -1);
    // After accepted options: the views' copies and the panels' wiring.
    void applyProgramOptionsToViews();
    void openWebHelp();
    void enableLogging();
    void languageChanged();
    void showBatch();
    void showMakeMasterCalibFrameRaw();
    void showMakeMasterCalibFrameFit();

    // --- controls state, preview scheduling, presets to panels (mainwindow_controls.cpp)
    void doToneMapping(QObject* trueSender = nullptr, bool preset = false, bool visibility = false, bool all = false);
    void doToneMappingFinished();
    void doToneMappingVisibility(QObject* trueSender = nullptr);
    void regeneratePresetThumb(int id);
    void toneMappingPrepareOnOptionsChange();
    void toneMappingPrepareOnOptionsChangeFinished();
    void presetItemChanged(int id, bool dontLoad = false);

    // --- adjustment panels (mainwindow_panels.cpp)
    void rightTab_2_groupToggle(toolBox* obj, bool isOpen);
    void rightTab_3_groupToggle(toolBox* obj, bool isOpen);
    // The current layer's histograms of the last render into the histogram
    // panel and the four curves (signals blocked; nothing else changes).
    void updateHistograms();

    // --- preset library and settings commands (mainwindow_presets.cpp)
    void moveToUserGroup(QString groupName);
    void goToPreset(QChar ch);
    void generatePresetThumbsFinishedSingle(presetItem* item);
    void generatePresetThumbsFinished();
    void regenerateDefaultPresetThumb(int fromId);
    void presetItemRemove(int id);
    void presetItemRename(int id, QString newName);
    void presetItemReplace(int id, bool switchToPreset = true);
    void filterPresets(int idx);
    void filterPresets1(int idx);
    void invalidatePresets(bool getThumbs = true, bool onlyIfMissing = false);
    void leftTabResized();
    void switchPresetUp();
    void switchPresetDown();
    void loadSettingsSlot(QString inFn = "", bool preset = false);
    void saveSettingsSlot();
    void defaultSettingsSlot();
    void addNewPresetSlot();
    void showSetupUserGroups();
    void goToUserPresetFiles();
    // One thumbnail of a background run.
    void presetThumbReady(int id, QImage image);

    // --- project files (mainwindow_files.cpp)
    void saveProjectSlot(QString fn = "", bool batchWithHDR = false);
    void saveProjectFinished();
    void loadProjectSlot(QString fn = "", project_header_ver_4_t* header = nullptr);
    void loadProjectFinished();
    void skipDisabledHistoryItems();

    // --- project lifecycle and workflow tabs (mainwindow_project.cpp)
    void newProject(bool justClose = false, bool inConstructor = false);
    void closeProject();
    void rightTabChanged(int n);
    void leftTabChanged(int n);

    // --- photos in: adding, strip, exposure values (mainwindow_photos.cpp)
    bool addImages(QStringList fnList = QStringList(), QList<bvpx_imageData_t> records = QList<bvpx_imageData_t>());
    void addImagesStartThreads();
    void addImagesFinished(int status, QString errorMsg, int workerId);
    void removeImages();
    void loadOnStartupSlot();
    void imageItemChanged(int id, bool noReload = false, bool force = false);
    void imageItemStateChanged(int id, int state);
    void updateThumbnails();
    void updateImageList(bool invalidate, bool second = false);
    void showBeforeSlot();
    void showBefore_EV0();
    void switchUp();
    void switchDown();
    void showOptionsOnLoadSlot();
    void setEV();
    void evChanged();
    void EVmanualSelectSlot(int idx);
    void EVsetFromExifSlot();
    void EVsetFromExifAEBslot();
    void EVautoSlot();

    // --- hand-offs to HDR generation and tone mapping (mainwindow_hdr.cpp)
    void showGenerateHDR(bool loading = false);
    void hdrGenerated();
    void toneMappingPrepare();
    void toneMappingPrepareFinished();
    void toneMappingOptionsToggled();
    void setToneMappingControlsEnabled();
    void splitViewModeChange();
    void showResultSlot();

    // --- result out (mainwindow_result.cpp)
    // Ends an unattended run once: logs the outcome (a failure also on
    // stderr), closes the window without questions and ends the event loop
    // with status 0 (ok) or 1.
    void finishUnattendedRun(bool ok, QString reason);
    // One line on stderr for whoever started the program: "Brivalo:
    // automatic run warning: <text>" in an automatic run, else "Brivalo:
    // warning: <text>".
    void warnOnStderr(const QString& text);
    void saveResultSlot(bool showSaveAs = false, saveResult* _sr = nullptr, bool ee = false, QString forceFn = "",
                        bool appClose = false, bool forceDefaultFn = false);
    void saveResultAsSlot();
    void saveResultFinished();
    void exportToExternalEditorSlot();
    // aligned photos out (mainwindow_preprocessed.cpp)
    void savePreprocessedSlot();
    void savePreprocessedFinished();
    void pluginQuickExitSlot();

    // --- batch steps (mainwindow_batchsteps.cpp): a task's tone mapping and
    // saving; the outcome ends batchLoop. nameSuffix: "" or "-<preset>".
    bool batchToneMapAndSave(QString nameSuffix, bool saveProject);
    void batchSaveResult();
    // The result's project file for a batch task was written (or not).
    void batchProjectSaved(bool success);
    // Ends the batch wait of the current step with code.
    void batchStepEnd(int code);

    // --- layers and history (mainwindow_history.cpp: clearHistory .. addMaskUndoStep),
    // healing, crop and editing (mainwindow_editing.cpp)
    void clearHistory(int layer = -1);
    void doAddToHistory(QString txt, int _layer = -1, bool startingPoint = false, bool layerMask = false);
    void removeLastFromHistory();
    void applyHistory();
    void undo();
    void redo();
    void toggleLayersMode();
    void regenerateLayersThumbs();
    void addMaskUndoStep();
    void addHealUndoStep(QRect rect);
    void toggleHealingMode(bool regeneratePresetsOnDisable = true, bool appply = false, bool showMessage = true);
    void applyAndToggleHealingMode();
    void toggleCropMode();
    void applyCropping(cropRect rect);
    void applyCropping();
    void cancelCropping();
    void autoSelectCropArea();
    void setCropAngle(double angle);
    void setDistortionValue(double valueX, double valueY);
    void setCropCenter(double x, double y);
    void setPerspectiveValue(double valueX, double valueY);
    void transformImageSlot();
    void transformImageFinished();
    void toggleSampleMode(int mode = 0);
    void sampleTakenSlot(int mode, int extra, rgblDouble_t sampleValue);
    void setMarkOverUnder(bool en1, bool en2);
    void applyPostProcessing();
    void undoPostProcessing();
    void postProcessingFinished();
    void prepareForPostProcessingFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Build steps of the constructor, in order.
    void buildTitleBar();
    void logStartup();
    void buildDialogs();
    void logVersions();
    void buildCentralColumn();
    void buildPresetsPage();
    void buildHistoryAndNavigatorPages();
    void buildRightTabs();
    void buildDocks();
    void buildGeneratePage();
    void buildToneMappingPage();
    void buildPostprocessingPage();
    void buildShortcuts();

    // Traces a slot for tests (recordCall and the test hook) at its start;
    // the slot then does its work.
    void callForTests(const QString& call);

    std::function<void(const QString&)> callHookForTests;

public:
    // Set once the splash has faded out and the start-up notices are over.
    bool startupCompleted = false;
    // Status messages posted by dialogs, oldest first.
    QList<dialogMessage_t> statusMessages;
    // File-open gathering: null when idle.
    QTimer* fileOpenTimer = nullptr;
    QStringList filesToOpen;

private:
    // Steps of the close (mainwindow_startup.cpp).
    bool askBeforeClosing();
    void logWorkers();
    void waitForWorkers();
    void writePluginCallbackStep();
    void storePanelStates();

public:
    // Frame (mainwindow_frame.cpp): where a title-bar drag started.
    QPoint dragOffset;
    QPoint dragStartCursor;
    bool dragging = false;
    bool dragMoved = false;
    // The available area of the screen holding the window's centre.
    QRect availableArea();
    // Tests: replaces the screens' available area (empty: the real one).
    static void setAvailableAreaForTests(std::function<QRect()> area);

private:
    bool inTitleBarHitArea(const QPointF& pos) const;
    void restoreFromMaximized(QRect& geometryOut);

public:
    // Loaded layer masks and the merge (mainwindow_history.cpp): the start
    // row's undo file of a layer whose loaded mask was put back; the log lines
    // and the message when the merge cannot take the loaded masks.
    void restartLoadedMaskUndo(int layer);
    void reportLoadedMasksNotRestored();
    // The last merge of a loaded project left its layer masks out.
    bool loadedMasksDropped = false;
};
