// The about box, the launchers, the program options dialog and the frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QStandardPaths>
#include <QFileInfo>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <QSignalSpy>

#include <cerrno>
#include <cstring>

#include "align/ui/manualalignment.h"
#include "app/paths.h"
#include "common/test_util.h"
#include "align/ui/manualalignmentview.h"
#include "hdr/ui/generatehdr.h"
#include "mainwindow/docks.h"
#include "panels/coloradjustgroup.h"
#include "panels/histogramgroup.h"
#include "panels/lutgroup.h"
#include "panels/saturationgroup.h"
#include "panels/tonecurvegroup.h"
#include "panels/tonemappinggroup.h"
#include "panels/vignettegroup.h"
#include "view/mainimagearea.h"
#include "view/mainworkspace.h"
#include "widgets/histogramtool.h"
#include "widgets/slider.h"
#include "widgets/tonecurvetool.h"
#include "panels/lutbrowser.h"
#include "mainwindow/windowdialogs.h"
#include "mainwindow/window_fixture.h"
#include "widgets/pathedit.h"

// Two show and close cycles must leave two "Versions:" entries in the log, so the versions are
// logged on each show and not once when the box is built; the checks then read the first entry
// only.
TEST_F(MainWindowTest, AboutBoxLogsVersionsOnEveryShow)
{
    mainWindow* w = makeWindow();
    about* box = w->aboutDialog;
    EXPECT_EQ(box->windowTitle(), "About");
    for (int i = 0; i < 2; ++i) {
        box->show();
        box->close();
    }
    // The log is filtered on the heading and the first line together, so each entry counts once
    // however many other lines the log holds.
    const QStringList lines = log.filter("Versions:\nQt: ");
    ASSERT_EQ(lines.size(), 2);
    const QString& v = lines[0];
    EXPECT_TRUE(v.contains(QString("Qt: %1, DCRAW: ").arg(qVersion())));
    EXPECT_TRUE(v.contains(", LIBRAW: 0.20.2, Exiftool: "));
    EXPECT_TRUE(v.contains("\nLensfun DB: "));
    // The whole entry is printed on failure, since endsWith alone would not show which part of the
    // tail differs.
    EXPECT_TRUE(v.endsWith(", LCMS: 2.14.0, OpenEXR: 3.1.5, OpenJPEG: 2.5.0\n")) << v.toStdString();
    // F1 switches logging on only while the box is open.
    calls.clear();
    EXPECT_EQ(box->loggingShortcut->context(), Qt::ApplicationShortcut);
    EXPECT_EQ(box->loggingShortcut->key(), QKeySequence(Qt::Key_F1));
    box->show();
    // The signal is emitted directly instead of pressing F1, so the result does not hang on which
    // widget has the keyboard focus.
    box->loggingShortcut->activated();
    EXPECT_TRUE(calls.contains("enableLogging"));
    box->close();
    // The licence window shows Debian's LGPL-3 text.
    EXPECT_TRUE(w->qtLicenseDialog->text->toPlainText().contains("GNU LESSER GENERAL PUBLIC LICENSE"));
    EXPECT_EQ(w->qtLicenseDialog->windowTitle(), "Qt License (LGPL)");
}

// Each of the three actions ends in exactly one message box; the list is cleared between them so
// every size check counts only the box of its own action.
TEST_F(MainWindowTest, LoggingLanguageAndWebHelp)
{
    mainWindow* w = makeWindow();
    w->enableLogging();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Logging mode will be enabled when Brivalo is restarted! You'll also have a possibility to disable it.");
    // The value is read back from the settings file itself, so enableLogging must have written
    // LogToFile = 2 there, not only kept it in memory.
    EXPECT_EQ(QSettings(settingsFilePath(), QSettings::IniFormat).value("LogToFile").toInt(), 2);

    boxes.clear();
    // The position of "de" in languageCodes is used as the index into the language actions, so
    // both lists must be in the same order; indexOf gives -1 when the code is absent, which the
    // assertion stops.
    const int german = w->languageCodes.indexOf("de");
    ASSERT_GE(german, 0);
    w->languageGroup->actions().at(german)->trigger();
    EXPECT_EQ(options->misc.language, "de");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The language change will be applied after the program is restarted.");

    boxes.clear();
    QList<QUrl> opened;
    // The opener records every URL instead of starting a browser and reports success; it is put
    // back to the default right after openWebHelp so no later test inherits it.
    setExternalUrlOpenerForTests([&](const QUrl& u) {
        opened.append(u);
        return true;
    });
    w->openWebHelp();
    setExternalUrlOpenerForTests({});
    // This build names no documentation address.
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No documentation address is set for this build.");
}

