// Masked layers and the history through the real window: a 64 x 48 prepared
// project, boxes answered by the test, the session folder in a temporary
// directory.
#include "window_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <cstring>

#include "mainwindow/docks.h"

#include "core/rawbuffer.h"
#include "editing/historyitem.h"
#include "editing/layeritem.h"
#include "widgets/smallwidgets.h"
#include "editing/layerstool.h"
#include "panels/tonemappinggroup.h"
#include "view/brushes.h"
#include "view/mainimagearea.h"
#include "view/mainworkspace.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

namespace {

// Fixture for the layer tests: a prepared window with its session folder inside a temporary
// directory, plus helpers that read mask bytes and history rows. Each test calls make() first,
// because panel and history are set only there and the helpers go through them.
class LayersTest : public PreparedWindowTest {
protected:
    // The temporary directory must exist: make() turns its path into the session path, and the
    // undo tests check for files written there.
    void SetUp() override
    {
        PreparedWindowTest::SetUp();
        ASSERT_TRUE(session.isValid());
    }
    // The trailing slash on sessionPath is needed because the tests append file names directly, as
    // in sessionPath + "layerUndo_1_2".
    mainWindow* make()
    {
        mainWindow* w = makePreparedWindow(64, 48);
        w->project->sessionPath = session.path() + "/";
        w->project->sessionName = "~brivalotmp20260101000000_000";
        panel = w->layersPanel;
        history = w->historyList;
        return w;
    }
    // The out value starts at -1, and the tests read -1 as "no layer added" (the nine-layer limit
    // or a failed mask allocation); otherwise it is the new layer's index.
    int add()
    {
        int n = -1;
        panel->addSlot(&n, true);
        return n;
    }
    // Level 0 of a layer's mask pyramid holds one byte per pixel, so maskBytes copies 64 * 48 =
    // 3072 bytes, which matches the size given in make().
    uint8_t* mask(int layer) { return static_cast<uint8_t*>(window->project->layerMasks[layer].levels[0].data); }
    std::vector<uint8_t> maskBytes(int layer) { return std::vector<uint8_t>(mask(layer), mask(layer) + 64 * 48); }
    // Each history row is a historyItem widget set on the list item; layer, rowState and
    // maskUndoIndex are read from it.
    historyItem* row(int i) { return static_cast<historyItem*>(history->itemWidget(history->item(i))); }
    QString text(int i) { return row(i)->labelText(); }
    // Strips the html wrapper from each label, so rows compare as plain text such as
    // "L1:&nbsp;START"; the &nbsp; after the layer prefix stays.
    QStringList texts()
    {
        QStringList out;
        for (int i = 0; i < history->count(); ++i)
            out << text(i).remove("<html>&nbsp;").remove("&nbsp;</html>");
        return out;
    }
    // Records a history entry with the given text, in place of a real panel change.
    void edit(const QString& what) { window->doAddToHistory(what); }

    QTemporaryDir session;
    layersTool* panel = nullptr;
    QListWidget* history = nullptr;
};

} // namespace

// Covers adding, removing and reusing layer slots, the nine-layer limit, and how rows behave when
// layers mode is switched off.
TEST_F(LayersTest, AddingRemovingAndNumbering)
{
    make();
    processingProject* p = window->project;
    // The base settings are changed before adding so the test can show that a new layer takes
    // gamma 1.7 from them but starts at opacity 1.0.
    p->layerSettings[0].gamma = 1.7;
    p->layerSettings[0].layerOpacity = 0.4;
    window->toggleLayersMode();
    ASSERT_TRUE(p->layersMode);
    // The first layer gets index 1, becomes current, and ends the history with its own START row
    // tagged layer 1.
    ASSERT_EQ(add(), 1);
    EXPECT_EQ(panel->items[1]->name(), "Layer 1");
    EXPECT_FALSE(panel->items[1]->isHidden());
    EXPECT_FALSE(panel->headerButtons[1]->isHidden());
    EXPECT_TRUE(panel->layerActions[1]->isVisible());
    EXPECT_TRUE(p->layerInUse[1] && p->layerShown[1]);
    EXPECT_EQ(p->currentLayer, 1);
    EXPECT_EQ(p->layerSettings[1].layer, 1);
    EXPECT_EQ(p->layerSettings[1].gamma, 1.7);
    EXPECT_EQ(p->layerSettings[1].layerOpacity, 1.0);
    EXPECT_EQ(texts().last(), "L1:&nbsp;START");
    EXPECT_EQ(row(history->count() - 1)->layer, 1);
    EXPECT_EQ(window->workspace->canvas->layerBrush->maskColor, 2);
    EXPECT_TRUE(panel->optionsGroup->isEnabled());
    EXPECT_EQ(p->getLayersCount(), 2);

    ASSERT_EQ(add(), 2);
    ASSERT_EQ(add(), 3);
    edit("on three");
    // Layer 2 is made current directly and given one mask undo step, so its removal can be seen to
    // reset layerUndoCount to 0.
    p->currentLayer = 2;
    window->addMaskUndoStep();
    ASSERT_EQ(p->layerUndoCount[2], 1);
    // No keeps the layer; Yes removes it with its rows.
    answers[""] = styledMessageBox::No;
    panel->removeSlot(2);
    EXPECT_TRUE(p->layerInUse[2]);
    answers[""] = styledMessageBox::Yes;
    panel->removeSlot(2);
    // After "Yes", layer 2 is gone, current falls back to the base image 0, and none of the rows
    // still carries layer 2.
    EXPECT_FALSE(p->layerInUse[2]);
    EXPECT_EQ(p->layerUndoCount[2], 0);
    EXPECT_EQ(p->currentLayer, 0);
    for (int i = 0; i < history->count(); ++i)
        EXPECT_NE(row(i)->layer, 2);
    // Removing the base image is refused: slot 0 stays in use.
    panel->removeSlot(0);
    EXPECT_TRUE(p->layerInUse[0]);
    // The freed index 2 is handed out again, and names follow the index: "Layer 2" at 2 while
    // "Layer 3" keeps 3.
    ASSERT_EQ(add(), 2);
    EXPECT_EQ(panel->items[2]->name(), "Layer 2");
    EXPECT_EQ(panel->items[3]->name(), "Layer 3");

    // Nine layers: Add is disabled and does nothing.
    for (int k = 4; k <= 9; ++k)
        ASSERT_EQ(add(), k);
    // With layers 1 to 9 in use every slot past the base is taken, so Add is disabled.
    EXPECT_FALSE(panel->addButton->isEnabled());
    const int rows = history->count();
    // An add beyond the limit returns -1, adds no row and leaves no override cursor set.
    EXPECT_EQ(add(), -1);
    EXPECT_EQ(history->count(), rows);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Layers mode off: one layer counts, rows of layers 1..9 are disabled.
    window->toggleLayersMode();
    // With layers mode off only the base counts (2 before, 1 now), and a row is force-disabled
    // exactly when its layer is not 0.
    EXPECT_EQ(p->getLayersCount(), 1);
    for (int i = 0; i < history->count(); ++i)
        EXPECT_EQ(!row(i)->testAttribute(Qt::WA_ForceDisabled), row(i)->layer == 0) << i;
}

