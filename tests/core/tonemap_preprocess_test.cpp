// Tone-mapping preprocessing: mask, edges, sharpening and local-rank planes.
#include "core/tonemap_fixture.h"

#include "core/tonemap/tmpreprocess.h"
#include "core/batchtask.h"
#include "core/kernels/filters.h"
#include "core/kernels/sobel.h"
#include "core/threadcount.h"

#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The local rank written plainly: every window sample visited for every
// pixel. S * (hi - lo) and T are integer sums, so the output is exact.
std::vector<uint16_t> directLocalRank(const std::vector<uint16_t>& src, int W, int H, int I, bool panorama,
                                      bool micro, bool halo)
{
    // Sample step: 1 only for the micro plane on images whose smaller side is under 2000 pixels,
    // else 2, so the window then visits every second row and column.
    const int t = (micro && std::min(W, H) < 2000) ? 1 : 2;
    // a[v] is the half-width of the value band below v; w[d] weights a sample by its value
    // distance d from the centre pixel and stays 1 everywhere unless halo reduction fills it.
    std::vector<int> a(2048), w(2048, 1);
    for (int v = 0; v < 2048; ++v) {
        if (micro) {
            // Micro window: a fixed band of 80 up to 1638, then shrinking linearly with the
            // distance to 2047, floored at 40.
            a[v] = v <= 1638 ? 80 : std::max(int((2047 - v) * 0.19559902200489), 40);
        } else {
            // Large windows: a grows with v, clamped to 80..320; v = 823 gives int(164.6) = 164,
            // the value the uniform-image test relies on.
            a[v] = std::min(std::max(int(v * 0.2), 80), 320);
            // Above 1638 the band narrows toward the top of the 11-bit range, but never below 40.
            if (v > 1638)
                a[v] = std::max(int((2047 - v) * 0.0024449877750611247 * a[v]), 40);
        }
    }
    // cut is the first distance whose halo weight falls below 2; it stays 2048 when halo is off.
    int cut = 2048;
    if (halo) {
        for (int d = 0; d < 2048; ++d) {
            const double x = d * 0.0004885197850512946;
            const double h = x < 0.03 ? 30.0 : 30.0 * std::exp(-333.3333333333333 * (x - 0.03) * (x - 0.03));
            // Weights under 2 become 1, so distant values still count once, while near values
            // weigh up to 30.
            w[d] = int(h) < 2 ? 1 : int(h);
            if (int(h) < 2 && cut == 2048)
                cut = d;
        }
    }
    // Maps a window column to a real one; outside panorama mode the callers pass only in-range
    // columns.
    auto column = [&](int c) {
        if (!panorama)
            return c;
        // Panorama: negative columns wrap by W - 1 rounded down to even, keeping their parity; for
        // W = 60, shift = 58 and column -2 becomes 56. Columns past the right edge wrap to an even
        // column near the left.
        const int shift = W - 1 - ((W - 1) % 2);
        while (c < 0)
            c += shift > 0 ? shift : W;
        if (c >= W)
            c = (c % W) / 2 * 2;
        return c;
    };
    std::vector<uint16_t> out(src.size());
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            // The window is centred on the pixel's position snapped down to a multiple of t, so
            // with t = 2 the four pixels of a 2x2 block share one window, but each is ranked by
            // its own value.
            const int x = px - px % t, y = py - py % t;
            std::vector<int> cols;
            // Panorama windows always keep all their columns, wrapped; plain windows are clipped
            // at the image edges instead.
            if (panorama) {
                for (int c = x - I; c <= x + I; c += t)
                    cols.push_back(column(c));
            } else {
                for (int c = x - std::min(x, I); c <= x + std::min(I, W - 1 - x); c += t)
                    cols.push_back(c);
            }
            const int v = src[size_t(py) * W + px];
            // Value band: lo = v - a[v], hi = v + a[v]/2, clamped to 0..2047. For v = 823 and a =
            // 164, lo = 659 and hi = 905.
            const int lo = std::max(v - a[v], 0), hi = std::min(v + a[v] / 2, 2047);
            // b is v - cut rounded down to a multiple of 16; samples below it count fully, without
            // a weight.
            const int b = 16 * (std::max(v - cut, 0) / 16);
            int64_t below = 0, mid = 0, ramp = 0, tail = 0, n = 0;
            // Rows are visited from 0 in steps of t, so only rows on the same grid as y that fall
            // inside [y - I, y + I] count.
            for (int r = 0; r < H; r += t) {
                if (r < y - I || r > y + I)
                    continue;
                for (int c : cols) {
                    const int u = src[size_t(r) * W + c];
                    const int wt = w[std::abs(u - v)];
                    ++n;
                    // Without halo every sample weighs 1: below lo counts fully, inside [lo, hi)
                    // counts by how far it lies under hi, and at or above hi adds nothing but
                    // still counts in n.
                    if (!halo) {
                        below += u < lo;
                        if (u >= lo && u < hi)
                            ramp += hi - u;
                        continue;
                    }
                    // With halo: far-below samples count 1, near-below samples count their weight,
                    // and the ramp and the total of samples at or above lo are weighted too.
                    if (u < b)
                        ++below;
                    else if (u < lo)
                        mid += wt;
                    if (u >= lo && u < hi)
                        ramp += int64_t(wt) * (hi - u);
                    if (u >= lo)
                        tail += wt;
                }
            }
            // Normaliser: the sample count without halo, else the mixed total of below, mid and
            // tail.
            const int64_t T = halo ? below + mid + tail : n;
            // Rank = ((below + mid)·(hi - lo) + ramp) / ((hi - lo)·T). In a flat image with even a
            // every sample equals v, so ramp = T·a/2 and the rank is (a/2)/(3a/2) = 1/3, giving
            // 65535/3 = 21845.
            const int64_t num = (below + mid) * (hi - lo) + ramp;
            out[size_t(py) * W + px] = uint16_t(std::min<int64_t>(num * 65535 / ((hi - lo) * T), 65535));
        }
    return out;
}

