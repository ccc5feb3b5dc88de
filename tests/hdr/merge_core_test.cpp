// The chunked merge against ground truth: radiance maps rendered through
// known response tables, code-domain identities of Smart Merge and Stack,
// chunking invariance and the pixel rule's edge cases.
#include "hdr/merge_bracket.h"

#include <QCoreApplication>
#include <QTemporaryFile>

#include <cstring>
#include <limits>

namespace {

using bracket::mergeOptions_t;

// The True HDR pixel rule in double: used photos, no rejection, no ghosts.
std::vector<double> naiveTrueHdr(const processingProject* p, const std::vector<std::vector<uint16_t>>& codes)
{
    const size_t P = size_t(p->width) * p->height;
    std::vector<double> out(P * 3, 0.0);
    for (size_t i = 0; i < P; ++i) {
        double S[3] = { 0, 0, 0 }, W = 0;
        int over = -1, under = -1;
        for (int j = 0; j < p->photos.size(); ++j) {
            const imageInfo_t& ph = p->photos[j];
            if (!ph.inUse)
                continue;
            const uint16_t* c = &codes[j][i * 3];
            const double E = std::exp(ph.evLn + ph.mergeOffset);
            if (std::max({ c[0], c[1], c[2] }) > ph.mergeHigh && (over < 0 || ph.evLn < p->photos[over].evLn))
                over = j;
            if (std::min({ c[0], c[1], c[2] }) < ph.mergeLow && (under < 0 || ph.evLn > p->photos[under].evLn))
                under = j;
            const double v = ph.mergeBuffer[(c[0] + c[1] + c[2]) / 3];
            for (int k = 0; k < 3; ++k)
                S[k] += v * p->mergeCurves[k][c[k]] / E;
            W += v;
        }
        if (W == 0) {
            const int k = under >= 0 ? under : over;
            for (int ch = 0; ch < 3; ++ch)
                S[ch] = k >= 0 ? p->mergeCurves[ch][codes[k][i * 3 + ch]] / std::exp(p->photos[k].evLn) : 0.0;
            W = 1;
        }
        for (int k = 0; k < 3; ++k)
            out[i * 3 + k] = S[k] / W;
    }
    return out;
}

// The True HDR pixel rule with the kernel's own arithmetic, one pixel after
// the other, with the double response tables: the plain reference of the
// merge's fast form (used photos, no rejection, no ghost maps, evShift 0).
std::vector<float> plainTrueHdr(const processingProject* p, const std::vector<std::vector<uint16_t>>& codes,
                                double* mn, double* mx)
{
    const size_t P = size_t(p->width) * p->height;
    std::vector<float> out(P * 3);
    *mn = 9e9;
    *mx = 0.0;
    for (size_t i = 0; i < P; ++i) {
        double S[3] = { 0, 0, 0 }, W = 0;
        int over = -1, under = -1;
        for (int j = 0; j < p->photos.size(); ++j) {
            const imageInfo_t& ph = p->photos[j];
            if (!ph.inUse)
                continue;
            const uint16_t* c = &codes[size_t(j)][i * 3];
            const double invE = 1.0 / std::exp(ph.evLn - 0.0 + ph.mergeOffset);
            if (std::max({ c[0], c[1], c[2] }) > ph.mergeHigh && (over < 0 || ph.evLn < p->photos[over].evLn))
                over = j;
            if (std::min({ c[0], c[1], c[2] }) < ph.mergeLow && (under < 0 || ph.evLn > p->photos[under].evLn))
                under = j;
            const double v = ph.mergeBuffer[(c[0] + c[1] + c[2]) / 3];
            for (int k = 0; k < 3; ++k)
                S[k] += v * p->mergeCurves[k][c[k]] * invE;
            W += v;
        }
        if (W == 0.0) {
            const int k = under >= 0 ? under : over;
            if (k >= 0) {
                const imageInfo_t& ph = p->photos[k];
                const double invE = 1.0 / std::exp(ph.evLn - 0.0 + ph.mergeOffset);
                for (int ch = 0; ch < 3; ++ch)
                    S[ch] = p->mergeCurves[ch][codes[size_t(k)][i * 3 + ch]] * invE;
            }
            W = 1.0;
        }
        for (int k = 0; k < 3; ++k) {
            float f = float(S[k] / W);
            f = std::isfinite(f) ? f : 0.0f;
            out[i * 3 + k] = f;
            *mn = std::min(*mn, double(f));
            *mx = std::max(*mx, double(f));
        }
    }
    return out;
}

// Units in the last place between two finite floats of one sign.
int64_t ulpDistance(float a, float b)
{
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    return std::llabs(int64_t(ia) - int64_t(ib));
}

class MergeCoreTest : public BracketFixture {
protected:
    // Constant codes per photo on a small image.
    void buildFlat(const std::vector<std::array<uint16_t, 3>>& values, const std::vector<double>& evs, int w = 24,
                   int h = 16)
    {
        makeSizedProject(w, h, false);
        codes.clear();
        for (size_t j = 0; j < values.size(); ++j) {
            std::vector<uint16_t> c(size_t(w) * h * 3);
            for (size_t i = 0; i < c.size(); ++i)
                c[i] = values[j][i % 3];
            codes.push_back(c);
            addPhoto(c, evs[j]);
        }
    }
};

TEST_F(MergeCoreTest, TrueHdrReturnsTheRadianceMap)
{
    const std::vector<std::vector<double>> brackets = { { -2, 0, 2 }, { -3, -2, -1, 0, 1, 2, 3 } };
    for (bool standard : { false, true }) {
        for (const auto& evs : brackets) {
            buildBracket(640, 480, evs, standard);
            for (int sel = 0; sel <= 3; ++sel) {
                SCOPED_TRACE(testing::Message()
                             << "standard " << standard << " photos " << evs.size() << " sel " << sel);
                prepareSelectivity(sel);
                mergeOptions_t o;
                o.selectivity = sel;
                double mn = 0, mx = 0;
                const std::vector<float> out = merge(o, &mn, &mx);
                ASSERT_EQ(out.size(), L.size());
                const std::vector<double> ref = naiveTrueHdr(project.get(), codes);

                int checked = 0, bad = 0, refBad = 0;
                double omin = 1e30, omax = -1e30;
                for (size_t i = 0; i < L.size() / 3; ++i) {
                    bool clipped = false, oneGood = false, allMid = true;
                    for (const auto& c : codes) {
                        bool good = true;
                        for (int k = 0; k < 3; ++k) {
                            const uint16_t v = c[i * 3 + k];
                            clipped = clipped || v == 0 || v == 65535;
                            good = good && v >= 1024 && v <= 64511;
                            allMid = allMid && v >= 256 && v <= 65279;
                        }
                        oneGood = oneGood || good;
                    }
                    for (int k = 0; k < 3; ++k) {
                        const double o3 = out[i * 3 + k];
                        omin = std::min(omin, o3);
                        omax = std::max(omax, o3);
                        if (std::fabs(o3 - ref[i * 3 + k]) > 1e-6 * std::fabs(ref[i * 3 + k]) + 1e-30)
                            ++refBad;
                    }
                    const bool inScope = sel == 0 ? allMid : (!clipped && oneGood);
                    if (!inScope)
                        continue;
                    ++checked;
                    for (int k = 0; k < 3; ++k)
                        if (std::fabs(out[i * 3 + k] - L[i * 3 + k]) > 0.01 * L[i * 3 + k])
                            ++bad;
                }
                EXPECT_GT(checked, 1000);
                EXPECT_EQ(bad, 0);
                EXPECT_EQ(refBad, 0);
                EXPECT_EQ(mn, omin);
                EXPECT_EQ(mx, omax);
            }
        }
    }
}

// The fast True HDR form against its plain reference. The merge reads the
// response tables as floats when every entry and weight is finite and not
// negative: every term of the sums is then a product of non-negative numbers,
// each table value moves by at most one part in 2^24, so each stored float
// (and the extremes) lies within one unit in the last place of the
// reference's. A table with a negative entry keeps the double tables: the
// output is then the reference's bit for bit.
TEST_F(MergeCoreTest, TrueHdrMatchesThePlainPixelRule)
{
    for (bool standard : { false, true }) {
        buildBracket(173, 91, { -3, -1, 0, 2 }, standard);
        // A photo that the pixel rule skips.
        codes.push_back(bracket::render(L, 1.0, standard));
        addPhoto(codes.back(), 1.0, false);
        for (int sel = 0; sel <= 3; ++sel) {
            for (bool negative : { false, true }) {
                SCOPED_TRACE(testing::Message() << "standard " << standard << " sel " << sel << " negative "
                                                << negative);
                prepareSelectivity(sel);
                // Codes 0 and 65535 carry weight 0 with selectivity 3: pixels
                // clipped in every photo take the under- or over-exposed one.
                const double saved = project->mergeCurves[1][7];
                if (negative)
                    project->mergeCurves[1][7] = -1e-9;
                mergeOptions_t o;
                o.selectivity = sel;
                double mn = 0, mx = 0, rmn = 0, rmx = 0;
                const std::vector<float> out = merge(o, &mn, &mx);
                const std::vector<float> ref = plainTrueHdr(project.get(), codes, &rmn, &rmx);
                ASSERT_EQ(out.size(), ref.size());
                if (negative) {
                    EXPECT_EQ(std::memcmp(out.data(), ref.data(), out.size() * sizeof(float)), 0);
                    EXPECT_EQ(mn, rmn);
                    EXPECT_EQ(mx, rmx);
                } else {
                    int64_t worst = 0;
                    for (size_t i = 0; i < out.size(); ++i)
                        worst = std::max(worst, ulpDistance(out[i], ref[i]));
                    EXPECT_LE(worst, 1);
                    EXPECT_LE(ulpDistance(float(mn), float(rmn)), 1);
                    EXPECT_LE(ulpDistance(float(mx), float(rmx)), 1);
                }
                project->mergeCurves[1][7] = saved;
            }
        }
    }

    // Pixels no photo gives weight to (mean code below 26000), with over-
    // (above 52000) and under-exposed (below 12000) photos among them and two
    // photos of each EV: the fallback's choice, ties included. Every third
    // pixel has under-exposed photos only in the pair of EV 2, every third
    // over-exposed ones only in the pair of EV 0.5; the rest is random.
    makeSizedProject(97, 61, true);
    codes.clear();
    uint32_t seed = 5;
    const double evs[4] = { 0.5, 2.0, 0.5, 2.0 };
    const uint16_t underOnly[4][3] = { { 20000, 20000, 20000 }, { 5000, 20000, 20000 },
                                       { 20000, 20000, 20000 }, { 6000, 21000, 19000 } };
    const uint16_t overOnly[4][3] = { { 53000, 12000, 12000 }, { 20000, 20000, 20000 },
                                      { 53500, 12100, 12050 }, { 20000, 20000, 20000 } };
    for (int j = 0; j < 4; ++j) {
        const double ev = evs[j];
        std::vector<uint16_t> c(size_t(97) * 61 * 3);
        for (size_t i = 0; i < c.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const size_t px = i / 3;
            c[i] = px % 3 == 0 ? underOnly[j][i % 3] : px % 3 == 1 ? overOnly[j][i % 3] : uint16_t(seed >> 16);
        }
        codes.push_back(c);
        imageInfo_t* photo = addPhoto(c, ev);
        for (int i = 0; i < 65536; ++i)
            photo->mergeBuffer[i] = i < 26000 ? 0.0 : 0.5;
        photo->mergeLow = 12000;
        photo->mergeHigh = 52000;
    }
    double mn = 0, mx = 0, rmn = 0, rmx = 0;
    const std::vector<float> out = merge(mergeOptions_t(), &mn, &mx);
    const std::vector<float> ref = plainTrueHdr(project.get(), codes, &rmn, &rmx);
    ASSERT_EQ(out.size(), ref.size());
    int64_t worst = 0;
    for (size_t i = 0; i < out.size(); ++i)
        worst = std::max(worst, ulpDistance(out[i], ref[i]));
    EXPECT_LE(worst, 1);
}

TEST_F(MergeCoreTest, StackAndSmartMergeAverageCodes)
{
    const int w = 64, h = 48;
    makeSizedProject(w, h, false);
    std::vector<uint16_t> clean(size_t(w) * h * 3);
    for (size_t i = 0; i < clean.size(); ++i)
        clean[i] = uint16_t(5000 + (i * 7919) % 50000);
    // Four noise patterns summing to zero at every sample.
    for (int k = 0; k < 4; ++k) {
        std::vector<uint16_t> c(clean.size());
        for (size_t i = 0; i < c.size(); ++i) {
            const int a = int((i * 31) % 997), b = int((i * 17) % 499);
            const int noise[4] = { a, -a, b, -b };
            c[i] = uint16_t(clean[i] + noise[k]);
        }
        addPhoto(c, 0.0);
    }
    mergeOptions_t stack;
    stack.method = 2;
    std::vector<float> out = merge(stack);
    ASSERT_EQ(out.size(), clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
        ASSERT_EQ(out[i], float(clean[i])) << i;

    // Smart Merge of identical photos returns their codes exactly.
    buildBracket(w, h, { 0, 0, 0 }, false);
    for (imageInfo_t& ph : project->photos)
        makeTriangleWindow(project.get(), ph.mergeBuffer, 32768, 1.0, 0.0, 0.0);
    mergeOptions_t smart;
    smart.method = 1;
    smart.smartMergeStrength = 3;
    out = merge(smart);
    ASSERT_EQ(out.size(), codes[0].size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], float(codes[0][i])) << i;

    // On a bracket every output lies between the pixel's used codes.
    buildBracket(w, h, { -2, 0, 2 }, false);
    const int centres[3] = { 65535, 32768, 0 };
    for (int j = 0; j < 3; ++j)
        makeTriangleWindow(project.get(), project->photos[j].mergeBuffer, centres[j], 1.0, 0.0, 0.0);
    out = merge(smart);
    ASSERT_EQ(out.size(), codes[0].size());
    for (size_t i = 0; i < out.size(); ++i) {
        const uint16_t lo = std::min({ codes[0][i], codes[1][i], codes[2][i] });
        const uint16_t hi = std::max({ codes[0][i], codes[1][i], codes[2][i] });
        ASSERT_GE(out[i], float(lo)) << i;
        ASSERT_LE(out[i], float(hi)) << i;
    }
}

TEST_F(MergeCoreTest, ChunkingDoesNotChangeTheResult)
{
    buildBracket(131, 97, { -3, -2, -1, 0, 1, 2, 3 }, true);
    prepareSelectivity(2);
    mergeOptions_t o;
    o.selectivity = 2;
    setThreads(1);
    double mn0 = 0, mx0 = 0;
    const std::vector<float> reference = merge(o, &mn0, &mx0);
    ASSERT_FALSE(reference.empty());
    struct run_t {
        int threads;
        int64_t waveLimit;
    };
    // 131 x 97 pixels and 7 photos: a limit of 1000 makes chunks of about
    // 142 pixels, so many waves with chunk starts off any row or page.
    for (run_t r : { run_t{ 3, 0 }, run_t{ 8, 0 }, run_t{ 64, 0 }, run_t{ 3, 1000 }, run_t{ 8, 300 } }) {
        SCOPED_TRACE(testing::Message() << r.threads << " threads, limit " << r.waveLimit);
        setThreads(r.threads);
        setMergeWaveLimitForTests(r.waveLimit);
        log.clear();
        double mn = 0, mx = 0;
        const std::vector<float> out = merge(o, &mn, &mx);
        ASSERT_EQ(out.size(), reference.size());
        EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0);
        EXPECT_EQ(mn, mn0);
        EXPECT_EQ(mx, mx0);
        if (r.waveLimit > 0) {
            EXPECT_GT(log.filter("Chunk threads done").size(), 5);
        }
    }

