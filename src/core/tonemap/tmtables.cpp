/*
 * Builds the derived tables of one layer's tone-mapping record from its parameters, so the
 * per-pixel kernel only looks values up. precalculateTmSettings runs the whole chain in order:
 * curve tables first, because the output LUTs index them, then the mask tone table and weights,
 * vignette gains, white-balance multipliers, colour matrix, selective-saturation tables and the 3D
 * LUT. The two large builders split their range into tmThreadCount contiguous strips run through
 * runStrips. White balance maps the temperature slider to kelvin and interpolates a 100 K table of
 * channel values, and estimateTemperature inverts that mapping by bisection. Builders whose target
 * table is null return without doing anything.
 */
#include "core/tonemap/tmtables.h"

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "core/tonemap/lut3d.h"
#include "core/tonemap/tmcommon.h"
#include "core/tonemap/selectivecurve.h"
#include "core/tonemap/tonecurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using tmdetail::safeIndex;

// Passes 1 to getThreadCount while a batch is active and 0 otherwise; the clamp keeps the count
// within 1..maxStripCount, which is the size of the builders' fixed params arrays.
int tmThreadCount(const processingProject* project)
{
    return std::clamp(getThreadCount(project && project->batchActive ? 1 : 0), 1, maxStripCount);
}

namespace {

// Red, green, blue of 3500 K .. 15500 K in 100 K steps (largest channel 1);
// the last row repeats 15500 K so that interpolation may read one row on.
const float temperatureRows[122][3] = {
    {1.0000f, 0.5809f, 0.2433f}, // 3500 K
    {1.0000f, 0.5983f, 0.2655f}, // 3600 K
    {1.0000f, 0.6153f, 0.2881f}, // 3700 K
    {1.0000f, 0.6318f, 0.3112f}, // 3800 K
    {1.0000f, 0.6480f, 0.3346f}, // 3900 K
    {1.0000f, 0.6636f, 0.3583f}, // 4000 K
    {1.0000f, 0.6789f, 0.3823f}, // 4100 K
    {1.0000f, 0.6938f, 0.4066f}, // 4200 K
    {1.0000f, 0.7083f, 0.4310f}, // 4300 K
    {1.0000f, 0.7223f, 0.4556f}, // 4400 K
    {1.0000f, 0.7360f, 0.4803f}, // 4500 K
    {1.0000f, 0.7494f, 0.5051f}, // 4600 K
    {1.0000f, 0.7623f, 0.5299f}, // 4700 K
    {1.0000f, 0.7750f, 0.5548f}, // 4800 K
    {1.0000f, 0.7872f, 0.5797f}, // 4900 K
    {1.0000f, 0.7992f, 0.6045f}, // 5000 K
    {1.0000f, 0.8108f, 0.6293f}, // 5100 K
    {1.0000f, 0.8221f, 0.6541f}, // 5200 K
    {1.0000f, 0.8330f, 0.6787f}, // 5300 K
    {1.0000f, 0.8437f, 0.7032f}, // 5400 K
    {1.0000f, 0.8541f, 0.7277f}, // 5500 K
    {1.0000f, 0.8642f, 0.7519f}, // 5600 K
    {1.0000f, 0.8740f, 0.7760f}, // 5700 K
    {1.0000f, 0.8836f, 0.8000f}, // 5800 K
    {1.0000f, 0.8929f, 0.8238f}, // 5900 K
    {1.0000f, 0.9019f, 0.8473f}, // 6000 K
    {1.0000f, 0.9107f, 0.8707f}, // 6100 K
    {1.0000f, 0.9193f, 0.8939f}, // 6200 K
    {1.0000f, 0.9276f, 0.9168f}, // 6300 K
    {1.0000f, 0.9357f, 0.9396f}, // 6400 K
    {1.0000f, 0.9436f, 0.9621f}, // 6500 K
    {1.0000f, 0.9513f, 0.9844f}, // 6600 K
    {0.9937f, 0.9526f, 1.0000f}, // 6700 K
    {0.9726f, 0.9395f, 1.0000f}, // 6800 K
    {0.9526f, 0.9270f, 1.0000f}, // 6900 K
    {0.9337f, 0.9150f, 1.0000f}, // 7000 K
    {0.9157f, 0.9035f, 1.0000f}, // 7100 K
    {0.8986f, 0.8925f, 1.0000f}, // 7200 K
    {0.8823f, 0.8819f, 1.0000f}, // 7300 K
    {0.8668f, 0.8718f, 1.0000f}, // 7400 K
    {0.8520f, 0.8621f, 1.0000f}, // 7500 K
    {0.8379f, 0.8527f, 1.0000f}, // 7600 K
    {0.8244f, 0.8437f, 1.0000f}, // 7700 K
    {0.8115f, 0.8351f, 1.0000f}, // 7800 K
    {0.7992f, 0.8268f, 1.0000f}, // 7900 K
    {0.7874f, 0.8187f, 1.0000f}, // 8000 K
    {0.7761f, 0.8110f, 1.0000f}, // 8100 K
    {0.7652f, 0.8035f, 1.0000f}, // 8200 K
    {0.7548f, 0.7963f, 1.0000f}, // 8300 K
    {0.7449f, 0.7894f, 1.0000f}, // 8400 K
    {0.7353f, 0.7827f, 1.0000f}, // 8500 K
    {0.7260f, 0.7762f, 1.0000f}, // 8600 K
    {0.7172f, 0.7699f, 1.0000f}, // 8700 K
    {0.7086f, 0.7638f, 1.0000f}, // 8800 K
    {0.7004f, 0.7579f, 1.0000f}, // 8900 K
    {0.6925f, 0.7522f, 1.0000f}, // 9000 K
    {0.6848f, 0.7467f, 1.0000f}, // 9100 K
    {0.6774f, 0.7414f, 1.0000f}, // 9200 K
    {0.6703f, 0.7362f, 1.0000f}, // 9300 K
    {0.6635f, 0.7311f, 1.0000f}, // 9400 K
    {0.6568f, 0.7263f, 1.0000f}, // 9500 K
    {0.6504f, 0.7215f, 1.0000f}, // 9600 K
    {0.6442f, 0.7169f, 1.0000f}, // 9700 K
    {0.6382f, 0.7124f, 1.0000f}, // 9800 K
    {0.6324f, 0.7081f, 1.0000f}, // 9900 K
    {0.6268f, 0.7039f, 1.0000f}, // 10000 K
    {0.6213f, 0.6998f, 1.0000f}, // 10100 K
    {0.6161f, 0.6958f, 1.0000f}, // 10200 K
    {0.6109f, 0.6919f, 1.0000f}, // 10300 K
    {0.6060f, 0.6881f, 1.0000f}, // 10400 K
    {0.6012f, 0.6844f, 1.0000f}, // 10500 K
    {0.5965f, 0.6808f, 1.0000f}, // 10600 K
    {0.5919f, 0.6773f, 1.0000f}, // 10700 K
    {0.5875f, 0.6739f, 1.0000f}, // 10800 K
    {0.5833f, 0.6706f, 1.0000f}, // 10900 K
    {0.5791f, 0.6674f, 1.0000f}, // 11000 K
    {0.5750f, 0.6642f, 1.0000f}, // 11100 K
    {0.5711f, 0.6611f, 1.0000f}, // 11200 K
    {0.5673f, 0.6581f, 1.0000f}, // 11300 K
    {0.5636f, 0.6552f, 1.0000f}, // 11400 K
    {0.5599f, 0.6523f, 1.0000f}, // 11500 K
    {0.5564f, 0.6495f, 1.0000f}, // 11600 K
    {0.5530f, 0.6468f, 1.0000f}, // 11700 K
    {0.5496f, 0.6441f, 1.0000f}, // 11800 K
    {0.5463f, 0.6415f, 1.0000f}, // 11900 K
    {0.5431f, 0.6389f, 1.0000f}, // 12000 K
    {0.5400f, 0.6364f, 1.0000f}, // 12100 K
    {0.5370f, 0.6340f, 1.0000f}, // 12200 K
    {0.5340f, 0.6316f, 1.0000f}, // 12300 K
    {0.5312f, 0.6293f, 1.0000f}, // 12400 K
    {0.5283f, 0.6270f, 1.0000f}, // 12500 K
    {0.5256f, 0.6247f, 1.0000f}, // 12600 K
    {0.5229f, 0.6225f, 1.0000f}, // 12700 K
    {0.5203f, 0.6204f, 1.0000f}, // 12800 K
    {0.5177f, 0.6183f, 1.0000f}, // 12900 K
    {0.5152f, 0.6162f, 1.0000f}, // 13000 K
    {0.5128f, 0.6142f, 1.0000f}, // 13100 K
    {0.5104f, 0.6122f, 1.0000f}, // 13200 K
    {0.5080f, 0.6103f, 1.0000f}, // 13300 K
    {0.5057f, 0.6084f, 1.0000f}, // 13400 K
    {0.5035f, 0.6065f, 1.0000f}, // 13500 K
    {0.5013f, 0.6047f, 1.0000f}, // 13600 K
    {0.4991f, 0.6029f, 1.0000f}, // 13700 K
    {0.4970f, 0.6012f, 1.0000f}, // 13800 K
    {0.4950f, 0.5994f, 1.0000f}, // 13900 K
    {0.4930f, 0.5978f, 1.0000f}, // 14000 K
    {0.4910f, 0.5961f, 1.0000f}, // 14100 K
    {0.4891f, 0.5945f, 1.0000f}, // 14200 K
    {0.4872f, 0.5929f, 1.0000f}, // 14300 K
    {0.4853f, 0.5913f, 1.0000f}, // 14400 K
    {0.4835f, 0.5898f, 1.0000f}, // 14500 K
    {0.4817f, 0.5882f, 1.0000f}, // 14600 K
    {0.4799f, 0.5868f, 1.0000f}, // 14700 K
    {0.4782f, 0.5853f, 1.0000f}, // 14800 K
    {0.4765f, 0.5839f, 1.0000f}, // 14900 K
    {0.4749f, 0.5824f, 1.0000f}, // 15000 K
    {0.4733f, 0.5811f, 1.0000f}, // 15100 K
    {0.4717f, 0.5797f, 1.0000f}, // 15200 K
    {0.4701f, 0.5784f, 1.0000f}, // 15300 K
    {0.4686f, 0.5770f, 1.0000f}, // 15400 K
    {0.4671f, 0.5757f, 1.0000f}, // 15500 K
    {0.4671f, 0.5757f, 1.0000f}, // 15500 K again
};

// The 6500 K row's blue and green, widened from float the same way temperatureRGB widens the rows,
// so at exactly 6500 K the ratios B / B0 and G / G0 come out as exactly 1.
const double B0 = double(0.9621f);
const double G0 = double(0.9436f);

// Channel values of the clamped temperature T (kelvin, 3500..15499.999).
void temperatureRGB(double T, double* R, double* G, double* B)
{
    // Example: T = 6537.4 gives base 6500, f 0.374 and k 30 (the 6500 K row), so the result lies
    // 37.4 % of the way to the 6600 K row. The clamp keeps k + 1 inside the 122 rows.
    const double base = std::trunc(T * 0.01) * 100.0;
    const double f = (T - base) * 0.01;
    const int k = std::clamp(int((base - 3500.0) / 100.0), 0, 120);
    const float* a = temperatureRows[k];
    const float* b = temperatureRows[k + 1];
    *R = double(a[0]) + f * (double(b[0]) - double(a[0]));
    *G = double(a[1]) + f * (double(b[1]) - double(a[1]));
    *B = double(a[2]) + f * (double(b[2]) - double(a[2]));
}

double sliderToKelvin(double t)
{
    // Slider 1 is 6500 K. Above 1 each unit is 9000 K (2 gives 15500 K); below 1 each unit is 3500
    // K (0 gives 3000 K, which tableKelvin then raises to 3500).
    return t >= 1.0 ? 6500.0 + (t - 1.0) * 9000.0 : 6500.0 + (t - 1.0) * 3500.0;
}

// The table temperature for a kelvin value: trunc(K) limited to 3500..15499.999
// (NaN counts as the lower bound).
double tableKelvin(double K)
{
    if (!(K >= 3500.0))
        return 3500.0;
    // 15499.999 rather than 15500 keeps the truncated base at 15400, so temperatureRGB's row index
    // stays at 119 or less.
    if (K >= 15500.0)
        return 15499.999;
    return std::trunc(K);
}

void identity4(double m[4][4])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] = i == j ? 1.0 : 0.0;
}

