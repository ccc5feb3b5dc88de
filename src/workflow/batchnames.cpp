/*
 * Builds batch output paths that avoid existing files by trying the counters "", "_1", "_2"… until
 * the needed files are absent; an empty path from pathInsideFolder ends the search with an empty
 * result.
 */
#include "workflow/batchnames.h"

#include "app/paths.h"
#include "app/tasknames.h"

namespace {

QString counterPart(int i)
{
    return i == 0 ? QString() : QStringLiteral("_%1").arg(i);
}

} // namespace

QString batchFormatExtension(int format)
{
    // Formats 1/11, 2/12 and 3/13 share extensions, and any number not listed gets ".jpg".
    switch (format) {
    case 1:
    case 11: return QStringLiteral(".tif");
    case 2:
    case 12: return QStringLiteral(".png");
    case 3:
    case 13: return QStringLiteral(".jp2");
    case 4: return QStringLiteral(".j2k");
    case 21: return QString();
    default: return QStringLiteral(".jpg");
    }
}

batchOutputNames_t batchOutputNames(const QString& folder, const QString& taskName, const QString& nameSuffix,
                                    int format, bool overwrite)
{
    const QString ext = batchFormatExtension(format);
    const QString task = taskFileName(taskName);
    batchOutputNames_t names;
    for (int i = 0;; ++i) {
        const QString stem = task + counterPart(i) + nameSuffix;
        // The stem, with its counter and suffix added, goes through taskFileName once more.
        names.result = pathInsideFolder(folder, taskFileName(stem) + ext);
        names.project = pathInsideFolder(folder, taskFileName(stem) + QStringLiteral(".bvpx"));
        if (names.result.isEmpty() || names.project.isEmpty())
            return batchOutputNames_t();
        // With overwrite the first counter is returned without checking any file.
        if (overwrite || (!fileExists(names.result) && !fileExists(names.project)))
            return names;
    }
}

QString batchHdrFileName(const QString& folder, const QString& taskName, const QString& hdrExtension, int format,
                         bool overwrite)
{
    const QString task = taskFileName(taskName);
    const QString ext = batchFormatExtension(format);
    for (int i = 0;; ++i) {
        const QString stem = task + counterPart(i);
        const QString hdr = pathInsideFolder(folder, stem + hdrExtension);
        if (hdr.isEmpty() || overwrite)
            return hdr;
        // Format 21 has no extension, so only the HDR file and the project file are checked; e.g.
        // an existing "task.bvpx" moves the HDR name to "task_1".
        const bool taken = fileExists(hdr) || (!ext.isEmpty() && fileExists(pathInsideFolder(folder, stem + ext))) ||
                           fileExists(pathInsideFolder(folder, stem + QStringLiteral(".bvpx")));
        if (!taken)
            return hdr;
    }
}
