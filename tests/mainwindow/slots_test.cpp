// The window's slot table, its own slots, the title, and the two ways in
// that the window newly offers: generating HDR and saving a project.
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "core/photoload.h"
#include "core/project.h"
#include "hdr/ui/generatehdr.h"
#include "mainwindow/progressbar.h"
#include "mainwindow/window_fixture.h"
#include "mainwindow/windowdialogs.h"
#include "panels/tonepanels.h"
#include "widgets/imageitem.h"
#include "workflow/projectglue.h"

// moc gives a method with defaulted trailing parameters one meta-method entry per shorter form, so
// each form is listed on its own, for example newProject(), newProject(bool) and
// newProject(bool,bool).
TEST_F(MainWindowTest, EverySlotSignatureResolves)
{
    mainWindow* w = makeWindow();
    const QMetaObject* mo = w->metaObject();
    const char* signatures[] = {
        "moveToUserGroup(QString)", "appendStatusMessage(dialogMessage_t)", "startProgress(uint64_t,bool)",
        "splashFinished(QWidget*)", "newProject()", "newProject(bool)", "newProject(bool,bool)", "addImages()",
        "addImages(QStringList)", "addImages(QStringList,QList<bvpx_imageData_t>)", "imageItemChanged(int)",
        "imageItemChanged(int,bool,bool)", "addHealUndoStep(QRect)", "doToneMapping()", "doToneMapping(QObject*)",
        "doToneMapping(QObject*,bool,bool,bool)", "regeneratePresetThumb(int)", "presetItemChanged(int)",
        "presetItemChanged(int,bool)", "leftTabOption(int)", "toggleFullScreen()", "toggleFullScreen(bool)",
        "goToPreset(QChar)", "doToneMappingVisibility()", "doToneMappingVisibility(QObject*)", "clearHistory()",
        "clearHistory(int)", "doAddToHistory(QString)", "doAddToHistory(QString,int,bool,bool)",
        "rightTabChanged(int)", "leftTabChanged(int)", "showProgramOptions()", "showProgramOptions(int)",
        "showGenerateHDR()", "showGenerateHDR(bool)", "addDroppedImages(QStringList)",
        "addImagesFinished(int,QString,int)", "generatePresetThumbsFinishedSingle(presetItem*)",
        "imageItemStateChanged(int,int)", "regenerateDefaultPresetThumb(int)", "presetItemRemove(int)",
        "presetItemRename(int,QString)", "presetItemReplace(int)", "presetItemReplace(int,bool)",
        "EVmanualSelectSlot(int)", "applyCropping(cropRect)", "applyCropping()", "toggleHealingMode()",
        "toggleHealingMode(bool,bool,bool)", "setCropAngle(double)", "setDistortionValue(double,double)",
        "setCropCenter(double,double)", "setPerspectiveValue(double,double)", "toggleSampleMode()",
        "toggleSampleMode(int)", "sampleTakenSlot(int,int,rgblDouble_t)", "loadSettingsSlot()",
        "loadSettingsSlot(QString,bool)", "setMarkOverUnder(bool,bool)", "saveResultSlot()",
        "saveResultSlot(bool,saveResult*,bool,QString,bool,bool)", "filterPresets(int)", "filterPresets1(int)",
        "invalidatePresets()", "invalidatePresets(bool,bool)", "loadProjectSlot()",
        "loadProjectSlot(QString,project_header_ver_4_t*)", "saveProjectSlot()", "saveProjectSlot(QString,bool)",
        "rightTab_2_groupToggle(toolBox*,bool)", "rightTab_3_groupToggle(toolBox*,bool)",
        "showSampleValues(bool,rgblDouble_t,rgblDouble_t)", "addFileToOpen(QString)",
        // Without parameters, by owner.
        "updateProgress()", "finishProgress()", "toneMappingPrepareOnOptionsChange()",
        "toneMappingPrepareOnOptionsChangeFinished()", "showQtLicenseWindow()", "toggleFullScreen2()",
        "lcOptMakeDefault()", "setBackgroundSlot()", "toggleSize()", "resetWindowLayout()", "handleQuit()",
        "notifyAboutExiftoolError()", "addFileToOpen_timeout()", "toggleShowMessages()", "setupColorManagement()",
        "showColorSpaceMenu()", "openWebHelp()", "enableLogging()", "languageChanged()", "showBatch()",
        "showMakeMasterCalibFrameRaw()", "showMakeMasterCalibFrameFit()", "leftTabResized()", "switchPresetUp()",
        "switchPresetDown()", "skipDisabledHistoryItems()", "generatePresetThumbsFinished()", "saveSettingsSlot()",
        "defaultSettingsSlot()", "addNewPresetSlot()", "loadProjectFinished()", "saveProjectFinished()",
        "showSetupUserGroups()", "goToUserPresetFiles()", "regenerateLayersThumbs()", "addMaskUndoStep()", "undo()",
        "redo()", "removeLastFromHistory()", "applyHistory()", "transformImageSlot()", "cancelCropping()",
        "autoSelectCropArea()", "applyAndToggleHealingMode()", "toggleCropMode()", "toggleLayersMode()",
        "undoPostProcessing()", "applyPostProcessing()", "postProcessingFinished()",
        "prepareForPostProcessingFinished()", "transformImageFinished()", "showBeforeSlot()", "showResultSlot()",
        "showBefore_EV0()", "setToneMappingControlsEnabled()", "updateThumbnails()", "toneMappingPrepareFinished()",
        "requestBreak()", "switchUp()", "switchDown()", "loadOnStartupSlot()", "toneMappingOptionsToggled()",
        "hdrGenerated()", "addImagesStartThreads()", "removeImages()", "closeProject()", "showOptionsOnLoadSlot()",
        "setEV()", "evChanged()", "EVsetFromExifSlot()", "EVsetFromExifAEBslot()", "EVautoSlot()",
        "pluginQuickExitSlot()", "toneMappingPrepare()", "saveResultAsSlot()", "saveResultFinished()",
        "exportToExternalEditorSlot()", "savePreprocessedSlot()", "savePreprocessedFinished()",
        "doToneMappingFinished()", "splitViewModeChange()"};
    for (const char* s : signatures) {
        // indexOfMethod only matches normalized signatures, so each entry is normalized first;
        // this takes care of spacing inside template types such as QList<bvpx_imageData_t>.
        const int index = mo->indexOfMethod(QMetaObject::normalizedSignature(s).constData());
        // ASSERT rather than EXPECT, so that a missing signature never reaches method(-1);
        // streaming s names the entry that failed.
        ASSERT_GE(index, 0) << s;
        EXPECT_EQ(mo->method(index).methodType(), QMetaMethod::Slot) << s;
    }
    // The one signal: loadOnStartup().
    const int signal = mo->indexOfSignal("loadOnStartup()");
    ASSERT_GE(signal, 0);
    // The index is taken relative to methodOffset, which skips all inherited methods. moc places
    // signals ahead of slots, so 0 means this signal comes first among the class's own methods.
    EXPECT_EQ(signal - mo->methodOffset(), 0);
    // Two slots answer with a result.
    EXPECT_EQ(mo->method(mo->indexOfMethod("addImages()")).returnType(), QMetaType::Bool);
    EXPECT_EQ(mo->method(mo->indexOfMethod("showProgramOptions(int)")).returnType(), QMetaType::Bool);
    // QMetaType::type gives UnknownType for names that were never registered. Registration is what
    // lets the queued call further down carry a toolBox* argument.
    for (const char* type : {"QWidget*", "presetItem*", "saveResult*", "toolBox*"})
        EXPECT_NE(QMetaType::type(type), int(QMetaType::UnknownType)) << type;
}

