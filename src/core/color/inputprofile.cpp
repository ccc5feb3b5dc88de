// Input colour profiles: the profile file of each photo, the sequence check
// and the profiles built from primaries.
#include "core/project.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>

#include "app/filetypes.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/globals.h"
#include "app/textutil.h"
#include "core/color/colormanagement.h"
#include "core/color/colorspaces.h"
#include "core/loadoptions.h"
#include "formats/exiftool.h"

namespace {

bool colorManagementEnabled() { return globalOptions ? globalOptions->colorManagementEnabled : true; }

cmsHPROFILE profileFromXy(const double red[2], const double green[2], const double blue[2], const double white[2],
                          double gamma)
{
    cmsCIExyY w = { white[0], white[1], 1.0 - white[0] - white[1] };
    cmsCIExyYTRIPLE primaries = { { red[0], red[1], 1.0 - red[0] - red[1] },
                                  { green[0], green[1], 1.0 - green[0] - green[1] },
                                  { blue[0], blue[1], 1.0 - blue[0] - blue[1] } };
    cmsToneCurve* curves[3] = { cmsBuildGamma(nullptr, gamma), cmsBuildGamma(nullptr, gamma),
                                cmsBuildGamma(nullptr, gamma) };
    cmsHPROFILE p = nullptr;
    if (curves[0] && curves[1] && curves[2])
        p = cmsCreateRGBProfile(&w, &primaries, curves);
    for (cmsToneCurve* c : curves)
        if (c)
            cmsFreeToneCurve(c);
    return p;
}

QString infoText(cmsHPROFILE profile, cmsInfoType type)
{
    char buffer[63] = {};
    if (cmsGetProfileInfoASCII(profile, type, "\0\0\0", "\0\0\0", buffer, sizeof(buffer)) == 0)
        return QStringLiteral("-");
    return QString::fromLatin1(buffer);
}

} // namespace

QString builtinProfilePath(const QString& fileName)
{
    return QCoreApplication::applicationDirPath() + "/../Resources/color profiles/" + fileName;
}

QString builtinProfilePathForIndex(int index)
{
    const char* name = builtinProfileFileName(index);
    return name ? builtinProfilePath(QString::fromLatin1(name)) : QString();
}

QString getProfileDescription(cmsHPROFILE profile, QString* details)
{
    const QString description = infoText(profile, cmsInfoDescription);
    if (details) {
        *details = "<b>" + description + "</b><br>" + infoText(profile, cmsInfoManufacturer) + "<br>"
                   + infoText(profile, cmsInfoModel) + "<br>" + infoText(profile, cmsInfoCopyright);
    }
    return description;
}

bool extractEmbeddedProfile(exiftoolDaemon* tool, const QString& imagePath, const QString& profilePath)
{
    if (!tool)
        return false;
    const bool ok = tool->extractIccProfile(imagePath, profilePath);
    // The tool's command can end well without writing anything (no profile in
    // the file); only a written file is an extracted profile. JPEG 2000 files
    // are left to the sRGB fallback by the tool itself.
    const bool jpeg2000 = getFileType(imagePath, true) == FILETYPE_JPEG2000;
    return ok && (jpeg2000 || QFile::exists(profilePath));
}

cmsHPROFILE processingProject::createColorSpaceProfile(int index, bool linear)
{
    const colorSpaceDef_t& d = colorSpaceDef(index);
    return profileFromXy(d.red, d.green, d.blue, d.white, linear ? 1.0 : d.gamma);
}

cmsHPROFILE processingProject::createLinearColorSpaceProfile(int index) { return createColorSpaceProfile(index, true); }

