// The ghost-removal view: level choice, scroll ranges, background and
// checker, overlay mixing and the monitor transform, zoom by double click,
// the wheel, and the brush, bucket and pick input on the project's mask.
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include <lcms2.h>

#include <functional>
#include <set>

#include "core/project_fixture.h"
#include "hdr/ui/ghostremovalview.h"
#include "widgets/zoomwidget.h"

namespace {

// Fixes the DPI scale, a pixel ratio of 1, no live anti-aliasing, plain-wheel zoom and background
// setting 2 before each test, so the buffer positions and colours the tests read back do not
// depend on the machine's settings.
class GhostViewTest : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        options->scaleDPI = 1.0;
        options->screenPixelRatio = 1.0;
        options->performanceLiveAntiAliasing = false;
        options->misc.zoomWithCtrl = false;
        options->misc.backgroundColor = 2;
    }
    void TearDown() override
    {
        // The workspace is destroyed first, before the pyramids it was handed through setImages
        // are freed.
        ws.reset();
        freePyramid(&picture);
        freePyramid(&overlay);
        ProjectFixture::TearDown();
    }

    // A picture whose pixel (x, y) is fill(x, y) and a transparent overlay,
    // all levels built, on a shown workspace of the given size.
    void makeView(int w, int h, int levels, const std::function<QColor(int, int)>& fill, QSize canvas = QSize(400, 300))
    {
        // A 3-channel picture and a 4-channel overlay, both 8 bits per channel, with the same size
        // and number of levels.
        ASSERT_TRUE(allocPyramid(&picture, w, h, levels, pyramidTypeU8, 3));
        ASSERT_TRUE(allocPyramid(&overlay, w, h, levels, pyramidTypeU8, 4));
        // Level 0 is filled row by row with 3 bytes per pixel. For example, pixel (2, 1) of a
        // 100-wide picture starts at byte (1·100 + 2)·3 = 306.
        auto* px = static_cast<uint8_t*>(picture.levels[0].data);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QColor c = fill(x, y);
                px[(y * w + x) * 3] = uint8_t(c.red());
                px[(y * w + x) * 3 + 1] = uint8_t(c.green());
                px[(y * w + x) * 3 + 2] = uint8_t(c.blue());
            }
        // The reduced levels are built from level 0 before the view receives the pyramids, so the
        // level choice can use them.
        buildPyramid(&picture, 0);
        buildPyramid(&overlay, 0);
        ws = std::make_unique<ghostRemovalWorkspace>();
        ws->resize(canvas);
        // The workspace is shown and events are processed so the area has its final size before it
        // receives the pictures.
        ws->show();
        QApplication::processEvents();
        ws->setImages(picture, overlay);
        area()->imageShown = true;
        // Forces a paint, so the area's buffer exists and holds the picture before any pixel is
        // read.
        area()->grab();
    }
    ghostRemovalArea* area() const { return ws->area; }
    QRgb pixel(int bx, int by) const { return area()->buffer->pixel(bx, by); }
    // Buffer position of an image point's top-left corner (device pixels).
    QPoint bufferPoint(int ix, int iy) const
    {
        // Image point times scale plus origin, truncated to a buffer pixel. For example, at scale
        // 0.5 with origin 20, image x 10 maps to buffer x 25.
        return QPoint(int(ix * area()->scale + area()->originX()), int(iy * area()->scale + area()->originY()));
    }
    QPoint canvasPoint(int ix, int iy) const
    {
        // The buffer position divided by the pixel ratio and rounded gives widget coordinates for
        // mouse events. For example, buffer x 41 at ratio 2 gives int(20.5 + 0.5) = 21.
        const double r = options->pixelRatio;
        return QPoint(int((ix * area()->scale + area()->originX()) / r + 0.5),
                      int((iy * area()->scale + area()->originY()) / r + 0.5));
    }
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // A release reports no held buttons; every other event reports the given button as held,
        // so a move sent with NoButton holds none.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, QPointF(at), QPointF(area()->mapToGlobal(at)), button, held, mods);
        QApplication::sendEvent(area(), &e);
    }

    // The project's ghost mask at the picture's size, for the input tests.
    uint8_t* prepareMask(int w, int h)
    {
        // Replaces the project's ghost mask with a single-level, single-channel mask of the
        // picture's size, sets the preview size to match, and points the area at the project.
        makeProject();
        freePyramid(&project->ghostMask);
        EXPECT_TRUE(allocPyramid(&project->ghostMask, w, h, 1, pyramidTypeU8, 1));
        project->previewWidth = w;
        project->previewHeight = h;
        area()->project = project.get();
        return static_cast<uint8_t*>(project->ghostMask.levels[0].data);
    }

    pyramid_t picture;
    pyramid_t overlay;
    std::unique_ptr<ghostRemovalWorkspace> ws;
};

