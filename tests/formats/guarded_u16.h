// A 16-bit output buffer whose end touches an inaccessible page, filled with
// a marker.
#pragma once

#include "common/guarded_buffer.h"

#include <cstddef>
#include <cstdint>

namespace testutil {

class guardedU16 : public guardedBuffer<uint16_t> {
public:
    explicit guardedU16(size_t count, uint16_t fill = 0xBEEF) : guardedBuffer<uint16_t>(count, fill) {}
};

} // namespace testutil
