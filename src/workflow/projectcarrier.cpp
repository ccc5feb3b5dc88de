/*
 * Writes a per-photo metadata carrier for a project save: a blank 10×10 black JPEG in the session
 * folder, which the metadata tool then fills with the photo's tags and, when colour management
 * applies, its ICC profile. FITS photos get their tags written from the parsed exif record rather
 * than copied from a file.
 */
#include "workflow/projectcarrier.h"

#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "formats/exiftool.h"

#include <QImage>

QString makeProjectMetadataCarrier(processingProject* project, int i)
{
    // A null project, an index out of range or a missing tool give an empty path, as do file kinds
    // outside the list below.
    if (!project || i < 0 || i >= project->photos.size() || !project->exiftool)
        return QString();
    const imageInfo_t& photo = project->photos[i];
    const int kind = getFileType(photo.path, true);
    if (kind != FILETYPE_JPEG && kind != FILETYPE_TIFF && kind != FILETYPE_RAW && kind != FILETYPE_FITS
        && kind != FILETYPE_PROJECT && kind != FILETYPE_JPEG2000 && kind != FILETYPE_HEIF && kind != FILETYPE_AVIF)
        return QString();
    const QString carrier = project->sessionPath + QStringLiteral("/dummy_%1.jpg").arg(i);
    QImage dummy(10, 10, QImage::Format_RGB32);
    dummy.fill(Qt::black);
    if (!dummy.save(carrier, "JPG"))
        return QString();
    // A project opened from a file takes tags from the file it names for photo i; otherwise they
    // come from the photo's own file.
    const QString source =
        project->isLoadedFromProject() ? project->getExifFileName(i) : splitFileNameAndShot(photo.path);
    logMessage("Loading EXIF data from: '%s'\n", source.toUtf8().constData());
    bool ok;
    if (kind == FILETYPE_FITS)
        ok = project->exiftool->writeInfoTags(carrier, &photo.exif);
    else
        ok = project->exiftool->copyTags(carrier, source, QString(), false, true, 300, true, true, false);
    if (!ok)
        logMessage("%s: Exif transfer failed\n", "saveProjectSlot");
    if (globalOptions && globalOptions->colorManagementEnabled && project->colorManagementActive
        && !photo.profilePath.isEmpty() && !project->exiftool->embedIccProfile(carrier, photo.profilePath))
        logMessage("%s: Exif transfer failed\n", "saveProjectSlot");
    return carrier;
}
