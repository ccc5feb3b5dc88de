// Radiance RGBE reader and writer on byte fixtures made here.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "app/globals.h"
#include "app/version.h"
#include "common/test_util.h"
#include "formats/hdr_test_support.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/rgbe.h"

namespace {

using hdrtest::GuardedFloats;
using hdrtest::LogCapture;

struct px_t {
    uint8_t r, g, b, e;
};
using row_t = std::vector<px_t>;

QByteArray flatRow(const row_t& row)
{
    QByteArray out;
    for (const px_t& p : row)
        out.append(char(p.r)).append(char(p.g)).append(char(p.b)).append(char(p.e));
    return out;
}

// New-style run-length scanline: runs for three or more equal bytes,
// literal groups for the rest, so both kinds of code occur.
QByteArray rleRow(const row_t& row, int lengthField = -1)
{
    const int n = int(row.size());
    // A non-negative lengthField writes a different width into the scanline header than the real
    // pixel count, which the broken-file tests use; the default -1 keeps n.
    const int length = lengthField >= 0 ? lengthField : n;
    QByteArray out;
    // A new-style scanline starts with bytes 2, 2 and the length as a big-endian 16-bit number;
    // width 300, for example, gives 1, 44.
    out.append(char(2)).append(char(2)).append(char(length >> 8)).append(char(length & 0xff));
    // The four channels are stored one after another, each covering the whole row, not interleaved
    // per pixel.
    for (int c = 0; c < 4; ++c) {
        std::vector<uint8_t> v;
        for (const px_t& p : row)
            v.push_back(c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.e);
        int i = 0;
        while (i < n) {
            int run = 1;
            // Runs stop at 127, so the code byte 128 + run never exceeds 255.
            while (i + run < n && run < 127 && v[i + run] == v[i])
                ++run;
            // A run is the code 128 + count followed by the one repeated byte; ten equal g bytes
            // of 40 give 138, 40.
            if (run >= 3) {
                out.append(char(128 + run)).append(char(v[i]));
                i += run;
                continue;
            }
            int lit = 0;
            // A literal group grows until three equal bytes lie ahead, so that stretch becomes a
            // run on the next pass; pairs stay inside literals.
            while (i + lit < n && lit < 128
                   && !(i + lit + 2 < n && v[i + lit] == v[i + lit + 1] && v[i + lit] == v[i + lit + 2]))
                ++lit;
            // A literal is its count followed by that many bytes copied as they are.
            out.append(char(lit));
            for (int k = 0; k < lit; ++k)
                out.append(char(v[i + k]));
            i += lit;
        }
    }
    return out;
}

QByteArray rgbeFile(const QList<QByteArray>& headerLines, const QByteArray& resolution,
                    const QByteArray& pixels)
{
    // The layout is the magic line, the header lines, an empty line that ends the header, the
    // resolution line, and then the pixel bytes with no separator.
    QByteArray out = "#?RADIANCE\n";
    for (const QByteArray& l : headerLines)
        out += l + "\n";
    out += "\n" + resolution + "\n" + pixels;
    return out;
}

// A pattern with runs (g), literal stretches (r) and several exponents.
row_t patternRow(int width, int y)
{
    row_t row;
    // r steps by 37 modulo 256, so neighbours differ and end up in literals. g is always 40 and
    // forms runs. b switches from 9 to 200 halfway along. The exponent cycles through 126 to 129;
    // for example, x 0, y 0 gives {0, 40, 9, 126}.
    for (int x = 0; x < width; ++x)
        row.push_back({uint8_t((x * 37 + y * 11) & 0xff), 40, uint8_t(x < width / 2 ? 9 : 200),
                       uint8_t(126 + (x + y) % 4)});
    return row;
}

double decoded(uint8_t byte, uint8_t e)
{
    // ldexp(1, e - 128) is 2^(e-128); byte 128 with e 129 gives 128 * 2 = 256, and byte 0 gives 0
    // for any exponent.
    return byte * std::ldexp(1.0, int(e) - 128);
}

class RgbeTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, so names reused in case loops cannot collide across
    // tests.
    QTemporaryDir dir;
    imageLoader loader;
    imageSaver saver;

