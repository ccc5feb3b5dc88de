// 3D LUTs: parsing .cube files of 17^3, 33^3 and 65^3 points, one LUT
// thumbnail of a 300 x 200 pre-LUT picture, and a whole thumbnail (parse and
// lookup) of a 33^3 LUT as the browser makes it for an item it has not seen.
// References in the same run: reading the file's bytes, and copying the
// picture into the thumbnail's pixel format.
// Arguments: N (points per axis), threads (1, or 0 = all).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <random>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/strips.h"
#include "core/tonemap/lut3d.h"

namespace {

constexpr int thumbW = 300, thumbH = 200;

int benchThreads(int arg)
{
    return arg > 0 ? arg : std::min(QThread::idealThreadCount(), maxStripCount);
}

// A user folder with "3dLUT-imports/lookN.cube" for the three sizes.
struct lutLibrary_t {
    QTemporaryDir user;
    std::unique_ptr<programOptionsSettings> options;
    std::vector<uint8_t> picture;

    lutLibrary_t()
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->userFolder = user.path();
        globalOptions = options.get();
        for (int n : {17, 33, 65})
            write(n);
        picture.resize(size_t(thumbW) * thumbH * 3);
        std::mt19937 rng(5);
        for (uint8_t& v : picture)
            v = uint8_t(rng());
    }

    static QString name(int n) { return QStringLiteral("look%1.cube").arg(n); }
    QString path(int n) const { return user.path() + "/3dLUT-imports/" + name(n); }

    void write(int n)
    {
        QByteArray t = "TITLE \"Bench look\"\nLUT_3D_SIZE " + QByteArray::number(n) + "\n";
        for (int k = 0; k < n * n * n; ++k) {
            const double r = (k % n) / double(n - 1), g = ((k / n) % n) / double(n - 1), b = (k / (n * n)) / double(n - 1);
            t += QByteArray::number(std::min(1.0, r * 1.1), 'f', 6) + " " + QByteArray::number(g * 0.95, 'f', 6) + " "
                 + QByteArray::number(b * b, 'f', 6) + "\n";
        }
        QDir().mkpath(user.path() + "/3dLUT-imports");
        QFile f(path(n));
        if (!f.open(QIODevice::WriteOnly) || f.write(t) != t.size())
            abort();
    }
};

lutLibrary_t& library()
{
    static lutLibrary_t l;
    globalOptions = l.options.get();
    return l;
}

void BM_LutParse(benchmark::State& state)
{
    lutLibrary_t& l = library();
    const int n = int(state.range(0));
    lut3DData_t lut;
    for (auto _ : state) {
        if (!load3DLUT(nullptr, &lut, lutLibrary_t::name(n)))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(lut.data);
    }
    clearLut3D(&lut);
    state.counters["LUT/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * QFile(l.path(n)).size());
}
BENCHMARK(BM_LutParse)->Arg(17)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

// Reference: the same file's bytes only.
void BM_LutReadBytes(benchmark::State& state)
{
    lutLibrary_t& l = library();
    const int n = int(state.range(0));
    for (auto _ : state) {
        QFile f(l.path(n));
        if (!f.open(QIODevice::ReadOnly))
            state.SkipWithError("open failed");
        const QByteArray bytes = f.readAll();
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * QFile(l.path(n)).size());
}
BENCHMARK(BM_LutReadBytes)->Arg(17)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

void BM_LutThumbnail(benchmark::State& state)
{
    lutLibrary_t& l = library();
    const int n = int(state.range(0));
    const int threads = benchThreads(int(state.range(1)));
    lut3DData_t lut;
    if (!load3DLUT(nullptr, &lut, lutLibrary_t::name(n)))
        abort();
    std::vector<uint32_t> out(size_t(thumbW) * thumbH);
    for (auto _ : state) {
        lut3DThumbnail(l.picture.data(), thumbW, thumbH, &lut, out.data(), threads);
        benchmark::DoNotOptimize(out.data());
    }
    clearLut3D(&lut);
    state.counters["thumbs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LutThumbnail)->ArgsProduct({{17, 33, 65}, {1, 0}})->Unit(benchmark::kMicrosecond)->UseRealTime();

// Reference: the plain picture into the thumbnail's format (the no-LUT item).
void BM_LutThumbnailPlainCopy(benchmark::State& state)
{
    lutLibrary_t& l = library();
    std::vector<uint32_t> out(size_t(thumbW) * thumbH);
    for (auto _ : state) {
        const uint8_t* s = l.picture.data();
        for (size_t i = 0; i < out.size(); ++i, s += 3)
            out[i] = 0xff000000u | (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2];
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LutThumbnailPlainCopy)->Unit(benchmark::kMicrosecond);

// An item's first thumbnail: its 33^3 file parsed, then looked up.
void BM_LutParseAndThumbnail33(benchmark::State& state)
{
    lutLibrary_t& l = library();
    const int threads = benchThreads(int(state.range(0)));
    std::vector<uint32_t> out(size_t(thumbW) * thumbH);
    lut3DData_t lut;
    for (auto _ : state) {
        if (!load3DLUT(nullptr, &lut, lutLibrary_t::name(33)))
            state.SkipWithError("load failed");
        lut3DThumbnail(l.picture.data(), thumbW, thumbH, &lut, out.data(), threads);
        benchmark::DoNotOptimize(out.data());
    }
    clearLut3D(&lut);
    state.counters["thumbs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LutParseAndThumbnail33)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
