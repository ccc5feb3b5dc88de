/*
 * Turns the process arguments into the commandLineParams_t record that start-up reads. Most fields
 * are first reset to defaults; arguments starting with "--" become options and other non-dash ones
 * input photos. Options are mostly matched by substring, so a longer option also matches any
 * option whose name it contains, and later checks override earlier ones. The output format comes
 * from the output file's extension when that names one, otherwise from the format flags.
 */
#include "app/cmdline.h"

#include "app/filetypes.h"
#include "app/paths.h"

commandLineParams_t commandLineParams;

namespace {

// Holds a reference to the collected "--" arguments, so that list must outlive it.
class optionList {
public:
    explicit optionList(const QStringList& options) : options_(options) {}

    // Matches when the option appears anywhere in an argument, so "--tiff" also matches
    // "--tiff16".
    bool has(const char* option) const
    {
        for (const QString& o : options_)
            if (o.contains(QLatin1String(option)))
                return true;
        return false;
    }

    // The text after the first "=" of the first argument holding the option;
    // false when there is none or it has no "=".
    bool value(const char* option, QString* result) const
    {
        // Only the first argument containing the option counts: with "--noise_filter" before
        // "--noise_filter=3,1", the first has no "=" and false comes back.
        for (const QString& o : options_) {
            if (!o.contains(QLatin1String(option)))
                continue;
            const int at = o.indexOf('=');
            if (at < 0)
                return false;
            *result = o.mid(at + 1);
            return true;
        }
        return false;
    }

    // Exact whole-argument match, for names that are substrings of other options.
    bool hasWhole(const char* option) const { return options_.contains(QLatin1String(option)); }

private:
    const QStringList& options_;
};

} // namespace

void parseCommandLine(int argc, char** argv) { parseCommandLine(commandLineParams, argc, argv); }

