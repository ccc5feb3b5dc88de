// The workspace: its layout, fit zoom, scroll ranges, zoom anchoring, wheel,
// background choice, split setting, the delayed full pass and the crop
// tool's settings.
#include "view/view_fixture.h"

#include <QGridLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

#include "app/globals.h"
#include "view/brushes.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/zoomwidget.h"

namespace {

// Exercises the workspace that ViewFixture builds, one behaviour per test: grid layout, fit zoom,
// scroll bar ranges, zoom anchoring, wheel handling, background cycling, split mode, the delayed
// full redraw and the crop tool's settings. The fixture adds a 16-bit test pyramid, a zoom control
// wired as the main window wires it, a mapping from image points to device pixels, and synthetic
// wheel events. Several tests read the workspace's double-precision scroll positions alongside the
// canvas's integer ones. The zoom control is held here, and the workspace keeps a raw pointer to
// it, so the workspace must be destroyed first.
class WorkspaceTest : public ViewFixture {
protected:
    // Each 16-bit sample is (x*37 + y*11 + c) masked to 16 bits, so neighbouring pixels and
    // channels differ. The pyramid lives in the fixture's list and is freed in TearDown.
    pyramid_t* flatImage(int w, int h, int levels = 4)
    {
        return makePyramid3<uint16_t>(pyramidTypeU16, w, h, levels,
                                      [](int x, int y, int c) { return uint16_t((x * 37 + y * 11 + c) & 0xffff); });
    }

    // The zoom control wired as the main window wires it.
    zoomWidget* attachZoom()
    {
        // Assigning a new widget destroys the previous one, so this is called once per workspace.
        zoom = std::make_unique<zoomWidget>(QStringLiteral("Zoom:"), false);
        workspace->zoom = zoom.get();
        // The wheel travels from the canvas through the workspace's wheelChanged to incDecZoom,
        // and from there through zoomChanged back to setScale.
        QObject::connect(workspace.get(), &mainWorkspace::wheelChanged, zoom.get(), &zoomWidget::incDecZoom);
        QObject::connect(zoom.get(), &zoomWidget::zoomChanged, workspace.get(), &mainWorkspace::setScale);
        return zoom.get();
    }

    // View device position of an image point.
    static QPointF devicePosOf(const mainImageArea* c, QPointF image)
    {
        const QPoint o = c->viewOrigin();
        // Maps an image point through the canvas origin and scale. For example, with origin (10,
        // 5) and scale 2, the image point (3, 4) maps to device (16, 13).
        return QPointF(o.x() + image.x() * c->scale, o.y() + image.y() * c->scale);
    }

    static void sendWheel(QWidget* w, QPoint pos, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // The event carries only a vertical angle delta, no pixel delta, no scroll phase and no
        // inversion; 120 is one standard wheel notch.
        QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }

    void TearDown() override
    {
        // The workspace goes first because it still points at the zoom widget. The base TearDown
        // then finds the workspace already empty and frees the pyramids.
        workspace.reset();
        zoom.reset();
        ViewFixture::TearDown();
    }

    std::unique_ptr<zoomWidget> zoom;
};

} // namespace

TEST_F(WorkspaceTest, LayoutButtonSpinnerAndTimer)
{
    makeProject();
    mainWorkspace* ws = makeWorkspace(300, 200);
    auto* grid = qobject_cast<QGridLayout*>(ws->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), ws->canvas);
    EXPECT_EQ(grid->itemAtPosition(0, 1)->widget(), ws->verticalBar);
    EXPECT_EQ(grid->itemAtPosition(1, 0)->widget(), ws->horizontalBar);
    EXPECT_EQ(grid->itemAtPosition(1, 1)->widget(), ws->backgroundButton);
    EXPECT_EQ(ws->verticalBar->orientation(), Qt::Vertical);
    EXPECT_EQ(ws->horizontalBar->orientation(), Qt::Horizontal);
    QPushButton* b = ws->backgroundButton;
    EXPECT_TRUE(b->isFlat());
    EXPECT_TRUE(b->text().isEmpty());
    EXPECT_LE(b->maximumWidth(), 14);
    EXPECT_LE(b->maximumHeight(), 14);
    EXPECT_LE(b->width(), 14);
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    // The icon is compared as a 14 x 14 image against the same resource loaded again.
    EXPECT_EQ(b->icon().pixmap(14, 14).toImage(), QIcon(":/resources/toggle_bg.png").pixmap(14, 14).toImage());
    ASSERT_NE(ws->busySpinner, nullptr);
    EXPECT_FALSE(ws->busySpinner->isVisible());
    EXPECT_EQ(ws->busySpinner->size(), QSize(80, 80));
    EXPECT_TRUE(ws->redrawTimer->isSingleShot());
    // These are the timer and interval that DelayedFullPassSetsBothFlags waits on.
    EXPECT_EQ(ws->redrawTimer->interval(), 450);
}

