// The crop panel's own logic on a project that has only a size.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QSpinBox>

#include <cstring>
#include <memory>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "editing/croptool.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"

namespace {

// A crop tool runs on a 6000 by 4000 project. SetUp points globalOptions at a fresh settings
// record, so a test can read what the tool writes back to it, and TearDown restores the previous
// pointer. The box ranges are set by hand to the image size, from 50 up to the full width and
// height, and the later clamping checks rely on them.
class CropToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The previous global is kept before anything replaces it, so TearDown can put it back.
        saved = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
        project.width = project.baseWidth = 6000;
        project.height = project.baseHeight = 4000;
        // The tool is built only after globalOptions points at this test's record.
        tool = std::make_unique<cropTool>(&project, nullptr);
        tool->widthBox->setRange(50, 6000);
        tool->heightBox->setRange(50, 4000);
    }
    void TearDown() override
    {
        // The tool goes first, while globalOptions still points at this test's record; only then
        // is the old pointer restored.
        tool.reset();
        globalOptions = saved;
    }
    programOptionsSettings* saved = nullptr;
    std::unique_ptr<programOptionsSettings> options;
    processingProject project;
    std::unique_ptr<cropTool> tool;
};

} // namespace

TEST_F(CropToolTest, AspectEntries)
{
    const char* texts[17] = {"Custom", "Original", "4:3",  "3:4",   "3:2",    "2:3",    "2:1",    "1:2", "16:10",
                             "10:16",  "16:9",     "9:16", "1.85:1", "1:1.85", "2.39:1", "1:2.39", "1:1"};
    const double data[17] = {0,   -1,        4.0 / 3.0, 0.75, 1.5,         2.0 / 3.0, 2.0,      0.5,      1.6,
                             0.625, 16.0 / 9.0, 0.5625, 1.85, 1.0 / 1.85, 2.39,      1.0 / 2.39, 1.0};
    // Seventeen entries. Custom carries 0 and Original carries -1, in place of a ratio.
    ASSERT_EQ(tool->aspectBox->count(), 17);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(tool->aspectBox->itemText(i), texts[i]);
        EXPECT_DOUBLE_EQ(tool->aspectBox->itemData(i).toDouble(), data[i]);
    }
    tool->aspectBox->setCurrentIndex(1);
    // Original resolves to the project's own 6000 / 4000 = 1.5, while the settings record keeps
    // the -1 marker.
    EXPECT_DOUBLE_EQ(tool->getAspectRatio(), 1.5);
    EXPECT_DOUBLE_EQ(options->misc.keptAspectRatio, -1.0);
}

TEST_F(CropToolTest, RatioDerivesTheOtherSideWithinTheImage)
{
    QSignalSpy sizes(tool.get(), &cropTool::sizeChanged);
    tool->aspectBox->setCurrentIndex(4); // 3:2
    // At 3:2 a width of 3000 gives 3000 / 1.5 = 2000, and the full width gives the full height.
    tool->widthBox->setValue(3000);
    EXPECT_EQ(tool->heightBox->value(), 2000);
    tool->widthBox->setValue(6000);
    EXPECT_EQ(tool->heightBox->value(), 4000);
    // At 2:3 a width of 6000 would need a height of 9000. The height is clamped to 4000, and the
    // width becomes 4000 * 2 / 3 = 2666.67, shown as 2667.
    tool->aspectBox->setCurrentIndex(5); // 2:3: 9000 is clamped, the width follows
    EXPECT_EQ(tool->heightBox->value(), 4000);
    EXPECT_EQ(tool->widthBox->value(), 2667);
    tool->heightBox->setValue(3000);
    EXPECT_EQ(tool->widthBox->value(), 2000);
    // 10 is below the range set in SetUp, so the box holds 50.
    tool->widthBox->setValue(10);
    EXPECT_EQ(tool->widthBox->value(), 50);

    // Custom: independent boxes, each change emitting both values.
    tool->aspectBox->setCurrentIndex(0);
    // The spy is cleared after the switch, so only the two edits are counted.
    sizes.clear();
    const int h = tool->heightBox->value();
    tool->widthBox->setValue(1234);
    tool->heightBox->setValue(567);
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_EQ(sizes[0], QList<QVariant>({1234, h}));
    EXPECT_EQ(sizes[1], QList<QVariant>({1234, 567}));
}

TEST_F(CropToolTest, DistortionPadlockAngleWrapAndReset)
{
    QSignalSpy params(tool.get(), &cropTool::paramsChanged);
    // With the padlock closed, moving Y copies the value to X, and paramsChanged carries both in
    // one transformParams_t.
    tool->distortionLock->setLocked(true);
    tool->distortionY->setValue(0.1);
    EXPECT_DOUBLE_EQ(tool->distortionX->value(), 0.1);
    ASSERT_FALSE(params.isEmpty());
    const transformParams_t tp = params.last().at(0).value<transformParams_t>();
    EXPECT_DOUBLE_EQ(tp.distortionX, 0.1);
    EXPECT_DOUBLE_EQ(tp.distortionY, 0.1);
    // Unlocked, the two move apart.
    tool->distortionLock->setLocked(false);
    tool->distortionX->setValue(-0.2);
    EXPECT_DOUBLE_EQ(tool->distortionY->value(), 0.1);

    // The settings record follows both padlocks.
    EXPECT_FALSE(options->misc.distortionLockBoth);
    // Each click toggles distortionLockBoth in the settings record, and the second click returns
    // it to false.
    tool->distortionLock->click();
    EXPECT_TRUE(options->misc.distortionLockBoth);
    tool->distortionLock->click();

    tool->angleBox->setValue(359.9);
    // One step up from 359.9 wraps to 0 instead of passing 360.
    tool->angleBox->stepBy(1);
    EXPECT_DOUBLE_EQ(tool->angleBox->value(), 0.0);

    // Reset: one full-size sizeChanged, one identity record, then the view's reset.
    tool->aspectLock->setLocked(true);
    tool->aspectBox->setCurrentIndex(4);
    tool->scaleSlider->setValue(1.1);
    QSignalSpy sizes(tool.get(), &cropTool::sizeChanged);
    QSignalSpy resets(tool.get(), &cropTool::resetCropSettings);
    QStringList order;
    // These handlers are connected after the spies and only record the order in which the three
    // signals fire.
    QObject::connect(tool.get(), &cropTool::sizeChanged, [&order]() { order << "size"; });
    QObject::connect(tool.get(), &cropTool::paramsChanged, [&order]() { order << "params"; });
    QObject::connect(tool.get(), &cropTool::resetCropSettings, [&order]() { order << "reset"; });
    // Cleared so that params[0] is the record the reset sends.
    params.clear();
    tool->resetButton->click();
    EXPECT_EQ(order, QStringList({"size", "params", "reset"}));
    EXPECT_EQ(sizes[0], QList<QVariant>({6000, 4000}));
    const transformParams_t id = params[0].at(0).value<transformParams_t>();
    const transformParams_t identity;
    // memcmp compares every byte, so the emitted record must match a default-constructed one
    // exactly.
    EXPECT_EQ(std::memcmp(&id, &identity, sizeof id), 0);
    // The reset also opens the aspect padlock, clears the kept-selection flag and goes back to
    // Custom.
    EXPECT_FALSE(tool->aspectLock->isLocked());
    EXPECT_FALSE(options->misc.keepCropAspectRatioSelection);
    EXPECT_EQ(tool->aspectBox->currentIndex(), 0);
}
