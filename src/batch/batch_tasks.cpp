// The batch dialog's automatic task creation (the "Auto create tasks" dialog,
// the walk over the files, one task item per group) and its task thumbnails
// (a walk on a thread of its own over the tasks' ids and photos).
#include "batch/batch.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "batch/batchtaskitem.h"
#include "batch/listcontainer.h"
#include "batch/taskcreator.h"
#include "batch/thumbsworker.h"
#include "core/project.h"
#include "widgets/pathedit.h"
#include "widgets/smallwidgets.h"

namespace {

// The height thumbnails are made at: 120 device pixels a point of the slider.
int thumbRenderHeight(const QWidget* w)
{
    // For example a device pixel ratio of 2 gives 240, and 1.25 gives 150 after truncation.
    return int(120 * w->devicePixelRatioF());
}

// Copies the task id and, photo by photo, the path and raw image count into parallel lists at
// matching positions.
thumbTask_t thumbTaskOf(const batchTaskItem* item)
{
    thumbTask_t t;
    t.taskId = item->id;
    for (const batchTaskItemCore_t& p : item->photos) {
        t.paths << p.path;
        t.imageCounts << p.rawImageCount;
    }
    return t;
}

} // namespace

// ---------------------------------------------------------------- task creation

void batch::createList(QString dir, QStringList fileList)
{
    logMessage("createList: %s, %d files\n", dir.toLocal8Bit().constData(), int(fileList.size()));
    // Only one creation runs at a time; while tasksWorker is set, further calls just log and
    // return.
    if (tasksWorker != nullptr)
        return;
    // The dialog is made once and reused; if it is cancelled, nothing changes.
    if (autoCreateDialog == nullptr)
        autoCreateDialog = new taskCreator(this);
    QString folder;
    QStringList files;
    if (!autoCreateDialog->ask(this, dir, fileList, &folder, &files))
        return;
    // With saving to the input folder checked, both the output path and the browse start follow
    // the chosen folder.
    if (saveToInputDir != nullptr && saveToInputDir->isChecked() && saveToEdit != nullptr) {
        saveToEdit->checkPath(folder, false, false);
        saveToEdit->browseStartFolder = folder;
    }
    // The first id this run will hand out, used by addTasksFinished to select the new tasks.
    firstNewTaskId = taskCount;

    auto* worker = new addTasksWorker();
    worker->project = project;
    worker->options = autoCreateDialog->groupingOptions(generateThumbsBox->isChecked());
    worker->fileList = files;
    // Assigned before createTasks runs, so any reentrant call returns early.
    tasksWorker = worker;
    createProgressBar->setMaximum(files.size());
    createProgressBar->setValue(0);
    createProgressBar->show();
    createBreakButton->show();
    setControlsEnabled(false);
    // Controls stay disabled under a wait cursor until addTasksFinished restores both.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    connect(worker, &addTasksWorker::finishedSingle, this,
            QOverload<QList<batchTaskItemCore_t>&>::of(&batch::addTasksFinishedSingle));
    connect(worker, &addTasksWorker::finished, this, &batch::addTasksFinished);
    worker->createTasks();
}

void batch::createList(QString dir)
{
    createList(dir, QStringList());
}

void batch::createList()
{
    createList(QString(), QStringList());
}

void batch::createListIfEmpty()
{
    if (taskItems.isEmpty())
        createList();
}

void batch::addTasksFinished()
{
    taskList->selectAll(firstNewTaskId);
    QCoreApplication::processEvents();
    const int selected = selectedTasks().size();
    if (selected > 0)
        emit taskListUpdated(taskItems[taskItems.size() - selected]);
    startThumbsWorker();
    // finished() of the worker is being emitted: it goes once that is over.
    if (tasksWorker != nullptr)
        tasksWorker->deleteLater();
    tasksWorker = nullptr;
    setControlsEnabled(true);
    createProgressBar->hide();
    createBreakButton->hide();
    QApplication::restoreOverrideCursor();
}

