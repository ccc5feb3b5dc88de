// The manual alignment views: rendering of the photo views and the preview
// from test pyramids and tables, the overlays, and the mouse and keyboard.
#include "align/ui/manualalign_fixture.h"

#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include <lcms2.h>

#include "widgets/zoomwidget.h"

using namespace manualtest;

namespace {

int red(QRgb c) { return qRed(c); }

// Fixture for the manual alignment workspace tests. SetUp fixes a few options and fills two 16-bit
// lookup tables. view() builds a shown workspace wired to those tables. keep() stores pyramids so
// TearDown can free them after the test body has released its views.
class ManualView : public AlignFixture {
protected:
    void SetUp() override
    {
        AlignFixture::SetUp();
        // Anti-aliasing is turned off and the core count is fixed, so renders stay the same from
        // run to run and the tests can compare pixels exactly.
        options->performanceLiveAntiAliasing = false;
        options->performanceCoreCount = 3;
        // The checker and fill tests read manualBackgroundColors[2], and the cycling test starts
        // from this index, so both depend on it being 2.
        options->misc.backgroundColor = 2;
        // Maps every 16-bit sample to itself, so a rendered channel is just the sample shifted
        // right by 8.
        identity.resize(65536);
        for (int i = 0; i < 65536; ++i)
            identity[size_t(i)] = i;
        // Maps i to 1000 + 3i/4 with integer truncation, so 0 gives 1000 and 65535 gives 1000 +
        // 49151 = 50151. Every result stays within 16 bits and cannot be mistaken for an
        // identity-mapped value.
        shifted.resize(65536);
        for (int i = 0; i < 65536; ++i)
            shifted[size_t(i)] = 1000 + i * 3 / 4;
    }
    void TearDown() override
    {
        // Frees every pyramid handed to keep(). The views made in the test body are already gone
        // when this runs.
        for (pyramid_t& p : pyramids)
            freePyramid(&p);
        AlignFixture::TearDown();
    }

    // Every view gets the identity table for the base photo. The preview gets the shifted table
    // for the photo to align, so each channel shows which photo it came from. The view is resized,
    // shown and settled before it is returned, so its buffers exist when a test reads them.
    std::unique_ptr<manualAlignmentWorkspace> view(int kind, int w = 220, int h = 170)
    {
        auto v = std::make_unique<manualAlignmentWorkspace>(project.get(), kind);
        for (int c = 0; c < 3; ++c) {
            // The tables are raw pointers into the fixture's vectors, which live as long as the
            // fixture and so outlive every view.
            v->area->baseTables[c] = identity.data();
            v->area->photoTables[c] = kind == manualViewPreview ? shifted.data() : identity.data();
        }
        // Hues 0, 90, 180 and 270 give the four pins clearly different colours; PinsAndOverlays
        // looks for pin 0's pure red.
        for (int k = 0; k < 4; ++k)
            v->area->pinColors[k] = QColor::fromHsv(90 * k, 255, 255);
        v->resize(w, h);
        v->show();
        settle();
        return v;
    }

    // The pyramids are stored in a deque because push_back on a deque leaves references to earlier
    // elements valid. Tests hold the returned reference while they keep more pyramids.
    template <typename T>
    pyramid_t& keep(pyramid_t p)
    {
        pyramids.push_back(p);
        return pyramids.back();
    }

    // Visits every canvas pixel showing a point of the w x h photo.
    void forPhotoPixels(manualAlignmentArea* a, int w, int h, const std::function<void(int, int, int, int)>& f)
    {
        double ox, oy;
        a->photoOrigin(&ox, &oy);
        for (int py = 0; py < a->bufferSize[1]; ++py)
            for (int px = 0; px < a->bufferSize[0]; ++px) {
                // Inverts px = ox + x * scale. For example, at scale 2 with ox = 10, buffer column
                // 15 gives xs = 2.5, which the callback receives as photo column 2.
                const double xs = (px - ox) / a->scale, ys = (py - oy) / a->scale;
                if (xs >= 0 && ys >= 0 && xs < w && ys < h)
                    f(px, py, int(xs), int(ys));
            }
    }

    std::vector<int> identity;
    std::vector<int> shifted;
    // Owned here rather than by the views, so they are freed only in TearDown.
    std::deque<pyramid_t> pyramids;
};

// Linear ramps that stay inside 16 bits on the test's 64 x 48 photos. For example, sampleA(63, 47,
// 2) = 43600, and sampleB reaches its minimum of 3300 at (63, 47, 0).
double sampleA(int x, int y, int c) { return 1000 + 300 * x + 500 * y + 100 * c; }
double sampleB(int x, int y, int c) { return 30000 - 200 * x - 300 * y + 50 * c; }

} // namespace

