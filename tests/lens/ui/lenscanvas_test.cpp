// The lens preview canvas against a plain per-pixel reference of its
// rendering, its mouse input, and the workspace around it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "common/options_fixture.h"
#include "core/kernels/blur.h"
#include "core/kernels/sobel.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "lens/lenscalib.h"
#include "lens/lenscorrectionworker.h"
#include "lens/lensdialogrules.h"
#include "lens/ui/lenscorrectionarea.h"
#include "lens/ui/lenscorrectionworkspace.h"
#include "widgets/slider.h"
#include "widgets/zoomwidget.h"

namespace {

// A photo of w x h with edges and colours, its levels built; and its edge map.
struct testPhoto_t {
    // Full-colour photo: three 16-bit channels, level 0 filled by the constructor and the coarser
    // levels built from it.
    pyramid_t image;
    // One-channel edge strength at the same size and level count, read by the renderer for
    // defringing.
    pyramid_t edges;
    // Any failed allocation is reported as a test failure but does not stop construction, so later
    // steps still run on whatever makePyramid left.
    testPhoto_t(int w, int h, int levels)
    {
        initPyramid(&image, false);
        initPyramid(&edges, false);
        EXPECT_TRUE(makePyramid(&image, w, h, levels, pyramidTypeU16, 3, true));
        EXPECT_TRUE(makePyramid(&edges, w, h, levels, pyramidTypeU16, 1, true));
        auto* d = static_cast<uint16_t*>(image.levels[0].data);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint16_t* p = d + (size_t(y) * w + x) * 3;
                // Flat blocks of 23 x 17 pixels on every third diagonal give hard colour edges.
                // Between them the channels ramp with x, with y and with x*y, so no two neighbours
                // match. Pixel (0,0) is a block, 52000/9000/47000. Pixel (23,0) gives
                // 6220/2000/20000.
                const bool block = ((x / 23) + (y / 17)) % 3 == 0;
                // For the 400 x 300 photo the ramps peak at 58860 (red), 46850 (green) and 56852
                // (blue), all within 16 bits.
                p[0] = uint16_t(block ? 52000 : 3000 + 140 * x);
                p[1] = uint16_t(block ? 9000 : 2000 + 150 * y);
                p[2] = uint16_t(block ? 47000 : 20000 + 37 * ((x * y) % 997));
            }
        // Edges are taken from the finished level 0 only, then softened, so the edge map's coarser
        // levels come from buildPyramid just like the image's.
        sobelEdgeMap(d, static_cast<uint16_t*>(edges.levels[0].data), w, h, false);
        recursiveBlur16(static_cast<uint16_t*>(edges.levels[0].data), w, h, false, 4.0);
        // Level 0 must be complete before this, since every coarser level is derived from it.
        buildPyramid(&image, 0);
        buildPyramid(&edges, 0);
    }
    ~testPhoto_t()
    {
        freePyramid(&image);
        freePyramid(&edges);
    }
};

// One channel of one pyramid level, read the way the renderer does it. Without smoothing, the
// nearest pixel, clamped to the last row and column. With smoothing but no blending, the top-left
// pixel of the 2x2 cell. Otherwise a bilinear mix.
int refSample(const pyramid_t& p, int level, double x, double y, int ch, bool smooth, bool blend)
{
    const pyramidLevel_t& l = p.levels[level];
    const auto* d = static_cast<const uint16_t*>(l.data);
    const int c = p.channels;
    if (!smooth) {
        // Rounding by +0.5 then truncating; coordinates are never negative here, so this is
        // round-half-up. The clamp keeps x = width - 0.4 on the last column.
        const int ix = std::min(int(x + 0.5), l.width - 1), iy = std::min(int(y + 0.5), l.height - 1);
        return d[(size_t(iy) * l.width + ix) * c + ch];
    }
    const double fx = x - std::floor(x), fy = y - std::floor(y);
    // The cell's corner is clamped to width-2 and height-2 so that ix+1 and iy+1 always stay
    // inside the level.
    const int ix = std::max(std::min(int(x), l.width - 2), 0), iy = std::max(std::min(int(y), l.height - 2), 0);
    auto at = [&](int X, int Y) { return double(d[(size_t(Y) * l.width + X) * c + ch]); };
    if (!blend)
        return int(at(ix, iy));
    // The sum is truncated to an integer after each corner is added, not once at the end. The
    // reference keeps that order so the canvas must match it bit for bit.
    const int t1 = int(std::trunc(at(ix, iy) * (1 - fx) * (1 - fy)) + at(ix + 1, iy) * fx * (1 - fy));
    const int t2 = int(t1 + at(ix, iy + 1) * (1 - fx) * fy);
    return int(t2 + at(ix + 1, iy + 1) * fx * fy);
}

