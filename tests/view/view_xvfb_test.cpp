// Screenshots of the main view on a real X server (1920 x 1200), saved to
// /tmp/brivalo-view-*.png for the developer to look at: a fitted gradient with
// checker margins, the split view with its labels, the start hint, crop mode
// and the navigator.
#include "view/view_fixture.h"

#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/globals.h"
#include "common/gui_wait.h"
#include "view/navigator.h"
#include "widgets/zoomwidget.h"

namespace {

class ViewXvfbTest : public ViewFixture {
protected:
    // A 1200 x 900 colour gradient as the HDR image, the workspace 900 x 600
    // with its zoom control, fitted.
    mainWorkspace* fittedGradient()
    {
        makeImageProject(1200, 900);
        fillHdr([](int x, int y, float* c) {
            c[0] = x / 1199.0f;
            c[1] = y / 899.0f;
            c[2] = 1.0f - x / 1199.0f;
        });
        mainWorkspace* ws = makeWorkspace(900, 600);
        zoom = std::make_unique<zoomWidget>(QStringLiteral("Zoom:"), false);
        ws->zoom = zoom.get();
        QObject::connect(zoom.get(), &zoomWidget::zoomChanged, ws, &mainWorkspace::setScale);
        ws->setImage(project->hdrImage, QStringLiteral("HDR"));
        ws->canvas->emptyHint = false;
        zoom->setFitScale(ws->fitZoom());
        zoom->setFit();
        EXPECT_TRUE(settledAt(ws, 900, 600));
        return ws;
    }

    // The workspace's window is on the screen and its canvas, at w x h, has
    // been rebuilt for that size: a scroll now moves the view at once (a
    // busy X server can deliver the window's own geometry late).
    static bool settledAt(mainWorkspace* ws, int w, int h)
    {
        return QTest::qWaitForWindowExposed(ws, testutil::windowWaitMs) && testutil::waitFor([ws, w, h]() {
                   mainImageArea* c = ws->canvas;
                   if (c->resized)
                       c->repaint();
                   return c->width() == w && c->height() == h && !c->resized;
               });
    }

    static QImage shot(QWidget* w, const QString& name)
    {
        QCoreApplication::processEvents();
        w->repaint();
        const QImage img = w->grab().toImage();
        EXPECT_TRUE(img.save(QStringLiteral("/tmp/brivalo-view-%1.png").arg(name)));
        return img;
    }

    void TearDown() override
    {
        workspace.reset();
        zoom.reset();
        ViewFixture::TearDown();
    }

    std::unique_ptr<zoomWidget> zoom;
};

} // namespace

TEST_F(ViewXvfbTest, FittedGradientWithCheckerMargins)
{
    mainWorkspace* ws = fittedGradient();
    mainImageArea* c = ws->canvas;
    EXPECT_EQ(c->scale, zoom->steps().at(zoom->fitIndexValue()) * 0.01);
    const QImage img = shot(ws, "fitted");
    // Corners of the image and the checker beside it.
    const QPoint o = c->viewOrigin();
    EXPECT_GT(o.x(), 32) << "margins left and right";
    EXPECT_LT(c->scale, 1.0);
    EXPECT_EQ(img.pixelColor(2, 300), QColor(21, 21, 21));
    EXPECT_EQ(img.pixelColor(18, 300), QColor(16, 16, 16));
    const QColor left = img.pixelColor(o.x() + 2, 300);
    const QColor right = img.pixelColor(899 - o.x() - 2, 300);
    EXPECT_LT(left.red(), 20);
    EXPECT_GT(left.blue(), 230);
    EXPECT_GT(right.red(), 230);
    EXPECT_LT(right.blue(), 20);
}

