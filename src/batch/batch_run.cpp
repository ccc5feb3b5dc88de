// The batch run: each task takes the main window's own steps (new project,
// add photos -> HDR -> preparation, settings, tone map and save), waiting in
// the window's batch loop while a step works. Nothing waits on a box: every
// box a step would show goes to the log, and only the Break question is asked.
#include "batch/batch.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include "app/log.h"
#include "app/globals.h"
#include "app/paths.h"
#include "app/scratchfolder.h"
#include "app/settings.h"
#include "app/tasknames.h"
#include "batch/batchtaskitem.h"
#include "batch/listcontainer.h"
#include "batch/tasklistfile.h"
#include "core/project.h"
#include "core/tonemap/tmsettings.h"
#include "mainwindow/mainwindow.h"
#include "platform/system.h"
#include "presets/settingsfile.h"
#include "widgets/pathedit.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"

namespace {

// Closes each task's block in the log; it carries its own line-break tag.
const char* const separatorLine = "- - - - - - - - - - - - - - - - - - - - - - - - -<br>";

// Extensions a task's results may have, in the order the skip test tries them.
const char* const resultExtensions[] = {".jpg", ".jp2", ".j2k", ".tif", ".png", ".bvpx", ".hdr", ".exr"};

} // namespace

// Turns a series entry into the suffix of its result name. A trailing " *" is dropped and both
// slash kinds become underscores, so "default *" gives "-default" and "a/b" gives "-a_b".
// existingResult and toneMapAndSave both use it, so the skip test looks for the same names the run
// writes.
QString batch::seriesSuffix(const QString& entry)
{
    QString name = entry;
    if (name.endsWith(QLatin1String(" *")))
        name.chop(2);
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("-%1").arg(name);
}

// Megabytes are shown as GB above 1024 MB, with one decimal: 1536 gives "1.5 GB", while exactly
// 1024 gives "1024.0 MB".
QString batch::freeSpaceText(double mb)
{
    const double gb = mb / 1024.0;
    if (gb > 1.0)
        return QString::number(gb, 'f', 1) + QStringLiteral(" GB");
    return QString::number(mb, 'f', 1) + QStringLiteral(" MB");
}

// Thumbnails pause for the run and restart afterwards. The "Batch completed" line is logged even
// when runTasks returns before running anything.
void batch::runAll()
{
    pauseThumbs();
    runTasks(taskItems);
    logMessage("Batch completed\n");
    startThumbsWorker();
}

void batch::runSelected()
{
    pauseThumbs();
    runTasks(selectedTasks());
    logMessage("Batch completed\n");
    startThumbsWorker();
}

// Asks whether to stop after the current task. runMutex is held while the question is open, and
// runTasks passes through the same mutex before reading batchBreak, so it reads the answer.
void batch::breakBatchJob()
{
    QMutexLocker lock(&runMutex);
    // The one question of a run: shown even while boxes are silenced.
    const bool silenced = styledMessageBox::isUnattended();
    styledMessageBox::setUnattended(false);
    styledMessageBox box(this, styledMessageBox::Confirmation,
                         tr("Batch job is running. Do you really want to terminate it? If you say yes, the "
                            "currently running task will be completed, but next won't be started."),
                         styledMessageBox::Yes | styledMessageBox::No);
    const int answer = box.exec();
    styledMessageBox::setUnattended(silenced && batchRunning);
    if (answer == styledMessageBox::Yes) {
        batchBreak = true;
        addToLog(3, QStringLiteral("***") + tr("Batch break requested") + QStringLiteral("***"));
        breakButton->setEnabled(false);
    }
}

// Waits for the main window's current step and reports whether it succeeded. batchStepResult is
// set to -1 before each step. A value of 0 or more means the step has already ended, with 0 for
// success, and the loop is not entered. Otherwise the batchLoop exit code decides, 0 meaning
// success.
bool batch::waitUntilDone(mainWindow* w, bool afterToneMapping)
{
    // With batchFormat 21, nothing is awaited after tone mapping and the step counts as done.
    if (afterToneMapping && project->batchFormat == 21)
        return true;
    logMessage("%s: exec batch task\n", "waitUntilDone");
    if (w->batchStepResult >= 0) {
        logMessage("%s: task ended earlier\n", "waitUntilDone");
        if (w->batchStepResult != 0)
            addToLog(4, tr("Task ended with error"));
        return w->batchStepResult == 0;
    }
    const int code = w->batchLoop.exec();
    if (code != 0) {
        addToLog(4, tr("Task ended with error"));
        return false;
    }
    return true;
}

