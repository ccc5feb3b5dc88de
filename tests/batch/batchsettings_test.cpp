// The task-settings controls of the batch dialog: loading the first selected
// task, writing edits into every selected task, differing selections and the
// preset lists.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

#include "app/paths.h"
#include "batch/batch.h"
#include "batch/batchtaskitem.h"
#include "batch/listcontainer.h"
#include "batch_dialog_fixture.h"
#include "common/options_fixture.h"
#include "hdr/ui/evselection.h"
#include "hdr/ui/genhdr_options.h"
#include "widgets/pathedit.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"

namespace {

using batchSettingsTest = batchDialogFixture;

// The series model has one row per preset-list entry, and a series row can be checked but not
// renamed in place.
TEST_F(batchSettingsTest, PresetListsLeaveOutDefaultAndLastInAnyCase)
{
    QStringList texts;
    for (int i = 0; i < dialog->presetList->count(); ++i)
        texts << dialog->presetList->itemText(i);
    EXPECT_EQ(texts, (QStringList{"default *", "last used *", "DEFAULT2 *", "Soft *", "G/N"}));
    ASSERT_EQ(dialog->seriesModel->rowCount(), texts.size());
    EXPECT_TRUE(dialog->seriesModel->item(2)->isCheckable());
    EXPECT_FALSE(dialog->seriesModel->item(2)->isEditable());
}

TEST_F(batchSettingsTest, SelectingLoadsTheFirstTaskWithoutWritingBack)
{
    // These settings hold values the controls cannot show: an HDR method index of 5, a preset that
    // does not exist, a settings file that is missing and a series entry ("Gone") that is not in
    // the list.
    batchTaskItemSettings_t s = presetTask("No such preset");
    s.hdrMethod = 5;
    s.settingsFn = dir.path() + "/missing.bvsx";
    s.autoLensCorrection = true;
    s.autoLensCorrectionMode = 3;
    s.defringe = true;
    s.presetSeries = QStringList{"Soft *", "Gone"};
    batchTaskItem* t = addTask("T", s);
    dialog->taskList->selectItem(t->id);

    EXPECT_TRUE(boxes.isEmpty()) << "loading a task with lens correction on shows no notice";
    // Selecting the task falls back to defaults: method index 0, preset mode with "default *", an
    // empty custom file, and only "Soft *" (row 3) checked, because "Gone" has no row to check.
    EXPECT_EQ(dialog->hdrOptions->methodCombo->currentIndex(), 0);
    EXPECT_TRUE(dialog->presetRadio->isChecked());
    EXPECT_EQ(dialog->presetList->currentText(), "default *");
    EXPECT_TRUE(dialog->settingsFileEdit->dir().isEmpty());
    EXPECT_TRUE(dialog->lensCorrectionBox->isChecked());
    EXPECT_EQ(dialog->lensCorrectionMode->currentData().toInt(), 3);
    EXPECT_TRUE(dialog->lensCorrectionMode->isEnabled());
    EXPECT_TRUE(dialog->defringeBox->isChecked());
    EXPECT_EQ(dialog->seriesModel->item(3)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog->seriesModel->item(2)->checkState(), Qt::Unchecked);
    // The task keeps what it had until the user edits something.
    EXPECT_EQ(t->settings.hdrMethod, 5);
    EXPECT_EQ(t->settings.presetName, "No such preset");
    EXPECT_EQ(t->settings.settingsFn, s.settingsFn);

    // The next edit writes what the controls show.
    dialog->alignBox->click();
    EXPECT_EQ(t->settings.hdrMethod, 0);
    EXPECT_EQ(t->settings.presetName, "default *");
    EXPECT_EQ(t->settings.presetSeries, QStringList{"Soft *"});
    EXPECT_EQ(t->settings.autoLensCorrectionMode, 3);

    // Switching lens correction on by hand warns.
    dialog->lensCorrectionBox->click();
    dialog->lensCorrectionBox->click();
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_TRUE(t->settings.autoLensCorrection);
}

// Choices a list control does not hold (a task from a hand-edited list)
// show as the control's default and are never handed on: the EV choice is
// "Auto", and a task made afterwards takes what the controls show.
TEST_F(batchSettingsTest, ChoicesOutsideTheListsShowAsDefaultsAndAreNotHandedOn)
{
    batchTaskItemSettings_t s = presetTask("Soft *");
    // -9, 11 and -2 are not valid indices in their combos.
    s.manualEVoption = -9;
    s.trueHDRselectivity = 11;
    s.deghostBase = -2;
    batchTaskItem* t = addTask("T", s);
    dialog->taskList->selectItem(t->id);
    EVselection* ev = dialog->hdrOptions->evSelection;
    EXPECT_EQ(ev->manualCombo->currentIndex(), 0);
    EXPECT_TRUE(ev->autoButton->isChecked());
    EXPECT_EQ(dialog->hdrOptions->selectivity->selectivityCombo->currentIndex(), 0);
    EXPECT_EQ(dialog->hdrOptions->deghostBase->currentIndex(), 0);

    batchTaskItem* later = addTask("Later", presetTask("Soft *"));
    // applySettings copies the shown controls into the new task, so it gets index 0 and Auto EV
    // and not the first task's invalid values.
    dialog->applySettings(later);
    EXPECT_EQ(later->settings.manualEVoption, 0);
    EXPECT_TRUE(later->settings.evAuto);
    EXPECT_EQ(later->settings.trueHDRselectivity, 0);
    EXPECT_EQ(later->settings.deghostBase, 0);
}

// A preset a task keeps as its list names it (here a pipe and a folder in
// place of the file: never listed) is shown as a choice of its own while its
// task is, survives an edit of any other control, is never handed on to a
// new task, and gives way only to a choice in its own control.
TEST_F(batchSettingsTest, KeptPresetsSurviveEditsOfOtherControls)
{
    const QString user = dir.path() + "/user/presets/";
    // The named pipe P.bvsx and the folder G/F.bvsx have preset names but are not preset files, so
    // neither one appears in the preset lists. They only reach the dialog because a task names
    // them.
    ASSERT_EQ(::mkfifo(QFile::encodeName(user + "P.bvsx").constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(user + "G/F.bvsx"));
    // Base counts, used to detect the extra entry that a task's kept preset adds while that task
    // is selected.
    const int listed = dialog->presetList->count();
    const int rows = dialog->seriesModel->rowCount();
    batchTaskItem* single = addTask("Single", presetTask("P"));
    batchTaskItemSettings_t s = presetTask("Soft *");
    s.usePreset = 2;
    s.presetSeries = QStringList{"G/F", "Soft *"};
    batchTaskItem* series = addTask("Series", s);

    dialog->taskList->selectItem(single->id);
    EXPECT_EQ(dialog->presetList->currentText(), "P");
    // The kept preset "P" is added as an extra entry, one more than the base count.
    EXPECT_EQ(dialog->presetList->count(), listed + 1);
    dialog->alignBox->click();
    // Editing another control leaves the kept preset name as it was.
    EXPECT_EQ(single->settings.presetName, "P");
    EXPECT_EQ(single->settings.autoAlign, dialog->alignBox->isChecked());
    batchTaskItem* later = addTask("Later", presetTask("Soft *"));
    dialog->applySettings(later);
    // The new task does not take over "P"; it gets "default *".
    EXPECT_EQ(later->settings.presetName, "default *");

    dialog->taskList->selectItem(series->id);
    // Once another task is selected, "P" is removed from the list, and the series task's kept
    // "G/F" is added as an extra checked row after the listed rows.
    EXPECT_EQ(dialog->presetList->count(), listed) << "the other task's kept preset is no choice here";
    ASSERT_EQ(dialog->seriesModel->rowCount(), rows + 1);
    EXPECT_EQ(dialog->seriesModel->item(rows)->text(), "G/F");
    EXPECT_EQ(dialog->seriesModel->item(rows)->checkState(), Qt::Checked);
    dialog->defringeBox->click();
    EXPECT_TRUE(series->settings.defringe);
    // After the write the listed entries come first and the kept one last: {"G/F", "Soft *"}
    // becomes {"Soft *", "G/F"}.
    EXPECT_EQ(series->settings.presetSeries, (QStringList{"Soft *", "G/F"}));
    EXPECT_EQ(series->settings.presetName, "Soft *");

    // Edited together with a task that shows the same series, each keeps
    // its own preset: the one shown is never handed on.
    batchTaskItem* twin = addTask("Twin", series->settings);
    twin->settings.presetName = "Soft *";
    series->settings.presetName = "P";
    dialog->taskList->selectItem(series->id);
    dialog->taskList->selectItem(twin->id, Qt::ControlModifier);
    ASSERT_EQ(dialog->selectedTasks().size(), 2);
    ASSERT_TRUE(dialog->preprocessingGroup->isEnabled());
    const bool aligned = twin->settings.autoAlign;
    dialog->alignBox->click();
    EXPECT_NE(twin->settings.autoAlign, aligned);
    // The align edit reaches both tasks, but the shown preset name is not written into either of
    // them.
    EXPECT_EQ(series->settings.autoAlign, twin->settings.autoAlign);
    EXPECT_EQ(series->settings.presetName, "P");
    EXPECT_EQ(twin->settings.presetName, "Soft *");
    dialog->taskList->selectItem(series->id);

    // The user's own choice replaces it.
    const QModelIndex row = dialog->seriesModel->index(rows, 0);
    // A press followed by a click on the kept row unchecks it, which removes "G/F" from the task's
    // series.
    dialog->TMpresetSeriesPress(row);
    dialog->TMpresetSeriesClick(row);
    EXPECT_EQ(series->settings.presetSeries, QStringList{"Soft *"});
    dialog->taskList->selectItem(single->id);
    // With "G/F" gone from every task, the series view is back to its base row count.
    EXPECT_EQ(dialog->seriesModel->rowCount(), rows);
    dialog->presetList->setCurrentIndex(dialog->presetList->findText("Soft *"));
    // Choosing a listed preset in its own combo is the one thing that replaces the kept "P".
    EXPECT_EQ(single->settings.presetName, "Soft *");
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(batchSettingsTest, EditsReachEverySelectedTaskAndDifferencesLockTheGroups)
{
    batchTaskItem* a = addTask("First", presetTask("Soft *"));
    batchTaskItem* b = addTask("Second", presetTask("Soft *"));
    batchTaskItem* c = addTask("Third", presetTask("G/N"));
    // The dialog has to be shown, because isVisible reports false for widgets whose window is
    // hidden.
    dialog->show();
    dialog->taskList->selectItem(a->id);
    dialog->taskList->selectItem(b->id, Qt::ControlModifier);
    ASSERT_EQ(dialog->selectedTasks().size(), 2);
    EXPECT_TRUE(dialog->preprocessingGroup->isEnabled());
    // When all selected tasks are equal, the groups stay editable and the button for applying to
    // all tasks is hidden.
    EXPECT_FALSE(dialog->applyMultiButton->isVisible());
    dialog->defringeBox->click();
    EXPECT_TRUE(a->settings.defringe);
    EXPECT_TRUE(b->settings.defringe);
    // Edits go only to the selected tasks; c was not selected.
    EXPECT_FALSE(c->settings.defringe);

    dialog->taskList->selectItem(c->id, Qt::ControlModifier);
    ASSERT_EQ(dialog->selectedTasks().size(), 3);
    // Once c, with a different preset, joins the selection, all three groups are locked and the
    // note names the task whose settings are shown (the first one selected).
    for (QWidget* g : {static_cast<QWidget*>(dialog->preprocessingGroup),
                       static_cast<QWidget*>(dialog->hdrOptions), static_cast<QWidget*>(dialog->toneMappingGroup)})
        EXPECT_FALSE(g->isEnabled());
    EXPECT_TRUE(dialog->applyMultiButton->isVisible());
    EXPECT_EQ(dialog->noteLabel->text(), "The settings of the <b>3</b> selected tasks are not the same. The above "
                                         "settings are displayed for \"<b>First</b>\".");
    // The apply button writes the shown settings of "First" into every selected task, which
    // unlocks the groups and hides the button again.
    dialog->applyMultiButton->click();
    EXPECT_EQ(c->settings.presetName, "Soft *");
    EXPECT_TRUE(c->settings.defringe);
    EXPECT_FALSE(dialog->applyMultiButton->isVisible());
    EXPECT_TRUE(dialog->toneMappingGroup->isEnabled());
    dialog->close();
}

TEST_F(batchSettingsTest, EqualSettingsCompareOnlyWhatTheChoicesUse)
{
    // Each case edits a copy of the same settings and states whether settingsEqual should still
    // call them equal. The cases show that the preset mode chooses which field is compared (0 the
    // file, 1 the name, 2 the series), that ghost removal counts for method 0 but not method 2,
    // and that names are compared case-sensitively.
    struct caseDef_t {
        const char* what;
        std::function<void(batchTaskItemSettings_t&, batchTaskItemSettings_t&)> change;
        bool equal;
    } cases[] = {
        {"custom file differs", [](auto& a, auto& b) { a.usePreset = b.usePreset = 0; b.settingsFn = "x"; }, false},
        {"custom ignores preset name", [](auto& a, auto& b) { a.usePreset = b.usePreset = 0; b.presetName = "x"; },
         true},
        {"preset name differs", [](auto& a, auto& b) { a.usePreset = b.usePreset = 1; b.presetName = "x"; }, false},
        {"preset ignores file", [](auto& a, auto& b) { a.usePreset = b.usePreset = 1; b.settingsFn = "x"; }, true},
        {"series differ", [](auto& a, auto& b) { a.usePreset = b.usePreset = 2; b.presetSeries = QStringList{"x"}; }, false},
        {"series ignores name", [](auto& a, auto& b) { a.usePreset = b.usePreset = 2; b.presetName = "x"; }, true},
        {"stack ignores ghosts", [](auto& a, auto& b) { a.hdrMethod = b.hdrMethod = 2; b.deghost = true; }, true},
        {"true HDR compares ghosts", [](auto& a, auto& b) { a.hdrMethod = b.hdrMethod = 0; b.deghost = true; },
         false},
        {"smart merge strength", [](auto& a, auto& b) { a.hdrMethod = b.hdrMethod = 1; b.smartMergeStrength = 3; },
         false},
        {"strings exactly", [](auto& a, auto& b) { a.usePreset = b.usePreset = 1; b.presetName = "SOFT *"; },
         false},
        {"halo reduction", [](auto&, auto& b) { b.haloReduction = 1; }, false},
    };
    // Each case adds two fresh tasks. Tasks from earlier cases stay in the dialog, but
    // settingsEqual is only given the current pair.
    for (const auto& c : cases) {
        batchTaskItemSettings_t a = presetTask("Soft *");
        batchTaskItemSettings_t b = a;
        c.change(a, b);
        batchTaskItem* first = addTask("A", a);
        batchTaskItem* second = addTask("B", b);
        EXPECT_EQ(dialog->settingsEqual({first, second}), c.equal) << c.what;
    }
}

} // namespace