// Checks copy, clear, invert, opacity and the enable box on masks, and how many history rows each
// of them adds.
TEST_F(LayersTest, CopyClearInvertOpacityAndEnable)
{
    make();
    processingProject* p = window->project;
    window->toggleLayersMode();
    add();
    add();
    // A pattern of i * 13 (wrapping at 256) makes copies and inversions byte-exact to check: pixel
    // 1 holds 13, so an inversion must give 242.
    for (int i = 0; i < 64 * 48; ++i)
        mask(2)[i] = uint8_t(i * 13);
    const std::vector<uint8_t> two = maskBytes(2);
    // Layer 1 is selected and its gamma set to 2.2; the test then expects the copy of layer 2 to
    // carry gamma 2.2.
    panel->itemChanged(1);
    p->layerSettings[1].gamma = 2.2;
    const int rows = history->count();
    // The copy goes to the next free index 3, becomes current, and adds only its START row.
    panel->itemCopy(2);
    EXPECT_EQ(p->currentLayer, 3);
    EXPECT_EQ(maskBytes(3), two);
    EXPECT_EQ(p->layerSettings[3].gamma, 2.2);
    EXPECT_EQ(history->count(), rows + 1); // its START only
    EXPECT_EQ(texts().last(), "L3:&nbsp;START");

    // Clear: No adds nothing, Yes zeroes every level with one entry.
    answers[""] = styledMessageBox::No;
    panel->itemClear(3);
    EXPECT_EQ(maskBytes(3), two);
    EXPECT_EQ(history->count(), rows + 1);
    answers[""] = styledMessageBox::Yes;
    panel->itemClear(3);
    const pyramid_t& m3 = p->layerMasks[3];
    // Every pyramid level is checked, not just level 0: the number of zero bytes must equal that
    // level's pixel count.
    for (int k = 0; k < pyramidTotalLevels(&m3); ++k) {
        const auto* d = static_cast<const uint8_t*>(m3.levels[k].data);
        EXPECT_EQ(std::count(d, d + m3.levels[k].width * m3.levels[k].height, 0),
                  m3.levels[k].width * m3.levels[k].height);
    }
    EXPECT_EQ(texts().last(), "L3:&nbsp;Layer #3 mask modified");

    // Invert twice restores the mask, two entries.
    const int before = history->count();
    // Inversion maps each byte v to 255 - v, so a second inversion gives back the original
    // pattern; each one adds a row.
    panel->itemInvert(2);
    EXPECT_EQ(mask(2)[1], uint8_t(255 - 13));
    panel->itemInvert(2);
    EXPECT_EQ(maskBytes(2), two);
    EXPECT_EQ(history->count(), before + 2);

    // Opacity writes the record with one entry; the enable box adds none.
    panel->items[2]->opacityControl->setValue(0.5);
    EXPECT_DOUBLE_EQ(p->layerSettings[2].layerOpacity, 0.5);
    EXPECT_EQ(history->count(), before + 3);
    // In the opacity bar, red is 128 where x is below half the width and 48 from there on; for a
    // width of 100, x 0 to 49 give 128 and x 50 gives 48.
    const QImage bar = panel->items[2]->opacityBarImage();
    for (int x = 0; x < bar.width(); ++x)
        EXPECT_EQ(qRed(bar.pixel(x, 0)), 0.5 * bar.width() > x ? 128 : 48) << x;
    // Unticking the enable box hides the layer without adding a history row.
    panel->items[2]->enableBox->click();
    EXPECT_FALSE(p->layerShown[2]);
    EXPECT_EQ(history->count(), before + 3);
}

// Covers thumbnail contents, moving the selection with the switch keys, and a mask allocation that
// fails.
TEST_F(LayersTest, ThumbnailsSelectionMovesAndFailedAllocation)
{
    make();
    processingProject* p = window->project;
    window->toggleLayersMode();
    add();
    add();
    // The masks are filled with 200 and 100 and each pyramid is rebuilt from level 0, so every
    // level holds the new values before the thumbnails are drawn.
    std::memset(mask(1), 200, 64 * 48);
    std::memset(mask(2), 100, 64 * 48);
    buildPyramid(&p->layerMasks[1], 0);
    buildPyramid(&p->layerMasks[2], 0);
    panel->updateThumbnails();
    // With no photos the thumbnails are 148 x 111; layer 1's thumbnail shows its mask value as
    // grey 200.
    EXPECT_EQ(panel->items[0]->thumbImage.size(), QSize(148, 111)); // no photos
    EXPECT_EQ(QColor(panel->items[0]->thumbImage.pixel(10, 10)), QColor(0, 0, 0));
    EXPECT_EQ(QColor(panel->items[1]->thumbImage.pixel(10, 10)), QColor(200, 200, 200));
    std::memset(mask(1), 20, 64 * 48);
    buildPyramid(&p->layerMasks[1], 0);
    panel->updateThumbnails();
    // The base thumbnail values fit 255 minus the sum of the layer masks, clamped at 0: 255 - 20 -
    // 100 = 135 now, while 255 - 200 - 100 fell below zero and gave black.
    EXPECT_EQ(QColor(panel->items[0]->thumbImage.pixel(10, 10)), QColor(135, 135, 135));

    // Moving the selection: nothing before the base image or after the last.
    addPhotoRecord();
    // A photo record, the shown window and the tone-mapping tab make the panel visible before the
    // switch keys are tried.
    window->show();
    window->rightTabs->setCurrentIndex(1);
    panel->itemChanged(0);
    ASSERT_TRUE(panel->isVisible());
    // switchUp at the base image stays at 0; switchDown walks 1, 2 and then stops at 2, the last
    // layer in use.
    panel->switchUp();
    EXPECT_EQ(p->currentLayer, 0);
    panel->switchDown();
    EXPECT_EQ(p->currentLayer, 1);
    panel->switchDown();
    panel->switchDown();
    EXPECT_EQ(p->currentLayer, 2);

    // A mask that cannot be allocated: the message and nothing else.
    layersTool::setMaskAllocatorForTests([](pyramid_t*, int, int, int, int) { return false; });
    const int rows = history->count();
    // A failed allocation shows only the memory message: no slot is taken, no row is added and the
    // current layer stays 2.
    EXPECT_EQ(add(), -1);
    layersTool::setMaskAllocatorForTests({});
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "Not enough memory!");
    EXPECT_FALSE(p->layerInUse[3]);
    EXPECT_EQ(history->count(), rows);
    EXPECT_EQ(p->currentLayer, 2);
}

