// A procedural textured scene evaluated at exact real coordinates: soft-edged
// rotated squares (one per 40-pixel cell, placed by a hash) over a smooth
// gradient, optionally with grain. Photos are rendered at transformed
// coordinates, never resampled. A low-texture scene keeps squares only in a
// share of the cells (density) or only inside a region of the scene.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

struct alignScene_t {
    uint32_t seed = 1;
    int cell = 40;
    double low = 14000.0;
    double high = 30000.0;
    double density = 1.0;
    double regionX0 = -1e300, regionY0 = -1e300, regionX1 = 1e300, regionY1 = 1e300;
    // Grain as on a real surface: smooth value noise of this amplitude (in
    // sample values) on a lattice of noiseCell pixels, inside the region.
    double noise = 0.0;
    double noiseCell = 3.0;

    static uint32_t hash(uint32_t a, uint32_t b, uint32_t c)
    {
        uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        h *= 0x297A2D39u;
        h ^= h >> 15;
        return h;
    }
    static double unit(uint32_t h) { return (h & 0xFFFFFF) / double(0x1000000); }

    double grain(double x, double y) const
    {
        if (noise == 0.0 || x < regionX0 || y < regionY0 || x > regionX1 || y > regionY1)
            return 0.0;
        const double gx = x / noiseCell, gy = y / noiseCell;
        const double fx = std::floor(gx), fy = std::floor(gy);
        const double tx = gx - fx, ty = gy - fy;
        const uint32_t ix = uint32_t(int64_t(fx)), iy = uint32_t(int64_t(fy));
        auto at = [&](uint32_t a, uint32_t b) { return unit(hash(a, b, seed + 101)) - 0.5; };
        const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
        const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
        return 2.0 * noise * (top + (bottom - top) * ty);
    }

    double value(double x, double y) const
    {
        const double span = high - low;
        double v = low + span * (0.35 + 0.15 * std::sin(x * 0.0021 + 0.4) * std::cos(y * 0.0017 - 0.3));
        v += grain(x, y);
        const int cx = int(std::floor(x / cell));
        const int cy = int(std::floor(y / cell));
        const uint32_t h = hash(uint32_t(cx), uint32_t(cy), seed);
        if (density < 1.0 && unit(hash(h, 6, 0)) >= density)
            return v;
        if (cx * cell < regionX0 || cy * cell < regionY0 || (cx + 1) * cell > regionX1 || (cy + 1) * cell > regionY1)
            return v;
        const double half = 5.0 + 7.0 * unit(hash(h, 1, 0));
        const double margin = half * 1.42 + 1.0;
        const double px = cx * cell + margin + (cell - 2 * margin) * unit(hash(h, 2, 0));
        const double py = cy * cell + margin + (cell - 2 * margin) * unit(hash(h, 3, 0));
        const double ang = 6.2831853 * unit(hash(h, 4, 0));
        const double fg = low + span * unit(hash(h, 5, 0));
        const double cs = std::cos(ang);
        const double sn = std::sin(ang);
        const double u = std::fabs((x - px) * cs + (y - py) * sn) - half;
        const double w = std::fabs(-(x - px) * sn + (y - py) * cs) - half;
        const double cover = std::clamp(0.5 - std::max(u, w), 0.0, 1.0);
        return v + (fg - v) * cover;
    }
};