TEST_F(ManualView, PreviewModesAndCropTint)
{
    makeProject();
    const int w = 64, h = 48;
    pyramid_t& a = keep<uint16_t>(makePyramid<uint16_t>(w, h, 1, pyramidTypeU16, [](int, int x, int y, int c) {
        return sampleA(x, y, c);
    }));
    pyramid_t& b = keep<uint16_t>(makePyramid<uint16_t>(w, h, 1, pyramidTypeU16, [](int, int x, int y, int c) {
        return sampleB(x, y, c);
    }));
    auto v = view(manualViewPreview);
    manualAlignmentArea* area = v->area;
    v->setImages(a, b);
    // Transform type 0 with c = 3 and f = 2 is treated by the test as a pure shift: canvas pixel
    // (x, y) shows photo B at (x + 3, y + 2).
    area->transformType = 0;
    area->levelTransforms[0].c = 3;
    area->levelTransforms[0].f = 2;
    // The crop box covers the whole photo, so no pixel is tinted while the modes are checked.
    const int full[4] = { 0, 0, w - 1, h - 1 };
    std::copy(full, full + 4, area->cropBox);
    v->redraw(true);
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        area->previewMode = mode;
        v->refresh();
        int wrong = 0, outsideB = 0;
        forPhotoPixels(area, w, h, [&](int px, int py, int x, int y) {
            // Near the right and bottom edges the shifted point leaves B. For example, x = 61
            // gives 64, which is not below 64, so B counts as sample 0. Through the shifted table
            // that becomes 1000.
            const bool inB = x + 3 < w && y + 2 < h;
            outsideB += inB ? 0 : 1;
            const QRgb got = renderedAt(area, px, py);
            const int gotC[3] = { qRed(got), qGreen(got), qBlue(got) };
            for (int c = 0; c < 3; ++c) {
                const int ta = identity[size_t(sampleA(x, y, c))];
                // The expected value goes through the same tables view() installed: identity for
                // A, shifted for B.
                const int tb = shifted[size_t(inB ? sampleB(x + 3, y + 2, c) : 0)];
                // Mode 0 averages the two photos (>> 9 is the halving plus the 8-bit shift), mode
                // 1 takes their absolute difference, mode 2 shows B alone and mode 3 shows A
                // alone. At (0, 0) in channel 0: ta = 1000 and tb = 1000 + 28800 * 3 / 4 = 22600,
                // which gives 46, 84, 88 and 3 for the four modes.
                const int want = mode == 0 ? (ta + tb) >> 9 : mode == 1 ? std::abs(ta - tb) >> 8 : mode == 2 ? tb >> 8 : ta >> 8;
                wrong += gotC[c] != want;
            }
        });
        EXPECT_EQ(wrong, 0);
        // Makes sure the fallback for pixels outside B was actually exercised.
        EXPECT_GT(outsideB, 0);
    }

    // Outside the crop box reddish; one pixel past the right and bottom edge not yet.
    const int box[4] = { 10, 8, 40, 30 };
    std::copy(box, box + 4, area->cropBox);
    area->previewMode = 3;
    v->refresh();
    int wrong = 0, tinted = 0;
    forPhotoPixels(area, w, h, [&](int px, int py, int x, int y) {
        // The right and bottom bounds are compared against x - 1 and y - 1, so column 41 and row
        // 31 still count as inside a box ending at 40 and 30. The check at (41, 20) below pins
        // that down.
        const bool inside = box[0] <= x && x - 1 <= box[2] && box[1] <= y && y - 1 <= box[3];
        const QRgb got = renderedAt(area, px, py);
        int r = int(sampleA(x, y, 0)) >> 8, g = int(sampleA(x, y, 1)) >> 8, bl = int(sampleA(x, y, 2)) >> 8;
        if (!inside) {
            // The tint pushes red into the upper half and halves green and blue. At (0, 0), red 3
            // becomes 131 and green and blue 4 become 2.
            r = std::min(r, 127) + 128;
            g >>= 1;
            bl >>= 1;
            ++tinted;
        }
        wrong += got != qRgb(r, g, bl);
        // One pixel past the box's right edge, the pixel must still be untinted.
        if (x == 41 && y == 20) {
            EXPECT_EQ(got, qRgb(int(sampleA(x, y, 0)) >> 8, int(sampleA(x, y, 1)) >> 8, int(sampleA(x, y, 2)) >> 8));
        }
    });
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(tinted, 0);
}

