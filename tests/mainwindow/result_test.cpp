// The save road in the window: "Save as" with its dialogs, a failed save, the
// plug-in's quick exit and callback, the external editor, and the unattended
// finish.
#include "result_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "common/small_file_system.h"
#include "common/test_util.h"
#include "core/project.h"
#include "widgets/saveoptions.h"
#include "widgets/saveresult.h"
#include "widgets/slider.h"
#include "workflow/resultexits.h"
#include "workflow/saveresultworker.h"

// The Save as action takes its name from the queued file answer. It then opens the options dialog
// for format 0, and its Save click writes the file. The name has no extension, so ".jpg" is
// appended to it. The 64x48 size read back shows that a full image was written. An empty leftovers
// list means no extra file remains in the folder.
TEST_F(ResultWindowTest, SaveAsAsksForTheFileAndOptionsThenWrites)
{
    const QString target = dir.path() + "/sunset";
    fileAnswers.push_back({ target });
    options->savingResultFormat = 0;
    // The handler is set up before the trigger, because the dialog opens as a modal inside
    // trigger(). A failed ASSERT inside the lambda only leaves the lambda; the checks after it
    // still run.
    whenModal([](QWidget* modal) {
        auto* dialog = qobject_cast<saveResult*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QString("Save as JPEG"));
        dialog->saveButton->click();
    });
    window->saveAsAct->trigger();
    // The write finishes in the background, so every check on the file waits for the save first.
    ASSERT_TRUE(waitForSave());
    ASSERT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests.at(0).title, QString("Save as"));
    EXPECT_EQ(QImage(target + ".jpg").size(), QSize(64, 48));
    EXPECT_EQ(leftovers(dir.path()), QStringList());
    // The stored name uses the platform's separators, so it is compared through
    // toNativeSeparators.
    EXPECT_EQ(window->resultFileName, QDir::toNativeSeparators(target + ".jpg"));
    EXPECT_TRUE(window->resultSaved);
    // logIndex is negative when the line is absent, so this only checks that the save was logged.
    EXPECT_GE(logIndex("Saved: " + QDir::toNativeSeparators(target + ".jpg") + "\n"), 0);
    // A PNG gets no options dialog.
    fileAnswers.push_back({ dir.path() + "/flat.png" });
    // Format 2 is the one whose type filter reads "PNG (*.png)", as the typed-extension test
    // shows.
    options->savingResultFormat = 2;
    window->saveResultAsSlot();
    ASSERT_TRUE(waitForSave());
    EXPECT_TRUE(QFile::exists(dir.path() + "/flat.png"));
}

// A German user ticks Resize, types "1 500" as the long edge and clicks a
// save button with the mouse. The press takes the focus first (the field
// refuses the text and shows 1920 again), then the button clicks: the
// dialog stays with the typed text marked in the field, and nothing is
// written or stored.
TEST_F(ResultWindowTest, AClickAfterARefusedLongEdgeSavesNothing)
{
    // The guard restores the previous default locale in its destructor. A failing ASSERT in the
    // loop therefore cannot leave the German locale set for later tests.
    struct localeBack {
        QLocale before;
        ~localeBack() { QLocale::setDefault(before); }
    } back;
    QLocale::setDefault(QLocale("de_DE"));
    // These stored values must come through untouched: 1920 is the long edge the field shows
    // again, and 77 is the quality that the dialog's 50 must not replace.
    options->savingResultResizeEnabled = true;
    options->savingResultResizeLongEdge = 1920;
    options->savingResultJpegQuality = 77;
    // The editor option is enabled so that the second save button is shown and can be clicked in
    // the second row.
    options->externalEditorEnabled = true;
    // Each row holds a pointer to a member button, so the same steps run once for each of the two
    // save buttons.
    const struct {
        const char* name;
        QPushButton* saveResult::*button;
    } rows[] = {{"Save", &saveResult::saveButton}, {"Save and open in external editor", &saveResult::externalEditorButton}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = dir.path() + "/resized.jpg";
        fileAnswers.push_back({target});
        bool stayed = false, focused = false;
        QString text, marked;
        whenModal([&](QWidget* modal) {
            auto* d = qobject_cast<saveResult*>(modal);
            ASSERT_NE(d, nullptr);
            // The mouse press can only move focus inside an active window, so the test waits until
            // the dialog really is active.
            QApplication::setActiveWindow(d);
            ASSERT_TRUE(waitFor([d]() { return d->isActiveWindow(); }));
            d->jpegOptions->quality->setValue(50);
            QSpinBox* edge = d->jpegOptions->resize->longEdge;
            // Focus and select-all make the typed text replace the whole value, not add to it.
            edge->setFocus();
            edge->selectAll();
            QTest::keyClicks(edge, "1 500");
            // mouseClick is used instead of click(), because only a real press moves the focus off
            // the field. Moving the focus is what makes the spin box refuse the text.
            QTest::mouseClick(d->*row.button, Qt::LeftButton);
            // These values are read inside the handler, because the dialog is gone once Cancel
            // closes it.
            stayed = d->isVisible();
            focused = edge->hasFocus();
            text = edge->text();
            // The selection lives in the spin box's inner line edit, so it is read there.
            marked = edge->findChild<QLineEdit*>()->selectedText();
            // Cancel ends the modal, so the trigger below can return.
            d->cancelButton->click();
        });
        window->saveAsAct->trigger();
        EXPECT_TRUE(stayed);
        EXPECT_TRUE(focused);
        // The field keeps the typed text with the " px" suffix after it, not the restored 1920.
        EXPECT_EQ(text, "1 500 px");
        EXPECT_EQ(marked, "1 500");
        EXPECT_TRUE(waitForSave());
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_FALSE(window->resultSaved);
        EXPECT_EQ(options->savingResultJpegQuality, 77);
        EXPECT_EQ(options->savingResultResizeLongEdge, 1920);
    }
}

