// Keeping the log lines of work done side by side together: a task's lines
// are held on its thread and logged by the caller in an order of its own.
#pragma once

#include <QByteArray>
#include <QList>

// While set, the lines logged on the calling thread are kept in *lines
// (formatted) instead of written; nullptr ends the hold.
void holdLogLinesOnThisThread(QList<QByteArray>* lines);
