// The preset library's rules without widgets: the order of the items, the
// names a user may type, the first free preset name and the grid geometry.
#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <random>
#include <vector>

#include "presets/presetlibrary.h"

namespace {

// One library item as the sort key takes it: its id, whether it is read-only, and its file path.
struct entry_t {
    int id;
    bool readOnly;
    QString path;
};

// Shuffles its own copy with a generator seeded by seed, sorts it with presetSortsBefore over
// presetSortKey, and returns the ids as text. Each seed gives another starting order, so one
// expected list for every seed shows that the comparison settles every pair by itself.
QStringList sortedNames(std::vector<entry_t> entries, unsigned seed)
{
    std::mt19937 rng(seed);
    std::shuffle(entries.begin(), entries.end(), rng);
    std::sort(entries.begin(), entries.end(), [](const entry_t& a, const entry_t& b) {
        return presetSortsBefore(presetSortKey(a.id, a.readOnly, a.path), presetSortKey(b.id, b.readOnly, b.path));
    });
    QStringList out;
    for (const entry_t& e : entries)
        out << QString::number(e.id);
    return out;
}

} // namespace

TEST(PresetLibrary, OrderIsTotalAndSpecialItemsLead)
{
    // The default item may name any file; "none" ranks only when built in;
    // equal names in any case are ordered by id.
    const std::vector<entry_t> entries = {
        {32768, true, "/b/apple.bvsx"},  {61439, true, "/u/presets/Zebra.bvsx"}, {32770, true, "/b/none.bvsx"},
        {0, true, "/u/presets/___last.bvsx"}, {3, false, "/u/presets/Zebra.bvsx"}, {4, false, "/u/presets/g/x.bvsx"},
        {5, false, "/u/presets/none.bvsx"},   {6, false, "/u/presets/APPLE.bvsx"}, {32771, true, "/b/Apple.bvsx"},
    };
    // Names compare without case, so x comes before Zebra. APPLE, apple and Apple tie and go by id
    // (6, 32768, 32771). User item 5's none sorts as a plain name, between apple and x.
    const QStringList expected = {"61439", "0", "32770", "6", "32768", "32771", "5", "4", "3"};
    for (unsigned seed = 0; seed < 20; ++seed)
        EXPECT_EQ(sortedNames(entries, seed), expected) << "seed " << seed;
    // The ___last name in capitals, with an id no other item has, still gets rank 1.
    EXPECT_EQ(presetSortKey(61440, true, "/u/presets/___LAST.bvsx").rank, 1);
}

TEST(PresetLibrary, TypedNames)
{
    // Each row gives a name and whether presets and groups accept it. Both refuse the empty name,
    // the dot names and either slash, yet take "...". Tab and newline are refused for presets
    // only.
    const struct {
        const char* name;
        bool preset;
        bool group;
    } cases[] = {
        {"Evening glow", true, true}, {"caf\u00e9 #2", true, true}, {"", false, false},     {".", false, false},
        {"..", false, false},         {"a/b", false, false},        {"a\\b", false, false}, {"../up", false, false},
        {"...", true, true},          {"tab\there", false, true},   {"new\nline", false, true},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(isValidPresetName(name), c.preset) << c.name;
        EXPECT_EQ(isValidGroupName(name), c.group) << c.name;
    }
}

TEST(PresetLibrary, FirstFreeUserName)
{
    EXPECT_EQ(nextUserPresetName({}), "user_1");
    // Free names are counted from 1: user_1 is taken, so the answer is user_2, and ___last plays
    // no part.
    EXPECT_EQ(nextUserPresetName({"user_1", "user_3", "___last"}), "user_2");
    // Case counts: "User_1" does not take "user_1".
    EXPECT_EQ(nextUserPresetName({"User_1"}), "user_1");
}

TEST(PresetLibrary, GridColumnsAndWidths)
{
    const struct {
        int W;
        int v;
        double s;
        double m;
        int columns;
        int width;
    } cases[] = {
        {700, 300, 1.0, 1.0, 3, 218}, // (30 + 3 * 305) >= 700; (700 - 30 - 15) / 3
        {335, 300, 1.0, 1.0, 1, 300}, // exactly one column
        {336, 300, 1.0, 1.0, 2, 148},
        {700, 148, 1.0, 1.0, 5, 129},
        {700, 300, 2.0, 1.0, 2, 310},
        {700, 300, 1.0, 0.5, 3, 223},
    };
    // Each row's expected column count goes into presetItemWidth, so both functions are checked on
    // one input.
    for (const auto& c : cases) {
        EXPECT_EQ(presetGridColumns(c.W, c.v, c.s, c.m), c.columns) << c.W << " " << c.v;
        EXPECT_EQ(presetItemWidth(c.W, c.columns, c.s, c.m), c.width) << c.W << " " << c.v;
    }
    EXPECT_EQ(presetMarginFactor(1.0, 144), 1.0);
    EXPECT_EQ(presetMarginFactor(2.0, 192), 0.5);
}
