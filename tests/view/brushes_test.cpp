// The brushes' pixel work against small references: footprints and styles,
// mask strokes and fills, intelligent weights, gradients and the healing
// stroke.
#include "view_fixture.h"

#include <cmath>
#include <vector>

#include "view/brushes.h"

namespace {

rgblDouble_t colour(double r, double g, double b)
{
    rgblDouble_t c;
    c.r = r;
    c.g = g;
    c.b = b;
    c.l = 0.0;
    return c;
}

uint8_t weightAt(const brushFootprint_t& f, int dx, int dy)
{
    return f.weights[size_t(dy + f.radius) * f.diameter + (dx + f.radius)];
}

class BrushTest : public ViewFixture {
protected:
    // A project of w x h with layer 1 in use, current, with a zeroed mask and
    // a view mask of the same size.
    processingProject* layerProject(int w, int h)
    {
        processingProject* p = makeImageProject(w, h);
        p->layerInUse[1] = true;
        p->currentLayer = 1;
        EXPECT_TRUE(allocPyramid(&p->layerMasks[1], w, h, 1, pyramidTypeU8, 1));
        viewMask.assign(size_t(w) * h, 0);
        p->layerViewMask[1] = viewMask.data();
        return p;
    }
    void TearDown() override
    {
        if (project)
            project->layerViewMask[1] = nullptr;
        ViewFixture::TearDown();
    }
    uint8_t* mask() { return static_cast<uint8_t*>(project->layerMasks[1].levels[0].data); }
    std::vector<uint8_t> viewMask;
};

} // namespace

TEST_F(BrushTest, StyleListFootprintsAndIcons)
{
    options->pixelRatio = 1.0;
    maskBrush brush(nullptr, nullptr);
    ASSERT_EQ(brush.styles.size(), 32);
    const int sizes[4] = {56, 40, 22, 8};
    for (int j = 0; j < 32; ++j) {
        const maskBrushStyle_t& s = brush.styles.at(j);
        const int g = j / 4;
        EXPECT_EQ(s.size, sizes[j % 4]) << j;
        EXPECT_DOUBLE_EQ(s.hardness, 0.8 - 0.2 * (g % 4)) << j;
        EXPECT_DOUBLE_EQ(s.falloff, 0.06 * ((g % 4) + 1)) << j;
        EXPECT_EQ(s.square, j >= 16) << j;
    }
    // The start style: round, 22, hardness 0.8.
    EXPECT_EQ(brush.style.size, 22);
    EXPECT_FALSE(brush.style.square);

    for (int index : {0, 2, 7, 19, 29}) {
        brush.setStyle(index, 1.0);
        const brushFootprint_t& f = brush.viewFootprint;
        const int R = f.radius;
        ASSERT_EQ(f.diameter, 2 * R + 1);
        EXPECT_EQ(weightAt(f, 0, 0), 255) << index;
        // Symmetric under quarter turns; zero at the far corner for round ones.
        for (int dy = -R; dy <= R; ++dy)
            for (int dx = -R; dx <= R; ++dx)
                ASSERT_EQ(weightAt(f, dx, dy), weightAt(f, -dy, dx)) << index << " " << dx << "," << dy;
        if (!brush.styles.at(index).square) {
            EXPECT_EQ(weightAt(f, R, R), 0) << index;
        }
    }
    // Full-resolution footprints follow the zoom; the view one keeps its size.
    brush.setStyle(2, 1.0);
    brush.setScale(0.5);
    EXPECT_EQ(brush.fullFootprint.radius, 44);
    EXPECT_EQ(brush.viewFootprint.radius, 22);

    // Styles larger than the icon show the plus picture; the others are drawn.
    const QImage plus = QIcon(QStringLiteral(":/resources/plus.png")).pixmap(32, 32).toImage();
    EXPECT_NE(brush.styleIcon(0).pixmap(32, 32).toImage(), plus);
    brush.styles[0].size = 100;
    EXPECT_EQ(brush.styleIcon(0).pixmap(32, 32).toImage(), plus);
}