TEST_F(ManualView, CheckerFillAndMonitorTransform)
{
    processingProject* p = makeProject();
    const int w = 64, h = 48;
    pyramid_t& a = keep<uint16_t>(makePyramid<uint16_t>(w, h, 1, pyramidTypeU16, [](int, int x, int y, int c) {
        return 20000 + 400 * x + 100 * y + 3000 * c;
    }));
    auto v = view(manualViewBase);
    manualAlignmentArea* area = v->area;
    // The entry packs three grey levels into its low three bytes: the two checker squares and the
    // fill shown when the photo is hidden.
    const int entry = manualBackgroundColors[2];
    const QRgb first = qRgb(entry & 0xFF, entry & 0xFF, entry & 0xFF);
    const QRgb second = qRgb(entry >> 8 & 0xFF, entry >> 8 & 0xFF, entry >> 8 & 0xFF);
    const QRgb fill = qRgb(entry >> 16 & 0xFF, entry >> 16 & 0xFF, entry >> 16 & 0xFF);
    // Cells are 16 pixels square, and the parity of the two cell indices picks the grey. For
    // example, (20, 5) is in cell (1, 0), which gives parity 1 and so the first grey.
    auto checker = [&](int px, int py) { return ((px >> 4) ^ (py >> 4)) & 1 ? first : second; };

    // Cleared: all checkerboard.
    v->clearImages();
    int wrong = 0;
    for (int py = 0; py < area->bufferSize[1]; ++py)
        for (int px = 0; px < area->bufferSize[0]; ++px)
            wrong += renderedAt(area, px, py) != checker(px, py);
    EXPECT_EQ(wrong, 0);

    // Through a monitor profile with a linear tone curve only the photo changes.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = { linear, linear, linear };
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = { { 0.64, 0.33, 1 }, { 0.30, 0.60, 1 }, { 0.15, 0.06, 1 } };
    cmsHPROFILE monitor = cmsCreateRGBProfile(&white, &primaries, curves);
    // The transform converts sRGB to a profile with the same kind of primaries but linear curves,
    // so most photo colours must change. Little CMS lets the profiles and curve be released once
    // the transform exists.
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGRA_8, monitor, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    cmsFreeToneCurve(linear);
    cmsCloseProfile(srgb);
    cmsCloseProfile(monitor);
    ASSERT_NE(t, nullptr);

    v->setImage(a);
    v->redraw(true);
    // A copy of the render without colour management, used as the base for the expected result.
    const QImage plain = area->renderBuffer->copy();
    p->colorManagementActive = true;
    p->sameProfiles = false;
    p->toMonitorBGRA8 = t;
    v->redraw(true);
    QImage converted = plain.copy();
    int photoPixels = 0, changed = 0;
    wrong = 0;
    for (int py = 0; py < plain.height(); ++py) {
        uint32_t* row = reinterpret_cast<uint32_t*>(converted.scanLine(py));
        for (int px = 0; px < plain.width(); ++px) {
            double x, y;
            // screenToImage takes logical coordinates, so device pixels are divided by the pixel
            // ratio.
            area->screenToImage(px / area->pixelRatio(), py / area->pixelRatio(), &x, &y);
            if (x >= 0 && y >= 0 && x < w && y < h) {
                // Each photo pixel of the copy is converted in place with the same transform, one
                // pixel at a time.
                cmsDoTransform(t, row + px, row + px, 1);
                ++photoPixels;
            } else {
                // Everything outside the photo must be the checkerboard, and it must not be
                // converted.
                wrong += plain.pixel(px, py) != checker(px, py);
            }
        }
    }
    for (int py = 0; py < plain.height(); ++py)
        for (int px = 0; px < plain.width(); ++px) {
            // Alpha is forced to opaque on both sides, so only the colour channels are compared.
            wrong += (area->renderBuffer->pixel(px, py) | 0xFF000000u) != (converted.pixel(px, py) | 0xFF000000u);
            changed += area->renderBuffer->pixel(px, py) != plain.pixel(px, py);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(photoPixels, 1000);
    // Requires that the conversion really altered most of the photo; otherwise the equality above
    // would prove little.
    EXPECT_GT(changed, photoPixels / 2);

    // Not shown: the fill grey, never converted.
    v->redraw(false);
    wrong = 0;
    forPhotoPixels(area, w, h, [&](int px, int py, int, int) { wrong += renderedAt(area, px, py) != fill; });
    EXPECT_EQ(wrong, 0);
    // The project's transform pointer is cleared before the transform is deleted, so the project
    // never holds a freed handle.
    p->toMonitorBGRA8 = nullptr;
    p->colorManagementActive = false;
    cmsDeleteTransform(t);
}

TEST_F(ManualView, LevelsAndSampleTypes)
{
    makeProject();
    const int w = 256, h = 200;
    auto v = view(manualViewBase);
    manualAlignmentArea* area = v->area;
    // Reads the red channel at the photo's centre. imageToScreen returns logical coordinates,
    // which are scaled to device pixels for the buffer.
    auto centreValue = [&]() {
        double X, Y;
        area->imageToScreen(w / 2.0, h / 2.0, &X, &Y);
        return red(renderedAt(area, int(X * area->pixelRatio()), int(Y * area->pixelRatio())));
    };
    // Level k holds (k + 1) * 10000 everywhere.
    pyramid_t& levels = keep<uint16_t>(
        makePyramid<uint16_t>(w, h, 3, pyramidTypeU16, [](int k, int, int, int) { return (k + 1) * 10000; }));
    v->setImage(levels);
    v->redraw(true);
    struct case_t {
        double scale;
        bool level1Ready;
        int level;
    };
    // Each case gives a scale, whether level 1 is up to date, and the level whose value should
    // appear. At 0.3, level 1 is used only if it is up to date. The change from level 1 to level 0
    // lies between 0.5 and 0.51, and 0.2 reaches level 2. Level 1 shows 20000 >> 8 = 78.
    for (const case_t& c : { case_t{ 0.3, true, 1 }, case_t{ 0.3, false, 0 }, case_t{ 0.5, true, 1 },
                             case_t{ 0.51, true, 0 }, case_t{ 1.0, true, 0 }, case_t{ 0.2, true, 2 } }) {
        // The flag is set both on the test's pyramid and on the area's imageA, because the render
        // reads the area's own record.
        levels.levels[1].upToDate = c.level1Ready;
        area->imageA.levels[1].upToDate = c.level1Ready;
        v->setScale(c.scale);
        EXPECT_EQ(centreValue(), ((c.level + 1) * 10000) >> 8) << c.scale << " " << c.level1Ready;
    }
    v->setScale(1.0);

    // 8-bit samples count 256 times, float ones 131070 times; beyond the scale 65535.
    struct type_t {
        int type;
        double value;
        int shown;
    };
    // 0.3 * 131070 = 39321, which shows as 153. 0.6 goes past 65535 and shows 255. The test
    // expects negative float and signed samples to show 255 as well. A signed 12800 counts once,
    // giving 12800 >> 8 = 50.
    for (const type_t& t : { type_t{ pyramidTypeU8, 200, 200 }, type_t{ pyramidTypeF32, 0.3, 153 },
                             type_t{ pyramidTypeF32, 0.6, 255 }, type_t{ pyramidTypeF32, -0.1, 255 },
                             type_t{ pyramidTypeS16, -5, 255 }, type_t{ pyramidTypeS16, 12800, 50 } }) {
        SCOPED_TRACE(t.type);
        const double value = t.value;
        auto f = [value](int, int, int, int) { return value; };
        pyramid_t& p = t.type == pyramidTypeU8    ? keep<uint8_t>(makePyramid<uint8_t>(w, h, 1, t.type, f))
                       : t.type == pyramidTypeF32 ? keep<float>(makePyramid<float>(w, h, 1, t.type, f))
                                                  : keep<int16_t>(makePyramid<int16_t>(w, h, 1, t.type, f));
        v->setImage(p);
        // The photo is constant, so the plain render and the smooth render must give the same
        // value.
        for (const bool smooth : { false, true }) {
            v->redraw(true);
            if (smooth)
                area->render(false, true);
            EXPECT_EQ(centreValue(), t.shown) << "smooth " << smooth;
        }
    }
}

TEST_F(ManualView, PinsAndOverlays)
{
    makeProject();
    const int w = 180, h = 140;
    pyramid_t& bright = keep<uint16_t>(
        makePyramid<uint16_t>(w, h, 1, pyramidTypeU16, [](int, int, int, int) { return 50000; }));
    auto v = view(manualViewBase, 260, 220);
    manualAlignmentArea* area = v->area;
    v->setImage(bright);
    area->pins[0] = QPointF(60, 70);
    area->pins[1] = QPointF(150, 30);
    area->pins[2] = QPointF(20, 120);
    area->pins[3] = QPointF(150, 120);
    v->redraw(true);
    const QPointF p0 = screenOf(area, 60, 70);
    const int X = int(p0.x()), Y = int(p0.y());
    // A tolerance of 40 per channel allows for blending at the edges of the mark.
    auto isPinColour = [&](int x, int y) {
        const QColor c = QColor(area->displayBuffer->pixel(x, y));
        const QColor want = area->pinColors[0];
        return std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40
               && std::abs(c.blue() - want.blue()) < 40;
    };
    // Without hover, pin 0's mark reaches 15 pixels from the centre but not 19. The hovered mark,
    // checked next, reaches 19 and no longer covers 15.
    EXPECT_TRUE(isPinColour(X + 15, Y));
    EXPECT_TRUE(isPinColour(X, Y - 15));
    EXPECT_FALSE(isPinColour(X + 19, Y));
    // hoverPin is reset after the check so the overlay tests that follow start from an unhovered
    // pin.
    area->hoverPin = 0;
    area->render(false, false);
    EXPECT_TRUE(isPinColour(X + 19, Y));
    EXPECT_FALSE(isPinColour(X + 15, Y));
    area->hoverPin = -1;

    // The keyboard box at the top left, the label at the top centre.
    area->render(false, false);
    // Overlays are drawn only into displayBuffer on top of renderBuffer, so with nothing active
    // the corner pixel matches.
    EXPECT_EQ(area->displayBuffer->pixel(8, 8), area->renderBuffer->pixel(8, 8));
    area->keyboardPin = 0;
    area->histogramMatched = true;
    area->render(false, false);
    // The keyboard box darkens the top-left corner, and the label is drawn at the top centre when
    // histogramMatched is set.
    EXPECT_LT(qRed(area->displayBuffer->pixel(8, 8)), qRed(area->renderBuffer->pixel(8, 8)));
    const int cx = area->bufferSize[0] / 2;
    // Row 9 at the horizontal centre lies inside the label.
    EXPECT_NE(area->displayBuffer->pixel(cx, 9), area->renderBuffer->pixel(cx, 9));
    EXPECT_TRUE(isPinColour(X + 19, Y));
    area->keyboardPin = -1;

    // The preview shows none of it.
    auto preview = view(manualViewPreview, 260, 220);
    manualAlignmentArea* pa = preview->area;
    preview->setImages(bright, bright);
    for (int k = 0; k < 4; ++k)
        pa->pins[k] = area->pins[k];
    pa->keyboardPin = 0;
    pa->hoverPin = 1;
    pa->histogramMatched = true;
    preview->redraw(true);
    // The preview draws no pins, keyboard box or label, even with all of them switched on.
    EXPECT_EQ(*pa->displayBuffer, *pa->renderBuffer);
}

TEST_F(ManualView, PinHitDragAndKeyboard)
{
    makeProject();
    const int w = 300, h = 200;
    pyramid_t& img = keep<uint16_t>(makePyramid<uint16_t>(w, h, 3, pyramidTypeU16, [](int, int x, int y, int) {
        return 100 * x + 50 * y;
    }));
    auto v = view(manualViewBase, 320, 260);
    manualAlignmentArea* area = v->area;
    v->setImage(img);
    // Pin 0 at (100.7, 80.2) names pixel (100, 80). The hit square below is centred on that pixel,
    // not on the fractional position.
    area->pins[0] = QPointF(100.7, 80.2);
    area->pins[1] = QPointF(104, 80);
    area->pins[2] = QPointF(250, 150);
    area->pins[3] = QPointF(20, 190);
    v->redraw(true);

    // A 29 x 29 square at every zoom; where two overlap the lower index wins.
    for (const double s : { 0.25, 1.0, 4.0 }) {
        v->setScale(s);
        double ox, oy;
        area->photoOrigin(&ox, &oy);
        // The pixel's left edge at this scale, plus half a device pixel, is converted to a logical
        // widget coordinate. At scale 4 that is 400.5 device pixels past the origin.
        const int px = int((100 * s + 0.5 + ox) / area->pixelRatio());
        const int py = int((80 * s + 0.5 + oy) / area->pixelRatio());
        EXPECT_EQ(area->pinAt(px, py), 0) << s;
        // Offsets of 14 hit and offsets of 15 miss in every direction, which gives the 29 x 29
        // logical square at every scale.
        EXPECT_EQ(area->pinAt(px - 14, py + 14), 0) << s;
        EXPECT_EQ(area->pinAt(px - 15, py), -1) << s;
        EXPECT_EQ(area->pinAt(px, py - 15), -1) << s;
        // Pin 1 lies 4 image pixels to the right: their squares overlap below 4x.
        EXPECT_EQ(area->pinAt(px + 14, py - 14), 0) << s;
        // Just past pin 0's square, pin 1's square is still hit, because pin 1 is at least 4
        // logical pixels to the right at these scales.
        EXPECT_EQ(area->pinAt(px + 15, py), 1) << s;
    }
    v->setScale(1.0);

    // Dragging past the edges stops at the first and last pixel.
    QSignalSpy moved(v.get(), &manualAlignmentWorkspace::pinMoved);
    press(area, screenOf(area, 250, 150));
    EXPECT_EQ(area->dragPin, 2);
    // Positions far outside the photo are clamped to 0 and to w - 1 and h - 1, so a pin can never
    // leave the photo.
    moveTo(area, QPointF(-500, -500));
    EXPECT_EQ(area->pins[2], QPointF(0, 0));
    moveTo(area, QPointF(5000, 5000));
    EXPECT_EQ(area->pins[2], QPointF(w - 1, h - 1));
    release(area, QPointF(5000, 5000));
    EXPECT_EQ(area->dragPin, -1);
    // Each of the two moves emits pinMoved with the pin index first and the new position second.
    // The press and the release add none.
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved.at(0).at(0).toInt(), 2);
    EXPECT_EQ(moved.at(1).at(1).toPointF(), QPointF(w - 1, h - 1));

    // Keyboard mode: a right double click on a pin; arrows move one device
    // pixel, ten with Shift; other keys do nothing.
    v->setScale(2.0);
    const QPointF start = area->pins[3];
    doubleClick(area, screenOf(area, start.x(), start.y()), Qt::RightButton);
    ASSERT_EQ(area->keyboardPin, 3);
    EXPECT_EQ(QWidget::keyboardGrabber(), area);
    EXPECT_EQ(QWidget::mouseGrabber(), area);
    key(area, Qt::Key_Right);
    key(area, Qt::Key_Down, Qt::ShiftModifier);
    key(area, Qt::Key_A);
    // At scale 2 one device pixel is half an image pixel, so Right moves 0.5 and Shift+Down moves
    // 10 device pixels, which is 5 image pixels. Key A changes nothing.
    EXPECT_EQ(area->pins[3], start + QPointF(0.5, 5.0));
    key(area, Qt::Key_Down, Qt::ShiftModifier);
    // The pin starts at y = 190 and a first Shift+Down gives 195. A second would give 200, so it
    // is clamped to h - 1 = 199.
    EXPECT_EQ(area->pins[3].y(), h - 1);
    // Each of the four keys must leave keyboard mode and release both the keyboard grab and the
    // mouse grab.
    for (const int leave : { int(Qt::Key_Escape), int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Space) }) {
        doubleClick(area, screenOf(area, area->pins[3].x(), area->pins[3].y()), Qt::RightButton);
        ASSERT_EQ(area->keyboardPin, 3) << leave;
        key(area, leave);
        EXPECT_EQ(area->keyboardPin, -1) << leave;
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr) << leave;
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr) << leave;
    }
    // A right double click off the pins leaves it too.
    doubleClick(area, screenOf(area, area->pins[3].x(), area->pins[3].y()), Qt::RightButton);
    // Widget point (3, 3) is far from every pin at this scale.
    doubleClick(area, QPointF(3, 3), Qt::RightButton);
    EXPECT_EQ(area->keyboardPin, -1);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST_F(ManualView, CentrePinPansAndLinkedViews)
{
    makeProject();
    const int w = 400, h = 300;
    pyramid_t& img = keep<uint16_t>(makePyramid<uint16_t>(w, h, 3, pyramidTypeU16, [](int, int x, int y, int c) {
        return c == 0 ? x * 160 : c == 1 ? y * 200 : 0;
    }));
    auto base = view(manualViewBase, 240, 200);
    auto photo = view(manualViewPhoto, 240, 200);
    // Each view is linked to the other's no-emit setter, so a pan is mirrored once and does not
    // bounce back. That is why photoSet stays at 0 below.
    QObject::connect(base.get(), &manualAlignmentWorkspace::scrollBarsSet, photo.get(),
                     &manualAlignmentWorkspace::setScrollBarsNoEmit);
    QObject::connect(photo.get(), &manualAlignmentWorkspace::scrollBarsSet, base.get(),
                     &manualAlignmentWorkspace::setScrollBarsNoEmit);
    // One zoom widget drives both views, so they always share the same scale.
    zoomWidget zoom(QString(), false);
    for (manualAlignmentWorkspace* v : { base.get(), photo.get() }) {
        v->zoom = &zoom;
        QObject::connect(&zoom, &zoomWidget::zoomChanged, v, &manualAlignmentWorkspace::setScale);
        v->setImage(img);
        for (int k = 0; k < 4; ++k)
            v->area->pins[k] = QPointF(50 + 80 * k, 40 + 50 * k);
        v->redraw(true);
    }
    manualAlignmentArea* a = base->area;

    // Panning one view pans the other by the same offsets, once.
    zoom.set200();
    ASSERT_DOUBLE_EQ(a->scale, 2.0);
    QSignalSpy baseSet(base.get(), &manualAlignmentWorkspace::scrollBarsSet);
    QSignalSpy photoSet(photo.get(), &manualAlignmentWorkspace::scrollBarsSet);
    const int sx = base->hScrollBar->value(), sy = base->vScrollBar->value();
    // A right-button drag of (-30, -20) logical pixels moves both scroll bars by +30 and +20.
    press(a, QPointF(120, 100), Qt::RightButton);
    moveTo(a, QPointF(90, 80), Qt::RightButton);
    release(a, QPointF(90, 80), Qt::RightButton);
    EXPECT_EQ(base->hScrollBar->value(), sx + 30);
    EXPECT_EQ(base->vScrollBar->value(), sy + 20);
    EXPECT_EQ(photo->hScrollBar->value(), sx + 30);
    EXPECT_EQ(photo->vScrollBar->value(), sy + 20);
    EXPECT_EQ(photo->area->scroll[0], sx + 30);
    // Only the view being panned emits scrollBarsSet, and it does so once for the whole drag.
    EXPECT_EQ(baseSet.count(), 1);
    EXPECT_EQ(photoSet.count(), 0);

    // Double clicks toggle between the fit zoom and 100 % in both views,
    // keeping the clicked point under the mouse.
    zoom.setFitScale(base->fitScale());
    zoom.setFit();
    const double fit = a->scale;
    ASSERT_LT(fit, 1.0);
    // The mouse is moved first so the view knows the hover point that the double click then keeps
    // in place.
    const QPointF click = screenOf(a, 300, 200);
    moveTo(a, click, Qt::NoButton);
    doubleClick(a, click);
    EXPECT_DOUBLE_EQ(a->scale, 1.0);
    EXPECT_DOUBLE_EQ(photo->area->scale, 1.0);
    // The same image point must stay within 2 pixels of the click after the zoom.
    const QPointF after = screenOf(a, 300, 200);
    EXPECT_NEAR(after.x(), click.x(), 2.0);
    EXPECT_NEAR(after.y(), click.y(), 2.0);
    EXPECT_EQ(photo->hScrollBar->value(), base->hScrollBar->value());
    EXPECT_EQ(photo->vScrollBar->value(), base->vScrollBar->value());
    doubleClick(a, click);
    EXPECT_DOUBLE_EQ(a->scale, fit);
    EXPECT_DOUBLE_EQ(photo->area->scale, fit);

    // Centred on a pin: no scrolling, no panning; a dragged centre pin takes
    // the view with it when released.
    zoom.set200();
    // With a centre pin set, the scroll bars are disabled and a right-button drag emits no
    // offsetsChanged.
    base->setCenterPin(1);
    EXPECT_FALSE(base->hScrollBar->isEnabled());
    EXPECT_FALSE(base->vScrollBar->isEnabled());
    QSignalSpy offsets(a, &manualAlignmentArea::offsetsChanged);
    press(a, QPointF(20, 20), Qt::RightButton);
    moveTo(a, QPointF(60, 70), Qt::RightButton);
    release(a, QPointF(60, 70), Qt::RightButton);
    EXPECT_EQ(offsets.count(), 0);
    const QPointF pinAt = screenOf(a, a->pins[1].x(), a->pins[1].y());
    // Dragging the centre pin by (30, -20) logical pixels at scale 2 moves it by (15, -10) image
    // pixels. On release the view centre follows it to (145, 80).
    press(a, pinAt);
    moveTo(a, pinAt + QPointF(30, -20));
    release(a, pinAt + QPointF(30, -20));
    EXPECT_EQ(a->centre[0], a->pins[1].x());
    EXPECT_EQ(a->centre[1], a->pins[1].y());
    // A tolerance of 0.51 allows for the pin landing on a half-pixel step.
    EXPECT_NEAR(a->pins[1].x(), 130 + 15, 0.51);
    EXPECT_NEAR(a->pins[1].y(), 90 - 10, 0.51);
    base->setCenterPin(-1);
    EXPECT_TRUE(base->hScrollBar->isEnabled());
}

