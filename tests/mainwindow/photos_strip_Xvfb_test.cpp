// Screenshots of the photo strip after three photos were added, for a
// developer to look at: /tmp/brivalo-strip-window.png (the whole window)
// and /tmp/brivalo-strip.png (the strip with the EV source above it).
#include "mainwindow/photos_fixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "mainwindow/docks.h"
#include "widgets/smallwidgets.h"

TEST_F(PhotosTest, StripXvfb)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    ASSERT_TRUE(applyProgramStyle());

    QStringList paths;
    const char* times[] = {"1/400", "1/100", "1/25"};
    for (int i = 0; i < 3; ++i) {
        paths << jpeg(QString("shot%1.jpg").arg(i), 600, 400, 30 + 90 * i);
        tag(paths.last(), shotTags(times[i]));
    }
    mainWindow* w = makeWindow();
    w->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    w->show();
    w->leftTabDock->show();
    w->rightTabDock->show();
    w->resizeDocks({w->leftTabDock, w->rightTabDock}, {300, 420}, Qt::Horizontal);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_TRUE(addAndWait(paths));
    ASSERT_EQ(stripFromTop().size(), 3u);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(w->grab().save("/tmp/brivalo-strip-window.png"));
    ASSERT_TRUE(w->rightTabDock->grab().save("/tmp/brivalo-strip.png"));
    // Every item is laid out inside the strip, one below the other.
    int lastBottom = -1;
    for (imageItem* item : stripFromTop()) {
        EXPECT_TRUE(item->isVisible());
        EXPECT_GT(item->height(), 20);
        EXPECT_GE(item->y(), lastBottom);
        lastBottom = item->y() + item->height();
    }
    window.reset();
    qApp->setStyleSheet(QString());
}
