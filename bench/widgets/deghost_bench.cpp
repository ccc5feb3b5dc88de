// The ghost-removal dialog at a 1400 x 933 preview with 3 and 7 photos:
// an opening (histograms, first merge, gains, lists, automatic mask), the
// "HDR after deghosting" preview (maps, merge, conversion), the overlay
// refresh, the view's quick and smooth renders into 1920 x 1080, and a mask
// file saved and loaded. Arguments: photos, threads (0 = all). The plain
// reference fills the 1920 x 1080 view buffer once.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/threadcount.h"
#include "formats/exiftool.h"
#include "hdr/ghostmaskfile.h"
#include "hdr/mergetables.h"
#include "hdr/ui/deghostdialog.h"
#include "hdr/ui/ghostremovalview.h"
#include "lens/lensfundb.h"
#include "widgets/styledmessagebox.h"

namespace {

constexpr int previewW = 1400;
constexpr int previewH = 933;
// The full size whose preview (divisor 2) is 1400 x 933.
constexpr int fullW = 2799;
// 2799 / 2 = 1399.5 must come out as 1400, and 1866 / 2 as 933. The constructor checks that
// setPreviewSize gives exactly these.
constexpr int fullH = 1866;

QTemporaryDir& scratch()
{
    // One folder serves both as the scratchpad and for the mask file.
    static QTemporaryDir dir;
    return dir;
}

void ensureOptions()
{
    static std::unique_ptr<programOptionsSettings> options;
    // Returns early whenever any options are already set, including those of another fixture. In
    // that case the scratchpad path and the thread settings here are not applied.
    if (globalOptions != nullptr)
        return;
    options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
    options->scratchpad.pathCurrent = scratch().path();
    options->performanceCoreCount = 64;
    options->performanceCoreCountBatch = 64;
    options->pixelRatio = 1.0;
    // Quick renders sample by nearest neighbour.
    options->performanceLiveAntiAliasing = false;
    globalOptions = options.get();
    // Message boxes return without waiting for a click.
    styledMessageBox::setUnattended(true);
}

// A bracket of a scene with a moving square, previews only, and the dialog.
struct benchDeghost {
    std::unique_ptr<processingProject> project;
    std::unique_ptr<genHDR_deghost> box;
    int photos = 0;

