// The task-list file of the dialog: saving, loading, clearing, drops.
#include "batch/batch.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "batch/batchtaskitem.h"
#include "batch/listcontainer.h"
#include "batch/tasklistfile.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

namespace {

QString taskListFilter()
{
    return QCoreApplication::translate("batch", "Brivalo task list") + QStringLiteral(" (*.bvtx)");
}

QString lastListFolder()
{
    const QString dir = globalOptions ? globalOptions->batch.createTask_LastDir : QString();
    return !dir.isEmpty() && QFileInfo(dir).isDir() ? dir : QString();
}

void rememberListFolder(const QString& file)
{
    if (globalOptions)
        globalOptions->batch.createTask_LastDir = QFileInfo(file).absolutePath();
}

// The entry whose item data is code, else the first one.
void selectCode(QComboBox* list, int code)
{
    if (!list)
        return;
    // An unknown code, for which findData returns -1, falls back to the first entry rather than
    // leaving the box with no selection.
    const int index = list->findData(code);
    list->setCurrentIndex(index >= 0 ? index : 0);
}

// Null-tolerant readers: a missing widget reads as 0, unchecked or 0.0, so listOptions can be
// built whatever controls the dialog holds.
int currentCode(const QComboBox* list) { return list ? list->currentData().toInt() : 0; }
bool isChecked(const QAbstractButton* box) { return box && box->isChecked(); }
bool isChecked(const QGroupBox* group) { return group && group->isChecked(); }
double valueOf(const slider* s) { return s ? s->value() : 0.0; }

// Null-tolerant writers matching the readers above; a missing widget is simply skipped.
void setChecked(QAbstractButton* box, bool on)
{
    if (box)
        box->setChecked(on);
}

void setChecked(QGroupBox* group, bool on)
{
    if (group)
        group->setChecked(on);
}

void setValue(slider* s, double v)
{
    if (s)
        s->setValue(v);
}

// Runs queued events but holds back user input, so progress bars and the list repaint during long
// loops while clicks and keys wait for a later pass.
void processPendingEvents() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

} // namespace

// Collects the Options part of a task list from the dialog's controls. saveToDirectory stays empty
// unless the custom-folder choice is on, and applyListOptions reads an empty value as saving next
// to the input. savePolicy is 0 for overwrite and 1 for anything else. The colour space lists
// store their entries' item data, while white balance stores its plain index.
batchListOptions_t batch::listOptions() const
{
    batchListOptions_t o;
    if (isChecked(saveToCustom) && saveToEdit)
        o.saveToDirectory = saveToEdit->dir();
    o.savePolicy = isChecked(overwriteRadio) ? 0 : 1;
    o.skipExisting = isChecked(skipExistingBox);
    o.rawColorSpace = currentCode(rawColorSpaceList);
    o.rawWhiteBalance = rawWhiteBalanceList ? rawWhiteBalanceList->currentIndex() : 0;
    o.rawNoiseFiltering = isChecked(rawNoiseGroup);
    o.rawNoiseFilteringWavelet = valueOf(rawWaveletSlider);
    o.rawNoiseFilteringMedian = valueOf(rawMedianSlider);
    o.rawOther = isChecked(rawOtherGroup);
    o.rawRecoverHighlights = isChecked(rawRecoverHighlightsBox);
    o.rawAutoBrighten = isChecked(rawAutoBrightenBox);
    o.rawBrightness = valueOf(rawBrightnessSlider);
    o.rawContrast = valueOf(rawContrastSlider);
    o.hdrColorSpace = currentCode(hdrColorSpaceList);
    return o;
}

void batch::applyListOptions(const batchListOptions_t& o)
{
    // A stored folder counts only if it still exists as a directory; otherwise the input-folder
    // choice is checked and the path editor is disabled.
    const bool custom = !o.saveToDirectory.isEmpty() && QFileInfo(o.saveToDirectory).isDir();
    setChecked(custom ? saveToCustom : saveToInputDir, true);
    if (saveToEdit) {
        // Through the editor's own check, so a mark left by an earlier bad path goes.
        if (custom)
            saveToEdit->checkPath(o.saveToDirectory, false, true);
        saveToEdit->setEnabled(custom);
    }
    // Any savePolicy other than 0 selects the rename choice.
    setChecked(o.savePolicy == 0 ? overwriteRadio : renameRadio, true);
    setChecked(skipExistingBox, o.skipExisting);
    selectCode(rawColorSpaceList, o.rawColorSpace);
    // The white balance is stored as a plain index, so it is range-checked; an index outside the
    // list leaves the current entry as it is.
    if (rawWhiteBalanceList && o.rawWhiteBalance >= 0 && o.rawWhiteBalance < rawWhiteBalanceList->count())
        rawWhiteBalanceList->setCurrentIndex(o.rawWhiteBalance);
    setChecked(rawNoiseGroup, o.rawNoiseFiltering);
    setValue(rawWaveletSlider, o.rawNoiseFilteringWavelet);
    setValue(rawMedianSlider, o.rawNoiseFilteringMedian);
    setChecked(rawOtherGroup, o.rawOther);
    setChecked(rawRecoverHighlightsBox, o.rawRecoverHighlights);
    setChecked(rawAutoBrightenBox, o.rawAutoBrighten);
    setValue(rawBrightnessSlider, o.rawBrightness);
    setValue(rawContrastSlider, o.rawContrast);
    selectCode(hdrColorSpaceList, o.hdrColorSpace);
}

