// The one-step undo of post-processing: a copy of the result's level 0 in a
// session temporary file, with the size it was taken at (kept on the file).
// The file pointer may live elsewhere (the window keeps it as
// postProcessUndoFile); destroying or discarding the copy removes the file.
#pragma once

#include <QString>

class QTemporaryFile;
struct pyramid_t;

class postProcessUndo {
public:
    postProcessUndo() : file(own) {}
    explicit postProcessUndo(QTemporaryFile*& external) : file(external) {}
    ~postProcessUndo();
    postProcessUndo(const postProcessUndo&) = delete;
    postProcessUndo& operator=(const postProcessUndo&) = delete;

    // Writes a new copy; the earlier one is replaced only once the new one is
    // complete (a failure keeps it). Logs as the caller `who`.
    bool store(const pyramid_t* image, const QString& templatePath, const char* who);
    enum restore_t { restored = 0, noCopy, otherSize, readFailed };
    // Reads the copy back into the image (through scratch: a short read
    // leaves the image as it was), then discards it.
    restore_t restore(pyramid_t* image, const char* who);
    void discard();
    bool exists() const { return file != nullptr; }
    // The copy's path ("" when none).
    QString fileName() const;

    // Tests: the next store writes only this many bytes (-1: no fault);
    // the next restore reads only this many (-1: no fault).
    static void setFaultsForTests(qint64 writeLimit, qint64 readLimit);

private:
    QTemporaryFile* own = nullptr;
    QTemporaryFile*& file;
};
