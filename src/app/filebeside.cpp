#include "app/filebeside.h"

#include "app/log.h"

#include <QFile>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes of the target's name kept in a temporary name, and the longest
// extension kept: the name stays far below any file system's limit.
constexpr int keptNameBytes = 32;
constexpr int keptExtensionBytes = 16;
// What tells a temporary name of this program from a user's file.
const QByteArray mark(".brivalo-tmp-");
constexpr int randomLetters = 6;

QByteArray folderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray fileNameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// The stem ("<start of the name>", leading dots dropped) and tail
// (".<ext>" or nothing) of the temporary names of a file name.
void temporaryNameParts(const QByteArray& base, QByteArray* stem, QByteArray* tail)
{
    int dot = base.lastIndexOf('.');
    if (dot <= 0 || base.size() - dot - 1 > keptExtensionBytes)
        dot = base.size();
    *stem = base.left(dot);
    while (stem->startsWith('.'))
        stem->remove(0, 1);
    if (stem->size() > keptNameBytes) {
        // Cut before a UTF-8 continuation byte, never inside a character.
        int n = keptNameBytes;
        while (n > 0 && (uchar(stem->at(n)) & 0xC0) == 0x80)
            --n;
        stem->truncate(n);
    }
    *tail = base.mid(dot);
}

thread_local int saveFailure = 0;
// A reason no errno text says (not a regular file, a link not followed).
thread_local const char* saveFailureText = nullptr;

void noteFailure()
{
    if (saveFailure == 0)
        saveFailure = errno;
}

void noteFailureText(int error, const char* text)
{
    if (saveFailure == 0) {
        saveFailure = error;
        saveFailureText = text;
    }
    errno = error;
}

// Each temporary name in use is held by a read lock on one byte of its
// folder, at an offset from the name's hash: the lock stays with the name
// while ExifTool renames a rewritten file over it, and ends with the
// process. An open file description lock of its own per name, so saves on
// other threads of this process see it too. The same descriptor is the
// folder the temporary file was made in: it is renamed through it, over the
// name its target was resolved to when it was made.
struct held_t {
    int folder = -1;
    QByteArray target; // file name in folder
};
std::mutex heldMutex;
std::map<QByteArray, held_t>& heldNames()
{
    static std::map<QByteArray, held_t> held;
    return held;
}

struct flock lockByte(const QByteArray& fileName, short type)
{
    // FNV-1a, kept positive and far below the largest offset.
    uint64_t h = 1469598103934665603ull;
    for (const char c : fileName)
        h = (h ^ uchar(c)) * 1099511628211ull;
    struct flock l;
    std::memset(&l, 0, sizeof(l));
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = off_t(h & 0x3fffffffffffffffull);
    l.l_len = 1;
    return l;
}

// Holds path (a name in folder) for a write whose target is targetName in
// that folder: a descriptor of its own of the folder, locked. -1 when none
// can be had.
int holdName(int folder, const QByteArray& path, const QByteArray& targetName)
{
    int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        struct flock l = lockByte(fileNameOf(path), F_RDLCK);
        // Without locks (a file system that has none) the save still works.
        ::fcntl(fd, F_OFD_SETLK, &l);
    } else if (errno == EACCES) {
        // A folder that cannot be read (a drop folder) holds no locks; its
        // saves still work.
        fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> guard(heldMutex);
    held_t& h = heldNames()[path];
    if (h.folder >= 0)
        ::close(h.folder);
    h.folder = fd;
    h.target = targetName;
    return fd;
}

void releaseName(const QByteArray& path)
{
    std::lock_guard<std::mutex> guard(heldMutex);
    const auto it = heldNames().find(path);
    if (it == heldNames().end())
        return;
    if (it->second.folder >= 0)
        ::close(it->second.folder);
    heldNames().erase(it);
}

// The folder descriptor (a duplicate the caller closes) and target name a
// held temporary name was made for; false when path is not held.
bool heldFor(const QByteArray& path, int* folder, QByteArray* target)
{
    std::lock_guard<std::mutex> guard(heldMutex);
    const auto it = heldNames().find(path);
    if (it == heldNames().end() || it->second.folder < 0)
        return false;
    *folder = ::fcntl(it->second.folder, F_DUPFD_CLOEXEC, 0);
    if (target)
        *target = it->second.target;
    return *folder >= 0;
}