// Deterministic 11-bit test plane from a seed.
std::vector<uint16_t> randomPlane(int W, int H, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint16_t> p(size_t(W) * H);
    // Smooth ramps plus noise, so values spread over the whole range.
    std::uniform_int_distribution<int> noise(-300, 300);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            p[size_t(y) * W + x] = uint16_t(std::clamp((x * 2047) / W + (y % 7) * 50 + noise(rng), 0, 2047));
    return p;
}

} // namespace

using TonemapPreprocess = TonemapFixture;

// Checks localRankPlane bit for bit against the reference over odd sizes, a radius larger than the
// whole image (9x7 with radius 20), micro and not, panorama and halo on and off, on one and three
// threads.
TEST_F(TonemapPreprocess, LocalRankEqualsDirectReference)
{
    makeProject();
    struct caseRow_t {
        int W, H, radius;
        bool micro;
    };
    const caseRow_t rows[] = {{37, 29, 6, false}, {37, 29, 8, true}, {12, 40, 10, false}, {9, 7, 20, false}};
    for (const caseRow_t& row : rows)
        for (bool panorama : {false, true})
            for (bool halo : {false, true}) {
                // The seed depends on size and radius, so each row gets its own plane, shared by
                // the four flag combinations.
                const std::vector<uint16_t> src = randomPlane(row.W, row.H, unsigned(row.W * 31 + row.radius));
                const std::vector<uint16_t> want =
                    directLocalRank(src, row.W, row.H, row.radius, panorama, row.micro, halo);
                for (int threads : {1, 3}) {
                    // The output starts at 1 rather than 0, so a pixel left unwritten shows up as
                    // a mismatch.
                    std::vector<uint16_t> got(src.size(), 1);
                    localRankPlane(src.data(), got.data(), row.W, row.H, row.radius, panorama, row.micro, halo,
                                   threads);
                    ASSERT_EQ(got, want) << row.W << "x" << row.H << " r" << row.radius << " micro " << row.micro
                                         << " pano " << panorama << " halo " << halo << " threads " << threads;
                }
            }
}

TEST_F(TonemapPreprocess, PanoramaWindowWrapsToTheLastColumns)
{
    makeProject();
    const int W = 60, H = 20;
    std::vector<uint16_t> src(size_t(W) * H, 500);
    // Only the last four columns differ: 560 against 500 elsewhere.
    for (int y = 0; y < H; ++y)
        for (int x = W - 4; x < W; ++x)
            src[size_t(y) * W + x] = 560;
    std::vector<uint16_t> flat(src.size()), wrapped(src.size());
    localRankPlane(src.data(), flat.data(), W, H, 10, false, false, false, 1);
    localRankPlane(src.data(), wrapped.data(), W, H, 10, true, false, false, 1);
    // Pixel 0 with v = 500: a = 100, lo = 400, hi = 550; the clipped window covers columns 0..10,
    // all 500, so the rank is 50/150 of 65535 = 21845.
    EXPECT_EQ(flat[0], 21845);
    // The wrapped window also takes columns 48..56; column 56 holds 560, at or above hi, which
    // counts in the total but adds nothing, so the rank drops.
    EXPECT_LT(wrapped[0], flat[0]);
    // Column 30's window, 20..40, touches no edge, so both modes agree.
    EXPECT_EQ(wrapped[W / 2], flat[W / 2]);
}

