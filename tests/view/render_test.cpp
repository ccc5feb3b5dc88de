// The canvas's render against the plain per-pixel drawing, and the values the
// drawing rules pin down (sample conversions, markers, level choice, split
// column, composite, crop shading, the busy flag).
#include "view/view_fixture.h"

#include <lcms2.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "app/globals.h"
#include "common/gui_wait.h"
#include "view/brushes.h"
#include "view/render_reference.h"
#include "view/viewrender.h"

namespace {

// One drawing case: sample type, canvas size and pixel ratio, zoom and scroll, sampling flags, a
// level to mark stale, crop mode with the fine grid, and the render thread count.
struct renderCase_t {
    const char* name;
    int sampleType;
    int canvasW, canvasH;
    double ratio;
    double scale;
    int scrollX, scrollY;
    bool quick;
    bool liveAntiAliasing;
    int staleLevel; // a level marked not up to date (0: none)
    bool crop;
    bool fineGrid;
    int threads;
};

// The first differing byte as text, or "" when equal.
std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int width)
{
    // A size mismatch is reported before any byte is compared.
    if (got.size() != want.size())
        return "sizes differ";
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            // Byte i belongs to pixel i / 4, at column px % width and row px / width. i % 4
            // selects blue, green, red or the marker.
            const size_t px = i / 4;
            return "pixel (" + std::to_string(px % width) + ", " + std::to_string(px / width) + ") byte " +
                   std::to_string(i % 4) + ": " + std::to_string(got[i]) + " != " + std::to_string(want[i]);
        }
    }
    // An empty string means equal, so EXPECT_EQ against "" prints the first difference on failure.
    return "";
}

class RenderTest : public ViewFixture {
protected:
    // A 64 x 48 gradient with noise at level 0, four levels.
    pyramid_t* gradient(int sampleType, int w = 64, int h = 48)
    {
        // The fixed seed gives the same noise on each call, so repeated cases draw identical
        // images.
        std::mt19937 rng(11);
        switch (sampleType) {
        case pyramidTypeU8:
            return makePyramid3<uint8_t>(sampleType, w, h, 4, [&](int x, int y, int c) {
                return uint8_t((x * 4 + y * 2 + c * 40 + int(rng() % 9)) & 0xff);
            });
        case pyramidTypeU16:
            return makePyramid3<uint16_t>(sampleType, w, h, 4, [&](int x, int y, int c) {
                return uint16_t(x * 1000 + y * 300 + c * 700 + int(rng() % 97));
            });
        case pyramidTypeS16:
            return makePyramid3<int16_t>(sampleType, w, h, 4, [&](int x, int y, int c) {
                return int16_t(x * 900 - y * 700 + c * 111 - 5000 + int(rng() % 53));
            });
        default:
            return makePyramid3<float>(pyramidTypeF32, w, h, 4, [&](int x, int y, int c) {
                // NaN and negative samples reach the conversion's zero cases. Values above 1 reach
                // its 255 cap.
                if ((x * 7 + y * 3 + c) % 29 == 0)
                    return std::numeric_limits<float>::quiet_NaN();
                if ((x + y * 5 + c) % 23 == 0)
                    return -0.3f;
                return float(x) / w * 1.3f + float(y) / h * 0.2f + c * 0.05f + float(rng() % 100) * 0.0005f;
            });
        }
    }

    void setCrop(mainImageArea* c, bool fine)
    {
        // Rotation, distortion on both axes, perspective and transform scale are all non-zero, so
        // every term of the geometry transform is used. distortionFactorY 0 takes the plain r2
        // path.
        c->cropMode = true;
        c->angle = 12.0;
        c->distortionX = 0.1;
        c->distortionY = -0.05;
        c->distortionFactorX = 0.2;
        c->distortionFactorY = 0.0;
        c->transformScale = 1.1;
        c->perspectiveX = 0.1;
        c->perspectiveY = -0.1;
        c->centreX = 0.4;
        c->centreY = 0.6;
        c->cropRectangle = cropRect{8, 50, 5, 40, 42, 35};
        c->guidelinesShown = true;
        // The fine setting moves the guides off the thirds and sets geometryChanging, which
        // selects the twelve-line grid.
        c->guideX = fine ? 0.5 : 1.0 / 3.0;
        c->guideY = fine ? 0.1 : 1.0 / 3.0;
        c->geometryChanging = fine;
    }

