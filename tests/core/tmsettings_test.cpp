/*
 * Tests the tone-map settings record: which fields copyTmSettings and copy assignment take from
 * the source and which they keep from the target, how the derived tables are allocated,
 * zero-filled, reallocated and freed, and what the init, neutral and pre-parse resets set. A
 * record holds its curve points and knee points through pointer lists, so the helpers compare
 * copies both by value and by address. Table pointers, by contrast, are shared between a record
 * and its copies and are freed only through the record that allocated them. Heap totals from
 * malloc catch tables that are freed or leaked by mistake.
 */
#include <gtest/gtest.h>

#include "core/tonemap/tmsettings.h"

#include <malloc.h>

#include <cstring>
#include <memory>

namespace {

selKneePoints_t* knee(double x, double y, double sigma)
{
    // Allocated with new because the settings lists hold pointers and release their items
    // themselves, as the empty-list copy shows.
    auto* p = new selKneePoints_t;
    p->x = x;
    p->y = y;
    p->sigma = sigma;
    return p;
}

// A record whose every parameter differs from the defaults.
void fillDistinct(tmSettings_t& s)
{
    s.presetId = 17;
    s.layerOpacity = 0.25;
    s.sharpness = 0.3;
    // All four curves get a type, points and a cleared default flag; i changes the first point's y
    // so that the curves differ from one another.
    toneCurve_t* curves[4] = {&s.curveL, &s.curveR, &s.curveG, &s.curveB};
    for (int i = 0; i < 4; ++i) {
        curves[i]->type = i + 1;
        curves[i]->points = {new QPointF(0, 0.1 * i), new QPointF(0.5, 0.6), new QPointF(1, 0.9)};
        curves[i]->isDefault = 0;
    }
    s.gamma = 2.2;
    s.compression = 1.7;
    s.lcEnabled = 1;
    s.lcStrength = 0.11;
    s.lcHighlights = 0.12;
    s.lcShadows = 0.13;
    s.lcBlackness = 0.14;
    s.lcMicro = 0.15;
    s.lcRange = 0.16;
    s.lcDetails = 0.17;
    s.maskEnabled = 1;
    s.maskHighlights = 0.21;
    s.maskShadows = 0.22;
    s.autoClipping = 1;
    s.blackPoint = 0.31;
    s.whitePoint = 0.32;
    s.blackClipped = 0.33;
    s.whiteClipped = 0.34;
    s.blackPointValue = 0.035;
    s.whitePointValue = 0.96;
    s.color.saturation = 1.4;
    s.color.temperature = 0.8;
    s.color.balance = 1.2;
    s.color.tint = 0.9;
    s.color.hue = 1.1;
    s.color.brightnessSelectivePoints = {knee(0.2, 0.7, 1.5)};
    s.color.hueSelectivePoints = {knee(0.1, 0.4, 1.0), knee(0.6, 0.55, 2.0)};
    s.color.brightnessTableSet = 1;
    s.color.hueTableSet = 1;
    s.color.saturationVisible = 1;
    s.color.colorAdjustVisible = 1;
    s.vigRoundness = -0.4;
    s.vigAmount = 0.6;
    s.vigSmoothness = 1.3;
    s.vigSize = 0.7;
    s.vignetteVisible = 1;
    s.vigCenterX = 0.3;
    s.vigCenterY = 0.8;
    s.lutVisible = 1;
    s.lutFilePath = "film/warm.cube";
    // Set in the source so that the copy tests can show this path is not carried across.
    s.lutLoadedPath = "film/warm.cube";
    s.lutTitle = "Warm";
    s.lutOpacity = 0.45;
}

void expectSameCurve(const toneCurve_t& a, const toneCurve_t& b)
{
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.isDefault, b.isDefault);
    ASSERT_EQ(a.points.size(), b.points.size());
    for (int i = 0; i < a.points.size(); ++i) {
        // Equal values at different addresses: a copy must allocate its own points.
        EXPECT_NE(a.points[i], b.points[i]) << "points must be copied, not shared";
        EXPECT_EQ(*a.points[i], *b.points[i]);
    }
}

void expectSameKnees(const QList<selKneePoints_t*>& a, const QList<selKneePoints_t*>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i) {
        EXPECT_NE(a[i], b[i]) << "knee points must be copied, not shared";
        EXPECT_EQ(a[i]->x, b[i]->x);
        EXPECT_EQ(a[i]->y, b[i]->y);
        EXPECT_EQ(a[i]->sigma, b[i]->sigma);
    }
}