// Each short form is called by name with no arguments. The calls log records the full form it
// forwards to, with booleans as 0/1, a null pointer as null and an empty string as nothing between
// commas. For example, saveResultSlot gives saveResultSlot(0,null,0,,0,0).
TEST_F(MainWindowTest, ShorterFormsPassTheDefaults)
{
    mainWindow* w = makeWindow();
    const struct {
        const char* slot;
        const char* call;
    } cases[] = {
        {"saveResultSlot", "saveResultSlot(0,null,0,,0,0)"},
        {"toggleFullScreen2", "toggleFullScreen(1)"},
        {"toggleFullScreen", "toggleFullScreen(0)"},
        {"toggleHealingMode", "toggleHealingMode(1,0,1)"},
        {"invalidatePresets", "invalidatePresets(1,0)"},
        {"doToneMapping", "doToneMapping(null,0,0,0)"},
        {"doToneMappingVisibility", "doToneMapping(null,0,1,0)"},
        {"clearHistory", "clearHistory(-1)"},
        {"newProject", "newProject(0,0)"},
        {"toggleSampleMode", "toggleSampleMode(0)"},
        {"loadSettingsSlot", "loadSettingsSlot(,0)"},
    };
    for (const auto& c : cases) {
        // Cleared on every pass, so contains() only sees what this one invocation recorded.
        calls.clear();
        // With no arguments, invokeMethod resolves the zero-parameter form. The window lives on
        // this thread, so the call runs at once and the log is filled before the next line.
        ASSERT_TRUE(QMetaObject::invokeMethod(w, c.slot)) << c.slot;
        EXPECT_TRUE(calls.contains(c.call)) << c.slot << ": " << calls.join(" ").toStdString();
    }
    calls.clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "presetItemReplace", Q_ARG(int, 5)));
    // The one-argument form fills the second parameter with 1.
    EXPECT_EQ(calls, QStringList({"presetItemReplace(5,1)"}));
    // One argument: the HDR item becomes the current entry.
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "imageItemChanged", Q_ARG(int, 65535)));
    EXPECT_TRUE(w->hdrItem->property("imageItemSelected").toBool());
    calls.clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "presetItemChanged", Q_ARG(int, -2)));
    // Unlike presetItemReplace, the default passed here is 0. The negative index is passed through
    // unchanged.
    EXPECT_EQ(calls, QStringList({"presetItemChanged(-2,0)"}));

    // A blocking call with a return slot gets the result.
    bool added = true;
    // added started out true, so reading false proves the slot wrote the result. Q_RETURN_ARG only
    // works on a call that runs to completion before invokeMethod returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "addImages", Q_RETURN_ARG(bool, added)));
    EXPECT_FALSE(added);

    // Queued connections carry the registered pointer types.
    calls.clear();
    // A queued call copies its arguments through the meta-type system, which is why toolBox* had
    // to be registered. Nothing runs until events are processed.
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "rightTab_2_groupToggle", Qt::QueuedConnection,
                                          Q_ARG(toolBox*, w->toneCurvePanel), Q_ARG(bool, true)));
    // Without this, the queued call would still be pending when the panel state is read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->toneCurvePanel->isOpened());

    // These two exist so that connections to them are valid.
    calls.clear();
    w->lcOptMakeDefault();
    w->setBackgroundSlot();
    // An empty log shows that neither slot reached any recorded method.
    EXPECT_TRUE(calls.isEmpty());
}

