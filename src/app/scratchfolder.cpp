#include "app/scratchfolder.h"

#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"

QString scratchFolderInUse()
{
    return globalOptions ? globalOptions->scratchpad.pathCurrent : QString();
}

QString standardScratchFolder(QString* tried, QString* reason)
{
    // The settings check keeps pathCurrent on the standard folder whenever
    // the standard flag is set.
    if (globalOptions && globalOptions->scratchpad.standard && !globalOptions->scratchpad.pathCurrent.isEmpty())
        return globalOptions->scratchpad.pathCurrent;
    return defaultScratchFolder(tried, reason);
}