// Asks for a file name, then writes the current options and every task in list order. A cancelled
// dialog writes nothing and leaves the remembered folder unchanged.
void batch::saveList()
{
    pathEdit::dialogRequest_t request;
    request.mode = 2;
    request.title = tr("Save task list");
    request.start = lastListFolder();
    request.filter = taskListFilter();
    request.confirmOverwrite = true;
    const QString chosen = pathEdit::chooseFile(request);
    if (chosen.isEmpty())
        return;
    // The name returned by taskListFileName, not the raw choice, is the one remembered, written
    // and reported on failure.
    const QString fn = taskListFileName(chosen);
    rememberListFolder(fn);

    QList<batchListTask_t> tasks;
    // Only the name, settings, photo paths in order and both calibration frame paths of each item
    // go into the list.
    for (batchTaskItem* item : taskItems) {
        batchListTask_t task;
        task.name = item->name();
        task.settings = item->settings;
        for (const batchTaskItemCore_t& photo : item->photos)
            task.files.append(photo.path);
        task.darkFramePath = item->darkFramePath;
        task.flatFramePath = item->flatFramePath;
        tasks.append(task);
    }
    // The options are read from the dialog at save time, so the file holds what the controls show
    // now.
    if (!writeTaskListFile(fn, taskListDocument(listOptions(), tasks))) {
        styledMessageBox box(this, styledMessageBox::Error,
                             tr("Cannot write file: %1. You may not have the required permissions.").arg(fn),
                             styledMessageBox::Ok);
        box.exec();
    }
}

