/*
 * Dialog that asks how a folder or a given list of photos should be split into batch tasks, plus
 * the worker that performs the split. The constructor builds the source row, the grouping options
 * and the file-type filter, then loads their values from globalOptions->batch or from defaults;
 * storeSettings writes them back. ask() prepares the source row for the caller's case, runs the
 * dialog modally and collects candidate files, and groupingOptions() turns the current controls
 * into a taskGroupingOptions_t. addTasksWorker::createTasks feeds the file list to a taskGrouper,
 * reporting each finished group with finishedSingle and the end with finished.
 */
#include "batch/taskcreator.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "widgets/numberspinbox.h"
#include "widgets/pathedit.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"

namespace {

// Creates an integerSpinBox with the given range and a fixed width; callers pass widths already
// multiplied by uiScale.
QSpinBox* spinBox(QWidget* parent, int low, int high, int width)
{
    auto* s = new integerSpinBox(parent);
    s->setRange(low, high);
    s->setFixedWidth(width);
    return s;
}

} // namespace

taskCreator::taskCreator(QWidget* parent) : styledDialog(parent, false, false, true, true, true)
{
    // s scales every fixed pixel size below, so the 480 minimum width of the source edit becomes
    // 960 at a scale of 2.
    const double s = uiScale();
    const QString title = tr("Auto create tasks");
    setWindowTitle(title);
    titleLabel->setText(title);
    setModal(true);

    sourceRow = new QWidget(this);
    auto* sourceLayout = new QHBoxLayout(sourceRow);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    sourceLayout->addWidget(new QLabel(tr("Source folder") + ": ", sourceRow));
    sourceEdit = new pathEdit(true, false, 0, QString(), true, sourceRow);
    sourceEdit->setObjectName("sourceEdit");
    sourceEdit->setMinimumWidth(int(480 * s));
    sourceLayout->addWidget(sourceEdit, 1);

    optionsGroup = new QGroupBox(tr("Options"), this);
    auto* options = new QVBoxLayout(optionsGroup);
    singleOption = new QRadioButton(tr("Each task is a single image file (LDR enhancement)"), optionsGroup);
    fixedOption = new QRadioButton(tr("Each task consists of fixed number of photos") + ": ", optionsGroup);
    fixedCount = spinBox(optionsGroup, 2, 200, int(50 * s));
    automaticOption = new QRadioButton(tr("Automatic"), optionsGroup);
    minLabel = new QLabel(tr("Minimum number of photos") + ": ", optionsGroup);
    minCount = spinBox(optionsGroup, 1, 199, int(50 * s));
    maxLabel = new QLabel(tr("Maximum number of photos") + ": ", optionsGroup);
    maxCount = spinBox(optionsGroup, 2, 200, int(50 * s));
    secondsLabel = new QLabel(tr("Maximum time difference (sec)") + ": ", optionsGroup);
    maxSeconds = spinBox(optionsGroup, 1, 120, int(50 * s));
    bracketedOnly = new QCheckBox(tr("AEB sequences only"), optionsGroup);
    options->addWidget(singleOption);
    auto* fixedRow = new QHBoxLayout();
    fixedRow->addWidget(fixedOption);
    fixedRow->addWidget(fixedCount);
    fixedRow->addStretch(1);
    options->addLayout(fixedRow);
    options->addWidget(automaticOption);
    const int indent = int(25 * s);
    // The three rows of automatic-mode settings share one indent so they sit under the Automatic
    // option.
    for (auto row : {std::make_pair<QWidget*, QWidget*>(minLabel, minCount),
                     std::make_pair<QWidget*, QWidget*>(maxLabel, maxCount),
                     std::make_pair<QWidget*, QWidget*>(secondsLabel, maxSeconds)}) {
        auto* line = new QHBoxLayout();
        line->addSpacing(indent);
        line->addWidget(row.first);
        line->addWidget(row.second);
        line->addStretch(1);
        options->addLayout(line);
    }
    auto* aebRow = new QHBoxLayout();
    aebRow->addSpacing(indent);
    aebRow->addWidget(bracketedOnly);
    aebRow->addStretch(1);
    options->addLayout(aebRow);

    filterGroup = new QGroupBox(tr("File filter"), this);
    auto* filterRow = new QHBoxLayout(filterGroup);
    filterRow->addWidget(new QLabel(tr("Search for") + ": ", filterGroup));
    filter = new QComboBox(filterGroup);
    filter->setObjectName("filter");
    filter->setMinimumWidth(int(90 * s));
    filter->setMaximumWidth(int(140 * s));
    // The item data is the file type handed to taskCandidateFiles and stored as autoCreateFilter,
    // with -1 for All files; the format names are not translated.
    const std::pair<QString, int> entries[] = {
        {tr("All files"), -1}, {"RAW", FILETYPE_RAW}, {"JPEG", FILETYPE_JPEG}, {"HEIF", FILETYPE_HEIF},
        {"AVIF", FILETYPE_AVIF}, {"JPEG 2000", FILETYPE_JPEG2000}, {"TIFF", FILETYPE_TIFF}, {"PNG", FILETYPE_PNG},
        {"FITS", FILETYPE_FITS}, {"HDR", FILETYPE_HDR}, {"EXR", FILETYPE_EXR}};
    for (const auto& e : entries)
        filter->addItem(e.first, e.second);
    filterRow->addWidget(filter);
    filterRow->addStretch(1);

    ordinalPrefix = new QCheckBox(tr("Add ordinal number as prefix"), this);
    okButton = new QPushButton(tr("Ok"), this);
    okButton->setObjectName("okButton");
    okButton->setStyleSheet("QWidget { font: bold; }");
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName("cancelButton");
    auto* bottom = new QHBoxLayout();
    bottom->addWidget(ordinalPrefix);
    bottom->addStretch(1);
    bottom->addWidget(okButton);
    bottom->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sourceRow);
    layout->addWidget(optionsGroup);
    layout->addWidget(filterGroup);
    layout->addLayout(bottom);

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    makeAcceptDefault(okButton);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Connected before the stored values are applied, so each setChecked below that changes a
    // button already updates the enabled states.
    for (QRadioButton* b : {singleOption, fixedOption, automaticOption})
        connect(b, &QRadioButton::toggled, this, &taskCreator::taskCreateOptionToggled);

    const batchSettings_t defaults;
    const batchSettings_t& b = globalOptions ? globalOptions->batch : defaults;
    singleOption->setChecked(b.autoCreateLDR);
    fixedOption->setChecked(b.autoCreateFixed);
    automaticOption->setChecked(b.autoCreateAutomatic);
    fixedCount->setValue(b.autoCreateFixedCount);
    minCount->setValue(b.autoCreateAutomaticMinCount);
    maxCount->setValue(b.autoCreateAutomaticMaxCount);
    maxSeconds->setValue(b.autoCreateAutomaticMaxSecDiff);
    bracketedOnly->setChecked(b.autoCreateAutomaticAEB);
    // findData returns -1 when the stored filter is not in the list, and std::max turns that into
    // index 0, All files.
    filter->setCurrentIndex(std::max(0, filter->findData(b.autoCreateFilter)));
    // Called once directly because setChecked emits toggled only on a change, for example when no
    // option was stored as checked.
    taskCreateOptionToggled(true);
}

