/*
 * Tests the LibRaw layer under the dispatch. applyRawOptions turns a decoder-style option list,
 * whose last element is always the file path, into libraw_output_params_t plus a Bayer flag and a
 * dark-frame path. loadRAW_LIBRAW decodes generated DNGs with flips, size checks, 8- and 16-bit
 * outputs and logged failures. The tests also cover the flat-field and dark-frame arithmetic of
 * applyCalibrationFrames, and the scaling, flips and histograms of convertProcessedRaw, whose
 * results must not depend on the thread count. librawWarningsText gets a table of its own.
 * Expected parameters are compared with defaultParams, the settings of a freshly constructed
 * LibRaw.
 */
#include <gtest/gtest.h>

#include "app/log.h"
#include "formats/imageloader.h"
#include "formats/raw_libraw.h"
#include "raw_test_util.h"

#include <QTemporaryDir>

#include <libraw/libraw.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace rawtest;

namespace {

// Captures log lines while alive; has() needs an exact match, trailing newline included.
struct LogLines {
    QStringList lines;
    LogLines() { setLogCaptureForTests(&lines); }
    ~LogLines() { setLogCaptureForTests(nullptr); }
    bool has(const QString& line) const { return lines.contains(line); }
};

// Copies the parameters of a new LibRaw so that every table row starts from library defaults; the
// instance is destroyed once the copy is returned.
libraw_output_params_t defaultParams()
{
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    return raw->imgdata.params;
}

// Decodes into the 16-bit out buffer only, with the same width and height for both size pairs and
// scale 1.0; every other output is nullptr.
bool loadPlain(const QStringList& options, int width, int height, std::vector<uint16_t>* out, QString* warnings,
               bool flipH = false, bool flipV = false)
{
    imageLoader loader;
    return loadRAW_LIBRAW(&loader, options, width, height, width, height, 1.0, nullptr, out->data(), warnings,
                          nullptr, nullptr, 0, nullptr, 0, flipH, flipV);
}

} // namespace

