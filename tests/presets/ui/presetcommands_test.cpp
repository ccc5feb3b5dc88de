// The commands that change user presets: adding, renaming, removing,
// replacing and moving to a group.
#include "common/file_size_limit.h"
#include "presets/ui/presetlibrary_fixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include "mainwindow/docks.h"
#include "presets/presetlibrary.h"
#include "presets/settingsfile.h"

namespace {

// Reads the preset file at path with readSettingsFile and returns its stored compression, so a
// test can check what was written to disk and not only the item's in-memory settings; a non-zero
// read result is reported as a failure that names the path.
double storedCompression(const QString& path)
{
    tmSettings_t s;
    EXPECT_EQ(readSettingsFile(path, &s, true), 0) << path.toStdString();
    return s.compression;
}

// Lists the files directly in folder and the files one level down in each subfolder, as "name" or
// "sub/name", in name order; tests compare two such snapshots to prove that a refused operation
// moved or created nothing. Deeper levels are not walked.
QStringList filesBelow(const QString& folder)
{
    QStringList out;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                                             QDir::Name)) {
        if (info.isDir()) {
            for (const QString& f : QDir(info.filePath()).entryList(QDir::Files, QDir::Name))
                out << info.fileName() + "/" + f;
        } else {
            out << info.fileName();
        }
    }
    return out;
}

} // namespace

// The window opens with the built-in filter (id 1) on and one grouped user preset, so the add
// itself has to switch to the ungrouped user presets.
TEST_F(PresetLibraryTest, AddNamesPlacesSelectsAndRenamesTheNewPreset)
{
    writeBuiltIns();
    writePreset(presets + "/Landscape/x.bvsx");
    mainWindow* w = makeWindow();
    // The current layer's compression, 1.7, is what the new preset must carry, both in its file
    // and in its item's settings.
    w->project->layerSettings[0].compression = 1.7;
    setFilter(1);
    // Cleared so the presetItemChanged check below sees only the calls made by the add.
    calls.clear();
    w->addPresetButton->click();

    // user_1, in the presets folder, with the current settings.
    EXPECT_NEAR(storedCompression(presets + "/user_1.bvsx"), 1.7, 1e-6);
    presetItem* first = item("user_1");
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->readOnly);
    EXPECT_TRUE(first->group.isEmpty());
    EXPECT_NEAR(first->settings.compression, 1.7, 1e-9);
    EXPECT_GE(logIndex("Adding new user preset\n"), 0);
    // The built-in filter gave way to the ungrouped user presets.
    EXPECT_EQ(w->presetFilterButtons->checkedId(), 2);
    EXPECT_EQ(w->presetGroupCombo->currentIndex(), 0);
    EXPECT_EQ(shown(), QStringList({"user_1"}));
    // Selected without loading, in rename mode, its thumbnail made at once.
    EXPECT_TRUE(calls.contains(QString("presetItemChanged(%1,1)").arg(first->id)));
    EXPECT_TRUE(first->renaming);
    EXPECT_FALSE(first->nameEditor->isHidden());
    EXPECT_TRUE(first->caption->isHidden());
    // No image has been given yet, so the thumbnail stays a placeholder; the second add, after
    // giveImage, gets a rendered one.
    EXPECT_EQ(first->thumbnailWidth, presetPlaceholderWidth);
    EXPECT_EQ(w->leftTabs->currentIndex(), 0);

    // The next one in the chosen group, rendered on the image.
    giveImage();
    // Filter 2 with combo index 1 picks "Landscape", the only group folder, since index 0 is the
    // ungrouped entry; the next preset is therefore written into that folder.
    setFilter(2, 1);
    w->createPresetAct->trigger();
    presetItem* second = item("user_2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->group, "Landscape");
    EXPECT_EQ(second->thumbnailLabel->toolTip(), "Landscape");
    EXPECT_EQ(second->path, presets + "/Landscape/user_2.bvsx");
    EXPECT_TRUE(QFile::exists(second->path));
    // Ids are handed out in sequence, so the second preset's id is one more than the first's.
    EXPECT_EQ(second->id, first->id + 1);
    EXPECT_TRUE(second->hasThumbnail);
    EXPECT_EQ(second->renderedImage.size(), QSize(48, 32));
    // Only Landscape's presets are shown, in name order: the new user_2 and the existing x.
    EXPECT_EQ(shown(), QStringList({"user_2", "x"}));
    EXPECT_TRUE(boxes.empty());
}

