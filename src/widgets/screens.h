// Screen queries used by windows and dialogs to place themselves.
#pragma once

#include <QRect>

class QWidget;

// The rectangle lies strictly inside the primary screen's available area
// (logs the screens it looked at).
bool isOnPrimaryScreen(QRect rect);
// The screen under the widget's centre; the primary screen's index when
// there is no widget or no screen there.
int screenIndexOfWidget(QWidget* widget);
