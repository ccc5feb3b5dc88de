// Tone curves: an ordered list of (x, y) points in 0..1 and a mode
// (0 natural cubic spline, 1 piecewise linear).
#pragma once

#include <QList>
#include <QPointF>
#include <cstdint>

// At most this many points take part in an evaluation; further ones are ignored.
constexpr int toneCurveMaxPoints = 32;

// Samples the curve at n evenly spaced inputs 0..1 into values (each 0..1).
// A mode other than 0 or 1 writes nothing; fewer than 2 points give the
// straight line through (0, 0) and (1, 1).
void calcToneCurve(double* values, int n, const QList<QPointF>& points, int mode);

// Samples the curve at count evenly spaced inputs 0..1 and stores
// trunc(v * (maxValue - 1) + 0.5) in each entry. Modes other than 0 and 1
// are evaluated as linear.
void toneCurveToTable(uint16_t* table, int count, int maxValue, const QList<QPointF>& points, int mode);
