// Screen queries of window and dialog placement under the offscreen platform
// (one 800x600 screen) and under Xvfb.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include "app/log.h"
#include "platform/system.h"
#include "widgets/screens.h"

namespace {

// Points the application log at a string list for as long as the object lives; the destructor
// detaches it again, also when an ASSERT leaves the test early.
struct logCapture_t {
    QStringList lines;
    logCapture_t() { setLogCaptureForTests(&lines); }
    ~logCapture_t() { setLogCaptureForTests(nullptr); }
};

// Filled only by collectDebug, which keeps debug-level Qt messages and drops all other levels, so
// warnings from the toolkit do not upset the comparison.
QStringList debugMessages;
void collectDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg)
        debugMessages << message;
}

} // namespace

TEST(Screens, PrimaryScreenStrictlyInsideAvailableArea)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area, QRect(0, 0, 800, 600));

    logCapture_t log;
    debugMessages.clear();
    // The handler is swapped in around this one call only and the previous one is put back at
    // once, so gtest output and later tests keep the old handler.
    QtMessageHandler old = qInstallMessageHandler(collectDebug);
    const bool whole = isOnPrimaryScreen(area);
    qInstallMessageHandler(old);
    EXPECT_FALSE(whole);
    // The third captured line reports the count checked: the full available area gives c=0, so a
    // rectangle touching the screen edge counts as not on the screen.
    EXPECT_EQ(log.lines, QStringList({"^^^ PRIMARY SCREEN = 0\n", "^^^ number of screens = 1\n", "^^^ c=0\n"}));
    EXPECT_EQ(debugMessages, QStringList({"QRect(0,0 800x600)"}));

    // A rectangle counts as inside only with at least one pixel of margin on every side. Shrinking
    // by one on the left, top and right but not the bottom fails. (700,100,200,150) reaches x 899,
    // past the 800-wide screen.
    const struct {
        QRect rect;
        bool inside;
    } rows[] = {
        {area.adjusted(1, 1, -1, -1), true},
        {area.adjusted(1, 1, -1, 0), false},
        {area.adjusted(0, 1, -1, -1), false},
        {QRect(100, 100, 200, 150), true},
        {QRect(700, 100, 200, 150), false},
        {QRect(-50, 100, 200, 150), false},
        {QRect(900, 100, 200, 150), false},
        // A null rectangle has no place on any screen, even in the middle.
        {QRect(400, 300, 0, 0), false},
        {QRect(), false},
    };
    for (const auto& row : rows) {
        log.lines.clear();
        EXPECT_EQ(isOnPrimaryScreen(row.rect), row.inside)
            << row.rect.x() << "," << row.rect.y() << " " << row.rect.width() << "x" << row.rect.height();
        // value(2) yields an empty string when fewer than three lines were logged, so a missing
        // line fails the comparison instead of indexing out of range.
        EXPECT_EQ(log.lines.value(2), row.inside ? "^^^ c=1\n" : "^^^ c=0\n");
    }
}

TEST(Screens, WidgetIndexFallsBackToPrimary)
{
    // A null widget falls back to index 0, the primary screen.
    EXPECT_EQ(screenIndexOfWidget(nullptr), 0);

    QWidget onScreen;
    onScreen.setGeometry(100, 100, 300, 200);
    EXPECT_EQ(screenIndexOfWidget(&onScreen), 0);

    // Centre beyond every screen: the primary screen is the answer.
    QWidget offScreen;
    offScreen.setGeometry(3000, 3000, 300, 200);
    EXPECT_EQ(screenIndexOfWidget(&offScreen), 0);

    // The offscreen 800x600 screen is not reported as high-DPI.
    EXPECT_FALSE(hasHighDpiScreen());
}

TEST(ScreensXvfb, LargeScreenPlacement)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The Xvfb screen size is set by the server. The rectangle at (1000,700,800,400) ends at x
    // 1799 and y 1099, so this assumes an available area reaching beyond those with a pixel to
    // spare.
    EXPECT_FALSE(isOnPrimaryScreen(area));
    EXPECT_TRUE(isOnPrimaryScreen(area.adjusted(1, 1, -1, -1)));
    EXPECT_TRUE(isOnPrimaryScreen(QRect(1000, 700, 800, 400)));
    EXPECT_EQ(screenIndexOfWidget(nullptr), 0);
}