TEST(RawLibraw, OptionMappingTable)
{
    using check_t = std::function<void(const libraw_output_params_t&, bool bayer, const QByteArray& dark)>;
    // Each row's options get the path appended, and check then sees the resulting parameters, the
    // Bayer flag and the dark-frame path.
    struct row_t {
        const char* name;
        QStringList options; // the path is appended
        check_t check;
    };
    const row_t rows[] = {
        {"-6 -h -w -W -a -j", {"-6", "-h", "-w", "-W", "-a", "-j"},
         [](const libraw_output_params_t& p, bool bayer, const QByteArray&) {
             // -6 gives 16-bit output, -h half size, -w camera white balance, -W no automatic
             // brightening, -a automatic white balance, and -j turns Fuji rotation off; none of
             // them selects Bayer mode.
             EXPECT_EQ(p.output_bps, 16);
             EXPECT_EQ(p.half_size, 1);
             EXPECT_EQ(p.use_camera_wb, 1);
             EXPECT_EQ(p.no_auto_bright, 1);
             EXPECT_EQ(p.use_auto_wb, 1);
             EXPECT_EQ(p.use_fuji_rotate, 0);
             EXPECT_FALSE(bayer);
         }},
        {"-n with a fraction reads 0", {"-n", "12.5"},
         [](const libraw_output_params_t& p, bool, const QByteArray&) { EXPECT_EQ(p.threshold, 0.0f); }},
        {"-n integer", {"-n", "100"},
         [](const libraw_output_params_t& p, bool, const QByteArray&) { EXPECT_EQ(p.threshold, 100.0f); }},
        {"-A grey box", {"-A", "10", "20", "30", "40"},
         [](const libraw_output_params_t& p, bool, const QByteArray&) {
             // The four numbers after -A fill greybox in order and also turn automatic white
             // balance on.
             EXPECT_EQ(p.greybox[0], 10u);
             EXPECT_EQ(p.greybox[1], 20u);
             EXPECT_EQ(p.greybox[2], 30u);
             EXPECT_EQ(p.greybox[3], 40u);
             EXPECT_EQ(p.use_auto_wb, 1);
         }},
        {"-r multipliers", {"-r", "1.5", "1", "2.25", "1"},
         [](const libraw_output_params_t& p, bool, const QByteArray&) {
             // -r takes four multipliers into user_mul.
             EXPECT_FLOAT_EQ(p.user_mul[0], 1.5f);
             EXPECT_FLOAT_EQ(p.user_mul[2], 2.25f);
             EXPECT_FLOAT_EQ(p.user_mul[3], 1.0f);
         }},
        {"-g power and toe", {"-g", "2.4", "12.9"},
         [](const libraw_output_params_t& p, bool, const QByteArray&) {
             // -g stores the reciprocal of its first value, 1 / 2.4, and the second value as
             // given.
             EXPECT_DOUBLE_EQ(p.gamm[0], 1.0 / 2.4);
             EXPECT_DOUBLE_EQ(p.gamm[1], 12.9);
         }},
        {"-t -q -m -o -b -H -s", {"-t", "0", "-q", "3", "-m", "2", "-o", "4", "-b", "1.5", "-H", "2", "-s", "1"},
         [](const libraw_output_params_t& p, bool, const QByteArray&) {
             // -t sets user_flip, -q user_qual, -m med_passes, -o output_color, -b bright, -H
             // highlight and -s shot_select.
             EXPECT_EQ(p.user_flip, 0);
             EXPECT_EQ(p.user_qual, 3);
             EXPECT_EQ(p.med_passes, 2);
             EXPECT_EQ(p.output_color, 4);
             EXPECT_FLOAT_EQ(p.bright, 1.5f);
             EXPECT_EQ(p.highlight, 2);
             EXPECT_EQ(p.shot_select, 1u);
         }},
        {"-c and unknown elements skipped", {"-c", "-zz", "-6"},
         [](const libraw_output_params_t& p, bool, const QByteArray&) { EXPECT_EQ(p.output_bps, 16); }},
        {"-D Bayer mode", {"-D"},
         [](const libraw_output_params_t& p, bool bayer, const QByteArray&) {
             // -D selects Bayer mode and forces linear gamma 1, 1.
             EXPECT_TRUE(bayer);
             EXPECT_DOUBLE_EQ(p.gamm[0], 1.0);
             EXPECT_DOUBLE_EQ(p.gamm[1], 1.0);
         }},
        {"-K dark frame of exact length", {"-K", "/tmp/dark frame.pgm"},
         [](const libraw_output_params_t& p, bool, const QByteArray& dark) {
             // The argument of -K is kept verbatim, space included, and dark_frame points at the
             // same text.
             EXPECT_EQ(dark, QByteArray("/tmp/dark frame.pgm"));
             ASSERT_NE(p.dark_frame, nullptr);
             EXPECT_STREQ(p.dark_frame, "/tmp/dark frame.pgm");
         }},
        {"-K right before the path takes nothing", {"-K"},
         [](const libraw_output_params_t& p, bool, const QByteArray& dark) {
             // -K right before the final element does not take the file path as its argument.
             EXPECT_TRUE(dark.isEmpty());
             EXPECT_EQ(p.dark_frame, nullptr);
         }},
        {"-A short of values reads none past the path", {"-w", "-A", "10", "20"},
         [](const libraw_output_params_t& p, bool, const QByteArray&) {
             // -A with only two numbers before the path is dropped whole, leaving greybox and
             // automatic white balance untouched, while the earlier -w still applies.
             EXPECT_EQ(p.use_camera_wb, 1);
             EXPECT_EQ(p.greybox[0], 0u);
             EXPECT_EQ(p.use_auto_wb, 0);
         }},
        {"-g short of values", {"-g", "2.4"},
         [](const libraw_output_params_t& p, bool, const QByteArray&) {
             // -g with one value before the path leaves gamma at its default.
             const libraw_output_params_t d = defaultParams();
             EXPECT_DOUBLE_EQ(p.gamm[0], d.gamm[0]);
         }},
        {"non-numbers read 0", {"-q", "abc", "-b", "x"},
         [](const libraw_output_params_t& p, bool, const QByteArray&) {
             EXPECT_EQ(p.user_qual, 0);
             EXPECT_FLOAT_EQ(p.bright, 0.0f);
         }},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        libraw_output_params_t params = defaultParams();
        bool bayer = false;
        QByteArray dark;
        // "/photos/-6.nef" is the path; as the last element it is never read as an option.
        applyRawOptions(row.options + QStringList{"/photos/-6.nef"}, &params, &bayer, &dark);
        row.check(params, bayer, dark);
    }
    // The path alone changes nothing, even when it looks like an option.
    libraw_output_params_t params = defaultParams();
    bool bayer = false;
    // A nullptr dark-path output is accepted when no -K is given.
    applyRawOptions({"-D"}, &params, &bayer, nullptr);
    EXPECT_FALSE(bayer);
    const libraw_output_params_t defaults = defaultParams();
    // memcmp compares both gamma values bit for bit with the defaults.
    EXPECT_EQ(memcmp(params.gamm, defaults.gamm, sizeof params.gamm), 0);
}

