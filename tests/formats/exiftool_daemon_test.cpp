#include "exiftool_test_support.h"

#include "app/paths.h"
#include "formats/childprocess.h"

#include <QDeadlineTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

const char kOrphanChildEnv[] = "BRIVALO_TEST_EXIFTOOL_ORPHAN";

TEST(ExiftoolDaemon, DefaultVersionPollIsOneSecondAtMost21Polls)
{
    EXPECT_EQ(exiftoolDaemon::versionPollIntervalMs, 1000);
    EXPECT_EQ(exiftoolDaemon::versionPollMaxTries + 1, 21);
    EXPECT_EQ(exiftoolDaemon::channelWaitAttempts, 65);
}

TEST(ExiftoolDaemon, ProtocolBytesAndRestartBeforeEveryCommand)
{
    pollScale scale(answeredPollMs);
    exiftoolFake fake;
    logCapture log;
    {
        exiftoolDaemon d;
        waitForVersionPoll(&d);
        EXPECT_EQ(d.toolVersion, "12.57");
        EXPECT_EQ(countLines(log.lines, "Exiftool version: 12.57\n"), 1);
        fake.clearRecord();
        log.lines.clear();
        QStringList args{"-a", QString::fromUtf8("/tmp/f\xc3\xa9.jpg")};
        const QStringList before = args;
        QStringList out;
        EXPECT_TRUE(d.execCommand(args, &out));
        EXPECT_EQ(args, before);
        EXPECT_TRUE(d.execCommand(args, nullptr));
        EXPECT_EQ(countLines(log.lines, "EX: -a\n"), 2);
        EXPECT_EQ(countLines(log.lines, "exiftool exec command (done)\n"), 2);
    }
    const QByteArray one = "ARGV:-stay_open|True|-@|-\n-a\n/tmp/f\xc3\xa9.jpg\n-charset\nfilename=UTF8\n-execute\n"
                           "-stay_open\nFalse\n-execute\n";
    // The version query's tool ends at the first restart; a fresh tool for
    // each command; the one started ahead after the second took its place
    // is ended with the daemon, having read nothing (it may not even have
    // begun to run).
    const QByteArray quit = "-stay_open\nFalse\n-execute\n";
    const QByteArray served = quit + one + one;
    const QByteArray rec = fake.record();
    EXPECT_TRUE(rec == served || rec == served + "ARGV:-stay_open|True|-@|-\n") << rec.constData();
}

TEST(ExiftoolDaemon, ToolsStartedAheadServeOneCommandEachWithTheSameLogLines)
{
    pollScale scale(answeredPollMs);
    exiftoolFake fake;
    logCapture log;
    {
        exiftoolDaemon d;
        waitForVersionPoll(&d);
        fake.clearRecord();
        log.lines.clear();
        for (int i = 0; i < 4; i++)
            EXPECT_TRUE(d.execCommand({QString("-c%1").arg(i)}, nullptr));
        for (const char* line : {"Restarting exiftool...\n", "Terminating exiftool...\n", "Starting exiftool...\n",
                                 "exiftool exec command (done)\n"})
            EXPECT_EQ(countLines(log.lines, line), 4) << line;
        EXPECT_EQ(countLines(log.lines, "Exiftool path: " + fake.script + "\n"), 4);
    }
    // Four tools served one command each (the first was started ahead after
    // the version query); a fifth, started ahead, is ended with the daemon
    // having read nothing, whether or not it had begun to run.
    QByteArray expected = "-stay_open\nFalse\n-execute\n"; // the version query's tool
    for (int i = 0; i < 4; i++)
        expected += "ARGV:-stay_open|True|-@|-\n-c" + QByteArray::number(i)
                    + "\n-charset\nfilename=UTF8\n-execute\n-stay_open\nFalse\n-execute\n";
    const QByteArray rec = fake.record();
    EXPECT_TRUE(rec == expected || rec == expected + "ARGV:-stay_open|True|-@|-\n") << rec.constData();
}