    // Preview mode over the same codes (previews are full size here).
    setThreads(4);
    setMergeWaveLimitForTests(0);
    o.previewMode = true;
    const std::vector<float> preview = merge(o);
    ASSERT_EQ(preview.size(), reference.size());
    EXPECT_EQ(std::memcmp(preview.data(), reference.data(), preview.size() * sizeof(float)), 0);
}

TEST_F(MergeCoreTest, PixelRuleEdgeCases)
{
    // All weights 0: the brightest under-exposed photo, else the darkest
    // over-exposed one, else 0.
    struct fallback_t {
        const char* name;
        uint16_t c0, c1;   // codes of photo 0 (ev 0) and photo 1 (ev 1)
        uint16_t lo0, hi0, lo1, hi1;
        int expected;      // photo index, -1 for 0
    };
    const fallback_t fallbacks[] = {
        { "both under", 500, 600, 1000, 65535, 1000, 65535, 1 },
        { "one over", 60000, 3000, 0, 50000, 0, 65535, 0 },
        { "both over", 60000, 61000, 0, 50000, 0, 50000, 0 },
        { "under beats over", 60000, 500, 0, 50000, 1000, 65535, 1 },
        { "neither", 3000, 4000, 0, 65535, 0, 65535, -1 },
    };
    for (const fallback_t& f : fallbacks) {
        SCOPED_TRACE(f.name);
        buildFlat({ { f.c0, f.c0, f.c0 }, { f.c1, f.c1, f.c1 } }, { 0.0, 1.0 });
        const uint16_t lo[2] = { f.lo0, f.lo1 }, hi[2] = { f.hi0, f.hi1 };
        for (int j = 0; j < 2; ++j) {
            std::fill(project->photos[j].mergeBuffer, project->photos[j].mergeBuffer + 65536, 0.0);
            project->photos[j].mergeLow = lo[j];
            project->photos[j].mergeHigh = hi[j];
        }
        const std::vector<float> out = merge(mergeOptions_t());
        ASSERT_FALSE(out.empty());
        const double radiance[2] = { f.c0 / 65536.0, f.c1 / 65536.0 / std::exp(bracket::ln2) };
        const double expect = f.expected < 0 ? 0.0 : radiance[f.expected];
        EXPECT_FLOAT_EQ(out[0], float(expect));
    }

    // Reject counts clip so two photos remain; the brightest and darkest go.
    struct reject_t {
        const char* name;
        int method;
        int selectivity;
        std::vector<uint16_t> values;
        int rejB, rejD;
        double expected;
    };
    const reject_t rejects[] = {
        { "3/3 of 4 clip to 1/1", 2, 0, { 1000, 2000, 3000, 4000 }, 3, 3, 2500.0 },
        { "3/3 of 2 clip to 0/0", 2, 0, { 1000, 3000 }, 3, 3, 2000.0 },
        { "brightest 1 of rising values", 2, 0, { 1000, 2000, 3000 }, 1, 0, 1500.0 },
        // Only photo 1 was ever the brightest: an unused history entry must
        // not reject photo 0.
        { "short history", 2, 0, { 0, 5000, 4000, 3000, 2000 }, 3, 0, 2250.0 },
        { "smart merge", 1, 0, { 1000, 2000, 3000 }, 0, 1, 2500.0 },
    };
    for (const reject_t& r : rejects) {
        SCOPED_TRACE(r.name);
        std::vector<std::array<uint16_t, 3>> vals;
        for (uint16_t v : r.values)
            vals.push_back({ v, v, v });
        buildFlat(vals, std::vector<double>(r.values.size(), 0.0));
        mergeOptions_t o;
        o.method = r.method;
        o.rejectBrightest = r.rejB;
        o.rejectDarkest = r.rejD;
        const std::vector<float> out = merge(o);
        ASSERT_FALSE(out.empty());
        EXPECT_FLOAT_EQ(out[0], float(r.expected));
    }

    // True HDR with a selectivity ignores the reject counts; without one it
    // uses them.
    buildFlat({ { 1000, 1000, 1000 }, { 2000, 2000, 2000 }, { 8000, 8000, 8000 }, { 30000, 30000, 30000 } },
              { 0, 0, 0, 0 });
    for (int sel : { 2, 0 }) {
        prepareSelectivity(sel);
        mergeOptions_t o;
        o.selectivity = sel;
        const std::vector<float> plain = merge(o);
        o.rejectBrightest = 1;
        o.rejectDarkest = 1;
        const std::vector<float> rejected = merge(o);
        ASSERT_FALSE(plain.empty());
        if (sel != 0) {
            EXPECT_EQ(plain[0], rejected[0]);
        } else {
            EXPECT_FLOAT_EQ(rejected[0], float(5000.0 / 65536.0));
        }
    }

    // Smart Merge offset (5 - strength) / 10: photo 1's table is 0.
    buildFlat({ { 1000, 1000, 1000 }, { 4000, 4000, 4000 } }, { 0, 0 });
    std::fill(project->photos[1].mergeBuffer, project->photos[1].mergeBuffer + 65536, 0.0);
    mergeOptions_t smart;
    smart.method = 1;
    smart.smartMergeStrength = 5;
    EXPECT_FLOAT_EQ(merge(smart)[0], 1000.0f);
    smart.smartMergeStrength = 0;
    EXPECT_FLOAT_EQ(merge(smart)[0], float((1000.0 + 0.5 * 4000.0) / 1.5));
    // Every weight 0: the plain mean, never a division by zero.
    std::fill(project->photos[0].mergeBuffer, project->photos[0].mergeBuffer + 65536, 0.0);
    smart.smartMergeStrength = 5;
    EXPECT_FLOAT_EQ(merge(smart)[0], 2500.0f);
}

