// Benchmarks of the custom-drawn widgets; widgets need a QApplication.
#include <QApplication>

#include "bench_run.h"
#include "app/cnumbers.h"
#include "main/startup.h"

int main(int argc, char** argv)
{
    chooseBenchPlatform();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    useCNumbersForData(); // as the program does
    // Icons and cursors come from the program's resources.
    initBrivaloResources();
    return runBenchmarks(argc, argv);
}