TEST(ExiftoolDaemon, AnswerEndings)
{
    pollScale scale(answeredPollMs);
    // Two minutes for the channel (the version query's tool may answer late
    // on a starved machine); what each ending gives is checked as before.
    channelWaitScale channel(480);
    struct caseT { const char* mode; bool ok; const char* logLine; bool timeout; };
    const caseT cases[] = {
        {"readyxyz", true, "exiftool exec command (done)\n", false},
        {"crlf", true, "********* line='Out: 1'\n", false},
        {"many", false, "********* line='line 256'\n", false},
        {"crash", false, "Exiftool crashed. State = 0\n", false},
        {"silent", false, "Exiftool timeout!\n", true},
    };
    for (const caseT& c : cases) {
        SCOPED_TRACE(c.mode);
        exiftoolFake fake(c.mode);
        logCapture log;
        exiftoolDaemon d;
        waitForVersionPoll(&d);
        log.lines.clear();
        QStringList out;
        EXPECT_EQ(d.execCommand({"-x"}, &out), c.ok);
        EXPECT_EQ(countLines(log.lines, "tryLock failed!\n"), 0);
        EXPECT_EQ(countLines(log.lines, c.logLine), 1);
        EXPECT_EQ(countLines(log.lines, "Exiftool timeout!\n"), c.timeout ? 1 : 0);
        if (::testing::Test::HasFailure())
            for (const QString& l : log.lines) std::fprintf(stderr, "%s", qPrintable(l));
        if (QString(c.mode) == "crlf") {
            EXPECT_EQ(out, QStringList{"Out: 1"});
        }
        if (QString(c.mode) == "many") {
            EXPECT_EQ(out.size(), 256);
            EXPECT_EQ(countLines(log.lines, "********* line='line 257'\n"), 0);
        }
        if (QString(c.mode) == "silent") {
            EXPECT_EQ(countLines(log.lines, "exiftool exec command (not ready yet: 70)\n"), 1);
        }
    }
}

