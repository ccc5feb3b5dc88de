/*
 * Moves a buffer's level 0 to and from session temporary files and plain QIODevices. Large writes
 * are split by tempFileWriteSizes, and each checked write is verified by mapping the file,
 * flushing and retrying once when the mapping fails. Failure reasons are kept per thread for
 * tempStoreFailureReason. A mutex-guarded test hook gives callers a byte limit through
 * tempStoreFaultFor, which they pass as failAfter to cut writes or reads short.
 */
#include "core/tempstore.h"

#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/globals.h"
#include "app/log.h"
#include "core/pyramid.h"

namespace {

QMutex faultMutex;
// Shared by all threads behind faultMutex; the default record has op none, so nothing fails until
// a test sets a fault.
tempStoreFault_t currentFault;

// Capacity of level 0 in bytes; 0 when the descriptor does not say.
qint64 level0Capacity(const pyramid_t* buffer)
{
    // pixelCount is zero for a descriptor that was never allocated, which makes the result 0.
    return qint64(buffer->levels[0].pixelCount) * buffer->channels * buffer->bytesPerSample;
}

// The bytes stored on disk. QFileDevice::size() would flush the write buffer
// first and hide what the check is for.
qint64 storedSize(QTemporaryFile* file)
{
    struct stat st;
    // fstat sees the size the system holds, not counting bytes still waiting in QFile's write
    // buffer; -1 fails mapCheck for any positive size.
    if (::fstat(file->handle(), &st) != 0)
        return -1;
    return qint64(st.st_size);
}

// Maps the first size bytes. Qt maps past the end of a file with only a
// warning, so a file shorter than size counts as a failed mapping.
bool mapCheck(QTemporaryFile* file, qint64 size)
{
    // With size 0, the size check is skipped and only the mapping decides.
    if (size > 0 && storedSize(file) < size)
        return false;
    uchar* p = file->map(0, size);
    if (!p)
        return false;
    file->unmap(p);
    return true;
}

bool rectangleOk(const pyramid_t* buffer, QIODevice* device, int x0, int y0, int x1, int y1)
{
    if (!device || !buffer || !buffer->levels[0].data)
        return false;
    if (x1 <= x0 || y1 <= y0)
        return false;
    const int w = buffer->levels[0].width;
    const int h = buffer->levels[0].height;
    // A rectangle is half-open, covering columns x0..x1-1 and rows y0..y1-1. With width 100, x0 =
    // 90 and x1 = 110 passes this test but fails the bound below.
    if (x1 - x0 > w || y1 - y0 > h)
        return false;
    // Rows outside level 0 would be read or written past its memory.
    return x0 >= 0 && y0 >= 0 && x1 <= w && y1 <= h;
}

} // namespace

QVector<qint64> tempFileWriteSizes(qint64 size)
{
    QVector<qint64> sizes;
    if (size <= 0)
        return sizes;
    qint64 k = 1;
    // With the maximum 16,777,215 and size 40,000,000, k goes 1, 2, 3, giving pieces of
    // 13,333,334, 13,333,334 and 13,333,332. The +1 keeps each piece at least one byte, and k
    // pieces always cover size.
    while (size / k + 1 > tempFileMaxWrite)
        ++k;
    const qint64 piece = size / k + 1;
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min(piece, size - done);
        sizes.append(n);
        done += n;
    }
    return sizes;
}

qint64 pyramidLevel0Bytes(const pyramid_t* buffer)
{
    // Uses the current width and height, not the capacity; each product is taken in qint64, so it
    // cannot overflow int.
    return qint64(buffer->channels) * buffer->bytesPerSample * buffer->levels[0].width * buffer->levels[0].height;
}

QString tempFileTemplate(const QString& scratchFolder, const QString& sessionName)
{
    // QTemporaryFile replaces the trailing XXXXXX with a generated name inside the session folder.
    return scratchFolder + "/" + sessionName + "/XXXXXX";
}

