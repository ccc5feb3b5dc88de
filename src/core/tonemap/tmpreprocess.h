// Planes the tone-mapping kernel reads besides the HDR image: the luminance
// mask, the edge plane, the sharpening plane and three local-rank planes.
#pragma once

#include <QObject>

#include "core/kernels/filters.h"

#include <cstdint>
#include <functional>
#include <vector>

class processingProject;

// The mask's 16-bit levels of min(Y^power, 1) as thresholds on Y: level k
// for thr[k] <= Y < thr[k + 1], found with the exact formula. A guess of the
// level comes from values at key points (the top bits of Y) interpolated
// linearly; the thresholds decide, and Y within a relative 1e-12 of one goes
// through the formula.
struct maskLevels_t {
    static constexpr int levels = 65536;
    static constexpr int keyShift = 45; // seven mantissa bits
    double power = 0.0;
    std::vector<double> thr; // levels + 1 entries; thr[0] = 0, thr[levels] = +inf
    uint64_t keyLo = 0, keyHi = 0;
    std::vector<double> guess; // 65535 * Y^power at the start of keys keyLo .. keyHi + 1
    // Most Y need no threshold: the level is the integer part of a close
    // guess of 65535 * Y^power (Y below 1) that lies farther than its error
    // bound from both integers.
    powerGuess_t quick;
};
// Thresholds for `power` on up to `threads` strips; false when the formula
// does not step through the levels one by one (the formula is then used).
bool makeMaskLevels(maskLevels_t* t, double power, int threads);

struct _powHdrLum_threadParams_t {
    int64_t first = 0;
    int64_t end = 0;
    double power = 0.6666666666666666;
    const float* hdr = nullptr;
    uint16_t* mask = nullptr;
    const maskLevels_t* levels = nullptr; // optional, for `power`: lookup instead of pow, same result
};

// The 11-bit levels of the local-contrast luminance as thresholds on
// x = scale * Y: level k for thr[k] <= x < thr[k + 1], found with the exact
// formula, plus a start level per band of x (the top bits of the double).
struct lcLevels_t {
    static constexpr int levels = 2048;
    static constexpr int keyShift = 42; // ten mantissa bits
    double thr[levels + 1] = {}; // thr[0] unused, thr[levels] = +inf
    uint64_t keyLo = 0, keyHi = 0;
    std::vector<uint16_t> start; // level at the lowest x of key keyLo + i
};
// Thresholds for exponent e; false when the formula is not monotonic there
// (the exact form is then used).
bool makeLcLevels(lcLevels_t* t, double exponent);

struct _localContrastPrepare_threadParams_t {
    int64_t first = 0;
    int64_t end = 0;
    const float* hdr = nullptr;
    uint16_t* lum = nullptr;
    double lcCorrection = 1.0;
    double scale = 0.99;
    const lcLevels_t* levels = nullptr; // optional: lookup instead of pow, same result
};

struct _localContrast_threadParams_t {
    int32_t width = 0;
    int32_t height = 0;
    int64_t first = 0; // columns
    int64_t end = 0;
    const uint16_t* src = nullptr; // 11-bit values
    uint16_t* dst = nullptr;
    int32_t radius = 0;
    uint8_t panorama = 0;
    uint8_t micro = 0;
    uint8_t haloReduction = 0;
};

