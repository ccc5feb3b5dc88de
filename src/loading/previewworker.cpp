/*
 * Runs one preview decode per worker object on whichever thread calls doIt. Each worker copies its
 * reader override under a shared mutex. It calls that reader if one is set, otherwise the RAW or
 * FITS loader with a throwaway imageLoader, and then emits finished. Both overrides share
 * readerMutex, so a reader can be swapped while another worker is starting. Results reach the
 * caller only through the output and histogram buffers and the worker's message field.
 */
#include "loading/previewworker.h"

#include "formats/fits.h"
#include "formats/imageloader.h"
#include "formats/raw.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// Guards both overrides, and is held only while a function is copied or replaced, never during a
// decode.
QMutex readerMutex;
previewReader_t readerOverride;
fitsPreviewReader_t fitsReaderOverride;

} // namespace

void setPreviewReaderForTests(previewReader_t reader)
{
    QMutexLocker lock(&readerMutex);
    // Moving in an empty function makes the next doIt fall back to loadRAW.
    readerOverride = std::move(reader);
}

previewWorker::previewWorker(const QStringList& options, int previewWidth, int previewHeight, int fullWidth,
                             int fullHeight, double factor, double* histogram0, double* histogram1,
                             double* histogram2, double* histogram3, uint8_t* output, bool onShow,
                             const uint16_t* flat, const uint16_t* dark, bool flipHorizontal, bool flipVertical)
    : histograms{histogram0, histogram1, histogram2, histogram3}, options(options), factor(factor),
      previewWidth(previewWidth), fullWidth(fullWidth), previewHeight(previewHeight), fullHeight(fullHeight),
      output(output), flat(flat), dark(dark), onShow(onShow), flipHorizontal(flipHorizontal),
      flipVertical(flipVertical)
{
}

void previewWorker::doIt()
{
    previewReader_t reader;
    {
        QMutexLocker lock(&readerMutex);
        // Taken as a copy, so the decode runs unlocked and a replacement made meanwhile does not
        // affect this run.
        reader = readerOverride;
    }
    // The result is not used: whatever the buffer holds is shown, and the
    // reader's message says what went wrong.
    if (reader) {
        reader(options, previewWidth, previewHeight, fullWidth, fullHeight, factor, histograms, &message, output,
               flat, dark, flipHorizontal, flipVertical);
    } else {
        imageLoader loader(nullptr);
        loadRAW(&loader, options, previewWidth, previewHeight, fullWidth, fullHeight, factor, histograms, nullptr,
                &message, output, flat, 0, dark, 0, flipHorizontal, flipVertical);
    }
    // Emitted whether or not the decode succeeded; the receiver then reads message and the
    // buffers.
    emit finished();
}

void setFitsPreviewReaderForTests(fitsPreviewReader_t reader)
{
    QMutexLocker lock(&readerMutex);
    fitsReaderOverride = std::move(reader);
}

void fitsPreviewWorker::doIt()
{
    fitsPreviewReader_t reader;
    {
        QMutexLocker lock(&readerMutex);
        // Same pattern as the RAW worker: copy under the lock, then decode without it.
        reader = fitsReaderOverride;
    }
    // As for RAW, the result is not used.
    if (reader) {
        reader(path, width, height, output, black, white, exponent, dark, flat, histograms, multipliers,
               &singlePlane, flipHorizontal, flipVertical, &message);
    } else {
        imageLoader loader(nullptr);
        loadFITS(&loader, path, width, height, output, false, black, white, exponent, dark, flat, histograms,
                 nullptr, multipliers, &singlePlane, flipHorizontal, flipVertical);
    }
    // As for RAW, finished follows the decode whatever its outcome.
    emit finished();
}
