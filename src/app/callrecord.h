// A record of calls for tests: the window's slots (through callForTests), the
// layers panel's tools and the plug-in hand-back report their name and
// arguments here as they start their work, so tests can follow what a
// command reached. Nothing is kept unless a test sets a list.
#pragma once

#include <QString>
#include <QStringList>

// Appends "name(arguments)" to the test record when one is set; nothing else.
void recordCall(const QString& call);
// Tests: calls are appended to list from now on (nullptr: nothing is kept).
void setCallRecordForTests(QStringList* list);
