/*
 * Turns a list of photo files into groups for batch tasks. taskCandidateFiles picks the files to
 * walk. taskPhotoSourceFor wraps the metadata tool and the RAW reader behind a cache that asks the
 * tool about several photos per command, and queryPhotoMetadata splits such a multi-photo answer
 * into one record per photo. taskGrouper takes one file per add call and hands each finished group
 * to its callback; in automatic mode it compares each photo's capture time, exposure, size and
 * bracketing with the last photo read. finish must follow the last add, or the open group is never
 * emitted.
 */
#include "batch/taskgrouping.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/filetypes.h"
#include "app/paths.h"
#include "formats/imageloader.h"
#include "formats/raw.h"

namespace {

// Only these types are put to the metadata tool; every other type keeps its cleared record and
// counts as unread.
bool askedAbout(const QString& path)
{
    switch (getFileType(path)) {
    case FILETYPE_JPEG: case FILETYPE_TIFF: case FILETYPE_RAW: case FILETYPE_JPEG2000:
    case FILETYPE_HEIF: case FILETYPE_AVIF:
        return true;
    default:
        return false;
    }
}

// The record as a single query starts it.
exiftoolInfo_t clearedInfo(const QString& path)
{
    // Only the file name, aperture and ISO are set here; every other field keeps the record's own
    // default.
    exiftoolInfo_t info;
    const QByteArray name = getFileName(path).toUtf8();
    // At most sizeof(fileName) - 1 bytes are copied, so a long name is cut and the field's last
    // byte is never written.
    std::memcpy(info.fileName, name.constData(), size_t(std::min(name.size(), int(sizeof(info.fileName)) - 1)));
    info.apertureValue = 1.0;
    info.isoValue = 100.0;
    return info;
}

QString queryPath(const QString& listed)
{
    // The same form record() passes to the metadata callback, so the cache's list and the
    // callback's lookups use matching paths.
    return QFileInfo(splitFileNameAndShot(listed)).absoluteFilePath();
}

// The daemon keeps at most 256 lines of an answer: ten photos of up to 22
// lines each stay below.
constexpr int queryChunk = 10;

} // namespace

void queryPhotoMetadata(exiftoolDaemon* daemon, const QStringList& paths, QList<exiftoolInfo_t>* infos,
                        QList<bool>* read)
{
    // Both lists are rebuilt with one entry per input path, in input order, so infos[i] and
    // read[i] belong to paths[i].
    infos->clear();
    read->clear();
    QStringList asked;
    for (const QString& p : paths) {
        infos->append(clearedInfo(p));
        read->append(false);
        if (askedAbout(p))
            asked << p;
    }
    // With no daemon or no queryable photo, every entry stays cleared and false.
    if (daemon == nullptr || asked.isEmpty())
        return;
    // A lone photo uses the single-photo query instead of the combined command.
    if (asked.size() == 1) {
        // indexOf gives the first occurrence, so when a path is listed twice only its first entry
        // is filled; the same holds below.
        const int i = paths.indexOf(asked.first());
        (*read)[i] = getExifFromExiftool(daemon, asked.first(), &(*infos)[i], false);
        return;
    }
    QStringList a{"-v0", "-iso", "-exposureTime", "-apertureValue", "-imageWidth", "-imageHeight",
                  "-dateTimeOriginal", "-bracketMode", "-bracketShotNumber", "-exposureBracketValue",
                  "-shootingMode", "-exposureMode", "-releaseMode", "-aspectRatio", "-comment",
                  "-HistorySoftwareAgent", "-Software", "-AlreadyApplied",
                  "-LateralChromaticAberrationCorrectionAlreadyApplied", "-DistortionCorrectionAlreadyApplied",
                  "-VignetteCorrectionAlreadyApplied"};
    // The photos to ask about follow the tag options as the command's file arguments.
    a += asked;
    QStringList out;
    // When the combined command fails, each photo falls back to its own single query.
    if (!daemon->execCommand(a, &out)) {
        // One at a time, as a single query would have asked.
        for (const QString& p : asked) {
            const int i = paths.indexOf(p);
            (*read)[i] = getExifFromExiftool(daemon, p, &(*infos)[i], false);
        }
        return;
    }
    // One section a photo, each after "======== <path as asked>".
    int current = -1;
    QStringList section;
    // Parses the lines gathered since the last header into the photo that header named; lines
    // before the first header (current is -1) are dropped.
    auto flush = [&]() {
        if (current >= 0) {
            parseExiftoolSummary(section, &(*infos)[current]);
            (*read)[current] = true;
        }
        section.clear();
    };
    for (const QString& line : out) {
        if (line.startsWith(QLatin1String("======== "))) {
            flush();
            // A header path that matches no listed path gives -1, so its section is discarded at
            // the next flush; a photo with no section keeps its cleared record and false.
            current = paths.indexOf(line.mid(9));
            continue;
        }
        section << line;
    }
    // The last section has no header after it, so it is flushed once the loop ends.
    flush();
}

