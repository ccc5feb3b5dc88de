// Ascending in-place sort of small integer arrays (median windows).
#pragma once

// Sorts array[first] .. array[end - 1].
void quickSort(int* array, int first, int end);