bool nameHeld(int folder, const QByteArray& fileName)
{
    struct flock l = lockByte(fileName, F_WRLCK);
    // A folder that tells nothing counts as in use.
    return ::fcntl(folder, F_OFD_GETLK, &l) != 0 || l.l_type != F_UNLCK;
}

bool isNameLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool lettersAt(const QByteArray& s, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (!isNameLetter(s.at(i)))
            return false;
    return true;
}

// Whether name is a temporary name of a save to a target whose temporary
// names are ".<stem>.brivalo-tmp-XXXXXX<tail>", or the name a writer's own
// temporary file takes beside one of those (".<P>.brivalo-tmp-YYYYYY<tail>",
// P being "<stem>.brivalo-tmp-XXXXXX" cut like any stem).
bool isTemporaryName(const QByteArray& name, const QByteArray& stem, const QByteArray& tail)
{
    const int own = mark.size() + randomLetters;
    if (!name.startsWith('.') || !name.endsWith(tail) || name.size() < 1 + stem.size() + own + tail.size())
        return false;
    const int end = name.size() - tail.size();
    const int p = end - own; // where the last mark starts
    if (name.mid(p, mark.size()) != mark || !lettersAt(name, p + mark.size(), end))
        return false;
    const QByteArray prefix = name.mid(1, p - 1);
    if (prefix == stem)
        return true;
    const int kept = qMin(keptNameBytes, stem.size() + own);
    if (prefix.size() != kept || !prefix.startsWith(stem))
        return false;
    const int markPart = qMin(mark.size(), kept - stem.size());
    return prefix.mid(stem.size(), markPart) == mark.left(markPart)
           && lettersAt(prefix, stem.size() + markPart, kept);
}

// The temporary name a file belongs to: its own name, or the one a writer
// made it beside (ExifTool's "<name>_exiftool_tmp"; QSettings' lock
// "<name>.lock" and its QSaveFile copy "<name>.XXXXXX", six letters);
// empty when none of targetName's pattern.
QByteArray leftoverOwner(const QByteArray& name, const QByteArray& stem, const QByteArray& tail)
{
    if (isTemporaryName(name, stem, tail))
        return name;
    static const QByteArray toolSuffix("_exiftool_tmp");
    static const QByteArray lockSuffix(".lock");
    constexpr int saveFileSuffix = 1 + randomLetters;
    QByteArray own;
    if (name.endsWith(toolSuffix))
        own = name.left(name.size() - toolSuffix.size());
    else if (name.endsWith(lockSuffix))
        own = name.left(name.size() - lockSuffix.size());
    else if (name.size() > saveFileSuffix && name.at(name.size() - saveFileSuffix) == '.') {
        own = name.left(name.size() - saveFileSuffix);
        for (int i = own.size() + 1; i < name.size(); ++i)
            if (!((name.at(i) >= 'a' && name.at(i) <= 'z') || (name.at(i) >= 'A' && name.at(i) <= 'Z')))
                own.clear();
    }
    return !own.isEmpty() && isTemporaryName(own, stem, tail) ? own : QByteArray();
}

// Removes the leftovers of killed saves of targetName in folder: the regular
// files of this user with its temporary names, or made beside one by its
// writer (leftoverOwner), whose name no save holds. One listing of the folder.
void removeLeftovers(int folder, const QByteArray& folderPath, const QByteArray& targetName)
{
    QByteArray stem, tail;
    temporaryNameParts(targetName, &stem, &tail);
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            continue;
        const QByteArray name(entry->d_name);
        const QByteArray own = leftoverOwner(name, stem, tail);
        struct stat st;
        if (own.isEmpty() || nameHeld(::dirfd(dir), own)
            || ::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_uid != me)
            continue;
        if (::unlinkat(::dirfd(dir), name.constData(), 0) == 0)
            logMessage("%s: removed the leftover of a killed save: %s\n", "createTemporaryBeside",
                       (folderPath + '/' + name).constData());
    }
    ::closedir(dir);
}

