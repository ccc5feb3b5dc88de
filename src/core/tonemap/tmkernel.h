// The tone-mapping pass: the per-pixel kernel, the preview and view passes of
// one layer, automatic clipping and the preview worker thread.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

struct tmSettings_t;
class processingProject;
namespace tmdetail {
struct fastTables_t;
}

// One strip of the kernel. Buffers are interleaved RGB with rows of rowWidth
// pixels; pixel i is at column i mod rowWidth, row i div rowWidth.
struct toneMapping_threadParams_t {
    int64_t first = 0;
    int64_t end = 0;
    int64_t pixelCount = 0;
    const uint8_t* renderMask = nullptr; // pixels whose byte is 0 are skipped
    int32_t fullWidth = 0;
    int32_t fullHeight = 0;
    int32_t rowWidth = 0;
    int32_t rows = 0;
    int32_t x0 = 0;
    int32_t y0 = 0;
    double scale = 1.0; // buffer pixels per full-image pixel
    double hdrMedian = 0.0;
    double lcCorrection = 0.0;
    const float* hdr = nullptr;
    const uint16_t* lcMedium = nullptr;
    const uint16_t* lcLarge = nullptr;
    const uint16_t* lcSmall = nullptr;
    const uint16_t* mask = nullptr;
    const uint16_t* edges = nullptr;
    uint16_t* out16 = nullptr;
    uint8_t* out8 = nullptr;
    uint8_t* out8PreLut = nullptr;
    const int16_t* sharpen = nullptr;
    const uint8_t* layerMask = nullptr;
    tmSettings_t* settings = nullptr;
    uint32_t* histL = nullptr;
    uint32_t* histR = nullptr;
    uint32_t* histG = nullptr;
    uint32_t* histB = nullptr;
    double sharpenScale = 1.0;
    uint8_t notAbortable = 0;
    int32_t step = 1;
    // The view pass's float tables: with them an 8-bit strip without
    // histograms or pre-LUT copy runs the fast form of the kernel, within
    // one level of the exact one.
    const tmdetail::fastTables_t* fastTables = nullptr;
};

// The kernel for one strip. Local contrast needs all three local-contrast
// planes and the edge plane, the mask tone table the mask plane; a pass that
// lacks them renders as if that feature were off.
void toneMapping(toneMapping_threadParams_t* params);

// Preview pass (histograms, clipping, optional 8-bit preview) and view pass
// of one layer; holds toneMappingMutex throughout. The view pass reads the
// project's view render state: viewBuffers[2] HDR image (float RGB),
// [3] mask, [4] medium, [5] large and [6] small local-contrast plane,
// [7] edges; viewExtraBuffers[1] the sharpening plane; layerViewImage and
// layerViewMask of the layer. previewValid is the view-buffers-ready flag,
// smallPreviewsRequested the display-buffer request.
void doToneMapping(processingProject* project, const uint8_t* renderMask, tmSettings_t* settings, uint8_t* out8,
                   bool skipHistogramPass, bool renderView, bool fullQuality);
void doPreviewToneMapping(processingProject* project, tmSettings_t* settings, uint8_t* out8, bool skipHistogramPass,
                          bool renderView, bool fullQuality);

// Black and white levels from the cumulative histogram; may emit the
// project's disableAutoClipping().
void calcAutoClipping(processingProject* project, tmSettings_t* settings, bool emitSignal, bool skipAuto, bool force);

// Renders the preview of one layer (or of every layer in use for -1) on its
// own thread. The object is also the request record of one preview render:
// the window fills the fields below and reads them back when the render has
// finished.
class toneMappingPreviewWorker : public QObject {
    Q_OBJECT
public:
    toneMappingPreviewWorker(processingProject* project, int layer);

    // The render keeps the preset selection (a preset load or an eye toggle).
    uint8_t keepPresetSelection = 0;
    // The histogram panel is reloaded from the record afterwards (the
    // request did not come from that panel).
    uint8_t refreshHistogramPanel = 1;
    // The control or panel that asked; null for a direct call.
    QObject* trueSender = nullptr;
    processingProject* project = nullptr;
    // -1 every layer in use, else that layer.
    int renderLayer = 0;
    // The project's current layer when the request was made.
    int currentLayer = 0;

    // Tests: runs on the rendering thread before each render of doIt.
    static void setBeforeRenderForTests(std::function<void(const toneMappingPreviewWorker&)> hook);

public slots:
    void doIt();

signals:
    void finished();
};