// The pin is drawn on the pixel it names, also with a centre between pixels.
TEST_F(ManualView, PinMarkLiesOnItsPixel)
{
    makeProject();
    const int w = 120, h = 90;
    pyramid_t& img = keep<uint16_t>(makePyramid<uint16_t>(w, h, 1, pyramidTypeU16, [](int, int x, int y, int c) {
        // Red is 2x and green is 2y after the 8-bit shift, so a rendered colour identifies its
        // photo pixel.
        return c == 0 ? x * 512 : c == 1 ? y * 512 : 0;
    }));
    auto v = view(manualViewBase, 260, 200);
    manualAlignmentArea* a = v->area;
    v->setImage(img);
    // The pin lies three quarters of the way into pixel (40, 30). At scale 4 with the view centred
    // on it, the test expects the mark over pixel (41, 31).
    a->pins[0] = QPointF(40.75, 30.75);
    v->redraw(true);
    v->setScale(4.0);
    v->setCenterPin(0);
    const QPointF mark = screenOf(a, a->pins[0].x(), a->pins[0].y());
    const QRgb under = renderedAt(a, int(mark.x() * a->pixelRatio()), int(mark.y() * a->pixelRatio()));
    int x, y;
    // This overload takes integer coordinates and reports in its return value whether the point
    // lies on the photo.
    ASSERT_TRUE(a->screenToImage(int(mark.x()), int(mark.y()), &x, &y));
    // Red 82 and green 62 confirm that the pixel under the mark is (41, 31).
    EXPECT_EQ(qRed(under), (x * 512) >> 8);
    EXPECT_EQ(qGreen(under), (y * 512) >> 8);
    EXPECT_EQ(x, 41);
    EXPECT_EQ(y, 31);
}

