/*
 * These tests check parseCommandLine, which fills a command-line record from argv. The parse
 * helper builds an argv of UTF-8 arguments after a program path, hands over a starting record and
 * returns it as parsed. The tests cover which fields are reset and which survive, the
 * global-record overload, where dropped photos go, whole-argument matching, which option wins when
 * several apply, noise-filter values, and how the output file name and format options choose the
 * output format and bit depth.
 */
#include <gtest/gtest.h>

#include <QDir>

#include <vector>

#include "app/cmdline.h"

namespace {

// The byte arrays own the argument text. Pointers into them are taken only after all of them have
// been added, so no reallocation can invalidate argv. argc counts everything except the closing
// nullptr.
commandLineParams_t parse(const QStringList& args, commandLineParams_t start = commandLineParams_t())
{
    std::vector<QByteArray> bytes{QByteArray("/usr/bin/brivalo")};
    for (const QString& a : args)
        bytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    // The parser fills the passed record in place, and the helper returns that copy.
    parseCommandLine(start, int(bytes.size()), argv.data());
    return start;
}

} // namespace

// With no arguments, the parser resets photos, switches, lens and noise defaults and the output
// choices. The test expects noiseFilterColors and optionsApplied to keep their earlier values.
TEST(CommandLine, NoArgumentsGivesTheValuesBeforeParsing)
{
    commandLineParams_t dirty;
    dirty.inputPhotos = QStringList{"old.jpg"};
    dirty.autoProcess = dirty.plugin = dirty.hide = dirty.noiseFilter = true;
    dirty.outputFn = "x";
    dirty.noiseFilterColors = 9;
    dirty.optionsApplied = true;
    const commandLineParams_t p = parse({}, dirty);
    EXPECT_TRUE(p.inputPhotos.isEmpty());
    EXPECT_FALSE(p.autoProcess);
    EXPECT_FALSE(p.plugin);
    EXPECT_FALSE(p.hide);
    EXPECT_TRUE(p.outputFn.isEmpty());
    EXPECT_TRUE(p.pluginSrcDir.isEmpty());
    EXPECT_TRUE(p.autoLensCorrectionAutoCrop);
    EXPECT_EQ(p.autoLensCorrectionMode, 5);
    EXPECT_TRUE(p.autoAlignAutoCrop);
    EXPECT_FALSE(p.noiseFilter);
    EXPECT_EQ(p.noiseFilterStrength, 2);
    EXPECT_EQ(p.noiseFilterSoftness, 2);
    EXPECT_EQ(p.noiseFilterColors, 9); // not touched
    EXPECT_TRUE(p.optionsApplied);     // not touched
    EXPECT_EQ(p.outputFormat, 0);
    EXPECT_EQ(p.outputBitDepth, 1);
    EXPECT_EQ(p.outputColorSpace, 1);
}

// The global record starts zeroed before the one-argument parse fills it. It is reset afterwards
// so later tests do not see this parse.
TEST(CommandLine, GlobalRecordStartsZeroedAndIsFilled)
{
    EXPECT_FALSE(commandLineParams.autoLensCorrectionAutoCrop);
    EXPECT_EQ(commandLineParams.outputBitDepth, 0);
    QByteArray prog("brivalo"), photo("a.jpg");
    char* argv[] = {prog.data(), photo.data(), nullptr};
    parseCommandLine(2, argv);
    EXPECT_EQ(commandLineParams.inputPhotos, QStringList{"a.jpg"});
    EXPECT_EQ(commandLineParams.outputBitDepth, 1);
    commandLineParams = commandLineParams_t();
}

TEST(CommandLine, PhotosDroppedOnTheIconComeFirst)
{
    commandLineParams_t start;
    // With photosFromOpenEvents set, photos already in the record stay in front of the ones from
    // the command line. --auto is not taken as a photo.
    start.photosFromOpenEvents = true;
    start.inputPhotos = QStringList{"/dropped.jpg"};
    const commandLineParams_t p = parse({"a.jpg", "--auto", "b.tif"}, start);
    EXPECT_EQ(p.inputPhotos, (QStringList{"/dropped.jpg", "a.jpg", "b.tif"}));
}

TEST(CommandLine, SingleDashArgumentIsNeitherOptionNorPhoto)
{
    // A lone "-" and single-dash words are neither options nor photos, and the double-dash option
    // after them still applies.
    const commandLineParams_t p = parse({"-x", "-dontcheckqtversion", "-", "photo.jpg", "--hide"});
    EXPECT_EQ(p.inputPhotos, QStringList{"photo.jpg"});
    EXPECT_TRUE(p.hide);
}

