// Knee points of the selective curves (hue and brightness selective
// saturation, the defringe hue list) and their text form in the settings.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

struct selKneePoints_t {
    double x = 0.0;     // position 0..1 (a fraction of the circle in hue modes)
    double y = 0.0;     // value 0..1, 0.5 neutral; bump height 1 - 2y
    double sigma = 0.0; // width factor
};

Q_DECLARE_METATYPE(selKneePoints_t)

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
