#include "app/settings.h"
#include "app/settingswriter.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLockFile>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/filebeside.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/kneepoints.h"
#include "app/textutil.h"
#include "app/version.h"
#include "platform/system.h"

namespace {

QString settingsFileLocation()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    base.remove(QStringLiteral(BRIVALO_ORGANIZATION "/"));
    return base + QStringLiteral("/settings.cfg");
}

// Below a file: every open, creation and lock fails, so QSettings reads
// nothing there and writes nothing anywhere.
const char* const unusableSettingsPath = "/dev/null/settings.cfg";

// Set while the path is checked: the check logs a refusal, and the log asks
// for the settings path at its first line.
thread_local bool checkingSettingsPath = false;

// Settings that cannot be stored are held by QSettings itself, under the
// path above: the QSettings objects of a process on one path share its keys,
// and keys that cannot be written stay with them. One object kept open for
// the session keeps them while no other is. Each later write tries the file
// again and, once one gets through, lands every key changed meanwhile.
struct heldSettings_t {
    std::atomic<bool> on{false};
    std::mutex mutex;
    QSettings* keeper = nullptr;
    QString reason;
    bool readable = false; // nothing kept the settings from being read
    bool stored = false;   // settings.cfg was there and read
    QMap<QString, QVariant> base; // the keys as the hold began with them
    // Keys to be set where the file lacks them, decided when they land.
    QMap<QString, QVariant> fillIns;
    bool startChecked = false;    // the start's check has been made
    bool said = false;            // the user has been told settings are not saved
};

heldSettings_t& heldSettings()
{
    static heldSettings_t held;
    return held;
}

bool settingsHeld() { return heldSettings().on.load(std::memory_order_acquire); }

} // namespace

QString settingsFilePath()
{
    if (checkingSettingsPath || settingsHeld())
        return QString::fromLatin1(unusableSettingsPath);
    const QString path = settingsFileLocation();
    checkingSettingsPath = true;
    errno = 0;
    const QString target = resolvedTarget(path);
    const bool refused = target.isEmpty() && errno == EACCES;
    // QSettings opens what it is given and reads it to the end: a FIFO would
    // keep it waiting for a writer, a device could give endless bytes.
    struct stat st;
    const bool irregular =
        !target.isEmpty() && ::stat(QFile::encodeName(target).constData(), &st) == 0 && !S_ISREG(st.st_mode);
    checkingSettingsPath = false;
    return refused || irregular ? QString::fromLatin1(unusableSettingsPath) : path;
}

bool settingsReadFromFile(const QSettings& s)
{
    if (s.status() == QSettings::AccessError)
        return false;
    if (s.fileName() != QString::fromLatin1(unusableSettingsPath))
        return true;
    heldSettings_t& held = heldSettings();
    std::lock_guard<std::mutex> guard(held.mutex);
    return held.on.load() && held.readable;
}