TEST(CommandLine, Utf8PhotoPathsSurvive)
{
    const commandLineParams_t p = parse({QString::fromUtf8("/tmp/Bild\xC3\xA4.jpg")});
    EXPECT_EQ(p.inputPhotos, QStringList{QString::fromUtf8("/tmp/Bild\xC3\xA4.jpg")});
}

TEST(CommandLine, AutoOnlyAsWholeArgument)
{
    // --auto matches only as the whole argument, so --auto_align turns on automatic alignment
    // without turning on automatic processing.
    commandLineParams_t p = parse({"--auto_align"});
    EXPECT_FALSE(p.autoProcess);
    EXPECT_TRUE(p.autoAlign);
    EXPECT_TRUE(p.autoAlignAutoCrop);
    p = parse({"--auto"});
    EXPECT_TRUE(p.autoProcess);
    EXPECT_FALSE(p.autoAlign);
    p = parse({"--auto_align_nocrop"});
    EXPECT_TRUE(p.autoAlign);
    EXPECT_FALSE(p.autoAlignAutoCrop);
}

// A later check overrides an earlier one whatever the command-line order. The ca_vignette mode, 6,
// wins over distortion's mode 3 in both orders, and nocrop combines with ca.
TEST(CommandLine, LensModesFollowTheOrderOfTheTests)
{
    struct lensCase_t {
        QStringList args;
        bool on;
        int mode;
        bool crop;
    } cases[] = {
        {{}, false, 5, true},
        {{"--auto_lens"}, true, 1, true},
        {{"--auto_lens_nocrop"}, true, 1, false},
        {{"--auto_lens_ca"}, true, 2, true},
        {{"--auto_lens_distortion"}, true, 3, true},
        {{"--auto_lens_vignette"}, true, 4, true},
        {{"--auto_lens_ca_distortion"}, true, 5, true},
        {{"--auto_lens_ca_vignette"}, true, 6, true},
        {{"--auto_lens_distortion_vignette"}, true, 7, true},
        {{"--auto_lens_ca_vignette", "--auto_lens_distortion"}, true, 6, true},
        {{"--auto_lens_distortion", "--auto_lens_ca_vignette"}, true, 6, true},
        {{"--auto_lens_ca", "--auto_lens_nocrop"}, true, 2, false},
    };
    for (const lensCase_t& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const commandLineParams_t p = parse(c.args);
        EXPECT_EQ(p.autoLensCorrection, c.on);
        EXPECT_EQ(p.autoLensCorrectionMode, c.mode);
        EXPECT_EQ(p.autoLensCorrectionAutoCrop, c.crop);
    }
}

TEST(CommandLine, SwitchesAndColourSpaces)
{
    commandLineParams_t p = parse({"--plugin_mode", "--defringe", "--auto_deghost", "--smart_merge", "--stack",
                                   "--panorama", "--output_to_adobergb"});
    EXPECT_TRUE(p.plugin);
    EXPECT_TRUE(p.defringe);
    EXPECT_TRUE(p.autoDeghost);
    EXPECT_TRUE(p.smartMerge);
    EXPECT_TRUE(p.stack);
    EXPECT_TRUE(p.panoramaMode);
    EXPECT_EQ(p.outputColorSpace, 2);
    // Later tests overwrite earlier ones, whatever the command-line order.
    EXPECT_EQ(parse({"--output_to_widegamut", "--output_to_prophoto"}).outputColorSpace, 3);
    EXPECT_EQ(parse({"--output_to_prophoto", "--output_to_srgb"}).outputColorSpace, 4);
    EXPECT_EQ(parse({"--output_to_srgb"}).outputColorSpace, 1);
    // Options are case-sensitive.
    EXPECT_FALSE(parse({"--HIDE"}).hide);
}

TEST(CommandLine, NoiseFilterValues)
{
    // Two values also set the colours field to 0, and three set all three fields. One or four
    // values leave the defaults 2, 2 and the earlier 7. Non-numeric or empty values give 0.
    // Without "=" the filter stays off.
    struct noiseCase_t {
        const char* arg;
        bool on;
        int strength, softness, colors;
    } cases[] = {
        {"--noise_filter=3,1", true, 3, 1, 0},
        {"--noise_filter=3", true, 2, 2, 7},
        {"--noise_filter=4,5,6", true, 4, 5, 6},
        {"--noise_filter=a,b", true, 0, 0, 0},
        {"--noise_filter=,", true, 0, 0, 0},
        {"--noise_filter=1,2,3,4", true, 2, 2, 7},
        {"--noise_filter", false, 2, 2, 7},
    };
    for (const noiseCase_t& c : cases) {
        SCOPED_TRACE(c.arg);
        commandLineParams_t start;
        start.noiseFilterColors = 7;
        const commandLineParams_t p = parse({c.arg}, start);
        EXPECT_EQ(p.noiseFilter, c.on);
        EXPECT_EQ(p.noiseFilterStrength, c.strength);
        EXPECT_EQ(p.noiseFilterSoftness, c.softness);
        EXPECT_EQ(p.noiseFilterColors, c.colors);
    }
}

