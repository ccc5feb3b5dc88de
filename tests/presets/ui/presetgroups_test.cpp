// "Setup user preset groups": creating, renaming and removing group folders
// and what the library's items learn of it.
#include "presets/ui/presetlibrary_fixture.h"

#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>

#include "presets/ui/setupusergroups.h"

// Adds helpers that run the modal group dialog and read its list and the window's group chooser.
class PresetGroupsTest : public PresetLibraryTest {
protected:
    // Runs the dialog from the window; fn works in it, then it closes.
    void inDialog(const std::function<void(setupUserGroups*)>& fn)
    {
        // Checked after the trigger, so a dialog that never opened fails the test instead of
        // quietly skipping fn.
        bool ran = false;
        // Registered before the trigger because the dialog is modal: the checks run while it is
        // open, and accept closes it so the trigger returns.
        whenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<setupUserGroups*>(modal);
            // A failed ASSERT returns only from this lambda, so ran stays false and the check
            // after the trigger reports it as well.
            ASSERT_NE(dialog, nullptr);
            fn(dialog);
            ran = true;
            dialog->accept();
        });
        window->setupGroupsAct->trigger();
        EXPECT_TRUE(ran);
    }

    static QStringList rows(setupUserGroups* d)
    {
        QStringList out;
        for (int i = 0; i < d->model->rowCount(); ++i)
            out << d->model->item(i)->text();
        return out;
    }

    static QStandardItem* row(setupUserGroups* d, const QString& text)
    {
        // findItems matches the whole text exactly by default; the first match is returned, or
        // null.
        const QList<QStandardItem*> found = d->model->findItems(text);
        return found.isEmpty() ? nullptr : found.first();
    }

    static void select(setupUserGroups* d, const QString& text)
    {
        // Replaces the selection with that row; the row must exist.
        d->groupList->selectionModel()->select(row(d, text)->index(), QItemSelectionModel::ClearAndSelect);
    }

    QStringList comboTexts() const
    {
        QStringList out;
        for (int i = 0; i < window->presetGroupCombo->count(); ++i)
            out << window->presetGroupCombo->itemText(i);
        return out;
    }
};

TEST_F(PresetGroupsTest, CreateRefusesBadAndExistingNames)
{
    writeBuiltIns();
    ASSERT_TRUE(QDir().mkpath(presets + "/Zoo"));
    makeWindow();
    inDialog([&](setupUserGroups* d) {
        EXPECT_EQ(d->windowTitle(), "Setup user preset groups");
        EXPECT_EQ(rows(d), QStringList({"Zoo"}));
        EXPECT_TRUE(d->removeButton->isEnabled());
        EXPECT_EQ(d->nameEdit->maxLength(), 32);
        // Empty, separator and dot names get "Bad group name."; an existing folder gets the
        // failure with the system's reason.
        const struct {
            const char* name;
            const char* box;
        } refused[] = {{"", "Bad group name."},  {"a/b", "Bad group name."}, {"a\\b", "Bad group name."},
                       {".", "Bad group name."}, {"..", "Bad group name."},
                       {"Zoo", "Operation failed.<br><br>File exists"}};
        for (const auto& c : refused) {
            boxes.clear();
            d->nameEdit->setText(c.name);
            d->createButton->click();
            ASSERT_EQ(boxes.size(), 1u) << c.name;
            EXPECT_EQ(boxes[0].text, c.box) << c.name;
        }
        // After all the refusals only Zoo exists.
        EXPECT_EQ(QDir(presets).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"Zoo"}));
        boxes.clear();
        d->nameEdit->setText("Alps");
        d->createButton->click();
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(QFileInfo(presets + "/Alps").isDir());
        EXPECT_EQ(rows(d), QStringList({"Alps", "Zoo"}));
        // A created group clears the edit field and takes its place in name order.
        EXPECT_TRUE(d->nameEdit->text().isEmpty());
    });
    // The chooser follows the folders once the dialog is closed.
    EXPECT_EQ(comboTexts(), QStringList({"Not grouped", "Alps", "Zoo"}));
}