TEST_F(MergeCoreTest, GhostMasksPickTheirPhoto)
{
    // Three photos that disagree: photo 1's scene is twice as bright.
    buildFlat({ { 2000, 2500, 3000 }, { 8000, 10000, 12000 }, { 8000, 10000, 12000 } }, { 0, 1, 2 });
    for (imageInfo_t& ph : project->photos)
        std::fill(ph.preview8, ph.preview8 + project->previewWidth * project->previewHeight, 0);
    auto run = [this](const uint8_t masks[3]) {
        const int P = project->previewWidth * project->previewHeight;
        for (int j = 0; j < 3; ++j)
            std::fill(project->photos[j].preview8, project->photos[j].preview8 + P, masks[j]);
        mergeOptions_t o;
        o.previewMode = true;
        o.ghostRemoval = true;
        auto w = makeWorker(o);
        w->histogramMatchGhosts = 0;
        EXPECT_TRUE(w->generateHDR_core());
        const float* out = static_cast<const float*>(project->hdrImage.levels[0].data);
        return std::array<float, 3>{ out[0], out[1], out[2] };
    };
    const double e1 = std::exp(bracket::ln2), e2 = std::exp(2 * bracket::ln2);
    for (int k = 0; k < 3; ++k) {
        uint8_t masks[3] = { 0, 0, 0 };
        masks[k] = 255;
        const std::array<float, 3> out = run(masks);
        const uint16_t* c = &codes[k][0];
        const double e = k == 0 ? 1.0 : (k == 1 ? e1 : e2);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(out[ch], c[ch] / 65536.0 / e, 1e-6 * c[ch] / 65536.0 / e) << k << " " << ch;
    }
    // Masks summing above 255 are scaled to 255 and the merged value drops out.
    const uint8_t heavy[3] = { 200, 200, 0 };
    const std::array<float, 3> out = run(heavy);
    for (int ch = 0; ch < 3; ++ch) {
        const double expect = 0.5 * (codes[0][ch] / 65536.0) + 0.5 * (codes[1][ch] / 65536.0 / e1);
        EXPECT_NEAR(out[ch], expect, 1e-6 * expect);
    }
}

TEST_F(MergeCoreTest, MissingOrShortInputsFail)
{
    buildBracket(131, 97, { -2, 0, 2 }, false);
    prepareSelectivity(1);
    mergeOptions_t o;
    o.selectivity = 1;

    // A slot-0 file too short for the later chunks: the chunks already
    // started finish, then the merge fails.
    setThreads(4);
    setMergeWaveLimitForTests(600);
    QTemporaryFile* f = project->photos[2].tempFiles[0];
    ASSERT_TRUE(f->resize(f->size() / 2));
    EXPECT_TRUE(merge(o).empty());
    EXPECT_FALSE(log.filter("Mapping failed #1!").isEmpty());

    project->closeTempFile(&project->photos[1], 0);
    log.clear();
    EXPECT_TRUE(merge(o).empty());
    EXPECT_TRUE(logHas("tfInput=NULL\n"));

    // Ghost maps asked for but never written.
    buildBracket(64, 48, { -2, 0, 2 }, false);
    o.ghostRemoval = true;
    log.clear();
    auto w = makeWorker(o);
    EXPECT_FALSE(w->generateHDR_core());
    EXPECT_TRUE(logHas("tfAGmask=NULL\n"));
}

} // namespace
