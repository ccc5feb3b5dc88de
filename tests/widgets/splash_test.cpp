#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include "widgets/splash.h"

namespace {

// Runs the event loop until the splash has finished (or the limit passes).
QList<QWidget*> waitForFinished(splash& s, int limitMs)
{
    QList<QWidget*> emitted;
    QObject::connect(&s, &splash::finished, [&emitted](QWidget* w) { emitted.append(w); });
    QElapsedTimer clock;
    clock.start();
    while (emitted.isEmpty() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A little longer, to see that nothing follows.
    const qint64 until = clock.elapsed() + 150;
    while (clock.elapsed() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return emitted;
}

} // namespace

TEST(Splash, FadesAndEmitsFinishedOnce)
{
    splash s(0, true);
    s.start();
    EXPECT_TRUE(s.isVisible());
    EXPECT_TRUE(s.isEnabled());
    // Centred on the available area of the chosen screen.
    EXPECT_EQ(s.geometry().center(), QGuiApplication::screens().at(0)->availableGeometry().center());

    s.startHiding();
    s.startHiding(); // acts once only
    const QList<QWidget*> emitted = waitForFinished(s, 5000);
    ASSERT_EQ(emitted.size(), 1);
    EXPECT_EQ(emitted.at(0), &s);
    EXPECT_EQ(s.tickCount(), 100);
    EXPECT_NEAR(s.windowOpacity(), 0.0, 1e-6);
}

TEST(Splash, MousePressSkipsHold)
{
    splash s(5, false); // out-of-range index: the primary screen
    s.start();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&s, &press);
    EXPECT_TRUE(s.isHiding());
    EXPECT_EQ(s.tickCount(), 60);
    const QList<QWidget*> emitted = waitForFinished(s, 5000);
    ASSERT_EQ(emitted.size(), 1);
    EXPECT_EQ(s.tickCount(), 100);
}
