// Manual alignment arithmetic: default pins, the pin score, the display
// tables, the transforms of the preview and of the apply step, and the pins
// after an apply.
#include "align/align_fixture.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "align/manualpins.h"

namespace {

// Every operator new of this test executable is counted.
std::atomic<long> allocations{ 0 };

// Fills basePins and then photoPins from the front in list order; anything not listed keeps its
// pinPair_t default.
pinPair_t pairOf(std::initializer_list<double> base, std::initializer_list<double> photo)
{
    pinPair_t p;
    int k = 0;
    for (double v : base)
        p.basePins[k++] = v;
    k = 0;
    for (double v : photo)
        p.photoPins[k++] = v;
    return p;
}

// Compares all eight coefficients exactly, so both sides must be computed the same way from the
// same float inputs.
bool sameTransform(const alignTransform_t& a, const alignTransform_t& b)
{
    return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.e == b.e && a.f == b.f && a.g == b.g
           && a.h == b.h;
}

} // namespace

// Counts every allocation in the executable. A request for 0 bytes gets 1 byte so the pointer is
// non-null, and a failed malloc throws std::bad_alloc.
void* operator new(std::size_t n)
{
    ++allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Both delete forms release with std::free to pair with the malloc above.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

TEST(ManualPins, DefaultPinsAndScores)
{
    pinPair_t pair;
    pair.pinsSet = true;
    // Stains the pair so the test sees pinsSet cleared and every pin overwritten.
    pair.photoPins[3] = 99;
    manualDefaultPins(&pair, 4000, 3000);
    // The pins are (x, y) pairs at one eighth and seven eighths of each side: 4000 / 8 = 500, 3000
    // / 8 = 375, 3500 and 2625.
    const double want[8] = { 500, 375, 500, 2625, 3500, 375, 3500, 2625 };
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(pair.basePins[k], want[k]) << k;
        EXPECT_EQ(pair.photoPins[k], want[k]) << k;
    }
    EXPECT_FALSE(pair.pinsSet);
    // For 1001 the far pin is 875, seven eighths truncated, not 1001 - 125 = 876.
    manualDefaultPins(&pair, 1001, 1001);
    EXPECT_EQ(pair.basePins[0], 125);
    EXPECT_EQ(pair.basePins[4], 875);

    struct case_t {
        const char* name;
        int type;
        double pins[8];
        int score;
    };
    // The degenerate layouts score 0 under type 3, and types 0 and 1 score 0 even for the corner
    // layout.
    const case_t cases[] = {
        { "default pins", 3, { 500, 375, 500, 2625, 3500, 375, 3500, 2625 }, 75 },
        { "corners", 3, { 0, 0, 0, 2999, 3999, 0, 3999, 2999 }, 99 },
        { "inner rectangle", 3, { 1000, 1000, 1000, 2000, 3000, 1000, 3000, 2000 }, 44 },
        { "three in line", 3, { 500, 500, 1500, 1500, 2500, 2500, 3500, 500 }, 0 },
        { "axis-aligned diamond", 3, { 2000, 500, 3500, 1500, 2000, 2500, 500, 1500 }, 0 },
        { "all on one spot", 3, { 7, 7, 7, 7, 7, 7, 7, 7 }, 0 },
        { "shift", 0, { 0, 0, 0, 2999, 3999, 0, 3999, 2999 }, 0 },
        { "shift and rotation", 1, { 0, 0, 0, 2999, 3999, 0, 3999, 2999 }, 0 },
    };
    for (const case_t& c : cases)
        EXPECT_EQ(manualPinScore(c.type, c.pins, 4000, 3000), c.score) << c.name;

    // The default pins meet where their diagonals cross; the first two
    // pairings (two vertical, two horizontal lines) are skipped.
    double centre[2] = { -1, -1 };
    ASSERT_TRUE(manualPinsIntersection(want, centre));
    EXPECT_DOUBLE_EQ(centre[0], 2000);
    EXPECT_DOUBLE_EQ(centre[1], 1500);

    // A pair scores its weaker set.
    const pinPair_t mixed = pairOf({ 0, 0, 0, 2999, 3999, 0, 3999, 2999 },
                                   { 1000, 1000, 1000, 2000, 3000, 1000, 3000, 2000 });
    // The base set alone would score 99 and the photo set 44; the pair takes the lower one.
    EXPECT_EQ(manualPairScore(3, mixed, 4000, 3000), 44);

    EXPECT_EQ(manualTransformType(0), 0);
    EXPECT_EQ(manualTransformType(1), 1);
    EXPECT_EQ(manualTransformType(2), 3);
    // Rows outside 0..2 fall back to row 2, as do 3, -5 and 17.
    for (const auto& m : { std::pair<int, int>{ 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 2 }, { -5, 2 }, { 17, 2 } })
        EXPECT_EQ(manualMethodRow(m.first), m.second) << m.first;
}