namespace {

// What the system said when the last store write of this thread failed.
thread_local QString storeFailure;

// What the system said about the last write (a write cut short reports no
// error of its own, but the call that refused the rest set errno).
QString systemReason(const QFileDevice* file)
{
    if (file->error() != QFileDevice::NoError)
        return file->errorString();
    // Callers zero errno before the write, so a leftover error from earlier calls is not reported.
    return errno != 0 ? QString::fromLocal8Bit(strerror(errno)) : QString();
}

} // namespace

QString tempStoreFailureReason()
{
    return storeFailure;
}

QTemporaryFile* createSessionTempFile(const QString& templatePath, const char* logFunction)
{
    storeFailure.clear();
    QMutexLocker lock(&tempFileMutex);
    // The caller owns the returned file; on failure it is deleted here.
    auto* file = new QTemporaryFile(templatePath);
    if (!file->open()) {
        storeFailure = file->errorString();
        logMessage("%s: open() failed (%s)\n", logFunction, templatePath.toLocal8Bit().constData());
        delete file;
        return nullptr;
    }
    // Asking for the name fixes the generated one while the lock is held.
    (void)file->fileName();
    return file;
}

bool writeTempFileChecked(QTemporaryFile* file, const char* data, qint64 size, const QString& sourcePath,
                          qint64 failAfter)
{
    storeFailure.clear();
    qint64 written = 0;
    for (const qint64 n : tempFileWriteSizes(size)) {
        qint64 ask = n;
        if (failAfter >= 0)
            ask = std::max<qint64>(0, std::min(n, failAfter - written));
        errno = 0;
        // A zero ask writes nothing, and since a piece is never zero bytes, it fails.
        const qint64 r = ask > 0 ? file->write(data + written, ask) : 0;
        if (r != n) {
            storeFailure = systemReason(file);
            logMessage("%s: write() failed (at:%lld/%lld, curr_write:%lld/%lld), error: %s\n", "writeToTempFile",
                       (long long)written, (long long)size, (long long)r, (long long)n,
                       file->errorString().toLocal8Bit().constData());
            return false;
        }
        written += r;
    }
    logMessage("New temp file: %p, '%s', '%s', size=%lld, written=%lld\n", (void*)file,
               sourcePath.toLocal8Bit().constData(), file->fileName().toLocal8Bit().constData(), (long long)size,
               (long long)written);
    // The first mapping can fail while data still sits in QFile's buffer, so the file is flushed
    // and mapped once more.
    if (!mapCheck(file, size)) {
        logMessage("%s: flush required\n", "writeToTempFile");
        // map() resets the device's error state itself before it tries again.
        errno = 0;
        file->flush();
        // Captured before the second mapCheck, whose map() would reset the device's error.
        const QString flushFailure = systemReason(file);
        if (!mapCheck(file, size)) {
            storeFailure = flushFailure;
            logMessage("%s: write() failed error: %s\n", "writeToTempFile",
                       file->errorString().toLocal8Bit().constData());
            return false;
        }
    }
    logMessage("Flushed %p\n", (void*)file);
    return true;
}

bool readTempFilePieces(QIODevice* file, char* data, qint64 size, qint64 failAfter)
{
    file->seek(0);
    qint64 done = 0;
    // A size of 0 or less reads nothing and returns true.
    while (done < size) {
        const qint64 n = std::min(tempFileReadPiece, size - done);
        qint64 ask = n;
        if (failAfter >= 0)
            ask = std::max<qint64>(0, std::min(n, failAfter - done));
        const qint64 r = ask > 0 ? file->read(data + done, ask) : 0;
        // On failure, data keeps the pieces already read, so it is partly filled.
        if (r != n) {
            logMessage("%s: read() failed (at:%lld/%lld, curr_read:%lld/%lld)\n", "readFromTempFile",
                       (long long)done, (long long)size, (long long)r, (long long)n);
            return false;
        }
        done += r;
    }
    return true;
}

bool writeToTempFile(const pyramid_t* buffer, QIODevice* device)
{
    if (!device || !buffer)
        return false;
    const qint64 size = pyramidLevel0Bytes(buffer);
    if (size > 0 && !buffer->levels[0].data)
        return false;
    // With a size of 0, the device is not touched, and the call succeeds.
    const qint64 r = size > 0 ? device->write(static_cast<const char*>(buffer->levels[0].data), size) : 0;
    if (r != size) {
        logMessage("%s: write() failed (size=%d/%d)\n", "writeToTempFile", int(r), int(size));
        return false;
    }
    return true;
}

