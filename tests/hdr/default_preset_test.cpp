// The shipped default settings on a merged bracket: the photographer's
// starting point opens the shadows that the neutral record leaves as dark as
// the darkest photo, and keeps the brightest part of the scene unclipped.
#include "hdr/merge_bracket.h"

#include <QCoreApplication>

#include <algorithm>
#include <vector>

#include "core/tonemap/tmfullsize.h"
#include "core/tonemap/tmpreprocess.h"
#include "core/tonemap/tmtables.h"
#include "presets/settingsfile.h"

namespace {

struct renderStats_t {
    double mean = 0.0;  // of the 8-bit values
    int brightest = 0;  // the 99th percentile of the 8-bit values
};

} // namespace

class DefaultPresetTest : public BracketFixture {
protected:
    static QString builtIn(const char* name)
    {
        return QCoreApplication::applicationDirPath() + "/../Resources/built-in presets/" + name;
    }

    // The full-size render of the merged image under the preset.
    renderStats_t renderWith(const QString& preset)
    {
        tmSettings_t* s = &project->layerSettings[0];
        EXPECT_EQ(readSettingsFile(preset, s, false), 0) << preset.toStdString();
        precalculateTmSettings(project.get(), s);
        EXPECT_TRUE(toneMapFullImage(project.get()));
        const uint16_t* out = static_cast<const uint16_t*>(project->image16.levels[0].data);
        const size_t n = size_t(project->width) * project->height * 3;
        std::vector<int> values(n);
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i) {
            values[i] = out[i] >> 8;
            sum += values[i];
        }
        std::sort(values.begin(), values.end());
        return {sum / double(n), values[size_t(0.99 * double(n - 1))]};
    }
};

TEST_F(DefaultPresetTest, DefaultOpensTheShadowsAndKeepsTheSky)
{
    buildBracket(256, 192, {-2.0, 0.0, 2.0}, true);
    bracket::mergeOptions_t o;
    auto worker = makeWorker(o);
    worker->generateHDR_function();
    ASSERT_TRUE(project->hdrPresent);
    toneMappingPreprocessWorker prepare(project.get());
    prepare.doIt();
    project->layerInUse[0] = project->layerShown[0] = true;

    const renderStats_t neutral = renderWith(builtIn("none.bvsx"));
    const renderStats_t shipped = renderWith(builtIn("default.bvsx"));
    EXPECT_GT(shipped.mean, neutral.mean * 1.3) << shipped.mean << " vs " << neutral.mean;
    EXPECT_LT(shipped.brightest, 255);
    // The shipped file is what the panels offer as their defaults.
    const tmSettings_t& s = project->layerSettings[0];
    EXPECT_NEAR(s.compression, 1.4, 1e-6);
    EXPECT_NEAR(s.gamma, 0.9, 1e-6);
    EXPECT_TRUE(s.lcEnabled);
    EXPECT_TRUE(s.maskEnabled);
    EXPECT_NEAR(s.sharpness, 0.3, 1e-6);
    EXPECT_FALSE(s.autoClipping);
}