TEST(ManualPins, GammaTables)
{
    std::vector<int> table(manualGammaTableSize, -7);
    const long before = allocations.load();
    // A gamma of 1 with no gains must fill the table without allocating.
    manualGammaTable(table.data(), 1.0, nullptr);
    EXPECT_EQ(allocations.load(), before);
    int lower = 0;
    int first = -1;
    // With a gamma of 1 each entry is i or i - 1; exactly 88 entries come out one low, the first
    // at index 33.
    for (int i = 0; i < manualGammaTableSize; ++i) {
        if (table[size_t(i)] == i - 1) {
            ++lower;
            if (first < 0)
                first = i;
        } else {
            ASSERT_EQ(table[size_t(i)], i) << i;
        }
    }
    EXPECT_EQ(lower, 88);
    EXPECT_EQ(first, 33);

    // Gains: whatever reaches 1 is white; the rest follows the gain and the gamma.
    std::vector<double> gains(manualGainTableSize);
    // One gain per block of 16 entries, rising by 1 / 1024 per block from 1.
    for (int b = 0; b < manualGainTableSize; ++b)
        gains[size_t(b)] = 1.0 + b / 1024.0;
    manualGammaTable(table.data(), 2.0, gains.data());
    for (int i = 0; i < manualGammaTableSize; ++i) {
        const double x = i * (1.0 / 65535.0) * gains[size_t(i / 16)];
        if (x >= 1.0)
            ASSERT_EQ(table[size_t(i)], 65535) << i;
        else
            ASSERT_EQ(table[size_t(i)], int(std::pow(x, 0.5) * 65535.0)) << i;
    }
    // Gamma above 1 darkens, below 1 brightens; the ends stay.
    manualGammaTable(table.data(), 0.5, nullptr);
    EXPECT_EQ(table[0], 0);
    // A gamma of 0.5 applies the exponent 2.
    EXPECT_EQ(table[32768], int(std::pow(32768 / 65535.0, 2.0) * 65535.0));
    EXPECT_EQ(table[65535], 65535);
}