// Four cases in turn: plug-in mode gives a notice, an unfinished start does nothing at all, an
// open project brings the close question, and an empty project gets a new project and then the
// batch dialog.
TEST_F(MainWindowTest, BatchLauncher)
{
    mainWindow* w = makeWindow();
    commandLineParams.plugin = true;
    w->startupCompleted = true;
    w->showBatch();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "This function is unavailable when working in plug-in mode.");
    EXPECT_FALSE(calls.contains("batchDialog::exec"));
    commandLineParams.plugin = false;
    boxes.clear();
    // With the start unfinished, showBatch shows no box and opens no dialog, so it returns without
    // a trace.
    w->startupCompleted = false;
    w->showBatch();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(calls.contains("batchDialog::exec"));
    w->startupCompleted = true;
    imageInfo_t photo;
    photo.path = "/photos/a.jpg";
    // One photo in the project is enough for it to count as open, so showBatch asks before closing
    // it.
    w->project->photos.append(photo);
    w->showBatch(); // "Close current project?" answered No
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Close current project?");
    EXPECT_FALSE(calls.contains("batchDialog::exec"));
    w->project->photos.clear();
    boxes.clear();
    w->showBatch();
    EXPECT_TRUE(boxes.empty());
    // With no photos the question is skipped; the recorded call shows the new project was made
    // before the batch dialog ran.
    EXPECT_TRUE(calls.contains("newProject(1,0)"));
    EXPECT_TRUE(calls.contains("batchDialog::exec"));
    EXPECT_TRUE(w->lutBrowser->items.isEmpty());
}

// Eight ideal threads are set before the window is made, so the options dialog builds its
// core-count list with 8 entries, which the first test checks.
class OptionsTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        options->idealThreadCount = 8;
        w = makeWindow();
        dialog = w->optionsDialog;
    }
    void TearDown() override
    {
        // The disk-space hook is cleared, so later tests measure real disks again.
        programOptions::setDiskSpaceForTests({});
        MainWindowTest::TearDown();
    }
    // Opens the dialog on page, runs fn in it; the dialog's result.
    int run(int page, std::function<void(programOptions*)> fn)
    {
        // fn receives the dialog once it is modal, so whatever fn clicks there decides what
        // showProgramOptions returns.
        whenModal([fn](QWidget* modal) { fn(static_cast<programOptions*>(modal)); });
        const int before = calls.size();
        const bool ok = w->showProgramOptions(page);
        (void)before;
        return ok ? 1 : lastResult;
    }
    // The window and its options dialog are made once per test; tests that never open the dialog
    // modally work on dialog directly.
    mainWindow* w = nullptr;
    programOptions* dialog = nullptr;
    int lastResult = 0;
};

