// getCropRect at 24 and 45 MP, centred and off-centre, 1 and all threads. It
// runs on the GUI thread for every parameter change of the dialog.
#include <benchmark/benchmark.h>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/strips.h"
#include "formats/exiftool.h"
#include "lens/lenscalib.h"
#include "lens/lenscrop.h"
#include "lens/lensfundb.h"

#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

// Installs its own settings record, whose scratch pad lies in a temporary folder, builds a project
// on it, and puts the previous globalOptions back when it is destroyed. scratch is declared first,
// so it is created before the other members and removed after them.
struct cropProject_t {
    QTemporaryDir scratch;
    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* saved = nullptr;
    std::unique_ptr<processingProject> project;
    cropProject_t()
    {
        // The previous record is kept so that the destructor can restore it.
        saved = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->scratchpad.pathCurrent = scratch.path();
        globalOptions = options.get();
        projectServices_t s;
        s.makeExiftool = [] { return new exiftoolDaemon(); };
        s.makeLensDb = [](const QString&, const QString&) { return new lensfunDb(QString(), QString()); };
        project = std::make_unique<processingProject>(s);
    }
    ~cropProject_t()
    {
        // The project reads the settings record as it ends.
        globalOptions = options.get();
        project.reset();
        globalOptions = saved;
    }
};

// Args: size (0: 6000 x 4000, 1: 8256 x 5504), off-centre, threads.
void BM_getCropRect(benchmark::State& state)
{
    cropProject_t c;
    processingProject* p = c.project.get();
    // range(0) picks 6000 x 4000 (24 MP) when it is 0 and 8256 x 5504 (45 MP) otherwise.
    p->width = state.range(0) == 0 ? 6000 : 8256;
    p->height = state.range(0) == 0 ? 4000 : 5504;
    // The thread count goes into the installed settings record, not to the call.
    c.options->performanceCoreCount = int(state.range(2));
    lensCalibData_t calib;
    // The record is reset first, so that only the fields set below differ from the defaults.
    resetLensCalibData(&calib);
    calib.cropRatio = 1.0;
    calib.lens.aspectRatio = 1.5;
    calib.lens.enabled = true;
    calib.lens.model = 1;
    calib.lens.poly3.k1 = 0.03;
    // Off-centre moves the centre to (0.45, 0.55) of the frame; otherwise it sits at (0.5, 0.5).
    const double cx = state.range(1) ? 0.45 : 0.5, cy = state.range(1) ? 0.55 : 0.5;
    int l = 0, t = 0, r = 0, b = 0;
    for (auto _ : state) {
        getCropRect(p, &calib, &l, &t, &r, &b, cx, cy);
        // Using the sum keeps the call's results alive, so the call cannot be removed.
        benchmark::DoNotOptimize(l + t + r + b);
    }
}

void cropArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"size", "offcentre", "threads"});
    // all is capped at maxStripCount; on a machine with one thread the list {1, all} repeats the
    // same run twice.
    const int all = std::min(QThread::idealThreadCount(), maxStripCount);
    // 2 sizes x 2 centres x 2 thread counts give 8 runs.
    for (int s = 0; s < 2; ++s)
        for (int o = 0; o < 2; ++o)
            for (int t : {1, all})
                b->Args({s, o, t});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_getCropRect)->Apply(cropArgs);
