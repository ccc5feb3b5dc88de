// Runs the benchmarks named on the command line; each main makes its
// application object first.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

// Benchmarks draw offscreen unless the caller chose a platform.
inline void chooseBenchPlatform()
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

inline int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