// Cancel on page 4 must leave both the option values in memory and the settings file as they were
// before the dialog opened.
TEST_F(OptionsTest, PagesLoadAndCancelStoresNothing)
{
    ASSERT_EQ(dialog->tabs->count(), 9);
    const QStringList titles = {"Appearance", "Scratch pad memory", "User data", "Performance", "External editor",
                                "New project", "Saving result", "User logo", "Miscellaneous"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(dialog->tabs->tabText(i), titles[i]);
    EXPECT_EQ(dialog->coreCountCombo->count(), 8);
    options->performanceCoreCount = 3;
    options->misc.language = "fr"; // chosen before opening, not written yet
    options->performanceLiveToneMapping = false;
    // The settings file is written first with language "fr", so after Cancel its Misc/Language
    // still reading "fr" shows that the dialog wrote nothing.
    options->writeSettings();
    options->performanceCoreCount = 3;
    int page = -1;
    bool rulesHeld = false;
    // The callback records the page shown and checks what the dialog loaded from the options
    // before it changes anything.
    whenModal([&](QWidget* modal) {
        auto* d = static_cast<programOptions*>(modal);
        page = d->tabs->currentIndex();
        EXPECT_EQ(d->coreCountCombo->currentText(), "3");
        // Live tone mapping off: its two followers are off and disabled.
        rulesHeld = !d->liveWhileZoomingCheck->isEnabled() && !d->resampleCombo->isEnabled()
            && d->resampleCombo->currentIndex() == 0;
        // Index 0 stands for a count other than 3, so had Cancel stored it, performanceCoreCount
        // would no longer be 3.
        d->coreCountCombo->setCurrentIndex(0);
        d->cancelButton->click();
    });
    // Page 4 is "External editor" in the title list above; Cancel makes the call return false.
    EXPECT_FALSE(w->showProgramOptions(4));
    EXPECT_EQ(page, 4);
    EXPECT_TRUE(rulesHeld);
    EXPECT_EQ(options->performanceCoreCount, 3);
    EXPECT_EQ(options->misc.language, "fr");
    EXPECT_EQ(QSettings(settingsFilePath(), QSettings::IniFormat).value("Misc/Language").toString(), "fr");
}

// Each row applies a change to the same dialog and checks the widgets that follow it; the dialog
// is not reopened, so a row starts from the state the one before left.
TEST_F(OptionsTest, EnablingRules)
{
    struct row_t {
        const char* name;
        std::function<void(programOptions*)> set;
        std::function<bool(programOptions*)> holds;
    } rows[] = {
        {"editor off", [](programOptions* d) { d->editorEnabledCheck->setChecked(false); },
         [](programOptions* d) { return !d->editorPath->isEnabled() && !d->editorKeepGpsCheck->isEnabled(); }},
        {"editor on, exif off",
         [](programOptions* d) {
             d->editorEnabledCheck->setChecked(true);
             d->editorTransferExifCheck->setChecked(false);
         },
         [](programOptions* d) { return d->editorPath->isEnabled() && !d->editorKeepGpsCheck->isEnabled(); }},
        {"editor on, exif on", [](programOptions* d) { d->editorTransferExifCheck->setChecked(true); },
         [](programOptions* d) { return d->editorKeepMakerNotesCheck->isEnabled(); }},
        {"auto-generate off", [](programOptions* d) { d->autoToTMCombo->setCurrentIndex(0); },
         [](programOptions* d) { return !d->autoPluginCheck->isEnabled() && !d->autoGhostCheck->isEnabled(); }},
        {"auto-generate LDR", [](programOptions* d) { d->autoToTMCombo->setCurrentIndex(1); },
         [](programOptions* d) { return d->autoPluginCheck->isEnabled() && !d->autoGhostCheck->isEnabled(); }},
        {"HDR TIFF", [](programOptions* d) { d->hdrFormatCombo->setCurrentIndex(2); },
         [](programOptions* d) { return !d->hdrDeflateCheck->isHidden(); }},
        {"HDR EXR", [](programOptions* d) { d->hdrFormatCombo->setCurrentIndex(0); },
         [](programOptions* d) { return d->hdrDeflateCheck->isHidden(); }},
        {"logo fixed scale", [](programOptions* d) { d->logoSizeCombo->setCurrentIndex(2); },
         [](programOptions* d) { return d->logoScaleSpin->isEnabled(); }},
        {"logo auto", [](programOptions* d) { d->logoSizeCombo->setCurrentIndex(1); },
         [](programOptions* d) { return !d->logoScaleSpin->isEnabled(); }},
        {"logo centre", [](programOptions* d) { d->logoLocationCombo->setCurrentIndex(4); },
         [](programOptions* d) { return !d->logoMarginSpin->isEnabled(); }},
        {"scratch user", [](programOptions* d) { d->scratchUserRadio->setChecked(true); },
         [](programOptions* d) { return d->scratchPath->isEnabled() && !d->systemTempLabel->isEnabled(); }},
    };
    // The trace names the row, so a failure says which rule broke.
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        r.set(dialog);
        EXPECT_TRUE(r.holds(dialog));
    }
}