QColor grey(int v)
{
    return QColor(v, v, v);
}

} // namespace

TEST_F(GhostViewTest, SampledLevelFollowsScaleAndUpToDateLevels)
{
    pyramid_t p;
    ASSERT_TRUE(allocPyramid(&p, 400, 300, 3, pyramidTypeU8, 3));
    buildPyramid(&p, 0);
    int d = 0;
    // The expected levels fit taking the deepest level whose factor d keeps scale·d at or below 1.
    // At 0.3, level 1 gives 0.6 but level 2 would give 1.2, so level 1 with d = 2. At 0.6, even
    // level 1 gives 1.2, so level 0.
    EXPECT_EQ(ghostRemovalArea::sampleLevel(p, 0.3, &d), 1);
    EXPECT_EQ(d, 2);
    EXPECT_EQ(ghostRemovalArea::sampleLevel(p, 0.2, &d), 2);
    EXPECT_EQ(d, 4);
    EXPECT_EQ(ghostRemovalArea::sampleLevel(p, 0.6, &d), 0);
    EXPECT_EQ(ghostRemovalArea::sampleLevel(p, 2.0, &d), 0);
    EXPECT_EQ(ghostRemovalArea::sampleLevel(p, 0.01, &d), 2) << "the last level";
    // With level 1 marked stale, scale 0.2 is expected to fall back to level 0, even though level
    // 2 is still marked up to date.
    p.levels[1].upToDate = 0;
    EXPECT_EQ(ghostRemovalArea::sampleLevel(p, 0.2, &d), 0);
    freePyramid(&p);

    // With level 1 stale a reduced view samples level 0 without smoothing:
    // a two-value picture shows only its two values. With level 1 current
    // the same view blends.
    for (const bool stale : { true, false }) {
        // A checkerboard of single pixels alternating between 0 and 200.
        makeView(300, 200, 3, [](int x, int y) { return grey((x + y) % 2 ? 200 : 0); });
        if (stale) {
            picture.levels[1].upToDate = 0;
            ws->setImages(picture, overlay);
            // imageShown is set again after the second setImages, as makeView does after the
            // first.
            area()->imageShown = true;
        }
        ws->setScale(0.7);
        area()->render(false);
        std::set<int> values;
        // Only the interior from (10, 10) to (290, 190) is sampled, so the background around the
        // picture and its edge pixels never enter the set.
        const QPoint a = bufferPoint(10, 10), b = bufferPoint(290, 190);
        for (int y = a.y(); y < b.y(); ++y)
            for (int x = a.x(); x < b.x(); ++x)
                values.insert(qRed(pixel(x, y)));
        if (stale)
            EXPECT_EQ(values, std::set<int>({ 0, 200 }));
        else
            EXPECT_GT(values.size(), 2u);
        // Each pass frees its own view and pyramids, because makeView allocates new ones.
        ws.reset();
        freePyramid(&picture);
        freePyramid(&overlay);
    }
}