// Calls make with fresh temporary names of targetName in folder, each held
// first, until it returns >= 0 or fails with other than EEXIST; sets *name
// to the last name tried (a path: prefix + name).
int atFreshName(int folder, const QByteArray& prefix, const QByteArray& targetName, QByteArray* name,
                const std::function<int(int, const QByteArray&)>& make)
{
    QByteArray stem, tail;
    temporaryNameParts(targetName, &stem, &tail);
    const QByteArray head = prefix + '.' + stem + mark;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QRandomGenerator* random = QRandomGenerator::global();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char x[randomLetters];
        for (char& c : x)
            c = letters[random->bounded(62)];
        *name = head + QByteArray(x, randomLetters) + tail;
        const int own = holdName(folder, *name, targetName);
        if (own < 0)
            return -1;
        const int result = make(own, fileNameOf(*name));
        if (result >= 0)
            return result;
        const int error = errno;
        releaseName(*name);
        errno = error;
        if (error != EEXIST)
            return result;
    }
    errno = EEXIST;
    return -1;
}

// Where a save of one target goes: the folder (open) and the name in it.
struct resolved_t {
    int folder = -1;
    // The path up to the name ("" or ending in '/'), its folder's path.
    QByteArray prefix, folderPath, name;
    ~resolved_t()
    {
        if (folder >= 0)
            ::close(folder);
    }
};

// Said after the system's own text for EACCES.
const char* notFollowedText = "a link another user made in a shared folder is not followed";
const char* notWrittenText = "a file another user owns in a shared folder is not written";

// Whether an entry (its lstat) in folder (its stat) may be followed (a link)
// or written and replaced (a file): in a sticky, world-writable folder only
// one of this user or the folder's owner.
bool mayFollow(const struct stat& entry, const struct stat& folder)
{
    return !(folder.st_mode & S_ISVTX) || !(folder.st_mode & S_IWOTH) || entry.st_uid == ::geteuid()
           || entry.st_uid == folder.st_uid;
}

} // namespace

bool mayWrite(int folder, const QByteArray& name, const struct stat& entry, const char* caller)
{
    struct stat at;
    if (::fstat(folder, &at) != 0) {
        noteFailure();
        return false;
    }
    if (mayFollow(entry, at))
        return true;
    logMessage("%s: not writing %s: a file of user %u in a shared folder\n", caller, name.constData(),
               unsigned(entry.st_uid));
    noteFailureText(EACCES, notWrittenText);
    return false;
}

