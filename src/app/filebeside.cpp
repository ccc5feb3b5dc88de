#include "app/filebeside.h"

#include "app/log.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes of the target's name kept in a temporary name, and the longest
// extension kept: the name stays far below any file system's limit.
constexpr int keptNameBytes = 32;
constexpr int keptExtensionBytes = 16;

// ".<stem>-" and ".<ext>" of the temporary name of target (encoded path).
void temporaryNameParts(const QByteArray& target, QByteArray* head, QByteArray* tail)
{
    const int slash = target.lastIndexOf('/');
    const QByteArray base = target.mid(slash + 1);
    int dot = base.lastIndexOf('.');
    if (dot <= 0 || base.size() - dot - 1 > keptExtensionBytes)
        dot = base.size();
    QByteArray stem = base.left(dot);
    while (stem.startsWith('.'))
        stem.remove(0, 1);
    if (stem.size() > keptNameBytes) {
        // Cut before a UTF-8 continuation byte, never inside a character.
        int n = keptNameBytes;
        while (n > 0 && (uchar(stem.at(n)) & 0xC0) == 0x80)
            --n;
        stem.truncate(n);
    }
    *head = target.left(slash + 1) + '.' + stem + '-';
    *tail = base.mid(dot);
}

thread_local int saveFailure = 0;

// Each temporary name in use is held by a read lock on one byte of its
// folder, at an offset from the name's hash: the lock stays with the name
// while ExifTool renames a rewritten file over it, and ends with the
// process. An open file description lock of its own per name, so saves on
// other threads of this process see it too.
std::mutex heldMutex;
std::map<QByteArray, int>& heldNames()
{
    static std::map<QByteArray, int> held;
    return held;
}

QByteArray folderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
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

QByteArray fileNameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// A folder that cannot be opened holds no locks (-1); its saves still work.
void holdName(const QByteArray& path)
{
    int fd = ::open(folderOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct flock l = lockByte(fileNameOf(path), F_RDLCK);
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &l) != 0) {
        ::close(fd);
        fd = -1;
    }
    std::lock_guard<std::mutex> guard(heldMutex);
    const auto it = heldNames().find(path);
    if (it != heldNames().end()) {
        if (it->second >= 0)
            ::close(it->second);
        it->second = fd;
    } else {
        heldNames().emplace(path, fd);
    }
}

void releaseName(const QByteArray& path)
{
    std::lock_guard<std::mutex> guard(heldMutex);
    const auto it = heldNames().find(path);
    if (it == heldNames().end())
        return;
    if (it->second >= 0)
        ::close(it->second);
    heldNames().erase(it);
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

// Whether name is a temporary name of a save to the target whose temporary
// names start with start (".<stem>-") and end with tail: "<start>XXXXXX<tail>",
// or the name a writer's own temporary file takes beside one of those
// (".<start of '<stem>-XXXXXX'>-YYYYYY<tail>").
bool isTemporaryName(const QByteArray& name, const QByteArray& start, const QByteArray& tail)
{
    if (!name.endsWith(tail) || name.size() < start.size() + 6 + tail.size())
        return false;
    const int end = name.size() - tail.size();
    if (name.size() == start.size() + 6 + tail.size() && name.startsWith(start))
        return lettersAt(name, start.size(), end);
    // The nested form: ".<P>-YYYYYY<tail>" with P cut like any stem.
    const QByteArray stem = start.mid(1, start.size() - 2) + '-';
    const int kept = qMin(keptNameBytes, stem.size() + 6);
    if (end != 1 + kept + 7 || name.at(0) != '.' || name.at(1 + kept) != '-')
        return false;
    const int common = qMin(kept, stem.size());
    return name.mid(1, common) == stem.left(common) && lettersAt(name, 1 + common, 1 + kept)
           && lettersAt(name, 2 + kept, end);
}

// Removes the leftovers of killed saves of target (encoded, resolved): the
// regular files of its temporary names, with or without ExifTool's
// "_exiftool_tmp", whose name no save holds.
void removeLeftovers(const QByteArray& target)
{
    QByteArray head, tail;
    temporaryNameParts(target, &head, &tail);
    const QByteArray start = fileNameOf(head);
    DIR* dir = ::opendir(folderOf(target).constData());
    if (dir == nullptr)
        return;
    static const QByteArray toolSuffix("_exiftool_tmp");
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            continue;
        const QByteArray name(entry->d_name);
        QByteArray own = name;
        if (own.endsWith(toolSuffix))
            own.chop(toolSuffix.size());
        struct stat st;
        if (!isTemporaryName(own, start, tail) || nameHeld(::dirfd(dir), own)
            || ::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlinkat(::dirfd(dir), name.constData(), 0) == 0)
            logMessage("%s: removed the leftover of a killed save: %s\n", "createTemporaryBeside",
                       (folderOf(target) + '/' + name).constData());
    }
    ::closedir(dir);
}

