// Display and working-space transforms, the HDR input transform and the
// mapping of single interface colours.
#include "core/project.h"

#include <QColor>
#include <QMutexLocker>

#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "core/color/colormanagement.h"

namespace {

int renderingIntent() { return globalOptions ? globalOptions->colorManagementIntent : 0; }

cmsUInt32Number transformFlags()
{
    return globalOptions && globalOptions->colorManagementBpCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
}

void closeAll(std::initializer_list<cmsHPROFILE*> profiles)
{
    for (cmsHPROFILE* p : profiles) {
        if (*p)
            cmsCloseProfile(*p);
        *p = nullptr;
    }
}

} // namespace

bool processingProject::setupColorTransforms(imageInfo_t* photo)
{
    QMutexLocker lock(&colorMutex);
    deleteTransforms();
    colorManagementActive = false;

    // Unattended runs never wait on a box: the text goes to the log and lastMessage.
    auto fail = [this](const QString& text) {
        lastMessage = text;
        logMessage("setupColorTransforms: %s\n", text.toLocal8Bit().constData());
        showNotice(noticeError, text);
        return false;
    };

    cmsHPROFILE input = nullptr;
    if (!openInputProfile(photo ? photo->profilePath : QString(), &input))
        return fail(tr("Error while loading input color profile."));

    cmsHPROFILE display = nullptr, srgb = nullptr, adobe = nullptr, wide = nullptr, pro = nullptr;
    QString errorText, displayPath;
    if (!openOutputProfile(&display, &srgb, &adobe, &wide, &pro, &errorText, &displayPath)) {
        cmsCloseProfile(input);
        return fail(tr("Error while loading monitor color profile.") + "<br>" + errorText);
    }
    const bool ok = createTransforms(input, display, srgb, adobe, wide, pro, &sameProfiles);
    closeAll({ &input, &display, &srgb, &adobe, &wide, &pro });
    if (!ok)
        return fail(tr("Failed to create color profile transform."));
    colorManagementActive = true;
    return true;
}

bool processingProject::openOutputProfile(cmsHPROFILE* display, cmsHPROFILE* sRGB, cmsHPROFILE* adobeRGB,
                                          cmsHPROFILE* wideGamut, cmsHPROFILE* proPhoto, QString* errorText,
                                          QString* displayPath)
{
    errorText->clear();
    *display = *sRGB = *adobeRGB = *wideGamut = *proPhoto = nullptr;
    programOptionsSettings* o = globalOptions;
    const int choice = o ? o->colorManagementOutputProfile : 1;
    QString path;
    switch (choice) {
    case 0:
    case 10: {
        const QString named = choice == 0 ? o->colorManagementCustomMonitorProfile
                                          : o->colorManagementSystemMonitorProfile;
        if (!named.isEmpty() && fileExists(named)) {
            path = named;
        } else {
            path = builtinProfilePath(QStringLiteral("sRGB.icm"));
            if (choice == 0)
                o->colorManagementCustomMonitorProfile.clear();
            else
                o->colorManagementSystemMonitorProfile.clear();
            o->colorManagementOutputProfile = 1;
        }
        break;
    }
    case 1: path = builtinProfilePath(QStringLiteral("sRGB.icm")); break;
    case 2: path = builtinProfilePath(QStringLiteral("AdobeRGB1998.icc")); break;
    case 3: path = builtinProfilePath(QStringLiteral("AppleRGB.icc")); break;
    case 4: path = builtinProfilePath(QStringLiteral("ColorMatchRGB.icc")); break;
    case 5: path = builtinProfilePath(QStringLiteral("DCI-P3.icc")); break;
    default:
        path = builtinProfilePath(QStringLiteral("sRGB.icm"));
        if (o)
            o->colorManagementOutputProfile = 1;
        break;
    }
    logMessage("Output profile: %s\n", path.toLocal8Bit().constData());

    const QString files[5] = { path, builtinProfilePath(QStringLiteral("sRGB.icm")),
                               builtinProfilePath(QStringLiteral("AdobeRGB1998.icc")),
                               builtinProfilePath(QStringLiteral("WideGamutRGB.icc")),
                               builtinProfilePath(QStringLiteral("ProPhotoRGB.icm")) };
    cmsHPROFILE* handles[5] = { display, sRGB, adobeRGB, wideGamut, proPhoto };
    for (int i = 0; i < 5; ++i) {
        *handles[i] = loadIccProfileFromFile(files[i]);
        if (!*handles[i]) {
            closeAll({ display, sRGB, adobeRGB, wideGamut, proPhoto });
            return false;
        }
    }
    const cmsColorSpaceSignature cs = cmsGetColorSpace(*display);
    if (cs != cmsSigRgbData) {
        if (o) {
            o->colorManagementOutputProfile = 1;
            o->colorManagementCustomMonitorProfile.clear();
        }
        logMessage("cs_signature=0x%08x (cmsSigRgbData=0x%08x)\n", unsigned(cs), unsigned(cmsSigRgbData));
        *errorText = tr("The color profile is not RGB.") + "<br><br>" + getFileName(path);
        closeAll({ display, sRGB, adobeRGB, wideGamut, proPhoto });
        return false;
    }
    if (displayPath)
        *displayPath = path;
    return true;
}