TEST(RawLibraw, DecodesTheTestDngWithFlipsAndSizeChecks)
{
    QTemporaryDir dir;
    const QString path = writeDng(dir, "plain.dng", DngSpec());
    const QStringList options{"-6", "-w", "-q", "0", path};
    const size_t n = 64 * 48 * 3;
    std::vector<uint16_t> plain(n, 0), flipped(n, 0);
    QString warnings = "kept";
    ASSERT_TRUE(loadPlain(options, 64, 48, &plain, &warnings));
    EXPECT_EQ(warnings, "kept");
    // Counts samples that differ from the same channel one pixel earlier; more than 1000 shows a
    // real image, not a constant fill.
    int distinct = 0;
    for (size_t i = 3; i < n; ++i)
        distinct += plain[i] != plain[i - 3];
    EXPECT_GT(distinct, 1000);

    // Both flips together turn the image by 180 degrees: output (x, y) equals plain (63 - x, 47 -
    // y).
    ASSERT_TRUE(loadPlain(options, 64, 48, &flipped, &warnings, true, true));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(flipped[(size_t(y) * 64 + x) * 3 + k], plain[(size_t(47 - y) * 64 + (63 - x)) * 3 + k]);

    // One column fewer expected than decoded.
    {
        // Expecting 63 columns when 64 are decoded is refused, with a short warning for the caller
        // and a longer log line naming both decoded sizes.
        LogLines log;
        std::vector<uint16_t> out(63 * 48 * 3, 0);
        EXPECT_FALSE(loadPlain(options, 63, 48, &out, &warnings));
        EXPECT_EQ(warnings, "Wrong image size (64 x 48) instead of (63 x 48).");
        EXPECT_TRUE(log.has("loadRAW_LIBRAW: Bad image size (64 x 48 / 64 x 48) instead of (63 x 48)\n"));
    }
    // One row more expected: accepted, the extra row untouched.
    {
        // 4242 marks samples the decoder must not touch; only the first 64 x 48 pixels are
        // written, and they match the plain decode.
        std::vector<uint16_t> out(64 * 49 * 3, 4242);
        ASSERT_TRUE(loadPlain(options, 64, 49, &out, &warnings));
        for (size_t i = 64 * 48 * 3; i < out.size(); ++i)
            ASSERT_EQ(out[i], 4242);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    }
    // 8-bit samples into the 16-bit output are shifted, and the 8-bit output
    // of 16-bit samples takes the high byte.
    {
        std::vector<uint16_t> from8(n, 0);
        std::vector<uint8_t> out8(n, 0);
        imageLoader loader;
        // Without -6, LibRaw produces 8-bit samples; in the 16-bit output each one is shifted left
        // by 8, so every low byte is 0.
        ASSERT_TRUE(loadPlain({"-w", "-q", "0", path}, 64, 48, &from8, nullptr));
        for (uint16_t v : from8)
            ASSERT_EQ(v & 0xFF, 0);
        // The same 16-bit decode, written to the 8-bit output, keeps the high byte of each sample.
        ASSERT_TRUE(loadRAW_LIBRAW(&loader, options, 64, 48, 64, 48, 1.0, nullptr, nullptr, nullptr, out8.data(),
                                   nullptr, 0, nullptr, 0, false, false));
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(out8[i], plain[i] >> 8);
    }
}