namespace {

// How long a writer waits for another one's turn, and the age at which a
// lock whose process still runs counts as left behind by a hung writer.
constexpr int settingsLockWaitMs = 15000;
constexpr int settingsLockStaleMs = 10000;
// The two, unless a test has lengthened them.
std::atomic<int> lockWaitMs{settingsLockWaitMs};
std::atomic<int> lockStaleMs{settingsLockStaleMs};
// A folder switched under a write is walked again this often.
constexpr int settingsWriteRounds = 3;
// Far above any real settings file (a few KiB).
constexpr qint64 settingsMaxBytes = 64 * 1024 * 1024;

enum class roundResult_t { written, failed, folderChanged };

// The lock every writer of the file takes, beside the file itself (where a
// link named settings.cfg leads).
QByteArray lockNameOf(const QString& path) { return QFile::encodeName(QFileInfo(path).fileName()) + ".lock"; }

// Whether a lock file (its lstat) is left behind as QLockFile judges it: its
// process has ended on this machine, or it is older than the stale time.
bool lockStale(const QString& lockPath, const struct stat& entry)
{
    const qint64 modified = qint64(entry.st_mtim.tv_sec) * 1000 + entry.st_mtim.tv_nsec / 1000000;
    if (qAbs(QDateTime::currentMSecsSinceEpoch() - modified) > lockStaleMs.load())
        return true;
    qint64 pid = 0;
    QString host, application;
    if (!QLockFile(lockPath).getLockInfo(&pid, &host, &application) || pid <= 0)
        return false;
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// A stale lock QLockFile cannot take over: it opens the lock for writing and
// then removes it, and a sticky folder lets only the lock's owner, the
// folder's owner and root remove a file. Every writer would wait its whole
// turn for it in vain.
bool lockStuck(int folder, const QByteArray& name, const QString& lockPath, QString* reason)
{
    struct stat st, at;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || ::fstat(folder, &at) != 0)
        return false;
    const uid_t me = ::geteuid();
    int error = 0;
    if ((at.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && at.st_uid != me)
        error = EPERM;
    else if (::faccessat(folder, name.constData(), W_OK, AT_EACCESS) != 0)
        error = errno;
    if (error == 0 || !lockStale(lockPath, st))
        return false;
    noteSaveFailure(error);
    *reason = QStringLiteral("%1: a stale lock of user %2 that cannot be removed: %3")
                  .arg(QFile::decodeName(name))
                  .arg(st.st_uid)
                  .arg(QString::fromLocal8Bit(strerror(error)));
    return true;
}

// The lock of the file named path, reached through the folder a write holds.
QString lockPathThrough(int folder, const QString& path)
{
    const QString name = QFile::decodeName(lockNameOf(path));
    return pathThroughFolder(folder, name, QFileInfo(path).absolutePath() + QLatin1Char('/') + name);
}

// An existing lock name QLockFile could be fooled by: anything but a
// regular file (it would open a FIFO and wait for ever), a file the
// shared-folder rule keeps from being written (never ours to remove when
// stale), or a stale lock it cannot remove.
bool lockNameUsable(int folder, const QString& path, QString* reason)
{
    const QByteArray name = lockNameOf(path);
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (!S_ISREG(st.st_mode)) {
        noteSaveFailure(EINVAL);
        *reason = QFile::decodeName(name) + QStringLiteral(": not a regular file");
        return false;
    }
    if (!mayWrite(folder, name, st, "updateSettingsFile")) {
        *reason = QFile::decodeName(name) + QStringLiteral(": ") + saveFailureReason();
        return false;
    }
    return !lockStuck(folder, name, lockPathThrough(folder, path), reason);
}

// The file's bytes as they are now (none when it is missing), read through
// the held folder; false with the save's reason, or *changed when the name
// became a link since the walk.
bool readHeld(int folder, const QByteArray& name, QByteArray* bytes, bool* changed)
{
    bytes->clear();
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        *changed = errno == ELOOP;
        noteSaveFailure(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        noteSaveFailure(errno);
    else if (!S_ISREG(st.st_mode) || st.st_size > settingsMaxBytes) {
        noteSaveFailure(S_ISREG(st.st_mode) ? EFBIG : EINVAL);
        ok = false;
    }
    if (ok)
        bytes->reserve(int(st.st_size));
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes->size() + n > settingsMaxBytes) {
            noteSaveFailure(n < 0 ? errno : EFBIG);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            bytes->append(buffer, int(n));
        }
    }
    ::close(fd);
    return ok;
}

// Waits for the lock in short steps (QLockFile's own wait doubles its pause
// up to seconds, and could sleep through every free moment while others
// write); each try also takes over a stale lock. A lock that turns stale
// while waited for, and cannot be taken over, ends the wait at once (*stuck).
bool takeLock(QLockFile& lock, int folder, const QString& path, QString* reason, bool* stuck)
{
    QDeadlineTimer deadline(lockWaitMs.load());
    QDeadlineTimer nextLook(100);
    unsigned long pause = 1;
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        if (nextLook.hasExpired()) {
            *stuck = lockStuck(folder, lockNameOf(path), lockPathThrough(folder, path), reason);
            if (*stuck)
                return false;
            nextLook.setRemainingTime(100);
        }
        QThread::msleep(pause);
        pause = qMin(pause * 2, 20ul);
    }
    return true;
}

