// JPEG 2000 reader and writer, on files written here through OpenJPEG's own
// encoder and through saveJPEG2000.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openjpeg.h>
#include <lcms2.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "common/test_util.h"
#include "formats/guarded_u16.h"
#include "formats/hdr_test_support.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/jpeg2000.h"

namespace {

using hdrtest::LogCapture;

// Describes one file for writeJ2K. Each field defaults to a 16 x 12, 8-bit, three-component sRGB
// codestream with no offset. resolutions is only an upper bound: writeJ2K lowers it for small
// images.
struct j2kSpec {
    OPJ_CODEC_FORMAT codec = OPJ_CODEC_J2K;
    int comps = 3;
    int prec = 8;
    int width = 16;
    int height = 12;
    int subsampledDx = 1; // dx of the components after the first
    OPJ_COLOR_SPACE colorSpace = OPJ_CLRSPC_SRGB;
    int x0 = 0;
    int y0 = 0;
    int resolutions = 6;
};

using sampleFn = std::function<int(int comp, int x, int y)>;

// Writes a lossless file with OpenJPEG's encoder; sample(c, x, y) in
// component coordinates.
bool writeJ2K(const QString& path, const j2kSpec& s, const sampleFn& sample)
{
    // One parameter block per component. Each is sized on the reference grid shifted by x0/y0 and
    // divided by its own subsampling step.
    std::vector<opj_image_cmptparm_t> cp(size_t(s.comps));
    for (int c = 0; c < s.comps; ++c) {
        // Zeroing leaves every field not set below at 0, including the signedness flag, so samples
        // are unsigned.
        memset(&cp[size_t(c)], 0, sizeof(opj_image_cmptparm_t));
        const int dx = c == 0 ? 1 : s.subsampledDx;
        cp[size_t(c)].dx = OPJ_UINT32(dx);
        // Subsampling is the same on both axes; dx serves as dy.
        cp[size_t(c)].dy = OPJ_UINT32(dx);
        // Ceiling divisions give the component's own origin and extent. For example, x0 = 3, width
        // = 31, dx = 2 gives origin ceil(3/2) = 2 and width ceil(34/2) - 2 = 15.
        cp[size_t(c)].x0 = OPJ_UINT32((s.x0 + dx - 1) / dx);
        cp[size_t(c)].y0 = OPJ_UINT32((s.y0 + dx - 1) / dx);
        cp[size_t(c)].w = OPJ_UINT32((s.x0 + s.width + dx - 1) / dx - (s.x0 + dx - 1) / dx);
        cp[size_t(c)].h = OPJ_UINT32((s.y0 + s.height + dx - 1) / dx - (s.y0 + dx - 1) / dx);
        cp[size_t(c)].prec = OPJ_UINT32(s.prec);
    }
    // Allocates each component's data as w * h samples from the parameters above.
    opj_image_t* image = opj_image_create(OPJ_UINT32(s.comps), cp.data(), s.colorSpace);
    if (!image)
        return false;
    // The image area on the reference grid must match the offset the components were sized for, or
    // the encoder rejects the setup.
    image->x0 = OPJ_UINT32(s.x0);
    image->y0 = OPJ_UINT32(s.y0);
    image->x1 = OPJ_UINT32(s.x0 + s.width);
    image->y1 = OPJ_UINT32(s.y0 + s.height);
    for (int c = 0; c < s.comps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        for (OPJ_UINT32 y = 0; y < comp.h; ++y)
            for (OPJ_UINT32 x = 0; x < comp.w; ++x)
                comp.data[y * comp.w + x] = sample(c, int(x), int(y));
    }
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    // A single layer with rate 0 asks for no rate limit. With the default reversible transform,
    // this is what makes the file lossless.
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 0;
    p.cp_disto_alloc = 1;
    // Every level must keep at least one sample of the smallest component.
    int smallest = INT_MAX;
    for (int c = 0; c < s.comps; ++c)
        smallest = std::min({smallest, int(image->comps[c].w), int(image->comps[c].h)});
    // Adds a level while the smallest side still halves to at least one sample. For the default 12
    // rows: 12>>1 = 6, 12>>2 = 3 and 12>>3 = 1 all count, 12>>4 = 0 stops, so levels = 4. A 1 x 1
    // image keeps 1.
    int levels = 1;
    while (levels < s.resolutions && (smallest >> levels) > 0)
        ++levels;
    p.numresolution = levels;
    p.image_offset_x0 = s.x0;
    p.image_offset_y0 = s.y0;
    opj_codec_t* codec = opj_create_compress(s.codec);
    // Short-circuits: the stream is opened only after a good setup, and each encode step runs only
    // if the previous one succeeded.
    bool ok = opj_setup_encoder(codec, &p, image);
    // OPJ_FALSE opens the stream for writing.
    opj_stream_t* stream = ok ? opj_stream_create_default_file_stream(QFile::encodeName(path).constData(), OPJ_FALSE)
                              : nullptr;
    ok = ok && stream && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
         opj_end_compress(codec, stream);
    // Cleanup runs on success and failure alike, so nothing leaks when a step fails.
    if (stream)
        opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok;
}

// Gives a deterministic value in 0..2^prec - 1. For example, pattern(1, 2, 0, 8) = (74 + 59) % 256
// = 133.
int pattern(int c, int x, int y, int prec)
{
    const int maxv = (1 << prec) - 1;
    return (x * 37 + y * 101 + c * 59) % (maxv + 1);
}

using testutil::guardedU16;

// Each test gets a fresh temporary folder; the loader and saver are passed by pointer to the
// functions under test.
class Jpeg2000Test : public ::testing::Test {
protected:
    QTemporaryDir dir;
    imageLoader loader;
    imageSaver saver;
    QString path(const QString& name) const { return dir.filePath(name); }
};

// Each reduction rounds odd sizes up: 1001 → 501 → 251 and 751 → 376 → 188. The j2k and jp2
// containers must agree.
TEST_F(Jpeg2000Test, InfoHalvesOddSizesUpAtEachReduction)
{
    for (const char* name : {"big.j2k", "big.jp2"}) {
        j2kSpec s;
        s.codec = QString(name).endsWith("jp2") ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K;
        s.width = 1001;
        s.height = 751;
        ASSERT_TRUE(writeJ2K(path(name), s, [](int, int, int) { return 7; }));
        const int expected[3][2] = {{1001, 751}, {501, 376}, {251, 188}};
        for (int r = 0; r < 3; ++r) {
            int w = 0, h = 0, prec = 0;
            ASSERT_EQ(getJPEG2000info(&loader, path(name), r, &w, &h, &prec), 1) << name;
            EXPECT_EQ(w, expected[r][0]);
            EXPECT_EQ(h, expected[r][1]);
            EXPECT_EQ(prec, 8);
            // The decoder gives the same size, so the info-sized buffer fits exactly.
            guardedU16 buf(size_t(w) * size_t(h) * 3);
            ASSERT_EQ(loadJPEG2000(&loader, path(name), r, buf.data, nullptr, 0, 0), 1);
            // An 8-bit sample comes back in the high byte, so 7 reads as 7 << 8 = 1792.
            EXPECT_EQ(buf.data[0], 7 << 8);
            EXPECT_EQ(buf.data[buf.n - 1], 7 << 8);
        }
    }
}

TEST_F(Jpeg2000Test, SamplesBecomeSixteenBitRgb)
{
    struct caseT {
        const char* name;
        int comps;
        int prec;
        OPJ_COLOR_SPACE cs;
    } cases[] = {
        {"rgb8.j2k", 3, 8, OPJ_CLRSPC_SRGB},   {"rgb16.jp2", 3, 16, OPJ_CLRSPC_SRGB},
        {"grey8.jp2", 1, 8, OPJ_CLRSPC_GRAY},  {"grey16.j2k", 1, 16, OPJ_CLRSPC_GRAY},
        {"rgba8.jp2", 4, 8, OPJ_CLRSPC_SRGB},  {"rgba16.j2k", 4, 16, OPJ_CLRSPC_SRGB},
    };
    const int W = 13, H = 9;
    for (const auto& c : cases) {
        j2kSpec s;
        s.codec = QString(c.name).endsWith("jp2") ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K;
        s.comps = c.comps;
        s.prec = c.prec;
        s.colorSpace = c.cs;
        s.width = W;
        s.height = H;
        const int maxv = (1 << c.prec) - 1;
        // Pixel (0, 0) holds the largest value in every component.
        auto sample = [&](int comp, int x, int y) { return x == 0 && y == 0 ? maxv : pattern(comp, x, y, c.prec); };
        ASSERT_TRUE(writeJ2K(path(c.name), s, sample)) << c.name;
        // Prefilled with 1 so that a sample the loader never writes cannot pass as 0.
        std::vector<uint16_t> rgb(W * H * 3, 1);
        ASSERT_EQ(loadJPEG2000(&loader, path(c.name), 0, rgb.data(), nullptr, 0, 0), 1) << c.name;
        // The 8-bit maximum 255 becomes 65280, not 65535: samples are shifted left, not rescaled.
        EXPECT_EQ(rgb[0], c.prec == 8 ? 65280 : 65535) << c.name;
        bool same = true;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    // Grey repeats component 0 in all three channels. For four components only the
                    // first three are compared, since the output is RGB.
                    const int comp = c.comps == 1 ? 0 : ch;
                    const int v = sample(comp, x, y);
                    const int want = c.prec == 8 ? v << 8 : v;
                    same = same && rgb[size_t((y * W + x) * 3 + ch)] == want;
                }
        EXPECT_TRUE(same) << c.name;
    }
}

