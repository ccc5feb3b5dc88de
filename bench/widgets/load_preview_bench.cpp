// The load preview: rendering a 1400 x 900 device-pixel canvas of the
// preview area (quick and smooth, at fit, 50 % and 100 %, 8- and 16-bit
// pyramids, pixel ratio 1 and 2), and the RAW preview decode of a 6000 x
// 4000 DNG (half size, "-q 0", histograms, then the pyramid) beside a plain
// LibRaw half-size decode of the same file. Argument 0 = threads (0 = all).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>

#include <libraw/libraw.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/loadoptions.h"
#include "core/pyramid.h"
#include "formats/imageloader.h"
#include "formats/raw.h"
#include "formats/raw_test_util.h"
#include "loading/rawloadworkspace.h"

namespace {

int threadsOf(int64_t wanted)
{
    return wanted > 0 ? int(wanted) : QThread::idealThreadCount();
}

struct benchOptions_t {
    std::unique_ptr<programOptionsSettings> options;
    int previousOmp = 1;
    benchOptions_t(int threads, double pixelRatio)
        : options(std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0)), previousOmp(omp_get_max_threads())
    {
        options->pixelRatio = pixelRatio;
        options->performanceCoreCount = threads;
        options->idealThreadCount = std::max(threads, QThread::idealThreadCount());
        globalOptions = options.get();
        omp_set_num_threads(threads);
    }
    ~benchOptions_t()
    {
        globalOptions = nullptr;
        omp_set_num_threads(previousOmp);
    }
};

// A preview pyramid of a 6000 x 4000 photo: RAW previews at half size, 8 bits;
// FITS previews at full size, 16 bits.
template <typename T>
pyramid_t& previewPyramid()
{
    static pyramid_t p;
    if (!p.levels[0].data) {
        const bool wide = sizeof(T) == 2;
        const int w = wide ? 6000 : 3000, h = wide ? 4000 : 2000;
        allocPyramid(&p, w, h, wide ? 5 : 4, wide ? pyramidTypeU16 : pyramidTypeU8, 3);
        T* d = static_cast<T*>(p.levels[0].data);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    d[(size_t(y) * w + x) * 3 + c] = T((x * 13 + y * 7 + c * 1111) * (wide ? 97 : 1));
        buildPyramid(&p, 0);
    }
    return p;
}

// args: threads, pixel ratio, zoom (0 fit, else percent), smooth.
template <typename T>
void renderBench(benchmark::State& state)
{
    const int threads = threadsOf(state.range(0));
    const double ratio = double(state.range(1));
    benchOptions_t scope(threads, ratio);
    rawLoadWorkspace ws;
    ws.area->setFixedSize(int(1400 / ratio), int(900 / ratio));
    ws.show();
    for (int i = 0; i < 20 && (!ws.area->canvas || ws.area->resized); ++i)
        QCoreApplication::processEvents();
    pyramid_t& p = previewPyramid<T>();
    ws.setImage(&p);
    ws.area->imageShown = true;
    ws.area->antiAliasing = false;
    const double scale = state.range(2) == 0 ? ws.fitScale() / 100.0 : state.range(2) / 100.0;
    ws.setScale(scale);
    const bool smooth = state.range(3) != 0;
    for (auto _ : state) {
        ws.area->render(!smooth);
        benchmark::DoNotOptimize(ws.area->canvas->constBits());
    }
    state.counters["threads"] = threads;
    state.counters["canvasW"] = ws.area->canvasWidth;
    state.counters["scale"] = scale;
    initPyramid(&ws.area->image, false);
}

void renderArgs(benchmark::internal::Benchmark* b)
{
    for (int threads : { 1, 0 })
        for (int ratio : { 1, 2 })
            for (int zoom : { 0, 50, 100 })
                for (int smooth : { 0, 1 })
                    b->Args({ threads, ratio, zoom, smooth });
}

void BM_LoadPreviewRender8(benchmark::State& state) { renderBench<uint8_t>(state); }
void BM_LoadPreviewRender16(benchmark::State& state) { renderBench<uint16_t>(state); }

QString benchDng()
{
    static QTemporaryDir dir;
    static QString path;
    if (path.isEmpty()) {
        rawtest::DngSpec spec;
        spec.width = 6000;
        spec.height = 4000;
        path = rawtest::writeDng(dir, "bench.dng", spec);
    }
    return path;
}

// The preview as the RAW dialog runs it: the half-size list, 8-bit output
// with histograms, then the levels of the preview pyramid.
void BM_RawPreviewDecode(benchmark::State& state)
{
    const int threads = threadsOf(state.range(0));
    benchOptions_t scope(threads, 1.0);
    const QString path = benchDng();
    rawDecoderChoices_t choices;
    choices.noiseFilter = false;
    choices.otherOptions = false;
    const QStringList options = makeRawDecoderOptions(choices, 0, true) << path;
    pyramid_t p;
    allocPyramid(&p, 3000, 2000, 4, pyramidTypeU8, 3);
    std::vector<double> h(4 * 2048);
    double* hist[4] = { h.data(), h.data() + 2048, h.data() + 4096, h.data() + 6144 };
    imageLoader loader;
    for (auto _ : state) {
        QString message;
        loadRAW(&loader, options, 3000, 2000, 6000, 4000, 1.0, hist, nullptr, &message,
                static_cast<uint8_t*>(p.levels[0].data), nullptr, 0, nullptr, 0, false, false);
        buildPyramid(&p, 0);
        benchmark::DoNotOptimize(p.levels[3].data);
    }
    freePyramid(&p);
    state.counters["threads"] = threads;
}

// The plain reference: LibRaw's own half-size decode to an 8-bit image in memory.
void BM_RawPlainHalfSizeDecode(benchmark::State& state)
{
    const int threads = threadsOf(state.range(0));
    benchOptions_t scope(threads, 1.0);
    const QByteArray path = QFile::encodeName(benchDng());
    for (auto _ : state) {
        LibRaw raw;
        raw.imgdata.params.half_size = 1;
        raw.imgdata.params.user_qual = 0;
        raw.imgdata.params.use_camera_wb = 1;
        raw.imgdata.params.no_auto_bright = 1;
        raw.open_file(path.constData());
        raw.unpack();
        raw.dcraw_process();
        int err = 0;
        libraw_processed_image_t* image = raw.dcraw_make_mem_image(&err);
        benchmark::DoNotOptimize(image);
        LibRaw::dcraw_clear_mem(image);
    }
    state.counters["threads"] = threads;
}

} // namespace

BENCHMARK(BM_LoadPreviewRender8)->Apply(renderArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPreviewRender16)->Apply(renderArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreviewDecode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPlainHalfSizeDecode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
