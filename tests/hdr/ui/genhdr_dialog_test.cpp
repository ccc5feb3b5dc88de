// The generate-HDR dialog: opening, control sources, enable rules, automatic
// start, the stage chain, saving checks, failures, Break and the hand-offs.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <atomic>

#include "align/ui/manualalignment.h"
#include "common/dialog_keys.h"
#include "hdr/ui/deghostdialog.h"
#include "hdr/ui/genhdr_denoise.h"
#include "hdr/ui/genhdr_fixture.h"
#include "hdr/ui/genhdr_options.h"
#include "lens/ui/lenscorrectiondialog.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"

namespace {
// The empty subclass only gives these tests their own suite name over GenHdrFixture.
class GenHdrDialogTest : public GenHdrFixture {};

// Each recorded stage becomes its state number, with "L" appended when it ran for LDR. An LDR run
// of states 0 and 3 gives {"0L", "3L"}.
QStringList statesOf(const std::vector<recordedStage_t>& s)
{
    QStringList out;
    for (const auto& r : s)
        out << QString::number(r.state) + (r.ldr ? "L" : "");
    return out;
}
} // namespace

TEST_F(GenHdrDialogTest, OpeningLayoutKeyAndStoredMode)
{
    // A lens mode is stored under the camera key before the dialog opens, so the combo index
    // checked below is read from the settings file.
    QSettings(settingsFilePath(), QSettings::IniFormat)
        .setValue("GenerateHDR/Specific/JPEG|A-B|C-D/AutoLensCorrectionMode", 9);
    addPhotos(3, 64, 48, false);
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    // The camera "A/B" and lens "C/D" appear in the key with "-" in place of "/", giving
    // "JPEG|A-B|C-D", while the names kept in cameraAndLensInfo keep the slash.
    EXPECT_EQ(d->cameraKey, "JPEG|A-B|C-D");
    // The names themselves stay as reported.
    EXPECT_EQ(d->cameraAndLensInfo.camera, "A/B");
    EXPECT_EQ(d->cameraAndLensInfo.lens, "C/D");
    EXPECT_TRUE(d->cameraAndLensInfo.found);
    EXPECT_EQ(d->cameraAndLensInfo.focal, std::vector<double>({50.0, 50.0, 50.0}));
    EXPECT_EQ(d->lensModeCombo->currentIndex(), 4);
    EXPECT_FALSE(d->generateButton->isHidden());
    EXPECT_TRUE(d->ldrButton->isHidden());
    EXPECT_FALSE(d->alignGroup->isHidden());
    EXPECT_TRUE(d->denoiseGroup->isHidden());
    // Opening alone starts no stage here.
    EXPECT_TRUE(stages.empty());
    // The dialog is hidden so the next openAndSettle shows it again with the changed set of photos
    // in use.
    d->hide();

    // One photo in use: LDR controls.
    project->photos[1].inUse = false;
    project->photos[2].inUse = false;
    ASSERT_TRUE(openAndSettle(d));
    EXPECT_TRUE(d->generateButton->isHidden());
    EXPECT_FALSE(d->ldrButton->isHidden());
    EXPECT_TRUE(d->alignGroup->isHidden());
    EXPECT_TRUE(d->optionsGroup->isHidden());
    EXPECT_FALSE(d->denoiseGroup->isHidden());
}

TEST_F(GenHdrDialogTest, PanoramaQuestionOnlyForExactTwoToOne)
{
    struct row_t {
        int w, h;
        bool detect, batchRun;
        int answer;
        bool asked;
        QString key;
    };
    // Only the exact 2:1 size 96x48 with detection on asks the question; 97x48, or detection off,
    // does not. A Yes appends "|Panorama" to the key, checks the panorama box and unchecks
    // automatic alignment and lens crop.
    const row_t rows[] = {
        {96, 48, true, false, styledMessageBox::Yes, true, "JPEG|A-B|C-D|Panorama"},
        {96, 48, true, false, styledMessageBox::No, true, "JPEG|A-B|C-D"},
        {97, 48, true, false, styledMessageBox::Yes, false, "JPEG|A-B|C-D"},
        {96, 48, false, false, styledMessageBox::Yes, false, "JPEG|A-B|C-D"},
    };
    for (const row_t& r : rows) {
        project->photos.clear();
        addPhotos(2, r.w, r.h, false);
        options->misc.detectPanorama = r.detect;
        options->generateHDRAutoAlign = true;
        // The reply to the question is registered under an empty identifier; boxes is cleared so
        // each row counts only its own question.
        answers[QString()] = r.answer;
        boxes.clear();
        generateHDR* d = makeDialog();
        ASSERT_TRUE(openAndSettle(d));
        EXPECT_EQ(!boxes.empty(), r.asked) << r.w;
        EXPECT_EQ(d->cameraKey, r.key);
        const bool pano = r.asked && r.answer == styledMessageBox::Yes;
        EXPECT_EQ(d->panoramaBox->isChecked(), pano);
        EXPECT_EQ(d->alignAutoBox->isChecked(), !pano);
        EXPECT_EQ(d->lensCropBox->isChecked(), !pano);
        delete d;
        // The window's pointer is cleared after the delete, so it holds no dangling dialog when
        // the next row builds a new one.
        window->generateHDRdialog = nullptr;
    }
}

