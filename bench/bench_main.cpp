// Benchmarks of the engine: kernels, readers and writers, the merge, the tone
// mapping. A QGuiApplication, as the engine needs no widgets.
#include <QGuiApplication>

#include "bench_run.h"

#include "app/cnumbers.h"
#include "core/ompsupport.h"

int main(int argc, char** argv)
{
    // Measured as the program runs, however the benchmark was started.
    ompRestartWithPassiveWait(argv);
    chooseBenchPlatform();
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    useCNumbersForData(); // as the program does
    return runBenchmarks(argc, argv);
}
