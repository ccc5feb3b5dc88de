// What the exact kernel and the fast view kernel of the tone-mapping pass
// share about one strip: its per-strip constants, its vignette terms and the
// float tables of the view pass.
#pragma once

#include <cstdint>
#include <vector>

struct toneMapping_threadParams_t;
struct tmSettings_t;

namespace tmdetail {

// Per-strip values that do not change from pixel to pixel.
struct stripConsts_t {
    bool wb, lc, mask, selSat, matrix, vignette, lut3d, levels;
    double balance, kBal, tBase;
    double sqrtMedian, blackG, blackSigma2, powQ, p;
    double lcDetails6, lcRange, lcHighlights, lcStrength, lcShadows, lcMicro;
    double sharpenFactor;
    // vignette
    int w2, h2;
    double D, q, ax, ay, scale;
    bool roundNeg;
    // levels
    double black, invRange;
};

stripConsts_t makeConsts(const toneMapping_threadParams_t* P);

// Vignette terms by full-image column and row: the vignette depends on the
// position only, so its pow calls are made once per column and row.
struct vignetteTerms_t {
    std::vector<double> colTerm, rowTerm;
    int64_t colLo = 0, rowLo = 0;
};

void makeVignetteTerms(const toneMapping_threadParams_t* P, const stripConsts_t& k, int64_t rowWidth,
                       vignetteTerms_t* v);

// The tables of one layer's settings as floats, made once per view pass.
struct fastTables_t {
    std::vector<float> lut[3];       // output curves, 65536 entries each
    std::vector<float> hueSat;       // 65536, when selective saturation is on
    std::vector<float> brightSat;    // 65536, when selective saturation is on
    std::vector<float> toneWeight;   // 2048, when the mask is on
    // The tone table by its formula, when the record's table follows it: its
    // 16 MB are read at scattered places, the formula's 24 KB stay in the
    // nearest cache. toneLog: ln v for columns 0..2047 of the upper rows, then
    // ln(1 - v) for the lower rows; tonePower: the power of each row.
    std::vector<float> toneLog, tonePower;
    std::vector<float> vignette;     // vignetteTableSize, when the vignette is on
};

// Whether this machine runs the fast view kernel; its tables for a record.
bool fastViewAvailable();
void makeFastTables(const tmSettings_t* S, fastTables_t* t);

// The fast view kernel on the n pixels pix[] (columns col[], rows row[]) of
// one block (n <= fastBlockPixels): writes their 8-bit output. Pixels it
// leaves to the exact kernel (non-finite or large inputs, negative
// luminance) are listed by their place in the block in exact[]; returns how
// many.
constexpr int fastBlockPixels = 256;
int fastViewBlock(const toneMapping_threadParams_t* P, const stripConsts_t& k, const vignetteTerms_t& v,
                  const fastTables_t& t, const int64_t* pix, const int32_t* col, const int32_t* row, int n,
                  int* exact);

} // namespace tmdetail
