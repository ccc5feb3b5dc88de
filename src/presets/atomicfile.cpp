#include "presets/atomicfile.h"

#include <QFile>

#include "app/filebeside.h"

#include <cstdio>

#include <unistd.h>

atomicFile::atomicFile(const QString& target) : target(target) {}

atomicFile::~atomicFile()
{
    if (file)
        fclose(file);
    if (!tempPath.isEmpty())
        unlink(tempPath.constData());
}

bool atomicFile::open()
{
    // A name of its own, with the usual mode of a new file or the mode of
    // the file it replaces.
    QString temporary;
    const int fd = createTemporaryBeside(target, &temporary);
    if (fd < 0)
        return false;
    tempPath = QFile::encodeName(temporary);
    file = fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        return false;
    }
    return true;
}

bool atomicFile::commit()
{
    if (!file)
        return false;
    const bool flushed = fflush(file) == 0 && !ferror(file) && fsync(fileno(file)) == 0;
    const bool closed = fclose(file) == 0;
    file = nullptr;
    if (!flushed || !closed)
        return false;
    if (rename(tempPath.constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    tempPath.clear();
    return true;
}

bool writeFileAtomically(const QString& target, const QByteArray& bytes)
{
    atomicFile out(target);
    if (!out.open())
        return false;
    // fwrite reports a short count when the system refuses part of the data.
    if (!bytes.isEmpty() && fwrite(bytes.constData(), 1, size_t(bytes.size()), out.file) != size_t(bytes.size()))
        return false;
    return out.commit();
}
