// Selective knee-point curves (hue and brightness selective saturation,
// defringe hue lists).
#pragma once

#include <QList>

#include "app/kneepoints.h"

constexpr int selectiveCurveMaxPoints = 32;

// Fills values[0..n-1] with the curve in -1..1 (0 = no change); modes 0 and 2
// wrap around, others do not; flip reverses the sign. An unsorted list is
// evaluated sorted by x; points past the 32nd are ignored.
void calcSelectiveCurve(int mode, double* values, int n, const QList<selKneePoints_t>& points, bool flip);
