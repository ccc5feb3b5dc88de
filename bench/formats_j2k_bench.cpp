// FITS loading (16-bit three planes and float, 6000x4000) and JPEG 2000
// decoding at reductions 0 and 1 (3000x2000). Argument 0 = threads (0 = all).
#include <benchmark/benchmark.h>

#include "formats/fits.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/jpeg2000.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Files live for the run only.
QString benchFile(const QString& name)
{
    // Static, so all files of the run share one folder that lasts until the process ends; the
    // QFile::exists checks in fitsFile and j2kFile rely on this to write each file only once.
    static QTemporaryDir dir;
    return dir.filePath(name);
}

// Builds one 80-character FITS header card: the key padded to 8 characters, then "= ", then the
// value right-justified to 20. For example, card("NAXIS", "3") gives "NAXIS   = ", then 19 spaces
// and "3", then spaces out to 80.
QByteArray card(const char* key, const QByteArray& value)
{
    return (QByteArray(key).leftJustified(8, ' ') + "= " + value.rightJustified(20, ' ')).leftJustified(80, ' ');
}

// Writes a FITS file once per process; samples follow a smooth pattern.
QString fitsFile(int bitpix, int w, int h, int channels)
{
    // A negative BITPIX becomes 0 in the name, so the float file is fits_0_1.fits and the 16-bit
    // one is fits_16_3.fits.
    const QString path = benchFile(QString("fits_%1_%2.fits").arg(bitpix < 0 ? 0 : bitpix).arg(channels));
    if (QFile::exists(path))
        return path;
    QByteArray header = card("SIMPLE", "T") + card("BITPIX", QByteArray::number(bitpix)) +
                        card("NAXIS", channels == 1 ? "2" : "3") + card("NAXIS1", QByteArray::number(w)) +
                        card("NAXIS2", QByteArray::number(h));
    if (channels != 1)
        header += card("NAXIS3", QByteArray::number(channels));
    header += QByteArray("END").leftJustified(80, ' ');
    // The header is padded with spaces to a whole 2880-byte block, which holds 36 cards; the at
    // most seven cards written here fit in one block.
    while (header.size() % 2880)
        header += ' ';
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(header);
    const int bytes = bitpix == 16 ? 2 : 4;
    std::vector<uint8_t> row(size_t(w) * size_t(bytes));
    // Planes are written one after another, each as h rows of w samples, in the order NAXIS1 =
    // width, NAXIS2 = height, NAXIS3 = planes.
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double v = 0.5 + 0.45 * std::sin(x * 0.001 + c) * std::cos(y * 0.0013);
                uint8_t* p = row.data() + size_t(x) * size_t(bytes);
                if (bitpix == 16) {
                    // Samples are stored high byte first. The 16-bit value is shifted down by
                    // 32768, so v = 0.5 gives int(32767.5) - 32768 = -1, which is stored as
                    // 0xFFFF.
                    const uint16_t s = uint16_t(int(v * 65535) - 32768);
                    p[0] = uint8_t(s >> 8);
                    p[1] = uint8_t(s);
                } else {
                    // v stays within 0.05..0.95, so the float samples run from about 50 to 950;
                    // memcpy takes their bit pattern, which is then written high byte first.
                    const float fv = float(v * 1000.0);
                    uint32_t u;
                    memcpy(&u, &fv, 4);
                    p[0] = uint8_t(u >> 24);
                    p[1] = uint8_t(u >> 16);
                    p[2] = uint8_t(u >> 8);
                    p[3] = uint8_t(u);
                }
            }
            f.write(reinterpret_cast<const char*>(row.data()), qint64(row.size()));
        }
    return path;
}

void setThreads(benchmark::State& state)
{
    // A range of 0 or less takes every processor, so Arg(0) runs on omp_get_num_procs() threads.
    const int threads = int(state.range(0)) > 0 ? int(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(threads);
}

void loadFitsBench(benchmark::State& state, int bitpix)
{
    const int W = 6000, H = 4000;
    // The 16-bit case loads three planes and the float case loads one.
    const QString path = fitsFile(bitpix, W, H, bitpix == 16 ? 3 : 1);
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    // The previous OpenMP count is restored after the loop, so later benchmarks are not left with
    // this one's setting.
    const int previous = omp_get_max_threads();
    setThreads(state);
    imageLoader loader;
    std::vector<uint16_t> out(size_t(W) * H * 3);
    // Four histograms of 2048 bins each share one allocation, and hist points at each quarter of
    // it.
    std::vector<double> store(4 * 2048);
    double* hist[4] = {&store[0], &store[2048], &store[4096], &store[6144]};
    // The dark and flat frames are constant (100 and 30000 everywhere) and are built before the
    // loop, so only loadFITS is timed.
    std::vector<uint16_t> dark(size_t(W) * H * 3, 100);
    std::vector<uint16_t> flat(size_t(W) * H * 3, 30000);
    const double wb[3] = {1.1, 1.0, 0.9};
    for (auto _ : state) {
        const bool ok = loadFITS(&loader, path, W, H, out.data(), false, 0.01, 0.02, 1 / 2.2, dark.data(),
                                 flat.data(), hist, nullptr, wb, nullptr, true, false);
        if (!ok)
            state.SkipWithError("loadFITS failed");
        benchmark::DoNotOptimize(out.data());
    }
    omp_set_num_threads(previous);
}

void BM_LoadFits16Bit3Planes(benchmark::State& state)
{
    loadFitsBench(state, 16);
}
void BM_LoadFitsFloat(benchmark::State& state)
{
    loadFitsBench(state, -32);
}

QString j2kFile()
{
    const QString path = benchFile("photo.jp2");
    if (QFile::exists(path))
        return path;
    const int W = 3000, H = 2000;
    std::vector<uint16_t> rgb(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[size_t((y * W + x) * 3 + c)] =
                    uint16_t(32768 + 30000 * std::sin(x * 0.01 + c) * std::cos(y * 0.007));
    imageSaver saver;
    // Samples stay within 32768 ± 30000, that is 2768..62768. On a failed save the function
    // returns an empty string, which BM_DecodeJpeg2000 turns into a skip.
    return saveJPEG2000(&saver, path, rgb.data(), W, H, 2, 90, QString()) ? path : QString();
}

// OpenJPEG's own threads follow the stored core count; without a settings
// record (as here) it decodes on one thread.
void BM_DecodeJpeg2000(benchmark::State& state)
{
    const QString path = j2kFile();
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    // Here range(0) is the reduction handed to the decoder, not a thread count.
    const int reduction = int(state.range(0));
    imageLoader loader;
    int w = 0, h = 0, p = 0;
    // The output size is read from the file for the chosen reduction, so the buffer matches the
    // image that reduction decodes.
    getJPEG2000info(&loader, path, reduction, &w, &h, &p);
    std::vector<uint16_t> out(size_t(w) * size_t(h) * 3);
    for (auto _ : state) {
        if (!loadJPEG2000(&loader, path, reduction, out.data(), nullptr, w, h))
            state.SkipWithError("loadJPEG2000 failed");
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(BM_LoadFits16Bit3Planes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadFitsFloat)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Reduction 0 first, then 1.
BENCHMARK(BM_DecodeJpeg2000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
