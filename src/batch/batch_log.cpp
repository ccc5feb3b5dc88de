// The run's log view and its elapsed-time display.
#include "batch/batch.h"

#include <QLabel>
#include <QTextEdit>

#include "batch/batchlogtext.h"

// The line goes to batchHost first and then, formatted by batchLogLine, into the log view when
// there is one.
void batch::addToLog(int level, const QString& text)
{
    batchHost::addToLog(level, text);
    if (logView)
        logView->append(batchLogLine(level, text));
}

// init restarts the clock at the start of a run; otherwise the label only shows the time since
// then, padded with a space on each side.
void batch::updateElapsedTime(bool init)
{
    if (init)
        elapsedTime.restart();
    if (elapsedLabel)
        elapsedLabel->setText(QStringLiteral(" ") + formatTime(int(elapsedTime.elapsed())) + QStringLiteral(" "));
}

void batch::updateElapsedTime()
{
    updateElapsedTime(false);
}

QString batch::formatTime(int sec)
{
    return formatElapsedTime(sec);
}
