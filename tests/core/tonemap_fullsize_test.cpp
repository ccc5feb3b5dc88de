// Full-size render, layer merge and user logo.
#include "core/tonemap_fixture.h"

#include "common/test_util.h"
#include "core/tonemap/tmfullsize.h"
#include "core/tonemap/tmkernel.h"

#include <QImage>
#include <QTemporaryDir>

#include <vector>

// A fixture with a 40 x 30 gradient image and a neutral base layer 0, used by the layer-merge and
// stop tests.
class TonemapFullSize : public TonemapFixture {
protected:
    static constexpr int W = 40, H = 30;

    void SetUp() override
    {
        TonemapFixture::SetUp();
        makeImageProject(W, H);
        // Red grows with x and green with y, while blue stays at 0.4. For example, pixel (10, 5)
        // is (0.3, 0.35, 0.4), so every pixel differs from its neighbours.
        fillHdr([](int x, int y, float* c) {
            c[0] = 0.2f + 0.01f * x;
            c[1] = 0.3f + 0.01f * y;
            c[2] = 0.4f;
        });
        neutralLayer(0);
    }

    // Layer d in use and shown, its mask filled with `value`, its render a
    // gamma that tells it apart.
    void addLayer(int d, uint8_t value, double opacity, double gamma)
    {
        project->layerInUse[d] = project->layerShown[d] = true;
        // A layer's one-channel 8-bit mask is allocated on first use. Later calls only refill it.
        if (!project->layerMasks[d].levels[0].data) {
            ASSERT_TRUE(allocPyramid(&project->layerMasks[d], W, H, 1, pyramidTypeU8, 1));
        }
        std::memset(project->layerMasks[d].levels[0].data, value, size_t(W) * H);
        tmSettings_t* s = neutralLayer(d);
        s->gamma = gamma;
        s->layerOpacity = opacity;
        // The tables are rebuilt after gamma and opacity change, so the layer renders with the new
        // values.
        precalculateTmSettings(project.get(), s);
    }

    // The layer's own full-size render, without masks.
    std::vector<uint16_t> renderOnly(int layer)
    {
        std::vector<uint16_t> out(size_t(W) * H * 3);
        toneMapping_threadParams_t p;
        p.first = 0;
        p.end = W * H;
        p.fullWidth = p.rowWidth = W;
        p.fullHeight = p.rows = H;
        p.hdr = hdr();
        p.out16 = out.data();
        p.settings = &project->layerSettings[layer];
        toneMapping(&p);
        return out;
    }
};

TEST_F(TonemapFullSize, LayerMerge)
{
    const std::vector<uint16_t> base = renderOnly(0);
    addLayer(1, 255, 1.0, 2.0);
    const std::vector<uint16_t> one = renderOnly(1);
    addLayer(2, 255, 1.0, 0.5);
    const std::vector<uint16_t> two = renderOnly(2);
    // Layer 2 is hidden at first, so only layer 1 sits over the base.
    project->layerShown[2] = false;

    // Without layers mode only the base is rendered.
    ASSERT_TRUE(toneMapFullImage(project.get()));
    // With layersMode off, the result equals the base exactly, even though layers 1 and 2 are in
    // use.
    EXPECT_EQ(std::vector<uint16_t>(result(), result() + W * H * 3), base);

    project->layersMode = true;
    ASSERT_TRUE(toneMapFullImage(project.get()));
    // A full mask with opacity 1.0 makes layer 1 replace the base, to within one 16-bit level.
    for (int i = 0; i < W * H * 3; ++i)
        ASSERT_NEAR(result()[i], one[size_t(i)], 1) << i;

    project->layerSettings[1].layerOpacity = 0.5;
    ASSERT_TRUE(toneMapFullImage(project.get()));
    for (int i = 0; i < W * H * 3; ++i)
        ASSERT_NEAR(result()[i], 0.5 * one[size_t(i)] + 0.5 * base[size_t(i)], 1.5) << i;

    project->layerSettings[1].layerOpacity = 1.0;
    project->layerShown[2] = true;
    ASSERT_TRUE(toneMapFullImage(project.get()));
    // With two shown layers at full mask and opacity 1.0, the result is their even average, and
    // the base no longer contributes.
    for (int i = 0; i < W * H * 3; ++i)
        ASSERT_NEAR(result()[i], 0.5 * one[size_t(i)] + 0.5 * two[size_t(i)], 1.5) << i;

    // In use but not shown: no part in the render or the sums.
    project->layerShown[2] = false;
    // With layer 2 hidden and layer 1's mask cleared, the output must equal the base exactly
    // again.
    std::memset(project->layerMasks[1].levels[0].data, 0, size_t(W) * H);
    ASSERT_TRUE(toneMapFullImage(project.get()));
    EXPECT_EQ(std::vector<uint16_t>(result(), result() + W * H * 3), base);
}

