// The batch run's own cost: four tasks of three 3000x2000 JPEG exposures
// (made here, tagged by ExifTool) through batch::runTasks, beside the same
// main-window steps driven directly in the same window and output folder
// (new project, add the photos, wait for the preparation, load the settings,
// tone map and save, wait for the save). "run/direct" is the glue as a ratio.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "batch/batch.h"
#include "batch/batchtaskitem.h"
#include "core/project.h"
#include "mainwindow/mainwindow.h"
#include "widgets/styledmessagebox.h"

namespace {

// Each photo is 3000 x 2000 pixels. taskCount sets the number of tasks made here, but runSide
// checks for the literal "Tasks: 4, completed: 4", so both must change together.
constexpr int photoW = 3000, photoH = 2000, taskCount = 4;

// Built once by shared(). It holds the options the window reads through globalOptions, the
// temporary folder with the photos and the "out" folder, and one list of three photo paths per
// task.
struct batchBench_t {
    QTemporaryDir files;
    std::unique_ptr<programOptionsSettings> options;
    std::vector<QStringList> tasks;

    batchBench_t()
    {
        // Test mode makes QStandardPaths return test locations, so the benchmark's settings and
        // caches stay out of the user's own folders.
        QStandardPaths::setTestModeEnabled(true);
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->pixelRatio = 1.0;
        // Colour management, options on load and batch thumbnails are off, so neither side spends
        // time on them. The default tone-mapping settings name the same built-in preset file that
        // directTask loads.
        options->colorManagementEnabled = false;
        options->optionsOnLoadEnabled = false;
        options->batch.generateThumbnails = false;
        options->misc.defaultToneMappingSettings = builtInDefaultPresetFile();
        globalOptions = options.get();
        // Every message box answers Ok at once, so neither side stops on a dialog.
        styledMessageBox::setTestHook([](styledMessageBox&) { return int(styledMessageBox::Ok); });
        // The window builds its batch dialog through this factory. The benchmark's dynamic_cast of
        // window->batchDialog to batch needs a batch to come from here.
        setBatchHostFactory([](QWidget* w, processingProject* p) -> batchHost* { return new batch(w, p); });

        // One scene at three exposures per task, each task its own scene.
        const char* times[] = {"1/400", "1/100", "1/25"};
        // Gains go up by four from one exposure to the next, matching the tagged times: 1/400 to
        // 1/100 to 1/25 s.
        const double gains[] = {0.25, 1.0, 4.0};
        QDir().mkpath(files.filePath("out"));
        for (int t = 0; t < taskCount; ++t) {
            QStringList paths;
            for (int i = 0; i < 3; ++i) {
                QImage img(photoW, photoH, QImage::Format_RGB32);
                for (int y = 0; y < photoH; ++y) {
                    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                    for (int x = 0; x < photoW; ++x) {
                        // A left-to-right ramp from 20 to 110, plus a block pattern of 0, 40 or 80
                        // whose phase moves with t, so each task shows its own scene. For example,
                        // x = 0, y = 0, t = 1 gives 20 + 0 + 40 = 60.
                        const double base = 20.0 + 90.0 * x / photoW + 40.0 * ((x / 37 + y / 23 + t) % 3);
                        // The gain is applied before the clamp. Base 60 gives 240 at gain 4 and 15
                        // at gain 0.25, and the brightest blocks clip to 255 at gain 4.
                        const int v = std::min(255, int(base * gains[i]));
                        // Green is 9/10 and blue 7/10 of red, so v = 240 gives qRgb(240, 216,
                        // 168).
                        line[x] = qRgb(v, std::min(255, v * 9 / 10), std::min(255, v * 7 / 10));
                    }
                }
                const QString path = files.filePath(QStringLiteral("t%1_%2.jpg").arg(t).arg(i));
                img.save(path, "JPG", 92);
                // QProcess::execute blocks until ExifTool ends. -overwrite_original writes the
                // tags into the file itself, with no backup copy beside it.
                QProcess::execute(QStringLiteral("exiftool"),
                                  {"-q", "-overwrite_original", "-Make=Bench", "-FNumber=8", "-ISO=100",
                                   QStringLiteral("-ExposureTime=%1").arg(times[i]), path});
                paths << path;
            }
            tasks.push_back(paths);
        }
    }
};

// The fixture is built on the first call only. globalOptions is pointed back at it on every call
// because other fixtures in these benchmarks also set it, and ratioOptions clears it.
batchBench_t& shared()
{
    static batchBench_t b;
    globalOptions = b.options.get();
    return b;
}

// The same steps as a task of the run, driven directly; false on a failure.
bool directTask(mainWindow* w, const QStringList& photos, const QString& name, batchTaskItemSettings_t* settings)
{
    // p is read before newProject and used after it, so newProject must keep the same project
    // object.
    processingProject* p = w->project;
    w->newProject(true, false);
    styledMessageBox::setUnattended(true);
    // These fields make the window act as in a batch task, with the caller's settings object and
    // the task name.
    p->batchActive = true;
    p->batchTask = settings;
    p->batchTaskName = name;
    // -1 means no step has reported yet. addImages may set the result before it returns, or later
    // from the event loop.
    w->batchStepResult = -1;
    if (!w->addImages(photos, {}))
        return false;
    // batchLoop is entered only while nothing has reported. A nonzero loop exit or a nonzero step
    // result counts as a failure.
    if (w->batchStepResult < 0 && w->batchLoop.exec() != 0)
        return false;
    if (w->batchStepResult != 0)
        return false;
    // Loads the built-in preset into the first layer's settings, the same file the options name as
    // the default tone-mapping settings.
    w->loadSettings(builtInDefaultPresetFile(), false, &p->layerSettings[0], false);
    // Reset again, so the save step is not mistaken for already reported by the preparation's 0.
    w->batchStepResult = -1;
    if (!w->batchToneMapAndSave(QString(), true))
        return false;
    // As for the preparation: the loop waits only if the save has not reported yet.
    if (w->batchStepResult < 0)
        return w->batchLoop.exec() == 0;
    return w->batchStepResult == 0;
}

void BM_BatchRunBesideDirectSteps(benchmark::State& state)
{
    batchBench_t& b = shared();
    // Seconds summed over all iterations for each side. runs counts finished iterations, for the
    // averages.
    double run = 0.0, direct = 0.0;
    int runs = 0;
    for (auto _ : state) {
        // Untimed setup: a fresh window, its batch dialog and the four tasks, made in every
        // iteration.
        state.PauseTiming();
        auto window = std::make_unique<mainWindow>();
        auto* dlg = dynamic_cast<batch*>(window->batchDialog);
        dlg->show();
        QList<batchTaskItem*> items;
        for (int t = 0; t < taskCount; ++t) {
            batchTaskItemSettings_t s;
            s.usePreset = 1;
            s.presetName = QStringLiteral("default *");
            dlg->addTasksFinishedSingleLoaded(b.tasks[size_t(t)], QStringLiteral("run%1").arg(t), s, QString(),
                                              QString());
            // taskItems.last() is the item just added, so runTasks gets exactly these four.
            items << dlg->taskItems.last();
        }
        dlg->saveToCustom->setChecked(true);
        dlg->saveToEdit->checkPath(b.files.filePath("out"), true, true);
        // Overwrite lets later iterations replace the files the earlier ones wrote into "out".
        dlg->overwriteRadio->setChecked(true);
        // One task first, so neither side pays for the first start of the
        // merge dialog, the metadata tool or the caches.
        dlg->setProjectBatchFields();
        // The output folder is set by hand after setProjectBatchFields, in native separators.
        window->project->batchOutputDir = QDir::toNativeSeparators(b.files.filePath("out"));
        batchTaskItemSettings_t warm;
        directTask(window.get(), b.tasks[0], QStringLiteral("warm"), &warm);
        // A new project after the warm task, so the timed sides start from an empty one.
        window->newProject(true, false);
        state.ResumeTiming();

        // Both sides in turns, the first one alternating between iterations.
        const auto runSide = [&] {
            const auto start = std::chrono::steady_clock::now();
            dlg->runTasks(items);
            run += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            bool complete = false;
            // The run counts as complete if any log line begins with the summary for four of four
            // tasks.
            for (const auto& line : dlg->logLines)
                complete |= line.second.startsWith(QStringLiteral("Tasks: 4, completed: 4"));
            if (!complete)
                state.SkipWithError("the run did not complete every task");
        };
        const auto directSide = [&] {
            // The fields the run copies from its options.
            dlg->setProjectBatchFields();
            window->project->batchOutputDir = QDir::toNativeSeparators(b.files.filePath("out"));
            const auto start = std::chrono::steady_clock::now();
            for (int t = 0; t < taskCount; ++t) {
                batchTaskItemSettings_t s;
                if (!directTask(window.get(), b.tasks[size_t(t)], QStringLiteral("direct%1").arg(t), &s))
                    state.SkipWithError("a direct step failed");
            }
            // The cleanup falls inside the timed span, so it counts towards the direct side.
            window->newProject(true, false);
            styledMessageBox::setUnattended(false);
            direct += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        // Even iterations start with the run and odd ones with the direct steps, so over the four
        // iterations each side goes first twice.
        if (runs % 2 == 0) {
            runSide();
            directSide();
        } else {
            directSide();
            runSide();
        }

        state.PauseTiming();
        window->project->batchActive = false;
        dlg->close();
        window.reset();
        ++runs;
        state.ResumeTiming();
    }
    if (runs > 0) {
        state.counters["direct_s"] = direct / runs;
        // direct_s is the average time of four direct tasks. run/direct is the ratio of the sums:
        // 10 s against 8 s gives 1.25.
        state.counters["run/direct"] = run / direct;
    }
}

} // namespace

// Real time is measured because the work waits in event loops and in outside processes, not only
// on this thread's CPU.
BENCHMARK(BM_BatchRunBesideDirectSteps)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
