// The multi-level image buffer: up to 16 levels, each half the size of the one
// above (truncated), one sample type and one interleaved channel count.
#pragma once

#include <cstdint>

constexpr int pyramidMaxLevels = 16;

// Sample type codes (bit values).
enum : int32_t {
    pyramidTypeU8 = 1,
    pyramidTypeU16 = 2,
    pyramidTypeS16 = 4,
    pyramidTypeF32 = 8,
};

struct pyramidLevel_t {
    uint8_t upToDate = 0;    // 1 when current with respect to the level above
    uint64_t pixelCount = 0; // capacity in pixels, set at allocation only
    int32_t width = 0;
    int32_t height = 0;
    void* data = nullptr;
};

// A default-constructed descriptor is all zero (excessLevels included).
struct pyramid_t {
    pyramidLevel_t levels[pyramidMaxLevels];
    int32_t levelCnt = 0;
    int32_t sampleType = 0;
    int32_t bytesPerSample = 0;
    int32_t channels = 0;
    int32_t excessLevels = 0;
};

// Forgets the geometry; never frees. keepData keeps the 16 data pointers.
void initPyramid(pyramid_t* p, bool keepData);
// Sets the geometry of levelCnt + excessLevels levels; with allocate each of
// them gets zero-filled, 64-byte aligned memory (release with free()).
// False (and a log line) when an allocation fails; earlier levels stay.
bool makePyramid(pyramid_t* p, int width, int height, int levelCnt, int sampleType, int channels,
                 bool allocate, int excessLevels = 0);
bool allocPyramid(pyramid_t* p, int width, int height, int levelCnt, int sampleType, int channels,
                  int excessLevels = 0);
// Frees the data of all 16 levels, then resets as initPyramid(p, false).
void freePyramid(pyramid_t* p);
// Zeroes the levels that have data (only the first such level with firstOnly).
void clearPyramid(pyramid_t* p, bool firstOnly);
// Changes the sizes within level 0's capacity; false when it does not fit.
bool resizePyramid(pyramid_t* p, int width, int height);
// Moves the inclusive rectangle of level 0 to the start of its data; sizes stay.
void cropPyramid(pyramid_t* p, int x0, int y0, int x1, int y1);
// Shallow copy: the copy shares the level memory and must not be freed too.
void copyPyramid(pyramid_t* dst, const pyramid_t* src);
// Rebuilds the levels below level k with the 3x3 binomial reduction.
void buildPyramid(pyramid_t* p, int k);
// 8-bit one-channel only: rebuilds level k - 1 from level k.
void upsamplePyramidLevel(pyramid_t* p, int k);

inline int pyramidTotalLevels(const pyramid_t* p)
{
    return p->levelCnt + p->excessLevels;
}
