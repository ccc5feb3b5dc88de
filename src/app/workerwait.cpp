#include "app/workerwait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "app/log.h"

int waitForWorker(const char* name, const std::function<bool()>& running)
{
    int polls = 0;
    while (running()) {
        QThread::msleep(100);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        ++polls;
        if (polls == 50)
            logMessage("%s still running, waiting\n", name);
    }
    return polls;
}