// Replaces the current tasks with those of a list file. An empty fn asks for a file first. A given
// fn, as passed by dropped, skips the dialog and leaves the remembered folder unchanged. The file
// is read and its version checked before anything is cleared, so a bad file leaves the current
// tasks in place.
void batch::loadList(QString fn)
{
    if (fn.isEmpty()) {
        QString start = lastListFolder();
        // With no usable remembered folder, the examples folder under Documents is offered if it
        // exists.
        if (start.isEmpty()) {
            const QString examples =
                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Brivalo 3/examples";
            if (QFileInfo(examples).isDir())
                start = examples;
        }
        pathEdit::dialogRequest_t request;
        request.mode = 1;
        request.title = tr("Load task list");
        request.start = start;
        request.filter = taskListFilter();
        fn = pathEdit::chooseFile(request);
        if (fn.isEmpty())
            return;
        rememberListFolder(fn);
    }

    QDomDocument doc;
    bool notRegular = false;
    // notRegular marks a path that is not a regular file and adds that reason line to the message.
    if (!readTaskListDocument(fn, &doc, &notRegular)) {
        styledMessageBox box(this, styledMessageBox::Error,
                             withReasonLine(tr("Error while loading the batch list.") + QStringLiteral("<br><br>") + fn,
                                            notRegular ? QStringLiteral("not a regular file") : QString()),
                             styledMessageBox::Ok);
        box.exec();
        return;
    }
    if (!taskListVersionAccepted(doc)) {
        styledMessageBox box(this, styledMessageBox::Error, tr("Error! Wrong version of the batch list file."),
                             styledMessageBox::Ok);
        box.exec();
        return;
    }

    // Passing true skips the confirmation question. The counters restart at 0 before tasks are
    // added, and firstNewTaskId is later handed to selectAll.
    clearList(true);
    taskCount = 0;
    firstNewTaskId = 0;
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);

    // The list file's own folder goes to readTaskListTask with every task entry.
    const QString listFolder = QFileInfo(fn).absolutePath();
    QStringList missingPhotos;
    QStringList missingPresets;
    // Settings files that exist but cannot be read, each named once.
    QList<unreadableSettings_t> unreadable;
    QSet<QString> named;
    // One checks record is shared by all readTaskListTask calls of this load.
    settingsFileChecks_t checked;
    // Calibration frames that can never be read (a pipe, a folder), each
    // named once; the tasks keep them as the list names them.
    struct unusableFrame_t {
        bool dark;
        QString file;
        QString reason;
    };
    QList<unusableFrame_t> unusableFrames;
    QStringList framedTasks;
    QSet<QString> namedFrames;
    // listed counts every task entry in every Tasks element, loaded or not, for the final "Loaded
    // x of y" line.
    int listed = 0;
    // Each loaded task switches the dialog's updates off and on, which walks every
    // child widget; with the list's own updates off that walk skips its tasks, so a
    // long list no longer loads in time growing with the square of its length.
    if (taskList)
        taskList->setUpdatesEnabled(false);
    // Only the first Brivalobatch element is read. Its Options and Tasks children are handled in
    // document order, so an Options element placed after Tasks is applied after those tasks are
    // added, and unknown children are skipped.
    const QDomElement root = doc.elementsByTagName(QStringLiteral("Brivalobatch")).at(0).toElement();
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.tagName() == QLatin1String("Options")) {
            applyListOptions(readTaskListOptions(child));
            continue;
        }
        if (child.tagName() != QLatin1String("Tasks"))
            continue;
        // Entries are counted first so the progress bar gets its maximum; with several Tasks
        // elements the bar restarts for each.
        int count = 0;
        for (QDomElement t = child.firstChildElement(); !t.isNull(); t = t.nextSiblingElement())
            count++;
        listed += count;
        if (createProgressBar) {
            createProgressBar->setMaximum(count);
            createProgressBar->setValue(0);
            createProgressBar->show();
        }
        for (QDomElement t = child.firstChildElement(); !t.isNull(); t = t.nextSiblingElement()) {
            batchListTask_t task;
            bool missingPreset = false;
            QList<unreadableSettings_t> unreadableHere;
            // A false return drops the task and reports its name among those with missing photos.
            if (!readTaskListTask(t, listFolder, &task, &missingPreset, &unreadableHere, &checked)) {
                missingPhotos.append(task.name);
            } else {
                // A missing preset or an unreadable settings file still loads the task, and its
                // name goes to the preset warning. Each unreadable file is kept once across all
                // tasks, tracked by its name in named.
                if (missingPreset || !unreadableHere.isEmpty())
                    missingPresets.append(task.name);
                for (const unreadableSettings_t& u : unreadableHere) {
                    if (!named.contains(u.file)) {
                        named.insert(u.file);
                        unreadable.append(u);
                    }
                }
                addTasksFinishedSingleLoaded(task.files, task.name, task.settings, task.darkFramePath,
                                             task.flatFramePath);
                // Only the frames the task keeps (a task without RAW or FITS
                // photos takes none) are named.
                const batchTaskItem* added = taskItems.isEmpty() ? nullptr : taskItems.last();
                bool frameNamed = false;
                // Dark is checked first, then flat. A task with either frame unusable is named
                // once in framedTasks, while each frame file enters unusableFrames once however
                // many tasks share it.
                for (const bool dark : {true, false}) {
                    const QString frame = added == nullptr ? QString()
                                          : dark           ? added->darkFramePath
                                                           : added->flatFramePath;
                    const QString reason = calibFrameProblem(frame);
                    if (reason.isEmpty())
                        continue;
                    frameNamed = true;
                    if (!namedFrames.contains(frame)) {
                        namedFrames.insert(frame);
                        unusableFrames.append({dark, frame, reason});
                    }
                }
                if (frameNamed)
                    framedTasks.append(task.name);
            }
            if (createProgressBar)
                createProgressBar->setValue(createProgressBar->value() + 1);
            // Events run after each task, so the progress bar moves during a long load.
            processPendingEvents();
        }
    }

    // Updates come back on before selectAll, so the selection is drawn.
    if (taskList)
        taskList->setUpdatesEnabled(true);
    if (taskList) {
        taskList->selectAll(firstNewTaskId);
        processPendingEvents();
        // The selected items are taken to be the last ones in taskItems, so the first of them is
        // at size minus selected; for example, 12 items with 12 selected signals item 0.
        const int selected = taskList->selectedItems().size();
        if (selected > 0 && taskItems.size() >= selected)
            emit taskListUpdated(taskItems[taskItems.size() - selected]);
    }
    if (createProgressBar)
        createProgressBar->hide();
    setControlsEnabled(true);
    QApplication::restoreOverrideCursor();

    // Takes a copy of the names and HTML-escapes each one, because the message boxes show rich
    // text.
    auto escaped = [](QStringList names) {
        for (QString& name : names)
            name = name.toHtmlEscaped();
        return names;
    };
    if (!missingPresets.isEmpty()) {
        // Each file that cannot be read on a line of its own with the reason.
        QString text = tr("Could not find all presets defined for the following tasks:") +
                       taskNameList(escaped(missingPresets));
        for (int i = 0; i < unreadable.size() && i < 10; i++) {
            const QString line = unreadableSettingsText(unreadable[i].file, unreadable[i].reason);
            text = i == 0 ? withReasonLine(text, line) : text + QStringLiteral("<br>") + line.toHtmlEscaped();
        }
        if (unreadable.size() > 10)
            text += QStringLiteral("<br>...");
        styledMessageBox box(this, styledMessageBox::Warning, text, styledMessageBox::Ok);
        box.exec();
    }
    if (!framedTasks.isEmpty()) {
        // Each frame on a line of its own, its reason on the next.
        QString text = tr("The calibration frames of the following tasks cannot be used:") +
                       taskNameList(escaped(framedTasks));
        for (int i = 0; i < unusableFrames.size() && i < 10; i++) {
            const unusableFrame_t& f = unusableFrames[i];
            text += (i == 0 ? QString() : QStringLiteral("<br>")) +
                    unusableFrameText(f.dark, f.file).toHtmlEscaped() + QStringLiteral("<br>") +
                    f.reason.toHtmlEscaped();
        }
        if (unusableFrames.size() > 10)
            text += QStringLiteral("<br>...");
        styledMessageBox box(this, styledMessageBox::Warning, text, styledMessageBox::Ok);
        box.exec();
    }
    // Example: 20 listed entries with 3 missing gives "Loaded 17 tasks out of 20".
    if (!missingPhotos.isEmpty()) {
        styledMessageBox box(
            this, styledMessageBox::Error,
            tr("The following tasks were not loaded because the input photos were not found:") +
                taskNameList(escaped(missingPhotos)) +
                tr("Loaded %1 tasks out of %2.").arg(listed - missingPhotos.size()).arg(listed),
            styledMessageBox::Ok);
        box.exec();
    }
    // The thumbnail worker was stopped by clearList and starts again for the new tasks.
    startThumbsWorker();
}