// The expected canvas pixel (x, y), written straight from the rules of the
// renderer: origin, pyramid level, chequer, per-channel source positions,
// marks, sampling, defringe, gain, gamma table and crop tint.
QRgb referencePixel(const lensCorrectionArea& a, int x, int y, bool quick, double dpr)
{
    const int W = a.canvasWidth, H = a.canvasHeight;
    const double s = a.scale;
    const int w = a.image.levels[0].width, h = a.image.levels[0].height;
    // Canvas origin of image pixel (0,0): the photo's centre placed at the canvas centre, moved by
    // the scroll, floored to whole device pixels.
    const double ox = std::floor(W / 2.0 - a.halfWidth * s - a.scrollX);
    const double oy = std::floor(H / 2.0 - a.scrollY - a.halfHeight * s);
    // Chequer squares are 16 device pixels, or 32 above a pixel ratio of 1. q picks background[0]
    // or [1]. At (3,3): ((0+0+1) mod 2) = 1.
    const int shift = dpr > 1.0 ? 5 : 4;
    const int q = ((x >> shift) + (y >> shift) + 1) % 2;
    // Image coordinates of the canvas pixel, still fractional at non-unit scales.
    const double sx = (x - ox) / s, sy = (y - oy) / s;
    auto grey = [](int v) { return qRgb(v, v, v); };
    // Outside the photo the chequer is drawn whether or not the image is ready.
    if (sx < 0 || sx >= w || sy < 0 || sy >= h)
        return grey(a.background[q]);
    // Not ready: the whole photo area in the third background grey.
    if (!a.ready)
        return grey(a.background[2]);
    int level = 0;
    // Level choice: climb while 2^(level+1) fits in 1/scale and that level is up to date. At scale
    // 0.24, 1/0.24 = 4.17, k0 = 4, giving level 2. At 0.6, k0 = 1, giving level 0. At 0.45, k0 =
    // 2, giving level 1, or level 0 if level 1 is stale.
    const int k0 = std::max(1, int(1.0 / s));
    while (level + 1 < a.image.levelCnt && (1 << (level + 1)) <= k0 && a.image.levels[level + 1].upToDate)
        ++level;
    // A quick redraw uses nearest sampling unless the area's own smooth flag is set. A full redraw
    // always smooths.
    const bool smooth = a.smooth || !quick;
    // Blending is dropped when zoomed out while level 1 is stale. In that case smoothing only
    // snaps to the cell corner.
    const bool blend = smooth && !(a.image.levelCnt > 1 && !a.image.levels[1].upToDate && s < 1.0);
    int table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = int(255.0 * std::pow(i / 255.0, 1.0 / a.gamma));

    const lensCalibData_t& c = *a.calib;
    // m is the shorter side and ai the photo's aspect ratio. ac is the lens's aspect ratio from
    // the calibration.
    const double m = std::min(w, h), ai = double(std::max(w, h)) / m, ac = c.lens.aspectRatio;
    // e rescales the calibration's crop ratio from the lens's aspect to the photo's. For 400 x 300
    // with ac = 1.5 and a crop ratio of 1: 2 * 1.803 / 1.667, about 2.16.
    const double e = 2.0 * c.cropRatio * std::sqrt(ac * ac + 1.0) / std::sqrt(ai * ai + 1.0);
    // k turns a pixel distance from the centre into the model's radius r. D, the photo diagonal,
    // normalises the vignetting radius.
    const double k = e / (m - 1.0), D = std::sqrt(double(w) * w + double(h) * h);
    // The correction centre is truncated to whole pixels. At w = 400 and lcCenterX = 0.3 it is x =
    // 120.
    const int cX = int(w * a.lcCenterX), cY = int(h * a.lcCenterY);
    double f[3] = {1, 1, 1}, gain = 1.0;
    // While panning (right button held) no correction runs: every factor stays 1 and the gain 1,
    // so the raw photo is shown.
    if (!a.panning) {
        const double dx = sx - cX, dy = sy - cY, d = std::sqrt(dx * dx + dy * dy), r = d * k;
        double A = 1.0;
        if (c.lens.enabled) {
            // Distortion models: 0 is ptlens, a cubic in r whose coefficients are normalised so A
            // = 1 at r = 1. 2 is poly5. Any other value is treated as poly3.
            if (c.lens.model == 0)
                A = c.lens.ptlens.a * r * r * r + c.lens.ptlens.b * r * r + c.lens.ptlens.c * r +
                    (1 - c.lens.ptlens.a - c.lens.ptlens.b - c.lens.ptlens.c);
            else if (c.lens.model == 2)
                A = 1 + c.lens.poly5.k1 * r * r + c.lens.poly5.k2 * r * r * r * r;
            else
                A = 1 - c.lens.poly3.k1 + c.lens.poly3.k1 * r * r;
        }
        double red = 1, blue = 1;
        if (c.tca.enabled) {
            // TCA model 1 gives red and blue their own quadratic in r. Any other model uses
            // constant scale factors.
            if (c.tca.model == 1) {
                red = c.tca.poly3.br * r * r + c.tca.poly3.cr * r + c.tca.poly3.vr;
                blue = c.tca.poly3.bb * r * r + c.tca.poly3.cb * r + c.tca.poly3.vb;
            } else {
                red = c.tca.linear.kr;
                blue = c.tca.linear.kb;
            }
        }
        // Only vignetting model 0 is applied. Its radius uses the already distorted distance d*A.
        // The gain is the reciprocal of the even polynomial.
        if (c.vignetting.enabled && c.vignetting.model == 0) {
            const double rv = d * A * e / D;
            gain = 1.0 / (1 + c.vignetting.pa.k1 * std::pow(rv, 2) + c.vignetting.pa.k2 * std::pow(rv, 4) +
                          c.vignetting.pa.k3 * std::pow(rv, 6));
        }
        // Green is scaled by the distortion alone. Red and blue are further scaled by their TCA
        // factors, so the three channels sample different source points.
        f[0] = red * A;
        f[1] = A;
        f[2] = blue * A;
    }
    double v[3] = {0, 0, 0}, edge = 0;
    // Red starts at 255 with automatic crop, and green and blue at 0. Any channel whose source
    // falls outside the photo keeps this start value, so a pixel with no source at all is pure red
    // or black.
    int out[3] = {a.autoCrop ? 255 : 0, 0, 0};
    bool sampled[3] = {false, false, false}, any = false;
    // Defringing needs the hue table and is skipped while panning.
    const bool fringe = a.hueTable && !a.panning;
    for (int ch = 0; ch < 3; ++ch) {
        const double xs = a.panning ? sx : cX + (sx - cX) * f[ch];
        const double ys = a.panning ? sy : cY + (sy - cY) * f[ch];
        // Bounds are checked in level-0 coordinates before scaling down to the chosen level.
        if (xs < 0 || xs >= w || ys < 0 || ys >= h)
            continue;
        const double lx = xs / (1 << level), ly = ys / (1 << level);
        v[ch] = refSample(a.image, level, lx, ly, ch, smooth, blend);
        if (fringe)
            edge = std::max(edge, double(refSample(a.edges, level, lx, ly, 0, smooth, blend)));
        sampled[ch] = any = true;
    }
    if (!any)
        return qRgb(out[0], out[1], out[2]);
    if (fringe)
        lensDefringePixel(v[0], v[1], v[2], edge, a.hueTable, a.hueTableStepsPerDegree,
                          a.defringeStrength * a.defringeStrength - 0.5);
    for (int ch = 0; ch < 3; ++ch) {
        // A negative gain, or a NaN one, paints every channel the brightest table value, sampled
        // or not.
        if (!(gain >= 0))
            out[ch] = table[255];
        else if (sampled[ch])
            out[ch] = table[std::clamp(int(std::min(v[ch] * gain, 65535.0)) >> 8, 0, 255)];
    }
    // The crop test allows one pixel past the right and bottom edges. Outside the crop the pixel
    // is tinted: red + 90 (capped at 255), green and blue halved. 100/80/60 becomes 190/40/30.
    if (sx < a.cropLeft || sx - 1 > a.cropRight || sy < a.cropTop || sy - 1 > a.cropBottom) {
        out[0] = std::min(out[0] + 90, 255);
        out[1] >>= 1;
        out[2] >>= 1;
    }
    return qRgb(out[0], out[1], out[2]);
}