// Covers the favourite star, undo and redo over rows, a new edit cutting off undone rows,
// replacing the last entry, restoring records and clearing.
TEST_F(LayersTest, HistoryRowsUndoRedo)
{
    make();
    EXPECT_EQ(texts(), QStringList({"START"}));
    // The star only shows and hides.
    const auto clickStar = [this]() {
        // Only a release event is sent to the marker, and that alone toggles the favourite on and
        // off.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(row(0)->marker, &release);
    };
    window->leftTabs->setEnabled(true); // as in the tone-mapping step
    clickStar();
    EXPECT_TRUE(row(0)->marker->favourite);
    EXPECT_FALSE(row(0)->marker->pixmap(Qt::ReturnByValue).isNull());
    clickStar();
    EXPECT_FALSE(row(0)->marker->favourite);
    EXPECT_EQ(history->currentRow(), 0);
    edit("e1");
    edit("e2");
    // After e1 and e2, undo moves to row 1 and marks row 2 as undone (rowState 1).
    window->undo();
    EXPECT_EQ(history->currentRow(), 1);
    EXPECT_EQ(row(2)->rowState, 1);
    // An edit made while row 2 is undone takes its place: e2 is dropped and e3 becomes row 2, so
    // redo has nothing to move to.
    edit("e3");
    EXPECT_EQ(texts(), QStringList({"START", "e1", "e3"}));
    EXPECT_EQ(history->currentRow(), 2);
    window->redo();
    EXPECT_EQ(history->currentRow(), 2);
    // At row 0 (the START) undo stays where it is.
    history->setCurrentRow(0);
    window->undo();
    EXPECT_EQ(history->currentRow(), 0);
    history->setCurrentRow(2);
    // A panel replacing its own entry.
    window->removeLastFromHistory();
    edit("e4");
    EXPECT_EQ(texts(), QStringList({"START", "e1", "e4"}));

    // Selecting an older row restores the record (the slider shows it).
    window->project->layerSettings[0].compression = 0.3;
    // The value is pushed to the controls and recorded as row 3; selecting row 1 restores the
    // older record, and row 3 brings 0.3 back to the record and the slider.
    window->applySettingsToControls(&window->project->layerSettings[0], true);
    edit("compression");
    history->setCurrentRow(1);
    EXPECT_NE(window->project->layerSettings[0].compression, 0.3);
    history->setCurrentRow(3);
    EXPECT_DOUBLE_EQ(window->project->layerSettings[0].compression, 0.3);
    EXPECT_DOUBLE_EQ(window->toneMappingPanel->compression->value(), 0.3);

    // The log is cleared so logIndex sees only clearHistory's lines, and the "done" line must come
    // after the start line.
    log.clear();
    window->toggleLayersMode();
    int n = -1;
    panel->addSlot(&n, true);
    // Clearing with -1 leaves one START for the base and one for layer 1.
    window->clearHistory(-1);
    EXPECT_EQ(texts(), QStringList({"START", "L1:&nbsp;START"}));
    EXPECT_GE(logIndex("clearHistory layer=-1\n"), 0);
    EXPECT_GT(logIndex("clearHistory_-1 done\n"), logIndex("clearHistory layer=-1\n"));
}

// Covers mask undo through the files in the session folder: going back to START, STARTs made by a
// clear, unreadable files, and mask undo switched off.
TEST_F(LayersTest, UndoAcrossMaskEdits)
{
    make();
    processingProject* p = window->project;
    window->toggleLayersMode();
    add();
    // Each paint fills mask 1 and records one mask undo step; files are named
    // layerUndo_<layer>_<maskUndoIndex>, so the second stroke writes layerUndo_1_2.
    const auto paint = [&](uint8_t v) {
        std::memset(mask(1), v, 64 * 48);
        window->addMaskUndoStep();
    };
    paint(10);
    paint(20);
    EXPECT_TRUE(QFile::exists(p->sessionPath + "layerUndo_1_2"));
    window->undo();
    EXPECT_EQ(mask(1)[5], 10);
    // Undoing past the first stroke lands on START, which has no file, so the mask becomes all
    // zeros.
    window->undo();
    EXPECT_EQ(mask(1)[5], 0); // the START: no file, an empty mask
    window->redo();
    window->redo();
    EXPECT_EQ(mask(1)[5], 20);

    // The START made by a clear keeps its mask while later strokes are painted.
    window->clearHistory(-1);
    // The START made by the clear holds 20; three later strokes must not overwrite what row 1
    // gives back.
    paint(30);
    paint(40);
    paint(50);
    history->setCurrentRow(1); // L1 START
    EXPECT_EQ(mask(1)[5], 20);

    // An unreadable file leaves the mask as it is.
    history->setCurrentRow(history->count() - 1);
    // Back on the last row (50), the file of the row before it is overwritten with three bytes;
    // undoing onto it leaves the mask at 50.
    EXPECT_EQ(mask(1)[5], 50);
    QFile f(p->sessionPath + QString("layerUndo_1_%1").arg(row(history->count() - 2)->maskUndoIndex));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("bad");
    f.close();
    window->undo();
    EXPECT_EQ(mask(1)[5], 50);

    // With mask undo off no file is written and masks never change.
    options->misc.layerMaskUndo = false;
    // The session folder is emptied and made again, so the check below sees only files the two new
    // strokes would write.
    QDir(p->sessionPath).removeRecursively();
    QDir().mkpath(p->sessionPath);
    paint(60);
    paint(70);
    window->undo();
    EXPECT_EQ(mask(1)[5], 70);
    EXPECT_TRUE(QDir(p->sessionPath).entryList(QDir::Files).isEmpty());
}

