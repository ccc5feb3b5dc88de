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
    for (const hostilexml::refused_t& row : hostilexml::refusedDocuments(head, xmlSettingsMaxBytes, tail))
        ASSERT_TRUE(testutil::writeFile(presets + "/" + row.name + ".bvsx", row.bytes));
    writePreset(presets + "/good.bvsx", 0.5);

    mainWindow* w = makeWindow();
    ASSERT_NE(w, nullptr);
    QStringList user;
    for (presetItem* i : w->presetItems)
        if (!i->readOnly)
            user << i->caption->text();
    EXPECT_EQ(user, QStringList({"good"}));
    for (const char* name : {"deep", "deeper", "large"}) {
        const int at = logIndex("Loading settings: " + presets + "/" + name + ".bvsx\n");
        ASSERT_GE(at, 0) << name;
        ASSERT_LT(at + 1, log.size());
        EXPECT_TRUE(log.at(at + 1).startsWith("Error! Settings file refused: ")) << log.at(at + 1).toStdString();
    }
    EXPECT_TRUE(boxes.empty());
}
