/*
 * Starts a child with posix_spawn, with its standard input and output on non-blocking pipes and,
 * where the kernel offers it, a pidfd that signals its exit. write and the three wait methods
 * block only inside waitOnce. waitOnce polls the pipe, the cancel eventfd and the pidfd, or wakes
 * every 10 ms when there is no pidfd. Output is appended to buffer by readAvailable, and readAll
 * takes it. reap records the exit status once and closes the pidfd. kill, stop and the destructor
 * end the child through its process group.
 */
#include "formats/childprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Without a pidfd the exit is noticed by polling at this interval.
const int exitPollSliceMs = 10;

// Returns -1 when the pidfd syscall is unknown at build time or fails; callers then fall back to
// polling with waitpid. The descriptor is made close-on-exec so later children do not inherit it.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

// Moves a descriptor to 3 or above, so dup2 onto 0..2 in the child never
// meets itself (which would keep its close-on-exec flag).
int aboveStandardFds(int fd)
{
    if (fd > 2)
        return fd;
    // The duplicate is also close-on-exec, and the original low descriptor is closed. A -1 from
    // fcntl reaches start, which then gives up.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Converts a deadline into a poll timeout: -1 for no limit, otherwise clamped to int. An expired
// deadline gives 0, so poll returns at once.
int remainingMs(const QDeadlineTimer& deadline)
{
    if (deadline.isForever())
        return -1;
    const qint64 left = deadline.remainingTime();
    return left > 0x7fffffff ? 0x7fffffff : int(left);
}

} // namespace

childProcess::childProcess()
{
    // When eventfd fails, cancelFd stays -1 and cancel can only set the flag.
    cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

childProcess::~childProcess()
{
    if (pid > 0 && !exited)
        kill();
    closeFd(stdinFd);
    closeFd(stdoutFd);
    closeFd(exitFd);
    closeFd(cancelFd);
}

void childProcess::closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool childProcess::start(const QString& program, const QStringList& arguments, bool keepStandardError)
{
    // A relative or empty path is refused because posix_spawn, unlike posix_spawnp, does no PATH
    // search. A second start while a child is recorded is also refused.
    if (pid > 0 || program.isEmpty() || !QDir::isAbsolutePath(program))
        return false;

    int in[2], out[2];
    // Both pipes are close-on-exec. The child's ends survive exec only as the copies that dup2
    // makes at 0 and 1, which do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    // Only the two ends that are duplicated onto 0 and 1 need to be moved above the standard
    // descriptors.
    in[0] = aboveStandardFds(in[0]);
    out[1] = aboveStandardFds(out[1]);
    if (in[0] < 0 || out[1] < 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0)
                ::close(fd);
        return false;
    }

    // args owns the bytes and argv points into them, so args must stay alive until posix_spawn
    // returns. argv[0] is the encoded path itself.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> args;
    args.reserve(size_t(arguments.size()) + 1);
    args.push_back(path);
    for (const QString& a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!keepStandardError)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // The child starts with no blocked signals and default handlers (the
    // caller may ignore SIGPIPE or block signals on this thread), in a group
    // of its own.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // The environment: this process's, with the chosen variables put in.
    std::vector<QByteArray> envStore;
    std::vector<char*> envp;
    // Each inherited variable whose name matches one of the given ones is dropped, and then the
    // given ones are appended. Example: with LANG=C given, the inherited LANG is skipped and
    // LANG=C is added. A given entry without '=' matches nothing, since indexOf returns -1.
    if (!environment.isEmpty()) {
        for (const QString& v : environment)
            envStore.push_back(v.toLocal8Bit());
        for (char** e = environ; e && *e; ++e) {
            const char* eq = std::strchr(*e, '=');
            const size_t nameLength = eq ? size_t(eq - *e) : std::strlen(*e);
            bool replaced = false;
            for (const QByteArray& v : envStore)
                replaced = replaced || (size_t(v.indexOf('=')) == nameLength && std::strncmp(*e, v.constData(), nameLength) == 0);
            if (!replaced)
                envp.push_back(*e);
        }
        for (QByteArray& v : envStore)
            envp.push_back(v.data());
        envp.push_back(nullptr);
    }

    pid_t child = -1;
    // The environment is replaced only when variables were set; otherwise the child inherits
    // environ as it is.
    const int rc = posix_spawn(&child, path.constData(), &actions, &attr, argv.data(),
                               environment.isEmpty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0 || child <= 0) {
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }

    // Resets the exit state and the output buffer left from any earlier child.
    pid = child;
    exited = false;
    code = -1;
    signalled = 0;
    buffer.clear();
    stdinFd = in[1];
    stdoutFd = out[0];
    // With both ends non-blocking, reads and writes return EAGAIN instead of hanging, and all
    // waiting happens in poll.
    fcntl(stdinFd, F_SETFL, fcntl(stdinFd, F_GETFL) | O_NONBLOCK);
    fcntl(stdoutFd, F_SETFL, fcntl(stdoutFd, F_GETFL) | O_NONBLOCK);
    exitFd = openPidFd(pid);
    return true;
}