TEST_F(PresetGroupsTest, RenameMovesTheFolderAndItsItemsOnly)
{
    writeBuiltIns();
    writePreset(presets + "/One/x.bvsx", 0.5);
    writePreset(presets + "/Two/x.bvsx", 0.6);
    ASSERT_TRUE(QDir().mkpath(presets + "/Three"));
    makeWindow();
    presetItem* inOne = nullptr;
    presetItem* inTwo = nullptr;
    // Finds the one item in each group; both are named x.
    for (presetItem* i : window->presetItems) {
        if (i->group == "One")
            inOne = i;
        if (i->group == "Two")
            inTwo = i;
    }
    ASSERT_NE(inOne, nullptr);
    ASSERT_NE(inTwo, nullptr);
    inDialog([&](setupUserGroups* d) {
        // Two presets named "x": only the moved folder's item follows.
        row(d, "Two")->setText("Second");
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(QFileInfo::exists(presets + "/Two"));
        EXPECT_EQ(inTwo->group, "Second");
        EXPECT_EQ(inTwo->path, presets + "/Second/x.bvsx");
        EXPECT_EQ(inTwo->thumbnailLabel->toolTip(), "Second");
        EXPECT_EQ(inOne->group, "One");
        EXPECT_EQ(inOne->path, presets + "/One/x.bvsx");
        // The row's WhatsThisRole data is set to the new name as well.
        EXPECT_EQ(row(d, "Second")->data(Qt::WhatsThisRole).toString(), "Second");

        // A bad name, and a folder that cannot move: the row comes back.
        row(d, "One")->setText("a/b");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Bad group name.");
        EXPECT_NE(row(d, "One"), nullptr);
        boxes.clear();
        // Renaming onto the existing folder Three fails with the system's reason; the files and
        // the item stay put.
        row(d, "One")->setText("Three");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Renaming failed.<br><br>File exists");
        EXPECT_NE(row(d, "One"), nullptr);
        EXPECT_TRUE(QFile::exists(presets + "/One/x.bvsx"));
        EXPECT_EQ(inOne->group, "One");
    });
    // Once the dialog is closed, the chooser lists Second in place of Two, in name order.
    EXPECT_EQ(comboTexts(), QStringList({"Not grouped", "One", "Second", "Three"}));
}

TEST_F(PresetGroupsTest, RemoveDeletesMovesOrKeeps)
{
    writeBuiltIns();
    writePreset(presets + "/Keep/k.bvsx");
    writePreset(presets + "/Del/d.bvsx");
    writePreset(presets + "/Move/m.bvsx");
    // clash.bvsx exists both in Move and at the top level, so moving Move's presets up must leave
    // that one behind.
    writePreset(presets + "/Move/clash.bvsx");
    writePreset(presets + "/clash.bvsx");
    ASSERT_TRUE(QDir().mkpath(presets + "/Empty"));
    makeWindow();
    inDialog([&](setupUserGroups* d) {
        // An empty group goes without a question.
        select(d, "Empty");
        d->removeButton->click();
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(QFileInfo::exists(presets + "/Empty"));
        EXPECT_EQ(row(d, "Empty"), nullptr);

        // Cancel: nothing changes.
        answers[QString()] = styledMessageBox::Cancel;
        select(d, "Keep");
        d->removeButton->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].type, styledMessageBox::Confirmation);
        EXPECT_EQ(boxes[0].text, "Do you want to delete presets belonging to the group?");
        EXPECT_TRUE(QFile::exists(presets + "/Keep/k.bvsx"));
        EXPECT_NE(row(d, "Keep"), nullptr);
        EXPECT_NE(item("k"), nullptr);

        // Yes: files and items go.
        answers[QString()] = styledMessageBox::Yes;
        select(d, "Del");
        d->removeButton->click();
        EXPECT_FALSE(QFileInfo::exists(presets + "/Del"));
        EXPECT_EQ(item("d"), nullptr);
        EXPECT_EQ(row(d, "Del"), nullptr);

        // No: the files move up, ungrouped; one whose name is taken stays.
        answers[QString()] = styledMessageBox::No;
        select(d, "Move");
        d->removeButton->click();
        EXPECT_TRUE(QFile::exists(presets + "/m.bvsx"));
        ASSERT_NE(item("m"), nullptr);
        EXPECT_TRUE(item("m")->group.isEmpty());
        EXPECT_EQ(item("m")->path, presets + "/m.bvsx");
        EXPECT_TRUE(QFile::exists(presets + "/Move/clash.bvsx"));
        EXPECT_TRUE(QFileInfo(presets + "/Move").isDir());
    });
}