// Covers the panel's brush defaults, the threshold and opacity mappings, the size and style keys
// and their limits, and the mode keys.
TEST_F(LayersTest, PanelValuesAndKeys)
{
    make();
    mainImageArea* canvas = window->workspace->canvas;
    maskBrush* brush = canvas->layerBrush;
    window->toggleLayersMode();
    // Defaults on entering layers mode: paint kind 1, picker row 2 and column 0, opacity 1 and
    // mask colour 2.
    EXPECT_EQ(brush->paintKind, 1);
    EXPECT_EQ(panel->pickerRow, 2);
    EXPECT_EQ(panel->pickerColumn, 0);
    EXPECT_DOUBLE_EQ(brush->opacity, 1.0);
    EXPECT_EQ(brush->maskColor, 2);
    // Expected intelligentExponent for each threshold slider value 1 to 9 (index 0 is unused); for
    // example, slider 5 gives 7.
    const int tolerance[10] = {0, 13, 10, 8, 7, 5, 4, 3, 2, 1};
    for (int t = 1; t <= 9; ++t) {
        panel->thresholdSlider->setValue(t);
        EXPECT_EQ(brush->intelligentExponent, tolerance[t]) << t;
    }
    // Opacity slider 9 gives 0.5 and 1 gives about 0.054; 10 is set again before the gradient
    // part.
    panel->opacitySlider->setValue(9);
    EXPECT_DOUBLE_EQ(brush->opacity, 0.5);
    panel->opacitySlider->setValue(1);
    EXPECT_NEAR(brush->opacity, 0.054, 0.001);
    panel->opacitySlider->setValue(10);
    add();
    // The gradient kind (3) disables the opacity slider and the style picker; the brush button
    // enables opacity again, and unticking the intelligent box disables the threshold slider.
    panel->gradientButton->click();
    EXPECT_EQ(brush->paintKind, 3);
    EXPECT_FALSE(panel->opacitySlider->isEnabled());
    EXPECT_FALSE(panel->stylePicker->isEnabled());
    panel->brushButton->click();
    EXPECT_TRUE(panel->opacitySlider->isEnabled());
    panel->intelligentBox->setChecked(false);
    EXPECT_FALSE(panel->thresholdSlider->isEnabled());

    // Size and style keys: nothing while hidden, nothing past the ends.
    panel->incBrushSize();
    EXPECT_EQ(panel->pickerColumn, 0);
    addPhotoRecord();
    window->show();
    window->rightTabs->setCurrentIndex(1);
    window->setControlsEnabled(true);
    ASSERT_TRUE(panel->isVisible());
    // Once visible, incBrushSize at column 0 does nothing, while decBrushSize moves to columns 1,
    // 2 and 3 and stops at 3.
    panel->incBrushSize();
    EXPECT_EQ(panel->pickerColumn, 0);
    panel->decBrushSize();
    panel->decBrushSize();
    panel->decBrushSize();
    EXPECT_EQ(panel->pickerColumn, 3);
    panel->decBrushSize();
    EXPECT_EQ(panel->pickerColumn, 3);
    // Starting from row 2, nine style decrements stop at row 7 and nine increments stop at row 0,
    // so rows run from 0 to 7.
    for (int i = 0; i < 9; ++i)
        panel->decBrushStyle();
    EXPECT_EQ(panel->pickerRow, 7);
    for (int i = 0; i < 9; ++i)
        panel->incBrushStyle();
    EXPECT_EQ(panel->pickerRow, 0);
    // At row 0 and column 3 the test expects the brush size of styles.at(3).
    EXPECT_EQ(brush->style.size, brush->styles.at(3).size);

    // Mode keys only in the layers mode on the tone-mapping tab.
    window->rightTabs->setCurrentIndex(1);
    // setEraser acts only in layers mode with the tone-mapping tab current: it has no effect with
    // the mode off or on tab 0, and on tab 1 it sets kind 2.
    window->toggleLayersMode();
    panel->setEraser();
    EXPECT_EQ(brush->paintKind, 1);
    window->toggleLayersMode();
    window->rightTabs->setCurrentIndex(0);
    panel->setEraser();
    EXPECT_EQ(brush->paintKind, 1);
    window->rightTabs->setCurrentIndex(1);
    panel->setEraser();
    EXPECT_EQ(brush->paintKind, 2);
    panel->itemChanged(1);

    // Hiding the overlay sets mask colour 0 and disables the colour combo; a second click brings
    // back colour 2.
    panel->visibilityButton->click();
    EXPECT_EQ(brush->maskColor, 0);
    EXPECT_FALSE(panel->colorCombo->isEnabled());
    panel->visibilityButton->click();
    EXPECT_EQ(brush->maskColor, 2);
}

// Covers renaming (empty names, the 40-character cap, names longer than the cap that a project
// brought) and the layer context menu.
TEST_F(LayersTest, ItemsRenameAndMenus)
{
    make();
    window->toggleLayersMode();
    add();
    layerItem* item = panel->items[1];
    QSignalSpy renamed(item, &layerItem::itemRenamed);
    item->enterRenameMode();
    EXPECT_FALSE(item->nameEditor->isHidden());
    // Confirming an empty name keeps "Layer 1" and emits no itemRenamed.
    item->nameEditor->setText("");
    item->renameItem();
    EXPECT_EQ(item->name(), "Layer 1");
    EXPECT_EQ(renamed.count(), 0);
    item->enterRenameMode();
    // The editor cuts typed text to 40 characters.
    item->nameEditor->setText(QString(60, 'x'));
    EXPECT_EQ(item->nameEditor->text().size(), 40);
    item->nameEditor->setText("Sky");
    // A real rename emits once and updates both the layer's menu action and its header button.
    item->renameItem();
    EXPECT_EQ(renamed.count(), 1);
    EXPECT_EQ(panel->layerActions[1]->text(), "Sky");
    EXPECT_EQ(panel->headerButtons[1]->text(), "Sky");
    // A longer name a project brought opens whole; confirming it unchanged renames nothing.
    const QString loaded = QString(52, QChar(0x00C9));
    item->setName(loaded);
    item->enterRenameMode();
    EXPECT_EQ(item->nameEditor->text(), loaded);
    item->renameItem();
    EXPECT_EQ(item->name(), loaded);
    EXPECT_EQ(renamed.count(), 1);
    // The base image has no context menu; a layer's menu has these entries, separators shown as
    // "-".
    EXPECT_EQ(panel->items[0]->menu, nullptr);
    ASSERT_NE(item->menu, nullptr);
    QStringList entries;
    for (QAction* a : item->menu->actions())
        entries << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(entries, QStringList({"Rename", "-", "Invert", "Copy", "Clear", "-", "Import", "Export", "-", "Remove"}));
}

