/*
 * Builds the 65536-entry lookup tables that the HDR merge indexes by 16-bit code, plus a small
 * primaries lookup and one per-pixel score. standardResponseCurve either stores a fixed polynomial
 * in a record or evaluates it into the project's default response. makeSelectivityWeights,
 * makeEdgeTable and makeTriangleWindow write weights into a table the caller owns.
 * pixelInconsistency reads each in-use photo's codes through response tables and the project's hat
 * weights to rate how far the photos disagree.
 */
#include "hdr/mergetables.h"

#include "core/project.h"

#include <algorithm>
#include <cmath>

namespace {

// Coefficients c0..c5 of the default response polynomial, lowest order first.
constexpr double standardCoefficients[6] = { 0.011572206254299083, 0.2524769884516882,   0.8850015088202797,
                                             0.07465203573338197,  -0.19796856978236432, 1.084440338878309 };

// The project's mid-scale confidence table, or its formula before the
// project made its tables.
inline double hat(const double* u, int i)
{
    // Without a table, confidence rises linearly over the lower half and falls over the upper
    // half, floored at 0.01: code 16384 gives 0.5, code 65000 gives about 0.016.
    if (u != nullptr)
        return u[i];
    return i < 32768 ? i / 32768.0 : std::max((65536 - i) / 32768.0, 0.01);
}

} // namespace

void standardResponseCurve(processingProject* project, responseCurve_t* record)
{
    // A record only gets the coefficients, with count 6; the project table is left alone.
    if (record != nullptr) {
        *record = responseCurve_t();
        for (int k = 0; k < 6; ++k)
            record->coefficients[k] = standardCoefficients[k];
        record->count = 6;
        return;
    }
    if (project == nullptr || project->defaultResponse == nullptr)
        return;
    // Horner evaluation, ((c5 x + c4) x + ...) x + c0, with x from 0 at code 0 to 1 at code 65535.
    for (int i = 0; i < 65536; ++i) {
        const double x = i / 65535.0;
        double v = 0.0;
        for (int k = 5; k >= 0; --k)
            v = v * x + standardCoefficients[k];
        project->defaultResponse[i] = v;
    }
}

void makeSelectivityWeights(processingProject*, double* table, int selectivity, double minw, double maxw)
{
    const double a = minw;
    const double b = maxw;
    switch (selectivity) {
    case 0:
        std::fill(table, table + 65536, 1.0);
        return;
    // Mode 1 saturates early: the dark ratio reaches 1 at code 4096, the bright one 8192 codes
    // below the top; below its cut a side gives 0 or 0.01, above it the ratio is rescaled so the
    // cut maps to 0, e.g. minw 0.2 at code 2048: (0.5 − 0.2) / 0.8 = 0.375.
    case 1:
        for (int i = 0; i < 32768; ++i) {
            const double r = std::min(i / 4096.0, 1.0);
            table[i] = r >= a ? (r - a) / (1.0 - a) : 0.0;
        }
        for (int i = 32768; i < 65536; ++i) {
            const double r = std::min((65536 - i) / 8192.0, 1.0);
            table[i] = r >= b ? (r - b) / (1.0 - b) : 0.01;
        }
        break;
    // Mode 2 ramps over each whole half; minw 0.1 at code 16384 gives 0.4 / 0.9 ≈ 0.444.
    case 2:
        for (int i = 0; i < 32768; ++i) {
            const double r = i / 32768.0;
            table[i] = r >= a ? (r - a) / (1.0 - a) : 0.0;
        }
        for (int i = 32768; i < 65536; ++i) {
            const double r = (65536 - i) / 32768.0;
            table[i] = r >= b ? std::max((r - b) / (1.0 - b), 0.01) : 0.01;
        }
        break;
    // Mode 3 subtracts the cuts without rescaling, then divides by the value just below mid-scale
    // so the dark ramp ends at 1 before the side factors; the clamp below caps the result.
    case 3: {
        for (int i = 0; i < 32768; ++i) {
            const double r = i / 32768.0;
            table[i] = r >= a ? r - a : 0.0;
        }
        for (int i = 32768; i < 65536; ++i) {
            const double r = (65536 - i) / 32768.0;
            table[i] = r >= b ? r - b : 0.01;
        }
        const double mid = table[32767];
        if (mid > 0.0)
            for (int i = 0; i < 65536; ++i)
                table[i] /= mid;
        for (int i = 0; i < 32768; ++i)
            table[i] *= 1.1111111111111112;
        for (int i = 32768; i < 65536; ++i)
            table[i] *= 10.0;
        break;
    }
    default:
        return;
    }
    for (int i = 0; i < 65536; ++i)
        table[i] = std::min(table[i], 1.0);
}

