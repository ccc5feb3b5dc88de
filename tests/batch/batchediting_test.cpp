// Editing the task list by hand: split, duplicate, combine, remove and move.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>

#include "app/settings.h"
#include "batch/taskrenamer.h"
#include "batch_dialog_fixture.h"

namespace {

// Helpers that read the dialog's task names, a task's photo base names, and whether the list
// widget agrees with the dialog's task order.
class batchEditingTest : public batchDialogFixture {
protected:
    QStringList names() const
    {
        QStringList list;
        for (batchTaskItem* item : dialog->taskItems)
            list << item->name();
        return list;
    }
    // baseName drops the folder and everything from the first dot on, so a photo file a.jpg reads
    // as "a".
    QStringList paths(const batchTaskItem* item) const
    {
        QStringList list;
        for (const batchTaskItemCore_t& p : item->photos)
            list << QFileInfo(p.path).baseName();
        return list;
    }
    // The list container shows the tasks in the dialog's order.
    void expectListInStep()
    {
        // The list container's widgets are compared pointer for pointer with the dialog's
        // taskItems, so order and identity must both match.
        QList<QWidget*> shown;
        for (batchTaskItem* item : dialog->taskItems)
            shown << item;
        EXPECT_EQ(dialog->taskList->items(), shown);
    }
};

TEST_F(batchEditingTest, SplitGivesOneSelectedTaskPerPhotoInReverseOrder)
{
    addTask("Before", {}, {photo("d")});
    batchTaskItem* t = addTask("Three", {}, {photo("a"), photo("b"), photo("c")});
    addTask("After", {}, {photo("e")});
    // The middle task of three photos becomes three one-photo tasks at its place, between "Before"
    // and "After", for five tasks in all.
    dialog->splitThis(t->id);
    ASSERT_EQ(dialog->taskItems.size(), 5);
    EXPECT_EQ(names().first(), "Before");
    EXPECT_EQ(names().last(), "After");
    EXPECT_EQ(paths(dialog->taskItems[1]), QStringList{"c"});
    EXPECT_EQ(paths(dialog->taskItems[2]), QStringList{"b"});
    EXPECT_EQ(paths(dialog->taskItems[3]), QStringList{"a"});
    // All three new tasks are left selected.
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(dialog->selectedTasks().contains(dialog->taskItems[i]));
    expectListInStep();

    // A one-photo task stays as it is.
    const int before = int(dialog->taskItems.size());
    // Splitting a one-photo task adds nothing and leaves it first.
    dialog->splitThis(dialog->taskItems[0]->id);
    EXPECT_EQ(dialog->taskItems.size(), before);
    EXPECT_EQ(names().first(), "Before");
}

TEST_F(batchEditingTest, DuplicateStandsBeforeTheSourceWithShownSettingsAndOwnName)
{
    batchTaskItem* a = addTask("Custom name", presetTask("Soft *"), {photo("a"), photo("b")});
    dialog->taskList->selectItem(a->id);
    dialog->defringeBox->setChecked(!a->settings.defringe); // shown, not yet written
    // The copy is inserted before the source, so the source moves to the second place.
    dialog->duplicateThis(a->id);
    ASSERT_EQ(dialog->taskItems.size(), 2);
    batchTaskItem* copy = dialog->taskItems[0];
    EXPECT_EQ(dialog->taskItems[1], a);
    EXPECT_EQ(paths(copy), paths(a));
    // The copy gets a generated name that is neither the source's name nor empty.
    EXPECT_NE(copy->name(), "Custom name");
    EXPECT_FALSE(copy->name().isEmpty());
    EXPECT_EQ(copy->settings.presetName, "Soft *");
    // The copy takes the defringe value the dialog shows, not the one stored in the source task.
    EXPECT_NE(copy->settings.defringe, a->settings.defringe);
    expectListInStep();
}

TEST_F(batchEditingTest, MovingSelectedTasksKeepsTheirOrderRules)
{
    // The second and fourth tasks are selected; mode 1 puts them at the top as T4 then T2, mode 3
    // moves each up one, mode 2 puts them at the end as T4 then T2, and mode 4 moves each down
    // one.
    const struct {
        int mode;
        QStringList order;
    } cases[] = {
        {1, {"T4", "T2", "T1", "T3", "T5"}},
        {3, {"T2", "T1", "T4", "T3", "T5"}},
        {2, {"T1", "T3", "T5", "T4", "T2"}},
        {4, {"T1", "T3", "T2", "T5", "T4"}},
    };
    for (const auto& c : cases) {
        dialog->clearList(true);
        for (const char* n : {"T1", "T2", "T3", "T4", "T5"})
            addTask(n, {}, {photo("a")});
        // Each case starts from the same five tasks with T2 and T4 selected.
        dialog->taskList->selectItem(dialog->taskItems[1]->id);
        dialog->taskList->selectItem(dialog->taskItems[3]->id, Qt::ControlModifier);
        dialog->moveSelected(c.mode);
        EXPECT_EQ(names(), c.order) << "mode " << c.mode;
        expectListInStep();
    }
    // One task by its identifier; the ends are no-ops.
    batchTaskItem* first = dialog->taskItems[0];
    // Mode 3 (up one) leaves the top task where it is.
    dialog->move(first->id, 3);
    EXPECT_EQ(dialog->taskItems[0], first);
    // Mode 2 sends the task to the end of the list.
    dialog->move(first->id, 2);
    EXPECT_EQ(dialog->taskItems.last(), first);
}

TEST_F(batchEditingTest, CombineJoinsSelectedTasksUnlessRefused)
{
    addTask("Other", {}, {photo("e")});
    batchTaskItem* a = addTask("A", {}, {photo("a"), photo("b")});
    batchTaskItem* b = addTask("B", {}, {photo("c")});
    dialog->taskList->selectItem(a->id);
    dialog->taskList->selectItem(b->id, Qt::ControlModifier);
    // The selected tasks become one task at the first one's place, holding their photos in list
    // order.
    dialog->combineSelected();
    ASSERT_EQ(dialog->taskItems.size(), 2);
    EXPECT_EQ(names().first(), "Other");
    EXPECT_EQ(paths(dialog->taskItems[1]), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(dialog->selectedTasks(), QList<batchTaskItem*>{dialog->taskItems[1]});
    // boxes collects the texts of the message boxes shown; an accepted combine shows none.
    EXPECT_TRUE(boxes.isEmpty());
    expectListInStep();

    // More than 200 photos, and an HDR image among others, are refused.
    QStringList many;
    // 101 photos in each task makes 202 when joined, above the limit.
    for (int i = 0; i < 101; ++i)
        many << photo("a");
    QFile hdr(dir.path() + "/photos/h.hdr");
    ASSERT_TRUE(hdr.open(QIODevice::WriteOnly));
    // A small Radiance file, so the task is treated as holding an HDR image.
    hdr.write("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x80");
    hdr.close();
    const struct {
        QStringList first, second;
        QString message;
    } refusals[] = {
        {many, many, "Too many images!"},
        {{hdr.fileName()}, {photo("a")}, "One task cannot contain more than one HDR image."},
    };
    // Each refused combine keeps both tasks as they were and shows exactly one message.
    for (const auto& r : refusals) {
        dialog->clearList(true);
        boxes.clear();
        batchTaskItem* x = addTask("X", {}, r.first);
        batchTaskItem* y = addTask("Y", {}, r.second);
        dialog->taskList->selectItem(x->id);
        dialog->taskList->selectItem(y->id, Qt::ControlModifier);
        dialog->combineSelected();
        EXPECT_EQ(names(), (QStringList{"X", "Y"})) << r.message.toStdString();
        EXPECT_EQ(boxes, QStringList{r.message});
    }
}

TEST_F(batchEditingTest, RemovingAsksFirst)
{
    batchTaskItem* a = addTask("A", {}, {photo("a")});
    addTask("B", {}, {photo("b")});
    dialog->taskList->selectItem(a->id);
    // With "No", both removeSelected and removeThis ask once each and remove nothing.
    answer = styledMessageBox::No;
    dialog->removeSelected();
    dialog->removeThis(a->id);
    EXPECT_EQ(names(), (QStringList{"A", "B"}));
    EXPECT_EQ(boxes.size(), 2);
    answer = styledMessageBox::Yes;
    // With "Yes", only the selected task goes, then the remaining one by its identifier.
    dialog->removeSelected();
    EXPECT_EQ(names(), QStringList{"B"});
    dialog->removeThis(dialog->taskItems[0]->id);
    EXPECT_TRUE(dialog->taskItems.isEmpty());
    expectListInStep();
}

TEST_F(batchEditingTest, AddTaskChecksTheChosenFiles)
{
    QFile hdr(dir.path() + "/photos/h.hdr");
    ASSERT_TRUE(hdr.open(QIODevice::WriteOnly));
    hdr.write("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x80");
    hdr.close();
    QStringList chosen;
    // The hook replaces the file dialog and hands back whatever chosen holds at the time of the
    // call.
    batch::setFileChooserForTests([&](bool, const QString&) { return chosen; });
    // An empty list of files adds nothing and returns false.
    EXPECT_FALSE(dialog->addCustomTask(QStringList()));
    chosen = QStringList{hdr.fileName()};
    dialog->addCustomTask();
    ASSERT_EQ(dialog->taskItems.size(), 1);
    // The new task is the only one selected.
    EXPECT_EQ(dialog->selectedTasks(), dialog->taskItems);
    // An HDR image together with another photo is refused with a message, and no task is added.
    chosen = QStringList{hdr.fileName(), photo("a")};
    dialog->addCustomTask();
    chosen = QStringList{dir.path() + "/settings.bvsx"};
    dialog->addCustomTask();
    // Neither refused choice added a task.
    EXPECT_EQ(dialog->taskItems.size(), 1);
    EXPECT_EQ(boxes, (QStringList{"One task cannot contain more than one HDR image.",
                                  "Unsupported file format: " + dir.path() + "/settings.bvsx."}));
}

TEST_F(batchEditingTest, RenamingNumbersTheTargetsByThePattern)
{
    for (const char* n : {"One", "Two", "Three", "Four"})
        addTask(n, {}, {photo("a")});
    // The last three of the four tasks are selected, so "One" keeps its name in every case.
    dialog->taskList->selectItem(dialog->taskItems[1]->id);
    for (int i : {2, 3})
        dialog->taskList->selectItem(dialog->taskItems[i]->id, Qt::ControlModifier);
    const struct {
        QString pattern;
        int start;
        QStringList names;
    } cases[] = {
        {"%2I", 98, {"One", "098", "099", "100"}},
        {"%2I", 5, {"One", "05", "06", "07"}},
        {"%I-%X", 5, {"One", "5-05", "6-06", "7-07"}},
        {"%3I%4I", 1, {"One", "0010001", "0020002", "0030003"}},
    };
    for (const auto& c : cases) {
        // The hook stands in for running the renamer; it checks that the "selected" scope is
        // preset because there is a selection, then fills in the pattern and start and accepts.
        taskRenamer::setRunHookForTests([&](taskRenamer& r) {
            EXPECT_TRUE(r.selectedRadio->isChecked());
            r.patternEdit->setText(c.pattern);
            r.startNumber->setValue(c.start);
            return int(QDialog::Accepted);
        });
        dialog->renameTasks();
        EXPECT_EQ(names(), c.names) << c.pattern.toStdString();
    }
    // The last accepted pattern is stored in the settings file and read back from there.
    EXPECT_EQ(QSettings(settingsFilePath(), QSettings::IniFormat).value("Batch/RenameTasks/NamePattern").toString(),
              "%3I%4I");

    // Cancelled, from a task's menu: nothing changes; the stored pattern
    // comes back next time.
    int runs = 0;
    // The stored pattern must come back in the field; setDefault() then switches the start number
    // off before the renamer is cancelled.
    taskRenamer::setRunHookForTests([&runs](taskRenamer& r) {
        ++runs;
        EXPECT_EQ(r.patternEdit->text(), "%3I%4I");
        r.patternEdit->setText("%X");
        r.setDefault();
        EXPECT_FALSE(r.startNumber->isEnabled());
        return int(QDialog::Rejected);
    });
    // Renaming is opened from the first task's menu action this time.
    dialog->taskItems[0]->renameMultipleAction->trigger();
    EXPECT_EQ(runs, 1);
    // The cancel leaves the names from the last accepted case.
    EXPECT_EQ(names().last(), "0030003");
    taskRenamer::setRunHookForTests({});
}

// A name of blanks only is never given: "Ok" with a blank pattern is refused
// (the default pattern takes its place), a pattern that comes out blank for
// a task gives that task the default pattern's name, and a task renamed on
// its own to blanks keeps its name.
TEST_F(batchEditingTest, BlankNamesAreRefused)
{
    for (const char* n : {"One", "Two"})
        addTask(n, {}, {photo("a")});
    bool refused = false;
    // The hook tries "Ok" with blanks and then tries it again.
    taskRenamer::setRunHookForTests([&refused](taskRenamer& r) {
        r.patternEdit->setText("   ");
        // "Ok" takes the focus first: the field's editing ends before the accept.
        emit r.patternEdit->editingFinished();
        // The result is preset to Rejected, so an accept that is refused can be told from one that
        // went through.
        r.setResult(QDialog::Rejected);
        r.accept();
        refused = r.result() != QDialog::Accepted;
        EXPECT_EQ(r.patternEdit->text(), taskRenamer::defaultPattern());
        // The pattern put in its place is taken by the next "Ok".
        r.accept();
        EXPECT_EQ(r.result(), QDialog::Accepted);
        // Returning Rejected means the renaming is cancelled and no task changes.
        return int(QDialog::Rejected);
    });
    dialog->renameTasks();
    EXPECT_TRUE(refused);
    EXPECT_EQ(names(), (QStringList{"One", "Two"}));

    // With the second task named blanks, " %X " gives " One " for the first task and a blank name
    // for the second, which then takes the default pattern's name, numbered 002.
    dialog->taskItems[1]->setName("  ");
    taskRenamer::setRunHookForTests([](taskRenamer& r) {
        r.patternEdit->setText(" %X ");
        r.startNumber->setValue(1);
        return int(QDialog::Accepted);
    });
    dialog->renameTasks();
    EXPECT_EQ(names().first(), " One ");
    EXPECT_TRUE(names().last().startsWith("002_")) << qPrintable(names().last());
    EXPECT_TRUE(names().last().endsWith("_Brivalo")) << qPrintable(names().last());
    taskRenamer::setRunHookForTests({});

    batchTaskItem* task = dialog->taskItems[0];
    // A blank entry in a task's own name field is dropped on editing end, and the previous name
    // stays.
    task->nameEdit->setText("    ");
    emit task->nameEdit->editingFinished();
    EXPECT_EQ(task->name(), " One ");
}

TEST_F(batchEditingTest, FramesGoToSelectedRawAndFitsTasksAndCancelClearsThem)
{
    // touch creates the file so the task can be built from it.
    touch(dir.path() + "/photos/f.fits");
    batchTaskItem* fits = addTask("F", {}, {dir.path() + "/photos/f.fits"});
    batchTaskItem* jpeg = addTask("J", {}, {photo("a")});
    // A second FITS task is left unselected, to show that only selected tasks receive the frames.
    batchTaskItem* other = addTask("O", {}, {dir.path() + "/photos/f.fits"});
    dialog->taskList->selectItem(fits->id);
    dialog->taskList->selectItem(jpeg->id, Qt::ControlModifier);
    QStringList chosen{dir.path() + "/dark.fits"};
    QStringList captions;
    // The chooser must be asked for one file only, and its captions are recorded to tell the dark
    // and flat requests apart.
    batch::setFileChooserForTests([&](bool several, const QString& caption) {
        EXPECT_FALSE(several);
        captions << caption;
        return chosen;
    });
    dialog->assignDarkFrame();
    dialog->assignFlatFrame();
    EXPECT_EQ(captions, (QStringList{"Set dark frame for selected", "Set flat frame for selected"}));
    EXPECT_EQ(fits->darkFramePath, chosen.first());
    EXPECT_EQ(fits->flatFramePath, chosen.first());
    // The selected JPEG task gets no frame, and neither does the unselected FITS task.
    EXPECT_TRUE(jpeg->darkFramePath.isEmpty());
    EXPECT_TRUE(other->darkFramePath.isEmpty());
    // An empty choice clears the dark frame of the selected FITS task while its flat frame stays.
    chosen.clear();
    dialog->assignDarkFrame();
    EXPECT_TRUE(fits->darkFramePath.isEmpty());
    EXPECT_EQ(fits->flatFramePath, dir.path() + "/dark.fits");
}

} // namespace
