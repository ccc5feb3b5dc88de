// Loading the lens database (the Debian lensfun data, 54 files) and the
// calibration lookup of one slr-canon.xml lens, first parse and cached.
#include <benchmark/benchmark.h>

#include "lens/lenscalib.h"
#include "lens/lensfundb.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

// A fixed system path; both benchmarks skip with an error when it is absent.
const char* const debianDb = "/usr/share/lensfun/version_1";

void BM_lensfunDbLoad(benchmark::State& state)
{
    if (!QDir(debianDb).exists()) {
        state.SkipWithError("liblensfun-data-v1 missing");
        return;
    }
    // The user folder is an empty temporary directory, so only the system files are loaded.
    QTemporaryDir user;
    lensfunDb db(debianDb, user.path());
    for (auto _ : state) {
        // Each iteration reloads the whole database into the same object.
        benchmark::DoNotOptimize(db.load());
    }
    // The counters report the record counts after the last load.
    state.counters["cameras"] = db.cameras.size();
    state.counters["lenses"] = db.lenses.size();
}

// Arg: 0 a fresh parse each time (load() empties the cache), 1 cached.
void BM_getInterpolatedCalibData(benchmark::State& state)
{
    if (!QDir(debianDb).exists()) {
        state.SkipWithError("liblensfun-data-v1 missing");
        return;
    }
    lensfunDb db(debianDb, QString());
    db.load();
    const lensfunCamera_t* camera = nullptr;
    const lensfunLens_t* lens = nullptr;
    // If several records match, the last one wins.
    for (const lensfunCamera_t& c : db.cameras)
        if (c.model == "Canon EOS 5D Mark III")
            camera = &c;
    for (const lensfunLens_t& l : db.lenses)
        if (l.model == "Canon EF 24-70mm f/2.8L USM")
            lens = &l;
    if (!camera || !lens) {
        state.SkipWithError("records missing");
        return;
    }
    // Copies are taken because db.load() in the timed loop may refill db.cameras and db.lenses,
    // which would leave camera and lens pointing at replaced elements.
    const lensfunCamera_t cam = *camera;
    const lensfunLens_t len = *lens;
    lensCalibData_t calib;
    for (auto _ : state) {
        // With argument 0 the reload happens while timing is paused, so only the lookup, which
        // then has to parse again, is measured.
        if (state.range(0) == 0) {
            state.PauseTiming();
            db.load();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(
            getInterpolatedCalibData(&db, &cam, &len, &calib, nullptr, nullptr, 30.0, 5.6, nullptr, nullptr));
    }
}

} // namespace

BENCHMARK(BM_lensfunDbLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_getInterpolatedCalibData)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
