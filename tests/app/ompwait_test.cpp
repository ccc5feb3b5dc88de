// The program restarts itself with a passive OpenMP wait policy when it was
// started without one: seen in the environment of the running process.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "common/test_util.h"

namespace {

// The environment the running image of a process was started with.
QByteArrayList environmentOf(qint64 pid)
{
    QFile f(QString("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().split('\0');
}

// Starts the program as an automatic run with nothing to open (it fails at
// once with status 1, no box shown), waits until its
// environment holds `wanted` or it ends, and returns the policy it last had.
QByteArray policyWhileRunning(const QProcessEnvironment& env, const QByteArray& wanted, int* exitCode)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(testutil::brivaloExecutable(), {"--auto", "-DontCheckQtVersion"});
    if (!p.waitForStarted(10000))
        return "not started";
    QByteArray seen;
    QElapsedTimer t;
    t.start();
    // The process ends by itself as soon as it starts; the bound only keeps
    // a hung one from holding the test.
    while (p.state() == QProcess::Running && t.elapsed() < 30000) {
        const QByteArrayList env = environmentOf(p.processId());
        if (env.size() > 1) { // an ended process shows none
            seen.clear();
            for (const QByteArray& e : env)
                if (e.startsWith("OMP_WAIT_POLICY="))
                    seen = e;
        }
        if (seen == wanted)
            break;
        QThread::msleep(5);
    }
    p.waitForFinished(60000);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1000;
    return seen;
}

} // namespace

TEST(StartupProgram, RestartsWithPassiveOpenMpWaitWhenNoneIsSet)
{
    QTemporaryDir home(QDir::tempPath() + "/brivalo-omp-XXXXXX");
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* key : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(key, home.path() + "/" + key);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("BRIVALO_QUIT_AFTER_START_MS", "300");

    // Started from a desktop entry or a shell: no policy in the environment.
    env.remove("OMP_WAIT_POLICY");
    int exitCode = -1;
    EXPECT_EQ(policyWhileRunning(env, "OMP_WAIT_POLICY=PASSIVE", &exitCode), "OMP_WAIT_POLICY=PASSIVE");
    EXPECT_EQ(exitCode, 1);

    // A policy the user chose stays as it is.
    env.insert("OMP_WAIT_POLICY", "ACTIVE");
    EXPECT_EQ(policyWhileRunning(env, "OMP_WAIT_POLICY=PASSIVE", &exitCode), "OMP_WAIT_POLICY=ACTIVE");
    EXPECT_EQ(exitCode, 1);
}
