#include "core/tonemap/tmpreprocess.h"

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/kernels/filters.h"
#include "core/kernels/sobel.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "core/tonemap/tmcommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using tmdetail::safeIndex;

// ---------------------------------------------------------------- strips

void _powHdrLum(_powHdrLum_threadParams_t* p)
{
    for (int64_t i = p->first; i < p->end; ++i) {
        const float* c = p->hdr + i * 3;
        const double Y = 0.3086 * c[0] + 0.6094 * c[1] + 0.082 * c[2];
        const double v = std::min(std::pow(Y, p->power), 1.0);
        p->mask[i] = uint16_t(safeIndex(v * 65535.0, 0, 65535));
    }
}

void _localContrastPrepare(_localContrastPrepare_threadParams_t* p)
{
    const double e = 0.75 * p->lcCorrection;
    for (int64_t i = p->first; i < p->end; ++i) {
        const float* c = p->hdr + i * 3;
        const double R = c[0], G = c[1], B = c[2];
        double Y = 0.2126729 * R + 0.7151522 * G + 0.072175 * B;
        if (0.4317903 * R + 0.47676810000000003 * G + 1.1307416 * B + Y <= 0.00001)
            Y = 0.0;
        const double v = std::min(std::pow(p->scale * Y, e), 1.0);
        p->lum[i] = uint16_t(safeIndex(v * 65535.0, 0, 65535) >> 5);
    }
}

namespace {

constexpr int fineBins = 2048;
constexpr int coarseBins = 128;

struct rankTables_t {
    int a[fineBins];
    int w[fineBins];
    int cut = 0;
};

void makeRankTables(rankTables_t* t, bool micro, bool halo)
{
    for (int v = 0; v < fineBins; ++v) {
        int a;
        if (micro) {
            a = v <= 1638 ? 80 : std::max(int((2047 - v) * 0.19559902200489), 40);
        } else {
            a = std::clamp(int(v * 0.2), 80, 320);
            if (v > 1638)
                a = std::max(int((2047 - v) * 0.0024449877750611247 * a), 40);
        }
        t->a[v] = a;
    }
    t->cut = fineBins;
    for (int d = 0; d < fineBins; ++d) {
        if (!halo) {
            t->w[d] = 1;
            continue;
        }
        const double x = d * 0.0004885197850512946;
        const double h = x < 0.03 ? 30.0 : 30.0 * std::exp(-333.3333333333333 * (x - 0.03) * (x - 0.03));
        const int th = int(h);
        t->w[d] = th < 2 ? 1 : th;
        if (th < 2 && t->cut == fineBins)
            t->cut = d;
    }
}

// The sliding window's histogram: fine bins, coarse bins of 16 values and
// the sample count.
struct rankHist_t {
    int32_t fine[fineBins];
    int32_t coarse[coarseBins];
    int64_t count;

