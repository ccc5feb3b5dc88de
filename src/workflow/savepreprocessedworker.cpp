#include "workflow/savepreprocessedworker.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/threadcount.h"
#include "formats/exiftool.h"
#include "formats/imagesaver.h"
#include "formats/jpeg2000.h"
#include "formats/tiffwriter.h"
#include "workflow/saveresultworker.h"

namespace {

std::function<bool(int, const QString&)>& writeHook()
{
    static std::function<bool(int, const QString&)> hook;
    return hook;
}

// A dangling link counts as taken: renaming over it would replace it.
bool nameTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// folder + "/" + prefix + the photo's base name + suffix, with the counter n
// ("_n") when n > 0, + the format's extension.
QString candidateName(const QString& folder, const QString& prefix, const QString& photoPath, const QString& suffix,
                      int format, int n)
{
    const QString stem = folder + "/" + prefix + getBaseName(photoPath) + suffix;
    return stem + (n > 0 ? QStringLiteral("_%1").arg(n) : QString()) + preprocessedExtension(format);
}

// Counters tried for one photo before its save gives up.
constexpr int maxCounter = 1000000;

// Kept in the photos' order: names are given after every write, so a later
// photo's failed write may be listed before an earlier photo's name fails.
void noteFailure(QVector<savePreprocessedWorker::failure_t>& failures, int photo, const QString& file,
                 const QString& reason)
{
    savePreprocessedWorker::failure_t failure;
    failure.photo = photo;
    failure.file = file;
    failure.reason = reason;
    const auto at = std::upper_bound(failures.begin(), failures.end(), photo,
                                     [](int p, const savePreprocessedWorker::failure_t& f) { return p < f.photo; });
    failures.insert(at, failure);
}

} // namespace

void savePreprocessedWorker::setWriteHookForTests(std::function<bool(int, const QString&)> hook)
{
    writeHook() = std::move(hook);
}

QString preprocessedAffix(const QString& text)
{
    QString out = text.left(32);
    for (QChar& c : out)
        if (c == '/' || c == '\\' || c.category() == QChar::Other_Control || c.unicode() == 0)
            c = '_';
    return out;
}

QString preprocessedExtension(int format)
{
    switch (format) {
    case 1:
        return QStringLiteral(".tif");
    case 2:
        return QStringLiteral(".png");
    case 3:
        return QStringLiteral(".jp2");
    default:
        return QStringLiteral(".jpg");
    }
}

QString preprocessedFileName(const QString& folder, const QString& prefix, const QString& photoPath,
                             const QString& suffix, int format)
{
    QString name = candidateName(folder, prefix, photoPath, suffix, format, 0);
    for (int n = 1; nameTaken(name); ++n)
        name = candidateName(folder, prefix, photoPath, suffix, format, n);
    return name;
}

bool tagPreprocessedFile(exiftoolDaemon* tool, const QString& file, const QString& source, int dpi,
                         const QString& profile)
{
    // A stale temporary file of the tool would make it refuse the write.
    if (tool == nullptr || !exiftoolDaemon::freeToolTemporaryName(file))
        return false;
    if (!tool->copyTags(file, source, QString(), false, true, dpi, true, true, false))
        return false;
    return profile.isEmpty() || tool->embedIccProfile(file, profile);
}

savePreprocessedWorker::~savePreprocessedWorker()
{
    for (const QString& temporary : temporaries)
        removeTemporary(temporary);
}

bool savePreprocessedWorker::placeFile(int i)
{
    const QString temporary = temporaries.value(i);
    if (temporary.isEmpty())
        return false;
    const QString photo = project != nullptr && i < project->photos.size() ? project->photos.at(i).path : QString();
    QString name = files.value(i);
    clearSaveFailure();
    // Never over a file that appeared meanwhile: the next free name is taken
    // instead, in the folder the file was made in.
    bool placed = moveTemporaryToFreeName(temporary, name);
    for (int n = 1; !placed && errno == EEXIST && !photo.isEmpty() && n < maxCounter; ++n) {
        name = candidateName(folder, prefix, photo, suffix, format, n);
        placed = moveTemporaryToFreeName(temporary, name);
    }
    if (!placed) {
        noteSaveFailure(errno);
        logMessage("%s: cannot write %s: %s\n", "placeFile", name.toUtf8().constData(),
                   saveFailureReason().toUtf8().constData());
        removeTemporary(temporary);
        success = false;
        noteFailure(failures, i, name, saveFailureReason());
    }
    temporaries[i].clear();
    if (i < files.size())
        files[i] = name;
    return placed;
}

