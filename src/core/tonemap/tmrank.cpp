// The soft local rank of the local-contrast planes: its tables, the
// reference method (one window histogram slid down each sampled column,
// every rank summed bin by bin), the choice among the faster methods by
// window size, and the plan that spreads a set of planes over the workers.
#include "core/tonemap/tmrank.h"

#include "app/globals.h"
#include "app/log.h"
#include "core/cpuforms.h"
#include "core/strips.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace tmrank;

void tmrank::makeRankTables(rankTables_t* t, bool micro, bool halo)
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

namespace {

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

inline int samplingStride(const _localContrast_threadParams_t* p)
{
    return (p->micro && std::min(p->width, p->height) < 2000) ? 1 : 2;
}

// Per output block the sliding method adds and removes two rows of window
// samples, while the column method slides its coarse layer and brings the
// fine counts the sums read up to date: a few coarse bins without halo
// reduction, some thirty with it. Crossovers measured on 2 MP planes.
bool columnsCheaper(int t, int I, bool halo)
{
    const int samples = 2 * I / t + 1;
    return samples > (halo ? 40 : 24);
}

} // namespace

void localRankReference(_localContrast_threadParams_t* p)
{
    const int W = p->width;
    const int H = p->height;
    if (W <= 0 || H <= 0 || !p->src || !p->dst)
        return;
    const bool micro = p->micro;
    const bool halo = p->haloReduction;
    const int t = samplingStride(p);
    const int I = std::max(p->radius, 0);
    std::unique_ptr<rankTables_t> tables(new rankTables_t);
    makeRankTables(tables.get(), micro, halo);
    std::unique_ptr<rankHist_t> hist(new rankHist_t);
    std::vector<int> cols;
    cols.reserve(size_t(2 * I / t + 2));

    int64_t x = p->first + (t - p->first % t) % t;
    const int64_t end = std::min<int64_t>(p->end, W);
    for (; x < end; x += t) {
        windowColumns(cols, x, I, t, W, p->panorama);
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
            moveRowBand(y, H, I, t, [&]() { hist->clear(); }, addRow);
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
}

namespace {

enum class rankMethod_t { sliding, columns, prefix };

bool prefixWideSupported()
{
#if defined(BRIVALO_PREFIX_WIDE)
    return hasAvx512();
#else
    return false;
#endif
}

bool haloWideSupported()
{
#if defined(BRIVALO_HALO_WIDE)
    return hasAvx512();
#else
    return false;
#endif
}

// Runs one of the faster methods; false, having written nothing, when it
// cannot give the reference's result. form: 0 the widest the processor has,
// 1 the narrower one (SSE2 sums, the AVX2 prefix sums), 2 AVX-512.
bool runFastRank(_localContrast_threadParams_t* p, rankMethod_t method, int form = 0)
{
    const int t = samplingStride(p);
    const int I = std::max(p->radius, 0);
    // A radius off the sampling grid (odd, with stride 2) removes rows it
    // never added, so counts go negative, and clipped windows change column
    // parity; only the reference reproduces that. The radii of the planes
    // are even.
    if (I % t != 0 || largestWindow(p, t, I) >= (int64_t(1) << 31) / 32)
        return false;
    std::unique_ptr<fastTables_t> tab(new fastTables_t);
    makeFastTables(tab.get(), p->micro, p->haloReduction);
    if (method != rankMethod_t::prefix) {
        if (form == 2 && !haloWideSupported())
            return false;
        tab->wideSums = form != 1 && haloWideSupported();
    }
    if (method == rankMethod_t::prefix) {
#if defined(BRIVALO_PREFIX_RANK)
        // Column counts are moved as 16-bit differences.
        const int64_t bandRows = largestWindow(p, t, I) / (2 * int64_t(I) / t + 1);
        // Moments relative to the lowest bin of a range are 32-bit sums (and
        // column sums fit 16 bits).
        if (p->haloReduction || bandRows > 32767 || largestWindow(p, t, I) >= (int64_t(1) << 31) / 512
            || !__builtin_cpu_supports("avx2"))
            return false;
        if (form == 0)
            form = prefixWideSupported() ? 2 : 1;
        if (form == 2 && !prefixWideSupported())
            return false;
        return rankByPrefix(p, *tab, t, I, form == 2);
#else
        return false;
#endif
    }
    if (method == rankMethod_t::columns) {
        // Column counts are 16-bit.
        const int64_t bandRows = largestWindow(p, t, I) / (2 * int64_t(I) / t + 1);
        if (bandRows > 65535)
            return false;
        return p->haloReduction ? rankByColumns<true>(p, *tab, t, I) : rankByColumns<false>(p, *tab, t, I);
    }
    if (p->haloReduction)
        rankBySliding<true>(p, *tab, t, I);
    else
        rankBySliding<false>(p, *tab, t, I);
    return true;
}

bool validStrip(const _localContrast_threadParams_t* p)
{
    return p->width > 0 && p->height > 0 && p->src && p->dst;
}

} // namespace

bool localRankColumns(_localContrast_threadParams_t* p)
{
    if (!validStrip(p))
        return true;
    return runFastRank(p, rankMethod_t::columns);
}

bool localRankSliding(_localContrast_threadParams_t* p)
{
    if (!validStrip(p))
        return true;
    return runFastRank(p, rankMethod_t::sliding);
}

bool localRankPrefix(_localContrast_threadParams_t* p)
{
    if (!validStrip(p))
        return true;
    return runFastRank(p, rankMethod_t::prefix);
}

bool localRankForm(_localContrast_threadParams_t* p, int method, int form)
{
    if ((form != 1 && form != 2) || method < 1 || method > 3)
        return false;
    if (!validStrip(p))
        return true;
    const rankMethod_t m = method == 1 ? rankMethod_t::sliding : (method == 2 ? rankMethod_t::columns : rankMethod_t::prefix);
    return runFastRank(p, m, form);
}

void _localContrast(_localContrast_threadParams_t* p)
{
    if (!validStrip(p))
        return;
    const int t = samplingStride(p);
    const int I = std::max(p->radius, 0);
    if (columnsCheaper(t, I, p->haloReduction)) {
        if (!p->haloReduction && runFastRank(p, rankMethod_t::prefix))
            return;
        if (runFastRank(p, rankMethod_t::columns))
            return;
    }
    if (runFastRank(p, rankMethod_t::sliding))
        return;
    localRankReference(p);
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

namespace {

// n column strips of one plane.
void planeStrips(_localContrast_threadParams_t* params, int n, const uint16_t* src, uint16_t* dst, int width,
                 int height, int radius, bool panorama, bool micro, bool haloReduction)
{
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
}

} // namespace

void localRankPlane(const uint16_t* src, uint16_t* dst, int width, int height, int radius, bool panorama,
                    bool micro, bool haloReduction, int threads)
{
    const int n = std::clamp(threads, 1, maxStripCount);
    _localContrast_threadParams_t params[maxStripCount];
    planeStrips(params, n, src, dst, width, height, radius, panorama, micro, haloReduction);
    runStrips(params, n, _localContrast);
}

namespace {

// Estimated time (about nanoseconds on a current core) of the column strips
// of one plane: every output window costs about the same, and every row
// step moves two samples in each column histogram a strip keeps (its own
// block of columns plus the window's J beside each block), which mostly
// miss the cache: with every thread at work, that is most of the time. The
// sliding method keeps no column histograms.
struct planeCost_t {
    int64_t rows = 0; // sampled rows
    int64_t sampled = 0; // sampled columns
    int J = 0; // window columns - 1
    int t = 1;
    bool columns = false; // a column method runs
    bool prefix = false; // the prefix-sum one

    planeCost_t(int width, int height, int radius, bool micro, bool halo)
    {
        _localContrast_threadParams_t p;
        p.width = width;
        p.height = height;
        p.micro = micro;
        t = samplingStride(&p);
        const int I = std::max(radius, 0);
        rows = (int64_t(height) + t - 1) / t;
        sampled = (int64_t(width) + t - 1) / t;
        J = 2 * I / t;
        columns = columnsCheaper(t, I, halo);
#if defined(BRIVALO_PREFIX_RANK)
        prefix = columns && !halo && __builtin_cpu_supports("avx2");
#endif
    }
    // One strip of s sampled columns.
    double strip(int64_t s) const
    {
        const double window = 30.0 * t * t;
        if (!columns)
            return double(rows) * double(s) * (window + 20.0 * (J + 1));
        const int64_t blockMax = std::max<int64_t>(1, std::min<int64_t>(s, prefix ? prefixBlock(J) : std::max(J, 64)));
        const int64_t blocks = (s + blockMax - 1) / blockMax;
        return double(rows) * (window * double(s) + 90.0 * double(s + blocks * int64_t(J)));
    }
};

// Finishing time of tasks handed, in the given order, to whichever of n
// workers is free first.
double listFinish(const std::vector<double>& tasks, int n)
{
    std::vector<double> free(size_t(std::max(n, 1)), 0.0);
    for (double c : tasks) {
        auto it = std::min_element(free.begin(), free.end());
        *it += c;
    }
    return *std::max_element(free.begin(), free.end());
}

std::vector<int> stripCounts(const std::vector<planeCost_t>& planes, const std::vector<double>& steps, int n)
{
    std::vector<int> counts(planes.size(), 1);
    if (n <= 1 || planes.empty())
        return counts;
    auto finish = [&](const std::vector<int>& c) {
        std::vector<double> tasks = steps;
        std::vector<double> strips;
        for (size_t i = 0; i < planes.size(); ++i)
            for (int k = 0; k < c[i]; ++k)
                strips.push_back(planes[i].strip((k + 1) * planes[i].sampled / c[i] - k * planes[i].sampled / c[i]));
        std::sort(strips.begin(), strips.end(), std::greater<double>());
        tasks.insert(tasks.end(), strips.begin(), strips.end());
        // Real strips take longer or shorter than estimated (other work on
        // the machine, the image itself): plans of large strips are charged
        // half the largest, a tail they may leave.
        return listFinish(tasks, n) + 0.5 * strips.front();
    };
    // Each round splits whichever plane once more finishes soonest, keeping
    // the best plan seen (a split may pay off only after the next one).
    std::vector<int> best = counts;
    double bestTime = finish(counts);
    for (int round = 0; round < 4 * n; ++round) {
        size_t pick = planes.size();
        double pickTime = 0.0;
        for (size_t i = 0; i < planes.size(); ++i) {
            if (counts[i] >= planes[i].sampled || counts[i] >= maxStripCount)
                continue;
            ++counts[i];
            const double time = finish(counts);
            --counts[i];
            if (pick == planes.size() || time < pickTime) {
                pick = i;
                pickTime = time;
            }
        }
        if (pick == planes.size())
            break;
        ++counts[pick];
        if (pickTime < bestTime) {
            bestTime = pickTime;
            best = counts;
        }
    }
    return best;
}

std::vector<planeCost_t> planeCosts(int width, int height, const std::vector<localRankJob_t>& planes, bool halo)
{
    std::vector<planeCost_t> costs;
    for (const localRankJob_t& j : planes)
        costs.emplace_back(width, height, j.radius, j.micro, halo);
    return costs;
}

// Other steps are each taken to cost about as much as a pass over the pixels
// with a pow per pixel.
std::vector<double> stepCosts(int width, int height, size_t count)
{
    return std::vector<double>(count, 12.0 * double(width) * double(height));
}

} // namespace

std::vector<int> localRankStripCounts(int width, int height, const std::vector<localRankJob_t>& planes,
                                      bool haloReduction, int threads)
{
    return stripCounts(planeCosts(width, height, planes, haloReduction), {}, std::clamp(threads, 1, maxStripCount));
}

void localRankPlanes(const uint16_t* src, int width, int height, bool panorama, bool haloReduction,
                     const std::vector<localRankJob_t>& planes, const std::vector<std::function<void()>>& steps,
                     int threads, const std::vector<workPhase_t>& after)
{
    const int n = std::clamp(threads, 1, maxStripCount);
    const std::vector<planeCost_t> costs = planeCosts(width, height, planes, haloReduction);
    const std::vector<int> counts = stripCounts(costs, stepCosts(width, height, steps.size()), n);

    struct strip_t {
        double cost;
        size_t plane;
        _localContrast_threadParams_t params;
    };
    std::vector<strip_t> strips;
    for (size_t i = 0; i < planes.size(); ++i) {
        const planeCost_t& c = costs[i];
        for (int k = 0; k < counts[i]; ++k) {
            // Cuts on the sampling grid; the last strip ends at the width.
            const int64_t s0 = k * c.sampled / counts[i], s1 = (k + 1) * c.sampled / counts[i];
            strip_t s;
            s.cost = c.strip(s1 - s0);
            s.plane = i;
            _localContrast_threadParams_t& p = s.params;
            p.width = width;
            p.height = height;
            p.first = s0 * c.t;
            p.end = k == counts[i] - 1 ? width : std::min<int64_t>(s1 * c.t, width);
            p.src = src;
            p.dst = planes[i].dst;
            p.radius = planes[i].radius;
            p.panorama = panorama;
            p.micro = planes[i].micro;
            p.haloReduction = haloReduction;
            strips.push_back(s);
        }
    }
    std::stable_sort(strips.begin(), strips.end(), [](const strip_t& a, const strip_t& b) { return a.cost > b.cost; });

    std::unique_ptr<std::atomic<int>[]> left(new std::atomic<int>[planes.size() + 1]);
    for (size_t i = 0; i < planes.size(); ++i)
        left[i].store(counts[i]);
    // The phases' chunks after the strips, in order: a worker that takes a
    // chunk waits only for chunks of earlier phases, all of them already
    // taken by workers past their strips, so the wait always ends.
    struct chunk_t {
        size_t phase;
        int64_t first, end;
    };
    std::vector<chunk_t> chunks;
    std::vector<size_t> phaseChunks(after.size(), 0);
    for (size_t i = 0; i < after.size(); ++i) {
        const int64_t step = std::max<int64_t>(after[i].chunk, 1);
        for (int64_t first = 0; first < after[i].total; first += step) {
            chunks.push_back({i, first, std::min(after[i].total, first + step)});
            ++phaseChunks[i];
        }
    }
    std::unique_ptr<std::atomic<size_t>[]> phaseEnded(new std::atomic<size_t>[after.size() + 1]);
    for (size_t i = 0; i < after.size(); ++i)
        phaseEnded[i].store(0);
    const size_t taskCount = steps.size() + strips.size() + chunks.size();
    std::atomic<size_t> next{0};
    std::unique_ptr<std::atomic<bool>[]> deferred(new std::atomic<bool>[planes.size() + 1]);
    for (size_t i = 0; i < planes.size(); ++i)
        deferred[i].store(false);
    auto work = [&]() {
        for (;;) {
            const size_t k = next.fetch_add(1);
            if (k >= taskCount)
                return;
            if (k >= steps.size() + strips.size()) {
                const chunk_t& c = chunks[k - steps.size() - strips.size()];
                // Every earlier phase, so an empty one in between does not let it start early.
                for (size_t q = 0; q < c.phase; ++q)
                    while (phaseEnded[q].load(std::memory_order_acquire) < phaseChunks[q])
                        std::this_thread::yield();
                try {
                    after[c.phase].body(c.first, c.end);
                } catch (const std::exception& e) {
                    logMessage("%s: %s\n", "_localContrast", e.what());
                } catch (...) {
                    logMessage("%s: failed\n", "_localContrast");
                }
                phaseEnded[c.phase].fetch_add(1, std::memory_order_acq_rel);
                continue;
            }
            try {
                if (k < steps.size()) {
                    if (steps[k])
                        steps[k]();
                    continue;
                }
                strip_t& s = strips[k - steps.size()];
                _localContrast(&s.params);
                // The last strip of a plane sees every other strip's writes.
                // Once no task is left to hand out, the follow-ups wait for
                // the end, where they have every thread to themselves.
                if (left[s.plane].fetch_sub(1, std::memory_order_acq_rel) == 1 && planes[s.plane].done) {
                    if (next.load() < taskCount)
                        planes[s.plane].done();
                    else
                        deferred[s.plane].store(true);
                }
            } catch (const std::exception& e) {
                logMessage("%s: %s\n", "_localContrast", e.what());
            } catch (...) {
                logMessage("%s: failed\n", "_localContrast");
            }
        }
    };
    if (n == 1 || taskCount <= 1) {
        work();
    } else {
        const int workers = int(std::min<size_t>(size_t(n), taskCount));
#pragma omp parallel num_threads(workers)
        work();
    }
    for (size_t i = 0; i < planes.size(); ++i)
        if (deferred[i].load())
            planes[i].done();
}