// "x.tif" typed while the type box says PNG: a TIFF named x.tif, no x.tif.png.
TEST_F(ResultWindowTest, TypedExtensionChoosesTheFormat)
{
    // The file dialog is offered the PNG filter. The typed ".tif" must still decide the format and
    // stop a ".png" from being appended.
    options->savingResultFormat = 2;
    fileAnswers.push_back({ dir.path() + "/x.tif" });
    QString title;
    whenModal([&title](QWidget* modal) {
        auto* dialog = qobject_cast<saveResult*>(modal);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        dialog->saveButton->click();
    });
    window->saveResultAsSlot();
    ASSERT_TRUE(waitForSave());
    ASSERT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests.at(0).selectedFilter, QString("PNG (*.png)"));
    EXPECT_EQ(title, QString("Save as TIFF"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/x.tif.png"));
    // A little-endian TIFF file begins with "II*", which shows the bytes are TIFF and not PNG.
    EXPECT_TRUE(testutil::readFile(dir.path() + "/x.tif").startsWith("II*")) << "a TIFF file";
    EXPECT_EQ(window->resultFileName, QDir::toNativeSeparators(dir.path() + "/x.tif"));
}

// An existing file with the content "old" must come through a failed write unchanged, with no
// temporary file left beside it.
TEST_F(ResultWindowTest, AFailedSaveKeepsTheOldFileAndSaysWhy)
{
    const QString target = dir.path() + "/out.jpg";
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // The hook reports failure for every path, so the save fails without any real error from the
    // system.
    saveResultWorker::setWriteHookForTests([](const QString&) { return false; });
    window->saveResultSlot(false, nullptr, false, target, false, false);
    ASSERT_TRUE(waitForSave());
    ASSERT_FALSE(boxes.empty());
    // With no reason from the system, the box gives the general hint about permissions and unicode
    // characters in the path.
    EXPECT_EQ(boxes.back().text,
              "Cannot write file: " + target
                  + ". You may not have the required permissions.<br><br>The unicode characters in path or file name "
                    "may also be the problem.");
    EXPECT_EQ(testutil::readFile(target), QByteArray("old"));
    EXPECT_EQ(leftovers(dir.path()), QStringList());
    EXPECT_FALSE(window->resultSaved);
}

// The box names what the system said: an output that is no regular file,
// a TIFF result onto a full disk (a small file system of its own).
TEST_F(ResultWindowTest, AFailedSaveNamesItsReasonInTheBox)
{
    testutil::smallFileSystem disk(4096);
    const QString fifo = dir.path() + "/pipe.jpg";
    // mkfifo returns 0 on success. It puts a named pipe where the .jpg should go, so opening the
    // target finds something that is not a regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    struct {
        QString target, reason;
    } cases[] = {
        {fifo, "a FIFO, not a regular file"},
        {disk.path() + "/full.tif", QString::fromLocal8Bit(strerror(ENOSPC))},
    };
    for (const auto& c : cases) {
        if (!disk.mounted && c.target.endsWith(".tif"))
            continue; // no file system of its own without privileges
        SCOPED_TRACE(c.target.toStdString());
        // Clearing the boxes makes back() belong to this case alone.
        boxes.clear();
        window->saveResultSlot(false, nullptr, false, c.target, false, false);
        ASSERT_TRUE(waitForSave());
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text, "Cannot write file: " + c.target + ": " + c.reason + ".");
        // Leftovers are looked for in the target's own folder, which for the TIFF case is the
        // small file system.
        EXPECT_EQ(leftovers(QFileInfo(c.target).absolutePath()), QStringList());
        EXPECT_FALSE(window->resultSaved);
    }
    // The pipe is still there and still no regular file, so the failed save neither replaced it
    // nor removed it.
    EXPECT_FALSE(QFileInfo(fifo).isFile());
    EXPECT_TRUE(QFileInfo::exists(fifo));
}

