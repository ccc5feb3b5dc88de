// Benchmarks of the numeric kernels and the custom-drawn widgets. Widgets
// need an application object; it runs on the offscreen platform unless the
// caller chose one.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

#include "core/ompsupport.h"

int main(int argc, char** argv)
{
    // Measured as the program runs, however the benchmark was started.
    ompRestartWithPassiveWait(argv);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
