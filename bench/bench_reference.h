// Plain references measured in the same run as the stage they stand beside,
// and the process's peak memory. A stage benchmark runs its reference before
// every timed iteration and reports the best times of both, so a machine busy
// with other work moves both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <time.h>

namespace benchref {

inline double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of every thread of the process so far, in ms.
inline double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Peak resident memory of the process in MiB (VmHWM).
inline double peakRssMiB()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0.0;
}

// Starts a new peak from the memory resident now.
inline void resetPeakRss()
{
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// memcpy of bytes split among threads, each its own contiguous part.
inline void parallelMemcpy(void* dst, const void* src, size_t bytes, int threads)
{
    threads = std::max(threads, 1);
    if (threads == 1) {
        std::memcpy(dst, src, bytes);
        return;
    }
    std::vector<std::thread> team;
    const size_t part = (bytes / size_t(threads) + 4095) & ~size_t(4095);
    for (int t = 0; t < threads; ++t) {
        const size_t first = std::min(bytes, part * size_t(t));
        const size_t last = std::min(bytes, first + part);
        team.emplace_back([=]() {
            std::memcpy(static_cast<char*>(dst) + first, static_cast<const char*>(src) + first, last - first);
        });
    }
    for (std::thread& th : team)
        th.join();
}

// A source and a destination, both touched, for memcpy references.
struct copyBuffers_t {
    std::vector<char> src, dst;
    explicit copyBuffers_t(size_t bytes) : src(bytes, 1), dst(bytes, 2) {}
};

// Milliseconds taken by f().
inline double timeMs(const std::function<void()>& f)
{
    const double t0 = nowMs();
    f();
    return nowMs() - t0;
}

// Times work() once per iteration (manual time) after one run of reference(),
// which returns the milliseconds of its own measured part; reports the best
// of each, their ratio and the mean stage time, and the least CPU time of all
// threads of one stage run (cpu_ms): what the stage costs whatever else the
// machine runs, so on n free cores it takes at least cpu_ms / n.
inline void runAgainstReference(benchmark::State& state, const std::function<bool()>& work,
                                const std::function<double()>& reference, const char* referenceName = "ref_ms")
{
    double bestWork = 1e300, bestRef = 1e300, bestCpu = 1e300;
    for (auto _ : state) {
        bestRef = std::min(bestRef, reference());
        const double c0 = processCpuMs();
        const double t0 = nowMs();
        const bool ok = work();
        const double t = nowMs() - t0;
        bestCpu = std::min(bestCpu, processCpuMs() - c0);
        if (!ok) {
            state.SkipWithError("stage failed");
            return;
        }
        bestWork = std::min(bestWork, t);
        state.SetIterationTime(t / 1000.0);
    }
    state.counters["best_ms"] = bestWork;
    state.counters[referenceName] = bestRef;
    state.counters["x_ref"] = bestRef > 0.0 ? bestWork / bestRef : 0.0;
    state.counters["cpu_ms"] = bestCpu;
}

} // namespace benchref
