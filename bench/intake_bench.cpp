// Photo intake: three 24 MP 16-bit TIFFs prepared and loaded into a project
// beside a read(2) of the same files, banded JPEG decode into 16-bit RGB
// through the load workers (one photo, and four at once), thumbnails, the
// image EV estimate and the histogram-matching tables on 1400x933 previews,
// and a quarter turn of a project of three 6000x4000 photos.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "bench_reference.h"
#include "core/photoload.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "formats/imagesaver.h"
#include "formats/tiffwriter.h"
#include "lens/lensfundb.h"
#include "../tests/formats/exiftool_fake_script.h"

namespace {

// The one settings record of the intake benchmarks.
programOptionsSettings* intakeOptions()
{
    // These statics are created on the first call and live until the program exits. Every call
    // reinstalls the record as globalOptions, which undoes any swap made elsewhere.
    static QTemporaryDir scratch;
    static std::unique_ptr<programOptionsSettings> options;
    if (!options) {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->scratchpad.pathCurrent = scratch.path();
        // Both core counts are set to 64 so the settings do not limit the load workers' thread
        // use.
        options->performanceCoreCount = 64;
        options->performanceCoreCountBatch = 64;
    }
    globalOptions = options.get();
    return options.get();
}

struct intakeContext_t {
    QTemporaryDir scratch;
    QTemporaryDir lens;
    std::unique_ptr<processingProject> project;
    QString jpeg;

