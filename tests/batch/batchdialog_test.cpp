// The batch dialog without a run: enabling rules and the summary, the arrow
// keys, closing during a run, small screens, and the batch-wide options as
// they are shown, loaded and stored.
#include "batch/batch_fixture.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <functional>

#include "batch/listcontainer.h"
#include "batch/tasklistfile.h"
#include "hdr/ui/evselection.h"
#include "hdr/ui/genhdr_denoise.h"
#include "hdr/ui/genhdr_options.h"
#include "widgets/saveoptions.h"
#include "widgets/smallwidgets.h"
#include "widgets/slider.h"

namespace {

// Adds tasks straight through the dialog's own entry point for loaded photos, so no file chooser
// or photo loading runs, and reads back the selection as task identifiers.
class BatchDialogTest : public BatchTest {
protected:
    // A task of n photos (the files need not exist for the list).
    batchTaskItem* addTask(const QString& name, int n, int hdrMethod = 0)
    {
        // Paths are named after the task and an index: a task "t1" of two photos gets t1_0.jpg and
        // t1_1.jpg in the fixture's folder.
        QStringList paths;
        for (int i = 0; i < n; ++i)
            paths << files.filePath(QStringLiteral("%1_%2.jpg").arg(name).arg(i));
        batchTaskItemSettings_t s;
        s.hdrMethod = hdrMethod;
        dlg->addTasksFinishedSingleLoaded(paths, name, s, QString(), QString());
        // Relies on the new task being appended, so the last item is the one just added.
        return dlg->taskItems.last();
    }
    // The identifiers come back in the order selectedTasks() gives them, which the arrow-key test
    // compares against one-element lists.
    QList<int> selectedIds() const
    {
        QList<int> ids;
        for (batchTaskItem* t : dlg->selectedTasks())
            ids << t->id;
        return ids;
    }
};

TEST_F(BatchDialogTest, ControlsFollowTasksAndSelection)
{
    // Each row gives the number of tasks, how many of the first ones are selected, and the value
    // passed to setControlsEnabled.
    struct row_t {
        int tasks;
        int selected;
        bool en;
    } rows[] = {{0, 0, true}, {2, 0, true}, {2, 1, true}, {3, 3, true}, {3, 2, false}};
    for (const row_t& r : rows) {
        // Clearing first keeps the rows independent, so every row starts from an empty list.
        dlg->clearList(true);
        // Task i gets i + 1 photos, so N tasks hold 1 + 2 + … + N photos in all.
        for (int i = 0; i < r.tasks; ++i)
            addTask(QStringLiteral("t%1").arg(i), i + 1);
        dlg->taskList->selectAll(1 << 30); // no identifier is that high: none selected
        // The first pick replaces the selection and the rest add to it with Ctrl, so exactly the
        // first r.selected tasks end up selected.
        for (int i = 0; i < r.selected; ++i)
            dlg->taskList->selectItem(dlg->taskItems[i]->id, i == 0 ? Qt::NoModifier : Qt::ControlModifier);
        // Called after the selection is made, so the enabled states are worked out from the final
        // task count and selection.
        dlg->setControlsEnabled(r.en);
        SCOPED_TRACE(QStringLiteral("N=%1 S=%2 en=%3").arg(r.tasks).arg(r.selected).arg(r.en).toStdString());
        ASSERT_EQ(dlg->selectedTasks().size(), r.selected);
        // Whole-list controls need at least one task, selection controls need a selection, and
        // with en false every one of them is off, even with tasks selected (the last row).
        const bool any = r.en && r.tasks > 0;
        const bool sel = r.en && r.selected > 0;
        EXPECT_EQ(dlg->runAllButton->isEnabled(), any);
        EXPECT_EQ(dlg->saveListButton->isEnabled(), any);
        EXPECT_EQ(dlg->shutdownBox->isEnabled(), any);
        EXPECT_EQ(dlg->runSelectedButton->isEnabled(), sel);
        EXPECT_EQ(dlg->removeSelectedButton->isEnabled(), sel);
        EXPECT_EQ(dlg->toneMappingGroup->isEnabled(), sel);
        EXPECT_EQ(dlg->loadListButton->isEnabled(), r.en);
        EXPECT_EQ(dlg->saveAsGroup->isEnabled(), r.en);
        EXPECT_EQ(dlg->closeDialogButton->isEnabled(), r.en);
        // The summary is hidden on an empty list and shown as soon as there is a task.
        EXPECT_EQ(dlg->summaryLabel->isVisibleTo(dlg), r.tasks > 0);
        if (r.tasks > 0) {
            // For three tasks this is 3 * 4 / 2 = 6, the same as 1 + 2 + 3 photos.
            const int photos = r.tasks * (r.tasks + 1) / 2;
            EXPECT_EQ(dlg->summaryLabel->text(),
                      QStringLiteral("Number of tasks: <b>%1</b>, number of photos: <b>%2</b>").arg(r.tasks).arg(photos));
        }
        // Equal settings (the only answer until the task settings are edited):
        // no note, no "Apply" button.
        EXPECT_FALSE(dlg->noteLabel->isVisibleTo(dlg));
        EXPECT_FALSE(dlg->applyMultiButton->isVisibleTo(dlg));
    }
    // "Close" stays off during a run whatever asks for the controls.
    dlg->batchRunning = true;
    // While batchRunning is set, asking for enabled controls still leaves "Close" off.
    dlg->setControlsEnabled(true);
    EXPECT_FALSE(dlg->closeDialogButton->isEnabled());
    // Reset so that the fixture's dialog is no longer marked as running for whatever comes after.
    dlg->batchRunning = false;
}

// The arrow keys always leave one selected task, taking the last selected one for down and the
// first selected one for up.
TEST_F(BatchDialogTest, ArrowKeysMoveTheSingleSelectionWithinTheList)
{
    for (int i = 0; i < 4; ++i)
        addTask(QStringLiteral("t%1").arg(i), 1);
    const auto id = [this](int i) { return dlg->taskItems[i]->id; };
    dlg->switchTaskUp(); // nothing selected: nothing happens
    EXPECT_TRUE(selectedIds().isEmpty());

    dlg->taskList->selectItem(id(0), Qt::NoModifier);
    // Up from the top task keeps it selected.
    dlg->switchTaskUp();
    EXPECT_EQ(selectedIds(), QList<int>({id(0)}));
    dlg->switchTaskDown();
    EXPECT_EQ(selectedIds(), QList<int>({id(1)}));

    // With Ctrl the selection becomes the second and third tasks, so down starts from the third.
    dlg->taskList->selectItem(id(2), Qt::ControlModifier);
    dlg->switchTaskDown(); // from the last selected
    EXPECT_EQ(selectedIds(), QList<int>({id(3)}));
    // Down from the last task keeps it selected.
    dlg->switchTaskDown();
    EXPECT_EQ(selectedIds(), QList<int>({id(3)}));
    // The selection becomes the second and fourth tasks, so up starts from the second and lands on
    // the first.
    dlg->taskList->selectItem(id(1), Qt::ControlModifier);
    dlg->switchTaskUp(); // from the first selected
    EXPECT_EQ(selectedIds(), QList<int>({id(0)}));
}

TEST_F(BatchDialogTest, CloseIsRefusedDuringARunAndStoresTheOptionsAfter)
{
    dlg->show();
    // With a run flagged, a close event is refused and the dialog stays open.
    dlg->batchRunning = true;
    dlg->close();
    EXPECT_TRUE(dlg->isVisible());
    // A dialog also ends without a close event: Escape (from any control
    // that leaves the key to it), reject(), accept() and done().
    const struct {
        const char* what;
        // std::function lets the four lambdas, each of its own type, share one array.
        std::function<void()> act;
    } ends[] = {
        {"Escape", [this] { QTest::keyClick(dlg->tabWidget, Qt::Key_Escape); }},
        {"reject", [this] { dlg->reject(); }},
        {"accept", [this] { dlg->accept(); }},
        {"done", [this] { dlg->done(3); }},
    };
    for (const auto& e : ends) {
        // Each way of ending is tried in turn while the run is flagged, and none of them may hide
        // the dialog.
        e.act();
        EXPECT_TRUE(dlg->isVisible()) << e.what;
    }
    dlg->batchRunning = false;
    // No job: Escape ends the dialog as ever.
    QTest::keyClick(dlg->tabWidget, Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    // Shown again because the second half checks what an ordinary close stores.
    dlg->show();

    // The stored format is first set to 0, so finding 1 after the close proves the close wrote the
    // combo's choice back.
    options->savingResultBatchFormat = 0;
    // findData looks the entry up by its item data, not by its position in the list.
    dlg->formatList->setCurrentIndex(dlg->formatList->findData(1));
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(options->savingResultBatchFormat, 1);
    // Closing also clears the project's batchActive flag.
    EXPECT_FALSE(window->project->batchActive);
}

// The task-list reader takes its ranges from one table; the task-settings
// controls show exactly those values, and a slider's own default is the
// value a missing or unreadable one reads as.
TEST_F(BatchDialogTest, TaskListRangesAreTheControlsRanges)
{
    genHDR_options* h = dlg->hdrOptions;
    // Combo ranges run from index 0 to count - 1; a combo of four entries gives 0..3.
    const auto lastIndex = [](QComboBox* c) { return c->count() - 1; };
    // The tone-mapping source is three choices: the values they write into a
    // task, and the one the dialog starts with.
    batchTaskItem* task = addTask("source", 1);
    // applySettings writes the dialog's current settings into the task, so firstSource is the
    // source the dialog starts with.
    dlg->applySettings(task);
    const int firstSource = task->settings.usePreset;
    // The task is selected so that each radio click is written into its settings.
    dlg->taskList->selectItem(task->id);
    QList<int> sources;
    for (QRadioButton* choice : {dlg->customRadio, dlg->presetRadio, dlg->seriesRadio}) {
        choice->click();
        ASSERT_TRUE(choice->isChecked());
        // Only distinct values are kept, so three different ones must appear for the check that
        // follows.
        if (!sources.contains(task->settings.usePreset))
            sources << task->settings.usePreset;
    }
    std::sort(sources.begin(), sources.end());
    ASSERT_EQ(sources.size(), 3);
    // Three distinct values spanning 2 must be consecutive, for example 0, 1 and 2.
    ASSERT_EQ(sources.last() - sources.first(), 2); // no value between them is left out
    struct control_t {
        int low;
        int high;
        // Null for controls whose initial value is not checked against a slider default.
        slider* withDefault; // the initial value is the slider's default
    };
    // The lens-correction range comes from the entries' item data, not their indices, while the
    // other combos use indices 0 to the last.
    const QMap<QString, control_t> controls{
        {"AutoLensCorrectionMode",
         {dlg->lensCorrectionMode->itemData(0).toInt(),
          dlg->lensCorrectionMode->itemData(lastIndex(dlg->lensCorrectionMode)).toInt(), nullptr}},
        {"HdrMethod", {0, lastIndex(h->methodCombo), nullptr}},
        {"TrueHDRselectivity", {0, lastIndex(h->selectivity->selectivityCombo), nullptr}},
        {"Selectivity_HighReject",
         {h->selectivity->rejectBrightest->minimum(), h->selectivity->rejectBrightest->maximum(), nullptr}},
        {"Selectivity_LowReject",
         {h->selectivity->rejectDarkest->minimum(), h->selectivity->rejectDarkest->maximum(), nullptr}},
        {"ManualEVoption", {0, lastIndex(h->evSelection->manualCombo), nullptr}},
        {"DeghostBase", {0, lastIndex(h->deghostBase), nullptr}},
        {"UsePreset", {sources.first(), sources.last(), nullptr}},
    };
    // For these the range comes from the slider's spin box, and the initial value from the slider
    // after setDefault().
    const QMap<QString, slider*> sliders{
        {"SmartMergeStrength", h->smartMerge->strength}, {"DeghostStrength", h->deghostStrength},
        {"DeghostSmoothness", h->deghostSmoothness},     {"DenoiseStrength", h->denoise->strength},
        {"DenoiseSoftness", h->denoise->softness},       {"DenoiseColors", h->denoise->colors},
    };
    int seen = 0;
    // Each row of the reader's table is matched against a combo or spin box, then a slider, and
    // otherwise treated as a check box.
    for (const taskSettingRange_t& r : taskSettingRanges()) {
        const QString name = r.attribute;
        SCOPED_TRACE(name.toStdString());
        // Every row's initial value must lie inside its own range, whatever kind of control shows
        // it.
        EXPECT_TRUE(r.initial >= r.low && r.initial <= r.high);
        if (controls.contains(name)) {
            EXPECT_EQ(r.low, controls[name].low);
            EXPECT_EQ(r.high, controls[name].high);
            if (name == "UsePreset") {
                EXPECT_EQ(r.initial, firstSource);
            }
            ++seen;
        } else if (slider* s = sliders.value(name)) {
            // The spin box bounds are converted to int before being compared with the table's
            // integer limits.
            EXPECT_EQ(r.low, int(s->spinBox->minimum()));
            EXPECT_EQ(r.high, int(s->spinBox->maximum()));
            // Resetting the slider gives its own default, which must equal the value a missing or
            // unreadable entry reads as.
            s->setDefault();
            EXPECT_EQ(r.initial, int(s->value()));
            ++seen;
        } else {
            // The rest are check boxes.
            EXPECT_EQ(r.low, 0);
            EXPECT_EQ(r.high, 1);
        }
    }
    // Only matched rows are counted, so a control with no row in the table makes the totals
    // differ.
    EXPECT_EQ(seen, controls.size() + sliders.size()); // every control has its row
}

TEST_F(BatchDialogTest, SmallScreensPutTheLargeGroupsIntoTabs)
{
    // The offscreen screen is 800 pixels high.
    ASSERT_NE(dlg->settingsTabs, nullptr);
    // The second tab carries the tone-mapping group; its name moves to the tab.
    EXPECT_EQ(dlg->settingsTabs->count(), 2);
    EXPECT_EQ(dlg->settingsTabs->tabText(1), "Tone mapping");
    // The group loses its title and frame because the tab label already names it.
    EXPECT_TRUE(dlg->toneMappingGroup->title().isEmpty());
    EXPECT_TRUE(dlg->toneMappingGroup->isFlat());
}

TEST_F(BatchDialogTest, FormatChoiceShowsItsPage)
{
    // The code is the format combo's item data; the flags say which option widgets must be visible
    // for it.
    struct row_t {
        int code;
        bool tiff, jpeg, quality, jp2, logo, policy;
    } rows[] = {
        {0, false, true, true, false, true, true},    {3, false, true, false, true, true, true},
        {1, true, false, false, false, true, true},   {2, false, false, false, false, true, true},
        {10, false, true, true, false, true, true},   {13, false, true, false, true, true, true},
        {11, true, false, false, false, true, true},  {19, false, false, false, false, false, true},
        {20, false, false, false, false, false, true}, {21, false, false, false, false, false, false},
    };
    // Shown so that isVisibleTo reflects the pages the format choice hides and shows.
    dlg->show();
    QWidget* page = dlg->optionsPage;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.code);
        dlg->formatList->setCurrentIndex(dlg->formatList->findData(r.code));
        EXPECT_EQ(dlg->tiffPage->isVisibleTo(page), r.tiff);
        EXPECT_EQ(dlg->jpegPage->isVisibleTo(page), r.jpeg);
        if (r.jpeg) {
            // Quality and resize appear and disappear together, as do the 2000 quality and bit
            // depth, while EXIF stays on whenever the JPEG page is shown.
            EXPECT_EQ(dlg->jpegPage->quality->isVisibleTo(page), r.quality);
            EXPECT_EQ(dlg->jpegPage->resize->isVisibleTo(page), r.quality);
            EXPECT_EQ(dlg->jpegPage->quality2000->isVisibleTo(page), r.jp2);
            EXPECT_EQ(dlg->jpegPage->bitDepthBox->isVisibleTo(page), r.jp2);
            EXPECT_TRUE(dlg->jpegPage->exif->isVisibleTo(page));
        }
        // Only the last three rows drop the logo group, and only the very last one drops the
        // overwrite/rename choice.
        EXPECT_EQ(dlg->userLogoGroup->isVisibleTo(page), r.logo);
        EXPECT_EQ(dlg->overwriteRadio->isVisibleTo(page), r.policy);
        EXPECT_EQ(dlg->renameRadio->isVisibleTo(page), r.policy);
    }
}

