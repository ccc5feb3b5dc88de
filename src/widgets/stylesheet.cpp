#include "widgets/stylesheet.h"

// The style sheet has no scale placeholders yet, so the text is used as it is.
QString adaptStyleSheet(QString css) { return css; }