// The call returning with the dialog visible shows that it is opened without a blocking exec; a
// blocking open would stall the test inside showQtLicenseWindow.
TEST_F(MainWindowTest, LicenceWindowShowsWithoutWaiting)
{
    mainWindow* w = makeWindow();
    w->showQtLicenseWindow();
    EXPECT_TRUE(w->qtLicenseDialog->isVisible());
    EXPECT_TRUE(w->qtLicenseDialog->isModal());
    // Confirms that the dialog blocks the rest of the application even though it was not opened
    // with exec.
    EXPECT_EQ(QApplication::activeModalWidget(), w->qtLicenseDialog);
    w->qtLicenseDialog->close();
    // The about box's licence button reaches the same slot.
    for (QPushButton* b : w->aboutDialog->findChildren<QPushButton*>()) {
        // The button is found by its visible text. If that text changes, nothing is clicked and
        // the visibility check below fails.
        if (b->text() == "Qt License (LGPLv3)")
            b->click();
    }
    EXPECT_TRUE(w->qtLicenseDialog->isVisible());
    w->qtLicenseDialog->close();
}

TEST_F(MainWindowTest, WindowTitle)
{
    mainWindow* w = makeWindow();
    EXPECT_TRUE(w->titleLabel->text().contains("Brivalo 3.16.2"));
    EXPECT_TRUE(w->titleFileLabel->text().isEmpty());
    EXPECT_EQ(w->windowTitle().trimmed(), "Brivalo 3.16.2");

    // A bare file name is shown resolved against the working folder, so the test moves into a
    // temporary folder to know the exact absolute path. The old folder is restored afterwards.
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // Native separators, so that the expected text also matches where the label shows backslashes.
    const QString absolute = QDir::toNativeSeparators(dir.path() + "/result.jpg");
    w->resultSaved = false;
    w->updateWindowTitle("result.jpg");
    // With resultSaved false, the path carries a " *" before the closing bracket, for example "
    // [/tmp/x/result.jpg *]".
    EXPECT_TRUE(w->titleFileLabel->text().contains("  [" + absolute + " *]"));
    EXPECT_EQ(w->resultFileName, "result.jpg");
    // The file name goes only into the file label; the window title keeps just the program name.
    EXPECT_EQ(w->windowTitle().trimmed(), "Brivalo 3.16.2");
    w->resultSaved = true;
    w->updateWindowTitle("result.jpg");
    EXPECT_TRUE(w->titleFileLabel->text().contains("  [" + absolute + "]"));
    EXPECT_FALSE(w->titleFileLabel->text().contains(" *"));
    // An empty name clears both the label and the stored resultFileName.
    w->updateWindowTitle("");
    EXPECT_TRUE(w->titleFileLabel->text().isEmpty());
    EXPECT_TRUE(w->resultFileName.isEmpty());
    QDir::setCurrent(before);

    // Plug-in mode marks both titles; the file stays out of the window title.
    window.reset();
    commandLineParams.plugin = true;
    w = makeWindow();
    w->updateWindowTitle("/photos/out.jpg");
    EXPECT_TRUE(w->titleLabel->text().contains("PLUG-IN"));
    EXPECT_TRUE(w->windowTitle().contains("PLUG-IN"));
    EXPECT_FALSE(w->windowTitle().contains("out.jpg"));
    EXPECT_TRUE(w->titleFileLabel->text().contains("out.jpg"));
}