    // If buffers or the preview size fail, project is left null, and benchFor then returns
    // nullptr.
    explicit benchDeghost(int n) : photos(n)
    {
        ensureOptions();
        projectServices_t s;
        s.makeExiftool = [] { return new exiftoolDaemon(); };
        s.makeLensDb = [](const QString&, const QString&) { return new lensfunDb(QString(), QString()); };
        project = std::make_unique<processingProject>(s);
        processingProject* p = project.get();
        p->width = fullW;
        p->height = fullH;
        if (!p->allocProjectBuffers()) {
            project.reset();
            return;
        }
        // A linear curve: i = 32768 maps to 0.5.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 65536; ++i)
                p->mergeCurves[k][i] = i / 65536.0;
        for (int j = 0; j < n; ++j) {
            imageInfo_t photo;
            photo.id = p->nextPhotoId++;
            photo.inUse = true;
            // Exposures are centred on 0: -1, 0, 1 for three photos and -3 to 3 for seven.
            photo.ev = photo.evShown = j - (n - 1) / 2.0;
            // evLn is what std::exp turns back into the brightness factor in the fill below.
            photo.evLn = photo.ev * 0.6931471805599453;
            photo.path = QString("/bench/photo%1.jpg").arg(j);
            photo.mergeBuffer = static_cast<double*>(std::malloc(sizeof(double) * 65536));
            // Fills the photo's 65536 merge weights. The histograms start as zeroed buffers.
            makeSelectivityWeights(p, photo.mergeBuffer, 2, 0.0, 0.0);
            photo.mergeHigh = 65535;
            for (uint8_t*& t : photo.histograms)
                t = static_cast<uint8_t*>(std::calloc(1, imageInfoHistogramBytes));
            p->photos.append(photo);
            // Tracks the lowest evLn, starting from the project's own initial value.
            p->evMinLn = std::min(p->evMinLn, photo.evLn);
        }
        p->evMin = -(n - 1) / 2.0;
        p->evMax = (n - 1) / 2.0;
        // The middle photo is the reference: index 1 of 3, index 3 of 7.
        p->referencePhoto = n / 2;
        // Zeroed first, so the check below passes only if setPreviewSize itself set the size.
        p->previewWidth = p->previewHeight = 0;
        if (!p->setPreviewSize(fullW, fullH) || p->previewWidth != previewW || p->previewHeight != previewH) {
            project.reset();
            return;
        }
        for (int j = 0; j < n; ++j) {
            const double e = std::exp(p->photos[j].evLn);
            // The square sits at one place in the darkest photo, at another in the rest.
            const int sx = j == 0 ? 300 : 900;
            uint16_t* px = p->photos[j].preview16;
            for (int y = 0; y < previewH; ++y)
                for (int x = 0; x < previewW; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // A gentle gradient, slightly different per channel. Inside the 200 x 200
                        // square at y 350 to 549 it becomes a checkerboard of 20-pixel cells at
                        // 0.4 and 0.03.
                        double L = 0.02 + 0.4 * x / previewW + 0.05 * y / previewH + 0.01 * c;
                        if (x >= sx && x < sx + 200 && y >= 350 && y < 550)
                            L = ((x / 20 + y / 20) % 2) ? 0.4 : 0.03;
                        // Brightness is scaled by the exposure factor and clamped. L = 0.4 at
                        // factor 2 gives 0.8 x 65536 = 52428.8, stored as 52428.
                        px[(size_t(y) * previewW + x) * 3 + c] = uint16_t(std::min(L * e * 65536.0, 65535.0));
                    }
        }
        box = std::make_unique<genHDR_deghost>();
        box->setProject(p);
    }
    // The dialog is destroyed before the project it was given.
    ~benchDeghost() { box.reset(); }
    manualDeghost* dialog() const { return box->dialog; }
};

// Shared by all benchmarks and rebuilt only when the photo count changes.
std::unique_ptr<benchDeghost> cached;

// The widgets go before the application object does.
void releaseCached()
{
    // Registered with qAddPostRoutine, so it runs while the QApplication is being destroyed and
    // the widgets go while it still exists.
    cached.reset();
}

benchDeghost* benchFor(int photos)
{
    static bool registered = false;
    if (!registered) {
        qAddPostRoutine(releaseCached);
        registered = true;
    }
    if (!cached || cached->photos != photos) {
        cached.reset();
        cached = std::make_unique<benchDeghost>(photos);
    }
    return cached->project ? cached.get() : nullptr;
}

// An opened dialog (initialized) for the slot benchmarks.
benchDeghost* openedFor(benchmark::State& state)
{
    benchDeghost* b = benchFor(int(state.range(0)));
    if (b == nullptr) {
        state.SkipWithError("setup failed");
        return nullptr;
    }
    // A thread argument of 0 means QThread::idealThreadCount. Each benchmark restores the count
    // with 0 when it ends.
    const int threads = state.range(1) > 0 ? int(state.range(1)) : QThread::idealThreadCount();
    setIdealThreadCountForTests(threads);
    // Initialized once and reused by later benchmarks on the same cached dialog.
    if (!b->dialog()->initialized)
        b->dialog()->initialize();
    return b;
}

void DeghostInitialize(benchmark::State& state)
{
    benchDeghost* b = openedFor(state);
    if (b == nullptr)
        return;
    for (auto _ : state) {
        // Each iteration times a full cleanup and reopening of the dialog.
        b->dialog()->cleanup(true);
        b->dialog()->initialize();
    }
    setIdealThreadCountForTests(0);
}

// Argument 2: 1 the mask changes before every render (a stroke: the maps are
// made again), 0 it stays (an exposure change).
void DeghostPreviewAfter(benchmark::State& state)
{
    benchDeghost* b = openedFor(state);
    if (b == nullptr)
        return;
    manualDeghost* d = b->dialog();
    d->afterButton->setChecked(true);
    uint8_t* m = static_cast<uint8_t*>(b->project->ghostMask.levels[0].data);
    const uint8_t code = uint8_t(b->project->photos[0].ghostMaskCode());
    const bool stroke = state.range(2) != 0;
    int k = 0;
    for (auto _ : state) {
        if (stroke) {
            // Rows cycle through 100 to 149. Forty mask bytes from x = 100 flip between code and
            // 0, depending on the first of them, so every pass changes the mask.
            const int y = 100 + (k++ % 50);
            std::memset(m + size_t(y) * previewW + 100, m[size_t(y) * previewW + 100] == code ? 0 : code, 40);
        }
        d->regeneratePreview();
    }
    // Switched back to before, so later benchmarks find the dialog as they expect.
    d->beforeButton->setChecked(true);
    setIdealThreadCountForTests(0);
}

// After a stroke: the overlay coloured and its levels rebuilt.
void DeghostUpdateMask(benchmark::State& state)
{
    benchDeghost* b = openedFor(state);
    if (b == nullptr)
        return;
    uint8_t* m = static_cast<uint8_t*>(b->project->ghostMask.levels[0].data);
    const uint8_t code = uint8_t(b->project->photos[0].ghostMaskCode());
    int k = 0;
    for (auto _ : state) {
        const int y = 100 + (k++ % 50);
        std::memset(m + size_t(y) * previewW + 100, m[size_t(y) * previewW + 100] == code ? 0 : code, 40);
        b->dialog()->updateMask();
    }
    setIdealThreadCountForTests(0);
}

// Argument 2: 1 quick, 0 smooth.
void GhostViewRender(benchmark::State& state)
{
    benchDeghost* b = openedFor(state);
    if (b == nullptr)
        return;
    // A canvas of 1920 x 1080 showing the dialog's pictures, fitted.
    manualDeghost* d = b->dialog();
    // The workspace is shown, laid out and grabbed, so the area makes its 1920 x 1080 buffer
    // before timing starts.
    ghostRemovalWorkspace ws;
    ghostRemovalArea* area = ws.area;
    area->project = b->project.get();
    ws.setImages(d->previewImage, d->maskOverlay);
    area->imageShown = true;
    ws.show();
    QCoreApplication::processEvents();
    area->resize(1920, 1080);
    area->grab();
    if (area->buffer == nullptr || area->buffer->width() != 1920) {
        state.SkipWithError("no canvas buffer");
        return;
    }
    // The picture is fitted by the smaller ratio: 1920 / 1400 is about 1.37 and 1080 / 933 about
    // 1.16, so the scale is about 1.16.
    area->scale = std::min(1920.0 / previewW, 1080.0 / previewH);
    const bool quick = state.range(2) != 0;
    for (auto _ : state)
        area->render(quick);
    // Counts the pixels of the canvas, to compare with PlainFill1920x1080.
    state.SetItemsProcessed(int64_t(state.iterations()) * 1920 * 1080);
    setIdealThreadCountForTests(0);
}

void PlainFill1920x1080(benchmark::State& state)
{
    QImage buffer(1920, 1080, QImage::Format_RGB32);
    uint32_t v = 0;
    for (auto _ : state) {
        // A new colour each pass, so every fill writes different values.
        buffer.fill(QColor::fromRgb(++v & 0xffffff));
        benchmark::DoNotOptimize(buffer.constBits());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1920 * 1080);
}

void DeghostMaskFile(benchmark::State& state)
{
    benchDeghost* b = openedFor(state);
    if (b == nullptr)
        return;
    const QString path = scratch().path() + "/bench.bvmx";
    for (auto _ : state) {
        // Each iteration writes the mask and reads it back, and the first failure stops the loop.
        if (writeGhostMaskFile(b->project.get(), path) != ghostMaskFileResult::ok
            || readGhostMaskFile(b->project.get(), path) != ghostMaskFileResult::ok) {
            state.SkipWithError("mask file failed");
            break;
        }
    }
    setIdealThreadCountForTests(0);
}

// Three and seven photos, each with 1, 2 or all threads: six sets of arguments.
void photoAndThreadArgs(benchmark::internal::Benchmark* b)
{
    for (int photos : { 3, 7 })
        for (int threads : { 1, 2, 0 })
            b->Args({ photos, threads });
}

} // namespace

BENCHMARK(DeghostInitialize)->Apply(photoAndThreadArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(DeghostPreviewAfter)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int photos : { 3, 7 })
            for (int threads : { 1, 2, 0 })
                for (int stroke : { 1, 0 })
                    b->Args({ photos, threads, stroke });
    })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DeghostUpdateMask)->Apply(photoAndThreadArgs)->Unit(benchmark::kMillisecond);
// The view render runs only with three photos: quick (1) and smooth (0), each with 1, 2 or all
// threads.
BENCHMARK(GhostViewRender)
    ->Args({ 3, 1, 1 })
    ->Args({ 3, 2, 1 })
    ->Args({ 3, 0, 1 })
    ->Args({ 3, 1, 0 })
    ->Args({ 3, 2, 0 })
    ->Args({ 3, 0, 0 })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PlainFill1920x1080)->Unit(benchmark::kMillisecond);
// The mask file is tested only with three photos and all threads.
BENCHMARK(DeghostMaskFile)->Args({ 3, 0 })->Unit(benchmark::kMillisecond);
