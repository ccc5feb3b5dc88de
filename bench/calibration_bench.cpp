// Master calibration frames: averaging 20 one-plane 6000 x 4000 FITS frames
// (makeMasterFrame's reading and averaging) beside plain loadFITS reads of
// the same frames, so the averaging overhead shows as the ratio of the two;
// and the FITS load dialog's preview decode at full size with its pyramid,
// on 1 and all threads. The frames are written once per run by the bench.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "core/pyramid.h"
#include "formats/fits.h"
#include "formats/imageloader.h"
#include "formats/masterframe.h"

namespace {

constexpr int W = 6000, H = 4000, frames = 20;

QTemporaryDir& benchDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A 16-bit FITS file of planes planes with a noisy dark-frame-like content.
QString writeFrame(const QString& name, int planes, int seed)
{
    const QString path = benchDir().filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    QByteArray header;
    const auto card = [&header](const char* key, const QByteArray& value) {
        header += (QByteArray(key).leftJustified(8, ' ') + "= " + value.rightJustified(20, ' '))
                      .leftJustified(80, ' ', true);
    };
    card("SIMPLE", "T");
    card("BITPIX", "16");
    card("NAXIS", planes == 1 ? "2" : "3");
    card("NAXIS1", QByteArray::number(W));
    card("NAXIS2", QByteArray::number(H));
    if (planes != 1)
        card("NAXIS3", QByteArray::number(planes));
    header += QByteArray("END").leftJustified(80, ' ');
    while (header.size() % 2880)
        header += ' ';
    f.write(header);
    QByteArray row(W * 2, 0);
    uint32_t state = uint32_t(seed) * 2654435761u + 1;
    for (int c = 0; c < planes; ++c)
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                state = state * 1664525u + 1013904223u;
                const int v = 600 + int(state >> 24) + (x + y) / 100 - 32768;
                row[2 * x] = char((v >> 8) & 0xFF);
                row[2 * x + 1] = char(v & 0xFF);
            }
            f.write(row);
        }
    return path;
}

const QStringList& framePaths()
{
    static QStringList paths = [] {
        QStringList p;
        for (int i = 0; i < frames; ++i)
            p << writeFrame(QString("dark%1.fits").arg(i), 1, i);
        return p;
    }();
    return paths;
}

// The maker's pass: read each frame into one buffer, add it to the sums,
// average at the end (8 bytes a pixel in all).
void BM_makeMasterFrame(benchmark::State& state)
{
    const QStringList& paths = framePaths();
    std::vector<float> sums(size_t(W) * H);
    std::vector<uint16_t> frame(size_t(W) * H);
    for (auto _ : state) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        if (!averageCalibFrames(paths, W, H, nullptr, frame.data(), sums.data(), {}, nullptr))
            state.SkipWithError("averaging failed");
        benchmark::DoNotOptimize(frame.data());
    }
    benchutil::reportPixels(state, int64_t(W) * H * frames, 2);
}
BENCHMARK(BM_makeMasterFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Reference: the same frames read by loadFITS alone.
void BM_plainFitsReads(benchmark::State& state)
{
    const QStringList& paths = framePaths();
    std::vector<uint16_t> frame(size_t(W) * H);
    imageLoader loader(nullptr);
    for (auto _ : state) {
        for (const QString& p : paths)
            if (!loadFITS(&loader, p, W, H, frame.data(), true, 0.0, 0.0, 1.0, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, false, false))
                state.SkipWithError("read failed");
        benchmark::DoNotOptimize(frame.data());
    }
    benchutil::reportPixels(state, int64_t(W) * H * frames, 2);
}
BENCHMARK(BM_plainFitsReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The FITS dialog's preview: a three-plane 6000 x 4000 photo decoded at full
// size into 16-bit RGB with histograms, then its preview levels built.
void BM_fitsPreviewDecode(benchmark::State& state)
{
    static const QString path = writeFrame("light.fits", 3, 99);
    // 0: all cores.
    benchutil::ompThreads_t threads(state.range(0) > 0 ? int(state.range(0)) : omp_get_num_procs());
    pyramid_t preview;
    if (!allocPyramid(&preview, W, H, 5, pyramidTypeU16, 3)) {
        state.SkipWithError("allocation failed");
        return;
    }
    std::vector<double> bins(4 * 2048);
    double* histograms[4] = { bins.data(), bins.data() + 2048, bins.data() + 4096, bins.data() + 6144 };
    const double wb[3] = { 1.1, 1.0, 0.9 };
    imageLoader loader(nullptr);
    bool single = false;
    for (auto _ : state) {
        loadFITS(&loader, path, W, H, static_cast<uint16_t*>(preview.levels[0].data), false, 0.01, 0.0, 1.0 / 2.2,
                 nullptr, nullptr, histograms, nullptr, wb, &single, false, false);
        buildPyramid(&preview, 0);
    }
    freePyramid(&preview);
    benchutil::reportPixels(state, int64_t(W) * H, 6);
}
BENCHMARK(BM_fitsPreviewDecode)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