// Every table pointer of the derived part, for identity checks.
std::vector<const void*> tablePointers(const tmSettings_t& s)
{
    // Twenty-one pointers, including the vignette table and the 3D LUT, in a fixed order so that
    // two lists compare slot by slot.
    return {s.curveTableL, s.curveTableR, s.curveTableG, s.curveTableB, s.histL, s.histR, s.histG, s.histB,
            s.cumHistMean, s.cumHistR, s.cumHistG, s.cumHistB, s.lutR, s.lutG, s.lutB, s.vignetteTable,
            s.toneTable, s.toneWeightTable, s.hueSatTable, s.brightnessSatTable, s.lut3D};
}

// Bytes held by malloc, mmapped blocks included. Small freed blocks parked in
// the thread cache still count, so only changes of a table's size mean much.
size_t heapInUse()
{
    // mallinfo2 is the glibc call; uordblks counts bytes in use on the heap and hblkhd counts
    // bytes in mmapped blocks.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct ownedTables {
    tmSettings_t s;
    // Frees in the destructor so that the tables are released even when an ASSERT ends the test
    // early.
    ~ownedTables() { freeTmSettingsTables(&s); }
};

} // namespace

TEST(TmSettings, CopyKeepsTargetSlotAndCopiesEveryParameter)
{
    tmSettings_t source;
    fillDistinct(source);
    ownedTables target;
    initTmSettings(&target.s, 3);
    ASSERT_TRUE(allocTmSettingsTables(&target.s));
    // The slot state is made non-default first so that the copy can be seen to keep it.
    ASSERT_TRUE(allocTmVignetteTable(&target.s, 100));
    target.s.precalculated = 1;
    target.s.wbMultipliers[0] = 1.5;
    target.s.colorMatrix[2][1] = 0.25;
    target.s.lutLoadedPath = "old.cube";
    target.s.curveL.setStraight();
    // Taken before the copy to show that the copy neither reallocates nor swaps any table.
    const std::vector<const void*> tables = tablePointers(target.s);

    copyTmSettings(&target.s, &source);
    const tmSettings_t& t = target.s;

    // Slot state stays.
    EXPECT_EQ(t.layer, 3);
    EXPECT_EQ(tablePointers(t), tables);
    EXPECT_EQ(t.vignetteTableSize, 100);
    EXPECT_EQ(t.wbMultipliers[0], 1.5);
    EXPECT_EQ(t.colorMatrix[2][1], 0.25);
    // The copy clears precalculated and lutLoadedPath rather than keeping or taking them, and it
    // leaves the source's path as it was.
    EXPECT_EQ(t.precalculated, 0);
    EXPECT_TRUE(t.lutLoadedPath.isEmpty());
    EXPECT_EQ(source.lutLoadedPath, "film/warm.cube");

    // Parameters follow the source.
    EXPECT_EQ(t.presetId, 17);
    EXPECT_EQ(t.layerOpacity, 0.25);
    EXPECT_EQ(t.sharpness, 0.3);
    expectSameCurve(t.curveL, source.curveL);
    expectSameCurve(t.curveR, source.curveR);
    expectSameCurve(t.curveG, source.curveG);
    expectSameCurve(t.curveB, source.curveB);
    const double values[] = {t.gamma, t.compression, t.lcStrength, t.lcHighlights, t.lcShadows, t.lcBlackness,
                             t.lcMicro, t.lcRange, t.lcDetails, t.maskHighlights, t.maskShadows, t.blackPoint,
                             t.whitePoint, t.blackClipped, t.whiteClipped, t.blackPointValue, t.whitePointValue,
                             t.color.saturation, t.color.temperature, t.color.balance, t.color.tint, t.color.hue,
                             t.vigRoundness, t.vigAmount, t.vigSmoothness, t.vigSize, t.vigCenterX, t.vigCenterY,
                             t.lutOpacity};
    // Parallel to values; the static_assert catches a value added to one array but not to the
    // other.
    const double expected[] = {2.2,  1.7, 0.11, 0.12, 0.13, 0.14, 0.15, 0.16, 0.17, 0.21, 0.22, 0.31, 0.32, 0.33, 0.34,
                               0.035, 0.96, 1.4, 0.8, 1.2, 0.9, 1.1, -0.4, 0.6, 1.3, 0.7, 0.3, 0.8, 0.45};
    static_assert(sizeof(values) == sizeof(expected), "table sizes");
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i)
        EXPECT_EQ(values[i], expected[i]) << "value " << i;
    const uint8_t flags[] = {t.lcEnabled, t.maskEnabled, t.autoClipping, t.color.brightnessTableSet,
                             t.color.hueTableSet, t.color.saturationVisible, t.color.colorAdjustVisible,
                             t.vignetteVisible, t.lutVisible};
    for (uint8_t f : flags)
        EXPECT_EQ(f, 1);
    expectSameKnees(t.color.brightnessSelectivePoints, source.color.brightnessSelectivePoints);
    expectSameKnees(t.color.hueSelectivePoints, source.color.hueSelectivePoints);
    EXPECT_EQ(t.lutFilePath, "film/warm.cube");
    EXPECT_EQ(t.lutTitle, "Warm");

    // The copies are independent: editing the target leaves the source alone.
    target.s.curveR.points[1]->setY(0.1);
    target.s.color.hueSelectivePoints[0]->y = 0.9;
    EXPECT_EQ(source.curveR.points[1]->y(), 0.6);
    EXPECT_EQ(source.color.hueSelectivePoints[0]->y, 0.4);
}