TEST_F(ViewXvfbTest, SplitViewWithLabels)
{
    mainWorkspace* ws = fittedGradient();
    mainImageArea* c = ws->canvas;
    c->toneMappingView = true;
    ws->toneMappingView = true;
    // The "after" side: a stand-in for the tone-mapped result made from the
    // view buffers the viewport pass fills (a gamma curve in grey tones).
    ws->redraw(true);
    const float* hdr = static_cast<const float*>(project->viewBuffers[2]);
    const size_t n = size_t(project->viewRowWidth) * project->viewRows;
    for (size_t i = 0; i < n; ++i) {
        const float* p = hdr + 3 * i;
        const double y = 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
        for (int ch = 0; ch < 3; ++ch)
            project->layerViewImage[0][3 * i + ch] = uint8_t(std::min(255.0, 255.0 * std::pow(0.6 * p[ch] + 0.4 * y, 0.6)));
    }
    project->previewValid = project->viewportFilled = true;
    ws->setSplitViewMode(1);
    const QImage img = shot(ws, "split");
    const int divider = int(c->width() * c->splitX);
    // The divider: black in its middle with white at its sides.
    EXPECT_LT(img.pixelColor(divider, 300).lightness(), 10);
    int brightest = 0;
    for (int dx = -3; dx <= 3; ++dx)
        brightest = std::max(brightest, img.pixelColor(divider + dx, 300).lightness());
    EXPECT_GT(brightest, 200);
    // Label boxes above the divider on both sides.
    EXPECT_NE(img.pixelColor(divider - 30, 25), img.pixelColor(divider - 30, 200));
    EXPECT_NE(img.pixelColor(divider + 30, 25), img.pixelColor(divider + 30, 200));
}

TEST_F(ViewXvfbTest, EmptyHint)
{
    makeProject();
    mainWorkspace* ws = makeWorkspace(900, 600);
    const QImage img = shot(ws, "hint");
    int light = 0;
    for (int y = 260; y < 340; ++y)
        for (int x = 300; x < 600; ++x)
            light += img.pixelColor(x, y).red() > 40;
    EXPECT_GT(light, 100) << "the hint's text";
}

TEST_F(ViewXvfbTest, CropMode)
{
    mainWorkspace* ws = fittedGradient();
    mainImageArea* c = ws->canvas;
    c->cropMode = true;
    c->guidelinesShown = true;
    ws->setCropSize(600, 400);
    const QImage img = shot(ws, "crop");
    const QPoint o = c->viewOrigin();
    const double s = c->scale;
    // Darker outside the rectangle than inside.
    const QPoint outside(int(o.x() + 100 * s), int(o.y() + 450 * s));
    const QPoint inside(int(o.x() + 450 * s), int(o.y() + 350 * s));
    EXPECT_LT(img.pixelColor(outside).lightness(), 90);
    EXPECT_GT(img.pixelColor(inside).lightness(), 100);
    // The centre ring is drawn: white and black around the image centre.
    const QPoint centre(int(o.x() + 600 * s), int(o.y() + 450 * s));
    bool white = false, black = false;
    for (int dy = -18; dy <= 18; ++dy) {
        for (int dx = -18; dx <= 18; ++dx) {
            const QColor k = img.pixelColor(centre.x() + dx, centre.y() + dy);
            white = white || k.lightness() > 230;
            black = black || k.lightness() < 40;
        }
    }
    EXPECT_TRUE(white);
    EXPECT_TRUE(black);
}

TEST_F(ViewXvfbTest, Navigator)
{
    mainWorkspace* ws = fittedGradient();
    zoom->set200();
    navigator nav;
    nav.resize(300, 260);
    QObject::connect(ws, &mainWorkspace::viewportChanged, &nav, &navigator::setRect);
    std::vector<uchar> rgb(100 * 75 * 3);
    for (int y = 0; y < 75; ++y)
        for (int x = 0; x < 100; ++x) {
            uchar* p = rgb.data() + (y * 100 + x) * 3;
            p[0] = uchar(x * 255 / 99);
            p[1] = uchar(y * 255 / 74);
            p[2] = uchar(255 - x * 255 / 99);
        }
    nav.setImage(rgb.data(), 100, 75, 1200);
    nav.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&nav, testutil::windowWaitMs));
    ASSERT_TRUE(settledAt(ws, 900, 600));
    ws->horizontalBar->setValue(ws->horizontalBar->maximum());
    const QImage img = shot(&nav, "navigator");
    EXPECT_EQ(nav.viewRect, ws->visibleImageRect());
    const QPointF tl = nav.outerRect.topLeft();
    EXPECT_EQ(img.pixelColor(int(tl.x()) + 3, int(tl.y())), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(int(tl.x()) + 3, int(tl.y()) + 1), QColor(Qt::black));
}
