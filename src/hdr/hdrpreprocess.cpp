/*
 * Stage methods of the HDR worker that currently only log, report completion or set fixed
 * preprocessing values on the project; the noise filter does nothing.
 */
#include "hdr/generatehdrworker.h"

#include "app/log.h"
#include "core/project.h"

void generateHDRworker::generateHDR_prepare()
{
    errorText.clear();
    emit finished(true);
}

void generateHDRworker::HDRpreprocess()
{
    logMessage("HDR preprocess...\n");
    // Until the histogram analysis exists, the values of "GenerateHDR/DontPreprocess".
    if (project != nullptr) {
        project->hdrMedian = 0.4;
        project->lcCorrection = 1.0;
    }
}

void generateHDRworker::noiseFiltering() {}

void generateHDRworker::LDRpreprocess()
{
    logMessage("LDR preprocess...\n");
}