TEST(RawLibraw, FailuresAreLoggedAndExplained)
{
    QTemporaryDir dir;
    const QString plain = writeDng(dir, "plain.dng", DngSpec());
    // A linear, non-Bayer DNG, which -D mode refuses.
    DngSpec linearSpec;
    linearSpec.linear = true;
    const QString linear = writeDng(dir, "linear.dng", linearSpec);
    const QString missing = dir.filePath("missing.dng");
    std::vector<uint16_t> out(64 * 48 * 3, 0);
    QString warnings;
    {
        LogLines log;
        // -s 1 asks for a second image of a one-image file; the log names both numbers.
        EXPECT_FALSE(loadPlain({"-s", "1", plain}, 64, 48, &out, &warnings));
        EXPECT_TRUE(log.has("loadRAW_LIBRAW: shot_select=1, but raw_count=1\n"));
    }
    {
        LogLines log;
        EXPECT_FALSE(loadPlain({missing}, 64, 48, &out, &warnings));
        EXPECT_EQ(log.lines.filter("loadRAW_LIBRAW: Cannot open file: ").size(), 1);
    }
    {
        LogLines log;
        warnings.clear();
        // -D with a non-Bayer file fails with a log line and a warning worded for calibration
        // frames.
        EXPECT_FALSE(loadPlain({"-D", linear}, 64, 48, &out, &warnings));
        EXPECT_TRUE(log.has("loadRAW_LIBRAW: Only Bayer-pattern RAW files supported, sorry....\n"));
        EXPECT_EQ(warnings, "Unsupported calibration frame raw format.");
    }
    // A truncated file is refused, never decoded from what memory held.
    const QByteArray whole = buildDng(DngSpec());
    testutil::writeFile(dir.filePath("cut.dng"), whole.left(whole.size() / 2));
    EXPECT_FALSE(loadPlain({"-6", dir.filePath("cut.dng")}, 64, 48, &out, &warnings));
}

TEST(RawLibraw, BayerModeCopiesFromTheMargins)
{
    QTemporaryDir dir;
    DngSpec spec;
    // Margins around the 64 x 48 active image: 4 + 64 + 3 = 71 columns and 2 + 48 + 1 = 51 rows in
    // all.
    spec.top = 2;
    spec.left = 4;
    spec.bottom = 1;
    spec.right = 3;
    const QString path = writeDng(dir, "active.dng", spec);
    // Available from the margins on: 71 - 4 = 67 columns, 51 - 2 = 49 rows.
    struct row_t {
        int width, height;
        bool ok;
    };
    // The active size and the largest size that fits from the margin on (67 x 49) pass; 68 x 48
    // and 64 x 50 go past it and fail.
    const row_t rows[] = {{64, 48, true}, {67, 49, true}, {68, 48, false}, {64, 50, false}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
        // -D output has one sample per pixel, not three.
        std::vector<uint16_t> out(size_t(row.width) * row.height, 0);
        QString warnings;
        LogLines log;
        imageLoader loader;
        const bool ok = loadRAW_LIBRAW(&loader, {"-D", path}, row.width, row.height, row.width, row.height, 1.0,
                                       nullptr, out.data(), &warnings, nullptr, nullptr, 0, nullptr, 0, false, false);
        ASSERT_EQ(ok, row.ok);
        if (ok) {
            for (int j = 0; j < row.height; ++j)
                for (int i = 0; i < row.width; ++i)
                    ASSERT_EQ(out[size_t(j) * row.width + i], std::max(int(rawSample(2 + j, 4 + i)) - 512, 0))
                        << j << "," << i;
        } else {
            // The rejection names the available 67 x 49 area, not the 64 x 48 image.
            EXPECT_TRUE(log.has(QString("loadRAW_LIBRAW: Bad image size (67 x 49) instead of (%1 x %2)\n")
                                    .arg(row.width)
                                    .arg(row.height)));
            EXPECT_EQ(warnings,
                      QString("Wrong image size (67 x 49) instead of (%1 x %2).").arg(row.width).arg(row.height));
        }
    }
}

