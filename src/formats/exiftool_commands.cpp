// The metadata tool commands: tag writing and copying, ICC profiles, camera
// and lens detection.
#include "formats/exiftool.h"

#include "app/cnumbers.h"
#include "app/filebeside.h"
#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/version.h"
#include "formats/exif.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The program's name and version, written into the Software, CreatorTool and HistorySoftwareAgent
// tags by writeInfoTags and copyTags.
QString programText()
{
    return QStringLiteral("Brivalo " BRIVALO_VERSION " (Linux)");
}

QString preprocessNote()
{
    return QStringLiteral("Image preprocessed with Brivalo " BRIVALO_VERSION ".");
}

// Formats with "%g", which gives six significant digits and no trailing zeros: 0.004 gives
// "0.004", 1.0/3 gives "0.333333", and 0.00001 gives "1e-05".
QString g(double v)
{
    char buf[64];
    cSnprintf(buf, sizeof(buf), "%g", v);
    return QString::fromLatin1(buf);
}

// A trailing '~' is dropped before the type lookup, so "a.jp2~" is judged as "a.jp2". Both ICC
// methods return true for JPEG 2000 without running the tool.
bool isJpeg2000(QString path)
{
    if (path.endsWith('~'))
        path.chop(1);
    return getFileType(path, true) == FILETYPE_JPEG2000;
}

} // namespace

// A free name "<prefix><n>.<suffix>" in the daemon's private folder; the caller
// holds scratchMutex. The tool picks formats from the extension: keep it.
QString exiftoolDaemon::freeScratchName(const QString& prefix, const QString& path)
{
    // The private folder is made on first need and lives as long as the daemon. When it cannot be
    // made, every name asked for is empty, so every '%' path fails.
    if (!scratch)
        scratch.reset(new QTemporaryDir());
    if (!scratch->isValid())
        return QString();
    // The '%' signs are taken out of the suffix too, so the name itself is one the tool will not
    // expand: "/p/a%d.t%f" gives "in0.tf".
    const QString suffix = QFileInfo(path).suffix().remove('%');
    // Names 0 to 999 are tried in turn. The first that does not exist is returned, and if all
    // exist the result is empty.
    for (int i = 0; i < 1000; i++) {
        const QString name = scratch->path() + "/" + prefix + QString::number(i) + (suffix.isEmpty() ? "" : "." + suffix);
        if (!QFileInfo::exists(name))
            return name;
    }
    return QString();
}

// The returned name differs from path only when a scratch entry was made. Each caller compares the
// two and removes the scratch entry after its command, whether or not the command succeeded.
QString exiftoolDaemon::percentFreeInput(const QString& path)
{
    if (!path.contains('%'))
        return path;
    QMutexLocker lock(&scratchMutex);
    const QString name = freeScratchName(QStringLiteral("in"), path);
    if (name.isEmpty())
        return name;
    // A hard link costs no data copy but fails across file systems (EXDEV). The full copy is the
    // fallback. If both fail, nothing usable was made and the result is empty.
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(name).constData()) == 0 ||
        QFile::copy(path, name))
        return name;
    return QString();
}

// The name is only reserved here, not created: the tool writes the file, and extractIccProfile
// moves it to the real path afterwards.
QString exiftoolDaemon::percentFreeOutputName(const QString& path)
{
    if (!path.contains('%'))
        return path;
    QMutexLocker lock(&scratchMutex);
    return freeScratchName(QStringLiteral("out"), path);
}

bool exiftoolDaemon::freeToolTemporaryName(const QString& target)
{
    // lstat examines a symbolic link itself, so a link of this name is unlinked rather than
    // followed. ENOENT means the name is already free.
    const QByteArray name = QFile::encodeName(pathThroughHeldFolder(target) + QStringLiteral("_exiftool_tmp"));
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        logMessage("Exiftool: cannot examine %s: %s\n", name.constData(), strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        logMessage("Exiftool: a folder takes the name of its temporary file: %s\n", name.constData());
        return false;
    }
    if (::unlink(name.constData()) != 0) {
        logMessage("Exiftool: cannot remove the stale temporary file %s: %s\n", name.constData(), strerror(errno));
        return false;
    }
    logMessage("Exiftool: stale temporary file removed: %s\n", name.constData());
    return true;
}

