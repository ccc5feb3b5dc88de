// Task thumbnails, made on a thread of their own. The worker never touches a
// task widget: it walks a mutex-guarded list of (task id, photo paths, image
// counts) that the dialog keeps in step with its tasks, and every thumbnail it
// makes is delivered with its task's id, so one for a task removed meanwhile
// is dropped.
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QImage;
class QThread;
class exiftoolDaemon;

// One task as the thumbnail walk sees it.
struct thumbTask_t {
    int taskId = -1;
    QStringList paths;
    // Images inside each photo (a RAW file may hold several).
    QList<int> imageCounts;
};

class thumbTaskList {
public:
    // The tasks in list order; tasks already visited keep that mark.
    void setTasks(const QList<thumbTask_t>& tasks);
    void append(const thumbTask_t& task);
    void remove(int taskId);
    bool contains(int taskId) const;
    // Whether a walk has reached the task.
    bool visited(int taskId) const;
    // No walk needs to reach the task (its thumbnails are there).
    void markVisited(int taskId);
    // The first task no walk has reached, now marked; false when none is
    // left.
    bool takeNext(thumbTask_t* task);
    int size() const;

private:
    struct entry_t {
        thumbTask_t task;
        bool visited = false;
    };
    mutable QMutex mutex;
    QList<entry_t> entries;
};

class getThumbsWorker : public QObject {
    Q_OBJECT
public:
    // Makes a thumbnail of image `shot` (from 1) of a file of the given type,
    // at most maxHeight high, into *image; false when none can be made.
    using reader_t = std::function<bool(const QString& path, int type, QImage** image, int maxHeight, int shot)>;

    getThumbsWorker(thumbTaskList* tasks, const std::atomic<bool>* stop, exiftoolDaemon* daemon, int renderHeight);

    // Tests: the reader used instead of the image readers.
    static void setReaderForTests(reader_t reader);

signals:
    // labelIndex counts the images of the task, photoIndex its photos; the
    // receiver owns thumb.
    void finishedSingle(int taskId, int labelIndex, int photoIndex, QImage* thumb, bool success);
    void finished();

public slots:
    void generateThumbs();

private:
    thumbTaskList* tasks;
    const std::atomic<bool>* stop;
    exiftoolDaemon* daemon;
    int renderHeight;
};

// Starts, pauses and ends the walks of one dialog: at most one worker and
// thread; the worker is released only after its thread has finished.
class thumbsRunner : public QObject {
    Q_OBJECT
public:
    explicit thumbsRunner(QObject* parent = nullptr);
    ~thumbsRunner() override;

    thumbTaskList tasks;
    exiftoolDaemon* daemon = nullptr;
    // The height thumbnails are made at (120 x the screen's pixel ratio).
    int renderHeight = 120;

    // Starts a walk unless one runs.
    void start();
    // Asks the walk to stop and waits (events other than user input go on)
    // until it has ended; logs once after 10 s and keeps waiting, since the
    // list must not change under a running walk.
    void pause();
    bool running() const { return worker != nullptr; }
    getThumbsWorker* currentWorker() const { return worker; }
    // The flag a walk stops at (the runner's own unless the owner keeps
    // one); cleared by start().
    std::atomic<bool>* stopFlag = &stop;

signals:
    // One thumbnail for a task that is still in the list (the receiver owns
    // thumb).
    void delivered(int taskId, int labelIndex, int photoIndex, QImage* thumb, bool success);
    // A walk has ended.
    void walkFinished();

private slots:
    void deliver(int taskId, int labelIndex, int photoIndex, QImage* thumb, bool success);
    void workerFinished();

private:
    getThumbsWorker* worker = nullptr;
    QPointer<QThread> thread;
    std::atomic<bool> stop{false};
};
