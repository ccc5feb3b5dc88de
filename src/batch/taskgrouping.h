// How a list of photo files becomes batch tasks: one photo per task, a fixed
// number of photos per task, or bracketed sequences found from capture time,
// exposure time, image size and bracketing tags. The grouper takes one file
// at a time, so the caller can process events and stop between files.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

#include "batch/batchrecords.h"
#include "formats/exiftool.h"

struct taskGroupingOptions_t {
    enum mode_t { modeNone = -1, modeSingle = 0, modeFixed = 1, modeAutomatic = 2 };
    int mode = modeAutomatic;
    int fixedCount = 3;
    int minCount = 1;
    int maxCount = 9;
    int maxSecondsApart = 2;
    bool bracketedOnly = false;
    // "Misc/AllowedSizeDifference", percent.
    int allowedSizeDifference = 0;
    // Single-photo and fixed-count modes read metadata only for thumbnails.
    bool readMetadata = false;
};

// Where the grouper learns about a file; replaceable in tests.
struct taskPhotoSource_t {
    // Fills the cleared record; false when nothing could be read.
    std::function<bool(const QString& path, exiftoolInfo_t* info)> metadata;
    // Images inside a RAW file.
    std::function<int(const QString& path)> rawImages;
};

// The metadata tool and the RAW reader behind a source. With the files of
// the walk given, the tool is asked about up to 10 of them in one command
// (each command of the tool costs a start of its own).
taskPhotoSource_t taskPhotoSourceFor(exiftoolDaemon* daemon, const QStringList& files = QStringList());

// The metadata the tool reports for several photos in one command: false for
// a photo it is not asked about (its type) or gave no section for.
void queryPhotoMetadata(exiftoolDaemon* daemon, const QStringList& paths, QList<exiftoolInfo_t>* infos,
                        QList<bool>* read);

// Seconds between two capture times of the 32-bit clock, which wraps: the
// difference taken modulo 2^32, as a signed value.
int64_t captureGap(int32_t later, int32_t earlier);

class taskGrouper {
public:
    // emitGroup receives every group that becomes a task, at once.
    taskGrouper(const taskGroupingOptions_t& options, const taskPhotoSource_t& source,
                std::function<void(batchTaskPhotos_t&)> emitGroup);

    // One file in list order; may emit groups before returning.
    void add(const QString& path);
    // The end of the walk (complete or stopped): the open group as the mode
    // says.
    void finish();

private:
    batchTaskItemCore_t record(const QString& path, int type, bool query, bool* read);
    void emitOpen(bool checkBounds);

    taskGroupingOptions_t options;
    taskPhotoSource_t source;
    std::function<void(batchTaskPhotos_t&)> emitGroup;
    batchTaskPhotos_t open;
    // The comparison state of automatic mode.
    int previousType = -1;
    int32_t previousCapture = 0;
    double previousExposure = 0.0;
    int32_t previousWidth = 0;
    int32_t previousHeight = 0;
};

// The names to group: every entry of folder matching "*.*" sorted by name
// ignoring case (files given: those, as given), kept when their type is known
// and matches filterType (-1 takes every known type). Folder entries come
// back as folder + "/" + name.
QStringList taskCandidateFiles(const QString& folder, const QStringList& files, int filterType);
