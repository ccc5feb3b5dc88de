// Radiance RGBE and OpenEXR (PIZ) reading and writing of a 6000x4000 float
// image. Argument: threads (0 = all). The OpenEXR cases stand beside a plain
// write(2)/read(2) of the file's uncompressed pixel bytes (half RGBA); the
// library's own decoding of the same file shows what no reader can go below.
#include <benchmark/benchmark.h>

#include <ImfCRgbaFile.h>
#include <ImfThreading.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_reference.h"
#include "core/threadcount.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/openexr.h"
#include "formats/rgbe.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

// A smooth HDR scene with some texture, so neither format compresses it away.
const std::vector<float>& sourceImage()
{
    static const std::vector<float> img = [] {
        std::vector<float> v(size_t(kW) * kH * 3);
        uint32_t s = 12345;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                s = s * 1664525u + 1013904223u;
                const float noise = float(s >> 8) / float(1u << 24);
                const float base = std::exp2(8.0f * float(x) / kW - 4.0f) * (0.5f + 0.5f * float(y) / kH);
                float* p = &v[3 * (size_t(y) * kW + x)];
                p[0] = base * (0.9f + 0.2f * noise);
                p[1] = base * 0.8f;
                p[2] = base * (0.6f + 0.1f * noise);
            }
        return v;
    }();
    return img;
}

QTemporaryDir& benchDir()
{
    static QTemporaryDir dir(QDir::tempPath() + "/brivalo-bench-XXXXXX");
    return dir;
}

using saveFn = int (*)(imageSaver*, const QString&, cmsHTRANSFORM, int, int, const float*, double, double,
                       bool, const double*);
using loadFn = int (*)(imageLoader*, const QString&, int, int, float*, float*, float*);

constexpr double kRec709[8] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};

float largestOf(const std::vector<float>& v)
{
    float m = 0;
    for (float x : v)
        m = std::max(m, x);
    return m;
}