// The canvas position of the centre marker (device pixels), to leave out.
QPoint markerAt(const lensCorrectionArea& a)
{
    const int w = a.image.levels[0].width, h = a.image.levels[0].height;
    const double s = a.scale;
    // Truncates the origin and the centre pixel separately, as the marker is placed, rather than
    // using the floored origin of referencePixel.
    return QPoint(int(int(a.canvasWidth / 2.0 - a.halfWidth * s - a.scrollX) + int(w * a.lcCenterX) * s),
                  int(int(a.canvasHeight / 2.0 - a.scrollY - a.halfHeight * s) + int(h * a.lcCenterY) * s));
}

// Compares every canvas pixel away from the marker; returns the mismatches.
int compareWithReference(const lensCorrectionArea& a, bool quick, double dpr, QString* first)
{
    const QPoint m = markerAt(a);
    // The marker is drawn over the rendered photo, so a box of ±20 device pixels around it is left
    // out.
    const int margin = int(20 * dpr);
    int bad = 0;
    for (int y = 0; y < a.canvasHeight; ++y)
        for (int x = 0; x < a.canvasWidth; ++x) {
            if (std::abs(x - m.x()) <= margin && std::abs(y - m.y()) <= margin)
                continue;
            // Alpha is forced to opaque so only colour is compared against qRgb values.
            const QRgb got = a.canvas->pixel(x, y) | 0xff000000u;
            const QRgb want = referencePixel(a, x, y, quick, dpr);
            if (got != want) {
                // Only the first mismatch is spelled out; the rest are just counted.
                if (bad == 0 && first)
                    *first = QString("(%1,%2) got %3 want %4").arg(x).arg(y).arg(got, 8, 16).arg(want, 8, 16);
                ++bad;
            }
        }
    return bad;
}

