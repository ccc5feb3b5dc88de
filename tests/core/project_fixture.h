// A processing project in a private scratch folder with a fake metadata
// daemon, an empty lens database, a clock the test sets and its notices
// handed to onNotice.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "lens/lensfundb.h"

// Gives each test a processingProject built from services a test can override: an exiftool daemon
// factory that counts its calls, a lens database over an empty temporary folder, a clock the test
// sets and notices passed to the virtual onNotice. SetUp swaps the global options for a fresh
// settings object whose scratch path is a temporary folder and starts capturing log lines;
// TearDown destroys the project before restoring both. makeProject must run before sessionDir,
// which reads the project's session name.
class ProjectFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Restored in TearDown so later tests see the global as it was.
        savedOptions = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(lensFolder.isValid());
        options->scratchpad.pathCurrent = scratch.path();
        options->pixelRatio = 1.0;
        // Fixed start time with 123 ms; services().now returns clock as it stands at each call, so
        // a test can move it.
        clock = QDateTime(QDate(2024, 7, 10), QTime(12, 0, 0, 123));
        setLogCaptureForTests(&log);
    }
    void TearDown() override
    {
        // The project goes first, while the test's options and log capture are still installed.
        project.reset();
        setLogCaptureForTests(nullptr);
        globalOptions = savedOptions;
    }

    // Notices of the project; nothing by default.
    virtual void onNotice(int type, const QString& text, const QString& dontShowAgainId) {}

    virtual projectServices_t services()
    {
        projectServices_t s;
        s.makeExiftool = [this]() {
            ++exiftoolMade;
            return new exiftoolDaemon();
        };
        const QString lensPath = lensFolder.path();
        // The first argument is ignored; each database reads the empty lens folder.
        s.makeLensDb = [lensPath](const QString&, const QString& user) { return new lensfunDb(lensPath, user); };
        s.now = [this]() { return clock; };
        s.notice = [this](int type, const QString& text, const QString& id) { onNotice(type, text, id); };
        return s;
    }

    processingProject* makeProject()
    {
        // Any earlier project is destroyed when a new one replaces it.
        project = std::make_unique<processingProject>(services());
        return project.get();
    }

    // The session folder without its trailing slash.
    QString sessionDir() const { return scratch.path() + "/" + project->sessionName; }

    static QString sessionNameAt(const QDateTime& t, int ms = 0)
    {
        // Expected session folder name for time t, with the milliseconds as three digits.
        return "~brivalotmp" + t.toString("yyyyMMddhhmmss") + QString::asprintf("_%03d", ms);
    }

    bool logHas(const QString& line) const { return log.contains(line); }

    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* savedOptions = nullptr;
    QTemporaryDir scratch;
    QTemporaryDir lensFolder;
    QDateTime clock;
    QStringList log;
    int exiftoolMade = 0;
    std::unique_ptr<processingProject> project;
};