TEST_F(WorkspaceTest, FitZoom)
{
    makeProject();
    for (double ratio : {1.0, 2.0}) {
        mainWorkspace* ws = makeWorkspace(800, 600, ratio);
        pyramid_t big;
        big.levels[0].width = 6000;
        big.levels[0].height = 4000;
        // The expectation adds 10 to each image side and works in device pixels. At ratio 1:
        // 800*100/6010 = 13.3, giving 13, and 600*100/4010 = 14.96, giving 14, so 13 is expected.
        // At ratio 2 the two values are 26 and 29, so 26 is expected.
        const int want = std::min(int(800 * ratio * 100 / 6010), int(600 * ratio * 100 / 4010));
        EXPECT_EQ(ws->fitZoomFor(big), want);
        if (ratio == 1.0) {
            EXPECT_EQ(want, 13);
        }
        // A zero width or a zero height falls back to 100 instead of dividing into nothing.
        big.levels[0].width = 0;
        EXPECT_EQ(ws->fitZoomFor(big), 100.0);
        big.levels[0].width = 6000;
        big.levels[0].height = 0;
        EXPECT_EQ(ws->fitZoomFor(big), 100.0);
        EXPECT_EQ(ws->fitZoom(), 100.0); // nothing shown
    }
}

// An image smaller than the view gives [0, 0] ranges and resets the precise
// positions; a larger one [A - 20, B + 20] with a tenth as page step.
TEST_F(WorkspaceTest, ScrollRanges)
{
    makeProject();
    mainWorkspace* ws = makeWorkspace(200, 150);
    pyramid_t* img = flatImage(100, 60);
    // Non-zero positions are set first, so that the small image can be seen to clear them.
    ws->scrollPosX = 33.5;
    ws->scrollPosY = -12.0;
    ws->setImage(*img, "small");
    EXPECT_EQ(ws->horizontalBar->minimum(), 0);
    EXPECT_EQ(ws->horizontalBar->maximum(), 0);
    EXPECT_EQ(ws->verticalBar->maximum(), 0);
    EXPECT_EQ(ws->scrollPosX, 0.0);
    EXPECT_EQ(ws->scrollPosY, 0.0);

    ws->setScale(3.0);
    // Half the view plus 0.5 gives hw = 100.5. Then A = int(100.5 - 150) = -49 and B = 49. With hh
    // = 75.5, C = -14 and D = 14. The horizontal bar therefore spans -69..69 with page step 138/10
    // = 13.
    const double hw = 200 * 0.5 + 0.5, hh = 150 * 0.5 + 0.5;
    const int A = int(hw - 50 * 3.0), B = -int(hw - (100 - 50) * 3.0);
    const int C = int(hh - 30 * 3.0), D = -int(hh - (60 - 30) * 3.0);
    EXPECT_EQ(ws->horizontalBar->minimum(), A - 20);
    EXPECT_EQ(ws->horizontalBar->maximum(), B + 20);
    EXPECT_EQ(ws->verticalBar->minimum(), C - 20);
    EXPECT_EQ(ws->verticalBar->maximum(), D + 20);
    EXPECT_EQ(ws->horizontalBar->pageStep(), (B + 20 - (A - 20)) / 10);
    // The canvas keeps the bounds without the 20-pixel padding; only the bars get the padding.
    EXPECT_EQ(ws->canvas->scrollBounds[0], A);
    EXPECT_EQ(ws->canvas->scrollBounds[3], D);
    // At the lowest value the image's left edge sits 20 device pixels inside.
    ws->horizontalBar->setValue(ws->horizontalBar->minimum());
    EXPECT_EQ(ws->canvas->scrollX, A - 20);
    // At scrollX = -69 the origin is 100.5 - 150 + 69 = 19.5, within a pixel of 20.
    EXPECT_NEAR(ws->canvas->viewOrigin().x(), 20, 1);
}