TEST_F(TonemapPreprocess, RadiiFollowTheSmallerSide)
{
    int k1, k2, k3;
    // Expected radii for two sizes; the same k = 10, 8, 20 appear in the log of the 48x40
    // uniform-image test.
    localContrastRadii(1000, 1500, &k1, &k2, &k3);
    EXPECT_EQ(k1, 116);
    EXPECT_EQ(k2, 20);
    EXPECT_EQ(k3, 356);
    localContrastRadii(40, 30, &k1, &k2, &k3);
    EXPECT_EQ(k1, 10);
    EXPECT_EQ(k2, 8);
    EXPECT_EQ(k3, 20);
}

// A flat grey image, with halo reduction off and then on, must give one third (21845) in every
// rank plane, the expected log lines, and a mask equal to its own luminance^(2/3).
TEST_F(TonemapPreprocess, UniformImageGivesOneThirdInEveryPlane)
{
    for (bool halo : {false, true}) {
        makeImageProject(48, 40);
        options->localContrastOptionsHaloReduction = halo;
        // Y = 0.3: 11-bit value 823, a = 164 (even) for the large windows, 80 for the micro one.
        fillHdr([](int, int, float* c) { c[0] = c[1] = c[2] = 0.3f; });
        toneMappingPreprocessWorker worker(project.get());
        QSignalSpy spy(&worker, &toneMappingPreprocessWorker::finished);
        log.clear();
        worker.doIt();
        // finished is emitted once per doIt.
        EXPECT_EQ(spy.count(), 1);
        const QStringList wanted = {"Mask...\n", "Local Contrast (panorama mode = 0)...\n", "* preparing...\n",
                                    "* step 1 (k=10)...\n", "* step 2 (k=8)...\n", "* step 3 (k=20)...\n"};
        for (const QString& line : wanted)
            EXPECT_TRUE(log.contains(line)) << line.toStdString();
        const uint16_t* lum = static_cast<const uint16_t*>(project->image16.levels[0].data);
        // The 11-bit luminance the rank planes are built from; 823 is the value whose band is
        // traced in directLocalRank.
        EXPECT_EQ(lum[0], 823);
        for (int k = 0; k < 3; ++k) {
            const uint16_t* d = static_cast<const uint16_t*>(project->contrastWork[k].levels[0].data);
            // Every pixel, borders included, must be exactly one third, which holds for a = 164
            // and for the micro a = 80 (band 120, ramp 40).
            for (int i = 0; i < 48 * 40; ++i)
                ASSERT_EQ(d[i], 21845) << "plane " << k << " halo " << halo;
        }
        // Mask: the smoothed luminance^(2/3) of a flat image is itself.
        const uint16_t* mask = static_cast<const uint16_t*>(project->lumMask.levels[0].data);
        EXPECT_NEAR(mask[100], std::pow(0.3, 2.0 / 3.0) * 65535, 2);
        // The project is dropped so the next halo pass starts from a fresh one.
        project.reset();
    }
}

