#include "core/loadoptions.h"

#include "app/globals.h"
#include "app/settings.h"

void calibFramesCopy_t::applyMismatch(const exifInfo_t& photo, QString* message) const
{
    if (dark && darkInfoPresent && (darkInfo.iso != photo.iso || darkInfo.exposureTime != photo.exposureTime))
        *message = darkMismatch;
    if (flat && flatInfoPresent && flatInfo.fNumber != photo.fNumber)
        *message = flatMismatch;
}

void storedHdrInputNoiseFilter(hdrLoadChoices_t* choices)
{
    if (globalOptions == nullptr) {
        choices->denoise = true;
        choices->denoiseStrength = 2;
        choices->denoiseSoftness = 2;
        choices->denoiseColors = 0;
        return;
    }
    choices->denoise = globalOptions->loadHDRNoiseFilter;
    choices->denoiseStrength = globalOptions->loadHDRNoiseFilterStrength;
    choices->denoiseSoftness = globalOptions->loadHDRNoiseFilterSoftness;
    choices->denoiseColors = globalOptions->loadHDRNoiseFilterColors;
}

void storeHdrInputNoiseFilter(const hdrLoadChoices_t& choices)
{
    if (globalOptions == nullptr)
        return;
    globalOptions->loadHDRNoiseFilter = choices.denoise;
    globalOptions->loadHDRNoiseFilterStrength = choices.denoiseStrength;
    globalOptions->loadHDRNoiseFilterSoftness = choices.denoiseSoftness;
    globalOptions->loadHDRNoiseFilterColors = choices.denoiseColors;
}

void plainRawLoadOptions::fillLoadOptions(const imageInfo_t&, photoLoadOptions_t* options)
{
    options->rawContrast = contrast;
}

plainHdrLoadOptions::plainHdrLoadOptions() { storedHdrInputNoiseFilter(&values); }

void plainHdrLoadOptions::setNoiseFilter(bool on, int strength, int softness, int colors)
{
    values.denoise = on;
    values.denoiseStrength = strength;
    values.denoiseSoftness = softness;
    values.denoiseColors = colors;
}
