/*
 * Makes task thumbnails off the GUI thread. thumbsRunner owns a mutex-guarded thumbTaskList, and
 * start() moves a new getThumbsWorker onto a new QThread. The worker takes unvisited tasks one at
 * a time and emits one finishedSingle per image, queued to the runner, which drops any thumbnail
 * whose task has left the list. finished quits the thread directly and is queued to
 * workerFinished(), which waits for the thread and frees both. pause() raises the stop flag and
 * pumps events until that cleanup has run.
 */
#include "batch/thumbsworker.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMutexLocker>
#include <QThread>

#include "app/filetypes.h"
#include "app/log.h"
#include "formats/imageloader.h"
#include "formats/raw.h"

namespace {

// One reader for all workers: generateThumbs() copies it once at its start, so a change made
// during a walk counts from the next walk.
getThumbsWorker::reader_t& readerOverride()
{
    static getThumbsWorker::reader_t reader;
    return reader;
}

} // namespace

// --- the task list ----------------------------------------------------------

void thumbTaskList::setTasks(const QList<thumbTask_t>& tasks)
{
    QMutexLocker lock(&mutex);
    // The list is rebuilt in the new order. Each task keeps the visited mark of an old entry with
    // the same id, and a new id starts unvisited, so a walk does not redo thumbnails already made.
    QList<entry_t> next;
    for (const thumbTask_t& t : tasks) {
        entry_t e;
        e.task = t;
        for (const entry_t& old : entries)
            if (old.task.taskId == t.taskId)
                e.visited = old.visited;
        next.append(e);
    }
    entries = next;
}

void thumbTaskList::append(const thumbTask_t& task)
{
    QMutexLocker lock(&mutex);
    entries.append({task, false});
}

void thumbTaskList::remove(int taskId)
{
    QMutexLocker lock(&mutex);
    // Walks backwards so removeAt() does not skip the entry after a removed one; every entry with
    // the id goes.
    for (int i = entries.size() - 1; i >= 0; --i)
        if (entries.at(i).task.taskId == taskId)
            entries.removeAt(i);
}

bool thumbTaskList::contains(int taskId) const
{
    QMutexLocker lock(&mutex);
    for (const entry_t& e : entries)
        if (e.task.taskId == taskId)
            return true;
    return false;
}

bool thumbTaskList::visited(int taskId) const
{
    QMutexLocker lock(&mutex);
    for (const entry_t& e : entries)
        if (e.task.taskId == taskId)
            return e.visited;
    return false;
}

void thumbTaskList::markVisited(int taskId)
{
    QMutexLocker lock(&mutex);
    for (entry_t& e : entries)
        if (e.task.taskId == taskId)
            e.visited = true;
}

bool thumbTaskList::takeNext(thumbTask_t* task)
{
    QMutexLocker lock(&mutex);
    for (entry_t& e : entries) {
        if (!e.visited) {
            // Marked before the lock is released, so no later call takes the same task again.
            e.visited = true;
            *task = e.task;
            return true;
        }
    }
    return false;
}

int thumbTaskList::size() const
{
    QMutexLocker lock(&mutex);
    return entries.size();
}

// --- the worker -------------------------------------------------------------

getThumbsWorker::getThumbsWorker(thumbTaskList* tasks, const std::atomic<bool>* stop, exiftoolDaemon* daemon,
                                 int renderHeight)
    : tasks(tasks), stop(stop), daemon(daemon), renderHeight(renderHeight)
{
}

void getThumbsWorker::setReaderForTests(reader_t reader)
{
    readerOverride() = std::move(reader);
}

