/*
 * A modal batch-processing dialog: the constructor builds the Tasks, Options and Log tabs and the
 * bottom row, then wires buttons, list signals and keyboard shortcuts to the dialog's slots. Every
 * non-spontaneous show syncs the controls with the global options, then either restarts the
 * thumbnail worker or resets the task controls, and restores the stored geometry. Closing is
 * refused while closeRefused() holds; otherwise it stores options and geometry and reloads a
 * preset into the main window's first layer. setControlsEnabled decides what is usable from the
 * selection count and whether the selected tasks' settings agree. taskItems and taskList hold the
 * same tasks, and addTasksFinishedSingleLoaded appends to both under listMutex.
 */
#include "batch/batch.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QSlider>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

#include "app/filetypes.h"
#include "app/log.h"
#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "batch/batchtaskitem.h"
#include "batch/listcontainer.h"
#include "batch/taskgrouping.h"
#include "batch/taskrenamer.h"
#include "batch/thumbsworker.h"
#include "core/project.h"
#include "formats/raw.h"
#include "hdr/ui/genhdr_options.h"
#include "mainwindow/mainwindow.h"
#include "panels/tonemappinggroup.h"
#include "widgets/numberspinbox.h"
#include "widgets/pathedit.h"
#include "widgets/saveoptions.h"
#include "widgets/screens.h"
#include "widgets/smallwidgets.h"
#include "widgets/uimetrics.h"

