// The application style sheet adapted to the interface scale and skin, and
// the skin's version of colours that widgets paint themselves.
#pragma once

#include <QColor>
#include <QString>

// A copy of css adapted to the interface scale and skin of the settings record
// (scale 1.0 and the Dark skin without one); never fails.
QString adaptStyleSheet(QString css);
// The same for an explicit scale option (0..4), scale factor and skin bits.
QString adaptStyleSheetFor(QString css, int scaleOption, double scale, int skin);

// c as the active skin shows it: unchanged unless the Bright bit is set.
QColor themeColor(QColor c);
QColor themeColorFor(QColor c, int skin);
