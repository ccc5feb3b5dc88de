// The preset library: the main window built over 512 user presets against
// the same window over none (the difference is the library's start-up
// build), and the filter with the grid re-flow over 552 items against one
// sort of the same items.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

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
        globalOptions = options.get();
        styledMessageBox::setUnattended(true);
        setBuiltInPresetsFolderForTests(builtIn.path());
        tmSettings_t s;
        setNeutralTmSettings(&s);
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
    }
};

libraryContext_t& context()
{
    static libraryContext_t c;
    return c;
}

void windowOver(benchmark::State& state, const QString& userFolder)
{
    libraryContext_t& c = context();
    c.options->userFolder = userFolder;
    int items = 0;
    for (auto _ : state) {
        mainWindow w;
        items = w.presetItems.size();
    }
    state.counters["items"] = items;
}

void BM_WindowWith512UserPresets(benchmark::State& state)
{
    windowOver(state, context().full.path());
}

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
