/*
 * Turns load-option choices into what loading needs: the mismatch warnings of calibration frames,
 * the stored noise filter of HDR inputs, the project's own plain sources and the option list for
 * the RAW decoder. makeRawDecoderOptions builds that list from a rawDecoderChoices_t.
 * defaultRawDecoderChoices fills one from the settings, and plainRawLoadOptions::decoderOptions
 * joins the two for its chosen colour space. Without globalOptions, reads fall back to fixed
 * values and stores do nothing.
 */
#include "core/loadoptions.h"

#include "app/globals.h"
#include "app/settings.h"
#include "core/tonemap/tmtables.h"

#include <algorithm>

void calibFramesCopy_t::applyMismatch(const exifInfo_t& photo, QString* message) const
{
    // The dark frame is checked against ISO and exposure time, the flat only against the f-number.
    // The flat test runs second, so when both differ its warning is the one left in *message. A
    // frame without metadata never warns, and message stays as it was when nothing differs.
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
    // Without settings the choices are dropped.
    if (globalOptions == nullptr)
        return;
    globalOptions->loadHDRNoiseFilter = choices.denoise;
    globalOptions->loadHDRNoiseFilterStrength = choices.denoiseStrength;
    globalOptions->loadHDRNoiseFilterSoftness = choices.denoiseSoftness;
    globalOptions->loadHDRNoiseFilterColors = choices.denoiseColors;
}

void plainRawLoadOptions::fillLoadOptions(const imageInfo_t&, photoLoadOptions_t* options)
{
    // Only the contrast is filled; flips, calibration frames and the FITS and HDR fields keep the
    // defaults of photoLoadOptions_t.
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

namespace {

// Shortest general form with at most digits significant digits, C locale.
QString decimal(double v, int digits)
{
    // With 6 digits, 70.0 prints as "70" and 0.5 as "0.5".
    return QString::number(v, 'g', digits);
}

} // namespace

int rawOutputColorCode(int colorSpace)
{
    // Codes 2..4 and 7 pass unchanged and 5 becomes 6; 0, 1, 6 and any unknown code give 1.
    switch (colorSpace) {
    case 2:
    case 3:
    case 4:
        return colorSpace;
    case 5:
        return 6;
    case 7:
        return 7;
    default:
        return 1;
    }
}

QStringList makeRawDecoderOptions(const rawDecoderChoices_t& c, int shot, bool halfSize, double* swatch)
{
    QStringList a;
    double m[3] = { 1.0, 1.0, 1.0 };
    temperatureToMultipliers(m, nullptr, c.temperature, c.tint);
    // The swatch takes the slider multipliers alone, before the as-shot values are folded in.
    // Dividing by the largest puts the strongest channel at 1, and a largest of 0 or less gives 1,
    // 1, 1.
    if (swatch != nullptr) {
        const double top = std::max({ m[0], m[1], m[2] });
        for (int k = 0; k < 3; ++k)
            swatch[k] = top > 0.0 ? m[k] / top : 1.0;
    }
    // From here m is sliders times as-shot, so neutral sliders give the camera's own multipliers.
    for (int k = 0; k < 3; ++k)
        m[k] *= c.asShot[k];
    auto multipliers = [&a](double r, double g, double b) {
        // Four values follow "-r": red, green, blue and green again.
        a << QStringLiteral("-r") << decimal(r, 6) << decimal(g, 6) << decimal(b, 6) << decimal(g, 6);
    };

    const int d = c.whiteBalance;
    if (d == 0) {
        // As shot with both sliders neutral gives "-w"; any slider move sends explicit multipliers
        // instead.
        if (c.temperature == 1.0 && c.tint == 1.0)
            a << QStringLiteral("-w");
        else
            multipliers(m[0], m[1], m[2]);
    } else if (d == 1) {
        a << QStringLiteral("-a");
    } else if (d == 2) {
        // Without a sample point the box mode falls back to "-a" over the whole image.
        if (c.sampleX < 0 || c.sampleY < 0) {
            a << QStringLiteral("-a");
        } else {
            const int s = c.sampleSize;
            // The point is in half-size pixels, so it is doubled and the box of side s centred on
            // it: sampleX 100 and s 40 give a left edge of 180.
            a << QStringLiteral("-A") << QString::number(2 * c.sampleX - s / 2) << QString::number(2 * c.sampleY - s / 2)
              << QString::number(s) << QString::number(s);
        }
    } else if (d >= 10 && d <= 17) {
        // Preset 10 (Measured) reads row 1, since row 0 holds Auto. A preset with red 0 falls back
        // to the slider multipliers. A whiteBalance outside 0..2 and 10..17 adds no white-balance
        // option.
        const int32_t* levels = c.cameraLevels[d - 10 + 1];
        if (levels[0] == 0)
            multipliers(m[0], m[1], m[2]);
        else
            multipliers(levels[0], levels[1], levels[2]);
    }

    if (c.noiseFilter) {
        // The wavelet threshold is the slider times 35: the default 2 gives "70".
        a << QStringLiteral("-n") << decimal(35.0 * c.wavelet, 6);
        if (c.median > 0.0)
            a << QStringLiteral("-m") << decimal(c.median, 6);
    }
    // An output colour space is requested only for full-size decodes.
    if (c.colorManagement && !halfSize)
        a << QStringLiteral("-o") << QString::number(rawOutputColorCode(c.colorSpace));
    if (halfSize)
        a << QStringLiteral("-h");
    if (!c.autoRotate)
        a << QStringLiteral("-t") << QStringLiteral("0");
    if (c.otherOptions) {
        if (c.recoverHighlights)
            a << QStringLiteral("-H") << QStringLiteral("2") << QStringLiteral("-g") << QStringLiteral("5")
              << QStringLiteral("7");
        if (c.brightness != 1.0)
            a << QStringLiteral("-b") << decimal(c.brightness, 2);
        if (!c.autoBrightness)
            a << QStringLiteral("-W");
    } else {
        // Without the other options, "-W" is always added.
        a << QStringLiteral("-W");
    }
    a << QStringLiteral("-c");
    if (halfSize)
        a << QStringLiteral("-q") << QString::number(c.previewQuality);
    else
        a << QStringLiteral("-q") << QString::number(c.quality) << QStringLiteral("-6");
    // The shot number closes the list; callers append anything further, such as "-h" or the file
    // path.
    a << QStringLiteral("-s") << QString::number(shot);
    return a;
}

rawDecoderChoices_t defaultRawDecoderChoices()
{
    rawDecoderChoices_t c;
    // Without settings the struct defaults stand: colour management on, quality 4, preview quality
    // 0.
    if (globalOptions != nullptr) {
        c.colorManagement = globalOptions->colorManagementEnabled;
        c.quality = globalOptions->loadRAWDemnosaicAlgorithm;
        c.previewQuality = globalOptions->loadRAWDemnosaicAlgorithmPreview;
    }
    return c;
}

QStringList plainRawLoadOptions::decoderOptions(int shot)
{
    rawDecoderChoices_t c = defaultRawDecoderChoices();
    c.colorSpace = colorSpaceItem;
    // Always a full-size list, with no swatch.
    return makeRawDecoderOptions(c, shot, false);
}
