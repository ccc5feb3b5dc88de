// Project files: save and load of 3 embedded 24 MP photos, a 24 MP HDR image
// and 2 layer masks (about 770 MB before compression), with one thread and
// with all threads; 9 x 45 MP photos as an optional case (--benchmark_filter=Large).
#include <benchmark/benchmark.h>

#include "presets/projectio.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Holds the source buffers for one project. photo is a single 16-bit RGB image reused for every
// embedded photo, hdr is float RGB, and mask has one byte per pixel.
struct projectData_t {
    int width, height, photos;
    std::vector<uint16_t> photo;
    std::vector<float> hdr;
    std::vector<uint8_t> mask;
};

// Photo-like samples: gradients with noise, one photo buffer shared by all.
projectData_t makeData(int width, int height, int photos)
{
    projectData_t d{width, height, photos, {}, {}, {}};
    const size_t pixels = size_t(width) * size_t(height);
    d.photo.resize(pixels * 3);
    d.hdr.resize(pixels * 3);
    d.mask.resize(pixels);
    std::mt19937 rng(3);
    for (size_t i = 0; i < pixels * 3; ++i) {
        // Pixel coordinates come from i / 3. A photo sample is x*5 + y*3 plus noise of 0 to 255,
        // capped at 65535; for example, x = 100, y = 10 and noise 7 give 537. hdr divides that by
        // 4096 and scales it by a factor of 1 to about 1.23.
        const size_t x = (i / 3) % size_t(width), y = (i / 3) / size_t(width);
        d.photo[i] = uint16_t(std::min<size_t>(65535, x * 5 + y * 3 + (rng() & 255)));
        d.hdr[i] = float(d.photo[i]) / 4096.0f * (1.0f + float(rng() & 15) / 64.0f);
    }
    for (size_t i = 0; i < pixels; ++i)
        d.mask[i] = uint8_t((i / size_t(width)) * 255 / size_t(height));
    return d;
}

projectSaveSnapshot_t snapshotOf(const projectData_t& d, const QString& file, int threads)
{
    projectSaveSnapshot_t s;
    s.fileName = file;
    s.width = d.width;
    s.height = d.height;
    s.embedHdr = true;
    s.threads = threads;
    for (int i = 0; i < d.photos; ++i) {
        projectSavePhoto_t p;
        p.path = QStringLiteral("/bench/photo%1.tif").arg(i);
        p.fineQuantisation = true;
        p.id = i;
        s.photos.append(p);
    }
    // readPhoto ignores the photo index and copies the same buffer every time. It captures d by
    // reference, so d must outlive the snapshot.
    s.readPhoto = [&d](int, uint16_t* out) {
        std::memcpy(out, d.photo.data(), d.photo.size() * 2);
        return true;
    };
    for (int j = 1; j <= 2; ++j) {
        s.layers[j].inUse = true;
        s.layers[j].mask = d.mask.data();
    }
    s.hdrImage = d.hdr.data();
    return s;
}

int threadsFor(const benchmark::State& state)
{
    // An argument of 0 selects all threads, using QThread::idealThreadCount.
    return state.range(0) == 0 ? QThread::idealThreadCount() : int(state.range(0));
}

double rawBytes(const projectData_t& d)
{
    const double pixels = double(d.width) * d.height;
    // Raw bytes are 6 per pixel per photo (three 16-bit samples), 12 for the float RGB HDR image
    // and 1 for each of the two masks. For 6000 x 4000 with 3 photos, that is 24e6 * 32 = 768 MB.
    return pixels * (6.0 * d.photos + 12.0 + 2.0);
}

void runSave(benchmark::State& state, const projectData_t& d)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/bench.bvpx";
    const projectSaveSnapshot_t s = snapshotOf(d, file, threadsFor(state));
    for (auto _ : state) {
        if (!writeProjectFile(s))
            state.SkipWithError("save failed");
    }
    // kIsIterationInvariantRate multiplies the raw megabytes by iterations and divides by elapsed
    // time, which gives the throughput of uncompressed data. fileMB is the size on disk after
    // compression.
    state.counters["MB/s"] = benchmark::Counter(rawBytes(d) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["fileMB"] = double(QFile(file).size()) / 1e6;
}

void runLoad(benchmark::State& state, const projectData_t& d)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/bench.bvpx";
    const int threads = threadsFor(state);
    // The file is written once, with the same thread count, before the loop, so only reading is
    // timed.
    if (!writeProjectFile(snapshotOf(d, file, threads))) {
        state.SkipWithError("save failed");
        return;
    }
    std::vector<uint16_t> photo(d.photo.size());
    std::vector<float> hdr(d.hdr.size());
    std::vector<uint8_t> mask(d.mask.size());
    for (auto _ : state) {
        // Each iteration reopens the file and reads the header, then every photo, masks 1 and 2,
        // and the HDR image into buffers allocated beforehand. Once ok turns false, the remaining
        // reads are skipped.
        FILE* f = fopen(QFile::encodeName(file).constData(), "rb");
        const int64_t size = projectFileSize(f);
        project_header_ver_4_t h;
        bool ok = readProjectHeader(f, size, &h) == projectHeaderOk;
        for (int i = 0; ok && i < d.photos; ++i)
            ok = readProjectBlob(f, size, h.photoOffsets[i], h, photo.data(), photo.size() * 2, threads);
        for (int j = 1; ok && j <= 2; ++j)
            ok = readProjectBlob(f, size, h.layerMaskOffsets[j], h, mask.data(), mask.size(), threads);
        ok = ok && readProjectBlob(f, size, h.hdrOffset, h, hdr.data(), hdr.size() * 4, threads);
        fclose(f);
        if (!ok)
            state.SkipWithError("load failed");
    }
    state.counters["MB/s"] = benchmark::Counter(rawBytes(d) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["fileMB"] = double(QFile(file).size()) / 1e6;
}

const projectData_t& data24()
{
    // As a static, the data is generated once on first use and shared by the save and load
    // benchmarks.
    static const projectData_t d = makeData(6000, 4000, 3);
    return d;
}

const projectData_t& data45()
{
    static const projectData_t d = makeData(8256, 5504, 9);
    return d;
}

void BM_ProjectSave(benchmark::State& state) { runSave(state, data24()); }
void BM_ProjectLoad(benchmark::State& state) { runLoad(state, data24()); }
void BM_ProjectSaveLarge(benchmark::State& state) { runSave(state, data45()); }
void BM_ProjectLoadLarge(benchmark::State& state) { runLoad(state, data45()); }

void threadArgs(benchmark::internal::Benchmark* b)
{
    // Every benchmark runs with 1 thread and with all threads (0), two iterations each, timed in
    // wall time.
    b->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
}

} // namespace

BENCHMARK(BM_ProjectSave)->Apply(threadArgs);
BENCHMARK(BM_ProjectLoad)->Apply(threadArgs);
BENCHMARK(BM_ProjectSaveLarge)->Apply(threadArgs);
BENCHMARK(BM_ProjectLoadLarge)->Apply(threadArgs);