TEST_F(ResultWindowTest, PluginQuickExitWritesANewFileAndTheCallback)
{
    // In plugin mode the callback file is written into pluginSrcDir, which is why it is read from
    // dir at the end.
    commandLineParams.plugin = true;
    commandLineParams.pluginSrcDir = dir.path();
    options->savingResultFormat = 0;
    // "Save as" sunset.jpg, staying in the program.
    fileAnswers.push_back({ dir.path() + "/sunset.jpg" });
    whenModal([](QWidget* modal) { qobject_cast<saveResult*>(modal)->saveButton->click(); });
    // The exit question gets No, so the program stays open after the first save.
    answers[QString()] = styledMessageBox::No;
    window->saveResultAsSlot();
    ASSERT_TRUE(waitForSave());
    ASSERT_TRUE(QFile::exists(dir.path() + "/sunset.jpg"));
    EXPECT_EQ(boxes.back().text, QString("Result saved. Do you want to exit and return to Lightroom now?"));
    // The quick exit does not overwrite it, closes the window and names the new file.
    window->show();
    window->pluginQuickExitSlot();
    ASSERT_TRUE(waitForSave());
    // sunset.jpg already exists, so the quick exit writes sunset_0.jpg beside it instead of
    // overwriting it.
    EXPECT_TRUE(QFile::exists(dir.path() + "/sunset_0.jpg"));
    EXPECT_TRUE(waitFor([this]() { return !window->isVisible(); }, 5000));
    // The callback holds the new file's native path wrapped in double quotes.
    EXPECT_EQ(testutil::readFile(dir.path() + "/Brivalo3_pluginCallback"),
              "\"" + QDir::toNativeSeparators(dir.path() + "/sunset_0.jpg").toUtf8() + "\"");
    // A typed name the callback could not carry is refused.
    fileAnswers.push_back({ dir.path() + "/bad\".jpg" });
    window->saveResultAsSlot();
    EXPECT_EQ(boxes.back().text, QString("Not a valid file name or file type."));
    EXPECT_EQ(window->resultSaveWorker, nullptr);
}

TEST_F(ResultWindowTest, ExternalEditorGetsTheSavedFile)
{
    const QString record = dir.path() + "/argv.txt";
    const QString script = dir.path() + "/editor.sh";
    // The script appends each argument on its own line. The record path is single-quoted, so the
    // folder name may hold spaces.
    testutil::writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + record.toUtf8() + "'; done\n");
    // The script must be executable by its owner, or the editor cannot be started.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    options->externalEditorEnabled = true;
    options->externalEditorPath = script;
    // The result path takes the place of %R, as the recorded second line shows.
    options->externalEditorArgs = "-x %R";
    options->savingResultFormat = 1;
    // The folder name has a space, to check that the path reaches the editor as one argument.
    QDir().mkpath(dir.path() + "/a b");
    const QString target = dir.path() + "/a b/edit.tif";
    fileAnswers.push_back({ target });
    // The title is taken after an update with an empty name. A save for the editor must leave both
    // the title and resultFileName unchanged.
    window->updateWindowTitle(QString());
    const QString title = window->windowTitle();
    whenModal([](QWidget* modal) {
        auto* dialog = qobject_cast<saveResult*>(modal);
        ASSERT_FALSE(dialog->externalEditorButton->isHidden());
        dialog->externalEditorButton->click();
    });
    window->saveResultAsSlot();
    ASSERT_TRUE(waitForSave());
    // The editor runs as a separate process. The test waits first for the record to appear, then
    // for both of its lines.
    ASSERT_TRUE(waitFor([&]() { return QFile::exists(record); }, 10000));
    EXPECT_TRUE(waitFor([&]() { return testutil::readFile(record).count('\n') == 2; }, 5000));
    EXPECT_EQ(testutil::readFile(record), "-x\n" + target.toUtf8() + "\n");
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_TRUE(window->resultFileName.isEmpty());

    // "Open in external editor" writes the export into the session folder.
    QFile::remove(record);
    window->exportToExternalEditorSlot();
    ASSERT_TRUE(waitForSave());
    // cleanPath brings the joined session path into the same form as the argument the script
    // received.
    const QString exported = QDir::cleanPath(window->project->sessionPath + "/Brivalo_export.tif");
    EXPECT_TRUE(QFile::exists(exported));
    ASSERT_TRUE(waitFor([&]() { return testutil::readFile(record).count('\n') == 2; }, 10000));
    EXPECT_EQ(testutil::readFile(record), "-x\n" + exported.toUtf8() + "\n");

    // A program that cannot start.
    options->externalEditorPath = dir.path() + "/missing-editor";
    window->exportToExternalEditorSlot();
    ASSERT_TRUE(waitForSave());
    EXPECT_EQ(boxes.back().text, QString("Failed to start the external editor"));
}