void writeBench(benchmark::State& state, saveFn save, const char* name)
{
    const int threads = state.range(0) > 0 ? int(state.range(0)) : omp_get_num_procs();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    const std::vector<float>& img = sourceImage();
    const double largest = largestOf(img);
    const QString path = benchDir().filePath(name);
    imageSaver saver;
    for (auto _ : state) {
        if (!save(&saver, path, nullptr, kW, kH, img.data(), 0.0, largest, false, kRec709)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    omp_set_num_threads(previous);
    state.counters["MP/s"] =
        benchmark::Counter(double(kW) * kH / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void readBench(benchmark::State& state, saveFn save, loadFn load, const char* name)
{
    const std::vector<float>& img = sourceImage();
    const QString path = benchDir().filePath(name);
    imageSaver saver;
    if (!save(&saver, path, nullptr, kW, kH, img.data(), 0.0, largestOf(img), false, kRec709)) {
        state.SkipWithError("fixture write failed");
        return;
    }
    // Touched once here, so the timing is the decoding and not first-touch page faults.
    std::vector<float> outBuffer(size_t(kW) * kH * 3, 0.0f);
    float* out = outBuffer.data();
    imageLoader loader;
    for (auto _ : state) {
        float lo, hi;
        if (!load(&loader, path, kW, kH, out, &lo, &hi)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(kW) * kH / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RgbeWrite(benchmark::State& state)
{
    writeBench(state, saveRadianceRGBE, "bench_write.hdr");
}
void BM_RgbeRead(benchmark::State& state)
{
    readBench(state, saveRadianceRGBE, loadRadianceRGBE, "bench_read.hdr");
}
// The uncompressed pixel bytes of the OpenEXR file: half R, G, B, A.
constexpr size_t kExrBytes = size_t(kW) * kH * 8;

std::vector<char>& plainBytes()
{
    static std::vector<char> bytes(kExrBytes, 7);
    return bytes;
}

// A plain write of the bytes: a temporary file renamed over the target.
double plainWrite(const QString& target)
{
    const QByteArray tmp = QFile::encodeName(target + ".tmp");
    const std::vector<char>& b = plainBytes();
    return benchref::timeMs([&]() {
        const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        size_t at = 0;
        ssize_t n;
        while (fd >= 0 && at < b.size() && (n = ::write(fd, b.data() + at, b.size() - at)) > 0)
            at += size_t(n);
        if (fd >= 0)
            ::close(fd);
        std::rename(tmp.constData(), QFile::encodeName(target).constData());
    });
}

double plainRead(const QString& path)
{
    std::vector<char>& b = plainBytes();
    return benchref::timeMs([&]() {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        size_t at = 0;
        ssize_t n;
        while (fd >= 0 && at < b.size() && (n = ::read(fd, b.data() + at, b.size() - at)) > 0)
            at += size_t(n);
        if (fd >= 0)
            ::close(fd);
        benchmark::DoNotOptimize(b.data());
    });
}

struct threadsScope_t {
    int previous;
    explicit threadsScope_t(int64_t arg) : previous(omp_get_max_threads())
    {
        const int n = arg > 0 ? int(arg) : omp_get_num_procs();
        omp_set_num_threads(n);
        setIdealThreadCountForTests(n);
    }
    ~threadsScope_t()
    {
        omp_set_num_threads(previous);
        setIdealThreadCountForTests(0);
    }
};

void BM_ExrWrite(benchmark::State& state)
{
    threadsScope_t threads(state.range(0));
    const std::vector<float>& img = sourceImage();
    const double largest = largestOf(img);
    const QString path = benchDir().filePath("bench_write.exr");
    const QString plainPath = benchDir().filePath("bench_plain.bin");
    imageSaver saver;
    benchref::runAgainstReference(
        state,
        [&]() { return saveOpenEXR(&saver, path, nullptr, kW, kH, img.data(), 0.0, largest, false, kRec709) == 1; },
        [&]() { return plainWrite(plainPath); }, "plain_write_ms");
    state.counters["MB"] = double(QFile(path).size()) / 1e6;
}

// The file both read cases decode and the plain bytes they stand beside;
// false (the case skipped) when the file cannot be written.
bool readFixture(benchmark::State& state, QString* path, QString* plainPath)
{
    *path = benchDir().filePath("bench_read.exr");
    *plainPath = benchDir().filePath("bench_plain_read.bin");
    const std::vector<float>& img = sourceImage();
    imageSaver saver;
    if (!saveOpenEXR(&saver, *path, nullptr, kW, kH, img.data(), 0.0, largestOf(img), false, kRec709)) {
        state.SkipWithError("fixture write failed");
        return false;
    }
    plainWrite(*plainPath);
    return true;
}

void BM_ExrRead(benchmark::State& state)
{
    threadsScope_t threads(state.range(0));
    QString path, plainPath;
    if (!readFixture(state, &path, &plainPath))
        return;
    // Touched once here, so the timing is the decoding and not first-touch page faults.
    std::vector<float> outBuffer(size_t(kW) * kH * 3, 0.0f);
    imageLoader loader;
    benchref::runAgainstReference(
        state,
        [&]() {
            float lo, hi;
            return loadOpenEXR(&loader, path, kW, kH, outBuffer.data(), &lo, &hi) == 1;
        },
        [&]() { return plainRead(plainPath); }, "plain_read_ms");
}

// The library alone decoding the same file: one call for all rows into a
// touched half RGBA buffer, its pool as large as the program sets it, no
// conversion. No reader built on the library can be faster than this.
void BM_ExrReadLibraryAlone(benchmark::State& state)
{
    threadsScope_t threads(state.range(0));
    QString path, plainPath;
    if (!readFixture(state, &path, &plainPath))
        return;
    const int n = std::max(getThreadCount(), 1);
    const int previousPool = Imf::globalThreadCount();
    Imf::setGlobalThreadCount(n > 1 ? n : 0);
    std::vector<ImfRgba> halfPixels(size_t(kW) * kH);
    std::memset(static_cast<void*>(halfPixels.data()), 0, halfPixels.size() * sizeof(ImfRgba));
    const QByteArray name = QFile::encodeName(path);
    benchref::runAgainstReference(
        state,
        [&]() {
            ImfInputFile* in = ImfOpenInputFile(name.constData());
            if (!in)
                return false;
            // The file's data window starts at 0,0.
            const bool ok = ImfInputSetFrameBuffer(in, halfPixels.data(), 1, kW)
                            && ImfInputReadPixels(in, 0, kH - 1);
            ImfCloseInputFile(in);
            benchmark::DoNotOptimize(halfPixels.data());
            return ok;
        },
        [&]() { return plainRead(plainPath); }, "plain_read_ms");
    Imf::setGlobalThreadCount(previousPool);
}

} // namespace

BENCHMARK(BM_RgbeWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgbeRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExrWrite)->Name("exr/write")->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(5);
BENCHMARK(BM_ExrRead)->Name("exr/read")->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(5);
BENCHMARK(BM_ExrReadLibraryAlone)->Name("exr/readLibraryAlone")->ArgName("threads")->Arg(1)->Arg(0)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