// Covers exporting a mask to PNG and importing it back, including alpha, stretching, formats that
// are refused, and a failed export.
TEST_F(LayersTest, MaskPngExportAndImport)
{
    make();
    processingProject* p = window->project;
    window->toggleLayersMode();
    add();
    for (int i = 0; i < 64 * 48; ++i)
        mask(1)[i] = uint8_t(i * 5 + 3);
    const std::vector<uint8_t> bytes = maskBytes(1);
    layerItem* item = panel->items[1];
    const QString dir = session.path();
    // fileAnswers gives the path the file dialog returns: "m" without an extension is saved as
    // m.png, while "upper.PNG" keeps its upper-case extension.
    fileAnswers = {{dir + "/m"}};
    item->exportMaskSlot();
    ASSERT_TRUE(QFile::exists(dir + "/m.png"));
    fileAnswers = {{dir + "/upper.PNG"}};
    item->exportMaskSlot();
    EXPECT_TRUE(QFile::exists(dir + "/upper.PNG"));
    std::memset(mask(1), 0, 64 * 48);
    const int rows = history->count();
    fileAnswers = {{dir + "/m.png"}};
    // Importing the exported file restores every byte of the zeroed mask and adds one row.
    item->importMaskSlot();
    EXPECT_EQ(maskBytes(1), bytes);
    EXPECT_EQ(history->count(), rows + 1);

    // Alpha 128 on white imports as 127.
    QImage alpha(64, 48, QImage::Format_ARGB32);
    alpha.fill(qRgba(255, 255, 255, 128));
    alpha.save(dir + "/a.png");
    fileAnswers = {{dir + "/a.png"}};
    item->importMaskSlot();
    EXPECT_EQ(mask(1)[0], 127);

    // A larger picture is stretched after the warning.
    QImage big(128, 96, QImage::Format_RGB32);
    big.fill(qRgb(90, 90, 90));
    big.save(dir + "/big.png");
    boxes.clear();
    fileAnswers = {{dir + "/big.png"}};
    // The larger picture brings one box, checked by its identifier, and the stretched grey 90
    // imports as 90.
    item->importMaskSlot();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].identifier, "{758F814D-7A43-48F5-97E3-60BB66A58D1F}");
    EXPECT_EQ(mask(1)[100], 90);

    // Grey-level and palette files fail and change nothing.
    for (QImage::Format format : {QImage::Format_Grayscale8, QImage::Format_Indexed8}) {
        // Each format is made by converting an RGB32 image and saved as PNG; importing it gives
        // the failure box and leaves both the mask and the rows unchanged.
        QImage other = QImage(64, 48, QImage::Format_RGB32).convertToFormat(format);
        other.fill(0);
        ASSERT_TRUE(other.save(dir + "/other.png"));
        const std::vector<uint8_t> kept = maskBytes(1);
        const int count = history->count();
        boxes.clear();
        fileAnswers = {{dir + "/other.png"}};
        item->importMaskSlot();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Failed to import layer.");
        EXPECT_EQ(maskBytes(1), kept);
        EXPECT_EQ(history->count(), count);
    }

    // A failed export says so, and why.
    boxes.clear();
    // The parent folders do not exist, so the export fails, and the message adds the system's
    // reason after two line breaks.
    fileAnswers = {{dir + "/missing/folder/x.png"}};
    item->exportMaskSlot();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Failed to export layer.<br><br>No such file or directory");
    (void)p;
}

#include "layer_canvas.h"

