// The preparation stage: weight tables, weight ranges and the curve choice.
#include "hdr/prep_fixture.h"

#include "hdr/mergetables.h"
#include "hdr/prepare.h"
#include "hdr/responsecurve.h"

#include <QString>

namespace {

// Copies the 65536 weights of a photo's merge table. The photo must already have a mergeBuffer,
// because it is read without a null check.
std::vector<double> tableOf(const imageInfo_t& p)
{
    return std::vector<double>(p.mergeBuffer, p.mergeBuffer + 65536);
}

} // namespace

class PrepStage : public PrepFixture {};

TEST_F(PrepStage, TrueHdrWeightsCutsEndsAndRanges)
{
    makeSizedProject(64, 48);
    // List order is not EV order: the sort decides brightest and darkest.
    addPhoto(0.0);
    addPhoto(-2.0);
    addPhoto(2.0);
    addPhoto(1.0, false); // not in use: untouched
    // Each selectivity from 1 to 3 rebuilds the worker and reruns the stage. The option keeps
    // curve recovery out of the run, so only the weight tables are tested.
    for (int sel : { 1, 2, 3 }) {
        SCOPED_TRACE(sel);
        log.clear();
        makeWorker(0, sel);
        options->generateHDRDontRecoverResponceCurve = true;
        ASSERT_EQ(runPrepare(), 1);
        const double lnMax = project->evMaxLn, lnMin = project->evMinLn, lnMean = project->evMeanLn;
        // The photos are listed as 0, -2, +2 and +1 (unused). Sorted brightest first, they are
        // list entries 2, 0 and 1, so k is the place in EV order.
        const int sortedIdx[3] = { 2, 0, 1 }; // +2, 0, -2
        for (int k = 0; k < 3; ++k) {
            const imageInfo_t& p = project->photos[sortedIdx[k]];
            // low is clamped to [0, 0.5] and high to [0, 0.25]. The log line records both values
            // for each place k.
            const double low = std::clamp(((lnMax + lnMean) / 2 - p.evLn) * 0.14426950408889636, 0.0, 0.5);
            const double high = std::clamp((p.evLn - (lnMean + lnMin) / 2) * 0.07213475204444818, 0.0, 0.25);
            EXPECT_TRUE(log.contains(QString::asprintf("%d: evl=%lf, minw=%lf, maxw=%lf\n", k, p.evLn, low, high)));
            std::vector<double> expected(65536);
            makeSelectivityWeights(project.get(), expected.data(), sel, low, high);
            // The brightest photo gets weight 1 at every code below 32768, and the darkest at
            // every code from 32768. These replace the selectivity weights in those halves.
            if (k == 0)
                std::fill(expected.begin(), expected.begin() + 32768, 1.0);
            if (k == 2)
                std::fill(expected.begin() + 32768, expected.end(), 1.0);
            EXPECT_EQ(tableOf(p), expected);
            int first = -1, last = -1;
            // mergeLow and mergeHigh are the first and last codes with positive weight. An
            // all-zero table would give 0 and 65535.
            for (int i = 0; i < 65536; ++i)
                if (expected[i] > 0.0) {
                    if (first < 0)
                        first = i;
                    last = i;
                }
            EXPECT_EQ(p.mergeLow, first < 0 ? 0 : first);
            EXPECT_EQ(p.mergeHigh, last < 0 ? 65535 : last);
        }
        EXPECT_EQ(project->photos[3].mergeBuffer, nullptr);
    }
}

TEST_F(PrepStage, TrueHdrEqualEvsAndSinglePhoto)
{
    makeSizedProject(64, 48);
    for (int i = 0; i < 3; ++i)
        addPhoto(0.0);
    makeWorker(0, 2);
    options->generateHDRDontRecoverResponceCurve = true;
    ASSERT_EQ(runPrepare(), 1);
    // Equal EVs sort into reverse list order: the last photo counts as the brightest.
    EXPECT_EQ(project->photos[2].mergeBuffer[100], 1.0);
    EXPECT_EQ(project->photos[2].mergeBuffer[32767], 1.0);
    EXPECT_LT(project->photos[2].mergeBuffer[60000], 1.0);
    EXPECT_EQ(project->photos[0].mergeBuffer[60000], 1.0);
    EXPECT_LT(project->photos[0].mergeBuffer[100], 1.0);

    project->photos[1].inUse = false;
    project->photos[2].inUse = false;
    // With a single photo in use, it is both the brightest and the darkest. Its table comes out
    // 1.0 at every code, with the full range 0 to 65535.
    ASSERT_EQ(runPrepare(), 1);
    const std::vector<double> t = tableOf(project->photos[0]);
    EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](double v) { return v == 1.0; }));
    EXPECT_EQ(project->photos[0].mergeLow, 0);
    EXPECT_EQ(project->photos[0].mergeHigh, 65535);
}