    void clear()
    {
        std::memset(fine, 0, sizeof(fine));
        std::memset(coarse, 0, sizeof(coarse));
        count = 0;
    }
    // Samples with values below u.
    int64_t below(int u) const
    {
        int64_t s = 0;
        const int cb = u >> 4;
        for (int k = 0; k < cb; ++k)
            s += coarse[k];
        for (int k = cb << 4; k < u; ++k)
            s += fine[k];
        return s;
    }
};

inline int sampleValue(const uint16_t* src, int64_t idx)
{
    const int v = src[idx];
    return v < fineBins ? v : fineBins - 1;
}

// Output for centre value v: trunc(S * 65535 / T), with S and T formed from
// exact integer sums (S * (hi - lo) and T are integers), so every way of
// counting gives the same result.
int rankValue(const rankHist_t& H, const rankTables_t& t, int v, bool halo)
{
    const int a = t.a[v];
    const int lo = std::max(v - a, 0);
    const int hi = std::min(v + a / 2, fineBins - 1);
    const int64_t span = hi - lo;
    int64_t num; // S * span
    int64_t T;
    if (!halo) {
        int64_t ramp = 0;
        for (int u = lo; u < hi; ++u)
            ramp += int64_t(H.fine[u]) * (hi - u);
        num = H.below(lo) * span + ramp;
        T = H.count;
    } else {
        const int c = t.cut;
        const int start = std::max(v - c, 0);
        const int b = 16 * (start / 16);
        const int64_t belowB = H.below(b);
        int64_t mid = 0;
        for (int u = b; u < lo; ++u)
            mid += int64_t(t.w[std::abs(u - v)]) * H.fine[u];
        int64_t ramp = 0;
        for (int u = lo; u < hi; ++u)
            ramp += int64_t(t.w[std::abs(u - v)]) * H.fine[u] * (hi - u);
        // Weighted samples lo..2047: weights are 1 from v + c on.
        const int wEnd = std::min(v + c, fineBins);
        int64_t tail = 0;
        for (int u = lo; u < wEnd; ++u)
            tail += int64_t(t.w[std::abs(u - v)]) * H.fine[u];
        if (wEnd < fineBins)
            tail += H.count - H.below(std::max(wEnd, lo));
        num = (belowB + mid) * span + ramp;
        T = belowB + mid + tail;
    }
    if (T <= 0)
        return 0;
    const int64_t out = num * 65535 / (span * T);
    return int(std::clamp<int64_t>(out, 0, 65535));
}

// Column c of the window mapped into the image (panorama wraps).
inline int windowColumn(int c, int W, bool panorama)
{
    if (!panorama)
        return c;
    if (c < 0) {
        const int shift = W - 1 - ((W - 1) % 2);
        // Tiny images: the window may reach more than one turn round.
        while (c < 0)
            c += shift > 0 ? shift : W;
        if (c >= W)
            c = 0;
        return c;
    }
    if (c >= W)
        return (c % W) & ~1;
    return c;
}

} // namespace

void _localContrast(_localContrast_threadParams_t* p)
{
    const int W = p->width;
    const int H = p->height;
    if (W <= 0 || H <= 0 || !p->src || !p->dst)
        return;
    const bool micro = p->micro;
    const bool halo = p->haloReduction;
    const bool panorama = p->panorama;
    const int t = (micro && std::min(W, H) < 2000) ? 1 : 2;
    const int I = std::max(p->radius, 0);
    rankTables_t* tables = new rankTables_t;
    makeRankTables(tables, micro, halo);
    rankHist_t* hist = new rankHist_t;
    std::vector<int> cols;
    cols.reserve(size_t(2 * I / t + 2));

    int64_t x = p->first + (t - p->first % t) % t;
    const int64_t end = std::min<int64_t>(p->end, W);
    for (; x < end; x += t) {
        cols.clear();
        if (panorama) {
            for (int64_t c = x - I; c <= x + I; c += t)
                cols.push_back(windowColumn(int(c), W, true));
        } else {
            const int64_t c0 = x - std::min<int64_t>(x, I);
            const int64_t c1 = x + std::min<int64_t>(I, W - 1 - x);
            for (int64_t c = c0; c <= c1; c += t)
                cols.push_back(int(c));
        }
        auto addRow = [&](int row, int sign) {
            const uint16_t* line = p->src + int64_t(row) * W;
            for (int c : cols) {
                const int v = sampleValue(line, c);
                hist->fine[v] += sign;
                hist->coarse[v >> 4] += sign;
            }
            hist->count += sign * int64_t(cols.size());
        };
        for (int y = 0; y < H; y += t) {
            if (y == 0) {
                hist->clear();
                for (int r = 0; r <= std::min(I, H - 1); r += t)
                    addRow(r, 1);
            } else {
                const int out = y - I - t;
                if (out >= 0 && out < H)
                    addRow(out, -1);
                const int in = y + I;
                if (in < H)
                    addRow(in, 1);
            }
            for (int j = 0; j < t && y + j < H; ++j) {
                for (int i = 0; i < t && x + i < W; ++i) {
                    const int64_t idx = int64_t(y + j) * W + x + i;
                    p->dst[idx] = uint16_t(rankValue(*hist, *tables, sampleValue(p->src, idx), halo));
                }
            }
        }
        progressCurrent.fetch_add(uint64_t(t));
        if (stopWorkersRequested.load() || breakRequested.load())
            break;
    }
    delete hist;
    delete tables;
}

