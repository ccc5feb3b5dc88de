// FITS reader on hand-built files.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/test_util.h"
#include "formats/exif.h"
#include "formats/fits.h"
#include "formats/guarded_u16.h"
#include "formats/hdr_test_support.h"
#include "formats/imageloader.h"

namespace {

using hdrtest::LogCapture;

// 80-character cards in 2880-byte blocks (or, non-standard, one card a line).
struct fitsBuilder {
    // Header cards in the order they were added, without END, which build appends.
    QList<QByteArray> cards;
    // Sample bytes placed after the header, filled through be16, be32, beFloat or by appending
    // bytes directly.
    QByteArray data;

    // The key is padded to eight columns and the value right-justified to twenty, so a short value
    // ends in column 30; a longer key or value is not cut here, only by the 80-column truncation
    // in build.
    fitsBuilder& card(const char* key, const QByteArray& value)
    {
        cards << QByteArray(key).leftJustified(8, ' ') + "= " + value.rightJustified(20, ' ');
        return *this;
    }
    // Integers go through the text overload, so card("NAXIS1", 4) gives a value field of nineteen
    // blanks and "4".
    fitsBuilder& card(const char* key, long long value) { return card(key, QByteArray::number(value)); }
    // Strings start right after "= ", as FITS writes them.
    fitsBuilder& text(const char* key, const QByteArray& quoted)
    {
        // No justification, so the quoted string and any trailing "/ comment" stay exactly as
        // passed.
        cards << QByteArray(key).leftJustified(8, ' ') + "= " + quoted;
        return *this;
    }
    fitsBuilder& raw(const QByteArray& text)
    {
        // Stored verbatim, e.g. "COMMENT filler" with no "= ", and padded only in build.
        cards << text;
        return *this;
    }
    static fitsBuilder image(int bitpix, int width, int height, int channels = 1)
    {
        fitsBuilder b;
        // Only the mandatory axis cards; cards chained on later are appended after these, so a
        // second NAXIS card is a duplicate, not a replacement.
        b.card("SIMPLE", "T").card("BITPIX", bitpix).card("NAXIS", channels == 1 ? 2 : 3);
        b.card("NAXIS1", width).card("NAXIS2", height);
        if (channels != 1)
            b.card("NAXIS3", channels);
        return b;
    }
    void be16(int v)
    {
        // Low 16 bits, most significant byte first; negatives work through two's complement, e.g.
        // -32768 gives 0x80 then 0x00.
        data.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
    }
    void be32(uint32_t v)
    {
        // s runs 24, 16, 8, 0, so the most significant byte is written first.
        for (int s = 24; s >= 0; s -= 8)
            data.append(char((v >> s) & 0xFF));
    }
    void beFloat(float f)
    {
        uint32_t u;
        // memcpy takes the float's bit pattern without pointer aliasing, and be32 stores it
        // big-endian as BITPIX -32 data.
        memcpy(&u, &f, 4);
        be32(u);
    }
    // With standard set, each card is cut or padded to 80 columns and header and data are each
    // padded to 2880-byte blocks; otherwise each card ends with a newline and the data follows
    // unpadded. withEnd false leaves END out to make an unterminated header.
    QByteArray build(bool standard = true, bool withEnd = true) const
    {
        QByteArray out;
        QList<QByteArray> all = cards;
        if (withEnd)
            all << "END";
        for (const QByteArray& c : all)
            out += standard ? c.leftJustified(80, ' ', true) : c + "\n";
        if (standard)
            while (out.size() % 2880)
                out += ' ';
        out += data;
        if (standard)
            while (out.size() % 2880)
                out += char(0);
        return out;
    }
};

// Each test gets its own temporary folder and loader; fileNo numbers files f0.fits, f1.fits and so
// on, so no write replaces an earlier one within a test.
class FitsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    imageLoader loader;
    int fileNo = 0;

    QString write(const QByteArray& bytes)
    {
        const QString p = dir.filePath(QString("f%1.fits").arg(fileNo++));
        // EXPECT rather than ASSERT because gtest's fatal assertions can only be used in functions
        // returning void.
        EXPECT_TRUE(testutil::writeFile(p, bytes));
        return p;
    }
    // Neutral load: black 0, white 0, exponent 1.
    bool load(const QString& p, int w, int h, uint16_t* out, bool single, const uint16_t* dark = nullptr,
              const uint16_t* flat = nullptr, bool flipH = false, bool flipV = false)
    {
        // Histograms, the argument after them, white balance and the mono flag are all null; dark,
        // flat and the flips pass through.
        return loadFITS(&loader, p, w, h, out, single, 0.0, 0.0, 1.0, dark, flat, nullptr, nullptr, nullptr,
                        nullptr, flipH, flipV);
    }
};

