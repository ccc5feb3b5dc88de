// Helpers shared by the filter bodies.
#pragma once

#include <algorithm>
#include <cstdint>

namespace filters_detail {

// Limits v to lo..hi; NaN goes to lo and +-Inf to the bounds, so no
// non-finite value reaches an integer conversion.
inline double clampSafe(double v, double lo, double hi)
{
    return !(v > lo) ? lo : v > hi ? hi : v;
}

inline uint16_t toU16(double v)
{
    return uint16_t(int(clampSafe(v, 0.0, 65535.0)));
}

// One line of an image: lines are rows (direction 0) or columns (direction 1).
struct lineGeometry_t {
    int length = 0;        // samples along the line
    int64_t lineCount = 0; // number of lines
    int64_t lineStep = 0;  // pixels between the starts of two lines
    int64_t step = 0;      // pixels between two samples of a line
};

inline lineGeometry_t lineGeometry(int direction, int width, int height)
{
    lineGeometry_t g;
    if (direction == 0) {
        g.length = width;
        g.lineCount = height;
        g.lineStep = width;
        g.step = 1;
    } else {
        g.length = height;
        g.lineCount = width;
        g.lineStep = 1;
        g.step = width;
    }
    return g;
}

inline void clampLines(int64_t& first, int64_t& last, int64_t count)
{
    first = std::clamp<int64_t>(first, 0, count);
    last = std::clamp<int64_t>(last, first, count);
}

} // namespace filters_detail
