// Compressed chunk streams: 144 MB of 16-bit photo-like data written and read
// back, with one thread and with all threads.
#include <benchmark/benchmark.h>

#include "core/chunks.h"

#include <QThread>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// 144 MB is 72,000,000 uint16 values: 4000 rows of 6000 RGB pixels (18000 values a row).
constexpr size_t benchBytes = 144u * 1000 * 1000;

// A smooth 16-bit RGB gradient with sensor-like noise in the low bits.
const std::vector<uint16_t>& photoData()
{
    // Generated on first use with a fixed seed, so every run compresses the same bytes.
    static const std::vector<uint16_t> data = [] {
        std::vector<uint16_t> v(benchBytes / 2);
        std::mt19937 rng(7);
        const size_t width = 6000 * 3;
        for (size_t i = 0; i < v.size(); ++i) {
            const size_t x = i % width;
            const size_t y = i / width;
            // The gradient wraps at 16 bits. Up to 63 of noise is then added and capped at 65535.
            // For example, x = 100, y = 2 gives a base of 206.
            const uint32_t base = uint32_t(x * 2 + y * 3) & 0xffff;
            v[i] = uint16_t(std::min<uint32_t>(65535, base + (rng() & 63)));
        }
        return v;
    }();
    return data;
}

int threadsFor(const benchmark::State& state)
{
    // Argument 0 means QThread::idealThreadCount.
    return state.range(0) == 0 ? QThread::idealThreadCount() : int(state.range(0));
}

void BM_WriteCompressedData(benchmark::State& state)
{
    const auto& data = photoData();
    const int threads = threadsFor(state);
    FILE* f = std::tmpfile();
    uint64_t written = 0;
    for (auto _ : state) {
        // Each iteration rewrites the stream from the start of the same file. The file is never
        // truncated.
        rewind(f);
        if (!writeCompressedDataThreads(f, data.data(), benchBytes, &written, false, threads))
            state.SkipWithError("write failed");
    }
    fclose(f);
    state.counters["threads"] = threads;
    // Compressed size over raw size, taken from the last iteration's write.
    state.counters["ratio"] = double(written) / double(benchBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(benchBytes));
}

void BM_ReadCompressedData(benchmark::State& state)
{
    const auto& data = photoData();
    const int threads = threadsFor(state);
    FILE* f = std::tmpfile();
    uint64_t written = 0;
    // The stream is written once with all threads, whatever thread count is under test, so only
    // reading is timed.
    if (!writeCompressedDataThreads(f, data.data(), benchBytes, &written, false, QThread::idealThreadCount())) {
        state.SkipWithError("write failed");
        fclose(f);
        return;
    }
    // Buffered output is flushed before the rewinds that start each read.
    fflush(f);
    std::vector<uint16_t> back(data.size());
    for (auto _ : state) {
        rewind(f);
        if (!readCompressedDataThreads(f, back.data(), benchBytes, 1000000, false, threads))
            state.SkipWithError("read failed");
    }
    fclose(f);
    // The data read back are compared with the source only after the timed loop.
    if (back != data)
        state.SkipWithError("data differ");
    state.counters["threads"] = threads;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(benchBytes));
}

} // namespace

// Argument 0 means every thread of the machine.
BENCHMARK(BM_WriteCompressedData)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCompressedData)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
