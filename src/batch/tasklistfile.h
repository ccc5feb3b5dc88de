// The task-list file (".bvtx"): the batch-wide options and every task with
// its name, settings, preset series, photos and calibration frames, and the
// mapping of preset display names to settings files.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "core/batchtask.h"

class QDomDocument;
class QDomElement;

// The attributes of the "Options" element.
struct batchListOptions_t {
    QString saveToDirectory; // empty: the folder of the input photos
    int savePolicy = 0;      // 0 overwrite, otherwise rename
    bool skipExisting = false;
    int rawColorSpace = 0;
    int rawWhiteBalance = 0;
    bool rawNoiseFiltering = false;
    double rawNoiseFilteringWavelet = 0.0;
    double rawNoiseFilteringMedian = 0.0;
    bool rawOther = false;
    bool rawRecoverHighlights = false;
    bool rawAutoBrighten = false;
    double rawBrightness = 0.0;
    double rawContrast = 0.0;
    int hdrColorSpace = 0;
};

// One task as the file stores it.
struct batchListTask_t {
    QString name;
    batchTaskItemSettings_t settings;
    QStringList files;
    QString darkFramePath;
    QString flatFramePath;
};

// What one numeric or on/off task setting can hold: the values low to high
// its control can show, and what a missing value or one outside them reads
// as (the control's first state). On/off settings hold 0 or 1.
struct taskSettingRange_t {
    const char* attribute;
    int low;
    int high;
    int initial;
};

// Every numeric and on/off attribute of "Settings", in the file's order: the
// one place the reader takes its ranges from; the dialog's controls show the
// same (checked by the dialog's tests).
const QList<taskSettingRange_t>& taskSettingRanges();

// The whole document: UTF-8, no declaration, four-space indent.
QByteArray taskListDocument(const batchListOptions_t& options, const QList<batchListTask_t>& tasks);

// Writes the bytes through a temporary file renamed over the target; false
// leaves an existing target as it was.
bool writeTaskListFile(const QString& path, const QByteArray& bytes);
// Tests: replaces the file writer (nullptr restores the real one).
void setTaskListWriterForTests(std::function<bool(const QString&, const QByteArray&)> writer);

// The name with ".bvtx" appended unless its suffix is already bvtx in any case.
QString taskListFileName(const QString& chosen);

// Parses the file; false (logged) when it cannot be opened, is not
// well-formed XML, is larger than 16 MiB, nests deeper than 256 levels,
// has an internal DTD subset or bytes not valid in an encoding read (see
// checkXmlShape). Only a regular file is opened, without waiting (a pipe
// never blocks): anything else is refused with notRegular set.
bool readTaskListDocument(const QString& path, QDomDocument* doc, bool* notRegular = nullptr);
// The format version test: 4.0 and later pass.
bool taskListVersionAccepted(const QDomDocument& doc);
// The attributes of an "Options" element; a missing attribute reads as 0.
batchListOptions_t readTaskListOptions(const QDomElement& options);

// A settings file a task names that exists but cannot be loaded now.
struct unreadableSettings_t {
    QString file;
    QString reason;
};
// The files a load has read, each once: file -> why it cannot be loaded
// ("" when it can).
using settingsFileChecks_t = QHash<QString, QString>;

// One child of "Tasks". False when one of its photos was found neither at its
// path nor beside the list (listFolder); the task is then dropped.
// *missingPreset is set when its tone-mapping source was not found: a
// settings file or preset that is gone becomes the preset "default *", a
// series entry that is gone is dropped from the series, so the dialog, a run
// and the list saved again all show what will be used.
// With unreadable, the files the task's source will read (its settings file,
// its preset, each series entry, "default *" for an empty series) are read
// too: each that exists but cannot be loaded is added there and kept in the
// task as the list names it (the run reports it; saved again, the list still
// names it, so mending the file mends the list). checks, when given, keeps
// what was read for the next task.
bool readTaskListTask(const QDomElement& task, const QString& listFolder, batchListTask_t* out,
                      bool* missingPreset, QList<unreadableSettings_t>* unreadable = nullptr,
                      settingsFileChecks_t* checks = nullptr);

// "Cannot load the settings file: <file, native>: <reason>", the line the
// load's warning and the batch log give for such a file.
QString unreadableSettingsText(const QString& file, const QString& reason);

// Why a task's dark or flat frame can never be read: "not a regular file"
// for a folder, pipe, socket or device (only looked at, never opened), ""
// for a regular file, a missing one or none.
QString calibFrameProblem(const QString& path);
// "Cannot load the dark frame: <file, native>" (or the flat frame), the line
// the load's warning and the batch log give before the reason's own line.
QString unusableFrameText(bool dark, const QString& file);

// The settings file a preset display name stands for, whether or not it
// exists: "default *" and "N *" are built-in presets, "last used *" the
// settings kept at the last close, "N" and "G/N" user presets (single
// components only). Empty for a name that is none of these.
QString presetFileOfName(const QString& name);
// Something is at the name's file (a regular file or not; a dangling link
// is missing).
bool presetExists(const QString& name);
// The name's file, or the built-in default when it is missing.
QString presetPathForName(const QString& name);

// "<ul><li>name</li>…</ul>" of at most ten names, "<li>...</li>" after.
QString taskNameList(const QStringList& names);