// Fills the presets folder with presetUserLimit files, p000 plus copies up to the limit minus one,
// so the library is already full when the add is tried.
TEST_F(PresetLibraryTest, AddRefusedWhenTooManyOrUnwritable)
{
    writeBuiltIns();
    writePreset(presets + "/p000.bvsx");
    for (int i = 1; i < presetUserLimit; ++i)
        ASSERT_TRUE(QFile::copy(presets + "/p000.bvsx", presets + QString::asprintf("/p%03d.bvsx", i)));
    mainWindow* w = makeWindow();
    w->addPresetButton->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Error);
    EXPECT_EQ(boxes[0].text, "Too many user presets.");
    EXPECT_FALSE(QFile::exists(presets + "/user_1.bvsx"));
    // The window is dropped and the folder wiped, so the second half starts from an empty user
    // library.
    window.reset();
    QDir(presets).removeRecursively();

    // A folder where the file would go: the write fails, nothing is added.
    ASSERT_TRUE(QDir().mkpath(presets + "/user_1.bvsx"));
    boxes.clear();
    w = makeWindow();
    // Counted before the click: an add whose write fails must leave no item behind.
    const int items = w->presetItems.size();
    w->addPresetButton->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Cannot write file: " + QDir::toNativeSeparators(presets + "/user_1.bvsx") + ": Is a directory.");
    EXPECT_EQ(w->presetItems.size(), items);
}

// "last used" is no user preset: with 511 of them a preset added is the
// 512th, and the next start shows it.
TEST_F(PresetLibraryTest, APresetAddedAsThe512thIsThereAtTheNextStart)
{
    writeBuiltIns();
    writePreset(presets + "/p000.bvsx");
    // The loop stops one short of the limit, so p000 to p510 give presetUserLimit - 1 user
    // presets.
    for (int i = 1; i < presetUserLimit - 1; ++i)
        ASSERT_TRUE(QFile::copy(presets + "/p000.bvsx", presets + QString::asprintf("/p%03d.bvsx", i)));
    // The last-used file gets its own compression, 1.3, so its item can be told from the copies
    // after the restart.
    writePreset(presets + "/___last.bvsx", 1.3);
    // Collects the captions of the writable items; the count checked below shows the last-used
    // file is not among them.
    const auto userItems = [this]() {
        QStringList out;
        for (presetItem* i : window->presetItems) {
            if (!i->readOnly)
                out << i->caption->text();
        }
        return out;
    };
    makeWindow();
    EXPECT_EQ(userItems().size(), presetUserLimit - 1);
    window->addPresetButton->click();
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(QFile::exists(presets + "/user_1.bvsx"));
    // Dropping the window and making a new one reloads the library from disk, as a next start
    // would.
    window.reset();

    makeWindow();
    const QStringList users = userItems();
    EXPECT_EQ(users.size(), presetUserLimit);
    EXPECT_TRUE(users.contains("user_1"));
    // p510, the last of the copies, is still there, so nothing was dropped to make room for
    // user_1.
    EXPECT_TRUE(users.contains("p510"));
    ASSERT_NE(window->findPresetItem(presetLastUsedId), nullptr);
    EXPECT_NEAR(window->findPresetItem(presetLastUsedId)->settings.compression, 1.3, 1e-6);
    // Full now: the next one is refused.
    window->addPresetButton->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Too many user presets.");
}

