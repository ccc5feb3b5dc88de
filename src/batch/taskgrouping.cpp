#include "batch/taskgrouping.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdlib>

#include "app/filetypes.h"
#include "app/paths.h"
#include "formats/imageloader.h"
#include "formats/raw.h"

taskPhotoSource_t taskPhotoSourceFor(exiftoolDaemon* daemon)
{
    taskPhotoSource_t s;
    s.metadata = [daemon](const QString& path, exiftoolInfo_t* info) {
        return daemon != nullptr && getExifFromExiftool(daemon, path, info, false);
    };
    s.rawImages = [daemon](const QString& path) {
        imageLoader loader(daemon);
        return rawSubImages(&loader, path);
    };
    return s;
}

int64_t captureGap(int32_t later, int32_t earlier)
{
    return int64_t(int32_t(uint32_t(later) - uint32_t(earlier)));
}

taskGrouper::taskGrouper(const taskGroupingOptions_t& options, const taskPhotoSource_t& source,
                         std::function<void(batchTaskPhotos_t&)> emitGroup)
    : options(options), source(source), emitGroup(std::move(emitGroup))
{
}

batchTaskItemCore_t taskGrouper::record(const QString& path, int type, bool query, bool* read)
{
    batchTaskItemCore_t r;
    r.path = path;
    if (type == FILETYPE_RAW && source.rawImages)
        r.rawImageCount = std::max(1, source.rawImages(path));
    bool ok = false;
    if (query && source.metadata) {
        // The tool is asked about the file itself: absolute, without the
        // image number of a multi-image file.
        const QString file = QFileInfo(splitFileNameAndShot(path)).absoluteFilePath();
        ok = source.metadata(file, &r.metadata);
    }
    if (read)
        *read = ok;
    return r;
}

void taskGrouper::emitOpen(bool checkBounds)
{
    if (open.isEmpty())
        return;
    batchTaskPhotos_t group;
    group.swap(open);
    const int n = group.size();
    if (!checkBounds || (options.minCount <= n && n <= options.maxCount))
        emitGroup(group);
}

void taskGrouper::add(const QString& path)
{
    const int type = getFileType(path, false);
    switch (options.mode) {
    case taskGroupingOptions_t::modeSingle: {
        batchTaskPhotos_t group{record(path, type, options.readMetadata, nullptr)};
        emitGroup(group);
        return;
    }
    case taskGroupingOptions_t::modeFixed: {
        batchTaskItemCore_t r = record(path, type, options.readMetadata, nullptr);
        if (type == FILETYPE_HDR || type == FILETYPE_EXR) {
            emitOpen(false);
            batchTaskPhotos_t alone{r};
            emitGroup(alone);
            return;
        }
        open.append(r);
        if (open.size() == options.fixedCount)
            emitOpen(false);
        return;
    }
    case taskGroupingOptions_t::modeAutomatic: {
        bool newGroup = type != previousType || type == FILETYPE_HDR || type == FILETYPE_EXR;
        bool read = false;
        batchTaskItemCore_t r = record(path, type, true, &read);
        if (read) {
            const exiftoolInfo_t& m = r.metadata;
            const int64_t apart = captureGap(m.captureSeconds, previousCapture);
            int64_t gap;
            if (previousExposure > 0.5)
                gap = int64_t(std::fabs(double(apart) - previousExposure));
            else
                gap = std::llabs(apart);
            if (gap > options.maxSecondsApart)
                newGroup = true;
            const int32_t w = m.imageWidth;
            const int32_t h = m.imageHeight;
            const int p = options.allowedSizeDifference;
            if (p == 0) {
                if (w != previousWidth || h != previousHeight)
                    newGroup = true;
            } else if (std::llabs(int64_t(previousWidth) - w) > int64_t(w) * p / 100
                       || std::llabs(int64_t(previousHeight) - h) > int64_t(h) * p / 100) {
                newGroup = true;
            }
            if (m.madeByProgram || (options.bracketedOnly && !m.isBracketed))
                newGroup = true;
            previousCapture = m.captureSeconds;
            previousExposure = m.exposureSeconds;
            previousWidth = w;
            previousHeight = h;
        }
        if (newGroup)
            emitOpen(true);
        if (!options.bracketedOnly || r.metadata.isBracketed)
            open.append(r);
        previousType = type;
        return;
    }
    default:
        return;
    }
}

void taskGrouper::finish()
{
    if (options.mode == taskGroupingOptions_t::modeFixed)
        emitOpen(false);
    else if (options.mode == taskGroupingOptions_t::modeAutomatic)
        emitOpen(true);
}

QStringList taskCandidateFiles(const QString& folder, const QStringList& files, int filterType)
{
    QStringList candidates;
    if (files.isEmpty()) {
        if (folder.isEmpty())
            return {};
        const QDir dir(folder);
        if (!dir.exists())
            return {};
        for (const QString& name :
             dir.entryList({QStringLiteral("*.*")}, QDir::AllEntries | QDir::NoDotAndDotDot,
                           QDir::Name | QDir::IgnoreCase))
            candidates << folder + "/" + name;
    } else {
        candidates = files;
    }
    QStringList kept;
    for (const QString& c : candidates) {
        // The type is probed from the file itself, so folder entries are
        // looked at where they are.
        const int type = QFileInfo(c).isDir() ? FILETYPE_UNKNOWN : getFileType(c, false);
        if (type != FILETYPE_UNKNOWN && (filterType == -1 || type == filterType))
            kept << c;
    }
    return kept;
}