namespace {

// Truncates toward zero: scaled(20, 1.25) gives 25, and scaled(20, 1.1) gives 22.
int scaled(double n, double scale)
{
    return int(n * scale);
}

// An index outside the list, such as -1, falls back to the primary screen. With no screen at all
// it answers 800x600 at the origin, so the sizing code still gets numbers.
QRect availableGeometryOfScreen(int index)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* screen = (index >= 0 && index < screens.size()) ? screens.at(index) : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// A Return a field or slider of the window passes on ends here: the toolkit
// would press the window's default button, the one marked or the first after
// the focus at the opening. A button with the focus still takes its own.
class returnEndsInWindow : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the dialog itself, so it sees only key presses that reach the dialog. Accepting
    // the event and returning true keeps the dialog's own handling from pressing a default button.
    // Every other event, and every other key, passes on unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                event->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// window stays null when the parent is not a mainWindow; closeEvent checks it before using it.
// noteText keeps its two placeholders until setControlsEnabled fills them with the selected count
// and the first selected task's name.
batch::batch(QWidget* parent, processingProject* project)
    : styledDialog(parent, true, true, true, true, true), window(qobject_cast<mainWindow*>(parent)), project(project)
{
    // Read once; every pixel size below goes through scaled() with this factor.
    scale = uiScale();
    noteText = tr("The settings of the <b>%1</b> selected tasks are not the same. The above settings are displayed "
                  "for \"<b>%2</b>\".");
    setObjectName(QStringLiteral("batchDialog"));
    titleLabel->setText(tr("Batch processing"));
    setWindowTitle(tr("Batch processing"));
    setModal(true);

    seriesModel = new QStandardItemModel(this);

    auto* top = new QVBoxLayout(this);
    auto* tabRow = new QHBoxLayout();
    top->addLayout(tabRow, 1);
    tabWidget = new QTabWidget(this);
    tabWidget->setTabPosition(QTabWidget::West);
    tabRow->addWidget(tabWidget);
    // The pages are created without a parent; addTab reparents them to tabWidget.
    tasksPage = new QWidget();
    optionsPage = new QWidget();
    logPage = new QWidget();
    tabWidget->addTab(tasksPage, tr("Tasks"));
    tabWidget->addTab(optionsPage, tr("Options"));
    tabWidget->addTab(logPage, tr("Log"));

    // Bottom row.
    auto* bottom = new QHBoxLayout();
    top->addLayout(bottom);
    summaryLabel = new QLabel(this);
    summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    bottom->addWidget(summaryLabel);
    bottom->addStretch();
    // With no focus policy the box never takes keyboard focus, so Space cannot toggle it by
    // accident of focus.
    shutdownBox = new QCheckBox(tr("Shutdown system when finished"), this);
    shutdownBox->setFocusPolicy(Qt::NoFocus);
    bottom->addWidget(shutdownBox);
    bottom->addSpacing(scaled(20, scale));
    skipExistingBox = new QCheckBox(tr("Skip task if target file already exists"), this);
    bottom->addWidget(skipExistingBox);
    bottom->addSpacing(scaled(20, scale));
    runAllButton = new QPushButton(tr("Run all"), this);
    runSelectedButton = new QPushButton(tr("Run selected"), this);
    runAllButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    runSelectedButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    closeDialogButton = new QPushButton(tr("Close"), this);
    bottom->addWidget(runAllButton);
    bottom->addWidget(runSelectedButton);
    bottom->addWidget(closeDialogButton);

    // Tasks page: two columns, then the task-creation progress row.
    auto* tasksLayout = new QVBoxLayout(tasksPage);
    auto* columns = new QHBoxLayout();
    tasksLayout->addLayout(columns, 1);
    auto* left = new QVBoxLayout();
    left->setContentsMargins(0, 0, 0, 0);
    auto* right = new QVBoxLayout();
    right->setContentsMargins(0, 0, 0, 0);
    columns->addLayout(left);
    columns->addLayout(right, 1);

    // One width caps every group in the left column and the settings tabs, e.g. 600 pixels at
    // scale 1.25.
    const int groupWidth = scaled(480, scale);
    preprocessingGroup = new QGroupBox(tr("Preprocessing"), tasksPage);
    preprocessingGroup->setMaximumWidth(groupWidth);
    // Each group exists before its build call runs. toneMappingGroup gets its layout just before
    // buildToneMappingControls.
    buildPreprocessingControls();
    hdrOptions = new genHDR_options(1, tasksPage);
    hdrOptions->setMaximumWidth(groupWidth);
    toneMappingGroup = new QGroupBox(tr("Tone mapping"), tasksPage);
    toneMappingGroup->setMaximumWidth(groupWidth);
    new QVBoxLayout(toneMappingGroup);
    buildToneMappingControls();

    left->addWidget(preprocessingGroup);
    const QRect available = availableGeometryOfScreen(screenIndexOfWidget(parent));
    // Example at scale 1.0: a screen with 768 usable pixels of height gets the tabbed layout,
    // while one with 1040 gets the two groups stacked.
    if (scaled(800, scale) >= available.height()) {
        // Small screens: the two large groups share one place as tabs.
        settingsTabs = new QTabWidget(tasksPage);
        settingsTabs->setMaximumWidth(groupWidth);
        settingsTabs->addTab(hdrOptions, hdrOptions->title());
        settingsTabs->addTab(toneMappingGroup, toneMappingGroup->title());
        // The titles move onto the tab labels, so the groups lose their own titles and are drawn
        // flat and transparent inside the tab pages.
        for (QGroupBox* g : {static_cast<QGroupBox*>(hdrOptions), toneMappingGroup}) {
            g->setTitle(QString());
            g->setFlat(true);
            g->setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
        }
        left->addWidget(settingsTabs);
    } else {
        left->addWidget(hdrOptions);
        left->addWidget(toneMappingGroup);
    }
    // The note and the apply button stay hidden until setControlsEnabled finds several selected
    // tasks whose settings differ.
    noteLabel = new QLabel(tasksPage);
    noteLabel->setWordWrap(true);
    noteLabel->hide();
    left->addWidget(noteLabel);
    applyMultiButton = new QPushButton(tr("Apply settings to all selected tasks"), tasksPage);
    applyMultiButton->hide();
    left->addWidget(applyMultiButton);
    // A stretch factor of 3 keeps the groups packed at the top of the column.
    left->addStretch(3);

    taskListGroup = new QGroupBox(tr("Task list"), tasksPage);
    right->addWidget(taskListGroup);
    auto* listLayout = new QVBoxLayout(taskListGroup);
    auto* listTop = new QHBoxLayout();
    listLayout->addLayout(listTop);
    saveListButton = new QPushButton(tr("Save"), taskListGroup);
    loadListButton = new QPushButton(tr("Load"), taskListGroup);
    listTop->addWidget(saveListButton);
    listTop->addWidget(loadListButton);
    listTop->addStretch();
    generateThumbsBox = new QCheckBox(tr("Generate thumbnails"), taskListGroup);
    listTop->addWidget(generateThumbsBox);
    listTop->addSpacing(scaled(10, scale));
    thumbSizeSlider = new QSlider(Qt::Horizontal, taskListGroup);
    // Thumbnail sizes run from 40 to 120 in steps of 10. The current value is passed to each new
    // batchTaskItem.
    thumbSizeSlider->setRange(40, 120);
    thumbSizeSlider->setSingleStep(10);
    thumbSizeSlider->setPageStep(10);
    thumbSizeSlider->setMaximumWidth(scaled(100, scale));
    thumbSizeSlider->setFixedHeight(scaled(20, scale));
    listTop->addWidget(thumbSizeSlider);
    listTop->addStretch();
    addTaskButton = new QPushButton(tr("Add task"), taskListGroup);
    autoCreateButton = new QPushButton(tr("Auto create tasks"), taskListGroup);
    listTop->addWidget(addTaskButton);
    listTop->addWidget(autoCreateButton);

    taskScrollArea = new myScrollArea(taskListGroup);
    taskScrollArea->setMinimumWidth(scaled(460, scale));
    taskScrollArea->setFrameShape(QFrame::NoFrame);
    taskScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A resizable widget lets the task list follow the scroll area's width, and the always-on
    // vertical bar keeps that width steady as tasks come and go.
    taskScrollArea->setWidgetResizable(true);
    taskList = new listContainer(true);
    taskList->setFocusPolicy(Qt::NoFocus);
    taskScrollArea->setWidget(taskList);
    listLayout->addWidget(taskScrollArea, 1);

    auto* listBottom = new QHBoxLayout();
    listLayout->addLayout(listBottom);
    selectAllButton = new QPushButton(tr("Select all"), taskListGroup);
    renameButton = new QPushButton(tr("Rename multiple tasks"), taskListGroup);
    removeSelectedButton = new QPushButton(tr("Remove selected"), taskListGroup);
    clearAllButton = new QPushButton(tr("Clear all"), taskListGroup);
    listBottom->addWidget(selectAllButton);
    listBottom->addStretch();
    listBottom->addWidget(renameButton);
    listBottom->addStretch();
    listBottom->addWidget(removeSelectedButton);
    listBottom->addWidget(clearAllButton);

    // A hidden progress row for task creation. Its Break button goes to breakAddTasks.
    auto* createRow = new QHBoxLayout();
    tasksLayout->addLayout(createRow);
    createProgressBar = new QProgressBar(tasksPage);
    createProgressBar->hide();
    createBreakButton = new QPushButton(tr("Break"), tasksPage);
    createBreakButton->hide();
    createRow->addWidget(createProgressBar, 1);
    createRow->addWidget(createBreakButton);

    buildOptionsPage();

    // Log page.
    auto* logLayout = new QVBoxLayout(logPage);
    logView = new QTextEdit(logPage);
    logView->setReadOnly(true);
    logLayout->addWidget(logView, 1);
    auto* runRow = new QHBoxLayout();
    logLayout->addLayout(runRow);
    runProgressBar = new QProgressBar(logPage);
    runProgressBar->hide();
    elapsedLabel = new QLabel(logPage);
    elapsedLabel->hide();
    breakButton = new QPushButton(tr("Break"), logPage);
    breakButton->hide();
    runRow->addWidget(runProgressBar, 1);
    runRow->addWidget(elapsedLabel);
    runRow->addWidget(breakButton);
    // Ticks every 500 ms into updateElapsedTime while a run shows its elapsed time.
    elapsedTimer.setInterval(500);

    // The automatic-creation and renaming dialogs come with their own work;
    // until then their buttons only log.

    // A run starts only by its button's click, and a number a field refused
    // on the way to that click starts nothing. No Return in a field presses
    // a button of this window: it accepts nothing.
    connectCheckedButton(runAllButton, this, [this]() { runAll(); });
    connectCheckedButton(runSelectedButton, this, [this]() { runSelected(); });
    // The filter is parented to the dialog, so it lives exactly as long as the dialog.
    installEventFilter(new returnEndsInWindow(this));
    // Close goes through closeEvent, which can refuse while a job works.
    connect(closeDialogButton, &QPushButton::clicked, this, &QWidget::close);
    connect(saveListButton, &QPushButton::clicked, this, [this] { saveList(); });
    connect(loadListButton, &QPushButton::clicked, this, [this] { loadList(); });
    connect(autoCreateButton, &QPushButton::clicked, this, [this] { createList(); });
    connect(addTaskButton, &QPushButton::clicked, this, [this] { addCustomTask(); });
    connect(generateThumbsBox, &QCheckBox::clicked, this, &batch::generateThumbnailsSlot);
    connect(thumbSizeSlider, &QSlider::valueChanged, this, &batch::thumbSizeChange);
    connect(taskList, &listContainer::selectionChanged, this, &batch::taskSelectionChanged);
    connect(taskList, &listContainer::dropped, this, &batch::dropped);
    connect(taskScrollArea, &myScrollArea::clicked, this, &batch::createListIfEmpty);
    // Up and Left both step to the previous task; Down and Right to the next.
    connect(taskScrollArea, &myScrollArea::keyUp, this, &batch::switchTaskUp);
    connect(taskScrollArea, &myScrollArea::keyLeft, this, &batch::switchTaskUp);
    connect(taskScrollArea, &myScrollArea::keyDown, this, &batch::switchTaskDown);
    connect(taskScrollArea, &myScrollArea::keyRight, this, &batch::switchTaskDown);
    connect(renameButton, &QPushButton::clicked, this, &batch::renameTasks);
    // With taskList as the context object, the connection ends if the list is destroyed.
    connect(selectAllButton, &QPushButton::clicked, taskList, [this] { taskList->selectAll(); });
    connect(clearAllButton, &QPushButton::clicked, this, [this] { clearList(); });
    connect(removeSelectedButton, &QPushButton::clicked, this, &batch::removeSelected);
    connect(createBreakButton, &QPushButton::clicked, this, &batch::breakAddTasks);
    connect(breakButton, &QPushButton::clicked, this, &batch::breakBatchJob);
    connect(&elapsedTimer, &QTimer::timeout, this, [this] { updateElapsedTime(); });
    // Queued, so scrollToTask runs on a later turn of the event loop. The item may be gone by
    // then, which is why scrollToTask checks that it is still listed.
    connect(this, &batch::taskListUpdated, this, &batch::scrollToTask, Qt::QueuedConnection);
    connect(applyMultiButton, &QPushButton::clicked, this, &batch::applyMulti);
    // Any HDR option change, or a toggle of halo reduction, applies the settings again.
    connect(hdrOptions, &genHDR_options::changed, this, [this] { applySettings(); });
    connect(lcOptionsGroup->haloReduction, &QCheckBox::stateChanged, this, [this] { applySettings(); });

    // Keys of the task list, active while it has the focus.
    const struct {
        QKeySequence keys;
        void (batch::*slot)();
    } shortcuts[] = {
        {QKeySequence(Qt::CTRL + Qt::Key_A), nullptr},
        {QKeySequence(Qt::Key_Delete), &batch::removeSelected},
        {QKeySequence(Qt::Key_C), &batch::combineSelected},
        {QKeySequence(Qt::Key_S), &batch::splitSelected},
        {QKeySequence(Qt::ALT + Qt::SHIFT + Qt::Key_Up), &batch::moveTop},
        {QKeySequence(Qt::ALT + Qt::SHIFT + Qt::Key_Down), &batch::moveBottom},
        {QKeySequence(Qt::ALT + Qt::Key_Up), &batch::moveUp},
        {QKeySequence(Qt::ALT + Qt::Key_Down), &batch::moveDown},
    };
    for (const auto& s : shortcuts) {
        auto* shortcut = new QShortcut(s.keys, taskScrollArea);
        // A WidgetShortcut fires only while taskScrollArea itself has the focus, so C, S and
        // Delete typed into fields elsewhere in the dialog do nothing here.
        shortcut->setContext(Qt::WidgetShortcut);
        if (s.slot)
            connect(shortcut, &QShortcut::activated, this, s.slot);
        else
            connect(shortcut, &QShortcut::activated, taskList, [this] { taskList->selectAll(); });
    }

    renameDialog = new taskRenamer(this);
    // adjustSize runs last, after every page and group is built.
    adjustSize();
}

batch::~batch()
{
    // Deleting a null pointer does nothing, so this holds when no thumbnail worker was ever
    // started.
    delete thumbs;
}

void batch::execDialog()
{
    // Cleared before every modal run, so a value from an earlier run cannot carry over.
    closeWindowAfterExec = false;
    exec();
}

QList<batchTaskItem*> batch::selectedTasks() const
{
    QList<batchTaskItem*> result;
    // Keeps only the widgets that are batchTaskItems, in the order taskList returns them;
    // qobject_cast answers null for any other widget.
    for (QWidget* w : taskList->selectedItems())
        if (auto* item = qobject_cast<batchTaskItem*>(w))
            result.append(item);
    return result;
}

void batch::showEvent(QShowEvent* event)
{
    // Spontaneous shows come from the window system, such as a restore after minimizing. Only a
    // show by the program resyncs the controls, resizes the window and restores its geometry.
    const bool spontaneous = event->spontaneous();
    // With no global options, colour management counts as on.
    const bool cm = globalOptions == nullptr || globalOptions->colorManagementEnabled;
    if (!spontaneous) {
        rawColorSpaceLabel->setEnabled(cm);
        rawColorSpaceList->setEnabled(cm);
        hdrColorSpaceLabel->setEnabled(cm);
        hdrColorSpaceList->setEnabled(cm);
        fillPresetLists();
        taskSelectionChanged();
        lcOptionsGroup->syncWithOptions();
        tabWidget->setCurrentWidget(tasksPage);
    }
    // The thumbnail worker restarts on a spontaneous show or when tasks exist. A first show with
    // an empty list instead enables the controls and resets the task settings.
    if (spontaneous || !taskItems.isEmpty()) {
        startThumbsWorker();
    } else {
        setControlsEnabled(true);
        resetTaskControls();
    }
    // Runs on every show, spontaneous or not.
    loadOptions();
    autoCreateButton->setFocus();
    if (!spontaneous) {
        const QRect a = availableGeometryOfScreen(screenIndexOfWidget(parentWidget()));
        const int W = a.width();
        const int H = a.height();
        // Minimum sizes by usable screen height, at scale 1: 1920x1080 gives 1632x918; 1600x900
        // gives 1360x855; 1366x768 gives 1229x768.
        if (H >= scaled(1050, scale))
            setMinimumSize(int(0.85 * W), int(0.85 * H));
        else if (H >= scaled(900, scale))
            setMinimumSize(int(0.85 * W), int(0.95 * H));
        else
            setMinimumSize(int(0.9 * W), H);
        jpegPage->colorSpaceGroup->setEnabled(cm);
        tiffPage->colorSpaceGroup->setEnabled(cm);
        adjustSize();
    }
    // The base show runs after the minimum size is set. The stored geometry is applied after the
    // base show, so it is not overridden.
    styledDialog::showEvent(event);
    if (!spontaneous) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        const QRect nullRect;
        const QRect stored = settings.value(QStringLiteral("Batch/WindowGeometry"), nullRect).toRect();
        // A stored rectangle is used only if one was saved and it lies on the primary screen;
        // otherwise the computed size stays.
        if (stored != nullRect && isOnPrimaryScreen(stored))
            setGeometry(stored);
        if (settings.value(QStringLiteral("Batch/WindowMaximized"), false).toBool()) {
            // The flag is cleared first, so toggleSize starts from the unmaximized state.
            maximized = false;
            toggleSize();
        }
    }
}

