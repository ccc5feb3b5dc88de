// The load preview area: fit scale, scroll ranges, the checkerboard and the
// background presets, sampling, the mouse, and rendered pixels against a
// plain per-pixel reference of the drawing rules.
#include "loading_test_util.h"

#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <cmath>

#include "loading/rawloadworkspace.h"
#include "widgets/slider.h"
#include "widgets/zoomwidget.h"

using namespace loadtest;

namespace {

// A synthetic pyramid: level 0 from f, the levels below built.
template <typename T>
struct synthetic_t {
    // The pyramid this helper owns; it is allocated in the constructor and freed in the
    // destructor.
    pyramid_t p;
    // The pixel type comes from sizeof(T): one byte gives a U8 pyramid and anything else gives
    // U16, always with 3 interleaved channels. f(x, y, c) is called once per channel of each
    // level-0 pixel.
    synthetic_t(int w, int h, int levels, const std::function<int(int x, int y, int c)>& f)
    {
        EXPECT_TRUE(allocPyramid(&p, w, h, levels, sizeof(T) == 1 ? pyramidTypeU8 : pyramidTypeU16, 3));
        // Level 0 is row-major, with 3 samples per pixel. The index is widened to size_t before
        // the multiply.
        T* d = static_cast<T*>(p.levels[0].data);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    d[(size_t(y) * w + x) * 3 + c] = T(f(x, y, c));
        // Builds the lower levels from level 0, so tests that zoom out have real data to read.
        buildPyramid(&p, 0);
    }
    ~synthetic_t() { freePyramid(&p); }
};

// The fixture gets `options` from LoadOptionsTest; the tests below change it to steer the
// workspace.
class WorkspaceTest : public LoadOptionsTest {
protected:
    // A shown workspace whose area has exactly w x h logical pixels and a canvas.
    void showArea(rawLoadWorkspace* ws, int w, int h)
    {
        // A fixed size makes the area's logical size exactly w x h, so the expected coordinates
        // can be computed.
        ws->area->setFixedSize(w, h);
        ws->show();
        // A fatal failure here returns only from this helper, so callers go on to read the canvas
        // even after a timeout.
        ASSERT_TRUE(waitUntil([ws] { return ws->area->canvas && !ws->area->resized; }));
    }
    // Reads the canvas in device pixels. At pixel ratio 2 the canvas is twice the logical size.
    static QRgb at(const rawLoadWorkspace& ws, int x, int y) { return ws.area->canvas->pixel(x, y); }
    static QRgb grey(int g) { return qRgb(g, g, g); }
};

// The drawing rules written out per pixel: the level read, then the nearest
// pixel or the bilinear sum truncated after every product (the base index
// kept inside the level, its weight clamped to 0..1).
template <typename T>
QRgb referencePixel(const pyramid_t& p, double scale, bool smooth, int originX, int originY, int c, int r)
{
    // Turns a canvas pixel into a level-0 image coordinate.
    const double x = (c - originX) / scale, y = (r - originY) / scale;
    int n = std::max(int(1.0 / scale), 1), level = 0, step = 1;
    // Each extra level halves the resolution, so the level is stepped up while n / step is still
    // at least 2, and only through levels marked up to date. For example, scale 0.3 gives n = 3,
    // which moves to level 1 and stops because 3 / 2 is 1. Scale 0.6 gives n = 1 and stays at
    // level 0.
    while (n / step >= 2 && level + 1 < p.levelCnt && p.levels[level + 1].upToDate) {
        step *= 2;
        ++level;
    }
    const pyramidLevel_t& lv = p.levels[level];
    const T* d = static_cast<const T*>(lv.data);
    // 16-bit samples are reduced to their high byte for display.
    const int shift = sizeof(T) == 2 ? 8 : 0;
    const double xl = x / step, yl = y / step;
    // Smooth drawing falls back to the nearest pixel when level 1 exists but is stale and the view
    // is zoomed out.
    const bool bilinear = smooth && !(p.levelCnt >= 2 && !p.levels[1].upToDate && scale < 1);
    int out[3];
    if (!bilinear) {
        // Rounds by adding 0.5 and truncating, then clamps to the last column and row. No lower
        // clamp is needed because callers pass only points whose coordinates are not negative.
        const int nx = std::min(int(xl + 0.5), lv.width - 1), ny = std::min(int(yl + 0.5), lv.height - 1);
        for (int k = 0; k < 3; ++k)
            out[k] = d[(size_t(ny) * lv.width + nx) * 3 + k] >> shift;
    } else {
        // The base index is kept to at most width - 2 so that base + 1 is still inside. For
        // example, xl = 3.7 at width 4 gives base 2 and fx = 1.7, which is clamped to 1, so only
        // column 3 is read.
        const int bx = std::max(0, std::min(int(std::floor(xl)), lv.width - 2));
        const int by = std::max(0, std::min(int(std::floor(yl)), lv.height - 2));
        const double fx = std::min(1.0, std::max(0.0, xl - bx)), fy = std::min(1.0, std::max(0.0, yl - by));
        // Clamped again so a level that is one pixel wide or tall still reads inside it.
        const int bx1 = std::min(bx + 1, lv.width - 1), by1 = std::min(by + 1, lv.height - 1);
        for (int k = 0; k < 3; ++k) {
            // Reads the full sample. For 16-bit data the shift comes only after the sum, so
            // truncation happens at full precision.
            auto v = [&](int xx, int yy) { return int(d[(size_t(yy) * lv.width + xx) * 3 + k]); };
            double s = std::trunc((1 - fx) * (1 - fy) * v(bx, by));
            s = std::trunc(s + fx * (1 - fy) * v(bx1, by));
            s = std::trunc(s + (1 - fx) * fy * v(bx, by1));
            s = std::trunc(s + fx * fy * v(bx1, by1));
            out[k] = int(s) >> shift;
        }
    }
    return qRgb(out[0], out[1], out[2]);
}

template <typename T>
void comparePixels(rawLoadWorkspace* ws, const pyramid_t& p, double scale, bool smooth)
{
    // Sets the area's state directly. render(!smooth) passes true for the nearest-pixel drawing
    // and false for the smooth one.
    rawLoadArea* a = ws->area;
    a->scale = scale;
    // Offsets that are nonzero and of opposite sign check that scrolling moves the origin on both
    // axes.
    a->scrollOffsetX = 3;
    a->scrollOffsetY = -2;
    a->imageShown = true;
    a->render(!smooth);
    const int W = a->canvasWidth, H = a->canvasHeight;
    // Centres with integer half widths and int() truncation. The reference has to repeat these
    // exactly, or every pixel would be off by one.
    const int originX = int(double(W / 2) - a->centreX * scale - a->scrollOffsetX);
    const int originY = int(double(H / 2) - a->scrollOffsetY - a->centreY * scale);
    int inside = 0;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const double x = (c - originX) / scale, y = (r - originY) / scale;
            // Only pixels that land inside the level-0 image are compared; the background around
            // it is left out.
            if (!(x >= 0 && x < p.levels[0].width && y >= 0 && y < p.levels[0].height))
                continue;
            ++inside;
            ASSERT_EQ(a->canvas->pixel(c, r), referencePixel<T>(p, scale, smooth, originX, originY, c, r))
                << "scale " << scale << " smooth " << smooth << " at " << c << "," << r;
        }
    // Guards against a pass in which no image pixel was checked at all.
    EXPECT_GT(inside, 0);
}

} // namespace