// The cache sits behind a shared_ptr, so every copy of the returned source sees and consumes the
// same answers.
taskPhotoSource_t taskPhotoSourceFor(exiftoolDaemon* daemon, const QStringList& files)
{
    struct cache_t {
        QStringList upcoming; // the walk's files as the tool is asked about them
        QHash<QString, std::pair<exiftoolInfo_t, bool>> answers;
    };
    auto cache = std::make_shared<cache_t>();
    // Stored in query form so the path the metadata callback receives can be found in this list.
    for (const QString& f : files)
        cache->upcoming << queryPath(f);

    taskPhotoSource_t s;
    // Each cached answer is handed out once and then erased; asking again for the same path misses
    // the cache and starts a new chunk from that path.
    s.metadata = [daemon, cache](const QString& path, exiftoolInfo_t* info) {
        auto hit = cache->answers.find(path);
        if (hit == cache->answers.end()) {
            const int at = cache->upcoming.indexOf(path);
            // Paths outside the walk, or of types the tool is not asked about, get a single query,
            // and fail when there is no daemon.
            if (at < 0 || !askedAbout(path))
                return daemon != nullptr && getExifFromExiftool(daemon, path, info, false);
            // This photo and the next ones the tool will be asked about.
            QStringList chunk;
            // Example: with the photo at index 3, the scan runs from 3 onward and collects up to
            // 10 queryable paths not yet answered; skipped non-queryable files do not count toward
            // the 10.
            for (int i = at; i < cache->upcoming.size() && chunk.size() < queryChunk; ++i) {
                const QString& p = cache->upcoming.at(i);
                if (askedAbout(p) && !chunk.contains(p) && !cache->answers.contains(p))
                    chunk << p;
            }
            QList<exiftoolInfo_t> infos;
            QList<bool> read;
            // One command for the whole chunk; the results line up by index with chunk.
            queryPhotoMetadata(daemon, chunk, &infos, &read);
            for (int i = 0; i < chunk.size(); ++i)
                cache->answers.insert(chunk.at(i), {infos.at(i), read.at(i)});
            // The requested path is always chunk[0] (queryable, unanswered, first in the scan), so
            // it is found here even when the query failed.
            hit = cache->answers.find(path);
        }
        *info = hit->first;
        const bool ok = hit->second;
        // Erasing keeps the cache limited to photos not yet consumed.
        cache->answers.erase(hit);
        return ok;
    };
    // A new image loader is built for each call.
    s.rawImages = [daemon](const QString& path) {
        imageLoader loader(daemon);
        return rawSubImages(&loader, path);
    };
    return s;
}

// The subtraction is done unsigned, then read as signed. Example: later = INT32_MIN + 5 after
// earlier = INT32_MAX - 4 gives 10.
int64_t captureGap(int32_t later, int32_t earlier)
{
    return int64_t(int32_t(uint32_t(later) - uint32_t(earlier)));
}

taskGrouper::taskGrouper(const taskGroupingOptions_t& options, const taskPhotoSource_t& source,
                         std::function<void(batchTaskPhotos_t&)> emitGroup)
    : options(options), source(source), emitGroup(std::move(emitGroup))
{
}

