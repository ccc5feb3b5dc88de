/*
 * Averages calibration exposures into one master frame. averageCalibFrames reads each file with
 * readMasterFrameInput into the same frame buffer and adds it, less an optional dark, into a float
 * sum with accumulateCalibFrame. After the last file, finishCalibFrame divides that sum by the
 * file count and writes the result back into frame. The caller must zero sum first, and frame
 * holds the average only when the call returns true.
 */
#include "formats/masterframe.h"

#include "app/filetypes.h"
#include "core/ompsupport.h"
#include "formats/fits.h"
#include "formats/imageloader.h"
#include "formats/raw.h"

#include <algorithm>

void accumulateCalibFrame(float* sum, const uint16_t* frame, const uint16_t* dark, size_t count)
{
    const ptrdiff_t n = ptrdiff_t(count);
    ompBlocktimeZero();
    if (dark) {
#pragma omp parallel for schedule(static)
        for (ptrdiff_t k = 0; k < n; ++k)
            sum[k] += float(std::max(int32_t(frame[k]) - int32_t(dark[k]), int32_t(0)));
    } else {
#pragma omp parallel for schedule(static)
        for (ptrdiff_t k = 0; k < n; ++k)
            sum[k] += float(frame[k]);
    }
}

void finishCalibFrame(const float* sum, uint16_t* out, size_t count, int n)
{
    // A count of zero or less divides by 1, so an empty path list writes the truncated sum
    // unchanged.
    const float inverse = 1.0f / float(std::max(n, 1));
    const ptrdiff_t total = ptrdiff_t(count);
    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    for (ptrdiff_t k = 0; k < total; ++k) {
        const float v = sum[k] * inverse;
        // Values above 65535 are capped, and the cast truncates: a sum of 301 over 3 files gives
        // 100.33, stored as 100.
        out[k] = uint16_t(std::min(v, 65535.0f));
    }
}

bool readMasterFrameInput(const QString& path, int width, int height, uint16_t* out)
{
    imageLoader loader(nullptr);
    switch (getFileType(path)) {
    case FILETYPE_FITS: {
        int w = 0, h = 0, channels = 0;
        // One plane only: a colour file would not fit one sample a pixel.
        if (!getFITSinfo(&loader, path, &w, &h, nullptr, &channels, nullptr, nullptr) || w != width ||
            h != height || channels != 1)
            return false;
        return loadFITS(&loader, path, width, height, out, true, 0.0, 0.0, 1.0, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, false, false);
    }
    case FILETYPE_RAW: {
        QString message;
        return loadRAW(&loader, QStringList{ QStringLiteral("-D"), path }, width, height, width, height, 1.0,
                       nullptr, out, &message, nullptr, nullptr, -1, nullptr, -1, false, false);
    }
    default:
        return false;
    }
}

bool averageCalibFrames(const QStringList& paths, int width, int height, const uint16_t* dark, uint16_t* frame,
                        float* sum, const std::function<void(int)>& progress, QString* failedPath)
{
    // Multiplying as size_t keeps large frames from overflowing int.
    const size_t count = size_t(width) * size_t(height);
    for (int i = 0; i < paths.size(); ++i) {
        if (!readMasterFrameInput(paths[i], width, height, frame)) {
            if (failedPath)
                *failedPath = paths[i];
            // On failure, sum holds only the files read so far, and frame is left partly
            // overwritten.
            return false;
        }
        accumulateCalibFrame(sum, frame, dark, count);
        if (progress)
            progress(i);
    }
    finishCalibFrame(sum, frame, count, int(paths.size()));
    return true;
}