TEST_F(WorkspaceTest, FitScaleRangesAndCentring)
{
    rawLoadWorkspace ws;
    showArea(&ws, 515, 400);
    // fitScale is a percentage; without an image it reports 100.
    EXPECT_DOUBLE_EQ(ws.fitScale(), 100.0); // no image
    synthetic_t<uint8_t> big(1000, 500, 1, [](int x, int y, int c) { return (x + y + c) & 255; });
    ws.setImage(&big.p);
    EXPECT_DOUBLE_EQ(ws.fitScale(), 50.0);

    // At 100 % the big image scrolls; scrolled to an end, 20 device pixels
    // of background show beyond its edge.
    ws.area->imageShown = true;
    ws.horizontalBar->setValue(ws.horizontalBar->maximum());
    // The range extends 20 pixels past the image edge. Worked through: int(257.5 + 0.5) - 500 - 20
    // = 258 - 520 = -262.
    EXPECT_EQ(ws.horizontalBar->minimum(), int(515 * 0.5 + 0.5) - 500 - 20);
    const QRgb checkerA = grey(ws.area->greyA), checkerB = grey(ws.area->greyB);
    for (int x = 515 - 20; x < 515; ++x) {
        const QRgb c = at(ws, x, 200);
        EXPECT_TRUE(c == checkerA || c == checkerB) << x;
    }
    // The column just before the 20 background columns maps to image column 999, the last.
    const QPoint lastColumn = ws.area->mapToImage(QPoint(515 - 21, 200));
    EXPECT_EQ(lastColumn.x(), 999);
    const int y = lastColumn.y();
    // The expected colour is f evaluated at x = 999 for each of the three channels.
    EXPECT_EQ(at(ws, 515 - 21, 200), qRgb((999 + y) & 255, (1000 + y) & 255, (1001 + y) & 255));

    // A small image: nothing to scroll, drawn in the middle.
    synthetic_t<uint8_t> small(100, 80, 1, [](int, int, int) { return 200; });
    ws.setImage(&small.p);
    // An image smaller than the area leaves the scroll ranges empty.
    EXPECT_EQ(ws.horizontalBar->minimum(), 0);
    EXPECT_EQ(ws.horizontalBar->maximum(), 0);
    EXPECT_EQ(ws.verticalBar->maximum(), 0);
    ws.area->render(true);
    // 515 / 2 = 257, so the 100 columns run from 207 to 306 and columns 206 and 307 are
    // background. The 80 rows start at 160, so row 159 is background.
    EXPECT_EQ(at(ws, 515 / 2 - 50, 200), grey(200));
    EXPECT_EQ(at(ws, 515 / 2 + 49, 200), grey(200));
    EXPECT_NE(at(ws, 515 / 2 - 51, 200), grey(200));
    EXPECT_NE(at(ws, 515 / 2 + 50, 200), grey(200));
    EXPECT_EQ(at(ws, 257, 400 / 2 - 40), grey(200));
    EXPECT_NE(at(ws, 257, 400 / 2 - 41), grey(200));
}