namespace {

// Links followed in one walk before it gives up, as the system does.
constexpr int maxHops = 40;

std::function<void(const QString&)>& madeHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

std::function<void(const QByteArray&)>& walkHook()
{
    static std::function<void(const QByteArray&)> hook;
    return hook;
}

// Walks path (encoded) from an opened start folder ("/" or the working
// folder), one name at a time: each folder is opened through the one before
// it without following a link, and each link met, wherever it stands (among
// the folders, in a link's target, at the end), is read through its folder
// and followed only by the rule of mayFollow. Sets r->folder to the final
// folder (an O_PATH descriptor) and r->name to the name in it; with follow,
// a link there is followed too. r->prefix and r->folderPath name the same
// place as a path (the last name's links followed as written), for messages
// and for names made there. false with errno (and the save's reason).
bool walk(const QByteArray& path, bool follow, resolved_t* r)
{
    if (r->folder >= 0)
        ::close(r->folder);
    r->folder = -1;
    if (path.isEmpty() || path.endsWith('/')) {
        noteFailureText(path.isEmpty() ? ENOENT : EISDIR, nullptr);
        return false;
    }
    // The path as written, its last name's links put in place.
    QByteArray at = path;
    std::vector<QByteArray> left; // names still to go, the next one last
    auto push = [&left](const QByteArray& p) {
        const QList<QByteArray> parts = p.split('/');
        for (int i = parts.size() - 1; i >= 0; --i)
            if (!parts.at(i).isEmpty() && parts.at(i) != ".")
                left.push_back(parts.at(i));
    };
    auto restart = [r](bool root) {
        if (r->folder >= 0)
            ::close(r->folder);
        r->folder = ::open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        return r->folder >= 0;
    };
    auto fail = [r](int error, const char* text) {
        if (r->folder >= 0)
            ::close(r->folder);
        r->folder = -1;
        noteFailureText(error, text);
        return false;
    };
    if (!restart(path.startsWith('/')))
        return fail(errno, nullptr);
    push(path);
    if (left.empty() || left.front() == "..")
        return fail(EISDIR, nullptr);
    int hops = 0;
    while (!left.empty()) {
        const QByteArray name = left.back();
        left.pop_back();
        const bool last = left.empty();
        if (name == "..") {
            if (last)
                return fail(EISDIR, nullptr);
            const int up = ::openat(r->folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0)
                return fail(errno, nullptr);
            ::close(r->folder);
            r->folder = up;
            continue;
        }
        struct stat st;
        if (last && !follow) {
            r->name = name;
            break;
        }
        if (::fstatat(r->folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (last && errno == ENOENT) {
                r->name = name;
                break;
            }
            return fail(errno, nullptr);
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat folder;
            if (::fstat(r->folder, &folder) != 0)
                return fail(errno, nullptr);
            if (!mayFollow(st, folder)) {
                if (last)
                    logMessage("%s: not following %s: a link of user %u in a shared folder\n",
                               "createTemporaryBeside", at.constData(), unsigned(st.st_uid));
                else
                    logMessage("%s: not following %s on the way to %s: a link of user %u in a shared folder\n",
                               "createTemporaryBeside", name.constData(), path.constData(), unsigned(st.st_uid));
                return fail(EACCES, notFollowedText);
            }
            if (++hops > maxHops)
                return fail(ELOOP, nullptr);
            QByteArray link(PATH_MAX, Qt::Uninitialized);
            const ssize_t n = ::readlinkat(r->folder, name.constData(), link.data(), size_t(link.size()));
            if (n < 0)
                return fail(errno, nullptr);
            if (n == 0 || n >= link.size())
                return fail(n == 0 ? ENOENT : ENAMETOOLONG, nullptr);
            link.truncate(int(n));
            if (last) {
                const int slash = at.lastIndexOf('/');
                at = link.startsWith('/') || slash < 0 ? link : at.left(slash + 1) + link;
                if (link.endsWith('/'))
                    return fail(EISDIR, nullptr);
            }
            if (link.startsWith('/') && !restart(true))
                return fail(errno, nullptr);
            push(link);
            if (left.empty())
                return fail(EISDIR, nullptr);
            continue;
        }
        if (last) {
            r->name = name;
            break;
        }
        if (walkHook())
            walkHook()(name);
        // Never through a link: a folder swapped for one since it was looked
        // at is looked at again, by the same rule.
        const int next = ::openat(r->folder, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if ((errno == ENOTDIR || errno == ELOOP) && ++hops <= maxHops) {
                left.push_back(name);
                continue;
            }
            return fail(errno, nullptr);
        }
        struct stat opened;
        if (::fstat(next, &opened) != 0 || !S_ISDIR(opened.st_mode)) {
            ::close(next);
            if (++hops > maxHops)
                return fail(ELOOP, nullptr);
            left.push_back(name);
            continue;
        }
        ::close(r->folder);
        r->folder = next;
    }
    r->folderPath = folderOf(at);
    r->prefix = at.left(at.lastIndexOf('/') + 1);
    return true;
}

// Where a write to path goes: a temporary name this process holds is its
// own file in the folder it was made in (a link put in its place is
// replaced, never followed); any other path is walked, its last name's
// links followed unless !follow.
bool resolveOnce(const QByteArray& path, bool follow, resolved_t* r)
{
    {
        std::lock_guard<std::mutex> guard(heldMutex);
        const auto it = heldNames().find(path);
        if (it != heldNames().end() && it->second.folder >= 0) {
            if (r->folder >= 0)
                ::close(r->folder);
            r->folder = ::fcntl(it->second.folder, F_DUPFD_CLOEXEC, 0);
            if (r->folder < 0) {
                noteFailure();
                return false;
            }
            r->folderPath = folderOf(path);
            r->prefix = path.left(path.lastIndexOf('/') + 1);
            r->name = fileNameOf(path);
            return true;
        }
    }
    return walk(path, follow, r);
}

// Notes why an entry that is no regular file is refused, errno set: EISDIR
// for a folder, ELOOP for a link, else EINVAL with its kind.
void refuseNotRegular(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        noteFailureText(EISDIR, nullptr);
    else if (S_ISLNK(st.st_mode))
        noteFailureText(ELOOP, nullptr);
    else if (S_ISCHR(st.st_mode))
        noteFailureText(EINVAL, "a character device, not a regular file");
    else if (S_ISBLK(st.st_mode))
        noteFailureText(EINVAL, "a block device, not a regular file");
    else if (S_ISFIFO(st.st_mode))
        noteFailureText(EINVAL, "a FIFO, not a regular file");
    else if (S_ISSOCK(st.st_mode))
        noteFailureText(EINVAL, "a socket, not a regular file");
    else
        noteFailureText(EINVAL, "not a regular file");
}

// Refuses an existing target that is not a regular file (a link is fine:
// the rename replaces the link itself), or that another user owns in a
// shared folder, with its reason.
bool targetReplaceable(int folder, const QByteArray& name)
{
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
        return mayWrite(folder, name, st, "createTemporaryBeside");
    refuseNotRegular(st);
    return false;
}

// The mode of a regular file name in folder, or -1.
int regularModeOf(int folder, const QByteArray& name)
{
    struct stat st;
    // Without set-uid and set-gid, as the system clears them on any write.
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        return int(st.st_mode & 07777 & ~(S_ISUID | S_ISGID));
    return -1;
}

// Leaves the save's failure reason as it was over a step that is no part of
// the save under way (a look, a log line, a probe); errno is left alone.
struct saveFailureKept_t {
    const int failure = saveFailure;
    const char* const text = saveFailureText;
    bool keep = true;
    ~saveFailureKept_t()
    {
        if (keep) {
            saveFailure = failure;
            saveFailureText = text;
        }
    }
};

} // namespace

QString resolvedTarget(const QString& target)
{
    resolved_t r;
    const saveFailureKept_t kept;
    if (!resolveOnce(QFile::encodeName(target), true, &r))
        return QString();
    return QFile::decodeName(r.prefix + r.name);
}

QString saveFailureReason()
{
    if (saveFailureText == notFollowedText || saveFailureText == notWrittenText)
        return QString::fromLocal8Bit(strerror(EACCES)) + QStringLiteral(": ") + QString::fromUtf8(saveFailureText);
    if (saveFailureText != nullptr)
        return QString::fromUtf8(saveFailureText);
    return saveFailure != 0 ? QString::fromLocal8Bit(strerror(saveFailure)) : QString();
}

void noteSaveFailure(int error)
{
    if (saveFailure == 0) {
        saveFailure = error;
        saveFailureText = nullptr;
    }
}

bool writeAllNoted(int fd, const void* data, size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            noteSaveFailure(errno);
            return false;
        }
        next += n;
        size -= size_t(n);
    }
    return true;
}

