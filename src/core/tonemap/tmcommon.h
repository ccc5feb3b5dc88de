// Small helpers shared by the tone-mapping engine.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class processingProject;

namespace tmdetail {

// trunc(v) limited to lo..hi; NaN gives lo (HDR inputs may carry NaN and
// +-Inf, and no such value may index a table). Callers keep hi >= lo.
// On x86 both helpers are maxsd/minsd: the compiler turns the plain selects
// into branches, which mispredict on image data.
inline int safeIndex(double v, int lo, int hi)
{
#if defined(__SSE2__)
    // maxsd a, b gives a > b ? a : b and minsd a, b gives a < b ? a : b.
    const __m128d t = _mm_max_sd(_mm_set_sd(v), _mm_set_sd(double(lo)));
    return _mm_cvttsd_si32(_mm_min_sd(t, _mm_set_sd(double(hi))));
#else
    const double t = v > double(lo) ? v : double(lo);
    return int(t < double(hi) ? t : double(hi));
#endif
}

// Clamp to 0..1 with NaN -> 0.
inline double clamp01(double v)
{
#if defined(__SSE2__)
    const __m128d t = _mm_max_sd(_mm_set_sd(v), _mm_setzero_pd());
    return _mm_cvtsd_f64(_mm_min_sd(t, _mm_set_sd(1.0)));
#else
    const double t = v > 0.0 ? v : 0.0;
    return t < 1.0 ? t : 1.0;
#endif
}

} // namespace tmdetail

// Strip count of the project's passes (the batch core count in batch runs).
int tmThreadCount(const processingProject* project);
