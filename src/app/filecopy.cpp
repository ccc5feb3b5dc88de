#include "app/filecopy.h"

#include <QDir>
#include <QFile>

#include "app/filebeside.h"

#include <cerrno>
#include <vector>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    in.fd = openFileAt(AT_FDCWD, QFile::encodeName(source), O_RDONLY);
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
    in.fd = openFileAt(source.fd, fromName, O_RDONLY | O_NOFOLLOW);
    if (in.fd < 0 || !copyTo(in.fd, to, true))
        return false;
    if (::unlinkat(source.fd, fromName.constData(), 0) != 0)
        return fail(errno);
    return true;
}


namespace {

enum class removal_t { file, emptyFolder, tree, filesOfTree };

// Empties the open folder fd (which it closes): every entry removed through
// it, a folder among them opened through it without following anything,
// emptied the same way and, unless keepFolders, removed. A link is removed
// itself, never followed. Goes on past a failure; false with the first
// reason noted.
bool emptyFolder(int fd, bool keepFolders)
{
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    // All names first: the listing is never read while it changes.
    std::vector<QByteArray> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    bool ok = errno == 0 || fail(errno);
    const int at = ::dirfd(dir);
    for (const QByteArray& name : names) {
        // A few rounds: an entry swapped meanwhile (a folder for a link or
        // the other way) is taken as it is then.
        int error = EBUSY;
        for (int round = 0; round < 3 && error == EBUSY; ++round) {
            if (::unlinkat(at, name.constData(), 0) == 0 || errno == ENOENT) {
                error = 0;
                break;
            }
            if (errno != EISDIR) {
                error = errno;
                break;
            }
            const int sub = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                if (errno != ENOTDIR && errno != ELOOP && errno != ENOENT)
                    error = errno;
                continue;
            }
            error = emptyFolder(sub, keepFolders) ? 0 : -1;
            if (!keepFolders && error == 0 && ::unlinkat(at, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                error = errno;
        }
        // -1: the reason was noted further down.
        if (error > 0)
            fail(error);
        if (error != 0)
            ok = false;
    }
    ::closedir(dir);
    return ok;
}

bool removeAt(const QString& path, removal_t what)
{
    clearSaveFailure();
    QString folder;
    QByteArray name;
    if (!splitPath(path, &folder, &name))
        return fail(EINVAL);
    descriptor_t parent;
    parent.fd = openFolder(folder);
    if (parent.fd < 0)
        return false;
    foldersHeld();
    const char* at = name.constData();
    switch (what) {
    case removal_t::file:
        return ::unlinkat(parent.fd, at, 0) == 0 || fail(errno);
    case removal_t::emptyFolder:
        return ::unlinkat(parent.fd, at, AT_REMOVEDIR) == 0 || fail(errno);
    case removal_t::tree:
    case removal_t::filesOfTree:
        break;
    }
    const int fd = ::openat(parent.fd, at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        // A link in the folder's place: removed itself with the tree, kept
        // when only files go.
        if (what == removal_t::tree && ::fstatat(parent.fd, at, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(st.st_mode))
            return ::unlinkat(parent.fd, at, 0) == 0 || fail(errno);
        return fail(error == ELOOP ? ENOTDIR : error);
    }
    const bool emptied = emptyFolder(fd, what == removal_t::filesOfTree);
    if (what == removal_t::tree && emptied && ::unlinkat(parent.fd, at, AT_REMOVEDIR) != 0)
        return fail(errno);
    return emptied;
}

} // namespace

bool removeFile(const QString& path)
{
    return removeAt(path, removal_t::file);
}

bool removeEmptyFolder(const QString& path)
{
    return removeAt(path, removal_t::emptyFolder);
}

bool removeFolderTree(const QString& path)
{
    return removeAt(path, removal_t::tree);
}

bool removeFilesOfTree(const QString& path)
{
    return removeAt(path, removal_t::filesOfTree);
}
