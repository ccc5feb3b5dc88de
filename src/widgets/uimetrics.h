// Interface scale, pixel ratios and the shared cross cursor of the
// custom-drawn widgets.
#pragma once

#include <QCursor>

// Interface scale factor of this run (1.0 before the settings are read).
double uiScale();
// Device pixels per logical pixel of the cached widget images.
double renderPixelRatio();
// The screen's own ratio; it only picks the @2x artwork.
double screenPixelRatio();
// The cross used over colour squares and curve canvases; hot spot (15, 15).
QCursor crossCursor();