// Rotation in the plane of axes i and j: i -> j by the angle with sine rs and cosine rc.
void planeRotate(double m[4][4], int i, int j, double rs, double rc)
{
    // m becomes m x n (multiplyMatrix4 computes b x a), so each call appends this rotation after
    // those already in m.
    double n[4][4];
    identity4(n);
    n[i][i] = rc;
    n[i][j] = rs;
    n[j][i] = -rs;
    n[j][j] = rc;
    multiplyMatrix4(n, m, m);
}

void xRotate(double m[4][4], double rs, double rc) { planeRotate(m, 1, 2, rs, rc); }
void yRotate(double m[4][4], double rs, double rc) { planeRotate(m, 2, 0, rs, rc); }
void zRotate(double m[4][4], double rs, double rc) { planeRotate(m, 0, 1, rs, rc); }

// The identity with dx and dy in the third column, appended to m the same way planeRotate does it;
// calcColorMatrix uses it in pairs of opposite sign around its hue rotation.
void zShear(double m[4][4], double dx, double dy)
{
    double n[4][4];
    identity4(n);
    n[0][2] = dx;
    n[1][2] = dy;
    multiplyMatrix4(n, m, m);
}

} // namespace

// ------------------------------------------------------------- output LUTs

void _generateTmLUTs(_generateTmLUTs_threadParams_t* p)
{
    // Each entry applies the luminance curve first and the channel curve second, then raises the
    // result to 1 / gamma. Example: if L[i] = 65535 and C[65535] = 65535, the entry is 1 for any
    // gamma.
    const uint16_t* C = p->mode == 0 ? p->curveR : (p->mode == 1 ? p->curveG : p->curveB);
    const uint16_t* L = p->curveL;
    for (int i = p->first; i < p->end; ++i)
        p->lut[i] = std::pow(double(C[L[i]]) / 65535.0, p->power);
}