TEST_F(BrushTest, StrokesPaintAlongThePathAndStopAtTheLimits)
{
    options->pixelRatio = 1.0;
    maskBrush brush(nullptr, nullptr);
    brush.setStyle(3, 1.0); // round, radius 8
    const int W = 40, H = 20;
    std::vector<uint8_t> m(size_t(W) * H, 0);
    LAYERS::paintStroke(1.0, m.data(), nullptr, W, H, QPoint(5, 10), QPoint(34, 10), &brush.viewFootprint,
                        colour(0, 0, 0), false, 6);
    // Along the path raised (every stamp's core), far rows untouched.
    for (int x = 5; x <= 34; ++x)
        EXPECT_GT(m[size_t(10) * W + x], 200) << x;
    EXPECT_EQ(m[0], 0);
    // Painting over 255 keeps 255; erasing never goes below 0.
    std::vector<uint8_t> full(size_t(W) * H, 255);
    LAYERS::paintStroke(1.0, full.data(), nullptr, W, H, QPoint(20, 10), QPoint(20, 10), &brush.viewFootprint,
                        colour(0, 0, 0), false, 6);
    EXPECT_EQ(std::count(full.begin(), full.end(), 255), W * H);
    std::vector<uint8_t> empty(size_t(W) * H, 0);
    LAYERS::paintStroke(1.0, empty.data(), nullptr, W, H, QPoint(20, 10), QPoint(20, 10), &brush.viewFootprint,
                        colour(0, 0, 0), true, 6);
    EXPECT_EQ(std::count(empty.begin(), empty.end(), 0), W * H);
    // One stamp against the formula: v + (1 - v/255) * trunc(w * opacity).
    std::vector<uint8_t> one(size_t(W) * H, 100);
    LAYERS::paintStroke(0.5, one.data(), nullptr, W, H, QPoint(20, 10), QPoint(20, 10), &brush.viewFootprint,
                        colour(0, 0, 0), false, 6);
    for (int dx = -8; dx <= 8; ++dx) {
        const int t = int(weightAt(brush.viewFootprint, dx, 0) * 0.5);
        EXPECT_EQ(one[size_t(10) * W + 20 + dx], std::min(255, int(100 + (1.0 - 100 / 255.0) * t))) << dx;
    }
    // Stamps near the edge are clipped, not wrapped.
    std::vector<uint8_t> edge(size_t(W) * H, 0);
    LAYERS::paintStroke(1.0, edge.data(), nullptr, W, H, QPoint(0, 0), QPoint(0, 0), &brush.viewFootprint,
                        colour(0, 0, 0), false, 6);
    EXPECT_EQ(edge[size_t(H - 1) * W + W - 1], 0);
    EXPECT_EQ(edge[0], 255);
}

TEST_F(BrushTest, IntelligentWeights)
{
    const float same[3] = {0.3f, 0.5f, 0.2f};
    EXPECT_DOUBLE_EQ(intelligentWeight(colour(0.3, 0.5, 0.2), same, 6), 1.0);
    // A distant LDR colour keeps a small weight with an even exponent.
    const float far[3] = {1.0f, 0.0f, 0.0f};
    const double w = intelligentWeight(colour(0.0, 1.0, 1.0), far, 6);
    EXPECT_GT(w, 0.0);
    EXPECT_LT(w, 0.01);
    EXPECT_DOUBLE_EQ(w, std::pow(3.0 / 7.0, 6));
    // HDR values out of 0..1 never give 1 or NaN.
    const float cases[][3] = {{4.0f, 4.0f, 4.0f}, {-0.5f, 0.2f, 0.2f}, {-2.0f, -2.0f, -2.0f}, {100.f, 0.f, 1.f}};
    for (const auto& c : cases) {
        for (const rgblDouble_t& ref : {colour(0.2, 0.2, 0.2), colour(-1.0, 0.2, 3.0)}) {
            const double v = intelligentWeight(ref, c, 6);
            EXPECT_FALSE(std::isnan(v));
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
            if (c[0] > 1.0f || c[0] < 0.0f) {
                EXPECT_LT(v, 1.0);
            }
        }
    }
}

