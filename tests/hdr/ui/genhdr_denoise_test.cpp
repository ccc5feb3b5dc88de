// The noise-filter group of HDR generation, HDR loading and LDR enhancement.
#include <gtest/gtest.h>

#include <QRect>

#include <memory>

#include "app/globals.h"
#include "app/settings.h"
#include "common/options_fixture.h"
#include "hdr/ui/genhdr_denoise.h"
#include "widgets/slider.h"

namespace {

using GenHdrDenoiseTest = globalOptionsTest;

// Points into one programOptionsSettings at the four noise-filter fields of one mode, so the same
// checks run through them for every mode.
struct denoiseFields_t {
    bool* on;
    int* strength;
    int* softness;
    int* colors;
};

// Mode 0 selects the generate-HDR fields and mode 1 the load-HDR fields. Any other value falls
// through to the enhance-LDR fields.
denoiseFields_t fieldsOf(programOptionsSettings* o, int mode)
{
    if (mode == 0)
        return {&o->generateHDRNoiseFilter, &o->generateHDRNoiseFilterStrength, &o->generateHDRNoiseFilterSoftness,
                &o->generateHDRNoiseFilterColors};
    if (mode == 1)
        return {&o->loadHDRNoiseFilter, &o->loadHDRNoiseFilterStrength, &o->loadHDRNoiseFilterSoftness,
                &o->loadHDRNoiseFilterColors};
    return {&o->enhanceLDRNoiseFilter, &o->enhanceLDRNoiseFilterStrength, &o->enhanceLDRNoiseFilterSoftness,
            &o->enhanceLDRNoiseFilterColors};
}

} // namespace

// Each mode reads and writes its own four fields only, values truncated.
TEST_F(GenHdrDenoiseTest, DenoiseGroupReadsAndStoresItsModeOnly)
{
    for (int mode = 0; mode < 3; ++mode) {
        // Each round gets a fresh options object with default values, so nothing written for one
        // mode leaks into the next. globalOptions is pointed at the same object.
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
        denoiseFields_t mine = fieldsOf(options.get(), mode);
        *mine.on = false;
        *mine.strength = 7;
        *mine.softness = 3;
        *mine.colors = 4;

        // The group is built after the fields are set, so what it shows below comes from them:
        // unchecked from the false flag, and 7, 3 and 4 on the sliders.
        genHDR_denoise group(mode);
        EXPECT_TRUE(group.isCheckable());
        EXPECT_FALSE(group.isChecked()) << mode;
        EXPECT_EQ(group.strength->value(), 7.0);
        EXPECT_EQ(group.softness->value(), 3.0);
        EXPECT_EQ(group.colors->value(), 4.0);

        group.setChecked(true);
        // Whole steps: the sliders hold integers.
        group.strength->setValue(9.0);
        group.softness->setValue(1.0);
        group.colors->setValue(10.0);
        // storeSettings writes the check state and the three slider values back into this mode's
        // fields.
        group.storeSettings();
        EXPECT_TRUE(*mine.on);
        EXPECT_EQ(*mine.strength, 9);
        EXPECT_EQ(*mine.softness, 1);
        EXPECT_EQ(*mine.colors, 10);
        // The other two modes still hold the defaults of a fresh programOptionsSettings (on, 2, 2,
        // 0), which shows that storeSettings touched only its own mode.
        for (int other = 0; other < 3; ++other) {
            if (other == mode)
                continue;
            const denoiseFields_t f = fieldsOf(options.get(), other);
            EXPECT_TRUE(*f.on) << mode << " changed mode " << other;
            EXPECT_EQ(*f.strength, 2);
            EXPECT_EQ(*f.softness, 2);
            EXPECT_EQ(*f.colors, 0);
        }
    }
}
