// The LUT browser's "Refresh" on a library of 200 LUTs of 33^3 points: the
// scan, the items, and every thumbnail from the pre-LUT copy of a 2400 x 1600
// project (the worker's time to the last thumbnail included). "cold" parses
// every file again (parsed LUTs forgotten first), "warm" is the rebuild the
// user gets on a second Refresh. Also the time to the plain picture: opening
// to the no-LUT thumbnail in the strip. The reference is the same scan
// without items (listing the folder only).
// Arguments: threads (1, or 0 = all).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QTemporaryDir>

#include <memory>
#include <random>

#include "app/globals.h"
#include "app/listings.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/threadcount.h"
#include "formats/exiftool.h"
#include "lens/lensfundb.h"
#include "panels/lutpanels.h"

namespace {

constexpr int lutCount = 200, lutSize = 33, imageW = 2400, imageH = 1600;

struct browserBench_t {
    QTemporaryDir user, scratch, lensFolder;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;
    std::unique_ptr<lutSelectTool> tool;

    browserBench_t()
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->userFolder = user.path();
        options->scratchpad.pathCurrent = scratch.path();
        options->pixelRatio = 1.0;
        options->scaleDPI = 1.0;
        globalOptions = options.get();
        writeLibrary();

        projectServices_t s;
        s.makeExiftool = []() { return new exiftoolDaemon(); };
        const QString lensPath = lensFolder.path();
        s.makeLensDb = [lensPath](const QString&, const QString& u) { return new lensfunDb(lensPath, u); };
        project = std::make_unique<processingProject>(s);
        project->width = imageW;
        project->height = imageH;
        if (!project->allocProjectBuffers())
            abort();
        project->photos.append(imageInfo_t());
        const pyramid_t& hdr = project->hdrImage;
        const pyramidLevel_t& small = hdr.levels[hdr.levelCnt - 1 + hdr.excessLevels];
        std::mt19937 rng(9);
        for (size_t i = 0; i < size_t(small.width) * small.height * 3; ++i)
            project->displayBuffers[1][i] = uint8_t(rng());
        tool = std::make_unique<lutSelectTool>(project.get(), nullptr);
    }

    void writeLibrary()
    {
        const QString folder = user.path() + "/3dLUT-imports";
        QDir().mkpath(folder + "/Film");
        QByteArray t = "TITLE \"Bench look\"\nLUT_3D_SIZE " + QByteArray::number(lutSize) + "\n";
        const int n = lutSize;
        for (int k = 0; k < n * n * n; ++k) {
            const double r = (k % n) / double(n - 1), g = ((k / n) % n) / double(n - 1), b = (k / (n * n)) / double(n - 1);
            t += QByteArray::number(r * 0.9 + 0.05, 'f', 6) + " " + QByteArray::number(g, 'f', 6) + " "
                 + QByteArray::number(b * 0.8, 'f', 6) + "\n";
        }
        for (int i = 0; i < lutCount; ++i) {
            // A quarter of them in a subfolder.
            QFile f(folder + (i % 4 == 0 ? "/Film/" : "/") + QStringLiteral("look %1.cube").arg(i, 3, 10, QChar('0')));
            if (!f.open(QIODevice::WriteOnly) || f.write(t) != t.size())
                abort();
        }
    }

    // Processes events until the worker is gone.
    bool waitForThumbs()
    {
        QDeadlineTimer deadline(120000);
        while (tool->runningWorker() != nullptr) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
};

browserBench_t& bench()
{
    // Made on first use; its widgets go while the application still exists.
    static browserBench_t* b = nullptr;
    if (!b) {
        b = new browserBench_t();
        qAddPostRoutine([]() {
            delete b;
            b = nullptr;
        });
    }
    globalOptions = b->options.get();
    return *b;
}

struct threadScope_t {
    explicit threadScope_t(int n) { setIdealThreadCountForTests(n); }
    ~threadScope_t() { setIdealThreadCountForTests(0); }
};

void refresh(benchmark::State& state, bool cold)
{
    browserBench_t& b = bench();
    threadScope_t threads(int(state.range(0)));
    if (!b.tool->opened) {
        b.tool->toggleOpenLutSelector();
        b.waitForThumbs();
    }
    for (auto _ : state) {
        if (cold)
            b.tool->cache.clear();
        b.tool->refresh();
        if (!b.waitForThumbs())
            state.SkipWithError("thumbnails not done");
    }
    if (b.tool->lutFiles.size() != lutCount)
        state.SkipWithError("library not listed whole");
    state.counters["thumbs/s"] =
        benchmark::Counter(double(state.iterations()) * lutCount, benchmark::Counter::kIsRate);
}

void BM_LutRefreshCold(benchmark::State& state) { refresh(state, true); }
BENCHMARK(BM_LutRefreshCold)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LutRefreshWarm(benchmark::State& state) { refresh(state, false); }
BENCHMARK(BM_LutRefreshWarm)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Opening to the plain picture in the strip.
void BM_LutOpenToPlainPicture(benchmark::State& state)
{
    browserBench_t& b = bench();
    threadScope_t threads(int(state.range(0)));
    double building = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (b.tool->opened)
            b.tool->toggleOpenLutSelector();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        b.tool->toggleOpenLutSelector();
        building += clock.nsecsElapsed() * 1e-6;
        QDeadlineTimer deadline(60000);
        while (!b.tool->itemsPlaced && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.PauseTiming();
        b.waitForThumbs();
        state.ResumeTiming();
    }
    // The part spent building the entries before the worker starts.
    state.counters["build_ms"] = building / double(state.iterations());
}
BENCHMARK(BM_LutOpenToPlainPicture)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Reference: listing the library alone.
void BM_LutScanOnly(benchmark::State& state)
{
    browserBench_t& b = bench();
    for (auto _ : state) {
        QStringList files;
        listLutLibrary(QDir(b.user.path() + "/3dLUT-imports"), files);
        benchmark::DoNotOptimize(files.size());
    }
}
BENCHMARK(BM_LutScanOnly)->Unit(benchmark::kMillisecond);

} // namespace
