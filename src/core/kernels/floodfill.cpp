/*
 * Fills the 4-connected area of one mask value around a seed with a new value. floodFill checks
 * the seed and starts lineFill, which paints the row span through a cell and recurses into
 * neighbouring spans; all calls share one fillState_t.
 */
#include "core/kernels/floodfill.h"

#include "app/log.h"

namespace {

constexpr int maxFillDepth = 2000;

struct fillState_t {
    uint8_t* mask;
    int width;
    int height;
    uint8_t oldValue;
    uint8_t newValue;
    // Deepest nesting reached; floodFill logs it when it passes 1000.
    int maxDepth; // per fill, so concurrent fills do not share it
};

void lineFill(fillState_t& s, int x, int y, int depth)
{
    if (depth > s.maxDepth)
        s.maxDepth = depth;
    // A call past 2000 fills nothing, so its part of the region stays unfilled.
    if (depth > maxFillDepth)
        return;
    uint8_t* row = s.mask + int64_t(y) * s.width;
    int left = x;
    while (left > 0 && row[left - 1] == s.oldValue)
        --left;
    int right = x;
    while (right < s.width - 1 && row[right + 1] == s.oldValue)
        ++right;
    for (int c = left; c <= right; ++c)
        row[c] = s.newValue;
    uint8_t* above = y > 0 ? row - s.width : nullptr;
    uint8_t* below = y < s.height - 1 ? row + s.width : nullptr;
    // Once a recursive call paints a span, that span's other cells no longer hold oldValue, so
    // each neighbouring span starts one call.
    for (int c = left; c <= right; ++c) {
        if (above && above[c] == s.oldValue)
            lineFill(s, c, y - 1, depth + 1);
        if (below && below[c] == s.oldValue)
            lineFill(s, c, y + 1, depth + 1);
    }
}

} // namespace

void floodFill(uint8_t* mask, int width, int height, int x, int y, uint8_t value)
{
    if (!mask || x < 0 || x >= width || y < 0 || y >= height)
        return;
    const uint8_t old = mask[int64_t(y) * width + x];
    // With equal values, painted cells would still match oldValue and lineFill would recurse
    // without end.
    if (old == value)
        return;
    fillState_t s{mask, width, height, old, value, 0};
    lineFill(s, x, y, 0);
    if (s.maxDepth > 1000)
        logMessage("floodFill max_depth=%d\n", s.maxDepth);
}
