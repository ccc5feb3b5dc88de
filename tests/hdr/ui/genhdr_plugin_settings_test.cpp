// A plug-in run starts the generate-HDR dialog from the host's command line;
// the user's own defaults in settings.cfg stay as they were. A normal run
// still remembers what the dialog held.
#include <QCheckBox>
#include <QSettings>

#include "hdr/ui/genhdr_denoise.h"
#include "hdr/ui/genhdr_fixture.h"
#include "hdr/ui/genhdr_options.h"

namespace {
class GenHdrPluginSettingsTest : public GenHdrFixture {
protected:
    // The user's defaults: alignment with crop and both noise filters on.
    void userDefaults()
    {
        options->generateHDRAutoAlign = true;
        options->generateHDRAutoAlignAutoCrop = true;
        options->generateHDRNoiseFilter = true;
        options->generateHDRNoiseFilterStrength = 4;
        options->enhanceLDRNoiseFilter = true;
        options->generateHDRMethod = 1;
        options->writeSettings();
    }
    QVariant stored(const char* key) const
    {
        return QSettings(settingsFilePath(), QSettings::IniFormat).value(key);
    }
};
} // namespace

TEST_F(GenHdrPluginSettingsTest, PluginRunLeavesTheUsersDefaults)
{
    addPhotos(3, 64, 48, false);
    userDefaults();
    commandLineParams.plugin = true;
    options->newProjectAutoToTM = 2; // the host's photos are merged at once
    window->showGenerateHDR(true);
    generateHDR* d = window->generateHDRdialog;
    ASSERT_NE(d, nullptr);
    ASSERT_FALSE(stages.empty()) << "the run started";
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // The dialog ran with the command line's values ...
    EXPECT_TRUE(commandLineParams.optionsApplied);
    EXPECT_FALSE(d->alignAutoBox->isChecked());
    EXPECT_FALSE(d->denoiseGroup->isChecked());
    EXPECT_FALSE(d->optionsGroup->denoise->isChecked());
    EXPECT_EQ(d->optionsGroup->methodCombo->currentIndex(), 0);
    // ... and the record and the file keep the user's.
    EXPECT_TRUE(options->generateHDRAutoAlign);
    EXPECT_TRUE(options->generateHDRNoiseFilter);
    EXPECT_TRUE(options->enhanceLDRNoiseFilter);
    EXPECT_EQ(options->generateHDRNoiseFilterStrength, 4);
    options->writeSettings(); // as the window does at close
    EXPECT_EQ(stored("GenerateHDR/AutoAlign").toBool(), true);
    EXPECT_EQ(stored("GenerateHDR/AutoAlignAutoCrop").toBool(), true);
    EXPECT_EQ(stored("GenerateHDR/NoiseFilter").toBool(), true);
    EXPECT_EQ(stored("GenerateHDR/NoiseFilterStrength").toInt(), 4);
    EXPECT_EQ(stored("EnhanceLDR/NoiseFilter").toBool(), true);
    EXPECT_EQ(stored("GenerateHDR/Method").toInt(), 1);
    EXPECT_FALSE(QSettings(settingsFilePath(), QSettings::IniFormat).contains("GenerateHDR/Specific/JPEG|A-B|C-D/AutoLensCorrection"));
}

TEST_F(GenHdrPluginSettingsTest, NormalRunRemembersTheDialogsValues)
{
    addPhotos(3, 64, 48, false);
    userDefaults();
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    ASSERT_TRUE(d->alignAutoBox->isChecked());
    d->alignAutoBox->setChecked(false);
    d->optionsGroup->denoise->setChecked(false);
    d->generateHDRslot();
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FALSE(options->generateHDRAutoAlign);
    EXPECT_FALSE(options->generateHDRNoiseFilter);
}
