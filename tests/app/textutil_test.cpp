/*
 * Exercises the app's text and file helpers. Knee point lists are heap objects held in a
 * kneeList_t so they are freed through freeKneePoints. The knee point tests cover the four hue
 * defaults, their 'x y sigma' text joined by ';', parsing that falls back to the defaults and caps
 * at 32 points, and a print, parse, print round trip. Further tests trace exposure time text,
 * photo list entries under a switched desktop locale, the percent tolerance check, Gaussian
 * histogram smoothing by its exact weights, and ICC profiles saved and loaded through LittleCMS,
 * including refused input.
 */
#include <gtest/gtest.h>

#include "app/kneepoints.h"
#include "app/textutil.h"
#include "common/desktop_locale.h"
#include "common/test_util.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Owns the knee points a test fills, so the list is freed when the scope ends, even after a failed
// ASSERT leaves the test early.
struct kneeList_t {
    QList<selKneePoints_t*> list;
    ~kneeList_t() { freeKneePoints(list); }
};

// Checks the four default hue knee points from index from on: x at 160, 180, 300 and 330 degrees
// as a fraction of 360, y 0 and sigma 1.
void expectDefaults(const QList<selKneePoints_t*>& l, int from)
{
    const double xs[4] = {160.0 / 360.0, 180.0 / 360.0, 300.0 / 360.0, 330.0 / 360.0};
    // A failing ASSERT here returns only from this helper, not from the calling test.
    ASSERT_GE(l.size(), from + 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l[from + i]->x, xs[i]);
        EXPECT_EQ(l[from + i]->y, 0.0);
        EXPECT_EQ(l[from + i]->sigma, 1.0);
    }
}

} // namespace

TEST(KneePoints, DefaultsAndTheirText)
{
    kneeList_t k;
    defaultHueKneePoints(k.list);
    ASSERT_EQ(k.list.size(), 4);
    EXPECT_EQ(k.list[0]->x, 0.4444444444444444);
    EXPECT_EQ(k.list[2]->x, 0.8333333333333334);
    EXPECT_EQ(k.list[3]->x, 0.9166666666666666);
    // Numbers print with six significant digits, so 160/360 appears as 0.444444; an empty list
    // gives an empty string.
    EXPECT_EQ(kneePointsToString(k.list), "0.444444 0 1;0.5 0 1;0.833333 0 1;0.916667 0 1");
    EXPECT_EQ(kneePointsToString({}), "");
}

TEST(KneePoints, ParseGoodBadAndEmpty)
{
    {
        kneeList_t k;
        k.list = kneePointsFromString("0.25 0.75 0.5;0.125 1 2");
        ASSERT_EQ(k.list.size(), 2);
        EXPECT_EQ(k.list[0]->x, 0.25);
        EXPECT_EQ(k.list[0]->y, 0.75);
        EXPECT_EQ(k.list[0]->sigma, 0.5);
        EXPECT_EQ(k.list[1]->sigma, 2.0);
    }
    {
        kneeList_t k;
        // The second part has two numbers instead of three, so the text counts as bad: the one
        // point read before it stays and the four defaults follow it, giving 5.
        k.list = kneePointsFromString("0.25 0.75 0.5;0.1 0.2");
        ASSERT_EQ(k.list.size(), 5);
        EXPECT_EQ(k.list[0]->x, 0.25);
        expectDefaults(k.list, 1);
    }
    for (const char* text : {"0.25  0.75 0.5", "", "garbage"}) {
        SCOPED_TRACE(text);
        kneeList_t k;
        k.list = kneePointsFromString(text);
        // "garbage" is one piece of one part: the defaults as well.
        ASSERT_EQ(k.list.size(), 4);
        expectDefaults(k.list, 0);
    }
    {
        // Parts that are no numbers read as 0.
        kneeList_t k;
        // Three pieces are enough for a point even when they are not numbers, so this still yields
        // one point with y 0.5.
        k.list = kneePointsFromString("a 0.5 b");
        ASSERT_EQ(k.list.size(), 1);
        EXPECT_EQ(k.list[0]->x, 0.0);
        EXPECT_EQ(k.list[0]->y, 0.5);
    }
}

