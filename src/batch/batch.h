// The "Batch processing" dialog: the task list with the settings of the
// selected tasks ("Tasks"), the batch-wide options ("Options") and the run
// log ("Log"), and the unattended run that drives the main window's own
// steps task by task. One instance lives as long as the main window.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QModelIndex>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>

#include "batch/batchrecords.h"
#include "widgets/styleddialog.h"
#include "workflow/batchlog.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QImage;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QSlider;
class QStandardItemModel;
class QTabWidget;
class QTextEdit;
class QThread;
class QVBoxLayout;
class addTasksWorker;
class batchTaskItem;
struct batchListOptions_t;
class genHDR_options;
class getThumbsWorker;
class lcOptions;
class listContainer;
class mainWindow;
class myScrollArea;
class pathEdit;
class processingProject;
class saveOptsJpeg;
class saveOptsTiff;
class slider;
class taskCreator;
class taskRenamer;
class thumbsRunner;

class batch : public styledDialog, public batchHost {
    Q_OBJECT
public:
    batch(QWidget* parent, processingProject* project);
    ~batch() override;

    // --- batchHost (the main window's view of the dialog)
    void addToLog(int level, const QString& text) override;
    bool isBatchRunning() const override { return batchRunning; }
    void execDialog() override;
    bool windowCloseRequested() const override { return closeWindowAfterExec; }

    // --- the run (one task after another through the window's steps)
    void runTasks(QList<batchTaskItem*> tasks);
    // Waits for the pending window step; true when it ended successfully.
    bool waitUntilDone(mainWindow* window, bool afterToneMapping);
    // The task's tone-mapping settings into the base layer ("" loads nothing);
    // false when neither they nor the defaults could be loaded.
    bool loadTaskSettings(mainWindow* window, QString path);
    // The file into the base layer; false when it cannot be loaded, and one
    // that exists is logged with the reason.
    bool loadSettingsFile(mainWindow* window, const QString& path);
    // A preset named by the task into the base layer. False when its file is
    // gone or cannot be read: the log names the file (with the reason when it
    // exists), and with defaultsIfNotLoaded the defaults are loaded with the
    // failure line; otherwise nothing is loaded. settled: the preset or the
    // defaults are in place.
    bool loadTaskPreset(mainWindow* window, const QString& name, bool defaultsIfNotLoaded, bool* settled = nullptr);
    // The defaults after a failed load, then the task's forced clipping;
    // false when no defaults could be loaded.
    bool finishTaskSettings(mainWindow* window, bool failed);
    // The user's default settings file, else the built-in one, each failure
    // logged with its reason; false when neither loads.
    bool loadDefaultSettings(mainWindow* window);
    // The settings file (".bvsx") of a preset's display name.
    QString getPresetPath(QString name);
    // The name suffix of a series entry: " *" dropped, "\" and "/" as "_".
    static QString seriesSuffix(const QString& entry);
    // Free space as the log shows it: "120.4 GB" or "35.2 MB".
    static QString freeSpaceText(double mb);
    // Step 10 of a task: settings, tone map and save, once per preset of a
    // series; false when the task failed.
    bool toneMapAndSave(mainWindow* window, const batchTaskItemSettings_t& settings);
    // Copies the Options page into the project's batch fields.
    void setProjectBatchFields();

    // --- members (in the order the dialog keeps them)
    mainWindow* window = nullptr;
    processingProject* project = nullptr;
    QString noteText;
    QStandardItemModel* seriesModel = nullptr;
    // The listed choices of the preset list and the series; kept presets of
    // the shown task follow them.
    int presetListBase = 0;
    int seriesModelBase = 0;
    taskCreator* autoCreateDialog = nullptr;
    taskRenamer* renameDialog = nullptr;
    QElapsedTimer elapsedTime;
    QTimer elapsedTimer;
    int taskCount = 0;
    // The identifier of the first task of the group added last.
    int firstNewTaskId = 0;
    QList<batchTaskItem*> taskItems;
    double scale = 1.0;
    bool batchRunning = false;
    bool batchBreak = false;
    bool batchBreakOnError = false;
    QMutex runMutex;
    getThumbsWorker* thumbsWorker = nullptr;
    // Starts, pauses and ends the thumbnail walks; made on the first start.
    thumbsRunner* thumbs = nullptr;
    QThread* thumbsThread = nullptr;
    std::atomic<bool> stopThumbs{false};
    addTasksWorker* tasksWorker = nullptr;
    QMutex listMutex;
    // The run ended with a shut-down: the window closes after exec returned.
    bool closeWindowAfterExec = false;