// "--auto" > batch task > loaded project > settings; command-line values count once.
TEST_F(GenHdrDialogTest, ControlSources)
{
    addPhotos(2, 64, 48, false);
    // All four stages succeed, so the batch run below can go to the end.
    stageResult[0] = stageResult[1] = stageResult[2] = stageResult[3] = true;
    // The settings differ from the batch task below on purpose, align off and defringe on, so the
    // test can tell which source filled each control.
    options->generateHDRAutoAlign = false;
    options->generateHDRDefringe = true;

    // Settings.
    {
        generateHDR* d = makeDialog();
        ASSERT_TRUE(openAndSettle(d));
        EXPECT_FALSE(d->alignAutoBox->isChecked());
        EXPECT_TRUE(d->defringeBox->isChecked());
        delete d;
        window->generateHDRdialog = nullptr;
    }
    // Batch task (it also starts the run).
    batchTaskItemSettings_t task;
    task.autoAlign = true;
    task.autoCrop = false;
    task.autoLensCorrection = true;
    task.autoLensCorrectionMode = 3;
    task.hdrMethod = 2;
    task.selectivityHighReject = 2;
    task.denoise = true;
    task.denoiseStrength = 7;
    project->batchActive = true;
    // With a batch task active, opening the dialog applies the task's values and then starts the
    // run, which ends accepted.
    project->batchTask = &task;
    {
        generateHDR* d = makeDialog();
        ASSERT_TRUE(openAndSettle(d));
        EXPECT_TRUE(d->alignAutoBox->isChecked());
        EXPECT_FALSE(d->alignCropBox->isChecked());
        EXPECT_FALSE(d->lensCropBox->isChecked());
        EXPECT_EQ(d->lensModeCombo->currentData().toInt(), 3);
        // Defringe is now off although the settings had it on, so the task's value replaced the
        // setting.
        EXPECT_FALSE(d->defringeBox->isChecked());
        EXPECT_EQ(d->optionsGroup->methodCombo->currentIndex(), 2);
        EXPECT_EQ(d->optionsGroup->selectivity->rejectBrightest->value(), 2);
        EXPECT_EQ(d->optionsGroup->denoise->strength->value(), 7.0);
        // The task's denoise strength of 7 reaches both the options group's filter and the
        // dialog's own denoise group.
        EXPECT_EQ(d->denoiseGroup->strength->value(), 7.0);
        EXPECT_EQ(d->result(), QDialog::Accepted);
        EXPECT_TRUE(batchLogHas(1, "Auto alignment..."));
        EXPECT_TRUE(batchLogHas(1, "HDR generation..."));
        delete d;
        window->generateHDRdialog = nullptr;
    }
    // "--auto" wins over the batch task, once per program run.
    commandLineParams.autoProcess = true;
    commandLineParams.autoAlign = false;
    commandLineParams.stack = true;
    commandLineParams.noiseFilter = true;
    commandLineParams.noiseFilterStrength = 9;
    // Unattended mode keeps message boxes from waiting for an answer.
    styledMessageBox::setUnattended(true);
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    EXPECT_TRUE(commandLineParams.optionsApplied);
    EXPECT_FALSE(d->alignAutoBox->isChecked());
    EXPECT_EQ(d->optionsGroup->methodCombo->currentIndex(), 2);
    EXPECT_EQ(d->denoiseGroup->strength->value(), 9.0);
    EXPECT_FALSE(d->optionsGroup->saveHdrBox->isChecked());
    d->hide();
    d->alignAutoBox->setChecked(true);
    ASSERT_TRUE(openAndSettle(d));
    EXPECT_TRUE(d->alignAutoBox->isChecked());
}

TEST_F(GenHdrDialogTest, EnableRulesTable)
{
    addPhotos(2, 32, 24, true);
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    struct row_t {
        bool aligned, cropped, defringed;
        int lensKind;
        bool slot1, slot2;
        bool alignUndo, alignAuto, lensUndo, lensManual;
    };
    // Each row sets the project's state and then gives the expected enable states. For example,
    // lens kind 3 with slot 1 present enables lens undo and disables manual lens, auto lens, mode
    // and defringe. Aligned with slot 2 present enables align undo and disables automatic
    // alignment. A cropped project disables both undos and manual lens.
    const row_t rows[] = {
        {false, false, false, 0, false, false, false, true, false, true},
        {false, false, false, 3, true, false, false, true, true, false},
        {true, false, false, 3, true, true, true, false, false, false},
        {false, true, false, 0, false, false, false, true, false, false},
        {false, false, true, 0, true, false, false, true, true, false},
    };
    for (const row_t& r : rows) {
        project->aligned = r.aligned;
        project->imageCropped = r.cropped;
        project->defringeApplied = r.defringed;
        project->lensCorrectionKind = r.lensKind;
        // Slots 1 and 2 of photo 0 are written or closed so they match the row, whatever the
        // previous row left behind.
        if (r.slot1 && project->photos[0].tempFiles[1] == nullptr)
            writeSlot(0, 1, 5);
        if (!r.slot1 && project->photos[0].tempFiles[1] != nullptr)
            project->closeTempFile(&project->photos[0], 1);
        if (r.slot2 && project->photos[0].tempFiles[2] == nullptr)
            writeSlot(0, 2, 5);
        if (!r.slot2 && project->photos[0].tempFiles[2] != nullptr)
            project->closeTempFile(&project->photos[0], 2);
        // Signals are blocked so checking the box does not run its handler; only the enable logic
        // is under test.
        d->lensAutoBox->blockSignals(true);
        d->lensAutoBox->setChecked(true);
        d->lensAutoBox->blockSignals(false);
        d->setControlsEnabled(true);
        EXPECT_EQ(d->alignUndoButton->isEnabled(), r.alignUndo);
        EXPECT_EQ(d->alignAutoBox->isEnabled(), r.alignAuto);
        EXPECT_EQ(d->lensUndoButton->isEnabled(), r.lensUndo);
        EXPECT_EQ(d->lensManualButton->isEnabled(), r.lensManual);
        EXPECT_EQ(d->lensAutoBox->isEnabled(), r.lensManual);
        EXPECT_EQ(d->lensModeCombo->isEnabled(), r.lensManual);
        EXPECT_EQ(d->defringeBox->isEnabled(), r.lensManual);
        // The crop button is enabled when either the manual lens controls or automatic alignment
        // are.
        EXPECT_EQ(d->cropButton->isEnabled(), r.lensManual || r.alignAuto);
        // With false, every control checked here is disabled, whatever the row says.
        d->setControlsEnabled(false);
        EXPECT_FALSE(d->defringeBox->isEnabled());
        EXPECT_FALSE(d->cropButton->isEnabled());
        EXPECT_FALSE(d->generateButton->isEnabled());
        // The undo buttons follow the project, not the enable argument (their group is off).
        EXPECT_EQ(!d->alignUndoButton->testAttribute(Qt::WA_ForceDisabled), r.alignUndo);
    }
}