// The wait is non-blocking unless block is set, and it is retried on EINTR. A return of 0 means
// the child is still running and leaves exited false. Once exited is set, later calls return it
// without calling waitpid again.
bool childProcess::reap(bool block)
{
    if (pid <= 0 || exited)
        return exited;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
        exited = true;
        if (WIFEXITED(status)) {
            code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            signalled = WTERMSIG(status);
            code = -1;
        }
    } else if (r < 0) {
        // Reaped elsewhere: the exit status is lost; count it as a failure.
        exited = true;
        code = -1;
    }
    if (exited)
        closeFd(exitFd);
    return exited;
}

bool childProcess::isRunning()
{
    if (pid <= 0)
        return false;
    return !reap(false);
}

bool childProcess::readAvailable()
{
    // Reads 64 KiB chunks until EAGAIN and returns true while the pipe stays open. End of file, or
    // any other error, closes stdoutFd so later waits stop watching it.
    if (stdoutFd < 0)
        return false;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(stdoutFd, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        closeFd(stdoutFd); // end of output or an error
        return false;
    }
}

childProcess::waitEvent_t childProcess::waitOnce(int timeoutMs, bool forWrite)
{
    if (cancelled.load())
        return eventCancel;
    // The fds array holds at most four entries: the pipe being waited on, the output pipe while
    // writing, the cancel eventfd, and the pidfd while reading. An index stays -1 when its entry
    // was not added, and the checks after poll rely on that.
    pollfd fds[4];
    int n = 0;
    int ioIndex = -1, exitIndex = -1, drainIndex = -1;
    const int ioFd = forWrite ? stdinFd : stdoutFd;
    if (ioFd >= 0) {
        ioIndex = n;
        fds[n++] = {ioFd, short(forWrite ? POLLOUT : POLLIN), 0};
    }
    // While writing, the output is read too: a child blocked on a full
    // output pipe would stop reading its input.
    if (forWrite && stdoutFd >= 0) {
        drainIndex = n;
        fds[n++] = {stdoutFd, POLLIN, 0};
    }
    if (cancelFd >= 0)
        fds[n++] = {cancelFd, POLLIN, 0};
    if (!forWrite && exitFd >= 0 && !exited) {
        exitIndex = n;
        fds[n++] = {exitFd, POLLIN, 0};
    }
    int timeout = timeoutMs;
    // Without a pidfd, a read wait is cut into 10 ms slices so the caller can poll waitpid.
    // Example: a limit of -1 or 50 becomes 10, while 5 stays 5.
    if (!forWrite && exitFd < 0 && !exited && pid > 0)
        timeout = (timeout < 0 || timeout > exitPollSliceMs) ? exitPollSliceMs : timeout;
    const int r = poll(fds, nfds_t(n), timeout);
    if (r < 0)
        return errno == EINTR ? eventTimeout : eventError;
    if (cancelled.load())
        return eventCancel;
    // Cancellation is checked again after poll, so a wake-up caused by cancel is never reported as
    // data.
    if (r == 0)
        return eventTimeout;
    if (drainIndex >= 0 && fds[drainIndex].revents)
        readAvailable();
    if (ioIndex >= 0 && fds[ioIndex].revents) {
        if (forWrite)
            return (fds[ioIndex].revents & POLLOUT) ? eventData : eventEnd;
        return readAvailable() ? eventData : eventEnd;
    }
    if (exitIndex >= 0 && fds[exitIndex].revents)
        return eventExit;
    // While writing, any other wake-up, such as output that was just drained, returns eventData so
    // write retries. While reading, any other wake-up is reported as a timeout.
    return drainIndex >= 0 ? eventData : eventTimeout;
}

bool childProcess::write(const QByteArray& data, int timeoutMs)
{
    if (stdinFd < 0 || cancelled.load())
        return false;
    // A child that closed its input makes write() raise SIGPIPE: block it on
    // this thread and take a SIGPIPE raised here off the pending set.
    sigset_t pipeSet, oldMask, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    sigpending(&pending);
    // A SIGPIPE that was already pending before this call is left in place. Only one raised by
    // these writes is consumed.
    const bool alreadyPending = sigismember(&pending, SIGPIPE);

    // A negative timeoutMs gives QDeadlineTimer a deadline that never expires.
    QDeadlineTimer deadline(timeoutMs);
    const char* p = data.constData();
    qint64 left = data.size();
    bool ok = true, broken = false;
    while (left > 0) {
        const ssize_t n = ::write(stdinFd, p, size_t(left));
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An expired deadline with bytes still unwritten fails the write; part of the data may
            // already have reached the child.
            if (deadline.hasExpired()) {
                ok = false;
                break;
            }
            const waitEvent_t e = waitOnce(remainingMs(deadline), true);
            if (e == eventCancel || e == eventError || e == eventEnd) {
                ok = false;
                broken = (e == eventEnd);
                break;
            }
            continue;
        }
        // A zero return or any other error ends the loop. Only EPIPE marks the input as broken.
        broken = (n < 0 && errno == EPIPE);
        ok = false;
        break;
    }
    if (broken && !alreadyPending) {
        const timespec zero = {0, 0};
        // sigtimedwait with a zero timeout takes the pending SIGPIPE off without waiting, and
        // fails with EAGAIN when none is pending.
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    // A broken input is closed, so every later write fails at once.
    if (broken)
        closeFd(stdinFd);
    return ok;
}

