// Small shared helpers: defringe hue knee points and their text form, the
// exposure-time text, a relative comparison, histogram smoothing and ICC
// profile files.
#pragma once

#include "widgets/selectivecurve.h"

#include <QList>
#include <QString>

#include <lcms2.h>

#include <cstdint>

// Lists read from text keep at most this many points.
constexpr int maxKneePoints = 32;

// Appends the four default defringe hue points (160, 180, 300, 330 degrees,
// value 0, sigma 1). The list owns the new heap items.
void defaultHueKneePoints(QList<selKneePoints_t*>& list);
// Deletes every item and empties the list.
void freeKneePoints(QList<selKneePoints_t*>& list);

// "x value sigma" per point ("g", 6 digits, C locale), joined by ";".
QString kneePointsToString(const QList<selKneePoints_t*>& list);
// The parsed points; a malformed piece appends the defaults and ends the
// parse; an empty result becomes the defaults. The caller owns the items.
QList<selKneePoints_t*> kneePointsFromString(const QString& text);

// "1/250 s" when the fraction matches the seconds within 5 %, else the
// seconds with 1 to 5 decimals ("30.0 s", "0.67 s", "0.00020 s").
QString exposureTimeText(int32_t numerator, int32_t denominator, double seconds);

// |a - b| <= max(a * p / 100, b * p / 100); a NaN operand gives true.
bool isWithinPercent(double a, double b, double p);

// Gaussian smoothing in place, weights exp(-k^2 / floor(r^2 / 2)) for |k| <= r,
// renormalised near the ends. r < 2 leaves the histogram unchanged.
void smoothenHistogram(double* histogram, int length, int32_t radius);

// Largest ICC profile file read.
constexpr int64_t maxIccProfileFileSize = 64ll * 1024 * 1024;

// The profile in the file, or null (missing, empty, too large, rejected).
cmsHPROFILE loadIccProfileFromFile(const QString& path);
// Writes the serialised profile through a temporary file renamed over path;
// true only once the file is complete.
bool saveIccProfileToFile(cmsHPROFILE profile, const QString& path);