TEST_F(BatchDialogTest, ClosingStoresTheFormatsMetadataPage)
{
    // A long edge that differs from the one typed below shows whether switching resizing off still
    // stores the typed value.
    options->savingResultBatchResizeLongEdge = 1500;
    dlg->show();
    // PNG: the JPEG page's metadata options, Format 0.
    dlg->formatList->setCurrentIndex(dlg->formatList->findData(2));
    dlg->jpegPage->exif->setChecked(false);
    dlg->jpegPage->exif->dpi->setValue(150);
    // The TIFF page's DPI is changed too, and the stored 150 shows that only the JPEG page is read
    // for this format.
    dlg->tiffPage->exif->dpi->setValue(600);
    dlg->jpegPage->resize->setChecked(false);
    dlg->jpegPage->resize->longEdge->setValue(800);
    dlg->close();
    EXPECT_EQ(options->savingResultFormat, 0);
    EXPECT_FALSE(options->savingResultTransferExif);
    EXPECT_EQ(options->savingResultDpi, 150);
    EXPECT_EQ(options->savingResultBatchResizeLongEdge, 1500); // resizing off leaves it
    EXPECT_FALSE(options->savingResultBatchResizeEnabled);

    // TIFF: Format 1 and the TIFF page's.
    dlg->show();
    // The TIFF case is picked from the second group of codes, so the general format and the batch
    // format are stored as different numbers.
    dlg->formatList->setCurrentIndex(dlg->formatList->findData(11));
    dlg->tiffPage->exif->setChecked(true);
    dlg->tiffPage->exif->dpi->setValue(600);
    dlg->close();
    // The general format becomes 1 while the batch format keeps the combo's own code, 11.
    EXPECT_EQ(options->savingResultFormat, 1);
    EXPECT_EQ(options->savingResultBatchFormat, 11);
    EXPECT_TRUE(options->savingResultTransferExif);
    EXPECT_EQ(options->savingResultDpi, 600);
}

