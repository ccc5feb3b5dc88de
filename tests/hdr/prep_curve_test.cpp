// Response-curve estimation: skips, fall-backs, the fit on a synthetic
// bracket and the settled-curve lifecycle.
#include "hdr/prep_fixture.h"

#include "hdr/mergetables.h"
#include "hdr/responsecurve.h"

#include <QString>

namespace {

// The fit as plainly written: every trial, every sample, pow and sqrt per
// value; the first strictly smaller per-photo value wins.
void referenceFit(const double* exposures, const uint8_t* samples, int S, int P, const uint8_t* use,
                  responseCurve_t* curve)
{
    // Step sizes per coefficient; coefficients 0 and 5 never move because their steps stay 0.
    const double f[6] = { 0.1, 0.1, 0.2, 0.2, 0.14285714285714285, 0.1 };
    double A[256], B[256];
    for (int i = 0; i < 256; ++i) {
        // t falls from 1 at i = 0 to 127/255 at i = 128 and rises back to 1 at 255, so A is 0 at
        // both ends and about 0.9 in the middle.
        const double t = i <= 128 ? (255 - i) / 255.0 : i / 255.0;
        A[i] = std::max(0.9 - std::pow(t, 10), 0.0);
        // B rises 3 per code from 3 at i = 0, is capped at 150 from i = 49, and falls back to 3 at
        // i = 255.
        B[i] = std::min(3.0 * (i < 128 ? i + 1 : 256 - i), 150.0);
    }
    bool found = false;
    double best = 0.0;
    int bestSteps[6] = {};
    // 10^4 = 10000 trials, with s1 outermost, which sets which trial wins a tie.
    for (int s1 = -5; s1 <= 4; ++s1)
        for (int s2 = -5; s2 <= 4; ++s2)
            for (int s3 = -5; s3 <= 4; ++s3)
                for (int s4 = -5; s4 <= 4; ++s4) {
                    const int st[6] = { 0, s1, s2, s3, s4, 0 };
                    double c[6];
                    for (int j = 0; j < 6; ++j)
                        c[j] = curve->coefficients[j] * (1 + f[j] * st[j]);
                    double tab[256];
                    bool ok = true;
                    for (int i = 0; i < 256 && ok; ++i) {
                        tab[i] = 0.0;
                        for (int j = 0; j < 6; ++j)
                            tab[i] += c[j] * std::pow(i / 256.0, j);
                        // A trial is rejected unless the table starts at or above 0 and never
                        // decreases.
                        ok = tab[i] >= (i ? tab[i - 1] : 0.0);
                    }
                    if (!ok)
                        continue;
                    std::vector<double> dev(P, 0.0), ws(P, 0.0), r(P);
                    for (int s = 0; s < S; ++s) {
                        const uint8_t* row = samples + s * P;
                        double num = 0.0, den = 0.0;
                        for (int k = 0; k < P; ++k) {
                            // Square root of the radiance a sample implies in photo k once its
                            // exposure is divided out.
                            r[k] = std::sqrt(tab[row[k]] / exposures[k]);
                            num += r[k] * B[row[k]];
                            den += B[row[k]];
                        }
                        // A B-weighted mean across photos, so codes near the ends count little.
                        const double mean = num / den;
                        for (int k = 0; k < P; ++k) {
                            // Relative deviation from the mean, weighted by A.
                            dev[k] += std::fabs(r[k] - mean) * A[row[k]] / mean;
                            ws[k] += A[row[k]];
                        }
                    }
                    for (int k = 0; k < P; ++k) {
                        if (!use[k])
                            continue;
                        const double e = dev[k] / ws[k];
                        // Each used photo's error competes on its own, so the winner is the trial
                        // with the single lowest per-photo error; strict < keeps the earliest such
                        // trial.
                        if (!found || e < best) {
                            found = true;
                            best = e;
                            std::copy(st, st + 6, bestSteps);
                        }
                    }
                }
    // If no trial is monotonic, bestSteps stays zero and the curve is unchanged.
    for (int j = 0; j < 6; ++j)
        curve->coefficients[j] *= 1 + f[j] * bestSteps[j];
}

} // namespace

class PrepCurve : public PrepFixture {
protected:
    // Three grey photos two EV apart on a 240 x 160 project.
    void makeBracket()
    {
        makeSizedProject(240, 160);
        addPhoto(-2.0);
        addPhoto(0.0);
        addPhoto(2.0);
    }
    // Flattens the three 65536-entry merge curves and every photo's offset into one vector, so
    // runs can be compared bit for bit.
    std::vector<double> curvesAndOffsets() const
    {
        std::vector<double> v;
        for (int c = 0; c < 3; ++c)
            v.insert(v.end(), project->mergeCurves[c], project->mergeCurves[c] + 65536);
        for (const imageInfo_t& p : project->photos)
            v.push_back(p.mergeOffset);
        return v;
    }
};