// The first matching line is logged and ends the scan. A "{ready}" answer therefore counts as a
// failed write for writeInfoTags, copyTags and embedIccProfile.
bool exiftoolDaemon::answerRefusedWrite(const QStringList& answer)
{
    for (const QString& line : answer) {
        if (line.contains(QLatin1String("weren't updated due to errors"))) {
            logMessage("Exiftool: %s\n", line.trimmed().toUtf8().constData());
            return true;
        }
    }
    return false;
}

bool exiftoolDaemon::writeInfoTags(const QString& target, const exifInfo_t* info)
{
    // Assignments with an empty value, such as "-ISO=" below, delete that tag. With
    // "-overwrite_original", the file is replaced in place with no backup copy left beside it.
    QStringList a{"-v0", "-ver", "-overwrite_original"};
    a << "-Software=" + programText() << "-CreatorTool=" + programText()
      << "-HistorySoftwareAgent=" + programText();
    a << "-Orientation=Horizontal (normal)";
    // Both values go through g, so an exposure of 1/250 s stored as 0.004 is sent as
    // "-ExposureTime=0.004".
    a << "-ExposureTime=" + g(info->exposureTime) << "-Fnumber=" + g(info->fNumber);
    // The EXIF reader takes an ISO tag of 1 to 49 as an old camera's units
    // of 200; a value that small (a FITS header's gain) goes into the
    // exposure index instead, which it reads back as written, so a master
    // frame or project carrier matches the photos it came from.
    if (info->iso >= 1 && info->iso <= 49)
        a << QStringLiteral("-ISO=") << "-ExposureIndex=" + QString::number(info->iso);
    else
        a << "-ISO=" + QString::number(info->iso);
    a << "-FocalLength=" + g(info->focalLength);
    // Records of older projects hold the RAW decoders' ctime text, which the
    // tool refuses as a date: it gets the EXIF form.
    const QByteArray stored(info->dateTime, int(qstrnlen(info->dateTime, sizeof(info->dateTime))));
    // When exifDateText cannot convert the stored text (empty result), the stored text is sent
    // unchanged.
    const QByteArray date = exifDateText(stored.constData());
    a << "-DateTimeOriginal=" + QString::fromUtf8(date.isEmpty() ? stored : date)
      << "-Make=" + QString::fromUtf8(info->make, int(qstrnlen(info->make, sizeof(info->make))))
      << "-CameraModelName=" + QString::fromUtf8(info->model, int(qstrnlen(info->model, sizeof(info->model))));
    // A file of ours being saved is reached through the folder it was made in.
    a << pathThroughHeldFolder(target);
    QStringList answer;
    // Success needs the "{ready}" answer and no "weren't updated" line in it.
    return execCommand(a, &answer) && !answerRefusedWrite(answer);
}

