// Interface scale, pixel ratios and the shared cross cursor of the
// custom-drawn widgets.
#pragma once

#include <QCursor>
#include <QPoint>

#include <cmath>

// Interface scale factor of this run (1.0 before the settings are read).
double uiScale();
// Device pixels per logical pixel of the cached widget images.
double renderPixelRatio();
// The screen's own ratio; it only picks the @2x artwork.
double screenPixelRatio();
// The cross used over colour squares and curve canvases; hot spot (15, 15).
QCursor crossCursor();

// Pixel rounding of the curve canvases: add one half and truncate.
inline int roundHalfUp(double v)
{
    return int(v + 0.5);
}

inline double clamp01(double v)
{
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

// The canvases' hit test: a point counts when its rounded distance is below 5.
inline bool withinPointReach(const QPoint& a, const QPoint& b)
{
    const double dx = a.x() - b.x(), dy = a.y() - b.y();
    return int(std::sqrt(dx * dx + dy * dy) + 0.5) < 5;
}
