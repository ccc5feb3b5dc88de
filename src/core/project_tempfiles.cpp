// The temporary-file slots of the photo records.
#include "core/project.h"

#include <QTemporaryFile>

#include "app/log.h"
#include "app/scratchfolder.h"
#include "core/tempstore.h"

namespace {

// Takes the slot by reference so the caller's pointer is nulled after the delete. A null slot is
// left alone, so calling this twice on one slot does nothing the second time.
void deleteTempFile(QTemporaryFile*& file)
{
    if (!file)
        return;
    file->close();
    delete file; // removes the file
    file = nullptr;
}

// The byte count to move: the argument, or level 0's size. False when the
// buffer cannot hold it.
bool transferSize(const pyramid_t* buffer, qint64 requested, qint64* size)
{
    *size = requested != 0 ? requested : pyramidLevel0Bytes(buffer);
    // A requested size of 0 means level 0's byte count. The count is refused when it is negative,
    // when it is non-zero but level 0 has no data, or when it exceeds a non-zero capacity; a
    // capacity of 0 skips the bound check.
    if (*size < 0)
        return false;
    if (*size > 0 && !buffer->levels[0].data)
        return false;
    const qint64 capacity = pyramidLevel0Capacity(buffer);
    return capacity == 0 || *size <= capacity;
}

} // namespace

QString processingProject::tempFileTemplatePath() const
{
    return tempFileTemplate(scratchFolderInUse(), sessionName);
}

// Writes level 0 of buffer into a fresh temp file and leaves the photo's slots untouched. On any
// failure the half-written file is deleted and null is returned, so a caller only ever receives a
// complete file.
QTemporaryFile* processingProject::writeNewTempFile(imageInfo_t* photo, int sel, pyramid_t* buffer, qint64 size)
{
    if (sel < 0 || sel > 3) {
        logMessage("%s: bad sel (%d)\n", "writeToTempFile", sel);
        return nullptr;
    }
    if (!photo || !buffer)
        return nullptr;
    qint64 bytes = 0;
    if (!transferSize(buffer, size, &bytes)) {
        logMessage("%s: bad buffer\n", "writeToTempFile");
        return nullptr;
    }
    QTemporaryFile* file = createSessionTempFile(tempFileTemplatePath(), "writeToTempFile");
    if (!file)
        return nullptr;
    const qint64 failAfter = tempStoreFaultFor(tempStoreFault_t::write, photo->id, sel);
    if (!writeTempFileChecked(file, static_cast<const char*>(buffer->levels[0].data), bytes, photo->path,
                              failAfter)) {
        deleteTempFile(file);
        return nullptr;
    }
    return file;
}

// Installs file in slot sel and deletes the file that was there. The equality test keeps a file
// placed twice into the same slot from deleting itself.
bool processingProject::placeTempFile(imageInfo_t* photo, int sel, QTemporaryFile* file)
{
    if (!photo || sel < 0 || sel > 3)
        return false;
    if (photo->tempFiles[sel] != file)
        deleteTempFile(photo->tempFiles[sel]);
    photo->tempFiles[sel] = file;
    return true;
}

// Hands ownership of the slot's file to the caller and empties the slot, so a later close or
// placement on that slot leaves the file alone.
QTemporaryFile* processingProject::takeTempFile(imageInfo_t* photo, int sel)
{
    if (!photo || sel < 0 || sel > 3)
        return nullptr;
    QTemporaryFile* file = photo->tempFiles[sel];
    photo->tempFiles[sel] = nullptr;
    return file;
}

bool processingProject::writeToTempFile(imageInfo_t* photo, int sel, pyramid_t* buffer, qint64 size)
{
    if (sel < 0 || sel > 3) {
        logMessage("%s: bad sel (%d)\n", "writeToTempFile", sel);
        return false;
    }
    if (photo && photo->tempFiles[sel])
        logMessage("%s: overwriting temp file, sel=%d\n", "writeToTempFile", sel);
    // The old file stays in the slot until the new one is complete and checked.
    QTemporaryFile* file = writeNewTempFile(photo, sel, buffer, size);
    if (!file)
        return false;
    // The slot changes only after writeNewTempFile succeeds; on failure the previous file stays in
    // the slot.
    return placeTempFile(photo, sel, file);
}

bool processingProject::readFromTempFile(imageInfo_t* photo, int sel, pyramid_t* buffer, qint64 size)
{
    if (sel < 0 || sel > 3) {
        logMessage("%s: bad sel (%d)\n", "readFromTempFile", sel);
        return false;
    }
    if (!photo || !photo->tempFiles[sel]) {
        logMessage("%s: bad ptr\n", "readFromTempFile");
        return false;
    }
    if (!buffer)
        return false;
    qint64 bytes = 0;
    if (!transferSize(buffer, size, &bytes)) {
        logMessage("%s: bad buffer\n", "readFromTempFile");
        return false;
    }
    QTemporaryFile* file = photo->tempFiles[sel];
    // A byte count of zero reads nothing and only rewinds the file to its start.
    if (bytes == 0) {
        file->seek(0);
        return true;
    }
    const qint64 failAfter = tempStoreFaultFor(tempStoreFault_t::read, photo->id, sel);
    return readTempFilePieces(file, static_cast<char*>(buffer->levels[0].data), bytes, failAfter);
}

bool processingProject::moveTempFile(imageInfo_t* photo, int sel, int kind)
{
    if (!photo)
        return false;
    // Slot 1 or 2 is promoted to slot 0: slot 0's file is deleted and the promoted slot is
    // emptied. kind plays no part here, and slot 3 is never a source.
    if (sel == 1 || sel == 2) {
        deleteTempFile(photo->tempFiles[0]);
        photo->tempFiles[0] = photo->tempFiles[sel];
        photo->tempFiles[sel] = nullptr;
        return true;
    }
    // Otherwise only sel 0 with kind 1 or 2 is accepted, and slot 0's file moves into slot kind.
    if (sel != 0 || (kind != 1 && kind != 2))
        return false;
    // Nothing to back up.
    if (!photo->tempFiles[0])
        return false;
    // Buffered writes reach the file before it is held as a backup.
    photo->tempFiles[0]->flush();
    // A backup never replaces an older one.
    if (photo->tempFiles[kind])
        return false;
    photo->tempFiles[kind] = photo->tempFiles[0];
    photo->tempFiles[0] = nullptr;
    return true;
}

bool processingProject::closeTempFile(imageInfo_t* photo, int sel)
{
    if (!photo || sel < 0 || sel > 3)
        return false;
    // Returns true even when the slot was already empty.
    deleteTempFile(photo->tempFiles[sel]);
    return true;
}

void processingProject::closeAllTempFiles(imageInfo_t* photo)
{
    if (!photo)
        return;
    for (QTemporaryFile*& file : photo->tempFiles)
        deleteTempFile(file);
}

QString processingProject::getExifFileName(int n)
{
    // For example, n = 3 gives sessionPath followed by "/bvpx_exif_3.jpg".
    return sessionPath + "/bvpx_exif_" + QString::number(n) + ".jpg";
}
