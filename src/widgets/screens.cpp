// Screen queries used by windows and dialogs to place themselves.
#include "widgets/screens.h"

#include <QDebug>
#include <QGuiApplication>
#include <QList>
#include <QScreen>
#include <QWidget>

#include "app/log.h"

namespace {

int primaryScreenIndex()
{
    // indexOf gives -1 when there is no primary screen or it is not listed.
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return -1;
    return QGuiApplication::screens().indexOf(primary);
}

} // namespace

bool isOnPrimaryScreen(QRect rect)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int index = primaryScreenIndex();
    logMessage("^^^ PRIMARY SCREEN = %d\n", index);
    logMessage("^^^ number of screens = %d\n", int(screens.size()));
    for (QScreen* screen : screens)
        qDebug() << screen->availableGeometry();
    if (index < 0 || index >= screens.size())
        return false;
    // Strictly inside: touching an edge counts as outside, a null rectangle never fits.
    const bool c = screens.at(index)->availableGeometry().contains(rect, true);
    logMessage("^^^ c=%d\n", c ? 1 : 0);
    return c;
}

int screenIndexOfWidget(QWidget* widget)
{
    if (!widget)
        return primaryScreenIndex();
    const QRect geometry = widget->geometry();
    const QPoint centre = widget->pos() + QPoint(geometry.width() / 2, geometry.height() / 2);
    QScreen* screen = QGuiApplication::screenAt(centre);
    if (!screen)
        return primaryScreenIndex();
    return QGuiApplication::screens().indexOf(screen);
}