TEST_F(ManualView, BackgroundCyclesThroughEight)
{
    makeProject();
    auto v = view(manualViewPhoto);
    auto other = view(manualViewBase);
    const int start = options->misc.backgroundColor;
    // The area's three background greys, read as one colour for comparison.
    auto greys = [](manualAlignmentWorkspace* w) {
        return QColor(w->area->backgroundGreys[0], w->area->backgroundGreys[1], w->area->backgroundGreys[2]);
    };
    const QColor g0 = greys(v.get());
    std::vector<int> seen;
    for (int i = 0; i < 8; ++i) {
        v->backgroundButton->click();
        seen.push_back(options->misc.backgroundColor);
    }
    // Eight clicks return to the starting index and the starting greys.
    EXPECT_EQ(options->misc.backgroundColor, start);
    EXPECT_EQ(greys(v.get()), g0);
    std::sort(seen.begin(), seen.end());
    // All eight indices seen are different, so the cycle has eight members.
    EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), 8);
    // The index is shared: the other view takes it at its next paint.
    v->backgroundButton->click();
    other->repaint();
    EXPECT_EQ(greys(other.get()), greys(v.get()));
    EXPECT_NE(greys(v.get()), g0);
}

// Smooth renders follow the bilinear weights exactly: the base photo's sum
// truncated after each addition, the photo to align's once, at a zoom
// between pixels and through a rotation.
TEST_F(ManualView, SmoothSamplesFollowTheWeights)
{
    makeProject();
    const int w = 90, h = 70;
    // Coprime multipliers taken modulo 60000 make neighbouring samples differ irregularly, so a
    // wrong weight shows up.
    auto valueA = [](int, int x, int y, int c) { return double((x * 977 + y * 1303 + c * 4001) % 60000); };
    auto valueB = [](int, int x, int y, int c) { return double((x * 1811 + y * 733 + c * 2999) % 60000); };
    pyramid_t& a = keep<uint16_t>(makePyramid<uint16_t>(w, h, 1, pyramidTypeU16, valueA));
    pyramid_t& b = keep<uint16_t>(makePyramid<uint16_t>(w, h, 1, pyramidTypeU16, valueB));
    // Halved so that every value, at most 30000, fits into a signed 16-bit sample.
    pyramid_t& a16 = keep<int16_t>(makePyramid<int16_t>(w, h, 1, pyramidTypeS16, [&](int k, int x, int y, int c) {
        return valueA(k, x, y, c) / 2;
    }));
    // Level 0 stores three interleaved channels per pixel, read as signed or unsigned according to
    // the pyramid's sample type.
    auto px = [](const pyramid_t& p, int x, int y, int c) {
        const int i = (y * p.levels[0].width + x) * 3 + c;
        return p.sampleType == pyramidTypeS16 ? double(static_cast<const int16_t*>(p.levels[0].data)[i])
                                              : double(static_cast<const uint16_t*>(p.levels[0].data)[i]);
    };
    auto refA = [&](const pyramid_t& p, double xl, double yl, int c) {
        // The index is clamped to w - 2 and h - 2, so the right and lower neighbours always exist.
        // On the last row and column this gives weights outside 0 to 1.
        const int ix = std::max(std::min(int(xl), w - 2), 0), iy = std::max(std::min(int(yl), h - 2), 0);
        const double fx = std::fabs(xl - std::floor(xl)), fy = std::fabs(yl - std::floor(yl));
        // The sum is truncated to int after each addition, matching the base photo's smooth
        // render.
        int v = int((1 - fx) * (1 - fy) * px(p, ix, iy, c) + fx * (1 - fy) * px(p, ix + 1, iy, c));
        v = int(v + (1 - fx) * fy * px(p, ix, iy + 1, c));
        return int(v + fx * fy * px(p, ix + 1, iy + 1, c));
    };
    auto refB = [&](double x2, double y2, int c) {
        const int tx = int(x2), ty = int(y2);
        // Outside the open range (-1, w) by (-1, h) the photo to align contributes 0. On its last
        // row or column the nearest sample is used.
        if (!(x2 > -1 && y2 > -1 && x2 < w && y2 < h))
            return 0;
        // Inside, the four weighted samples are summed in this grouping and truncated once.
        if (tx < w - 1 && ty < h - 1) {
            const double fx = std::fabs(x2 - std::floor(x2)), fy = std::fabs(y2 - std::floor(y2));
            return int((fx * (1 - fy) * px(b, tx + 1, ty, c) + (1 - fx) * (1 - fy) * px(b, tx, ty, c))
                       + (fx * fy * px(b, tx + 1, ty + 1, c) + (1 - fx) * fy * px(b, tx, ty + 1, c)));
        }
        return int(px(b, tx, ty, c));
    };

    // The same reference must hold for unsigned and signed 16-bit base photos.
    for (const pyramid_t* img : { &a, &a16 }) {
        auto v = view(manualViewBase);
        v->setImage(*img);
        v->redraw(true);
        v->setScale(1.37);
        v->area->render(false, true);
        int wrong = 0, seen = 0;
        double ox, oy;
        v->area->photoOrigin(&ox, &oy);
        for (int py = 0; py < v->area->bufferSize[1]; ++py)
            for (int pxl = 0; pxl < v->area->bufferSize[0]; ++pxl) {
                const double xs = (pxl - ox) / 1.37, ys = (py - oy) / 1.37;
                if (xs < 0 || ys < 0 || xs >= w || ys >= h)
                    continue;
                ++seen;
                const QRgb got = renderedAt(v->area, pxl, py);
                wrong += qRed(got) != (refA(*img, xs, ys, 0) >> 8) || qGreen(got) != (refA(*img, xs, ys, 1) >> 8)
                         || qBlue(got) != (refA(*img, xs, ys, 2) >> 8);
            }
        EXPECT_GT(seen, 5000);
        EXPECT_EQ(wrong, 0) << img->sampleType;
    }

    auto v = view(manualViewPreview);
    v->setImages(a, b);
    // Identity replaces the shifted table here, so mode 2 shows the photo to align's samples
    // unchanged.
    for (int c = 0; c < 3; ++c)
        v->area->photoTables[c] = identity.data();
    // A 0.05 radian rotation plus a translation of (2.3, -1.7) makes every sample land between
    // pixels.
    alignTransform_t& t = v->area->levelTransforms[0];
    t.a = std::cos(0.05);
    t.b = -std::sin(0.05);
    t.d = std::sin(0.05);
    t.e = std::cos(0.05);
    t.c = 2.3;
    t.f = -1.7;
    v->area->transformType = 1;
    const int full[4] = { 0, 0, w - 1, h - 1 };
    std::copy(full, full + 4, v->area->cropBox);
    v->area->previewMode = 2;
    v->redraw(true);
    v->setScale(1.37);
    v->area->render(false, true);
    int wrong = 0;
    double ox, oy;
    v->area->photoOrigin(&ox, &oy);
    for (int py = 0; py < v->area->bufferSize[1]; ++py)
        for (int pxl = 0; pxl < v->area->bufferSize[0]; ++pxl) {
            const double xs = (pxl - ox) / 1.37, ys = (py - oy) / 1.37;
            if (xs < 0 || ys < 0 || xs >= w || ys >= h)
                continue;
            // The additions are grouped exactly as written, because the test demands bit-exact
            // results and regrouping can change the float rounding.
            const double x2 = t.a * xs + (t.b * ys + t.c), y2 = t.d * xs + (t.e * ys + t.f);
            const QRgb got = renderedAt(v->area, pxl, py);
            wrong += qRed(got) != (refB(x2, y2, 0) >> 8) || qGreen(got) != (refB(x2, y2, 1) >> 8)
                     || qBlue(got) != (refB(x2, y2, 2) >> 8);
        }
    EXPECT_EQ(wrong, 0);
}