// An empty path counts as a failed load, so finishTaskSettings falls back to the defaults. The
// return value tells whether usable settings were reached.
bool batch::loadTaskSettings(mainWindow* w, QString path)
{
    addToLog(1, tr("Loading settings") + QStringLiteral(": ") + (path.isEmpty() ? QString() : absoluteNativePath(path)));
    return finishTaskSettings(w, !path.isEmpty() && !loadSettingsFile(w, path));
}

bool batch::loadSettingsFile(mainWindow* w, const QString& path)
{
    // The reason is the failed load's own: the file may change right after.
    QString reason;
    // A loadSettings result of 0 means loaded. The reason is logged only for a file that exists,
    // so a missing file adds no line here.
    if (w->loadSettings(path, false, &project->layerSettings[0], false, &reason) == 0)
        return true;
    if (fileExists(path))
        addToLog(4, unreadableSettingsText(path, reason).toHtmlEscaped());
    return false;
}

// Returns whether the named preset itself loaded. settled tells whether usable settings were
// reached, which with defaultsIfNotLoaded can mean the defaults. Example: a preset gone from disk
// with defaultsIfNotLoaded true returns false, and settled is true if the defaults load.
bool batch::loadTaskPreset(mainWindow* w, const QString& name, bool defaultsIfNotLoaded, bool* settled)
{
    const QString file = presetFileOfName(name);
    addToLog(1, tr("Loading settings") + QStringLiteral(": ") +
                    (file.isEmpty() ? name.toHtmlEscaped() : absoluteNativePath(file)));
    // Never another preset in its place without a word.
    const bool loaded = presetExists(name) && loadSettingsFile(w, file);
    // With defaultsIfNotLoaded false, a failed preset never reaches finishTaskSettings, so settled
    // stays false.
    const bool inPlace = (loaded || defaultsIfNotLoaded) && finishTaskSettings(w, !loaded);
    if (settled)
        *settled = inPlace;
    return loaded;
}

// Tries the user's default file, then the built-in one, logging each failure with its reason. It
// returns false when the last file tried fails too, including when the user's default already is
// the built-in file.
bool batch::loadDefaultSettings(mainWindow* w)
{
    tmSettings_t* base = &project->layerSettings[0];
    const QString builtIn = builtInDefaultPresetFile();
    // Without global options the built-in file is tried first, so its failure returns at once.
    const QString file = globalOptions ? globalOptions->misc.defaultToneMappingSettings : builtIn;
    QString reason;
    if (w->loadSettings(file, false, base, false, &reason) == 0)
        return true;
    // Never the previous task's settings: the user's default that cannot be
    // read gives way to the built-in one, and the log says why.
    addToLog(4, tr("Cannot load the default tone mapping settings file: %1").arg(absoluteNativePath(file)));
    addToLog(4, reason.toHtmlEscaped());
    if (file == builtIn)
        return false;
    addToLog(1, tr("Loading settings") + QStringLiteral(": ") + absoluteNativePath(builtIn));
    if (w->loadSettings(builtIn, false, base, false, &reason) == 0)
        return true;
    addToLog(4, tr("Cannot load the default tone mapping settings file: %1").arg(absoluteNativePath(builtIn)));
    addToLog(4, reason.toHtmlEscaped());
    return false;
}

// On failure the defaults are loaded first. A user default file that no longer exists is replaced
// in the global options by the built-in file, so later tasks go straight to it.
bool batch::finishTaskSettings(mainWindow* w, bool failed)
{
    tmSettings_t* base = &project->layerSettings[0];
    if (failed) {
        if (globalOptions && !fileExists(globalOptions->misc.defaultToneMappingSettings))
            globalOptions->misc.defaultToneMappingSettings = builtInDefaultPresetFile();
        addToLog(4, tr("Failed to load tone mapping settings file, using defaults..."));
        if (!loadDefaultSettings(w))
            return false;
    }
    // Tasks with forceDisableAutoClip get clipping off and every black and white value zeroed,
    // with a white point value of 1.0, whatever the loaded settings held.
    if (project->batchTask && project->batchTask->forceDisableAutoClip) {
        logMessage("Force disable histogram clipping\n");
        base->autoClipping = 0;
        base->blackPoint = 0.0;
        base->whitePoint = 0.0;
        base->blackClipped = 0.0;
        base->whiteClipped = 0.0;
        base->blackPointValue = 0.0;
        base->whitePointValue = 1.0;
    }
    return true;
}