TEST_F(TonemapPreprocess, LocalContrastEqualsItsStepsOneByOne)
{
    // The planes are made together on several threads; each must equal its
    // step run alone, and each pyramid must have been built from the whole
    // plane (building it again changes nothing).
    const int W = 623, H = 211; // two pyramid levels
    setIdealThreadCountForTests(8);
    for (int threads : {1, 3, 8})
        for (bool panorama : {false, true}) {
            makeImageProject(W, H);
            fillRandomHdr(unsigned(threads));
            setThreads(threads);
            project->panoramaMode = panorama;
            pyramid_t* outputs[] = {&project->luminance16, &project->contrastDetail, &project->contrastWork[0],
                                    &project->contrastWork[1], &project->contrastWork[2]};
            // Every output level is first filled with 0x5a bytes, so any level the worker leaves
            // unwritten fails the comparisons below.
            for (pyramid_t* p : outputs)
                for (int l = 0; l < p->levelCnt; ++l)
                    std::memset(p->levels[l].data, 0x5a,
                                size_t(p->levels[l].width) * p->levels[l].height * p->bytesPerSample * p->channels);
            toneMappingPreprocessWorker worker(project.get());
            worker.localContrast(false);

            const uint16_t* lum = static_cast<const uint16_t*>(project->image16.levels[0].data);
            const size_t n = size_t(W) * H;
            std::vector<uint16_t> edges(n), rank(n);
            std::vector<int16_t> detail(n);
            // The references are computed one at a time from the worker's own 16-bit luminance:
            // edges, unsharp detail, then the three rank planes.
            sobelEdgeMapLC(lum, edges.data(), W, H);
            unsharpMask(W, H, hdr(), detail.data(), nullptr, W, 1.0, H, panorama);
            const std::string what = "threads " + std::to_string(threads) + " panorama " + std::to_string(panorama);
            EXPECT_EQ(0, std::memcmp(edges.data(), project->luminance16.levels[0].data, n * 2)) << what;
            EXPECT_EQ(0, std::memcmp(detail.data(), project->contrastDetail.levels[0].data, n * 2)) << what;
            int k[3];
            // The outputs land in k[0], k[2], k[1], so k[2] receives the second radius, which the
            // loop pairs with the micro flag at i == 2.
            localContrastRadii(W, H, &k[0], &k[2], &k[1]);
            for (int i = 0; i < 3; ++i) {
                localRankPlane(lum, rank.data(), W, H, k[i], panorama, i == 2, false, 1);
                EXPECT_EQ(0, std::memcmp(rank.data(), project->contrastWork[i].levels[0].data, n * 2))
                    << "plane " << i << " " << what;
            }
            for (pyramid_t* p : outputs) {
                ASSERT_GT(p->levelCnt, 1);
                const pyramidLevel_t& l1 = p->levels[1];
                const size_t bytes = size_t(l1.width) * l1.height * p->bytesPerSample * p->channels;
                const std::vector<uint8_t> built(static_cast<uint8_t*>(l1.data), static_cast<uint8_t*>(l1.data) + bytes);
                // Rebuilding from level 0 must reproduce level 1 exactly; a level 1 built while
                // level 0 was still incomplete would differ.
                buildPyramid(p, 0);
                EXPECT_EQ(0, std::memcmp(built.data(), l1.data, bytes)) << what;
            }
            project.reset();
        }
    setIdealThreadCountForTests(0);
}

TEST_F(TonemapPreprocess, MaskBesideLocalContrastEqualsOneAfterTheOther)
{
    // doIt runs the mask's passes on the workers the local contrast's last
    // strips leave idle; every plane (and its pyramid) must be what the two
    // give one after the other. Halo reduction changes how the strips are cut.
    const int W = 301, H = 157;
    setIdealThreadCountForTests(8);
    for (int threads : {1, 8})
        for (bool halo : {false, true}) {
            options->localContrastOptionsHaloReduction = halo;
            // planes[0] collects every level of every output from the one-after-the-other run,
            // planes[1] from doIt.
            std::vector<std::vector<uint8_t>> planes[2];
            for (int run = 0; run < 2; ++run) {
                makeImageProject(W, H);
                fillRandomHdr(11);
                setThreads(threads);
                toneMappingPreprocessWorker worker(project.get());
                log.clear();
                if (run == 0) {
                    worker.powHdrLum();
                    worker.localContrast(false);
                } else {
                    worker.doIt();
                }
                ASSERT_FALSE(log.isEmpty());
                // Both paths must log the mask step first.
                EXPECT_EQ(log.first(), "Mask...\n");
                for (pyramid_t* p : {&project->lumMask, &project->luminance16, &project->contrastDetail,
                                     &project->contrastWork[0], &project->contrastWork[1], &project->contrastWork[2]})
                    for (int l = 0; l < p->levelCnt; ++l) {
                        const uint8_t* d = static_cast<const uint8_t*>(p->levels[l].data);
                        planes[run].emplace_back(d, d + size_t(p->levels[l].width) * p->levels[l].height
                                                            * p->bytesPerSample * p->channels);
                    }
                // The local contrast's luminance, first plane of the 16-bit image.
                const uint16_t* lum = static_cast<const uint16_t*>(project->image16.levels[0].data);
                // The 16-bit luminance is compared as well, as the last entry.
                planes[run].emplace_back(reinterpret_cast<const uint8_t*>(lum),
                                         reinterpret_cast<const uint8_t*>(lum + size_t(W) * H));
                project.reset();
            }
            ASSERT_EQ(planes[0].size(), planes[1].size());
            for (size_t i = 0; i < planes[0].size(); ++i)
                EXPECT_TRUE(planes[0][i] == planes[1][i]) << "threads " << threads << " halo " << halo << " plane " << i;
        }
    // The global option is set back so later tests start with halo reduction off.
    options->localContrastOptionsHaloReduction = false;
    setIdealThreadCountForTests(0);
}

