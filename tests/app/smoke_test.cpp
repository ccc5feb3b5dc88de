/*
 * Checks that the settings file sits under Brivalo without the organisation name.
 */
#include <gtest/gtest.h>

#include "app/settings.h"

TEST(Smoke, SettingsPathHasNoOrganisation)
{
    EXPECT_FALSE(settingsFilePath().contains("KELMAROS"));
    EXPECT_TRUE(settingsFilePath().endsWith("/Brivalo/settings.cfg"));
}