// A calibration that switches on all three corrections, each on a branch with variable terms:
// ptlens distortion, poly3 TCA and model-0 vignetting.
lensCalibData_t ptlensTcaVignetting()
{
    lensCalibData_t c;
    c.lens.enabled = true;
    c.lens.model = 0;
    c.lens.aspectRatio = 1.5;
    c.lens.ptlens = {20, 0.02, -0.05, 0.01};
    c.tca.enabled = true;
    c.tca.model = 1;
    c.tca.poly3 = {20, 0.0004, 1.0003, -0.0002, 0.9996, 0.0006, -0.0005};
    c.vignetting.enabled = true;
    c.vignetting.model = 0;
    c.vignetting.pa = {20, 8, 1000, -0.4, 0.15, -0.05};
    return c;
}

// Each test builds a workspace offscreen. The area it holds reads calib and hueTable through raw
// pointers, so both live in the fixture for the whole test.
class LensCanvas : public globalOptionsTest {
protected:
    void SetUp() override
    {
        globalOptionsTest::SetUp();
        // Pixel ratio 1 makes the canvas equal to the widget size in pixels.
        options->pixelRatio = 1.0;
        // With live anti-aliasing off, a quick redraw is followed by a delayed smooth one.
        options->performanceLiveAntiAliasing = false;
        // Background entry 2 gives the greys 16, 21 and 32 that the background checks expect.
        options->misc.backgroundColor = 2;
        options->misc.zoomWithCtrl = false;
        options->performanceCoreCount = 4;
        // 36000 entries, 360 times the 100 passed here.
        fillDefringeHueTable(hueTable.data(), 100, defaultDefringeKneePoints());
    }
    void TearDown() override
    {
        // The workspace goes first; the zoom widget is its Qt child and is deleted with it.
        workspace.reset();
        // Clears the injected keyboard-modifier source so later tests read real modifiers.
        lensCorrectionWorkspace::setModifiersSourceForTests({});
        globalOptionsTest::TearDown();
    }

    // A workspace of the given size holding the photo, shown offscreen.
    lensCorrectionArea* place(testPhoto_t& photo, int width, int height)
    {
        // Calling place again replaces, and so deletes, any earlier workspace along with its area.
        workspace = std::make_unique<lensCorrectionWorkspace>(nullptr);
        zoom = new zoomWidget("Zoom:", false, workspace.get());
        workspace->zoom = zoom;
        // Wheel steps reach the zoom control, and its changes come back as the workspace scale.
        QObject::connect(workspace.get(), &lensCorrectionWorkspace::wheelChanged, zoom, &zoomWidget::incDecZoom);
        QObject::connect(zoom, &zoomWidget::zoomChanged, workspace.get(), &lensCorrectionWorkspace::setScale);
        workspace->resize(width, height);
        // Showing and processing events gives the area its final size before the canvas is sized
        // from it.
        workspace->show();
        QApplication::processEvents();
        lensCorrectionArea* a = workspace->area;
        a->rebuildCanvasIfNeeded();
        // The image is set after the canvas exists; the calibration, full-photo crop and ready
        // flag follow it.
        workspace->setImage(&photo.image, &photo.edges);
        a->calib = &calib;
        a->cropLeft = a->cropTop = 0;
        a->cropRight = photo.image.levels[0].width - 1;
        a->cropBottom = photo.image.levels[0].height - 1;
        a->ready = true;
        return a;
    }

    void send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // No keyboard modifiers. sendEvent delivers the event synchronously, so its effects are
        // visible on return.
        QMouseEvent e(type, QPointF(pos), w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    lensCalibData_t calib = ptlensTcaVignetting();
    std::vector<double> hueTable = std::vector<double>(36000);
    std::unique_ptr<lensCorrectionWorkspace> workspace;
    zoomWidget* zoom = nullptr;
};

} // namespace

