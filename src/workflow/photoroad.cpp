/*
 * Holds the photo-loading rules shared by the window and the batch and unattended runs: the open
 * dialog's filter and start folder, whether to ask the external metadata tool for missing exposure
 * data, the tool's arguments and the parsing of its answer, the notice about a RAW tag, the manual
 * EV steps and the batch task's EV choice. completePhotoMetadata chains the lookup:
 * metadataLookupWanted decides, metadataLookupArguments builds the command, and
 * applyMetadataLookup fills only exposure fields still zero, so values from the file's own
 * metadata are kept. The functions keep no state between calls.
 */
#include "workflow/photoroad.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/cnumbers.h"
#include "app/filetypes.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/batchtask.h"
#include "core/imageinfo.h"
#include "formats/exiftool.h"

namespace {

// Translates in the main window's context, so these strings share that window's translation
// entries.
QString tr(const char* text)
{
    return QCoreApplication::translate("mainWindow", text);
}

// For these three types the lookup is made whatever the metadata holds, and it also asks for and
// fills model, capture date and both focal lengths.
bool asksAlways(int fileType)
{
    return fileType == FILETYPE_JPEG2000 || fileType == FILETYPE_HEIF || fileType == FILETYPE_AVIF;
}

// Copies text into a fixed field, always terminated.
template <size_t n>
void copyText(char (&field)[n], const char* text)
{
    // The length is clamped to n - 1 so the terminator always fits: a 40-character text copied
    // into a 32-byte field keeps its first 31 characters.
    const size_t length = std::min(std::strlen(text), n - 1);
    std::memcpy(field, text, length);
    field[length] = 0;
}

} // namespace

QString addImagesFilter()
{
    return tr("All supported formats")
           + QStringLiteral(" (*.jpg *.jpeg *.heic *.heif *.hevc *.avif *avifs *.jfif *.j2k *jp2 *.tif *.tiff *.exr "
                            "*.hdr *.bmp *.png *.fit *.fits *.fts *.bvpx *.3fr *.raw *.rw2 *.crw *.cr2 *.cr3 *.mrw "
                            "*.nef *.orf *.gpr *.dng *.pef *.arw *.dcr *.kdc *.srf *.sr2 *.raf *.mdc *.erf *.x3f "
                            "*.dcs *.rwl *.nrw *.srw)");
}

QString addImagesStartFolder(const QString& lastFolder)
{
    logMessage("startDir1 = %s\n", lastFolder.toLocal8Bit().constData());
    if (dirExists(lastFolder))
        return lastFolder;
    // Falls back to an examples folder under the user's documents; when neither folder exists an
    // empty string is returned.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Brivalo 3")
                     + QStringLiteral("/examples");
    if (!dirExists(folder))
        folder.clear();
    logMessage("startDir2 = %s\n", folder.toLocal8Bit().constData());
    return folder;
}

bool metadataLookupWanted(int fileType, const exifInfo_t& exif)
{
    if (asksAlways(fileType))
        return true;
    if (fileType != FILETYPE_JPEG && fileType != FILETYPE_TIFF && fileType != FILETYPE_RAW)
        return false;
    // complete needs all four exposure values nonzero, so a flash compensation of exactly 0 alone
    // makes a photo count as incomplete.
    const bool complete = exif.iso != 0 && exif.fNumber != 0.0f && exif.flashExposureComp != 0.0f
                          && exif.exposureTime != 0.0f;
    // Photos without maker or capture date are never looked up, however incomplete their exposure
    // data.
    return exif.make[0] != 0 && exif.dateTime[0] != 0 && !complete;
}

QStringList metadataLookupArguments(int fileType, const QString& path)
{
    QStringList args{ QStringLiteral("-v0"), QStringLiteral("-iso"), QStringLiteral("-exposureTime"),
                      QStringLiteral("-apertureValue"), QStringLiteral("-FlashExposureComp") };
    if (asksAlways(fileType))
        args << QStringLiteral("-model") << QStringLiteral("-dateTimeOriginal") << QStringLiteral("-focalLength")
             << QStringLiteral("-focalLengthIn35mmFormat");
    // The path is made absolute, so the answer does not depend on the tool's working directory.
    args << QFileInfo(path).absoluteFilePath();
    return args;
}