// The stubbed disk reports 1023 MB free of 2048 MB, low enough for Ok to warn; the warning must
// quote that figure as "1023.0 MB".
TEST_F(OptionsTest, ApplyChecksAndStores)
{
    QTemporaryDir dir;
    // The user folder is a fresh empty directory, so the paths built under it below do not exist.
    options->userFolder = dir.path();
    programOptions::setDiskSpaceForTests([](const QString&) { return programOptions::diskSpace_t{1023, 2048}; });
    // A missing scratch folder stops the apply on page 1.
    bool stayed = false;
    whenModal([&](QWidget* modal) {
        auto* d = static_cast<programOptions*>(modal);
        d->scratchUserRadio->setChecked(true);
        // A scratch folder that does not exist makes Ok refuse: the dialog stays open on page 1
        // with the system choice selected again.
        d->scratchPath->lineEdit->setText(dir.path() + "/missing");
        d->okButton->click();
        // stayed only stays true if every refused Ok leaves the dialog visible on the page of the
        // rejected setting.
        stayed = d->isVisible() && d->tabs->currentIndex() == 1 && d->scratchSystemRadio->isChecked();
        // Then the editor: enabled without a file stops on page 4.
        boxes.clear();
        d->editorEnabledCheck->setChecked(true);
        d->editorPath->lineEdit->setText(dir.path() + "/no-editor");
        d->okButton->click();
        // The refusal also unticks the editor, which is why externalEditorEnabled is expected to
        // be false afterwards.
        stayed = stayed && d->isVisible() && d->tabs->currentIndex() == 4 && !d->editorEnabledCheck->isChecked();
        boxes.clear();
        // With the faulty settings undone, this third Ok goes through; the skin and native-dialog
        // choices made here are the values checked after the dialog closes.
        d->skinCombo->setCurrentIndex(1);
        d->nativeDialogsCheck->setChecked(false);
        d->okButton->click();
    });
    EXPECT_TRUE(w->showProgramOptions(-1));
    EXPECT_TRUE(stayed);
    // Low space warned with the figure, the skin change noticed and stored.
    bool lowSpace = false, restart = false;
    // Boxes from the two refusals were cleared, so these come only from the Ok that was accepted.
    for (const shownBox_t& b : boxes) {
        lowSpace = lowSpace || b.text.contains(": 1023.0 MB)");
        restart = restart || b.text.startsWith("User Interface style will be changed");
    }
    EXPECT_TRUE(lowSpace);
    EXPECT_TRUE(restart);
    EXPECT_EQ(options->userInterfaceSkin, 1);
    EXPECT_EQ(options->misc.backgroundColor, 0);
    // 16 is the value of QFileDialog::DontUseNativeDialog, the flag the unticked native-dialogs
    // box leaves behind.
    EXPECT_EQ(options->fileDialogOptions, 16);
    EXPECT_FALSE(options->externalEditorEnabled);
}

