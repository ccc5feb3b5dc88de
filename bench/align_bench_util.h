// Shared pieces of the alignment benchmarks: a procedural textured scene
// (soft-edged rotated squares over a gradient, one per 40-pixel cell) rendered
// as 8-bit luminance or 16-bit RGB at exactly transformed coordinates.
#pragma once

#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace alignbench {

inline uint32_t hash3(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

inline double unit(uint32_t h) { return (h & 0xFFFFFF) / double(0x1000000); }

// 0..1 scene value at a real position.
inline double sceneValue(double x, double y)
{
    const int cell = 40;
    double v = 0.35 + 0.15 * std::sin(x * 0.0021 + 0.4) * std::cos(y * 0.0017 - 0.3);
    const int cx = int(std::floor(x / cell));
    const int cy = int(std::floor(y / cell));
    const uint32_t h = hash3(uint32_t(cx), uint32_t(cy), 1);
    const double half = 5.0 + 7.0 * unit(hash3(h, 1, 0));
    const double margin = half * 1.42 + 1.0;
    const double px = cx * cell + margin + (cell - 2 * margin) * unit(hash3(h, 2, 0));
    const double py = cy * cell + margin + (cell - 2 * margin) * unit(hash3(h, 3, 0));
    const double ang = 6.2831853 * unit(hash3(h, 4, 0));
    const double fg = unit(hash3(h, 5, 0));
    const double u = std::fabs((x - px) * std::cos(ang) + (y - py) * std::sin(ang)) - half;
    const double w = std::fabs(-(x - px) * std::sin(ang) + (y - py) * std::cos(ang)) - half;
    const double cover = std::clamp(0.5 - std::max(u, w), 0.0, 1.0);
    return v + (fg - v) * cover;
}

inline std::vector<uint8_t> luminance8(int w, int h)
{
    std::vector<uint8_t> img(size_t(w) * h);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img[size_t(y) * w + x] = uint8_t(20 + 200 * sceneValue(x, y));
    return img;
}

// dx, dy: the content shift; gain scales the 16-bit values.
inline std::vector<uint16_t> rgb16(int w, int h, double dx, double dy, double gain)
{
    std::vector<uint16_t> img(size_t(w) * h * 3);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = (14000.0 + 16000.0 * sceneValue(x - dx, y - dy)) * gain;
            uint16_t* p = &img[(size_t(y) * w + x) * 3];
            p[0] = p[1] = p[2] = uint16_t(std::clamp(v, 0.0, 65535.0));
        }
    return img;
}

// Arg 0 = 1 thread, 1 = all of them.
inline int threadsOf(int64_t arg) { return arg == 0 ? 1 : omp_get_num_procs(); }

} // namespace alignbench
