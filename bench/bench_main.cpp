// Benchmarks of the numeric kernels; each case runs with 1 and with all threads.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