    // --- widgets: tabs and bottom row
    QTabWidget* tabWidget = nullptr;
    QWidget* tasksPage = nullptr;
    QWidget* optionsPage = nullptr;
    QWidget* logPage = nullptr;
    QLabel* summaryLabel = nullptr;
    QCheckBox* shutdownBox = nullptr;
    QCheckBox* skipExistingBox = nullptr;
    QPushButton* runAllButton = nullptr;
    QPushButton* runSelectedButton = nullptr;
    QPushButton* closeDialogButton = nullptr;

    // --- Tasks page, left column: the task settings
    QGroupBox* preprocessingGroup = nullptr;
    QCheckBox* lensCorrectionBox = nullptr;
    QComboBox* lensCorrectionMode = nullptr;
    QCheckBox* alignBox = nullptr;
    QCheckBox* autoCropBox = nullptr;
    QCheckBox* defringeBox = nullptr;
    genHDR_options* hdrOptions = nullptr;
    QGroupBox* toneMappingGroup = nullptr;
    QRadioButton* presetRadio = nullptr;
    QComboBox* presetList = nullptr;
    QRadioButton* seriesRadio = nullptr;
    QPushButton* seriesSelectAll = nullptr;
    QPushButton* seriesClearAll = nullptr;
    QListView* seriesView = nullptr;
    QRadioButton* customRadio = nullptr;
    pathEdit* settingsFileEdit = nullptr;
    QCheckBox* forceDisableAutoClipBox = nullptr;
    lcOptions* lcOptionsGroup = nullptr;
    // Small screens: the HDR options and "Tone mapping" as two tabs.
    QTabWidget* settingsTabs = nullptr;
    QLabel* noteLabel = nullptr;
    QPushButton* applyMultiButton = nullptr;

    // --- Tasks page, right column: the task list
    QGroupBox* taskListGroup = nullptr;
    QPushButton* saveListButton = nullptr;
    QPushButton* loadListButton = nullptr;
    QCheckBox* generateThumbsBox = nullptr;
    QSlider* thumbSizeSlider = nullptr;
    QPushButton* addTaskButton = nullptr;
    QPushButton* autoCreateButton = nullptr;
    myScrollArea* taskScrollArea = nullptr;
    listContainer* taskList = nullptr;
    QPushButton* selectAllButton = nullptr;
    QPushButton* renameButton = nullptr;
    QPushButton* removeSelectedButton = nullptr;
    QPushButton* clearAllButton = nullptr;
    QProgressBar* createProgressBar = nullptr;
    QPushButton* createBreakButton = nullptr;

    // --- Options page
    QGroupBox* saveToGroup = nullptr;
    QRadioButton* saveToInputDir = nullptr;
    QRadioButton* saveToCustom = nullptr;
    pathEdit* saveToEdit = nullptr;
    QGroupBox* saveAsGroup = nullptr;
    QComboBox* formatList = nullptr;
    QRadioButton* overwriteRadio = nullptr;
    QRadioButton* renameRadio = nullptr;
    saveOptsTiff* tiffPage = nullptr;
    saveOptsJpeg* jpegPage = nullptr;
    QGroupBox* userLogoGroup = nullptr;
    QComboBox* logoLocationList = nullptr;
    QGroupBox* importGroup = nullptr;
    QCheckBox* autoRotateBox = nullptr;
    QGroupBox* rawGroup = nullptr;
    QComboBox* rawWhiteBalanceList = nullptr;
    QGroupBox* rawNoiseGroup = nullptr;
    slider* rawWaveletSlider = nullptr;
    slider* rawMedianSlider = nullptr;
    QGroupBox* rawOtherGroup = nullptr;
    slider* rawBrightnessSlider = nullptr;
    slider* rawContrastSlider = nullptr;
    QCheckBox* rawAutoBrightenBox = nullptr;
    QCheckBox* rawRecoverHighlightsBox = nullptr;
    QLabel* rawColorSpaceLabel = nullptr;
    QComboBox* rawColorSpaceList = nullptr;
    QGroupBox* hdrGroup = nullptr;
    QLabel* hdrColorSpaceLabel = nullptr;
    QComboBox* hdrColorSpaceList = nullptr;

    // --- Log page
    QTextEdit* logView = nullptr;
    QProgressBar* runProgressBar = nullptr;
    QLabel* elapsedLabel = nullptr;
    QPushButton* breakButton = nullptr;