TEST_F(LensCanvas, MatchesTheReferenceExactly)
{
    // 400 x 300 with 4 levels, so scales down to 0.24 can use level 2.
    testPhoto_t photo(400, 300, 4);
    struct row_t {
        const char* name;
        double scale;
        int scrollX, scrollY;
        bool quick, defringe, autoCrop, crop, level1Stale;
        int model; // distortion model: 0 ptlens, 1 poly3, 2 poly5
        double gamma;
        double centerX;
    };
    // The rows cover both samplings, levels 0 to 2, each distortion model, defringe on and off,
    // crop tint, gamma above and below 1, scrolling and an off-centre correction.
    const row_t rows[] = {
        {"fit, quick", 0.6, 0, 0, true, false, true, false, false, 0, 1.0, 0.5},
        {"fit, smooth", 0.6, 0, 0, false, false, true, false, false, 0, 1.0, 0.5},
        {"level 2, smooth, defringe", 0.24, 0, 0, false, true, true, true, false, 2, 1.3, 0.5},
        {"100 %, scrolled, defringe quick", 1.0, 37, -21, true, true, false, true, false, 1, 0.8, 0.5},
        {"zoomed in, smooth, off centre", 2.3, -60, 40, false, false, true, true, false, 2, 1.0, 0.3},
        {"stale level 1: no blending", 0.45, 5, 5, false, false, true, false, true, 0, 1.0, 0.5},
    };
    lensCorrectionArea* a = place(photo, 320, 240);
    for (const row_t& r : rows) {
        // Set on the photo before copying, so the area's own copy carries the stale level.
        photo.image.levels[1].upToDate = r.level1Stale ? 0 : 1;
        copyPyramid(&a->image, &photo.image);
        // The calibration is rebuilt each row. poly3 and poly5 get non-zero terms so models 1 and
        // 2 actually distort.
        calib = ptlensTcaVignetting();
        calib.lens.model = r.model;
        calib.lens.poly3.k1 = 0.06;
        calib.lens.poly5 = {20, -0.04, 0.03};
        a->calib = &calib;
        a->scale = r.scale;
        a->scrollX = r.scrollX;
        a->scrollY = r.scrollY;
        a->hueTable = r.defringe ? hueTable.data() : nullptr;
        a->defringeStrength = 2.5;
        a->autoCrop = r.autoCrop;
        a->gamma = r.gamma;
        a->lcCenterX = r.centerX;
        if (r.crop) {
            // A crop well inside the 400 x 300 photo, so the tinted band shows on all four sides.
            a->cropLeft = 30;
            a->cropTop = 20;
            a->cropRight = 360;
            a->cropBottom = 270;
        } else {
            a->cropLeft = a->cropTop = 0;
            a->cropRight = 399;
            a->cropBottom = 299;
        }
        // The same quick flag goes to the reference, which uses it to pick smoothing.
        a->redraw(r.quick);
        QString first;
        EXPECT_EQ(compareWithReference(*a, r.quick, 1.0, &first), 0) << r.name << " " << first.toStdString();
    }
    // Leaves level 1 of the photo marked up to date.
    photo.image.levels[1].upToDate = 1;
}

