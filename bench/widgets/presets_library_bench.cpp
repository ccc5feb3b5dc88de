// The preset library: an unattended run (the window built and shown, three
// 1 MP photos loaded, merged, tone-mapped and saved) over 512 user presets
// against the same run over none, with the time to the first tone-mapped
// view and the thumbnail run the window starts after a merge; and the filter
// with the grid re-flow over 552 items against one sort of the same items.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>

#include "bench_reference.h"

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/tonemap/tmsettings.h"
#include "mainwindow/docks.h"
#include "mainwindow/mainwindow.h"
#include "presets/presetlibrary.h"
#include "presets/ui/presetitem.h"
#include "widgets/styledmessagebox.h"

namespace {

struct libraryContext_t {
    QTemporaryDir builtIn;
    // The program's own two built-in presets.
    QTemporaryDir shipped;
    QTemporaryDir photoFolder;
    QStringList photos;
    QTemporaryDir full;
    QTemporaryDir empty;
    QTemporaryDir scratch;
    std::unique_ptr<programOptionsSettings> options;

    libraryContext_t()
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->activeScale = 2;
        options->scaleDPI = 1.0;
        options->pixelRatio = 1.0;
        options->scratchpad.pathCurrent = scratch.path();
        options->colorManagementEnabled = false;
        options->optionsOnLoadEnabled = false;
        options->performanceCoreCount = QThread::idealThreadCount();
        globalOptions = options.get();
        styledMessageBox::setUnattended(true);
        setBuiltInPresetsFolderForTests(builtIn.path());
        // The program's own default preset when the build has it.
        tmSettings_t s;
        setNeutralTmSettings(&s);
        const QString ownDefault = resourcesDir() + "/built-in presets/default.bvsx";
        if (!QFile::exists(ownDefault) || !QFile::copy(ownDefault, builtIn.path() + "/default.bvsx"))
            mainWindow::saveSettings(builtIn.path() + "/default.bvsx", &s);
        for (int i = 0; i < 39; ++i)
            QFile::copy(builtIn.path() + "/default.bvsx", builtIn.path() + QString("/look %1.bvsx").arg(i));
        options->misc.defaultToneMappingSettings = builtIn.path() + "/default.bvsx";
        for (const QString& group : {QString(), QString("/Landscape"), QString("/Portrait"), QString("/Night")})
            QDir().mkpath(full.path() + "/presets" + group);
        QDir().mkpath(empty.path() + "/presets");
        for (int i = 0; i < presetUserLimit; ++i) {
            const QString group = i % 4 == 0 ? "" : i % 4 == 1 ? "/Landscape" : i % 4 == 2 ? "/Portrait" : "/Night";
            QFile::copy(builtIn.path() + "/default.bvsx",
                        full.path() + "/presets" + group + QString("/user preset %1.bvsx").arg(i, 3, 10, QChar('0')));
        }
        QFile::copy(builtIn.path() + "/default.bvsx", shipped.path() + "/default.bvsx");
        setNeutralTmSettings(&s);
        mainWindow::saveSettings(shipped.path() + "/none.bvsx", &s);
        makePhotos();
    }

    // One scene at EV -2, 0 and +2, 1224 x 816, tagged as a camera would.
    void makePhotos()
    {
        const int w = 1224, h = 816;
        const char* times[] = {"1/400", "1/100", "1/25"};
        const QString exiftool = findExternalProgram(QStringLiteral("exiftool"));
        for (int i = 0; i < 3; ++i) {
            const double gain = double(1 << (2 * i)) / 4.0;
            QImage img(w, h, QImage::Format_RGB32);
            for (int y = 0; y < h; ++y) {
                auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < w; ++x) {
                    const double r = 40.0 + 0.5 * ((x * 7 + y) & 255), g = 30.0 + 0.4 * ((y * 3) & 255),
                                 b = 20.0 + 0.6 * ((x ^ y) & 255);
                    line[x] = qRgb(std::min(255, int(r * gain)), std::min(255, int(g * gain)),
                                   std::min(255, int(b * gain)));
                }
            }
            const QString path = photoFolder.filePath(QString("p%1.jpg").arg(i));
            img.save(path, "JPG", 95);
            if (!exiftool.isEmpty())
                QProcess::execute(exiftool, {"-q", "-overwrite_original", "-Make=TestMaker", "-Model=TestCam",
                                             "-FNumber=8", "-ISO=100", QString("-ExposureTime=%1").arg(times[i]),
                                             path});
            photos << path;
        }
    }
};