// At a pixel ratio of 2 the buffers hold device pixels, the checker cells are
// 32 of them, and pins are still hit within 29 x 29 logical pixels.
TEST_F(ManualView, PixelRatioTwo)
{
    makeProject();
    options->pixelRatio = 2.0;
    const int w = 200, h = 150;
    pyramid_t& img = keep<uint16_t>(makePyramid<uint16_t>(w, h, 2, pyramidTypeU16, [](int, int, int, int) {
        return 30000;
    }));
    auto v = view(manualViewBase);
    manualAlignmentArea* a = v->area;
    ASSERT_EQ(a->pixelRatio(), 2.0);
    // At a pixel ratio of 2 the buffers are twice the widget size in each direction.
    EXPECT_EQ(a->bufferSize[0], 2 * a->width());
    EXPECT_EQ(a->bufferSize[1], 2 * a->height());
    v->clearImages();
    const int entry = manualBackgroundColors[2];
    const QRgb first = qRgb(entry & 0xFF, entry & 0xFF, entry & 0xFF);
    // 32-device-pixel cells put columns 0 to 31 on the second grey. Column 32 and row 32 start
    // cells of the first grey.
    EXPECT_NE(renderedAt(a, 31, 0), first);
    EXPECT_EQ(renderedAt(a, 32, 0), first);
    EXPECT_EQ(renderedAt(a, 0, 32), first);

    v->setImage(img);
    a->pins[0] = QPointF(60, 50);
    v->redraw(true);
    double ox, oy;
    a->photoOrigin(&ox, &oy);
    // The pin's device position is divided by 2 to give the logical point that pinAt takes.
    const int px = int((60 * a->scale + 0.5 + ox) / 2), py = int((50 * a->scale + 0.5 + oy) / 2);
    EXPECT_EQ(a->pinAt(px + 14, py - 14), 0);
    EXPECT_EQ(a->pinAt(px + 15, py), -1);
    // One arrow step is one device pixel: an image pixel at 100 %, half a logical one.
    doubleClick(a, screenOf(a, 60, 50), Qt::RightButton);
    ASSERT_EQ(a->keyboardPin, 0);
    key(a, Qt::Key_Left);
    // Left moves one device pixel, which the test expects to be exactly one image pixel here: the
    // pin goes from 60 to 59.
    EXPECT_EQ(a->pins[0], QPointF(59, 50));
    key(a, Qt::Key_Escape);
}