TEST_F(PresetLibraryTest, RenameThroughTheEditor)
{
    writeBuiltIns();
    writePreset(presets + "/a.bvsx", 0.5);
    // Presets sit both ungrouped and in two group folders, so a name clash can be tried across
    // groups.
    writePreset(presets + "/grp/b.bvsx");
    writePreset(presets + "/grp2/taken.bvsx");
    makeWindow();
    presetItem* a = item("a");
    ASSERT_NE(a, nullptr);
    // Each attempt opens the editor, types the name and presses Return, the same path a user
    // takes.
    const auto rename = [&](const QString& name) {
        boxes.clear();
        a->enterRenameMode();
        a->nameEditor->setText(name);
        QTest::keyClick(a->nameEditor, Qt::Key_Return);
    };
    const QStringList before = filesBelow(presets);
    const QString failed = "Failed to rename the preset.";
    // Each refused name with its exact message: a name already used by a file in another group, or
    // by the last-used file, names that file; separators, dot names and control characters get the
    // general failure.
    const struct {
        const char* name;
        QString box;
    } refused[] = {
        {"taken", "File already exists: " + QDir::toNativeSeparators(presets + "/grp2/taken.bvsx") + "."},
        {"___last", "File already exists: " + QDir::toNativeSeparators(presets + "/___last.bvsx") + "."},
        {"x/y", failed},
        {"x\\y", failed},
        {"../../evil", failed},
        {".", failed},
        {"..", failed},
        {"tab\there", failed},
        {"line\nfeed", failed},
    };
    for (const auto& c : refused) {
        rename(QString::fromUtf8(c.name));
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].type, styledMessageBox::Error);
        EXPECT_EQ(boxes[0].text, c.box) << c.name;
        EXPECT_EQ(a->caption->text(), "a") << c.name;
        EXPECT_EQ(a->path, presets + "/a.bvsx");
        // After each refusal the file tree is unchanged, so no partial move took place.
        EXPECT_EQ(filesBelow(presets), before) << c.name;
    }
    // Its own name: nothing at all.
    const int logged = log.size();
    rename("a");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(log.mid(logged).filter("Renaming").size(), 0);

    // A good name moves the file and the item (the list is sorted anew).
    rename("Zulu");
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(QFile::exists(presets + "/a.bvsx"));
    // The settings travel with the file: the renamed file still holds compression 0.5.
    EXPECT_NEAR(storedCompression(presets + "/Zulu.bvsx"), 0.5, 1e-6);
    EXPECT_EQ(a->path, presets + "/Zulu.bvsx");
    EXPECT_EQ(a->caption->text(), "Zulu");
    EXPECT_GE(logIndex("Renaming user preset: " + presets + "/a.bvsx, new name: Zulu\n"), 0);
    EXPECT_EQ(order().last(), "Zulu");
    EXPECT_FALSE(a->renaming);
}

// A name longer than a typed one may be (up to the 250 characters that,
// with ".bvsx", fill a file name) opens whole in the editor: Return alone
// leaves the file as it is, a changed name renames it.
TEST_F(PresetLibraryTest, ALongNameIsRenamedOnlyWhenChanged)
{
    writeBuiltIns();
    // Both names are longer than presetNameMaxLength: a sentence with a non-ASCII first letter,
    // and one of 250 characters.
    const QStringList names = {QString::fromUtf8("Évening light over the harbour, the boats coming in"),
                               QString(250, 'q')};
    for (const QString& name : names)
        writePreset(presets + "/" + name + ".bvsx", 0.5);
    makeWindow();
    for (const QString& name : names) {
        SCOPED_TRACE(name.size());
        // Guards the premise of the test: neither name could be produced by typing.
        ASSERT_GT(name.size(), presetNameMaxLength);
        presetItem* a = item(name);
        ASSERT_NE(a, nullptr);
        const QStringList before = filesBelow(presets);
        boxes.clear();
        const int logged = log.size();
        // A left click on a user preset's caption opens the editor, filled with the whole name.
        QTest::mouseClick(a->caption, Qt::LeftButton);
        ASSERT_TRUE(a->renaming);
        EXPECT_EQ(a->nameEditor->text(), name);
        // Return with the text untouched must leave the file and the log alone, although the text
        // is longer than a typed name may be.
        QTest::keyClick(a->nameEditor, Qt::Key_Return);
        EXPECT_FALSE(a->renaming);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(filesBelow(presets), before);
        EXPECT_EQ(a->path, presets + "/" + name + ".bvsx");
        EXPECT_EQ(a->caption->text(), name);
        EXPECT_EQ(log.mid(logged).filter("Renaming").size(), 0);

        // The last character changed: the file takes the new name.
        QTest::mouseClick(a->caption, Qt::LeftButton);
        // End, Backspace and "Z" replace the last character, so the new name is as long as the old
        // one and still over presetNameMaxLength.
        QTest::keyClick(a->nameEditor, Qt::Key_End);
        QTest::keyClick(a->nameEditor, Qt::Key_Backspace);
        QTest::keyClicks(a->nameEditor, "Z");
        const QString changed = name.chopped(1) + "Z";
        QTest::keyClick(a->nameEditor, Qt::Key_Return);
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(QFile::exists(presets + "/" + name + ".bvsx"));
        EXPECT_NEAR(storedCompression(presets + "/" + changed + ".bvsx"), 0.5, 1e-6);
        EXPECT_EQ(a->path, presets + "/" + changed + ".bvsx");
        EXPECT_EQ(a->caption->text(), changed);
    }
}

