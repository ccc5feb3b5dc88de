/*
 * Keeps a one-step undo copy of an image's level 0 in a session temporary file. store writes a
 * fresh file and swaps it in only when complete, recording the width and height on the file.
 * restore checks that size, reads through a scratch buffer into the image, and then drops the copy
 * whatever the outcome.
 */
#include "editing/postprocessundo.h"

#include <QTemporaryFile>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "app/log.h"
#include "core/pyramid.h"
#include "core/tempstore.h"

namespace {
// Test fault limits: -1 means no fault. Each store or restore takes its limit with exchange(-1),
// so a fault hits only the next call.
std::atomic<qint64> writeFault{-1};
std::atomic<qint64> readFault{-1};
} // namespace

void postProcessUndo::setFaultsForTests(qint64 writeLimit, qint64 readLimit)
{
    writeFault.store(writeLimit);
    readFault.store(readLimit);
}

postProcessUndo::~postProcessUndo()
{
    discard();
}

void postProcessUndo::discard()
{
    delete file;
    file = nullptr;
}

QString postProcessUndo::fileName() const
{
    return file ? file->fileName() : QString();
}

bool postProcessUndo::store(const pyramid_t* image, const QString& templatePath, const char* who)
{
    QTemporaryFile* next = createSessionTempFile(templatePath, who);
    if (!next)
        return false;
    const qint64 size = pyramidLevel0Bytes(image);
    const qint64 limit = writeFault.exchange(-1);
    bool ok;
    if (limit >= 0) {
        const qint64 r = next->write(static_cast<const char*>(image->levels[0].data), std::min(limit, size));
        // A limit below the size makes a short write: a limit of 100 on 4000 bytes gives r = 100,
        // so ok is false.
        ok = r == size;
        if (!ok)
            logMessage("%s: write() failed (size=%d/%d)\n", "writeToTempFile", int(r), int(size));
    } else {
        ok = writeToTempFile(image, next);
    }
    if (!ok) {
        logMessage("%s: writeToTempFile() failed\n", who);
        delete next;
        return false;
    }
    next->flush();
    next->setProperty("undoWidth", image->levels[0].width);
    next->setProperty("undoHeight", image->levels[0].height);
    // The old copy is deleted only now, so a failed store keeps it.
    delete file;
    file = next;
    return true;
}

postProcessUndo::restore_t postProcessUndo::restore(pyramid_t* image, const char* who)
{
    if (!file)
        return noCopy;
    restore_t result = restored;
    const int width = file->property("undoWidth").toInt();
    const int height = file->property("undoHeight").toInt();
    // On a size mismatch the image is left untouched, but the copy is still discarded below.
    if (width != image->levels[0].width || height != image->levels[0].height) {
        logMessage("%s: the undo copy has another size (%dx%d)\n", who, width, height);
        result = otherSize;
    } else {
        const qint64 size = pyramidLevel0Bytes(image);
        // With nothrow, a failed allocation leaves got at -1, which is reported as readFailed.
        std::unique_ptr<char[]> scratch(new (std::nothrow) char[size_t(size)]);
        const qint64 limit = readFault.exchange(-1);
        qint64 got = -1;
        if (scratch) {
            file->seek(0);
            got = file->read(scratch.get(), limit >= 0 ? std::min(limit, size) : size);
        }
        if (got != size) {
            logMessage("%s: read() failed (size=%d/%d)\n", "readFromTempFile", int(got), int(size));
            logMessage("%s: readFromTempFile() failed\n", who);
            result = readFailed;
        } else {
            std::memcpy(image->levels[0].data, scratch.get(), size_t(size));
        }
    }
    // Runs on every path past the null check, so one copy is restored at most once.
    discard();
    return result;
}
