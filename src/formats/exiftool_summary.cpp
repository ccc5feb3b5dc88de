// The metadata summary of one photo, asked from the metadata tool.
#include "formats/exiftool.h"

#include "app/cnumbers.h"
#include "app/filetypes.h"
#include "app/paths.h"

#include <cmath>
#include <cstdio>
#include <cstring>

int32_t captureSecondsFromDate(const char* text)
{
    // Missing fields stay 0, because sscanf stops at the first mismatch: "2023:05:01" alone gives
    // midnight, and text without a date is rejected by the range check below.
    if (!text || !text[0])
        return 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    sscanf(text, "%d:%d:%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    // The day-number formula has no meaning before year 1 or without a date.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    // The key day + 31*(month + 12*year) orders dates, and this one is 15 October 1582 (588829).
    // Dates from that day on get the Gregorian century correction.
    const long igreg = 15 + 31L * (10 + 12L * 1582);
    long jy = year, jm;
    // January and February count as months 13 and 14 of the previous year, so a leap day falls at
    // the end of the counted year.
    if (month > 2) {
        jm = month + 1;
    } else {
        --jy;
        jm = month + 13;
    }
    // Worked example, 2000:01:01. jy=1999 and jm=14 give 730134 + 428 + 1 + 1720995 = 2451558. The
    // key 744032 is past igreg, so ja=19 and jul becomes 2451558 + 2 - 19 + 4 = 2451545, the
    // Julian day number of that date.
    long jul = long(std::floor(365.25 * jy) + std::floor(30.6001 * jm) + day + 1720995);
    if (day + 31L * (month + 12L * year) >= igreg) {
        const long ja = long(0.01 * jy);
        jul += 2 - ja + long(0.25 * ja);
    }
    // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined.
    // 2451545*86400 alone is far past 32 bits, so only differences between two results mean
    // something.
    const uint32_t s = uint32_t(jul) * 86400u + uint32_t(hour) * 3600u + uint32_t(minute) * 60u + uint32_t(second);
    return int32_t(s);
}

void parseExiftoolSummary(const QStringList& lines, exiftoolInfo_t* info)
{
    // Each line is matched by label prefix, and its value is the text after the first ": ". Fields
    // whose label never appears keep the values the caller set.
    static const char* const wbLabels[9] = {
        "WB RGGB Levels Auto",     "WB RGGB Levels Measured", "WB RGGB Levels Daylight",
        "WB RGGB Levels Shade",    "WB RGGB Levels Cloudy",   "WB RGGB Levels Tungsten",
        "WB RGGB Levels Incandescent", "WB RGGB Levels Fluorescent", "WB RGGB Levels Flash"};
    // wbLevels order: Auto, Measured, Daylight, Shade, Cloudy, Tungsten,
    // Fluorescent, Incandescent, Flash.
    static const int wbSlot[9] = {0, 1, 2, 3, 4, 5, 7, 6, 8};
    char shootingMode[128] = {}, bracketMode[32] = {}, exposureMode[32] = {}, releaseMode[32] = {};
    char applied[32];

    for (const QString& line : lines) {
        const QByteArray local = line.toLocal8Bit();
        const char* l = local.constData();
        const char* v = strstr(l, ": ");
        auto starts = [l](const char* label) { return strncmp(l, label, strlen(label)) == 0; };
        auto flag = [&](int8_t* f) {
            if (v && sscanf(v, ": %31[^\n\r]", applied) == 1)
                *f = strcmp(applied, "True") == 0 ? 1 : 0;
        };
        // ISO is tested first and ends the line. Being a prefix test, it takes any label beginning
        // with "ISO".
        if (starts("ISO")) {
            if (v) cSscanf(v, ": %lf", &info->isoValue);
            continue;
        }
        bool wb = false;
        for (int i = 0; i < 9 && !wb; i++) {
            if (starts(wbLabels[i])) {
                wb = true;
                int r, g1, g2, b;
                // All four numbers must read. The second green (g2) is read but not stored.
                if (v && sscanf(v, ": %d %d %d %d", &r, &g1, &g2, &b) == 4) {
                    info->wbLevels[wbSlot[i]][0] = r;
                    info->wbLevels[wbSlot[i]][1] = g1;
                    info->wbLevels[wbSlot[i]][2] = b;
                }
            }
        }
        if (wb)
            continue;
        if (starts("Aspect Ratio")) { if (v) sscanf(v, ": %31[^\n\r]", info->aspectRatio); }
        else if (starts("Exposure Time")) { if (v) sscanf(v, ": %31[^\n\r]", info->exposureTimeText); }
        else if (starts("Aperture Value")) { if (v) cSscanf(v, ": %lf", &info->apertureValue); }
        else if (starts("Date/Time Original")) { if (v) sscanf(v, ": %31[^\n\r]", info->dateTimeOriginal); }
        else if (starts("Image Width")) { if (v) sscanf(v, ": %d", &info->imageWidth); }
        else if (starts("Image Height")) { if (v) sscanf(v, ": %d", &info->imageHeight); }
        else if (starts("Shooting Mode")) { if (v) sscanf(v, ": %127[^\n\r]", shootingMode); }
        else if (starts("Bracket Mode")) { if (v) sscanf(v, ": %31[^\n\r]", bracketMode); }
        else if (starts("Exposure Mode")) { if (v) sscanf(v, ": %31[^\n\r]", exposureMode); }
        else if (starts("Release Mode")) { if (v) sscanf(v, ": %31[^\n\r]", releaseMode); }
        else if (starts("Bracket Shot Number")) { if (v) sscanf(v, ": %d", &info->bracketShotNumber); }
        else if (starts("AEB Bracket Value")) { if (v) cSscanf(v, ": %lf", &info->bracketValue); }
        else if (starts("Exposure Bracket Value")) { if (v) cSscanf(v, ": %lf", &info->bracketValue); }
        else if (starts("History Software Agent")) { if (v) sscanf(v, ": %63[^\n\r]", info->historySoftwareAgent); }
        else if (starts("Distortion Correction Already Applied")) flag(&info->distortionApplied);
        else if (starts("Lateral Chromatic Aberration Correction Already Applied")) flag(&info->lateralCaApplied);
        else if (starts("Vignette Correction Already Applied")) flag(&info->vignetteApplied);
        else if (starts("Already Applied")) flag(&info->alreadyApplied);
        else if (starts("Software")) info->madeByProgram = strstr(l, "Brivalo") ? 1 : 0;
    }

    // A fraction such as "1/250" gives 0.004. A denominator of 0, or unreadable text, leaves
    // exposureSeconds as it was. Text without '/', such as "0.5" or "2", is read directly.
    if (strchr(info->exposureTimeText, '/')) {
        int num = 0, den = 0;
        if (sscanf(info->exposureTimeText, "%d/%d", &num, &den) == 2 && den > 0)
            info->exposureSeconds = double(num) / double(den);
    } else {
        cSscanf(info->exposureTimeText, "%lf", &info->exposureSeconds);
    }
    // Any one of the three exact mode values marks a bracketed shot. Otherwise the shooting mode
    // only has to contain the phrase.
    if (strcmp(bracketMode, "AEB") == 0 || strcmp(releaseMode, "Exposure Bracketing") == 0 ||
        strcmp(exposureMode, "Auto bracket") == 0)
        info->isBracketed = 1;
    else
        info->isBracketed = strstr(shootingMode, "Exposure Bracketing") ? 1 : 0;
    if (info->dateTimeOriginal[0])
        info->captureSeconds = captureSecondsFromDate(info->dateTimeOriginal);
    else
        info->captureSeconds = 0;
}

bool getExifFromExiftool(exiftoolDaemon* daemon, const QString& path, exiftoolInfo_t* info, bool withWhiteBalance)
{
    // The name is cut to 255 bytes and always ends in a NUL, even for file types that return false
    // below.
    const QByteArray name = getFileName(path).toUtf8();
    memset(info->fileName, 0, sizeof(info->fileName));
    memcpy(info->fileName, name.constData(), size_t(qMin(name.size(), int(sizeof(info->fileName)) - 1)));
    switch (getFileType(path)) {
    case FILETYPE_JPEG: case FILETYPE_TIFF: case FILETYPE_RAW: case FILETYPE_JPEG2000:
    case FILETYPE_HEIF: case FILETYPE_AVIF:
        break;
    default:
        return false;
    }
    QStringList a{"-v0", "-iso", "-exposureTime", "-apertureValue", "-imageWidth", "-imageHeight",
                  "-dateTimeOriginal", "-bracketMode", "-bracketShotNumber", "-exposureBracketValue",
                  "-shootingMode", "-exposureMode", "-releaseMode", "-aspectRatio", "-comment",
                  "-HistorySoftwareAgent", "-Software", "-AlreadyApplied",
                  "-LateralChromaticAberrationCorrectionAlreadyApplied", "-DistortionCorrectionAlreadyApplied",
                  "-VignetteCorrectionAlreadyApplied", path};
    if (withWhiteBalance)
        a << "-WB_RGGBLevelsAuto" << "-WB_RGGBLevelsMeasured" << "-WB_RGGBLevelsDaylight" << "-WB_RGGBLevelsShade"
          << "-WB_RGGBLevelsCloudy" << "-WB_RGGBLevelsTungsten" << "-WB_RBLevelsIncandescent"
          << "-WB_RGGBLevelsFluorescent" << "-WB_RGGBLevelsFlash";
    // Defaults are set after the type filter but before the null-daemon check. Aperture 1.0 and
    // ISO 100 remain whenever the tool reports nothing for them.
    memset(info->wbLevels, 0, sizeof(info->wbLevels));
    info->apertureValue = 1.0;
    info->isoValue = 100.0;
    info->aspectRatio[0] = 0;
    info->historySoftwareAgent[0] = 0;
    info->alreadyApplied = info->distortionApplied = info->lateralCaApplied = info->vignetteApplied = -1;
    if (!daemon)
        return false;
    QStringList out;
    if (!daemon->execCommand(a, &out))
        return false;
    // The tool's answer is parsed only after a "{ready}" answer, and true then means the command
    // ran, whatever tags were found.
    parseExiftoolSummary(out, info);
    return true;
}