void childProcess::closeWrite()
{
    closeFd(stdinFd);
}

bool childProcess::waitForReadyRead(int timeoutMs)
{
    // Output already buffered counts as ready, without polling.
    if (!buffer.isEmpty())
        return true;
    QDeadlineTimer deadline(timeoutMs);
    while (stdoutFd >= 0) {
        const waitEvent_t e = waitOnce(remainingMs(deadline), false);
        if (e == eventCancel || e == eventError)
            return false;
        if (!buffer.isEmpty())
            return true;
        if (e == eventEnd)
            return false;
        // An exit is reaped but the loop goes on, because output can remain in the pipe after the
        // child has ended.
        if (e == eventExit)
            reap(false);
        if (deadline.hasExpired())
            return false;
    }
    return !buffer.isEmpty();
}

bool childProcess::waitForOutput(const QByteArray& marker, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    int from = 0;
    for (;;) {
        if (buffer.indexOf(marker, from) >= 0)
            return true;
        // The next search starts marker.size()-1 bytes before the end, so a marker split across
        // two reads is still found without rescanning the whole buffer. Example: with 100 buffered
        // bytes and a 4-byte marker, searching resumes at 97.
        from = qMax(0, buffer.size() - marker.size() + 1);
        // The buffer is searched before this check, so output that arrived before the pipe closed
        // is still searched.
        if (stdoutFd < 0 || deadline.hasExpired())
            return false;
        const waitEvent_t e = waitOnce(remainingMs(deadline), false);
        if (e == eventCancel || e == eventError)
            return false;
        if (e == eventExit)
            reap(false);
    }
}

bool childProcess::waitForFinished(int timeoutMs)
{
    if (pid <= 0)
        return false;
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Success depends only on reap seeing the exit. The events from waitOnce serve only as
        // wake-ups between checks.
        if (reap(false)) {
            // Everything the child wrote is in the pipe now.
            readAvailable();
            return true;
        }
        if (deadline.hasExpired())
            return false;
        const waitEvent_t e = waitOnce(remainingMs(deadline), false);
        if (e == eventCancel || e == eventError)
            return false;
    }
}

QByteArray childProcess::readAll()
{
    QByteArray out;
    out.swap(buffer);
    return out;
}

void childProcess::kill()
{
    if (pid <= 0 || exited)
        return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // The blocking reap returns only once the child is gone. The output pipe stays open, so
    // remaining output can still be read.
    reap(true);
    closeFd(stdinFd);
}

void childProcess::stop(int graceMs)
{
    closeWrite();
    if (pid <= 0 || exited)
        return;
    ::kill(-pid, SIGTERM);
    // A negative grace period is treated as zero. SIGTERM goes only to the group, not to pid
    // itself.
    QDeadlineTimer deadline(graceMs < 0 ? 0 : graceMs);
    while (!reap(false) && !deadline.hasExpired()) {
        // Keep the pipe drained so the child is not stuck writing.
        pollfd fds[2];
        int n = 0;
        if (stdoutFd >= 0)
            fds[n++] = {stdoutFd, POLLIN, 0};
        if (exitFd >= 0)
            fds[n++] = {exitFd, POLLIN, 0};
        const int left = remainingMs(deadline);
        // Whenever the output pipe is open, it is fds[0]. Without a pidfd, poll wakes every 10 ms
        // so reap can notice the exit.
        if (poll(fds, nfds_t(n), (exitFd < 0 && left > exitPollSliceMs) ? exitPollSliceMs : left) > 0 && stdoutFd >= 0 &&
            fds[0].revents)
            readAvailable();
    }
    // If reap has already seen the exit, kill returns at once.
    kill();
}

void childProcess::cancel()
{
    // The flag is set before the eventfd is woken, so a poll woken by it finds cancelled set. The
    // counter is never read back, so the eventfd stays readable and every later poll wakes at
    // once.
    cancelled.store(true);
    if (cancelFd >= 0) {
        const uint64_t one = 1;
        ssize_t r = ::write(cancelFd, &one, sizeof one);
        (void)r;
    }
}