// Calls make with fresh temporary names of target (encoded path), each held
// first, until it returns >= 0 or fails with other than EEXIST; sets *name
// to the last name tried.
int atFreshName(const QByteArray& target, QByteArray* name, const std::function<int(const QByteArray&)>& make)
{
    QByteArray head, tail;
    temporaryNameParts(target, &head, &tail);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QRandomGenerator* random = QRandomGenerator::global();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char x[6];
        for (char& c : x)
            c = letters[random->bounded(62)];
        *name = head + QByteArray(x, 6) + tail;
        holdName(*name);
        const int result = make(*name);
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

// Follows the symbolic links of the last part of path (encoded). A
// temporary name this process holds is its own file: a link put in its place
// is replaced, never followed.
QByteArray resolveEncoded(const QByteArray& path)
{
    {
        std::lock_guard<std::mutex> guard(heldMutex);
        if (heldNames().count(path) != 0)
            return path;
    }
    QByteArray at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(at.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(at.constData(), link.data(), size_t(link.size()));
        if (n <= 0 || n >= link.size())
            return at;
        link.truncate(int(n));
        const int slash = at.lastIndexOf('/');
        at = link.startsWith('/') || slash < 0 ? link : at.left(slash + 1) + link;
    }
    errno = ELOOP;
    return QByteArray();
}

void noteFailure()
{
    if (saveFailure == 0)
        saveFailure = errno;
}

} // namespace

QString resolvedTarget(const QString& target)
{
    const QByteArray resolved = resolveEncoded(QFile::encodeName(target));
    return resolved.isEmpty() ? QString() : QFile::decodeName(resolved);
}

QString saveFailureReason()
{
    return saveFailure != 0 ? QString::fromLocal8Bit(strerror(saveFailure)) : QString();
}

void noteSaveFailure(int error)
{
    if (saveFailure == 0)
        saveFailure = error;
}

void clearSaveFailure() { saveFailure = 0; }

int createTemporaryBeside(const QString& target, QString* temporary)
{
    saveFailure = 0;
    const QByteArray encoded = resolveEncoded(QFile::encodeName(target));
    if (encoded.isEmpty()) {
        noteFailure();
        return -1;
    }
    removeLeftovers(encoded);
    QByteArray name;
    // Created like any new file (0666 less the umask); O_EXCL leaves a name
    // taken by anyone else alone.
    const int fd = atFreshName(encoded, &name, [](const QByteArray& candidate) {
        return ::open(candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    });
    if (fd < 0) {
        noteFailure();
        return -1;
    }
    // A replaced file keeps its own mode.
    struct stat st;
    if (::stat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 07777);
    *temporary = QFile::decodeName(name);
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

bool fillTemporary(const QString& temporary, const QByteArray& bytes)
{
    // Made anew: whatever took the name meanwhile (a link) is replaced, never
    // written through, and a name taken again fails the write.
    const QByteArray name = QFile::encodeName(temporary);
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        noteFailure();
        return false;
    }
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        noteFailure();
        return false;
    }
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that took nothing without an error means a full disk.
            noteSaveFailure(n < 0 ? errno : ENOSPC);
            break;
        }
        p += n;
        left -= n;
    }
    if (::close(fd) != 0) {
        noteFailure();
        return false;
    }
    return left == 0;
}

namespace {

// Syncs the file at the encoded path; with modeOf, it first takes the mode of
// that file when it exists.
bool syncEncoded(const QByteArray& path, const QByteArray* modeOf)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        noteFailure();
        return false;
    }
    struct stat st;
    if (modeOf && ::stat(modeOf->constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 07777);
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        noteFailure();
    ::close(fd);
    return synced;
}

} // namespace

bool syncFile(const QString& path) { return syncEncoded(QFile::encodeName(path), nullptr); }

bool syncAndRename(const QString& temporary, const QString& target)
{
    saveFailure = 0;
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = resolveEncoded(QFile::encodeName(target));
    if (to.isEmpty()) {
        noteFailure();
        return false;
    }
    return syncEncoded(from, &to) && renameTemporary(temporary, QFile::decodeName(to));
}

bool renameTemporary(const QString& temporary, const QString& target)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = resolveEncoded(QFile::encodeName(target));
    if (to.isEmpty() || std::rename(from.constData(), to.constData()) != 0) {
        noteFailure();
        return false;
    }
    releaseName(from);
    return true;
}

void releaseTemporaryForTests(const QString& temporary) { releaseName(QFile::encodeName(temporary)); }

void removeTemporary(const QString& temporary)
{
    if (temporary.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(temporary);
    ::unlink(name.constData());
    releaseName(name);
}

bool rewriteThroughLink(const QString& link, const std::function<bool(const QString&)>& rewrite)
{
    const QByteArray to = resolveEncoded(QFile::encodeName(link));
    if (to.isEmpty())
        return false;
    const QString target = QFile::decodeName(to);
    QByteArray name;
    if (atFreshName(to, &name, [&to](const QByteArray& candidate) {
            return ::link(to.constData(), candidate.constData());
        }) != 0) {
        logMessage("%s: cannot link %s (%s), rewritten in place\n", "rewriteThroughLink", to.constData(),
                   strerror(errno));
        return rewrite(target);
    }
    const QString second = QFile::decodeName(name);
    bool ok = rewrite(second);
    // A write of the tool cut short leaves its own temporary file.
    const QByteArray toolTemporary = name + "_exiftool_tmp";
    struct stat st;
    if (::lstat(toolTemporary.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(toolTemporary.constData());
    // Nothing rewritten: both names still hold one file, and renaming one
    // over the other would leave both.
    struct stat before, after;
    const bool unchanged = ::stat(to.constData(), &before) == 0 && ::stat(name.constData(), &after) == 0
                           && before.st_dev == after.st_dev && before.st_ino == after.st_ino;
    if (!ok || unchanged || !syncAndRename(second, target)) {
        ok = ok && unchanged;
        removeTemporary(second);
    }
    return ok;
}
