// Floating-point values as their bit patterns and back: the exact level
// tables step through neighbouring values by their bits.
#pragma once

#include <cstdint>
#include <cstring>

inline uint64_t doubleBits(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

inline double bitsDouble(uint64_t b)
{
    double x;
    std::memcpy(&x, &b, sizeof(x));
    return x;
}

inline uint32_t floatBits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

inline float bitsFloat(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof(x));
    return x;
}

// The smallest bit pattern above 0 and at most `limit` for which reaches()
// holds (reaches() false below it and true from it on), found by stepping
// out from `guess` in doubling steps and then halving; `limit` when none
// below it does.
template <typename U, typename P>
U firstBitsReaching(U guess, U limit, P reaches)
{
    U lo, hi; // !reaches(lo), reaches(hi)
    if (reaches(guess)) {
        hi = guess;
        for (U d = 1;; d *= 2) {
            lo = hi > d ? hi - d : 0;
            if (lo == 0 || !reaches(lo))
                break;
            hi = lo;
        }
    } else {
        lo = guess;
        for (U d = 1;; d *= 2) {
            hi = lo + (d < limit - lo ? d : limit - lo);
            if (hi == limit || reaches(hi))
                break;
            lo = hi;
        }
    }
    while (hi - lo > 1) {
        const U mid = lo + (hi - lo) / 2;
        if (reaches(mid))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}
