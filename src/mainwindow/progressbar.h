// The status bar's progress bar: a QProgressBar that asks for all the width
// the status bar has left.
#pragma once

#include <QProgressBar>

class myProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;
    // The toolkit's height with a width of 5000.
    QSize sizeHint() const override;
};