    void expectSameAsReference(mainImageArea* c, bool quick, bool viewportPass = false, int layerId = 0)
    {
        reference::viewBuffers_t want;
        // The reference is drawn first because it seeds its expected buffers from the project's
        // view buffers, which the render then overwrites.
        const std::vector<uint8_t> ref =
            reference::draw(c, project.get(), quick, viewportPass, layerId, options->pixelRatio, &want);
        ASSERT_TRUE(renderNow(c, quick, viewportPass, layerId));
        EXPECT_EQ(firstDifference(viewBytes(c), ref, c->viewWidth), "");
        // View buffers are compared only where the reference fills them: tone-mapping view with a
        // viewport pass. The heal buffer is not compared.
        if (viewportPass && c->toneMappingView) {
            const size_t n = size_t(c->viewWidth) * c->viewHeight;
            EXPECT_EQ(std::memcmp(project->viewBuffers[2], want.hdr.data(), n * 12), 0) << "HDR view buffer";
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(std::memcmp(project->viewBuffers[3 + i], want.planes[i].data(), n * 2), 0) << "plane " << i;
            EXPECT_EQ(std::memcmp(project->viewExtraBuffers[1], want.detail.data(), n * 2), 0) << "detail plane";
            for (int l = 1; l < projectLayerCount; ++l) {
                if (project->layerViewMask[l]) {
                    EXPECT_EQ(std::memcmp(project->layerViewMask[l], want.masks[l].data(), n), 0) << "mask " << l;
                }
            }
        }
    }

    // Random view results and masks for the composite.
    void fillViewResults(unsigned seed)
    {
        // The seed makes the composite cases reproducible.
        std::mt19937 rng(seed);
        const size_t n = size_t(canvasAlone->viewWidth) * canvasAlone->viewHeight;
        for (int l = 0; l < projectLayerCount; ++l) {
            if (project->layerViewImage[l]) {
                for (size_t i = 0; i < n * 3; ++i)
                    project->layerViewImage[l][i] = uint8_t(rng() & 0xff);
                // Some saturated and some black pixels for the clipping marks.
                for (size_t i = 0; i < n; i += 7)
                    std::memset(project->layerViewImage[l] + i * 3, (i / 7) % 2 ? 255 : 1, 3);
            }
            if (project->layerViewMask[l]) {
                for (size_t i = 0; i < n; ++i)
                    project->layerViewMask[l][i] = uint8_t(i % 5 == 0 ? 0 : rng() & 0xff);
            }
        }
        // Both flags are required before the composite is drawn.
        project->previewValid = true;
        project->viewportFilled = true;
    }

    // Prepared planes of the project with values, three layers with masks.
    void preparePlanes(int layers)
    {
        // Each plane gets random level-0 values and a rebuilt pyramid, so every level the view may
        // pick holds data.
        std::mt19937 rng(3);
        fillRandomHdr(5, 1.5f);
        const pyramid_t* planes[5] = {&project->lumMask, &project->contrastWork[0], &project->contrastWork[1],
                                      &project->contrastWork[2], &project->luminance16};
        for (const pyramid_t* pc : planes) {
            // The table holds const pointers; the pyramids themselves belong to the project and
            // are written here.
            pyramid_t* pl = const_cast<pyramid_t*>(pc);
            auto* d = static_cast<uint16_t*>(pl->levels[0].data);
            for (int i = 0; i < project->width * project->height; ++i)
                d[i] = uint16_t(rng() & 0xffff);
            buildPyramid(pl, 0);
        }
        auto* det = static_cast<int16_t*>(project->contrastDetail.levels[0].data);
        for (int i = 0; i < project->width * project->height; ++i)
            det[i] = int16_t(int(rng() % 20000) - 10000);
        buildPyramid(&project->contrastDetail, 0);
        for (int l = 1; l <= layers; ++l) {
            project->layerInUse[l] = true;
            project->layerShown[l] = true;
            // Layers 1, 2 and 3 get opacities 1.0, 0.7 and 0.4.
            project->layerSettings[l].layerOpacity = 1.0 - 0.3 * (l - 1);
            pyramid_t* m = &project->layerMasks[l];
            ASSERT_TRUE(::makePyramid(m, project->width, project->height, project->hdrImage.levelCnt, pyramidTypeU8,
                                      1, true, project->hdrImage.excessLevels));
            auto* md = static_cast<uint8_t*>(m->levels[0].data);
            for (int i = 0; i < project->width * project->height; ++i)
                md[i] = uint8_t(rng() & 0xff);
            buildPyramid(m, 0);
        }
        // Turns on the project's layers mode whenever at least one layer was prepared.
        project->layersMode = layers > 0;
    }
};

} // namespace

