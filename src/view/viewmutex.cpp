/*
 * Keeps the process-wide view mutex and a flag that reports whether it is held through viewLock.
 * Each lock sets the flag after taking the mutex, and unlock clears it before releasing, at most
 * once per viewLock.
 */
#include "view/viewmutex.h"

#include <atomic>

QMutex viewMutex;

namespace {
std::atomic<bool> held{false};
}

bool viewMutexHeld()
{
    return held.load();
}

viewLock::viewLock()
{
    viewMutex.lock();
    held.store(true);
    locked = true;
}

viewLock::viewLock(std::try_to_lock_t)
{
    if (viewMutex.tryLock()) {
        held.store(true);
        locked = true;
    }
}

viewLock::~viewLock()
{
    unlock();
}

void viewLock::unlock()
{
    if (!locked)
        return;
    locked = false;
    held.store(false);
    viewMutex.unlock();
}