TEST(ExiftoolDaemon, MissingToolReportsOnce)
{
    exiftoolDaemon::toolPathOverride = "/nonexistent/exiftool";
    logCapture log;
    exiftoolDaemon d;
    int raised = 0;
    QObject::connect(&d, &exiftoolDaemon::showError, [&]() { raised++; });
    EXPECT_EQ(countLines(log.lines, "Error! Failed to start exiftool.\n"), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(raised, 0);
    EXPECT_FALSE(d.execCommand({"-x"}, nullptr));
    EXPECT_EQ(countLines(log.lines, "Exiftool is not running!\n"), 1);
    EXPECT_FALSE(d.execCommand({"-x"}, nullptr));
    EXPECT_EQ(raised, 1);
    exiftoolDaemon::toolPathOverride.clear();
}

TEST(ExiftoolDaemon, FailedRestartInConstructorStillReachesLateReceiver)
{
    exiftoolFake fake("selfdelete");
    exiftoolDaemon d;
    int raised = 0;
    QObject::connect(&d, &exiftoolDaemon::showError, [&]() { raised++; });
    waitForVersionPoll(&d);
    EXPECT_EQ(raised, 1);
    EXPECT_FALSE(d.execCommand({"-x"}, nullptr));
    EXPECT_EQ(raised, 1);
}

TEST(ExiftoolDaemon, VersionPollWindow)
{
    // The tool answers only when the test lets it: the outcome depends on
    // the order of events, not on how fast a loaded machine runs them.
    {
        // The answer comes once the query has reached the tool, while a
        // command issued at once waits for the poll to release the channel;
        // the window (21 polls of 10 min) cannot run out first.
        pollScale scale(answeredPollMs);
        exiftoolFake fake("hold");
        logCapture log;
        exiftoolDaemon d;
        int raised = 0;
        QObject::connect(&d, &exiftoolDaemon::showError, [&]() { raised++; });
        std::thread releaser([&fake]() {
            const QDeadlineTimer deadline(60000);
            while (!fake.asked() && !deadline.hasExpired())
                QThread::msleep(5);
            fake.release();
        });
        fake.setAnswer("");
        EXPECT_TRUE(d.execCommand({"-x"}, nullptr));
        releaser.join();
        EXPECT_EQ(d.toolVersion, "12.57");
        EXPECT_EQ(raised, 0);
    }
    {
        // No answer before the 21 polls of 50 ms have run out.
        pollScale scale(50);
        exiftoolFake fake("hold");
        logCapture log;
        exiftoolDaemon d;
        int raised = 0;
        QObject::connect(&d, &exiftoolDaemon::showError, [&]() { raised++; });
        waitForVersionPoll(&d);
        EXPECT_EQ(d.toolVersion, "?");
        EXPECT_EQ(countLines(log.lines, "Exiftool version: [couldn't get it in time...]\n"), 1);
        EXPECT_EQ(raised, 1);
        // Free to end with the daemon.
        fake.release();
    }
    {
        // The tool ends without answering: the query runs out as before,
        // polling only at its ticks (not at every wake of the ended pipe).
        pollScale scale(50);
        exiftoolFake fake("vercrash");
        logCapture log;
        exiftoolDaemon d;
        waitForVersionPoll(&d);
        EXPECT_EQ(d.toolVersion, "?");
        EXPECT_EQ(countLines(log.lines, "Exiftool version: [couldn't get it in time...]\n"), 1);
        EXPECT_LE(countLines(log.lines, "Exiftool is not running!\n"), 23);
    }
}

TEST(ExiftoolDaemon, VersionAnswerIsTakenAsSoonAsItArrives)
{
    // The timer alone would poll once in ten minutes: every wait below ends
    // only because the answer is taken when it arrives.
    pollScale scale(600000);
    for (const char* mode : {"", "late 300"}) {
        SCOPED_TRACE(mode);
        {
            // Nobody waits: the event loop takes it.
            exiftoolFake fake(mode);
            logCapture log;
            exiftoolDaemon d;
            waitForVersionPoll(&d);
            EXPECT_FALSE(d.checkTimer->isActive());
            EXPECT_EQ(d.toolVersion, "12.57");
            EXPECT_EQ(countLines(log.lines, "Exiftool version: 12.57\n"), 1);
        }
        {
            // A command issued at once on the daemon's own thread.
            exiftoolFake fake(mode);
            exiftoolDaemon d;
            EXPECT_TRUE(d.execCommand({"-x"}, nullptr));
            EXPECT_EQ(d.toolVersion, "12.57");
        }
        {
            // A command from another thread while this one runs its events.
            exiftoolFake fake(mode);
            exiftoolDaemon d;
            std::atomic<bool> done{false};
            bool ok = false;
            std::thread t([&]() {
                ok = d.execCommand({"-x"}, nullptr);
                done = true;
            });
            const QDeadlineTimer deadline(120000);
            while (!done && !deadline.hasExpired()) {
                QCoreApplication::processEvents();
                QThread::msleep(5);
            }
            t.join();
            EXPECT_TRUE(ok);
            EXPECT_EQ(d.toolVersion, "12.57");
        }
    }
}

TEST(ExiftoolDaemon, CommandsFromSeveralThreadsDoNotInterleave)
{
    pollScale scale(answeredPollMs);
    exiftoolFake fake;
    logCapture log;
    exiftoolDaemon d;
    waitForVersionPoll(&d);
    fake.clearRecord();
    std::atomic<int> ok{0};
    std::vector<std::thread> workers;
    for (int t = 1; t <= 3; t++)
        workers.emplace_back([&, t]() {
            for (int i = 0; i < 2; i++)
                ok += d.execCommand({QString("-t%1a").arg(t), QString("-t%1b").arg(t)}, nullptr) ? 1 : 0;
        });
    for (int i = 0; i < 2; i++)
        ok += d.execCommand({"-t0a", "-t0b"}, nullptr) ? 1 : 0;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(ok.load(), 8);
    const QList<QByteArray> rec = fake.record().split('\n');
    int blocks = 0;
    for (int i = 0; i < rec.size(); i++) {
        if (rec[i].startsWith("-t") && rec[i].endsWith("a")) { // one block
            ASSERT_LT(i + 1, rec.size());
            EXPECT_EQ(rec[i + 1], rec[i].left(3) + "b");
            blocks++;
        }
    }
    EXPECT_EQ(blocks, 8);
    for (const QString& l : log.lines)
        EXPECT_FALSE(l.contains("thread", Qt::CaseInsensitive)) << l.toStdString();
}

TEST(ExiftoolDaemon, ArgumentEncoding)
{
    struct caseT { const char* arg; const char* line; bool ok; };
    const caseT cases[] = {
        {"-comment=plain", "-comment=plain\n", true},
        {"-comment=a\nb", "#[CSTR]-comment=a\\nb\n", true},
        {"#x", "#[CSTR]#x\n", true},
        {" x", "#[CSTR] x\n", true},
        {"-comment= lead", "#[CSTR]-comment= lead\n", true},
        {"-c=\"q\"\\\r\t", "-c=\"q\"\\\r\t", true},
        {"-comment=a\n$x", "", false},
        {"-comment=a\n@x", "", false},
    };
    for (const caseT& c : cases) {
        QByteArray line;
        const bool ok = exiftoolDaemon::encodeArgument(QString::fromUtf8(c.arg), &line);
        EXPECT_EQ(ok, c.ok) << c.arg;
        if (ok && QByteArray(c.arg).startsWith("-c=\"")) {
            EXPECT_EQ(line, QByteArray("#[CSTR]-c=\\\"q\\\"\\\\\\r\\t\n"));
        } else if (ok) {
            EXPECT_EQ(line, QByteArray(c.line)) << c.arg;
        }
    }
    QByteArray line;
    EXPECT_FALSE(exiftoolDaemon::encodeArgument(QString("-c=a") + QChar(0) + "b", &line));
    EXPECT_EQ(line, QByteArray());
}

// A process as /proc shows it: parent, state letter and start time (which
// tells a reused process id apart).
struct procStat_t {
    bool exists = false;
    pid_t parent = 0;
    char state = 0;
    QByteArray startTime;
};

procStat_t readProcStat(pid_t pid)
{
    procStat_t s;
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return s;
    const QByteArray text = f.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return s;
    // After the name: state, parent, ...; the start time is field 22.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return s;
    s.exists = true;
    s.state = fields[0].isEmpty() ? 0 : fields[0][0];
    s.parent = pid_t(fields[1].toInt());
    s.startTime = fields[19];
    return s;
}

QList<pid_t> childrenOf(pid_t parent)
{
    QList<pid_t> out;
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (number && readProcStat(pid).parent == parent)
            out << pid;
    }
    return out;
}

