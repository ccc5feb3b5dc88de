// The preset library in the main window: what start-up reads, the order of
// the items, the filter by kind and group, the grid and the keys.
#include "presets/ui/presetlibrary_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTest>

#include "mainwindow/docks.h"
#include "presets/presetlibrary.h"
#include "widgets/smallwidgets.h"

// The fixture's URL recorder is a Qt object declared in its header.
#include "moc_presetlibrary_fixture.cpp"

TEST_F(PresetLibraryTest, StartUpBuild)
{
    writePreset(builtIn.path() + "/Default.bvsx", 1.4);
    writePreset(builtIn.path() + "/none.bvsx", 1.0);
    writePreset(builtIn.path() + "/x.bvsx", 0.7);
    options->misc.defaultToneMappingSettings = builtIn.path() + "/Default.bvsx";
    writePreset(presets + "/a.bvsx", 0.5);
    writePreset(presets + "/B.bvsx", 0.6);
    writePreset(presets + "/grp/c.bvsx", 0.8);
    ASSERT_TRUE(testutil::writeFile(presets + "/bad.bvsx", "<Brivalosettings"));
    options->misc.presetFilterOption = 2;
    options->misc.presetFilterUserGroup = "elsewhere";
    mainWindow* w = makeWindow();

    // "last used" is a copy of the default file, listed first among the
    // user presets; user ids follow the listing "B", "a", "bad", "grp/c".
    EXPECT_EQ(testutil::readFile(presets + "/___last.bvsx"), testutil::readFile(builtIn.path() + "/Default.bvsx"));
    QMap<int, QString> items;
    for (presetItem* i : w->presetItems)
        items.insert(i->id, i->caption->text() + "|" + QString::number(i->readOnly) + "|" + i->group + "|"
                                + i->thumbnailLabel->toolTip());
    const QMap<int, QString> expected = {
        {61439, "default|1||" + builtIn.path() + "/Default.bvsx"},
        {32769, "neutral|1||"},
        {32770, "x|1||"},
        {61440, "last used|1||"},
        {1, "B|0||"},
        {2, "a|0||"},
        {4, "c|0|grp|grp"},
    };
    EXPECT_EQ(items, expected);
    EXPECT_EQ(w->findPresetItem(61439)->path, builtIn.path() + "/Default.bvsx");
    EXPECT_EQ(w->findPresetItem(61440)->path, presets + "/___last.bvsx");
    EXPECT_NEAR(w->findPresetItem(4)->settings.compression, 0.8, 1e-6);
    const int builtInPass = logIndex("Loading presets (built-in)...\n");
    const int userPass = logIndex("Loading presets (user)...\n");
    const int group = logIndex("Group: 'grp'\n");
    EXPECT_GE(builtInPass, 0);
    EXPECT_GT(userPass, builtInPass);
    EXPECT_GT(group, userPass);
    EXPECT_GT(logIndex("Preset loading completed\n\n"), group);
    // No box for the unreadable file.
    EXPECT_TRUE(boxes.empty());
    // Filter 2 with a group that is gone: "Not grouped".
    EXPECT_EQ(w->presetFilterButtons->checkedId(), 2);
    EXPECT_EQ(w->presetGroupCombo->currentIndex(), 0);
    EXPECT_EQ(shown(), QStringList({"a", "B"}));
}

// Nobody sees the library of an unattended run: the user's presets are not
// read, no item is made for them; "last used" is there as in any start.
TEST_F(PresetLibraryTest, UnattendedRunReadsNoUserPresets)
{
    writeBuiltIns();
    writePreset(presets + "/a.bvsx", 0.5);
    writePreset(presets + "/grp/c.bvsx", 0.8);
    commandLineParams.autoProcess = true;
    mainWindow* w = makeWindow();
    EXPECT_EQ(order(), QStringList({"default", "last used", "neutral"}));
    EXPECT_EQ(testutil::readFile(presets + "/___last.bvsx"), testutil::readFile(builtIn.path() + "/default.bvsx"));
    EXPECT_GE(logIndex("User presets not loaded (unattended run)\n"), 0);
    EXPECT_LT(logIndex("Loading settings: " + presets + "/a.bvsx\n"), 0);
    EXPECT_LT(logIndex("Loading settings: " + presets + "/grp/c.bvsx\n"), 0);
    // The start-up selection still marks the default item.
    EXPECT_TRUE(w->findPresetItem(presetDefaultId)->property("imageItemSelected").toBool());
}

