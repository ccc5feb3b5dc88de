// autoAlign + applyAlignment of 3 and 7 photos of 24 MP through the real
// temporary-file store (slot reads and writes included), 1 thread and all.
// Runs in a private home with an offscreen application object of its own.
#include <QCoreApplication>
#include <QDir>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "align/alignmentworker.h"
#include "align_bench_util.h"
#include "app/globals.h"
#include "app/settings.h"
#include "app/identity.h"
#include "core/kernels/downsample.h"
#include "core/project.h"
#include "core/threadcount.h"

namespace {

struct environment_t {
    // home is declared first, so the temporary directory exists before the constructor body reads
    // its path. argc, name and argv are members because QCoreApplication keeps references to argc
    // and argv for as long as it lives.
    QTemporaryDir home{ QDir::tempPath() + "/brivalo-bench-XXXXXX" };
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<programOptionsSettings> options;
    int argc = 1;
    char name[16] = "brivalo_bench";
    char* argv[2] = { name, nullptr };
    environment_t()
    {
        const QByteArray h = home.path().toLocal8Bit();
        // HOME and the XDG variables are overwritten so that settings, data and cache all land
        // inside the private directory. QT_QPA_PLATFORM is passed 0 so a platform the caller
        // already set is kept.
        setenv("HOME", h.constData(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
        setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
        setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QStandardPaths::setTestModeEnabled(true);
        // An application object is made only when none exists yet, and only that one is owned
        // here.
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        initBrivaloApplicationNames();
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->scratchpad.pathCurrent = home.path();
        options->pixelRatio = 1.0;
        // globalOptions points into options, which lives as long as the static environment.
        globalOptions = options.get();
    }
};

// Built on the first call and kept to program exit, so all four runs share one home, one
// application and one options object.
environment_t& environment()
{
    static environment_t env;
    return env;
}

// Each photo i is shifted by (3i, -2i) and scaled by a gain of 2^(ev/2), where ev = i - photos/2.
// With 3 photos, ev is -1, 0, 1, so the gains are about 0.71, 1 and 1.41. With 7 photos, ev runs
// from -3 to 3.
std::unique_ptr<processingProject> makeProject(int photos)
{
    const int w = 6000, h = 4000;
    auto p = std::make_unique<processingProject>();
    p->width = w;
    p->height = h;
    if (!p->allocProjectBuffers() || !p->allocPreviewBuffers(0, 0))
        return nullptr;
    const size_t pv = size_t(p->previewWidth) * p->previewHeight;
    for (int i = 0; i < photos; ++i) {
        const double ev = i - photos / 2;
        std::vector<uint16_t> px = alignbench::rgb16(w, h, 3.0 * i, -2.0 * i, std::pow(2.0, ev * 0.5));
        imageInfo_t r;
        r.id = p->nextPhotoId++;
        r.ev = ev * 0.5;
        // The exposure as a natural logarithm: 2^ev is e^(ev·ln 2).
        r.evLn = r.ev * 0.6931471805599453;
        r.preview16 = static_cast<uint16_t*>(std::calloc(pv * 3, sizeof(uint16_t)));
        r.preview8 = static_cast<uint8_t*>(std::calloc(pv, 1));
        downsampleImage16(p->previewDivisor, w, h, px.data(), r.preview16);
        pyramid_t buf;
        initPyramid(&buf, false);
        makePyramid(&buf, w, h, 1, pyramidTypeU16, 3, false);
        // A one-level description whose level 0 borrows px. px is destroyed at the end of this
        // iteration, so writeToTempFile must have finished with it.
        buf.levels[0].data = px.data();
        if (!p->writeToTempFile(&r, 0, &buf))
            return nullptr;
        p->photos.append(r);
    }
    // The middle photo is the reference. For 3 photos that is index 1, shifted (3, -2).
    p->referencePhoto = photos / 2;
    return p;
}

void AlignEndToEnd24MP(benchmark::State& state)
{
    environment();
    const int photos = int(state.range(0));
    const int threads = alignbench::threadsOf(state.range(1));
    setIdealThreadCountForTests(threads);
    const int ompBefore = omp_get_max_threads();
    omp_set_num_threads(threads);
    // A fixed seed makes every run repeat the same random draws. It is cleared after the loop.
    alignSetSeedForTests(9);
    bool ok = true;
    for (auto _ : state) {
        // Building and freeing the project are excluded from the timing, so only the worker's
        // calls are measured.
        state.PauseTiming();
        std::unique_ptr<processingProject> p = makeProject(photos);
        state.ResumeTiming();
        if (!p) {
            state.SkipWithError("project set-up failed");
            break;
        }
        alignmentWorker w(p.get());
        w.setParams(p->referencePhoto, -1, {}, 3, true);
        // Both calls run in every iteration even after an earlier failure. Any failure leaves the
        // reported ok counter at 0.
        ok = w.autoAlign() && w.applyAlignment() && ok;
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    alignClearSeedForTests();
    setIdealThreadCountForTests(0);
    omp_set_num_threads(ompBefore);
    state.counters["ok"] = ok ? 1 : 0;
}
// 2 photo counts times 2 thread choices gives 4 runs of one iteration each.
BENCHMARK(AlignEndToEnd24MP)
    ->ArgNames({ "photos", "allThreads" })
    ->ArgsProduct({ { 3, 7 }, { 0, 1 } })
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
