// Scan-line flood fill of an 8-bit mask.
#pragma once

#include <cstdint>

// Fills the 4-connected region holding the seed's value with value. Regions
// reachable only through more than 2000 nested row steps are filled partly.
void floodFill(uint8_t* mask, int width, int height, int x, int y, uint8_t value);