TEST_F(TonemapPreprocess, PhasesAfterTheStripsStartWhenEveryEarlierPhaseHasEnded)
{
    // A phase waits for all earlier ones, an empty one in between included.
    const std::vector<uint16_t> src = randomPlane(64, 48, 9);
    std::vector<uint16_t> dst(src.size());
    // One rank plane of radius 10; its result is not checked, it only provides the strips that run
    // before the phases.
    std::vector<localRankJob_t> planes(1);
    planes[0].dst = dst.data();
    planes[0].radius = 10;
    std::atomic<int> first{0};
    std::vector<int> seen(24, -1);
    // Three phases follow the strips: phase 0 has 40 slow items, phase 1 stays empty, and phase 2
    // has 24 items in chunks of 2 that record how many phase-0 items had ended.
    std::vector<workPhase_t> after(3);
    after[0].total = 40;
    after[0].body = [&](int64_t, int64_t) {
        QThread::usleep(300);
        first.fetch_add(1);
    };
    after[2].total = 24;
    after[2].chunk = 2;
    after[2].body = [&](int64_t a, int64_t b) {
        for (int64_t i = a; i < b; ++i)
            seen[size_t(i)] = first.load();
    };
    localRankPlanes(src.data(), 64, 48, false, false, planes, {}, 8, after);
    // All phase-0 items ran, and all 24 phase-2 items saw 40, so none started before phase 0 had
    // ended, even across the empty phase.
    EXPECT_EQ(first.load(), 40);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 40), 24);
}

TEST_F(TonemapPreprocess, BatchTaskChoosesHaloReduction)
{
    // Planes with the program setting on; with it off but a batch task asking for it; with neither.
    std::vector<uint16_t> planes[3];
    for (int run = 0; run < 3; ++run) {
        makeImageProject(48, 40);
        fillRandomHdr(7);
        batchTaskItemSettings_t task;
        task.haloReduction = 1;
        options->localContrastOptionsHaloReduction = run == 0;
        project->batchActive = run == 1;
        project->batchTask = run == 1 ? &task : nullptr;
        toneMappingPreprocessWorker worker(project.get());
        worker.doIt();
        const uint16_t* d = static_cast<const uint16_t*>(project->contrastWork[1].levels[0].data);
        planes[run].assign(d, d + 48 * 40);
        // task is local to this iteration, so the project's pointer to it is cleared before it
        // goes out of scope.
        project->batchTask = nullptr;
        project.reset();
    }
    // A batch task asking for halo reduction gives the same plane as the program setting; with
    // neither, the plane differs.
    EXPECT_EQ(planes[0], planes[1]);
    EXPECT_NE(planes[0], planes[2]);
    options->localContrastOptionsHaloReduction = false;
}

TEST_F(TonemapPreprocess, JustMicroBatchSkipAndStop)
{
    makeImageProject(40, 30);
    fillRandomHdr(3);
    const size_t n = 40 * 30;
    // Every plane is filled with 4242 first, so unwritten planes are easy to spot.
    for (pyramid_t* p : {&project->contrastWork[0], &project->contrastWork[1], &project->contrastWork[2],
                         &project->lumMask})
        std::fill_n(static_cast<uint16_t*>(p->levels[0].data), n, uint16_t(4242));
    toneMappingPreprocessWorker worker(project.get());
    QSignalSpy spy(&worker, &toneMappingPreprocessWorker::finished);
    // doJustMicro must rewrite only the micro plane (contrastWork[2]); the other rank planes and
    // the mask keep their fill.
    worker.doJustMicro();
    EXPECT_EQ(spy.count(), 1);
    for (pyramid_t* p : {&project->contrastWork[0], &project->contrastWork[1], &project->lumMask}) {
        const uint16_t* d = static_cast<const uint16_t*>(p->levels[0].data);
        EXPECT_EQ(std::count(d, d + n, 4242), long(n));
    }
    const uint16_t* micro = static_cast<const uint16_t*>(project->contrastWork[2].levels[0].data);
    EXPECT_LT(std::count(micro, micro + n, 4242), long(n));

    // Batch runs that save only the HDR image skip the preparation.
    project->batchActive = true;
    for (int format : {19, 20, 21}) {
        project->batchFormat = format;
        log.clear();
        worker.doIt();
        EXPECT_TRUE(log.isEmpty()) << format;
    }
    // One finished from doJustMicro plus one from each of the three skipping doIt calls.
    EXPECT_EQ(spy.count(), 4);
    project->batchActive = false;

    // A stop request ends the strips after their first column.
    std::vector<uint16_t> src = randomPlane(40, 30, 5), dst(n, 4242);
    stopWorkersRequested = 1;
    // With micro on a 40x30 image t = 1, so a column is one pixel wide: pixel 0 is written and
    // pixel 5 of the same row keeps 4242.
    localRankPlane(src.data(), dst.data(), 40, 30, 10, false, true, false, 1);
    // The flag is cleared at once so later work is not stopped.
    stopWorkersRequested = 0;
    EXPECT_NE(dst[0], 4242);
    EXPECT_EQ(dst[5], 4242);
}