// Ok hands the live options on: the views take the anti-aliasing choice and
// every panel lets its dragged controls drive the preview exactly when live
// tone mapping is on.
TEST_F(OptionsTest, AcceptedOptionsReachTheViewsAndPanels)
{
    // Each entry pairs one live step of a control with a spy on the panel's preview request; the
    // spies are made once, so they watch the same panels across every Ok.
    struct panel_t {
        const char* name;
        std::function<void()> drag;       // one live step of a control
        std::unique_ptr<QSignalSpy> change; // the panel's request for a preview
    };
    panel_t panels[] = {
        {"tone curve", [this]() { emit w->toneCurvePanel->curveTool->curvesChangedLive(0); },
         std::make_unique<QSignalSpy>(w->toneCurvePanel, &toneCurveGroup::curvesModified)},
        {"histogram", [this]() { emit w->histogramPanel->histogram->pointsMovedLive(); },
         std::make_unique<QSignalSpy>(w->histogramPanel, &histogramGroup::histogramPointsMoved)},
        {"tone mapping", [this]() { emit w->toneMappingPanel->compression->valueChangedLive(); },
         std::make_unique<QSignalSpy>(w->toneMappingPanel, &tonemappingGroup::paramsChanged)},
        {"saturation", [this]() { emit w->saturationPanel->saturation->valueChangedLive(); },
         std::make_unique<QSignalSpy>(w->saturationPanel, &colorSaturationGroup::paramsChanged)},
        {"colour adjustment", [this]() { emit w->colorAdjustPanel->temperature->valueChangedLive(); },
         std::make_unique<QSignalSpy>(w->colorAdjustPanel, &colorAdjustGroup::paramsChanged)},
        {"vignette", [this]() { emit w->vignettePanel->vigAmount->valueChangedLive(); },
         std::make_unique<QSignalSpy>(w->vignettePanel, &vignetteGroup::paramsChanged)},
        {"LUT", [this]() { emit w->lutPanel->opacitySlider->valueChangedLive(); },
         std::make_unique<QSignalSpy>(w->lutPanel, &lutGroup::paramsChanged)},
    };
    // A render in flight: the panels only pass the request on.
    previewRenderBusy.store(1);
    // The spy is cleared, one live step is sent and its count returned: 1 when the panel passes
    // the step on, 0 when it does not.
    auto liveSteps = [&](panel_t& p) {
        p.change->clear();
        p.drag();
        return p.change->count();
    };
    // The HDR dialog is made here so that its manual alignment views exist and their anti-aliasing
    // can be checked too.
    w->generateHDRdialog = new generateHDR(w, w->project, w);
    // Ending false after true shows that Ok removes the wiring a previous Ok made, and not only
    // that it makes none.
    for (bool on : {false, true, false}) {
        SCOPED_TRACE(on);
        whenModal([on](QWidget* modal) {
            auto* d = static_cast<programOptions*>(modal);
            d->liveAntiAliasingCheck->setChecked(on);
            d->liveToneMappingCheck->setChecked(on);
            d->okButton->click();
        });
        // Page 3 is "Performance", where both live boxes are.
        ASSERT_TRUE(w->showProgramOptions(3));
        EXPECT_EQ(w->workspace->canvas->liveAntiAliasing, on);
        EXPECT_EQ(w->generateHDRdialog->manualAlignmentDialog->baseView->area->liveAntiAliasing, on);
        EXPECT_EQ(w->generateHDRdialog->manualAlignmentDialog->previewView->area->liveAntiAliasing, on);
        for (panel_t& p : panels)
            EXPECT_EQ(liveSteps(p), on ? 1 : 0) << p.name;
    }
    // Cancel re-wires nothing: the panels stay as the last Ok left them.
    options->performanceLiveToneMapping = true;
    whenModal([](QWidget* modal) { static_cast<programOptions*>(modal)->cancelButton->click(); });
    EXPECT_FALSE(w->showProgramOptions(-1));
    for (panel_t& p : panels)
        EXPECT_EQ(liveSteps(p), 0) << p.name;
    previewRenderBusy.store(0);
}

// 1536 MB shows as 1.5 GB (1536 / 1024) and 1048576 MB as 1024.0 GB, 700 and 900 MB stay in MB,
// and zero free space gives "?".
TEST_F(OptionsTest, FreeSpaceLine)
{
    struct row_t {
        double freeMB, totalMB;
        const char* text;
    } rows[] = {{1536, 1048576, "Free space: 1.5 GB / 1024.0 GB"}, {700, 900, "Free space: 700 MB / 900 MB"},
                {0, 900, "Free space: ?"}};
    for (const row_t& r : rows) {
        programOptions::setDiskSpaceForTests([r](const QString&) { return programOptions::diskSpace_t{r.freeMB, r.totalMB}; });
        dialog->scratchSystemRadio->setChecked(true);
        dialog->updateFreeSpace();
        EXPECT_EQ(dialog->freeSpaceLabel->text(), r.text);
    }
    dialog->scratchUserRadio->setChecked(true);
    dialog->scratchPath->lineEdit->setText("/no/such/folder");
    dialog->updateFreeSpace();
    EXPECT_EQ(dialog->freeSpaceLabel->text(), "Free space: ?");
}