// applyCalibrationFrames works on the calibration area from (top, left). A flat frame is
// normalised per position in the 2 x 2 block: n = (flat - flatBlack) / (max - flatBlack), where
// max is the largest flat value at that position. The signal above black is divided by n when n >
// 0.05, then black is added back and the result is capped at white and truncated. A dark frame
// then subtracts max(dark - darkBlack, 0), flooring at 0.
TEST(RawLibraw, CalibrationPass)
{
    // A 6 x 6 raw area with margins top 2, left 2 (calibration area 4 x 4),
    // black 100, white 1000.
    const int rw = 6, rh = 6, top = 2, left = 2, black = 100, white = 1000, cw = 4, ch = 4;
    // rawArray fills the whole raw with 7 and places a 4 x 4 sample block at (top, left); areaOf
    // reads that block back in row order.
    auto rawArray = [&](std::vector<int> area) {
        std::vector<uint16_t> raw(size_t(rw) * rh, 7);
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c)
                raw[size_t(top + r) * rw + left + c] = uint16_t(area[size_t(r) * cw + c]);
        return raw;
    };
    auto areaOf = [&](const std::vector<uint16_t>& raw) {
        std::vector<int> a;
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c)
                a.push_back(raw[size_t(top + r) * rw + left + c]);
        return a;
    };
    // The samples include values below black (50, 80) and one at white (1000).
    const std::vector<int> samples = {50, 100, 400, 900, 150, 600, 999, 1000, 100, 250, 700, 300, 80, 500, 120, 640};

    struct row_t {
        const char* name;
        std::vector<int> flat; // empty: none
        int flatBlack;
        std::vector<int> dark; // empty: none
        int darkBlack;
        int top, left;
        std::vector<int> expected;
    };
    // Every value equals its position's maximum (800 at (0,0), 900 at (0,1), 700 at (1,0), 600 at
    // (1,1)), so n = 1 and only the floor at black acts: sample 50 becomes 100.
    const std::vector<int> flatAtMax = {800, 900, 800, 900, 700, 600, 700, 600, 800, 900, 800, 900, 700, 600, 700, 600};
    std::vector<int> flatAtMaxExpected = samples;
    for (int& v : flatAtMaxExpected)
        v = std::max(v, black);
    // Half of its position's maximum (after the flat black 0) doubles the signal above black.
    std::vector<int> flatHalf = flatAtMax;
    flatHalf[9] = 450; // position (0,1) of a block: max 900
    std::vector<int> flatHalfExpected = flatAtMaxExpected;
    // n = 450 / 900 = 0.5, so sample 250 becomes 100 + 150 / 0.5 = 400.
    flatHalfExpected[9] = black + 2 * (250 - black);
    // Clamped at the white level.
    flatHalf[5] = 300; // position (1,1): max 600, sample 600
    // n = 300 / 600 = 0.5 turns sample 600 into 100 + 500 / 0.5 = 1100, capped at 1000.
    flatHalfExpected[5] = white;
    // At or below 5 % of the maximum: undivided.
    std::vector<int> flatTiny = flatAtMax;
    // 30 / 600 = 0.05 is not above 0.05, so that sample stays undivided.
    flatTiny[5] = 30;
    // Dark frame: subtract max(dark - darkBlack, 0), never below 0.
    std::vector<int> dark(16, 60);
    dark[0] = 500;  // larger than the sample 50
    dark[1] = 10;   // below the dark black: nothing
    std::vector<int> darkExpected = samples;
    for (size_t i = 0; i < darkExpected.size(); ++i)
        darkExpected[i] = std::max(samples[i] - std::max(dark[i] - 20, 0), 0);

    const row_t rows[] = {
        {"flat equal to its maxima", flatAtMax, 0, {}, 0, top, left, flatAtMaxExpected},
        {"flat at half the maximum", flatHalf, 0, {}, 0, top, left, flatHalfExpected},
        {"flat at 5 % is not divided", flatTiny, 0, {}, 0, top, left, flatAtMaxExpected},
        {"dark only", {}, 0, dark, 20, top, left, darkExpected},
        {"flat then dark", flatAtMax, 0, dark, 20, top, left,
         [&] {
             // The dark frame is applied after the flat, to the flat's result.
             std::vector<int> e = flatAtMaxExpected;
             for (size_t i = 0; i < e.size(); ++i)
                 e[i] = std::max(e[i] - std::max(dark[i] - 20, 0), 0);
             return e;
         }()},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint16_t> raw = rawArray(samples);
        // An empty vector in a row becomes nullptr, which leaves that frame out.
        std::vector<uint16_t> flat(row.flat.begin(), row.flat.end()), darkFrame(row.dark.begin(), row.dark.end());
        applyCalibrationFrames(raw.data(), rw, rh, rw, row.top, row.left, black, white,
                               flat.empty() ? nullptr : flat.data(), row.flatBlack,
                               darkFrame.empty() ? nullptr : darkFrame.data(), row.darkBlack, cw, ch);
        EXPECT_EQ(areaOf(raw), row.expected);
        // Outside the calibration area nothing changes.
        for (int r = 0; r < rh; ++r)
            for (int c = 0; c < rw; ++c)
                if (r < top || c < left) {
                    // Only the margins above and to the left of the area are checked here.
                    EXPECT_EQ(raw[size_t(r) * rw + c], 7);
                }
    }

    // Odd top margin: no flat anywhere, the dark frame still applies
    // (area 5 x 5 from (1, 1); its last row and column end blocks early).
    {
        // Top 1 is odd, so the flat is not applied at all; dark 50 with dark black 0 turns 300
        // into 250 across the 5 x 5 area from (1, 1).
        const int oddTop = 1, oddLeft = 1, ocw = 5, och = 5;
        std::vector<uint16_t> raw(size_t(rw) * rh, 300);
        const std::vector<uint16_t> flat(size_t(ocw) * och, 1);
        std::vector<uint16_t> darkFrame(size_t(ocw) * och, 50);
        applyCalibrationFrames(raw.data(), rw, rh, rw, oddTop, oddLeft, black, white, flat.data(), 0,
                               darkFrame.data(), 0, ocw, och);
        for (int r = 0; r < rh; ++r)
            for (int c = 0; c < rw; ++c)
                EXPECT_EQ(raw[size_t(r) * rw + c], (r >= 1 && c >= 1) ? 250 : 300) << r << "," << c;
    }
    // A position whose flat maximum is at or below the flat black is skipped, logged.
    {
        LogLines log;
        std::vector<uint16_t> raw = rawArray(samples);
        std::vector<uint16_t> flat(flatAtMax.begin(), flatAtMax.end());
        // Position (0,0) of the flat is set to 40, below the flat black of 50, so those samples
        // keep their values while the other positions follow the formula below.
        for (int r = 0; r < ch; r += 2)
            for (int c = 0; c < cw; c += 2)
                flat[size_t(r) * cw + c] = 40; // position (0,0) everywhere
        applyCalibrationFrames(raw.data(), rw, rh, rw, top, left, black, white, flat.data(), 50, nullptr, 0, cw, ch);
        std::vector<int> expected = areaOf(rawArray(samples));
        for (size_t i = 0; i < expected.size(); ++i) {
            const int r = int(i) / cw, c = int(i) % cw;
            if (r % 2 || c % 2) {
                const int f = flatAtMax[i];
                const int max = (r % 2 == 0) ? 900 : (c % 2 ? 600 : 700);
                // The same normalisation as under test, with flat black 50 subtracted from both
                // the flat value and the maximum.
                const double n = double(f - 50) / double(max - 50);
                double v = std::max(samples[i] - black, 0);
                if (n > 0.05)
                    v /= n;
                expected[i] = int(std::trunc(std::min(v + black, double(white))));
            }
        }
        EXPECT_EQ(areaOf(raw), expected);
        // The skip and the summary line are each logged once, not once per sample.
        EXPECT_EQ(log.lines.filter("not above the flat black level").size(), 1);
        EXPECT_EQ(log.lines.filter("raw black level: 100, max_flat: 1000, flat_black: 50, dark_black: 0").size(), 1);
    }
    // An odd calibration size ends blocks early: the frames are never read
    // past their end (the guarded buffers fault on it).
    {
        // An 8 x 8 raw with a 3 x 3 calibration area at (2, 2): the blocks at the area's right and
        // bottom edges are cut short.
        const int bw = 8, bh = 8, fc = 3;
        std::vector<uint16_t> raw(size_t(bw) * bh, 400);
        std::vector<uint16_t> frame(size_t(fc) * fc, 200);
        const QByteArray bytes(reinterpret_cast<const char*>(frame.data()), int(frame.size() * 2));
        tifftest::GuardedBuffer flat(bytes), darkFrame(bytes);
        applyCalibrationFrames(raw.data(), bw, bh, bw, 2, 2, black, white,
                               reinterpret_cast<const uint16_t*>(flat.data()), 0,
                               reinterpret_cast<const uint16_t*>(darkFrame.data()), 100, fc, fc);
        for (int r = 0; r < bh; ++r)
            for (int c = 0; c < bw; ++c) {
                const bool inside = r >= 2 && r < 5 && c >= 2 && c < 5;
                // Flat 200 with flat black 0 gives n = 1, and dark 200 - 100 takes 100, so 400
                // becomes 300 inside the area.
                EXPECT_EQ(raw[size_t(r) * bw + c], inside ? 300 : 400) << r << "," << c;
            }
    }
    // A negative black level stands for the camera's.
    {
        std::vector<uint16_t> raw = rawArray(samples);
        std::vector<uint16_t> darkFrame(16, 130);
        // darkBlack -1 uses the raw black level of 100, so each sample loses 130 - 100 = 30.
        applyCalibrationFrames(raw.data(), rw, rh, rw, top, left, black, white, nullptr, 0, darkFrame.data(), -1, cw,
                               ch);
        std::vector<int> expected = samples;
        for (int& v : expected)
            v = std::max(v - 30, 0);
        EXPECT_EQ(areaOf(raw), expected);
    }
}

