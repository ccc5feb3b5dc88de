/*
 * Tests the splash window. start shows it centred on the chosen screen's available area.
 * startHiding starts a single timer whose steps hold the window opaque, fade it out, and send
 * finished once at step 100. A click before hiding skips the hold and switches to a 20 ms timer. A
 * picture at device pixel ratio 2 keeps the logical size of the ratio-1 one.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include "qt_test_shim.h"
#include <QTimer>

#include "app/log.h"
#include "widget_options.h"
#include "widgets/splash.h"

namespace {

void click(splash& s)
{
    // A press alone is enough to count as a click.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&s, &press);
}

} // namespace

TEST(Splash, HoldThenFadeThenFinishedOnce)
{
    scopedWidgetOptions opts;
    // With true the fade timer ticks every 3 ms.
    splash s(0, true);
    s.start();
    EXPECT_TRUE(s.isVisible());
    const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(s.pos(), splash::centeredPosition(a, s.size()));

    signalSpy finished(&s, &splash::finished);
    s.startHiding();
    QTimer* timer = s.hidingTimerObject();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 3);
    s.startHiding(); // the second call starts nothing
    EXPECT_EQ(s.findChildren<QTimer*>().size(), 1);

    // Step by step: opaque to 60, 1 - 0.025 (step - 60) after, 0 at 100.
    timer->stop();
    // The timer is stopped, so each hidingStep is one manual step. Step 80 gives 1 - 0.025*20 =
    // 0.5.
    for (int step = 1; step <= 100; ++step) {
        s.hidingStep();
        if (step < 60) {
            ASSERT_DOUBLE_EQ(s.windowOpacity(), 1.0) << step;
        }
        if (step == 80) { // the toolkit keeps the opacity in 8 bits
            EXPECT_NEAR(s.windowOpacity(), 0.5, 0.01);
        }
    }
    EXPECT_NEAR(s.windowOpacity(), 0.0, 0.01);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<QWidget*>(), &s);
}

TEST(Splash, RealTimerFinishesWithinTheFastTime)
{
    scopedWidgetOptions opts;
    splash s(0, true);
    s.start();
    signalSpy finished(&s, &splash::finished);
    s.startHiding();
    // 100 steps of 3 ms: well under a second, with margin.
    EXPECT_TRUE(finished.wait(3000));
    // Finished arrives at exactly 100 steps, and waiting longer adds no second signal.
    EXPECT_EQ(s.tickCount(), 100);
    qtest::qWait(50);
    EXPECT_EQ(finished.count(), 1);
}

TEST(Splash, ClickSkipsHoldOnlyBeforeHiding)
{
    scopedWidgetOptions opts;
    splash s(5, false); // no such screen: the primary one
    s.start();
    click(s);
    EXPECT_TRUE(s.isHiding());
    // The click jumps the count to 60, the end of the opaque hold, so the fade starts at once.
    EXPECT_EQ(s.tickCount(), 60);
    EXPECT_EQ(s.hidingTimerObject()->interval(), 20);
    s.hidingTimerObject()->stop();
    s.hidingStep();
    s.hidingStep();
    click(s); // during the fade: nothing changes
    // Two manual steps from 60 give 62; the click during the fade leaves the count alone.
    EXPECT_EQ(s.tickCount(), 62);
}

TEST(Splash, DoubleRatioPictureKeepsSingleSizeAndDestructorLogs)
{
    QSize single;
    {
        scopedWidgetOptions opts;
        splash s(0, false);
        single = s.size();
        ASSERT_FALSE(s.pixmap(Qt::ReturnByValue).isNull());
        EXPECT_DOUBLE_EQ(s.pixmap(Qt::ReturnByValue).devicePixelRatio(), 1.0);
    }
    QStringList log;
    setLogCaptureForTests(&log);
    {
        // The third option sets the device pixel ratio to 2.
        scopedWidgetOptions opts(2, 0, 2.0);
        splash s(0, false);
        EXPECT_EQ(s.size(), single);
        EXPECT_DOUBLE_EQ(s.pixmap(Qt::ReturnByValue).devicePixelRatio(), 2.0);
        EXPECT_EQ(s.pixmap(Qt::ReturnByValue).width(), 2 * single.width());
    }
    setLogCaptureForTests(nullptr);
    EXPECT_TRUE(log.contains("Splashscreen destroyed\n"));
    // x = 1920 + (1280-480)/2 = 2320 and y = (1024-300)/2 = 362.
    EXPECT_EQ(splash::centeredPosition(QRect(1920, 0, 1280, 1024), QSize(480, 300)), QPoint(2320, 362));
}
