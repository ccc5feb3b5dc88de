// The LUT browser: listing, subfolders and search, keys, recent searches,
// rebuilding, opening and closing with the worker, folding.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include "core/tonemap/lut3d.h"
#include "panels/lut_fixture.h"
#include "widgets/smallwidgets.h"

namespace {

// Collects a combo box's item texts in index order, for comparison with expected lists.
QStringList comboItems(const QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

} // namespace

TEST_F(LutTest, ListsTheLibraryInFolderOrderOneLevelDeep)
{
    put("a.cube", lutfiles::identity(9));
    // Extensions match regardless of case (.CUBE); B/C/deep.cube lies two levels down and
    // notes.txt is not a .cube file, so neither is listed.
    put("B/x.CUBE", lutfiles::identity(9));
    put("c.cube", lutfiles::identity(9));
    put("B/C/deep.cube", lutfiles::identity(9));
    put("notes.txt", "x");
    open();
    // One list for root and subfolder files, ordered ignoring case: a.cube, B/x.CUBE, c.cube.
    EXPECT_EQ(tool->lutFiles, QStringList({"a.cube", "B/x.CUBE", "c.cube"}));
    // The subfolder combo offers All, the root as "." and each first-level folder.
    EXPECT_EQ(comboItems(tool->subfolderCombo), QStringList({"All", ".", "B"}));
    // The no-LUT entry first, never in the strip; the LUTs in list order.
    ASSERT_EQ(tool->items.size(), 4);
    // Entry 0 is the no-LUT item with id -1; the LUTs follow with ids 0, 1, 2, so items[2] has id
    // 1.
    EXPECT_EQ(tool->items.at(0)->id, -1);
    EXPECT_EQ(tool->items.at(2)->id, 1);
    // stripOrder lists only laid-out lutItems, and the no-LUT entry is not among them.
    EXPECT_EQ(stripOrder(), QStringList({"a.cube", "B/x.CUBE", "c.cube"}));
}

TEST_F(LutTest, EmptyOrMissingLibraryGivesAnEmptyStrip)
{
    // Without a library folder the list is empty and the combo has only All and ".".
    open();
    EXPECT_TRUE(tool->lutFiles.isEmpty());
    EXPECT_EQ(comboItems(tool->subfolderCombo), QStringList({"All", "."}));
    EXPECT_TRUE(stripOrder().isEmpty());
    // Creating the folder and refreshing gives the same empty result.
    QDir().mkpath(library);
    tool->refresh();
    ASSERT_TRUE(waitForThumbs());
    EXPECT_EQ(comboItems(tool->subfolderCombo), QStringList({"All", "."}));
    EXPECT_TRUE(stripOrder().isEmpty());
}

TEST_F(LutTest, SubfolderAndSearchFilterTheStrip)
{
    put("a.cube", lutfiles::identity(9));
    put("B/x.CUBE", lutfiles::identity(9));
    put("B/film.cube", lutfiles::identity(9));
    put("c.cube", lutfiles::identity(9));
    open();
    // "." keeps only the files at the root.
    tool->subfolderCombo->setCurrentText(".");
    EXPECT_EQ(shownPaths(), QStringList({"a.cube", "c.cube"}));
    tool->subfolderCombo->setCurrentText("B");
    EXPECT_EQ(shownPaths(), QStringList({"B/film.cube", "B/x.CUBE"}));
    // Typing resets the subfolder to "All"; the match ignores case and
    // covers folder, name and ".cube".
    tool->filterCombo->setEditText("X");
    EXPECT_EQ(tool->subfolderCombo->currentIndex(), 0);
    EXPECT_EQ(shownPaths(), QStringList({"B/x.CUBE"}));
    // Choosing B again after typing keeps the search applied together with the subfolder.
    tool->subfolderCombo->setCurrentText("B");
    EXPECT_EQ(shownPaths(), QStringList({"B/x.CUBE"}));
    // "b/" matches the folder part of both B paths, whatever the case.
    tool->filterCombo->setEditText("b/");
    EXPECT_EQ(shownPaths(), QStringList({"B/film.cube", "B/x.CUBE"}));
    tool->clearFilterButton->click();
    EXPECT_EQ(tool->filterCombo->currentText(), "");
    // Clearing the search shows all four LUTs again.
    EXPECT_EQ(shownPaths().size(), 4);

    // A rebuild shows what the search box says.
    tool->filterCombo->setEditText("film");
    // refresh rebuilds the strip and applies "film" once more.
    tool->refresh();
    ASSERT_TRUE(waitForThumbs());
    EXPECT_EQ(shownPaths(), QStringList({"B/film.cube"}));
}

TEST_F(LutTest, KeysStepThroughTheLutsAndJumpByLetter)
{
    for (const char* name : {"alpha.cube", "beta.cube", "Moody.cube", "mist.cube"})
        put(name, lutfiles::identity(9));
    open();
    // Names sort ignoring case, so mist comes before Moody.
    EXPECT_EQ(tool->lutFiles, QStringList({"alpha.cube", "beta.cube", "mist.cube", "Moody.cube"}));
    myScrollArea* strip = tool->scrollArea;
    auto selected = [&]() {
        return tool->selectedItem && tool->selectedItem->id >= 0 ? tool->selectedItem->lutPath : QString("<none>");
    };

    // Nothing selected: Right and Up do nothing.
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Up}) {
        // With no selection, Right and Up select nothing and produce no events.
        QTest::keyClick(strip, key);
        EXPECT_EQ(selected(), "<none>");
    }
    EXPECT_EQ(events.size(), 0u);

    tool->selectLut(0, "alpha.cube", false);
    QTest::keyClick(strip, Qt::Key_Left); // the first LUT never steps to no LUT
    EXPECT_EQ(selected(), "alpha.cube");
    QTest::keyClick(strip, Qt::Key_Right);
    EXPECT_EQ(selected(), "beta.cube");
    // Up steps forward like Right and Down steps back: beta to mist to beta.
    QTest::keyClick(strip, Qt::Key_Up);
    EXPECT_EQ(selected(), "mist.cube");
    QTest::keyClick(strip, Qt::Key_Down);
    EXPECT_EQ(selected(), "beta.cube");
    tool->selectLut(3, "Moody.cube", false);
    QTest::keyClick(strip, Qt::Key_Right); // the last stays
    EXPECT_EQ(selected(), "Moody.cube");

    // "m" finds the first name starting with m or M, even when hidden.
    tool->filterCombo->setEditText("alpha");
    // The filter hides every LUT but alpha.cube.
    EXPECT_EQ(shownPaths(), QStringList({"alpha.cube"}));
    // Letter keys still reach hidden entries: B selects beta, M the first name with m or M, mist,
    // reported as item 2.
    QTest::keyClick(strip, Qt::Key_B);
    EXPECT_EQ(selected(), "beta.cube");
    QTest::keyClick(strip, Qt::Key_M);
    EXPECT_EQ(selected(), "mist.cube");
    EXPECT_TRUE(events.back().startsWith("itemChanged:2,mist.cube"));
}