// The fast passes give the plain drawing's bytes for every sample type, both
// samplings, level choices, ratios, scroll positions, the geometry transform
// with its shading, and any strip count.
TEST_F(RenderTest, MatchesPerPixelDrawing)
{
    makeProject();
    const renderCase_t cases[] = {
        {"u8 quick 1:1", pyramidTypeU8, 80, 60, 1.0, 1.0, 0, 0, true, false, 0, false, false, 2},
        {"u16 smooth level 1 scrolled", pyramidTypeU16, 70, 50, 1.0, 0.37, 3, -2, false, false, 0, false, false, 2},
        {"s16 smooth enlarged", pyramidTypeS16, 90, 64, 1.0, 2.3, -17, 9, false, false, 0, false, false, 3},
        {"float quick ratio 2", pyramidTypeF32, 50, 40, 2.0, 0.6, 0, 0, true, false, 0, false, false, 2},
        {"float smooth level 2 stale", pyramidTypeF32, 60, 40, 1.0, 0.25, 0, 0, false, false, 2, false, false, 2},
        {"float level 1 stale, no smoothing", pyramidTypeF32, 60, 40, 1.0, 0.6, 0, 0, false, false, 1, false, false, 1},
        {"float anti-aliased quick past the edge", pyramidTypeF32, 60, 44, 1.0, 1.7, -30, 30, true, true, 0, false,
         false, 2},
        {"u16 crop quick", pyramidTypeU16, 96, 72, 1.0, 1.3, 4, -3, true, false, 0, true, false, 2},
        {"float crop smooth fine grid ratio 2", pyramidTypeF32, 60, 45, 2.0, 1.1, 0, 0, false, false, 0, true, true, 3},
        {"u8 crop one strip", pyramidTypeU8, 70, 70, 1.0, 0.9, -5, 5, false, false, 0, true, false, 1},
    };
    for (const renderCase_t& rc : cases) {
      // Each case is drawn by both the vector loops and the plain loops.
      for (bool vector : {true, false}) {
        SCOPED_TRACE(std::string(rc.name) + (vector ? "" : ", plain loops"));
        mainView::setVectorLoops(vector);
        setThreads(rc.threads);
        pyramid_t* img = gradient(rc.sampleType);
        // In "level 2 stale", scale 0.25 then stops at level 1. In "level 1 stale" at scale 0.6,
        // smoothing is dropped.
        if (rc.staleLevel > 0)
            img->levels[rc.staleLevel].upToDate = 0;
        mainImageArea* c = makeCanvas(rc.canvasW, rc.canvasH, rc.ratio);
        showImage(c, img, rc.scale, rc.scrollX, rc.scrollY);
        c->liveAntiAliasing = rc.liveAntiAliasing;
        if (rc.crop)
            setCrop(c, rc.fineGrid);
        expectSameAsReference(c, rc.quick);
      }
    }
    // Restores the default loop mode for the cases and tests that follow.
    mainView::setVectorLoops(true);
    // Rotation and scale alone (no distortion, no perspective).
    for (bool quick : {true, false}) {
        SCOPED_TRACE(quick ? "rotation only, quick" : "rotation only, smooth");
        pyramid_t* img = gradient(pyramidTypeU16);
        mainImageArea* c = makeCanvas(90, 70);
        showImage(c, img, 0.9, 3, -2);
        setCrop(c, false);
        // With distortion amounts at 0, the non-zero distortion factor has no effect, so only
        // rotation and transform scale remain.
        c->distortionX = c->distortionY = 0.0;
        c->perspectiveX = c->perspectiveY = 0.0;
        c->distortionFactorX = 0.2;
        c->angle = 33.0;
        expectSameAsReference(c, quick);
    }
}

