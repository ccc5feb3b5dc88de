// The main view in the window: the generated HDR image shown, the zoom
// commands reaching the view and the navigator following it.
#include "mainwindow/window_fixture.h"

#include <QAction>
#include <QScrollBar>
#include <QTest>

#include "core/project.h"
#include "core/pyramid.h"
#include "view/mainworkspace.h"
#include "view/navigator.h"
#include "widgets/zoomwidget.h"

TEST_F(MainWindowTest, GeneratedImageZoomAndNavigator)
{
    mainWindow* w = makeWindow();
    w->resize(1400, 900);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, testutil::windowWaitMs));
    processingProject* p = w->project;
    p->width = 1600;
    p->height = 1200;
    ASSERT_TRUE(p->allocProjectBuffers());
    float* hdr = static_cast<float*>(p->hdrImage.levels[0].data);
    for (int y = 0; y < p->height; ++y)
        for (int x = 0; x < p->width; ++x)
            for (int c = 0; c < 3; ++c)
                hdr[(size_t(y) * p->width + x) * 3 + c] = float(x) / p->width * (c + 1) / 3.0f + float(y) / p->height * 0.2f;
    buildPyramid(&p->hdrImage, 0);
    // The merged bracket: the zoom commands are on once photos are loaded.
    for (int i = 0; i < 3; ++i) {
        imageInfo_t photo;
        photo.id = p->nextPhotoId++;
        photo.path = QString("/photos/p%1.jpg").arg(photo.id);
        p->photos.append(photo);
    }
    w->setControlsEnabled(true);

    // The view's part of taking the generated image (the tone-mapping
    // preparation that follows is not under test here).
    w->showGeneratedImageInView();
    mainWorkspace* ws = w->workspace;
    mainImageArea* canvas = ws->canvas;
    EXPECT_EQ(canvas->shownImage.levels[0].data, p->hdrImage.levels[0].data);
    EXPECT_TRUE(canvas->imageShown);
    EXPECT_EQ(ws->imageName, QStringLiteral("HDR"));
    EXPECT_FALSE(canvas->emptyHint);
    ASSERT_NE(w->navigatorView->thumbnail, nullptr);
    EXPECT_LT(canvas->scale, 1.0) << "a large image starts fitted";
    EXPECT_TRUE(w->zoom->isFit());

    QApplication::setActiveWindow(w);
    QTest::keyClick(w, Qt::Key_Z);
    EXPECT_EQ(canvas->scale, 1.0);
    QTest::keyClick(w, Qt::Key_X);
    EXPECT_LT(canvas->scale, 1.0);
    EXPECT_TRUE(w->zoom->isFit());
    EXPECT_NEAR(canvas->scale * 100, ws->fitZoom(), 4.0);
    w->zoom100Act->trigger();
    EXPECT_EQ(canvas->scale, 1.0);

    // The navigator follows the view.
    ws->horizontalBar->setValue(ws->horizontalBar->value() + 150);
    ws->verticalBar->setValue(ws->verticalBar->value() - 90);
    EXPECT_EQ(w->navigatorView->viewRect, ws->visibleImageRect());
    EXPECT_GT(w->navigatorView->outerRect.width(), 0.0);
    // The view shows the HDR values as they are: the pixel at the view's
    // centre is the image pixel there times 255.
    QApplication::processEvents();
    const QPoint o = canvas->viewOrigin();
    const int cx = canvas->viewWidth / 2, cy = canvas->viewHeight / 2;
    const int ix = int((cx - o.x()) / canvas->scale + 0.5), iy = int((cy - o.y()) / canvas->scale + 0.5);
    const uint8_t* px = canvas->viewImage->constScanLine(cy) + 4 * cx;
    EXPECT_NEAR(px[2], int(hdr[(size_t(iy) * p->width + ix) * 3] * 255), 1);
}