// "System TEMP directory" stands for the program's own scratch folder,
// never the shared system one: the label names it, and the free-space
// line, "Show", an empty "Scratchpad/Path" in the path edit and Ok's
// low-space check all take that folder. With a folder of the user's in
// use, the label names the one a return to the standard would use.
TEST_F(OptionsTest, ScratchPageNamesTheScratchFolderInUse)
{
    // The standard folder must exist and differ from the system temp folder, or the checks below
    // could not tell the two apart.
    const QString standard = defaultScratchFolder();
    ASSERT_FALSE(standard.isEmpty());
    ASSERT_NE(standard, QDir::tempPath());
    // The settings check chose it at start.
    ASSERT_EQ(options->scratchpad.pathCurrent, standard);
    QTemporaryDir own;
    QStringList measured;
    // Every measured folder is recorded; only the standard folder reports 1000 of 1536 MB, so the
    // line "1000 MB / 1.5 GB" proves that folder was the one measured.
    programOptions::setDiskSpaceForTests([&](const QString& folder) {
        measured << folder;
        return folder == standard ? programOptions::diskSpace_t{1000, 1536} : programOptions::diskSpace_t{0, 0};
    });
    QList<QUrl> opened;
    setExternalUrlOpenerForTests([&](const QUrl& u) {
        opened.append(u);
        return true;
    });
    const struct {
        const char* name;
        bool standardInUse;
    } rows[] = {{"standard folder in use", true}, {"own folder in use", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The standard flag, the stored path (empty for the standard folder) and the current path
        // are set together, as a start would leave them.
        options->scratchpad.standard = row.standardInUse;
        options->scratchpad.path = row.standardInUse ? QString() : own.path();
        options->scratchpad.pathCurrent = row.standardInUse ? standard : own.path();
        boxes.clear();
        measured.clear();
        opened.clear();
        QString label, freeLine, edit;
        whenModal([&](QWidget* modal) {
            auto* d = static_cast<programOptions*>(modal);
            // The system choice is selected in both rows, so the label, free-space line, Show and
            // Ok all refer to it even while the user's own folder is in use.
            d->scratchSystemRadio->setChecked(true);
            label = d->systemTempLabel->text();
            freeLine = d->freeSpaceLabel->text();
            edit = d->scratchPath->lineEdit->text();
            d->showSystemTempSlot();
            d->okButton->click();
        });
        EXPECT_TRUE(w->showProgramOptions(1));
        EXPECT_EQ(label, standard);
        EXPECT_EQ(freeLine, "Free space: 1000 MB / 1.5 GB");
        EXPECT_EQ(edit, row.standardInUse ? standard : own.path());
        // Show opened exactly one URL in both rows, the standard folder.
        EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(standard)});
        ASSERT_FALSE(boxes.empty());
        // 1000 MB is low enough for Ok to warn, and the warning names the standard folder.
        EXPECT_EQ(boxes[0].text, "There is little free disk space for temporary data ('" + standard
                                     + "': 1000.0 MB). Please consider selecting a different location.");
        EXPECT_FALSE(measured.contains(QDir::tempPath()));
    }
    setExternalUrlOpenerForTests({});
}

// A standard scratch folder that cannot be made (a file stands where its
// cache folder would be; the start then works in the user folder): the page
// names the folder and the reason on a line of its own, "Show" has nothing to
// open, and Ok measures no space of a folder without a name.
TEST_F(OptionsTest, ScratchPageNamesAStandardFolderThatCannotBeMade)
{
    // The parent of the cache location is replaced by a plain file, so making cache/scratch fails
    // with ENOTDIR; restore_t's destructor removes the file and moves any original back, even when
    // an assertion ends the test early.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString blocked = QFileInfo(cache).absolutePath();
    struct restore_t {
        QString blocked, aside;
        ~restore_t()
        {
            QFile::remove(blocked);
            if (QFileInfo::exists(aside))
                QDir().rename(aside, blocked);
        }
    } restore{blocked, blocked + ".aside"};
    // An existing parent is moved aside first; the test stops if it can be neither absent nor
    // moved.
    ASSERT_TRUE(!QFileInfo::exists(blocked) || QDir().rename(blocked, restore.aside));
    ASSERT_TRUE(testutil::writeFile(blocked, "x"));
    const QString scratch = cache + "/scratch";
    const QString reason = QString::fromLocal8Bit(strerror(ENOTDIR));
    QString tried, why;
    // The folder comes back empty while the path it tried and the failure text are returned
    // through the two pointers.
    ASSERT_TRUE(defaultScratchFolder(&tried, &why).isEmpty());
    EXPECT_EQ(tried, scratch);
    EXPECT_EQ(why, reason);

    QTemporaryDir own;
    options->scratchpad.standard = false;
    // The user's own folder is in use, so the start still had somewhere to work.
    options->scratchpad.path = options->scratchpad.pathCurrent = own.path();
    QStringList measured;
    programOptions::setDiskSpaceForTests([&](const QString& folder) {
        measured << folder;
        // The stub answers for any folder, so a "?" line can only mean the nameless standard
        // folder was never measured.
        return programOptions::diskSpace_t{1000, 1536};
    });
    QList<QUrl> opened;
    setExternalUrlOpenerForTests([&](const QUrl& u) {
        opened.append(u);
        return true;
    });
    QString label, freeLine;
    bool showEnabled = true;
    whenModal([&](QWidget* modal) {
        auto* d = static_cast<programOptions*>(modal);
        d->scratchSystemRadio->setChecked(true);
        label = d->systemTempLabel->text();
        showEnabled = d->showSystemTempButton->isEnabled();
        freeLine = d->freeSpaceLabel->text();
        d->showSystemTempSlot();
        d->okButton->click();
    });
    EXPECT_TRUE(w->showProgramOptions(1));
    setExternalUrlOpenerForTests({});
    // The label holds the native form of the tried path, a newline, then the strerror text.
    EXPECT_EQ(label, QDir::toNativeSeparators(scratch) + "\n" + reason);
    EXPECT_FALSE(showEnabled);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(freeLine, "Free space: ?");
    EXPECT_FALSE(measured.contains(QString()));
    // Only the notice of the change waiting for a restart.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The temporary directory change will be applied after the program is restarted. "
                             "Please close the application and run it again.");
}