// The first existing result of a task, "" when there is none.
static QString existingResult(const QString& outputDir, const QString& taskName, const batchTaskItemSettings_t& s)
{
    // The task's plain file name is tried with each extension first. Per-entry names are tried
    // only for series tasks (usePreset 2), where an empty series stands for "default *" as it does
    // in toneMapAndSave. Example: a series "a *" also checks the task's file name with "-a" and
    // each extension.
    const QString base = outputDir + "/" + taskFileName(taskName);
    for (const char* ext : resultExtensions)
        if (fileExists(base + ext))
            return base + ext;
    if (s.usePreset != 2)
        return QString();
    QStringList series = s.presetSeries;
    if (series.isEmpty())
        series.append(QStringLiteral("default *"));
    for (const QString& entry : series) {
        // As the results are named: the task's file name, then the preset part.
        const QString suffixed = outputDir + "/" + taskFileName(taskFileName(taskName) + batch::seriesSuffix(entry));
        for (const char* ext : resultExtensions)
            if (fileExists(suffixed + ext))
                return suffixed + ext;
    }
    return QString();
}

// Runs the given tasks in order on the main window. It refuses to start without an existing custom
// folder, or when the shutdown question is declined. It then routes boxes into the log, takes each
// task through photos, waiting and tone mapping while counting outcomes, and finally restores the
// project, boxes and controls.
void batch::runTasks(QList<batchTaskItem*> tasks)
{
    tabWidget->setCurrentWidget(tasksPage);
    const QString customFolder = saveToEdit->dir();
    if (saveToCustom->isChecked() && !dirExists(customFolder)) {
        styledMessageBox box(this, styledMessageBox::Error, tr("The user-defined output folder does not exist!"),
                             styledMessageBox::Ok);
        box.exec();
        tabWidget->setCurrentWidget(optionsPage);
        saveToEdit->lineEdit->setFocus();
        return;
    }
    if (shutdownBox->isChecked()) {
        styledMessageBox box(this, styledMessageBox::Confirmation,
                             tr("Do you really want to shutdown the computer when batch processing is finished? "
                                "Please make sure that Brivalo is the only user application running."),
                             styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
    }
    mainWindow* w = window;
    // breakBatchJob reads batchRunning to decide whether to restore silencing. Both break flags
    // start cleared for each run.
    batchRunning = true;
    batchBreak = false;
    batchBreakOnError = false;

    logView->clear();
    logLines.clear();
    tabWidget->setCurrentWidget(logPage);
    taskScrollArea->setMinimumHeight(150);
    const int n = int(tasks.size());
    runProgressBar->setMaximum(n);
    runProgressBar->setValue(0);
    runProgressBar->show();
    updateElapsedTime(true);
    elapsedLabel->show();
    elapsedTimer.start();
    breakButton->show();
    breakButton->setEnabled(true);
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    setProjectBatchFields();
    // With inputFolder, each task's output folder becomes the folder of its first photo; otherwise
    // batchOutputDir is not changed here.
    const bool inputFolder = !saveToCustom->isChecked();

    // Boxes the steps would show go to the log instead.
    styledMessageBox::setUnattended(true);
    // Silenced boxes are logged at level 4 for errors and level 3 for anything else.
    styledMessageBox::setUnattendedLog([this](int type, const QString& text) {
        addToLog(type == styledMessageBox::Error ? 4 : 3, text);
    });

    int completed = 0;
    int failed = 0;
    int skipped = 0;
    QStringList failedNames;
    for (int i = 0; i < n; ++i) {
        batchTaskItem* task = tasks[i];
        const qint64 taskStart = elapsedTime.elapsed();
        const QString name = task->name();
        addToLog(0, tr("New task") + QStringLiteral(" #%1/%2: %3").arg(i + 1).arg(n).arg(name));
        runProgressBar->setValue(i + 1);
        if (w)
            w->newProject(true, false);
        // A new project ends silenced boxes; the run keeps them silenced.
        styledMessageBox::setUnattended(true);
        // These fields carry the task to the main window's steps. batchTask points into the item's
        // settings, so the item must outlive the run; it is cleared after the loop.
        project->batchActive = true;
        project->batchTask = &task->settings;
        project->batchTaskName = name;
        if (inputFolder && !task->photos.isEmpty())
            project->batchOutputDir = absoluteNativePath(getDirFromPath(task->photos.first().path));
        project->batchDarkFrame = task->darkFramePath;
        project->batchFlatFrame = task->flatFramePath;

        // Disk space.
        const QString scratch = scratchFolderInUse();
        // A missing destination sets both break flags and leaves the loop at once. No "Done!"
        // heading follows, and this task and all later ones count as not run.
        if (!dirExists(project->batchOutputDir)) {
            addToLog(4, tr("The destination folder '%1' does not exist.").arg(project->batchOutputDir));
            batchBreak = batchBreakOnError = true;
            addToLog(1, QString::fromLatin1(separatorLine));
            break;
        }
        const double scratchFree = diskFreeMB(scratch);
        const double destFree = diskFreeMB(project->batchOutputDir);
        QString scratchText = freeSpaceText(scratchFree);
        addToLog(1, tr("Available disk space") + QStringLiteral(" - ") + tr("scratchpad: %1").arg(scratchText + ", ") +
                        tr("destination: %1").arg(freeSpaceText(destFree)));
        // Fewer than 32 MB free at the destination stops the run in the same way as a missing
        // folder.
        if (destFree < 32.0) {
            addToLog(4, tr("Not enough disk space, stopping"));
            batchBreak = batchBreakOnError = true;
            addToLog(1, QString::fromLatin1(separatorLine));
            break;
        }

        bool ok = false;
        bool wasSkipped = false;
        // Looked for only when skipping is on; any existing result skips the whole task, which
        // counts as skipped.
        const QString found = skipExistingBox->isChecked()
                                  ? existingResult(project->batchOutputDir, name, task->settings)
                                  : QString();
        if (!found.isEmpty()) {
            addToLog(3, tr("Skipping task, \"%1\" already exists...").arg(absoluteNativePath(found)));
            wasSkipped = true;
        } else if (w) {
            for (const bool dark : {true, false}) {
                // frame refers to the project's copy, so clearing it drops the frame for this run
                // of the task only; the item keeps its path.
                QString& frame = dark ? project->batchDarkFrame : project->batchFlatFrame;
                if (frame.isEmpty())
                    continue;
                addToLog(1, (dark ? tr("Dark frame") : tr("Flat frame")) + QStringLiteral(": ") +
                                absoluteNativePath(frame));
                // A pipe, folder or device is never opened: the photos load
                // without it, as they do when a frame cannot be read.
                const QString reason = calibFrameProblem(frame);
                if (!reason.isEmpty()) {
                    addToLog(4, unusableFrameText(dark, frame).toHtmlEscaped());
                    addToLog(4, reason.toHtmlEscaped());
                    frame.clear();
                }
            }
            QStringList paths;
            for (const batchTaskItemCore_t& photo : task->photos)
                paths.append(photo.path);
            // Reset before addImages so waitUntilDone cannot see a previous step's result.
            w->batchStepResult = -1;
            if (!w->addImages(paths, QList<bvpx_imageData_t>())) {
                addToLog(4, tr("Task ended with error"));
            } else if (waitUntilDone(w, false)) {
                ok = toneMapAndSave(w, task->settings);
            }
        }
        logMessage("time.elapsed()=%d\n", int(elapsedTime.elapsed()));
        logMessage("startTime=%d\n", int(taskStart));
        if (wasSkipped) {
            ++skipped;
        } else if (ok) {
            ++completed;
            addToLog(2, tr("Task completed successfully") + QStringLiteral(" &nbsp; &nbsp; &nbsp; T = ") +
                            formatTime(int(elapsedTime.elapsed() - taskStart)));
        } else {
            ++failed;
            failedNames.append(name);
        }

        // Passing through the mutex waits until an open Break question has been answered before
        // batchBreak is read.
        runMutex.lock();
        runMutex.unlock();
        // A break closes the current task's block and leaves the loop; the remaining tasks count
        // as not run.
        if (batchBreak) {
            if (!batchBreakOnError)
                addToLog(1, tr("Batch job stopped by the user."));
            addToLog(1, QString::fromLatin1(separatorLine));
            break;
        }
        addToLog(1, QString::fromLatin1(separatorLine));
    }

    if (!batchBreak)
        addToLog(2, QStringLiteral("<h1>") + tr("Done!") + QStringLiteral("</h1>"));
    addToLog(1, QStringLiteral("T = ") + elapsedLabel->text() + QStringLiteral("<br>"));
    // Tasks a Break or a destination error left behind are counted too.
    const int notRun = n - completed - failed - skipped;
    QString summary = tr("Tasks: %1, completed: %2, failed: %3, skipped: %4, not run: %5")
                          .arg(n)
                          .arg(completed)
                          .arg(failed)
                          .arg(skipped)
                          .arg(notRun);
    if (!failedNames.isEmpty()) {
        // Up to 10 failed names are listed, followed by ", ..." when there are more.
        QStringList shown = failedNames.mid(0, 10);
        summary += QStringLiteral("<br>") + tr("Failed: ") + shown.join(QStringLiteral(", "));
        if (failedNames.size() > 10)
            summary += QStringLiteral(", ...");
    }
    addToLog(failed > 0 ? 4 : 2, summary);

    // The log hook is removed and a new project replaces the last task's before boxes are shown
    // again.
    styledMessageBox::setUnattendedLog(nullptr);
    if (w)
        w->newProject(true, false);
    styledMessageBox::setUnattended(false);
    project->batchActive = false;
    project->batchTask = nullptr;
    batchRunning = false;
    runProgressBar->hide();
    elapsedLabel->hide();
    elapsedTimer.stop();
    breakButton->hide();
    setControlsEnabled(true);
    QApplication::restoreOverrideCursor();

    if (shutdownBox->isChecked()) {
        // A failed shutdown is only logged; the dialog closes either way.
        if (!shutDownComputer())
            addToLog(4, tr("Failed to shutdown the system"));
        // The dialog closes itself; the window follows once exec returned.
        closeWindowAfterExec = true;
        close();
    }
}

// Loads the task's settings, then tone maps and saves once, or once per series entry for usePreset
// 2. It returns false when the settings, the save call or its wait fail.
bool batch::toneMapAndSave(mainWindow* w, const batchTaskItemSettings_t& s)
{
    const int use = s.usePreset;
    if (use != 2) {
        // 0 a settings file, 1 a preset; any other source (the list reader
        // lets none through) is the default preset, never no settings at all.
        // A preset gone since the list was loaded or that cannot be read:
        // the defaults, as for a settings file that cannot be read.
        bool settled = false;
        if (use == 0)
            settled = loadTaskSettings(w, s.settingsFn);
        else
            loadTaskPreset(w, use == 1 ? s.presetName : QStringLiteral("default *"), true, &settled);
        // Neither the task's settings nor any defaults: no result at all.
        if (!settled) {
            addToLog(4, tr("Task ended with error"));
            return false;
        }
        w->batchStepResult = -1;
        if (!w->batchToneMapAndSave(QString(), true))
            return false;
        return waitUntilDone(w, true);
    }
    QStringList series = s.presetSeries;
    if (series.isEmpty())
        series.append(QStringLiteral("default *"));
    const int format = project->batchFormat;
    for (int j = 0; j < series.size(); ++j) {
        // For batchFormat 19, 20 or 21 only the first series entry is saved, and the later entries
        // are skipped without an error.
        if (j > 0 && (format == 19 || format == 20 || format == 21))
            break;
        // An entry gone since the list was loaded, or one that cannot be
        // read, fails the task here: no result under its name holding
        // another look.
        if (!loadTaskPreset(w, series[j], false)) {
            addToLog(4, tr("Task ended with error"));
            return false;
        }
        w->batchStepResult = -1;
        // Each entry's result carries its seriesSuffix, and only the first call passes true.
        if (!w->batchToneMapAndSave(seriesSuffix(series[j]), j == 0))
            return false;
        if (!waitUntilDone(w, true))
            return false;
    }
    return true;
}