TEST_F(LutTest, MouseChoicesRememberTheSearch)
{
    put("film.cube", lutfiles::identity(9));
    put("grain.cube", lutfiles::identity(9));
    open();
    QComboBox* search = tool->filterCombo;
    // The search combo's items are the recent searches; the fixture starts them with one empty
    // entry.
    auto searches = [&]() { return comboItems(search); };

    // A mouse choice stores the search text at the top.
    search->setEditText("film");
    // A mouse click selects the item and puts "film" above that empty entry.
    QTest::mouseClick(itemFor("film.cube"), Qt::LeftButton);
    EXPECT_EQ(tool->selectedItem, itemFor("film.cube"));
    EXPECT_EQ(searches(), QStringList({"film", ""}));
    EXPECT_EQ(search->currentText(), "film");

    // A key step does not.
    search->setEditText("gr");
    // G selects grain.cube but leaves the recent searches as they were.
    QTest::keyClick(tool->scrollArea, Qt::Key_G);
    EXPECT_EQ(tool->selectedItem, itemFor("grain.cube"));
    EXPECT_EQ(searches(), QStringList({"film", ""}));

    // The same text moves to the top; a text differing in case stays beside it.
    search->setEditText("Film");
    // selectLut with false stores the search like a mouse choice; "Film" goes to the top beside
    // "film", since the comparison is case-sensitive.
    tool->selectLut(0, "film.cube", false);
    EXPECT_EQ(searches(), QStringList({"Film", "film", ""}));
    search->setEditText("film");
    // Storing "film" again moves the existing entry to the top instead of adding a second one.
    tool->selectLut(0, "film.cube", false);
    EXPECT_EQ(searches(), QStringList({"film", "Film", ""}));

    // At most 20: the 21st drops the oldest.
    for (int i = 0; i < 20; ++i) {
        search->setEditText(QString("s%1").arg(i));
        tool->selectLut(1, "grain.cube", false);
    }
    EXPECT_EQ(search->count(), 20);
    EXPECT_EQ(search->itemText(0), "s19");
    EXPECT_EQ(search->itemText(19), "s0");
    EXPECT_FALSE(searches().contains("film"));
}