TEST_F(GenHdrDialogTest, AutomaticStartRules)
{
    struct row_t {
        int photos;
        bool loading;
        int autoToTM;
        bool plugin, pluginOnly;
        QString expected; // first stage started, "" none
    };
    // Fields are: photos, openedAfterLoading, newProjectAutoToTM, plugin, plugin-only setting, and
    // the first stage expected. Several photos start only with mode 2 after loading, and one photo
    // starts the LDR stage with mode 1. The plugin-only setting blocks the start unless running as
    // a plugin.
    const row_t rows[] = {
        {2, true, 2, false, false, "2"},  {2, false, 2, false, false, ""}, {2, true, 1, false, false, ""},
        {1, true, 1, false, false, "3L"}, {2, true, 2, false, true, ""},  {2, true, 2, true, true, "2"},
        {2, true, 0, false, false, ""},
    };
    for (const row_t& r : rows) {
        project->photos.clear();
        addPhotos(r.photos, 32, 24, false);
        options->newProjectAutoToTM = r.autoToTM;
        options->newProjectAutoToTMplugin = r.pluginOnly;
        // With alignment off the chain for several photos begins at state 2, which is what the "2"
        // rows expect.
        options->generateHDRAutoAlign = false;
        commandLineParams.plugin = r.plugin;
        // Marking the command-line options as applied keeps them from taking part.
        commandLineParams.optionsApplied = true;
        stages.clear();
        generateHDR* d = makeDialog();
        d->openedAfterLoading = r.loading;
        ASSERT_TRUE(openAndSettle(d));
        const QStringList s = statesOf(stages);
        EXPECT_EQ(s.isEmpty() ? QString() : s.first(), r.expected) << r.photos << r.loading << r.autoToTM;
        // The flag is cleared on every opening, started or not, so a later opening does not start
        // again.
        EXPECT_FALSE(d->openedAfterLoading);
        delete d;
        window->generateHDRdialog = nullptr;
    }
}

