// What the user does on the canvas: panning, the split divider, eyedroppers
// and sampling, the move timer, crop and geometry drags, cursors, drops, the
// empty view, and the hit tests of the handles.
#include "view/view_fixture.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>

#include "app/globals.h"
#include "view/brushes.h"

namespace {

// Extends ViewFixture with a ready image view, an image-to-logical mapping and a cursor
// comparison. Tests that loop over pixel ratios reset the workspace at the end of each pass, so
// the next pass builds its own.
class CanvasTest : public ViewFixture {
protected:
    // A 200 x 150 HDR gradient in a 300 x 250 canvas at scale 1: image point
    // (x, y) lies at logical (50 + x, 50 + y).
    mainImageArea* imageInView(double ratio = 1.0)
    {
        makeImageProject(200, 150);
        // The gradient makes every expected sample computable from its position: red is x / 200,
        // green is y / 150 and blue is fixed, so pixel (100, 60) holds r = 0.5, g = 0.4, b = 0.25.
        fillHdr([](int x, int y, float* c) {
            c[0] = x / 200.0f;
            c[1] = y / 150.0f;
            c[2] = 0.25f;
        });
        // At scale 1 the 200 x 150 image is centred in the 300 x 250 canvas, leaving (300 - 200) /
        // 2 = 50 and (250 - 150) / 2 = 50 on each side, which is the offset at() adds.
        mainWorkspace* ws = makeWorkspace(300, 250, ratio);
        ws->setImage(project->hdrImage, "HDR");
        ws->setScale(ratio);
        // A fresh canvas has the start hint set (StartHint asserts it), so it is cleared here and
        // the image is shown without it.
        ws->canvas->emptyHint = false;
        return ws->canvas;
    }

    // Maps an image pixel to its logical canvas point. For example, the image centre (100, 75)
    // maps to (150, 125), which is the canvas centre.
    static QPoint at(int x, int y) { return QPoint(50 + x, 50 + y); }

    // Cursors of different shapes never match. Built-in shapes are told apart by shape alone, and
    // bitmap cursors (eyedropper, crop, rotate) must also agree in pixmap image and hot spot.
    static bool sameCursor(const QCursor& a, const QCursor& b)
    {
        if (a.shape() != b.shape())
            return false;
        if (a.shape() != Qt::BitmapCursor)
            return true;
        return a.pixmap().toImage() == b.pixmap().toImage() && a.hotSpot() == b.hotSpot();
    }
};

} // namespace

// Press-drag-release pans by press + offsets - current (device pixels); in
// crop mode a left drag pans only with Space held.
TEST_F(CanvasTest, PanDragMovesOffsets)
{
    // The 800 x 600 image is larger than the 200 x 150 view at scale 1, so there is room to scroll
    // in both directions at each ratio.
    for (double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        makeImageProject(800, 600);
        mainWorkspace* ws = makeWorkspace(200, 150, ratio);
        ws->setImage(project->hdrImage, "HDR");
        ws->setScale(1.0);
        mainImageArea* c = ws->canvas;
        // The offsets before the press are the base that every expected value below is measured
        // from.
        const int sx = c->scrollX, sy = c->scrollY;
        QSignalSpy offsets(c, &mainImageArea::offsetsChanged);
        press(c, QPoint(100, 70));
        EXPECT_TRUE(c->panning);
        EXPECT_EQ(c->cursor().shape(), Qt::OpenHandCursor);
        moveTo(c, QPoint(90, 64), Qt::LeftButton);
        ASSERT_EQ(offsets.count(), 1);
        // The pointer moved 10 left and 6 up in logical pixels, and the offsets grow by that
        // amount in device pixels: 10 and 6 at ratio 1, 20 and 12 at ratio 2.
        const int dx = int(10 * ratio), dy = int(6 * ratio);
        EXPECT_EQ(offsets.at(0).at(0).toInt(), sx + dx);
        EXPECT_EQ(offsets.at(0).at(1).toInt(), sy + dy);
        EXPECT_EQ(c->scrollX, sx + dx);
        moveTo(c, QPoint(80, 60), Qt::LeftButton);
        EXPECT_EQ(offsets.last().at(0).toInt(), sx + int(20 * ratio)); // from the press, not the last move
        release(c, QPoint(80, 60));
        EXPECT_FALSE(c->panning);

        // In crop mode a plain left drag belongs to the crop tool, so the same drag that panned
        // above emits no offsets.
        c->cropMode = true;
        offsets.clear();
        drag(c, QPoint(100, 70), QPoint(60, 40));
        EXPECT_EQ(offsets.count(), 0);
        // Holding Space sets panKeyHeld, and the same drag then pans again. Releasing the key
        // clears the flag.
        QTest::keyPress(c, Qt::Key_Space);
        EXPECT_TRUE(c->panKeyHeld);
        drag(c, QPoint(100, 70), QPoint(60, 40));
        EXPECT_GE(offsets.count(), 1);
        QTest::keyRelease(c, Qt::Key_Space);
        EXPECT_FALSE(c->panKeyHeld);
        // Drops the workspace so the next ratio starts from a new one.
        workspace.reset();
    }
}