void generateTmLUTs(processingProject* project, tmSettings_t* s, int mode)
{
    if (!s || mode < 0 || mode > 2)
        return;
    double* lut = mode == 0 ? s->lutR : (mode == 1 ? s->lutG : s->lutB);
    if (!lut || !s->curveTableL || !s->curveTableR || !s->curveTableG || !s->curveTableB)
        return;
    const int n = tmThreadCount(project);
    // Example: 65536 entries over 3 strips gives length 21845 and ranges 0..21845, 21845..43690
    // and 43690..65536; the last strip takes the remainder.
    const int length = tmLutSize / n;
    _generateTmLUTs_threadParams_t params[maxStripCount];
    for (int k = 0; k < n; ++k) {
        _generateTmLUTs_threadParams_t& p = params[k];
        p.mode = mode;
        p.lut = lut;
        p.power = 1.0 / s->gamma;
        p.size = tmLutSize;
        p.first = k * length;
        p.end = k == n - 1 ? tmLutSize : (k + 1) * length;
        p.curveL = s->curveTableL;
        p.curveR = s->curveTableR;
        p.curveG = s->curveTableG;
        p.curveB = s->curveTableB;
    }
    runStrips(params, n, _generateTmLUTs);
}

// --------------------------------------------------------- mask tone table

