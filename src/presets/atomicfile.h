// A file written through a temporary file of its own in the target's folder
// (createTemporaryBeside: unique per write, short whatever the target's name)
// and renamed over the target only when everything was written, flushed and
// synced. The temporary file is removed in every other case.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

class atomicFile {
public:
    // With replaceLink, a link at target is replaced by the file, not
    // followed.
    explicit atomicFile(const QString& target, bool replaceLink = false);
    ~atomicFile();
    atomicFile(const atomicFile&) = delete;
    atomicFile& operator=(const atomicFile&) = delete;
    bool open();
    // Flushes, syncs, closes and renames; false leaves the target untouched.
    bool commit();
    FILE* file = nullptr;

private:
    QString target;
    QString tempPath;
    int fd = -1;
    bool replaceLink = false;
};

// The whole content at once.
bool writeFileAtomically(const QString& target, const QByteArray& bytes, bool replaceLink = false);