// Covers painting, filling and gradients through real mouse and key events on the canvas, with
// their rows, undo files and undo.
TEST_F(LayersTest, StrokesAndGradientsOnTheCanvas)
{
    make();
    processingProject* p = window->project;
    addPhotoRecord();
    window->resize(1200, 800);
    window->show();
    window->workspace->setImage(p->hdrImage, "HDR");
    window->rightTabs->setCurrentIndex(1);
    window->toggleLayersMode();
    ASSERT_EQ(add(), 1);
    mainImageArea* c = window->workspace->canvas;
    ASSERT_TRUE(c->layersMode && c->maskPaintingEnabled);
    // Events are processed and a repaint forced so the layer view mask exists and the scale is
    // positive; layercanvas::logicalAt multiplies by that scale.
    QCoreApplication::processEvents();
    c->repaint();
    ASSERT_NE(p->layerViewMask[1], nullptr);
    ASSERT_GT(c->scale, 0.0);

    // One stroke: pixels along the path rise, one history entry, one file.
    panel->intelligentBox->setChecked(false);
    panel->paintModeToggle(2, 3); // radius 8
    const int rows = history->count();
    // maskPaintingFinished should fire once per completed stroke.
    QSignalSpy finished(window->workspace, &mainWorkspace::maskPaintingFinished);
    // The stroke runs along row 24 from x 10 to 50: pixel (30, 24) is painted, corner (0, 0) is
    // not, one row is added and layerUndo_1_1 is written.
    layercanvas::drag(c, {QPoint(10, 24), QPoint(30, 24), QPoint(50, 24)});
    EXPECT_EQ(finished.count(), 1);
    EXPECT_GT(mask(1)[24 * 64 + 30], 0);
    EXPECT_EQ(mask(1)[0], 0);
    EXPECT_EQ(history->count(), rows + 1);
    EXPECT_EQ(texts().last(), "L1:&nbsp;Layer #1 mask modified");
    EXPECT_TRUE(QFile::exists(p->sessionPath + "layerUndo_1_1"));

    // Fill: everything 255; with Ctrl everything 0.
    panel->fillButton->click();
    // A fill needs only a press at one point; with Ctrl held it writes 0 instead of 255.
    layercanvas::drag(c, {QPoint(20, 20)});
    EXPECT_EQ(std::count(mask(1), mask(1) + 64 * 48, 255), 64 * 48);
    layercanvas::drag(c, {QPoint(20, 20)}, Qt::ControlModifier);
    EXPECT_EQ(std::count(mask(1), mask(1) + 64 * 48, 0), 64 * 48);

    // Gradient: a click makes none; a drag then Return writes it.
    panel->gradientButton->click();
    // A click with no movement leaves no gradient: gradientMidPos stays negative and the apply
    // button stays hidden.
    layercanvas::drag(c, {QPoint(30, 30)});
    EXPECT_LT(c->gradientMidPos, 0.0);
    EXPECT_FALSE(c->applyGradientButton->isVisibleTo(c));
    // A drag from (10, 10) to (50, 10) puts the midpoint at 0.5, but the mask is only previewed
    // until Return.
    layercanvas::drag(c, {QPoint(10, 10), QPoint(30, 10), QPoint(50, 10)});
    EXPECT_DOUBLE_EQ(c->gradientMidPos, 0.5);
    EXPECT_TRUE(c->applyGradientButton->isVisibleTo(c));
    EXPECT_EQ(mask(1)[10 * 64 + 5], 0); // only previewed so far
    const int before = history->count();
    // Return writes the gradient: 255 before the start (x 5), 127 at the midpoint (x 30), 0 past
    // the end (x 55); it adds one row and clears the pending gradient.
    layercanvas::key(c, Qt::Key_Return);
    EXPECT_EQ(mask(1)[10 * 64 + 5], 255);
    EXPECT_EQ(mask(1)[10 * 64 + 30], 127);
    EXPECT_EQ(mask(1)[10 * 64 + 55], 0);
    EXPECT_EQ(history->count(), before + 1);
    EXPECT_LT(c->gradientMidPos, 0.0);
    // Backspace swaps the sides; Escape discards.
    layercanvas::drag(c, {QPoint(10, 10), QPoint(50, 10)});
    layercanvas::key(c, Qt::Key_Backspace);
    EXPECT_EQ(c->gradientStart, QPoint(50, 10));
    layercanvas::key(c, Qt::Key_Escape);
    EXPECT_LT(c->gradientMidPos, 0.0);
    EXPECT_EQ(history->count(), before + 1);
    // Undo brings the stroke's mask back.
    window->undo();
    EXPECT_EQ(mask(1)[10 * 64 + 5], 0);
}

// Covers the healing brush on the canvas: no painting without a source, a Ctrl-click setting the
// source, the box a stroke reports, and forgetting the source.
TEST_F(LayersTest, HealingStrokesOnTheCanvas)
{
    make();
    processingProject* p = window->project;
    addPhotoRecord();
    window->resize(1200, 800);
    window->show();
    window->workspace->setImage(p->hdrImage, "HDR");
    window->rightTabs->setCurrentIndex(1);
    mainImageArea* c = window->workspace->canvas;
    // Healing needs the stroke mask allocated; the end of the test switches healing off and frees
    // it.
    c->healingMode = true;
    ASSERT_TRUE(c->cloneBrush->allocStrokeMask());
    window->workspace->setBrush(0, 0, 4, 0.1, 1.0);
    QCoreApplication::processEvents();
    const float* hdr = static_cast<const float*>(p->hdrImage.levels[0].data);
    // A copy of the HDR image, three floats per pixel, to compare against after each stroke.
    const std::vector<float> before(hdr, hdr + 64 * 48 * 3);
    QSignalSpy finished(window->workspace, &mainWorkspace::healPaintingFinished);

    // No source yet: nothing painted, the deny cursor.
    layercanvas::drag(c, {QPoint(40, 20), QPoint(45, 20)});
    EXPECT_EQ(std::vector<float>(hdr, hdr + 64 * 48 * 3), before);
    EXPECT_EQ(finished.count(), 0);
    // A hover with no button pressed and no source shows the brush's noSourceCursor.
    layercanvas::send(c, QEvent::MouseMove, QPoint(41, 20), Qt::NoButton);
    EXPECT_EQ(c->cursor().pixmap().toImage(), c->cloneBrush->noSourceCursor.pixmap().toImage());

    // Ctrl-click sets the source; a stroke then reports its grown box.
    layercanvas::drag(c, {QPoint(10, 20)}, Qt::ControlModifier);
    ASSERT_TRUE(c->cloneBrush->sourceDefined);
    // Along y 20 from x 40 to 60, the reported box runs from (40 - R, 20 - R) to (63, 20 + R),
    // where R is the footprint radius plus one and the right side is the image's last column; with
    // radius 3, R is 4 and the top left is (36, 16).
    layercanvas::drag(c, {QPoint(40, 20), QPoint(45, 20), QPoint(60, 20)});
    ASSERT_EQ(finished.count(), 1);
    const QRect rect = finished.at(0).at(0).toRect();
    const int R = c->cloneBrush->fullFootprint.radius + 1;
    EXPECT_EQ(rect, QRect(QPoint(40 - R, 20 - R), QPoint(63, 20 + R)));
    // Outside the box the first channel of each pixel must be unchanged, while the image as a
    // whole must differ.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if (!rect.contains(x, y)) {
                ASSERT_EQ(hdr[(y * 64 + x) * 3], before[size_t(y * 64 + x) * 3]) << x << "," << y;
            }
    EXPECT_NE(std::vector<float>(hdr, hdr + 64 * 48 * 3), before);

    // Another source mode forgets the source.
    window->workspace->setBrush(0, 2, 4, 0.1, 1.0);
    EXPECT_FALSE(c->cloneBrush->sourceDefined);
    EXPECT_EQ(c->cloneBrush->source, QPoint(-1, -1));
    c->healingMode = false;
    c->cloneBrush->freeStrokeMask();
}

#include "presets/projectio.h"
#include "workflow/projectglue.h"
#include "workflow/projectparts.h"