TEST_F(LutTest, RefreshMarksTheLayersLutWithoutChangingIt)
{
    put("a.cube", lutfiles::identity(9));
    put("B/x.CUBE", lutfiles::warm());
    build();
    tmSettings_t* rec = record(0);
    // The layer's record names B/x.CUBE with opacity 0.4 before the browser opens.
    rec->lutFilePath = "B/x.CUBE";
    rec->lutOpacity = 0.4;
    open();
    events.clear();
    // The refresh button rescans; the layer's LUT comes back selected and marked with the
    // imageItemSelected property, while a.cube is not.
    tool->refreshButton->click();
    ASSERT_TRUE(waitForThumbs());
    ASSERT_NE(tool->selectedItem, nullptr);
    EXPECT_EQ(tool->selectedItem->lutPath, "B/x.CUBE");
    EXPECT_TRUE(tool->selectedItem->property("imageItemSelected").toBool());
    EXPECT_FALSE(itemFor("a.cube")->property("imageItemSelected").toBool());
    // The record keeps its path and opacity, and no itemChanged or history event is recorded.
    EXPECT_EQ(rec->lutFilePath, "B/x.CUBE");
    EXPECT_DOUBLE_EQ(rec->lutOpacity, 0.4);
    // Nobody heard of it: no choice reported, no history entry.
    EXPECT_EQ(events.size(), 0u);
}

TEST_F(LutTest, OpeningRendersFirstAndTheButtonsCloseAgain)
{
    put("a.cube", lutfiles::identity(9));
    build();
    EXPECT_FALSE(tool->opened);
    // Opening asks the window to render everything first (calls[0] is renderAll), then shows the
    // strip and makes the thumbnails.
    panel->lutFrame->openButton->click();
    EXPECT_EQ(calls.value(0), "renderAll");
    EXPECT_TRUE(tool->opened);
    EXPECT_FALSE(tool->isHidden());
    ASSERT_TRUE(waitForThumbs());
    // Two items: the no-LUT entry and a.cube.
    EXPECT_EQ(tool->items.size(), 2);
    // The frame's open button while open closes the strip.
    panel->lutFrame->openButton->click();
    // The second click closes the strip and empties its items.
    EXPECT_FALSE(tool->opened);
    EXPECT_TRUE(tool->isHidden());
    EXPECT_TRUE(tool->items.isEmpty());
    // So do both "Hide" buttons.
    tool->toggleOpenLutSelector();
    ASSERT_TRUE(waitForThumbs());
    // hideButton and foldedHideButton close it as well.
    tool->hideButton->click();
    EXPECT_FALSE(tool->opened);
    tool->toggleOpenLutSelector();
    ASSERT_TRUE(waitForThumbs());
    tool->foldedHideButton->click();
    EXPECT_FALSE(tool->opened);
    // One renderAll per opening, three openings in all.
    EXPECT_EQ(calls.count("renderAll"), 3);
}

