// The worker's preparation slot and the preprocessing of its HDR or LDR image,
// built on prepare.h and the noise filter.
#include "hdr/generatehdrworker.h"

#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "hdr/noisefilter.h"
#include "hdr/prepare.h"

void generateHDRworker::generateHDR_prepare()
{
    // No photo in use still ends the stage, so the run never waits forever.
    const bool ok = prepareHdrGeneration(this);
    emit finished(ok);
}

void generateHDRworker::HDRpreprocess()
{
    logMessage("HDR preprocess...\n");
    if (project == nullptr)
        return;
    constexpr int bins = 16384;
    std::vector<int> histogram(bins, 0);
    applyResponseCurve(this, histogram.data(), bins, method, float(minHDR), float(maxHDR));
    if (globalOptions && globalOptions->generateHDRDontPreprocess) {
        project->hdrMedian = 0.4;
        project->lcCorrection = 1.0;
    } else {
        evaluateHistogram(this, histogram.data(), bins);
    }
}

void generateHDRworker::noiseFiltering()
{
    if (project == nullptr)
        return;
    noiseFilterImage(this);
}

void generateHDRworker::LDRpreprocess()
{
    if (project == nullptr)
        return;
    LDRenhancementPreprocess(this);
}