TEST_F(BrushTest, FillsFollowTheModifiers)
{
    options->pixelRatio = 1.0;
    layerProject(7, 5);
    fillHdr([](int x, int, float* c) { c[0] = c[1] = c[2] = x < 3 ? 0.2f : 0.9f; });
    maskBrush brush(project.get(), nullptr);
    brush.fillMask(false, false, colour(0.2, 0.2, 0.2));
    EXPECT_EQ(std::count(mask(), mask() + 35, 255), 35);
    brush.fillMask(true, false, colour(0.2, 0.2, 0.2));
    EXPECT_EQ(std::count(mask(), mask() + 35, 0), 35);
    // Intelligent: the reference colour fills, others get their weight.
    brush.intelligent = true;
    brush.fillMask(false, false, colour(0.2, 0.2, 0.2));
    const float bright[3] = {0.9f, 0.9f, 0.9f};
    const int expected = int(intelligentWeight(colour(0.2, 0.2, 0.2), bright, 6) * 255.0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(mask()[y * 7 + x], x < 3 ? 255 : expected) << x << "," << y;
    // Alt forces the plain fill.
    brush.fillMask(true, true, colour(0.2, 0.2, 0.2));
    EXPECT_EQ(std::count(mask(), mask() + 35, 0), 35);
}

TEST_F(BrushTest, GradientsAddToTheMask)
{
    // Drag (100,100) -> (300,100): 255 at the start side, 127 at the middle, 0 past the end.
    EXPECT_DOUBLE_EQ(gradientValue(100, 100, 300, 100, 100, 100, 0.5), 1.0);
    EXPECT_EQ(int(gradientValue(200, 40, 300, 100, 100, 100, 0.5) * 255), 127);
    EXPECT_DOUBLE_EQ(gradientValue(300, 100, 300, 100, 100, 100, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(gradientValue(20, 100, 300, 100, 100, 100, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(gradientValue(380, 7, 300, 100, 100, 100, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(gradientValue(5, 5, 3, 3, 3, 3, 0.5), 0.0); // no length

    options->pixelRatio = 1.0;
    layerProject(400, 3);
    maskBrush brush(project.get(), nullptr);
    std::memset(mask(), 0, 1200);
    mask()[0] = 200;
    brush.drawGradient(false, QPoint(300, 1), QPoint(100, 1), false, 0.5, colour(0, 0, 0));
    EXPECT_EQ(mask()[0], 255); // 200 + 255, capped
    EXPECT_EQ(mask()[100], 255);
    EXPECT_EQ(mask()[400 + 200], 127);
    EXPECT_EQ(mask()[300], 0);
    EXPECT_EQ(mask()[399], 0);
    // The midpoint limits: t 1 draws as 0.99, t 0 as 0.01.
    EXPECT_DOUBLE_EQ(gradientValue(200, 0, 300, 0, 100, 0, 0.99), 0.5 * 0.5 / 0.99);
    // The base layer and a layer without a view mask draw nothing.
    project->currentLayer = 0;
    std::memset(mask(), 0, 1200);
    brush.drawGradient(false, QPoint(300, 1), QPoint(100, 1), false, 0.5, colour(0, 0, 0));
    EXPECT_EQ(std::count(mask(), mask() + 1200, 0), 1200);
}

TEST_F(BrushTest, CloneAndHealingStamps)
{
    options->pixelRatio = 1.0;
    const int W = 64, H = 48;
    makeImageProject(W, H);
    fillHdr([](int x, int y, float* c) {
        c[0] = float(x) / 64;
        c[1] = float(y) / 48;
        c[2] = 0.25f;
    });
    auto* lum = static_cast<uint16_t*>(project->lumMask.levels[0].data);
    auto* det = static_cast<int16_t*>(project->contrastDetail.levels[0].data);
    for (int i = 0; i < W * H; ++i) {
        lum[i] = uint16_t(i * 7);
        det[i] = int16_t(i % 300 - 150);
    }
    healingBrush brush(project.get(), nullptr);
    ASSERT_TRUE(brush.allocStrokeMask());
    brush.size = 6;
    brush.smoothness = 0.1;
    brush.opacity = 1.0;
    brush.makeFootprints(1.0);
    const brushFootprint_t& f = brush.fullFootprint;
    const int R = f.radius;
    ASSERT_EQ(R, 6);
    const std::vector<float> before(hdr(), hdr() + W * H * 3);
    const std::vector<uint16_t> lumBefore(lum, lum + W * H);
    // Clone one stamp from (15, 20) to (45, 20).
    HEALING::paintStroke(&brush, QPoint(30, 0), QPoint(45, 20), QPoint(45, 20));
    for (int dy = -R; dy <= R; ++dy) {
        for (int dx = -R; dx <= R; ++dx) {
            if (weightAt(f, dx, dy) != 255)
                continue;
            const size_t t = size_t(20 + dy) * W + 45 + dx, s = size_t(20 + dy) * W + 15 + dx;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(hdr()[t * 3 + c], before[s * 3 + c]);
            ASSERT_EQ(lum[t], lumBefore[s]);
            ASSERT_EQ(brush.paintedMask[t], 255);
        }
    }
    // Outside the footprint nothing changed.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (std::abs(x - 45) > R || std::abs(y - 20) > R) {
                ASSERT_EQ(hdr()[(size_t(y) * W + x) * 3], before[(size_t(y) * W + x) * 3]) << x << "," << y;
            }

    // Fixed mode copies every stamp from the first point's source.
    const std::vector<float> mid(hdr(), hdr() + W * H * 3);
    brush.sourceMode = 2;
    HEALING::paintStroke(&brush, QPoint(20, 0), QPoint(30, 30), QPoint(38, 30));
    // The last stamp's core holds the source point's surroundings.
    for (int dy = -3; dy <= 3; ++dy)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(hdr()[(size_t(30 + dy) * W + 38) * 3 + c], mid[(size_t(30 + dy) * W + 10) * 3 + c]) << dy;

    // Healing with a negative gain leaves the target alone.
    brush.sourceMode = 0;
    brush.brushType = 1;
    fillHdr([](int x, int, float* c) {
        c[0] = x < 32 ? -1.0f : 0.5f;
        c[1] = c[2] = 0.5f;
    });
    const std::vector<float> healBefore(hdr(), hdr() + W * H * 3);
    HEALING::paintStroke(&brush, QPoint(30, 0), QPoint(45, 20), QPoint(45, 20));
    EXPECT_EQ(std::vector<float>(hdr(), hdr() + W * H * 3), healBefore);
    // With positive gains the target keeps its mean: the source is scaled to it.
    fillHdr([](int x, int, float* c) {
        c[0] = x < 32 ? 0.2f : 0.4f;
        c[1] = c[2] = 0.3f;
    });
    HEALING::paintStroke(&brush, QPoint(30, 0), QPoint(45, 20), QPoint(45, 20));
    EXPECT_NEAR(hdr()[(size_t(20) * W + 45) * 3], 0.4f, 1e-3);
}