TEST_F(ResultWindowTest, UnattendedFinishClosesWithItsStatus)
{
    commandLineParams.autoProcess = true;
    commandLineParams.plugin = true;
    commandLineParams.pluginSrcDir = dir.path();
    window->show();
    // A result file exists, yet a failed finish writes an empty quoted name to the callback.
    window->resultFileName = dir.path() + "/photo.jpg";
    testutil::writeFile(window->resultFileName, "x");
    window->finishUnattendedRun(false, "test reason");
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->unattendedExitCode, 1);
    EXPECT_EQ(testutil::readFile(dir.path() + "/Brivalo3_pluginCallback"), QByteArray("\"\""));
    // Only the first finish counts.
    window->finishUnattendedRun(true, QString());
    EXPECT_EQ(window->unattendedExitCode, 1);
}

TEST_F(ResultWindowTest, ASaveWaitsForARunningRenderWithoutDeadlock)
{
    const QString target = dir.path() + "/during.tif";
    // A preview render holds the tone-mapping lock for a while.
    toneMappingMutex.lock();
    QTimer::singleShot(300, []() { toneMappingMutex.unlock(); });
    window->saveResultSlot(false, nullptr, false, target, false, false);
    ASSERT_TRUE(waitFor([this]() { return window->resultSaveWorker == nullptr; }, 60000));
    EXPECT_TRUE(QFile::exists(target));
    // tryLock succeeding shows that the save released the lock when it was done.
    EXPECT_TRUE(toneMappingMutex.tryLock());
    toneMappingMutex.unlock();
}

// Every dead end of an automatic run ends it once with status 1; a saved
// result with 0.
TEST_F(ResultWindowTest, AutomaticRunDeadEnds)
{
    commandLineParams.autoProcess = true;
    styledMessageBox::setUnattended(true);
    window->show();
    const struct {
        const char* name;
        int expected;
    } cases[] = { { "generate button disabled", 1 }, { "save failed", 1 },
                  { "saved", 0 } };
    for (const auto& c : cases) {
        const std::string name = c.name;
        // The once-only flag and the exit code are reset so that each case can finish the run
        // again. The value -1 would show a run that never finished.
        window->unattendedRunFinished = false;
        window->unattendedExitCode = -1;
        window->show();
        if (name == "generate button disabled") {
            // With the generate button disabled, showGenerateHDR has nothing to do, which is one
            // of the dead ends.
            window->generateButton->setEnabled(false);
            window->showGenerateHDR(true);
        } else {
            // The hook captures name by reference. Only the "saved" case lets the write succeed.
            saveResultWorker::setWriteHookForTests([&](const QString&) { return name == "saved"; });
            window->saveResultSlot(false, nullptr, false, dir.path() + "/auto.jpg", false, false);
            ASSERT_TRUE(waitForSave());
        }
        EXPECT_EQ(window->unattendedExitCode, c.expected) << name;
        EXPECT_FALSE(window->isVisible()) << name;
    }
    // No box waited for an answer on the way.
    EXPECT_TRUE(boxes.empty());
    // In an unattended run the boxes are logged instead of being shown.
    EXPECT_TRUE(log.filter("styledMessageBox: unattended, not shown: ").size() >= 1);
}

TEST_F(ResultWindowTest, ABatchStepWithoutItsHdrEndsTheWaitWithOne)
{
    window->project->batchActive = true;
    window->batchStepResult = -1;
    window->generateButton->setEnabled(false);
    // The zero-delay timer queues the call so that it runs inside the loop started by exec(). The
    // exit code of exec() is the step's result.
    QTimer::singleShot(0, window.get(), [this]() { window->showGenerateHDR(true); });
    const int code = window->batchLoop.exec();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(window->batchStepResult, 1);
    window->project->batchActive = false;
}
