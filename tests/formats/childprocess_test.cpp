/*
 * Exercises childProcess, which runs a program given by absolute path with an argument list and no
 * shell, feeds its standard input and collects its standard output. Each test calls start first,
 * then write, waitForOutput, waitForFinished or readAll, and finally checks the exit state.
 * Children are ended by stop, kill, cancel or the destructor, and processGone reads /proc to
 * confirm that no live process is left behind. Several tests run instances on other threads, to
 * check that cancel ends a wait from outside and that separate instances do not interfere.
 */
#include <gtest/gtest.h>

#include "formats/childprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace {

// The limit of every wait that is meant to succeed: a starting shell or a
// signalled process may take long on a busy machine, and a wait ends as
// soon as its state is there.
constexpr int waitMs = 120000;

// Dead or a zombie waiting for its new parent.
bool processGone(pid_t pid)
{
    // The deadline caps the poll at waitMs, so a process that never ends yields false instead of
    // hanging the test.
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        QFile stat(QString("/proc/%1/stat").arg(pid));
        // A missing stat file means the process is reaped and its id no longer exists.
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        // The state letter sits two bytes after the last ')', so a command name that itself holds
        // parentheses still parses; in "12 (a)b) Z 1" the Z is found at close + 2.
        const int close = text.lastIndexOf(')');
        if (close >= 0 && close + 2 < text.size() && text.at(close + 2) == 'Z')
            return true;
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

TEST(ChildProcess, PassesArgumentsUnchangedWithoutShell)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath("touched");
    childProcess p;
    // Every argument would be changed by a shell: a space, a command substitution, an empty
    // string, a separator, an option-like word and quotes.
    const QStringList args{"%s|", "a b", "$(touch " + marker + ")", "", ";ls", "-x", "'q'"};
    ASSERT_TRUE(p.start("/usr/bin/printf", args));
    ASSERT_TRUE(p.waitForFinished(waitMs));
    EXPECT_TRUE(p.exitedNormally());
    EXPECT_EQ(p.exitCode(), 0);
    // printf takes the first argument as its format and reuses "%s|" for each remaining one, so
    // each comes back followed by '|' and the empty one shows as "||".
    EXPECT_EQ(p.readAll(), QByteArray("a b|$(touch " + marker.toLocal8Bit() + ")||;ls|-x|'q'|"));
    // The file would exist only if a shell had expanded the substitution.
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(ChildProcess, RefusesRelativeOrMissingPrograms)
{
    childProcess a, b, c;
    // A bare name is refused even when a search of PATH would find it.
    EXPECT_FALSE(a.start("printf", {"x"}));
    EXPECT_FALSE(b.start("/nonexistent/program", {}));
    EXPECT_FALSE(c.start("", {}));
    EXPECT_FALSE(a.isRunning());
    // After a refused start there is no child, so even a short wait reports failure.
    EXPECT_FALSE(a.waitForFinished(100));
}

TEST(ChildProcess, ReportsExitCodeAndDropsStandardError)
{
    childProcess p;
    // The child writes to both streams, yet only "out\n" may reach readAll.
    ASSERT_TRUE(p.start("/bin/sh", {"-c", "echo err >&2; echo out; exit 3"}));
    ASSERT_TRUE(p.waitForFinished(waitMs));
    EXPECT_TRUE(p.exitedNormally());
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_EQ(p.readAll(), QByteArray("out\n"));
}

TEST(ChildProcess, RoundTripsLargeInputWhileReadingOutput)
{
    // Far more than a pipe holds in either direction.
    QByteArray data(4 * 1024 * 1024, '\0');
    // Mixing i >> 9 into the bytes makes each 512-byte stretch differ, so a lost or repeated chunk
    // changes the result.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + (i >> 9));
    childProcess p;
    ASSERT_TRUE(p.start("/bin/cat", {}));
    // cat echoes as it reads, so a write that never drained output would stall once the output
    // pipe filled.
    ASSERT_TRUE(p.write(data, waitMs));
    // Closing input gives cat end of file; without it waitForFinished would time out.
    p.closeWrite();
    ASSERT_TRUE(p.waitForFinished(waitMs));
    EXPECT_EQ(p.readAll(), data);
}

TEST(ChildProcess, DaemonStyleCommandsWaitForMarker)
{
    childProcess p;
    ASSERT_TRUE(p.start("/bin/cat", {}));
    for (int i = 0; i < 3; ++i) {
        const QByteArray reply = "line " + QByteArray::number(i) + "\n{ready}\n";
        ASSERT_TRUE(p.write(reply, waitMs));
        // The marker is awaited but left buffered, so readAll returns the whole reply.
        ASSERT_TRUE(p.waitForOutput("{ready}", waitMs));
        EXPECT_EQ(p.readAll(), reply);
    }
    // A marker that never comes fails after 50 ms and leaves the child running.
    EXPECT_FALSE(p.waitForOutput("{never}", 50));
    EXPECT_TRUE(p.isRunning());
    p.stop(waitMs);
    EXPECT_FALSE(p.isRunning());
    EXPECT_TRUE(p.hasExited());
}

TEST(ChildProcess, WritingToAChildThatEndedFailsWithoutSigpipe)
{
    childProcess p;
    // /bin/true exits at once, leaving the input pipe with no reader.
    ASSERT_TRUE(p.start("/bin/true", {}));
    ASSERT_TRUE(p.waitForFinished(waitMs));
    // A raised SIGPIPE would end the test process here.
    EXPECT_FALSE(p.write(QByteArray(200000, 'x'), 2000));
    EXPECT_FALSE(p.write("again", 100));
    sigset_t pending;
    sigpending(&pending);
    // A signal that was raised but blocked would still be pending, so checking the pending set
    // also catches that case.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(ChildProcess, TimeoutLeavesItRunningUntilKilledWithItsChildren)
{
    childProcess p;
    // The shell prints the id of its background sleep, then waits for it, so it outlives short
    // waits and has a grandchild.
    ASSERT_TRUE(p.start("/bin/sh", {"-c", "sleep 30 & echo $!; wait"}));
    ASSERT_TRUE(p.waitForOutput("\n", waitMs));
    const pid_t grandchild = pid_t(p.readAll().trimmed().toInt());
    ASSERT_GT(grandchild, 0);
    // A timed-out wait leaves the child running.
    EXPECT_FALSE(p.waitForFinished(100));
    EXPECT_TRUE(p.isRunning());
    const pid_t pid = p.processId();
    // kill must also end the sleep the shell started, which processGone(grandchild) checks.
    p.kill();
    EXPECT_FALSE(p.isRunning());
    EXPECT_FALSE(p.exitedNormally());
    EXPECT_EQ(p.terminatingSignal(), SIGKILL);
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(processGone(grandchild));
}

TEST(ChildProcess, StopAsksFirstThenReaps)
{
    childProcess p;
    // sleep ends on the first polite request, so the recorded signal is SIGTERM and not SIGKILL.
    ASSERT_TRUE(p.start("/bin/sleep", {"30"}));
    const pid_t pid = p.processId();
    p.stop(waitMs);
    EXPECT_TRUE(p.hasExited());
    EXPECT_EQ(p.terminatingSignal(), SIGTERM);
    EXPECT_TRUE(processGone(pid));
}

TEST(ChildProcess, DestructorEndsARunningChild)
{
    pid_t pid = -1;
    {
        childProcess p;
        ASSERT_TRUE(p.start("/bin/sleep", {"30"}));
        pid = p.processId();
    }
    // Leaving the scope must have ended the 30-second sleep.
    EXPECT_TRUE(processGone(pid));
}

TEST(ChildProcess, CancelFromAnotherThreadEndsAWait)
{
    childProcess p;
    ASSERT_TRUE(p.start("/bin/sleep", {"30"}));
    std::thread canceller([&p] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.cancel();
    });
    // With -1 the wait has no limit, so only cancel can end it; it reports false since the child
    // still runs.
    EXPECT_FALSE(p.waitForFinished(-1));
    canceller.join();
    EXPECT_TRUE(p.isCancelled());
    // After cancel, blocking calls return false at once even without a limit.
    EXPECT_FALSE(p.waitForReadyRead(-1));
    EXPECT_FALSE(p.write("x", -1));
    // cancel does not end the child; kill does.
    p.kill();
    EXPECT_FALSE(p.isRunning());
}

TEST(ChildProcess, IndependentInstancesOnManyThreads)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the joins below order those writes before the
    // checks.
    std::vector<QByteArray> results(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &results] {
            for (int k = 0; k < 5; ++k) {
                childProcess p;
                // A failed start or wait returns early, leaving the slot short so the comparison
                // fails.
                if (!p.start("/usr/bin/printf", {"%s-%s", QString::number(t), QString::number(k)}) ||
                    !p.waitForFinished(waitMs))
                    return;
                results[size_t(t)] += p.readAll() + ";";
            }
        });
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t) {
        QByteArray expected;
        for (int k = 0; k < 5; ++k)
            expected += QByteArray::number(t) + "-" + QByteArray::number(k) + ";";
        EXPECT_EQ(results[size_t(t)], expected);
    }
}
