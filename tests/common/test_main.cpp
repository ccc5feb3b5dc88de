// The start shared by every test executable: a private HOME, offscreen Qt
// and Google Test; each kind's main adds its application object.
#include "common/test_main.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace {

bool onlyXvfbTestsRequested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--gtest_filter=", 0) == 0)
            return a.find("Xvfb") != std::string::npos;
    }
    return false;
}

QTemporaryDir* home = nullptr;

} // namespace

void prepareTestProcess(int& argc, char** argv)
{
    // A fresh home for every process, before anything asks for a path.
    // Child processes started by a test inherit it unless the test says otherwise.
    if (!qEnvironmentVariableIsSet("BRIVALO_TEST_KEEP_HOME")) {
        home = new QTemporaryDir(QDir::tempPath() + "/brivalo-test-XXXXXX");
        const QByteArray h = home->path().toLocal8Bit();
        setenv("HOME", h.constData(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
        setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
        setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
        setenv("XDG_STATE_HOME", (h + "/.local/state").constData(), 1);
        setenv("XDG_RUNTIME_DIR", (h + "/.runtime").constData(), 1);
        QDir().mkpath(home->path() + "/.runtime");
        QFile::setPermissions(home->path() + "/.runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        const bool xvfb = onlyXvfbTestsRequested(argc, argv) && qEnvironmentVariableIsSet("DISPLAY");
        if (!xvfb)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    setenv("OMP_WAIT_POLICY", "PASSIVE", 0);

    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
}

void finishTestProcess()
{
    delete home;
    home = nullptr;
}
