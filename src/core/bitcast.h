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
