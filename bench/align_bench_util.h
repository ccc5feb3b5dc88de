// Shared pieces of the alignment benchmarks: the alignment tests' procedural
// scene rendered as 8-bit luminance or 16-bit RGB at shifted coordinates.
#pragma once

#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../tests/align/scene.h"

namespace alignbench {

// 0..1 scene value at a real position: the tests' scene with unit range.
inline double sceneValue(double x, double y)
{
    static const alignScene_t scene{1, 40, 0.0, 1.0};
    return scene.value(x, y);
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
