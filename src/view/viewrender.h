// The pixel passes of the main view: the drawing pass that samples the shown
// image (or composes the tone-mapped layers) into the 8-bit view image and
// fills the project's view buffers, and the shading pass of crop mode. One
// record per strip of rows; the strips of one render share a prepared block
// of per-render values.
#pragma once

#include <cstdint>

#include <lcms2.h>

class processingProject;
struct pyramid_t;

// The RAW dialog's preview has a drawing pass of the same record name; the
// main view's records live in their own namespace.
namespace mainView {

struct drawShared_t;

struct _drawThreadParams_t {
    int32_t level = 0;     // pyramid level k sampled
    int32_t levelStep = 1; // 2^k
    uint8_t toneMappingView = 0;
    uint8_t viewportPass = 0;
    uint8_t sourcePhotoShown = 0;
    int32_t splitViewMode = 0;
    int32_t splitX = 0; // view device pixels
    int32_t splitY = 0;
    int32_t rowFrom = 0;
    int32_t rowTo = 0; // exclusive
    const uint8_t* healingMask = nullptr;
    processingProject* project = nullptr;
    const pyramid_t* image = nullptr;
    uint8_t imageShown = 0;
    uint8_t* viewBits = nullptr; // B, G, R, marker per pixel, rows of 4 * viewWidth bytes
    uint8_t cropMode = 0;
    uint8_t layersMode = 0;
    double cos = 1.0;
    double sin = 0.0;
    double distortionX = 0.0;
    double distortionY = 0.0;
    double distortionFactorX = 0.0;
    double distortionFactorY = 0.0;
    double transformScale = 1.0;
    double perspectiveX = 0.0;
    double perspectiveY = 0.0;
    double centreX = 0.5;
    double centreY = 0.5;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    int32_t viewCentreX = 0;
    int32_t viewCentreY = 0;
    int32_t scrollX = 0;
    int32_t scrollY = 0;
    double scale = 1.0;
    uint8_t backgroundShades[3] = {16, 21, 32};
    uint8_t smooth = 0;
    uint8_t markUnderexposed = 0;
    uint8_t markOverexposed = 0;
    int32_t layerId = 0;
    int32_t maskOverlayMode = 0; // 0 none, 1 red, 2 green, 3 blue, 4 mask as grey

    // Not part of the strip's own values: what every strip of the render shares.
    const drawShared_t* shared = nullptr;
};

struct _modImageThreadParams_t {
    int32_t rowFrom = 0;
    int32_t rowTo = 0;
    int32_t viewWidth = 0;
    uint8_t* viewBits = nullptr;
    int32_t cropLeft = 0; // view device pixels
    int32_t cropRight = 0;
    int32_t cropTop = 0;
    int32_t cropBottom = 0;
    uint8_t showGuides = 0;
    double guideX = 1.0 / 3.0;
    double guideY = 1.0 / 3.0;
    uint8_t fineGrid = 0;
};

// Marker bytes of the view image's fourth channel.
constexpr uint8_t viewMarkerImage = 255;
constexpr uint8_t viewMarkerBackground = 254;

// View origin: the device position of the image's top-left corner.
int viewOriginX(int viewWidth, int viewCentreX, double scale, int scrollX);
int viewOriginY(int viewHeight, int viewCentreY, double scale, int scrollY);

// Level k for a scale: floor(log2(int(1/scale))), limited to levels that are up
// to date and below the level count.
int viewLevelFor(const pyramid_t* image, double scale);

// The visible area of the image in the view (device pixels, width and height
// never negative).
struct viewArea_t {
    int x0 = 0; // view origin
    int y0 = 0;
    int left = 0; // max(x0, 0)
    int top = 0;  // max(y0, 0)
    int width = 0;
    int height = 0;
};
viewArea_t visibleViewArea(const _drawThreadParams_t& p);

// Runs the drawing pass over rows rowFrom..rowTo (exclusive; -1 the view
// height) of params[0]'s view in `strips` strips (params must hold room for 64
// records; params[0] carries the values, the others are filled from it). The
// monitor transform, when given, converts every row's image pixels in place.
void runDrawPass(_drawThreadParams_t* params, int strips, cmsHTRANSFORM monitor, double pixelRatio, int rowFrom = 0,
                 int rowTo = -1);
// params[0].rowTo carries the view height.
void runModImagePass(_modImageThreadParams_t* params, int strips);

// Whether the passes may use the processor's vector units (on by default;
// tests switch it off to compare the plain loops too).
void setVectorLoops(bool on);

// One strip of each pass.
void drawStrip(_drawThreadParams_t* params);
void modImageStrip(_modImageThreadParams_t* params);

} // namespace mainView
