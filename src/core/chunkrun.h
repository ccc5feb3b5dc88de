// Parallel passes whose workers take chunks of the work in turn: a worker
// slowed by other load on the machine, or by costlier pixels, leaves its
// share to the others instead of holding up the whole pass.
#pragma once

#include "core/strips.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>

// body(first, end) for chunks of `chunk` items covering 0..total, on `workers`
// strips of runStrips. Once stop() says so, no further chunk starts.
inline void runChunks(int workers, int64_t total, int64_t chunk, const std::function<void(int64_t, int64_t)>& body,
                      const std::function<bool()>& stop = nullptr)
{
    if (total <= 0)
        return;
    chunk = std::max<int64_t>(chunk, 1);
    std::atomic<int64_t> next(0);
    runStrips(workers, [&](int) {
        for (;;) {
            if (stop && stop())
                return;
            const int64_t first = next.fetch_add(chunk);
            if (first >= total)
                return;
            body(first, std::min(total, first + chunk));
        }
    });
}
