#include "batch/batch.h"

void batch::runAll() {}
void batch::runSelected() {}
void batch::breakBatchJob() {}

void batch::runTasks(QList<batchTaskItem*> tasks)
{
    Q_UNUSED(tasks);
}

bool batch::waitUntilDone(mainWindow* window, bool afterToneMapping)
{
    Q_UNUSED(window);
    Q_UNUSED(afterToneMapping);
    return false;
}

void batch::loadTaskSettings(mainWindow* window, QString path)
{
    Q_UNUSED(window);
    Q_UNUSED(path);
}

QString batch::seriesSuffix(const QString& entry)
{
    Q_UNUSED(entry);
    return QString();
}

QString batch::freeSpaceText(double mb)
{
    Q_UNUSED(mb);
    return QString();
}