// The whole mask against its plain composition: the level formula per
// pixel, then the general bilateral along the rows and along the columns.
// An odd size (partial chunks, column blocks and tiles), a smooth scene
// with noise and jumps, and zero, negative, NaN and infinite pixels.
TEST_F(TonemapPreprocess, MaskEqualsThePlainComposition)
{
    const int W = 203, H = 117;
    makeImageProject(W, H);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> noise(0.0f, 0.04f);
    const float inf = std::numeric_limits<float>::infinity();
    // About one pixel in 97 gets one channel replaced by one of these: zero, negative, NaN,
    // infinity or a value above one.
    const float odd[] = {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), inf, 3.0f};
    fillHdr([&](int x, int y, float* c) {
        const float base = 0.05f + 0.8f * float(x) / W + 0.1f * std::sin(y * 0.1f);
        for (int k = 0; k < 3; ++k)
            c[k] = base * (0.8f + 0.15f * k) + noise(rng);
        if (rng() % 97 == 0)
            c[rng() % 3] = odd[rng() % 5];
    });
    // want receives the plain composition: the per-pixel level formula, then the row pass into
    // scratch and the column pass back into want.
    std::vector<uint16_t> want(size_t(W) * H), scratch(want.size());
    _powHdrLum_threadParams_t lum;
    lum.first = 0;
    lum.end = int64_t(W) * H;
    lum.hdr = hdr();
    lum.mask = want.data();
    _powHdrLum(&lum);
    // Spatial weights exp(-0.005·l²), normalised to sum 1; the radius is the first distance whose
    // normalised weight falls below 0.005, else 63.
    double spatial[64], sum = 0.0;
    for (int l = 0; l < 64; ++l)
        sum += (spatial[l] = std::exp(-0.005 * l * l));
    int radius = 63;
    for (int l = 0; l < 64; ++l)
        spatial[l] /= sum;
    for (int l = 0; l < 64; ++l)
        if (spatial[l] < 0.005) {
            radius = l;
            break;
        }
    std::vector<double> range(65536);
    // One range weight for each possible 16-bit difference j.
    for (int j = 0; j < 65536; ++j)
        range[size_t(j)] = std::exp(-double(j) * 0.00019073777370870524);
    for (int pass = 0; pass < 2; ++pass) {
        _bilateral_threadParams_t p;
        p.direction = pass;
        p.src = pass == 0 ? want.data() : scratch.data();
        p.dst = pass == 0 ? scratch.data() : want.data();
        p.width = W;
        p.height = H;
        p.first = 0;
        // Pass 0 smooths the H rows, pass 1 the W columns.
        p.last = pass == 0 ? H : W;
        p.radius = radius;
        p.spatial = spatial;
        p.range = range.data();
        _bilateral(&p);
    }
    for (int threads : {1, 3}) {
        setThreads(threads);
        // The worker's mask must match the composition on one and on three threads.
        toneMappingPreprocessWorker(project.get()).powHdrLum();
        const uint16_t* got = static_cast<const uint16_t*>(project->lumMask.levels[0].data);
        ASSERT_EQ(std::vector<uint16_t>(got, got + want.size()), want) << threads << " threads";
    }
}