TEST(RawLibraw, ConversionHistogramsAndThreads)
{
    // 8-bit processed samples: kernel, bins, brightness.
    {
        // Scale 2.0 doubles each 8-bit sample and clips at 255.
        const uint8_t pixel[3] = {10, 20, 255};
        std::vector<double> h[4];
        double* hist[4];
        for (int k = 0; k < 4; ++k) {
            h[k].assign(2048, 0.0);
            hist[k] = h[k].data();
        }
        uint8_t out8[3];
        convertProcessedRaw(pixel, 8, 1, 1, 2.0, false, false, nullptr, out8, hist);
        EXPECT_EQ(out8[0], 20);
        EXPECT_EQ(out8[1], 40);
        EXPECT_EQ(out8[2], 255);
        // red bin 8*10*2 = 160, green 320, blue min(4080, 2040), luminance (160+320+2040)/3 = 840
        const int centres[4] = {840, 160, 320, 2040};
        for (int k = 0; k < 4; ++k) {
            // Each sample spreads a triangular weight (8 - |t|) / 8 over the 17 bins centred on
            // its own bin; histogram 0 is luminance, and 1 to 3 are red, green and blue.
            for (int t = -8; t <= 8; ++t) {
                const int bin = centres[k] + t;
                // The blue kernel is cut at bin 2046, and bin 2047 never receives weight.
                if (bin <= 2046) {
                    EXPECT_DOUBLE_EQ(h[k][size_t(bin)], (8.0 - std::abs(t)) / 8.0) << k << " " << t;
                }
            }
            EXPECT_EQ(h[k][2047], 0.0);
        }
        // Blue centre 2040: t = -1 gives 7/8, and t = 6 reaches the last bin, 2046, with 2/8.
        EXPECT_DOUBLE_EQ(h[3][2039], 7.0 / 8.0);
        EXPECT_DOUBLE_EQ(h[3][2046], 2.0 / 8.0);
    }
    // Histograms are the same for one thread and for all.
    {
        const int w = 97, hgt = 61;
        std::vector<uint8_t> data(size_t(w) * hgt * 3);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t((i * 37 + i / 7) & 0xFF);
        // Runs the conversion with the given thread count, then restores the previous maximum so
        // that later tests are not affected.
        auto run = [&](int threads, std::vector<std::vector<double>>* hist, std::vector<uint8_t>* out) {
            hist->assign(4, std::vector<double>(2048, 0.0));
            double* ptr[4] = {(*hist)[0].data(), (*hist)[1].data(), (*hist)[2].data(), (*hist)[3].data()};
            out->assign(data.size(), 0);
            const int saved = omp_get_max_threads();
            omp_set_num_threads(threads);
            // Scale 0.9 with the first flip flag set, writing 8-bit output and histograms.
            convertProcessedRaw(data.data(), 8, w, hgt, 0.9, true, false, nullptr, out->data(), ptr);
            omp_set_num_threads(saved);
        };
        std::vector<std::vector<double>> one, all;
        std::vector<uint8_t> outOne, outAll;
        run(1, &one, &outOne);
        run(std::max(4, omp_get_num_procs()), &all, &outAll);
        // Exact equality: the parallel histogram sums must match the serial ones bit for bit.
        EXPECT_EQ(one, all);
        EXPECT_EQ(outOne, outAll);
        double total = 0;
        for (double v : one[1])
            total += v;
        // Each sample's kernel sums to 8, since 8/8 + 2 * (7 + ... + 1) / 8 = 8.
        EXPECT_GT(total, double(w) * hgt * 7.0); // nearly all of 8 per pixel, less at the ends
    }
    // 16-bit output: 8-bit samples shifted by 8 (255 -> 65280), vertical flip.
    {
        const uint8_t data[6] = {255, 1, 2, 3, 4, 5};
        uint16_t out[6];
        // Two pixels in one column; with the vertical flip the second pixel (3, 4, 5) comes first,
        // so 3 << 8 = 768.
        convertProcessedRaw(data, 8, 1, 2, 1.0, false, true, out, nullptr, nullptr);
        EXPECT_EQ(out[0], 768);
        EXPECT_EQ(out[3], 65280);
        EXPECT_EQ(out[4], 256);
        const uint16_t d16[3] = {65535, 40000, 100};
        // 16-bit samples times 1.5: 40000 becomes 60000 and 100 becomes 150, while 65535 stays at
        // the ceiling.
        convertProcessedRaw(d16, 16, 1, 1, 1.5, false, false, out, nullptr, nullptr);
        EXPECT_EQ(out[0], 65535);
        EXPECT_EQ(out[1], 60000);
        EXPECT_EQ(out[2], 150);
    }
}