TEST(TmSettings, CopyOntoItselfOrFromEmptyListsIsSound)
{
    tmSettings_t s;
    fillDistinct(s);
    s.precalculated = 1;
    // Source and target are the same record, so the points and knees must still be there with
    // their values after the copy.
    copyTmSettings(&s, &s);
    EXPECT_EQ(s.curveG.points.size(), 3);
    EXPECT_EQ(s.curveG.points[1]->y(), 0.6);
    EXPECT_EQ(s.color.hueSelectivePoints.size(), 2);
    EXPECT_EQ(s.color.hueSelectivePoints[1]->sigma, 2.0);
    // A self-copy still clears precalculated and lutLoadedPath, as a copy from another record
    // does.
    EXPECT_EQ(s.precalculated, 0);
    EXPECT_TRUE(s.lutLoadedPath.isEmpty());

    // An empty source list empties the target's (its old items are released).
    tmSettings_t empty;
    copyTmSettings(&s, &empty);
    EXPECT_TRUE(s.curveG.points.isEmpty());
    EXPECT_TRUE(s.color.hueSelectivePoints.isEmpty());
}

TEST(TmSettings, DestroyingCopiesFreesNoTable)
{
    ownedTables owner;
    initTmSettings(&owner.s, 1);
    ASSERT_TRUE(allocTmSettingsTables(&owner.s));
    ASSERT_TRUE(allocTmVignetteTable(&owner.s, 36065));
    fillDistinct(owner.s);

    const size_t before = heapInUse();
    {
        // The project's copy into a scratch record that shares the tables,
        // as a history entry or preset does.
        auto scratch = std::make_unique<tmSettings_t>(owner.s);
        // The copy constructor takes the table pointers as they are, so scratch and owner point to
        // the same tables.
        EXPECT_EQ(tablePointers(*scratch), tablePointers(owner.s));
        // Then copyTmSettings onto that sharer and into a fresh record; leaving the block destroys
        // both, and neither may free a shared table.
        copyTmSettings(scratch.get(), &owner.s);
        tmSettings_t second;
        copyTmSettings(&second, scratch.get());
    }
    // Freeing even the smallest table (a histogram) would show.
    EXPECT_GT(heapInUse() + tmHistogramBins * sizeof(uint32_t), before);

    // The tables are still the owner's to use and free.
    owner.s.toneTable[size_t(tmToneTableSide) * tmToneTableSide - 1] = 1.0f;
    // Index 36064 is the last of the 36065 entries allocated above; writing it would touch freed
    // memory if the table had been released.
    owner.s.vignetteTable[36064] = 2.0;
    // Still zero from the allocation's zero fill, so nothing wrote into the curve table.
    EXPECT_EQ(owner.s.curveTableB[tmCurveTableSize - 1], 0);
}

