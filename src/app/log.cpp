#include "app/log.h"
#include "app/loghold.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <unistd.h>

#include "app/filebeside.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/settingswriter.h"

namespace {

const char* const kLogFileName = "/Brivalo3_debug_log.txt";

QMutex logMutex;

// 0 until the first call has read "LogToFile"; then the value read (2 = on).
std::atomic<int> logState{0};
std::once_flag logStateOnce;
std::atomic<bool> logStateRead{false};

char lineBuffer[2048];

// Guarded by logMutex; capturePending lets the off path skip the lock.
QStringList* captureLines = nullptr;
std::atomic<bool> capturePending{false};

// Lines of the calling thread kept for its caller to log in order.
thread_local QList<QByteArray>* heldLines = nullptr;

QString& userFolder()
{
    static QString folder;
    return folder;
}

QString logFilePath() { return userFolder() + QLatin1String(kLogFileName); }

// Cleared when the log file is a link another user made in a shared folder,
// or a file another user owns there: the run then logs to stderr only.
std::atomic<bool> logFileUsable{true};

// Lines logged on this thread while the state is read (by the walk to the
// log file): kept, and logged once the state is known.
thread_local QList<QByteArray>* linesWhileReading = nullptr;
// Set while this thread writes a line to the file: the walk's own lines
// then are not logged again inside it.
thread_local bool writingLine = false;

void readLogState()
{
    QList<QByteArray> held;
    linesWhileReading = &held;
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const int state = settings.value("LogToFile", 1).toInt();
    QByteArray refusal;
    if (state == 2) {
        const QString defaultFolder =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Brivalo 3";
        userFolder() = settings.value("Installer/UserFolder", defaultFolder).toString();
        // Each run that logs starts with an empty file, written like any
        // file of the program.
        QString temporary;
        const int fd = createTemporaryBeside(logFilePath(), &temporary);
        if (fd >= 0)
            ::close(fd);
        if (fd < 0 || !syncAndRename(temporary, logFilePath())) {
            // A folder that is missing may still be made during the run.
            if (errno == EACCES) {
                refusal = saveFailureReason().toUtf8();
                logFileUsable.store(false, std::memory_order_release);
            }
            removeTemporary(temporary);
        }
    }
    linesWhileReading = nullptr;
    logState.store(state, std::memory_order_release);
    logStateRead.store(true, std::memory_order_release);
    for (const QByteArray& line : held)
        logMessage("%s", line.constData());
    if (!refusal.isEmpty())
        logMessage("%s: %s: %s\n", "log", QFile::encodeName(logFilePath()).constData(), refusal.constData());
}

void writeAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

// A formatted line kept for later instead of written now.
void holdLine(QList<QByteArray>* lines, const char* fmt, va_list args)
{
    char line[2048];
    vsnprintf(line, 2047, fmt, args);
    line[2047] = 0;
    lines->append(QByteArray(line));
}

} // namespace

void logMessage(const char* fmt, ...)
{
    if (writingLine)
        return;
    if (linesWhileReading) {
        va_list args;
        va_start(args, fmt);
        holdLine(linesWhileReading, fmt, args);
        va_end(args);
        return;
    }
    // The settings path depends on the organisation name: a line logged before
    // it is set must not fix the state of the whole run from the wrong file.
    if (!logStateRead.load(std::memory_order_acquire) && !QCoreApplication::organizationName().isEmpty())
        std::call_once(logStateOnce, readLogState);
    const bool on = logState.load(std::memory_order_acquire) == 2;
    if (!on && !capturePending.load(std::memory_order_acquire))
        return;
    if (heldLines) {
        va_list args;
        va_start(args, fmt);
        holdLine(heldLines, fmt, args);
        va_end(args);
        return;
    }

    QMutexLocker lock(&logMutex);
    va_list args;
    va_start(args, fmt);
    vsnprintf(lineBuffer, 2047, fmt, args);
    va_end(args);
    lineBuffer[2047] = 0;

    if (captureLines)
        captureLines->append(QString::fromLocal8Bit(lineBuffer));
    if (!on)
        return;

    const size_t length = strlen(lineBuffer);
    writeAll(STDERR_FILENO, lineBuffer, length);
    if (!logFileUsable.load(std::memory_order_acquire))
        return;
    // Through the program's walk: never through a link another user made
    // in a shared folder.
    writingLine = true;
    const int fd = openForAppend(logFilePath());
    writingLine = false;
    if (fd >= 0) {
        writeAll(fd, lineBuffer, length);
        ::close(fd);
    }
}

void holdLogLinesOnThisThread(QList<QByteArray>* lines)
{
    heldLines = lines;
}

bool isLoggingEnabled()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    return settings.value("LogToFile", 1).toInt() == 2;
}

void toggleLogToFile(bool force)
{
    updateSettingsFile([force](QSettings& settings) {
        const int old = settings.value("LogToFile", 1).toInt();
        settings.setValue("LogToFile", int((old != 2) || force) + 1);
    });
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context);
    const QByteArray text = message.toLocal8Bit();
    switch (type) {
    case QtDebugMsg:
        logMessage("### Debug: %s\n", text.constData());
        break;
    case QtWarningMsg:
        logMessage("### Warning: %s\n", text.constData());
        break;
    case QtCriticalMsg:
        logMessage("### Critical: %s\n", text.constData());
        break;
    case QtFatalMsg:
        logMessage("### Fatal: %s\n", text.constData());
        abort();
    case QtInfoMsg:
        logMessage("### Info: %s\n", text.constData());
        break;
    }
}

void setLogCaptureForTests(QStringList* lines)
{
    QMutexLocker lock(&logMutex);
    captureLines = lines;
    capturePending.store(lines != nullptr, std::memory_order_release);
}