// setViewport centres a rectangle; visibleImageRect comes in corner form and
// follows the view.
TEST_F(WorkspaceTest, ViewportAndVisibleRectangle)
{
    makeImageProject(400, 300);
    mainWorkspace* ws = makeWorkspace(200, 100);
    ws->setImage(project->hdrImage, "HDR");
    ws->setScale(1.0);
    QSignalSpy viewports(ws, &mainWorkspace::viewportChanged);
    // In corner form the right edge 349 is inclusive, so the target is 100 x 50.
    const QRect target(QPoint(250, 120), QPoint(349, 169));
    ws->setViewport(target);
    ASSERT_GE(viewports.count(), 1);
    const QRect r = viewports.last().at(0).toRect();
    EXPECT_EQ(r, ws->visibleImageRect());
    EXPECT_NEAR((r.left() + r.right()) / 2.0, (target.left() + target.right()) / 2.0, 2.0);
    EXPECT_NEAR((r.top() + r.bottom()) / 2.0, (target.top() + target.bottom()) / 2.0, 2.0);
    // Corner form: x0 = floor(100 - 200 - ox); left = int(0.5 - x0), right = int(199 - x0 + 0.5) - 1.
    const int ox = ws->canvas->scrollX;
    // When ox is 0, x0 = -100, which gives left = int(100.5) = 100 and right = int(299.5) - 1 =
    // 298.
    const int x0 = int(std::floor(100 - 200.0 - ox));
    EXPECT_EQ(r.left(), std::max(int(0.5 - x0), 0));
    EXPECT_EQ(r.right(), std::min(int(199 - x0 + 0.5), 399) - 1);
    // Suppressed while the image is being transformed.
    ws->viewportSignalSuppressed = true;
    const int before = viewports.count();
    ws->setViewport(QRect(QPoint(0, 0), QPoint(99, 99)));
    EXPECT_EQ(viewports.count(), before);
}

// With zoomAtPointer the image point under the pointer stays within a device
// pixel of where it was; otherwise the view centre stays.
TEST_F(WorkspaceTest, ZoomKeepsPointerOrCentre)
{
    makeProject();
    for (double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        mainWorkspace* ws = makeWorkspace(300, 200, ratio);
        zoomWidget* z = attachZoom();
        pyramid_t* img = flatImage(900, 700);
        ws->setImage(*img, "img");
        z->set100();
        mainImageArea* c = ws->canvas;
        ASSERT_EQ(c->scale, 1.0);
        // Right of and below the centre: the scroll positions stay positive.
        const QPoint pointer(230, 150);
        moveTo(c, pointer);
        // pointerPos holds the image point under the pointer, which is why the lambdas below
        // multiply it by the scale.
        const QPoint P = c->pointerPos;
        // Where the workspace's precise positions put the point.
        auto exactX = [&]() { return c->viewWidth * 0.5 - c->viewCentreX * c->scale - ws->scrollPosX + P.x() * c->scale; };
        auto exactY = [&]() { return c->viewHeight * 0.5 - c->viewCentreY * c->scale - ws->scrollPosY + P.y() * c->scale; };
        const double startX = exactX(), startY = exactY();
        // Each +120 notch reaches incDecZoom as a zoom-in step. After six steps the scale is
        // checked to be above 1.5.
        for (int turn = 0; turn < 6; ++turn) {
            sendWheel(c, pointer, 120);
            const QPointF now = devicePosOf(c, P);
            EXPECT_NEAR(now.x(), startX, 1.0) << "turn " << turn;
            EXPECT_NEAR(now.y(), startY, 1.0) << "turn " << turn;
        }
        EXPECT_GT(c->scale, 1.5);
        // Without the anchor the view centre keeps its image point.
        const QPointF centreDev(c->viewWidth / 2.0, c->viewHeight / 2.0);
        const QPointF centreImage((centreDev.x() - c->viewOrigin().x()) / c->scale,
                                  (centreDev.y() - c->viewOrigin().y()) / c->scale);
        ws->zoomAtPointer = false;
        // Dividing by 1.5 zooms out without the pointer anchor. The centre may drift by rounding,
        // hence the 2-pixel tolerance.
        ws->setScale(c->scale / 1.5);
        const QPointF after = devicePosOf(c, centreImage);
        EXPECT_NEAR(after.x(), centreDev.x(), 2.0);
        EXPECT_NEAR(after.y(), centreDev.y(), 2.0);
        // Both are reset per ratio, workspace first, so the next pass gets fresh widgets and a
        // fresh pixel ratio.
        workspace.reset();
        zoom.reset();
    }
}