TEST(TmSettings, TablesAreZeroFilledAndReallocationLeaksNothing)
{
    ownedTables t;
    initTmSettings(&t.s, 0);
    ASSERT_TRUE(allocTmSettingsTables(&t.s));
    for (const void* p : tablePointers(t.s)) {
        // allocTmSettingsTables leaves these two null: the vignette table has its own allocator,
        // and the 3D LUT is not set here.
        if (p == t.s.vignetteTable || p == t.s.lut3D)
            EXPECT_EQ(p, nullptr);
        else
            EXPECT_NE(p, nullptr);
    }
    // The last entries are checked, so the zero fill must span each whole table.
    EXPECT_EQ(t.s.lutB[tmLutSize - 1], 0.0);
    EXPECT_EQ(t.s.histG[tmHistogramBins - 1], 0u);
    EXPECT_EQ(t.s.hueSatTable[tmSatTableSize - 1], 0.0);

    ASSERT_TRUE(allocTmVignetteTable(&t.s, 500));
    // Measured with one full set of tables held.
    const size_t held = heapInUse();
    // Allocating again over live tables must release the old set; keeping it would roughly double
    // the heap, far beyond the one histogram of slack allowed below.
    ASSERT_TRUE(allocTmSettingsTables(&t.s));
    ASSERT_TRUE(allocTmVignetteTable(&t.s, 500));
    EXPECT_LT(heapInUse(), held + tmHistogramBins * sizeof(uint32_t));

    // A zero size fails and leaves no table, with the size set to 0 rather than the earlier 500.
    EXPECT_FALSE(allocTmVignetteTable(&t.s, 0));
    EXPECT_EQ(t.s.vignetteTable, nullptr);
    EXPECT_EQ(t.s.vignetteTableSize, 0);

    t.s.precalculated = 1;
    // Freeing nulls every pointer and also clears precalculated.
    freeTmSettingsTables(&t.s);
    for (const void* p : tablePointers(t.s))
        EXPECT_EQ(p, nullptr);
    EXPECT_EQ(t.s.precalculated, 0);
}

TEST(TmSettings, InitialNeutralAndPreParseValues)
{
    tmSettings_t s;
    fillDistinct(s);
    int fakeTable = 0;
    // A stack address: freeing it would be undefined behaviour, so the test relies on
    // initTmSettings only dropping the pointer.
    s.toneTable = reinterpret_cast<float*>(&fakeTable); // forgotten, never freed
    s.precalculated = 1;
    initTmSettings(&s, 7);
    EXPECT_EQ(s.layer, 7);
    EXPECT_EQ(s.presetId, -100);
    EXPECT_EQ(s.toneTable, nullptr);
    EXPECT_EQ(s.precalculated, 0);
    EXPECT_TRUE(s.curveL.points.isEmpty() && s.curveB.points.isEmpty());
    EXPECT_TRUE(s.color.brightnessSelectivePoints.isEmpty() && s.color.hueSelectivePoints.isEmpty());

    // setNeutralTmSettings resets the parameters only; the layer that init set stays 7.
    setNeutralTmSettings(&s);
    for (const toneCurve_t* c : {&s.curveL, &s.curveR, &s.curveG, &s.curveB}) {
        EXPECT_EQ(c->isDefault, 1);
        // Each neutral curve is the straight line from (0,0) to (1,1) and is marked default.
        EXPECT_EQ(c->pointValues(), (QList<QPointF>{QPointF(0, 0), QPointF(1, 1)}));
    }
    EXPECT_EQ(s.compression, 1.0);
    EXPECT_EQ(s.gamma, 1.0);
    EXPECT_EQ(s.color.saturation, 1.0);
    EXPECT_EQ(s.color.temperature, 1.0);
    EXPECT_EQ(s.color.tint, 1.0);
    EXPECT_EQ(s.vigAmount, 0.0);
    EXPECT_EQ(s.lcEnabled + s.maskEnabled + s.autoClipping, 0);
    EXPECT_EQ(s.layer, 7);

    // prepareTmSettingsForParse always resets the vignette and LUT fields. In silent mode it also
    // sets layer and presetId to -1 and opacity to 1, and drops the table pointer and
    // precalculated. Non-silent mode keeps the values that fillDistinct and this loop set.
    for (bool silent : {false, true}) {
        tmSettings_t p;
        fillDistinct(p);
        p.layer = 4;
        p.precalculated = 1;
        // Again a stack address, so the silent branch may only forget it.
        p.toneTable = reinterpret_cast<float*>(&fakeTable);
        prepareTmSettingsForParse(&p, silent);
        EXPECT_EQ(p.vigSmoothness, 1.0);
        EXPECT_EQ(p.vigSize, 1.0);
        EXPECT_EQ(p.vigRoundness, 0.0);
        EXPECT_EQ(p.vigAmount, 0.0);
        EXPECT_EQ(p.vigCenterX, 0.5);
        EXPECT_EQ(p.vigCenterY, 0.5);
        EXPECT_EQ(p.lutOpacity, 1.0);
        EXPECT_TRUE(p.lutFilePath.isEmpty());
        EXPECT_EQ(p.layer, silent ? -1 : 4);
        EXPECT_EQ(p.presetId, silent ? -1 : 17);
        EXPECT_EQ(p.layerOpacity, silent ? 1.0 : 0.25);
        EXPECT_EQ(p.toneTable, silent ? nullptr : reinterpret_cast<float*>(&fakeTable));
        EXPECT_EQ(p.precalculated, silent ? 0 : 1);
    }
}