// One write: a copy made beside the file (the one walk, which holds the
// folder the file is in), then under the lock: the file's bytes read
// through that folder, changed in the copy, the copy renamed over the file.
roundResult_t writeSettingsOnce(const QString& path, const std::function<void(QSettings&)>& write, QString* reason)
{
    QString temporary;
    const int fd = createTemporaryBeside(path, &temporary);
    if (fd < 0)
        return roundResult_t::failed;
    ::close(fd);
    QString leaf;
    const int folder = heldFolderOf(temporary, &leaf);
    if (folder < 0) {
        noteSaveFailure(errno);
        removeTemporary(temporary);
        return roundResult_t::failed;
    }

    roundResult_t result = roundResult_t::failed;
    const QByteArray lockName = lockNameOf(path);
    if (lockNameUsable(folder, path, reason)) {
        // Through the folder this write holds: the file's own folder, whatever
        // its path leads to now.
        QLockFile lock(lockPathThrough(folder, path));
        lock.setStaleLockTime(lockStaleMs.load());
        bool stuck = false;
        if (takeLock(lock, folder, path, reason, &stuck)) {
            QByteArray bytes;
            bool changed = false;
            bool ok = readHeld(folder, QFile::encodeName(leaf), &bytes, &changed);
            // QSettings merges its changes into what the file holds: starting
            // from the file's own bytes, the copy ends as the file itself would.
            ok = ok && fillTemporary(temporary, bytes);
            if (ok) {
                // The copy by a path through its folder: a link on the way
                // switched meanwhile leads nowhere else.
                QSettings s(pathThroughHeldFolder(temporary), QSettings::IniFormat);
                write(s);
                s.sync();
                if (s.status() != QSettings::NoError)
                    noteSaveFailure(EIO);
                ok = s.status() == QSettings::NoError;
            }
            ok = ok && syncAndRename(temporary, path);
            lock.unlock();
            result = ok ? roundResult_t::written : changed ? roundResult_t::folderChanged : roundResult_t::failed;
        } else if (!stuck) {
            qint64 pid = 0;
            QString host, application;
            switch (lock.error()) {
            case QLockFile::LockFailedError:
                noteSaveFailure(EBUSY);
                *reason = lock.getLockInfo(&pid, &host, &application)
                              ? QStringLiteral("%1 is held by process %2").arg(QFile::decodeName(lockName)).arg(pid)
                              : QStringLiteral("%1 is held by another process").arg(QFile::decodeName(lockName));
                break;
            case QLockFile::PermissionError:
                noteSaveFailure(EACCES);
                break;
            default:
                noteSaveFailure(EIO);
                *reason = QFile::decodeName(lockName) + QStringLiteral(": cannot be made");
                break;
            }
        }
    }
    ::close(folder);
    if (result != roundResult_t::written)
        removeTemporary(temporary);
    return result;
}

// Holds the settings (see heldSettings_t), starting from what settings.cfg
// holds when it can be read; reason says why they cannot be stored.
void holdSettings(const QString& reason)
{
    heldSettings_t& held = heldSettings();
    std::lock_guard<std::mutex> guard(held.mutex);
    if (held.on.load())
        return;
    const QString unusable = QString::fromLatin1(unusableSettingsPath);
    const QString path = settingsFilePath();
    if (!held.keeper)
        held.keeper = new QSettings(unusable, QSettings::IniFormat);
    QSettings copy(unusable, QSettings::IniFormat);
    copy.clear();
    held.base.clear();
    held.fillIns.clear();
    held.readable = path != unusable;
    held.stored = false;
    if (held.readable) {
        const QSettings file(path, QSettings::IniFormat);
        held.readable = file.status() != QSettings::AccessError;
        held.stored = held.readable && QFileInfo::exists(path);
        for (const QString& key : file.allKeys()) {
            const QVariant value = file.value(key);
            copy.setValue(key, value);
            held.base.insert(key, value);
        }
    }
    held.reason = reason.isEmpty() ? QString::fromLocal8Bit(strerror(EIO)) : reason;
    held.on.store(true, std::memory_order_release);
    logMessage("%s: settings changed from now on are held in memory until a write gets through\n",
               "updateSettingsFile");
}