TEST_F(GhostViewTest, ScrollRangesKeepSmallPicturesCentredAndShowTwentyPixelsBeyondLargeOnes)
{
    makeView(100, 80, 1, [](int, int) { return grey(90); });
    EXPECT_EQ(ws->hScrollBar->minimum(), 0);
    EXPECT_EQ(ws->hScrollBar->maximum(), 0);
    EXPECT_EQ(ws->vScrollBar->minimum(), 0);
    EXPECT_EQ(ws->vScrollBar->maximum(), 0);
    // A 100×80 picture fits the 400×300 canvas, so both scroll ranges are empty and the picture's
    // centre lies within one pixel of the buffer's centre.
    const QPoint centre = bufferPoint(50, 40);
    EXPECT_NEAR(centre.x(), area()->bufferWidth / 2, 1);
    EXPECT_NEAR(centre.y(), area()->bufferHeight / 2, 1);
    ws.reset();
    freePyramid(&picture);
    freePyramid(&overlay);

    makeView(1000, 800, 1, [](int, int) { return grey(90); });
    QScrollBar* h = ws->hScrollBar;
    QScrollBar* v = ws->vScrollBar;
    ASSERT_LT(h->minimum(), 0);
    ASSERT_GT(v->maximum(), 0);
    h->setValue(h->minimum());
    v->setValue(v->minimum());
    // With both bars at their minimum, the picture's top-left corner sits 20 buffer pixels in from
    // the buffer's corner.
    EXPECT_NEAR(area()->originX(), 20, 1);
    EXPECT_NEAR(area()->originY(), 20, 1);
    h->setValue(h->maximum());
    v->setValue(v->maximum());
    // With both bars at their maximum, 20 buffer pixels remain after the picture's right and
    // bottom edges.
    EXPECT_NEAR(area()->bufferWidth - (area()->originX() + 1000), 20, 1);
    EXPECT_NEAR(area()->bufferHeight - (area()->originY() + 800), 20, 1);
}

TEST_F(GhostViewTest, BackgroundSettingAndCheckerCells)
{
    options->misc.backgroundColor = 10;
    ws = std::make_unique<ghostRemovalWorkspace>();
    // A stored setting of 10 is replaced by 2 when the workspace is built, giving the background
    // entries 16, 21 and 32.
    EXPECT_EQ(options->misc.backgroundColor, 2);
    EXPECT_EQ(area()->background[0], 16);
    EXPECT_EQ(area()->background[1], 21);
    EXPECT_EQ(area()->background[2], 32);
    options->misc.backgroundColor = 7;
    // Toggling from 7 is expected to give 0, with entries 40 and 48 for the first two.
    ws->toggleBackgroundColor();
    EXPECT_EQ(options->misc.backgroundColor, 0);
    EXPECT_EQ(area()->background[0], 40);
    EXPECT_EQ(area()->background[1], 48);
    EXPECT_EQ(area()->background[2], 64);

    // Empty picture: the checker. Cells of 16 device pixels, 32 above ratio 1;
    // the top-left cell shows checker B.
    for (const double ratio : { 1.0, 2.0 }) {
        // The pixel ratio is set before each workspace is built, so the buffer is the widget width
        // times the ratio.
        options->pixelRatio = ratio;
        ws = std::make_unique<ghostRemovalWorkspace>();
        ws->resize(200, 150);
        ws->show();
        QApplication::processEvents();
        area()->grab();
        ASSERT_NE(area()->buffer, nullptr);
        const int c = ratio > 1 ? 32 : 16;
        EXPECT_EQ(area()->bufferWidth, int(area()->width() * ratio));
        // Cells alternate every 16 device pixels at ratio 1 and every 32 above it. The top-left
        // cell is 48, the one to its right and the one below it are 40, and the cell diagonally
        // next to it is 48 again.
        EXPECT_EQ(qRed(pixel(0, 0)), 48) << ratio;
        EXPECT_EQ(qRed(pixel(c - 1, 0)), 48) << ratio;
        EXPECT_EQ(qRed(pixel(c, 0)), 40) << ratio;
        EXPECT_EQ(qRed(pixel(c, c)), 48) << ratio;
        EXPECT_EQ(qRed(pixel(0, c)), 40) << ratio;
    }
}