// The argument is ignored: every toggle, on or off, recomputes the states from all three buttons,
// so the fixed count is usable only in fixed mode and the min, max, seconds and AEB controls only
// in automatic mode.
void taskCreator::taskCreateOptionToggled(bool)
{
    fixedCount->setEnabled(fixedOption->isChecked());
    const bool automatic = automaticOption->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{bracketedOnly, minCount, maxCount, maxSeconds, minLabel,
                                                      maxLabel, secondsLabel})
        w->setEnabled(automatic);
}

void taskCreator::setSourceVisible(bool visible)
{
    sourceRow->setVisible(visible);
    filterGroup->setVisible(visible);
    // Hiding the filter resets it to All files, so filterType then returns -1 and a hidden filter
    // cannot narrow a list the caller already chose.
    if (!visible)
        filter->setCurrentIndex(0);
}

void taskCreator::setSourceEnabled(bool enabled)
{
    sourceRow->setEnabled(enabled);
}

void taskCreator::storeSettings() const
{
    // Without global options nothing is stored.
    if (globalOptions == nullptr)
        return;
    batchSettings_t& b = globalOptions->batch;
    b.autoCreateLDR = singleOption->isChecked();
    b.autoCreateFixed = fixedOption->isChecked();
    b.autoCreateAutomatic = automaticOption->isChecked();
    b.autoCreateFixedCount = fixedCount->value();
    b.autoCreateAutomaticMinCount = minCount->value();
    b.autoCreateAutomaticMaxCount = maxCount->value();
    b.autoCreateAutomaticMaxSecDiff = maxSeconds->value();
    b.autoCreateAutomaticAEB = bracketedOnly->isChecked();
    b.autoCreateFilter = filterType();
}

int taskCreator::filterType() const
{
    return filter->currentData().toInt();
}

