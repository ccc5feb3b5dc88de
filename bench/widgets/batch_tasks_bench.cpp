// Building batch tasks and saving aligned photos, each beside a plain
// reference in the same run:
// - automatic task creation over 300 small JPEGs with the real ExifTool
//   (files per second), beside one "exiftool -fast" query of the same folder;
// - a thumbnail walk over 100 one-JPEG tasks, beside plain scaled
//   QImageReader reads of the same files;
// - writing three 6000 x 4000 aligned photos as JPEG q95 and 16-bit LZW TIFF,
//   beside the TIFF writer and QImageWriter on the same pixels.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "batch/taskgrouping.h"
#include "batch/thumbsworker.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "formats/exiftool.h"
#include "formats/imagesaver.h"
#include "formats/tiffwriter.h"
#include "workflow/savepreprocessedworker.h"

namespace {

// 300 tagged JPEGs in brackets of three, made once.
struct photoFolder_t {
    // Makes 300 identical 160 x 120 dark cyan JPEGs at quality 90.
    photoFolder_t()
    {
        const QDateTime base(QDate(2024, 5, 6), QTime(7, 0, 0), Qt::UTC);
        QImage img(160, 120, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        for (int i = 0; i < 300; ++i) {
            // The index is padded to four digits, so i = 7 gives IMG_0007.jpg and name order
            // matches index order.
            const QString path = dir.path() + QString("/IMG_%1.jpg").arg(i, 4, 10, QChar('0'));
            img.save(path, "JPG", 90);
            files << path;
        }
        // One tool run tags them all: shots 1 s apart, 10 s between brackets.
        QByteArray args;
        for (int i = 0; i < 300; ++i) {
            // The offset is i + (i / 3) * 10 seconds. i = 2 gives 2 and i = 3 gives 13, so a new
            // bracket starts 11 s after the last shot of the one before.
            const QDateTime t = base.addSecs(i + (i / 3) * 10);
            // Each block of arguments ends with -execute, which makes it a separate command within
            // the one ExifTool run.
            args += "-q\n-overwrite_original\n-ExposureTime=1/100\n-DateTimeOriginal="
                    + t.toString("yyyy:MM:dd hh:mm:ss").toUtf8() + "\n" + files[i].toUtf8() + "\n-execute\n";
        }
        QFile list(dir.path() + "/args.txt");
        list.open(QIODevice::WriteOnly);
        list.write(args);
        list.close();
        // -@ reads the arguments one per line from the file. One process tags all 300 photos
        // instead of 300 separate starts.
        QProcess::execute(exiftool(), {"-@", list.fileName()});
        list.remove();
    }
    // The PATH is searched on every call, and the result is an empty string if no exiftool is
    // found.
    static QString exiftool() { return QStandardPaths::findExecutable("exiftool"); }
    QTemporaryDir dir;
    QStringList files;
};

photoFolder_t& folder()
{
    static photoFolder_t f;
    return f;
}

void BM_AutoCreateTasks(benchmark::State& state)
{
    photoFolder_t& f = folder();
    exiftoolDaemon daemon;
    // Runs the event loop in 5 ms steps while the daemon's checkTimer is active, so that start-up
    // work falls outside the timed loop.
    while (daemon.checkTimer != nullptr && daemon.checkTimer->isActive()) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    int tasks = 0;
    for (auto _ : state) {
        tasks = 0;
        const QStringList files = taskCandidateFiles(f.dir.path(), {}, -1);
        // The grouper calls the lambda once per finished group. 300 photos in brackets of three
        // should give 100 groups.
        taskGrouper g(taskGroupingOptions_t(), taskPhotoSourceFor(&daemon, files), [&tasks](batchTaskPhotos_t&) { ++tasks; });
        for (const QString& p : files)
            g.add(p);
        g.finish();
    }
    // The check uses the count of the last iteration, which is reset at the top of each pass.
    if (tasks != 100)
        state.SkipWithError("unexpected grouping");
    // kIsIterationInvariantRate turns 300 times the iteration count, divided by the time, into
    // files per second.
    state.counters["files/s"] = benchmark::Counter(300, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AutoCreateTasks)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reference: one tool run over the whole folder.
void BM_ExiftoolFolderQuery(benchmark::State& state)
{
    photoFolder_t& f = folder();
    for (auto _ : state) {
        QProcess p;
        // One process reads three tags from every file in the folder. -fast reads less of each
        // file.
        p.start(photoFolder_t::exiftool(),
                {"-fast", "-DateTimeOriginal", "-ExposureTime", "-ImageSize", f.dir.path()});
        // -1 waits with no timeout.
        p.waitForFinished(-1);
        benchmark::DoNotOptimize(p.readAllStandardOutput());
    }
    state.counters["files/s"] = benchmark::Counter(300, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExiftoolFolderQuery)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ThumbnailWalk(benchmark::State& state)
{
    photoFolder_t& f = folder();
    for (auto _ : state) {
        // A new runner in every iteration, with 100 tasks of one file each, taken from the first
        // 100 photos.
        thumbsRunner runner;
        runner.renderHeight = 120;
        for (int i = 0; i < 100; ++i)
            runner.tasks.append({i, {f.files[i]}, {1}});
        int delivered = 0;
        // The slot deletes each delivered image, so it is the image's only owner here.
        QObject::connect(&runner, &thumbsRunner::delivered, [&delivered](int, int, int, QImage* thumb, bool) {
            ++delivered;
            delete thumb;
        });
        runner.start();
        // Runs events for at most 5 ms at a time, so the delivered signals are handled on this
        // thread while the runner works.
        while (runner.running())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (delivered != 100)
            state.SkipWithError("missing thumbnails");
    }
    state.counters["photos/s"] = benchmark::Counter(100, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ThumbnailWalk)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reference: the same files read scaled, one after the other.
void BM_PlainScaledReads(benchmark::State& state)
{
    photoFolder_t& f = folder();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            QImageReader reader(f.files[i]);
            const QSize s = reader.size();
            // Keeps the aspect ratio at a height of 120. For these 160 x 120 files the result is
            // 160 x 120.
            reader.setScaledSize(QSize(s.width() * 120 / s.height(), 120));
            benchmark::DoNotOptimize(reader.read());
        }
    }
    state.counters["photos/s"] = benchmark::Counter(100, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainScaledReads)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- aligned photos ---------------------------------------------------------

constexpr int W = 6000;
constexpr int H = 4000;

struct alignedFixture_t {
    // Builds a 6000 x 4000 project with three photos, all written from the same pixels into
    // temporary files under the scratchpad path.
    alignedFixture_t() : options(std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0))
    {
        globalOptions = options.get();
        options->scratchpad.pathCurrent = dir.path();
        project = std::make_unique<processingProject>();
        project->width = W;
        project->height = H;
        // Three 16-bit channels: 72,000,000 values, or 144 MB.
        pixels.resize(size_t(W) * H * 3);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint16_t((i * 2654435761u) >> 16);
        pyramid_t buf;
        initPyramid(&buf, false);
        makePyramid(&buf, W, H, 1, pyramidTypeU16, 3, false);
        // Level 0 points at the vector's data rather than holding its own copy, so pixels must
        // outlive every use of buf.
        buf.levels[0].data = pixels.data();
        for (int i = 0; i < 3; ++i) {
            imageInfo_t r;
            r.id = project->nextPhotoId++;
            r.path = QString("/photos/IMG_%1.CR2").arg(i);
            // The same buffer is written three times, each time under a new photo id.
            project->writeToTempFile(&r, 0, &buf);
            project->photos.append(r);
        }
    }
    QTemporaryDir dir;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;
    std::vector<uint16_t> pixels;
};

alignedFixture_t& aligned()
{
    static alignedFixture_t f;
    return f;
}

void BM_SaveAlignedPhotos(benchmark::State& state)
{
    alignedFixture_t& f = aligned();
    // 0 and 1 are the registered arguments. In BM_PlainWriters, 0 means JPEG and 1 means TIFF.
    const int format = int(state.range(0));
    // QTemporaryDir replaces the XXXXXX with random characters, so each run gets its own output
    // folder.
    QTemporaryDir out(f.dir.path() + "/outXXXXXX");
    for (auto _ : state) {
        savePreprocessedWorker w;
        w.project = f.project.get();
        w.folder = out.path();
        w.suffix = "_aligned";
        w.format = format;
        w.jpegQuality = 95;
        // The same 2 and 1 that BM_PlainWriters passes to saveTIFF.
        w.tiffBitDepth = 2;
        w.tiffCompression = 1;
        w.doSavePreprocessed();
        // The files take their names as the window gives them (untagged).
        for (int i = 0; i < w.files.size(); ++i)
            w.placeFile(i);
        if (!w.success)
            state.SkipWithError("save failed");
        // Removal is untimed, so each iteration writes into an empty folder.
        state.PauseTiming();
        for (const QString& file : w.files)
            QFile::remove(file);
        state.ResumeTiming();
    }
    // Three photos of 24 MPix each: 72 MPix per iteration.
    state.counters["MPix/s"] = benchmark::Counter(3.0 * W * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveAlignedPhotos)->ArgNames({"format"})->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// The share of reading the three photos back from their temporary files,
// which the plain writers below do not pay.
void BM_ReadAlignedSlots(benchmark::State& state)
{
    alignedFixture_t& f = aligned();
    pyramid_t work;
    // Allocated once outside the loop. Each read refills the same 6000 x 4000 buffer.
    allocPyramid(&work, W, H, 1, pyramidTypeU16, 3);
    for (auto _ : state)
        for (imageInfo_t& photo : f.project->photos)
            f.project->readFromTempFile(&photo, 0, &work);
    freePyramid(&work);
}
BENCHMARK(BM_ReadAlignedSlots)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reference: the same pixels three times through QImageWriter (JPEG q95, the
// 8-bit image filled plainly) or the TIFF writer (16-bit LZW).
void BM_PlainWriters(benchmark::State& state)
{
    alignedFixture_t& f = aligned();
    const int format = int(state.range(0));
    // One path for all three writes, so each write overwrites the previous file.
    const QString path = f.dir.path() + (format == 0 ? "/plain.jpg" : "/plain.tif");
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            if (format == 0) {
                QImage image(W, H, QImage::Format_RGB32);
                for (int y = 0; y < H; ++y) {
                    QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                    const uint16_t* s = f.pixels.data() + size_t(y) * W * 3;
                    for (int x = 0; x < W; ++x, s += 3)
                        row[x] = qRgb(s[0] / 257, s[1] / 257, s[2] / 257);
                }
                QImageWriter writer(path, "jpg");
                writer.setQuality(95);
                writer.write(image);
            } else {
                imageSaver saver;
                // The same 16-bit pixels, written straight from the vector with no read-back step.
                saveTIFF(&saver, path, nullptr, f.pixels.data(), W, H, 0.0, 1.0, 2, 1, 300, false, 0);
            }
        }
    }
    // Counted the same way as BM_SaveAlignedPhotos, so the two MPix/s values compare directly.
    state.counters["MPix/s"] = benchmark::Counter(3.0 * W * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainWriters)->ArgNames({"format"})->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(
    benchmark::kMillisecond);

} // namespace
