// Helpers shared by the kernel tests: running a check at several OpenMP
// thread counts and seeded random sample buffers.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <random>
#include <vector>

namespace kerneltest {

// Runs body once with one OpenMP thread and once with every processor.
inline void forThreadCounts(const std::function<void(int)>& body)
{
    const int saved = omp_get_max_threads();
    for (int threads : {1, std::max(2, omp_get_num_procs())}) {
        omp_set_num_threads(threads);
        body(threads);
    }
    omp_set_num_threads(saved);
}

// Sets the OpenMP thread count while alive.
struct ompThreads_t {
    int saved = omp_get_max_threads();
    explicit ompThreads_t(int n) { omp_set_num_threads(n); }
    ~ompThreads_t() { omp_set_num_threads(saved); }
    ompThreads_t(const ompThreads_t&) = delete;
    ompThreads_t& operator=(const ompThreads_t&) = delete;
};

// n samples drawn uniformly from the integers 0..maxValue.
template <typename T>
std::vector<T> randomBuffer(size_t n, unsigned seed, int maxValue)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, maxValue);
    std::vector<T> v(n);
    for (auto& x : v)
        x = static_cast<T>(d(rng));
    return v;
}

// n samples drawn uniformly from [0, maxValue), cast to T (truncating for
// integer types).
template <typename T>
std::vector<T> randomRealBuffer(size_t n, unsigned seed, double maxValue)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(0, maxValue);
    std::vector<T> v(n);
    for (auto& x : v)
        x = static_cast<T>(d(rng));
    return v;
}

} // namespace kerneltest