bool exiftoolDaemon::copyTags(const QString& target, const QString& source, const QString& comment,
                              bool multiExposure, bool preprocessed, int resolutionDpi, bool keepGps,
                              bool keepMakerNotes, bool copyOnly)
{
    // For a preprocessed image, the fixed note replaces any caller comment in both the comment and
    // description tags.
    const QString note = preprocessed ? preprocessNote() : comment;
    const QString src = percentFreeInput(source);
    if (src.isEmpty())
        return false;
    // "-tagsfromfile src -all:all" copies every tag of the source. The assignments that follow
    // come later in the command and override or delete what was copied. With copyOnly, only the
    // copy and the optional MakerNotes removal are done.
    QStringList a{"-v0", "-ver", "-overwrite_original", "-tagsfromfile", src, "-all:all"};
    if (!keepMakerNotes)
        a << "-MakerNotes=";
    if (!copyOnly) {
        a << "-Software=" + programText() << "-CreatorTool=" + programText()
          << "-HistorySoftwareAgent=" + programText();
        a << "-Orientation=Horizontal (normal)";
        // Without global options, the exposure-time tags are still removed from a multi-exposure
        // result.
        const bool removeExp = globalOptions ? globalOptions->savingResultHdrRemoveExpTime : true;
        if (removeExp && multiExposure)
            a << "-ExposureTime=" << "-TargetExposureTime=" << "-ShutterSpeed=" << "-ShutterSpeedValue=";
        if (!note.isEmpty())
            a << "-comment=" + note << "-description=" + note;
        const QString artist = globalOptions ? globalOptions->savingResultArtist : QString();
        if (!artist.isEmpty())
            a << "-artist=" + artist;
        a << "-thumbnailimage=";
        if (!keepGps)
            a << "-gps:all=" << "-xmp:geotag=";
        // The correction flags read back by parseExiftoolSummary start empty on the written file.
        a << "-AlreadyApplied=";
        if (resolutionDpi > 0)
            a << QStringLiteral("-XResolution=%1").arg(resolutionDpi) << QStringLiteral("-YResolution=%1").arg(resolutionDpi);
    }
    // A file of ours being saved is reached through the folder it was made in.
    a << pathThroughHeldFolder(target);
    QStringList answer;
    const bool ok = execCommand(a, &answer) && !answerRefusedWrite(answer);
    // The percent-free copy of the source is removed whatever the outcome.
    if (src != source)
        QFile::remove(src);
    return ok;
}

bool exiftoolDaemon::extractIccProfile(QString imagePath, QString profilePath)
{
    if (isJpeg2000(imagePath))
        return true;
    // Removing an old profile first means that a file at profilePath afterwards can only come from
    // this run.
    if (QFileInfo::exists(profilePath))
        QFile::remove(profilePath);
    const QString img = percentFreeInput(imagePath);
    const QString out = percentFreeOutputName(profilePath);
    if (img.isEmpty() || out.isEmpty())
        return false;
    // The profile is written in binary to out.
    QStringList a{"-v0", "-ver", "-icc_profile", "-b", "-w", "icc", img, "-o", out};
    bool ok = execCommand(a, nullptr);
    if (img != imagePath)
        QFile::remove(img);
    // The tool wrote to a scratch name. On success, the file moves to profilePath by rename, or by
    // copy and remove when rename fails (for example across file systems); ok turns false if
    // neither works. The scratch file is removed in every case; after a rename this does nothing.
    if (out != profilePath) {
        if (ok && QFileInfo::exists(out)) {
            QFile::remove(profilePath);
            ok = QFile::rename(out, profilePath) || (QFile::copy(out, profilePath) && QFile::remove(out));
        }
        QFile::remove(out);
    }
    return ok;
}

bool exiftoolDaemon::embedIccProfile(const QString& imagePath, const QString& profilePath)
{
    // A file of ours being saved is reached through the folder it was made in.
    const QString image = pathThroughHeldFolder(imagePath);
    if (isJpeg2000(image))
        return true;
    // Only the profile path is made free of '%'. The image path goes to the tool as it is.
    const QString prof = percentFreeInput(profilePath);
    if (prof.isEmpty())
        return false;
    // "-icc_profile<=file" sets the tag from the contents of the file.
    QStringList a{"-v0", "-ver", "-icc_profile<=" + prof, image, "-overwrite_original"};
    QStringList answer;
    const bool ok = execCommand(a, &answer) && !answerRefusedWrite(answer);
    if (prof != profilePath)
        QFile::remove(prof);
    return ok;
}