TEST_F(PrepStage, SmartMergeCentresAndStackTouchesNothing)
{
    makeSizedProject(64, 48);
    addPhoto(-2.0);
    addPhoto(0.0);
    addPhoto(2.0);
    // The curves are set to 0.25 so that any write by the stage would show.
    for (int c = 0; c < 3; ++c)
        std::fill(project->mergeCurves[c], project->mergeCurves[c] + 65536, 0.25);
    makeWorker(1, 2);
    ASSERT_EQ(runPrepare(), 1);
    // Smart Merge centres each triangle at 65535, 32768 and 0 for -2, 0 and +2 EV. The darker a
    // photo, the brighter the codes it is centred on.
    const int centres[3] = { 65535, 32768, 0 };
    for (int i = 0; i < 3; ++i) {
        std::vector<double> expected(65536);
        makeTriangleWindow(project.get(), expected.data(), centres[i], 1.0, 0.0, 0.0);
        EXPECT_EQ(tableOf(project->photos[i]), expected) << i;
    }
    EXPECT_EQ(project->photos[2].mergeLow, 0);
    EXPECT_EQ(project->photos[0].mergeHigh, 65534);
    // Smart Merge leaves the curves alone.
    EXPECT_EQ(project->mergeCurves[1][1234], 0.25);
    EXPECT_FALSE(project->curvesSettled);

    // A fresh project runs method 2 (Stack). It gets no merge tables, keeps its mergeOffset of 0.3
    // and leaves the curves unsettled.
    makeSizedProject(64, 48);
    addPhoto(-2.0);
    addPhoto(2.0);
    project->photos[0].mergeOffset = 0.3;
    makeWorker(2, 2);
    ASSERT_EQ(runPrepare(), 1);
    EXPECT_EQ(project->photos[0].mergeBuffer, nullptr);
    EXPECT_EQ(project->photos[0].mergeOffset, 0.3);
    EXPECT_FALSE(project->curvesSettled);
    EXPECT_TRUE(log.contains("Preparing to HDR generation...\n"));
}

TEST_F(PrepStage, NoPhotoInUseFailsTheStage)
{
    // Under methods 0 and 1, a project with no photo in use returns 0, logs the message and
    // allocates no table.
    for (int method : { 0, 1 }) {
        makeSizedProject(64, 48);
        addPhoto(0.0, false);
        addPhoto(1.0, false);
        log.clear();
        makeWorker(method, 2);
        EXPECT_EQ(runPrepare(), 0) << method;
        EXPECT_TRUE(log.contains("generateHDR_prepare: impossible\n"));
        EXPECT_EQ(project->photos[0].mergeBuffer, nullptr);
        EXPECT_FALSE(project->curvesSettled);
    }
}

TEST_F(PrepStage, CurveChoiceIdentityStandardAndFlag)
{
    struct curveCase_t {
        const char* name;
        int selectivity;
        bool fits;
        bool dontRecover;
        bool identity;
    };
    // The curve is the identity whenever selectivity is 0 or every photo is FITS, whatever the
    // option. Only non-FITS photos with the option set take defaultResponse.
    const curveCase_t cases[] = {
        { "selectivity None", 0, false, false, true },
        { "all FITS", 2, true, false, true },
        { "all FITS with the option", 3, true, true, true },
        { "standard option", 2, false, true, false },
    };
    for (const curveCase_t& c : cases) {
        SCOPED_TRACE(c.name);
        makeSizedProject(64, 48);
        addPhoto(-1.0).isFits = c.fits;
        addPhoto(1.0).isFits = c.fits;
        project->photos[0].mergeOffset = 0.7;
        options->generateHDRDontRecoverResponceCurve = c.dontRecover;
        log.clear();
        makeWorker(0, c.selectivity);
        ASSERT_EQ(runPrepare(), 1);
        EXPECT_TRUE(project->curvesSettled);
        // Every case resets the 0.7 mergeOffset to 0, and none logs recovery.
        EXPECT_EQ(project->photos[0].mergeOffset, 0.0);
        EXPECT_FALSE(log.contains("Recover response curve...\n"));
        EXPECT_EQ(log.contains("USING STANDARD RESPONSE CURVE\n"), !c.identity);
        for (int ch = 0; ch < 3; ++ch)
            for (int k : { 0, 1, 32768, 65535 }) {
                // The identity is k/65536: for example 32768 gives 0.5 and 65535 gives 0.99998, so
                // the top code stays below 1.
                const double expected = c.identity ? k / 65536.0 : project->defaultResponse[k];
                EXPECT_EQ(project->mergeCurves[ch][k], expected) << ch << " " << k;
            }
    }
}