void batch::done(int result)
{
    // Accept, reject and Escape all pass through done(). While a job works, the call is logged and
    // the dialog stays open.
    if (closeRefused()) {
        logMessage("%s: refused while a job works\n", "batch::done");
        return;
    }
    styledDialog::done(result);
}

// The order matters. The close is refused first, before any state changes. Then thumbnails pause,
// options and window geometry are written, and the project is marked as no longer in batch.
void batch::closeEvent(QCloseEvent* event)
{
    if (closeRefused()) {
        event->ignore();
        return;
    }
    pauseThumbs();
    storeOptions();
    if (project)
        project->batchActive = false;
    updateSettingsFile([this](QSettings& settings) {
        settings.setValue(QStringLiteral("Batch/WindowGeometry"), geometry());
        settings.setValue(QStringLiteral("Batch/WindowMaximized"), maximized);
    });
    if (window && project) {
        // Without global options, lastUsed is false and the file name is empty.
        const bool lastUsed = globalOptions && globalOptions->misc.useLastPresetAsDefault;
        const QString file = lastUsed ? globalOptions->userFolder + "/presets/___last.bvsx"
                                      : (globalOptions ? globalOptions->misc.defaultToneMappingSettings : QString());
        // Loads the chosen preset file into the main window's first layer settings.
        window->loadSettings(file, false, &project->layerSettings[0], false);
        window->presetItemChanged(lastUsed ? 61440 : -1, true);
    }
    event->accept();
}