TEST_F(GhostViewTest, OverlayMixingAndTheMonitorTransform)
{
    makeView(100, 80, 1, [](int, int) { return QColor(100, 50, 201); });
    // Left half: opaque red; right half: transparent.
    auto* o = static_cast<uint8_t*>(overlay.levels[0].data);
    // The overlay's green and blue bytes are not written here. The expected colours below are
    // consistent with them being 0.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 50; ++x) {
            uint8_t* p = o + (y * 100 + x) * 4;
            p[0] = 255;
            p[3] = 255;
        }
    area()->alwaysShowMask = true;
    area()->render(true);
    // An opaque overlay pixel is expected to blend half and half with the picture, truncated: red
    // (100 + 255) / 2 = 177, green 50 / 2 = 25, blue 201 / 2 = 100. Transparent overlay pixels
    // leave the picture as it is.
    EXPECT_EQ(QColor(pixel(bufferPoint(20, 40).x(), bufferPoint(20, 40).y())), QColor(177, 25, 100));
    EXPECT_EQ(QColor(pixel(bufferPoint(80, 40).x(), bufferPoint(80, 40).y())), QColor(100, 50, 201));
    // "Hide automatically" with the pointer outside: no overlay at all.
    area()->alwaysShowMask = false;
    area()->mouseInside = false;
    area()->render(true);
    EXPECT_EQ(QColor(pixel(bufferPoint(20, 40).x(), bufferPoint(20, 40).y())), QColor(100, 50, 201));
    area()->mouseInside = true;
    area()->render(true);
    EXPECT_EQ(QColor(pixel(bufferPoint(20, 40).x(), bufferPoint(20, 40).y())), QColor(177, 25, 100));

    // A monitor transform (sRGB to linear light) changes picture pixels,
    // the first and last picture columns included, and never the checker.
    makeProject();
    // A monitor profile with sRGB-like primaries, a 6504 K white and linear tone curves, so the
    // transform from sRGB to it darkens mid tones.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsCIExyYTRIPLE primaries = { { 0.64, 0.33, 1 }, { 0.30, 0.60, 1 }, { 0.15, 0.06, 1 } };
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = { linear, linear, linear };
    cmsHPROFILE monitor = cmsCreateRGBProfile(&white, &primaries, curves);
    project->toMonitorBGRA8 =
        cmsCreateTransform(srgb, TYPE_BGRA_8, monitor, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    // lcms2 lets the tone curve and both profiles be released once the profile and the transform
    // have been built.
    cmsFreeToneCurve(linear);
    cmsCloseProfile(srgb);
    cmsCloseProfile(monitor);
    ASSERT_NE(project->toMonitorBGRA8, nullptr);
    // Both flags are set so the area takes the path that applies the project's monitor transform.
    project->colorManagementActive = true;
    project->sameProfiles = false;
    area()->project = project.get();
    area()->alwaysShowMask = false;
    area()->mouseInside = false;
    area()->render(true);
    const QPoint first = bufferPoint(0, 40), last = bufferPoint(99, 40);
    // Red 100 and green 50 must come out below 60 and 20. The first, last and middle columns are
    // checked so that no edge column is skipped by the transform.
    for (const QPoint p : { first, last, bufferPoint(50, 40) }) {
        const QColor c(pixel(p.x(), p.y()));
        EXPECT_LT(c.red(), 60) << p.x();
        EXPECT_LT(c.green(), 20) << p.x();
    }
    // The pixel at (0, 0) and the pixels just outside the first and last columns must still hold
    // one of the two checker values, so only picture pixels pass through the transform.
    for (const QPoint p : { QPoint(0, 0), QPoint(first.x() - 1, first.y()), QPoint(last.x() + 1, last.y()) }) {
        const int g = qRed(pixel(p.x(), p.y()));
        EXPECT_TRUE(g == area()->background[0] || g == area()->background[1]) << p.x() << " " << g;
    }
    // Detaches the area from the project the fixture releases.
    area()->project = nullptr;
}