TEST_F(TonemapFullSize, LayerKeepsPixelsOutsideItsMask)
{
    // Layer 4's mask is zero except at every third pixel, where it is 200.
    addLayer(4, 0, 1.0, 2.0);
    uint8_t* mask = static_cast<uint8_t*>(project->layerMasks[4].levels[0].data);
    for (int i = 0; i < W * H; i += 3)
        mask[i] = 200;
    std::vector<uint16_t> before(size_t(W) * H * 3);
    // A known i * 7 pattern (wrapping at 16 bits) is placed in the result, so any write to a
    // masked-out pixel shows.
    for (size_t i = 0; i < before.size(); ++i)
        before[i] = result()[i] = uint16_t(i * 7);
    toneMapping_threadParams_t p;
    p.first = 0;
    p.end = W * H;
    p.fullWidth = p.rowWidth = W;
    p.fullHeight = p.rows = H;
    p.hdr = hdr();
    p.out16 = result();
    p.layerMask = mask;
    p.settings = &project->layerSettings[4];
    toneMapping(&p);
    for (int i = 0; i < W * H; ++i)
        for (int c = 0; c < 3; ++c) {
            if (mask[i] == 0) {
                ASSERT_EQ(result()[i * 3 + c], before[size_t(i) * 3 + c]) << i;
            }
        }
    // Pixel 0 has mask 200, so the layer must change it.
    EXPECT_NE(result()[0], before[0]);
}

TEST_F(TonemapFullSize, StopRequestEndsFullSizeStrips)
{
    // Every sample starts at 12345, so an unwritten sample can be detected.
    std::fill(result(), result() + W * H * 3, uint16_t(12345));
    stopWorkersRequested = 1;
    setThreads(1);
    EXPECT_TRUE(toneMapFullImage(project.get()));
    stopWorkersRequested = 0;
    // The call still returns true. The last sample keeps its fill, so the raised stop flag ended
    // the render before the last strip wrote.
    EXPECT_EQ(result()[W * H * 3 - 1], 12345);
}