// What the session changed while the settings were held: the keys set
// (new, or with another value than the hold began with) and those removed;
// with fillIns, kept to be set where the file lacks them when they land.
void heldChanges(const QMap<QString, QVariant>& fillIns, QMap<QString, QVariant>* changed, QStringList* removed,
                 QMap<QString, QVariant>* fills)
{
    heldSettings_t& held = heldSettings();
    std::lock_guard<std::mutex> guard(held.mutex);
    for (auto it = fillIns.constBegin(); it != fillIns.constEnd(); ++it)
        held.fillIns.insert(it.key(), it.value());
    *fills = held.fillIns;
    const QSettings now(QString::fromLatin1(unusableSettingsPath), QSettings::IniFormat);
    for (const QString& key : now.allKeys()) {
        const QVariant value = now.value(key);
        const auto it = held.base.constFind(key);
        if (it == held.base.constEnd() || it.value() != value)
            changed->insert(key, value);
    }
    for (auto it = held.base.constBegin(); it != held.base.constEnd(); ++it)
        if (!now.contains(it.key()))
            removed->append(it.key());
    // A key the session removed stays removed.
    for (const QString& key : *removed)
        fills->remove(key);
}

// The held settings have landed: readers go back to the file.
void endHold()
{
    heldSettings_t& held = heldSettings();
    std::lock_guard<std::mutex> guard(held.mutex);
    held.on.store(false, std::memory_order_release);
    QSettings(QString::fromLatin1(unusableSettingsPath), QSettings::IniFormat).clear();
    held.base.clear();
    held.fillIns.clear();
}

// Keys to be filled in by the write that lands the held settings.
void holdFillIns(const QMap<QString, QVariant>& fillIns)
{
    heldSettings_t& held = heldSettings();
    std::lock_guard<std::mutex> guard(held.mutex);
    for (auto it = fillIns.constBegin(); it != fillIns.constEnd(); ++it)
        held.fillIns.insert(it.key(), it.value());
}

// Sets each key of fillIns that s lacks.
void fillIn(QSettings& s, const QMap<QString, QVariant>& fillIns)
{
    for (auto it = fillIns.constBegin(); it != fillIns.constEnd(); ++it)
        if (!s.contains(it.key()))
            s.setValue(it.key(), it.value());
}

std::mutex& noticeHookMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QString&)>& noticeHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// One block of a common file system: the least a new file takes.
constexpr qint64 settingsProbeBytes = 4096;

// Whether a write of settings.cfg would get through, found as the writer
// goes (the folder made when missing, a copy of the program's own beside
// the file, the file read, the lock name looked at) without changing what
// is there: the copy takes as many real bytes as a write puts beside the
// file (its copy and QSettings' own; one block at least), so a full disk
// refuses them, and is removed.
bool settingsStorable(QString* reason)
{
    const QString path = settingsFileLocation();
    QString temporary;
    const int fd = makeFolders(QFileInfo(path).absolutePath()) ? createTemporaryBeside(path, &temporary) : -1;
    bool ok = fd >= 0;
    if (ok) {
        QString leaf;
        const int folder = heldFolderOf(temporary, &leaf);
        QByteArray bytes;
        bool changed = false;
        if (folder < 0)
            noteSaveFailure(errno);
        ok = folder >= 0 && readHeld(folder, QFile::encodeName(leaf), &bytes, &changed)
             && lockNameUsable(folder, path, reason);
        if (folder >= 0)
            ::close(folder);
        static const char zeros[16384] = {};
        for (qint64 left = qMax(settingsProbeBytes, 2 * qint64(bytes.size())); ok && left > 0;) {
            const size_t step = size_t(qMin(left, qint64(sizeof(zeros))));
            ok = writeAllNoted(fd, zeros, step);
            left -= qint64(step);
        }
        if (::close(fd) != 0 && ok) {
            noteSaveFailure(errno);
            ok = false;
        }
    }
    if (!ok && reason->isEmpty())
        *reason = saveFailureReason();
    removeTemporary(temporary);
    return ok;
}

} // namespace

