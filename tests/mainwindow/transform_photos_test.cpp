// Rotating the photos of the first step: every photo is turned and the one
// selected in the strip is shown again at its new size and zoom.
#include "photos_fixture.h"

#include <algorithm>

#include "editing/editingtools.h"
#include "mainwindow/docks.h"
#include "view/mainworkspace.h"
#include "widgets/imageitem.h"
#include "widgets/slider.h"
#include "widgets/zoomwidget.h"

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

// A photo smaller than the view stays at 100 % through a rotation and back,
// as the first showing and the generated image put it, not enlarged to fit.
TEST_F(PhotosTest, RotationKeepsAPhotoSmallerThanTheViewAtHundredPercent)
{
    mainWindow* w = makeWindow();
    w->resize(1400, 900);
    w->show();
    QCoreApplication::processEvents();
    mainImageArea* canvas = w->workspace->canvas;
    // Square, so that both orientations fit at about 150 %.
    const int side = std::min(canvas->width(), canvas->height()) * 2 / 3;
    ASSERT_GT(side, 100);
    ASSERT_TRUE(addAndWait({jpeg("a.jpg", side, side, 90)}));
    w->imageItemChanged(w->project->photos.at(0).id);
    ASSERT_GT(w->workspace->fitZoom(), 104.0);
    ASSERT_LE(w->workspace->fitZoom(), 400.0);
    auto percent = [w]() { return w->zoom->steps().at(w->zoom->slider->value()); };
    EXPECT_EQ(percent(), 100);

    for (QAction* turn : {w->rotateRightAct, w->rotateLeftAct}) {
        turn->trigger();
        ASSERT_TRUE(waitFor([w]() { return w->transformJob == nullptr; }));
        EXPECT_EQ(percent(), 100) << turn->objectName().toStdString();
        EXPECT_EQ(canvas->scale, 1.0) << turn->objectName().toStdString();
    }
}
