// The temporary-file store: the pieces of writing and reading a buffer's
// level 0 through session temporary files. The per-photo slot operations are
// members of processingProject (core/project.h) built on these.
#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

struct pyramid_t;
class QIODevice;
class QTemporaryFile;

// Largest single write to a temporary file.
constexpr qint64 tempFileMaxWrite = 0xFFFFFF;
// Piece size of slot reads.
constexpr qint64 tempFileReadPiece = 4194304;

// The write sizes of a slot write of `size` bytes, in order: pieces of
// floor(size / k) + 1 bytes for the smallest k that keeps them within
// tempFileMaxWrite, the last one what is left. Empty for size <= 0.
QVector<qint64> tempFileWriteSizes(qint64 size);

// channels x bytes per sample x width x height of level 0.
qint64 pyramidLevel0Bytes(const pyramid_t* buffer);
// pixelCount x channels x bytes per sample of level 0: its allocation, 0 when
// the descriptor does not record one.
qint64 pyramidLevel0Capacity(const pyramid_t* buffer);

// Template of the session's temporary files: "<scratch>/<session>/XXXXXX".
QString tempFileTemplate(const QString& scratchFolder, const QString& sessionName);

// Creates and opens a new temporary file from the template under
// tempFileMutex; its name is fixed before the lock is released. Null (and
// "%s: open() failed (%s)\n" with logFunction) on failure.
QTemporaryFile* createSessionTempFile(const QString& templatePath, const char* logFunction);

// Writes size bytes from data into the file in the pieces of
// tempFileWriteSizes, logs the new file and checks it by mapping. False (after
// its log line) on a short write or a failed mapping; the caller deletes it.
// failAfter >= 0 makes the write store only that many bytes (test faults).
bool writeTempFileChecked(QTemporaryFile* file, const char* data, qint64 size, const QString& sourcePath,
                          qint64 failAfter = -1);

// Why the last createSessionTempFile or writeTempFileChecked of this thread
// failed, as the system said it ("File too large", "No space left on
// device"); empty when it succeeded or no reason is known.
QString tempStoreFailureReason();

// Reads size bytes from the file's start into data in 4 MiB pieces. False
// after "%s: read() failed ..." on a short piece. failAfter as above.
bool readTempFilePieces(QIODevice* file, char* data, qint64 size, qint64 failAfter = -1);

// Variants on a device the caller owns and opened. The whole-buffer write
// goes at the device's position; the reads seek to 0 first. The rectangle
// variants move rows y0..y1-1 of columns x0..x1-1 of level 0, packed.
bool writeToTempFile(const pyramid_t* buffer, QIODevice* device);
bool writeToTempFile(const pyramid_t* buffer, QIODevice* device, int x0, int y0, int x1, int y1);
bool readFromTempFile(pyramid_t* buffer, QIODevice* device);
bool readFromTempFile(pyramid_t* buffer, QIODevice* device, int x0, int y0, int x1, int y1);

// Test hook: makes slot writes or reads fail. photoId -1 matches every photo,
// sel -1 every slot; the failing operation moves failAfter bytes and then
// comes up short. count is the number of failures left (-1: until cleared).
struct tempStoreFault_t {
    enum op_t { none = 0, write = 1, read = 2 };
    int op = none;
    int photoId = -1;
    int sel = -1;
    qint64 failAfter = 0;
    int count = -1;
};
// nullptr clears the hook.
void setTempStoreFaultForTests(const tempStoreFault_t* fault);
// Byte limit for this operation, or -1 when no fault applies (consumes one count).
qint64 tempStoreFaultFor(int op, int photoId, int sel);