    // Wires a new task item's requests to the dialog.
    void connectTask(batchTaskItem* item);
    // The selected tasks in list order.
    QList<batchTaskItem*> selectedTasks() const;
    // The Options page's controls and their first states.
    void buildOptionsPage();
    // The rows of "Preprocessing" and "Tone mapping" and their connections.
    void buildPreprocessingControls();
    void buildToneMappingControls();
    // The preset choices of the "Tone mapping" group (every non-spontaneous show).
    void fillPresetLists();
    // One checkable row of the preset-series list.
    void appendSeriesItem(const QString& text);
    // The shown task's kept presets (not among the choices, yet there) as
    // choices of their own after the listed ones; none for nullptr.
    void showKeptPresets(const batchTaskItemSettings_t* settings);
    // The task-settings controls as a new task gets them.
    void resetTaskControls();
    // The settings of these tasks are alike for the controls.
    bool settingsEqual(const QList<batchTaskItem*>& tasks) const;
    // Loading and storing the batch-wide options (every show / on close).
    void loadOptions();
    void storeOptions();
    // The Options page as the task-list file stores it, and back.
    batchListOptions_t listOptions() const;
    void applyListOptions(const batchListOptions_t& options);

    // Tests: replaces the file dialogs of "Add task" and the frames (an
    // empty function restores them); returns the chosen paths.
    static void setFileChooserForTests(std::function<QStringList(bool several, const QString& caption)> chooser);
    // Editing helpers: an error box over the window, the removal question,
    // a new task marked selected at a position, removing one item, lookup.
    void errorBox(const QString& text);
    bool confirmRemoval();
    void pauseThumbsForEditing();
    batchTaskItem* insertSelectedItem(const QList<batchTaskItemCore_t>& photos, int position);
    void removeTaskItem(batchTaskItem* item);
    batchTaskItem* taskById(int id) const;
    void assignFrame(bool dark);

    // Asks the thumbnail worker to stop and waits up to 10 s for it.
    void pauseThumbs();
    // Starts thumbnail generation when it is on and none runs.
    void startThumbsWorker();
    // A run or the automatic task creation works: the dialog stays open.
    bool closeRefused() const { return tasksWorker != nullptr || batchRunning; }

signals:
    void taskListUpdated(batchTaskItem* item);

public slots:
    // Dialog
    void setControlsEnabled(bool en);
    void switchTaskUp();
    void switchTaskDown();
    void generateThumbnailsSlot();

    // Task settings
    void tmOptToggled();
    void taskSelectionChanged();
    void applySettings(batchTaskItem* item);
    void applySettings();
    void TMpresetSeriesPress(QModelIndex index);
    void TMpresetSeriesClick(QModelIndex index);
    void applyMulti();
    void autoLensCorrectionToggled(bool state);

    // Batch-wide options
    void formatChange(int opt);
    void saveToOptToggled();

    // Task-list file
    void saveList();
    void loadList(QString fn);
    void loadList();
    void clearList(bool loadList);
    void clearList();
    void dropped(QStringList list);

    // Automatic task creation
    void createList(QString dir, QStringList fileList);
    void createList(QString dir);
    void createList();
    void createListIfEmpty();
    void addTasksFinished();
    void addTasksFinishedSingle(QList<batchTaskItemCore_t>& coreList, int i);
    void addTasksFinishedSingle(QList<batchTaskItemCore_t>& coreList);
    void breakAddTasks();

    // Task editing
    bool addCustomTask(QStringList forcedFnList);
    void addCustomTask_doIt(QList<batchTaskItemCore_t>& core, int i);
    void addCustomTask();
    void addTasksFinishedSingleLoaded(QStringList fnList, QString name, batchTaskItemSettings_t& settings,
                                      QString darkFrame, QString flatFrame);
    void removeThis(int id);
    void duplicateThis(int id);
    void splitThis(int id);
    void renameTasks();
    void combineSelected();
    void splitSelected();
    void removeSelected();
    void moveTask(batchTaskItem* item, int index);
    // Hides QWidget::move(int, int) on purpose: here the task `id` moves
    // (1 top, 2 bottom, 3 one up, 4 one down). QWidget::move moves the window.
    void move(int id, int mode);
    void moveSelected(int mode);
    void moveTop();
    void moveBottom();
    void moveUp();
    void moveDown();
    void assignDarkFrame();
    void assignFlatFrame();
    void scrollToTask(batchTaskItem* item);

    // Task thumbnails
    void generateThumbsFinished();
    void generateThumbsFinishedSingle(int tid, int iid, batchTaskItem* ti, QImage* thumb, bool success);
    void thumbSizeChange();

    // The run and its log
    void runAll();
    void runSelected();
    void breakBatchJob();
    void updateElapsedTime(bool init);
    void updateElapsedTime();
    QString formatTime(int sec);

    // Escape, reject() and accept() end the dialog through here, without a
    // close event: refused like the window manager's close while a job works.
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
