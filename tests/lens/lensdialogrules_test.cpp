// Rules of the lens-correction dialog that need no widgets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lens/lensdialogrules.h"

// Each row is a screen size at scale 1.0 with the expected tab flag, dialog minimum and preview
// minimum. Every row that expects tabs, and the tall 1000×1200 screen, expects the whole screen as
// its minimum, while 1920×1080 expects 1632×972. The first four rows expect a 500×420 preview and
// the last three 450×380.
TEST(LensDialogRules, SizesForScreens)
{
    struct row_t {
        int w, h;
        bool tabs;
        QSize minimum, preview;
    };
    const row_t rows[] = {
        {1920, 1080, false, {1632, 972}, {500, 420}},
        {1920, 1200, false, {1632, 1080}, {500, 420}},
        {1600, 1000, false, {1360, 950}, {500, 420}},
        {1280, 800, true, {1280, 800}, {500, 420}},
        {1366, 768, true, {1366, 768}, {450, 380}},
        {1000, 700, true, {1000, 700}, {450, 380}},
        {1000, 1200, false, {1000, 1200}, {450, 380}},
    };
    // The screen size is streamed into each failure message so that a failing row can be told
    // apart from the others.
    for (const row_t& r : rows) {
        const lensDialogSizes_t s = lensDialogSizes(r.w, r.h, 1.0);
        EXPECT_EQ(s.tabs, r.tabs) << r.w << "x" << r.h;
        EXPECT_EQ(s.minimum, r.minimum) << r.w << "x" << r.h;
        EXPECT_EQ(s.previewMinimum, r.preview) << r.w << "x" << r.h;
    }
    // The screen thresholds are pixels; the tab rule and the header follow the scale.
    EXPECT_FALSE(lensDialogSizes(1920, 1080, 1.0).tabs);
    EXPECT_TRUE(lensDialogSizes(1920, 1080, 1.2).tabs);
    EXPECT_TRUE(lensDialogSizes(1920, 1080, 1.0).wideHeader);
    EXPECT_FALSE(lensDialogSizes(1920, 1080, 1.3).wideHeader);
    // 600×504 is the 500×420 preview minimum of the 1280×800 row multiplied by the scale 1.2.
    EXPECT_EQ(lensDialogSizes(1280, 800, 1.2).previewMinimum, QSize(600, 504));
}

TEST(LensDialogRules, CorrectionKindTable)
{
    struct row_t {
        bool d, t, v;
        int code;
    };
    // Each of the eight combinations of the three flags appears once and gets its own code from 0
    // to 7. None set gives 0 and all set gives 1.
    const row_t rows[] = {{true, true, true, 1},   {true, true, false, 5},  {true, false, true, 7},
                          {false, true, true, 6},  {true, false, false, 3}, {false, true, false, 2},
                          {false, false, true, 4}, {false, false, false, 0}};
    for (const row_t& r : rows)
        EXPECT_EQ(lensCorrectionKindCode(r.d, r.t, r.v), r.code) << r.d << r.t << r.v;
}

TEST(LensDialogRules, SelectorTexts)
{
    // "Nikon" from the maker appears as a word in the model, so only the model is shown. "Sony" is
    // absent from "ILCE-7", so the maker is put in front with a comma and a space.
    EXPECT_EQ(lensSelectorText("Nikon Corporation", "Nikon D800"), "Nikon D800");
    EXPECT_EQ(lensSelectorText("Sony", "ILCE-7"), "Sony, ILCE-7");
    // "GE" is too short to count as a word of the maker.
    EXPECT_EQ(lensSelectorText("GE", "GE E1"), "GE, GE E1");
    EXPECT_EQ(lensSelectorText("Canon", "Canon EOS 5D Mark III"), "Canon EOS 5D Mark III");
    // Case-sensitive, and double spaces leave empty words that never count.
    EXPECT_FALSE(modelContainsMaker("canon eos", "Canon"));
    // One word of the maker is enough: "Pentax" matches although "Ricoh" does not.
    EXPECT_TRUE(modelContainsMaker("Pentax K-1", "Ricoh  Pentax"));
}

TEST(LensDialogRules, SearchHistory)
{
    // Every case starts from the same three-item history, newest first, and checks only the
    // returned list.
    const QStringList start = {"canon", "sigma", "tamron"};
    // The first item again: nothing changes.
    EXPECT_EQ(lensSearchHistory(start, "canon"), start);
    // A new text goes first.
    EXPECT_EQ(lensSearchHistory(start, "nikkor"), QStringList({"nikkor", "canon", "sigma", "tamron"}));
    // An older item moves to the top.
    EXPECT_EQ(lensSearchHistory(start, "sigma"), QStringList({"sigma", "canon", "tamron"}));
    // A variant in other letter case goes on top and the old item stays.
    EXPECT_EQ(lensSearchHistory(start, "Sigma"), QStringList({"Sigma", "canon", "sigma", "tamron"}));
    // An empty text differing from the first item is recorded like any other.
    EXPECT_EQ(lensSearchHistory(start, ""), QStringList({"", "canon", "sigma", "tamron"}));
    // With no history at all, an empty text leaves the list empty instead of being recorded.
    EXPECT_EQ(lensSearchHistory({}, ""), QStringList());
    // At most 30: the oldest fall off.
    QStringList full;
    // Fills the history to its limit with s0 to s29, s0 being the newest.
    for (int i = 0; i < 30; ++i)
        full << QString("s%1").arg(i);
    const QStringList after = lensSearchHistory(full, "new");
    EXPECT_EQ(after.size(), 30);
    EXPECT_EQ(after.first(), "new");
    // Adding "new" pushes s29 off the end, so s28 becomes the last entry and the size stays at 30.
    EXPECT_EQ(after.last(), "s28");
}