void savePreprocessedWorker::doSavePreprocessed()
{
    logMessage("Saving aligned photos...\n");
    files.clear();
    failures.clear();
    for (const QString& temporary : temporaries)
        removeTemporary(temporary);
    int written = 0;
    const int count = project->photos.size();
    temporaries = QStringList();
    for (int i = 0; i < count; ++i)
        temporaries << QString();
    const int threads = getThreadCount(0);
    const QString referenceProfile =
        project->referencePhoto >= 0 && project->referencePhoto < count
            ? project->photos.at(project->referencePhoto).profilePath
            : QString();
    // One photo at a time in a buffer of its own: the project's working
    // image may hold the tone-mapping state.
    pyramid_t work;
    for (int i = 0; i < count; ++i) {
        imageInfo_t* photo = &project->photos[i];
        QString name = preprocessedFileName(folder, prefix, photo->path, suffix, format);
        logMessage("- %s\n", name.toUtf8().constData());
        // A reason met for an earlier photo is not this one's.
        clearSaveFailure();
        const int W = project->width;
        const int H = project->height;
        bool ok = W > 0 && H > 0;
        if (ok && (work.levels[0].width != W || work.levels[0].height != H)) {
            freePyramid(&work);
            ok = allocPyramid(&work, W, H, 1, pyramidTypeU16, 3);
        }
        ok = ok && project->readFromTempFile(photo, 0, &work);
        const uint16_t* pixels = ok ? static_cast<const uint16_t*>(work.levels[0].data) : nullptr;
        // A file of its own: another run writing into this folder never meets it.
        const QString temporary = ok ? makeTemporaryBeside(name) : QString();
        if (ok && temporary.isEmpty())
            ok = false;
        if (ok && writeHook() && !writeHook()(i, name))
            ok = false;
        if (ok) {
            imageSaver saver;
            if (format == 0 || format == 2) {
                const QByteArray bytes =
                    encodeResultImage(pixels, W, H, format, jpegQuality, dpi, false, 0, 0, threads);
                ok = !bytes.isEmpty() && fillTemporary(temporary, bytes);
                progressCurrent.fetch_add(uint64_t(int64_t(W) * H / 2));
            } else if (format == 1) {
                ok = saveTIFF(&saver, temporary, nullptr, pixels, W, H, 0.0, 1.0, tiffBitDepth == 2 ? 2 : 1,
                              tiffCompression, 300, false, 0) == 1;
                progressCurrent.fetch_add(uint64_t(int64_t(W) * H - H));
            } else if (format == 3) {
                ok = saveJPEG2000(&saver, temporary, pixels, W, H, jpeg2000BitDepth, jpeg2000Quality,
                                  referenceProfile) == 1;
                progressCurrent.fetch_add(uint64_t(int64_t(W) * H));
            } else {
                ok = false;
            }
        }
        // On disk before it takes its name: a crash leaves no empty photo.
        ok = ok && syncFile(temporary);
        if (!ok) {
            const QString reason = saveFailureReason();
            logMessage("%s: cannot write %s: %s\n", "doSavePreprocessed", name.toUtf8().constData(),
                       reason.toUtf8().constData());
            noteFailure(failures, i, name, reason);
            removeTemporary(temporary);
        } else {
            // Its name comes once the window has tagged it.
            temporaries[i] = temporary;
            ++written;
        }
        files.append(name);
    }
    freePyramid(&work);
    success = written == count;
    emit finished();
}