TEST_F(PrepCurve, SyntheticBracketFitsSmoothlyAndRepeats)
{
    makeBracket();
    makeWorker(0, 2);
    // 1 means finished was emitted with success.
    ASSERT_EQ(runPrepare(), 1);
    EXPECT_TRUE(log.contains("Recover response curve...\n"));
    EXPECT_TRUE(log.contains("Recover response curve... DONE\n"));
    EXPECT_FALSE(log.contains("  Too few valid pixels found to be used for curve recovery. Using standard curve.\n"));
    EXPECT_TRUE(log.contains("evlFix_done\n"));
    EXPECT_TRUE(project->curvesSettled);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(project->mergeCurves[c][0], 0.0);
        // Each curve must be non-decreasing over all 65536 codes.
        for (int k = 1; k < 65536; ++k)
            ASSERT_GE(project->mergeCurves[c][k], project->mergeCurves[c][k - 1]) << c << " " << k;
    }
    for (const imageInfo_t& p : project->photos)
        EXPECT_LT(std::fabs(p.mergeOffset), 0.05) << p.ev;
    const std::vector<double> first = curvesAndOffsets();

    // Unchanged EVs: no estimation, everything bit-identical.
    log.clear();
    // curvesSettled is still set, so this run skips estimation.
    ASSERT_EQ(runPrepare(), 1);
    EXPECT_FALSE(log.contains("Recover response curve...\n"));
    EXPECT_EQ(curvesAndOffsets(), first);

    // An EV change clears the flag: the estimation runs again, to the same result.
    project->curvesSettled = false;
    log.clear();
    ASSERT_EQ(runPrepare(), 1);
    EXPECT_TRUE(log.contains("Recover response curve...\n"));
    EXPECT_EQ(curvesAndOffsets(), first);

    // Single-threaded fit picks the same curve.
    options->performanceCoreCount = 1;
    project->curvesSettled = false;
    ASSERT_EQ(runPrepare(), 1);
    EXPECT_EQ(curvesAndOffsets(), first);
}

TEST_F(PrepCurve, FitMatchesPlainReferenceForAnyThreadCount)
{
    makeBracket();
    // A fourth photo at +1 EV with noise 300 and seed 11.
    addPhoto(1.0, true, false, 300.0, 11); // noisier fourth photo
    makeWorker(0, 2);
    const int P = project->photos.size();
    std::vector<uint8_t> samples(1024 * P);
    const int rows = selectPixels(worker.get(), P, 1024, samples.data());
    // Enough rows for a meaningful fit; 102 is the count shown in the sampling log.
    ASSERT_GT(rows, 102);
    std::vector<double> exposures;
    for (const imageInfo_t& p : project->photos)
        exposures.push_back(std::exp(p.evLn));
    const uint8_t use[4] = { 1, 1, 1, 1 };
    responseCurve_t start;
    standardResponseCurve(project.get(), &start);
    // A start away from the truth, so the search has to move.
    start.coefficients[2] *= 1.4;
    start.coefficients[3] *= 0.5;
    responseCurve_t expected = start;
    referenceFit(exposures.data(), samples.data(), rows, P, use, &expected);
    for (int threads : { 1, 2, 8 }) {
        responseCurve_t fitted = start;
        // Every thread count must give exactly the coefficients of the single-threaded reference.
        fitResponseCurve(exposures.data(), 256, samples.data(), rows, P, use, 1.0, &fitted, fitted.count, threads);
        for (int j = 0; j < 6; ++j)
            EXPECT_DOUBLE_EQ(fitted.coefficients[j], expected.coefficients[j]) << threads << " c" << j;
        EXPECT_EQ(fitted.count, 6);
    }
}