// The same for the viewport pass (the view buffers too) and the composite of
// the base image and three layers with every overlay, the split layouts and
// the clipping marks.
TEST_F(RenderTest, ViewportPassAndCompositeMatchPerPixelDrawing)
{
    makeImageProject(64, 48);
    preparePlanes(3);
    setThreads(2);
    mainImageArea* c = makeCanvas(90, 70);
    showImage(c, &project->hdrImage, 0.8, 5, -4);
    c->toneMappingView = true;
    c->layersMode = true;
    for (bool quick : {true, false}) {
        for (bool vector : {true, false}) {
            SCOPED_TRACE(std::string(quick ? "viewport pass, quick" : "viewport pass, smooth") +
                         (vector ? "" : ", plain loops"));
            mainView::setVectorLoops(vector);
            // Layer id 0 writes the HDR, plane and detail buffers plus every mask; layer 2 writes
            // only its own mask.
            expectSameAsReference(c, quick, true, 0);
            expectSameAsReference(c, quick, true, 2); // one layer's mask only
        }
    }
    mainView::setVectorLoops(true);
    // Whole-row blends: no fractions at 100 %, level 1 below one half, the
    // image's right and bottom edges inside the view.
    for (double scale : {1.0, 0.45}) {
        SCOPED_TRACE(scale == 1.0 ? "viewport pass at 100 %" : "viewport pass from level 1");
        showImage(c, &project->hdrImage, scale, scale == 1.0 ? 9 : 0, 0);
        expectSameAsReference(c, false, true, 0);
        showImage(c, &project->hdrImage, 0.8, 5, -4);
    }
    {
        SCOPED_TRACE("viewport pass in crop mode");
        setCrop(c, false);
        expectSameAsReference(c, false, true, 0);
        c->cropMode = false;
    }
    // Each case sets layers mode, the current layer, overlay mode, hidden masks, split mode and
    // clipping marks.
    struct { const char* name; bool layers; int current; int overlay; bool hidden; int split; bool marks; } cases[] = {
        {"base only", false, 0, 0, false, 0, false},
        {"base with marks", false, 0, 0, false, 0, true},
        {"layers", true, 2, 0, false, 0, false},
        {"layers, green overlay", true, 2, 2, false, 0, true},
        {"layers, overlay hidden, marks", true, 2, 1, true, 0, true},
        {"layers, mask as grey", true, 3, 4, false, 0, false},
        {"layers, red overlay on the base", true, 0, 1, false, 0, false},
        {"split 1", false, 0, 0, false, 1, false},
        {"split 2", true, 1, 3, false, 2, false},
        {"split 3", false, 0, 0, false, 3, true},
        {"split 4", true, 1, 0, false, 4, false},
    };
    // Random view results and masks feed every composite case below.
    fillViewResults(9);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c->layersMode = k.layers;
        project->currentLayer = k.current;
        c->layerBrush->maskColor = k.overlay;
        c->layerMasksHidden = k.hidden;
        c->splitViewMode = k.split;
        // On the 90 x 70 view these give split column int(33.3) = 33 and split row int(42.7) = 42.
        c->splitX = 0.37;
        c->splitY = 0.61;
        c->markOverexposed = c->markUnderexposed = k.marks;
        expectSameAsReference(c, true);
    }
    // Opacities 0 and 1 take the integer layer sum.
    project->layerSettings[1].layerOpacity = 1.0;
    project->layerSettings[2].layerOpacity = 0.0;
    project->layerSettings[3].layerOpacity = 1.0;
    for (bool vector : {true, false}) {
        mainView::setVectorLoops(vector);
        // Cases 2, 3, 4 and 7 are "layers", "layers, green overlay", "layers, overlay hidden,
        // marks" and "split 1", with layers mode forced on.
        for (int k : {2, 3, 4, 7}) {
            SCOPED_TRACE(std::string("opacities 0 and 1, ") + cases[k].name + (vector ? "" : ", plain loops"));
            c->layersMode = true;
            project->currentLayer = cases[k].current;
            c->layerBrush->maskColor = cases[k].overlay;
            c->layerMasksHidden = cases[k].hidden;
            c->splitViewMode = cases[k].split;
            c->markOverexposed = c->markUnderexposed = cases[k].marks;
            expectSameAsReference(c, true);
        }
    }
    // Every layer at full mask and opacity: sums of exact quotients.
    c->splitViewMode = 0;
    // Each weight is then 255 and S is 765, so each layer adds one third of its colour.
    for (int l = 1; l <= 3; ++l) {
        project->layerSettings[l].layerOpacity = 1.0;
        std::memset(project->layerViewMask[l], 255, size_t(c->viewWidth) * c->viewHeight);
    }
    for (bool vector : {true, false}) {
        SCOPED_TRACE(vector ? "three full layers" : "three full layers, plain loops");
        mainView::setVectorLoops(vector);
        expectSameAsReference(c, true);
    }
    mainView::setVectorLoops(true);
}

