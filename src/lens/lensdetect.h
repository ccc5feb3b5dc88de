// Camera and lens detection: database records chosen from the free-text
// camera model and lens name of a photo's metadata.
#pragma once

#include <QList>
#include <QString>

#include "lens/lensfundb.h"

class processingProject;

// Word overlap of a database model name and a metadata text (lower case,
// words between single spaces), plus 0.5 when the text holds the maker.
double modelSimilarity(const QString& maker, const QString& model, const QString& text);

// The focal range before the first "mm" of a name ("70-200mm", "50mm");
// minFocal and maxFocal are written only when true. Numbers are read in the
// C locale whatever the process locale.
bool focalRangeFromName(QString name, int& minFocal, int& maxFocal);

// bestIndex is written only when true; fullFrameIndex whenever the database
// holds "Crop-factor 1.0 (Full Frame)". With searchAll false only user
// entries and favourites are chosen.
bool findBestCamera(processingProject& project, QString cameraModel, int& bestIndex, int& fullFrameIndex,
                    bool searchAll);

// lensIndex is written only when true; the indexes of generic lenses met are
// appended to genericLenses.
bool findBestLens(processingProject& project, const lensfunCamera_t& camera, QString cameraModel, QString lensName,
                  int& lensIndex, QList<int>& genericLenses, bool searchAll);