void batch::loadList()
{
    loadList(QString());
}

// Removes every task. loadList passes true to skip the question; the plain slot asks first, and
// any answer but Yes leaves the list untouched.
void batch::clearList(bool loadList)
{
    if (!loadList) {
        styledMessageBox box(parentWidget(), styledMessageBox::Confirmation,
                             tr("Do you really want to delete all tasks?"), styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
    }

    // The worker may still hold items: wait until it has ended.
    stopThumbs = true;
    // Polls every 100 ms, running events, until thumbsWorker is null. After 100 polls, about 10 s,
    // one log line is written, but the wait has no limit.
    for (int i = 1; thumbsWorker != nullptr; i++) {
        QThread::msleep(100);
        processPendingEvents();
        if (i == 100)
            logMessage("batch::clearList: the thumbnail worker is still running, waiting\n");
    }
    // The stop request is withdrawn only after the worker has ended.
    stopThumbs = false;

    if (taskList)
        taskList->setUpdatesEnabled(false);
    // Items are taken from the back, detached from taskList and then deleted, with updates off so
    // the list does not repaint for each item.
    while (!taskItems.isEmpty()) {
        batchTaskItem* item = taskItems.takeLast();
        if (taskList)
            taskList->takeItem(item);
        delete item;
    }
    if (taskList)
        taskList->setUpdatesEnabled(true);
    setControlsEnabled(true);
}

void batch::clearList()
{
    clearList(false);
}

// A single folder makes tasks from that folder, and a single file with suffix "bvtx" loads as a
// list. Anything else, such as several items or one other file, goes to createList as files. The
// suffix test is case-sensitive, so "LIST.BVTX" takes the createList path.
void batch::dropped(QStringList list)
{
    if (list.size() == 1 && QFileInfo(list.first()).isDir())
        createList(list.first(), QStringList());
    else if (list.size() == 1 && QFileInfo(list.first()).suffix() == QLatin1String("bvtx"))
        loadList(list.first());
    else
        createList(QString(), list);
}

QString batch::getPresetPath(QString name)
{
    return presetPathForName(name);
}
