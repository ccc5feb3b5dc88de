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
// entries and favourites are chosen. bestScore, when given, receives the
// chosen camera's match score (written only when true).
bool findBestCamera(processingProject& project, QString cameraModel, int& bestIndex, int& fullFrameIndex,
                    bool searchAll, double* bestScore = nullptr);

// lensIndex is written only when true; the indexes of generic lenses met are
// appended to genericLenses.
bool findBestLens(processingProject& project, const lensfunCamera_t& camera, QString cameraModel, QString lensName,
                  int& lensIndex, QList<int>& genericLenses, bool searchAll);

// The least match score of a camera that automatic lens correction accepts:
// an exact match of the model's words. The dialog still offers lower-scoring
// candidates for the user to choose from.
constexpr double lensAutoMinCameraScore = 2.0;

// Detection for automatic lens correction, where nobody checks the choice: a
// camera only with a score of at least lensAutoMinCameraScore; a lens only
// for an accepted camera, and for an interchangeable lens only when the lens
// name identifies it: a maker or model word in common (not a focal range
// alone), the same aperture where the name gives one, a calibration that
// covers the camera's frame, and no equally good lens with another
// calibration. True when both were found; the indexes are -1 for what was
// not accepted. lensRefused, when given, is set when the dialog's rule had a
// lens that the name does not identify.
bool detectCameraAndLensAutomatic(processingProject& project, const QString& cameraModel, const QString& lensName,
                                  bool searchAll, int& cameraIndex, int& lensIndex, bool* lensRefused = nullptr);