bool processingProject::createTransforms(cmsHPROFILE input, cmsHPROFILE display, cmsHPROFILE sRGB,
                                         cmsHPROFILE adobeRGB, cmsHPROFILE wideGamut, cmsHPROFILE proPhoto,
                                         bool* sameProfilesOut)
{
    logMessage("Creating color profile transform...\n");
    deleteTransforms();
    // A failed set-up may have left transforms without the active flag.
    for (cmsHTRANSFORM* t : { &toMonitorRGB8, &toMonitorBGRA8, &fromMonitorRGB8, &toSRGB16, &toAdobeRGB16,
                              &toWideGamut16, &toProPhoto16 }) {
        if (*t)
            cmsDeleteTransform(*t);
        *t = nullptr;
    }
    getProfileDescription(input, &inputProfileInfo);
    getProfileDescription(display, &monitorProfileInfo);
    logMessage("- in:  %s\n", inputProfileInfo.toLocal8Bit().constData());
    logMessage("- out: %s\n", monitorProfileInfo.toLocal8Bit().constData());
    const bool same = inputProfileInfo == monitorProfileInfo;
    if (sameProfilesOut)
        *sameProfilesOut = same;
    logMessage("  the same? %d\n", same ? 1 : 0);

    const int intent = renderingIntent();
    const cmsUInt32Number flags = transformFlags();
    cmsHTRANSFORM* outs[7] = { &toMonitorRGB8, &toMonitorBGRA8, &fromMonitorRGB8, &toSRGB16,
                               &toAdobeRGB16,  &toWideGamut16,  &toProPhoto16 };
    auto build = [&](cmsHPROFILE in, cmsHPROFILE disp, cmsHPROFILE s, cmsHPROFILE a, cmsHPROFILE w,
                     cmsHPROFILE p) {
        *outs[0] = cmsCreateTransform(in, TYPE_RGB_8, disp, TYPE_RGB_8, intent, flags);
        *outs[1] = cmsCreateTransform(in, TYPE_BGRA_8, disp, TYPE_BGRA_8, intent, flags);
        *outs[2] = cmsCreateTransform(disp, TYPE_RGB_8, in, TYPE_RGB_8, intent, flags);
        *outs[3] = cmsCreateTransform(in, TYPE_RGB_16, s, TYPE_RGB_16, intent, flags);
        *outs[4] = cmsCreateTransform(in, TYPE_RGB_16, a, TYPE_RGB_16, intent, flags);
        *outs[5] = cmsCreateTransform(in, TYPE_RGB_16, w, TYPE_RGB_16, intent, flags);
        *outs[6] = cmsCreateTransform(in, TYPE_RGB_16, p, TYPE_RGB_16, intent, flags);
        bool all = true;
        for (cmsHTRANSFORM* t : outs)
            all = all && *t;
        return all;
    };
    auto dropAll = [&]() {
        for (cmsHTRANSFORM* t : outs) {
            if (*t)
                cmsDeleteTransform(*t);
            *t = nullptr;
        }
    };
    if (build(input, display, sRGB, adobeRGB, wideGamut, proPhoto)) {
        logMessage("Color profile transform generated.\n");
        return true;
    }
    dropAll();

    cmsHPROFILE f[6] = { loadIccProfileFromFile(builtinProfilePath(QStringLiteral("sRGB.icm"))),
                         loadIccProfileFromFile(builtinProfilePath(QStringLiteral("sRGB.icm"))),
                         loadIccProfileFromFile(builtinProfilePath(QStringLiteral("sRGB.icm"))),
                         loadIccProfileFromFile(builtinProfilePath(QStringLiteral("AdobeRGB1998.icc"))),
                         loadIccProfileFromFile(builtinProfilePath(QStringLiteral("WideGamutRGB.icc"))),
                         loadIccProfileFromFile(builtinProfilePath(QStringLiteral("ProPhotoRGB.icm"))) };
    bool opened = true;
    for (cmsHPROFILE p : f)
        opened = opened && p;
    bool ok = opened && build(f[0], f[1], f[2], f[3], f[4], f[5]);
    for (cmsHPROFILE& p : f)
        closeAll({ &p });
    if (!ok) {
        dropAll();
        return false;
    }
    logMessage("Color profile transform generated.\n");
    return true;
}