TEST_F(GhostViewTest, DoubleClickTogglesFitAndHundredPercentAtThePointer)
{
    makeView(1000, 800, 3, [](int x, int y) { return grey((x / 10 + y / 10) % 255); });
    zoomWidget zoom("Zoom", false);
    ws->zoom = &zoom;
    QObject::connect(&zoom, &zoomWidget::zoomChanged, ws.get(), &ghostRemovalWorkspace::setScale);
    zoom.setFitScale(ws->fitZoom());
    zoom.setFit();
    const double fit = area()->scale;
    // The fit scale must be well below 1, so the switch to 100 % is a real change of scale.
    ASSERT_LT(fit, 0.5);
    const QPoint at(150, 100);
    // The move records, in imageX and imageY, the image point under the pointer; the double click
    // must keep that point at the same widget position.
    mouse(QEvent::MouseMove, at, Qt::NoButton);
    const int ix = area()->imageX, iy = area()->imageY;

    mouse(QEvent::MouseButtonDblClick, at, Qt::RightButton);
    EXPECT_EQ(area()->scale, 1.0);
    EXPECT_FALSE(zoom.isFit());
    int jx = 0, jy = 0;
    EXPECT_TRUE(area()->screenToImage(at.x(), at.y(), &jx, &jy));
    EXPECT_NEAR(jx, ix, 1);
    EXPECT_NEAR(jy, iy, 1);

    // The pointer is moved again so the second double click has a current image point.
    mouse(QEvent::MouseMove, at, Qt::NoButton);
    mouse(QEvent::MouseButtonDblClick, at, Qt::RightButton);
    EXPECT_TRUE(zoom.isFit());
    EXPECT_DOUBLE_EQ(area()->scale, fit);
    // A left double click does nothing.
    mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(area()->scale, fit);
}

