// Adapting the program's style sheet to the interface scale and theme.
#pragma once

#include <QString>

// A copy of css adapted to the interface scale and skin; never fails.
QString adaptStyleSheet(QString css);