bool processingProject::getProfileTransform(imageInfo_t* photo, const QString& targetPath, cmsHPROFILE target,
                                            cmsUInt32Number format, cmsHTRANSFORM* out)
{
    *out = nullptr;
    cmsHPROFILE input = nullptr;
    if (!openInputProfile(photo ? photo->profilePath : QString(), &input)) {
        if (target)
            cmsCloseProfile(target);
        return false;
    }
    if (!targetPath.isEmpty()) {
        if (target)
            cmsCloseProfile(target);
        target = loadIccProfileFromFile(targetPath);
        if (!target) {
            cmsCloseProfile(input);
            return false;
        }
    }
    if (!target) {
        cmsCloseProfile(input);
        return false;
    }
    cmsToneCurve* curves[3] = { cmsBuildGamma(nullptr, 0.45454545454545453), cmsBuildGamma(nullptr, 0.45454545454545453),
                                cmsBuildGamma(nullptr, 0.45454545454545453) };
    cmsHPROFILE link = nullptr;
    if (curves[0] && curves[1] && curves[2])
        link = cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves);
    for (cmsToneCurve* c : curves)
        if (c)
            cmsFreeToneCurve(c);
    const int intent = renderingIntent();
    const cmsUInt32Number flags = transformFlags();
    if (link) {
        cmsHPROFILE chain[3] = { link, input, target };
        *out = cmsCreateMultiprofileTransform(chain, 3, format, format, intent, flags);
    }
    if (!*out) {
        cmsHPROFILE linearSrgb = createColorSpaceProfile(1, true);
        if (linearSrgb) {
            *out = cmsCreateTransform(linearSrgb, format, target, format, intent, flags);
            cmsCloseProfile(linearSrgb);
        }
    }
    cmsCloseProfile(input);
    cmsCloseProfile(target);
    if (link)
        cmsCloseProfile(link);
    return *out != nullptr;
}

QColor processingProject::toMonitorColor(const QColor& color)
{
    if (!colorManagementActive || sameProfiles || !toMonitorRGB8)
        return color;
    uint8_t rgb[3] = { uint8_t(color.red()), uint8_t(color.green()), uint8_t(color.blue()) };
    cmsDoTransform(toMonitorRGB8, rgb, rgb, 1);
    return QColor(rgb[0], rgb[1], rgb[2]);
}

QColor processingProject::fromMonitorColor(const QColor& color)
{
    if (!colorManagementActive || sameProfiles || !fromMonitorRGB8)
        return color;
    uint8_t rgb[3] = { uint8_t(color.red()), uint8_t(color.green()), uint8_t(color.blue()) };
    cmsDoTransform(fromMonitorRGB8, rgb, rgb, 1);
    return QColor(rgb[0], rgb[1], rgb[2]);
}