// The mask's vector smoothing against the general bilateral, bit for bit:
// both directions, lines shorter than the window, lines of several
// stretches, strips, large jumps (far range-table entries) and an opacity
// below one.
TEST(TonemapMaskSmoothing, EqualsTheGeneralBilateral)
{
    double spatial[64], sum = 0.0;
    for (int l = 0; l < 64; ++l)
        sum += (spatial[l] = std::exp(-0.005 * l * l));
    for (double& s : spatial)
        s /= sum;
    std::vector<double> range(65536);
    for (int j = 0; j < 65536; ++j)
        range[size_t(j)] = std::exp(-double(j) * 0.00019073777370870524);
    // Smooth planes keep most differences within the range table's first
    // run of equal weights, with a few jumps out of it.
    struct case_t {
        int W, H, radius;
        double opacity;
        bool smooth;
    };
    // Cases cover a wide plane, a 9x7 plane shorter than the 24 radius, radius 0, opacity below
    // one, a large 1203x571 plane and two smooth planes.
    const case_t cases[] = {{211, 67, 24, 1.0, false}, {30, 41, 24, 1.0, false},  {9, 7, 24, 1.0, false},
                            {64, 53, 5, 0.7, false},   {17, 90, 0, 1.0, false},   {1203, 571, 24, 0.9, false},
                            {317, 205, 24, 1.0, true}, {150, 130, 24, 0.8, true}};
    std::mt19937 rng(11);
    for (const case_t& c : cases) {
        std::vector<uint16_t> src(size_t(c.W) * c.H);
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                int v = c.smooth ? 30000 + (x + y) * 2 + int(rng() % 60)
                                 : (x * 50000) / c.W + (y % 5) * 2000 + int(rng() % 3000);
                // About one pixel in 17 (one in 400 on smooth planes) becomes a random value, a
                // jump that reaches far range-table entries.
                if (rng() % (c.smooth ? 400 : 17) == 0)
                    v = int(rng() % 65536);
                src[size_t(y) * c.W + x] = uint16_t(std::min(v, 65535));
            }
        for (int direction = 0; direction < 2; ++direction) {
            const int lines = direction == 0 ? c.H : c.W;
            for (int strips : {1, 3}) {
                // The form planes start at 0, so a form that skips part of a strip would not
                // match.
                std::vector<uint16_t> expected(src.size()), got(src.size()), form[3];
                for (auto& f : form)
                    f.assign(src.size(), 0);
                bool formRan[3] = {};
                for (int k = 0; k < strips; ++k) {
                    _bilateral_threadParams_t p;
                    p.direction = direction;
                    p.src = src.data();
                    p.width = c.W;
                    p.height = c.H;
                    // Lines are split evenly: 67 rows in 3 strips give [0, 22), [22, 44) and [44,
                    // 67).
                    p.first = int64_t(k) * lines / strips;
                    p.last = int64_t(k + 1) * lines / strips;
                    p.opacity = c.opacity;
                    p.radius = c.radius;
                    p.spatial = spatial;
                    p.range = range.data();
                    // The same strip goes through the general bilateral, maskBilateral and each of
                    // the three forms, each writing its own plane.
                    p.dst = expected.data();
                    _bilateral(&p);
                    p.dst = got.data();
                    maskBilateral(&p);
                    for (int f = 0; f < 3; ++f) {
                        p.dst = form[f].data();
                        // A form reports whether it handled the strip; formRan keeps the last
                        // strip's answer, and only forms that ran are compared.
                        formRan[f] = maskBilateralForm(&p, f);
                    }
                }
                EXPECT_EQ(got, expected) << c.W << "x" << c.H << " r" << c.radius << " direction " << direction
                                         << " strips " << strips;
                for (int f = 0; f < 3; ++f) {
                    if (formRan[f]) {
                        EXPECT_EQ(form[f], expected) << "form " << f << " " << c.W << "x" << c.H << " r" << c.radius
                                                     << " direction " << direction << " strips " << strips;
                    }
                }
            }
        }
    }
}

// The local-contrast luminance through the level thresholds against the
// formula itself: random colours, colours within a float step of every
// threshold, and zeros, negatives, NaN, infinity and extremes.
TEST(TonemapLcLevels, LookupEqualsTheFormula)
{
    for (const double correction : {0.9, 1.0, 0.3, 1.7}) {
        lcLevels_t levels;
        // The level table is built for 0.75 × correction, while the prepare call is given
        // correction itself.
        ASSERT_TRUE(makeLcLevels(&levels, 0.75 * correction)) << correction;
        std::vector<float> rgb;
        auto grey = [&](float y) { rgb.insert(rgb.end(), {y, y, y}); };
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> any(0.0f, 1.2f);
        for (int i = 0; i < 20000; ++i)
            rgb.insert(rgb.end(), {any(rng), any(rng), any(rng)});
        // Sum of the luminance weights, so a grey g has Y = g · ySum.
        const double ySum = 0.2126729 + 0.7151522 + 0.072175;
        for (int k = 1; k < lcLevels_t::levels; ++k) {
            // A grey near threshold k: the threshold scaled back to a grey, stepped three floats
            // down, then seven consecutive floats upward so the threshold is crossed.
            float y = float(levels.thr[k] / 0.99 / ySum);
            for (int s = 0; s < 3; ++s)
                y = std::nextafter(y, 0.0f);
            for (int s = 0; s < 7; ++s, y = std::nextafter(y, 2.0f))
                grey(y);
        }
        const float inf = std::numeric_limits<float>::infinity();
        // Signed zeros, a negative, denormal and tiny values, one and just above it, a huge value,
        // both infinities and NaN.
        for (float y : {0.0f, -0.0f, -1.0f, 1e-30f, 1e-45f, 1.0f, 1.0102f, 3e38f, inf, -inf,
                        std::numeric_limits<float>::quiet_NaN()})
            grey(y);
        // One mixed colour with a negative channel.
        rgb.insert(rgb.end(), {1.0f, -2.0f, 0.5f});
        const int64_t count = int64_t(rgb.size() / 3);
        std::vector<uint16_t> exact(static_cast<size_t>(count)), fast(static_cast<size_t>(count));
        _localContrastPrepare_threadParams_t p;
        p.first = 0;
        p.end = count;
        p.hdr = rgb.data();
        p.lcCorrection = correction;
        p.lum = exact.data();
        // The first run uses the formula, since levels is set only afterwards; the second uses the
        // lookup, and both must agree on every pixel.
        _localContrastPrepare(&p);
        p.levels = &levels;
        p.lum = fast.data();
        _localContrastPrepare(&p);
        EXPECT_EQ(fast, exact) << correction;
    }
}

