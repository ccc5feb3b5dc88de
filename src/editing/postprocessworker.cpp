#include "editing/postprocessworker.h"

#include "app/log.h"
#include "core/tonemap/tmfullsize.h"

postProcessWorker::postProcessWorker(processingProject* p, mainWindow* w) : project(p), window(w) {}

void postProcessWorker::prepareForPostProcessing()
{
    logMessage("%s\n", "prepareForPostProcessing");
    success = toneMapFullImage(project);
    emit finished();
}