void localContrastRadii(int width, int height, int* k1, int* k2, int* k3)
{
    const int m = std::min(width, height);
    const int r1 = std::max(int(m * 0.11764705882352941), 10);
    const int r2 = std::max(int(m * 0.02), 8);
    const int r3 = std::max(int(m * 0.35714285714285715), 20);
    *k1 = r1 - r1 % 2;
    *k2 = r2 - r2 % 2;
    *k3 = r3 - r3 % 2;
}

void localRankPlane(const uint16_t* src, uint16_t* dst, int width, int height, int radius, bool panorama,
                    bool micro, bool haloReduction, int threads)
{
    const int n = std::clamp(threads, 1, maxStripCount);
    _localContrast_threadParams_t params[maxStripCount];
    for (int k = 0; k < n; ++k) {
        _localContrast_threadParams_t& p = params[k];
        p.width = width;
        p.height = height;
        p.first = int64_t(k) * (width / n);
        p.end = k == n - 1 ? width : int64_t(k + 1) * (width / n);
        p.src = src;
        p.dst = dst;
        p.radius = radius;
        p.panorama = panorama;
        p.micro = micro;
        p.haloReduction = haloReduction;
    }
    runStrips(params, n, _localContrast);
}

// ---------------------------------------------------------------- worker

toneMappingPreprocessWorker::toneMappingPreprocessWorker(processingProject* project)
    : QObject(nullptr), project(project)
{
}

void toneMappingPreprocessWorker::doIt()
{
    const bool skip = project->batchActive
                      && (project->batchFormat == 19 || project->batchFormat == 20 || project->batchFormat == 21);
    if (!skip) {
        if (!project->lumMaskPrepared)
            powHdrLum();
        if (!project->localContrastPrepared)
            localContrast(false);
    }
    emit finished();
}

void toneMappingPreprocessWorker::doJustMicro()
{
    localContrast(true);
    emit finished();
}

namespace {

bool levelReady(const pyramid_t& p, int W, int H)
{
    return p.levelCnt > 0 && p.levels[0].data && p.levels[0].width == W && p.levels[0].height == H;
}

} // namespace

void toneMappingPreprocessWorker::powHdrLum()
{
    logMessage("Mask...\n");
    startStopwatch(0);
    const int W = project->width;
    const int H = project->height;
    if (!levelReady(project->hdrImage, W, H) || !levelReady(project->lumMask, W, H)
        || !levelReady(project->image16, W, H))
        return;
    const int n = tmThreadCount(project);
    const int64_t count = int64_t(W) * H;
    const float* hdr = static_cast<const float*>(project->hdrImage.levels[0].data);
    uint16_t* mask = static_cast<uint16_t*>(project->lumMask.levels[0].data);
    uint16_t* scratch = static_cast<uint16_t*>(project->image16.levels[0].data);

    _powHdrLum_threadParams_t pp[maxStripCount];
    for (int k = 0; k < n; ++k) {
        pp[k].first = k * (count / n);
        pp[k].end = k == n - 1 ? count : (k + 1) * (count / n);
        pp[k].hdr = hdr;
        pp[k].mask = mask;
    }
    runStrips(pp, n, _powHdrLum);

    double spatial[64];
    double sum = 0.0;
    for (int l = 0; l < 64; ++l) {
        spatial[l] = std::exp(-0.005 * l * l);
        sum += spatial[l];
    }
    int radius = 63;
    for (int l = 0; l < 64; ++l) {
        spatial[l] /= sum;
    }
    for (int l = 0; l < 64; ++l)
        if (spatial[l] < 0.005) {
            radius = l;
            break;
        }
    std::vector<double> range(65536);
    for (int j = 0; j < 65536; ++j)
        range[size_t(j)] = std::exp(-double(j) * 0.00019073777370870524);

    for (int pass = 0; pass < 2; ++pass) {
        const int lines = pass == 0 ? H : W;
        _bilateral_threadParams_t bp[maxStripCount];
        for (int k = 0; k < n; ++k) {
            const stripRange_t r = stripRange(lines, n, k);
            bp[k].direction = pass;
            bp[k].src = pass == 0 ? mask : scratch;
            bp[k].dst = pass == 0 ? scratch : mask;
            bp[k].width = W;
            bp[k].height = H;
            bp[k].first = r.start;
            bp[k].last = r.end;
            bp[k].opacity = 1.0;
            bp[k].radius = radius;
            bp[k].spatial = spatial;
            bp[k].range = range.data();
        }
        runStrips(bp, n, _bilateral);
    }
    buildPyramid(&project->lumMask, 0);
    double elapsed = 0.0;
    getElapsedTime(&elapsed, 0);
}