void clearSaveFailure()
{
    saveFailure = 0;
    saveFailureText = nullptr;
}

int createTemporaryBeside(const QString& target, QString* temporary, bool replaceLink)
{
    clearSaveFailure();
    resolved_t r;
    if (!resolveOnce(QFile::encodeName(target), !replaceLink, &r))
        return -1;
    if (!targetReplaceable(r.folder, r.name))
        return -1;
    removeLeftovers(r.folder, r.folderPath, r.name);
    QByteArray name;
    // Created like any new file (0666 less the umask); O_EXCL leaves a name
    // taken by anyone else alone.
    const int fd = atFreshName(r.folder, r.prefix, r.name, &name, [](int folder, const QByteArray& candidate) {
        return openFileAt(folder, candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
    });
    if (fd < 0) {
        noteFailure();
        return -1;
    }
    // A replaced file keeps its own mode.
    const int mode = regularModeOf(r.folder, r.name);
    if (mode >= 0)
        ::fchmod(fd, mode_t(mode));
    *temporary = QFile::decodeName(name);
    if (madeHook())
        madeHook()(*temporary);
    return fd;
}

QString makeTemporaryBeside(const QString& target)
{
    QString temporary;
    const int fd = createTemporaryBeside(target, &temporary);
    if (fd < 0)
        return QString();
    ::close(fd);
    return temporary;
}

namespace {

// The folder a temporary file is reached through and its name there: the
// folder it was made in while it is held, else its path's folder.
struct temporaryAt_t {
    int folder = -1;
    QByteArray name, target;
    bool held = false;
    explicit temporaryAt_t(const QByteArray& path)
    {
        name = fileNameOf(path);
        held = heldFor(path, &folder, &target);
        if (!held) {
            resolved_t r;
            if (walk(path, false, &r)) {
                folder = r.folder;
                r.folder = -1;
                name = r.name;
            }
        }
    }
    ~temporaryAt_t()
    {
        if (folder >= 0)
            ::close(folder);
    }
};

} // namespace

bool fillTemporary(const QString& temporary, const QByteArray& bytes)
{
    // Made anew: whatever took the name meanwhile (a link) is replaced, never
    // written through, and a name taken again fails the write.
    const temporaryAt_t at(QFile::encodeName(temporary));
    if (at.folder < 0) {
        noteFailure();
        return false;
    }
    if (::unlinkat(at.folder, at.name.constData(), 0) != 0 && errno != ENOENT) {
        noteFailure();
        return false;
    }
    const int fd = openFileAt(at.folder, at.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == EEXIST)
            noteFailure();
        return false;
    }
    const bool written = writeAllNoted(fd, bytes.constData(), size_t(bytes.size()));
    if (::close(fd) != 0) {
        noteFailure();
        return false;
    }
    return written;
}