TEST_F(WorkspaceTest, CheckerboardEmptyImageAndBackgroundPresets)
{
    // Preset 2 is {16, 21, 32}: greyA is 16, greyB is 21 and the empty grey is 32.
    options->misc.backgroundColor = 2;
    for (double ratio : { 1.0, 2.0 }) {
        SCOPED_TRACE(ratio);
        options->pixelRatio = ratio;
        rawLoadWorkspace ws;
        showArea(&ws, 100, 70);
        ASSERT_EQ(ws.area->canvasWidth, int(100 * ratio));
        // Squares are 16 logical pixels, so 32 device pixels at ratio 2. Squares whose parities
        // match take greyB.
        const int square = ratio > 1 ? 32 : 16;
        for (int y = 0; y < ws.area->canvasHeight; ++y)
            for (int x = 0; x < ws.area->canvasWidth; ++x) {
                const bool same = ((x / square) & 1) == ((y / square) & 1);
                ASSERT_EQ(at(ws, x, y), grey(same ? 21 : 16)) << x << "," << y;
            }
        // An image not shown yet is the empty grey.
        synthetic_t<uint8_t> img(20, 10, 1, [](int, int, int) { return 255; });
        ws.setImage(&img.p);
        ws.area->render(true);
        // imageShown is still false, so the image area shows the empty grey and not the picture.
        EXPECT_EQ(at(ws, ws.area->canvasWidth / 2, ws.area->canvasHeight / 2), grey(32));
    }

    options->pixelRatio = 1.0;
    rawLoadWorkspace ws;
    showArea(&ws, 60, 40);
    const int greys[8][3] = { { 40, 48, 64 },    { 40, 40, 64 },    { 16, 21, 32 },    { 16, 16, 32 },
                              { 168, 160, 192 }, { 168, 168, 192 }, { 216, 208, 240 }, { 216, 216, 240 } };
    // Each click moves to the next preset modulo 8, so after 8 clicks the preset is back at 2. The
    // corner square shows greyB and the next square shows greyA.
    for (int i = 1; i <= 8; ++i) {
        ws.backgroundButton->click();
        const int index = (2 + i) % 8;
        EXPECT_EQ(options->misc.backgroundColor, index);
        EXPECT_EQ(ws.area->greyA, greys[index][0]);
        EXPECT_EQ(ws.area->greyB, greys[index][1]);
        EXPECT_EQ(ws.area->emptyGrey, greys[index][2]);
        EXPECT_EQ(at(ws, 0, 0), grey(greys[index][1]));
        EXPECT_EQ(at(ws, 16, 0), grey(greys[index][0]));
    }
    EXPECT_EQ(options->misc.backgroundColor, 2);
}