QByteArray commandLineOf(pid_t pid) { return testutil::readFile(QString("/proc/%1/cmdline").arg(pid)); }

// A shell script that runs the tool as its child (no exec) and waits for it.
QString writeForkingWrapper(const QString& dir, const QString& tool)
{
    const QString wrapper = dir + "/exiftool";
    testutil::writeFile(wrapper, "#!/bin/sh\n\"" + QFile::encodeName(tool) + "\" \"$@\"\nexit $?\n");
    QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return wrapper;
}

// Run in a child process by ToolsEndSoonAfterTheProgramIsKilled (the
// variable names the tool to run, or "found"): the tool serves one command,
// so one tool waits for the next command and the one started ahead is still
// loading; then it waits to be killed.
TEST(DISABLED_ExiftoolDaemonChild, ServeThenWaitToBeKilled)
{
    const QByteArray tool = qgetenv(kOrphanChildEnv);
    if (tool.isEmpty())
        return;
    if (tool != "found")
        exiftoolDaemon::toolPathOverride = QFile::decodeName(tool);
    pollScale scale(answeredPollMs);
    exiftoolDaemon d;
    waitForVersionPoll(&d);
    QStringList out;
    if (d.toolVersion == "?" || !d.execCommand({"-ver"}, &out) || out.isEmpty())
        return;
    std::fputs("tools ready\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

TEST(ExiftoolDaemon, ToolsEndSoonAfterTheProgramIsKilled)
{
    const QString found = findExternalProgram("exiftool");
    if (found.isEmpty())
        GTEST_SKIP() << "no exiftool";
    QTemporaryDir dir;
    for (const QString& tool : {QString("found"), writeForkingWrapper(dir.path(), found)}) {
        SCOPED_TRACE(tool.toStdString());
        // The killed program cannot remove its temporary folders: they go here.
        QTemporaryDir temporary;
        childProcess program;
        program.setEnvironment({"BRIVALO_TEST_KEEP_HOME=1", QString(kOrphanChildEnv) + "=" + tool,
                                "TMPDIR=" + temporary.path()});
        ASSERT_TRUE(program.start(QCoreApplication::applicationFilePath(),
                                  {"--gtest_also_run_disabled_tests",
                                   "--gtest_filter=DISABLED_ExiftoolDaemonChild.ServeThenWaitToBeKilled"}));
        ASSERT_TRUE(program.waitForOutput("tools ready\n", 120000)) << program.readAll().constData();

        // The tool that served the command and the one started ahead (each
        // a wrapper with its tool below it, or the tool itself). The program
        // is ready once it has started the wrapper ahead, which starts its
        // tool only when its shell has started: on a busy machine, later.
        const bool wrapped = tool != "found";
        QList<pid_t> started;
        auto toolsPresent = [&]() {
            started = childrenOf(program.processId());
            if (started.size() < 2)
                return false;
            if (!wrapped)
                return true;
            for (pid_t wrapper : started) {
                bool hasTool = false;
                for (pid_t pid : childrenOf(wrapper))
                    hasTool = hasTool || commandLineOf(pid).contains("exiftool");
                if (!hasTool)
                    return false;
            }
            return true;
        };
        const QDeadlineTimer present(120000);
        while (!toolsPresent() && !present.hasExpired())
            QThread::msleep(20);
        ASSERT_EQ(started.size(), 2);
        QList<pid_t> processes;
        for (pid_t pid : started)
            processes << pid << childrenOf(pid);
        ASSERT_EQ(processes.size(), wrapped ? 4 : 2);
        QList<QByteArray> startTimes;
        for (pid_t pid : processes) {
            EXPECT_TRUE(commandLineOf(pid).contains("exiftool")) << pid;
            startTimes << readProcStat(pid).startTime;
        }

        program.kill(); // SIGKILL: no destructor runs
        // Gone, or a zombie of a parent that does not reap.
        auto ended = [&](int i) {
            const procStat_t s = readProcStat(processes[i]);
            return !s.exists || s.state == 'Z' || s.startTime != startTimes[i];
        };
        auto allEnded = [&]() {
            for (int i = 0; i < processes.size(); i++)
                if (!ended(i))
                    return false;
            return true;
        };
        // Each tool checks for its program once a second; a tool without
        // that watch would never end, so the limit only bounds the wait.
        QDeadlineTimer deadline(60000);
        while (!allEnded() && !deadline.hasExpired())
            QThread::msleep(20);
        for (int i = 0; i < processes.size(); i++) {
            EXPECT_TRUE(ended(i)) << "process " << processes[i] << " still runs";
            if (!ended(i))
                ::kill(processes[i], SIGKILL);
        }
    }
}

// A tool behind a wrapper script that runs perl as its child (no exec) is
// not taken for one whose program has gone.
TEST(ExiftoolDaemon, ToolBehindAForkingWrapperKeepsServing)
{
    const QString tool = findExternalProgram("exiftool");
    if (tool.isEmpty())
        GTEST_SKIP() << "no exiftool";
    pollScale scale(answeredPollMs);
    QTemporaryDir dir;
    exiftoolDaemon::toolPathOverride = writeForkingWrapper(dir.path(), tool);
    {
        exiftoolDaemon d;
        waitForVersionPoll(&d);
        EXPECT_NE(d.toolVersion, "?");
        QStringList out;
        EXPECT_TRUE(d.execCommand({"-ver"}, &out)); // served by the tool started ahead
        EXPECT_EQ(out, QStringList{d.toolVersion});
    }
    exiftoolDaemon::toolPathOverride.clear();
}

// Without a usable helper folder (PERL5OPT cannot name one with white space
// in it) the tool runs plain.
TEST(ExiftoolDaemon, ToolStartsWhenTheTemporaryFolderHasWhiteSpace)
{
    pollScale scale(answeredPollMs);
    QTemporaryDir base;
    const QString spaced = base.path() + "/with space";
    ASSERT_TRUE(QDir().mkpath(spaced));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(spaced));
    exiftoolFake fake;
    {
        exiftoolDaemon d;
        waitForVersionPoll(&d);
        EXPECT_EQ(d.toolVersion, "12.57");
        fake.setAnswer("Out: 1\n");
        QStringList out;
        EXPECT_TRUE(d.execCommand({"-x"}, &out));
        EXPECT_EQ(out, QStringList{"Out: 1"});
    }
    if (hadTmp)
        qputenv("TMPDIR", oldTmp);
    else
        qunsetenv("TMPDIR");
}

} // namespace