namespace {

// Syncs the file name in folder; with a mode >= 0, it first takes that mode.
bool syncAt(int folder, const QByteArray& name, int mode)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        noteFailure();
        return false;
    }
    if (mode >= 0)
        ::fchmod(fd, mode_t(mode));
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        noteFailure();
    ::close(fd);
    return synced;
}

// Renames the temporary file over its target: the one its creation
// resolved, in the folder it was made in; a temporary name not held (made
// otherwise) goes to target resolved now. With sync, it is first synced and
// takes the target's mode.
bool replaceTarget(const QString& temporary, const QString& target, bool sync)
{
    const QByteArray from = QFile::encodeName(temporary);
    const temporaryAt_t at(from);
    resolved_t r;
    int folder = at.folder;
    QByteArray to = at.target;
    if (!at.held) {
        if (!resolveOnce(QFile::encodeName(target), true, &r))
            return false;
        folder = r.folder;
        to = r.name;
    }
    if (folder < 0 || at.folder < 0) {
        noteFailure();
        return false;
    }
    // What took the target's name since the temporary file was made.
    if (!targetReplaceable(folder, to))
        return false;
    if (sync && !syncAt(at.folder, at.name, regularModeOf(folder, to)))
        return false;
    if (::renameat(at.folder, at.name.constData(), folder, to.constData()) != 0) {
        noteFailure();
        return false;
    }
    releaseName(from);
    return true;
}

} // namespace

bool syncFile(const QString& path)
{
    const temporaryAt_t at(QFile::encodeName(path));
    if (at.folder < 0) {
        noteFailure();
        return false;
    }
    return syncAt(at.folder, at.name, -1);
}

bool syncAndRename(const QString& temporary, const QString& target)
{
    clearSaveFailure();
    return replaceTarget(temporary, target, true);
}

bool renameTemporary(const QString& temporary, const QString& target)
{
    return replaceTarget(temporary, target, false);
}

bool moveTemporaryToFreeName(const QString& temporary, const QString& target)
{
    const QByteArray from = QFile::encodeName(temporary);
    const temporaryAt_t at(from);
    if (!at.held) {
        errno = ENOENT;
        return false;
    }
    const QByteArray to = fileNameOf(QFile::encodeName(target));
    if (!renameAtToFreeName(at.folder, at.name, at.folder, to))
        return false;
    releaseName(from);
    return true;
}

namespace {

// Tests: renames behave as on a file system without the no-replace flag and
// without hard links, and, with claimsRefused, where no new name can be made.
std::atomic<bool> flagAndHardLinksMissing{false};
std::atomic<bool> claimsRefused{false};

int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (flagAndHardLinksMissing.load(std::memory_order_relaxed)) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
}