TEST_F(WorkspaceTest, SampleColorClipsAtTheBorder)
{
    rawLoadWorkspace ws;
    // Red is x, green is y and blue is 7, so each mean can be read straight off the window bounds.
    synthetic_t<uint8_t> img8(30, 20, 1, [](int x, int y, int c) { return c == 0 ? x : c == 1 ? y : 7; });
    ws.setImage(&img8.p);
    rgblDouble_t s = ws.area->sampleColor(15, 10);
    EXPECT_DOUBLE_EQ(s.r, 15.0);
    // The window spans y - 10 to y + 10, so rows 0 to 20 are asked for. Row 20 is outside, which
    // leaves rows 0 to 19 with a mean of 9.5.
    EXPECT_DOUBLE_EQ(s.g, 9.5); // row 20 lies outside
    EXPECT_DOUBLE_EQ(s.b, 7.0);
    EXPECT_DOUBLE_EQ(s.l, 0.0);
    // At the corner only the 11 x 11 pixels inside count: mean of 0..10.
    s = ws.area->sampleColor(0, 0);
    EXPECT_DOUBLE_EQ(s.r, 5.0);
    EXPECT_DOUBLE_EQ(s.g, 5.0);
    // Columns 19 to 29 have a mean of 24 and rows 9 to 19 have a mean of 14.
    s = ws.area->sampleColor(29, 19);
    EXPECT_DOUBLE_EQ(s.r, 24.0);
    EXPECT_DOUBLE_EQ(s.g, 14.0);
    s = ws.area->sampleColor(-40, 5);
    // A window that lies wholly outside the image returns 255 on every channel.
    EXPECT_DOUBLE_EQ(s.r, 255.0);
    EXPECT_DOUBLE_EQ(s.g, 255.0);
    EXPECT_DOUBLE_EQ(s.b, 255.0);

    // 16-bit pictures are read by their high byte.
    synthetic_t<uint16_t> img16(30, 20, 1, [](int x, int, int) { return x * 256 + 255; });
    ws.setImage(&img16.p);
    EXPECT_DOUBLE_EQ(ws.area->sampleColor(15, 10).r, 15.0);
}

