/*
 * Builds a frameless, always-on-top splash window whose picture carries version, release date and
 * a start-up line, centres it on a chosen screen, and fades it out. start shows it at full
 * opacity. startHiding, or a mouse press, starts a timer whose hidingStep holds full opacity for a
 * number of ticks, then lowers opacity each tick and emits finished at the last step.
 */
#include "widgets/splash.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/version.h"

namespace {

// The fade covers steps 60 to 100 at 0.025 each, so opacity reaches 1 - 0.025*40 = 0 exactly at
// lastStep.
constexpr int holdSteps = 60;
constexpr int lastStep = 100;

// "6.2024" of the build text: month and year of the release.
QString releaseDate()
{
    const QString build = QStringLiteral(BRIVALO_BUILD);
    // The first space-separated word, or the whole text if it has no space.
    return build.section(QLatin1Char(' '), 0, 0);
}

} // namespace

QPoint splash::centeredPosition(const QRect& a, const QSize& size)
{
    // E.g. a 1920-wide area at x=0 and a 480-wide window give x=720; a larger window gets a
    // negative offset.
    return QPoint(a.x() + (a.width() - size.width()) / 2, a.y() + (a.height() - size.height()) / 2);
}

splash::splash(int screenIndex, bool fastMode) : QLabel(nullptr), screenIndex(screenIndex), fastMode(fastMode)
{
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The splash never keeps the program alive once the main window closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    const double s = globalOptions ? globalOptions->scaleDPI : 1.0;
    const double ratio = globalOptions ? globalOptions->pixelRatio : 1.0;
    // Any pixel ratio other than 1 picks the double-size picture; b divides it back to logical
    // size.
    const int b = ratio != 1.0 ? 2 : 1;
    QImage picture(b == 2 ? QStringLiteral(":/resources/splash@2x.png") : QStringLiteral(":/resources/splash.png"));
    if (picture.isNull()) {
        picture = QImage(480 * b, 300 * b, QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(0xd8, 0xd8, 0xd8));
    }
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(b);

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(std::max(1, int(17 * s)));
    title.setWeight(75);
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(std::max(1, int(11 * s)));

    // E.g. a 960x600 picture with b=2 gives a 480x300 window.
    const int w = picture.width() / b;
    const int h = picture.height() / b;
    setFixedSize(w, h);
    // First position only; showEvent re-centres on the chosen screen.
    if (QScreen* primary = QGuiApplication::primaryScreen())
        move(centeredPosition(primary->availableGeometry(), size()));

    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(QColor(0, 0, 0, 140));
        p.setFont(title);
        p.drawText(QRect(0, 135, w, 20), Qt::AlignCenter,
                   tr("Version") + QStringLiteral(": %1").arg(QStringLiteral(BRIVALO_VERSION)));
        p.setFont(small);
        p.drawText(QRect(0, 155, w, 20), Qt::AlignCenter, tr("Release date") + QStringLiteral(": %1").arg(releaseDate()));
        p.drawText(QRect(0, h - 35, w, 20), Qt::AlignCenter,
                   tr("HDR photography for Linux. Starting up, please wait..."));
    }
    QPixmap pm = QPixmap::fromImage(picture);
    pm.setDevicePixelRatio(b);
    setPixmap(pm);
    setAttribute(Qt::WA_TranslucentBackground);
    hidingStepCount = 0;
}

splash::~splash() { logMessage("Splashscreen destroyed\n"); }

void splash::start()
{
    setEnabled(true);
    hidingStepCount = 0;
    setWindowOpacity(1.0);
    show();
}

void splash::showEvent(QShowEvent* event)
{
    // Only program-initiated shows re-centre; a show from the window system leaves the position
    // alone.
    if (!event->spontaneous()) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QScreen* screen = (screenIndex >= 0 && screenIndex < screens.size()) ? screens.at(screenIndex)
                                                                            : QGuiApplication::primaryScreen();
        if (screen)
            move(centeredPosition(screen->availableGeometry(), size()));
    }
    QLabel::showEvent(event);
}

void splash::startHiding()
{
    // Repeat calls do nothing, so only one timer is created.
    if (hidingStarted)
        return;
    activateWindow();
    hidingTimer = new QTimer(this);
    connect(hidingTimer, &QTimer::timeout, this, &splash::hidingStep);
    hidingTimer->start(fastMode ? 3 : 20);
    hidingStarted = true;
}

void splash::hidingStep()
{
    ++hidingStepCount;
    if (hidingStepCount >= holdSteps)
        setWindowOpacity(double(1.0f - 0.025f * float(hidingStepCount - holdSteps)));
    if (hidingStepCount == lastStep) {
        hidingTimer->stop();
        emit finished(this);
    }
}

void splash::mousePressEvent(QMouseEvent* event)
{
    (void)event;
    if (hidingStarted)
        return;
    // A click skips the hold phase, so the next tick already fades to 0.975.
    hidingStepCount = holdSteps;
    startHiding();
}
