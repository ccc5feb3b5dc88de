// FAST segment-test corner detectors of arc length 9, 10, 11 and 12 on 8-bit
// single-channel windows. Plain functions: no state, no logging, the image is
// only read. Lists are malloc'd and owned by the caller (release with free).
#pragma once

#include <cstdint>

struct cornerPos_t {
    int32_t x;
    int32_t y;
};

// Candidates in raster order; the list is allocated also when empty.
cornerPos_t* findCornersFast9(const uint8_t* image, int width, int height, int stride, int threshold, int* count);
cornerPos_t* findCornersFast10(const uint8_t* image, int width, int height, int stride, int threshold, int* count);
cornerPos_t* findCornersFast11(const uint8_t* image, int width, int height, int stride, int threshold, int* count);
cornerPos_t* findCornersFast12(const uint8_t* image, int width, int height, int stride, int threshold, int* count);

// Scores: the largest threshold at which each candidate still passes.
int* scoreCornersFast9(const uint8_t* image, int stride, const cornerPos_t* corners, int count, int threshold);
int* scoreCornersFast10(const uint8_t* image, int stride, const cornerPos_t* corners, int count, int threshold);
int* scoreCornersFast11(const uint8_t* image, int stride, const cornerPos_t* corners, int count, int threshold);
int* scoreCornersFast12(const uint8_t* image, int stride, const cornerPos_t* corners, int count, int threshold);

// offsets: the 16 circle offsets for the image's stride (fastCircleOffsets).
int cornerScoreFast9(const uint8_t* pixel, const int* offsets, int threshold);
int cornerScoreFast10(const uint8_t* pixel, const int* offsets, int threshold);
int cornerScoreFast11(const uint8_t* pixel, const int* offsets, int threshold);
int cornerScoreFast12(const uint8_t* pixel, const int* offsets, int threshold);

// Keeps the corners whose score beats every detected 8-neighbour. Null and
// kept 0 for no corners; otherwise room for count corners.
cornerPos_t* nonmaxSuppression(const cornerPos_t* corners, const int* scores, int count, int* kept);

// Scan, score and suppress. Null and count 0 when there are no candidates.
cornerPos_t* detectCornersFast9(const uint8_t* image, int width, int height, int stride, int threshold, int* count);
cornerPos_t* detectCornersFast10(const uint8_t* image, int width, int height, int stride, int threshold, int* count);
cornerPos_t* detectCornersFast11(const uint8_t* image, int width, int height, int stride, int threshold, int* count);
cornerPos_t* detectCornersFast12(const uint8_t* image, int width, int height, int stride, int threshold, int* count);

// The circle of radius 3, pixel 0 at (0, 3), clockwise in image coordinates.
void fastCircleOffsets(int stride, int offsets[16]);
