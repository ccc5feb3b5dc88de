// A record of calls to functions that do no work of their own yet (panels,
// tools and dialogs the window already wires): each reports its name and
// arguments here, so tests can follow what a command reached.
#pragma once

#include <QString>
#include <QStringList>

// Appends "name(arguments)" to the test record when one is set; nothing else.
void recordCall(const QString& call);
// Tests: calls are appended to list from now on (nullptr: nothing is kept).
void setCallRecordForTests(QStringList* list);