void parseCommandLine(commandLineParams_t& p, int argc, char** argv)
{
    // Photos already gathered from open events stay; otherwise the arguments start a fresh list.
    if (!p.photosFromOpenEvents)
        p.inputPhotos.clear();
    p.autoProcess = false;
    p.plugin = false;
    p.hide = false;
    p.pluginSrcDir.clear();
    p.outputFn.clear();
    p.settings.clear();
    p.smartMerge = false;
    p.stack = false;
    p.autoLensCorrection = false;
    p.autoLensCorrectionAutoCrop = true;
    p.autoLensCorrectionMode = 5;
    p.defringe = false;
    p.autoAlign = false;
    p.autoAlignAutoCrop = true;
    p.autoDeghost = false;
    p.noiseFilter = false;
    p.noiseFilterStrength = 2;
    p.noiseFilterSoftness = 2;
    p.panoramaMode = false;
    p.outputFormat = 0;
    p.outputBitDepth = 1;
    p.outputColorSpace = 1;
    p.outputDir.clear();

    QStringList options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg)
            continue;
        // Single-dash arguments belong to start-up's own checks.
        if (arg[0] == '-' && arg[1] != '-')
            continue;
        QString text = QString::fromLocal8Bit(arg);
        // Any '?' after local decoding, from an unconvertible byte or a real one, makes the bytes
        // be read as UTF-8.
        if (text.contains('?'))
            text = QString::fromUtf8(arg);
        if (text.startsWith(QLatin1String("--")))
            options.append(text);
        else
            p.inputPhotos.append(text);
    }

    const optionList o(options);
    QString value;
    // Exact match, because "--auto" is a substring of every "--auto_*" option.
    if (o.hasWhole("--auto"))
        p.autoProcess = true;
    if (o.has("--plugin"))
        p.plugin = true;
    if (o.has("--plugin_mode"))
        p.plugin = true;
    if (o.has("--hide"))
        p.hide = true;
    if (o.value("--output_fn", &value)) {
        p.outputFn = value;
        // --output_dir is checked later and replaces this directory when both are given.
        p.pluginSrcDir = getDirFromPath(value);
    }
    if (o.value("--tm_settings", &value))
        p.settings = value;
    if (o.has("--auto_align"))
        p.autoAlign = true;
    // "--auto_align_nocrop" also matches "--auto_align" above, so it turns alignment on and
    // cropping off.
    if (o.has("--auto_align_nocrop"))
        p.autoAlignAutoCrop = false;
    // Every "--auto_lens_*" option matches here too, so "--auto_lens_nocrop" alone enables
    // correction in mode 1.
    if (o.has("--auto_lens")) {
        p.autoLensCorrection = true;
        p.autoLensCorrectionMode = 1;
    }
    if (o.has("--defringe"))
        p.defringe = true;
    if (o.has("--auto_lens_nocrop"))
        p.autoLensCorrectionAutoCrop = false;
    const struct {
        const char* option;
        int mode;
    } lensModes[] = {{"--auto_lens_ca", 2},           {"--auto_lens_distortion", 3},
                     {"--auto_lens_vignette", 4},     {"--auto_lens_ca_distortion", 5},
                     {"--auto_lens_ca_vignette", 6},  {"--auto_lens_distortion_vignette", 7}};
    // Matches apply in table order, so the longest name wins: "--auto_lens_ca_vignette" matches
    // "--auto_lens_ca" (2), then itself (6).
    for (const auto& m : lensModes) {
        if (o.has(m.option)) {
            p.autoLensCorrection = true;
            p.autoLensCorrectionMode = m.mode;
        }
    }
    if (o.has("--auto_deghost"))
        p.autoDeghost = true;
    // "--noise_filter=3,1" gives strength 3, softness 1, colors 0; any other piece count keeps 2
    // and 2 but still enables the filter.
    if (o.value("--noise_filter", &value)) {
        p.noiseFilter = true;
        const QStringList pieces = value.split(',');
        if (pieces.size() == 2) {
            p.noiseFilterStrength = pieces.at(0).toInt();
            p.noiseFilterSoftness = pieces.at(1).toInt();
            p.noiseFilterColors = 0;
        } else if (pieces.size() == 3) {
            p.noiseFilterStrength = pieces.at(0).toInt();
            p.noiseFilterSoftness = pieces.at(1).toInt();
            p.noiseFilterColors = pieces.at(2).toInt();
        }
    }
    if (o.has("--smart_merge"))
        p.smartMerge = true;
    if (o.has("--stack"))
        p.stack = true;
    if (o.has("--panorama"))
        p.panoramaMode = true;
    // The last matching check wins: "--output_to_srgb --output_to_prophoto" gives 4.
    if (o.has("--output_to_srgb"))
        p.outputColorSpace = 1;
    if (o.has("--output_to_adobergb"))
        p.outputColorSpace = 2;
    if (o.has("--output_to_prophoto"))
        p.outputColorSpace = 4;
    if (o.has("--output_to_widegamut"))
        p.outputColorSpace = 3;
    if (o.value("--output_dir", &value)) {
        p.outputDir = value;
        p.pluginSrcDir = value;
    }

    // An output file extension of a result format decides and the format
    // options are not examined; any other name is written in the format the
    // options choose (JPEG when none is given).
    const int named = p.outputFn.isEmpty() ? -1 : outputFormatFromExtension(p.outputFn);
    if (named >= 0) {
        p.outputFormat = named;
    } else {
        const struct {
            const char* option;
            int format;
            int depth; // 0: keep
        } formats[] = {{"--jpeg", 0, 0},   {"--tiff", 1, 0},   {"--jp2", 3, 0},    {"--j2k", 4, 0},
                       {"--png", 2, 0},    {"--jp2_8", 3, 1},  {"--jp2_16", 3, 2}, {"--j2k_8", 4, 1},
                       {"--j2k_16", 4, 2}, {"--tiff8", 1, 1},  {"--tiff16", 1, 2}};
        // All matching flags apply in order: "--tiff16" matches "--tiff" (1, depth kept), then
        // itself (1, depth 2). With no flag, format 0 and depth 1 remain.
        for (const auto& f : formats) {
            if (o.has(f.option)) {
                p.outputFormat = f.format;
                if (f.depth)
                    p.outputBitDepth = f.depth;
            }
        }
    }
    // Applies after an extension chose the format too; "--b16" is checked last, so it wins over
    // "--b8".
    const bool takesDepth = p.outputFormat == 1 || p.outputFormat == 3 || p.outputFormat == 4;
    if (takesDepth && o.has("--b8"))
        p.outputBitDepth = 1;
    if (takesDepth && o.has("--b16"))
        p.outputBitDepth = 2;
}
