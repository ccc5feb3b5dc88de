// Tone curves: an ordered list of (x, y) points in 0..1 and a mode
// (0 natural cubic spline, 1 piecewise linear).
#pragma once

#include <QList>
#include <QPointF>
#include <cstdint>

// Samples the curve at count evenly spaced inputs 0..1 and stores
// trunc(v * (maxValue - 1) + 0.5) in each entry.
void toneCurveToTable(uint16_t* table, int count, int maxValue, const QList<QPointF>& points, int mode);
