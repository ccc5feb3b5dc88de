// 3D LUT files (".cube", LUT_3D_SIZE 9..100) below the user folder's
// "3dLUT-imports" folder, the lattice lookup the tone-mapping kernel and the
// LUT thumbnails share, and the thumbnail pass.
#pragma once

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/tonemap/tmcommon.h"

struct tmSettings_t;

// The loaded 3D LUT. data holds size^3 RGB triples, allocated for
// (size + 1)^3; the grid point (r, g, b) is at (r * size + g) * size + b.
struct lut3DData_t {
    uint8_t loaded = 0;
    uint8_t active = 0;
    float* data = nullptr;
    int32_t size = 0;
};

// Loads the LUT into settings->lut3D (lutData, when given, takes its place)
// from settings->lutFilePath, or without settings into lutData from path.
// Paths are relative to "<userFolder>/3dLUT-imports"; absolute paths, ".."
// components and names whose canonical path leaves that folder are refused.
// A record without a LUT record of its own gets one (freed by freeTmLut3D).
// Returns 1 on success, 0 on failure (target emptied); a table value that
// is no finite number fails like a malformed row.
int load3DLUT(tmSettings_t* settings, lut3DData_t* lutData, const QString& path);

// Why load3DLUT fails for path (relative as there), judged from the file:
// not there, there but not usable (outside the import folder, not a regular
// readable ".cube" file), or there and usable but its contents were refused.
enum class lut3DFault { notFound, refused, wrongFormat };
lut3DFault lut3DFaultOf(const QString& path);
// "<userFolder>/3dLUT-imports/<path>", as load3DLUT reads it.
QString lut3DFullPath(const QString& path);

// Frees the LUT data and the record's LUT record; only owners of the record
// slot call this.
void freeTmLut3D(tmSettings_t* settings);
// Frees the data of a free-standing LUT record and empties it.
void clearLut3D(lut3DData_t* lut);

// Where one channel value (0..1) falls on a lattice axis of n points: the
// lower and upper grid index and the weight of the upper one. Position
// v * (n - 1), so 1.0 meets the last grid point for every n.
struct lut3DAxis_t {
    int lo = 0;
    int hi = 0;
    double f = 0.0;
};

inline lut3DAxis_t lut3DLocate(double v, int n)
{
    lut3DAxis_t a;
    const double p = v * double(n - 1);
    a.lo = tmdetail::safeIndex(p, 0, n - 1);
    a.f = p - a.lo;
    a.hi = std::min(a.lo + 1, n - 1);
    return a;
}

// Trilinear blend of the eight grid points around (r, g, b) into out[0..2].
inline void lut3DBlend(const lut3DData_t* lut, const lut3DAxis_t& r, const lut3DAxis_t& g, const lut3DAxis_t& b,
                       double* out)
{
    const int N = lut->size;
    const float* d = lut->data;
    auto at = [&](int ri, int gi, int bi) { return d + (size_t(ri * N + gi) * N + bi) * 3; };
    const float* c000 = at(r.lo, g.lo, b.lo);
    const float* c001 = at(r.lo, g.lo, b.hi);
    const float* c010 = at(r.lo, g.hi, b.lo);
    const float* c011 = at(r.lo, g.hi, b.hi);
    const float* c100 = at(r.hi, g.lo, b.lo);
    const float* c101 = at(r.hi, g.lo, b.hi);
    const float* c110 = at(r.hi, g.hi, b.lo);
    const float* c111 = at(r.hi, g.hi, b.hi);
    for (int ch = 0; ch < 3; ++ch) {
        const double c00 = c000[ch] + b.f * (double(c001[ch]) - c000[ch]);
        const double c01 = c010[ch] + b.f * (double(c011[ch]) - c010[ch]);
        const double c10 = c100[ch] + b.f * (double(c101[ch]) - c100[ch]);
        const double c11 = c110[ch] + b.f * (double(c111[ch]) - c110[ch]);
        const double c0 = c00 + g.f * (c01 - c00);
        const double c1 = c10 + g.f * (c11 - c10);
        out[ch] = c0 + r.f * (c1 - c0);
    }
}

// The LUT's value at rgb[0..2] (0..1) into out[0..2].
inline void lut3DLookup(const lut3DData_t* lut, const double* rgb, double* out)
{
    const int N = lut->size;
    lut3DBlend(lut, lut3DLocate(rgb[0], N), lut3DLocate(rgb[1], N), lut3DLocate(rgb[2], N), out);
}

// The thumbnail of an 8-bit RGB picture (w x h, rows packed) through a loaded
// LUT: each pixel looked up at its value / 255, clamped to 0..1 and stored as
// int(value * 255) in out (0xffRRGGBB, w * h entries). Rows run in `threads`
// strips. Nothing is written when lut holds no table.
void lut3DThumbnail(const uint8_t* src, int w, int h, const lut3DData_t* lut, uint32_t* out, int threads);
