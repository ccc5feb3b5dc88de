// The program restarts itself with a passive OpenMP wait policy when it was
// started without one: seen in the environment of the running process.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "common/test_util.h"
#include "main/program_home.h"

namespace {

// The environment the running image of a process was started with.
QByteArrayList environmentOf(qint64 pid)
{
    QFile f(QString("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().split('\0');
}

// Starts the program with its window, waits for its first drawn view (any
// restart lies behind it then), takes the wait policy of its environment and
// lets it close through its quit file. Returns the policy ("" for none).
QByteArray policyOnceDrawn(const programHome_t& home, const QProcessEnvironment& env, int* exitCode)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(testutil::brivaloExecutable(), {"-DontCheckQtVersion"});
    if (!p.waitForStarted(30000))
        return "not started";
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains("first view drawn: ") && p.state() == QProcess::Running && t.elapsed() < 120000) {
        p.waitForReadyRead(1000);
        out += p.readAll();
    }
    QByteArray seen = out.contains("first view drawn: ") ? "" : "not drawn: " + out.right(500);
    for (const QByteArray& e : environmentOf(p.processId()))
        if (e.startsWith("OMP_WAIT_POLICY="))
            seen = e;
    testutil::writeFile(home.quitFile(), "");
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(10000);
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1000;
    return seen;
}

} // namespace

TEST(StartupProgram, RestartsWithPassiveOpenMpWaitWhenNoneIsSet)
{
    const struct {
        const char* given;
        QByteArray seen;
    } rows[] = {
        // Started from a desktop entry or a shell: no policy in the environment.
        {nullptr, "OMP_WAIT_POLICY=PASSIVE"},
        // A policy the user chose stays as it is.
        {"ACTIVE", "OMP_WAIT_POLICY=ACTIVE"},
    };
    for (const auto& row : rows) {
        programHome_t home;
        ASSERT_TRUE(home.dir.isValid());
        home.writeSettings("");
        QProcessEnvironment env = home.environment(true, programHome_t::close_t::onQuitFile);
        if (row.given)
            env.insert("OMP_WAIT_POLICY", row.given);
        else
            env.remove("OMP_WAIT_POLICY");
        int exitCode = -1;
        EXPECT_EQ(policyOnceDrawn(home, env, &exitCode), row.seen) << row.seen.constData();
        EXPECT_EQ(exitCode, 0) << row.seen.constData();
    }
}