bool writeToTempFile(const pyramid_t* buffer, QIODevice* device, int x0, int y0, int x1, int y1)
{
    if (!rectangleOk(buffer, device, x0, y0, x1, y1))
        return false;
    const qint64 pixelBytes = qint64(buffer->channels) * buffer->bytesPerSample;
    const qint64 rowBytes = pixelBytes * (x1 - x0);
    // For u16 with three channels and width 100, and x from 10 to 20: pixelBytes 6, rowBytes 60,
    // stride 600, so row y starts at 600 x y + 60.
    const qint64 stride = pixelBytes * buffer->levels[0].width;
    const char* base = static_cast<const char*>(buffer->levels[0].data);
    for (int y = y0; y < y1; ++y) {
        // Rows go out back to back, so the device holds a packed (x1 - x0) x (y1 - y0) block.
        const qint64 r = device->write(base + stride * y + pixelBytes * x0, rowBytes);
        if (r != rowBytes) {
            logMessage("%s: write() failed (size=%d/%d)\n", "writeToTempFile", int(r), int(rowBytes));
            return false;
        }
    }
    return true;
}

bool readFromTempFile(pyramid_t* buffer, QIODevice* device)
{
    if (!device || !buffer)
        return false;
    const qint64 size = pyramidLevel0Bytes(buffer);
    if (size > 0 && !buffer->levels[0].data)
        return false;
    device->seek(0);
    // At most size bytes are read; anything further in the device is ignored.
    const qint64 r = size > 0 ? device->read(static_cast<char*>(buffer->levels[0].data), size) : 0;
    if (r != size) {
        logMessage("%s: read() failed (size=%d/%d)\n", "readFromTempFile", int(r), int(size));
        return false;
    }
    return true;
}

bool readFromTempFile(pyramid_t* buffer, QIODevice* device, int x0, int y0, int x1, int y1)
{
    if (!rectangleOk(buffer, device, x0, y0, x1, y1))
        return false;
    // Packed rows are read from the start in the order the rectangle write produced them, so the
    // same rectangle width is needed to restore them.
    device->seek(0);
    const qint64 pixelBytes = qint64(buffer->channels) * buffer->bytesPerSample;
    const qint64 rowBytes = pixelBytes * (x1 - x0);
    const qint64 stride = pixelBytes * buffer->levels[0].width;
    char* base = static_cast<char*>(buffer->levels[0].data);
    for (int y = y0; y < y1; ++y) {
        const qint64 r = device->read(base + stride * y + pixelBytes * x0, rowBytes);
        if (r != rowBytes) {
            logMessage("%s: read() failed (size=%d/%d)\n", "readFromTempFile", int(r), int(rowBytes));
            return false;
        }
    }
    return true;
}

void setTempStoreFaultForTests(const tempStoreFault_t* fault)
{
    QMutexLocker lock(&faultMutex);
    // Copied under the lock; null puts back the default record, whose op is none.
    currentFault = fault ? *fault : tempStoreFault_t();
}

qint64 tempStoreFaultFor(int op, int photoId, int sel)
{
    QMutexLocker lock(&faultMutex);
    const tempStoreFault_t& f = currentFault;
    // op none or a count of 0 means no fault applies.
    if (f.op == tempStoreFault_t::none || f.op != op || f.count == 0)
        return -1;
    if ((f.photoId != -1 && f.photoId != photoId) || (f.sel != -1 && f.sel != sel))
        return -1;
    // A positive count is decremented in the shared record and disables the fault at zero; -1 is
    // never decremented, so the fault stays until cleared.
    if (f.count > 0 && --currentFault.count == 0)
        currentFault.op = tempStoreFault_t::none;
    // A negative failAfter is clamped to 0, so the matching operation moves no bytes.
    return std::max<qint64>(0, f.failAfter);
}

qint64 pyramidLevel0Capacity(const pyramid_t* buffer) { return level0Capacity(buffer); }
