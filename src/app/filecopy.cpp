#include "app/filecopy.h"

#include <QDir>
#include <QFile>

#include "app/filebeside.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::function<void()>& heldHook()
{
    static std::function<void()> hook;
    return hook;
}

void foldersHeld()
{
    if (heldHook())
        heldHook()();
}

bool fail(int error)
{
    noteSaveFailure(error);
    errno = error;
    return false;
}

// A path's folder (absolute, as written, never cleaned: the walk reads its
// ".." and links) and its last name; false for a path without a plain last
// name.
bool splitPath(QString path, QString* folder, QByteArray* name)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    *name = QFile::encodeName(path.mid(slash + 1));
    if (name->isEmpty() || *name == "." || *name == "..")
        return false;
    *folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    if (!folder->startsWith(QLatin1Char('/')))
        *folder = QDir::currentPath() + QLatin1Char('/') + *folder;
    return true;
}

// The folder itself, walked by the rule and opened without following
// anything more: readable where it may be read, else an O_PATH descriptor
// (a drop folder still takes names). -1 with the reason noted.
int openFolder(const QString& folder)
{
    if (folder == QLatin1String("/")) {
        const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            fail(errno);
        return fd;
    }
    QString leaf;
    const int parent = openTargetFolder(folder, &leaf, true);
    if (parent < 0)
        return -1;
    const QByteArray name = QFile::encodeName(leaf);
    int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(parent);
    if (fd < 0)
        fail(error);
    return fd;
}

struct descriptor_t {
    int fd = -1;
    ~descriptor_t()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens a regular file for reading; never blocks on a FIFO.
int openSource(int folder, const QByteArray& name, int flags)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0) {
        fail(errno);
        return -1;
    }
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        const int error = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        fail(error);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool copyAll(int in, int out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(errno);
        if (got == 0)
            return true;
        if (!writeAllNoted(out, buffer, size_t(got)))
            return false;
    }
}

// Copies the open file in to a temporary file beside target and gives it
// target's name: over target, or only while the name is free.
bool copyTo(int in, const QString& target, bool freeNameOnly)
{
    QString temporary;
    const int out = createTemporaryBeside(target, &temporary, freeNameOnly);
    if (out < 0)
        return false;
    bool ok = copyAll(in, out);
    if (ok && freeNameOnly && ::fsync(out) != 0)
        ok = fail(errno);
    if (::close(out) != 0 && ok)
        ok = fail(errno);
    if (ok && freeNameOnly && !moveTemporaryToFreeName(temporary, target))
        ok = fail(errno);
    else if (ok && !freeNameOnly)
        ok = syncAndRename(temporary, target);
    if (!ok)
        removeTemporary(temporary);
    return ok;
}

bool copyFile(const QString& source, const QString& target, bool freeNameOnly)
{
    clearSaveFailure();
    descriptor_t in;
    in.fd = openSource(AT_FDCWD, QFile::encodeName(source), 0);
    return in.fd >= 0 && copyTo(in.fd, target, freeNameOnly);
}

} // namespace

bool writeWholeFile(const QString& target, const QByteArray& bytes, bool replaceLink)
{
    QString temporary;
    const int fd = createTemporaryBeside(target, &temporary, replaceLink);
    if (fd < 0)
        return false;
    bool ok = writeAllNoted(fd, bytes.constData(), size_t(bytes.size()));
    if (::close(fd) != 0 && ok)
        ok = fail(errno);
    ok = ok && syncAndRename(temporary, target);
    if (!ok)
        removeTemporary(temporary);
    return ok;
}

bool copyFileOver(const QString& source, const QString& target)
{
    return copyFile(source, target, false);
}

bool copyFileToFreeName(const QString& source, const QString& target)
{
    return copyFile(source, target, true);
}

bool moveToFreeName(const QString& from, const QString& to)
{
    clearSaveFailure();
    QString fromFolder, toFolder;
    QByteArray fromName, toName;
    if (!splitPath(from, &fromFolder, &fromName) || !splitPath(to, &toFolder, &toName))
        return fail(EINVAL);
    descriptor_t source, destination;
    destination.fd = openFolder(toFolder);
    if (destination.fd < 0)
        return false;
    source.fd = openFolder(fromFolder);
    if (source.fd < 0)
        return false;
    foldersHeld();
    if (renameAtToFreeName(source.fd, fromName, destination.fd, toName))
        return true;
    if (errno != EXDEV)
        return fail(errno);
    // Another file system (a folder linked elsewhere): a file is copied to
    // the free name, then its old name goes.
    descriptor_t in;
    in.fd = openSource(source.fd, fromName, O_NOFOLLOW);
    if (in.fd < 0 || !copyTo(in.fd, to, true))
        return false;
    if (::unlinkat(source.fd, fromName.constData(), 0) != 0)
        return fail(errno);
    return true;
}

bool makeNewFolder(const QString& path)
{
    clearSaveFailure();
    QString folder;
    QByteArray name;
    if (!splitPath(path, &folder, &name))
        return fail(EEXIST);
    descriptor_t parent;
    parent.fd = openFolder(folder);
    if (parent.fd < 0)
        return false;
    foldersHeld();
    if (::mkdirat(parent.fd, name.constData(), 0777) != 0)
        return fail(errno);
    return true;
}

void setFoldersHeldHookForTests(std::function<void()> hook)
{
    heldHook() = std::move(hook);
}
