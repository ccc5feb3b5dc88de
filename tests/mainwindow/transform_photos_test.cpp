// Rotating the photos of the first step: every photo is turned and the one
// selected in the strip is shown again at its new size.
#include "photos_fixture.h"

#include "editing/editingtools.h"
#include "mainwindow/docks.h"
#include "view/mainworkspace.h"
#include "widgets/imageitem.h"

TEST_F(PhotosTest, RotationOnTheFirstStepShowsTheSelectedPhotoTurned)
{
    mainWindow* w = makeWindow();
    const QString a = jpeg("a.jpg", 96, 64, 40);
    const QString b = jpeg("b.jpg", 96, 64, 160);
    ASSERT_TRUE(addAndWait({a, b}));
    ASSERT_EQ(w->project->photos.size(), 2);
    ASSERT_EQ(w->rightTabs->currentIndex(), 0);
    w->imageItemChanged(w->project->photos.at(1).id);
    ASSERT_EQ(w->workspace->canvas->shownWidth(), 96);

    w->rotateLeftAct->trigger();
    ASSERT_TRUE(waitFor([w]() { return w->transformJob == nullptr; }));
    EXPECT_EQ(w->project->width, 64);
    EXPECT_EQ(w->project->height, 96);
    EXPECT_EQ(w->workspace->canvas->shownWidth(), 64);
    EXPECT_EQ(w->workspace->canvas->shownHeight(), 96);
    EXPECT_EQ(w->imageSizeLabel->text().left(5), "64x96");
    EXPECT_TRUE(w->controlsEnabled);
}