TEST_F(PresetLibraryTest, RemoveAsksThenDeletesFileAndItem)
{
    writeBuiltIns();
    writePreset(presets + "/a.bvsx");
    writePreset(presets + "/b.bvsx");
    mainWindow* w = makeWindow();
    presetItem* a = item("a");
    ASSERT_NE(a, nullptr);
    const int id = a->id;
    // The thumbnail label's signal shows a confirmation first; with no Yes answered, the file and
    // the item both remain.
    emit a->thumbnailLabel->removeItem(id);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Confirmation);
    EXPECT_EQ(boxes[0].text, "Do you really want to remove the selected preset?<br><br>a");
    EXPECT_TRUE(QFile::exists(presets + "/a.bvsx"));
    EXPECT_NE(w->findPresetItem(id), nullptr);

    // From here on the fixture answers the confirmation with Yes, so the removal goes through.
    answers[QString()] = styledMessageBox::Yes;
    // This time the item's own removeItem signal is used, which leads to the same removal.
    emit a->removeItem(id);
    EXPECT_FALSE(QFile::exists(presets + "/a.bvsx"));
    EXPECT_EQ(w->findPresetItem(id), nullptr);
    EXPECT_GE(logIndex("Removing user preset: " + presets + "/a.bvsx\n"), 0);
    // Built-ins come first, then the one remaining user preset, b.
    EXPECT_EQ(order(), QStringList({"default", "last used", "neutral", "b"}));
    // Built-in presets are never removed.
    boxes.clear();
    w->presetItemRemove(61439);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PresetLibraryTest, ReplaceWritesTheCurrentSettings)
{
    writeBuiltIns();
    writePreset(presets + "/a.bvsx", 0.5);
    // 250 characters: its temporary name is a short one of its own.
    const QString longName = QString(245, 'q') + ".bvsx";
    ASSERT_TRUE(QFile::copy(presets + "/a.bvsx", presets + "/" + longName));
    mainWindow* w = makeWindow();
    w->project->layerSettings[0].compression = 1.9;
    presetItem* a = item("a");
    ASSERT_NE(a, nullptr);

    // The menu's Replace only asks; the file still holds 0.5 while the box goes unanswered.
    a->thumbnailLabel->withMenu()->replaceAction->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Confirmation);
    EXPECT_EQ(boxes[0].text, "Do you really want to replace the selected preset with current settings?<br><br>a");
    EXPECT_NEAR(storedCompression(a->path), 0.5, 1e-6);

    answers[QString()] = styledMessageBox::Yes;
    calls.clear();
    // With Yes answered, the file and the item's settings both take the current compression, 1.9.
    a->replaceItem();
    EXPECT_NEAR(storedCompression(a->path), 1.9, 1e-6);
    EXPECT_NEAR(a->settings.compression, 1.9, 1e-9);
    EXPECT_GE(logIndex("Replacing user preset: " + a->path + "\n"), 0);
    EXPECT_TRUE(calls.contains(QString("presetItemChanged(%1,1)").arg(a->id)));

    // "last used" is replaced without a question.
    boxes.clear();
    // The last-used item is rewritten with the current settings and shows no box.
    w->presetItemReplace(presetLastUsedId, false);
    EXPECT_TRUE(boxes.empty());
    EXPECT_NEAR(storedCompression(presets + "/___last.bvsx"), 1.9, 1e-6);

    // A long name is replaced like any other.
    presetItem* longOne = item(getBaseName(longName));
    ASSERT_NE(longOne, nullptr);
    boxes.clear();
    // With true the confirmation appears again; answered Yes, the long-named file gets 1.9.
    w->presetItemReplace(longOne->id, true);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(storedCompression(longOne->path), 1.9, 1e-6);

    // A failed write (the file-size limit, even for root) leaves the old
    // file as it was, and no temporary file.
    const QByteArray old = testutil::readFile(longOne->path);
    w->project->layerSettings[0].compression = 2.5;
    boxes.clear();
    // A 512-byte file-size limit for this process makes the settings write fail; active is checked
    // so the test cannot pass without the limit in force.
    testutil::fileSizeLimit limit(512);
    ASSERT_TRUE(limit.active);
    w->presetItemReplace(longOne->id, true);
    // Lifted right after the call, so later writes in the test are not cut short.
    limit.lift();
    // Two boxes: the confirmation, then the error naming the path.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Cannot save settings.<br><br>" + longOne->path);
    EXPECT_EQ(testutil::readFile(longOne->path), old);
    // The item keeps its previous settings, 1.9, because the write failed.
    EXPECT_NEAR(longOne->settings.compression, 1.9, 1e-6);
    // Names starting with a dot are listed, hidden ones included, to catch a temporary file left
    // in the presets folder.
    EXPECT_EQ(QDir(presets).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("^\\.")), QStringList());
}

