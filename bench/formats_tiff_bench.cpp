// loadTIFF and saveTIFF on a 24 MP (6000 x 4000) photo. The input files are
// written once per run with our own saveTIFF into a temporary folder.
#include <benchmark/benchmark.h>

#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"

namespace {

constexpr int W = 6000, H = 4000;

// A photo-like image: smooth gradients with sensor noise.
const std::vector<uint16_t>& photo16()
{
    // Built on first use and kept for the process; every load and save case reuses it. base ranges
    // from 5000 to 35000 and the noise adds 0..511, so samples peak at 35511 and stay within 16
    // bits.
    static std::vector<uint16_t> px = [] {
        std::vector<uint16_t> v(size_t(W) * H * 3);
        std::mt19937 rng(1);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) {
                    const double base = 20000 + 15000 * std::sin(x * 0.002 + c) * std::cos(y * 0.003);
                    v[(size_t(y) * W + x) * 3 + c] = uint16_t(base + double(rng() % 512));
                }
        return v;
    }();
    return px;
}

const std::vector<float>& photoFloat()
{
    static std::vector<float> px = [] {
        // Scaled so that 65535 would map to 8.0; the brightest 16-bit sample, 35511, becomes about
        // 4.33.
        const auto& s = photo16();
        std::vector<float> v(s.size());
        for (size_t i = 0; i < s.size(); ++i)
            v[i] = float(s[i]) / 65535.0f * 8.0f;
        return v;
    }();
    return px;
}

QTemporaryDir& benchDir()
{
    static QTemporaryDir dir;
    return dir;
}

// kind: 0 16-bit none, 1 16-bit LZW, 2 16-bit Deflate, 3 float LZW, 4 float Deflate, 5 8-bit LZW
QString inputFile(int kind)
{
    // One cached path per kind. A kind whose write fails stays empty and is retried on the next
    // call. kind must lie in 0..5, which covers the registered arguments.
    static QString paths[6];
    if (paths[kind].isEmpty()) {
        const QString path = benchDir().filePath(QString("in%1.tif").arg(kind));
        int ok;
        // The float kinds pass 1 (kind 3) or 2 (kind 4) in the compression place. The 16-bit kinds
        // 0..2 pass kind itself there, and kind 5 passes 1 both there and in the place where the
        // 16-bit kinds pass 2.
        if (kind >= 3 && kind <= 4)
            ok = saveTIFF(nullptr, path, nullptr, photoFloat().data(), W, H, 0, 8, 4, kind == 3 ? 1 : 2, 300, false, 0);
        else
            ok = saveTIFF(nullptr, path, nullptr, photo16().data(), W, H, 0, 1, kind == 5 ? 1 : 2,
                          kind == 5 ? 1 : kind, 300, false, 0);
        if (ok)
            paths[kind] = path;
    }
    return paths[kind];
}

void BM_loadTIFF(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const QString path = inputFile(kind);
    if (path.isEmpty()) {
        state.SkipWithError("could not write the input file");
        return;
    }
    std::vector<uint16_t> out16(size_t(W) * H * 3);
    // Only the float kinds get a full-size float buffer; the others get a single element.
    std::vector<float> outF(kind == 3 || kind == 4 ? size_t(W) * H * 3 : 1);
    imageLoader loader;
    for (auto _ : state) {
        float lo, hi;
        exifInfo_t info;
        const int r = loadTIFF(&loader, path, out16.data(), outF.data(), &lo, &hi, &info, W, H, false);
        // The Exif strips are freed on every pass before the result is checked, so a failed load
        // releases them too.
        freeExifStrips(&info);
        if (!r) {
            state.SkipWithError("loadTIFF failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    // Counts two bytes per sample for each pass, whatever the kind: 6000 * 4000 * 3 * 2 =
    // 144,000,000 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 3 * 2);
}
BENCHMARK(BM_loadTIFF)
    ->ArgName("kind")
    ->Arg(0)  // 16-bit RGB uncompressed
    ->Arg(1)  // 16-bit LZW + predictor 2
    ->Arg(2)  // 16-bit Deflate + predictor 2
    ->Arg(3)  // float LZW + predictor 3
    ->Arg(4)  // float Deflate + predictor 3
    ->Arg(5)  // 8-bit LZW + predictor 2
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_saveTIFF(benchmark::State& state)
{
    const bool floats = state.range(0) != 0;
    // Every pass overwrites the same output file.
    const QString path = benchDir().filePath("out.tif");
    imageSaver saver;
    for (auto _ : state) {
        const int r = floats ? saveTIFF(&saver, path, nullptr, photoFloat().data(), W, H, 0, 8, 4, 2, 300, false, 0)
                             : saveTIFF(&saver, path, nullptr, photo16().data(), W, H, 0, 1, 2, 1, 300, false, 0);
        if (!r) {
            state.SkipWithError("saveTIFF failed");
            break;
        }
    }
    // Float samples count 4 bytes, giving 288,000,000 bytes per pass, against 144,000,000 for
    // 16-bit.
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 3 * (floats ? 4 : 2));
}
BENCHMARK(BM_saveTIFF)
    ->ArgName("float")
    ->Arg(1)  // float Deflate + predictor 3
    ->Arg(0)  // 16-bit LZW + predictor 2
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