TEST_F(FitsTest, SampleFormatsMapToSixteenBits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Signed integers are shifted to unsigned: 16-bit -32768 becomes 0 and -1 becomes 32767;
    // 32-bit keeps the top 16 bits after adding 2^31, so 65536 gives 32769. Floats are scaled so
    // the largest finite sample reaches 65535, then truncated: with maximum 2.0, 1.0 gives 32767
    // and 0.5 gives 16383; negative, NaN and infinite samples give 0.
    struct caseT {
        const char* name;
        int bitpix;
        std::vector<double> samples;
        std::vector<int> expected;
    } cases[] = {
        {"16-bit signed", 16, {0, -32768, 32767, -1}, {32768, 0, 65535, 32767}},
        {"32-bit signed", 32, {0, double(INT_MIN), double(INT_MAX), 65536}, {32768, 0, 65535, 32769}},
        {"8-bit stays 8-bit", 8, {255, 0, 128, 1}, {255, 0, 128, 1}},
        {"float, maximum 2", -32, {1.0, 2.0, 0.5, 0.0}, {32767, 65535, 16383, 0}},
        {"float, bad samples are 0", -32, {-1.0, nan, inf, 4.0}, {0, 0, 0, 65535}},
        {"float, all negative", -32, {-1.0, -2.0, -0.5, -inf}, {0, 0, 0, 0}},
        {"float, all zero", -32, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const int w = int(c.samples.size());
        fitsBuilder b = fitsBuilder::image(c.bitpix, w, 1);
        for (double s : c.samples) {
            // 32-bit values pass through int32_t so INT_MIN keeps its bit pattern; 8-bit samples
            // are single raw bytes.
            if (c.bitpix == 8)
                b.data.append(char(int(s)));
            else if (c.bitpix == 16)
                b.be16(int(s));
            else if (c.bitpix == 32)
                b.be32(uint32_t(int32_t(s)));
            else
                b.beFloat(float(s));
        }
        const QString p = write(b.build());
        // Prefilled with a marker so a sample the reader skips cannot pass as a match.
        std::vector<uint16_t> mono(size_t(w), 0xBEEF);
        bool isMono = false;
        // Single-channel mode writes one value per pixel and reports the file as mono through
        // isMono.
        ASSERT_TRUE(loadFITS(&loader, p, w, 1, mono.data(), true, 0.0, 0.0, 1.0, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &isMono, false, false))
            << c.name;
        EXPECT_TRUE(isMono);
        EXPECT_EQ(std::vector<int>(mono.begin(), mono.end()), c.expected) << c.name;
        // Without single-channel mode one channel comes out grey.
        std::vector<uint16_t> rgb(size_t(w) * 3);
        ASSERT_TRUE(load(p, w, 1, rgb.data(), false));
        // Interleaved output: pixel x's samples sit at 3x, 3x+1 and 3x+2, and each must equal the
        // mono value.
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(rgb[size_t(3 * x + ch)], c.expected[size_t(x)]) << c.name;
    }
}

TEST_F(FitsTest, HeaderEndsWithinTheCardLimit)
{
    // 25,602 cards of 80 bytes, 2,048,160 bytes, is the largest header accepted.
    const int limit = 25602;
    for (bool endIsLast : {true, false}) {
        fitsBuilder b = fitsBuilder::image(16, 1, 1);
        // With END as card 25,602 the header is accepted; one card more is not.
        const int fillers = (endIsLast ? limit - 1 : limit) - b.cards.size();
        // image gives five cards, so the accepted case adds 25,596 fillers and END lands on card
        // 25,602; the refused case adds one more.
        for (int i = 0; i < fillers; ++i)
            b.raw("COMMENT filler");
        // One data sample so the file does not end at the header.
        b.be16(5);
        LogCapture log;
        int w = 0, h = 0;
        // Only width and height are requested; the other output pointers are null.
        const bool ok = getFITSinfo(&loader, write(b.build()), &w, &h, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(ok, endIsLast);
        if (!endIsLast) {
            // Only the over-long header logs.
            EXPECT_EQ(log.lines, QStringList{"getFITSinfo: Header seems to be incorrect.\n"});
        }
    }
    // Ending inside the header: false without a message.
    LogCapture log;
    // Five cards are exactly 400 bytes, so the file ends right after NAXIS2 with no END card.
    const QByteArray cut = fitsBuilder::image(16, 1, 1).build(true, false).left(400);
    EXPECT_FALSE(getFITSinfo(&loader, write(cut), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(getFITSinfo(&loader, dir.filePath("absent.fits"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Neither the truncated header nor the missing file logs anything.
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(FitsTest, UnsupportedHeadersAreRefused)
{
    // Each case pairs a header the reader must refuse with the line it logs.
    struct caseT {
        fitsBuilder file;
        const char* line;
    } cases[] = {
        {fitsBuilder::image(-64, 4, 4), "getFITSinfo: Wrong data format (-64).\n"},
        {fitsBuilder::image(16, 4, 4, 2), "getFITSinfo: Wrong number of channels (2).\n"},
        {fitsBuilder::image(16, 4, 4).card("NAXIS", 4), "getFITSinfo: Wrong number of axis (4).\n"},
        {fitsBuilder::image(16, -1, 4), "getFITSinfo: Wrong image size (-1 x 4).\n"},
        {fitsBuilder::image(16, 1000000000, 4), "getFITSinfo: Wrong image size (1000000000 x 4).\n"},
        {fitsBuilder::image(16, 4, 0), "getFITSinfo: Wrong image size (4 x 0).\n"},
    };
    // NAXIS 4 is appended after NAXIS 2 and the expected line reports 4, so the later card's value
    // is the one checked; widths -1 and 1000000000 and height 0 are each refused.
    for (auto& c : cases) {
        const QString p = write(c.file.build());
        LogCapture log;
        int w = 0, h = 0;
        EXPECT_FALSE(getFITSinfo(&loader, p, &w, &h, nullptr, nullptr, nullptr, nullptr));
        std::vector<uint16_t> out(4 * 4 * 3);
        EXPECT_FALSE(load(p, 4, 4, out.data(), false));
        // Both calls refuse, and the loader's refusal logs the same getFITSinfo line, so it
        // appears twice.
        EXPECT_EQ(log.lines, QStringList({c.line, c.line}));
    }
}

TEST_F(FitsTest, MetadataFromTheCards)
{
    exifInfo_t info;
    memset(&info, 0, sizeof(info));
    // Orientation is set beforehand so the test shows the reader leaves it untouched.
    info.orientation = 6;
    fitsBuilder b = fitsBuilder::image(16, 2, 2);
    // The TIME-OBS value carries a trailing comment that must not reach dateTime; the date's
    // dashes become colons in "2024:05:06 07:08:09".
    b.text("DATE-OBS", "'2024-05-06'").text("TIME-OBS", "'07:08:09'           / UT time");
    // The make is cut at the slash inside the quotes, giving "Scope", and the model loses its
    // double quotes, giving "Cam Pro 1".
    b.text("TELESCOP", "'Scope / x'").text("INSTRUME", "'Cam \"Pro\" 1'");
    // EXPTIME 30 over SNAPSHOT 3 gives an exposure of 10, GAIN 120 becomes iso, and FOCALLEN 400
    // over APTDIA 80 gives fNumber 5.
    b.card("EXPTIME", "30.0").card("SNAPSHOT", 3).card("GAIN", 120).card("FOCALLEN", "400").card("APTDIA", "80");
    int channels = 0, bits = 0;
    ASSERT_TRUE(getFITSinfo(&loader, write(b.build()), nullptr, nullptr, nullptr, &channels, &bits, &info));
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 16);
    EXPECT_STREQ(info.dateTime, "2024:05:06 07:08:09");
    EXPECT_STREQ(info.make, "Scope");
    EXPECT_STREQ(info.model, "Cam Pro 1");
    EXPECT_FLOAT_EQ(info.exposureTime, 10.0f);
    EXPECT_EQ(info.iso, 120);
    EXPECT_FLOAT_EQ(info.fNumber, 5.0f);
    EXPECT_FLOAT_EQ(info.focalLength, 400.0f);
    EXPECT_EQ(info.orientation, 6);

    // Defaults: no SNAPSHOT, FOCALLEN or APTDIA; SNAPSHOT 0 leaves the time alone.
    exifInfo_t d;
    memset(&d, 0, sizeof(d));
    fitsBuilder plain = fitsBuilder::image(16, 2, 2);
    // Without SNAPSHOT the exposure is EXPTIME as written; missing FOCALLEN, APTDIA and GAIN give
    // 1 for focal length, fNumber and iso.
    plain.card("EXPTIME", "2.5");
    ASSERT_TRUE(getFITSinfo(&loader, write(plain.build()), nullptr, nullptr, nullptr, nullptr, nullptr, &d));
    EXPECT_FLOAT_EQ(d.exposureTime, 2.5f);
    EXPECT_FLOAT_EQ(d.fNumber, 1.0f);
    EXPECT_FLOAT_EQ(d.focalLength, 1.0f);
    EXPECT_EQ(d.iso, 1);
    exifInfo_t z;
    memset(&z, 0, sizeof(z));
    // Seeded with 7 so the check shows SNAPSHOT 0 keeps the reader from writing the exposure at
    // all.
    z.exposureTime = 7.0f;
    fitsBuilder zero = fitsBuilder::image(16, 2, 2);
    zero.card("EXPTIME", "2.5").card("SNAPSHOT", 0).card("APTDIA", 0);
    ASSERT_TRUE(getFITSinfo(&loader, write(zero.build()), nullptr, nullptr, nullptr, nullptr, nullptr, &z));
    EXPECT_FLOAT_EQ(z.exposureTime, 7.0f);
    // APTDIA 0 leaves fNumber at its zeroed value instead of the default 1.
    EXPECT_FLOAT_EQ(z.fNumber, 0.0f);
}

TEST_F(FitsTest, DataOffset)
{
    // Standard header: the next 2880-byte block, even when the data starts with blanks.
    fitsBuilder b = fitsBuilder::image(8, 3, 1);
    // Two blanks then a sample, all in the block after the 2880-byte header.
    b.data = QByteArray("  \x07", 3);
    const QString p = write(b.build());
    LogCapture log;
    int64_t offset = 0;
    int w = 0, h = 0;
    ASSERT_TRUE(getFITSinfo(&loader, p, &w, &h, &offset, nullptr, nullptr, nullptr));
    EXPECT_EQ(offset, 2880);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 1);
    // The logged data position is 2880 written in hexadecimal.
    EXPECT_EQ(log.lines, QStringList{"FITS: dataPtr=0xb40\n"});
    std::vector<uint16_t> out(3);
    ASSERT_TRUE(load(p, 3, 1, out.data(), true));
    // In the standard layout the blanks are samples: an 8-bit blank reads as 32.
    EXPECT_EQ(out, (std::vector<uint16_t>{32, 32, 7}));

    // Newline-ended cards: the data begins after the blanks behind END.
    fitsBuilder n = fitsBuilder::image(8, 3, 1);
    // Non-standard layout: four blanks sit between the last newline-ended card and three sample
    // bytes.
    QByteArray bytes = n.build(false) + "    " + QByteArray("\x05\x06\x07", 3);
    const QString q = write(bytes);
    ASSERT_TRUE(getFITSinfo(&loader, q, nullptr, nullptr, &offset, nullptr, nullptr, nullptr));
    // The offset lands three bytes before the end, on the first non-blank byte, so here the blanks
    // are skipped.
    EXPECT_EQ(offset, bytes.size() - 3);
    ASSERT_TRUE(load(q, 3, 1, out.data(), true));
    EXPECT_EQ(out, (std::vector<uint16_t>{5, 6, 7}));
}

// Three-channel 16-bit file of 3 x 2 pixels; value(c, r, x) as stored (unsigned).
fitsBuilder rgbFile(int (*value)(int c, int r, int x))
{
    // Planes follow one another, each row by row with x fastest, as in FITS axis order;
    // subtracting 32768 undoes the reader's shift so each output equals value().
    fitsBuilder b = fitsBuilder::image(16, 3, 2, 3);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < 3; ++x)
                b.be16(value(c, r, x) - 32768);
    return b;
}

int rgbValue(int c, int r, int x)
{
    // Distinct for every channel, row and pixel, e.g. channel 2, row 1, x 2 gives 17200, well
    // inside 16 bits.
    return 10000 + c * 3000 + r * 1000 + x * 100;
}

TEST_F(FitsTest, StretchAndWhiteBalance)
{
    const QString p = write(rgbFile(rgbValue).build());
    // Filled with 1 so an output the loader does not write would show.
    std::vector<uint16_t> out(18, 1);
    // Black 0.5 + white 0.5 leaves nothing.
    ASSERT_TRUE(loadFITS(&loader, p, 3, 2, out.data(), false, 0.5, 0.5, 1.0, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, false, false));
    // With black and white both 0.5 the range 1 - white - black is zero, and the test expects
    // every sample to be 0.
    EXPECT_EQ(out, std::vector<uint16_t>(18, 0));

    // Per-channel multipliers applied after the stretch, with a second clamp.
    const double wb[3] = {2.0, 1.0, 0.5};
    const double black = 0.1, white = 0.2, g = 0.8;
    ASSERT_TRUE(loadFITS(&loader, p, 3, 2, out.data(), false, black, white, g, nullptr, nullptr, nullptr, nullptr,
                         wb, nullptr, false, false));
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) {
                // Gamma first, then black is subtracted and the rest stretched over 1 - white -
                // black. Channel 0, row 0, x 0: (10000/65535)^0.8 ≈ 0.2222, minus 0.1 over 0.7 ≈
                // 0.1746, times 2 ≈ 0.3493, truncated to about 22,890.
                double t = (std::pow(rgbValue(c, r, x) / 65535.0, g) - black) / (1.0 - white - black);
                t = std::min(1.0, std::max(0.0, std::min(1.0, std::max(0.0, t)) * wb[c]));
                // The file is planar but the output interleaves three samples per pixel, row by
                // row.
                EXPECT_EQ(out[size_t((r * 3 + x) * 3 + c)], int(t * 65535.0)) << c << r << x;
            }
}

TEST_F(FitsTest, CalibrationAndFlips)
{
    const QString p = write(rgbFile(rgbValue).build());
    // Dark and flat frames are indexed like the interleaved output, (r * 3 + x) * 3 + c.
    std::vector<uint16_t> dark(18), flat(18);
    for (int i = 0; i < 18; ++i) {
        dark[size_t(i)] = uint16_t(100 * i);
        flat[size_t(i)] = uint16_t(20000 + 500 * i);
    }
    dark[4] = 60000;  // darker than the sample: 0
    flat[7] = 100;    // under 5 % of the mean: not divided
    // Flat samples are normalised by their mean over all 18 values; with flat[7] at 100 the sum is
    // 413,100 and the mean 22,950.
    double mean = 0;
    for (uint16_t f : flat)
        mean += f;
    mean /= 18.0;

    std::vector<uint16_t> plain(18), both(18), mirror(18);
    ASSERT_TRUE(load(p, 3, 2, plain.data(), false, dark.data(), flat.data()));
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = size_t((r * 3 + x) * 3 + c);
                // Dark subtraction floors at 0; the flat ratio divides only above 0.05, and the
                // result is capped at 65535 and truncated. Index 0: 10000 * 22950 / 20000 = 11475.
                double v = std::max(double(rgbValue(c, r, x)) - dark[i], 0.0);
                const double n = flat[i] / mean;
                if (n > 0.05)
                    v /= n;
                EXPECT_EQ(plain[i], int(std::min(v, 65535.0))) << i;
            }
    // Index 4 is channel 1 of pixel x 1, sample 13100, below its dark of 60000.
    EXPECT_EQ(plain[4], 0);
    // Index 7: 100 / 22950 is under 0.05, so 13200 only loses its dark of 700.
    EXPECT_EQ(plain[7], rgbValue(1, 0, 2) - 700);

    // The frames stay in file order while the output turns.
    ASSERT_TRUE(load(p, 3, 2, both.data(), false, dark.data(), flat.data(), true, true));
    ASSERT_TRUE(load(p, 3, 2, mirror.data(), false, dark.data(), flat.data(), true, false));
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(both[size_t(((1 - r) * 3 + (2 - x)) * 3 + c)], plain[size_t((r * 3 + x) * 3 + c)]);
                EXPECT_EQ(mirror[size_t((r * 3 + (2 - x)) * 3 + c)], plain[size_t((r * 3 + x) * 3 + c)]);
            }
}

TEST_F(FitsTest, Histograms)
{
    // Every pixel equal per channel: each histogram is the kernel around value / 32.
    const int W = 4, H = 3;
    // Centres are 2047, 1026 and 3, so the first channel's kernel is clipped at the top and the
    // third's at bin 0.
    const int values[3] = {65535, 32768 + 64, 100};
    fitsBuilder b = fitsBuilder::image(16, W, H, 3);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < W * H; ++i)
            b.be16(values[c] - 32768);
    const QString p = write(b.build());
    // Bins start at -1 so any bin the loader leaves unwritten fails the comparison.
    std::vector<std::vector<double>> store(4, std::vector<double>(2048, -1.0));
    // hist[0] is the combined histogram and hist[1] to hist[3] the three channels.
    double* hist[4] = {store[0].data(), store[1].data(), store[2].data(), store[3].data()};
    std::vector<uint16_t> out(W * H * 3);
    ASSERT_TRUE(loadFITS(&loader, p, W, H, out.data(), false, 0, 0, 1, nullptr, nullptr, hist, nullptr, nullptr,
                         nullptr, false, false));
    for (int c = 0; c < 3; ++c) {
        std::vector<double> want(2048, 0.0);
        // Output values are 16-bit, so dividing by 32 gives one of 2048 bins.
        const int centre = values[c] / 32;
        for (int k = -7; k <= 7; ++k)
            if (centre + k >= 0 && centre + k <= 2046)
                want[size_t(centre + k)] += W * H * (8 - std::abs(k)) / 8.0;
        EXPECT_EQ(store[size_t(c + 1)], want) << c;
    }
    // Bin 2047 stays 0 even though a sample maps to it.
    EXPECT_EQ(store[1][2047], 0.0);
    for (int i = 0; i < 2048; ++i)
        ASSERT_DOUBLE_EQ(store[0][size_t(i)], (store[1][size_t(i)] + store[2][size_t(i)] + store[3][size_t(i)]) / 3.0);

    // One channel: all four are the same; in single-channel mode none is filled.
    fitsBuilder m = fitsBuilder::image(16, W, H);
    for (int i = 0; i < W * H; ++i)
        m.be16(i * 4000 - 32768);
    const QString q = write(m.build());
    ASSERT_TRUE(loadFITS(&loader, q, W, H, out.data(), false, 0, 0, 1, nullptr, nullptr, hist, nullptr, nullptr,
                         nullptr, false, false));
    EXPECT_EQ(store[0], store[1]);
    EXPECT_EQ(store[2], store[1]);
    EXPECT_EQ(store[3], store[1]);
    double total = 0;
    for (double v : store[1])
        total += v;
    EXPECT_GT(total, 0.0);
    // Single-channel mode zeroes all four histograms, including values the previous load left.
    ASSERT_TRUE(loadFITS(&loader, q, W, H, out.data(), true, 0, 0, 1, nullptr, nullptr, hist, nullptr, nullptr,
                         nullptr, false, false));
    for (const auto& h : store)
        EXPECT_EQ(h, std::vector<double>(2048, 0.0));
}

TEST_F(FitsTest, ShortDataGivesZerosWithinBounds)
{
    for (int bitpix : {8, 16, 32, -32}) {
        const int W = 5, H = 4;
        fitsBuilder b = fitsBuilder::image(bitpix, W, H, 3);
        // Only the first row and a half of the first plane.
        for (int i = 0; i < W + 2; ++i) {
            if (bitpix == 8)
                b.data.append(char(200));
            else if (bitpix == 16)
                b.be16(30000);
            else if (bitpix == 32)
                b.be32(0x7FFFFFFFu);
            else
                b.beFloat(1.0f);
        }
        if (bitpix != 8)
            b.data.append(char(1)); // half a sample
        // Unpadded layout, so the file ends right after the partial data.
        const QString p = write(b.build(false));
        int w = 0, h = 0;
        ASSERT_TRUE(getFITSinfo(&loader, p, &w, &h, nullptr, nullptr, nullptr, nullptr));
        // The buffer's end touches an inaccessible page and starts filled with a marker, so a
        // write past the end stops the test and an unwritten sample would not read as 0.
        testutil::guardedU16 buf(size_t(w) * size_t(h) * 3);
        ASSERT_TRUE(load(p, w, h, buf.data, false)) << bitpix;
        const std::vector<uint16_t> out(buf.data, buf.data + buf.n);
        // The seven red samples fill pixels 0 to W + 1 = 6; pixel 7's red and the whole green
        // plane have no complete sample and must be 0.
        EXPECT_NE(out[0], 0) << bitpix;
        EXPECT_NE(out[size_t((W + 1) * 3)], 0) << bitpix;
        EXPECT_EQ(out[size_t((W + 2) * 3)], 0) << bitpix;
        EXPECT_EQ(out[1], 0) << bitpix; // green plane missing entirely
        EXPECT_EQ(out.back(), 0) << bitpix;
    }
}

} // namespace