// A double click at fit goes to 100 % around the point; the next back to fit.
TEST_F(WorkspaceTest, DoubleClickTogglesFitAnd100)
{
    makeProject();
    mainWorkspace* ws = makeWorkspace(300, 200);
    zoomWidget* z = attachZoom();
    pyramid_t* img = flatImage(1200, 900);
    ws->setImage(*img, "img");
    z->setFitScale(ws->fitZoom());
    z->setFit();
    mainImageArea* c = ws->canvas;
    const double fitScale = c->scale;
    ASSERT_LT(fitScale, 1.0);
    const QPoint at(60, 150);
    moveTo(c, at);
    // The image point under (60, 150) is taken at the fit scale, before the double click changes
    // it.
    const QPointF image((at.x() - c->viewOrigin().x()) / c->scale, (at.y() - c->viewOrigin().y()) / c->scale);
    QTest::mouseDClick(c, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(c->scale, 1.0);
    const QPointF now = devicePosOf(c, image);
    EXPECT_NEAR(now.x(), at.x(), 2.0);
    EXPECT_NEAR(now.y(), at.y(), 2.0);
    QTest::mouseDClick(c, Qt::LeftButton, Qt::NoModifier, at);
    // The second double click restores exactly the fit scale stored in the zoom control.
    EXPECT_EQ(c->scale, fitScale);
}

// Wheel: no delta, nothing; with "Misc/ZoomWithCtrl" off the workspace never
// scrolls; on and without Control the bar moves by the rule; the canvas
// reports +-4.
TEST_F(WorkspaceTest, WheelScrollsOrZooms)
{
    makeProject();
    mainWorkspace* ws = makeWorkspace(300, 200);
    pyramid_t* img = flatImage(1000, 800);
    ws->setImage(*img, "img");
    ws->setScale(2.0);
    QSignalSpy wheels(ws, &mainWorkspace::wheelChanged);
    QScrollBar* v = ws->verticalBar;
    QScrollBar* h = ws->horizontalBar;
    v->setValue(100);
    h->setValue(-50);

    // With a zero delta nothing is emitted.
    sendWheel(ws->canvas, QPoint(40, 50), 0);
    EXPECT_EQ(wheels.count(), 0);
    sendWheel(ws->canvas, QPoint(40, 50), -120);
    ASSERT_EQ(wheels.count(), 1);
    // A -120 notch is reported as -4, together with the canvas position and the orientation.
    EXPECT_EQ(wheels.at(0).at(0).toInt(), -4);
    EXPECT_EQ(wheels.at(0).at(1).toPoint(), QPoint(40, 50));
    EXPECT_EQ(wheels.at(0).at(2).toInt(), int(Qt::Vertical));
    // SetUp turned zoomWithCtrl off, so neither the wheel nor a direct wheelScroll moves the bars.
    EXPECT_EQ(v->value(), 100) << "zoom with Ctrl off: the wheel zooms, never scrolls";
    ws->wheelScroll(4, QPoint(), Qt::Vertical);
    EXPECT_EQ(v->value(), 100);

    options->misc.zoomWithCtrl = true;
    // The stubbed modifiers report no Control key, so wheelScroll takes the scrolling branch.
    mainWorkspace::setModifiersSourceForTests([]() { return Qt::KeyboardModifiers(Qt::NoModifier); });
    ws->wheelScroll(0, QPoint(), Qt::Vertical);
    EXPECT_EQ(v->value(), 100);
    // A delta of +4 lowers the vertical value by the range times 0.00005 times the workspace
    // height over 2, truncated. A delta of -4 on the horizontal bar raises its value by the same
    // rule using the width.
    const int expectV = int(100 - 1.0 * (v->maximum() - v->minimum()) * 0.00005 * ws->height() / 2.0);
    ws->wheelScroll(4, QPoint(), Qt::Vertical);
    EXPECT_EQ(v->value(), expectV);
    const int expectH = int(-50 + 1.0 * (h->maximum() - h->minimum()) * 0.00005 * ws->width() / 2.0);
    ws->wheelScroll(-4, QPoint(), Qt::Horizontal);
    EXPECT_EQ(h->value(), expectH);
    // With Control held the wheel is left for zooming, so the bar keeps expectV.
    mainWorkspace::setModifiersSourceForTests([]() { return Qt::KeyboardModifiers(Qt::ControlModifier); });
    ws->wheelScroll(4, QPoint(), Qt::Vertical);
    EXPECT_EQ(v->value(), expectV);
}

// Clicks cycle "Misc/BackgroundColor" 2 -> 3 -> ... -> 7 -> 0; a stored 9
// becomes 1 and is written back.
TEST_F(WorkspaceTest, BackgroundCycle)
{
    makeProject();
    mainWorkspace* ws = makeWorkspace(100, 80);
    // Shade i is taken from byte i of each packed value, lowest byte first.
    const int values[8] = {0x403028, 0x402828, 0x201510, 0x201010, 0xC0A0A8, 0xC0A8A8, 0xF0D0D8, 0xF0D8D8};
    EXPECT_EQ(options->misc.backgroundColor, 2);
    // SetUp starts the setting at 2. Eight clicks pass through 7, wrap to 0 and end back at 2.
    for (int expected : {3, 4, 5, 6, 7, 0, 1, 2}) {
        ws->backgroundButton->click();
        EXPECT_EQ(options->misc.backgroundColor, expected);
        EXPECT_EQ(ws->canvas->backgroundShades[0], values[expected] & 0xff);
        EXPECT_EQ(ws->canvas->backgroundShades[1], (values[expected] >> 8) & 0xff);
        EXPECT_EQ(ws->canvas->backgroundShades[2], (values[expected] >> 16) & 0xff);
    }
    // The shades reach the view: index 3 is a plain 16.
    ws->canvas->emptyHint = false;
    // Index 3 packs 0x10 in both of its low bytes. Two points 16 pixels apart therefore both read
    // 16 in the first BGRA byte.
    ws->backgroundButton->click();
    EXPECT_EQ(int(pixelAt(ws->canvas, 0, 0)[0]), 16);
    EXPECT_EQ(int(pixelAt(ws->canvas, 16, 0)[0]), 16);
    // The stored 9 is out of range. The repaint maps it to 1, stores 1 back, and loads the shades
    // for index 1, whose middle byte is 0x28.
    options->misc.backgroundColor = 9;
    ws->repaint();
    EXPECT_EQ(options->misc.backgroundColor, 1);
    EXPECT_EQ(ws->canvas->backgroundShades[1], 0x28);
}

TEST_F(WorkspaceTest, SplitModeSetting)
{
    makeProject();
    mainWorkspace* ws = makeWorkspace(100, 80);
    options->misc.splitViewMode = 2;
    // Mode 0 reaches the workspace but leaves the stored setting at 2, while mode 3 is also
    // written back.
    ws->setSplitViewMode(0);
    EXPECT_EQ(ws->splitViewMode(), 0);
    EXPECT_EQ(options->misc.splitViewMode, 2);
    ws->setSplitViewMode(3);
    EXPECT_EQ(ws->canvas->splitViewMode, 3);
    EXPECT_EQ(options->misc.splitViewMode, 3);
}

// A scroll in the tone-mapping view renders quickly at once; about 450 ms
// later the full pass has filled the view buffers and tone-mapped them.
TEST_F(WorkspaceTest, DelayedFullPassSetsBothFlags)
{
    makeImageProject(320, 240);
    fillRandomHdr(4);
    neutralLayer(0);
    project->tmBuffersReady = true;
    mainWorkspace* ws = makeWorkspace(200, 150);
    ws->setImage(project->hdrImage, "HDR");
    ws->setScale(1.0);
    ws->toneMappingView = true;
    ws->canvas->toneMappingView = true;
    // The timer that setImage and setScale may have started is allowed to finish first, so that
    // the scroll below is seen to start a fresh one.
    ASSERT_TRUE(waitUntil([&]() { return !ws->redrawTimer->isActive(); }, 3000));
    project->previewValid = project->viewportFilled = true;

    // A 17-pixel scroll clears both flags at once, renders quickly and arms the single-shot timer.
    ws->horizontalBar->setValue(ws->horizontalBar->value() + 17);
    EXPECT_FALSE(project->previewValid);
    EXPECT_FALSE(project->viewportFilled);
    EXPECT_TRUE(ws->redrawTimer->isActive());
    EXPECT_TRUE(waitUntil([&]() { return project->previewValid && project->viewportFilled; }, 3000));
    EXPECT_FALSE(ws->redrawTimer->isActive());
    // The composite is on screen: the base result at the view centre.
    mainImageArea* c = ws->canvas;
    const uint8_t* px = pixelAt(c, c->viewWidth / 2, c->viewHeight / 2);
    // The view buffers start at the visible image's top-left corner, which is the origin clamped
    // to 0, with rows of viewRowWidth samples. px[2] is red in the BGRA view, matched against
    // channel 0 of the result.
    const int i = (c->viewHeight / 2 - std::max(c->viewOrigin().y(), 0)) * project->viewRowWidth +
                  (c->viewWidth / 2 - std::max(c->viewOrigin().x(), 0));
    EXPECT_EQ(px[2], project->layerViewImage[0][3 * i]);

    // While the preview worker runs, the full pass waits for it.
    previewRenderBusy = 1;
    project->previewValid = false;
    ws->redrawOnTimer();
    EXPECT_TRUE(ws->redrawTimer->isActive());
    EXPECT_FALSE(project->previewValid);
    previewRenderBusy = 0;
    EXPECT_TRUE(waitUntil([&]() { return project->previewValid; }, 3000));
}

// Geometry from the crop tool reaches the canvas; handle drags are passed on
// only with real values (angles >= 0, values within -1..1).
TEST_F(WorkspaceTest, CropSettingsAndGeometryFilters)
{
    makeImageProject(200, 100);
    mainWorkspace* ws = makeWorkspace(200, 150);
    mainImageArea* c = ws->canvas;
    transformParams_t tp;
    tp.angle = 12;
    tp.distortionX = 0.1;
    tp.distortionY = -0.1;
    tp.distortionFactorX = 0.05;
    tp.distortionFactorY = -0.05;
    tp.scale = 1.2;
    tp.perspectiveX = 0.2;
    tp.perspectiveY = -0.2;
    tp.centerX = 0.3;
    tp.centerY = 0.7;
    ws->setParams(tp);
    EXPECT_EQ(c->angle, 12);
    EXPECT_EQ(c->transformScale, 1.2);
    EXPECT_EQ(c->distortionFactorY, -0.05);
    EXPECT_EQ(c->perspectiveY, -0.2);
    EXPECT_EQ(c->centre0X, 0.3);
    // Both the centre and its starting copy take the parameters' centre.
    EXPECT_EQ(c->centreX, 0.3);
    EXPECT_EQ(c->centre0Y, 0.7);
    EXPECT_EQ(c->centreY, 0.7);
    EXPECT_TRUE(c->geometryChanging);
    EXPECT_TRUE(ws->redrawTimer->isActive());

    ws->setCropSize(50, 30);
    // A 50 x 30 crop is centred in the 200 x 100 image: left = (200-50)/2 = 75 and top =
    // (100-30)/2 = 35.
    EXPECT_EQ(c->cropRectangle.left, 75);
    EXPECT_EQ(c->cropRectangle.right, 125);
    EXPECT_EQ(c->cropRectangle.top, 35);
    EXPECT_EQ(c->cropRectangle.bottom, 65);
    QSignalSpy applied(ws, &mainWorkspace::cropApplied);
    ws->applyCropping();
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied.at(0).at(0).value<cropRect>().width, 50);

    c->guideX = 0.7;
    c->centreX = 0.9;
    ws->resetCropSettings();
    // Reset puts the guides at thirds and the centre at 0.5.
    EXPECT_DOUBLE_EQ(c->guideX, 1.0 / 3.0);
    EXPECT_EQ(c->centreX, 0.5);

    QSignalSpy angles(ws, &mainWorkspace::cropAngleChanged);
    QSignalSpy distortions(ws, &mainWorkspace::distortionValueChanged);
    QSignalSpy perspectives(ws, &mainWorkspace::perspectiveValueChanged);
    emit c->cropAngleChanged(30.0);
    // A negative angle is dropped. So is a distortion of -10 and a perspective of -1.5, while
    // values exactly at ±1 pass through.
    emit c->cropAngleChanged(-1.0);
    emit c->distortionValueChanged(0.2, -0.25);
    emit c->distortionValueChanged(-10, -10);
    emit c->perspectiveValueChanged(1.0, -1.0);
    emit c->perspectiveValueChanged(0.1, -1.5);
    ASSERT_EQ(angles.count(), 1);
    EXPECT_EQ(angles.at(0).at(0).toDouble(), 30.0);
    ASSERT_EQ(distortions.count(), 1);
    EXPECT_EQ(distortions.at(0).at(1).toDouble(), -0.25);
    ASSERT_EQ(perspectives.count(), 1);
    EXPECT_EQ(perspectives.at(0).at(0).toDouble(), 1.0);
}

