// The window's loading pass: three 6000x4000 photos (a 16-bit TIFF and two
// JPEGs at quality 95, made here) from addImages to the end of the pass,
// with "CoreCount" 1, 3 and all processors (the load waves, the slot
// buffers, thumbnails and EVs, the strip). The plain reference decodes the
// same files one after the other (loadTIFF, QImageReader) with nothing
// else; "pass/plain" in the window runs gives the ratio.
// Arguments: core count (0 = all).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QImageReader>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/photoload.h"
#include "core/project.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"
#include "mainwindow/mainwindow.h"
#include "widgets/styledmessagebox.h"

namespace {

constexpr int photoW = 6000, photoH = 4000;

// Owns the temporary folder holding the three generated photos, and the settings object installed
// as `globalOptions`.
struct loadBench_t {
    QTemporaryDir files;
    std::unique_ptr<programOptionsSettings> options;
    QStringList paths;

    loadBench_t()
    {
        // Qt's test mode redirects the standard locations to test folders.
        QStandardPaths::setTestModeEnabled(true);
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->pixelRatio = 1.0;
        options->colorManagementEnabled = false;
        options->optionsOnLoadEnabled = false;
        globalOptions = options.get();
        styledMessageBox::setUnattended(false);
        // Every message box is answered with Ok without showing it, and the hand-off hook does
        // nothing, so the pass never waits on the user.
        styledMessageBox::setTestHook([](styledMessageBox&) { return int(styledMessageBox::Ok); });
        mainWindow::setHandOffHookForTests([](const QString&) {});

        // One scene at three brightnesses.
        std::vector<uint16_t> pixels(size_t(photoW) * photoH * 3);
        QImage img(photoW, photoH, QImage::Format_RGB32);
        for (int y = 0; y < photoH; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < photoW; ++x) {
                const int r = (x * 7 + y) & 255, g = (y * 3) & 255, b = (x ^ y) & 255;
                // The JPEG gets the halved values, so it is darker than the TIFF.
                line[x] = qRgb(r / 2, g / 2, b / 2);
                uint16_t* p = &pixels[(size_t(y) * photoW + x) * 3];
                // Multiplying by 257 maps 0..255 onto the full 16-bit range: 255 * 257 = 65535.
                p[0] = uint16_t(r * 257);
                p[1] = uint16_t(g * 257);
                p[2] = uint16_t(b * 257);
            }
        }
        paths << files.filePath("dark.jpg");
        img.save(paths.last(), "JPG", 95);
        paths << files.filePath("mid.tif");
        saveTIFF(nullptr, paths.last(), nullptr, pixels.data(), photoW, photoH, 0.0, 1.0, 2, 0, 72, false, 0);
        // The second scene lifts red and green into 128..255 and sets blue to 255.
        img.fill(Qt::white);
        for (int y = 0; y < photoH; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < photoW; ++x)
                line[x] = qRgb(std::min(255, 128 + ((x * 7 + y) & 127)), std::min(255, 128 + ((y * 3) & 127)),
                               255);
        }
        paths << files.filePath("bright.jpg");
        img.save(paths.last(), "JPG", 95);
    }
};

// Built once per process. `globalOptions` is reinstalled on every call before it is handed out.
loadBench_t& shared()
{
    static loadBench_t b;
    globalOptions = b.options.get();
    return b;
}

// The pass counts as finished only when every worker slot is empty and both queues are empty.
bool passIdle(const mainWindow* w)
{
    const loadingState_t& s = w->loadingState;
    for (loadPhotoWorker* worker : s.loadWorkers)
        if (worker)
            return false;
    return s.pendingPhotos.isEmpty() && s.loadingNames.isEmpty();
}

// The plain sequential decode of the three files, in seconds.
double plainDecode(const QStringList& paths)
{
    const auto start = std::chrono::steady_clock::now();
    // One output buffer is reused for the TIFF. The JPEGs are decoded into QImages and then
    // dropped.
    std::vector<uint16_t> out(size_t(photoW) * photoH * 3);
    for (const QString& path : paths) {
        if (path.endsWith(".tif")) {
            imageLoader loader;
            exifInfo_t info{};
            loadTIFF(&loader, path, out.data(), nullptr, nullptr, nullptr, &info, 0, 0, false);
            freeExifStrips(&info);
        } else {
            QImageReader reader(path);
            const QImage img = reader.read();
            benchmark::DoNotOptimize(img.constBits());
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_WindowLoadPass(benchmark::State& state)
{
    loadBench_t& b = shared();
    // A core count of 0 means every processor Qt reports.
    b.options->performanceCoreCount = state.range(0) > 0 ? int(state.range(0)) : QThread::idealThreadCount();
    double plain = 0.0, pass = 0.0;
    int runs = 0;
    for (auto _ : state) {
        // Building the window is not timed; the timer starts at `addImages`.
        state.PauseTiming();
        auto window = std::make_unique<mainWindow>();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!window->addImages(b.paths)) {
            state.SkipWithError("addImages refused the photos");
            break;
        }
        // Pumps queued events, for up to 5 ms per call, until the loading pass goes idle.
        while (!passIdle(window.get()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pass += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The count check, the window teardown and the plain decode all run with timing paused.
        state.PauseTiming();
        if (window->project->photos.size() != 3)
            state.SkipWithError("not every photo loaded");
        window.reset();
        // The reference is measured in every iteration, so pass and plain come from the same
        // conditions.
        plain += plainDecode(b.paths);
        ++runs;
        state.ResumeTiming();
    }
    if (runs > 0) {
        state.counters["plain_s"] = plain / runs;
        // A value above 1 means the window's pass took longer than the plain decode; for example,
        // 3 s against 1.5 s gives 2.0.
        state.counters["pass/plain"] = pass / plain;
    }
}

void BM_PlainSequentialDecode(benchmark::State& state)
{
    loadBench_t& b = shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(plainDecode(b.paths));
}

} // namespace

// Two fixed iterations per core count, timed on the wall clock.
BENCHMARK(BM_WindowLoadPass)->Arg(1)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PlainSequentialDecode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
