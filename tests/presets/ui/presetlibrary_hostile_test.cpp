// The preset library at start-up over hostile files in the user presets
// folder: the window comes up, each such file is skipped with a log line.
#include "presets/ui/presetlibrary_fixture.h"

#include "app/xmlcheck.h"
#include "common/hostile_xml.h"

TEST_F(PresetLibraryTest, HostileUserPresetsAreSkipped)
{
    writeBuiltIns();
    const QByteArray head = "<Brivalosettings SettingsFileVersion=\"4.4\">";
    const QByteArray tail = "</Brivalosettings>";
    const std::vector<hostilexml::refused_t> rows = hostilexml::refusedDocuments(head, xmlSettingsMaxBytes, tail);
    for (const hostilexml::refused_t& row : rows)
        ASSERT_TRUE(testutil::writeFile(presets + "/" + row.name + ".bvsx", row.bytes));
    writePreset(presets + "/good.bvsx", 0.5);

    mainWindow* w = nullptr;
    {
        // An entity expanded at start would take gigabytes: a failure here.
        hostilexml::memoryCap_t cap(2ll << 30);
        w = makeWindow();
    }
    ASSERT_NE(w, nullptr);
    QStringList user;
    for (presetItem* i : w->presetItems)
        if (!i->readOnly)
            user << i->caption->text();
    EXPECT_EQ(user, QStringList({"good"}));
    for (const hostilexml::refused_t& row : rows) {
        const int at = logIndex("Loading settings: " + presets + "/" + row.name + ".bvsx\n");
        ASSERT_GE(at, 0) << row.name;
        ASSERT_LT(at + 1, log.size());
        EXPECT_EQ(log.at(at + 1), QString("Error! Settings file refused: %1\n").arg(row.reason)) << row.name;
    }
    EXPECT_TRUE(boxes.empty());
}