// Stage skipping, the worker's arguments and the progress maxima.
TEST_F(GenHdrDialogTest, ChainArgumentsAndMaxima)
{
    addPhotos(3, 64, 48, false);
    options->generateHDRDefringeStrongerOnBorders = false;
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    // The flag is set after opening; the run is expected to reset it to false.
    options->generateHDRDontNormalize = true;
    d->lensAutoBox->blockSignals(true);
    d->lensAutoBox->setChecked(true);
    d->lensAutoBox->blockSignals(false);
    d->lensModeCombo->setCurrentIndex(2);
    d->lensCropBox->setChecked(false);
    d->alignAutoBox->setChecked(true);
    d->alignCropBox->setChecked(true);
    d->optionsGroup->methodCombo->setCurrentIndex(0);
    d->optionsGroup->selectivity->selectivityCombo->setCurrentIndex(1);
    d->optionsGroup->selectivity->rejectBrightest->setValue(2);
    d->optionsGroup->selectivity->rejectDarkest->setValue(1);
    d->optionsGroup->denoise->setChecked(true);
    d->optionsGroup->denoise->strength->setValue(6);
    d->optionsGroup->denoise->softness->setValue(3);
    d->optionsGroup->denoise->colors->setValue(4);
    d->optionsGroup->deghostBox->setChecked(true);
    d->optionsGroup->deghostBox->dialog->smoothnessSlider->setValue(7);
    d->optionsGroup->deghostBox->dialog->repairCheck->setChecked(true);
    manualDeghost::setExecHookForTests([](manualDeghost&) { return int(QDialog::Accepted); });
    d->generateButton->click();
    ASSERT_TRUE(settled(d));
    manualDeghost::setExecHookForTests({});
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(statesOf(stages), QStringList({"0", "1", "2", "3"}));
    EXPECT_FALSE(options->generateHDRDontNormalize);
    // Every stage receives the same dialog, no parent, kind 3 and the filter, selectivity and
    // ghost values chosen above.
    for (const recordedStage_t& r : stages) {
        EXPECT_EQ(r.dialog, d);
        EXPECT_EQ(r.parent, nullptr);
        EXPECT_EQ(r.kind, 3);
        EXPECT_FALSE(r.stronger);
        EXPECT_EQ(r.evShift, 0.0);
        EXPECT_FALSE(r.loadedHdr);
        EXPECT_FALSE(r.previewMode);
        EXPECT_TRUE(r.denoise);
        EXPECT_EQ(r.denoiseStrength, 6);
        EXPECT_EQ(r.denoiseSoftness, 3);
        EXPECT_EQ(r.denoiseColors, 4);
        EXPECT_EQ(r.selectivity, 1);
        EXPECT_TRUE(r.ghostRemoval);
        EXPECT_EQ(r.antiGhostingMode, 1);
        EXPECT_TRUE(r.ghostRepair);
        EXPECT_EQ(r.ghostSmoothness, 7.0);
        EXPECT_EQ(r.rejectBrightest, 2);
        EXPECT_EQ(r.rejectDarkest, 1);
    }
    EXPECT_EQ(stages[0].camera, "A/B");
    EXPECT_FALSE(stages[0].autoCropLens);
    EXPECT_TRUE(stages[1].autoCropAlign);
    // Stage 0's maximum is computed from 3 photos of 64x48; stage 3 uses the merge formula with
    // the same size.
    EXPECT_EQ(stages[0].progressMax, hdrProgressMax(3, 64, 48, false, true, false, true));
    EXPECT_EQ(stages[3].progressMax, mergeProgressMax(3, 64, 48, false, true, true, false));
    // The deghost helper was shown and then cleaned up with false, in that order.
    EXPECT_EQ(deghostCalls,
              QStringList({"exec", "cleanup(false)"}));
    // The window re-sorted its photos and invalidated the response curve.
    EXPECT_TRUE(logHas("Invalidating response curve...\n"));
    EXPECT_FALSE(project->curvesSettled);

    // Lens-corrected and aligned photos skip stages 0 and 1; maximum shown as 1.
    stages.clear();
    project->lensCorrectionKind = 3;
    project->aligned = true;
    d->optionsGroup->deghostBox->setChecked(false);
    // Accepting the first run hid the dialog, so it is shown again before the next click.
    d->show();
    ASSERT_TRUE(settled(d));
    d->generateButton->click();
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(statesOf(stages), QStringList({"2", "3"}));
    EXPECT_EQ(stages[0].progressMax, 1u);

    // LDR: 0 -> 3 with the LDR column.
    project->lensCorrectionKind = 0;
    project->aligned = false;
    stages.clear();
    d->show();
    ASSERT_TRUE(settled(d));
    d->defringeBox->setChecked(true);
    d->denoiseGroup->setChecked(true);
    d->denoiseGroup->strength->setValue(5);
    // The LDR slot is called directly. It runs state 0 and state 3 in LDR form and skips states 1
    // and 2.
    d->enhanceLDRslot();
    ASSERT_TRUE(settled(d));
    ASSERT_EQ(statesOf(stages), QStringList({"0L", "3L"}));
    const recordedStage_t& l = stages[1];
    // The LDR stage gets fixed values (gamma 2.2, method 0, selectivity 2, no ghost removal, no
    // HDR saving, no transform), not the options group's choices from the first run. Only the
    // denoise strength of 5 comes from the dialog.
    EXPECT_EQ(l.gamma, 2.2);
    EXPECT_EQ(l.method, 0);
    EXPECT_EQ(l.selectivity, 2);
    EXPECT_EQ(l.smartMergeStrength, 0);
    EXPECT_FALSE(l.ghostRemoval);
    EXPECT_EQ(l.ghostSmoothness, 4.0);
    EXPECT_FALSE(l.saveHdr);
    EXPECT_EQ(l.transform, nullptr);
    EXPECT_EQ(l.rejectBrightest, 0);
    EXPECT_EQ(l.denoiseStrength, 5);
    EXPECT_EQ(stages[0].progressMax, ldrProgressMax(64, 48, true));
}

TEST_F(GenHdrDialogTest, BreakDuringAlignmentStopsTheChain)
{
    addPhotos(3, 64, 48, false);
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    d->alignAutoBox->setChecked(true);
    std::atomic<bool> release{false};
    // The hook holds stage 1 in a wait loop until release is set, so Break and reject are tried
    // while the stage still runs. The flag is atomic because the loop and the test touch it from
    // different threads.
    beforeFinish = [&release](int state) {
        while (state == 1 && !release.load())
            QThread::msleep(2);
    };
    d->generateButton->click();
    ASSERT_TRUE(waitFor([this]() { return !stages.empty() && stages.back().state == 1; }));
    ASSERT_FALSE(d->breakButton->isHidden());
    // Break disables itself at once; it is enabled again only after the stage has ended.
    d->breakButton->click();
    EXPECT_FALSE(d->breakButton->isEnabled());
    // The dialog refuses to close while the stage runs.
    d->reject();
    EXPECT_TRUE(d->isVisible());
    release = true;
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(statesOf(stages), QStringList({"1"}));
    // After the stage ends the abort flag is back at 0, the controls are usable again, the dialog
    // stays open, and no HDR exists: the chain stopped after state 1.
    EXPECT_EQ(hdrGenerationAbort.load(), 0);
    EXPECT_TRUE(d->breakButton->isEnabled());
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->generateButton->isEnabled());
    EXPECT_FALSE(project->hdrPresent);
}