void makeEdgeTable(double* table, bool underSide)
{
    for (int i = 0; i < 65536; ++i) {
        const double x = i / 65535.0;
        // Each side is 1 within 0.01 of its end of the range and falls as a Gaussian beyond it;
        // under side at x 0.11 gives exp(−0.01 × 333.33) ≈ 0.036.
        if (underSide)
            table[i] = x < 0.01 ? 1.0 : std::exp(-(x - 0.01) * (x - 0.01) * 333.3333333333333);
        else
            table[i] = x > 0.99 ? 1.0 : std::exp(-(0.99 - x) * (0.99 - x) * 333.3333333333333);
    }
}

void getColorSpacePrimaries(processingProject*, int index, double* primaries, double* gamma)
{
    if (primaries == nullptr)
        return;
    static const double table[6][9] = {
        { 0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.329, 2.2 },
        { 0.7347, 0.2653, 0.1152, 0.8264, 0.1566, 0.0177, 0.3457, 0.3585, 2.2 },
        { 0.734699, 0.265301, 0.159597, 0.840403, 0.036598, 0.000105, 0.345704, 0.35854, 1.8 },
        { 0.7347, 0.2653, 0.0, 1.0, 0.0001, -0.077, 0.32168, 0.33767, 1.8 },
        { 0.713, 0.293, 0.165, 0.83, 0.128, 0.044, 0.32168, 0.33767, 1.8 },
        { 0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329, 2.6 },
    };
    static const double srgb[9] = { 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329, 2.2 };
    // Indexes 2 to 7 select rows 0 to 5, any other index sRGB; eight values are copied and the
    // ninth column is the gamma.
    const double* row = index >= 2 && index <= 7 ? table[index - 2] : srgb;
    std::copy(row, row + 8, primaries);
    if (gamma != nullptr)
        *gamma = row[8];
}

void makeTriangleWindow(processingProject*, double* table, int centre, double gain, double lowCut, double highCut)
{
    centre = std::clamp(centre, 0, 65535);
    for (int i = 0; i < 65536; ++i) {
        double v = i < centre ? double(i) / centre : double(65535 - i) / (65536 - centre);
        if ((i < centre && v < lowCut) || (i > centre && v < highCut))
            v = 0.0;
        table[i] = std::min(v * gain, 1.0);
    }
}

double pixelInconsistency(processingProject* project, const uint16_t* R, const uint16_t* G, const uint16_t* B,
                          const double* exposure, const double* Rt, const double* Gt, const double* Bt)
{
    // At most 200 photos are read, the size of the arrays below.
    const int n = std::min(int(project->photos.size()), 200);
    const double* u = project->hatWeights;
    const uint16_t* codes[3] = { R, G, B };
    const double* tables[3] = { Rt, Gt, Bt };
    double s[3][200];
    int used[200];
    int d = 0;
    for (int j = 0; j < n; ++j) {
        if (!project->photos[j].inUse)
            continue;
        used[d++] = j;
        for (int c = 0; c < 3; ++c)
            s[c][j] = std::sqrt(tables[c][codes[c][j]] / exposure[j]);
    }
    double result = 0.0;
    for (int a = 0; a < d; ++a) {
        const int i = used[a];
        const double evi = project->photos[i].evLn;
        for (int b = 0; b < d; ++b) {
            const int j = used[b];
            // Ordered pairs with i no brighter than j are scored, so equal-EV photos are compared
            // both ways.
            if (i == j || evi > project->photos[j].evLn)
                continue;
            // Gaps up to 0.5 EV get factor 1; 2 EV gives 0.25.
            const double k = 0.5 / std::max(project->photos[j].evLn - evi, 0.5);
            for (int c = 0; c < 3; ++c) {
                const double conf = hat(u, codes[c][i]) + hat(u, codes[c][j]);
                // Relative difference of the square roots, weighted by both codes' hat confidence;
                // 1e-5 keeps the denominator nonzero. The result is the maximum over pairs and
                // channels.
                const double diff = std::fabs(s[c][i] - s[c][j]) * conf * k / (s[c][i] + 1e-5 + s[c][j]);
                result = std::max(result, diff);
            }
        }
    }
    return std::clamp(result, 0.0, 1.0);
}