// The mask through the level thresholds against the formula itself: random
// colours, greys within a few float steps of every threshold, and zeros,
// negatives, NaN, infinity and extremes.
TEST(TonemapMaskLevels, LookupEqualsTheFormula)
{
    // The default power of the mask parameters.
    const double power = _powHdrLum_threadParams_t().power;
    maskLevels_t levels;
    ASSERT_TRUE(makeMaskLevels(&levels, power, 3));
    std::vector<float> rgb;
    auto grey = [&](float y) { rgb.insert(rgb.end(), {y, y, y}); };
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> any(0.0f, 1.3f);
    for (int i = 0; i < 50000; ++i)
        rgb.insert(rgb.end(), {any(rng), any(rng), any(rng)});
    // The luminance weights sum to one, so a grey's Y is about the grey.
    for (int k = 1; k < maskLevels_t::levels; ++k) {
        // Each threshold is used directly as a grey, from two floats below it to two above.
        float y = float(levels.thr[size_t(k)]);
        for (int s = 0; s < 2; ++s)
            y = std::nextafter(y, 0.0f);
        for (int s = 0; s < 5; ++s, y = std::nextafter(y, 2.0f))
            grey(y);
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float y : {0.0f, -0.0f, -1.0f, 1e-30f, 1e-45f, 1.0f, 1.0000001f, 0.99999994f, 3e38f, inf, -inf,
                    std::numeric_limits<float>::quiet_NaN()})
        grey(y);
    rgb.insert(rgb.end(), {1.0f, -2.0f, 0.5f});
    const int64_t count = int64_t(rgb.size() / 3);
    std::vector<uint16_t> exact(static_cast<size_t>(count)), fast(static_cast<size_t>(count));
    _powHdrLum_threadParams_t p;
    p.first = 0;
    p.end = count;
    p.hdr = rgb.data();
    p.mask = exact.data();
    _powHdrLum(&p);
    p.levels = &levels;
    p.mask = fast.data();
    // The lookup run must match the formula run pixel for pixel, including the odd inputs.
    _powHdrLum(&p);
    EXPECT_EQ(fast, exact);
}

// A stop request ends the mask smoothing after the line in hand, in every
// form: columns, read and written a block at a time, keep that line's
// results and leave the rest untouched.
TEST(TonemapMaskSmoothing, StopsAfterTheCurrentLine)
{
    const int W = 70, H = 50;
    double spatial[64], sum = 0.0;
    for (int l = 0; l < 64; ++l)
        sum += (spatial[l] = std::exp(-0.005 * l * l));
    for (double& s : spatial)
        s /= sum;
    // Every range weight is 1, so each result depends only on the spatial weights.
    std::vector<double> range(65536, 1.0);
    std::vector<uint16_t> src(size_t(W) * H);
    // Pixel values change from one pixel to the next, so lines differ in content.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint16_t((i * 977) % 60000);
    for (int form = 0; form < 3; ++form)
        for (int direction = 0; direction < 2; ++direction) {
            std::vector<uint16_t> whole(src.size()), stopped(src.size(), 4242);
            _bilateral_threadParams_t p;
            p.direction = direction;
            p.src = src.data();
            p.width = W;
            p.height = H;
            p.first = 0;
            p.last = direction == 0 ? H : W;
            p.radius = 24;
            p.spatial = spatial;
            p.range = range.data();
            p.dst = whole.data();
            // Forms that do not handle this setup return false and are skipped.
            if (!maskBilateralForm(&p, form))
                continue;
            p.dst = stopped.data();
            // With the stop flag set before the call, the form finishes only its first line.
            stopWorkersRequested = 1;
            maskBilateralForm(&p, form);
            stopWorkersRequested = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t i = size_t(y) * W + x;
                    // The first line is row 0 for direction 0 and column 0 for direction 1; only
                    // it may differ from the 4242 fill.
                    const bool firstLine = direction == 0 ? y == 0 : x == 0;
                    ASSERT_EQ(stopped[i], firstLine ? whole[i] : 4242)
                        << "form " << form << " direction " << direction << " at " << x << "," << y;
                }
        }
}
