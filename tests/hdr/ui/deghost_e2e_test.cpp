// End to end: a bracket whose textured square moved between the photos goes
// through the generate-HDR run with ghost removal, once with the dialog
// opened and Apply pressed, once unattended; where the square was, every
// pixel is one photo's content. Without ghost removal the two views blend.
#include <algorithm>
#include <cmath>

#include "common/merge_bracket.h"
#include "hdr/ui/deghostdialog.h"
#include "hdr/ui/genhdr_fixture.h"
#include "hdr/ui/genhdr_options.h"

namespace {

class DeghostEndToEnd : public GenHdrFixture {
protected:
    static constexpr int W = 400, H = 300;
    static constexpr int ax = 60, ay = 80, bx = 260, by = 160;

    // A wide gradient with a 30 x 30 checker square at (sx, sy) whose cells
    // stay within the background's levels: the photos' histograms then match
    // the merge's, and the preview's histogram matching keeps their levels.
    static std::vector<double> scene(int sx, int sy)
    {
        std::vector<double> L(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) {
                    double v = 0.01 + 0.42 * x / W + 0.02 * y / H + 0.005 * c;
                    if (x >= sx && x < sx + 30 && y >= sy && y < sy + 30)
                        v = ((x / 4 + y / 4) % 2) ? 0.4 : 0.03;
                    L[(size_t(y) * W + x) * 3 + c] = v;
                }
        return L;
    }

    void SetUp() override
    {
        GenHdrFixture::SetUp();
        sceneA = scene(ax, ay);
        sceneB = scene(bx, by);
        useRealRun();
        // Unattended runs merge "Balanced"; both runs use it and the standard curve.
        options->generateHDRTrueHDR_selectivity = 2;
        options->generateHDRDontRecoverResponceCurve = true;
        options->generateHDRGhostRemovalRepair = false;
        // The strongest detection: the regions reach past the squares' corners.
        options->generateHDRGhostRemovalStrength = 9;
    }
    void TearDown() override
    {
        manualDeghost::setExecHookForTests({});
        GenHdrFixture::TearDown();
    }

    // -1 EV shows the square at A, 0 and +1 EV at B; linear photos.
    void addBracket()
    {
        GenHdrFixture::addBracket(W, H, "m", {-1.0, 0.0, 1.0}, [this](int i, double ev) {
            return bracket::render(i == 0 ? sceneA : sceneB, ev, true);
        });
    }

    // The merged radiance. The run leaves n = (v - min) / (max - min) in the
    // HDR buffer, "Balanced" then 1.5385 n^0.6 - 0.5385 n^1.3; that is undone
    // and the map from n to v fitted on the background far from both squares.
    std::vector<double> radiance() const
    {
        const float* out = static_cast<const float*>(project->hdrImage.levels[0].data);
        auto unmap = [](double y) {
            double lo = 0.0, hi = 1.0;
            for (int k = 0; k < 60; ++k) {
                const double n = (lo + hi) / 2;
                (1.5385 * std::pow(n, 0.6) - 0.5385 * std::pow(n, 1.3) < y ? lo : hi) = n;
            }
            return (lo + hi) / 2;
        };
        std::vector<double> n(size_t(W) * H * 3);
        for (size_t i = 0; i < n.size(); ++i)
            n[i] = unmap(out[i]);
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        int count = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (nearSquare(x, y, 12))
                    continue;
                for (int c = 0; c < 3; ++c) {
                    const size_t i = (size_t(y) * W + x) * 3 + c;
                    sx += n[i];
                    sy += sceneA[i];
                    sxx += n[i] * n[i];
                    sxy += n[i] * sceneA[i];
                    ++count;
                }
            }
        const double a = (count * sxy - sx * sy) / (count * sxx - sx * sx);
        const double b = (sy - a * sx) / count;
        for (double& v : n)
            v = a * v + b;
        return n;
    }
    static bool nearSquare(int x, int y, int margin)
    {
        auto in = [&](int sx, int sy) {
            return x >= sx - margin && x < sx + 30 + margin && y >= sy - margin && y < sy + 30 + margin;
        };
        return in(ax, ay) || in(bx, by);
    }

    // Pixels of both square positions that are neither photo's content
    // (worst channel more than 5 % off both).
    int blendedPixels(const std::vector<double>& v) const
    {
        int blended = 0;
        for (const QPoint s : { QPoint(ax, ay), QPoint(bx, by) })
            for (int y = s.y(); y < s.y() + 30; ++y)
                for (int x = s.x(); x < s.x() + 30; ++x) {
                    double errA = 0, errB = 0;
                    for (int c = 0; c < 3; ++c) {
                        const size_t i = (size_t(y) * W + x) * 3 + c;
                        errA = std::max(errA, std::fabs(v[i] - sceneA[i]) / sceneA[i]);
                        errB = std::max(errB, std::fabs(v[i] - sceneB[i]) / sceneB[i]);
                    }
                    if (errA > 0.05 && errB > 0.05)
                        ++blended;
                }
        return blended;
    }

    std::vector<double> sceneA, sceneB;
};

} // namespace

TEST_F(DeghostEndToEnd, AppliedMaskTakesOnePhotoWhereTheSquareMoved)
{
    addBracket();
    options->generateHDRGhostRemoval = true;
    int execs = 0;
    manualDeghost::setExecHookForTests([&execs](manualDeghost& d) {
        ++execs;
        d.show();
        d.applyButton->click();
        return d.result();
    });
    ASSERT_TRUE(runGenerateHDR()) << log.join("").toStdString();
    EXPECT_EQ(execs, 1);
    EXPECT_EQ(blendedPixels(radiance()), 0);
    EXPECT_TRUE(deghostCalls.contains("exec"));
}

TEST_F(DeghostEndToEnd, UnattendedRunMakesTheAutomaticMask)
{
    addBracket();
    commandLineParams.autoProcess = true;
    commandLineParams.autoDeghost = true;
    styledMessageBox::setUnattended(true);
    manualDeghost::setExecHookForTests([](manualDeghost&) {
        ADD_FAILURE() << "an unattended run opened the dialog";
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(runGenerateHDR()) << log.join("").toStdString();
    EXPECT_EQ(deghostCalls.count("initialize"), 1);
    EXPECT_EQ(blendedPixels(radiance()), 0);
}

TEST_F(DeghostEndToEnd, WithoutGhostRemovalTheViewsBlend)
{
    addBracket();
    options->generateHDRGhostRemoval = false;
    ASSERT_TRUE(runGenerateHDR()) << log.join("").toStdString();
    EXPECT_GT(blendedPixels(radiance()), 300);
}
