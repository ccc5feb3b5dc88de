// Small shared helpers: the exposure-time text, a relative comparison,
// histogram smoothing and ICC profile files (the display's among them).
#pragma once

#include <QString>

#include <lcms2.h>

#include <cstdint>

// "1/250 s" when the fraction matches the seconds within 5 %, else the
// seconds with 1 to 5 decimals ("30.0 s", "0.67 s", "0.00020 s").
QString exposureTimeText(int32_t numerator, int32_t denominator, double seconds);

// An exposure value as the window shows it: two decimals in the desktop's
// number format, as the photo strip's EV field ("-1,50" under de_DE).
QString evText(double ev);
// A photo's entry in a list of photos: its file name without folder and
// without the "-bvpx" a photo taken from a project file carries, then
// " [EV " evText "]".
QString photoListEntryText(const QString& path, double ev);

// |a - b| <= max(a * p / 100, b * p / 100); a NaN operand gives true.
bool isWithinPercent(double a, double b, double p);

// Gaussian smoothing in place, weights exp(-k^2 / floor(r^2 / 2)) for |k| <= r,
// renormalised near the ends. r < 2 leaves the histogram unchanged.
void smoothenHistogram(double* histogram, int length, int32_t radius);

// text for a rich-text box, followed by reason (the system's, when it gave
// one) on a line of its own.
QString withReasonLine(const QString& text, const QString& reason);

// Largest ICC profile file read.
constexpr int64_t maxIccProfileFileSize = 64ll * 1024 * 1024;

// The profile in the file, or null (missing, empty, too large, rejected).
cmsHPROFILE loadIccProfileFromFile(const QString& path);
// Writes the serialised profile through a temporary file renamed over path;
// true only once the file is complete.
bool saveIccProfileToFile(cmsHPROFILE profile, const QString& path);

// The display's ICC profile file (platform's findMonitorProfilePath): the X
// root window's profile kept in displayProfileCopyPath(), else colord's
// profile file; "" means sRGB.
QString getMonitorProfilePath();
// Keeps profile in the file path through the program's writer (its folder
// made when missing); a file already holding these bytes is left alone.
// path, or "" (logged with the reason) when it cannot be written.
QString keepDisplayProfileCopy(const QByteArray& profile, const QString& path);