// With a monitor profile that differs, every row's image pixels pass the
// transform; background keeps its shades.
TEST_F(RenderTest, MonitorTransformConvertsImagePixelsOnly)
{
    makeProject();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    // Gamma 1.8 with primaries unlike sRGB, so converted values differ from the source.
    cmsHPROFILE monitor = cmsCreateRGBProfile(&white, &primaries, curves);
    // BGRA on both sides matches the byte order render stores.
    project->toMonitorBGRA8 = cmsCreateTransform(srgb, TYPE_BGRA_8, monitor, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    cmsFreeToneCurve(gamma);
    cmsCloseProfile(srgb);
    cmsCloseProfile(monitor);
    ASSERT_NE(project->toMonitorBGRA8, nullptr);
    project->colorManagementActive = true;
    project->sameProfiles = false;

    pyramid_t* img = gradient(pyramidTypeU16);
    mainImageArea* c = makeCanvas(100, 70);
    showImage(c, img, 1.0, -10, 0);
    expectSameAsReference(c, true);
    // The transform changed image pixels and left the background alone.
    const uint8_t* inside = pixelAt(c, 50, 35);
    const uint16_t* src = static_cast<const uint16_t*>(img->levels[0].data);
    const QPoint o = c->viewOrigin();
    // Source index at level 0: the view pixel minus the view origin, in a 64-wide image with three
    // channels.
    const size_t si = (size_t(35 - o.y()) * 64 + (50 - o.x())) * 3;
    // Red is byte 2 of BGRA; without the transform it would equal the u16 high byte.
    EXPECT_NE(int(inside[2]), src[si] >> 8);
    EXPECT_EQ(inside[3], 255);
    const uint8_t* bg = pixelAt(c, 0, 0);
    EXPECT_EQ(bg[0], c->backgroundShades[1]); // cell (0, 0): shade (0 + 0 + 1) mod 2
    EXPECT_EQ(bg[3], 254);

    // Same profiles skip the transform, so the red byte is the high byte again.
    project->sameProfiles = true;
    ASSERT_TRUE(renderNow(c, true));
    EXPECT_EQ(int(pixelAt(c, 50, 35)[2]), src[si] >> 8);
}

// Samples as shown: u8 as is, u16 high byte, s16 / 256 toward zero, float
// int(v * 255) within 0..255 with negative and NaN as 0; marker 255 on image
// pixels and 254 on background.
TEST_F(RenderTest, SampleConversionsAndMarkers)
{
    makeProject();
    // Each image is uniform, so every bilinear blend returns the sample itself (NaN stays NaN) and
    // the result rests on the conversion alone.
    struct { int type; double v; int shown; } cases[] = {
        {pyramidTypeU8, 200, 200},     {pyramidTypeU16, 0xABCD, 0xAB}, {pyramidTypeS16, 32767, 127},
        {pyramidTypeS16, -300, 0},     {pyramidTypeS16, 511, 1},       {pyramidTypeF32, 0.5, 127},
        {pyramidTypeF32, 7.0, 255},    {pyramidTypeF32, -2.0, 0},      {pyramidTypeF32, std::nan(""), 0},
        {pyramidTypeF32, 1.0, 255},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " " + std::to_string(k.v));
        pyramid_t* img = nullptr;
        switch (k.type) {
        case pyramidTypeU8:
            img = makePyramid3<uint8_t>(k.type, 4, 4, 1, [&](int, int, int) { return uint8_t(k.v); });
            break;
        case pyramidTypeU16:
            img = makePyramid3<uint16_t>(k.type, 4, 4, 1, [&](int, int, int) { return uint16_t(k.v); });
            break;
        case pyramidTypeS16:
            img = makePyramid3<int16_t>(k.type, 4, 4, 1, [&](int, int, int) { return int16_t(k.v); });
            break;
        default:
            img = makePyramid3<float>(k.type, 4, 4, 1, [&](int, int, int) { return float(k.v); });
            break;
        }
        mainImageArea* c = makeCanvas(20, 20);
        showImage(c, img, 2.0);
        // The non-quick pass takes the smooth path.
        ASSERT_TRUE(renderNow(c, false));
        const uint8_t* px = pixelAt(c, 10, 10);
        EXPECT_EQ(px[0], k.shown);
        EXPECT_EQ(px[1], k.shown);
        EXPECT_EQ(px[2], k.shown);
        EXPECT_EQ(px[3], 255);
        // The view corner is expected to be background, marker 254.
        EXPECT_EQ(pixelAt(c, 0, 0)[3], 254);
    }
}

// Level step: scale 0.25 with levels 1 and 2 up to date samples level 2 (step
// 4); with level 2 stale level 1; at scale 1 or more level 0.
TEST_F(RenderTest, LevelChoiceFollowsScaleAndFreshLevels)
{
    makeProject();
    pyramid_t* img = gradient(pyramidTypeU16);
    mainImageArea* c = makeCanvas(40, 40);
    // Step 8 at 0.12 comes from cc = int(8.3) = 8, with four levels allowing k = 3. At 0.5, cc is
    // 2, giving step 2. At 3.0, cc is raised to 1.
    struct { double scale; int stale; double step; } cases[] = {
        {0.25, 0, 4.0}, {0.25, 2, 2.0}, {1.0, 0, 1.0}, {3.0, 0, 1.0}, {0.5, 0, 2.0}, {0.12, 0, 8.0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.scale));
        // Flags are reset because the image is shared and the previous case may have staled a
        // level.
        for (int l = 1; l < img->levelCnt; ++l)
            img->levels[l].upToDate = 1;
        if (k.stale)
            img->levels[k.stale].upToDate = 0;
        showImage(c, img, k.scale);
        ASSERT_TRUE(renderNow(c, true));
        // The project's sharpen scale is expected to equal the chosen level step.
        EXPECT_EQ(project->viewSharpenScale, k.step);
    }
}

// The visible region written into the project: origin, size, scale.
TEST_F(RenderTest, WritesViewRegionIntoProject)
{
    makeProject();
    pyramid_t* img = gradient(pyramidTypeU8);
    mainImageArea* c = makeCanvas(40, 30);
    showImage(c, img, 2.0, 10, -5);
    ASSERT_TRUE(renderNow(c, true));
    // x0 = floor(20 - 32 * 2 - 10) = -54, y0 = floor(15 + 5 - 48) = -28.
    EXPECT_EQ(project->viewX0, 27);
    EXPECT_EQ(project->viewY0, 14);
    EXPECT_EQ(project->viewRowWidth, 40);
    EXPECT_EQ(project->viewRows, 30);
    EXPECT_EQ(project->viewScale, 2.0);
}