// A whole number typed as "1.5" and Ok clicked with the mouse: the press
// takes the focus first (the field refuses the text), then Ok clicks. The
// dialog stays with the text marked in the field; nothing is stored or
// written.
TEST_F(OptionsTest, OkClickedAfterARefusedNumberStoresNothing)
{
    // The settings are written and the file's bytes kept, to be compared byte for byte at the end.
    options->misc.allowedSizeDifference = 4;
    options->performanceCoreCount = 2;
    options->writeSettings();
    const QByteArray written = testutil::readFile(settingsFilePath());
    // Space is ample, so no low-space box could appear even if Ok were accepted.
    programOptions::setDiskSpaceForTests([](const QString&) { return programOptions::diskSpace_t{1e6, 2e6}; });
    bool stayed = false, focused = false;
    QString text, marked;
    whenModal([&](QWidget* modal) {
        auto* d = static_cast<programOptions*>(modal);
        // The dialog must be the active window for the mouse press on Ok to move the focus; a
        // failing ASSERT here returns only from the callback.
        QApplication::setActiveWindow(d);
        ASSERT_TRUE(waitFor([d]() { return d->isActiveWindow(); }));
        // A different core count is chosen, so any store would show in performanceCoreCount.
        d->coreCountCombo->setCurrentIndex(0);
        QSpinBox* field = d->sizeDifferenceSpin;
        field->setFocus();
        field->selectAll();
        // With the field's text all selected, typing replaces it with "1.5", which a whole-number
        // field refuses.
        QTest::keyClicks(field, "1.5");
        QTest::mouseClick(d->okButton, Qt::LeftButton);
        stayed = d->isVisible();
        focused = field->hasFocus();
        text = field->text();
        marked = field->findChild<QLineEdit*>()->selectedText();
        d->cancelButton->click();
    });
    // Page 8 is "Miscellaneous"; the Cancel inside the callback makes the call return false.
    EXPECT_FALSE(w->showProgramOptions(8));
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(focused);
    // The field keeps its "%" after the typed text, while the marked part is only the typed "1.5".
    EXPECT_EQ(text, "1.5%");
    EXPECT_EQ(marked, "1.5");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(options->misc.allowedSizeDifference, 4);
    EXPECT_EQ(options->performanceCoreCount, 2);
    EXPECT_EQ(testutil::readFile(settingsFilePath()), written);
}

TEST_F(OptionsTest, ResetClosesTheWindowWithoutWriting)
{
    // The confirmation is answered Yes, so the reset goes ahead.
    answers[QString()] = styledMessageBox::Yes;
    QFile::remove(settingsFilePath());
    whenModal([](QWidget* modal) { static_cast<programOptions*>(modal)->resetButton->click(); });
    // The window is shown first, so its not being visible afterwards proves the reset closed it.
    w->show();
    // The dialog itself writes nothing; the close then resets.
    EXPECT_FALSE(w->showProgramOptions(-1));
    EXPECT_TRUE(options->resetScheduled);
    EXPECT_FALSE(w->isVisible());
    EXPECT_GE(logIndex("RESET ALL SETTINGS...\n"), 0);
}