taskGroupingOptions_t taskCreator::groupingOptions(bool readMetadata) const
{
    taskGroupingOptions_t o;
    // With no option checked the mode is modeNone; every count is copied whatever the mode,
    // including values the dialog shows disabled.
    if (singleOption->isChecked())
        o.mode = taskGroupingOptions_t::modeSingle;
    else if (fixedOption->isChecked())
        o.mode = taskGroupingOptions_t::modeFixed;
    else if (automaticOption->isChecked())
        o.mode = taskGroupingOptions_t::modeAutomatic;
    else
        o.mode = taskGroupingOptions_t::modeNone;
    o.fixedCount = fixedCount->value();
    o.minCount = minCount->value();
    o.maxCount = maxCount->value();
    o.maxSecondsApart = maxSeconds->value();
    o.bracketedOnly = bracketedOnly->isChecked();
    // The allowed size difference comes from the misc settings, not from this dialog, and is 0
    // without global options.
    o.allowedSizeDifference = globalOptions ? globalOptions->misc.allowedSizeDifference : 0;
    o.readMetadata = readMetadata;
    return o;
}

bool taskCreator::ask(QWidget* owner, const QString& dir, const QStringList& fileList, QString* folder,
                      QStringList* files)
{
    // Three cases: a file list from the caller hides the folder and filter; a folder from the
    // caller is shown but locked; otherwise the folder is editable and prefilled with the last one
    // used if it still exists.
    if (!fileList.isEmpty()) {
        setSourceVisible(false);
        okButton->setFocus(Qt::OtherFocusReason);
    } else if (!dir.isEmpty()) {
        setSourceEnabled(false);
        setSourceVisible(true);
        sourceEdit->checkPath(dir, false, false);
        okButton->setFocus(Qt::OtherFocusReason);
    } else {
        setSourceEnabled(true);
        setSourceVisible(true);
        const QString last = globalOptions ? globalOptions->batch.createTask_LastDir : QString();
        if (!last.isEmpty() && dirExists(last)) {
            sourceEdit->checkPath(last, false, false);
            // When checkPath leaves the edit empty, the last folder still becomes the starting
            // point of the folder browser.
            if (sourceEdit->lineEdit->text().isEmpty())
                sourceEdit->browseStartFolder = last;
        }
        sourceEdit->validatePath(false, false);
    }
    // The visible rows differ from call to call, so the dialog is resized to fit before it runs.
    adjustSize();
    if (exec() != QDialog::Accepted)
        return false;

    // This box only informs; the call goes on to store validDir(true) as the last folder and to
    // look for files.
    if (sourceEdit->validDir(false).isEmpty()) {
        styledMessageBox box(owner, styledMessageBox::Error, tr("The directory doesn't exist!"), styledMessageBox::Ok);
        box.exec();
    }
    const QString f = sourceEdit->validDir(true);
    if (globalOptions)
        globalOptions->batch.createTask_LastDir = f;
    *folder = f;
    logMessage("Creating task list, ldr=%d, fixed=%d, auto=%d, %s...\n", int(singleOption->isChecked()),
               int(fixedOption->isChecked()), int(automaticOption->isChecked()), f.toLocal8Bit().constData());
    // Read after the dialog has closed; when the filter was hidden this is -1.
    const int type = filterType();
    logMessage("filterFormat = %d\n", type);
    // A folder that is not there lists nothing.
    *files = taskCandidateFiles(fileList.isEmpty() && !dirExists(f) ? QString() : f, fileList, type);
    // Finding no files ends the call with false, as a cancel does, after the error box.
    if (files->isEmpty()) {
        styledMessageBox box(owner, styledMessageBox::Error, tr("No valid files found."), styledMessageBox::Ok);
        box.exec();
        return false;
    }
    return true;
}

void addTasksWorker::createTasks()
{
    // Cleared at the start so a stop left from an earlier run does not end this one.
    stopRequested = false;
    // A set sourceOverride replaces the source built from the project's exiftool; with no project
    // that tool is null.
    const taskPhotoSource_t source =
        sourceOverride ? *sourceOverride : taskPhotoSourceFor(project ? project->exiftool : nullptr, fileList);
    // The callback runs for each finished group; processing events there lets receivers of
    // finishedSingle update and lets a stop request arrive.
    taskGrouper grouper(options, source, [this](batchTaskPhotos_t& group) {
        emit finishedSingle(group);
        QCoreApplication::processEvents();
    });
    const int count = fileList.size();
    for (int i = 0; i < count; ++i) {
        grouper.add(fileList.at(i));
        // In single mode events are processed on every tenth file and on the last one: for 25
        // files at i = 0, 10, 20 and 24.
        if (options.mode == taskGroupingOptions_t::modeSingle && (i % 10 == 0 || i == count - 1))
            QCoreApplication::processEvents();
        // Checked after add, so the current file has already been given to the grouper when the
        // loop stops.
        if (stopRequested)
            break;
        // Sleeps 1 ms per file, so 1000 files take at least one second longer.
        QThread::msleep(1);
    }
    // finish() is called after a stop as well as after the last file.
    grouper.finish();
    // The receiver of finished() may delete this worker.
    emit finished();
    QCoreApplication::processEvents();
}