// Covers restoring a saved project's layers into the window and the panel, undo going back to
// loaded masks, and dropping them.
TEST_F(LayersTest, ProjectLayersLoadThroughThePanel)
{
    make();
    processingProject* p = window->project;
    projectSaveSnapshot_t s;
    // Three layers (the base, "Sky" and "Ground") with masks of i * (j + 3) wrapping at 256,
    // opacity 0.5 for layer 1 and 0.8 otherwise, and gammas 1.0, 1.25 and 1.5.
    s.fileName = session.path() + "/two.bvpx";
    s.width = 64;
    s.height = 48;
    s.embedPhotos = false;
    std::vector<std::vector<uint8_t>> masks(3, std::vector<uint8_t>(64 * 48));
    const char* names[3] = {"", "Sky", "Ground"};
    for (int j = 0; j < 3; ++j) {
        for (size_t i = 0; i < masks[size_t(j)].size(); ++i)
            masks[size_t(j)][i] = uint8_t(i * (j + 3));
        s.layers[j].inUse = true;
        s.layers[j].mask = masks[size_t(j)].data();
        s.layers[j].name = QString::fromLatin1(names[j]);
        s.layers[j].opacity = j == 1 ? 0.5 : 0.8;
        s.layers[j].settings.gamma = 1.0 + j * 0.25;
        s.layers[j].settings.curveL.setStraight();
    }
    ASSERT_TRUE(writeProjectFile(s));
    // A row added before the restore; the later check shows the restore leaves only the START
    // rows.
    edit("before");
    FILE* f = fopen(QFile::encodeName(s.fileName).constData(), "rb");
    ASSERT_NE(f, nullptr);
    const int64_t size = projectFileSize(f);
    project_header_ver_4_t h;
    ASSERT_EQ(readProjectHeader(f, size, &h), projectHeaderOk);
    // Restoring turns layers mode on and fills names, opacities and masks into the project and the
    // panel items, with one START row for each of layers 1 and 2.
    EXPECT_TRUE(restoreProjectLayers(f, size, h, p, window->projectFileState()->parts.get()));
    fclose(f);

    EXPECT_TRUE(p->layersMode);
    for (int u = 1; u <= 2; ++u) {
        ASSERT_TRUE(p->layerInUse[u]);
        EXPECT_EQ(panel->items[u]->name(), names[u]);
        EXPECT_EQ(panel->layerActions[u]->text(), names[u]);
        EXPECT_DOUBLE_EQ(p->layerSettings[u].layerOpacity, u == 1 ? 0.5 : 0.8);
        EXPECT_DOUBLE_EQ(panel->items[u]->opacity(), u == 1 ? 0.5 : 0.8);
        EXPECT_EQ(maskBytes(u), masks[size_t(u)]);
    }
    EXPECT_EQ(texts(), QStringList({"START", "L1:&nbsp;START", "L2:&nbsp;START"}));

    // Undo goes back to the loaded masks, not to empty ones.
    p->currentLayer = 1;
    // Undoing a stroke on layer 1 goes back to the loaded mask, and layer 2 keeps its loaded mask
    // too.
    std::memset(mask(1), 9, 64 * 48);
    window->addMaskUndoStep();
    window->undo();
    EXPECT_EQ(maskBytes(1), masks[1]);
    EXPECT_EQ(maskBytes(2), masks[2]);
    // A new merge drops the masks with their undo files, and its end marks
    // the start rows whose files went (here with no loaded copy to put back):
    // the start is empty again.
    p->clearLayersData();
    window->projectFileState()->parts->dropLoadedMasks();
    window->putBackLoadedMasks();
    p->currentLayer = 1;
    std::memset(mask(1), 9, 64 * 48);
    window->addMaskUndoStep();
    window->undo();
    EXPECT_EQ(maskBytes(1), std::vector<uint8_t>(64 * 48, 0));
}

TEST_F(LayersTest, NewProjectDropsTheLayers)
{
    make();
    processingProject* p = window->project;
    addPhotoRecord();
    window->toggleLayersMode();
    add();
    add();
    edit("edit");
    answers[QString()] = styledMessageBox::Yes; // "Are you sure you want to start a new project?"
    // A new project needs the session folder it works in (the fixture's
    // project uses a folder of its own).
    const QString session = (globalOptions ? globalOptions->scratchpad.pathCurrent : QString()) + "/" + p->sessionName;
    // The folder is created only when the project reports that its session folder does not exist.
    if (!p->sessionDirExists())
        QDir().mkpath(session);
    // A new project turns layers mode off, selects the base, hides every layer item and action,
    // enables Add again and leaves only rows of layer 0.
    window->newProject(false, false);
    EXPECT_FALSE(p->layersMode);
    EXPECT_EQ(p->currentLayer, 0);
    for (int i = 1; i < 10; ++i) {
        EXPECT_TRUE(panel->items[i]->isHidden()) << i;
        EXPECT_FALSE(panel->layerActions[i]->isVisible()) << i;
    }
    EXPECT_TRUE(panel->addButton->isEnabled());
    for (int i = 0; i < history->count(); ++i)
        EXPECT_EQ(row(i)->layer, 0);
    // Undo skips nothing now; a layer added later starts at 1 again.
    window->toggleLayersMode();
    // Back in layers mode, numbering starts at 1 again.
    EXPECT_EQ(add(), 1);
}