// Split mode 1: column splitX itself shows the shown image, the next the
// composite.
TEST_F(RenderTest, SplitColumnShowsShownImage)
{
    makeImageProject(16, 16);
    fillHdr([](int, int, float* c) { c[0] = c[1] = c[2] = 0.2f; });
    mainImageArea* c = makeCanvas(16, 16);
    showImage(c, &project->hdrImage, 1.0);
    c->toneMappingView = true;
    std::memset(project->layerViewImage[0], 200, 16 * 16 * 3);
    project->previewValid = project->viewportFilled = true;
    c->splitViewMode = 1;
    c->splitX = 0.5; // column 8
    ASSERT_TRUE(renderNow(c, true));
    // Column 8 equals splitX, and mode 1 needs x > splitX, so the shown image appears: int(0.2 *
    // 255) = 51.
    EXPECT_EQ(pixelAt(c, 8, 5)[0], 51); // int(0.2 * 255)
    EXPECT_EQ(pixelAt(c, 9, 5)[0], 200);
    EXPECT_EQ(pixelAt(c, 7, 5)[0], 51);
    // Without both pass flags the view shows the shown image everywhere.
    project->viewportFilled = false;
    ASSERT_TRUE(renderNow(c, true));
    EXPECT_EQ(pixelAt(c, 12, 5)[0], 51);
}

