// OpenEXR reader and writer; fixtures are written here through the
// library's C++ interface and written files are checked through it too.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <ImfCRgbaFile.h>
#include <ImfChannelList.h>
#include <ImfChromaticities.h>
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <half.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "app/globals.h"
#include "common/test_util.h"
#include "core/threadcount.h"
#include "formats/hdr_test_support.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/openexr.h"

namespace {

using hdrtest::GuardedFloats;
using hdrtest::LogCapture;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Value of the fixture at data-window-relative (x, y), channel c: exact in half.
float pattern(int x, int y, int c)
{
    // Red is x, green is y and blue is (x + y) / 4. With 64 x 48 every value is an integer up to
    // 63 or a quarter step up to 27.5, all exact in half, so the values read back can be compared
    // with ==.
    return c == 0 ? float(x) : c == 1 ? float(y) : float(x + y) / 4.0f;
}

struct Fixture {
    // The 64 x 48 data window sits off the origin at (100, 50), inside the 300 x 200 display
    // window that writeFixture sets; readers must use the data window.
    int xMin = 100, yMin = 50, w = 64, h = 48;
    // Eight numbers: the x, y pairs of red, green, blue and white, in the order writeFixture
    // passes them. Null writes no chromaticities attribute.
    const double* primaries = nullptr;
    // (x, y, channel, value) overrides
    struct Special {
        int x, y, c;
        float v;
    };
    // Applied after the pattern, each replaces one channel of one pixel at data-window-relative x,
    // y, so x must stay below w and y below h.
    std::vector<Special> specials;
};

void writeFixture(const QString& path, const Fixture& f)
{
    const Imath::Box2i dataWindow(Imath::V2i(f.xMin, f.yMin), Imath::V2i(f.xMin + f.w - 1, f.yMin + f.h - 1));
    const Imath::Box2i displayWindow(Imath::V2i(0, 0), Imath::V2i(299, 199));
    Imf::Header header(displayWindow, dataWindow);
    // ZIP compression, so the reader is also tested on files the saver did not write; the saver
    // writes PIZ.
    header.compression() = Imf::ZIP_COMPRESSION;
    if (f.primaries) {
        const double* p = f.primaries;
        Imf::addChromaticities(header, Imf::Chromaticities{Imath::V2f(float(p[0]), float(p[1])),
                                                           Imath::V2f(float(p[2]), float(p[3])),
                                                           Imath::V2f(float(p[4]), float(p[5])),
                                                           Imath::V2f(float(p[6]), float(p[7]))});
    }
    // A row-major buffer of the data window only, with alpha fixed at 0.5.
    std::vector<Imf::Rgba> px(size_t(f.w) * f.h);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            px[size_t(y) * f.w + x] = Imf::Rgba(pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2), 0.5f);
    for (const auto& s : f.specials) {
        Imf::Rgba& p = px[size_t(s.y) * f.w + s.x];
        (s.c == 0 ? p.r : s.c == 1 ? p.g : p.b) = half(s.v);
    }
    Imf::RgbaOutputFile out(QFile::encodeName(path).constData(), header, Imf::WRITE_RGBA);
    // The library addresses the frame buffer by absolute coordinates, with pixel (x, y) at base +
    // x + y * w. The base is therefore shifted back by xMin + yMin * w so that (xMin, yMin) lands
    // on px[0]. For example, (101, 50) gives base + 101 + 3200 = px[1].
    out.setFrameBuffer(px.data() - f.xMin - size_t(f.yMin) * f.w, 1, size_t(f.w));
    out.writePixels(f.h);
}

struct WrittenFile {
    Imf::Header header;
    std::vector<Imf::Rgba> px;
};

// Reads a file's whole data window as half RGBA, with the same base shift as writeFixture, and
// keeps the header for the layout checks.
WrittenFile readBack(const QString& path)
{
    Imf::RgbaInputFile in(QFile::encodeName(path).constData());
    WrittenFile r{in.header(), {}};
    const Imath::Box2i dw = in.dataWindow();
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    r.px.resize(size_t(w) * h);
    in.setFrameBuffer(r.px.data() - dw.min.x - size_t(dw.min.y) * w, 1, size_t(w));
    // Both scanline arguments are inclusive, so this reads every row of the window.
    in.readPixels(dw.min.y, dw.max.y);
    return r;
}

