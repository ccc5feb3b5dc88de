// Reading 16-, 32- and 64-bit values of either byte order from TIFF and EXIF
// blocks.
#pragma once

#include <cstdint>

inline uint16_t rd16(const uint8_t* p, bool be)
{
    return be ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
}

inline uint32_t rd32(const uint8_t* p, bool be)
{
    return be ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
              : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

inline uint64_t rd64(const uint8_t* p, bool be)
{
    return be ? (uint64_t(rd32(p, true)) << 32) | rd32(p + 4, true)
              : (uint64_t(rd32(p + 4, false)) << 32) | rd32(p, false);
}