TEST_F(BatchDialogTest, ColourManagementOffAndNoLogo)
{
    // Colour management off, stored spaces that are not the first entry, and a logo enabled
    // without a path.
    options->colorManagementEnabled = false;
    options->loadRAWColorSpace = 4;
    options->loadHDRColorSpace = 5;
    options->userLogoPath.clear();
    options->userLogoEnabled = true;
    dlg->show();
    // With colour management off, both lists show sRGB and are locked.
    EXPECT_EQ(dlg->rawColorSpaceList->currentText(), "sRGB");
    EXPECT_EQ(dlg->hdrColorSpaceList->currentText(), "sRGB");
    EXPECT_FALSE(dlg->rawColorSpaceList->isEnabled());
    EXPECT_FALSE(dlg->hdrColorSpaceList->isEnabled());
    // With no logo path, the logo group is both locked and unchecked, even though the logo is
    // stored as enabled.
    EXPECT_FALSE(dlg->userLogoGroup->isEnabled());
    EXPECT_FALSE(dlg->userLogoGroup->isChecked());
    dlg->close();
    // Closing leaves the stored spaces as they were, not the sRGB that was shown.
    EXPECT_EQ(options->loadRAWColorSpace, 4);
    EXPECT_EQ(options->loadHDRColorSpace, 5);

    // With colour management the stored choices come back and are kept.
    options->colorManagementEnabled = true;
    options->loadRAWColorSpace = 7;
    options->loadHDRColorSpace = 99; // no such entry: the first
    dlg->show();
    EXPECT_EQ(dlg->rawColorSpaceList->currentText(), "DCI-P3");
    EXPECT_EQ(dlg->hdrColorSpaceList->currentIndex(), 0);
    EXPECT_TRUE(dlg->rawColorSpaceList->isEnabled());
    dlg->close();
    EXPECT_EQ(options->loadRAWColorSpace, 7);
    // The space that had no entry is stored as the first entry's index, 0, while the valid one is
    // kept.
    EXPECT_EQ(options->loadHDRColorSpace, 0);
}

} // namespace
