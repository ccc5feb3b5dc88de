#include "workflow/savepreprocessedworker.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/filebeside.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/threadcount.h"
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

// Moves the complete temporary file to target unless target exists; false
// leaves both as they are.
bool moveIntoPlace(const QString& temporary, const QString& target)
{
    // Through the folder the file was made in, whatever a link on the way
    // leads to now.
    if (moveTemporaryToFreeName(temporary, target))
        return true;
    if (errno != ENOENT)
        return false;
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target);
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: a hard link refuses an existing name too.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    return !nameTaken(target) && std::rename(from.constData(), to.constData()) == 0;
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
    const QString stem = folder + "/" + prefix + getBaseName(photoPath) + suffix;
    const QString extension = preprocessedExtension(format);
    QString name = stem + extension;
    for (int n = 1; nameTaken(name); ++n)
        name = stem + QStringLiteral("_%1").arg(n) + extension;
    return name;
}

void savePreprocessedWorker::doSavePreprocessed()
{
    logMessage("Saving aligned photos...\n");
    files.clear();
    failedFile.clear();
    int written = 0;
    const int count = project->photos.size();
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
        if (ok) {
            // A file that appeared meanwhile is never replaced: the next free
            // name is taken instead.
            // On disk before it takes its name: a crash leaves no empty photo.
            ok = syncFile(temporary);
            while (ok && !(ok = moveIntoPlace(temporary, name)) && nameTaken(name)) {
                const QString next = preprocessedFileName(folder, prefix, photo->path, suffix, format);
                if (next == name)
                    break;
                name = next;
            }
        }
        // Gone after a move; its lock ends either way.
        removeTemporary(temporary);
        if (!ok) {
            logMessage("%s: cannot write %s\n", "doSavePreprocessed", name.toUtf8().constData());
            if (failedFile.isEmpty())
                failedFile = name;
        } else {
            ++written;
        }
        files.append(name);
    }
    freePyramid(&work);
    success = written == count;
    emit finished();
}