void applyMetadataLookup(int fileType, const QStringList& lines, exifInfo_t* exif)
{
    // These stand when the answer lacks a tag: ISO 100, f-number 1.0 and flash compensation 0. The
    // exposure text starts empty.
    int iso = 100;
    char exposure[32] = {};
    float aperture = 1.0f;
    float flash = 0.0f;
    for (const QString& line : lines) {
        const int at = line.indexOf(QLatin1String(": "));
        if (at < 0)
            continue;
        // value keeps the ": " separator, which each scan pattern below matches with its own
        // leading ": ".
        const QByteArray value = line.mid(at).toLocal8Bit();
        const char* v = value.constData();
        // Each line is matched by substring and the first matching label wins. A matched exposure
        // line still goes on to the model, date and focal-length checks below.
        if (line.contains(QLatin1String("ISO")))
            std::sscanf(v, ": %d[^\n\r]", &iso);
        else if (line.contains(QLatin1String("Exposure Time")))
            std::sscanf(v, ": %31[^\n\r]", exposure);
        else if (line.contains(QLatin1String("Aperture Value")))
            cSscanf(v, ": %f[^\n\r]", &aperture);
        else if (line.contains(QLatin1String("Flash Exposure Compensation")))
            cSscanf(v, ": %f[^\n\r]", &flash);
        // Only these types asked for model, date and focal lengths, so lines of other types stop
        // here.
        if (!asksAlways(fileType))
            continue;
        char text[40] = {};
        if (line.contains(QLatin1String("Camera Model Name"))) {
            // The width 39 keeps the scan inside text; copyText then cuts the result to the exif
            // field's own size.
            if (std::sscanf(v, ": %39[^\n\r]", text) == 1)
                copyText(exif->model, text);
        } else if (line.contains(QLatin1String("Date/Time Original"))) {
            if (std::sscanf(v, ": %31[^\n\r]", text) == 1)
                copyText(exif->dateTime, text);
        } else if (line.contains(QLatin1String("Focal Length In 35mm Format"))) {
            // This test comes before plain "Focal Length" because that label is a substring of
            // this one and would otherwise take this line too.
            cSscanf(v, ": %f[^\n\r]", &exif->focalLength35mm);
        } else if (line.contains(QLatin1String("Focal Length"))) {
            cSscanf(v, ": %f[^\n\r]", &exif->focalLength);
        }
    }
    logMessage("-> ISO=%d, expTime='%s', fNumber=%f, flashExpComp=%f\n", iso, exposure, double(aperture),
               double(flash));
    // Only fields still zero are filled, so values the file's own metadata gave win over the
    // tool's answer.
    if (exif->iso == 0)
        exif->iso = iso;
    if (exif->exposureTime == 0.0f) {
        // A fraction such as "1/250" gives 0.004 s and keeps numerator 1 and denominator 250; a
        // zero denominator leaves the time unset.
        if (std::strchr(exposure, '/') != nullptr) {
            int num = 0, den = 0;
            if (std::sscanf(exposure, "%d/%d", &num, &den) == 2 && den != 0) {
                exif->exposureTime = float(num) / float(den);
                exif->exposureTimeNum = num;
                exif->exposureTimeDen = uint32_t(den);
            }
        } else {
            // Text without a slash, such as "2.5", is read as seconds.
            float seconds = 0.0f;
            if (cSscanf(exposure, "%f", &seconds) == 1)
                exif->exposureTime = seconds;
        }
    }
    if (exif->fNumber == 0.0f)
        exif->fNumber = aperture;
    if (exif->flashExposureComp == 0.0f)
        exif->flashExposureComp = flash;
}

// Returns true only when the tool ran and answered with at least one line; only then is the
// photo's exif changed.
bool completePhotoMetadata(exiftoolDaemon* tool, imageInfo_t* photo)
{
    const int type = photo->format;
    if (!metadataLookupWanted(type, photo->exif))
        return false;
    const QString path = splitFileNameAndShot(photo->path);
    logMessage("Partial EXIF found. Using Exiftool to try to get more from maker notes (%s)...\n",
               getFileName(path).toLocal8Bit().constData());
    QStringList lines;
    // A null tool, a failed command and an empty answer all return false and leave exif untouched.
    if (tool == nullptr || !tool->execCommand(metadataLookupArguments(type, path), &lines) || lines.isEmpty())
        return false;
    applyMetadataLookup(type, lines, &photo->exif);
    return true;
}

QString alreadyAppliedNotice(const imageInfo_t& photo)
{
    // The notice is given only for RAW photos whose alreadyApplied is zero; every other photo gets
    // an empty string.
    if (photo.format != FILETYPE_RAW || photo.toolInfo.alreadyApplied != 0)
        return QString();
    return tr("The EXIF contains %1 tag. It may mean that it also encloses processing parameters known only to some "
              "third party software. Brivalo cannot apply those parameters and it has just imported unprocessed "
              "image. If you want those parameters to be applied, please do it with the external software first. "
              "Brivalo will remove the %2 tag when the result is saved.")
        .arg(QStringLiteral("'Already applied = False'"), QStringLiteral("'Already applied'"));
}

// Integer halving centres the EVs on the middle rank: with step 1 and 5 photos, ranks 0 to 4 give
// +2, +1, 0, -1, -2; with 4 photos, 2 - rank gives +2, +1, 0, -1.
double manualEV(double step, int photoCount, int brightnessRank)
{
    return step * double(photoCount / 2 - brightnessRank);
}

// The settings are tried in order: manual option, auto, AEB, then plain EXIF, and the first set
// one decides. When the chosen source can't be used, source stays keep and a level-3 text says
// defaults are used.
batchEVChoice_t batchEVChoice(const batchTaskItemSettings_t& task, bool aebUsable, bool exifUsable)
{
    batchEVChoice_t c;
    if (task.manualEVoption != 0) {
        c.source = batchEVChoice_t::manual;
        c.manualIndex = task.manualEVoption;
        c.logText = QStringLiteral("EV: ") + tr("Manual");
    } else if (task.evAuto) {
        c.source = batchEVChoice_t::automatic;
        c.logText = QStringLiteral("EV: ") + tr("Auto");
    } else if (task.evAEB) {
        if (aebUsable) {
            c.source = batchEVChoice_t::aeb;
            c.logText = QStringLiteral("EV: EXIF AEB");
        } else if (exifUsable) {
            c.source = batchEVChoice_t::exif;
            c.logText = tr("EV from EXIF-AEB is not available. Calculating from EXIF...");
            c.logLevel = 3;
        } else {
            c.logText = tr("EV from EXIF-AEB is not available. Using defaults...");
            c.logLevel = 3;
        }
    } else if (exifUsable) {
        c.source = batchEVChoice_t::exif;
        c.logText = QStringLiteral("EV: EXIF");
    } else {
        c.logText = tr("EV from EXIF is not available. Using defaults...");
        c.logLevel = 3;
    }
    return c;
}