TEST_F(GhostViewTest, WheelScrollsOnlyWhenZoomingNeedsCtrl)
{
    makeView(1000, 800, 1, [](int, int) { return grey(90); });
    QSignalSpy zoomRequests(ws.get(), &ghostRemovalWorkspace::wheelChanged);
    auto wheel = [this]() {
        const QPoint at(100, 100);
        QWheelEvent e(QPointF(at), QPointF(area()->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area(), &e);
    };
    // With zoomWithCtrl off, a plain wheel step of -120 must not scroll. It must instead request a
    // zoom step of -4 for the vertical orientation, with zoomAtPointer set.
    const int before = ws->vScrollBar->value();
    wheel();
    EXPECT_EQ(ws->vScrollBar->value(), before);
    ASSERT_EQ(zoomRequests.size(), 1);
    EXPECT_EQ(zoomRequests[0][0].toInt(), -4);
    EXPECT_EQ(zoomRequests[0][2].toInt(), int(Qt::Vertical));
    EXPECT_TRUE(ws->zoomAtPointer);

    options->misc.zoomWithCtrl = true;
    // With zoomWithCtrl on, the same plain wheel step scrolls down instead.
    wheel();
    EXPECT_GT(ws->vScrollBar->value(), before);
}

// A wheel zoom from fit keeps the picture point under the pointer: the
// positions of the new scale are not cut to the ranges of the old one.
TEST_F(GhostViewTest, WheelZoomFromFitKeepsThePointUnderThePointer)
{
    makeView(1000, 800, 3, [](int x, int y) { return grey((x / 10 + y / 10) % 255); });
    zoomWidget zoom("Zoom", false);
    ws->zoom = &zoom;
    QObject::connect(&zoom, &zoomWidget::zoomChanged, ws.get(), &ghostRemovalWorkspace::setScale);
    QObject::connect(ws.get(), &ghostRemovalWorkspace::wheelChanged, &zoom, &zoomWidget::incDecZoom);
    zoom.setFitScale(ws->fitZoom());
    zoom.setFit();
    // At fit the horizontal range is empty. Each zoom step must still keep the point under the
    // pointer within 2 pixels, not be held in the old, empty range.
    ASSERT_EQ(ws->hScrollBar->maximum(), 0);
    const QPoint at(110, 80);
    mouse(QEvent::MouseMove, at, Qt::NoButton);
    const int ix = area()->imageX, iy = area()->imageY;
    for (int turn = 0; turn < 3; ++turn) {
        const double before = area()->scale;
        QWheelEvent e(QPointF(at), QPointF(area()->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area(), &e);
        ASSERT_GT(area()->scale, before);
        int bx = 0, by = 0;
        EXPECT_TRUE(area()->imageToScreen(ix, iy, &bx, &by));
        EXPECT_NEAR(bx, at.x(), 2) << "turn " << turn;
        EXPECT_NEAR(by, at.y(), 2) << "turn " << turn;
    }
}

TEST_F(GhostViewTest, BrushStrokesDiscsAndModifiers)
{
    makeView(200, 150, 1, [](int, int) { return grey(90); }, QSize(260, 200));
    uint8_t* m = prepareMask(200, 150);
    area()->tool = 1;
    area()->paintValue = 7;
    area()->brushRadius = 3;
    QStringList signalOrder;
    QObject::connect(area(), &ghostRemovalArea::painted, [&]() { signalOrder << "painted"; });
    QObject::connect(area(), &ghostRemovalArea::paintingFinished, [&]() { signalOrder << "paintingFinished"; });
    QObject::connect(area(), &ghostRemovalArea::clicked, [&]() { signalOrder << "clicked"; });
    auto count = [m](uint8_t v) {
        int n = 0;
        for (int i = 0; i < 200 * 150; ++i)
            n += m[i] == v ? 1 : 0;
        return n;
    };

    // One disc: the 29 cells within distance 3.
    mouse(QEvent::MouseButtonPress, canvasPoint(50, 40), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, canvasPoint(50, 40), Qt::LeftButton);
    // For a brush click the expected signal order is painted, then paintingFinished, then clicked.
    EXPECT_EQ(signalOrder, QStringList({ "painted", "paintingFinished", "clicked" }));
    EXPECT_EQ(count(7), 29);
    EXPECT_EQ(m[40 * 200 + 53], 7);
    EXPECT_EQ(m[43 * 200 + 53], 0);

    // Radius 0: a horizontal drag stamps every column, a 45-degree drag every row.
    std::fill(m, m + 200 * 150, 0);
    area()->brushRadius = 0;
    mouse(QEvent::MouseButtonPress, canvasPoint(10, 10), Qt::LeftButton);
    mouse(QEvent::MouseMove, canvasPoint(30, 10), Qt::NoButton);
    mouse(QEvent::MouseButtonRelease, canvasPoint(30, 10), Qt::LeftButton);
    // A stroke fills the cells between its points, not only its endpoints: x 10 to 30 gives 21
    // cells, and the diagonal from (10, 20) to (20, 30) gives 11.
    EXPECT_EQ(count(7), 21);
    for (int x = 10; x <= 30; ++x)
        EXPECT_EQ(m[10 * 200 + x], 7) << x;
    std::fill(m, m + 200 * 150, 0);
    mouse(QEvent::MouseButtonPress, canvasPoint(10, 20), Qt::LeftButton);
    mouse(QEvent::MouseMove, canvasPoint(20, 30), Qt::NoButton);
    mouse(QEvent::MouseButtonRelease, canvasPoint(20, 30), Qt::LeftButton);
    EXPECT_EQ(count(7), 11);
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(m[(20 + i) * 200 + 10 + i], 7) << i;

    // Exactly Ctrl erases; Ctrl+Shift paints.
    std::fill(m, m + 200 * 150, 9);
    area()->brushRadius = 2;
    mouse(QEvent::MouseButtonPress, canvasPoint(100, 100), Qt::LeftButton, Qt::ControlModifier);
    mouse(QEvent::MouseButtonRelease, canvasPoint(100, 100), Qt::LeftButton, Qt::ControlModifier);
    // At radius 2 the disc holds 5 + 2·3 + 2·1 = 13 cells (for x = 0, ±1, ±2). Ctrl alone sets
    // them to 0 in a mask of 9s; Ctrl+Shift paints 7 over the same 13 cells.
    EXPECT_EQ(count(0), 13);
    mouse(QEvent::MouseButtonPress, canvasPoint(100, 100), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier);
    mouse(QEvent::MouseButtonRelease, canvasPoint(100, 100), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(count(0), 0);
    EXPECT_EQ(count(7), 13);

    // Shift alone picks: maskChanged, nothing painted.
    QSignalSpy picks(area(), &ghostRemovalArea::maskChanged);
    std::fill(m, m + 200 * 150, 0);
    mouse(QEvent::MouseButtonPress, canvasPoint(60, 60), Qt::LeftButton, Qt::ShiftModifier);
    // Shift alone reports the clicked point (60, 60) and true through maskChanged, and the
    // all-zero mask stays untouched.
    ASSERT_EQ(picks.size(), 1);
    EXPECT_EQ(picks[0][0].toInt(), 60);
    EXPECT_EQ(picks[0][1].toInt(), 60);
    EXPECT_TRUE(picks[0][2].toBool());
    EXPECT_EQ(count(0), 200 * 150);

    // The brush outline: at least 5 pixels; radius 10 at scale 2 and ratio 2 is 20.
    area()->brushRadius = 0;
    area()->scale = 1.0;
    area()->updateBrushCursor();
    // The expected pixmap widths are the outline size plus 8: the minimum of 5 gives 13 at radius
    // 0, and 20 gives 28 in the second case. The ratio is restored afterwards for later steps.
    EXPECT_EQ(area()->brushCursor.pixmap().width(), 5 + 8);
    options->pixelRatio = 2.0;
    area()->brushRadius = 10;
    area()->scale = 2.0;
    area()->updateBrushCursor();
    EXPECT_EQ(area()->brushCursor.pixmap().width(), 20 + 8);
    options->pixelRatio = 1.0;
}

TEST_F(GhostViewTest, BucketFillsFourConnectedRegionsOfPaintedCells)
{
    makeView(100, 80, 1, [](int, int) { return grey(90); }, QSize(160, 130));
    uint8_t* m = prepareMask(100, 80);
    area()->tool = 2;
    area()->paintValue = 4;
    // A region of code 5 and a cell of code 5 touching it only at a corner.
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x)
            m[y * 100 + x] = 5;
    // The cell (20, 20) touches the square only at the corner (19, 19), so a fill through
    // 4-connected neighbours must not reach it.
    m[20 * 100 + 20] = 5;
    QStringList order;
    QObject::connect(area(), &ghostRemovalArea::painted, [&]() { order << "painted"; });
    QObject::connect(area(), &ghostRemovalArea::paintingFinished, [&]() { order << "paintingFinished"; });
    QObject::connect(area(), &ghostRemovalArea::clicked, [&]() { order << "clicked"; });

    mouse(QEvent::MouseButtonPress, canvasPoint(50, 50), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, canvasPoint(50, 50), Qt::LeftButton);
    // A bucket click on a cell with code 0 changes nothing and emits only clicked.
    EXPECT_EQ(order, QStringList({ "clicked" })) << "a click on code 0 does nothing";
    EXPECT_EQ(m[50 * 100 + 50], 0);

    order.clear();
    mouse(QEvent::MouseButtonPress, canvasPoint(12, 12), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, canvasPoint(12, 12), Qt::LeftButton);
    // A fill emits paintingFinished before painted, the reverse of the brush's order, and
    // recolours the whole 10×10 square from 5 to 4.
    EXPECT_EQ(order, QStringList({ "paintingFinished", "painted", "clicked" }));
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x)
            ASSERT_EQ(m[y * 100 + x], 4);
    EXPECT_EQ(m[20 * 100 + 20], 5);
    // Exactly Ctrl fills with 0.
    mouse(QEvent::MouseButtonPress, canvasPoint(12, 12), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(m[15 * 100 + 15], 0);
}