void _generateTMtable(_generateTMtable_threadParams_t* p)
{
    // The row power and the choice of log table are made once per row, so each entry costs a
    // single exp.
    const int n = p->n;
    for (int i = p->first; i < p->end; ++i) {
        const double g = toneTableRowPower(i, n, p->strength);
        const bool upper = toneTableUpperRow(i, n);
        const double* logs = upper ? p->logA : p->logB;
        float* row = p->table + size_t(i) * size_t(n);
        for (int j = 0; j < n; ++j)
            row[j] = toneTableEntry(logs[j], g, upper);
    }
}

void generateTMtable(processingProject* project, tmSettings_t* s)
{
    if (!s || !s->toneTable)
        return;
    const int n = tmToneTableSide;
    // The logs are computed once per column and shared read-only by all strips. The strips read
    // them through raw pointers, so every strip must finish before these vectors go out of scope
    // at return.
    std::vector<double> logA(static_cast<size_t>(n)), logB(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        logA[size_t(j)] = toneTableLog(j, n, true);
        logB[size_t(j)] = toneTableLog(j, n, false);
    }
    const int nt = tmThreadCount(project);
    const int length = n / nt;
    _generateTMtable_threadParams_t params[maxStripCount];
    for (int k = 0; k < nt; ++k) {
        _generateTMtable_threadParams_t& p = params[k];
        p.table = s->toneTable;
        p.logA = logA.data();
        p.logB = logB.data();
        // Example: maskHighlights 0.5 and maskShadows 0.2 give strength 0.3. Row 0 then gets power
        // 10^0.3, about 1.995, and row 1024 of 2048 gets power 1.
        p.strength = toneTableStrength(s);
        p.first = k * length;
        p.end = k == nt - 1 ? n : (k + 1) * length;
        p.n = n;
    }
    runStrips(params, nt, _generateTMtable);
}