// A press within 7 logical pixels of the divider drags it (0.02..0.98) and
// starts nothing else, also in crop mode; Space held lets the press pan.
TEST_F(CanvasTest, SplitDividerDrag)
{
    mainImageArea* c = imageInView();
    // Mode 1 places a vertical divider at splitX times the width: 0.5 * 300 = 150.
    c->splitViewMode = 1;
    c->splitX = 0.5; // x = 150
    QSignalSpy offsets(c, &mainImageArea::offsetsChanged);
    // x = 157 is exactly 7 pixels right of the divider at 150, the widest distance that still
    // grabs it.
    press(c, QPoint(157, 100));
    EXPECT_EQ(c->splitDrag, 1);
    EXPECT_FALSE(c->panning);
    // splitX follows the pointer as x / width: 225 / 300 = 0.75.
    moveTo(c, QPoint(225, 100), Qt::LeftButton);
    EXPECT_EQ(c->cursor().shape(), Qt::SplitHCursor);
    EXPECT_DOUBLE_EQ(c->splitX, 0.75);
    // x = 1 would give 1 / 300, about 0.003, and x = 299 about 0.997. Both are clamped, to 0.02
    // and 0.98.
    moveTo(c, QPoint(1, 100), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(c->splitX, 0.02);
    moveTo(c, QPoint(299, 100), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(c->splitX, 0.98);
    release(c, QPoint(299, 100));
    EXPECT_EQ(c->splitDrag, 0);
    // The divider drag never emitted offsets, so no pan ran alongside it.
    EXPECT_EQ(offsets.count(), 0);

    c->splitX = 0.5;
    c->cropMode = true;
    const cropRect before = c->cropRectangle;
    // In crop mode a press 7 left of the divider (143) still grabs the divider rather than drawing
    // a crop. The crop edges stay unchanged, and splitX ends at 120 / 300 = 0.4.
    drag(c, QPoint(143, 100), QPoint(120, 90));
    EXPECT_EQ(c->cropRectangle.left, before.left);
    EXPECT_EQ(c->cropRectangle.right, before.right);
    EXPECT_DOUBLE_EQ(c->splitX, 0.4);
    c->cropMode = false;

    c->splitX = 0.5;
    // x = 158 is 8 pixels away, one beyond the tolerance.
    press(c, QPoint(158, 100));
    EXPECT_EQ(c->splitDrag, 0) << "8 pixels away";
    release(c, QPoint(158, 100));
    // Mode 3 uses a horizontal divider at splitY times the height: 0.5 * 250 = 125. The press at
    // 118 is 7 above it and sets splitDrag to 2, and moving to y = 50 gives 50 / 250 = 0.2.
    c->splitViewMode = 3;
    c->splitY = 0.5; // y = 125
    press(c, QPoint(40, 118));
    EXPECT_EQ(c->splitDrag, 2);
    moveTo(c, QPoint(40, 50), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(c->splitY, 0.2);
    release(c, QPoint(40, 50));
    // The divider now sits at y = 50, so without Space this press would grab it. With Space held,
    // panning takes precedence and splitDrag stays 0.
    QTest::keyPress(c, Qt::Key_Space);
    press(c, QPoint(40, 50));
    EXPECT_EQ(c->splitDrag, 0);
    EXPECT_TRUE(c->panning);
    release(c, QPoint(40, 50));
    QTest::keyRelease(c, Qt::Key_Space);
}

// An armed eyedropper ignores clicks outside the image; inside it samples
// once with the mode's source, then disarms; Escape abandons.
TEST_F(CanvasTest, EyedropperSourcesAndDisarm)
{
    mainImageArea* c = imageInView();
    QSignalSpy taken(c, &mainImageArea::sampleTaken);
    // Each row gives mode, button and the expected source. Modes 1 and 2 give source 1 for the
    // left button and 0 for right or middle, mode 3 gives 0, and modes 4 to 6 give 2 for the
    // buttons tried.
    struct { int mode; Qt::MouseButton button; int source; } cases[] = {
        {1, Qt::LeftButton, 1}, {1, Qt::RightButton, 0}, {2, Qt::LeftButton, 1}, {2, Qt::MiddleButton, 0},
        {3, Qt::LeftButton, 0}, {4, Qt::LeftButton, 2}, {5, Qt::LeftButton, 2}, {6, Qt::RightButton, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        taken.clear();
        c->sampleMode = k.mode;
        // (10, 10) lies in the 50-pixel margin, outside the image, so the click is ignored and the
        // mode stays armed.
        press(c, QPoint(10, 10), k.button);
        release(c, QPoint(10, 10), k.button);
        EXPECT_EQ(taken.count(), 0);
        EXPECT_EQ(c->sampleMode, k.mode);
        moveTo(c, at(100, 60));
        EXPECT_TRUE(sameCursor(c->cursor(), c->eyedropperCursor));
        // A click inside the image emits one sample with the mode and source, then disarms
        // (sampleMode 0) without starting a pan.
        press(c, at(100, 60), k.button);
        release(c, at(100, 60), k.button);
        ASSERT_EQ(taken.count(), 1);
        EXPECT_EQ(taken.at(0).at(0).toInt(), k.mode);
        EXPECT_EQ(taken.at(0).at(1).toInt(), k.source);
        EXPECT_EQ(c->sampleMode, 0);
        EXPECT_FALSE(c->panning);
    }
    QSignalSpy abandoned(c, &mainImageArea::sampleAbandoned);
    // Escape while armed emits sampleAbandoned once.
    c->sampleMode = 3;
    QTest::keyClick(c, Qt::Key_Escape);
    EXPECT_EQ(abandoned.count(), 1);
}

// The two sampling kernels and the weighted values of every source.
TEST_F(CanvasTest, SamplingKernelsAndValues)
{
    mainImageArea* c = imageInView();
    // Radius follows the scale: 2 at both 0.1 and 0.3, then 7, 17 and 25 for 1.0, 2.5 and 5.0. The
    // small kernel's radius stays 2 at every scale tried.
    struct { double scale; int radius; } radii[] = {{0.1, 2}, {0.3, 2}, {1.0, 7}, {2.5, 17}, {5.0, 25}};
    for (const auto& k : radii) {
        workspace->setScale(k.scale);
        EXPECT_EQ(c->samplingRadius, k.radius) << k.scale;
        EXPECT_EQ(c->samplingRadiusSmall, 2);
    }
    workspace->setScale(1.0);
    const int r = c->samplingRadius;
    const int side = 2 * r + 1;
    // The kernel is a Gaussian exp(-(i² + j²) / d) with d = 2 * int((0.6 r)²). At r = 7, 0.6 r =
    // 4.2, 4.2² = 17.64 truncates to 17, so d = 34. Entries are stored row by row in a 15 x 15
    // square.
    const double d = 2.0 * int((0.6 * r) * (0.6 * r));
    // Only every third row and every second column are checked, which is enough to cover the
    // corners and the centre (i = j = 0).
    for (int j = -r; j <= r; j += 3)
        for (int i = -r; i <= r; i += 2)
            EXPECT_DOUBLE_EQ(c->samplingKernel[size_t(j + r) * side + (i + r)], std::exp(-(i * i + j * j) / d));
    // Entry 0 of the small kernel is the corner (-2, -2), where i² + j² = 8. With r = 2, int(1.2²)
    // = int(1.44) = 1, so d = 2 and the weight is exp(-4).
    EXPECT_DOUBLE_EQ(c->samplingKernelSmall[0], std::exp(-8.0 / 2.0));

    // Source 3 near the image corner: only pixels inside count.
    const QPoint pos = at(2, 3);
    // Image pixel (2, 3) with radius 7 reaches x from -5 to 9 and y from -4 to 10. The taps off
    // the image are skipped, and the sum below is divided by the weight actually used, not by the
    // full kernel's weight.
    const rgblDouble_t v = c->samplePixel(false, pos.x(), pos.y(), 3, false);
    double sw = 0, sr = 0, sg = 0;
    for (int j = -r; j <= r; ++j) {
        for (int i = -r; i <= r; ++i) {
            const int x = 2 + i, y = 3 + j;
            if (x < 0 || y < 0 || x >= 200 || y >= 150)
                continue;
            const double w = c->samplingKernel[size_t(j + r) * side + (i + r)];
            sw += w;
            // The float conversion repeats the float precision of the stored HDR values, so the
            // expectation can match to 1e-9.
            sr += w * float(x / 200.0f);
            sg += w * float(y / 150.0f);
        }
    }
    EXPECT_NEAR(v.r, sr / sw, 1e-9);
    EXPECT_NEAR(v.g, sg / sw, 1e-9);
    EXPECT_NEAR(v.b, 0.25, 1e-7);
    // Luminance is the fixed weighting 0.3086 r + 0.6094 g + 0.082 b of the averaged channels.
    EXPECT_NEAR(v.l, 0.3086 * v.r + 0.6094 * v.g + 0.082 * v.b, 1e-12);

    auto isZero = [](const rgblDouble_t& s) { return s.r == 0 && s.g == 0 && s.b == 0 && s.l == 0; };
    // x = -1 and x = 300 are off the canvas, and (10, 10) is on it but outside the image. Each
    // returns a sample whose four fields are all zero.
    EXPECT_TRUE(isZero(c->samplePixel(false, -1, 20, 3, false)));
    EXPECT_TRUE(isZero(c->samplePixel(false, 300, 20, 3, false)));
    EXPECT_TRUE(isZero(c->samplePixel(false, 10, 10, 3, false))) << "outside the shown image";
    // The view buffers count only while they are valid.
    EXPECT_TRUE(isZero(c->samplePixel(true, 5, 5, 1, true)));
    // Every byte of the first view buffer is set to 102, so the view-source sample reads 102 / 255
    // = 0.4 once both validity flags are set.
    std::memset(project->layerViewImage[0], 102, size_t(c->viewWidth) * c->viewHeight * 3);
    project->previewValid = project->viewportFilled = true;
    const rgblDouble_t b = c->samplePixel(true, 5, 5, 1, true);
    EXPECT_NEAR(b.r, 0.4, 1e-12);
    // While previewRenderBusy is non-zero, the view buffer sample is zero again even though the
    // flags are still set.
    previewRenderBusy = 1;
    EXPECT_TRUE(isZero(c->samplePixel(true, 5, 5, 1, true)));
    previewRenderBusy = 0;
}

// Resting over the image reports a sample after the move timer; leaving
// reports none.
TEST_F(CanvasTest, MoveTimerAndLeave)
{
    mainImageArea* c = imageInView();
    QSignalSpy moved(c, &mainImageArea::mouseMoved);
    // Image pixel (150, 100) holds r = 0.75 and g = 100 / 150. Entering the image sets
    // pointerInImage at once, but mouseMoved waits for the move timer; the wait allows up to 2000
    // ms.
    moveTo(c, at(150, 100));
    EXPECT_TRUE(c->pointerInImage);
    EXPECT_EQ(moved.count(), 0);
    ASSERT_TRUE(waitUntil([&]() { return moved.count() > 0; }, 2000));
    EXPECT_TRUE(moved.at(0).at(0).toBool());
    const rgblDouble_t v = moved.at(0).at(1).value<rgblDouble_t>();
    const rgblDouble_t hdr = moved.at(0).at(2).value<rgblDouble_t>();
    EXPECT_NEAR(v.r, 0.75, 0.02);
    EXPECT_NEAR(v.g, 100 / 150.0, 0.02);
    EXPECT_EQ(hdr.r, 0.0);
    EXPECT_EQ(hdr.l, 0.0);
    moved.clear();
    // A Leave event emits at once with false and a zero sample, and clears pointerInImage without
    // waiting for the timer.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(c, &leave);
    ASSERT_GE(moved.count(), 1);
    EXPECT_FALSE(moved.at(0).at(0).toBool());
    EXPECT_EQ(moved.at(0).at(1).value<rgblDouble_t>().r, 0.0);
    EXPECT_FALSE(c->pointerInImage);
}

// Drawing, moving (kept in the image) and the eight handles of the crop
// rectangle.
TEST_F(CanvasTest, CropRectangleDrags)
{
    mainImageArea* c = imageInView();
    c->cropMode = true;
    QSignalSpy areas(c, &mainImageArea::cropAreaChanged);
    // Drawing from image point (20, 30) to (120, 100) gives the edges directly, with width = right
    // - left = 100 and height = bottom - top = 70.
    drag(c, at(20, 30), at(120, 100));
    const cropRect drawn = c->cropRectangle;
    EXPECT_EQ(drawn.left, 20);
    EXPECT_EQ(drawn.right, 120);
    EXPECT_EQ(drawn.top, 30);
    EXPECT_EQ(drawn.bottom, 100);
    EXPECT_EQ(drawn.width, 100);
    EXPECT_EQ(drawn.height, 70);
    ASSERT_GE(areas.count(), 1);
    EXPECT_EQ(areas.last().at(0).value<cropRect>().right, 120);

    // Drawn backwards: normalised.
    drag(c, at(190, 140), at(170, 5));
    // The backwards drag from (190, 140) to (170, 5) is stored with left below right and top below
    // bottom.
    EXPECT_EQ(c->cropRectangle.left, 170);
    EXPECT_EQ(c->cropRectangle.right, 190);
    EXPECT_EQ(c->cropRectangle.top, 5);
    EXPECT_EQ(c->cropRectangle.bottom, 140);

    // Moving keeps the size and stops at the image's edges.
    c->cropRectangle = cropRect{20, 120, 30, 100, 100, 70};
    // The cropRect literal fields are left, right, top, bottom, width, height. Dragging from
    // inside by (+200, +5) would put right at 320, so it stops at the image width 200 and keeps
    // the width 100, leaving left at 100. The top moves freely to 35.
    drag(c, at(60, 60), at(260, 65));
    EXPECT_EQ(c->cropRectangle.right, 200);
    EXPECT_EQ(c->cropRectangle.left, 100);
    EXPECT_EQ(c->cropRectangle.top, 35);
    // A move by (-140, -160) clamps left and top at 0, and width and height stay at 100 and 70.
    drag(c, at(150, 60), at(10, -100));
    EXPECT_EQ(c->cropRectangle.left, 0);
    EXPECT_EQ(c->cropRectangle.top, 0);
    EXPECT_EQ(c->cropRectangle.width, 100);
    EXPECT_EQ(c->cropRectangle.height, 70);

    // Handles are numbered along the top row 1 to 3, middle left 4 and right 5, bottom row 6 to 8.
    // Example: handle 1 moved by (-10, -8) gives left 30, top 22, width 160 - 30 = 130 and height
    // 120 - 22 = 98. Edge handles change one edge only.
    struct { int handle; QPoint from; QPoint by; cropRect want; } handles[] = {
        {1, QPoint(40, 30), QPoint(-10, -8), {30, 160, 22, 120, 130, 98}},
        {2, QPoint(100, 30), QPoint(9, 12), {40, 160, 42, 120, 120, 78}},
        {3, QPoint(160, 30), QPoint(15, -4), {40, 175, 26, 120, 135, 94}},
        {4, QPoint(40, 75), QPoint(11, 30), {51, 160, 30, 120, 109, 90}},
        {5, QPoint(160, 75), QPoint(-20, 3), {40, 140, 30, 120, 100, 90}},
        {6, QPoint(40, 120), QPoint(-7, 9), {33, 160, 30, 129, 127, 99}},
        {7, QPoint(100, 120), QPoint(30, -15), {40, 160, 30, 105, 120, 75}},
        {8, QPoint(160, 120), QPoint(20, 20), {40, 180, 30, 140, 140, 110}},
    };
    for (const auto& k : handles) {
        SCOPED_TRACE(k.handle);
        // Each case starts from the same 120 x 90 rectangle, so the expected values depend on that
        // case's move alone.
        c->cropRectangle = cropRect{40, 160, 30, 120, 120, 90};
        press(c, at(k.from.x(), k.from.y()));
        EXPECT_EQ(c->cropHandle, k.handle);
        moveTo(c, at(k.from.x() + k.by.x(), k.from.y() + k.by.y()), Qt::LeftButton);
        release(c, at(k.from.x() + k.by.x(), k.from.y() + k.by.y()));
        const cropRect& r = c->cropRectangle;
        EXPECT_EQ(r.left, k.want.left);
        EXPECT_EQ(r.right, k.want.right);
        EXPECT_EQ(r.top, k.want.top);
        EXPECT_EQ(r.bottom, k.want.bottom);
        EXPECT_EQ(r.width, k.want.width);
        EXPECT_EQ(r.height, k.want.height);
        // Release clears the grabbed handle.
        EXPECT_EQ(c->cropHandle, 0);
    }
}

// A fixed aspect ratio keeps only the corner handles and the height
// int(width / r + 0.5); coinciding handles resolve toward the image centre;
// double clicks apply or abandon; Return applies, Escape abandons.
TEST_F(CanvasTest, CropAspectTiesAndApply)
{
    mainImageArea* c = imageInView();
    c->cropMode = true;
    c->aspectRatio = 1.5;
    c->cropRectangle = cropRect{40, 160, 30, 110, 120, 80};
    // With a fixed ratio, points on the four edge midpoints hit no handle at all.
    for (QPoint edge : {QPoint(100, 30), QPoint(40, 70), QPoint(160, 70), QPoint(100, 110)}) {
        const QPoint d = at(edge.x(), edge.y());
        EXPECT_EQ(c->cropHandleAt(d.x(), d.y()), 0);
    }
    // Corner 8 dragged by (+20, +2) sets right to 180 and width to 140. The height comes from the
    // ratio, int(140 / 1.5 + 0.5) = int(93.83) = 93, so bottom is 123 and the pointer's vertical
    // move is ignored.
    drag(c, at(160, 110), at(180, 112));
    EXPECT_EQ(c->cropRectangle.right, 180);
    EXPECT_EQ(c->cropRectangle.width, 140);
    EXPECT_EQ(c->cropRectangle.height, int(140 / 1.5 + 0.5));
    EXPECT_EQ(c->cropRectangle.bottom, 30 + int(140 / 1.5 + 0.5));
    c->aspectRatio = 0.0;

    // A collapsed width in the left half of the image grabs the middle-right handle.
    c->cropRectangle = cropRect{40, 40, 30, 110, 0, 80};
    // Width 0 at x = 40 makes handles 4 and 5 coincide. Since 40 is left of the image centre 100,
    // the right-side handle 5 is chosen; at x = 150 the left-side handle 4 is chosen.
    press(c, at(40, 70));
    EXPECT_EQ(c->cropHandle, 5);
    release(c, at(40, 70));
    c->cropRectangle = cropRect{150, 150, 30, 110, 0, 80};
    press(c, at(150, 70));
    EXPECT_EQ(c->cropHandle, 4);
    release(c, at(150, 70));

    QSignalSpy applied(c, &mainImageArea::cropApplied);
    QSignalSpy abandoned(c, &mainImageArea::cropAbandoned);
    c->cropRectangle = cropRect{40, 160, 30, 110, 120, 80};
    // A double click inside the rectangle applies it, carrying the rectangle (width 120). A double
    // click outside, at (10, 10), abandons.
    QTest::mouseDClick(c, Qt::LeftButton, Qt::NoModifier, at(90, 60));
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied.at(0).at(0).value<cropRect>().width, 120);
    QTest::mouseDClick(c, Qt::LeftButton, Qt::NoModifier, at(10, 10));
    EXPECT_EQ(abandoned.count(), 1);
    // A rectangle 31 wide is abandoned on double click even though the click is inside it.
    c->cropRectangle = cropRect{40, 71, 30, 110, 31, 80};
    QTest::mouseDClick(c, Qt::LeftButton, Qt::NoModifier, at(50, 60));
    EXPECT_EQ(abandoned.count(), 2) << "narrower than 32";
    // Return applies even though the rectangle is still only 31 wide, so the 32 limit is exercised
    // only through the double click.
    QTest::keyClick(c, Qt::Key_Return);
    EXPECT_EQ(applied.count(), 2);
    QTest::keyClick(c, Qt::Key_Enter);
    EXPECT_EQ(applied.count(), 3);
    QTest::keyClick(c, Qt::Key_Escape);
    EXPECT_EQ(abandoned.count(), 3);
}

// Shift drags rotate, Control drags distort, Alt drags change perspective;
// the end of each drag sends its marker value.
TEST_F(CanvasTest, GeometryDrags)
{
    mainImageArea* c = imageInView();
    c->cropMode = true;
    // The crop rectangle covers the whole image, so its centre is image point (100, 75).
    c->cropRectangle = cropRect{0, 200, 0, 150, 200, 150};
    QSignalSpy angles(c, &mainImageArea::cropAngleChanged);
    QSignalSpy distortions(c, &mainImageArea::distortionValueChanged);
    QSignalSpy perspectives(c, &mainImageArea::perspectiveValueChanged);

    // A Shift press to the right of the centre starts rotating. Moving straight below the centre
    // reports 270.
    press(c, at(150, 75), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_TRUE(c->rotating);
    moveTo(c, at(100, 125), Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(angles.count(), 1);
    EXPECT_NEAR(angles.at(0).at(0).toDouble(), 270.0, 1e-9);
    // Later angles are reported within [0, 360).
    moveTo(c, at(50, 76), Qt::LeftButton, Qt::ShiftModifier);
    const double a = angles.last().at(0).toDouble();
    EXPECT_GE(a, 0.0);
    EXPECT_LT(a, 360.0);
    release(c, at(50, 76), Qt::LeftButton, Qt::ShiftModifier);
    // Release ends the rotation by sending -1.
    EXPECT_EQ(angles.last().at(0).toDouble(), -1.0);
    EXPECT_FALSE(c->rotating);

    // With distortionX at 0.1, a Control drag by (+20, -30) reports 0.1 + 0.5 * 20 / 200 = 0.15
    // and 0.5 * -30 / 150 = -0.1. That is half the move over the image size, added to the starting
    // x value.
    c->distortionX = 0.1;
    press(c, at(100, 75), Qt::LeftButton, Qt::ControlModifier);
    moveTo(c, at(120, 45), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(distortions.count(), 1);
    EXPECT_NEAR(distortions.at(0).at(0).toDouble(), 0.1 + 0.5 * 20 / 200, 1e-12);
    EXPECT_NEAR(distortions.at(0).at(1).toDouble(), 0.5 * -30 / 150, 1e-12);
    // A move of +99 would give 0.1 + 0.2475 = 0.3475, but the value reported is capped at 0.25.
    // Release then sends -10 in both arguments.
    moveTo(c, at(199, 149), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(distortions.last().at(0).toDouble(), 0.25);
    release(c, at(199, 149), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(distortions.last().at(0).toDouble(), -10.0);
    EXPECT_EQ(distortions.last().at(1).toDouble(), -10.0);

    // For perspective the first value comes from the vertical move (0.5 * 15 / 150 = 0.05) and the
    // second from the horizontal one (0.5 * -20 / 200 = -0.05). This is the reverse of the
    // distortion order.
    press(c, at(100, 75), Qt::LeftButton, Qt::AltModifier);
    moveTo(c, at(80, 90), Qt::LeftButton, Qt::AltModifier);
    ASSERT_EQ(perspectives.count(), 1);
    EXPECT_NEAR(perspectives.at(0).at(0).toDouble(), 0.5 * 15 / 150, 1e-12);
    EXPECT_NEAR(perspectives.at(0).at(1).toDouble(), 0.5 * -20 / 200, 1e-12);
    // Moving to the image corner is 75 up, giving 0.5 * -75 / 150 = -0.25. Release sends -10.
    moveTo(c, at(0, 0), Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(perspectives.last().at(0).toDouble(), -0.25);
    release(c, at(0, 0), Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(perspectives.last().at(0).toDouble(), -10.0);
}

// The cursor table: open hand while panning or with Space; diagonal sizes over
// handles 1/8 and 3/6; crop-move inside; eyedropper only over the image.
TEST_F(CanvasTest, Cursors)
{
    mainImageArea* c = imageInView();
    // Without any mode the cursor is the arrow. Space switches it to the open hand on the next
    // move, and releasing Space switches back.
    moveTo(c, at(50, 50));
    EXPECT_EQ(c->cursor().shape(), Qt::ArrowCursor);
    QTest::keyPress(c, Qt::Key_Space);
    moveTo(c, at(51, 50));
    EXPECT_EQ(c->cursor().shape(), Qt::OpenHandCursor);
    QTest::keyRelease(c, Qt::Key_Space);
    moveTo(c, at(52, 50));
    EXPECT_EQ(c->cursor().shape(), Qt::ArrowCursor);

    c->cropMode = true;
    c->cropRectangle = cropRect{40, 160, 30, 120, 120, 90};
    // (161, 121) is one pixel beyond corner 8 yet still within its tolerance. Corners 1 and 8 show
    // the forward diagonal, 3 and 6 the backward diagonal, the top edge vertical and the left edge
    // horizontal.
    struct { QPoint image; Qt::CursorShape shape; } table[] = {
        {QPoint(40, 30), Qt::SizeFDiagCursor}, {QPoint(161, 121), Qt::SizeFDiagCursor},
        {QPoint(160, 30), Qt::SizeBDiagCursor}, {QPoint(40, 120), Qt::SizeBDiagCursor},
        {QPoint(100, 30), Qt::SizeVerCursor},  {QPoint(40, 75), Qt::SizeHorCursor},
    };
    for (const auto& k : table) {
        moveTo(c, at(k.image.x(), k.image.y()));
        EXPECT_EQ(c->cursor().shape(), k.shape) << k.image.x() << "," << k.image.y();
    }
    // (70, 50) is inside the rectangle, (10, 140) is outside it, and (100, 75) is the centre.
    moveTo(c, at(70, 50));
    EXPECT_TRUE(sameCursor(c->cursor(), c->cropMoveCursor));
    moveTo(c, at(10, 140));
    EXPECT_TRUE(sameCursor(c->cursor(), c->cropCursor));
    moveTo(c, at(100, 75));
    EXPECT_TRUE(sameCursor(c->cursor(), c->centreMoveCursor));
    // Shift inside the rectangle shows the rotate cursor even with no button pressed.
    moveTo(c, at(70, 50), Qt::NoButton, Qt::ShiftModifier);
    EXPECT_TRUE(sameCursor(c->cursor(), c->rotateCursor));
    c->cropMode = false;

    // An armed eyedropper shows its cursor only over the image; in the margin at (5, 5) the arrow
    // returns.
    c->sampleMode = 2;
    moveTo(c, at(70, 50));
    EXPECT_TRUE(sameCursor(c->cursor(), c->eyedropperCursor));
    moveTo(c, QPoint(5, 5));
    EXPECT_EQ(c->cursor().shape(), Qt::ArrowCursor);
}

// Dropped files arrive as one list in order and are logged; a folder or a
// missing file is refused at drag enter.
TEST_F(CanvasTest, FileDrops)
{
    mainImageArea* c = imageInView();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The names hold a space and a non-ASCII letter, and the drop checks that both come back
    // unchanged.
    const QString a = dir.filePath(QStringLiteral("a photo.jpg"));
    const QString b = dir.filePath(QStringLiteral("b-ü.tif"));
    for (const QString& f : {a, b}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    auto enter = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent e(QPoint(60, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c, &e);
        return e.isAccepted();
    };
    // Enter is accepted only when each URL is an existing file. A folder anywhere in the list, a
    // missing file or an empty list refuses the whole drag.
    EXPECT_TRUE(enter({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
    EXPECT_FALSE(enter({QUrl::fromLocalFile(a), QUrl::fromLocalFile(dir.path())}));
    EXPECT_FALSE(enter({QUrl::fromLocalFile(dir.filePath("missing.jpg"))}));
    EXPECT_FALSE(enter({}));

    QSignalSpy dropped(c, &mainImageArea::imagesDropped);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    // One drop emits a single signal carrying the paths in order, and logs one line per path
    // numbered from 1.
    QDropEvent drop(QPointF(60, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c, &drop);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toStringList(), (QStringList{a, b}));
    EXPECT_TRUE(logHas("Drag&drop: path_1=" + a + "\n"));
    EXPECT_TRUE(logHas("Drag&drop: path_2=" + b + "\n"));
}

// A release with nothing shown asks for photos; with an image it does not.
TEST_F(CanvasTest, ReleaseOnEmptyViewAsksForPhotos)
{
    // With no image, a release on the workspace's canvas emits clickedEmpty. With the image shown,
    // a release in the margin emits nothing.
    makeProject();
    mainWorkspace* ws = makeWorkspace(200, 150);
    QSignalSpy empty(ws, &mainWorkspace::clickedEmpty);
    press(ws->canvas, QPoint(50, 50));
    release(ws->canvas, QPoint(50, 50));
    EXPECT_EQ(empty.count(), 1);
    workspace.reset();
    mainImageArea* c = imageInView();
    QSignalSpy none(c, &mainImageArea::clickedEmpty);
    press(c, at(10, 10));
    release(c, at(10, 10));
    EXPECT_EQ(none.count(), 0);
}

// Tolerances of the hit tests scale with the pixel ratio: crop handles 6,
// the crop centre 10, gradient handles 8 device pixels per ratio unit.
TEST_F(CanvasTest, HitTestTolerances)
{
    for (double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        mainImageArea* c = imageInView(ratio);
        c->cropRectangle = cropRect{40, 160, 30, 120, 120, 90};
        // dev() converts an image point to device coordinates through the view origin and scale,
        // truncating. Tolerances are 6, 10 and 8 at ratio 1, and 12, 20 and 16 at ratio 2.
        const QPoint o = c->viewOrigin();
        const double s = c->scale;
        auto dev = [&](double x, double y) { return QPoint(int(o.x() + x * s), int(o.y() + y * s)); };
        const int t6 = int(6 * ratio), t10 = int(10 * ratio), t8 = int(8 * ratio);
        const QPoint h1 = dev(40, 30);
        // A point t6 off on both axes still hits handle 1, while t6 + 1 off on x alone misses, so
        // the tolerance is applied per axis.
        EXPECT_EQ(c->cropHandleAt(h1.x() - t6, h1.y() + t6), 1);
        EXPECT_EQ(c->cropHandleAt(h1.x() - t6 - 1, h1.y()), 0);
        // (100, 75) is the centre of both the image and this rectangle.
        const QPoint centre = dev(0.5 * 200, 0.5 * 150);
        EXPECT_TRUE(c->isOverCropCentre(centre.x() + t10, centre.y() - t10));
        EXPECT_FALSE(c->isOverCropCentre(centre.x() + t10 + 1, centre.y()));
        c->guidelinesShown = true;
        // The guide sits a third into the rectangle, at (40 + 40, 30 + 30) = (80, 60). t6 away
        // still hits, and t6 + 2 misses.
        const QPoint guide = dev(40 + 120 / 3.0, 30 + 90 / 3.0);
        EXPECT_TRUE(c->guideAt(guide.x() + t6, guide.y()));
        EXPECT_FALSE(c->guideAt(guide.x() + t6 + 2, guide.y()));

        // No gradient is set yet (gradientMidPos starts at -1), so no handle is found.
        EXPECT_EQ(c->gradientHandleAt(h1.x(), h1.y()), 0) << "no gradient";
        c->gradientStart = QPoint(20, 20);
        c->gradientEnd = QPoint(120, 100);
        c->gradientMid = QPoint(70, 60);
        c->gradientReference = QPoint(20, 24);
        c->gradientMidPos = 0.5;
        const QPoint g1 = dev(20, 20), g3 = dev(70, 60);
        // Handle 1 is the start and 3 the middle point, each hit within t8.
        EXPECT_EQ(c->gradientHandleAt(g1.x() + t8, g1.y()), 1);
        EXPECT_EQ(c->gradientHandleAt(g1.x() + t8 + 1, g1.y() - t8 - 1), 0);
        EXPECT_EQ(c->gradientHandleAt(g3.x(), g3.y() + t8), 3);
        // The reference point (20, 24) and the start (20, 20) are both within reach of a point 2
        // below the start. With the intelligent brush the reference point, handle 4, wins.
        c->layerBrush->intelligent = true; // the reference point comes first
        EXPECT_EQ(c->gradientHandleAt(g1.x(), g1.y() + 2), 4);
        workspace.reset();
    }
}

// The start hint: its box, dark text on light shades and light text on dark.
TEST_F(CanvasTest, StartHint)
{
    EXPECT_EQ(mainImageArea::startHintText(),
              QStringLiteral("To begin, drag and drop image files here, or click to open photo load dialog"));
    makeProject();
    for (int index : {2, 6}) {
        SCOPED_TRACE(index);
        // Two background settings are tried, one for each branch of the text colour check below.
        options->misc.backgroundColor = index;
        mainWorkspace* ws = makeWorkspace(400, 300);
        mainImageArea* c = ws->canvas;
        ASSERT_TRUE(c->emptyHint);
        ws->redraw();
        // The second background shade picks the text colour. At 128 or above the darkest pixel in
        // the box must be more than 10 below the background; otherwise the brightest pixel must be
        // more than 10 above.
        const int second = c->backgroundShades[1];
        // Darkest and brightest pixel inside the box versus the background.
        int lo = 255, hi = 0;
        // The scanned box is 330 x 90 around the centre (200, 150): x from 35 to 364, y from 105
        // to 194.
        for (int y = 150 - 45; y < 150 + 45; ++y) {
            for (int x = 200 - 165; x < 200 + 165; ++x) {
                lo = std::min<int>(lo, pixelAt(c, x, y)[1]);
                hi = std::max<int>(hi, pixelAt(c, x, y)[1]);
            }
        }
        // (5, 5) serves as the background reference. After the loop, a pixel at x = 28, just left
        // of the scanned span, is checked to have its fourth byte at 254.
        const int outside = pixelAt(c, 5, 5)[1];
        if (second >= 128)
            EXPECT_LT(lo, std::min(outside, int(c->backgroundShades[0])) - 10) << "dark text";
        else
            EXPECT_GT(hi, std::max(outside, int(c->backgroundShades[0])) + 10) << "light text";
        // Outside the box the view is untouched.
        EXPECT_EQ(pixelAt(c, 200 - 172, 150)[3], 254);
        workspace.reset();
    }
}

// The brushes the canvas owns: the mask brush's 32 styles (four sizes in
// eight groups, the last four groups square) starting at style 2, and the
// healing brush's defaults; no gradient at first.
TEST_F(CanvasTest, BrushStylesAndDefaults)
{
    for (double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        makeProject();
        mainImageArea* c = makeCanvas(100, 80, ratio);
        const maskBrush* m = c->layerBrush;
        // Style i takes its size from sizes[i % 4] scaled by the ratio, with group g = i / 4,
        // hardness 0.8 - 0.2 (g % 4), falloff 0.06 (g % 4 + 1), and square shape when g ≥ 4. Style
        // 13, for example, is 40 * ratio with hardness 0.2, falloff 0.24, and round.
        ASSERT_EQ(m->styles.size(), 32);
        const int sizes[4] = {56, 40, 22, 8};
        for (int i = 0; i < 32; ++i) {
            const int g = i / 4;
            EXPECT_EQ(m->styles[i].size, int(sizes[i % 4] * ratio));
            EXPECT_DOUBLE_EQ(m->styles[i].hardness, 0.8 - 0.2 * (g % 4));
            EXPECT_DOUBLE_EQ(m->styles[i].falloff, 0.06 * ((g % 4) + 1));
            EXPECT_EQ(m->styles[i].square, g >= 4);
        }
        // The current style's size matches sizes[2] = 22, the entry for style 2.
        EXPECT_EQ(m->style.size, int(22 * ratio));
        EXPECT_EQ(m->paintKind, 1);
        EXPECT_EQ(m->intelligentExponent, 6);
        // The clone brush size is 50 at both ratios, and its source (-1, -1) is outside any image.
        EXPECT_EQ(c->cloneBrush->size, 50);
        EXPECT_EQ(c->cloneBrush->source, QPoint(-1, -1));
        EXPECT_EQ(c->gradientMidPos, -1.0);
        EXPECT_FALSE(c->applyGradientButton->isVisible());
        EXPECT_FALSE(c->layerBrush->brushCursor.pixmap().isNull());
    }
}

// A guide drag over a rectangle without width leaves the guides.
TEST_F(CanvasTest, GuideDragOverCollapsedRectangle)
{
    mainImageArea* c = imageInView();
    c->cropMode = true;
    c->guidelinesShown = true;
    // With left and right both at 60 the rectangle has no width, and the guide point (60, 30 + 90
    // / 3 = 60) lies on it. The drag from there leaves both guide fractions at one third, the y
    // fraction included, even though the height is 90.
    c->cropRectangle = cropRect{60, 60, 30, 120, 0, 90};
    const QPoint guide = at(60, 60);
    drag(c, guide, at(90, 100));
    EXPECT_DOUBLE_EQ(c->guideX, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(c->guideY, 1.0 / 3.0);
}