// Each test gets a fresh temporary directory plus its own loader and saver, which the format
// functions take as their first argument.
class ExrTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    imageLoader loader;
    imageSaver saver;
};

TEST_F(ExrTest, InfoReportsDataWindowSizeAndChromaticities)
{
    struct Case {
        const char* name;
        const double* primaries;
    };
    const Case cases[] = {{"without", nullptr}, {"with", hdrtest::kRec709}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.primaries = c.primaries;
        const QString path = dir.filePath("info.exr");
        writeFixture(path, f);
        int width = 0, height = 0;
        double prim[8] = {};
        // hasPrim starts opposite to the expected result, so the check passes only if the call
        // writes it in both cases.
        bool hasPrim = !c.primaries; // the info call must set it either way
        LogCapture log;
        // The call reports the 64 x 48 data window, not the 300 x 200 display window, and logs
        // exactly one line.
        ASSERT_EQ(getOpenEXRinfo(&loader, path, &width, &height, prim, &hasPrim), 1);
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 48);
        EXPECT_EQ(log.lines, QStringList{"OpenEXR image size: 64 x 48\n"});
        EXPECT_EQ(hasPrim, c.primaries != nullptr);
        if (c.primaries) {
            // The file holds chromaticities as float, so each value read equals the input rounded
            // to float and widened back.
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(prim[i], double(float(c.primaries[i]))) << i;
        }
    }
    int width, height;
    double prim[8];
    bool hasPrim;
    // A missing file and a file that is not OpenEXR both give 0.
    EXPECT_EQ(getOpenEXRinfo(&loader, dir.filePath("missing.exr"), &width, &height, prim, &hasPrim), 0);
    ASSERT_TRUE(testutil::writeFile(dir.filePath("junk.exr"), "not an OpenEXR file"));
    EXPECT_EQ(getOpenEXRinfo(&loader, dir.filePath("junk.exr"), &width, &height, prim, &hasPrim), 0);
}