libraryContext_t& context()
{
    static libraryContext_t c;
    return c;
}

// The unattended run as the program makes it over one user folder: from the
// window's build to the saved result. Counters: the window's build, the
// first tone-mapped view, and the thumbnail run a merge starts in a window
// the user keeps (timed once the run is over, the window shown again).
void windowOver(benchmark::State& state, const QString& userFolder)
{
    libraryContext_t& c = context();
    c.options->userFolder = userFolder;
    setBuiltInPresetsFolderForTests(c.shipped.path());
    int items = 0;
    double build = 0.0, firstView = 0.0, thumbs = 0.0;
    int runs = 0;
    for (auto _ : state) {
        commandLineParams = commandLineParams_t();
        commandLineParams.autoProcess = true;
        commandLineParams.inputPhotos = c.photos;
        commandLineParams.outputFn = c.scratch.path() + "/result.jpg";
        const double start = benchref::nowMs();
        double viewAt = -1.0;
        auto w = std::make_unique<mainWindow>();
        w->setCallHookForTests([&](const QString& call) {
            if (viewAt < 0.0 && call == QLatin1String("doToneMappingFinished"))
                viewAt = benchref::nowMs() - start;
        });
        w->resize(1600, 1000);
        w->show();
        w->leftTabDock->show();
        w->rightTabDock->show();
        build += benchref::nowMs() - start;
        while (!w->unattendedRunFinished && benchref::nowMs() - start < 600000.0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (w->unattendedExitCode != 0 || viewAt < 0.0) {
            state.SkipWithError("the unattended run failed");
            break;
        }
        firstView += viewAt;
        state.PauseTiming();
        commandLineParams.autoProcess = false;
        w->show();
        QCoreApplication::processEvents();
        const double thumbsStart = benchref::nowMs();
        w->invalidatePresets(true, false);
        while (w->presetWorker && benchref::nowMs() - thumbsStart < 600000.0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        thumbs += benchref::nowMs() - thumbsStart;
        items = w->presetItems.size();
        w.reset();
        ++runs;
        state.ResumeTiming();
    }
    commandLineParams = commandLineParams_t();
    setBuiltInPresetsFolderForTests(c.builtIn.path());
    state.counters["items"] = items;
    if (runs > 0) {
        state.counters["build_ms"] = build / runs;
        state.counters["first_view_ms"] = firstView / runs;
        state.counters["thumbs_ms"] = thumbs / runs;
    }
}

void BM_WindowWith512UserPresets(benchmark::State& state)
{
    windowOver(state, context().full.path());
}

// The reference: the same run with an empty library.
void BM_WindowWithoutUserPresets(benchmark::State& state)
{
    windowOver(state, context().empty.path());
}

void BM_FilterAndReflow(benchmark::State& state)
{
    libraryContext_t& c = context();
    c.options->userFolder = c.full.path();
    mainWindow w;
    w.resize(1600, 1000);
    w.show();
    w.leftTabDock->show();
    w.resizeDocks({w.leftTabDock}, {700}, Qt::Horizontal);
    QCoreApplication::processEvents();
    int filter = 0;
    for (auto _ : state) {
        filter = (filter + 1) % 3;
        w.presetFilterButtons->button(filter)->setChecked(true);
        w.filterPresets1(filter);
        w.leftTabResized();
    }
    state.counters["items"] = w.presetItems.size();
}

// The same with the filter kept: no item changes visibility.
void BM_FilterSameAndReflow(benchmark::State& state)
{
    libraryContext_t& c = context();
    c.options->userFolder = c.full.path();
    mainWindow w;
    w.resize(1600, 1000);
    w.show();
    w.leftTabDock->show();
    w.resizeDocks({w.leftTabDock}, {700}, Qt::Horizontal);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        w.filterPresets1(0);
        w.leftTabResized();
    }
    state.counters["items"] = w.presetItems.size();
}

// The reference: one sort of the same items.
void BM_SortOnly(benchmark::State& state)
{
    libraryContext_t& c = context();
    c.options->userFolder = c.full.path();
    mainWindow w;
    for (auto _ : state)
        w.sortPresetItems();
    state.counters["items"] = w.presetItems.size();
}

BENCHMARK(BM_WindowWith512UserPresets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WindowWithoutUserPresets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FilterAndReflow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterSameAndReflow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