TEST(KneePoints, RoundTripAndCap)
{
    kneeList_t k;
    defaultHueKneePoints(k.list);
    const QString text = kneePointsToString(k.list);
    kneeList_t back;
    back.list = kneePointsFromString(text);
    // The text matches after the round trip although six-digit printing means the parsed x values
    // differ slightly from the originals.
    EXPECT_EQ(kneePointsToString(back.list), text);

    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QString("%1 0.5 1").arg(i / 40.0);
    kneeList_t capped;
    capped.list = kneePointsFromString(many.join(';'));
    // Only the first 32 points are kept, so the last is i = 31, with x 31/40 = 0.775.
    ASSERT_EQ(capped.list.size(), 32);
    EXPECT_EQ(capped.list[31]->x, 31 / 40.0);
}

TEST(ExposureTime, Texts)
{
    struct case_t {
        int num, den;
        double seconds;
        const char* text;
    };
    // In these cases 1/n is shown only for a fraction that reduces to numerator one, lies below
    // one second and agrees with seconds: 10/2500 becomes 1/250, while 1/250 against 0.01 s and
    // 1/1000 against 0.0011 s fall back to seconds. Below one second, seconds print with two
    // significant digits (0.67, 0.0040, 0.00020); from one second up they print with one decimal.
    const case_t cases[] = {
        {1, 250, 0.004, "1/250 s"},     {10, 2500, 0.004, "1/250 s"},  {2, 3, 0.6667, "0.67 s"},
        {30, 1, 30.0, "30.0 s"},        {1, 8000, 0.000125, "1/8000 s"}, {0, 0, 0.0002, "0.00020 s"},
        {1, 250, 0.01, "0.010 s"},      {1, 60, 0.0166667, "1/60 s"},  {1, 1000, 0.0011, "0.0011 s"},
        {1, 1, 1.0, "1.0 s"},           {-1, 250, 0.004, "0.0040 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exposureTimeText(c.num, c.den, c.seconds), c.text) << c.num << "/" << c.den;
}

// A photo list's entry: the name without "-bvpx", the EV with two decimals
// in the desktop's number format.
TEST(PhotoListEntry, NameAndEv)
{
    // The C locale gives '.' as the decimal separator; the French scope below nests and switches
    // it to ','.
    scopedDesktopLocale desktop(QLocale::c());
    EXPECT_EQ(photoListEntryText("/photos/a.jpg", -2.0), "a.jpg [EV -2.00]");
    EXPECT_EQ(photoListEntryText("/session/x.jpg-bvpx", 0.0), "x.jpg [EV 0.00]");
    EXPECT_EQ(photoListEntryText("/p/b.tif", 1.333), "b.tif [EV 1.33]");
    scopedDesktopLocale french(QLocale(QLocale::French, QLocale::France));
    EXPECT_EQ(photoListEntryText("/p/b.tif", 1.5), "b.tif [EV 1,50]");
}

TEST(IsWithinPercent, Cases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(isWithinPercent(100, 104, 5));
    EXPECT_TRUE(isWithinPercent(104, 100, 5));
    EXPECT_FALSE(isWithinPercent(100, 106, 5));
    // The limit is inclusive: values exactly 5 percent apart still pass.
    EXPECT_TRUE(isWithinPercent(100, 105, 5));
    EXPECT_TRUE(isWithinPercent(0, 0, 0));
    EXPECT_FALSE(isWithinPercent(0, 1, 5));
    // A NaN in any argument counts as within the limit.
    EXPECT_TRUE(isWithinPercent(nan, 1, 5));
    EXPECT_TRUE(isWithinPercent(1, nan, 5));
    EXPECT_TRUE(isWithinPercent(1, 100, nan));
}

TEST(SmoothenHistogram, ConstantSpikeAndSmallRadius)
{
    // A flat histogram stays flat only if each bin's weights are normalised to sum to one.
    std::vector<double> flat(4096, 3.5);
    smoothenHistogram(flat.data(), int(flat.size()), 32);
    for (size_t i = 0; i < flat.size(); ++i)
        ASSERT_NEAR(flat[i], 3.5, 1e-12) << i;

    std::vector<double> spike(4096, 0.0);
    spike[2048] = 1.0;
    smoothenHistogram(spike.data(), 4096, 32);
    // Gaussian weights exp(-k²/(2·16²)) for k in -32..32, that is sigma is half the radius, and
    // 2·16² = 512.
    double weights = 0.0;
    for (int k = -32; k <= 32; ++k)
        weights += std::exp(-double(k * k) / 512.0);
    // The spike is spread by weight over weight sum, so the centre keeps 1/sum.
    EXPECT_NEAR(spike[2048], 1.0 / weights, 1e-15);
    // Offset 16 is one sigma, so its ratio to the centre is exp(-0.5).
    EXPECT_NEAR(spike[2048 + 16] / spike[2048], std::exp(-256.0 / 512.0), 1e-12);
    // The kernel ends at the radius: offset 32 gets a small positive share and offset 33 nothing.
    EXPECT_EQ(spike[2048 + 33], 0.0);
    EXPECT_GT(spike[2048 + 32], 0.0);

    // Near the start only the inside part of the kernel counts.
    std::vector<double> edge(100, 0.0);
    edge[0] = 1.0;
    smoothenHistogram(edge.data(), 100, 4);
    double inside = 0.0;
    for (int k = 0; k <= 4; ++k)
        inside += std::exp(-double(k * k) / 8.0);
    // With radius 4, bin 0 keeps 1/(1 + e^-1/8 + e^-4/8 + e^-9/8 + e^-16/8), as only offsets 0..4
    // lie inside.
    EXPECT_NEAR(edge[0], 1.0 / inside, 1e-15);

    // A radius of 1 or less leaves the data untouched.
    for (int r : {1, 0, -3}) {
        std::vector<double> h = {0, 1, 0, 5};
        smoothenHistogram(h.data(), 4, r);
        EXPECT_EQ(h, (std::vector<double>{0, 1, 0, 5})) << r;
    }
    // A radius far beyond the length still averages everything.
    std::vector<double> tiny = {2, 2, 2};
    smoothenHistogram(tiny.data(), 3, 1000000);
    for (double v : tiny)
        EXPECT_NEAR(v, 2.0, 1e-12);
}

TEST(IccProfileFile, SaveLoadAndRefusals)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("srgb.icc");

    // The expected bytes come from LittleCMS's own cmsSaveProfileToMem: the first call, with a
    // null buffer, only reports the size.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(srgb);
    ASSERT_TRUE(saveIccProfileToFile(srgb, path));
    cmsUInt32Number size = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &size));
    QByteArray expected(int(size), 0);
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, expected.data(), &size));
    cmsCloseProfile(srgb);
    EXPECT_EQ(testutil::readFile(path), expected);
    // No temporary file is left beside the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList("srgb.icc"));

    // Loading the written file and saving it again gives the same bytes.
    cmsHPROFILE back = loadIccProfileFromFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(cmsGetColorSpace(back), cmsSigRgbData);
    const QString again = dir.filePath("again.icc");
    EXPECT_TRUE(saveIccProfileToFile(back, again));
    cmsCloseProfile(back);
    EXPECT_EQ(testutil::readFile(again), expected);

    // A null profile is refused before any file is created.
    EXPECT_FALSE(saveIccProfileToFile(nullptr, dir.filePath("null.icc")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("null.icc")));
    cmsHPROFILE other = cmsCreate_sRGBProfile();
    // A target in a folder that does not exist makes the save fail.
    EXPECT_FALSE(saveIccProfileToFile(other, dir.filePath("no/such/folder/x.icc")));
    cmsCloseProfile(other);

    ASSERT_TRUE(testutil::writeFile(dir.filePath("empty.icc"), QByteArray()));
    // Empty, non-profile and missing files all load as null.
    EXPECT_EQ(loadIccProfileFromFile(dir.filePath("empty.icc")), nullptr);
    ASSERT_TRUE(testutil::writeFile(dir.filePath("junk.icc"), QByteArray(500, 'x')));
    EXPECT_EQ(loadIccProfileFromFile(dir.filePath("junk.icc")), nullptr);
    EXPECT_EQ(loadIccProfileFromFile(dir.filePath("missing.icc")), nullptr);

    // Larger than any profile we accept: refused before reading.
    QFile big(dir.filePath("big.icc"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // resize extends the file to one byte over the limit without the test writing any data.
    ASSERT_TRUE(big.resize(maxIccProfileFileSize + 1));
    big.close();
    EXPECT_EQ(loadIccProfileFromFile(big.fileName()), nullptr);
}