void toneMappingPreprocessWorker::localContrast(bool justMicro)
{
    logMessage("Local Contrast (panorama mode = %d)...\n", int(project->panoramaMode));
    logMessage("* preparing...\n");
    const int W = project->width;
    const int H = project->height;
    if (!levelReady(project->hdrImage, W, H) || !levelReady(project->image16, W, H)
        || !levelReady(project->luminance16, W, H) || !levelReady(project->contrastDetail, W, H)
        || !levelReady(project->contrastWork[0], W, H) || !levelReady(project->contrastWork[1], W, H)
        || !levelReady(project->contrastWork[2], W, H))
        return;
    const int n = tmThreadCount(project);
    const bool panorama = project->panoramaMode;
    const bool halo = globalOptions && globalOptions->localContrastOptionsHaloReduction;
    int k1, k2, k3;
    localContrastRadii(W, H, &k1, &k2, &k3);
    const int64_t count = int64_t(W) * H;
    const float* hdr = static_cast<const float*>(project->hdrImage.levels[0].data);
    uint16_t* lum = static_cast<uint16_t*>(project->image16.levels[0].data);

    _localContrastPrepare_threadParams_t pp[maxStripCount];
    for (int k = 0; k < n; ++k) {
        pp[k].first = k * (count / n);
        pp[k].end = k == n - 1 ? count : (k + 1) * (count / n);
        pp[k].hdr = hdr;
        pp[k].lum = lum;
        pp[k].lcCorrection = project->lcCorrection;
        pp[k].scale = 0.99;
    }
    runStrips(pp, n, _localContrastPrepare);

    sobelEdgeMapLC(lum, static_cast<uint16_t*>(project->luminance16.levels[0].data), W, H);
    buildPyramid(&project->luminance16, 0);
    unsharpMask(W, H, hdr, static_cast<int16_t*>(project->contrastDetail.levels[0].data), nullptr, W, 1.0, H,
                panorama);
    buildPyramid(&project->contrastDetail, 0);

    auto plane = [&](int i) { return static_cast<uint16_t*>(project->contrastWork[i].levels[0].data); };
    if (!justMicro) {
        logMessage("* step 1 (k=%d)...\n", k1);
        localRankPlane(lum, plane(0), W, H, k1, panorama, false, halo, n);
    }
    logMessage("* step 2 (k=%d)...\n", k2);
    localRankPlane(lum, plane(2), W, H, k2, panorama, true, halo, n);
    if (!justMicro) {
        logMessage("* step 3 (k=%d)...\n", k3);
        localRankPlane(lum, plane(1), W, H, k3, panorama, false, halo, n);
        buildPyramid(&project->contrastWork[0], 0);
        buildPyramid(&project->contrastWork[1], 0);
    }
    buildPyramid(&project->contrastWork[2], 0);
}
