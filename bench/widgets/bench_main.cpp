// Benchmarks of the custom-drawn widgets; widgets need a QApplication.
#include <QApplication>

#include "bench_run.h"

int main(int argc, char** argv)
{
    chooseBenchPlatform();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    return runBenchmarks(argc, argv);
}