// The available area is fixed at 1600 x 1000, so maximised and restored sizes are known numbers.
TEST_F(MainWindowTest, FrameMaximiseRestoreAndDrag)
{
    const QRect area(0, 0, 1600, 1000);
    mainWindow::setAvailableAreaForTests([area]() { return area; });
    mainWindow* w = makeWindow();
    w->setGeometry(100, 100, 1000, 700);
    w->show();
    w->toggleSize();
    EXPECT_TRUE(w->maximized);
    EXPECT_EQ(w->geometry(), area);
    // A normal geometry equal to the area restores at 70 %.
    w->normalGeometry = area;
    w->toggleSize();
    EXPECT_FALSE(w->maximized);
    // 70 % of 1600 x 1000 gives 1120 x 700.
    EXPECT_EQ(w->geometry(), QRect(5, 5, 1120, 700));
    // The hit area: left of the minimise button, y up to 21.
    ASSERT_GT(w->minimizeButton->x(), 100);
    auto press = [w](QPoint p) {
        QMouseEvent e(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    };
    auto moveTo = [w](QPoint global) {
        QMouseEvent e(QEvent::MouseMove, w->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    };
    // y 22 is just below the hit area, so the press starts no drag.
    press(QPoint(50, 22));
    EXPECT_FALSE(w->dragging);
    w->toggleSize(); // maximised again
    press(QPoint(50, 21));
    EXPECT_TRUE(w->dragging);
    const QPoint start = w->dragStartCursor;
    // A 2-pixel move keeps the window maximised; the larger move restores it to the 1120 x 700
    // size while dragging.
    moveTo(start + QPoint(2, 0));
    EXPECT_TRUE(w->maximized);
    moveTo(start + QPoint(40, 30));
    EXPECT_FALSE(w->maximized);
    EXPECT_EQ(w->geometry().size(), QSize(1120, 700));
    // No release is sent, so the drag is ended by hand.
    w->dragging = false;
    // A resize by the user shows the maximise icon again.
    w->toggleSize();
    w->resize(900, 600);
    EXPECT_FALSE(w->maximized);
    // The area stub is cleared, so later tests see the real screens.
    mainWindow::setAvailableAreaForTests({});
}

TEST_F(MainWindowTest, LayoutResetAndHide)
{
    mainWindow::setAvailableAreaForTests([]() { return QRect(0, 0, 1600, 1000); });
    mainWindow* w = makeWindow();
    w->show();
    w->leftTabDock->closedByUser = true;
    w->rightTabDock->setFloating(true);
    // The reset reopens the dock closed by the user, docks the floating one, maximises the window
    // and writes a non-maximised geometry for each of the five dialog groups.
    w->resetWindowLayout();
    EXPECT_FALSE(w->leftTabDock->closedByUser);
    EXPECT_FALSE(w->rightTabDock->isFloating());
    EXPECT_TRUE(w->maximized);
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    for (const char* g : {"GenerateHDR/LensCorrection/", "GenerateHDR/GhostRemoval/", "Alignment/", "LoadRAW/", "Batch/"}) {
        EXPECT_TRUE(s.contains(QString(g) + "WindowGeometry")) << g;
        EXPECT_EQ(s.value(QString(g) + "WindowMaximized").toBool(), false);
    }
    mainWindow::setAvailableAreaForTests({});
    EXPECT_GE(logIndex("OSX_enableWindowMaximize\n"), 0);
    // Both log lines must be present, with the "done" line after the start line.
    EXPECT_GT(logIndex("OSX_enableWindowMaximize done\n"), logIndex("OSX_enableWindowMaximize\n"));
    // The first window is destroyed before the hidden one is made; with the hide parameter set,
    // showing the new window leaves it minimised.
    window.reset();
    commandLineParams.hide = true;
    mainWindow* hidden = makeWindow();
    hidden->show();
    EXPECT_TRUE(hidden->windowState() & Qt::WindowMinimized);
}