TEST_F(PresetLibraryTest, OrderIsStableAndSpecialItemsLead)
{
    writeBuiltIns({"apple.bvsx", "same.bvsx"});
    writePreset(presets + "/Zebra.bvsx");
    writePreset(presets + "/Landscape/x.bvsx");
    writePreset(presets + "/none.bvsx");
    writePreset(presets + "/SAME.bvsx");
    mainWindow* w = makeWindow();
    const QStringList expected = {"default", "last used", "neutral", "apple", "none", "SAME", "same", "x", "Zebra"};
    EXPECT_EQ(order(), expected);
    // The same order after every sort, whatever the list held before.
    std::reverse(w->presetItems.begin(), w->presetItems.end());
    w->filterPresets1(-1);
    EXPECT_EQ(order(), expected);
    w->filterPresets1(-1);
    EXPECT_EQ(order(), expected);
}

TEST_F(PresetLibraryTest, GroupsAndFilter)
{
    writeBuiltIns({"apple.bvsx"});
    writePreset(presets + "/Zebra.bvsx");
    makeWindow();
    // No group folder: an empty chooser, never shown.
    EXPECT_EQ(window->presetGroupCombo->count(), 0);
    setFilter(2);
    EXPECT_TRUE(window->presetGroupCombo->isHidden());
    EXPECT_EQ(shown(), QStringList({"Zebra"}));
    window.reset();

    options->misc.presetFilterOption = 0;
    writePreset(presets + "/Landscape/x.bvsx");
    mainWindow* w = makeWindow();
    QStringList combo;
    for (int i = 0; i < w->presetGroupCombo->count(); ++i)
        combo << w->presetGroupCombo->itemText(i) + "|" + w->presetGroupCombo->itemData(i).toString();
    EXPECT_EQ(combo, QStringList({"Not grouped|", "Landscape|Landscape"}));
    EXPECT_EQ(shown(), QStringList({"default", "last used", "neutral", "apple", "x", "Zebra"}));
    EXPECT_TRUE(w->presetGroupCombo->isHidden());

    setFilter(1);
    EXPECT_EQ(shown(), QStringList({"default", "last used", "neutral", "apple"}));
    EXPECT_TRUE(w->presetGroupCombo->isHidden());
    setFilter(2, 0);
    EXPECT_EQ(shown(), QStringList({"Zebra"}));
    EXPECT_FALSE(w->presetGroupCombo->isHidden());
    setFilter(2, 1);
    EXPECT_EQ(shown(), QStringList({"x"}));
    // The settings record follows the choice.
    EXPECT_EQ(options->misc.presetFilterOption, 2);
    EXPECT_EQ(options->misc.presetFilterUserGroup, "Landscape");
    window.reset();

    // And the next start comes back to it.
    w = makeWindow();
    EXPECT_EQ(w->presetFilterButtons->checkedId(), 2);
    EXPECT_EQ(w->presetGroupCombo->currentText(), "Landscape");
    EXPECT_EQ(shown(), QStringList({"x"}));
}