TEST_F(ExrTest, LoadsDataWindowFromRowZeroWithSpecialValues)
{
    Fixture f;
    // Row 0, pixels 0 to 4, get +inf red, NaN green, -inf blue, the largest half 65504 and -3.5.
    // The checks below expect +inf and NaN to read as 65504 while -inf stays.
    f.specials = {{0, 0, 0, kInf}, {1, 0, 1, std::nanf("")}, {2, 0, 2, -kInf}, {3, 0, 0, 65504.0f},
                  {4, 0, 1, -3.5f}};
    const QString path = dir.filePath("window.exr");
    writeFixture(path, f);
    // An info call for a file with another origin must not shift the rows.
    Fixture other;
    other.xMin = -7;
    other.yMin = 3;
    writeFixture(dir.filePath("other.exr"), other);
    int width, height;
    double prim[8];
    bool hasPrim;
    ASSERT_EQ(getOpenEXRinfo(&loader, dir.filePath("other.exr"), &width, &height, prim, &hasPrim), 1);

    // Three interleaved floats per pixel, sized exactly for the fixture.
    GuardedFloats out(size_t(f.w) * f.h * 3);
    float lo = 0, hi = 0;
    // loadOpenEXR is given the expected width and height and fills in the smallest and largest
    // values it stored.
    ASSERT_EQ(loadOpenEXR(&loader, path, f.w, f.h, out.data, &lo, &hi), 1);
    auto at = [&](int x, int y, int c) { return out.data[3 * (size_t(y) * f.w + x) + c]; };
    EXPECT_EQ(at(0, 0, 0), 65504.0f); // +inf
    EXPECT_EQ(at(1, 0, 1), 65504.0f); // NaN
    EXPECT_EQ(at(2, 0, 2), -kInf);
    EXPECT_EQ(at(3, 0, 0), 65504.0f);
    EXPECT_EQ(at(4, 0, 1), -3.5f);
    // Pixels from x 5 on hold the plain pattern, which also proves the data window's first row is
    // the output's first row.
    for (int y = 0; y < f.h; ++y)
        for (int x = 5; x < f.w; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(at(x, y, c), pattern(x, y, c)) << x << "," << y << "," << c;
    // The extremes follow the stored values: -inf stays the smallest, while the clamped +inf and
    // NaN make 65504 the largest.
    EXPECT_EQ(lo, -kInf);
    EXPECT_EQ(hi, 65504.0f);
}

TEST_F(ExrTest, LoadRefusesAnotherSize)
{
    Fixture f;
    const QString path = dir.filePath("size.exr");
    writeFixture(path, f);
    struct Case {
        int w, h;
    };
    // Width one too small, height one too large, and the two sizes swapped: each must be refused
    // with 0 and one log line.
    for (const Case c : {Case{63, 48}, Case{64, 49}, Case{48, 64}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        GuardedFloats out(size_t(c.w) * c.h * 3);
        float lo, hi;
        LogCapture log;
        EXPECT_EQ(loadOpenEXR(&loader, path, c.w, c.h, out.data, &lo, &hi), 0);
        EXPECT_EQ(log.countStartingWith("loadOpenEXR: "), 1);
        // The first output float must still hold the value the buffer started with, so a refused
        // load writes nothing.
        EXPECT_EQ(out.data[0], -12345.0f);
    }
    GuardedFloats out(3);
    // Both start at 5 so the checks below show the call overwrote them.
    float lo = 5, hi = 5;
    EXPECT_EQ(loadOpenEXR(&loader, dir.filePath("missing.exr"), 1, 1, out.data, &lo, &hi), 0);
    EXPECT_EQ(lo, 1e9f); // extremes are set before anything can fail
    EXPECT_EQ(hi, 0.0f);
}

TEST_F(ExrTest, AllNegativeImageReportsLargestZero)
{
    const int w = 5, h = 4;
    // Every value is -2 except one at -0.5. Saved with range -2 to 1 and no normalising, these are
    // exact in half and read back unchanged.
    std::vector<float> img(size_t(w) * h * 3, -2.0f);
    img[7] = -0.5f;
    const QString path = dir.filePath("neg.exr");
    ASSERT_EQ(saveOpenEXR(&saver, path, nullptr, w, h, img.data(), -2.0, 1.0, false, nullptr), 1);
    std::vector<float> out(img.size());
    float lo, hi;
    ASSERT_EQ(loadOpenEXR(&loader, path, w, h, out.data(), &lo, &hi), 1);
    EXPECT_EQ(out, img);
    EXPECT_EQ(lo, -2.0f);
    // With nothing above zero the largest is reported as 0, not -0.5, since the largest starts
    // from 0, as the missing-file case shows.
    EXPECT_EQ(hi, 0.0f);
}

TEST_F(ExrTest, WrittenFileLayout)
{
    const int w = 7, h = 5;
    std::vector<float> img(size_t(w) * h * 3);
    // i * 0.37 + 0.1 stays under 39 for all 105 floats, well inside half's range, so each value
    // read back is just its input rounded to half.
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = float(i) * 0.37f + 0.1f;
    // The same numbers as the Rec. 709 case except a red x of 0; as with null, no chromaticities
    // attribute is expected.
    const double zeroFirst[8] = {0, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
    struct Case {
        const char* name;
        const double* primaries;
        bool chromaticities;
    };
    const Case cases[] = {{"Rec. 709", hdrtest::kRec709, true}, {"none", nullptr, false},
                          {"first number 0", zeroFirst, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("layout.exr");
        // The saver advances the shared progress counter once per row, so each save adds h.
        const uint64_t before = progressCurrent.load();
        ASSERT_EQ(saveOpenEXR(&saver, path, nullptr, w, h, img.data(), 0.0, 20.0, false, c.primaries), 1);
        EXPECT_EQ(progressCurrent.load() - before, uint64_t(h));
        const WrittenFile f = readBack(path);
        // The saver is expected to write PIZ compression, increasing line order, data and display
        // windows both starting at 0 with the image's size, and an A channel.
        EXPECT_EQ(f.header.compression(), Imf::PIZ_COMPRESSION);
        EXPECT_EQ(f.header.lineOrder(), Imf::INCREASING_Y);
        const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(w - 1, h - 1));
        EXPECT_EQ(f.header.dataWindow(), window);
        EXPECT_EQ(f.header.displayWindow(), window);
        for (const char* ch : {"R", "G", "B", "A"})
            EXPECT_NE(f.header.channels().findChannel(ch), nullptr) << ch;
        EXPECT_EQ(Imf::hasChromaticities(f.header), c.chromaticities);
        if (c.chromaticities) {
            const Imf::Chromaticities& ch = Imf::chromaticities(f.header);
            // Float equality holds because the chromaticities are stored as floats converted from
            // the double inputs.
            EXPECT_EQ(ch.green.x, 0.3f);
            EXPECT_EQ(ch.white.y, 0.329f);
        }
        // Without normalise and transform the halves are the input values.
        for (int i = 0; i < w * h; ++i) {
            EXPECT_EQ(float(f.px[i].r), float(half(img[3 * i]))) << i;
            EXPECT_EQ(float(f.px[i].g), float(half(img[3 * i + 1]))) << i;
            EXPECT_EQ(float(f.px[i].b), float(half(img[3 * i + 2]))) << i;
            // Alpha is written as 1 for every pixel.
            EXPECT_EQ(float(f.px[i].a), 1.0f) << i;
        }
        // And the reader gives them back with their chromaticities.
        int width, height;
        double prim[8];
        // Starts opposite to the expected result, as in the info test, so the call must write it.
        bool hasPrim = !c.chromaticities;
        ASSERT_EQ(getOpenEXRinfo(&loader, path, &width, &height, prim, &hasPrim), 1);
        EXPECT_EQ(hasPrim, c.chromaticities);
        if (c.chromaticities) {
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(prim[i], double(float(hdrtest::kRec709[i])));
        }
        std::vector<float> out(img.size());
        float lo, hi;
        ASSERT_EQ(loadOpenEXR(&loader, path, width, height, out.data(), &lo, &hi), 1);
        // out[3] is pixel 1's red, read back as the half the writer stored.
        EXPECT_EQ(out[3], float(half(img[3])));
    }
}

TEST_F(ExrTest, NormaliseAndTransform)
{
    // Normalise maps smallest to 0 and largest to 1.
    const float img[6] = {3.0f, 5.0f, 7.0f, 11.0f, 3.0f, 4.0f};
    const QString path = dir.filePath("norm.exr");
    // Range 3 to 11 with normalise maps v to (v - 3) / 8, so 3 gives 0, 5 gives 0.25 and 11 gives
    // 1.
    ASSERT_EQ(saveOpenEXR(&saver, path, nullptr, 2, 1, img, 3.0, 11.0, true, nullptr), 1);
    WrittenFile f = readBack(path);
    EXPECT_EQ(float(f.px[0].r), 0.0f);
    EXPECT_EQ(float(f.px[0].g), float(half(0.25f)));
    EXPECT_EQ(float(f.px[1].r), 1.0f);

    // A float RGBA transform between the scalings: gamma 1 -> 2, 4 / 16 -> 0.5 -> x 16 = 8.
    cmsHTRANSFORM t = hdrtest::floatTransform(hdrtest::kRec709, 1.0, hdrtest::kRec709, 2.0, TYPE_RGBA_FLT);
    ASSERT_NE(t, nullptr);
    const float grey[3] = {4.0f, 4.0f, 4.0f};
    ASSERT_EQ(saveOpenEXR(&saver, path, t, 1, 1, grey, 0.0, 16.0, false, nullptr), 1);
    cmsDeleteTransform(t);
    f = readBack(path);
    // A tolerance allows for rounding in the transform and the half; alpha passes through the RGBA
    // transform as 1.
    EXPECT_NEAR(float(f.px[0].r), 8.0f, 0.02f);
    EXPECT_NEAR(float(f.px[0].b), 8.0f, 0.02f);
    EXPECT_EQ(float(f.px[0].a), 1.0f);
}

TEST_F(ExrTest, EmptyRangeWritesFiniteValues)
{
    struct Case {
        const char* name;
        float value;
        double smallest, largest;
        bool normalise;
    };
    // A constant normalised image with equal smallest and largest, an all-zero image, and an image
    // whose largest is -1. Each must still save with 1, log exactly one saveOpenEXR line and write
    // only finite halves.
    const Case cases[] = {{"constant, normalised", 5.0f, 5.0, 5.0, true},
                          {"zero image", 0.0f, 0.0, 0.0, false},
                          {"negative largest", -1.0f, -1.0, -1.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> img(4 * 3 * 3, c.value);
        const QString path = dir.filePath("flat.exr");
        LogCapture log;
        ASSERT_EQ(saveOpenEXR(&saver, path, nullptr, 4, 3, img.data(), c.smallest, c.largest, c.normalise,
                              nullptr),
                  1);
        EXPECT_EQ(log.countStartingWith("saveOpenEXR: "), 1) << log.lines.join("|").toStdString();
        for (const Imf::Rgba& p : readBack(path).px) {
            ASSERT_TRUE(std::isfinite(float(p.r)));
            ASSERT_TRUE(std::isfinite(float(p.g)));
            ASSERT_TRUE(std::isfinite(float(p.b)));
        }
    }
}

TEST_F(ExrTest, FailedWriteKeepsTargetAndLeavesNoTemporaryFile)
{
    const QString path = dir.filePath("keep.exr");
    const QByteArray old = "an older result\n";
    ASSERT_TRUE(testutil::writeFile(path, old));
    // Noise does not compress: far more than the limit below.
    const int w = 256, h = 256;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(0.0f, 1000.0f);
    std::vector<float> img(size_t(w) * h * 3);
    for (float& v : img)
        v = dist(rng);
    {
        hdrtest::FileSizeLimit limit(65536);
        LogCapture log;
        // With the written size over the limit, the save fails with 0 and logs the cannot-write
        // line for the target path.
        EXPECT_EQ(saveOpenEXR(&saver, path, nullptr, w, h, img.data(), 0.0, 1000.0, false, nullptr), 0);
        EXPECT_TRUE(log.lines.contains("saveOpenEXR: Cannot write file " + path + ".\n"));
    }
    // The old content survives and keep.exr is the only file in the folder, so the failed save
    // neither touched the target nor left its partial output behind.
    EXPECT_EQ(testutil::readFile(path), old);
    EXPECT_EQ(hdrtest::strayFiles(dir.path(), {"keep.exr"}), QStringList());

    // Written in full, the same call replaces the target.
    // (Several blocks of rows, converted in parallel.)
    ASSERT_EQ(saveOpenEXR(&saver, path, nullptr, w, h, img.data(), 0.0, 1000.0, false, nullptr), 1);
    const WrittenFile back = readBack(path);
    ASSERT_EQ(back.px.size(), size_t(w) * h);
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(float(back.px[i].r), float(half(img[3 * i]))) << i;
        ASSERT_EQ(float(back.px[i].b), float(half(img[3 * i + 2]))) << i;
        ASSERT_EQ(float(back.px[i].a), 1.0f) << i;
    }
    EXPECT_EQ(hdrtest::strayFiles(dir.path(), {"keep.exr"}), QStringList());
    // The replacing file is readable by its owner.
    const QFile::Permissions perms = QFile::permissions(path);
    EXPECT_TRUE(perms & QFile::ReadOwner);

    // A target in a folder that does not exist fails with the same log line.
    const QString nowhere = dir.filePath("no/such/folder/x.exr");
    LogCapture log;
    EXPECT_EQ(saveOpenEXR(&saver, nowhere, nullptr, 2, 2, img.data(), 0.0, 1.0, false, nullptr), 0);
    EXPECT_TRUE(log.lines.contains("saveOpenEXR: Cannot write file " + nowhere + ".\n"));
}

// Files written in blocks of rows on several threads hold, row for row, the
// halves a one-row-at-a-time conversion gives; the C interface's RGBA reader
// reads them row by row; and the reader's blocks give back exactly what that
// plain row-by-row reading gives, extremes included.
TEST_F(ExrTest, BlocksOfRowsOnThreadsMatchThePlainRowByRowForm)
{
    const int w = 257, h = 1100;
    std::mt19937 rng(11);
    // Random values from -2 to 3000 over 257 x 1100 pixels, with the special values below placed
    // at fixed float indexes in row 0.
    std::uniform_real_distribution<float> dist(-2.0f, 3000.0f);
    std::vector<float> img(size_t(w) * h * 3);
    for (float& v : img)
        v = dist(rng);
    img[5] = 1e-7f;     // below the smallest normal half
    img[17] = 70000.0f; // beyond the largest half: +inf in the file, 65504 read back
    // Halves at their edges: a NaN, a tie (rounds to even), the last value
    // below the overflow, a negative zero, a subnormal, the smallest normal.
    const float edges[] = {NAN, 2049.0f, 65519.0f, -0.0f, 3e-8f, 6.103515625e-5f, -65520.0f};
    // Index 20 + 3k is the blue of pixel 6 + k, so the edge values fill the blue of pixels 6 to 12
    // in row 0.
    for (size_t k = 0; k < std::size(edges); ++k)
        img[20 + 3 * k] = edges[k];
    const QString path = dir.filePath("blocks.exr");
    // Largest 4096: the writer's scaling by 1/largest and back is exact.
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        // The thread count the saver and the loader divide their rows among; it is set for each
        // pass and set back to 0 after the loop.
        setIdealThreadCountForTests(threads);
        const uint64_t before = progressCurrent.load();
        ASSERT_EQ(saveOpenEXR(&saver, path, nullptr, w, h, img.data(), 0.0, 4096.0, false, hdrtest::kRec709), 1);
        EXPECT_EQ(progressCurrent.load() - before, uint64_t(h));

        // The plain form: the C RGBA reader, one row per call.
        ImfInputFile* in = ImfOpenInputFile(QFile::encodeName(path).constData());
        ASSERT_NE(in, nullptr);
        std::vector<ImfRgba> row(static_cast<size_t>(w));
        std::vector<float> plain(img.size());
        // The extremes start at 1e9 and 0, as the loader's do, so the largest can never come out
        // below 0.
        float plainLo = 1e9f, plainHi = 0.0f;
        for (int y = 0; y < h; ++y) {
            // The same shift as writeFixture, here by y * w, so that row y lands in the one-row
            // buffer.
            ASSERT_TRUE(ImfInputSetFrameBuffer(in, row.data() - size_t(y) * w, 1, size_t(w)));
            ASSERT_TRUE(ImfInputReadPixels(in, y, y));
            for (int x = 0; x < w; ++x) {
                const ImfHalf got[4] = {row[x].r, row[x].g, row[x].b, row[x].a};
                for (int c = 0; c < 3; ++c) {
                    ImfHalf want;
                    // The expected half is the C library's own conversion of the input float, so
                    // the file must hold exactly those bits.
                    ImfFloatToHalf(img[(size_t(y) * w + x) * 3 + c], &want);
                    ASSERT_EQ(got[c], want) << x << "," << y << "," << c;
                    float v = ImfHalfToFloat(got[c]);
                    // The loader's clamping as the earlier tests show it: NaN and the +inf from
                    // 70000 become 65504, while -inf and -65520's half are kept.
                    if (v > 65504.0f || std::isnan(v))
                        v = 65504.0f;
                    plain[(size_t(y) * w + x) * 3 + c] = v;
                    plainHi = v > plainHi ? v : plainHi;
                    plainLo = v < plainLo ? v : plainLo;
                }
                ImfHalf one;
                ImfFloatToHalf(1.0f, &one);
                ASSERT_EQ(got[3], one);
            }
        }
        ASSERT_TRUE(ImfCloseInputFile(in));

        std::vector<float> out(img.size(), -1.0f);
        float lo = 0.0f, hi = 0.0f;
        ASSERT_EQ(loadOpenEXR(&loader, path, w, h, out.data(), &lo, &hi), 1);
        // memcmp compares bit patterns, so a -0 read back as +0 would fail here where == would
        // pass.
        ASSERT_EQ(std::memcmp(out.data(), plain.data(), out.size() * sizeof(float)), 0);
        EXPECT_EQ(out[17], 65504.0f);
        EXPECT_EQ(lo, plainLo);
        EXPECT_EQ(hi, plainHi);
    }
    setIdealThreadCountForTests(0);
}

// Extremes that are zero keep the sign one scan from the first pixel gives:
// the smallest that of the first zero, the largest +0 when nothing is above
// zero. The first zero sits at the last pixel of the first of three parts
// of the reader's first block (where it converts a pixel alone: a third of
// the image less one pixel, split among the threads) or inside a part.
TEST_F(ExrTest, ZeroExtremesKeepTheSignOfThePlainScan)
{
    const int w = 257, h = 60, n = w * h;
    // With n = 15420, (15419 / 3) / 3 - 1 = 1713 - 1 = 1712.
    const int partEnd = (n - 1) / 3 / 3 - 1;
    struct Case {
        int firstZero;
        float sign;
        bool negative;
    };
    // In a positive image, the first zero sits at 1712 or at pixel 100, as either -0 or +0. In a
    // negative image, pixel 0's blue is -0.
    const Case cases[] = {{partEnd, -0.0f, false}, {partEnd, 0.0f, false}, {100, -0.0f, false},
                          {100, 0.0f, false}, {0, -0.0f, true}};
    const QString path = dir.filePath("zeros.exr");
    for (const Case& c : cases) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "first zero " << c.firstZero << " sign " << std::signbit(c.sign)
                                            << " negative " << c.negative << " threads " << threads);
            setIdealThreadCountForTests(threads);
            std::vector<float> img(size_t(n) * 3, c.negative ? -1.0f : 2.0f);
            // The first zero is the blue of pixel firstZero. The red of the middle pixel n / 2
            // gets the opposite zero later, so only scan order decides which sign the smallest
            // keeps.
            img[size_t(c.firstZero) * 3 + 2] = c.sign;
            img[size_t(n / 2) * 3] = -c.sign;
            // Range -1 to 4 with no normalising: -1, 2 and both zeros are exact in half, so the
            // file gives the input back bit for bit.
            ASSERT_EQ(saveOpenEXR(&saver, path, nullptr, w, h, img.data(), -1.0, 4.0, false, nullptr), 1);
            std::vector<float> out(img.size());
            float lo = 5.0f, hi = 5.0f;
            ASSERT_EQ(loadOpenEXR(&loader, path, w, h, out.data(), &lo, &hi), 1);
            ASSERT_EQ(std::memcmp(out.data(), img.data(), out.size() * sizeof(float)), 0);
            if (c.negative) {
                // The negative image reports -1 as its smallest and +0 as its largest, even though
                // it holds both -0 and +0.
                EXPECT_EQ(lo, -1.0f);
                EXPECT_EQ(hi, 0.0f);
                EXPECT_FALSE(std::signbit(hi));
            } else {
                EXPECT_EQ(lo, 0.0f);
                // The smallest is 0 with the sign of the first zero, whether one thread or three
                // did the reading.
                EXPECT_EQ(std::signbit(lo), std::signbit(c.sign));
                EXPECT_EQ(hi, 2.0f);
            }
        }
    }
    setIdealThreadCountForTests(0);
}

} // namespace
