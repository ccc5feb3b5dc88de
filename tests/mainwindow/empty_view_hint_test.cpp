// The empty view's drop hint: shown at start, gone while photos are loaded,
// shown again once File > New has emptied the project or a load gave nothing.
#include "mainwindow/photos_fixture.h"

#include "view/mainimagearea.h"
#include "view/mainworkspace.h"

namespace {

// The largest difference of the green channel between the hint's box in the
// middle of the canvas and the canvas's corner.
int hintContrast(mainImageArea* c)
{
    const QImage shot = c->grab().toImage();
    const int cx = shot.width() / 2, cy = shot.height() / 2;
    const int corner = qGreen(shot.pixel(5, 5));
    int most = 0;
    for (int y = cy - 40; y < cy + 40; ++y)
        for (int x = cx - 160; x < cx + 160; ++x)
            most = std::max(most, std::abs(qGreen(shot.pixel(x, y)) - corner));
    return most;
}

} // namespace

TEST_F(PhotosTest, EmptyViewShowsTheDropHintAtStartAndAfterNew)
{
    options->newProjectShowFileOpen = false;
    mainWindow* w = makeWindow();
    w->resize(1200, 800);
    w->show();
    mainImageArea* c = w->workspace->canvas;
    ASSERT_TRUE(waitFor([c]() { return c->width() > 400 && c->height() > 200; }));
    EXPECT_TRUE(c->emptyHint);
    EXPECT_GT(hintContrast(c), 10) << "hint at start";

    ASSERT_TRUE(addAndWait({jpeg("a.jpg", 64, 48, 60)}));
    ASSERT_EQ(w->project->photos.size(), 1);
    EXPECT_FALSE(c->emptyHint);

    w->newProject(true, false);
    EXPECT_TRUE(w->project->photos.isEmpty());
    EXPECT_TRUE(c->emptyHint);
    EXPECT_TRUE(waitFor([c]() { return hintContrast(c) > 10; })) << "hint after New";

    // A file refused as no photo leaves the view empty: the hint stays.
    const QString broken = files.filePath("broken.jpg");
    ASSERT_TRUE(testutil::writeFile(broken, QByteArray("\xff\xd8\xff\xe0 not a photo", 20)));
    w->addImages({broken}, {});
    EXPECT_TRUE(waitFor([this]() { return passIdle(); }, 60000));
    EXPECT_TRUE(c->emptyHint);
    EXPECT_TRUE(w->project->photos.isEmpty());
    EXPECT_TRUE(waitFor([c]() { return hintContrast(c) > 10; })) << "hint after a refused file";
}