bool updateSettingsFile(const std::function<void(QSettings&)>& write, const QMap<QString, QVariant>& fillIns)
{
    // One write at a time in this process: a held change is never landed
    // twice, nor missed by a write that lands the others.
    static std::mutex writing;
    std::lock_guard<std::mutex> oneAtATime(writing);
    heldSettings_t& held = heldSettings();
    // The change made where the held settings are kept.
    const auto writeHeld = [&write]() {
        QSettings copy(QString::fromLatin1(unusableSettingsPath), QSettings::IniFormat);
        write(copy);
    };
    const bool wasHeld = settingsHeld();
    QMap<QString, QVariant> changed, fills;
    QStringList removed;
    if (wasHeld) {
        writeHeld();
        heldChanges(fillIns, &changed, &removed, &fills);
    }
    // Held, the write lands everything the session changed meanwhile,
    // merged with what the file holds now; the keys to be filled in are
    // set only where the file lacks them then.
    const std::function<void(QSettings&)> landing = [&changed, &removed, &fills](QSettings& s) {
        for (const QString& key : removed)
            s.remove(key);
        for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
            s.setValue(it.key(), it.value());
        fillIn(s, fills);
    };
    const std::function<void(QSettings&)> direct = [&write, &fillIns](QSettings& s) {
        write(s);
        fillIn(s, fillIns);
    };

    const QString path = settingsFileLocation();
    QString reason;
    roundResult_t result = roundResult_t::failed;
    if (makeFolders(QFileInfo(path).absolutePath())) {
        for (int round = 0; round < settingsWriteRounds; ++round) {
            result = writeSettingsOnce(path, wasHeld ? landing : direct, &reason);
            if (result != roundResult_t::folderChanged)
                break;
        }
    }
    if (result == roundResult_t::written) {
        if (wasHeld) {
            endHold();
            logMessage("%s: the settings held in memory are written to %s\n", "updateSettingsFile",
                       QFile::encodeName(path).constData());
        }
        return true;
    }
    if (result == roundResult_t::folderChanged) {
        noteSaveFailure(EAGAIN);
        reason = QStringLiteral("the settings folder changed during the write");
    }
    if (reason.isEmpty())
        reason = saveFailureReason();
    logMessage("%s: cannot write %s: %s\n", "updateSettingsFile", QFile::encodeName(path).constData(),
               reason.toUtf8().constData());
    if (wasHeld)
        return false;
    holdSettings(reason);
    writeHeld();
    holdFillIns(fillIns);
    // Said once a session, and only after the start's check: a failure met
    // before it is said by the start.
    QString notice;
    {
        std::lock_guard<std::mutex> guard(held.mutex);
        if (held.startChecked && !held.said) {
            held.said = true;
            notice = QCoreApplication::translate("settings",
                                                 "Settings cannot be saved: %1\n%2\nChanged settings and \"Don't "
                                                 "show again\" choices are kept in memory and saved with the next "
                                                 "settings change that gets through; those still unsaved when the "
                                                 "program ends are lost.")
                         .arg(QDir::toNativeSeparators(path), reason);
        }
    }
    if (!notice.isEmpty()) {
        std::lock_guard<std::mutex> guard(noticeHookMutex());
        if (noticeHook())
            noticeHook()(notice);
        else
            logMessage("%s\n", notice.toLocal8Bit().constData());
    }
    return false;
}

void setSettingsNoticeHook(std::function<void(const QString&)> hook)
{
    std::lock_guard<std::mutex> guard(noticeHookMutex());
    noticeHook() = std::move(hook);
}

