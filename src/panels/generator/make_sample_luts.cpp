// Writes the sample 3D LUTs shipped in "<Resources>/built-in presets/3dLUT":
// small ".cube" files (17 points a side) of a few common looks. Run at build
// time: make_sample_luts <output folder>.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

struct rgb_t {
    double r, g, b;
};

double clamp01(double v)
{
    return std::min(1.0, std::max(0.0, v));
}

double luma(const rgb_t& c)
{
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

// A gentle S curve around the middle grey.
double contrast(double v, double amount)
{
    const double s = v - 0.5;
    return clamp01(0.5 + s * (1.0 + amount) - 4.0 * amount * s * s * s);
}

bool writeCube(const std::string& folder, const char* file, const char* title, const std::function<rgb_t(rgb_t)>& look)
{
    const int n = 17;
    const std::string path = folder + "/" + file;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "# Brivalo sample look\nTITLE \"%s\"\nLUT_3D_SIZE %d\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n",
                 title, n);
    // Red changes fastest, as the format has it.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const rgb_t in{r / double(n - 1), g / double(n - 1), b / double(n - 1)};
                const rgb_t out = look(in);
                std::fprintf(f, "%.6f %.6f %.6f\n", clamp01(out.r), clamp01(out.g), clamp01(out.b));
            }
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_sample_luts <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    ok &= writeCube(folder, "warm.cube", "Warm", [](rgb_t c) {
        return rgb_t{std::pow(c.r, 0.92), c.g, std::pow(c.b, 1.12) * 0.96};
    });
    ok &= writeCube(folder, "cool.cube", "Cool", [](rgb_t c) {
        return rgb_t{std::pow(c.r, 1.1) * 0.97, c.g, std::pow(c.b, 0.9)};
    });
    ok &= writeCube(folder, "faded film.cube", "Faded film", [](rgb_t c) {
        // Lifted blacks, softened whites and a little less colour.
        const double y = luma(c);
        auto fade = [&](double v) { return 0.08 + 0.84 * contrast(y + 0.8 * (v - y), -0.15); };
        return rgb_t{fade(c.r) + 0.01, fade(c.g), fade(c.b) - 0.01};
    });
    ok &= writeCube(folder, "punchy.cube", "Punchy", [](rgb_t c) {
        const double y = luma(c);
        auto boost = [&](double v) { return contrast(y + 1.3 * (v - y), 0.35); };
        return rgb_t{boost(c.r), boost(c.g), boost(c.b)};
    });
    ok &= writeCube(folder, "mono.cube", "Monochrome", [](rgb_t c) {
        const double y = contrast(luma(c), 0.2);
        return rgb_t{y, y, y};
    });
    if (!ok) {
        std::fprintf(stderr, "make_sample_luts: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