TEST(TmSettingsAssign, SharesTablesTakesSlotValuesAndCopiesListsDeeply)
{
    tmSettings_t source;
    // source allocates the tables and is the only record freed at the end.
    ASSERT_TRUE(allocTmSettingsTables(&source));
    source.layer = 5;
    source.presetId = 12;
    source.layerOpacity = 0.4;
    source.gamma = 1.7;
    source.lutFilePath = "a/b.cube";
    source.curveL.clearPoints();
    source.curveL.points.append(new QPointF(0.0, 0.2));
    source.curveL.points.append(new QPointF(1.0, 0.8));
    source.curveL.isDefault = 0;
    source.curveR.setStraight();
    source.color.hueSelectivePoints.append(new selKneePoints_t{0.1, 0.2, 0.3});

    tmSettings_t target;
    target.curveG.setStraight();
    // A knee in the target's own list; the source's list is empty, so after assignment this knee
    // must be gone.
    target.color.brightnessSelectivePoints.append(new selKneePoints_t{0.9, 0.9, 0.9});
    // Unlike copyTmSettings, assignment takes the slot values layer and presetId from the source.
    target = source;

    EXPECT_EQ(target.layer, 5);
    EXPECT_EQ(target.presetId, 12);
    EXPECT_EQ(target.layerOpacity, 0.4);
    EXPECT_EQ(target.gamma, 1.7);
    EXPECT_EQ(target.lutFilePath, "a/b.cube");
    // The very same tables: a write through one shows through the other.
    ASSERT_EQ(target.curveTableL, source.curveTableL);
    // Written through source and read through target.
    source.curveTableL[100] = 4242;
    EXPECT_EQ(target.curveTableL[100], 4242);
    EXPECT_EQ(target.toneTable, source.toneTable);

    // Lists are the target's own afterwards.
    ASSERT_EQ(target.curveL.points.size(), 2);
    EXPECT_NE(target.curveL.points[0], source.curveL.points[0]);
    // Edited in the target; the source's 0.2 must stay.
    target.curveL.points[0]->setY(0.9);
    EXPECT_EQ(source.curveL.points[0]->y(), 0.2);
    ASSERT_EQ(target.color.hueSelectivePoints.size(), 1);
    target.color.hueSelectivePoints[0]->x = 0.7;
    EXPECT_EQ(source.color.hueSelectivePoints[0]->x, 0.1);
    EXPECT_TRUE(target.color.brightnessSelectivePoints.isEmpty());
    // A default curve stays default with its two points.
    EXPECT_EQ(target.curveR.isDefault, 1);
    ASSERT_EQ(target.curveR.points.size(), 2);
    EXPECT_EQ(*target.curveR.points[1], QPointF(1.0, 1.0));

    // A self-copy changes nothing.
    tmSettings_t& alias = target;
    // Self-assignment through a reference: the lists must not be released before they are read, so
    // the edited 0.9 survives.
    target = alias;
    EXPECT_EQ(target.curveL.points.size(), 2);
    EXPECT_EQ(target.curveL.points[0]->y(), 0.9);
    EXPECT_EQ(target.curveTableL, source.curveTableL);

    // Only the source frees the shared tables.
    freeTmSettingsTables(&source);
}