// Turns one finished group into a task under listMutex. It takes the current controls through
// applySettings(item) and is inserted at i, or appended when i is out of range such as -1.
void batch::addTasksFinishedSingle(QList<batchTaskItemCore_t>& coreList, int i)
{
    QMutexLocker lock(&listMutex);
    setUpdatesEnabled(false);
    QString prefix;
    if (autoCreateDialog != nullptr && autoCreateDialog->ordinalPrefix->isChecked())
        prefix = QStringLiteral("%1_").arg(taskCount, 4, 10, QLatin1Char('0'));
    auto* item = new batchTaskItem(this, taskCount, coreList, prefix, QString(), 0, thumbSizeSlider->value());
    applySettings(item);
    if (i < 0 || i > taskItems.size()) {
        taskItems.append(item);
        taskList->addItem(item);
    } else {
        taskItems.insert(i, item);
        taskList->insertItem(i, item);
    }
    connectTask(item);
    // A walk that runs reaches the new task too.
    if (thumbs != nullptr)
        thumbs->tasks.append(thumbTaskOf(item));
    // Advancing the counter gives each task a distinct id and prefix.
    ++taskCount;
    createProgressBar->setValue(createProgressBar->value() + coreList.size());
    setUpdatesEnabled(true);
    // Released before processEvents so handlers that run during it can take the mutex.
    lock.unlock();
    QCoreApplication::processEvents();
}

void batch::addTasksFinishedSingle(QList<batchTaskItemCore_t>& coreList)
{
    addTasksFinishedSingle(coreList, -1);
}

void batch::breakAddTasks()
{
    if (tasksWorker != nullptr)
        tasksWorker->stopRequested = true;
}

// ---------------------------------------------------------------- thumbnails

void batch::startThumbsWorker()
{
    // Does nothing while thumbnails are off or a walk is running. The runner is made once and
    // reused.
    if (!generateThumbsBox->isChecked() || (thumbs != nullptr && thumbs->running()))
        return;
    if (thumbs == nullptr) {
        thumbs = new thumbsRunner();
        thumbs->stopFlag = &stopThumbs;
        connect(thumbs, &thumbsRunner::delivered, this,
                [this](int taskId, int label, int photo, QImage* thumb, bool success) {
                    for (batchTaskItem* item : taskItems) {
                        if (item->id == taskId) {
                            item->thumbnailsGenerated = true;
                            generateThumbsFinishedSingle(label, photo, item, thumb, success);
                            return;
                        }
                    }
                    // An image for a task that no longer exists is freed here.
                    delete thumb;
                });
        connect(thumbs, &thumbsRunner::walkFinished, this, &batch::generateThumbsFinished);
    }
    thumbs->daemon = project != nullptr ? project->exiftool : nullptr;
    thumbs->renderHeight = thumbRenderHeight(this);
    QList<thumbTask_t> list;
    for (const batchTaskItem* item : taskItems)
        list << thumbTaskOf(item);
    // Every task is listed, and those already holding thumbnails are marked visited.
    thumbs->tasks.setTasks(list);
    for (const batchTaskItem* item : taskItems)
        if (item->thumbnailsGenerated)
            thumbs->tasks.markVisited(item->id);
    thumbs->start();
    thumbsWorker = thumbs->currentWorker();
}

void batch::pauseThumbs()
{
    // The runner reads this flag through the pointer it was given.
    stopThumbs = true;
    if (thumbs != nullptr)
        thumbs->pause();
    thumbsWorker = nullptr;
}

void batch::generateThumbsFinished()
{
    thumbsWorker = nullptr;
}

void batch::generateThumbsFinishedSingle(int tid, int iid, batchTaskItem* ti, QImage* thumb, bool success)
{
    const int H = thumbRenderHeight(this);
    const int d = thumbSizeSlider->value();
    if (ti != nullptr) {
        if (thumb != nullptr && success && thumb->width() > 0 && thumb->height() > 0)
            ti->setThumbnail(tid, iid, thumb, H, d);
        else
            ti->setThumbnail(tid, iid, nullptr, H, d);
    }
    // The image is deleted here after setThumbnail in every case, including failure.
    delete thumb;
}

// Resizes every task's thumbnails, then scrolls so the first selected task stays visible with
// 50-pixel margins.
void batch::thumbSizeChange()
{
    for (batchTaskItem* item : taskItems)
        item->setThumbnailHeight(thumbSizeSlider->value());
    const QList<batchTaskItem*> selected = selectedTasks();
    if (!selected.isEmpty())
        taskScrollArea->ensureWidgetVisible(selected.first(), 50, 50);
}