    // Writing again under the same name replaces the file, which the case loops rely on. A failed
    // write is recorded but does not stop the test.
    QString put(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(testutil::writeFile(path, bytes));
        return path;
    }
};

TEST_F(RgbeTest, DecodesPixelValuesAndExtremes)
{
    struct Case {
        px_t in;
        float r, g, b;
    };
    // Trace of the first case: 128, 64 and 32 times 2^(129-128) give 256, 128 and 64. Exponent 128
    // scales by 1, and exponent 120 scales by 2^-8, or 1/256.
    const Case cases[] = {
        {{128, 64, 32, 129}, 256.0f, 128.0f, 64.0f}, // 2^(E-128), not 2^(E-136)
        {{0, 0, 0, 0}, 0.0f, 0.0f, 0.0f},
        {{255, 1, 0, 128}, 255.0f, 1.0f, 0.0f},
        {{200, 100, 50, 120}, 200.0f / 256, 100.0f / 256, 50.0f / 256},
    };
    row_t row;
    for (const Case& c : cases)
        row.push_back(c.in);
    const int w = int(row.size());
    const QString path = put("values.hdr", rgbeFile({"FORMAT=32-bit_rle_rgbe"}, "-Y 1 +X 4", flatRow(row)));

    int width = 0, height = 0;
    double prim[8];
    // hasPrim starts true, so the false result below shows that the info call wrote it.
    bool hasPrim = true;
    ASSERT_EQ(getRadianceRGBEinfo(&loader, path, &width, &height, prim, &hasPrim), 1);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, 1);
    EXPECT_FALSE(hasPrim);

    GuardedFloats out(size_t(w) * 3);
    float lo = -1, hi = -1;
    ASSERT_EQ(loadRadianceRGBE(&loader, path, w, 1, out.data, &lo, &hi), 1);
    for (int i = 0; i < w; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(out.data[3 * i], cases[i].r);
        EXPECT_FLOAT_EQ(out.data[3 * i + 1], cases[i].g);
        EXPECT_FLOAT_EQ(out.data[3 * i + 2], cases[i].b);
    }
    // lo and hi are the minimum and maximum over every decoded component: 0 comes from the
    // all-zero pixel and 256 from the first pixel's red.
    EXPECT_FLOAT_EQ(lo, 0.0f);
    EXPECT_FLOAT_EQ(hi, 256.0f);
}

TEST_F(RgbeTest, FlatAndRunLengthScanlinesInOneFile)
{
    const int w = 40, h = 5;
    QByteArray pixels;
    std::vector<row_t> rows;
    // Even rows are flat and odd rows are run-length coded, so the reader has to choose the mode
    // per scanline rather than per file.
    for (int y = 0; y < h; ++y) {
        rows.push_back(patternRow(w, y));
        pixels += (y % 2) ? rleRow(rows.back()) : flatRow(rows.back());
    }
    const QString path = put("mixed.hdr", rgbeFile({"FORMAT=32-bit_rle_rgbe"}, "-Y 5 +X 40", pixels));

    GuardedFloats out(size_t(w) * h * 3);
    float lo = 0, hi = 0;
    ASSERT_EQ(loadRadianceRGBE(&loader, path, w, h, out.data, &lo, &hi), 1);
    // The expected extremes are gathered from the same decoding; 9e9 is above any value patternRow
    // can give, whose largest is 255 * 2 = 510.
    double elo = 9e9, ehi = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const px_t p = rows[y][x];
            const double e[3] = {decoded(p.r, p.e), decoded(p.g, p.e), decoded(p.b, p.e)};
            for (int c = 0; c < 3; ++c) {
                // ASSERT stops at the first mismatch and reports its x, y and channel.
                ASSERT_FLOAT_EQ(out.data[3 * (y * w + x) + c], float(e[c])) << x << "," << y << "," << c;
                elo = std::min(elo, e[c]);
                ehi = std::max(ehi, e[c]);
            }
        }
    EXPECT_FLOAT_EQ(lo, float(elo));
    EXPECT_FLOAT_EQ(hi, float(ehi));
}