void getThumbsWorker::generateThumbs()
{
    imageLoader loader(daemon);
    const reader_t reader = readerOverride();
    // Always returns a new QImage that the signal's receiver owns, also on failure. The reader may
    // replace the image through its QImage** argument, hence the null check before scaling.
    auto thumbnail = [&](const QString& path, int type, int shot, bool* ok) {
        QImage* image = new QImage();
        // A pipe or device named in a task would hold the worker, and the
        // dialog that waits for it, until someone writes to it.
        *ok = regularFileOrMissing(path)
              && (reader ? reader(path, type, &image, renderHeight, shot)
                         : getThumbFromRAW(&loader, path, type, &image, renderHeight, shot));
        // Embedded RAW previews come at their own size: only the label's
        // size travels to the GUI thread.
        if (*ok && image != nullptr && image->height() > renderHeight)
            *image = image->scaledToHeight(renderHeight, Qt::SmoothTransformation);
        return image;
    };

    thumbTask_t task;
    bool stopped = false;
    while (!stopped && tasks->takeNext(&task)) {
        // Numbers the images across the whole task: with counts {3, 1}, photo 0 gives labels 0 to
        // 2 and photo 1 gives label 3.
        int label = 0;
        for (int photo = 0; photo < task.paths.size(); ++photo) {
            const QString& path = task.paths.at(photo);
            const int type = getFileType(path, false);
            // A missing count, or one below 1, reads as one image.
            const int images = std::max(1, task.imageCounts.value(photo, 1));
            for (int k = 1; k <= images; ++k) {
                bool ok = false;
                QImage* image = thumbnail(path, type, k, &ok);
                emit finishedSingle(task.taskId, label + k - 1, photo, image, ok);
            }
            label += images;
            QCoreApplication::processEvents();
            // The flag is looked at only after all images of a photo are done, so a stop waits for
            // the current photo.
            if (stop->load()) {
                QCoreApplication::processEvents();
                stopped = true;
                break;
            }
        }
    }
    // Emitted both on a stop and when no task is left; the direct connection to quit ends the
    // thread's loop.
    emit finished();
    QCoreApplication::processEvents();
}

// --- the runner -------------------------------------------------------------

thumbsRunner::thumbsRunner(QObject* parent) : QObject(parent) {}

thumbsRunner::~thumbsRunner()
{
    // Stops a running walk at its next photo; the thread is waited for before the worker is
    // deleted.
    stopFlag->store(true);
    if (thread != nullptr) {
        thread->quit();
        thread->wait();
        delete thread;
    }
    delete worker;
}

void thumbsRunner::start()
{
    // At most one walk at a time; a start during a walk does nothing.
    if (worker != nullptr)
        return;
    stopFlag->store(false);
    thread = new QThread();
    worker = new getThumbsWorker(&tasks, stopFlag, daemon, renderHeight);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &getThumbsWorker::generateThumbs);
    // Direct, so quit is called on the worker thread as finished is emitted and needs no event
    // from the GUI thread.
    connect(worker, &getThumbsWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(worker, &getThumbsWorker::finishedSingle, this, &thumbsRunner::deliver, Qt::QueuedConnection);
    connect(worker, &getThumbsWorker::finished, this, &thumbsRunner::workerFinished, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
}

void thumbsRunner::pause()
{
    stopFlag->store(true);
    QElapsedTimer waited;
    waited.start();
    bool logged = false;
    // workerFinished() is queued to this thread, so events must be processed for it to run and
    // clear worker. The flag stays raised after the walk ends until start() clears it.
    while (worker != nullptr) {
        QThread::msleep(100);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!logged && waited.elapsed() > 10000 && worker != nullptr) {
            logMessage("%s: the thumbnail worker has not ended after 10 s, still waiting\n", "pauseThumbs");
            logged = true;
        }
    }
}

void thumbsRunner::deliver(int taskId, int labelIndex, int photoIndex, QImage* thumb, bool success)
{
    // The task may have been removed since the thumbnail was made.
    if (!tasks.contains(taskId)) {
        delete thumb;
        return;
    }
    emit delivered(taskId, labelIndex, photoIndex, thumb, success);
}

void thumbsRunner::workerFinished()
{
    // The members are cleared first, so running() is false and a handler of walkFinished may start
    // a new walk.
    getThumbsWorker* w = worker;
    QThread* t = thread;
    worker = nullptr;
    thread = nullptr;
    // The worker may still be returning on its thread: both go once the
    // thread has finished.
    if (t != nullptr) {
        // finished is emitted before generateThumbs() returns, so the thread may still be running
        // here.
        t->wait();
        delete t;
    }
    delete w;
    emit walkFinished();
}
