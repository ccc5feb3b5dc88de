#include "core/kernels/sort.h"

#include <utility>

// First element as pivot; greater elements are swapped to the end, so equal
// values stay in the lower part. The lower part recurses, the upper part loops.
void quickSort(int* array, int first, int end)
{
    while (end - first > 1) {
        const int pivot = array[first];
        int lo = first + 1;
        int hi = end;
        while (lo < hi) {
            if (array[lo] > pivot) {
                --hi;
                std::swap(array[lo], array[hi]);
            } else {
                ++lo;
            }
        }
        std::swap(array[first], array[lo - 1]);
        quickSort(array, first, lo - 1);
        first = lo;
    }
}
