// Task lists of 1000 tasks of three JPEG photos, thumbnails off: the dialog's
// save (document and safe replace) and load (parse, checks, task widgets),
// beside a plain parse of the same file and a plain write of the same bytes.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "app/globals.h"
#include "app/paths.h"
#include "app/settings.h"
#include "batch/batch.h"
#include "batch/batchtaskitem.h"
#include "widgets/pathedit.h"
#include "widgets/styledmessagebox.h"

namespace {

// Measures the batch dialog saving and loading a 1000-task list, against a plain DOM parse and a
// plain write of that file. One context, built on first use and shared by all four benchmarks,
// makes an empty built-in default preset and three empty photo files, and gives the dialog 1000
// tasks over those photos. It then saves the list once, so the load and reference benchmarks have
// a file to read.
constexpr int kTasks = 1000;

struct taskListContext_t {
    QTemporaryDir dir;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<batch> dialog;
    QString listPath;

    // globalOptions and the built-in presets folder are set before the dialog is created.
    taskListContext_t()
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->batch.generateThumbnails = false;
        options->userFolder = dir.path() + "/user";
        globalOptions = options.get();
        styledMessageBox::setUnattended(true);
        QDir().mkpath(dir.path() + "/builtin");
        touch(dir.path() + "/builtin/default.bvsx");
        setBuiltInPresetsFolderForTests(dir.path() + "/builtin");
        QStringList photos;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            photos.append(dir.path() + "/" + name);
            touch(photos.last());
        }
        dialog = std::make_unique<batch>(nullptr, nullptr);
        batchTaskItemSettings_t settings;
        settings.usePreset = 1;
        settings.presetName = "default *";
        for (int i = 0; i < kTasks; ++i)
            dialog->addTasksFinishedSingleLoaded(photos, QString("Task %1").arg(i), settings, QString(), QString());
        listPath = dir.path() + "/list.bvtx";
        // The hook ignores the request and always answers with listPath, so saveList runs with no
        // dialog shown; capturing this is valid because the context is a static that lives until
        // exit.
        pathEdit::setFileDialogForTests([this](const pathEdit::dialogRequest_t&) { return listPath; });
        dialog->saveList();
    }
    // Runs at program exit and clears both test hooks the constructor installed.
    ~taskListContext_t()
    {
        pathEdit::setFileDialogForTests({});
        setBuiltInPresetsFolderForTests("");
    }
    // Opening for writing creates the file, or truncates it to zero bytes; it closes when f goes
    // out of scope.
    static void touch(const QString& path)
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
    }
};

taskListContext_t& context()
{
    static taskListContext_t c;
    return c;
}

void BM_TaskList_Save1000(benchmark::State& state)
{
    taskListContext_t& c = context();
    // Every iteration rewrites the same list path.
    for (auto _ : state)
        c.dialog->saveList();
}
BENCHMARK(BM_TaskList_Save1000)->Unit(benchmark::kMillisecond);

void BM_TaskList_Load1000(benchmark::State& state)
{
    taskListContext_t& c = context();
    for (auto _ : state)
        c.dialog->loadList(c.listPath);
    // Reports how many tasks the dialog holds after the last load.
    state.counters["tasks"] = double(c.dialog->taskItems.size());
}
BENCHMARK(BM_TaskList_Load1000)->Unit(benchmark::kMillisecond);

// Reference: reading and parsing the same file only.
void BM_TaskList_ReferenceParse1000(benchmark::State& state)
{
    taskListContext_t& c = context();
    for (auto _ : state) {
        QFile f(c.listPath);
        f.open(QIODevice::ReadOnly);
        QDomDocument doc;
        // Opens and parses the file anew each iteration, with no checks and no task widgets.
        benchmark::DoNotOptimize(doc.setContent(&f));
    }
}
BENCHMARK(BM_TaskList_ReferenceParse1000)->Unit(benchmark::kMillisecond);

// Reference: writing the same bytes with a plain file write.
void BM_TaskList_ReferenceWrite1000(benchmark::State& state)
{
    taskListContext_t& c = context();
    // The bytes are read once, before the loop; each iteration truncates plain.bvtx and writes
    // them, with no temporary file and no replace.
    QFile in(c.listPath);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    for (auto _ : state) {
        QFile out(c.dir.path() + "/plain.bvtx");
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
    }
}
BENCHMARK(BM_TaskList_ReferenceWrite1000)->Unit(benchmark::kMillisecond);

} // namespace