TEST_F(AlignFixture, ComputeTransformsForThePreview)
{
    // Three photos in a 400 x 300 project; photo 1 is the base.
    processingProject* p = makeProject();
    p->width = 400;
    p->height = 300;
    for (int i = 0; i < 3; ++i)
        p->photos.append(imageInfo_t());
    // Photo 0 shifted by (12, -7), photo 2 rotated a little; base is photo 1.
    pinPair_t a = pairOf({ 50, 40, 60, 250, 350, 30, 340, 260 }, { 62, 33, 72, 243, 362, 23, 352, 253 });
    pinPair_t b = pairOf({ 50, 40, 60, 250, 350, 30, 340, 260 }, { 55, 36, 57, 247, 352, 35, 338, 264 });
    // rows pairs pair a with photo 0 and pair b with photo 2.
    const QList<pinPair_t*> pairs{ &a, &b };
    const QList<int> rows{ 0, 2 };
    for (const int type : { 0, 1, 3 }) {
        for (const bool crop : { false, true }) {
            SCOPED_TRACE(QString("type %1 crop %2").arg(type).arg(crop).toStdString());
            manualTransforms_t t;
            manualComputeTransforms(p, 1, type, crop, pairs, rows, 1, &t);
            for (int k = 0; k < manualLevelCount; ++k) {
                // Level k scales the pins by 1 / 2^k, so level 1 works at half size.
                const double s = 1.0 / double(1 << k);
                float bp[8], pp[8];
                for (int j = 0; j < 8; ++j) {
                    bp[j] = float(b.basePins[j] * s);
                    pp[j] = float(b.photoPins[j] * s);
                }
                alignTransform_t want;
                // The transform maps photo pins onto base pins.
                calcTransform(type, pp, bp, &want);
                EXPECT_TRUE(sameTransform(t.levels[k], want)) << "level " << k;
            }
            if (!crop) {
                // Without crop the box is the full frame with inclusive bounds, 0..399 by 0..299.
                EXPECT_EQ(t.cropBox[0], 0);
                EXPECT_EQ(t.cropBox[1], 0);
                EXPECT_EQ(t.cropBox[2], 399);
                EXPECT_EQ(t.cropBox[3], 299);
            } else {
                // Slots 0 and 2 get the level-0 transforms from the two pairs; slot 1, the base,
                // keeps the default.
                alignTransform_t table[alignMaxPhotos];
                manualLevelTransform(type, a, 0, &table[0]);
                manualLevelTransform(type, b, 0, &table[2]);
                int box[4];
                calcAutoCropRect(p, 1, type, table, &box[0], &box[1], &box[2], &box[3]);
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(t.cropBox[k], box[k]) << k;
                // The shift of photo 0 cuts 12 columns on the right, 7 rows on top.
                if (type == 0) {
                    EXPECT_EQ(box[1], 7);
                    EXPECT_EQ(box[2], 399 - 12);
                }
            }
        }
    }
}

TEST_F(AlignFixture, TransformsForTheApplyAndPinsAfterIt)
{
    processingProject* p = makeProject();
    alignmentWorker w(p);
    w.setParams(1, -1, {}, 3, true);
    // Stains slot 1 so its reset to identity can be seen.
    w.transforms[1].c = 99;
    const float base[8] = { 10, 10, 10, 90, 90, 10, 90, 90 };
    const float photo[8] = { 13, 8, 13, 88, 93, 8, 93, 88 };
    log.clear();
    setTransformFromPins(&w, 2, base, photo);
    // Null pins give the identity: a and e are 1, everything else 0.
    setTransformFromPins(&w, 1, nullptr, nullptr);
    alignTransform_t want;
    calcTransform(3, photo, base, &want);
    EXPECT_TRUE(sameTransform(w.transforms[2], want));
    EXPECT_TRUE(sameTransform(w.transforms[1], alignTransform_t()));
    // Each call logs "AI" with its index, eight ai lines and a blank line, in call order.
    QStringList expected{ "AI 2\n" };
    const double v[8] = { want.a, want.b, want.c, want.d, want.e, want.f, want.g, want.h };
    for (int k = 0; k < 8; ++k)
        expected << QString::asprintf("ai[%d]=%lf\n", k, v[k]);
    expected << "\n" << "AI 1\n";
    for (int k = 0; k < 8; ++k)
        expected << QString::asprintf("ai[%d]=%lf\n", k, k == 0 || k == 4 ? 1.0 : 0.0);
    expected << "\n";
    EXPECT_EQ(log, expected);

    pinPair_t a = pairOf({ 20, 30, 20, 80, 90, 30, 90, 80 }, { 25, 31, 24, 79, 95, 33, 93, 84 });
    a.pinsSet = true;
    pinPair_t b = pairOf({ 20, 30, 20, 80, 90, 30, 90, 80 }, { 21, 30, 20, 81, 90, 31, 90, 80 });
    manualPinsAfterApply({ &a, &b }, 5, 7);
    // Every pin becomes its base pin minus (5, 7), photo pins included: (20, 30) becomes (15, 23).
    const double moved[8] = { 15, 23, 15, 73, 85, 23, 85, 73 };
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(a.basePins[k], moved[k]);
        EXPECT_EQ(a.photoPins[k], moved[k]);
        EXPECT_EQ(b.photoPins[k], moved[k]);
    }
    // pinsSet is left as it was: a stays set and b stays unset.
    EXPECT_TRUE(a.pinsSet);
    EXPECT_FALSE(b.pinsSet);
}