void _powHdrLum(_powHdrLum_threadParams_t* p);
void _localContrastPrepare(_localContrastPrepare_threadParams_t* p);
// Soft local rank of one strip of columns. Strips start on the sampling grid
// (the first column rounded up to a multiple of the stride), so the result
// does not depend on how the columns are split.
void _localContrast(_localContrast_threadParams_t* p);
// The direct method, one window histogram slid down each sampled column and
// every rank summed bin by bin; the result the faster methods must match.
void localRankReference(_localContrast_threadParams_t* p);
// The faster methods _localContrast chooses from by window size: column
// histograms slid along the rows (without halo reduction, with prefix sums
// per window where the processor has AVX2), or the direct sliding window
// with cheaper sums. Each returns false, having written nothing, when it cannot run (no
// memory, a radius that is not a multiple of the sampling stride, windows
// too large for its 32-bit sums); _localContrast then falls back.
bool localRankColumns(_localContrast_threadParams_t* p);
bool localRankSliding(_localContrast_threadParams_t* p);
// Without halo reduction: the column layout with per-window prefix sums of
// the coarse counts and moments (processors with AVX2; false otherwise).
bool localRankPrefix(_localContrast_threadParams_t* p);
// One vector form of a faster method (1 sliding, 2 column histograms, 3
// prefix sums): form 1 the narrower sums (SSE2; AVX2 for the prefix sums),
// 2 AVX-512 (halo sums; the prefix sums' window steps of stride 2). False,
// having written nothing, when this processor or build lacks the form or the
// method cannot run; the plain functions above take the widest form.
bool localRankForm(_localContrast_threadParams_t* p, int method, int form);

// The three window radii for a working size (k1 medium, k2 small, k3 large).
void localContrastRadii(int width, int height, int* k1, int* k2, int* k3);
// One local-rank plane over `threads` column strips.
void localRankPlane(const uint16_t* src, uint16_t* dst, int width, int height, int radius, bool panorama,
                    bool micro, bool haloReduction, int threads);
// One plane of a set computed together.
struct localRankJob_t {
    uint16_t* dst = nullptr;
    int32_t radius = 0;
    bool micro = false;
    std::function<void()> done; // runs once, after the plane's last strip
};
// Chunked work in phases: chunks of `chunk` items over 0..total, a phase's
// chunks starting only once every chunk of the phases before has ended.
struct workPhase_t {
    int64_t total = 0;
    int64_t chunk = 1;
    std::function<void(int64_t first, int64_t end)> body;
};
// Several planes of one source (and other independent steps) as one set of
// tasks drawn by `threads` workers until none is left: the steps first, then
// the planes' column strips, costliest first, then the phases of `after`
// (work of its own that fills the time the last strips leave idle). A strip keeps its window's
// columns beside its own, so planes of large windows get fewer, wider strips;
// strip counts follow an estimate of the time the whole set takes. The
// workers are an OpenMP team: a step's own OpenMP passes run on its thread,
// its thread-pool strips beside the workers. A plane's `done` runs on the
// worker that finished its last strip, or after the workers when no task was
// left to hand out.
void localRankPlanes(const uint16_t* src, int width, int height, bool panorama, bool haloReduction,
                     const std::vector<localRankJob_t>& planes, const std::vector<std::function<void()>>& steps,
                     int threads, const std::vector<workPhase_t>& after = {});
// The strip counts localRankPlanes uses for these radii (tests and benchmarks).
std::vector<int> localRankStripCounts(int width, int height, const std::vector<localRankJob_t>& planes,
                                      bool haloReduction, int threads);

// The mask's smoothing pass: _bilateral's result bit for bit, several
// positions at a time in vector registers.
void maskBilateral(_bilateral_threadParams_t* p);
// One form of it: 0 four positions at a time (SSE2), 1 eight (AVX2), 2
// sixteen (AVX-512). False, having written nothing, when this processor or
// build lacks the form; maskBilateral takes the widest there is.
bool maskBilateralForm(_bilateral_threadParams_t* p, int form);

class toneMappingPreprocessWorker : public QObject {
    Q_OBJECT
public:
    explicit toneMappingPreprocessWorker(processingProject* project);

    void powHdrLum();
    // False when the project's buffers are not ready (nothing run, `after`
    // included). `after` runs on the same workers as the last rank strips.
    bool localContrast(bool justMicro, const std::vector<workPhase_t>& after = {});
    // Both: the mask's passes fill the time the local contrast's last strips
    // leave threads idle. The same planes as one after the other.
    void maskAndLocalContrast();

public slots:
    void doIt();
    void doJustMicro();

signals:
    void finished();

private:
    processingProject* project;
};