TEST_F(GenHdrDialogTest, StageFailuresAndTheirBoxes)
{
    addPhotos(3, 64, 48, false);
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    d->lensAutoBox->blockSignals(true);
    d->lensAutoBox->setChecked(true);
    d->lensAutoBox->blockSignals(false);
    d->alignAutoBox->setChecked(true);

    // Lens failure with Cancel: abort path, nothing else runs.
    stageResult[0] = false;
    stageMessage[0] = "no lens";
    // The reply Cancel is given to the box this test expects once after the lens stage fails.
    answers["{904A2263-4CBC-44D6-8027-791EB17E3086}"] = styledMessageBox::Cancel;
    d->generateButton->click();
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(statesOf(stages), QStringList({"0"}));
    EXPECT_EQ(boxCount("{904A2263-4CBC-44D6-8027-791EB17E3086}"), 1);
    EXPECT_TRUE(d->isVisible());
    // The run counts as failed although the dialog stays open for another try.
    EXPECT_TRUE(d->runFailed());

    // Lens failure with Ok and an alignment failure: the chain goes on and ends accepted.
    stages.clear();
    answers["{904A2263-4CBC-44D6-8027-791EB17E3086}"] = styledMessageBox::Ok;
    // Stage 0 still fails and is answered Ok, and stage 1 now fails too. The chain still reaches
    // state 3 and ends accepted, yet runFailed stays true.
    stageResult[1] = false;
    d->generateButton->click();
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(statesOf(stages), QStringList({"0", "1", "2", "3"}));
    EXPECT_EQ(boxCount("{47557307-E9DD-4D7D-96F4-77EDE06C93D2}"), 1);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(d->runFailed());

    // A prepare failure with a message: error box and the dialog stays open.
    stages.clear();
    stageResult[0] = stageResult[1] = true;
    stageResult[2] = false;
    stageMessage[2] = "bad<br>curve";
    // The accepted run hid the dialog, so it is shown again before the next try.
    d->show();
    ASSERT_TRUE(settled(d));
    d->generateButton->click();
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(statesOf(stages), QStringList({"0", "1", "2"}));
    ASSERT_EQ(boxCount("{51E66BE6-7E01-45CF-9BF5-440FDC562F02}"), 1);
    EXPECT_TRUE(boxes.back().text.contains("bad<br>curve"));
    EXPECT_TRUE(d->isVisible());

    // In a batch run the same failure goes to the log and the run ends accepted.
    stages.clear();
    batchTaskItemSettings_t task;
    task.autoLensCorrection = true;
    project->batchActive = true;
    project->batchTask = &task;
    // Stages 0 and 2 both fail here. Each failure becomes a log line, and no further box of this
    // kind appears, since the count stays at 1.
    stageResult[0] = false;
    d->generateButton->click();
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(batchLogHas(3, "- no lens"));
    EXPECT_TRUE(batchLogHas(4, "- bad curve"));
    EXPECT_TRUE(batchLogHas(1, "Lens correction..."));
    EXPECT_EQ(boxCount("{51E66BE6-7E01-45CF-9BF5-440FDC562F02}"), 1);
}

TEST_F(GenHdrDialogTest, UnattendedAlignmentFailureEndsAccepted)
{
    addPhotos(3, 64, 48, false);
    commandLineParams.autoProcess = true;
    commandLineParams.autoAlign = true;
    styledMessageBox::setUnattended(true);
    QList<dialogMessage_t> posted;
    styledMessageBox::setStatusRecorderForTests([&posted](const dialogMessage_t& m) { posted.append(m); });
    // Only the alignment stage fails. With "--auto" and automatic alignment the chain runs states
    // 1 to 3.
    stageResult[1] = false;
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    styledMessageBox::setStatusRecorderForTests({});
    EXPECT_EQ(statesOf(stages), QStringList({"1", "2", "3"}));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(logHas("Alignment failed!"));
    // No box is shown; the failure reaches the log and the window's status list under the same
    // identifier as the interactive alignment-failure box.
    EXPECT_TRUE(boxes.empty());
    ASSERT_FALSE(window->statusMessages.isEmpty());
    EXPECT_EQ(window->statusMessages.last().identifier, "{47557307-E9DD-4D7D-96F4-77EDE06C93D2}");
}

TEST_F(GenHdrDialogTest, PhotosLeftAsTheyWereAreNamedAndTheRunGoesOn)
{
    // Two identifiers, one per stage, for the warning boxes about photos a stage left as they
    // were.
    const char* lensId = "{86719557-1144-4622-AE73-08F06D767D81}";
    const char* alignId = "{60FCC46A-B201-41F4-B616-2D59AA950CAA}";
    // These lists are reported by stages 0 and 1 as photo warnings, while both stages still
    // succeed.
    stagePhotoWarnings[0] = QStringList{"No correction data for the lens of photo0.jpg."};
    stagePhotoWarnings[1] = QStringList{"Photo photo0.jpg could not be aligned.", "Photo photo2.jpg could not be aligned."};

    // Interactive: one warning box per stage with its own "Don't show again"
    // identifier; the run ends accepted and counts as a success.
    addPhotos(3, 64, 48, false);
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    d->lensAutoBox->blockSignals(true);
    d->lensAutoBox->setChecked(true);
    d->lensAutoBox->blockSignals(false);
    d->alignAutoBox->setChecked(true);
    d->generateButton->click();
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(statesOf(stages), QStringList({"0", "1", "2", "3"}));
    ASSERT_EQ(boxCount(lensId), 1);
    ASSERT_EQ(boxCount(alignId), 1);
    for (const recordedBox_t& b : boxes) {
        if (b.id == lensId) {
            // The text is "<html>", the stage name, ":<br><br>", the warnings joined with "<br>",
            // then "</html>".
            EXPECT_EQ(b.text, "<html>Lens correction:<br><br>No correction data for the lens of photo0.jpg.</html>");
        }
        if (b.id == alignId) {
            EXPECT_EQ(b.text, "<html>Alignment:<br><br>Photo photo0.jpg could not be aligned.<br>Photo photo2.jpg "
                              "could not be aligned.</html>");
        }
        EXPECT_EQ(b.type, styledMessageBox::Warning);
    }
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // Warnings alone do not make the run count as failed.
    EXPECT_FALSE(d->runFailed());

    // A batch run: one warning line per photo in the batch log.
    stages.clear();
    boxes.clear();
    batchTaskItemSettings_t task;
    task.autoLensCorrection = true;
    task.autoAlign = true;
    project->batchActive = true;
    project->batchTask = &task;
    d->generateButton->click();
    ASSERT_TRUE(settled(d));
    EXPECT_TRUE(boxes.empty());
    // In a batch run each warning becomes its own log line, prefixed with "- ".
    EXPECT_TRUE(batchLogHas(3, "- No correction data for the lens of photo0.jpg."));
    EXPECT_TRUE(batchLogHas(3, "- Photo photo2.jpg could not be aligned."));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FALSE(d->runFailed());
}

