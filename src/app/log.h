// The debug log: one printf-style function for every diagnostic line.
#pragma once

#include <QString>
#include <QtGlobal>

class QStringList;
class QMessageLogContext;

// Writes the formatted text (at most 2046 characters) to stderr and to
// "Brivalo3_debug_log.txt" in the user folder when "LogToFile" was 2 at the
// first call of the run; does nothing otherwise. Callable from any thread.
void logMessage(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Reads "LogToFile" afresh: true when it is 2.
bool isLoggingEnabled();

// Writes "LogToFile" = ((old != 2) || force) + 1; the running state is unchanged.
void toggleLogToFile(bool force);

// The toolkit's message handler, routing Qt messages into logMessage.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Tests only: every formatted line is also appended to *lines, whatever
// "LogToFile" says. nullptr ends the capture.
void setLogCaptureForTests(QStringList* lines);