// A fixture that gives each test a temporary directory for logo files and a project without an
// image.
class TonemapLogo : public TonemapFixture {
protected:
    void SetUp() override
    {
        TonemapFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        makeProject();
    }
    QString writeLogo(int w, int h, QRgb colour, const char* format = "PNG")
    {
        // Writes a solid-colour ARGB image, saves it in the given format, and points the user logo
        // option at it.
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(colour);
        const QString path = dir.path() + "/logo." + QString(format).toLower();
        EXPECT_TRUE(img.save(path, format));
        options->userLogoPath = path;
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(TonemapLogo, ScaledAndPlacedBottomRight)
{
    // This places a 2000 x 1000 red logo at location 8 in a 1000 x 800 image with margin 10. The
    // checks expect it scaled to 200 x 100 and covering x 790..989, y 690..789. Red 255 becomes
    // 65535 and green becomes 0.
    writeLogo(2000, 1000, qRgba(255, 0, 0, 255));
    options->userLogoSize = 1;
    options->userLogoMargin = 10;
    const int w = 1000, h = 800;
    std::vector<uint16_t> buf(size_t(w) * h * 3, 1000);
    ASSERT_TRUE(drawUserLogo(project.get(), buf.data(), w, h, 8));
    auto px = [&](int x, int y, int c) { return buf[(size_t(y) * w + x) * 3 + c]; };
    // 200 x 100 ending 10 px from the right and bottom edges.
    EXPECT_EQ(px(989, 789, 0), 65535);
    EXPECT_EQ(px(790, 690, 0), 65535);
    EXPECT_EQ(px(989, 789, 1), 0);
    EXPECT_EQ(px(990, 789, 0), 1000);
    EXPECT_EQ(px(989, 790, 0), 1000);
    EXPECT_EQ(px(789, 700, 0), 1000);
    EXPECT_EQ(px(800, 689, 0), 1000);
}

TEST_F(TonemapLogo, AlphaBlendAndPlacementTable)
{
    // A 4 x 2 logo at alpha 128 over 30000. The expected red is 128 * (257/255) * 200 plus 30000 *
    // (1 - 128/255), which truncates to 40741. Blue is zero in the logo, so only the background
    // part remains: 14941.
    writeLogo(4, 2, qRgba(200, 100, 0, 128));
    options->userLogoSize = 0;
    options->userLogoMargin = 3;
    const int w = 20, h = 10;
    struct where_t {
        int location, x, y;
    };
    // Locations 0..8 form a 3 x 3 grid. x is 3, 8 or 13, meaning margin, (20 - 4) / 2, or 20 - 4 -
    // 3. y is 3, 4 or 5, meaning margin, (10 - 2) / 2, or 10 - 2 - 3. The unknown location 42 must
    // land where 8 does.
    const where_t table[] = {{0, 3, 3}, {1, 8, 3}, {2, 13, 3}, {3, 3, 4}, {4, 8, 4},
                             {5, 13, 4}, {6, 3, 5}, {7, 8, 5}, {8, 13, 5}, {42, 13, 5}};
    for (const where_t& e : table) {
        std::vector<uint16_t> buf(size_t(w) * h * 3, 30000);
        ASSERT_TRUE(drawUserLogo(project.get(), buf.data(), w, h, e.location));
        const uint16_t* p = &buf[(size_t(e.y) * w + e.x) * 3];
        EXPECT_EQ(p[0], uint16_t(int(128 * 1.007843137254902 * 200 + 30000 * (1 - 128 * 0.00392156862745098))))
            << e.location;
        EXPECT_EQ(p[2], uint16_t(int(30000 * (1 - 128 * 0.00392156862745098))));
        // The pixels left of and above the logo's first pixel must keep the background.
        EXPECT_EQ(buf[(size_t(e.y) * w + e.x - 1) * 3], 30000) << e.location;
        EXPECT_EQ(buf[(size_t(e.y - 1) * w + e.x) * 3], 30000) << e.location;
    }
    // A logo larger than the image is cut at the edges.
    writeLogo(50, 50, qRgba(0, 0, 0, 255));
    std::vector<uint16_t> buf(size_t(w) * h * 3, 30000);
    EXPECT_TRUE(drawUserLogo(project.get(), buf.data(), w, h, 4));
    // A 50 x 50 logo at the centre of a 20 x 10 image covers everything, clipped to the image, so
    // even pixel 0 turns black.
    EXPECT_EQ(buf[0], 0);
}

TEST_F(TonemapLogo, UnreadableLogoDrawsNothing)
{
    std::vector<uint16_t> buf(size_t(30) * 20 * 3, 777);
    options->userLogoPath = dir.path() + "/none.png";
    // A missing file, a file that is not an image, and a greyscale image must each return false.
    // The buffer must stay at 777 in all three cases.
    EXPECT_FALSE(drawUserLogo(project.get(), buf.data(), 30, 20, 0));
    testutil::writeFile(dir.path() + "/junk.png", "not an image");
    options->userLogoPath = dir.path() + "/junk.png";
    EXPECT_FALSE(drawUserLogo(project.get(), buf.data(), 30, 20, 0));
    QImage grey(8, 8, QImage::Format_Grayscale8);
    grey.fill(10);
    grey.save(dir.path() + "/grey.png");
    options->userLogoPath = dir.path() + "/grey.png";
    EXPECT_FALSE(drawUserLogo(project.get(), buf.data(), 30, 20, 0));
    for (uint16_t v : buf)
        ASSERT_EQ(v, 777);
}
