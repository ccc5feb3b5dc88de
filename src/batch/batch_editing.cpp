// Editing the batch task list by hand: adding a task of chosen photos,
// duplicating, splitting, combining, removing and moving tasks, and the dark
// and flat frames of the selected tasks.
#include "batch/batch.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QStyle>
#include <QThread>

#include "app/filetypes.h"
#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "batch/batchtaskitem.h"
#include "batch/listcontainer.h"
#include "batch/taskgrouping.h"
#include "batch/taskrenamer.h"
#include "core/project.h"
#include "formats/raw.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"

namespace {

// Test hook read by chooseFiles: while it holds a function, no file dialog opens and its list is
// returned as the choice. Because it lives at file scope, it covers every dialog instance, and
// assigning an empty function brings the dialogs back.
std::function<QStringList(bool several, const QString& caption)> fileChooserForTests;

// Returns the chosen paths, or an empty list when the dialog is cancelled, in both the single and
// the multiple mode. The test chooser gets only the mode and caption, so the start folder and
// filter do not apply to it. Dialog options come from globalOptions, and are 0 when none exist.
QStringList chooseFiles(bool several, const QString& caption, const QString& start, const QString& filter)
{
    if (fileChooserForTests)
        return fileChooserForTests(several, caption);
    const auto options = QFileDialog::Options(globalOptions != nullptr ? globalOptions->fileDialogOptions : 0);
    if (several)
        return QFileDialog::getOpenFileNames(nullptr, caption, start, filter, nullptr, options);
    const QString one = QFileDialog::getOpenFileName(nullptr, caption, start, filter, nullptr, options);
    return one.isEmpty() ? QStringList() : QStringList{one};
}

// Lets queued events such as repaints and signals run, while mouse and keyboard input stays
// queued, so the user cannot start another edit halfway through this one.
void processWithoutInput()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

void batch::setFileChooserForTests(std::function<QStringList(bool several, const QString& caption)> chooser)
{
    fileChooserForTests = std::move(chooser);
}

// Parented to the main window when there is one, else to the dialog; exec blocks until Ok is
// pressed.
void batch::errorBox(const QString& text)
{
    styledMessageBox box(parentWidget() != nullptr ? parentWidget() : static_cast<QWidget*>(this), styledMessageBox::Error, text,
                         styledMessageBox::Ok);
    box.exec();
}

// Waits for the thumbnail walk to let go of the task list.
void batch::pauseThumbsForEditing()
{
    pauseThumbs();
    // Polls every 100 ms, at most 100 times (10 s), until thumbsWorker is nullptr. The loop never
    // clears it itself; the events it lets through in between do. After the limit it returns
    // whether or not the worker is gone.
    for (int i = 0; i < 100 && thumbsWorker != nullptr; ++i) {
        QThread::msleep(100);
        processWithoutInput();
    }
}

batchTaskItem* batch::insertSelectedItem(const QList<batchTaskItemCore_t>& photos, int position)
{
    // The id is the current taskCount, which is bumped right after, so ids are never handed out
    // twice even after removals. Only the photos are passed in; the settings are set by
    // applySettings(item) before the item is listed.
    auto* item = new batchTaskItem(this, taskCount, photos, QString(), QString(), 0, thumbSizeSlider->value());
    ++taskCount;
    applySettings(item);
    // Clamped, so -1 means the top and any index past the end means the bottom.
    position = qBound(0, position, int(taskItems.size()));
    taskItems.insert(position, item);
    taskList->insertItem(position, item);
    connectTask(item);
    // The selection is a dynamic property that the stylesheet matches on. Unpolish and polish make
    // the style read it again, because Qt does not restyle a widget when only its property
    // changes.
    item->setProperty("imageItemSelected", true);
    item->resizeEvent(nullptr);
    item->style()->unpolish(item);
    item->style()->polish(item);
    return item;
}

void batch::removeTaskItem(batchTaskItem* item)
{
    // Taken out of both the list and the list widget before deletion, so neither keeps a dangling
    // pointer. Callers must not touch the item afterwards.
    taskItems.removeAll(item);
    taskList->takeItem(item);
    delete item;
}

batchTaskItem* batch::taskById(int id) const
{
    // Linear search. It returns nullptr when the id is gone, for example when its task was removed
    // in the meantime.
    for (batchTaskItem* item : taskItems)
        if (item->id == id)
            return item;
    return nullptr;
}

// Two modes. With an empty list, the user picks files and a new task is appended at the bottom.
// With a given list, the files are only checked and true is returned without adding anything;
// combineSelected relies on this. False means the dialog was cancelled or a check failed, in which
// case an error box has been shown.
bool batch::addCustomTask(QStringList forcedFnList)
{
    QStringList files = forcedFnList;
    if (forcedFnList.isEmpty()) {
        QSettings st(settingsFilePath(), QSettings::IniFormat);
        QString start = st.value(QStringLiteral("Batch/CreateTask_LastDir")).toString();
        // Start folder: the one remembered last. If that is unset or deleted, an examples folder
        // under Documents is used. If that is missing too, the start is empty and the dialog picks
        // its own.
        if (start.isEmpty() || !dirExists(start)) {
            start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Brivalo 3/examples";
            if (!dirExists(start))
                start.clear();
        }
        const QString filter =
            tr("All supported formats")
            + " (*.jpg *.jpeg *.heic *.heif *.hevc *.avif *avifs *.jfif *.j2k *jp2 *.tif *.tiff *.exr *.hdr *.bmp "
              "*.png *.fit *.fits *.fts *.3fr *.raw *.rw2 *.crw *.cr2 *.cr3 *.mrw *.nef *.orf *.gpr *.dng *.pef "
              "*.arw *.dcr *.kdc *.srf *.sr2 *.raf *.mdc *.erf *.x3f *.dcs *.rwl *.nrw *.srw)";
        files = chooseFiles(true, tr("Add task"), start, filter);
        if (files.isEmpty())
            return false;
        // Only the folder of the first chosen file is remembered, and only in the interactive
        // mode.
        const QString last = getDirFromPath(files.first());
        updateSettingsFile([&last](QSettings& settings) { settings.setValue(QStringLiteral("Batch/CreateTask_LastDir"), last); });
    }

    QList<batchTaskItemCore_t> records;
    int prevW = 0;
    int prevH = 0;
    // Size tolerance in percent; without global options it is 0, meaning the sizes must match
    // exactly.
    const int allowance = globalOptions != nullptr ? globalOptions->misc.allowedSizeDifference : 0;
    for (int k = 0; k < files.size(); ++k) {
        const QString& file = files[k];
        const int type = getFileType(file, false);
        if (type == FILETYPE_UNKNOWN) {
            errorBox(tr("Unsupported file format: %1.").arg(file));
            return false;
        }
        // An HDR or EXR file is refused as soon as the list holds two or more files, whatever
        // their types; on its own it is accepted.
        if ((type == FILETYPE_HDR || type == FILETYPE_EXR) && files.size() >= 2) {
            errorBox(tr("One task cannot contain more than one HDR image."));
            return false;
        }
        QList<exiftoolInfo_t> infos;
        QList<bool> read;
        queryPhotoMetadata(project != nullptr ? project->exiftool : nullptr,
                           {QFileInfo(splitFileNameAndShot(file)).absoluteFilePath()}, &infos, &read);
        batchTaskItemCore_t r;
        r.path = file;
        if (!infos.isEmpty())
            r.metadata = infos.first();
        // The size check only applies to photos whose metadata was read. An unreadable photo
        // neither gets checked nor updates prevW and prevH, so the next photo is compared with the
        // last readable one.
        if (!read.isEmpty() && read.first()) {
            const int w = r.metadata.imageWidth;
            const int h = r.metadata.imageHeight;
            // Each photo is compared with the previous readable photo, not the first one, using a
            // tolerance taken from its own size. Example: allowance 5 and w 4000 give 4000*5/100 =
            // 200; a prevW of 4150 (difference 150) passes, while 4250 (difference 250) is
            // refused.
            if (k > 0) {
                bool refused;
                if (allowance > 0)
                    refused = std::abs(prevW - w) > w * allowance / 100 || std::abs(prevH - h) > h * allowance / 100;
                else
                    refused = prevW != w || prevH != h;
                if (refused) {
                    if (allowance > 0)
                        errorBox(tr("The input photos must be of similar size. Allowed difference is %1%. You can "
                                    "change the allowance in the Program Options. The allowance is valid for full "
                                    "resolution photos of the following formats: %2.")
                                     .arg(allowance)
                                     .arg(QStringLiteral("JPEG, JPEG2000, TIFF, PNG, BMP")));
                    else
                        errorBox(tr("Wrong image dimensions. All photos must be the same size.") + "\n\n"
                                 + tr("You can define the size difference allowance in the Program Options.") + " "
                                 + tr("The allowance is valid only when the photos are loaded at full resolution."));
                    return false;
                }
            }
            prevW = w;
            prevH = h;
        }
        // A raw file counts its sub-images, but never fewer than 1; every other type counts as 1.
        r.rawImageCount =
            type == FILETYPE_RAW ? std::max(1, rawSubImages(nullptr, splitFileNameAndShot(file))) : 1;
        records << r;
    }
    // A given list: checks only, nothing is added.
    if (!forcedFnList.isEmpty())
        return true;
    // The task is selected using the taskCount from before the add.
    const int I = taskCount;
    addTasksFinishedSingle(records, -1);
    startThumbsWorker();
    taskList->selectItem(I);
    processWithoutInput();
    if (!taskItems.isEmpty())
        emit taskListUpdated(taskItems.last());
    return true;
}

void batch::addCustomTask_doIt(QList<batchTaskItemCore_t>& core, int i)
{
    const int I = taskCount;
    addTasksFinishedSingle(core, i);
    startThumbsWorker();
    taskList->selectItem(I);
    processWithoutInput();
    // Only an add at the bottom (-1) announces the task, just as addCustomTask does.
    if (i == -1 && !taskItems.isEmpty())
        emit taskListUpdated(taskItems.last());
}

void batch::addCustomTask()
{
    addCustomTask(QStringList());
}

void batch::duplicateThis(int id)
{
    pauseThumbsForEditing();
    if (batchTaskItem* source = taskById(id))
        insertSelectedItem(source->photos, int(taskItems.indexOf(source)));
    startThumbsWorker();
    setControlsEnabled(true);
}

void batch::splitThis(int id)
{
    pauseThumbsForEditing();
    batchTaskItem* item = taskById(id);
    if (item == nullptr) {
        startThumbsWorker();
        return;
    }
    if (item->photos.size() < 2)
        return;
    const int j = int(taskItems.indexOf(item));
    // Each insert at index j lands above the one before, so the new tasks come out in reverse
    // photo order: photos A, B, C give the tasks C, B, A, followed by the removal of the original.
    for (const batchTaskItemCore_t& photo : item->photos)
        insertSelectedItem({photo}, j);
    removeTaskItem(item);
    startThumbsWorker();
    setControlsEnabled(true);
}

void batch::splitSelected()
{
    // The loop walks a snapshot, because inserting and removing change taskItems while it runs.
    const QList<batchTaskItem*> copy = taskItems;
    const QList<batchTaskItem*> selected = selectedTasks();
    pauseThumbsForEditing();
    for (int j = 0; j < copy.size(); ++j) {
        batchTaskItem* item = copy[j];
        if (!selected.contains(item) || item->photos.size() < 2)
            continue;
        for (const batchTaskItemCore_t& photo : item->photos)
            insertSelectedItem({photo}, j);
        removeTaskItem(item);
    }
    startThumbsWorker();
    setControlsEnabled(true);
}

void batch::combineSelected()
{
    pauseThumbsForEditing();
    const QList<batchTaskItem*> S = selectedTasks();
    if (S.size() < 2)
        return;
    const int g = int(taskItems.indexOf(S.first()));
    QList<batchTaskItemCore_t> records;
    QStringList paths;
    for (batchTaskItem* item : S)
        for (const batchTaskItemCore_t& p : item->photos) {
            records << p;
            paths << p.path;
        }
    // The merged paths go through the same checks as "Add task" (format, a single HDR, similar
    // sizes) without adding anything. A failure shows its error box and leaves the selected tasks
    // untouched.
    if (!addCustomTask(paths))
        return;
    if (paths.size() > 200) {
        errorBox(tr("Too many images!"));
        return;
    }
    const int I = taskCount;
    // The combined task takes the place of the first selected task; the originals are removed only
    // after it exists.
    addTasksFinishedSingle(records, g);
    startThumbsWorker();
    taskList->selectItem(I);
    processWithoutInput();
    for (batchTaskItem* item : S)
        removeTaskItem(item);
    startThumbsWorker();
    setControlsEnabled(true);
}

bool batch::confirmRemoval()
{
    styledMessageBox box(parentWidget() != nullptr ? parentWidget() : static_cast<QWidget*>(this), styledMessageBox::Confirmation,
                         tr("Do you really want to remove the selected tasks?"),
                         styledMessageBox::Yes | styledMessageBox::No);
    // Only Yes confirms; closing the box counts as No.
    return box.exec() == styledMessageBox::Yes;
}

void batch::removeThis(int id)
{
    // The question comes before pausing the thumbnails, so answering No leaves the worker running.
    if (!confirmRemoval())
        return;
    pauseThumbsForEditing();
    if (batchTaskItem* item = taskById(id))
        removeTaskItem(item);
    startThumbsWorker();
    setControlsEnabled(true);
}

void batch::removeSelected()
{
    if (!confirmRemoval())
        return;
    pauseThumbsForEditing();
    for (batchTaskItem* item : selectedTasks())
        removeTaskItem(item);
    startThumbsWorker();
    setControlsEnabled(true);
}

void batch::moveTask(batchTaskItem* item, int index)
{
    taskItems.removeAll(item);
    taskList->takeItem(item);
    // The clamp happens after the item is taken out, so index counts positions without it.
    // Example: with 5 tasks, index 4 is clamped against 4 remaining and appends, making it the
    // last.
    index = qBound(0, index, int(taskItems.size()));
    taskItems.insert(index, item);
    taskList->insertItem(index, item);
}

void batch::move(int id, int mode)
{
    pauseThumbsForEditing();
    batchTaskItem* item = taskById(id);
    if (item != nullptr) {
        const int j = int(taskItems.indexOf(item));
        const int n = int(taskItems.size());
        // A task already at the edge it is moving toward stays where it is, but thumbnails restart
        // and controls are enabled either way.
        if (mode == 1 && j > 0)
            moveTask(item, 0);
        else if (mode == 2 && j < n - 1)
            moveTask(item, n - 1);
        else if (mode == 3 && j > 0)
            moveTask(item, j - 1);
        else if (mode == 4 && j < n - 1)
            moveTask(item, j + 1);
    }
    startThumbsWorker();
    setControlsEnabled(true);
    if (item != nullptr)
        taskScrollArea->ensureWidgetVisible(item, 0, 100);
}

void batch::moveSelected(int mode)
{
    pauseThumbsForEditing();
    const QList<batchTaskItem*> copy = taskItems;
    const QList<batchTaskItem*> selected = selectedTasks();
    const int n = int(copy.size());
    batchTaskItem* last = nullptr;
    // Top and up walk the snapshot from the top, bottom and down from the bottom, with positions
    // taken from the snapshot. Example, up: [A, B, C] with B and C selected gives [B, A, C] and
    // then [B, C, A], so the block rises by one.
    if (mode == 1 || mode == 3) {
        for (int p = 0; p < n; ++p) {
            if (!selected.contains(copy[p]))
                continue;
            last = copy[p];
            if (p > 0)
                moveTask(copy[p], mode == 1 ? 0 : p - 1);
        }
    } else if (mode == 2 || mode == 4) {
        for (int p = n - 1; p >= 0; --p) {
            if (!selected.contains(copy[p]))
                continue;
            last = copy[p];
            if (p < n - 1)
                moveTask(copy[p], mode == 2 ? n - 1 : p + 1);
        }
    }
    startThumbsWorker();
    setControlsEnabled(true);
    // Scrolls to the selected task handled last: for top and up it is the lowest one, for bottom
    // and down the highest.
    if (last != nullptr)
        taskScrollArea->ensureWidgetVisible(last, 0, 100);
}

void batch::moveTop()
{
    moveSelected(1);
}

void batch::moveBottom()
{
    moveSelected(2);
}

void batch::moveUp()
{
    moveSelected(3);
}

void batch::moveDown()
{
    moveSelected(4);
}

void batch::assignFrame(bool dark)
{
    const QList<batchTaskItem*> selected = selectedTasks();
    QString start;
    int T = -1;
    // The start folder and the type come from the first selected task that holds any raw or FITS
    // photo. Both are read from that task's first photo, which need not be the photo that matched.
    for (batchTaskItem* item : selected) {
        for (const batchTaskItemCore_t& p : item->photos) {
            const int type = getFileType(p.path, false);
            if (type == FILETYPE_RAW || type == FILETYPE_FITS) {
                start = getDirFromPath(item->photos.first().path);
                T = getFileType(item->photos.first().path, false);
                break;
            }
        }
        if (T != -1 || !start.isEmpty())
            break;
    }
    // A FITS source narrows the filter to TIFF and FITS. Otherwise, including when no task matched
    // and T stays -1, raw formats are offered as well.
    const QString filter = T == FILETYPE_FITS
                               ? QStringLiteral(" (*.tif *.tiff *.fit *.fts *.fits)")
                               : QStringLiteral(" (*.tif *.tiff *.fit *.fts *.fits *.pgm *.3fr *.raw *.rw2 *.crw *.cr2 "
                                                "*.cr3 *.mrw *.nef *.orf *.gpr *.dng *.pef *.arw *.dcr *.kdc *.srf "
                                                "*.sr2 *.raf *.mdc *.erf *.x3f *.dcs *.rwl *.nrw *.srw)");
    const QStringList chosen = chooseFiles(
        false, dark ? tr("Set dark frame for selected") : tr("Set flat frame for selected"), start, filter);
    // A cancelled dialog clears the frame of the selected tasks.
    const QString path = chosen.value(0);
    // Every selected task gets the same path.
    for (batchTaskItem* item : selected) {
        if (dark)
            item->setDarkFrame(path);
        else
            item->setFlatFrame(path);
    }
}

void batch::assignDarkFrame()
{
    assignFrame(true);
}

void batch::assignFlatFrame()
{
    assignFrame(false);
}

void batch::renameTasks()
{
    // The rename dialog is made once and reused on later calls.
    if (renameDialog == nullptr)
        renameDialog = new taskRenamer(this);
    const QList<batchTaskItem*> selected = selectedTasks();
    (selected.size() < 2 ? renameDialog->allRadio : renameDialog->selectedRadio)->setChecked(true);
    QSettings st(settingsFilePath(), QSettings::IniFormat);
    QString pattern = st.value(QStringLiteral("Batch/RenameTasks/NamePattern")).toString();
    // An empty stored pattern is replaced by the default pattern, which is written back before the
    // dialog opens.
    if (pattern.isEmpty()) {
        pattern = taskRenamer::defaultPattern();
        updateSettingsFile([&pattern](QSettings& settings) {
            settings.setValue(QStringLiteral("Batch/RenameTasks/NamePattern"), pattern);
        });
    }
    renameDialog->patternEdit->setText(pattern);
    renameDialog->setDefault();
    if (renameDialog->run() != QDialog::Accepted)
        return;
    // "Selected" renames the selection in list order; otherwise every task in the list is renamed.
    const QList<batchTaskItem*> targets = renameDialog->selectedRadio->isChecked() ? selected : taskItems;
    const int n = int(targets.size());
    const int B = renameDialog->startNumber->value();
    pattern = renameDialog->patternEdit->text();
    if (pattern.trimmed().isEmpty())
        pattern = taskRenamer::defaultPattern();
    updateSettingsFile([&pattern](QSettings& settings) {
        settings.setValue(QStringLiteral("Batch/RenameTasks/NamePattern"), pattern);
    });
    // %2I grows to three digits when the start number plus the count passes 99. Example: start 1
    // with 50 tasks gives 51, so "01" to "50"; start 90 with 20 tasks gives 110, so "090" to
    // "109".
    const int width2 = B + n > 99 ? 3 : 2;
    for (int k = 0; k < n; ++k) {
        const int number = B + k;
        auto expand = [&](const QString& p) {
            QString name = targets[k]->makeTaskName(p);
            name.replace(QLatin1String("%X"), targets[k]->name());
            name.replace(QLatin1String("%I"), QString::number(number));
            name.replace(QLatin1String("%2I"), QStringLiteral("%1").arg(number, width2, 10, QLatin1Char('0')));
            for (int w = 3; w <= 6; ++w)
                name.replace(QStringLiteral("%%1I").arg(w), QStringLiteral("%1").arg(number, w, 10, QLatin1Char('0')));
            return name;
        };
        QString name = expand(pattern);
        // A pattern that comes out blank for this task (its placeholders
        // empty): the default pattern's name, never a blank one.
        if (name.trimmed().isEmpty())
            name = expand(taskRenamer::defaultPattern());
        targets[k]->setName(name);
    }
}
