#include "widgets/splash.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "app/globals.h"
#include "app/settings.h"
#include "app/version.h"

namespace {

constexpr int holdTicks = 60;
constexpr int lastTick = 100;
constexpr double fadeStep = 0.025;

QPixmap splashPicture()
{
    const double s = globalOptions ? globalOptions->scaleDPI : 1.0;
    const QSize size(int(480 * s), int(240 * s));
    QPixmap picture(size);
    picture.fill(QColor(0x20, 0x20, 0x20));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x5a, 0x8d, 0xc8), 2));
    p.drawRect(QRectF(1, 1, size.width() - 2, size.height() - 2));
    QFont title = p.font();
    title.setPixelSize(int(44 * s));
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0xe0, 0xe0, 0xe0));
    p.drawText(QRect(0, 0, size.width(), size.height() * 2 / 3), Qt::AlignCenter, BRIVALO_NAME);
    QFont small = p.font();
    small.setPixelSize(int(14 * s));
    small.setBold(false);
    p.setFont(small);
    p.setPen(QColor(0xa0, 0xa0, 0xa0));
    p.drawText(QRect(0, size.height() / 2, size.width(), size.height() / 2), Qt::AlignCenter,
               QStringLiteral("HDR photography  " BRIVALO_VERSION));
    return picture;
}

} // namespace

splash::splash(int screenIndex, bool fast) : QLabel(nullptr), screenIndex(screenIndex), fast(fast)
{
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The splash never keeps the program alive once the main window closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    setPixmap(splashPicture());
    adjustSize();
    setEnabled(false);
    connect(&timer, &QTimer::timeout, this, &splash::tick);
}

void splash::start()
{
    setEnabled(true);
    setWindowOpacity(1.0);
    show();
}

void splash::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* screen = (screenIndex >= 0 && screenIndex < screens.size()) ? screens.at(screenIndex)
                                                                        : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect r = geometry();
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
}

void splash::startHiding()
{
    if (hiding)
        return;
    hiding = true;
    timer.start(fast ? 3 : 20);
}

void splash::tick()
{
    ++ticks;
    if (ticks > holdTicks)
        setWindowOpacity(qMax(0.0, 1.0 - fadeStep * (ticks - holdTicks)));
    if (ticks >= lastTick) {
        timer.stop();
        hide();
        emit finished(this);
    }
}

void splash::mousePressEvent(QMouseEvent* event)
{
    (void)event;
    if (ticks < holdTicks)
        ticks = holdTicks;
    startHiding();
}