QString unusableSettingsNotice()
{
    heldSettings_t& held = heldSettings();
    if (!settingsHeld()) {
        QString reason;
        if (settingsStorable(&reason)) {
            std::lock_guard<std::mutex> guard(held.mutex);
            held.startChecked = true;
            return QString();
        }
        holdSettings(reason);
    }
    std::lock_guard<std::mutex> guard(held.mutex);
    held.startChecked = true;
    held.said = true;
    const QString path = QDir::toNativeSeparators(settingsFileLocation());
    if (!held.readable)
        return QCoreApplication::translate("settings",
                                           "Settings cannot be read or saved: %1\n%2\nThe program runs with its "
                                           "default settings. Settings changed in this session and \"Don't show "
                                           "again\" choices are kept in memory and saved with the next settings "
                                           "change that gets through; every other setting keeps the value stored "
                                           "there. Those still unsaved when the program ends are lost.")
            .arg(path, held.reason);
    if (held.stored)
        return QCoreApplication::translate("settings",
                                           "Settings cannot be saved: %1\n%2\nThe program runs with the settings "
                                           "stored there; changed settings and \"Don't show again\" choices are "
                                           "kept in memory and saved with the next settings change that gets "
                                           "through; those still unsaved when the program ends are lost.")
            .arg(path, held.reason);
    return QCoreApplication::translate("settings",
                                       "Settings cannot be saved: %1\n%2\nThe program runs with its default "
                                       "settings; changed settings and \"Don't show again\" choices are kept in "
                                       "memory and saved with the next settings change that gets through; those "
                                       "still unsaved when the program ends are lost.")
        .arg(path, held.reason);
}

void releaseHeldSettingsForTests()
{
    heldSettings_t& held = heldSettings();
    std::lock_guard<std::mutex> guard(held.mutex);
    held.startChecked = false;
    held.said = false;
    if (!held.on.load())
        return;
    QSettings(QString::fromLatin1(unusableSettingsPath), QSettings::IniFormat).clear();
    held.base.clear();
    held.fillIns.clear();
    held.on.store(false, std::memory_order_release);
}

namespace {
std::atomic<bool> recordReadFromFile{true};
} // namespace

bool settingsRecordReadFromFile() { return recordReadFromFile.load(); }

void noteSettingsReadFromFile(bool read) { recordReadFromFile.store(read); }

void dropHeldFillIns()
{
    heldSettings_t& held = heldSettings();
    std::lock_guard<std::mutex> guard(held.mutex);
    held.fillIns.clear();
}

void setSettingsLockTimesForTests(int waitMs, int staleMs)
{
    lockWaitMs.store(waitMs > 0 ? waitMs : settingsLockWaitMs);
    lockStaleMs.store(staleMs > 0 ? staleMs : settingsLockStaleMs);
}

namespace {

// Set only by tests; read on the GUI thread.
std::optional<settingsSystemProbe_t> probeOverride;

} // namespace

settingsSystemProbe_t querySettingsSystemProbe(const QRect& windowGeometry)
{
    if (probeOverride)
        return *probeOverride;

    settingsSystemProbe_t probe;
    probe.idealThreadCount = QThread::idealThreadCount();
    probe.anyHighDpiScreen = hasHighDpiScreen();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return probe;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        probe.primaryScreenWidth = primary->geometry().width();
    const QPoint centre((windowGeometry.left() + windowGeometry.right()) / 2,
                        (windowGeometry.top() + windowGeometry.bottom()) / 2);
    QScreen* start = QGuiApplication::screenAt(centre);
    if (!start)
        start = primary;
    if (start) {
        probe.startScreenPixelRatio = start->devicePixelRatio();
        probe.startScreenLogicalDpi = static_cast<int>(start->logicalDotsPerInchX());
        probe.startScreenPhysicalDpi = static_cast<int>(start->physicalDotsPerInchX());
    }
    return probe;
}

void setSettingsSystemProbeForTests(const settingsSystemProbe_t* probe)
{
    if (probe)
        probeOverride = *probe;
    else
        probeOverride.reset();
}

double interfaceScaleFactor(int activeScale, int logicalDpi)
{
    switch (activeScale) {
    case 0:
        // 96 dpi is the unscaled desktop on Linux.
        return logicalDpi / 96.0;
    case 1:
        return 0.9;
    case 2:
        return 1.0;
    case 3:
        return 1.1;
    case 4:
        return 1.2;
    default:
        return 1.0;
    }
}

QString querySettingsMonitorProfilePath()
{
    if (probeOverride)
        return probeOverride->monitorProfilePath;
    return getMonitorProfilePath();
}

