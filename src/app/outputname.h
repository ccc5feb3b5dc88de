// Default output file names from the template ("%C%L_Brivalo%P" built in) and
// the input photos. The result has no folder and no extension.
#pragma once

#include <QString>
#include <QStringList>

// Placeholders: %C common prefix of the base names, %L the rest of each,
// %F all base names, %E first file's suffix, %0 middle photo, %1 first sorted
// name, %N file count (3 digits at least), %P and %U preset and LUT fields.
// wholeTemplate false keeps the template up to and including the first "%L";
// keepPresetFields true leaves "%P" and "%U" for the caller to fill.
QString makeOutputFileName(const QStringList& files, const QString& middlePhotoPath,
                           const QString& fileNameTemplate, bool wholeTemplate, bool keepPresetFields);

// makeOutputFileName with the whole template and without preset fields.
QString makeOutputFileNameNoPreset(QStringList files, QString middlePhotoPath, QString fileNameTemplate);
