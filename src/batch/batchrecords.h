// The records of a batch task: one input photo, and the task's processing
// settings (kept in core, where HDR generation reads them during a run).
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

#include "core/batchtask.h"
#include "formats/exiftool.h"

// One input photo of a task, in photo order.
struct batchTaskItemCore_t {
    QString path;
    // The metadata tool's summary; all zero unless the task was built with
    // metadata reading.
    exiftoolInfo_t metadata{};
    // Images inside the file: 1 for an ordinary image, the decoder's count
    // for a camera RAW file.
    int32_t rawImageCount = 1;
};

using batchTaskPhotos_t = QList<batchTaskItemCore_t>;