TEST_F(LutTest, ClosingStopsTheWorkerWithoutTheProgramWideStop)
{
    // 40 LUTs of size 17 give the worker enough work to be closed midway.
    for (int i = 0; i < 40; ++i)
        put(QString("look%1.cube").arg(i, 2, 10, QChar('0')), lutfiles::warm(17));
    build();
    // Each entry takes 50 ms; the program-wide stop flag is watched meanwhile.
    std::atomic<int> made{0};
    std::atomic<int> flagSeen{0};
    // The hook runs for each entry the worker makes: it counts, notes whether stopWorkersRequested
    // is set and sleeps 50 ms, so 40 entries take at least 2 s.
    lutThumbWorker::setEntryHookForTests([&](int) {
        flagSeen |= stopWorkersRequested.load();
        ++made;
        QThread::msleep(50);
    });
    tool->toggleOpenLutSelector();
    // Wait only until the items are placed, so that the worker still has entries to make when the
    // strip closes.
    ASSERT_TRUE(waitFor([&]() { return tool->itemsPlaced; }));
    QElapsedTimer timer;
    timer.start();
    // Closing returns within 5 s and leaves no worker, thread or items.
    tool->toggleOpenLutSelector();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(tool->runningWorker(), nullptr);
    EXPECT_EQ(tool->runningThread(), nullptr);
    EXPECT_TRUE(tool->items.isEmpty());
    EXPECT_EQ(stripOrder(), QStringList());
    // Fewer than 41 hook calls, and the program-wide stop flag was never raised, neither during
    // the run nor after.
    EXPECT_LT(made.load(), 41);
    EXPECT_EQ(flagSeen.load(), 0);
    EXPECT_EQ(stopWorkersRequested.load(), 0);
}

TEST_F(LutTest, FoldingShowsTheBarAndOpeningUnfolds)
{
    // The title holds markup characters so the label's escaping can be checked.
    put("B/x.CUBE", lutfiles::cube(9, [](double r, double g, double b, double* o) { o[0] = r; o[1] = g; o[2] = b; },
                                   "Cinema <b>&</b>"));
    open();
    EXPECT_FALSE(tool->body->isHidden());
    EXPECT_TRUE(tool->foldedBar->isHidden());
    // Clicking the fold control hides the body and shows the folded bar.
    QTest::mouseClick(tool->fold, Qt::LeftButton);
    EXPECT_TRUE(tool->fold->folded);
    EXPECT_TRUE(tool->body->isHidden());
    EXPECT_FALSE(tool->foldedBar->isHidden());

    tool->selectLut(0, "B/x.CUBE", false);
    // The markup of the title is shown, not obeyed.
    EXPECT_EQ(tool->lutLabel->text(), "B/x.CUBE, Cinema &lt;b&gt;&amp;&lt;/b&gt;");
    EXPECT_TRUE(tool->foldedClearButton->isEnabled());
    // The folded clear button removes the choice, shows "-" and disables itself.
    tool->foldedClearButton->click();
    EXPECT_EQ(tool->lutLabel->text(), "-");
    EXPECT_FALSE(tool->foldedClearButton->isEnabled());

    // Opening from the panel while folded unfolds.
    panel->lutFrame->openButton->click(); // closes
    EXPECT_TRUE(tool->fold->folded);
    // Opening from the panel while folded unfolds the browser.
    panel->lutFrame->openButton->click(); // opens
    ASSERT_TRUE(waitForThumbs());
    EXPECT_FALSE(tool->fold->folded);
    EXPECT_FALSE(tool->body->isHidden());
    EXPECT_TRUE(tool->foldedBar->isHidden());
}

TEST_F(LutTest, ImportAcceptedRescansRejectedDoesNot)
{
    put("a.cube", lutfiles::identity(9));
    open();
    // b.cube is written after the scan, so it appears only if the library is scanned again.
    put("b.cube", lutfiles::identity(9));
    // Closed without doing anything: no rescan.
    whenModal([](QWidget* w) { static_cast<lutImport*>(w)->closeButton->click(); });
    tool->importButton->click();
    EXPECT_EQ(tool->lutFiles, QStringList({"a.cube"}));
    // A created subfolder: rescanned.
    whenModal([](QWidget* w) {
        auto* d = static_cast<lutImport*>(w);
        d->subfolderBox->setEditText("New");
        d->createButton->click();
        d->closeButton->click();
    });
    tool->importButton->click();
    ASSERT_TRUE(waitForThumbs());
    EXPECT_EQ(tool->lutFiles, QStringList({"a.cube", "b.cube"}));
    EXPECT_TRUE(QFileInfo(library + "/New").isDir());
}