namespace {

struct languageCode_t {
    const char* code;
    int installerCode; // Windows language identifier
};

const languageCode_t languageCodes[] = {
    {"cz", 1029}, {"de", 1031}, {"gr", 1032}, {"en", 1033}, {"es", 1034}, {"fr", 1036},
    {"hu", 1038}, {"it", 1040}, {"nl", 1043}, {"no", 1044}, {"pl", 1045}, {"br", 1046},
    {"ro", 1048}, {"ru", 1049}, {"sk", 1051}, {"sv", 1053}, {"tr", 1055}, {"pt", 2070},
};

} // namespace

QString languageFromInstallerCode(int installerCode)
{
    for (const languageCode_t& l : languageCodes)
        if (l.installerCode == installerCode)
            return QLatin1String(l.code);
    return QStringLiteral("en");
}

int installerLanguageCode(const QString& languageCode)
{
    int installerCode = 1033;
    for (const languageCode_t& l : languageCodes)
        if (languageCode == QLatin1String(l.code))
            installerCode = l.installerCode;
    return installerCode;
}

void storeInstallerLanguage(const QString& languageCode)
{
    const int installerCode = installerLanguageCode(languageCode);
    updateSettingsFile([installerCode](QSettings& settings) {
        settings.setValue(QStringLiteral("Installer/Language"), QString::number(installerCode));
    });
}

programOptionsSettings::programOptionsSettings(QRect windowGeometry, int avx2Flag)
    : QObject(nullptr)
{
    avx2 = avx2Flag != 0;
    resetScheduled = false;
    fileDialogOptions = 0;

    const settingsSystemProbe_t probe = querySettingsSystemProbe(windowGeometry);
    idealThreadCount = qBound(1, probe.idealThreadCount, 64);
    pixelRatio = screenPixelRatio = probe.startScreenPixelRatio;

    readSettings(true);

    if (!activeHighDPI)
        pixelRatio = 1.0;
    logicalDpi = probe.startScreenLogicalDpi;
    physicalDpi = probe.startScreenPhysicalDpi;
    scaleDPI = interfaceScaleFactor(activeScale, logicalDpi);
}

programOptionsSettings::~programOptionsSettings()
{
    freeKneePoints(generateHDRDefringeHueKneePoints);
}

void programOptionsSettings::setDefringeHueKneePoints(const QList<selKneePoints_t*>& points)
{
    if (points == generateHDRDefringeHueKneePoints)
        return;
    // Items shared by both lists survive: only the dropped ones are freed.
    for (selKneePoints_t* p : generateHDRDefringeHueKneePoints)
        if (!points.contains(p))
            delete p;
    generateHDRDefringeHueKneePoints = points;
}

bool programOptionsSettings::largeScreen() const
{
    const settingsSystemProbe_t probe = querySettingsSystemProbe(QRect());
    return probe.primaryScreenWidth > 2000 || probe.anyHighDpiScreen;
}

void programOptionsSettings::checkUserFolder()
{
    userFolderReady = true;
    logMessage("checking user folder: %s\n", userFolder.toLatin1().constData());
    if (!dirExists(userFolder) && !makeFolders(userFolder))
        userFolderReady = false;
    // "access_test" is a file of our own, written like any other: never
    // through a link another user made in a shared folder.
    const QString test = userFolder + QStringLiteral("/access_test");
    QString temporary;
    const int fd = createTemporaryBeside(test, &temporary);
    if (fd >= 0)
        ::close(fd);
    if (fd < 0 || !syncAndRename(temporary, test)) {
        logMessage("%s: %s: %s\n", "checkUserFolder", QFile::encodeName(test).constData(),
                   saveFailureReason().toUtf8().constData());
        removeTemporary(temporary);
        userFolderReady = false;
    }
    const QStringList entries = QDir(userFolder).entryList(
        QStringList(QStringLiteral("*")), QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
    if (entries.isEmpty())
        userFolderReady = false;
    logMessage("user folder ready: %d\n", userFolderReady ? 1 : 0);
}