TEST(CommandLine, OutputFileDecidesTheFormat)
{
    // The .tif extension picks TIFF over --png, --b16 then gives 16 bits, and the plugin source
    // directory is the file's folder.
    commandLineParams_t p = parse({"--output_fn=/x/out.tif", "--png", "--b16"});
    EXPECT_EQ(p.outputFn, "/x/out.tif");
    EXPECT_EQ(p.outputFormat, 1);
    EXPECT_EQ(p.outputBitDepth, 2);
    EXPECT_EQ(p.pluginSrcDir, "/x");

    // An extension of no result format leaves the choice to the format
    // options, JPEG without one; the name stays as given.
    p = parse({"--output_fn=/x/y/out.webp", "--tiff16"});
    EXPECT_EQ(p.outputFn, "/x/y/out.webp");
    EXPECT_EQ(p.outputFormat, 1);
    EXPECT_EQ(p.outputBitDepth, 2);
    EXPECT_EQ(p.pluginSrcDir, "/x/y");
    // An unknown extension with no format option falls back to JPEG, and --b16 leaves JPEG at
    // depth 1.
    p = parse({"--output_fn=/x/y/out.bvpx", "--b16"});
    EXPECT_EQ(p.outputFormat, 0);
    EXPECT_EQ(p.outputBitDepth, 1);
    p = parse({"--output_fn=/x/y/out", "--png"});
    EXPECT_EQ(p.outputFormat, 2);

    // The extension match ignores case.
    p = parse({"--output_fn=/x/out.J2K"});
    EXPECT_EQ(p.outputFormat, 4);

    // --output_dir replaces the file's folder as the plugin source directory but leaves the file
    // name alone.
    p = parse({"--output_fn=/x/out.tif", "--output_dir=/other"});
    EXPECT_EQ(p.outputFn, "/x/out.tif");
    EXPECT_EQ(p.outputDir, "/other");
    EXPECT_EQ(p.pluginSrcDir, "/other");

    // Without "=" no file name is taken, so --tiff decides the format.
    p = parse({"--output_fn", "--tiff"});
    EXPECT_TRUE(p.outputFn.isEmpty());
    EXPECT_TRUE(p.pluginSrcDir.isEmpty());
    EXPECT_EQ(p.outputFormat, 1);

    // The value is everything after the first "=".
    p = parse({"--output_fn=/x/a=b.png"});
    EXPECT_EQ(p.outputFn, "/x/a=b.png");
    EXPECT_EQ(p.outputFormat, 2);
}

TEST(CommandLine, FirstTmSettingsWins)
{
    // A second --tm_settings does not replace the first.
    const commandLineParams_t p = parse({"--tm_settings=/a.bvsx", "--tm_settings=/b.bvsx"});
    EXPECT_EQ(p.settings, "/a.bvsx");
}

TEST(CommandLine, FormatOptionsAndBitDepth)
{
    // --b16 affects only TIFF. --png beats --tiff, and a J2K option beats a JP2 one, bringing its
    // own depth with it.
    struct formatCase_t {
        QStringList args;
        int format, depth;
    } cases[] = {
        {{"--png", "--b16"}, 2, 1},
        {{"--jpeg", "--b16"}, 0, 1},
        {{"--tiff", "--b8", "--b16"}, 1, 2},
        {{"--tiff", "--b8"}, 1, 1},
        {{"--tiff16"}, 1, 2},
        {{"--tiff8", "--b16"}, 1, 2},
        {{"--jp2"}, 3, 1},
        {{"--jp2_16"}, 3, 2},
        {{"--j2k_16", "--jp2_8"}, 4, 2},
        {{"--j2k_8"}, 4, 1},
        {{"--png", "--tiff"}, 2, 1},
        {{"--jpeg", "--tiff"}, 1, 1},
    };
    for (const formatCase_t& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const commandLineParams_t p = parse(c.args);
        EXPECT_EQ(p.outputFormat, c.format);
        EXPECT_EQ(p.outputBitDepth, c.depth);
    }
}
