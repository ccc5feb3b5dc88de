// What the preprocessing worker uses of the mask's smoothing (tmmask.cpp):
// the range weights by difference that every chunk of both passes shares,
// and the passes in the widest form this processor has.
#pragma once

#include "core/kernels/filters.h"

namespace tmdetail {

// rd[d] for d = 0..65535: range[trunc(d^2 * (1/65535))], as _bilateral reads it.
void maskRangeByDiff(const double* range, double* rd);
// 2 AVX-512, 1 AVX2, 0 SSE2; -1 when this processor or build has none.
int widestMaskForm();
// One pass in a form this processor has, on valid parameters.
void maskFormWith(_bilateral_threadParams_t* p, int form, const double* rangeByDiff);

} // namespace tmdetail
