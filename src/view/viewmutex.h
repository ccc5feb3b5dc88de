// The lock of the main view: every render of the canvas, every change of its
// zoom, scroll offsets and view-buffer flags, its paint event and its input
// handlers hold it. One non-recursive mutex for the process; the preview
// worker never takes it (previewRenderBusy keeps the view out instead).
#pragma once

#include <QMutex>

#include <mutex>

extern QMutex viewMutex;

// True while viewMutex is held through viewLock (checked by the render entry
// points in debug builds).
bool viewMutexHeld();

// Scoped hold of viewMutex that keeps viewMutexHeld() true.
class viewLock {
public:
    viewLock();
    // Takes the lock only when it is free; ownsLock() tells.
    explicit viewLock(std::try_to_lock_t);
    ~viewLock();
    bool ownsLock() const { return locked; }
    void unlock();
    viewLock(const viewLock&) = delete;
    viewLock& operator=(const viewLock&) = delete;

private:
    bool locked = false;
};