TEST_F(PresetLibraryTest, GridFollowsThePanelWidth)
{
    writeBuiltIns({"apple.bvsx", "bee.bvsx", "cat.bvsx"});
    mainWindow* w = makeWindow();
    w->show();
    w->leftTabDock->show();
    w->leftTabDock->setFloating(true);
    for (int panelWidth : {700, 380}) {
        // The floating dock is sized until the tab widget is panelWidth wide.
        for (int tries = 0; tries < 5 && w->leftTabs->width() != panelWidth; ++tries) {
            w->leftTabDock->resize(w->leftTabDock->width() + panelWidth - w->leftTabs->width(), 600);
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(w->leftTabs->width(), panelWidth);
        w->presetSizeSlider->setValue(300);
        w->leftTabResized();
        const int columns = panelWidth == 700 ? 3 : 2;
        EXPECT_EQ(w->presetColumns, columns);
        const int width = presetItemWidth(panelWidth, columns, 1.0, 1.0);
        if (panelWidth == 700) {
            EXPECT_EQ(width, 218);
        }
        for (presetItem* i : w->presetItems)
            EXPECT_EQ(i->width(), width);
        // The n-th shown item sits at row n / columns, column n % columns.
        for (int n = 0; n < w->presetItems.size(); ++n) {
            int row = -1, column = -1, rs = 0, cs = 0;
            w->presetGrid->getItemPosition(w->presetGrid->indexOf(w->presetItems.at(n)), &row, &column, &rs, &cs);
            EXPECT_EQ(row, n / columns);
            EXPECT_EQ(column, n % columns);
        }
        EXPECT_EQ(w->presetSizeSlider->isHidden(), panelWidth <= 400);
    }
}

// Switching the filter over many items shows them in one pass while the
// page is hidden; the page must come back, and an open rename editor keeps
// its focus (losing it would end the rename).
TEST_F(PresetLibraryTest, FilterOverManyItems)
{
    writeBuiltIns();
    for (int i = 0; i < 30; ++i) {
        writePreset(presets + QString("/u%1.bvsx").arg(i, 2, 10, QChar('0')));
        if (i < 20)
            writePreset(presets + QString("/g/g%1.bvsx").arg(i, 2, 10, QChar('0')));
    }
    mainWindow* w = makeWindow();
    w->show();
    w->leftTabDock->show();
    QApplication::setActiveWindow(w);
    QCoreApplication::processEvents();
    QWidget* page = w->presetScrollArea->widget();
    for (int filter : {1, 0, 2, 0}) {
        setFilter(filter, filter == 2 ? 0 : -1);
        EXPECT_TRUE(page->isVisible()) << filter;
        int visible = 0;
        for (presetItem* i : w->presetItems)
            visible += i->isVisible();
        EXPECT_EQ(visible, filter == 0 ? 53 : filter == 1 ? 3 : 30) << filter;
    }
    // The editor's item stays shown while 23 others go.
    presetItem* u = item("u07");
    ASSERT_NE(u, nullptr);
    u->enterRenameMode();
    ASSERT_TRUE(u->nameEditor->hasFocus());
    setFilter(2, 0);
    EXPECT_TRUE(u->nameEditor->hasFocus());
    EXPECT_TRUE(u->nameEditor->isVisible());
    EXPECT_EQ(shown().size(), 30);
}

// A library out of view (the "Tools" dock is hidden at start) is neither
// polished nor laid out, yet its items count as shown; once in view every
// item is drawn in the grid, the last one can be scrolled to and its name
// opens for editing.
TEST_F(PresetLibraryTest, ALibraryOutOfViewIsPolishedWhenItComesIntoView)
{
    writeBuiltIns();
    for (int i = 0; i < 40; ++i)
        writePreset(presets + QString("/u%1.bvsx").arg(i, 2, 10, QChar('0')));
    mainWindow* w = makeWindow();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w->leftTabDock->isHidden());
    EXPECT_EQ(shown().size(), 43);
    int polished = 0;
    for (presetItem* i : w->presetItems)
        polished += i->testAttribute(Qt::WA_WState_Polished) + i->caption->testAttribute(Qt::WA_WState_Polished);
    EXPECT_EQ(polished, 0);

    w->show();
    w->leftTabDock->show();
    QApplication::setActiveWindow(w);
    const auto allVisible = [&]() {
        for (presetItem* i : w->presetItems) {
            if (!i->isVisible())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitFor(allVisible));
    w->leftTabResized();
    QCoreApplication::processEvents();
    presetItem* first = item("u00");
    presetItem* last = item("u39");
    ASSERT_TRUE(first && last);
    for (presetItem* i : w->presetItems) {
        EXPECT_TRUE(i->testAttribute(Qt::WA_WState_Polished));
        EXPECT_GT(i->height(), i->caption->height());
    }
    EXPECT_TRUE(QFontInfo(first->caption->font()).italic());
    EXPECT_EQ(first->icon->width(), QFontInfo(first->caption->font()).pixelSize());
    EXPECT_GT(last->y(), first->y());
    w->presetScrollArea->ensureWidgetVisible(last);
    QCoreApplication::processEvents();
    EXPECT_FALSE(last->visibleRegion().isEmpty());
    EXPECT_EQ(last->nameEditor, nullptr);
    QTest::mouseClick(last->caption, Qt::LeftButton);
    ASSERT_NE(last->nameEditor, nullptr);
    EXPECT_TRUE(last->nameEditor->isVisible());
    EXPECT_TRUE(last->caption->isHidden());
}

// A library larger than any view of it: at start the items past its largest
// view wait hidden and unpolished, each in its place of the grid; the rows
// in view are drawn first and the others follow in their order. A key or a
// filter before the library was drawn puts every item in place at once.
TEST_F(PresetLibraryTest, AFullLibraryShowsTheRowsInViewFirst)
{
    writeBuiltIns();
    for (int i = 0; i < 150; ++i)
        writePreset(presets + QString("/u%1.bvsx").arg(i, 3, 10, QChar('0')));
    const auto waiting = [this]() {
        QList<presetItem*> out;
        for (presetItem* i : window->presetItems) {
            if (i->isHidden())
                out << i;
        }
        return out;
    };
    mainWindow* w = makeWindow();
    ASSERT_EQ(w->presetItems.size(), 153);
    QList<presetItem*> later = waiting();
    const int first = 153 - later.size();
    ASSERT_GE(first, 48);
    ASSERT_LT(first, 153);
    // The last of the order wait, unpolished, in their places.
    EXPECT_EQ(later, w->presetItems.mid(first));
    for (int k = 0; k < w->presetItems.size(); ++k) {
        int row = -1, column = -1, rows = 0, columns = 0;
        const int at = w->presetGrid->indexOf(w->presetItems.at(k));
        ASSERT_GE(at, 0) << k;
        w->presetGrid->getItemPosition(at, &row, &column, &rows, &columns);
        EXPECT_EQ(row * std::max(w->presetColumns, 1) + column, k);
    }

    // In view, the first rows at once; the others after the first paint.
    w->resize(1200, 800);
    w->show();
    w->leftTabDock->show();
    EXPECT_TRUE(w->presetItems.first()->isVisible());
    EXPECT_TRUE(w->presetItems.first()->testAttribute(Qt::WA_WState_Polished));
    for (presetItem* i : later)
        EXPECT_FALSE(i->testAttribute(Qt::WA_WState_Polished) || i->isVisible());
    // A new column count (the grid placed again) keeps them waiting.
    const int columns = w->presetColumns;
    w->presetColumns = columns + 1;
    w->leftTabResized();
    ASSERT_EQ(w->presetColumns, columns);
    EXPECT_FALSE(waiting().isEmpty());
    for (presetItem* i : waiting())
        EXPECT_FALSE(i->testAttribute(Qt::WA_WState_Polished));
    ASSERT_TRUE(waitFor([&]() { return waiting().isEmpty(); }));
    QCoreApplication::processEvents();
    int previousY = -1;
    for (presetItem* i : w->presetItems) {
        EXPECT_TRUE(i->isVisible());
        EXPECT_TRUE(i->testAttribute(Qt::WA_WState_Polished));
        EXPECT_GT(i->height(), i->caption->height());
        EXPECT_GE(i->y(), previousY);
        previousY = i->y();
    }
    EXPECT_GT(w->presetItems.last()->y(), w->presetItems.first()->y());

    // Not drawn yet: a letter, or a filter, places every item at once.
    for (int way = 0; way < 2; ++way) {
        window.reset();
        w = makeWindow();
        ASSERT_FALSE(waiting().isEmpty());
        if (way == 0)
            emit w->presetScrollArea->letter('u');
        else
            setFilter(0);
        EXPECT_TRUE(waiting().isEmpty()) << way;
        EXPECT_EQ(shown().size(), 153) << way;
    }
}

TEST_F(PresetLibraryTest, Keys)
{
    writeBuiltIns({"apple.bvsx", "dune.bvsx"});
    writePreset(presets + "/dawn.bvsx");
    mainWindow* w = makeWindow();
    ASSERT_EQ(order(), QStringList({"default", "last used", "neutral", "apple", "dawn", "dune"}));
    calls.clear();
    emit w->presetScrollArea->letter('a');
    EXPECT_TRUE(calls.contains(QString("presetItemChanged(%1,0)").arg(item("apple")->id)));
    // "d" passes over the default item to the first visible "d".
    calls.clear();
    emit w->presetScrollArea->letter('d');
    EXPECT_TRUE(calls.contains(QString("presetItemChanged(%1,0)").arg(item("dawn")->id)));
    EXPECT_FALSE(calls.contains("presetItemChanged(61439,0)"));
    calls.clear();
    setFilter(1);
    emit w->presetScrollArea->letter('d');
    EXPECT_TRUE(calls.contains(QString("presetItemChanged(%1,0)").arg(item("dune")->id)));
    calls.clear();
    emit w->presetScrollArea->letter('q');
    EXPECT_TRUE(calls.filter("presetItemChanged").isEmpty());

    // Up and Down: only on the tone-mapping tab with the Presets tab shown
    // and tone mapping ready; hidden items are passed over.
    setFilter(0);
    item("apple")->setProperty("imageItemSelected", true);
    item("dawn")->hide();
    const auto down = [&]() {
        calls.clear();
        emit w->presetScrollArea->keyDown();
        return calls.filter("presetItemChanged");
    };
    EXPECT_TRUE(down().isEmpty());
    // The tone-mapping tab shown before tone mapping is ready (the window's
    // control states would not let it be chosen then).
    {
        const QSignalBlocker quiet(w->rightTabs);
        w->rightTabs->setTabEnabled(1, true);
        w->rightTabs->setCurrentIndex(1);
    }
    ASSERT_EQ(w->rightTabs->currentIndex(), 1);
    EXPECT_TRUE(down().isEmpty());
    w->project->tmBuffersReady = true;
    EXPECT_EQ(down(), QStringList({QString("presetItemChanged(%1,0)").arg(item("dune")->id)}));
    w->leftTabs->setCurrentIndex(1);
    EXPECT_TRUE(down().isEmpty());
    w->leftTabs->setCurrentIndex(0);
    // "dune" is selected now; at the last visible item nothing follows.
    ASSERT_TRUE(item("dune")->property("imageItemSelected").toBool());
    EXPECT_TRUE(down().isEmpty());
    // Up passes over the hidden "dawn".
    calls.clear();
    emit w->presetScrollArea->keyLeft();
    EXPECT_EQ(calls.filter("presetItemChanged"),
              QStringList({QString("presetItemChanged(%1,0)").arg(item("apple")->id)}));
    calls.clear();
    emit w->presetScrollArea->keyLeft();
    EXPECT_EQ(calls.filter("presetItemChanged"),
              QStringList({QString("presetItemChanged(%1,0)").arg(item("neutral")->id)}));
}

TEST_F(PresetLibraryTest, RevealOpensTheUserPresetsFolder)
{
    writeBuiltIns();
    QDir(presets).removeRecursively();
    mainWindow* w = makeWindow();
    w->revealPresetsAct->trigger();
    EXPECT_TRUE(QFileInfo(presets).isDir());
    EXPECT_EQ(opened.urls, QList<QUrl>({QUrl::fromLocalFile(presets)}));
}