void generateToneWeightTable(processingProject* project, tmSettings_t* s)
{
    (void)project;
    if (!s || !s->toneWeightTable)
        return;
    // The sign of d picks the centre (0.875 or 0.125) and the side held at 1. Example: highlights
    // 0.6 and shadows 0.2 give d 0.4 and m 0.4, so w is 1 above x = 0.875 and about 0.637 at x =
    // 0. Equal sliders make m 0 and w 1 everywhere.
    const double d = s->maskHighlights - s->maskShadows;
    const double c = d >= 0.0 ? 0.875 : 0.125;
    const double m = d >= 0.0 ? d : -d;
    for (int j = 0; j < tmToneWeightSize; ++j) {
        const double x = double(j) / 2048.0;
        double w;
        if ((d >= 0.0 && x > c) || (d < 0.0 && x < c))
            w = 1.0;
        else
            w = std::exp(-3.1249999999999996 * (x - c) * (x - c)) * m + (1.0 - m);
        s->toneWeightTable[j] = tmdetail::clamp01(w);
    }
}

void generateVignetteTable(processingProject* project, tmSettings_t* s)
{
    if (!s || !s->vignetteTable || !project)
        return;
    const double W = project->width;
    const double H = project->height;
    // N is ten entries per pixel of half the diagonal, plus 10. Example: 4000 x 3000 gives
    // half-diagonal 2500 and N 25010. The bounds check turns NaN or huge sizes into 0, and that
    // leaves the table untouched.
    const double nd = std::trunc(10.0 * std::sqrt((W * W + H * H) / 4.0) + 10.0);
    const int N = nd > 0.0 && nd < 1e9 ? int(nd) : 0;
    if (N <= 0) {
        s->vignetteTableSize = N;
        return;
    }
    // The table was sized by its owner for an earlier working size; never
    // write past it.
    if (N > s->vignetteTableSize && !allocTmVignetteTable(s, N))
        return;
    s->vignetteTableSize = N;
    // Example: vigSize 1, vigSmoothness 1 and vigAmount 0.5 give c 1 and den 0.0635. The gain is
    // then about 1 at x = 0 and falls toward 0.5 as x nears c. Entries beyond c get 1 - a; the
    // gain is clamped to 0..2, and NaN becomes 0.
    const double c = s->vigSize / 3.0 + 0.6666666666666667;
    const double sm = s->vigSmoothness * 0.5;
    const double a = s->vigAmount;
    const double den = sm * sm * sm * sm + 0.001;
    for (int i = 0; i < N; ++i) {
        const double x = double(i) / double(N);
        double gain = x > c ? 1.0 - a : 1.0 - a * std::exp(-(x - c) * (x - c) / den);
        if (gain > 2.0)
            gain = 2.0;
        if (!(gain >= 0.0))
            gain = 0.0;
        s->vignetteTable[i] = gain;
    }
}

// ----------------------------------------------------------- white balance

void temperatureToMultipliers(double* multipliers, int* kelvin, double temperature, double tint)
{
    // The kelvin output is the unclamped slider mapping, so slider 0 reports 3000 K even though
    // the multipliers use the 3500 K row.
    const double K = sliderToKelvin(temperature);
    if (kelvin)
        *kelvin = safeIndex(K, -1000000000, 1000000000);
    if (!multipliers)
        return;
    double R, G, B;
    temperatureRGB(tableKelvin(K), &R, &G, &B);
    // Tint 1 gives tau 1, tint 0 about 0.286 and tint 2 about 1.714. Example: temperature 1 and
    // tint 1 give R 1, G G0 and B B0, so all three multipliers are 1.
    const double tau = tint * 0.7142857142857143 + 0.28571428571428575;
    multipliers[0] = (B / B0) / R;
    multipliers[1] = (B / B0) / ((G / G0) * tau);
    multipliers[2] = 1.0;
}

