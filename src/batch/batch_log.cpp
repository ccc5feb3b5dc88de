#include "batch/batch.h"

#include <QLabel>

void batch::addToLog(int level, const QString& text)
{
    batchHost::addToLog(level, text);
}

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
    Q_UNUSED(sec);
    return QString();
}
