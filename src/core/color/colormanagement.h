// Free helpers of the colour management: built-in profile paths and profile texts.
#pragma once

#include <QString>

#include <lcms2.h>

// The application folder + "/../Resources/color profiles/" + fileName.
QString builtinProfilePath(const QString& fileName);
// The built-in file of colour-space index 1..7, "" otherwise.
QString builtinProfilePathForIndex(int index);

// The description (info type 0); with details also the rich-text block of
// description, manufacturer, model and copyright ("-" for a missing text).
QString getProfileDescription(cmsHPROFILE profile, QString* details);

class exiftoolDaemon;
// The metadata tool's copy of the embedded profile; true only when a profile
// file was written.
bool extractEmbeddedProfile(exiftoolDaemon* tool, const QString& imagePath, const QString& profilePath);
