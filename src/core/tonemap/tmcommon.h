// Small helpers shared by the tone-mapping engine.
#pragma once

#include <cstdint>

class processingProject;

namespace tmdetail {

// trunc(v) limited to lo..hi; NaN gives lo (HDR inputs may carry NaN and
// +-Inf, and no such value may index a table).
inline int safeIndex(double v, int lo, int hi)
{
    if (!(v > double(lo)))
        return lo;
    if (v >= double(hi))
        return hi;
    return int(v);
}

// Clamp to 0..1 with NaN -> 0.
inline double clamp01(double v)
{
    if (!(v > 0.0))
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

} // namespace tmdetail

// Strip count of the project's passes (the batch core count in batch runs).
int tmThreadCount(const processingProject* project);