bool exiftoolDaemon::detectCameraAndLens(const QString& imagePath, QString* camera, QString* lens, double* focal,
                                         double* aperture)
{
    // Outputs are reset first, so a failed command leaves them empty and zero.
    camera->clear();
    lens->clear();
    *focal = 0;
    *aperture = 0;
    QStringList out;
    if (!execCommand(QStringList{"-lensId", "-lens", "-model", "-aperture", "-focalLength", imagePath}, &out))
        return false;
    char cameraText[64] = {}, lensIdText[64] = {}, lensText[64] = {}, modelText[64] = {};
    QString lensId, lensStr, model;
    for (const QString& line : out) {
        const QByteArray local = line.toLocal8Bit();
        const char* v = strstr(local.constData(), ": ");
        const char* what = nullptr;
        int n = 0;
        // The test order matters. "Lens ID" comes before "Lens", which every Lens ID line also
        // contains. "Camera Model Name" is tested before the exact "Model" label, which is only a
        // fallback. The text after the first ": " is taken, up to 63 characters.
        if (line.contains(QLatin1String("Camera Model Name"))) {
            n = v ? sscanf(v, ": %63[^\n\r]", cameraText) : 0;
            if (n == 1)
                *camera = QString::fromUtf8(cameraText);
            what = "%s: camera model name output is bad\n";
        } else if (line.contains(QLatin1String("Lens ID"))) {
            n = v ? sscanf(v, ": %63[^\n\r]", lensIdText) : 0;
            if (n == 1)
                lensId = QString::fromUtf8(lensIdText);
            what = "%s: lens id output is bad\n";
        } else if (line.contains(QLatin1String("Lens"))) {
            n = v ? sscanf(v, ": %63[^\n\r]", lensText) : 0;
            if (n == 1)
                lensStr = QString::fromUtf8(lensText);
            what = "%s: lens output is bad\n";
        } else if (line.contains(QLatin1String("Focal Length"))) {
            n = v ? cSscanf(v, ": %lf", focal) : 0;
            what = "%s: focal length output is bad\n";
        } else if (line.contains(QLatin1String("Aperture"))) {
            n = v ? cSscanf(v, ": %lf", aperture) : 0;
            what = "%s: aperture output is bad\n";
        } else if (line.section(QLatin1Char(':'), 0, 0).trimmed() == QLatin1String("Model")) {
            // Formats whose camera model the tool prints only under this
            // label (X3F, Kyocera RAW and others).
            n = v ? sscanf(v, ": %63[^\n\r]", modelText) : 0;
            if (n == 1)
                model = QString::fromUtf8(modelText);
            what = "%s: model output is bad\n";
        } else {
            continue;
        }
        // Any recognized line whose value cannot be read aborts the whole detection, with the
        // camera and lens left as read so far.
        if (n != 1) {
            logMessage(what, "detectCameraAndLens");
            return false;
        }
    }
    // The camera falls back to the plain Model label. The Lens ID is preferred, unless it is empty
    // or contains "unknown" in any case, such as "Unknown lens"; then the plain Lens text is used.
    if (camera->isEmpty())
        *camera = model;
    *lens = lensId;
    if (lens->isEmpty() || lens->toLower().contains(QLatin1String("unknown")))
        *lens = lensStr;
    logMessage("EXIF - camera: %s\n", camera->toUtf8().constData());
    logMessage("EXIF - lens: %s (ID: '%s', STR: '%s')\n", lens->toUtf8().constData(), lensId.toUtf8().constData(),
               lensStr.toUtf8().constData());
    logMessage("EXIF - focal: %lf\n", *focal);
    logMessage("EXIF - aperture: %lf\n", *aperture);
    // "Generic" is set after logging, so the log still shows an empty lens. The result is true
    // only when some camera name was found.
    if (lens->isEmpty())
        *lens = QStringLiteral("Generic");
    return !camera->isEmpty();
}
