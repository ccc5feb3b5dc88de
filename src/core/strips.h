// The strip runner of parallel passes: one parameter record per strip, run on
// the global thread pool, at most 64 futures, waited for in order.
#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdint>
#include <functional>

constexpr int maxStripCount = 64;

struct stripRange_t {
    int start = 0;
    int end = 0;
};

struct stripSpan_t {
    int64_t first = 0;
    int64_t end = 0;
};

// Items k*(n/count) .. (k+1)*(n/count) for strip k; the last strip ends at n.
inline stripSpan_t stripSpan(int64_t n, int count, int k)
{
    // Same clamp as runStrips, so the strips run always cover all n items.
    count = std::clamp(count, 1, maxStripCount);
    const int64_t step = n / count;
    stripSpan_t r;
    r.first = k * step;
    r.end = (k == count - 1) ? n : (k + 1) * step;
    return r;
}

// The same for line counts.
inline stripRange_t stripRange(int n, int count, int k)
{
    const stripSpan_t s = stripSpan(n, count, k);
    stripRange_t r;
    r.start = int(s.first);
    r.end = int(s.end);
    return r;
}

// Runs body(&params[k]) for k = 0..count-1 (count clamped to 1..64) and waits
// for every strip in order.
template <typename P>
void runStrips(P* params, int count, void (*body)(P*))
{
    count = std::clamp(count, 1, maxStripCount);
    if (count == 1) {
        body(&params[0]);
        return;
    }
    QFuture<void> futures[maxStripCount];
    for (int k = 0; k < count; ++k)
        futures[k] = QtConcurrent::run(body, &params[k]);
    for (int k = 0; k < count; ++k)
        futures[k].waitForFinished();
}

// Same with a callable taking the strip index.
inline void runStrips(int count, const std::function<void(int)>& body)
{
    count = std::clamp(count, 1, maxStripCount);
    if (count == 1) {
        body(0);
        return;
    }
    QFuture<void> futures[maxStripCount];
    for (int k = 0; k < count; ++k)
        futures[k] = QtConcurrent::run([&body, k]() { body(k); });
    for (int k = 0; k < count; ++k)
        futures[k].waitForFinished();
}
