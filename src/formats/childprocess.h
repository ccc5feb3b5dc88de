// A child program run from an argument list, with pipes on its standard
// input and output. Used for the external raw decoder and the metadata tool.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <sys/types.h>

// Not a QObject: it may be created, used and destroyed on any thread (one
// thread at a time), with no event loop. The program runs in its own process
// group, so ending it also ends what it started. Its standard error goes to
// /dev/null unless asked for. Waits poll the pipes, with limits in ms
// (a negative limit waits without one); cancel() from any other thread makes
// the waits in progress and every later one return false at once.
class childProcess
{
public:
    childProcess();
    // Ends (SIGKILL) and reaps a child that is still running.
    ~childProcess();
    childProcess(const childProcess&) = delete;
    childProcess& operator=(const childProcess&) = delete;

    // program must be the absolute path of an executable file; the arguments
    // reach it as they are (no shell). false when it cannot be started.
    bool start(const QString& program, const QStringList& arguments, bool keepStandardError = false);

    // Variables ("NAME=value") the next start() gives the child besides, or
    // instead of same-named ones in, this process's environment.
    void setEnvironment(const QStringList& variables) { environment = variables; }

    bool isStarted() const { return pid > 0; }
    // True while the child has not ended (reaps it when it has).
    bool isRunning();
    pid_t processId() const { return pid; }
    // The read end of the child's output, -1 once the output has ended. For
    // watching it in an event loop only: reads go through this object.
    int outputFd() const { return stdoutFd; }

    // Writes all bytes to the child's standard input. false when the child
    // closed it or ended (no SIGPIPE is raised), on timeout and on cancel.
    bool write(const QByteArray& data, int timeoutMs);
    // Closes the child's standard input (it reads end-of-file).
    void closeWrite();

    // Waits until new output arrived or the output ended; true when there
    // is unread output.
    bool waitForReadyRead(int timeoutMs);
    // Reads until marker occurs in the unread output; true when it does.
    bool waitForOutput(const QByteArray& marker, int timeoutMs);
    // Reads until the output ends and the child has exited. false on timeout
    // or cancel: the child then keeps running until kill(), stop() or the
    // destructor.
    bool waitForFinished(int timeoutMs);

    // Takes the unread output.
    QByteArray readAll();
    qint64 bytesAvailable() const { return qint64(buffer.size()); }

    // After the child ended: whether it exited (rather than being killed by
    // a signal), its exit code, and the signal that ended it.
    bool hasExited() const { return exited; }
    bool exitedNormally() const { return exited && signalled == 0; }
    int exitCode() const { return code; }
    int terminatingSignal() const { return signalled; }

    // Ends the child at once (SIGKILL to its group) and reaps it.
    void kill();
    // Asks the child to end: closes its standard input, sends SIGTERM,
    // waits up to graceMs for it, then kills it. Always reaps it.
    void stop(int graceMs);

    // Thread-safe; see above.
    void cancel();
    bool isCancelled() const { return cancelled.load(); }

private:
    enum waitEvent_t { eventData, eventEnd, eventExit, eventTimeout, eventCancel, eventError };
    waitEvent_t waitOnce(int timeoutMs, bool forWrite);
    bool readAvailable(); // false when the output ended
    bool reap(bool block);
    void closeFd(int& fd);

    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;
    int exitFd = -1;   // pidfd of the child, -1 when the kernel has none
    int cancelFd = -1; // eventfd, signalled by cancel()
    bool exited = false;
    int code = -1;
    int signalled = 0;
    QByteArray buffer;
    QStringList environment;
    std::atomic<bool> cancelled{false};
};