TEST_F(PresetLibraryTest, MoveToGroupThroughTheMenu)
{
    writeBuiltIns();
    writePreset(presets + "/a.bvsx");
    ASSERT_TRUE(QDir().mkpath(presets + "/grp"));
    ASSERT_TRUE(QDir().mkpath(presets + "/\u00cdsland"));
    mainWindow* w = makeWindow();
    presetItem* a = item("a");
    ASSERT_NE(a, nullptr);
    QMenu* menu = a->thumbnailLabel->withMenu()->groupMenu;
    // The group menu is filled on aboutToShow, so the signal is emitted by hand before its entries
    // are read; the item's current group, none here, is disabled.
    emit menu->aboutToShow();
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? "---" : action->text() + (action->isEnabled() ? "" : " (off)"));
    EXPECT_EQ(entries, QStringList({"Not grouped (off)", "---", "grp", "\u00cdsland"}));

    // A group name holding the separator character itself.
    menu->actions().at(3)->trigger();
    EXPECT_EQ(a->group, "\u00cdsland");
    EXPECT_EQ(a->path, presets + "/\u00cdsland/a.bvsx");
    EXPECT_TRUE(QFile::exists(a->path));
    EXPECT_FALSE(QFile::exists(presets + "/a.bvsx"));
    EXPECT_EQ(a->thumbnailLabel->toolTip(), "\u00cdsland");
    EXPECT_GE(logIndex(QString("moveToUserGroup: id=%1, name=\u00cdsland\n").arg(a->id)), 0);
    EXPECT_GE(logIndex("Moving preset: '" + presets + "/a.bvsx' to '" + presets + "/\u00cdsland/a.bvsx'\n"), 0);

    // Back to not grouped; its own group is off in the menu now.
    emit menu->aboutToShow();
    EXPECT_FALSE(menu->actions().at(3)->isEnabled());
    menu->actions().at(0)->trigger();
    EXPECT_TRUE(a->group.isEmpty());
    EXPECT_EQ(a->path, presets + "/a.bvsx");
    EXPECT_TRUE(boxes.empty());

    // Its own group again: nothing; a group that is gone: refused.
    w->moveToUserGroup(QString::number(a->id) + QChar(0x00CD));
    EXPECT_TRUE(boxes.empty());
    // A group folder that does not exist: the move is refused and the file stays.
    w->moveToUserGroup(QString::number(a->id) + QChar(0x00CD) + "gone");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Operation failed.");
    EXPECT_GE(logIndex("Operation failed\n"), 0);
    EXPECT_TRUE(QFile::exists(presets + "/a.bvsx"));
    boxes.clear();
    // ".." as a group name is refused with a box, and the file stays at the top level.
    w->moveToUserGroup(QString::number(a->id) + QChar(0x00CD) + "..");
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(QFile::exists(presets + "/a.bvsx"));
}