// Every scroll in healing mode ends the healing edits first.
TEST_F(WorkspaceTest, ScrollInHealingModeEndsHealing)
{
    makeImageProject(1000, 800);
    // A 1000 x 800 image gives at least two levels, so level 1 can show the rebuild.
    ASSERT_GE(project->hdrImage.levelCnt, 2);
    mainWorkspace* ws = makeWorkspace(100, 80);
    ws->setImage(project->hdrImage, "HDR");
    ws->setScale(1.0);
    mainImageArea* c = ws->canvas;
    c->healingMode = true;
    ASSERT_TRUE(c->cloneBrush->allocStrokeMask());
    c->cloneBrush->paintedMask[5] = 255;
    c->healingChanged = true;
    // A positive value is written into level 0. A positive value at the same spot of level 1 after
    // the scroll is taken as the sign that the lower levels were rebuilt.
    static_cast<float*>(project->hdrImage.levels[0].data)[0] = 7.0f;
    ws->horizontalBar->setValue(ws->horizontalBar->value() + 5);
    EXPECT_FALSE(c->healingChanged);
    EXPECT_EQ(c->cloneBrush->paintedMask[5], 0);
    EXPECT_GT(static_cast<float*>(project->hdrImage.levels[1].data)[0], 0.0f); // levels rebuilt
}

// A zoom from scale 0 keeps the scroll positions (nothing to scale them by).
TEST_F(WorkspaceTest, ZoomFromZeroKeepsPositions)
{
    makeProject();
    mainWorkspace* ws = makeWorkspace(200, 150);
    pyramid_t* img = flatImage(2000, 1500);
    ws->setImage(*img, "img");
    ws->setScale(1.0);
    ws->horizontalBar->setValue(321);
    // Setting the scale on the canvas directly bypasses setScale. The next setScale would then
    // divide by zero to rescale the positions, so it keeps 321 as it is.
    ws->canvas->scale = 0.0;
    ws->setScale(1.0);
    EXPECT_EQ(ws->scrollPosX, 321.0);
    EXPECT_EQ(ws->horizontalBar->value(), 321);
}