int hardLink(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (flagAndHardLinksMissing.load(std::memory_order_relaxed)) {
        errno = EPERM;
        return -1;
    }
    return ::linkat(fromFolder, from, toFolder, to, 0);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

bool renameAtToFreeName(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to)
{
    if (renameNoReplace(fromFolder, from.constData(), toFolder, to.constData()) == 0)
        return true;
    // The flag is refused as an unknown one (EINVAL), or the call itself.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    struct stat st;
    if (::fstatat(fromFolder, from.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder) {
        // File systems without the flag: a hard link refuses a taken name too.
        if (hardLink(fromFolder, from.constData(), toFolder, to.constData()) == 0) {
            ::unlinkat(fromFolder, from.constData(), 0);
            return true;
        }
        if (errno == EEXIST)
            return false;
    }
    // Neither: the free name is claimed exclusively, then renamed over; only
    // the claim made here is ever replaced or removed.
    struct stat claimed;
    if (folder) {
        if (::mkdirat(toFolder, to.constData(), 0700) != 0
            || ::fstatat(toFolder, to.constData(), &claimed, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
    } else {
        const int claim = claimsRefused.load(std::memory_order_relaxed)
                              ? (errno = EPERM, -1)
                              : ::openat(toFolder, to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                         0600);
        if (claim < 0)
            return false;
        const bool known = ::fstat(claim, &claimed) == 0;
        ::close(claim);
        if (!known) {
            ::unlinkat(toFolder, to.constData(), 0);
            errno = EIO;
            return false;
        }
    }
    struct stat now;
    int error = EEXIST;
    if (::fstatat(toFolder, to.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, claimed)) {
        if (::renameat(fromFolder, from.constData(), toFolder, to.constData()) == 0)
            return true;
        error = errno;
        if (::fstatat(toFolder, to.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, claimed))
            ::unlinkat(toFolder, to.constData(), folder ? AT_REMOVEDIR : 0);
    }
    errno = error;
    return false;
}

void setFlagAndHardLinksMissingForTests(bool missing, bool refuseClaims)
{
    flagAndHardLinksMissing.store(missing);
    claimsRefused.store(refuseClaims);
}

void releaseTemporaryForTests(const QString& temporary) { releaseName(QFile::encodeName(temporary)); }

void removeTemporary(const QString& temporary)
{
    if (temporary.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(temporary);
    {
        const temporaryAt_t at(name);
        if (at.folder >= 0)
            ::unlinkat(at.folder, at.name.constData(), 0);
    }
    releaseName(name);
}

int openTargetFolder(const QString& target, QString* leaf, bool noteReason)
{
    saveFailureKept_t kept;
    kept.keep = !noteReason;
    resolved_t r;
    if (!walk(QFile::encodeName(target), true, &r))
        return -1;
    // Readable where it may be read (to list or lock it); a folder that
    // cannot be read still takes files through its O_PATH descriptor.
    int fd = ::openat(r.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fd = r.folder;
        r.folder = -1;
    }
    if (leaf)
        *leaf = QFile::decodeName(r.name);
    return fd;
}

namespace {

std::function<void()>& heldHook()
{
    static std::function<void()> hook;
    return hook;
}

QByteArray withoutEndSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// Makes the one folder path in the folder its walk ends in. With
// existingFine, a link at the name is followed by the rule and a folder
// already there is fine; else the name must be free. ENOENT (noted) when a
// folder on the way is missing.
bool makeOneFolder(const QByteArray& path, bool existingFine, mode_t mode)
{
    if (path == "/") {
        if (existingFine)
            return true;
        noteFailureText(EEXIST, nullptr);
        return false;
    }
    resolved_t r;
    if (!walk(path, existingFine, &r))
        return false;
    // A new folder is a step of its own; folders made with their parents
    // are a part of another.
    if (!existingFine)
        foldersHeld();
    if (::mkdirat(r.folder, r.name.constData(), mode) == 0)
        return true;
    struct stat st;
    if (errno == EEXIST && existingFine && ::fstatat(r.folder, r.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        noteFailureText(ENOTDIR, nullptr);
        return false;
    }
    noteFailure();
    return false;
}

bool makeFoldersOf(const QByteArray& path)
{
    if (path.isEmpty()) {
        noteFailureText(ENOENT, nullptr);
        return false;
    }
    // A few rounds: a parent made or a name taken by another process
    // meanwhile is looked at again.
    for (int round = 0; round < 3; ++round) {
        if (makeOneFolder(path, true, 0777))
            return true;
        if (errno != ENOENT && errno != EEXIST)
            return false;
        if (errno == ENOENT) {
            const int slash = path.lastIndexOf('/');
            if (slash <= 0 || !makeFoldersOf(path.left(slash)))
                return false;
        }
        clearSaveFailure();
    }
    noteFailureText(EEXIST, nullptr);
    return false;
}

} // namespace

bool makeFolders(const QString& folder)
{
    clearSaveFailure();
    return makeFoldersOf(withoutEndSlashes(QFile::encodeName(folder)));
}

bool makeNewFolder(const QString& path, mode_t mode)
{
    clearSaveFailure();
    return makeOneFolder(withoutEndSlashes(QFile::encodeName(path)), false, mode);
}

int openFileAt(int folder, const QByteArray& name, int flags, mode_t mode)
{
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    const bool onlyNew = (flags & O_EXCL) && (flags & O_CREAT);
    struct stat st;
    // Looked at before the open: a device is never opened, nor another
    // user's file there for writing.
    if (!onlyNew && ::fstatat(folder, name.constData(), &st, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
        if (!S_ISREG(st.st_mode)) {
            refuseNotRegular(st);
            return -1;
        }
        if (writing && !mayWrite(folder, name, st, "openFileAt"))
            return -1;
    }
    const int fd = ::openat(folder, name.constData(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        if (!(onlyNew && errno == EEXIST))
            noteFailure();
        return -1;
    }
    // What was opened: put in place between the look and the open.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        noteFailure();
    else if (!S_ISREG(st.st_mode)) {
        refuseNotRegular(st);
        ok = false;
    } else if (writing && !onlyNew)
        ok = mayWrite(folder, name, st, "openFileAt");
    if (!ok) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int openForAppend(const QString& target)
{
    QString leaf;
    const int folder = openTargetFolder(target, &leaf);
    if (folder < 0)
        return -1;
    // A log line written meanwhile tells nothing about the save under way.
    const saveFailureKept_t kept;
    const int fd = openFileAt(folder, QFile::encodeName(leaf), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW);
    const int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

bool probeWritable(const QString& folder)
{
    const saveFailureKept_t kept;
    resolved_t r;
    bool written = false;
    // Only the probe's own names: "rw_test" itself is never looked at.
    if (walk(QFile::encodeName(folder) + "/rw_test", false, &r)) {
        removeLeftovers(r.folder, r.folderPath, r.name);
        QByteArray name;
        const int fd = atFreshName(r.folder, r.prefix, r.name, &name, [](int at, const QByteArray& candidate) {
            return openFileAt(at, candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        });
        if (fd >= 0) {
            written = ::write(fd, ".", 1) == 1;
            written = ::close(fd) == 0 && written;
            ::unlinkat(r.folder, fileNameOf(name).constData(), 0);
            releaseName(name);
        }
    }
    return written;
}

int heldFolderOf(const QString& temporary, QString* targetName)
{
    int folder = -1;
    QByteArray target;
    if (!heldFor(QFile::encodeName(temporary), &folder, &target))
        return -1;
    if (targetName)
        *targetName = QFile::decodeName(target);
    return folder;
}

QString pathThroughFolder(int folder, const QString& name, const QString& fallback)
{
    const QString through = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(folder);
    struct stat st;
    if (folder < 0 || ::stat(QFile::encodeName(through).constData(), &st) != 0)
        return fallback;
    return through + '/' + name;
}

QString pathThroughHeldFolder(const QString& temporary)
{
    const QByteArray path = QFile::encodeName(temporary);
    std::lock_guard<std::mutex> guard(heldMutex);
    const auto it = heldNames().find(path);
    // Without a hold the path as made is all there is.
    if (it == heldNames().end())
        return temporary;
    return pathThroughFolder(it->second.folder, QFile::decodeName(fileNameOf(path)), temporary);
}

void setWalkHookForTests(std::function<void(const QString&)> hook)
{
    if (hook)
        walkHook() = [hook](const QByteArray& name) { hook(QFile::decodeName(name)); };
    else
        walkHook() = nullptr;
}

void setTemporaryMadeHookForTests(std::function<void(const QString&)> hook) { madeHook() = std::move(hook); }

void setFoldersHeldHookForTests(std::function<void()> hook) { heldHook() = std::move(hook); }

void foldersHeld()
{
    if (heldHook())
        heldHook()();
}
