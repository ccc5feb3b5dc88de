// The preview of an HDR input file: the processing project's members that run
// the merge engine's preprocessing and noise filter on a loaded HDR image.
#include "core/project.h"

#include "core/kernels/downsample.h"
#include "core/loadoptions.h"
#include "hdr/generatehdrworker.h"

void processingProject::makeHdrPreview(imageInfo_t* photo, double minimum, double maximum)
{
    const hdrLoadChoices_t c = hdrOptions->choices();
    makeHdrPreview(photo, minimum, maximum, c.denoise, c.denoiseStrength, c.denoiseSoftness, c.panorama);
}

void processingProject::makeHdrPreview(imageInfo_t* photo, double minimum, double maximum, bool denoise,
                                       int strength, int softness, bool panorama)
{
    generateHDRworker worker(nullptr, this, false, false, 0, 0.0, 2.2, true, denoise, strength, softness, 0, 0, 2, 0,
                             false, 0, false, 4, false, QString(), false, nullptr, nullptr, 0, 0);
    worker.minHDR = minimum;
    worker.maxHDR = maximum;
    worker.HDRpreprocess();
    worker.noiseFiltering();
    if (photo->preview16 && hdrImage.levels[0].data)
        downsampleFloatImage(previewDivisor, false, width, height, static_cast<const float*>(hdrImage.levels[0].data),
                             photo->preview16, 2.0);
    generateThumbnail(photo);
    if (hdrImage.levelCnt > 0)
        buildPyramid(&hdrImage, 0);
    panoramaMode = panorama;
}