void batch::setControlsEnabled(bool en)
{
    const QList<batchTaskItem*> selected = selectedTasks();
    const int N = int(taskItems.size());
    const int S = int(selected.size());
    // equal is compared only when enabling with more than one task selected; in every other case
    // it counts as true.
    const bool equal = !(en && S > 1) || settingsEqual(selected);
    // Example: enabling with 3 selected tasks whose settings differ. The note names 3 and the
    // first selected task, the note and apply button show, and settingsOn is false, so the three
    // settings groups are disabled.
    if (en && S > 1)
        noteLabel->setText(noteText.arg(S).arg(selected.first()->name()));
    noteLabel->setVisible(S > 1 && !equal);
    applyMultiButton->setVisible(S > 1 && !equal);

    for (QWidget* w : {static_cast<QWidget*>(importGroup), static_cast<QWidget*>(rawGroup),
                       static_cast<QWidget*>(hdrGroup), static_cast<QWidget*>(saveToGroup),
                       static_cast<QWidget*>(saveAsGroup), static_cast<QWidget*>(generateThumbsBox),
                       static_cast<QWidget*>(taskListGroup), static_cast<QWidget*>(loadListButton),
                       static_cast<QWidget*>(autoCreateButton), static_cast<QWidget*>(addTaskButton),
                       static_cast<QWidget*>(taskScrollArea), static_cast<QWidget*>(taskList)})
        w->setEnabled(en);
    // Auto crop is usable only with lens correction checked, or with align checked and visible. en
    // plays no part in this.
    if (autoCropBox) {
        const bool lens = lensCorrectionBox && lensCorrectionBox->isChecked();
        const bool align = alignBox && alignBox->isChecked() && alignBox->isVisible();
        autoCropBox->setEnabled(lens || align);
    }
    // These controls act on the list as a whole, so they also need at least one task.
    for (QWidget* w : {static_cast<QWidget*>(saveListButton), static_cast<QWidget*>(clearAllButton),
                       static_cast<QWidget*>(selectAllButton), static_cast<QWidget*>(renameButton),
                       static_cast<QWidget*>(shutdownBox), static_cast<QWidget*>(skipExistingBox),
                       static_cast<QWidget*>(runAllButton)})
        w->setEnabled(en && N > 0);
    removeSelectedButton->setEnabled(en && S > 0);
    runSelectedButton->setEnabled(en && S > 0);
    // Settings are editable for exactly one selected task, or for several whose settings agree.
    const bool settingsOn = en && S > 0 && (equal || S < 2);
    hdrOptions->setEnabled(settingsOn);
    preprocessingGroup->setEnabled(settingsOn);
    toneMappingGroup->setEnabled(settingsOn);
    // Close also waits for the task-creation worker and any running batch to finish.
    closeDialogButton->setEnabled(en && tasksWorker == nullptr && !batchRunning);

    summaryLabel->setVisible(N > 0);
    int photos = 0;
    // Counts each task's photos, so one task of three photos adds 3.
    for (batchTaskItem* item : taskItems)
        photos += int(item->photos.size());
    summaryLabel->setText(tr("Number of tasks: <b>%1</b>, number of photos: <b>%2</b>").arg(N).arg(photos));
}