    // Turns colour management off, builds a project whose only service is a lens database in a
    // temporary directory, then renders and saves a 6000x4000 JPEG at quality 90.
    intakeContext_t()
    {
        intakeOptions()->colorManagementEnabled = false;
        projectServices_t s;
        const QString lensPath = lens.path();
        s.makeLensDb = [lensPath](const QString&, const QString& user) { return new lensfunDb(lensPath, user); };
        project = std::make_unique<processingProject>(s);
        QImage img(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = qRgb((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255);
        }
        jpeg = scratch.path() + "/photo.jpg";
        img.save(jpeg, "JPG", 90);
    }

    // Empties the project and prepares `count` copies of the JPEG.
    QList<int> prepare(int count)
    {
        // Clears earlier photos so counts do not accumulate between benchmarks sharing this
        // context.
        project->cleanupProject();
        QList<int> indices;
        for (int i = 0; i < count; ++i) {
            imageInfo_t r;
            r.path = jpeg;
            r.resizeFactor = 1;
            r.autoRotate = false;
            bool a = false, e = false;
            int n = 1;
            // Any non-zero status abandons the preparation and returns an empty list, which
            // callers treat as failure.
            if (project->loadPhotoPrepare(&r, 0, false, &a, &e, &n, 0) != 0)
                return {};
            project->photos.append(r);
            // The indices match the append order because the project was just emptied.
            indices.append(i);
        }
        return indices;
    }
};

intakeContext_t& context()
{
    // One context per process, built on first use, so the 24 MP JPEG is encoded once for all
    // intake benchmarks.
    static intakeContext_t c;
    return c;
}

void BM_IntakeJpegDecode(benchmark::State& state)
{
    intakeContext_t& c = context();
    intakeOptions()->colorManagementEnabled = false;
    // range(0) is the photo count (1 or 4); every entry is a copy of the same file.
    const QList<int> indices = c.prepare(int(state.range(0)));
    if (indices.isEmpty()) {
        state.SkipWithError("preparation failed");
        return;
    }
    for (auto _ : state) {
        int failures = 0;
        // The callback counts each photo that reports a non-zero status.
        runLoadWorkers(c.project.get(), indices, [&](int, int status, const QString&) { failures += status != 0; });
        if (failures)
            state.SkipWithError("load failed");
    }
    // Items are pixels: 4 photos give 4 x 24,000,000 = 96 million per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 6000 * 4000);
}
BENCHMARK(BM_IntakeJpegDecode)->Name("intake/jpegDecode")->Arg(1)->Arg(4)->ArgName("photos")->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Reference for intake/jpegDecode/photos:1: the same file through the
// toolkit's reader (one band, as a 24 MP photo is read with it) and the
// conversion to 16-bit RGB, with no check of the data's end.
void BM_IntakeJpegToolkitReference(benchmark::State& state)
{
    intakeContext_t& c = context();
    std::vector<uint16_t> out(size_t(6000) * 4000 * 3);
    for (auto _ : state) {
        QImageReader reader(c.jpeg);
        reader.setFormat("jpg");
        reader.setClipRect(QRect(0, 0, 6000, 4000));
        QImage img;
        // A failed read leaves img null with height 0, so the conversion loops below do nothing.
        if (!reader.read(&img))
            state.SkipWithError("read failed");
        for (int y = 0; y < img.height(); ++y) {
            const auto* px = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            // The row stride is fixed at 6000*3 codes, the file's width, rather than taken from
            // img.
            uint16_t* row = out.data() + size_t(y) * 6000 * 3;
            for (int x = 0; x < img.width(); ++x) {
                // Multiplying by 257 maps 255 to 65535 exactly, spreading 8-bit codes over the
                // full 16-bit range.
                row[3 * x] = uint16_t(qRed(px[x]) * 257);
                row[3 * x + 1] = uint16_t(qGreen(px[x]) * 257);
                row[3 * x + 2] = uint16_t(qBlue(px[x]) * 257);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}
BENCHMARK(BM_IntakeJpegToolkitReference)->Name("intake/jpegDecodeToolkitReference")->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Two 1400x933 previews with detail, the second twice as bright.
struct previewPair_t {
    processingProject* project;
    // Resets the shared context's project to 1400x933 and allocates its project and preview
    // buffers before adding the two photos.
    explicit previewPair_t(intakeContext_t& c) : project(c.project.get())
    {
        project->cleanupProject();
        project->width = 1400;
        project->height = 933;
        project->allocProjectBuffers();
        project->allocPreviewBuffers(0, 0);
        for (int k = 0; k < 2; ++k) {
            imageInfo_t r;
            r.id = k;
            // The second photo's evLn is ln 2, matching its doubled values.
            r.evLn = k * 0.6931471805599453;
            r.preview16 = static_cast<uint16_t*>(std::malloc(size_t(1400) * 933 * 6));
            for (int y = 0; y < 933; ++y)
                for (int x = 0; x < 1400; ++x) {
                    // Values swing 7000 around 9000, giving 2000..16000 for the first photo and
                    // 4000..32000 for the second, so the min never clips.
                    const double v = (9000.0 + 7000.0 * std::sin(x * 0.05) * std::cos(y * 0.04)) * (k + 1);
                    for (int ch = 0; ch < 3; ++ch)
                        r.preview16[(size_t(y) * 1400 + x) * 3 + ch] = uint16_t(std::min(v, 65535.0));
                }
            project->photos.append(r);
        }
    }
};

void BM_GenerateThumbnail(benchmark::State& state)
{
    // Set explicitly because the shared record may have been left with colour management on.
    intakeOptions()->colorManagementEnabled = false;
    previewPair_t pair(context());
    for (auto _ : state)
        pair.project->generateThumbnail(&pair.project->photos[0]);
    state.SetItemsProcessed(state.iterations() * 1400 * 933);
}
BENCHMARK(BM_GenerateThumbnail)->Name("intake/generateThumbnail")->Unit(benchmark::kMillisecond);

void BM_EstimateEVFromImages(benchmark::State& state)
{
    // Compares the two previews, which differ by a factor of exactly two.
    previewPair_t pair(context());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pair.project->estimateEVFromImages(&pair.project->photos[0], &pair.project->photos[1]));
}
BENCHMARK(BM_EstimateEVFromImages)->Name("intake/estimateEVFromImages")->Unit(benchmark::kMillisecond);

void BM_PrepareHistogramMatch(benchmark::State& state)
{
    previewPair_t pair(context());
    // Four tables of 4096 doubles per side, carved from one vector that is never resized, so the
    // pointers stay valid.
    std::vector<double> ta(4 * 4096), tb(4 * 4096);
    double* a[4] = { &ta[0], &ta[4096], &ta[8192], &ta[12288] };
    double* b[4] = { &tb[0], &tb[4096], &tb[8192], &tb[12288] };
    for (auto _ : state)
        pair.project->prepareHistogramMatch(0, 1, a, b, nullptr);
}
BENCHMARK(BM_PrepareHistogramMatch)->Name("intake/prepareHistogramMatch")->Unit(benchmark::kMillisecond);

void BM_TransformProjectQuarterTurn(benchmark::State& state)
{
    intakeContext_t& c = context();
    intakeOptions()->colorManagementEnabled = false;
    const QList<int> indices = c.prepare(3);
    if (indices.isEmpty()) {
        state.SkipWithError("preparation failed");
        return;
    }
    // The three photos are loaded once, outside timing, and their load status is ignored.
    runLoadWorkers(c.project.get(), indices, [](int, int, const QString&) {});
    for (auto _ : state) {
        // Each iteration transforms the already loaded images again, with no reload in between.
        if (!c.project->transformProjectImages(0, 0, 0, 0, 0, transformParams_t()))
            state.SkipWithError("transform failed");
    }
    state.SetItemsProcessed(state.iterations() * 3 * 6000 * 4000);
}
BENCHMARK(BM_TransformProjectQuarterTurn)->Name("intake/transformProjectQuarterTurn")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Three 6000x4000 16-bit uncompressed TIFFs, a stop apart, in a project
// whose metadata tool is the tests' stand-in (the embedded-profile
// extraction runs through it with colour management on).
struct tiffIntake_t {
    QTemporaryDir files;
    QTemporaryDir tool;
    QTemporaryDir lens;
    QStringList paths;
    std::unique_ptr<processingProject> project;
    // Sized to the three files' total bytes, so readFiles lays them end to end.
    std::vector<char> readBuffer;
    // Stays false unless the tool script and all three TIFFs were written, so benchmarks can skip
    // a failed setup.
    bool ok = false;

    tiffIntake_t()
    {
        // The tests' script is written, made owner-executable and set as the tool path before the
        // project is built.
        const QString script = tool.path() + "/fake-exiftool";
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly) || f.write(fakeExiftoolScript()) < 0)
            return;
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        exiftoolDaemon::toolPathOverride = script;
        intakeOptions();
        projectServices_t s;
        const QString lensPath = lens.path();
        s.makeLensDb = [lensPath](const QString&, const QString& user) { return new lensfunDb(lensPath, user); };
        project = std::make_unique<processingProject>(s);
        // The version poll of a new tool holds the channel for its first second.
        while (project->exiftool->checkTimer->isActive()) {
            // Spins the event loop so the timer can fire, then sleeps briefly between checks.
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        const int w = 6000, h = 4000;
        std::vector<uint16_t> codes(size_t(w) * h * 3);
        size_t total = 0;
        for (int k = 0; k < 3; ++k) {
            uint32_t seed = 7u + uint32_t(k);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // A linear congruential step per pixel supplies noise. Channel c adds seed >>
                    // (20+c), which is at most 4095, 2047 or 1023.
                    seed = seed * 1664525u + 1013904223u;
                    // ldexp(1, k-1) scales by 0.5, 1 and 2 for k = 0, 1, 2, one stop apart. The
                    // base rises left to right, and more steeply towards the bottom.
                    const double base = (2000.0 + 60000.0 * x / w * (0.5 + 0.5 * y / h)) * std::ldexp(1.0, k - 1);
                    for (int c = 0; c < 3; ++c)
                        codes[(size_t(y) * w + x) * 3 + c] =
                            uint16_t(std::min(base * (0.8 + 0.1 * c) + (seed >> (20 + c)), 65535.0));
                }
            const QString path = files.path() + QString("/bracket%1.tif").arg(k);
            imageSaver saver;
            // Any return other than 1 leaves ok false and stops writing further files.
            if (saveTIFF(&saver, path, nullptr, codes.data(), w, h, 0.0, 0.0, 2, 0, 300, false, 0) != 1)
                return;
            paths << path;
            total += size_t(QFile(path).size());
        }
        readBuffer.assign(total, 0);
        ok = true;
    }
    ~tiffIntake_t()
    {
        // The project reads the settings record as it ends.
        intakeOptions();
        project.reset();
        exiftoolDaemon::toolPathOverride.clear();
    }

    // read(2) of the three files into memory, page cache warm.
    void readFiles()
    {
        // at carries across files, so they fill readBuffer back to back. A file that fails to open
        // is skipped.
        size_t at = 0;
        for (const QString& path : paths) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            if (fd < 0)
                continue;
            ssize_t n;
            // Stops at end of file, on a read error, or once the buffer is full.
            while (at < readBuffer.size() && (n = ::read(fd, readBuffer.data() + at, readBuffer.size() - at)) > 0)
                at += size_t(n);
            ::close(fd);
        }
        benchmark::DoNotOptimize(readBuffer.data());
    }
};

// Preparing and loading the three photos: probe, project buffers, profile
// extraction, decoding, previews, slot-0 files, thumbnails and EVs.
void BM_IntakeTiff16(benchmark::State& state)
{
    // The settings record before the fixture, so that it ends after it.
    intakeOptions();
    static std::unique_ptr<tiffIntake_t> t;
    // The fixture is built on the first run only, so later runs reuse the written files and the
    // settled tool.
    if (!t)
        t = std::make_unique<tiffIntake_t>();
    if (!t->ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    // Colour management is on for this benchmark only and switched off again at the end.
    intakeOptions()->colorManagementEnabled = true;
    processingProject* p = t->project.get();
    p->cleanupProject();
    // A read before timing warms the page cache for both the intake and its reference.
    t->readFiles();
    benchref::resetPeakRss();
    // The first callable runs the intake and reports success. The second times readFiles with
    // timeMs, and that time is recorded under read2_ms.
    benchref::runAgainstReference(
        state,
        [&]() {
            p->cleanupProject();
            QStringList log;
            setLogCaptureForTests(&log);
            // Success requires exactly three photos to be taken in.
            const bool ok = intakePhotoFiles(p, t->paths) == 3;
            setLogCaptureForTests(nullptr);
            // A failure shows what the project logged.
            for (int i = std::max(0, int(log.size()) - 40); !ok && i < log.size(); ++i)
                std::fprintf(stderr, "%s", log[i].toLocal8Bit().constData());
            return ok;
        },
        [&]() { return benchref::timeMs([&]() { t->readFiles(); }); }, "read2_ms");
    state.counters["peakRssMiB"] = benchref::peakRssMiB();
    p->cleanupProject();
    intakeOptions()->colorManagementEnabled = false;
}
// Manual time with a fixed 5 iterations, because each intake reads and decodes three 24 MP files.
BENCHMARK(BM_IntakeTiff16)->Name("intake/tiff16bit24MP")->Arg(3)->ArgName("photos")->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
