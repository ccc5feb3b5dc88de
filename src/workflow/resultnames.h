// The names a saved result gets and the description written into it: the
// proposal from the output-name template (with the preset and LUT parts), the
// extension of the chosen format, the counter that keeps a forced name from
// overwriting an earlier result, the name of an automatic run, and the text
// listing the input photos. Pure functions of their arguments (and of which
// files exist).
#pragma once

#include <QString>
#include <QStringList>

// The file-dialog filters in the dialog's order (JPEG, JP2, J2K, TIFF, PNG).
QStringList resultFilterList();
// The filter of an output-format code (any unknown code: TIFF).
QString resultFilterOfFormat(int format);
// The output-format code of a filter text (unknown: TIFF).
int resultFormatOfFilter(const QString& filter);

// What the file name of a save is settled from.
struct resultNameRequest_t {
    QString startName;          // the caller's name, or the current result's
    QStringList photoPaths;     // every photo, in project order
    QString referencePath;      // the reference photo
    QString nameTemplate;       // "SavingResult/DefaultOutputFileName"
    QString presetName;         // the preset the settings came from
    QString presetNameStored;   // ... at the last save
    QString lutName;            // the LUT selected now
    QString lutNameStored;      // ... at the last save
    bool saveToSourceDir = false;
    bool forceDefault = false;  // no dialog, a unique generated name
    bool unattendedOrPlugin = false;
    QString commandLineFolder;  // the command line's output folder
    QString lastSaveDir;        // "OpenSaveDialogs/SavePhoto_LastDir"
};

// True when the start name has to be made anew: it is empty, or the preset
// (template holds "%P") or the LUT (template holds "%U") changed since the
// last save.
bool resultNameNeedsRenewal(const resultNameRequest_t& r);
// "%P" -> "-" + preset, "%U" -> "-LUT_" + lut; each dropped when empty.
QString fillPresetAndLut(QString base, const QString& preset, const QString& lut);
// The name the file dialog starts with (or the forced name before its
// extension and counter); *renewed tells whether it was made anew.
QString proposeResultName(const resultNameRequest_t& r, bool* renewed);

// The extension the format wants appended to name ("" when the name already
// ends in an accepted suffix, compared in lower case).
QString missingResultExtension(const QString& name, int format);
// name + missingResultExtension(name, format).
QString withResultExtension(const QString& name, int format);
// The name typed into the file dialog with the filter's format chosen: a
// suffix of any result format stands and chooses that format ("x.tif" under
// PNG is a TIFF named x.tif); any other name gets the filter's extension.
QString typedResultName(const QString& answer, int filterFormat);
// The first free name of start + counter + extension, the counter empty, then
// "_0", "_1", ...; a suffix the start name already has moves after the counter.
QString uniqueResultName(const QString& start, int format);

// The result's name in an automatic run: the command line's output file when
// plug-in mode is off and one is given, else a free generated name in the
// output folder (the first photo's folder when that is empty).
QString automaticResultName(bool plugin, const QString& outputFn, const QString& outputFolder,
                            const QStringList& photoPaths, const QString& referencePath,
                            const QString& nameTemplate, int format);

// Plug-in mode: the callback file carries the name between double quotes on
// one line, so generated names lose '"', CR and LF ("_" instead).
QString pluginSafeName(QString name);
// A typed name the callback file could not carry.
bool isPluginUnsafeName(const QString& name);

// The description of a result made from these photos (file names, included
// ones, in project order) with "SavingResult/DefaultDescription".
QString resultDescription(const QStringList& includedPaths, const QString& setting);
