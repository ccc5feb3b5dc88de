/*
 * Polls a caller's running check until it reports false, sleeping in short slices and handling
 * non-input events between them; the interval is one shared static value that tests may change.
 */
#include "app/workerwait.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

#include "app/log.h"

namespace {

int& pollIntervalMs()
{
    static int interval = 100;
    return interval;
}

} // namespace

int waitForWorker(const char* name, const std::function<bool()>& running, int pollBudget)
{
    int polls = 0;
    bool logged = false;
    while (running()) {
        if (polls >= pollBudget && !logged) {
            logMessage("%s still running, waiting\n", name);
            logged = true;
        }
        // One poll, in slices: a worker that ends early is seen at once.
        const int slice = std::min(pollIntervalMs(), 10);
        // At 100 ms a poll is ten 10 ms slices, and running() is checked before each, so the poll
        // ends early once the worker stops.
        for (int waited = 0; waited < pollIntervalMs() && running(); waited += slice) {
            QThread::msleep(static_cast<unsigned long>(slice));
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        ++polls;
    }
    return polls;
}

void setWorkerWaitIntervalForTests(int ms)
{
    pollIntervalMs() = ms > 0 ? ms : 100;
}
