// The output names of a batch task: results, project files and the HDR file
// in the batch's output folder, with "_1", "_2", … before the preset part
// while a file of that name exists (unless files are overwritten).
#pragma once

#include <QString>

struct batchOutputNames_t {
    QString result;  // "" when the name would leave the output folder
    QString project; // the same name with ".bvpx"
};

// The extension of a batch output format (".jpg" for the formats without a
// result image); 21 has none.
QString batchFormatExtension(int format);

// folder/<task><counter><nameSuffix><ext> and the ".bvpx" beside it: the
// first counter ("", "_1", …) for which neither exists, or the first with
// overwrite. The task name goes through taskFileName.
batchOutputNames_t batchOutputNames(const QString& folder, const QString& taskName, const QString& nameSuffix,
                                    int format, bool overwrite);

// The merged HDR image's name for a task: folder/<task><counter><hdrExt>,
// where the counter is the first for which the HDR file, the task's result
// and its project file are all absent (overwrite: the first).
QString batchHdrFileName(const QString& folder, const QString& taskName, const QString& hdrExtension, int format,
                         bool overwrite);