// Bits without a text (0x10000, 0x20000) return the second argument unchanged. Any bit with a text
// switches to the "LibRAW Warnings: " prefix followed by one sentence per set bit, and 0x1,
// although set, adds nothing after the prefix.
TEST(RawLibraw, WarningTexts)
{
    struct row_t {
        unsigned bits;
        const char* expected;
    };
    const row_t rows[] = {
        {0, "caller"},
        {0x10000, "caller"},
        {0x30000, "caller"},
        {0x4, "LibRAW Warnings: Bad camera white balance. "},
        {0x8 | 0x200 | 0x4, "LibRAW Warnings: Bad camera white balance. Unable to open dark frame image. No metadata. "},
        {0x100000 | 0x10 | 0x10000, "LibRAW Warnings: No JPEGlib. Stage3 applied. "},
        {0x400 | 0x20 | 0x40 | 0x80 | 0x100 | 0x1000 | 0x2000 | 0x8000 | 0x40000 | 0x80000,
         "LibRAW Warnings: Bad dark frame image. No embedded profile. No input profile. No output profile. "
         "Bad pixelmap. Rawspeed problem. Rawspeed unsupported. Fallback to AHD. Images reordered. Stage2 applied. "},
        {0x1, "LibRAW Warnings: "},
    };
    for (const row_t& row : rows)
        EXPECT_EQ(librawWarningsText(row.bits, "caller"), QString(row.expected)) << std::hex << row.bits;
}