TEST_F(RgbeTest, ResolutionLineGivesHeightThenWidth)
{
    struct Case {
        const char* line;
        int height, width;
    };
    // The first number is taken as the height and the second as the width, whatever the axis
    // letters say, so "+X 640 +Y 480" gives height 640.
    const Case cases[] = {
        {"+Y 480 +X 640", 480, 640},
        {"+X 640 +Y 480", 640, 480}, // words are not examined
        {"-Y 3 -X 2", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const int n = c.height * c.width;
        // Every pixel decodes to red 256. Checking the last pixel's red shows that all n pixels
        // were read.
        const QByteArray pixels = flatRow(row_t(size_t(n), px_t{128, 0, 0, 129}));
        const QString path = put("res.hdr", rgbeFile({}, c.line, pixels));
        int width = 0, height = 0;
        double prim[8];
        bool hasPrim = false;
        ASSERT_EQ(getRadianceRGBEinfo(&loader, path, &width, &height, prim, &hasPrim), 1);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(width, c.width);
        std::vector<float> out(size_t(n) * 3);
        float lo, hi;
        EXPECT_EQ(loadRadianceRGBE(&loader, path, c.width, c.height, out.data(), &lo, &hi), 1);
        EXPECT_FLOAT_EQ(out[size_t(n - 1) * 3], 256.0f);
    }
}

TEST_F(RgbeTest, HeaderKeys)
{
    struct Case {
        const char* name;
        QList<QByteArray> lines;
        int infoResult;
        bool hasPrimaries;
    };
    // infoResult is the info call's return value. A FORMAT other than rgbe, an empty FORMAT and a
    // PRIMARIES line with fewer than eight numbers are refused. Keys count only when the whole key
    // matches.
    const Case cases[] = {
        {"no FORMAT line", {"# made by a test"}, 1, false},
        {"rgbe FORMAT", {"FORMAT=32-bit_rle_rgbe"}, 1, false},
        {"xyze FORMAT", {"FORMAT=32-bit_rle_xyze"}, 0, false},
        {"empty FORMAT", {"FORMAT="}, 0, false},
        {"EXPOSURE ignored", {"FORMAT=32-bit_rle_rgbe", "EXPOSURE=2.0", "SOFTWARE=x y"}, 1, false},
        {"PRIMARIES", {"PRIMARIES=0.708 0.292 0.17 0.797 0.131 0.046 0.3127 0.329"}, 1, true},
        {"short PRIMARIES", {"PRIMARIES=0.708 0.292 0.17 0.797 0.131 0.046 0.3127"}, 0, false},
        {"key must match whole", {"FORMATX=foo", "XPRIMARIES=1"}, 1, false},
    };
    // The same 6-pixel row, run-length coded, is used in every case, and reference holds its
    // expected floats.
    const row_t row = patternRow(6, 1);
    std::vector<float> reference(18);
    for (int x = 0; x < 6; ++x)
        for (int c = 0; c < 3; ++c) {
            const px_t p = row[x];
            reference[3 * x + c] = float(decoded(c == 0 ? p.r : c == 1 ? p.g : p.b, p.e));
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = put("keys.hdr", rgbeFile(c.lines, "-Y 1 +X 6", rleRow(row)));
        int width = 0, height = 0;
        // The -1 fillers show whether anything was stored. When primaries are refused or absent,
        // prim[0] must stay -1.
        double prim[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        // Starting true makes every case check that the info call clears the flag.
        bool hasPrim = true;
        EXPECT_EQ(getRadianceRGBEinfo(&loader, path, &width, &height, prim, &hasPrim), c.infoResult);
        EXPECT_EQ(hasPrim, c.hasPrimaries);
        if (c.hasPrimaries) {
            const double expect[8] = {0.708, 0.292, 0.17, 0.797, 0.131, 0.046, 0.3127, 0.329};
            for (int i = 0; i < 8; ++i)
                EXPECT_DOUBLE_EQ(prim[i], expect[i]);
        } else {
            EXPECT_EQ(prim[0], -1.0); // nothing half-read is stored
        }
        // The loader looks at no key: every case loads the same values.
        std::vector<float> out(18);
        float lo, hi;
        ASSERT_EQ(loadRadianceRGBE(&loader, path, 6, 1, out.data(), &lo, &hi), 1);
        // Exact equality: the loader's floats equal decoded() narrowed to float.
        EXPECT_EQ(out, reference);
    }
}

TEST_F(RgbeTest, SizeMismatchLogsBadSize)
{
    // The file declares 2 rows of 3 pixels, while the caller asks for width 2 and height 3. The
    // pixel count is 6 either way, so each dimension has to be compared on its own.
    const QString path = put("size.hdr", rgbeFile({}, "-Y 2 +X 3", flatRow(patternRow(6, 0))));
    GuardedFloats out(3 * 2 * 3);
    float lo, hi;
    LogCapture log;
    EXPECT_EQ(loadRadianceRGBE(&loader, path, 2, 3, out.data, &lo, &hi), 0);
    // The failed load logs exactly one line and leaves the first output float with the value it
    // had before the call.
    EXPECT_EQ(log.lines, QStringList{"loadRadianceRGBE_1526: bad size"});
    EXPECT_EQ(out.data[0], -12345.0f);
}

TEST_F(RgbeTest, BrokenFilesAreRefusedWithoutWritingOutside)
{
    // The fixture is row 0 flat and row 1 run-length coded; good is the intact file that loads at
    // the end.
    const int w = 10, h = 2;
    const row_t r0 = patternRow(w, 0), r1 = patternRow(w, 1);
    const QByteArray good = rgbeFile({}, "-Y 2 +X 10", flatRow(r0) + rleRow(r1));

    QByteArray runPastRow = rleRow(r1);
    // Byte 4 is the first code of the R channel, just after the 4-byte scanline header. 128 + 11
    // asks for a run of 11 in a row of 10.
    runPastRow[4] = char(128 + 11); // first R code: a run of 11 in a row of 10
    // The truncate keeps only the 2, 2, length header. The R channel then gets a literal of 9
    // bytes and a literal of 2, covering 11 pixels of 10.
    QByteArray literalPastRow = rleRow(row_t(size_t(w), px_t{1, 2, 3, 4}));
    literalPastRow.truncate(4);
    literalPastRow.append(char(9)).append(QByteArray(9, 'x')).append(char(2)).append("yy"); // 9 + 2 > 10

    struct Case {
        const char* name;
        QByteArray bytes;
        bool headerBroken; // the info call fails too
    };
    // For the pixel-data cases the header and resolution line are intact, so only the load fails.
    // The truncated flat case cuts the whole run-length row plus one byte of the flat row. A CRLF
    // header, a resolution line missing a number, zero height and an empty file fail in both
    // calls.
    const Case cases[] = {
        {"rle length above width", rgbeFile({}, "-Y 2 +X 10", flatRow(r0) + rleRow(r1, w + 1)), false},
        {"rle length below width", rgbeFile({}, "-Y 2 +X 10", flatRow(r0) + rleRow(r1, w - 1)), false},
        {"run past the row", rgbeFile({}, "-Y 2 +X 10", flatRow(r0) + runPastRow), false},
        {"literal past the row", rgbeFile({}, "-Y 2 +X 10", flatRow(r0) + literalPastRow), false},
        {"truncated flat pixels", good.left(good.size() - rleRow(r1).size() - 1), false},
        {"truncated rle pixels", good.left(good.size() - 3), false},
        {"no empty header line", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", true},
        {"crlf header", "#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 2 +X 10\r\n" + flatRow(r0) + flatRow(r1), true},
        {"resolution with one number", rgbeFile({}, "-Y 2 +X", flatRow(r0) + flatRow(r1)), true},
        {"resolution without numbers", rgbeFile({}, "-Y +X", flatRow(r0) + flatRow(r1)), true},
        {"zero height", rgbeFile({}, "-Y 0 +X 10", flatRow(r0)), true},
        {"empty file", QByteArray(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = put("broken.hdr", c.bytes);
        int width = 0, height = 0;
        double prim[8];
        bool hasPrim;
        EXPECT_EQ(getRadianceRGBEinfo(&loader, path, &width, &height, prim, &hasPrim), c.headerBroken ? 0 : 1);
        GuardedFloats out(size_t(w) * h * 3);
        // lo and hi start at 7 to show that a failed load never writes them.
        float lo = 7, hi = 7;
        EXPECT_EQ(loadRadianceRGBE(&loader, path, w, h, out.data, &lo, &hi), 0);
        EXPECT_EQ(lo, 7.0f);
        EXPECT_EQ(hi, 7.0f);
    }
    // The intact file loads.
    GuardedFloats out(size_t(w) * h * 3);
    float lo, hi;
    EXPECT_EQ(loadRadianceRGBE(&loader, put("good.hdr", good), w, h, out.data, &lo, &hi), 1);
    int width, height;
    double prim[8];
    bool hasPrim;
    // A file that does not exist fails in both calls.
    EXPECT_EQ(getRadianceRGBEinfo(&loader, dir.filePath("missing.hdr"), &width, &height, prim, &hasPrim), 0);
    EXPECT_EQ(loadRadianceRGBE(&loader, dir.filePath("missing.hdr"), w, h, out.data, &lo, &hi), 0);
}

// ---- writer -----------------------------------------------------------------------

QByteArray expectedHeader(int w, int h, bool withPrimaries)
{
    // The writer always emits FORMAT and a SOFTWARE line carrying the version macro, in that
    // order, after the magic line.
    QByteArray s = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nSOFTWARE=Brivalo " BRIVALO_VERSION "\n";
    // Each primary is printed with six decimals followed by a space, so the line ends with a space
    // before the newline.
    if (withPrimaries)
        s += "PRIMARIES=0.640000 0.330000 0.300000 0.600000 0.150000 0.060000 0.312700 0.329000 \n";
    // The empty line ends the header; the resolution follows, height first.
    s += "\n-Y " + QByteArray::number(h) + " +X " + QByteArray::number(w) + "\n";
    return s;
}

TEST_F(RgbeTest, WriterHeaderBytes)
{
    const int w = 3, h = 2;
    std::vector<float> img(size_t(w) * h * 3, 0.5f);
    // A first value of 0 makes the writer leave out the PRIMARIES line, as the "first number 0"
    // case expects.
    const double zeroFirst[8] = {0, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
    struct Case {
        const char* name;
        const double* primaries;
        bool written;
    };
    const Case cases[] = {
        {"Rec. 709", hdrtest::kRec709, true},
        {"none", nullptr, false},
        {"first number 0", zeroFirst, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("header.hdr");
        // These arguments mean no colour transform, a range of 0 to 1 and no normalisation.
        ASSERT_EQ(saveRadianceRGBE(&saver, path, nullptr, w, h, img.data(), 0.0, 1.0, false, c.primaries), 1);
        const QByteArray bytes = testutil::readFile(path);
        const QByteArray head = expectedHeader(w, h, c.written);
        EXPECT_EQ(bytes.left(head.size()), head);
        // The body is 3 * 2 pixels * 4 bytes = 24 with no scanline headers, so the body after the
        // header is exactly the flat pixel data.
        EXPECT_EQ(bytes.size(), head.size() + w * h * 4); // flat scanlines
    }
}

TEST_F(RgbeTest, WriterEncodesPixels)
{
    struct Case {
        const char* name;
        std::vector<float> rgb; // one row
        double smallest, largest;
        bool normalise;
        std::vector<uint8_t> bytes;
    };
    // The writer stores the largest component as a mantissa of at least 128 with an exponent of
    // 128 + n: 1.0 = 0.5 * 2^1 gives 128, e 129, and 4 = 0.5 * 2^3 gives e 131. Values below 3e-38
    // give four zero bytes. With normalisation, (v - 2) / (10 - 2) maps 2 to 0, 10 to 1 and 6, 4,
    // 2 to 0.5, 0.25, 0, which gives 128, 64, 0 with e 128.
    const Case cases[] = {
        {"plain", {1.0f, 0.5f, 0.25f}, 0.0, 1.0, false, {128, 64, 32, 129}},
        {"largest 4 scales back", {4.0f, 2.0f, 1.0f}, 0.0, 4.0, false, {128, 64, 32, 131}},
        {"below 3e-38", {1e-39f, 2e-39f, 0.0f}, 0.0, 1.0, false, {0, 0, 0, 0}},
        {"normalised extremes", {2, 2, 2, 10, 10, 10, 6, 4, 2}, 2.0, 10.0, true,
         {0, 0, 0, 0, 128, 128, 128, 129, 128, 64, 0, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = int(c.rgb.size() / 3);
        const QString path = dir.filePath("pixels.hdr");
        ASSERT_EQ(saveRadianceRGBE(&saver, path, nullptr, w, 1, c.rgb.data(), c.smallest, c.largest,
                                   c.normalise, nullptr),
                  1);
        const QByteArray bytes = testutil::readFile(path);
        // The body is whatever follows the header written without primaries.
        const QByteArray body = bytes.mid(expectedHeader(w, 1, false).size());
        ASSERT_EQ(body.size(), int(c.bytes.size()));
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(uint8_t(body[int(i)]), c.bytes[i]) << "byte " << i;
    }
}

TEST_F(RgbeTest, WriterProgressAndReadBack)
{
    // Wide enough for the parallel path and for rows in more than one block.
    const int w = 3000, h = 100;
    // The fixed seed keeps the image the same on every run; the range keeps every value above
    // zero.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(0.001f, 50.0f);
    std::vector<float> img(size_t(w) * h * 3);
    for (float& v : img)
        v = dist(rng);
    const float largest = *std::max_element(img.begin(), img.end());
    const QString path = dir.filePath("back.hdr");
    const uint64_t before = progressCurrent.load();
    ASSERT_EQ(saveRadianceRGBE(&saver, path, nullptr, w, h, img.data(), 0.0, largest, false, hdrtest::kRec709), 1);
    // The writer advances progressCurrent by one per row, so 100 rows add 100.
    EXPECT_EQ(progressCurrent.load() - before, uint64_t(h));

    int width = 0, height = 0;
    double prim[8];
    bool hasPrim = false;
    ASSERT_EQ(getRadianceRGBEinfo(&loader, path, &width, &height, prim, &hasPrim), 1);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    EXPECT_TRUE(hasPrim);
    // prim[6] is the white point's x, read back from the six-decimal PRIMARIES line.
    EXPECT_DOUBLE_EQ(prim[6], 0.3127);
    std::vector<float> out(img.size());
    float lo, hi;
    ASSERT_EQ(loadRadianceRGBE(&loader, path, w, h, out.data(), &lo, &hi), 1);
    // The reader's scale is 256 times the writer's; the shared exponent keeps
    // about 1/128 of each pixel's largest component.
    for (int p = 0; p < w * h; ++p) {
        // m is the pixel's largest component; the tolerance allows one step of an 8-bit mantissa
        // when that component sets the exponent.
        const float m = std::max({img[3 * p], img[3 * p + 1], img[3 * p + 2]});
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(out[3 * p + c] / 256.0f, img[3 * p + c], m / 128.0f) << p;
    }
}

TEST_F(RgbeTest, WriterEmptyRangeScalesByOne)
{
    struct Case {
        const char* name;
        float value;
        double smallest, largest;
        bool normalise;
    };
    // The four cases are a zero-width range, an inverted range, an all-zero image and a negative
    // largest value. In each, the writer has to avoid dividing by the range.
    const Case cases[] = {
        {"constant, normalised", 5.0f, 5.0, 5.0, true},
        {"inverted range, normalised", 5.0f, 6.0, 5.0, true},
        {"zero image", 0.0f, 0.0, 0.0, false},
        {"negative largest", -1.0f, -1.0, -1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 4, h = 3;
        std::vector<float> img(size_t(w) * h * 3, c.value);
        const QString path = dir.filePath("flat.hdr");
        LogCapture log;
        ASSERT_EQ(saveRadianceRGBE(&saver, path, nullptr, w, h, img.data(), c.smallest, c.largest, c.normalise,
                                   nullptr),
                  1);
        // Each such save logs exactly one line beginning with the writer's name; the join shows
        // every line if the count differs.
        EXPECT_EQ(log.countStartingWith("saveRadianceRGBE: "), 1) << log.lines.join("|").toStdString();
        std::vector<float> out(img.size());
        float lo, hi;
        // Every value read back is finite, so no division by zero or infinity reached the file.
        ASSERT_EQ(loadRadianceRGBE(&loader, path, w, h, out.data(), &lo, &hi), 1);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST_F(RgbeTest, WriterAppliesTransformAndClampsNegatives)
{
    // Rec. 2020 green lies outside Rec. 709: the transform gives negative red and blue.
    cmsHTRANSFORM gamut = hdrtest::floatTransform(hdrtest::kRec2020, 1.0, hdrtest::kRec709, 1.0, TYPE_RGB_FLT);
    ASSERT_NE(gamut, nullptr);
    // The probe shows that the transform itself gives negative red and blue, so the zero bytes
    // below come from the writer.
    float probe[3] = {0.0f, 1.0f, 0.0f};
    cmsDoTransform(gamut, probe, probe, 1);
    ASSERT_LT(probe[0], 0.0f);
    ASSERT_LT(probe[2], 0.0f);

    const QString path = dir.filePath("gamut.hdr");
    const float green[3] = {0.0f, 1.0f, 0.0f};
    // Pure green, 1x1, is written through the gamut transform.
    ASSERT_EQ(saveRadianceRGBE(&saver, path, gamut, 1, 1, green, 0.0, 1.0, false, nullptr), 1);
    cmsDeleteTransform(gamut);
    const QByteArray body = testutil::readFile(path).mid(expectedHeader(1, 1, false).size());
    ASSERT_EQ(body.size(), 4);
    // Red and blue are stored as 0. Green is the largest component, so its mantissa sets the
    // exponent and is at least 128.
    EXPECT_EQ(uint8_t(body[0]), 0);
    EXPECT_EQ(uint8_t(body[2]), 0);
    EXPECT_GE(uint8_t(body[1]), 128);

    // Gamma 1 to gamma 2 between the two scalings: 1 / 4 -> 0.5 -> x 4 = 2.
    cmsHTRANSFORM gamma = hdrtest::floatTransform(hdrtest::kRec709, 1.0, hdrtest::kRec709, 2.0, TYPE_RGB_FLT);
    ASSERT_NE(gamma, nullptr);
    const float grey[3] = {1.0f, 1.0f, 1.0f};
    // With largest 4, grey 1 becomes 0.25 before the transform and is multiplied by 4 after it.
    ASSERT_EQ(saveRadianceRGBE(&saver, path, gamma, 1, 1, grey, 0.0, 4.0, false, nullptr), 1);
    cmsDeleteTransform(gamma);
    float out[3], lo, hi;
    ASSERT_EQ(loadRadianceRGBE(&loader, path, 1, 1, out, &lo, &hi), 1);
    for (float v : out)
        EXPECT_NEAR(v / 256.0f, 2.0f, 2.0f / 128.0f);
}

TEST_F(RgbeTest, FailedWriteKeepsTargetAndLeavesNoTemporaryFile)
{
    const QString path = dir.filePath("keep.hdr");
    const QByteArray old = "an older result\n";
    ASSERT_TRUE(testutil::writeFile(path, old));
    // 200 * 100 * 4 = 80000 bytes, well above the 16384-byte limit below.
    const int w = 200, h = 100; // 80 KB of pixels
    std::vector<float> img(size_t(w) * h * 3, 1.0f);
    {
        // Inside this scope the save is expected to fail in fwrite and to log that once.
        hdrtest::FileSizeLimit limit(16384);
        LogCapture log;
        EXPECT_EQ(saveRadianceRGBE(&saver, path, nullptr, w, h, img.data(), 0.0, 1.0, false, nullptr), 0);
        EXPECT_EQ(log.countStartingWith("saveRadianceRGBE: fwrite failed"), 1);
    }
    // The old content survives the failed save, and no file other than keep.hdr is left in the
    // folder.
    EXPECT_EQ(testutil::readFile(path), old);
    EXPECT_EQ(hdrtest::strayFiles(dir.path(), {"keep.hdr"}), QStringList());

    // A folder that does not exist: the open fails with its line.
    const QString nowhere = dir.filePath("no/such/folder/x.hdr");
    LogCapture log;
    EXPECT_EQ(saveRadianceRGBE(&saver, nowhere, nullptr, w, h, img.data(), 0.0, 1.0, false, nullptr), 0);
    // The message quotes the full path and ends with a period and a newline.
    EXPECT_TRUE(log.lines.contains("saveRadianceRGBE: Cannot write file " + nowhere + ".\n"));
}

} // namespace