// Composite rules on a 6 x 4 project whose view buffers the test fills.
TEST_F(RenderTest, CompositeRules)
{
    makeImageProject(6, 4);
    project->layerInUse[1] = true;
    project->layerShown[1] = true;
    project->layerInUse[2] = true;
    project->layerShown[2] = true;
    mainImageArea* c = makeCanvas(6, 4);
    showImage(c, &project->hdrImage, 1.0);
    ASSERT_EQ(c->viewOrigin(), QPoint(0, 0));
    c->toneMappingView = true;
    project->previewValid = project->viewportFilled = true;
    auto setPixel = [&](uint8_t* buf, int i, int r, int g, int b) {
        buf[3 * i] = uint8_t(r);
        buf[3 * i + 1] = uint8_t(g);
        buf[3 * i + 2] = uint8_t(b);
    };
    auto rgbAt = [&](int i) {
        const uint8_t* px = pixelAt(c, i % 6, i / 6);
        return std::vector<int>{px[2], px[1], px[0]};
    };
    for (int i = 0; i < 24; ++i) {
        setPixel(project->layerViewImage[0], i, 100, 110, 120);
        setPixel(project->layerViewImage[1], i, 10, 20, 30);
        setPixel(project->layerViewImage[2], i, 250, 240, 230);
    }
    uint8_t* m1 = project->layerViewMask[1];
    uint8_t* m2 = project->layerViewMask[2];
    std::memset(m1, 0, 24);
    std::memset(m2, 0, 24);
    m1[0] = 255;              // layer 1 alone, full mask
    m1[1] = 0;                // nothing: base
    m1[2] = 255;              // with opacity 0 below: S = 0
    m1[3] = 128;
    m2[3] = 64;               // two layers
    c->layersMode = true;
    project->layersMode = true;
    project->layerSettings[1].layerOpacity = 1.0;
    project->layerSettings[2].layerOpacity = 1.0;
    ASSERT_TRUE(renderNow(c, true));
    // One layer with mask 255 at opacity 1 gives alpha 1 and the layer's exact colour.
    EXPECT_EQ(rgbAt(0), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(rgbAt(1), (std::vector<int>{100, 110, 120}));
    {
        // Two layers: acc = int(int(c1 * 128 / 192) + c2 * 64 / 192), a = 128 / 255.
        const double a = 128.0 / 255.0;
        std::vector<int> want;
        const int c1[3] = {10, 20, 30}, c2[3] = {250, 240, 230}, base[3] = {100, 110, 120};
        for (int ch = 0; ch < 3; ++ch) {
            // The expectation repeats the reference's truncation after each term.
            int acc = int(0 + c1[ch] * 128.0 / 192.0);
            acc = int(acc + c2[ch] * 64.0 / 192.0);
            want.push_back(int(acc * a + base[ch] * (1 - a)));
        }
        EXPECT_EQ(rgbAt(3), want);
    }
    // Pixel 2 has weight only from layer 1, so opacity 0 leaves M and S at 0.
    project->layerSettings[1].layerOpacity = 0.0;
    ASSERT_TRUE(renderNow(c, true));
    EXPECT_EQ(rgbAt(2), (std::vector<int>{100, 110, 120})) << "S = 0 shows the base";
    project->layerSettings[1].layerOpacity = 1.0;

    // Green overlay of the current layer: colour * (1 - m) + overlay * m, m = v / 510.
    project->currentLayer = 2;
    // Layer 2 alone with weight 204: S equals the weight, so acc is the layer colour exactly.
    m2[5] = 204;
    c->layerBrush->maskColor = 2;
    ASSERT_TRUE(renderNow(c, true));
    {
        const double m = 204 / 510.0;
        // Layer 2 alone with mask 204: acc = 250.., a = 204 / 255.
        const double a = 204 / 255.0;
        const int c2[3] = {250, 240, 230}, base[3] = {100, 110, 120}, ov[3] = {0, 255, 0};
        std::vector<int> want;
        for (int ch = 0; ch < 3; ++ch) {
            const int col = int(c2[ch] * a + base[ch] * (1 - a));
            want.push_back(int(col * (1 - m) + ov[ch] * m));
        }
        EXPECT_EQ(rgbAt(5), want);
    }
    // Mode 4: the current mask as grey.
    c->layerBrush->maskColor = 4;
    ASSERT_TRUE(renderNow(c, true));
    EXPECT_EQ(rgbAt(5), (std::vector<int>{204, 204, 204}));
    // Pixel 4 has mask 0 on the current layer, so mode 4 shows black.
    EXPECT_EQ(rgbAt(4), (std::vector<int>{0, 0, 0}));

    // Clipping marks: in layers mode only with no overlay.
    setPixel(project->layerViewImage[0], 10, 253, 253, 253); // sum 759
    setPixel(project->layerViewImage[0], 11, 3, 3, 2);       // sum 8
    c->markOverexposed = c->markUnderexposed = true;
    c->layerBrush->maskColor = 0;
    ASSERT_TRUE(renderNow(c, true));
    EXPECT_EQ(rgbAt(10), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(rgbAt(11), (std::vector<int>{0, 0, 255}));
    // A red overlay on the active current layer blocks the marks. Mask 0 there gives m = 0,
    // leaving 253.
    c->layerBrush->maskColor = 1;
    ASSERT_TRUE(renderNow(c, true));
    EXPECT_EQ(rgbAt(10), (std::vector<int>{253, 253, 253}));
    c->layerMasksHidden = true; // hidden overlay: marks again
    ASSERT_TRUE(renderNow(c, true));
    EXPECT_EQ(rgbAt(10), (std::vector<int>{255, 0, 0}));
}

// Crop shading: outside each colour byte >> 2; the thirds inverted as
// (NOT c) OR 1; twelve lines per axis while the geometry changes; no guide
// and no fault for a 0-wide or 0-high rectangle; the special colours of the
// geometry transform.
TEST_F(RenderTest, CropShadingAndGuides)
{
    makeProject();
    // A uniform single-level image, so any inverted or shaded byte comes from the crop pass alone.
    pyramid_t* img = makePyramid3<uint8_t>(pyramidTypeU8, 60, 60, 1, [](int, int, int) { return uint8_t(200); });
    mainImageArea* c = makeCanvas(60, 60);
    showImage(c, img, 1.0);
    c->cropMode = true;
    c->cropRectangle = cropRect{0, 60, 0, 60, 60, 60};
    c->guidelinesShown = true;
    auto countInverted = [&](int row) {
        int n = 0;
        for (int x = 0; x < 60; ++x)
            n += pixelAt(c, x, row)[0] == uint8_t(~200 | 1);
        return n;
    };
    ASSERT_TRUE(renderNow(c, true));
    EXPECT_EQ(pixelAt(c, 20, 5)[0], uint8_t(~200 | 1)); // column 20 = 0 + (0 + 1 * 20) % 60
    EXPECT_EQ(pixelAt(c, 21, 5)[0], 200);
    EXPECT_EQ(countInverted(40), 60); // rows 20, 40 and 0 (3 * 20 % 60)
    EXPECT_EQ(countInverted(0), 60);
    EXPECT_EQ(countInverted(5), 3); // columns 20, 40 and 0

    c->geometryChanging = true;
    ASSERT_TRUE(renderNow(c, true));
    // n = 12 gives a step of 60 / 12 = 5. Row 1 is no guide row, so only the twelve guide columns
    // are inverted.
    EXPECT_EQ(countInverted(1), 12); // twelve columns, every 5th
    c->geometryChanging = false;

    c->cropRectangle = cropRect{10, 30, 20, 40, 20, 20};
    ASSERT_TRUE(renderNow(c, true));
    // Outside the rectangle: 200 >> 2 = 50, marker unchanged.
    EXPECT_EQ(pixelAt(c, 5, 5)[0], 200 >> 2);
    EXPECT_EQ(pixelAt(c, 5, 5)[3], 255);
    // Inside, away from the guides at columns 16, 22 and 28 and rows 26, 32 and 38.
    EXPECT_EQ(pixelAt(c, 11, 21)[0], 200);

    for (cropRect r : {cropRect{10, 10, 5, 50, 0, 45}, cropRect{10, 50, 30, 30, 40, 0}}) {
        // A side of 0 is below n, so guides stay off and the modulo by zero is never reached.
        c->cropRectangle = r;
        ASSERT_TRUE(renderNow(c, true));
        int inverted = 0;
        for (int y = 0; y < 60; ++y)
            inverted += countInverted(y);
        EXPECT_EQ(inverted, 0);
    }

    // Rotated by 45 degrees: the view's corners take source points outside
    // the image (magenta inside the visible area), and background whose
    // source lies inside turns yellow.
    mainImageArea* d = makeCanvas(100, 100);
    showImage(d, img, 1.0);
    d->cropMode = true;
    d->angle = 45.0;
    d->cropRectangle = cropRect{0, 60, 0, 60, 60, 60};
    ASSERT_TRUE(renderNow(d, true));
    const QPoint o = d->viewOrigin();
    const uint8_t* corner = pixelAt(d, o.x() + 1, o.y() + 1);
    EXPECT_EQ(corner[2], 255);
    EXPECT_EQ(corner[1], 0);
    EXPECT_EQ(corner[0], 255);
    // Just left of the image, but its rotated source lies inside: yellow, then quartered to 63
    // because it is outside the crop rectangle.
    const uint8_t* side = pixelAt(d, o.x() - 3, o.y() + 30);
    EXPECT_EQ(side[2], 255 >> 2); // yellow, shaded outside the crop rectangle
    EXPECT_EQ(side[1], 255 >> 2);
    EXPECT_EQ(side[0], 0);
}

// Background shades: index 2 gives 16-pixel cells (32 at ratio 2) in greys
// 16 and 21; index 3 a plain 16; nothing loaded the flat 32 in the image area.
TEST_F(RenderTest, BackgroundCellsAndFlatShade)
{
    makeProject();
    pyramid_t* img = gradient(pyramidTypeU8, 8, 8);
    for (double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const int cell = ratio > 1.0 ? 32 : 16;
        mainImageArea* c = makeCanvas(100, 80, ratio);
        c->backgroundShades[0] = 16;
        c->backgroundShades[1] = 21;
        c->backgroundShades[2] = 32;
        showImage(c, img, 1.0);
        ASSERT_TRUE(renderNow(c, true));
        // Cell (0, 0) takes shade (0 + 0 + 1) mod 2 = 1, which is 21; the next cell along takes
        // shade 0 (16); the diagonal cell takes shade 1 again.
        EXPECT_EQ(pixelAt(c, 0, 0)[0], 21);
        EXPECT_EQ(pixelAt(c, cell - 1, 0)[0], 21);
        EXPECT_EQ(pixelAt(c, cell, 0)[0], 16);
        EXPECT_EQ(pixelAt(c, cell, cell)[0], 21);
        // With the image hidden, the visible area takes flat shade 2 with the background marker.
        c->imageShown = false;
        ASSERT_TRUE(renderNow(c, true));
        const QPoint o = c->viewOrigin();
        EXPECT_EQ(pixelAt(c, o.x() + 2, o.y() + 2)[0], 32);
        EXPECT_EQ(pixelAt(c, o.x() + 2, o.y() + 2)[3], 254);
    }
}

// While the preview worker owns the buffers, render draws nothing and a paint
// does not rebuild.
TEST_F(RenderTest, BusyPreviewKeepsViewUntouched)
{
    makeProject();
    pyramid_t* img = gradient(pyramidTypeU8);
    mainImageArea* c = makeCanvas(40, 30);
    showImage(c, img, 1.0);
    ASSERT_TRUE(renderNow(c, true));
    const std::vector<uint8_t> before = viewBytes(c);
    // While the flag is set, render returns false and keeps the old bytes even though the scroll
    // changed.
    previewRenderBusy = 1;
    c->scrollX = 7;
    EXPECT_FALSE(renderNow(c, true));
    EXPECT_EQ(viewBytes(c), before);
    c->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c, testutil::windowWaitMs));
    c->resize(50, 30);
    c->repaint();
    // A paint during the busy state only records the resize; the width stays at its old value
    // until a paint runs with the flag clear.
    EXPECT_TRUE(c->resized);
    EXPECT_EQ(c->widgetWidth, 40);
    previewRenderBusy = 0;
    c->repaint();
    EXPECT_FALSE(c->resized);
    EXPECT_EQ(c->widgetWidth, 50);
    // A scale of 0 draws nothing either.
    c->scale = 0.0;
    EXPECT_FALSE(renderNow(c, true));
}