void estimateTemperature(const double sample[3], double* temperature, double* tint)
{
    const double r = sample[0], g = sample[1], b = sample[2];
    // A zero or NaN channel (r != r is the NaN test) returns the neutral sliders 1 and 1 rather
    // than dividing.
    if (r == 0.0 || g == 0.0 || b == 0.0 || r != r || g != g || b != b) {
        if (temperature)
            *temperature = 1.0;
        if (tint)
            *tint = 1.0;
        return;
    }
    // model is the red multiplier temperatureToMultipliers would give at T, and it rises with T
    // because red falls and blue rises through the table. The bisection finds the kelvin at which
    // r times that multiplier equals b, halving 3000..15500 until the interval is at most 0.1 K
    // (about 17 passes). Below 3500 K the clamp makes model constant.
    const double ratio = b / r;
    double lo = 3000.0, hi = 15500.0, mid = 9250.0;
    do {
        double T = mid;
        if (T < 3500.0)
            T = 3500.0;
        else if (T >= 15500.0)
            T = 15499.999;
        double R, G, B;
        temperatureRGB(T, &R, &G, &B);
        const double model = (B / B0) / R;
        if (model > ratio)
            hi = mid;
        else
            lo = mid;
        mid = (lo + hi) / 2.0;
    } while (hi - lo > 0.1);
    // Inverse of sliderToKelvin. Example: 9250 K gives 1 + 2750 / 9000, about 1.306. The 3000 K
    // lower bound maps to slider 0.
    const double t = mid <= 6500.0 ? (mid - 6500.0) * (1.0 / 3500.0) + 1.0 : (mid - 6500.0) * (1.0 / 9000.0) + 1.0;
    if (temperature)
        *temperature = t;

    double R, G, B;
    // The channel values are rebuilt from the slider (through tableKelvin) so the tint search uses
    // the same values the multipliers will. The search tries f = 0, 0.01 .. 1.99 and keeps the
    // smallest summed relative error of red and blue against grey. Ties keep the earlier f, and if
    // every error is NaN the tint stays 1.
    temperatureRGB(tableKelvin(sliderToKelvin(t)), &R, &G, &B);
    const double w = B0 / B;
    double best = 1000.0;
    double bestTint = 1.0;
    double f = 0.0;
    for (int i = 0; i < 200 && f <= 2.0; ++i, f += 0.01) {
        const double grey = g / ((f * 0.7569793504449103 + 0.3027917401779641) * G * w);
        const double err = std::fabs(r / (R * w * grey) - 1.0) + std::fabs(b / grey - 1.0);
        if (err < best) {
            best = err;
            bestTint = f;
        }
    }
    if (tint)
        *tint = bestTint;
}

void updateWhiteBalance(processingProject* project, tmSettings_t* s)
{
    (void)project;
    if (s)
        temperatureToMultipliers(s->wbMultipliers, nullptr, s->color.temperature, s->color.tint);
}

// ------------------------------------------------------------ colour matrix

