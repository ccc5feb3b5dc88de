// The settings file (".bvsx"): one layer's tone-mapping settings as a small
// XML document. Writer and reader without any widget; the main window's
// saveSettings/loadSettings wrap them.
#pragma once

#include <QByteArray>
#include <QString>

struct tmSettings_t;

// The version written into every file.
constexpr const char* settingsFileVersionText = "4.4";
// Points read per selective list and per curve; the editors hold no more.
constexpr int settingsFileMaxPoints = 32;

// The document text of a record (UTF-8, no XML declaration, indent 4).
QByteArray settingsFileBytes(const tmSettings_t* settings);

// Writes the record through a temporary file in the same folder, renamed over
// the target only when complete. False (message on stdout, old file kept, no
// temporary left) when it cannot be written.
bool writeSettingsFile(const QString& fileName, const tmSettings_t* settings);

// "4.4" -> 44: the text as a 32-bit float, times ten, truncated (unparsable
// or empty -> 0).
int settingsVersionNumber(const QString& text);

// Reads a settings file into target: 0 loaded, 1 unsupported version (target
// unchanged), -1 missing, not a regular file, malformed, larger than 16 MiB
// or nested deeper than 256 levels (target unchanged). A decimal value that is no finite number
// leaves its field as it was (logged). silent also resets the derived part,
// layer, preset id and opacity. Touches no widget. reason, when given,
// receives why this very read failed (as settingsFileProblem words it).
int readSettingsFile(const QString& fileName, tmSettings_t* target, bool silent, QString* reason = nullptr);
// The same from the bytes of a file (everything after "Loading settings").
int readSettingsBytes(const QByteArray& bytes, tmSettings_t* target, bool silent);
// Why readSettingsFile would not load the file: "" when it would, else the
// reason ("empty file", the system's reason, the XML refusal, the version).
// Reads the file and changes nothing.
QString settingsFileProblem(const QString& fileName);