// A table of conditions for the undo and redo actions; there are three rows (START, e1, e2), and
// only the middle row with every condition met enables both.
TEST_F(LayersTest, UndoRedoActionStates)
{
    make();
    processingProject* p = window->project;
    edit("e1");
    edit("e2");
    struct {
        bool photo, tmTab, ready, enable, healing;
        int row;
        bool undo, redo;
    } cases[] = {
        {false, true, true, true, false, 1, false, false}, // no photos
        {true, false, true, true, false, 1, false, false}, // another tab
        {true, true, true, false, false, 1, false, false}, // disabled
        {true, true, false, true, false, 1, false, false}, // not ready
        {true, true, true, true, false, 1, true, true},
        {true, true, true, true, false, 0, false, true},   // first row
        {true, true, true, true, false, 2, true, false},   // last row
        {true, true, true, true, true, 1, false, false},   // healing: its own undo
    };
    // Each case rebuilds its state from scratch: photos cleared and added again if needed, the
    // tab, the ready flag and healing mode.
    for (const auto& c : cases) {
        p->photos.clear();
        if (c.photo)
            addPhotoRecord();
        {
            // Signals are blocked so switching tabs does not run the tab handlers during the case.
            const QSignalBlocker block(window->rightTabs);
            window->rightTabs->setCurrentIndex(c.tmTab ? 1 : 0);
        }
        p->tmBuffersReady = c.ready;
        window->healingMode = c.healing;
        {
            // Blocking the list's signals moves the current row without restoring that row's
            // record.
            const QSignalBlocker block(history);
            history->setCurrentRow(c.row);
        }
        window->updateUndoRedoActions(c.enable);
        EXPECT_EQ(window->undoAct->isEnabled(), c.undo) << c.photo << c.tmTab << c.ready << c.enable << c.row;
        EXPECT_EQ(window->redoAct->isEnabled(), c.redo) << c.photo << c.tmTab << c.ready << c.enable << c.row;
    }
    // Resets the two flags the loop changed.
    window->healingMode = false;
    p->tmBuffersReady = true;
}

// Covers how selecting a row renders and styles the rows, and how clicks on the layer items rename
// or select.
TEST_F(LayersTest, RestoringRendersOnceAndStylesTheRows)
{
    make();
    window->toggleLayersMode();
    add();
    add();
    // The first edit is made on layer 2 (current after the second add), the second on layer 1.
    edit("on two");
    panel->itemChanged(1);
    edit("on one");
    // Calls are cleared so the count sees only what selecting row 0 does: exactly one
    // doToneMapping call with these arguments.
    calls.clear();
    history->setCurrentRow(0);
    EXPECT_EQ(calls.count("doToneMapping(null,0,0,1)"), 1) << calls.join(" ").toStdString();
    // Row 0, now current, has state 0 and the light style; row 1 after it has state 1 and is
    // italic.
    EXPECT_EQ(row(0)->rowState, 0);
    EXPECT_EQ(row(1)->rowState, 1);
    EXPECT_TRUE(row(0)->label->styleSheet().contains("#f0f0f0"));
    EXPECT_TRUE(row(1)->label->styleSheet().contains("italic"));
    // Layers whose START lies below the row keep a state: their first row.
    EXPECT_EQ(window->project->currentLayer, 0);

    // A click on a layer's name renames; on the base image's name it selects.
    window->show();
    // A click on a layer's name opens the editor, and renameItem closes it; a click elsewhere on
    // item 2 selects layer 2.
    QTest::mouseClick(panel->items[1]->nameLabel, Qt::LeftButton);
    EXPECT_FALSE(panel->items[1]->nameEditor->isHidden());
    panel->items[1]->renameItem();
    QTest::mouseClick(panel->items[2], Qt::LeftButton);
    EXPECT_EQ(window->project->currentLayer, 2);
    QTest::mouseClick(panel->items[0]->nameLabel, Qt::LeftButton);
    EXPECT_EQ(window->project->currentLayer, 0);
    // A right-click on the base image opens no popup, matching its missing menu.
    QTest::mouseClick(panel->items[0], Qt::RightButton);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// Covers the gradient midpoint handle, its clamping, and discarding a pending gradient when the
// paint kind or the layer changes.
TEST_F(LayersTest, GradientHandlesAndTheApplyButton)
{
    make();
    processingProject* p = window->project;
    addPhotoRecord();
    window->resize(1200, 800);
    window->show();
    window->workspace->setImage(p->hdrImage, "HDR");
    window->rightTabs->setCurrentIndex(1);
    window->toggleLayersMode();
    add();
    mainImageArea* c = window->workspace->canvas;
    c->repaint();
    panel->intelligentBox->setChecked(false);
    panel->gradientButton->click();
    // From (10, 20) to (50, 20), the midpoint sits halfway at (30, 20), so gradientMidPos is 0.5.
    layercanvas::drag(c, {QPoint(10, 20), QPoint(50, 20)});
    ASSERT_DOUBLE_EQ(c->gradientMidPos, 0.5);
    EXPECT_EQ(c->gradientMid, QPoint(30, 20));
    EXPECT_TRUE(c->applyGradientButton->isVisibleTo(c));
    // The midpoint dragged past the start pins it there.
    layercanvas::drag(c, {QPoint(30, 20), QPoint(2, 20)});
    EXPECT_DOUBLE_EQ(c->gradientMidPos, 1.0);
    EXPECT_EQ(c->gradientMid, QPoint(10, 20));
    // Another paint kind discards it; so does another layer.
    panel->brushButton->click();
    EXPECT_LT(c->gradientMidPos, 0.0);
    EXPECT_FALSE(c->applyGradientButton->isVisibleTo(c));
    panel->gradientButton->click();
    layercanvas::drag(c, {QPoint(10, 20), QPoint(50, 20)});
    // Selecting another layer also drops it without writing: mask 1 stays all zeros.
    panel->itemChanged(0);
    EXPECT_LT(c->gradientMidPos, 0.0);
    EXPECT_EQ(std::count(mask(1), mask(1) + 64 * 48, 0), 64 * 48);
}

// Covers undo skipping rows that are disabled, and which row becomes current when the layer owning
// it is removed.
TEST_F(LayersTest, DisabledRowsAreSkippedAndRemovedLayersHandOver)
{
    make();
    window->toggleLayersMode();
    add();           // row 1: L1 START
    edit("l1 edit"); // row 2
    panel->itemChanged(0);
    edit("base edit"); // row 3
    window->toggleLayersMode(); // layers off: rows 1, 2 disabled
    window->undo();             // onto row 2, disabled: moves down to row 3
    EXPECT_EQ(history->currentRow(), 3);

    // Removing the layer whose row is current makes the next row current.
    window->toggleLayersMode();
    {
        // Row 2 (layer 1's edit) is made current with signals blocked, so no record is restored.
        const QSignalBlocker block(history);
        history->setCurrentRow(2);
    }
    answers[""] = styledMessageBox::Yes;
    // Removing layer 1 drops its two rows, and the row after them, "base edit", now at index 1,
    // becomes current.
    panel->removeSlot(1);
    EXPECT_EQ(texts(), QStringList({"START", "base edit"}));
    EXPECT_EQ(history->currentRow(), 1);
}
