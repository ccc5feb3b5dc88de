/*
 * Widens the progress bar's size hint to 5000 pixels so layouts stretch it.
 */
#include "mainwindow/progressbar.h"

QSize myProgressBar::sizeHint() const
{
    return QSize(5000, QProgressBar::sizeHint().height());
}
