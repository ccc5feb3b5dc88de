#include "workflow/batchlog.h"

#include "app/log.h"

void batch::addToLog(int level, const QString& text)
{
    logLines.append(qMakePair(level, text));
    logMessage("batch log (%d): %s\n", level, text.toLocal8Bit().constData());
}
