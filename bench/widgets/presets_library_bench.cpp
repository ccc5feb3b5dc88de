// The preset library: the program's unattended run (the window built, three
// 1 MP photos loaded, merged, tone-mapped and saved) and the window's start
// to its first drawn view, each over 512 user presets against the same over
// none; the library's first time in view (its items polished and laid out
// then, not at start) over 552 items against the built-in ones only; and the
// filter with the grid re-flow over 552 items against one sort of the same
// items.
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
#include <cmath>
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
                    // A smooth scene with detail, like a photo.
                    const double r = 110.0 + 60.0 * std::sin(x * 0.013 + y * 0.007) + 20.0 * std::sin(x * 0.11),
                                 g = 100.0 + 50.0 * std::sin(x * 0.009 - y * 0.017) + 20.0 * std::sin(y * 0.13),
                                 b = 90.0 + 45.0 * std::sin((x + y) * 0.011) + 15.0 * std::sin(x * 0.07 + y * 0.05);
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

// A private home for the program: its settings file naming a user folder,
// whose presets folder holds `presets` copies of the default preset.
QString makeHome(const QString& root, int presets)
{
    const QString user = root + "/userdata";
    QDir().mkpath(root + "/.local/share/Brivalo");
    QDir().mkpath(user + "/presets");
    QDir().mkpath(root + "/out");
    QDir().mkpath(root + "/.runtime");
    QFile::setPermissions(root + "/.runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile cfg(root + "/.local/share/Brivalo/settings.cfg");
    if (cfg.open(QIODevice::WriteOnly))
        cfg.write("[Installer]\nUserFolder=" + user.toUtf8() + "\n");
    for (int i = 0; i < presets; ++i)
        QFile::copy(builtInDefaultPresetFile(), user + QString("/presets/user preset %1.bvsx").arg(i, 3, 10, QChar('0')));
    return root;
}

// The program beside this one as the user starts it, its home over a full
// or an empty library; real time from start to exit. Unattended: "--auto"
// on the three photos. Otherwise the window opens and closes at its first
// drawn view.
void programRunOver(benchmark::State& state, int presets, bool unattended)
{
    libraryContext_t& c = context();
    const QString program = QCoreApplication::applicationDirPath() + "/brivalo";
    QTemporaryDir root;
    setBuiltInPresetsFolderForTests(QString());
    const QString home = makeHome(root.path(), presets);
    setBuiltInPresetsFolderForTests(c.builtIn.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_STATE_HOME", home + "/.local/state");
    env.insert("XDG_RUNTIME_DIR", home + "/.runtime");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QStringList args{"-DontCheckQtVersion"};
    if (unattended) {
        args += {"--auto", "--hide", "--output_fn=" + home + "/out/r.jpg"};
        args += c.photos;
    } else {
        env.insert("BRIVALO_QUIT_AT_FIRST_VIEW", "1");
    }
    for (auto _ : state) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError(("the run failed: " + p.readAllStandardError()).constData());
            break;
        }
    }
    state.counters["presets"] = presets;
}

void BM_WindowWith512UserPresets(benchmark::State& state)
{
    programRunOver(state, presetUserLimit, true);
}

// The reference: the same run with an empty library.
void BM_WindowWithoutUserPresets(benchmark::State& state)
{
    programRunOver(state, 0, true);
}

// The window opened to its first drawn view over 512 user presets.
void BM_WindowStartWith512UserPresets(benchmark::State& state)
{
    programRunOver(state, presetUserLimit, false);
}

// The reference: the same start with an empty library.
void BM_WindowStartWithoutUserPresets(benchmark::State& state)
{
    programRunOver(state, 0, false);
}

// The "Tools" dock shown for the first time over a built window: what the
// start no longer pays for a full library.
void libraryFirstShown(benchmark::State& state, const QString& userFolder)
{
    libraryContext_t& c = context();
    c.options->userFolder = userFolder;
    int items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<mainWindow>();
        w->resize(1600, 1000);
        w->show();
        QCoreApplication::processEvents();
        items = w->presetItems.size();
        state.ResumeTiming();
        w->leftTabDock->show();
        w->resizeDocks({w->leftTabDock}, {400}, Qt::Horizontal);
        QCoreApplication::processEvents();
        w->leftTabResized();
        QCoreApplication::processEvents();
        state.PauseTiming();
        w.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["items"] = items;
}

void BM_LibraryFirstShownWith512UserPresets(benchmark::State& state)
{
    libraryFirstShown(state, context().full.path());
}

// The reference: the same with the built-in presets only.
void BM_LibraryFirstShownWithoutUserPresets(benchmark::State& state)
{
    libraryFirstShown(state, context().empty.path());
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
BENCHMARK(BM_WindowStartWith512UserPresets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_WindowStartWithoutUserPresets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LibraryFirstShownWith512UserPresets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibraryFirstShownWithoutUserPresets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FilterAndReflow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterSameAndReflow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