void multiplyMatrix4(const double a[4][4], const double b[4][4], double c[4][4])
{
    // The product goes into t and is copied at the end, which is what lets c be a or b.
    double t[4][4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            t[y][x] = b[y][0] * a[0][x] + b[y][1] * a[1][x] + b[y][2] * a[2][x] + b[y][3] * a[3][x];
    std::memcpy(c, t, sizeof(t));
}

void calcColorMatrix(tmSettings_t* s)
{
    if (!s)
        return;
    double M[4][4];
    identity4(M);
    // The weights sum to 1. sat 1 gives the identity; sat 0 makes columns 0 to 2 identical, each
    // (rw, gw, bw, 0).
    if (s->color.saturationVisible) {
        const double sat = s->color.saturation;
        const double rw = 0.3086, gw = 0.6094, bw = 0.082;
        double N[4][4] = {{rw * (1 - sat) + sat, rw * (1 - sat), rw * (1 - sat), 0},
                          {gw * (1 - sat), gw * (1 - sat) + sat, gw * (1 - sat), 0},
                          {bw * (1 - sat), bw * (1 - sat), bw * (1 - sat) + sat, 0},
                          {0, 0, 0, 1}};
        multiplyMatrix4(N, M, M);
    }
    if (s->color.colorAdjustVisible) {
        const double theta = M_PI * s->color.hue - M_PI;
        double H[4][4];
        identity4(H);
        // The rotations undo each other in reverse order and the two shears cancel, so hue 1
        // (theta 0) leaves H the identity up to rounding. (lx, ly, lz) is the point (gx, gy, gz)
        // carried through the first two rotations, and the shears use its x/z and y/z ratios.
        xRotate(H, 0.7071067811865475, 0.7071067811865475);
        yRotate(H, -0.5773502691896258, 0.8164965809277261);
        const double gx = 0.33333, gy = 0.33334, gz = 0.33333;
        const double lx = gx * H[0][0] + gy * H[1][0] + gz * H[2][0] + H[3][0];
        const double ly = gx * H[0][1] + gy * H[1][1] + gz * H[2][1] + H[3][1];
        const double lz = gx * H[0][2] + gy * H[1][2] + gz * H[2][2] + H[3][2];
        const double zsx = lx / lz;
        const double zsy = ly / lz;
        zShear(H, zsx, zsy);
        zRotate(H, std::sin(theta), std::cos(theta));
        zShear(H, -zsx, -zsy);
        yRotate(H, 0.5773502691896258, 0.8164965809277261);
        xRotate(H, -0.7071067811865475, 0.7071067811865475);
        multiplyMatrix4(H, M, M);
    }
    // The whole matrix is overwritten, so with both flags off the record holds the identity.
    std::memcpy(s->colorMatrix, M, sizeof(M));
}

void updateColorMatrix(processingProject* project, tmSettings_t* s)
{
    (void)project;
    calcColorMatrix(s);
}

// ------------------------------------------------------------- everything

void precalculateTmSettings(processingProject* project, tmSettings_t* s)
{
    if (!s)
        return;
    toneCurve_t* curves[4] = {&s->curveL, &s->curveR, &s->curveG, &s->curveB};
    uint16_t* tables[4] = {s->curveTableL, s->curveTableR, s->curveTableG, s->curveTableB};
    // A curve with fewer than two points is replaced in the parameters themselves. The curve
    // tables must be filled before generateTmLUTs, which reads all four.
    for (int c = 0; c < 4; ++c) {
        if (curves[c]->points.size() < 2)
            curves[c]->setStraight();
        if (tables[c])
            toneCurveToTable(tables[c], tmCurveTableSize, 65536, curves[c]->pointValues(), curves[c]->type);
    }
    for (int mode = 0; mode < 3; ++mode)
        generateTmLUTs(project, s, mode);
    generateTMtable(project, s);
    generateToneWeightTable(project, s);
    // generateVignetteTable returns at once on a null table; one entry gives it a table, which it
    // then enlarges to the working size.
    if (project && !s->vignetteTable)
        allocTmVignetteTable(s, 1);
    generateVignetteTable(project, s);
    updateWhiteBalance(project, s);
    updateColorMatrix(project, s);
    // calcSelectiveCurve takes the knee points by value, so the owned pointers are copied into a
    // plain list.
    auto toList = [](const QList<selKneePoints_t*>& l) {
        QList<selKneePoints_t> v;
        for (const selKneePoints_t* p : l)
            v.append(*p);
        return v;
    };
    // Each table-set flag is raised only when its table exists and has been filled.
    if (s->hueSatTable) {
        calcSelectiveCurve(0, s->hueSatTable, tmSatTableSize, toList(s->color.hueSelectivePoints), true);
        s->color.hueTableSet = 1;
    }
    if (s->brightnessSatTable) {
        calcSelectiveCurve(1, s->brightnessSatTable, tmSatTableSize, toList(s->color.brightnessSelectivePoints),
                           true);
        s->color.brightnessTableSet = 1;
    }
    // load3DLUT is called only when a path is set and it differs from the path recorded as loaded.
    if (!s->lutFilePath.isEmpty() && s->lutLoadedPath != s->lutFilePath)
        load3DLUT(s, nullptr, QString());
    // Set even when some builders skipped a null table, so a set flag does not prove that every
    // table was filled.
    s->precalculated = 1;
}
