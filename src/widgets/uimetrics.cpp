/*
 * Reads the interface scale and the two pixel ratios from the global options, with 1.0 before they
 * exist, and builds the cross cursor from artwork chosen by the screen ratio.
 */
#include "widgets/uimetrics.h"

#include <QPixmap>

#include "app/globals.h"
#include "app/settings.h"

double uiScale()
{
    return globalOptions ? globalOptions->scaleDPI : 1.0;
}

double renderPixelRatio()
{
    return globalOptions ? globalOptions->pixelRatio : 1.0;
}

double screenPixelRatio()
{
    return globalOptions ? globalOptions->screenPixelRatio : 1.0;
}

QCursor crossCursor()
{
    // Any ratio other than exactly 1.0, including a fractional one, picks the @2x artwork, which
    // is then marked as ratio 2.
    const bool hiDpi = screenPixelRatio() != 1.0;
    QPixmap pm(hiDpi ? QStringLiteral(":/resources/cursors-new/cross-black@2x.png")
                     : QStringLiteral(":/resources/cursors-new/cross-black.png"));
    if (hiDpi)
        pm.setDevicePixelRatio(2.0);
    return QCursor(pm, 15, 15);
}