TEST_F(Jpeg2000Test, LimitsCutTheOutputWithPackedRows)
{
    j2kSpec s;
    s.width = 20;
    s.height = 10;
    ASSERT_TRUE(writeJ2K(path("a.j2k"), s, [](int c, int x, int y) { return pattern(c, x, y, 8); }));
    // The buffer holds only the 7 x 4 limit, packed with a row stride of 7 instead of the file's
    // 20.
    guardedU16 buf(7 * 4 * 3);
    ASSERT_EQ(loadJPEG2000(&loader, path("a.j2k"), 0, buf.data, nullptr, 7, 4), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(buf.data[(y * 7 + x) * 3 + 1], pattern(1, x, y, 8) << 8) << x << "," << y;
}

TEST_F(Jpeg2000Test, UnsupportedLayoutsAreRefusedWithTheirLine)
{
    struct caseT {
        const char* name;
        j2kSpec spec;
        const char* line;
        bool patchCmyk;
    };
    j2kSpec two;
    two.comps = 2;
    two.colorSpace = OPJ_CLRSPC_GRAY;
    j2kSpec twelve;
    twelve.prec = 12;
    j2kSpec sycc;
    sycc.codec = OPJ_CODEC_JP2;
    sycc.colorSpace = OPJ_CLRSPC_SYCC;
    j2kSpec cmyk;
    cmyk.codec = OPJ_CODEC_JP2;
    cmyk.comps = 4;
    j2kSpec sub;
    // Components after the first are halved, so the components no longer share one size.
    sub.subsampledDx = 2;
    const caseT cases[] = {
        {"two.j2k", two, "unsupported (numcomps=2)\n", false},
        {"twelve.j2k", twelve, "unsupported (precision=12)\n", false},
        {"sycc.jp2", sycc, "unsupported color space (3)\n", false},
        {"cmyk.jp2", cmyk, "unsupported color space (5)\n", true},
        {"sub.j2k", sub, "unsupported (different comps)\n", false},
    };
    for (const auto& c : cases) {
        const int prec = c.spec.prec;
        ASSERT_TRUE(writeJ2K(path(c.name), c.spec, [prec](int ch, int x, int y) { return pattern(ch, x, y, prec); }))
            << c.name;
        // This step runs only for the CMYK case.
        if (c.patchCmyk) {
            // OpenJPEG writes no CMYK colour box: turn the enumerated sRGB (16) into CMYK (12).
            QByteArray bytes = testutil::readFile(path(c.name));
            // The bytes are located relative to the colour box type.
            const int colr = bytes.indexOf("colr");
            ASSERT_GT(colr, 0);
            ASSERT_EQ(bytes[colr + 4], char(1)); // enumerated method
            // After the method, precedence and approximation bytes, the enumerated colour space is
            // four big-endian bytes, so colr + 10 is its low byte.
            ASSERT_EQ(bytes[colr + 10], char(16));
            bytes[colr + 10] = char(12);
            ASSERT_TRUE(testutil::writeFile(path(c.name), bytes));
        }
        // Collects the log lines written while it is in scope.
        LogCapture log;
        int w = 0, h = 0, p = 0;
        EXPECT_EQ(getJPEG2000info(&loader, path(c.name), 0, &w, &h, &p), 0) << c.name;
        // Sized for the whole image, so the refusal is not caused by a short buffer.
        std::vector<uint16_t> rgb(size_t(c.spec.width) * size_t(c.spec.height) * 3);
        EXPECT_EQ(loadJPEG2000(&loader, path(c.name), 0, rgb.data(), nullptr, 0, 0), 0) << c.name;
        // The info call and the load each log the same reason once, each with its own prefix.
        EXPECT_EQ(log.lines, QStringList({QString("getJPEG2000info: ") + c.line, QString("loadJPEG2000: ") + c.line}))
            << c.name;
    }
}

TEST_F(Jpeg2000Test, ExtensionsAndBrokenFiles)
{
    j2kSpec s;
    ASSERT_TRUE(writeJ2K(path("ok.j2k"), s, [](int, int, int) { return 1; }));
    // These copies are valid codestreams under other names. .jpf and no extension are refused as a
    // bad format before the file is opened, while UPPER.J2K is accepted, so the extension check
    // ignores case.
    QFile::copy(path("ok.j2k"), path("ok.jpf"));
    QFile::copy(path("ok.j2k"), path("noext"));
    QFile::copy(path("ok.j2k"), path("UPPER.J2K"));
    // 300 junk bytes pass the .jp2 extension check and fail only when the header is read.
    testutil::writeFile(path("junk.jp2"), QByteArray(300, 'x'));
    struct caseT {
        const char* name;
        int result;
        const char* line;
    } cases[] = {
        {"ok.jpf", 0, "getJPEG2000info: bad format\n"},
        {"noext", 0, "getJPEG2000info: bad format\n"},
        {"missing.j2k", 0, "getJPEG2000info: failed to create stream\n"},
        {"junk.jp2", 0, "getJPEG2000info: failed to read the header\n"},
        {"UPPER.J2K", 1, nullptr},
    };
    for (const auto& c : cases) {
        LogCapture log;
        int w = 0, h = 0, p = 0;
        EXPECT_EQ(getJPEG2000info(&loader, path(c.name), 0, &w, &h, &p), c.result) << c.name;
        EXPECT_EQ(log.lines, c.line ? QStringList{c.line} : QStringList{}) << c.name;
    }
}

TEST_F(Jpeg2000Test, ImageOffsetAndOddSizesNeverOverrunTheInfoSizedBuffer)
{
    // An odd image origin makes the decoded size at a reduction smaller than
    // the halved size; neither may write past the buffer the info call sized.
    struct caseT {
        int x0, y0, w, h;
    } cases[] = {{3, 5, 31, 17}, {1, 1, 2, 2}, {7, 0, 33, 9}, {0, 0, 1, 1}};
    for (const auto& c : cases) {
        j2kSpec s;
        s.x0 = c.x0;
        s.y0 = c.y0;
        s.width = c.w;
        s.height = c.h;
        // Two resolutions allow at most reduction 1.
        s.resolutions = 2;
        const QString name = path(QString("off%1_%2.j2k").arg(c.x0).arg(c.w));
        ASSERT_TRUE(writeJ2K(name, s, [](int, int, int) { return 200; }));
        // A 1 x 1 image is written with a single level (see writeJ2K), so only reduction 0 exists.
        const int reductions = std::min(c.w, c.h) > 1 ? 2 : 1;
        for (int r = 0; r < reductions; ++r) {
            int w = 0, h = 0, p = 0;
            ASSERT_EQ(getJPEG2000info(&loader, name, r, &w, &h, &p), 1);
            guardedU16 buf(size_t(w) * size_t(h) * 3);
            ASSERT_EQ(loadJPEG2000(&loader, name, r, buf.data, nullptr, 0, 0), 1) << c.x0 << " r" << r;
            EXPECT_EQ(buf.data[0], 200 << 8);
        }
    }
}

TEST_F(Jpeg2000Test, ReductionBeyondTheResolutionLevelsFails)
{
    j2kSpec s;
    s.resolutions = 3;
    ASSERT_TRUE(writeJ2K(path("r3.j2k"), s, [](int, int, int) { return 1; }));
    // Reports the level count the file was written with; an absent file gives 0.
    EXPECT_EQ(getJPEG2000resolutionLevels(path("r3.j2k")), 3);
    EXPECT_EQ(getJPEG2000resolutionLevels(path("absent.j2k")), 0);
    std::vector<uint16_t> rgb(16 * 12 * 3);
    // Reduction 2 is the last valid one for three levels; reduction 3 must fail with a "failed to"
    // line.
    EXPECT_EQ(loadJPEG2000(&loader, path("r3.j2k"), 2, rgb.data(), nullptr, 0, 0), 1);
    LogCapture log;
    EXPECT_EQ(loadJPEG2000(&loader, path("r3.j2k"), 3, rgb.data(), nullptr, 0, 0), 0);
    ASSERT_FALSE(log.lines.isEmpty());
    EXPECT_TRUE(log.lines.last().startsWith("loadJPEG2000: failed to ")) << log.lines.join("|").toStdString();
}

TEST(Jpeg2000Thumbnail, ReductionFollowsTheHeightRatio)
{
    struct caseT {
        int fileHeight, thumbHeight, levels, reduction;
    } cases[] = {
        {240, 120, 6, 1},  // q = 2
        {100, 120, 6, 1},  // q = 1 still reduces once
        {479, 120, 6, 1},  // q = 3
        {960, 120, 6, 3},  // q = 8
        {10000, 120, 3, 2}, // capped at levels - 1
        {10000, 120, 1, 0}, // a single level cannot be reduced
        {500, 0, 6, 1},
    };
    // The expectations follow the largest power of two not above the height ratio, kept at least 1
    // and at most levels - 1. A zero thumbnail height still expects one reduction.
    for (const auto& c : cases)
        EXPECT_EQ(jpeg2000ThumbnailReduction(c.fileHeight, c.thumbHeight, c.levels), c.reduction)
            << c.fileHeight << "/" << c.thumbHeight;
}

// ---------------------------------------------------------------------------
// Writer

std::vector<uint16_t> gradient(int w, int h)
{
    // Values wrap modulo 65536. std::max(1, w - 1) keeps one-pixel-wide images from dividing by
    // zero.
    std::vector<uint16_t> v(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                v[size_t((y * w + x) * 3 + c)] =
                    uint16_t((x * 65535 / std::max(1, w - 1) + y * 977 + c * 20011) % 65536);
    return v;
}

TEST_F(Jpeg2000Test, QualityHundredIsLossless)
{
    struct caseT {
        const char* name;
        int w, h, depth;
    } cases[] = {
        {"a.jp2", 33, 17, 1}, {"b.jp2", 33, 17, 2}, {"c.j2k", 7, 3, 1},
        {"d.j2k", 64, 40, 2}, {"e.jp2", 1, 1, 2},   {"f.j2k", 1, 5, 1},
    };
    for (const auto& c : cases) {
        const auto in = gradient(c.w, c.h);
        // Depth 1 is stored as 8 bits and depth 2 as 16, as the precision check below shows.
        ASSERT_EQ(saveJPEG2000(&saver, path(c.name), in.data(), c.w, c.h, c.depth, 100, QString()), 1) << c.name;
        int w = 0, h = 0, p = 0;
        ASSERT_EQ(getJPEG2000info(&loader, path(c.name), 0, &w, &h, &p), 1) << c.name;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(p, c.depth == 1 ? 8 : 16);
        std::vector<uint16_t> out(in.size());
        ASSERT_EQ(loadJPEG2000(&loader, path(c.name), 0, out.data(), nullptr, 0, 0), 1);
        size_t wrong = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            // At depth 1 the expected value is the input cut to 8 bits and shifted back. For
            // example, 32768 * 255 / 65535 = 127 becomes 32512.
            const uint16_t want = c.depth == 1 ? uint16_t((uint32_t(in[i]) * 255 / 65535) << 8) : in[i];
            wrong += out[i] != want;
        }
        EXPECT_EQ(wrong, 0u) << c.name;
    }
    // The container follows the extension.
    EXPECT_TRUE(testutil::readFile(path("a.jp2")).startsWith(QByteArray("\0\0\0\x0CjP  ", 8)));
    EXPECT_TRUE(testutil::readFile(path("c.j2k")).startsWith(QByteArray("\xFF\x4F\xFF\x51", 4)));
}

TEST_F(Jpeg2000Test, LowerQualitiesStayWithinTheirSignalToNoiseRatio)
{
    const int W = 192, H = 128;
    // Smooth content, as photos mostly are.
    std::vector<uint16_t> in(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                in[size_t((y * W + x) * 3 + c)] =
                    uint16_t(32768 + 20000 * std::sin(x * 0.07 + c) * std::cos(y * 0.05 - c));
    for (int depth : {1, 2})
        for (int quality : {70, 85, 99}) {
            const QString name = path(QString("q%1_%2.jp2").arg(quality).arg(depth));
            ASSERT_EQ(saveJPEG2000(&saver, name, in.data(), W, H, depth, quality, QString()), 1);
            std::vector<uint16_t> out(in.size());
            ASSERT_EQ(loadJPEG2000(&loader, name, 0, out.data(), nullptr, 0, 0), 1);
            // Compare in the stored depth; the documented target is 35 + (q - 70) / 2 dB,
            // reached within 2.5 dB.
            const double peak = depth == 1 ? 255.0 : 65535.0;
            double se = 0.0;
            for (size_t i = 0; i < in.size(); ++i) {
                // At depth 1 both sides are compared as 8-bit values.
                const double a = depth == 1 ? double(in[i] * 255u / 65535u) : in[i];
                const double b = depth == 1 ? double(out[i] >> 8) : out[i];
                se += (a - b) * (a - b);
            }
            // The floor on the mean squared error keeps identical images from giving log10 of
            // infinity.
            const double mse = std::max(se / double(in.size()), 1e-12);
            const double psnr = 10.0 * std::log10(peak * peak / mse);
            // For example, quality 85 targets 42.5 dB, so anything at or above 40 dB passes.
            const double target = 35.0 + (quality - 70) * 0.5;
            EXPECT_GE(psnr, target - 2.5) << "quality " << quality << " depth " << depth;
        }
}

TEST_F(Jpeg2000Test, WriterChoosesTheFormatAndRefusesOthers)
{
    const auto in = gradient(8, 8);
    // A result is written to "<target>~" first.
    ASSERT_EQ(saveJPEG2000(&saver, path("r.jp2~"), in.data(), 8, 8, 1, 100, QString()), 1);
    EXPECT_TRUE(testutil::readFile(path("r.jp2~")).startsWith(QByteArray("\0\0\0\x0CjP  ", 8)));
    // An uppercase .J2K still selects the bare codestream.
    ASSERT_EQ(saveJPEG2000(&saver, path("r.J2K~"), in.data(), 8, 8, 1, 100, QString()), 1);
    EXPECT_TRUE(testutil::readFile(path("r.J2K~")).startsWith(QByteArray("\xFF\x4F\xFF\x51", 4)));

    LogCapture log;
    // Refused here are a non-JPEG 2000 extension, the .jpt extension, and a depth of 3. Each
    // refusal logs one line and creates no file.
    EXPECT_EQ(saveJPEG2000(&saver, path("r.png"), in.data(), 8, 8, 1, 100, QString()), 0);
    EXPECT_EQ(saveJPEG2000(&saver, path("r.jpt"), in.data(), 8, 8, 1, 100, QString()), 0);
    EXPECT_EQ(saveJPEG2000(&saver, path("r.jp2"), in.data(), 8, 8, 3, 100, QString()), 0);
    EXPECT_EQ(log.countStartingWith("saveJPEG2000: "), 3);
    EXPECT_FALSE(QFile::exists(path("r.png")));
    EXPECT_FALSE(QFile::exists(path("r.jp2")));
}

TEST_F(Jpeg2000Test, FailedWriteLeavesTheTargetUnchanged)
{
    const auto in = gradient(200, 150);
    const QByteArray old("previous result");
    ASSERT_TRUE(testutil::writeFile(path("t.jp2"), old));
    {
        // The limit applies only inside this block. The save in it must fail and log.
        hdrtest::FileSizeLimit limit(4096);
        LogCapture log;
        EXPECT_EQ(saveJPEG2000(&saver, path("t.jp2"), in.data(), 200, 150, 2, 100, QString()), 0);
        EXPECT_GE(log.countStartingWith("saveJPEG2000: "), 1);
    }
    // The old content survives, and no other file is left behind in the folder.
    EXPECT_EQ(testutil::readFile(path("t.jp2")), old);
    EXPECT_TRUE(hdrtest::strayFiles(dir.path(), {"t.jp2"}).isEmpty());
    // A folder that does not exist.
    EXPECT_EQ(saveJPEG2000(&saver, path("nowhere/t.jp2"), in.data(), 200, 150, 2, 100, QString()), 0);
}

TEST_F(Jpeg2000Test, InputProfileNeverFailsTheSave)
{
    // OpenJPEG cannot write a restricted-ICC colour box: the file stays sRGB
    // and the profile is named in the log.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, QFile::encodeName(path("in.icc")).constData()));
    cmsCloseProfile(srgb);
    const auto in = gradient(16, 16);
    // A readable profile and a missing path both save successfully with one log line each.
    for (const QString& profile : {path("in.icc"), path("missing.icc")}) {
        LogCapture log;
        ASSERT_EQ(saveJPEG2000(&saver, path("p.jp2"), in.data(), 16, 16, 1, 90, profile), 1);
        EXPECT_EQ(log.countStartingWith("saveJPEG2000: ICC profile not embedded"), 1);

        // The file is decoded with OpenJPEG directly, so the check sees the stored colour data
        // rather than the loader's output.
        opj_dparameters_t dp;
        opj_set_default_decoder_parameters(&dp);
        opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
        opj_setup_decoder(codec, &dp);
        // OPJ_TRUE opens the stream for reading.
        opj_stream_t* stream = opj_stream_create_default_file_stream(QFile::encodeName(path("p.jp2")).constData(), OPJ_TRUE);
        opj_image_t* image = nullptr;
        ASSERT_TRUE(opj_read_header(stream, codec, &image));
        ASSERT_TRUE(opj_decode(codec, stream, image));
        EXPECT_EQ(image->icc_profile_len, 0u);
        EXPECT_EQ(image->color_space, OPJ_CLRSPC_SRGB);
        opj_image_destroy(image);
        opj_stream_destroy(stream);
        opj_destroy_codec(codec);
    }
}

} // namespace
