#include "presets/atomicfile.h"

#include <QFile>

#include "app/filebeside.h"
#include "app/filecopy.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace {

// The stream writes straight to the descriptor so that the errno of a
// refused write (no space, file too large) is kept as the save's reason.
ssize_t writeToDescriptor(void* cookie, const char* data, size_t size)
{
    const int fd = *static_cast<int*>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            noteSaveFailure(n < 0 ? errno : ENOSPC);
            return done > 0 ? ssize_t(done) : -1;
        }
        done += size_t(n);
    }
    return ssize_t(done);
}

int seekDescriptor(void* cookie, off64_t* position, int whence)
{
    const off64_t at = ::lseek64(*static_cast<int*>(cookie), *position, whence);
    if (at < 0)
        return -1;
    *position = at;
    return 0;
}

} // namespace

atomicFile::atomicFile(const QString& target, bool replaceLink) : target(target), replaceLink(replaceLink) {}

atomicFile::~atomicFile()
{
    if (file)
        fclose(file);
    if (fd >= 0)
        ::close(fd);
    removeTemporary(tempPath);
}

bool atomicFile::open()
{
    // A name of its own, with the usual mode of a new file or the mode of
    // the file it replaces.
    fd = createTemporaryBeside(target, &tempPath, replaceLink);
    if (fd < 0)
        return false;
    cookie_io_functions_t io = {};
    io.write = writeToDescriptor;
    io.seek = seekDescriptor;
    file = fopencookie(&fd, "wb", io);
    return file != nullptr;
}

bool atomicFile::commit()
{
    if (!file)
        return false;
    const bool flushed = fflush(file) == 0 && !ferror(file);
    fclose(file);
    file = nullptr;
    const bool synced = flushed && ::fsync(fd) == 0;
    if (flushed && !synced)
        noteSaveFailure(errno);
    const bool closed = ::close(fd) == 0;
    if (synced && !closed)
        noteSaveFailure(errno);
    fd = -1;
    if (!synced || !closed || !renameTemporary(tempPath, target))
        return false;
    tempPath.clear();
    return true;
}

bool writeFileAtomically(const QString& target, const QByteArray& bytes, bool replaceLink)
{
    return writeWholeFile(target, bytes, replaceLink);
}
