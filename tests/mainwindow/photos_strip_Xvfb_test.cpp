// Screenshots of the photo strip after three photos were added, for a
// developer to look at: /tmp/brivalo-strip-window.png (the whole window)
// and /tmp/brivalo-strip.png (the strip with the EV source above it).
#include "mainwindow/photos_fixture.h"
#include "mainwindow/window_xvfb_fixture.h"

namespace {
using PhotosXvfbTest = WindowXvfbFixture<PhotosTest>;
} // namespace

TEST_F(PhotosXvfbTest, StripXvfb)
{
    QStringList paths;
    const char* times[] = {"1/400", "1/100", "1/25"};
    for (int i = 0; i < 3; ++i) {
        paths << jpeg(QString("shot%1.jpg").arg(i), 600, 400, 30 + 90 * i);
        tag(paths.last(), shotTags(times[i]));
    }
    mainWindow* w = makeWindow();
    ASSERT_TRUE(showOnScreen(w, 300, 420));
    ASSERT_TRUE(addAndWait(paths));
    ASSERT_EQ(stripFromTop().size(), 3u);
    ASSERT_TRUE(settle(w));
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
}
