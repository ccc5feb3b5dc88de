// The preset library: the program's unattended run (the window built, three
// 1 MP photos loaded, merged, tone-mapped and saved) and the window's start
// to its first drawn view (with the library out of view, as after a first
// start, and in view, as after a close while tone mapping), each over 512
// user presets against the same over none, and the in-view start as
// interleaved pairs; the library's first time in view (its items polished
// and laid out then, not at start) over 552 items against the built-in ones
// only; and the filter with the grid re-flow over 552 items against one sort
// of the same items.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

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

// The window layout a user leaves while tone mapping: the "Tools" dock with
// the preset library open, as the window stores it on close.
QByteArray libraryShownLayout()
{
    static const QByteArray layout = []() {
        libraryContext_t& c = context();
        c.options->userFolder = c.empty.path();
        mainWindow w;
        w.leftTabDock->show();
        return w.saveState(0);
    }();
    return layout;
}

// A private home for the program: its settings file naming a user folder,
// whose presets folder holds `presets` copies of the default preset, and
// with libraryShown the window layout that opens the library at start.
QString makeHome(const QString& root, int presets, bool libraryShown = false)
{
    const QString user = root + "/userdata";
    QDir().mkpath(root + "/.local/share/Brivalo");
    QDir().mkpath(user + "/presets");
    QDir().mkpath(root + "/out");
    QDir().mkpath(root + "/.runtime");
    QFile::setPermissions(root + "/.runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        QSettings cfg(root + "/.local/share/Brivalo/settings.cfg", QSettings::IniFormat);
        cfg.setValue("Installer/UserFolder", user);
        if (libraryShown)
            cfg.setValue("WindowState", libraryShownLayout());
    }
    for (int i = 0; i < presets; ++i)
        QFile::copy(builtInDefaultPresetFile(), user + QString("/presets/user preset %1.bvsx").arg(i, 3, 10, QChar('0')));
    return root;
}

// The program beside this one in a home of its own, on this run's platform
// (offscreen unless the run chose another, e.g. an X server).
struct programHome_t {
    QTemporaryDir root;
    QString home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList args{"-DontCheckQtVersion"};

    programHome_t(int presets, bool libraryShown)
    {
        setBuiltInPresetsFolderForTests(QString());
        home = makeHome(root.path(), presets, libraryShown);
        setBuiltInPresetsFolderForTests(context().builtIn.path());
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_STATE_HOME", home + "/.local/state");
        env.insert("XDG_RUNTIME_DIR", home + "/.runtime");
        env.insert("QT_QPA_PLATFORM", QGuiApplication::platformName());
    }

    // One run to its end; false with the reason when it failed.
    bool run(QString* error, QByteArray* errors = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + "/brivalo", args);
        const bool ok = p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        const QByteArray err = p.readAllStandardError();
        if (!ok && error)
            *error = "the run failed: " + QString::fromLocal8Bit(err);
        if (errors)
            *errors = err;
        return ok;
    }

    // One window start; the milliseconds from the program's entry to its
    // first drawn view as it reports them, or -1.
    double firstViewMs(QString* error)
    {
        QByteArray err;
        if (!run(error, &err))
            return -1;
        const QRegularExpressionMatch m = QRegularExpression("first view drawn: (\\d+) ms").match(QString(err));
        if (!m.hasMatch()) {
            *error = "no first view reported";
            return -1;
        }
        return m.captured(1).toDouble();
    }
};

// The program as the user starts it, its home over a full or an empty
// library; real time from start to exit. Unattended: "--auto" on the three
// photos. Otherwise the window opens and closes at its first drawn view,
// with libraryShown after a close while tone mapping (the library in view).
void programRunOver(benchmark::State& state, int presets, bool unattended, bool libraryShown = false)
{
    libraryContext_t& c = context();
    programHome_t h(presets, libraryShown);
    if (unattended) {
        h.args += {"--auto", "--hide", "--output_fn=" + h.home + "/out/r.jpg"};
        h.args += c.photos;
    } else {
        h.env.insert("BRIVALO_QUIT_AT_FIRST_VIEW", "1");
    }
    for (auto _ : state) {
        QString error;
        if (!h.run(&error)) {
            state.SkipWithError(error.toLocal8Bit().constData());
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

// The same start with the library in view at start.
void BM_WindowStartLibraryShownWith512UserPresets(benchmark::State& state)
{
    programRunOver(state, presetUserLimit, false, true);
}

// The reference: the same start with an empty library in view.
void BM_WindowStartLibraryShownWithoutUserPresets(benchmark::State& state)
{
    programRunOver(state, 0, false, true);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Starts with the library in view, each iteration one over an empty library
// and one over 512 user presets in turns of order, so a busy machine weighs
// on both alike; the times are the program's own from entry to first view.
void BM_WindowStartLibraryShownPairs(benchmark::State& state)
{
    programHome_t empty(0, true), full(presetUserLimit, true);
    for (programHome_t* h : {&empty, &full})
        h->env.insert("BRIVALO_QUIT_AT_FIRST_VIEW", "1");
    std::vector<double> emptyMs, fullMs, ratios;
    for (auto _ : state) {
        const bool emptyFirst = emptyMs.size() % 2 == 0;
        QString error;
        double e = -1, f = -1;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == emptyFirst)
                e = empty.firstViewMs(&error);
            else
                f = full.firstViewMs(&error);
            if (!error.isEmpty())
                break;
        }
        if (!error.isEmpty()) {
            state.SkipWithError(error.toLocal8Bit().constData());
            break;
        }
        emptyMs.push_back(e);
        fullMs.push_back(f);
        ratios.push_back(f / e);
    }
    if (emptyMs.empty())
        return;
    const double emptyMin = *std::min_element(emptyMs.begin(), emptyMs.end());
    const double fullMin = *std::min_element(fullMs.begin(), fullMs.end());
    state.counters["empty_min_ms"] = emptyMin;
    state.counters["full_min_ms"] = fullMin;
    state.counters["empty_median_ms"] = median(emptyMs);
    state.counters["full_median_ms"] = median(fullMs);
    state.counters["ratio_of_mins"] = fullMin / emptyMin;
    state.counters["ratio_median_of_pairs"] = median(ratios);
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
BENCHMARK(BM_WindowStartLibraryShownWith512UserPresets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_WindowStartLibraryShownWithoutUserPresets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_WindowStartLibraryShownPairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_LibraryFirstShownWith512UserPresets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibraryFirstShownWithoutUserPresets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FilterAndReflow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterSameAndReflow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