TEST(LensDialogRules, PtlensLimitAndNeutralCoefficients)
{
    // Each case matches the largest magnitude among the three coefficients rounded up to the next
    // tenth: 0.27 and -0.27 give 0.3, 0.2 stays 0.2, and 1.05 gives 1.1.
    EXPECT_DOUBLE_EQ(ptlensSliderLimit(0.27, 0.0, 0.0), 0.3);
    EXPECT_DOUBLE_EQ(ptlensSliderLimit(0.0, -0.27, 0.0), 0.3);
    EXPECT_DOUBLE_EQ(ptlensSliderLimit(0.2, -0.2, 0.1), 0.2);
    EXPECT_DOUBLE_EQ(ptlensSliderLimit(0.01, 0.0, 1.05), 1.1);

    // Every coefficient gets a non-neutral value, and flags, models, crop ratio and aspect ratio
    // are set too, so the checks can show that the reset touches only the coefficients.
    lensCalibData_t c;
    c.lens.enabled = true;
    c.lens.model = 2;
    c.lens.aspectRatio = 1.333;
    c.tca.enabled = true;
    c.tca.model = 1;
    c.vignetting.enabled = true;
    c.vignetting.model = 0;
    c.cropRatio = 1.6;
    c.tca.linear = {24, 1.001, 0.999};
    c.tca.poly3 = {24, 0.001, 1.002, -0.001, 0.998, 0.0005, -0.0005};
    c.lens.ptlens = {24, 0.01, -0.02, 0.03};
    c.lens.poly3 = {24, 0.04};
    c.lens.poly5 = {24, 0.05, 0.06};
    c.vignetting.pa = {24, 8, 1000, -0.3, 0.1, -0.05};
    neutralLensCoefficients(&c);
    // Neutral means 1 for the TCA multipliers and 0 for every other checked term.
    EXPECT_EQ(c.tca.linear.kr, 1.0);
    EXPECT_EQ(c.tca.linear.kb, 1.0);
    EXPECT_EQ(c.tca.poly3.vr, 1.0);
    EXPECT_EQ(c.tca.poly3.vb, 1.0);
    for (double v : {c.tca.poly3.br, c.tca.poly3.bb, c.tca.poly3.cr, c.tca.poly3.cb, c.lens.ptlens.a, c.lens.ptlens.b,
                     c.lens.ptlens.c, c.lens.poly3.k1, c.lens.poly5.k1, c.lens.poly5.k2, c.vignetting.pa.k1,
                     c.vignetting.pa.k2, c.vignetting.pa.k3})
        EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(c.lens.enabled && c.tca.enabled && c.vignetting.enabled);
    EXPECT_EQ(c.lens.model, 2);
    EXPECT_EQ(c.tca.model, 1);
    EXPECT_EQ(c.cropRatio, 1.6);
    EXPECT_EQ(c.lens.aspectRatio, 1.333);
}

TEST(LensDialogRules, DefringeHueTable)
{
    // The default knees sit at 160, 180, 300 and 330 degrees, stored as fractions of a full turn,
    // each with y 0 and sigma 1.
    const QList<selKneePoints_t> points = defaultDefringeKneePoints();
    ASSERT_EQ(points.size(), 4);
    const double degrees[4] = {160, 180, 300, 330};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(points[i].x, degrees[i] / 360.0);
        EXPECT_EQ(points[i].y, 0.0);
        EXPECT_EQ(points[i].sigma, 1.0);
    }
    // At 100 steps per degree the table needs 36000 entries for 360 degrees. The -7 fill lies
    // outside [0, 1], so any entry left unwritten fails the range check below.
    std::vector<double> table(36000, -7.0);
    fillDefringeHueTable(table.data(), 100, points);
    // Full removal at the knee points, none far from them, every entry set.
    EXPECT_NEAR(table[16000], 1.0, 1e-6);
    EXPECT_NEAR(table[30000], 1.0, 1e-6);
    EXPECT_NEAR(table[6000], 0.0, 1e-3);
    for (double v : table)
        EXPECT_TRUE(v >= -1e-9 && v <= 1.0 + 1e-9);
}

TEST(LensDialogRules, CommonCrop)
{
    // Three per-photo rectangles as parallel arrays. The common one takes the largest left and top
    // (9, 4) and the smallest right and bottom (90, 59).
    const int l[3] = {5, 9, 0}, t[3] = {3, 0, 4}, r[3] = {90, 95, 99}, b[3] = {60, 66, 59};
    int L, T, R, B;
    lensCommonCropRect(l, t, r, b, 3, 100, 70, &L, &T, &R, &B);
    EXPECT_EQ(QRect(QPoint(L, T), QPoint(R, B)), QRect(QPoint(9, 4), QPoint(90, 59)));
    // With a count of zero the result is the whole 100×70 frame with inclusive edges, from (0, 0)
    // to (99, 69).
    lensCommonCropRect(l, t, r, b, 0, 100, 70, &L, &T, &R, &B);
    EXPECT_EQ(QRect(QPoint(L, T), QPoint(R, B)), QRect(QPoint(0, 0), QPoint(99, 69)));
}