// rawImageCount is set only for RAW files when a reader is present, and is at least 1 even if the
// reader reports 0 or less.
batchTaskItemCore_t taskGrouper::record(const QString& path, int type, bool query, bool* read)
{
    batchTaskItemCore_t r;
    r.path = path;
    if (type == FILETYPE_RAW && source.rawImages)
        r.rawImageCount = std::max(1, source.rawImages(path));
    // read reports false when metadata was not asked for or the source has no metadata function.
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

// The group is swapped out before the callback, so open is empty again whatever emitGroup does.
// With checkBounds, a group outside minCount..maxCount is dropped instead of emitted: with
// minCount 2, a lone photo becomes no task.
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
        // Every file becomes its own task at once.
        batchTaskPhotos_t group{record(path, type, options.readMetadata, nullptr)};
        emitGroup(group);
        return;
    }
    case taskGroupingOptions_t::modeFixed: {
        batchTaskItemCore_t r = record(path, type, options.readMetadata, nullptr);
        // An HDR or EXR file closes the open group early, even short of fixedCount, and then forms
        // a task of its own.
        if (type == FILETYPE_HDR || type == FILETYPE_EXR) {
            emitOpen(false);
            batchTaskPhotos_t alone{r};
            emitGroup(alone);
            return;
        }
        open.append(r);
        // Example: with fixedCount 3 and files A, B, C, D, the group {A, B, C} is emitted here and
        // {D} is left for finish.
        if (open.size() == options.fixedCount)
            emitOpen(false);
        return;
    }
    case taskGroupingOptions_t::modeAutomatic: {
        // A change of file type, or any HDR or EXR file, starts a new group before any metadata is
        // compared.
        bool newGroup = type != previousType || type == FILETYPE_HDR || type == FILETYPE_EXR;
        bool read = false;
        // In this mode metadata is always queried, whatever readMetadata says.
        batchTaskItemCore_t r = record(path, type, true, &read);
        if (read) {
            const exiftoolInfo_t& m = r.metadata;
            // The gap runs from the previous capture; after an exposure longer than half a second,
            // that exposure is subtracted. Example: captures 10 s apart after an 8 s exposure give
            // a gap of 2, which does not exceed a maxSecondsApart of 2.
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
            // With no allowed difference the size must match exactly. Otherwise each side may
            // differ by p percent of the new photo's side: p 5 and width 6000 allow 300 pixels.
            if (p == 0) {
                if (w != previousWidth || h != previousHeight)
                    newGroup = true;
            } else if (std::llabs(int64_t(previousWidth) - w) > int64_t(w) * p / 100
                       || std::llabs(int64_t(previousHeight) - h) > int64_t(h) * p / 100) {
                newGroup = true;
            }
            // A photo written by a program, or an unbracketed photo when only bracketed ones are
            // wanted, starts a new group.
            if (m.madeByProgram || (options.bracketedOnly && !m.isBracketed))
                newGroup = true;
            // The previous values change only for photos whose metadata was read, so the next
            // photo is compared with the last photo read.
            previousCapture = m.captureSeconds;
            previousExposure = m.exposureSeconds;
            previousWidth = w;
            previousHeight = h;
        }
        // The group that ends here is emitted only when its size lies within minCount..maxCount.
        if (newGroup)
            emitOpen(true);
        // In bracketed-only mode an unbracketed photo is left out of every task.
        if (!options.bracketedOnly || r.metadata.isBracketed)
            open.append(r);
        // previousType also follows photos that were left out.
        previousType = type;
        return;
    }
    default:
        return;
    }
}

// Single mode keeps nothing open. Fixed mode emits the rest whatever its size; automatic mode
// emits it only within bounds.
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
    // An empty file list means the folder is scanned; an empty or missing folder then gives
    // nothing.
    if (files.isEmpty()) {
        if (folder.isEmpty())
            return {};
        const QDir dir(folder);
        if (!dir.exists())
            return {};
        // Entries are sorted by name ignoring case, so the grouping walks them in that order.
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
        // A filterType of -1 keeps every known type; unknown files and folders are dropped, also
        // from a given list.
        if (type != FILETYPE_UNKNOWN && (filterType == -1 || type == filterType))
            kept << c;
    }
    return kept;
}