TEST_F(WorkspaceTest, MouseWheelAndDoubleClick)
{
    rawLoadWorkspace ws;
    zoomWidget zoom("Zoom:", false);
    ws.zoomControl = &zoom;
    // The zoom widget drives setScale, and wheel notches go back to the widget as zoom steps.
    QObject::connect(&zoom, &zoomWidget::zoomChanged, &ws, &rawLoadWorkspace::setScale);
    QObject::connect(&ws, &rawLoadWorkspace::wheelChanged, &zoom, &zoomWidget::incDecZoom);
    showArea(&ws, 400, 300);
    synthetic_t<uint8_t> img(1000, 600, 4, [](int x, int y, int c) { return (x * 3 + y + c) & 255; });
    ws.setImage(&img.p);
    zoom.setFitScale(ws.fitScale());
    zoom.setFit();
    ws.area->imageShown = true;
    ASSERT_TRUE(zoom.isFit());
    // area->scale is a factor, not the percentage that fitScale reports.
    const double fit = ws.area->scale;
    EXPECT_LT(fit, 0.5);

    int samples = 0, clicks = 0;
    QObject::connect(&ws, &rawLoadWorkspace::acquireSample, [&samples] { ++samples; });
    QObject::connect(&ws, &rawLoadWorkspace::clicked, [&clicks] { ++clicks; });
    ws.enableEyedropper(true, true);
    // A click off the drawn image gives no sample and leaves samplePointX at -1.
    QTest::mouseClick(ws.area, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(ws.area->samplePointX, -1);
    QTest::mouseClick(ws.area, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(samples, 1);
    EXPECT_GE(ws.area->samplePointX, 0);
    ws.enableEyedropper(false, false);

    // Double click: 100 % about the point, then back to fit.
    const QPoint pointer(260, 120);
    // The move comes first so the area has the pointer position that the double click zooms about.
    QTest::mouseMove(ws.area, pointer);
    const QPoint before = ws.area->mapToImage(pointer);
    QTest::mouseDClick(ws.area, Qt::LeftButton, {}, pointer);
    EXPECT_DOUBLE_EQ(ws.area->scale, 1.0);
    const QPoint after = ws.area->mapToImage(pointer);
    // The image point under the pointer stays within one pixel across the jump to 100 %.
    EXPECT_NEAR(after.x(), before.x(), 1);
    EXPECT_NEAR(after.y(), before.y(), 1);
    // The pointer is set again before the second double click, which returns to fit.
    QTest::mouseMove(ws.area, pointer);
    QTest::mouseDClick(ws.area, Qt::LeftButton, {}, pointer);
    EXPECT_TRUE(zoom.isFit());
    EXPECT_DOUBLE_EQ(ws.area->scale, fit);

    // The wheel zooms; it scrolls only with "Misc/ZoomWithCtrl" on.
    zoom.set100();
    const int hBefore = ws.horizontalBar->value(), vBefore = ws.verticalBar->value();
    auto wheel = [&](int delta) {
        // The angle delta is (0, delta); -120 is one notch toward the user.
        QWheelEvent e(QPointF(200, 150), QPointF(ws.area->mapToGlobal(QPoint(200, 150))), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(ws.area, &e);
    };
    options->misc.zoomWithCtrl = false;
    const int step = zoom.slider->value();
    wheel(-120);
    // One notch moves the slider by 4 steps, and the vertical bar follows scrollY.
    EXPECT_EQ(zoom.slider->value(), step - 4);
    EXPECT_EQ(ws.verticalBar->value(), int(ws.scrollY));
    // Going back to 100 % restores the bar positions recorded before the wheel zoom.
    zoom.set100();
    EXPECT_EQ(ws.horizontalBar->value(), hBefore);
    EXPECT_EQ(ws.verticalBar->value(), vBefore);
    // With the option on, a wheel event without modifiers scrolls: the slider stays where it was
    // and the view moves down.
    options->misc.zoomWithCtrl = true;
    wheel(-120);
    EXPECT_EQ(zoom.slider->value(), step);
    EXPECT_GT(ws.verticalBar->value(), vBefore);
}

// A wheel zoom from fit keeps the image point under the pointer: the
// positions of the new scale are not cut to the ranges of the old one.
TEST_F(WorkspaceTest, WheelZoomFromFitKeepsThePointUnderThePointer)
{
    rawLoadWorkspace ws;
    zoomWidget zoom("Zoom:", false);
    ws.zoomControl = &zoom;
    QObject::connect(&zoom, &zoomWidget::zoomChanged, &ws, &rawLoadWorkspace::setScale);
    QObject::connect(&ws, &rawLoadWorkspace::wheelChanged, &zoom, &zoomWidget::incDecZoom);
    options->misc.zoomWithCtrl = false;
    showArea(&ws, 400, 300);
    synthetic_t<uint8_t> img(1000, 800, 4, [](int x, int y, int c) { return (x * 3 + y + c) & 255; });
    ws.setImage(&img.p);
    zoom.setFitScale(ws.fitScale());
    zoom.setFit();
    ws.area->imageShown = true;
    // At fit there is no horizontal range. Keeping the pointer's point in place after zooming in
    // therefore needs positions outside the old range.
    ASSERT_EQ(ws.horizontalBar->maximum(), 0);
    const QPoint pointer(110, 80);
    QTest::mouseMove(ws.area, pointer);
    const QPoint point = ws.area->mapToImage(pointer);
    for (int turn = 0; turn < 3; ++turn) {
        const double scale = ws.area->scale;
        // +120 zooms in by one notch on each turn.
        QWheelEvent e(QPointF(pointer), QPointF(ws.area->mapToGlobal(pointer)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(ws.area, &e);
        ASSERT_GT(ws.area->scale, scale);
        // Where the point is drawn now (logical pixels).
        const double dpr = ws.area->pixelRatio();
        // The device position of the point is point * scale + origin; dividing by the pixel ratio
        // gives logical pixels to compare with the pointer.
        EXPECT_NEAR((point.x() * ws.area->scale + ws.area->originX()) / dpr, pointer.x(), 2) << "turn " << turn;
        EXPECT_NEAR((point.y() * ws.area->scale + ws.area->originY()) / dpr, pointer.y(), 2) << "turn " << turn;
    }
}

TEST_F(WorkspaceTest, PixelsMatchThePerPixelRules)
{
    rawLoadWorkspace ws;
    showArea(&ws, 48, 40);
    // Anti-aliasing is turned off in both the options and the area, so only the plain rules apply.
    options->performanceLiveAntiAliasing = false;
    ws.area->antiAliasing = false;
    synthetic_t<uint8_t> p8(4, 4, 2, [](int x, int y, int c) { return (x * 61 + y * 37 + c * 90) & 255; });
    synthetic_t<uint16_t> p16(4, 4, 2, [](int x, int y, int c) { return (x * 15013 + y * 9001 + c * 20011) & 65535; });
    // The scales cover reading level 1 (0.3), 1:1, and fractional and whole zoom-in.
    for (double scale : { 0.3, 1.0, 2.5, 7.0, 11.3 }) {
        for (bool smooth : { false, true }) {
            ws.setImage(&p8.p);
            comparePixels<uint8_t>(&ws, p8.p, scale, smooth);
            ws.setImage(&p16.p);
            comparePixels<uint16_t>(&ws, p16.p, scale, smooth);
        }
    }
    // With level 1 not built, a zoomed-out smooth render takes the nearest pixel.
    p8.p.levels[1].upToDate = 0;
    ws.setImage(&p8.p);
    comparePixels<uint8_t>(&ws, p8.p, 0.6, true);
}