void batch::switchTaskUp()
{
    const QList<batchTaskItem*> selected = selectedTasks();
    if (selected.isEmpty())
        return;
    // If the first selected task is not in taskItems, i is -1 and the first task is chosen. At
    // index 0 the target stays the same task.
    const int i = int(taskItems.indexOf(selected.first()));
    batchTaskItem* target = taskItems.value(std::max(0, i - 1), selected.first());
    taskList->selectItem(target->id);
    const QList<batchTaskItem*> now = selectedTasks();
    // The selection is read again after selectItem. The widget is then kept 50 pixels from the
    // edges.
    if (!now.isEmpty())
        taskScrollArea->ensureWidgetVisible(now.first(), 50, 50);
}

void batch::switchTaskDown()
{
    const QList<batchTaskItem*> selected = selectedTasks();
    if (selected.isEmpty())
        return;
    // Steps on from the last selected task, clamped to the end. With 5 tasks and index 4 selected,
    // min(4, 5) keeps index 4. A task not found gives i = -1, so the first task is chosen.
    const int i = int(taskItems.indexOf(selected.last()));
    batchTaskItem* target = taskItems.value(std::min(int(taskItems.size()) - 1, i + 1), selected.last());
    taskList->selectItem(target->id);
    const QList<batchTaskItem*> now = selectedTasks();
    if (!now.isEmpty())
        taskScrollArea->ensureWidgetVisible(now.last(), 50, 50);
}