TEST_F(LensCanvas, BackgroundsMarksAndGain)
{
    // 200 x 150 at scale 1 in a 300 x 200 canvas, so chequer shows around the photo.
    testPhoto_t photo(200, 150, 3);
    lensCorrectionArea* a = place(photo, 300, 200);
    a->scale = 1.0;
    a->scrollX = a->scrollY = 0;
    // Not ready: the image area in the third grey, the outside in the 16-pixel chequer.
    a->ready = false;
    a->redraw(true);
    // Origins from the area itself; the checks below sit just inside the photo's top-left corner.
    const double ox = a->originX(), oy = a->originY();
    EXPECT_EQ(a->canvas->pixel(int(ox) + 10, int(oy) + 10), qRgb(32, 32, 32));
    EXPECT_EQ(a->canvas->pixel(3, 3), qRgb(21, 21, 21));   // ((0 + 0 + 1) mod 2) = 1
    EXPECT_EQ(a->canvas->pixel(19, 3), qRgb(16, 16, 16));  // next square
    EXPECT_EQ(a->canvas->pixel(19, 19), qRgb(21, 21, 21));

    // Sources outside the photo: pure red with the automatic crop, black without.
    a->ready = true;
    // A fresh calibration with only poly3 distortion. A k1 of 0.3 pushes the corner sources
    // outside the photo.
    calib = lensCalibData_t();
    calib.lens.enabled = true;
    calib.lens.model = 1;
    calib.lens.aspectRatio = 1.5;
    calib.lens.poly3.k1 = 0.3; // corners sample far outside
    a->calib = &calib;
    a->autoCrop = true;
    a->redraw(true);
    EXPECT_EQ(a->canvas->pixel(int(ox) + 1, int(oy) + 1), qRgb(255, 0, 0));
    a->autoCrop = false;
    a->redraw(true);
    EXPECT_EQ(a->canvas->pixel(int(ox) + 1, int(oy) + 1), qRgb(0, 0, 0));

    // A vignetting polynomial at or below zero: the brightest gamma value.
    calib = lensCalibData_t();
    calib.lens.aspectRatio = 1.5;
    calib.vignetting.enabled = true;
    calib.vignetting.model = 0;
    // A strongly negative k1 drives the vignetting polynomial below zero at the corner. The gain
    // there turns negative and the pixel is painted table[255].
    calib.vignetting.pa.k1 = -8.0;
    a->gamma = 0.7;
    a->redraw(true);
    EXPECT_EQ(a->canvas->pixel(int(ox) + 1, int(oy) + 1), qRgb(255, 255, 255));
    QString first;
    EXPECT_EQ(compareWithReference(*a, true, 1.0, &first), 0) << first.toStdString();

    // High density: squares of 32 device pixels on a canvas twice the size.
    options->pixelRatio = 2.0;
    // Forces the canvas to be rebuilt at the new pixel ratio, doubling its size.
    a->resizePending = true;
    a->rebuildCanvasIfNeeded();
    EXPECT_EQ(a->canvasWidth, 2 * a->width());
    a->ready = false;
    a->redraw(true);
    EXPECT_EQ(a->canvas->pixel(3, 3), qRgb(21, 21, 21));
    // At ratio 2 the squares are 32 pixels, so x = 19 stays in the first square and x = 35 starts
    // the next.
    EXPECT_EQ(a->canvas->pixel(19, 3), qRgb(21, 21, 21));
    EXPECT_EQ(a->canvas->pixel(35, 3), qRgb(16, 16, 16));
    EXPECT_EQ(compareWithReference(*a, true, 2.0, &first), 0) << first.toStdString();
}

