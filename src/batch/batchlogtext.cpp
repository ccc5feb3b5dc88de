/*
 * Wraps batch log text in per-level HTML font markup and formats elapsed milliseconds as a clock
 * string; the two functions share no state.
 */
#include "batch/batchlogtext.h"

#include "widgets/stylesheet.h"

QString batchLogLine(int level, const QString& text)
{
    QString line;
    // Level 1 has no case of its own and shares the default markup with any unknown level.
    switch (level) {
    case 0: line = QStringLiteral("<b><font color=#9090d0>") + text + QStringLiteral("</font></b>"); break;
    case 2: line = QStringLiteral("<font color=#60a060>") + text + QStringLiteral("</font>"); break;
    case 3: line = QStringLiteral("<font color=#b0b060>") + text + QStringLiteral("</font>"); break;
    case 4: line = QStringLiteral("<font color=#b06060>") + text + QStringLiteral("</font>"); break;
    default: line = QStringLiteral("<font color=#c0c0c0>") + text + QStringLiteral("</font>"); break;
    }
    // The markup goes through adaptStyleSheet last, so the colors follow the interface skin.
    return adaptStyleSheet(line);
}

QString formatElapsedTime(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    // Example: 3,725,000 ms gives 1 hour, 62 % 60 = 2 minutes and 3725 % 60 = 5 seconds, so
    // "01:02:05".
    const qint64 hours = ms / 3600000;
    const qint64 minutes = (ms / 60000) % 60;
    const qint64 seconds = (ms / 1000) % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}
