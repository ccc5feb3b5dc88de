#include "app/filebeside.h"

#include "app/log.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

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

// Calls make with fresh temporary names of target (encoded path) until it
// returns >= 0 or fails with other than EEXIST; sets *name to the last name
// tried.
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
        const int result = make(*name);
        if (result >= 0 || errno != EEXIST)
            return result;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

int createTemporaryBeside(const QString& target, QString* temporary)
{
    const QByteArray encoded = QFile::encodeName(target);
    QByteArray name;
    // Created like any new file (0666 less the umask); O_EXCL leaves a name
    // taken by anyone else alone.
    const int fd = atFreshName(encoded, &name, [](const QByteArray& candidate) {
        return ::open(candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    });
    if (fd < 0)
        return -1;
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
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return false;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= n;
    }
    return ::close(fd) == 0 && left == 0;
}

namespace {

// Syncs the file at the encoded path; with modeOf, it first takes the mode of
// that file when it exists.
bool syncEncoded(const QByteArray& path, const QByteArray* modeOf)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    if (modeOf && ::stat(modeOf->constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 07777);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

bool syncFile(const QString& path) { return syncEncoded(QFile::encodeName(path), nullptr); }

bool syncAndRename(const QString& temporary, const QString& target)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target);
    return syncEncoded(from, &to) && std::rename(from.constData(), to.constData()) == 0;
}

bool rewriteThroughLink(const QString& target, const std::function<bool(const QString&)>& rewrite)
{
    const QByteArray to = QFile::encodeName(target);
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
        ::unlink(name.constData());
    }
    return ok;
}