TEST_F(LensCanvas, MouseComparesDragsTheCentreAndSamples)
{
    testPhoto_t photo(200, 150, 3);
    lensCorrectionArea* a = place(photo, 300, 200);
    a->scale = 1.0;
    a->scrollX = a->scrollY = 0;
    // A full, smooth redraw kept for comparison after the right button is released.
    a->redraw(false);
    const QImage corrected = a->canvas->copy();

    // Right button held: the uncorrected photo; released: corrected again.
    send(a, QEvent::MouseButtonPress, QPoint(60, 60), Qt::RightButton, Qt::RightButton);
    EXPECT_TRUE(a->panning);
    QString first;
    EXPECT_EQ(compareWithReference(*a, false, 1.0, &first), 0) << first.toStdString();
    EXPECT_NE(a->canvas->copy(), corrected);
    send(a, QEvent::MouseButtonRelease, QPoint(60, 60), Qt::RightButton, Qt::NoButton);
    EXPECT_FALSE(a->panning);
    // Releasing restores exactly the corrected canvas.
    EXPECT_EQ(a->canvas->copy(), corrected);

    // Dragging the centre marker beyond the image gives fractions outside 0..1.
    QList<QPointF> moved;
    QObject::connect(a, &lensCorrectionArea::LCcenterMoved, [&moved](double x, double y) { moved << QPointF(x, y); });
    const QPoint marker = markerAt(*a);
    // A press within a few pixels of the marker starts a centre drag instead of panning.
    send(a, QEvent::MouseButtonPress, marker + QPoint(3, -2), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(a->centerDrag);
    // The photo, centred, starts near (50, 25). (2, 2) then lies about 48 pixels left of and 23
    // above it. (298, 198) lies beyond its right and bottom edges, so the fractions fall below 0
    // and above 1.
    send(a, QEvent::MouseMove, QPoint(2, 2), Qt::NoButton, Qt::LeftButton);
    send(a, QEvent::MouseMove, QPoint(298, 198), Qt::NoButton, Qt::LeftButton);
    send(a, QEvent::MouseButtonRelease, QPoint(298, 198), Qt::LeftButton, Qt::NoButton);
    // Exactly two signals: one per move. Neither the press nor the release emits one.
    ASSERT_EQ(moved.size(), 2);
    EXPECT_LT(moved[0].x(), 0.0);
    EXPECT_LT(moved[0].y(), 0.0);
    EXPECT_GT(moved[1].x(), 1.0);
    EXPECT_GT(moved[1].y(), 1.0);
    EXPECT_FALSE(a->centerDrag);

    // Resting over the photo: a sample 60 ms later with the canvas's colour.
    QList<rgblDouble_t> samples;
    QList<bool> inside;
    QObject::connect(a, &lensCorrectionArea::mouseMoved, [&](bool in, rgblDouble_t v) {
        inside << in;
        samples << v;
    });
    // A move over the photo marks it inside and starts a 60 ms timer. The sample comes from that
    // timer, not from the move.
    send(a, QEvent::MouseMove, QPoint(70, 80), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(a->inImage);
    EXPECT_TRUE(a->moveTimer->isActive());
    EXPECT_EQ(a->moveTimer->interval(), 60);
    QElapsedTimer t;
    t.start();
    // Runs the event loop until the timer fires, giving up after 2 s.
    while (samples.isEmpty() && t.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(samples.size(), 1);
    const QRgb c = a->canvas->pixel(70, 80);
    EXPECT_TRUE(inside[0]);
    EXPECT_DOUBLE_EQ(samples[0].r, qRed(c) / 255.0);
    EXPECT_DOUBLE_EQ(samples[0].g, qGreen(c) / 255.0);
    EXPECT_DOUBLE_EQ(samples[0].b, qBlue(c) / 255.0);
    // The luminance uses the weights 0.3086, 0.6094 and 0.0820 on the same 8-bit canvas colour.
    EXPECT_DOUBLE_EQ(samples[0].l, (0.3086 * qRed(c) + 0.6094 * qGreen(c) + 0.0820 * qBlue(c)) / 255.0);
    QEvent leave(QEvent::Leave);
    // Leaving emits a sample at once, marked outside, with zero colour.
    QApplication::sendEvent(a, &leave);
    ASSERT_EQ(samples.size(), 2);
    EXPECT_FALSE(inside[1]);
    EXPECT_EQ(samples[1].r, 0.0);
}

TEST_F(LensCanvas, WorkspaceScrollsZoomsAndCyclesBackgrounds)
{
    // Smaller than the view: no scrolling, centred.
    testPhoto_t small(100, 80, 2);
    lensCorrectionArea* a = place(small, 400, 300);
    // A 100 x 80 photo at scale 1 fits in 400 x 300, so both bars have the range 0..0 and the
    // photo is centred.
    workspace->setScale(1.0);
    EXPECT_EQ(workspace->horizontalBar->minimum(), 0);
    EXPECT_EQ(workspace->horizontalBar->maximum(), 0);
    EXPECT_EQ(workspace->verticalBar->maximum(), 0);
    EXPECT_NEAR(a->originX(), (a->canvasWidth - 100) / 2.0, 1.0);
    EXPECT_NEAR(a->originY(), (a->canvasHeight - 80) / 2.0, 1.0);

    // A large photo: double click at fit goes to 100 % keeping the clicked point.
    testPhoto_t big(1600, 1200, 4);
    // Replacing the workspace deletes the earlier area, so a is taken afresh.
    a = place(big, 400, 300);
    // The zoom needs the workspace's fit scale before it can be set to fit.
    zoom->setFitScale(workspace->fitScale());
    zoom->setFit();
    ASSERT_TRUE(zoom->isFit());
    const QPoint click(130, 90);
    int bx = 0, by = 0;
    // The image point under the click at fit scale, to compare after zooming.
    ASSERT_TRUE(a->mapToImage(click.x(), click.y(), &bx, &by));
    // The pointer is moved to the click point first, as a real pointer would be.
    send(a, QEvent::MouseMove, click, Qt::NoButton, Qt::NoButton);
    send(a, QEvent::MouseButtonDblClick, click, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(zoom->steps().at(zoom->slider->value()), 100);
    EXPECT_DOUBLE_EQ(a->scale, 1.0);
    int ax = 0, ay = 0;
    ASSERT_TRUE(a->mapToImage(click.x(), click.y(), &ax, &ay));
    EXPECT_NEAR(ax, bx, 1);
    EXPECT_NEAR(ay, by, 1);
    // A second double click at 100 % returns to fit.
    send(a, QEvent::MouseButtonDblClick, click, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(zoom->isFit());

    // The wheel scrolls only with "Misc/ZoomWithCtrl" and without Control alone
    // (the zoom control's own part of the wheel is left out here).
    zoom->set100();
    // With this link cut, wheel events only reach the workspace's scrolling.
    QObject::disconnect(workspace.get(), &lensCorrectionWorkspace::wheelChanged, zoom, &zoomWidget::incDecZoom);
    auto wheel = [&](Qt::KeyboardModifiers mods) {
        lensCorrectionWorkspace::setModifiersSourceForTests([mods]() { return mods; });
        const int before = workspace->verticalBar->value();
        // One notch down (−120), with the injected modifiers also on the event. Scrolling shows as
        // a rising vertical bar value.
        QWheelEvent e(QPointF(200, 150), a->mapToGlobal(QPoint(200, 150)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(a, &e);
        return workspace->verticalBar->value() - before;
    };
    options->misc.zoomWithCtrl = true;
    // With zoomWithCtrl set, a plain wheel scrolls and Control alone does not. With it unset, a
    // plain wheel does not scroll.
    EXPECT_GT(wheel(Qt::NoModifier), 0);
    EXPECT_EQ(wheel(Qt::ControlModifier), 0);
    options->misc.zoomWithCtrl = false;
    EXPECT_EQ(wheel(Qt::NoModifier), 0);

    // After a quick redraw the smooth one waits 200 ms, unless anti-aliasing is live.
    workspace->horizontalBar->setValue(workspace->horizontalBar->value() + 10);
    EXPECT_TRUE(workspace->redrawTimer->isActive());
    EXPECT_EQ(workspace->redrawTimer->interval(), 200);
    workspace->redrawTimer->stop();
    options->performanceLiveAntiAliasing = true;
    workspace->horizontalBar->setValue(workspace->horizontalBar->value() + 10);
    EXPECT_FALSE(workspace->redrawTimer->isActive());

    // The background button steps through the eight entries and wraps.
    const uint8_t entries[8][3] = {{40, 48, 64},   {40, 40, 64},   {16, 21, 32},   {16, 16, 32},
                                   {168, 160, 192}, {168, 168, 192}, {216, 208, 240}, {216, 216, 240}};
    // Starting at 6, the first click wraps through 7 to 0. Each entry's three greys become the
    // area's backgrounds.
    options->misc.backgroundColor = 6;
    for (int expected : {7, 0, 1, 2, 3, 4, 5, 6}) {
        workspace->backgroundButton->click();
        EXPECT_EQ(options->misc.backgroundColor, expected);
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(a->background[b], entries[expected][b]) << expected;
    }
}

TEST_F(LensCanvas, DisplayTransformOnlyWhenProfilesDiffer)
{
    QTemporaryDir scratch;
    // The project is pointed at a temporary scratch folder, removed with the test.
    options->scratchpad.pathCurrent = scratch.path();
    processingProject project;
    testPhoto_t photo(160, 120, 2);
    lensCorrectionArea* a = place(photo, 240, 180);
    // The area reads colour management from this project.
    a->project = &project;
    a->scale = 1.0;
    a->scrollX = a->scrollY = 0;
    a->redraw(true);
    const QImage plain = a->canvas->copy();

    // Linear sRGB to sRGB: every band goes through the 32-bit display transform.
    cmsHPROFILE in = processingProject::createColorSpaceProfile(0, true);
    cmsHPROFILE out = processingProject::createColorSpaceProfile(0, false);
    // 8-bit BGRA in and out, with the same transform used to build the expected image.
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_BGRA_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(t, nullptr);
    project.toMonitorBGRA8 = t;
    project.colorManagementActive = true;
    // A transform is applied only when management is active and the profiles differ.
    project.sameProfiles = false;
    a->redraw(true);
    // The expected image is the plain canvas put through the transform row by row, in place.
    QImage expected = plain.copy();
    for (int y = 0; y < expected.height(); ++y)
        cmsDoTransform(t, expected.scanLine(y), expected.scanLine(y), cmsUInt32Number(expected.width()));
    // The marker is drawn after the transform.
    const QPoint m = markerAt(*a);
    int bad = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if ((std::abs(x - m.x()) > 20 || std::abs(y - m.y()) > 20) &&
                (a->canvas->pixel(x, y) & 0xffffff) != (expected.pixel(x, y) & 0xffffff))
                ++bad;
    EXPECT_EQ(bad, 0);
    // The transform must change something, or the check above proves nothing.
    EXPECT_NE(a->canvas->copy(), plain);
    // Identical profiles, or management off: drawn as it is.
    project.sameProfiles = true;
    a->redraw(true);
    EXPECT_EQ(a->canvas->copy(), plain);
    project.sameProfiles = false;
    project.colorManagementActive = false;
    a->redraw(true);
    EXPECT_EQ(a->canvas->copy(), plain);
    // Cleared before the transform is deleted, so the project no longer points at it.
    project.toMonitorBGRA8 = nullptr;
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
}
