/*
 * Reports whether any screen Qt knows has a device pixel ratio above 1; with no screens, false.
 */
#include "platform/system.h"

#include <QGuiApplication>
#include <QList>
#include <QScreen>

bool hasHighDpiScreen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        if (screen->devicePixelRatio() > 1.0)
            return true;
    }
    return false;
}