TEST_F(GenHdrDialogTest, UnattendedRunNamesThePhotoInTheLogAndStatusList)
{
    addPhotos(3, 64, 48, false);
    commandLineParams.autoProcess = true;
    commandLineParams.autoAlign = true;
    styledMessageBox::setUnattended(true);
    stagePhotoWarnings[1] = QStringList{"Photo photo2.jpg could not be aligned."};
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    // With no automatic lens correction the chain starts at state 1, and the warning from that
    // stage shows no box.
    EXPECT_EQ(statesOf(stages), QStringList({"1", "2", "3"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FALSE(d->runFailed());
    EXPECT_TRUE(logHas("Photo photo2.jpg could not be aligned."));
    ASSERT_FALSE(window->statusMessages.isEmpty());
    EXPECT_EQ(window->statusMessages.last().identifier, "{60FCC46A-B201-41F4-B616-2D59AA950CAA}");
    EXPECT_EQ(window->statusMessages.last().type, styledMessageBox::Warning);
    EXPECT_TRUE(window->statusMessages.last().text.contains("Photo photo2.jpg could not be aligned."));
}

TEST_F(GenHdrDialogTest, SavingChecks)
{
    addPhotos(3, 64, 48, false);
    options->generateHDRAutoAlign = false;
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    d->optionsGroup->saveHdrBox->setChecked(true);

    // Missing folder: nothing starts.
    d->optionsGroup->hdrPath->checkPath(scratch.path() + "/missing/out.hdr", true, true);
    d->generateButton->click();
    ASSERT_TRUE(settled(d));
    EXPECT_TRUE(stages.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Directory does not exist. HDR save disabled.");
    // The failed check also unchecks HDR saving, so the box is checked again before the next
    // attempt.
    EXPECT_FALSE(d->optionsGroup->saveHdrBox->isChecked());

    // Existing file, answer No: nothing starts.
    const QString out = scratch.path() + "/out.exr";
    testutil::writeFile(out, "x");
    d->optionsGroup->saveHdrBox->setChecked(true);
    d->optionsGroup->hdrPath->checkPath(out, true, true);
    // Answering No to the overwrite question stops the run; a second box is recorded.
    answers["{C23CDCC0-2051-4439-AF7D-7F14D7ED39A0}"] = styledMessageBox::No;
    d->generateButton->click();
    ASSERT_TRUE(settled(d));
    EXPECT_TRUE(stages.empty());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "HDR output file already exists. Overwrite?");

    // Yes, with colour management: an RGBA float transform for OpenEXR.
    options->colorManagementEnabled = true;
    options->savingResultHdrConvertTo = 2;
    answers["{C23CDCC0-2051-4439-AF7D-7F14D7ED39A0}"] = styledMessageBox::Yes;
    d->generateButton->click();
    ASSERT_TRUE(settled(d));
    // Colour management with savingResultHdrConvertTo 2 sets the output format to the lcms RGBA
    // float type, used here for OpenEXR.
    EXPECT_EQ(d->hdrOutputFormat, cmsUInt32Number(TYPE_RGBA_FLT));
    ASSERT_EQ(statesOf(stages), QStringList({"2", "3"}));
    EXPECT_TRUE(stages[1].saveHdr);
    EXPECT_EQ(stages[1].hdrPath, out);
    // A nonzero first primary shows that colour primaries were passed to the merge stage.
    EXPECT_NE(stages[1].primary0, 0.0);
    // .exr gets no metadata and leaves the remembered path alone.
    EXPECT_TRUE(window->hdrFileName.isEmpty());

    // Batch run: the existing file is overwritten with a log line.
    stages.clear();
    boxes.clear();
    batchTaskItemSettings_t task;
    task.saveHDR = true;
    project->batchActive = true;
    project->batchTask = &task;
    // The batch run starts by itself with the path still in the editor.
    d->show();
    ASSERT_TRUE(settled(d));
    EXPECT_TRUE(boxes.empty());
    // In the batch run the existing file is overwritten without asking, and both the overwrite and
    // the saved path are logged.
    EXPECT_TRUE(batchLogHas(3, "HDR output file already exists, overwriting."));
    EXPECT_TRUE(batchLogHas(1, "Saved as: " + out));
}

// "Apply above and crop manually": stages 0 and 1, then reject; no worker or thread is left.
TEST_F(GenHdrDialogTest, CropHandOff)
{
    addPhotos(3, 64, 48, false);
    options->generateHDRAutoAlign = true;
    options->generateHDRMethod = 1;
    // The timer is queued before showGenerateHDR, which blocks until the dialog closes. It fires
    // inside the dialog's event loop, waits until the automatic run is idle, and then clicks crop.
    QTimer::singleShot(0, [this]() {
        generateHDR* d = window->generateHDRdialog;
        waitFor([d]() { return d->progressBar->isHidden() && d->generateButton->isEnabled(); });
        d->cropButton->click();
    });
    window->showGenerateHDR(false);
    generateHDR* d = window->generateHDRdialog;
    // Only state 1 was recorded before the crop request ended the dialog as rejected.
    EXPECT_EQ(statesOf(stages), QStringList({"1"}));
    EXPECT_TRUE(d->gotoCropRequested);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_TRUE(windowCalls.contains("toggleCropMode"));
    EXPECT_FALSE(windowCalls.contains("hdrGenerated"));
    // The settings were stored on the way out.
    EXPECT_TRUE(QSettings(settingsFilePath(), QSettings::IniFormat)
                    .contains("GenerateHDR/Specific/JPEG|A-B|C-D/AutoLensCorrection"));
    // The worker and its thread may be cleared only after further events, hence the wait instead
    // of a direct check.
    EXPECT_TRUE(waitFor([d]() { return d->workerThread.isNull() && d->worker == nullptr; }));
}

TEST_F(GenHdrDialogTest, ShowGenerateHdrAcceptsIntoToneMapping)
{
    addPhotos(3, 64, 48, false);
    options->newProjectAutoToTM = 2;
    options->savingResultHdrFormat = 0;
    int signalled = 0;
    QObject::connect(window.get(), &mainWindow::hdrGeneratedSignal, [&signalled]() { ++signalled; });
    // With newProjectAutoToTM 2 the dialog starts by itself, and acceptance emits
    // hdrGeneratedSignal exactly once.
    window->showGenerateHDR(true);
    EXPECT_EQ(signalled, 1);
    // Format 0 gives a ".exr" name inside the scratch folder, and the options group's path editor
    // holds the same name.
    EXPECT_TRUE(window->hdrFileName.endsWith(".exr"));
    EXPECT_TRUE(window->hdrFileName.startsWith(QDir::toNativeSeparators(scratch.path())));
    EXPECT_EQ(window->generateHDRdialog->optionsGroup->hdrPath->dir(), window->hdrFileName);
    EXPECT_TRUE(windowCalls.contains("hdrGenerated"));
}

TEST_F(GenHdrDialogTest, LensHandOffAndUndo)
{
    addPhotos(2, 32, 24, true);
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    // The hook accepts the lens dialog after unchecking its four correction groups and its auto
    // crop.
    lensCorrection::setExecHookForTests([](lensCorrection& l) {
        for (QGroupBox* g : {l.distortionGroup, l.tcaGroup, l.vignettingGroup, l.defringeGroup})
            g->setChecked(false);
        l.autoCropBox->setChecked(false);
        return int(QDialog::Accepted);
    });
    d->lensModeCombo->setCurrentIndex(0);
    d->lensManualButton->click();
    lensCorrection::setExecHookForTests({});
    // After the manual dialog the mode combo shows index 4, and lens crop follows the unchecked
    // auto crop of the lens dialog.
    EXPECT_EQ(d->lensModeCombo->currentIndex(), 4);
    EXPECT_TRUE(d->lensManualButton->isEnabled());
    EXPECT_FALSE(d->lensCropBox->isChecked());

    // The lens stage made the photos smaller; undo restores slot 1 at the base size.
    for (int i = 0; i < 2; ++i)
        writeSlot(i, 1, 777);
    project->lensCorrectionKind = 1;
    project->width = 30;
    project->height = 20;
    d->setControlsEnabled(true);
    ASSERT_TRUE(d->lensUndoButton->isEnabled());
    // Yes answers the undo question; the project then returns to its base size of 32x24 and lens
    // kind 0.
    answers[QString()] = styledMessageBox::Yes;
    d->lensUndoButton->click();
    EXPECT_EQ(project->width, 32);
    EXPECT_EQ(project->height, 24);
    EXPECT_EQ(project->lensCorrectionKind, 0);
    EXPECT_EQ(project->photos[0].tempFiles[1], nullptr);
    pyramid_t pyr;
    ASSERT_TRUE(allocPyramid(&pyr, 32, 24, 1, pyramidTypeU16, 3));
    // Photo 1's slot 0, read at the base size, holds the 777 written above.
    ASSERT_TRUE(project->readFromTempFile(&project->photos[1], 0, &pyr));
    EXPECT_EQ(static_cast<uint16_t*>(pyr.levels[0].data)[0], 777);
    freePyramid(&pyr);
    EXPECT_TRUE(logHas("Undoing lens correction..."));
}

TEST_F(GenHdrDialogTest, AlignmentHandOffAndUndo)
{
    addPhotos(2, 32, 24, true);
    generateHDR* d = makeDialog();
    ASSERT_TRUE(openAndSettle(d));
    manualAlignment* m = d->manualAlignmentDialog;
    // Runs the manual alignment dialog with `steps` done inside its modal loop.
    auto runManual = [d, m](std::function<void()> steps) {
        QTimer::singleShot(0, m, steps);
        d->alignManualButton->click();
    };

    // Applied with "Crop automatically" off: aligned, and the crop choice comes along.
    d->alignCropBox->setChecked(true);
    answers[QString()] = styledMessageBox::Yes;
    runManual([m]() {
        m->cropBox->setChecked(false);
        m->applyButton->click();
    });
    EXPECT_EQ(m->result(), QDialog::Accepted);
    EXPECT_TRUE(project->aligned);
    // Alignment applied with the dialog's crop box off also unchecks the main dialog's crop box.
    EXPECT_FALSE(d->alignCropBox->isChecked());
    ASSERT_NE(project->photos[0].tempFiles[2], nullptr);
    QTemporaryFile* firstBackup = project->photos[0].tempFiles[2];

    // "No" keeps the first backup; the dialog runs on top of the alignment. A
    // failed automatic search followed by Cancel still counts as a change.
    answers[QString()] = styledMessageBox::No;
    runManual([m]() {
        m->autoButton->click();
        // Polls every 10 ms until the automatic pin search has no worker left, then deletes the
        // timer and cancels.
        auto* poll = new QTimer(m);
        QObject::connect(poll, &QTimer::timeout, m, [m, poll]() {
            if (m->worker)
                return;
            poll->deleteLater();
            m->cancelButton->click();
        });
        poll->start(10);
    });
    EXPECT_EQ(m->result(), QDialog::Rejected);
    EXPECT_TRUE(m->autoPinsFinished);
    EXPECT_TRUE(m->autoPinsFailed);
    // The No answer kept the first backup in slot 2.
    EXPECT_EQ(project->photos[0].tempFiles[2], firstBackup);
    EXPECT_FALSE(project->aligned);

    // Alignment of lens-corrected photos: undo gives the lens-corrected size.
    project->lensCorrectionKind = 3;
    project->lensCorrectedWidth = 30;
    project->lensCorrectedHeight = 22;
    answers[QString()] = styledMessageBox::Yes;
    d->setControlsEnabled(true);
    // With lens kind 3, undoing the alignment returns the project to the lens-corrected size of
    // 30x22, not the base size.
    d->alignUndoButton->click();
    EXPECT_EQ(project->width, 30);
    EXPECT_EQ(project->height, 22);
    EXPECT_EQ(project->photos[0].tempFiles[2], nullptr);
    // firstShow and manualPinsInitialized are reset, so the next opening sets up the pins again.
    EXPECT_TRUE(m->firstShow);
    EXPECT_FALSE(project->manualPinsInitialized);

    // The next opening starts afresh: default pins of the restored size.
    double pin = -1;
    runManual([m, &pin]() {
        pin = m->pinPairs.value(0) ? m->pinPairs.at(0)->basePins[0] : -1;
        m->cancelButton->click();
    });
    // The default first pin is a width of 30 divided by 8 in integer arithmetic, which is 3.
    EXPECT_EQ(pin, 30 / 8);
    EXPECT_TRUE(project->manualPinsInitialized);
}

// A number typed into a slider and confirmed with Return: the next Return
// generates (the LDR enhancement with one photo), never opening the manual
// lens correction the toolkit would take first; Escape still cancels.
TEST_F(GenHdrDialogTest, ASecondReturnAfterATypedNumberGenerates)
{
    // Each row gives a name, the photo count, the second key and the stages expected: the merge
    // chain for three photos, the LDR stage for one, and none for Escape.
    const struct {
        const char* name;
        int photos;
        Qt::Key second;
        QStringList states;
    } rows[] = {
        {"Smart merge strength", 3, Qt::Key_Return, {"2", "3"}},
        {"noise filter strength", 1, Qt::Key_Return, {"3L"}},
        {"Escape", 3, Qt::Key_Escape, {}},
    };
    int lensOpenings = 0;
    // The hook counts every opening of the lens correction dialog and rejects it. The count must
    // stay 0.
    lensCorrection::setExecHookForTests([&lensOpenings](lensCorrection&) {
        ++lensOpenings;
        return int(QDialog::Rejected);
    });
    options->generateHDRAutoAlign = false;
    options->generateHDRAutoLensCorrection = false;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        project->photos.clear();
        stages.clear();
        addPhotos(row.photos, 64, 48, false);
        // The previous row's dialog is deleted before a new one is built; delete does nothing on
        // the first row's null pointer.
        delete window->generateHDRdialog;
        generateHDR* d = makeDialog();
        ASSERT_TRUE(openAndSettle(d));
        slider* field = d->denoiseGroup->strength;
        // With several photos the typed field is the smart merge strength. It is made visible by
        // choosing method 1 and expanding more options. With one photo it is the denoise group's
        // strength.
        if (row.photos > 1) {
            d->optionsGroup->methodCombo->setCurrentIndex(1);
            if (!d->optionsGroup->moreOptions->isChecked())
                d->optionsGroup->moreOptions->click();
            field = d->optionsGroup->smartMerge->strength;
        } else {
            d->denoiseGroup->setChecked(true);
        }
        // The dialog is made the active window so the key presses sent by pressKey reach it.
        QApplication::setActiveWindow(d);
        ASSERT_TRUE(waitFor([d]() { return d->isActiveWindow(); }));
        ASSERT_TRUE(field->isVisible());
        testutil::typeIntoSlider(field, "3");
        // The first Return only confirms the typed 3; no stage has started yet.
        testutil::pressKey(Qt::Key_Return);
        EXPECT_EQ(field->value(), 3);
        EXPECT_TRUE(stages.empty());
        testutil::pressKey(row.second);
        ASSERT_TRUE(settled(d));
        EXPECT_EQ(statesOf(stages), row.states);
        // A run that recorded stages ends accepted; Escape, with no stages, ends rejected.
        EXPECT_EQ(d->result(), row.states.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
        EXPECT_EQ(lensOpenings, 0);
    }
    lensCorrection::setExecHookForTests({});
}
