// A fake metadata tool (Perl, stay-open protocol) that records its argv and
// standard input, and answers as its mode file says.
#pragma once

#include "formats/exiftool.h"
#include "formats/exiftool_fake_script.h"
#include "app/log.h"
#include "common/test_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

class exiftoolFake
{
public:
    QTemporaryDir dir;
    QString script;
    exiftoolFake(const QString& mode = QString())
    {
        script = dir.path() + "/fake-exiftool";
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write(fakeExiftoolScript());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setMode(mode);
        exiftoolDaemon::toolPathOverride = script;
    }
    ~exiftoolFake() { exiftoolDaemon::toolPathOverride.clear(); }
    void setMode(const QString& mode) { testutil::writeFile(dir.path() + "/mode", mode.toUtf8() + "\n"); }
    void setAnswer(const QByteArray& text) { testutil::writeFile(dir.path() + "/answer", text); }
    // What the tool processes read, one process after the other in the
    // order they read their first line (several may run at once).
    QByteArray record() const
    {
        QList<QByteArray> order;
        QMap<QByteArray, QByteArray> lines;
        for (const QByteArray& line : testutil::readFile(dir.path() + "/record").split('\n')) {
            const int space = line.indexOf(' ');
            if (space <= 0)
                continue;
            const QByteArray pid = line.left(space);
            if (!lines.contains(pid))
                order << pid;
            lines[pid] += line.mid(space + 1) + '\n';
        }
        QByteArray all;
        for (const QByteArray& pid : order)
            all += lines[pid];
        return all;
    }
    void clearRecord() { QFile::remove(dir.path() + "/record"); }
    // Mode "hold": the version query has reached the tool; letting it answer.
    bool asked() const { return QFile::exists(dir.path() + "/asked"); }
    void release() { testutil::writeFile(dir.path() + "/release", QByteArray()); }
};

// The version poll's interval for the daemons made while it lives.
struct pollScale {
    int interval = exiftoolDaemon::versionPollIntervalMs;
    pollScale(int ms) { exiftoolDaemon::versionPollIntervalMs = ms; }
    ~pollScale() { exiftoolDaemon::versionPollIntervalMs = interval; }
};

// The channel wait of every command while it lives, in attempts of 250 ms:
// on a starved machine the tool a command waits for may be slow to answer.
struct channelWaitScale {
    int attempts = exiftoolDaemon::channelWaitAttempts;
    channelWaitScale(int n) { exiftoolDaemon::channelWaitAttempts = n; }
    ~channelWaitScale() { exiftoolDaemon::channelWaitAttempts = attempts; }
};

// For a tool that answers the version query: the answer is taken as it
// arrives, so a window of 21 polls of 10 min costs nothing and no load on
// the machine can make the tool's start outlast it.
constexpr int answeredPollMs = 600000;

// Runs the event loop until the version poll has released the channel.
inline void waitForVersionPoll(exiftoolDaemon* d, int maxMs = 60000)
{
    for (int i = 0; i < maxMs / 10 && d->checkTimer->isActive(); i++) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
}

inline int countLines(const QStringList& log, const QString& text)
{
    int n = 0;
    for (const QString& l : log)
        n += (l == text) ? 1 : 0;
    return n;
}

struct logCapture {
    QStringList lines;
    logCapture() { setLogCaptureForTests(&lines); }
    ~logCapture() { setLogCaptureForTests(nullptr); }
};