TEST_F(PrepCurve, SkippedPhotosAndTooFewPhotos)
{
    makeSizedProject(240, 160);
    addPhoto(-2.0);               // 0
    addPhoto(0.0);                // 1: reference (nearest the mean)
    addPhoto(2.0);                // 2
    addPhoto(3.5, false);         // 3: too far
    addPhoto(0.3, false);         // 4: too near
    addPhoto(0.0, false);         // 5: the reference EV at another position
    // addPhoto set the mean to (−2 + 0 + 2 + 3.5 + 0.3 + 0) / 6, about 0.63 EV; forcing it to 0
    // makes photo 1 the reference.
    project->evMeanLn = 0.0;      // the reference is photo 1
    makeWorker(0, 2);
    ASSERT_EQ(runPrepare(), 1);
    for (int k : { 3, 4, 5 })
        EXPECT_TRUE(log.contains(QString::asprintf("  %d: too small or too big EV difference, skipping this photo\n", k)));
    for (int k : { 0, 1, 2 })
        EXPECT_FALSE(log.contains(QString::asprintf("  %d: too small or too big EV difference, skipping this photo\n", k)));
    EXPECT_TRUE(log.contains("evlFix_done\n"));

    // Two photos, one skipped: the standard curve.
    makeSizedProject(240, 160);
    addPhoto(0.0);
    // 0.3 EV is too near the 0 EV reference, leaving one usable photo.
    addPhoto(0.3);
    makeWorker(0, 2);
    log.clear();
    ASSERT_EQ(runPrepare(), 1);
    EXPECT_TRUE(log.contains("  Too few photos can be used for curve recovery. Using standard curve.\n"));
    EXPECT_TRUE(project->curvesSettled);
    for (int k : { 0, 30000, 65535 })
        EXPECT_DOUBLE_EQ(project->mergeCurves[0][k], project->defaultResponse[k]);
}

TEST_F(PrepCurve, TooFewValidPixelsFallsBackToStandard)
{
    makeSizedProject(240, 160);
    // Flat photos: every position falls into one bin, so after four rows
    // every candidate is rejected.
    for (double ev : { -1.0, 1.0 }) {
        imageInfo_t& p = addPhoto(ev, true, false, 0.0);
        // No noise: each photo is one flat code, 12000 or 30000.
        std::fill(p.preview16, p.preview16 + 240 * 160 * 3, uint16_t(ev < 0 ? 12000 : 30000));
    }
    makeWorker(0, 2);
    std::vector<uint8_t> samples(1024 * 2);
    EXPECT_EQ(selectPixels(worker.get(), 2, 1024, samples.data()), 0);
    EXPECT_TRUE(log.contains("  ctrOK=4/102 N=1024\n"));

    log.clear();
    // A stale offset checks that the fall-back resets offsets to 0.
    project->photos[0].mergeOffset = 0.5;
    ASSERT_EQ(runPrepare(), 1);
    EXPECT_TRUE(log.contains("  Too few valid pixels found to be used for curve recovery. Using standard curve.\n"));
    EXPECT_EQ(project->photos[0].mergeOffset, 0.0);
    for (int k : { 0, 1000, 65535 })
        EXPECT_DOUBLE_EQ(project->mergeCurves[2][k], project->defaultResponse[k]);
}

TEST_F(PrepCurve, SettledFlagOfOtherPathsDoesNotBlockEstimation)
{
    makeBracket();
    // Selectivity 0 settles the curves without estimation.
    makeWorker(0, 0); // None settles the identity
    ASSERT_EQ(runPrepare(), 1);
    EXPECT_TRUE(project->curvesSettled);
    log.clear();
    // Only the selectivity changes; estimation still runs although the flag is set.
    makeWorker(0, 2); // Balanced afterwards estimates
    ASSERT_EQ(runPrepare(), 1);
    EXPECT_TRUE(log.contains("Recover response curve...\n"));

    // The standard option settles too, and again does not block a later estimation.
    options->generateHDRDontRecoverResponceCurve = true;
    // The option makes prepare use the standard response.
    ASSERT_EQ(runPrepare(), 1);
    for (int k : { 0, 65535 })
        EXPECT_EQ(project->mergeCurves[0][k], project->defaultResponse[k]);
    options->generateHDRDontRecoverResponceCurve = false;
    log.clear();
    ASSERT_EQ(runPrepare(), 1);
    EXPECT_TRUE(log.contains("Recover response curve...\n"));
}

TEST_F(PrepCurve, SamplingIsReproducibleAndAvoidsGhosts)
{
    makeBracket();
    makeWorker(0, 2);
    std::vector<uint8_t> samples(1024 * 3), again(1024 * 3);
    // The same input must give the same sample rows on every call.
    const int rows = selectPixels(worker.get(), 3, 1024, samples.data());
    ASSERT_GT(rows, 102);
    EXPECT_EQ(selectPixels(worker.get(), 3, 1024, again.data()), rows);
    EXPECT_EQ(again, samples);

    // A ghost over everything leaves no candidate.
    ASSERT_TRUE(allocPyramid(&project->ghostMask, 240, 160, 1, pyramidTypeU8, 1));
    // Ghost value 3 on every pixel leaves no pixel that can be sampled.
    std::fill_n(static_cast<uint8_t*>(project->ghostMask.levels[0].data), 240 * 160, uint8_t(3));
    log.clear();
    EXPECT_EQ(selectPixels(worker.get(), 3, 1024, samples.data()), 0);
    EXPECT_TRUE(log.contains("  ctrOK=0/102 N=1024\n"));
}
