/*
 * Holds the one factory for the batch host and builds the host from it, or else a recorder that
 * has the window as its Qt parent; addToLog keeps each line and echoes it to the program log.
 */
#include "workflow/batchlog.h"

#include <QWidget>

#include "app/log.h"

namespace {
batchHostFactory& factorySlot()
{
    static batchHostFactory factory;
    return factory;
}
} // namespace

void batchHost::addToLog(int level, const QString& text)
{
    logLines.append(qMakePair(level, text));
    logMessage("batch log (%d): %s\n", level, text.toLocal8Bit().constData());
}

void setBatchHostFactory(batchHostFactory factory)
{
    factorySlot() = std::move(factory);
}

batchHost* createBatchHost(QWidget* window, processingProject* project)
{
    if (factorySlot())
        return factorySlot()(window, project);
    return new batchLogRecorder(window);
}