// Ctrl+G and the generate button reach the generate-HDR dialog (modal); a
// cancelled run hands nothing on.
TEST_F(MainWindowTest, GenerateHdrOpensTheDialog)
{
    mainWindow* w = makeWindow();
    // An empty project greys both; the wiring is what counts here.
    w->generateHDRAct->setEnabled(true);
    w->generateButton->setEnabled(true);
    // Pass 0 goes through the action (Ctrl+G), pass 1 through the button; each pass must reach the
    // same dialog object.
    for (int way = 0; way < 2; ++way) {
        QWidget* seen = nullptr;
        // The dialog can be left once its opening has ended.
        whenModal([&seen](QWidget* modal) {
            seen = modal;
            auto* dialog = qobject_cast<generateHDR*>(modal);
            ASSERT_NE(dialog, nullptr);
            // The timer is parented to the dialog, so it is destroyed with it even if the poll
            // never fires.
            auto* poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [dialog, poll]() {
                // A hidden progress bar is taken as the sign that the dialog's opening work has
                // ended. Rejecting it earlier would cut that work short.
                if (dialog->progressBar->isHidden()) {
                    poll->deleteLater();
                    dialog->reject();
                }
            });
            poll->start(10);
        });
        calls.clear();
        if (way == 0)
            w->generateHDRAct->trigger();
        else
            w->generateButton->click();
        EXPECT_EQ(seen, static_cast<QWidget*>(w->generateHDRdialog)) << way;
        // The strip's thumbnails were made again (the HDR entry's among them).
        EXPECT_NE(w->project->hdrRecord.thumbnail, nullptr) << way;
        // The thumbnail is deleted and the pointer nulled, so the second pass's non-null check
        // proves that a new thumbnail was made.
        delete w->project->hdrRecord.thumbnail;
        w->project->hdrRecord.thumbnail = nullptr;
        // The reject path must not reach hdrGenerated, so a cancelled run hands nothing on to the
        // window.
        EXPECT_FALSE(calls.contains("hdrGenerated")) << way;
    }
}

// Saving a project runs through the window's own controls state and
// progress display, with the file name from the window's chooser.
TEST_F(MainWindowTest, SavingAProjectDrivesTheWindow)
{
    QTemporaryDir dir;
    const QString photo = dir.path() + "/one.jpg";
    QImage image(160, 128, QImage::Format_RGB32);
    image.fill(QColor(200, 100, 50));
    ASSERT_TRUE(image.save(photo, "JPEG"));
    mainWindow* w = makeWindow();
    // The result is the number of photos taken in: one valid JPEG gives 1.
    ASSERT_EQ(intakePhotoFiles(w->project, QStringList({photo})), 1);

    const QString target = dir.path() + "/saved";
    // The chooser answers with a name that has no extension; the save adds ".bvpx", as the file
    // check below expects.
    fileAnswers.push_back(QStringList({target}));
    // The embed options: keep the photos in, save.
    whenModal([](QWidget* modal) {
        auto* opts = qobject_cast<saveProjectOpts*>(modal);
        ASSERT_NE(opts, nullptr);
        opts->saveButton->click();
    });
    calls.clear();
    w->saveProjectAct->trigger();
    // Read straight after the trigger, while the save is still running in the background: the
    // progress bar shows and its timer ticks.
    EXPECT_FALSE(w->progressBar->isHidden());
    EXPECT_TRUE(w->progressTimer->isActive());
    // The save is done once its worker pointer is cleared. Only then are the file, the controls
    // order and the hidden progress display checked.
    ASSERT_TRUE(waitFor([w]() { return w->projectFileState()->saveWorker == nullptr; }));
    EXPECT_TRUE(QFile::exists(target + ".bvpx"));
    EXPECT_EQ(w->projectFileState()->currentProjectFile, target + ".bvpx");
    const int off = calls.indexOf("setControlsEnabled(0)");
    const int on = calls.indexOf("setControlsEnabled(1)");
    EXPECT_GE(off, 0);
    // Controls are turned off before the save and back on only after it, in that order.
    EXPECT_GT(on, off);
    EXPECT_TRUE(w->progressBar->isHidden());
    EXPECT_FALSE(w->progressTimer->isActive());
    EXPECT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests[0].mode, 2);
}