void batch::generateThumbnailsSlot()
{
    // The choice is stored in the global options, and the size slider shows only while thumbnails
    // are on.
    if (globalOptions)
        globalOptions->batch.generateThumbnails = generateThumbsBox->isChecked();
    thumbSizeSlider->setVisible(generateThumbsBox->isChecked());
}

// The task-settings controls live in batch_settings.cpp.

// ---------------------------------------------------------------- task creation

// The bodies live in batch_tasks.cpp.

// ---------------------------------------------------------------- task editing

// Adding, duplicating, splitting, combining, removing and moving tasks
// live in batch_editing.cpp.

void batch::addTasksFinishedSingleLoaded(QStringList fnList, QString name, batchTaskItemSettings_t& settings,
                                         QString darkFrame, QString flatFrame)
{
    // The lock and the disabled repaints cover building the item and adding it to both taskItems
    // and taskList.
    QMutexLocker lock(&listMutex);
    setUpdatesEnabled(false);
    QList<batchTaskItemCore_t> photos;
    for (const QString& fn : fnList) {
        batchTaskItemCore_t core;
        core.path = fn;
        if (getFileType(fn, false) == FILETYPE_RAW)
            core.rawImageCount = std::max(1, rawSubImages(nullptr, splitFileNameAndShot(fn)));
        photos.append(core);
    }
    // The thumbnails' tooltips show the photos' metadata: read it only for them.
    if (generateThumbsBox != nullptr && generateThumbsBox->isChecked() && project != nullptr &&
        project->exiftool != nullptr && !fnList.isEmpty()) {
        QStringList asked;
        for (const QString& fn : fnList)
            asked << QFileInfo(splitFileNameAndShot(fn)).absoluteFilePath();
        QList<exiftoolInfo_t> infos;
        QList<bool> read;
        queryPhotoMetadata(project->exiftool, asked, &infos, &read);
        // Results match photos by index, and only entries marked as read are kept. The loop stops
        // at the shortest of the three lists, so a short answer leaves the remaining photos
        // without metadata.
        for (int i = 0; i < photos.size() && i < infos.size() && i < read.size(); ++i)
            if (read[i])
                photos[i].metadata = infos[i];
    }
    // taskCount is the new item's id and grows by one for each item added here.
    auto* item = new batchTaskItem(this, taskCount, photos, QString(), name, 0, thumbSizeSlider->value());
    item->settings = settings;
    if (!darkFrame.isEmpty())
        item->setDarkFrame(darkFrame);
    if (!flatFrame.isEmpty())
        item->setFlatFrame(flatFrame);
    taskItems.append(item);
    taskList->addItem(item);
    connectTask(item);
    ++taskCount;
    setUpdatesEnabled(true);
    // The lock is released before processEvents, so events handled there that lock listMutex are
    // not blocked by this call.
    lock.unlock();
    QCoreApplication::processEvents();
}

// Call once per item: each extra call adds another connection, and every slot would then run once
// per connection.
void batch::connectTask(batchTaskItem* item)
{
    connect(item, &batchTaskItem::moveRequest, this, &batch::move);
    connect(item, &batchTaskItem::removeItem, this, &batch::removeThis);
    connect(item, &batchTaskItem::duplicateItem, this, &batch::duplicateThis);
    connect(item, &batchTaskItem::splitItem, this, &batch::splitThis);
    connect(item, &batchTaskItem::removeSelectedRequested, this, &batch::removeSelected);
    connect(item, &batchTaskItem::combineSelectedRequested, this, &batch::combineSelected);
    connect(item, &batchTaskItem::assignDarkFrameRequested, this, &batch::assignDarkFrame);
    connect(item, &batchTaskItem::assignFlatFrameRequested, this, &batch::assignFlatFrame);
}

void batch::scrollToTask(batchTaskItem* item)
{
    // Ignores a null item, or one no longer listed. The item is kept 100 pixels from the top and
    // bottom edges.
    if (item && taskItems.contains(item))
        taskScrollArea->ensureWidgetVisible(item, 0, 100);
}

// ---------------------------------------------------------------- thumbnails

// The bodies live in batch_tasks.cpp.