void processingProject::prepareInputProfile(imageInfo_t* photo, int kind)
{
    if (!colorManagementEnabled() || !photo)
        return;
    if (kind != 1 && kind != 4 && kind != 6 && kind != 7)
        return;
    const int m = kind == 4 ? rawOptions->colorSpaceChoice() : hdrOptions->choices().colorSpace;
    QString builtin;
    if (m >= 1 && m <= 7)
        builtin = QString::fromLatin1(builtinProfileFileName(m));
    else if (m != 0)
        builtin = QStringLiteral("sRGB.icm");

    QString logged = builtin;
    if ((kind == 6 || kind == 7) && m == 0 && hdrHasChromaticities) {
        QMutexLocker lock(&colorMutex);
        static const double srgbRed[2] = { 0.64, 0.33 }, srgbGreen[2] = { 0.3, 0.6 }, srgbBlue[2] = { 0.15, 0.06 };
        const bool own = hdrHasChromaticities;
        cmsHPROFILE p = profileFromXy(own ? &hdrChromaticities[0] : srgbRed, own ? &hdrChromaticities[2] : srgbGreen,
                                      own ? &hdrChromaticities[4] : srgbBlue, &hdrChromaticities[6], 2.2);
        if (!p) {
            logMessage("Error! Failed to create custom profile.\n");
        } else {
            if (saveIccProfileToFile(p, photo->profilePath))
                logMessage("Custom profile saved to file (%s).\n", photo->profilePath.toLocal8Bit().constData());
            else
                logMessage("Error! Failed to save custom profile to file (%s).\n",
                           photo->profilePath.toLocal8Bit().constData());
            cmsCloseProfile(p);
        }
        logged.clear();
    } else if (kind == 1 && m == 0) {
        if (!extractEmbeddedProfile(exiftool, photo->path, photo->profilePath)) {
            lastMessage = tr("Failed to get color profile embedded in") + ": " + photoFileName(photo->path) + ". "
                          + tr("Assuming sRGB") + ".";
            showNotice(noticeWarning, lastMessage, QStringLiteral("{241B1DB3-8979-4A23-BF1F-0025B6F3503E}"));
        }
        logged.clear();
    } else {
        if (builtin.isEmpty())
            builtin = QStringLiteral("sRGB.icm");
        QFile::remove(photo->profilePath);
        QFile::copy(builtinProfilePath(builtin), photo->profilePath);
    }
    logMessage("Color profile for photo (RAW/HDR): %d - %s\n", m, logged.toLocal8Bit().constData());
}

int processingProject::checkInputProfile(imageInfo_t* photo, int position)
{
    if (!colorManagementEnabled())
        return 0;
    QMutexLocker lock(&colorMutex);
    cmsHPROFILE profile = nullptr;
    if (!openInputProfile(photo->profilePath, &profile)) {
        lastMessage = tr("Error while loading input color profile.");
        showNotice(noticeError, lastMessage);
        return 2;
    }
    const QString d = getProfileDescription(profile, nullptr);
    cmsCloseProfile(profile);
    if (position == 0) {
        inputProfileName = d;
        logMessage("Using color profile: %s\n", d.toLocal8Bit().constData());
    } else if (position > 0 && d != inputProfileName) {
        logMessage("Color profile of currently loaded photo is wrong: %s / %s\n", d.toLocal8Bit().constData(),
                   inputProfileName.toLocal8Bit().constData());
        lastMessage = tr("Color profiles of all photos in the sequence must be the same.");
        showNotice(noticeError, lastMessage);
        QFile::remove(photo->profilePath);
        return 2;
    }
    return 0;
}

bool processingProject::openInputProfile(const QString& profilePath, cmsHPROFILE* out)
{
    const int forced = globalOptions ? globalOptions->colorManagementInputProfile : 0;
    QString path;
    if (forced >= 1 && forced <= 7)
        path = builtinProfilePathForIndex(forced);
    else if (!profilePath.isEmpty() && fileExists(profilePath))
        path = profilePath;
    else
        path = builtinProfilePath(QStringLiteral("sRGB.icm"));
    logMessage("Input profile: %s\n", path.toLocal8Bit().constData());
    *out = loadIccProfileFromFile(path);
    if (!*out) {
        logMessage("cmsOpenProfileFromFile failed! %s\n", path.toLocal8Bit().constData());
        return false;
    }
    return true;
}
