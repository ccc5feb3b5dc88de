// The task widget: names, thumbnail labels, frames, its context menu, the
// rename editor, move requests, the selected look and the task name.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <memory>

#include "batch/batchtaskitem.h"
#include "common/options_fixture.h"
#include "widgets/smallwidgets.h"

namespace {

// Builds a photo entry with the given path and number of raw images. It has no metadata.
batchTaskItemCore_t photo(const QString& path, int images = 1)
{
    batchTaskItemCore_t p;
    p.path = path;
    p.rawImageCount = images;
    return p;
}

// A photo with ISO, exposure time and aperture set; makeTaskName uses these to choose the middle
// exposure.
batchTaskItemCore_t exposed(const QString& path, double iso, double seconds, double f)
{
    batchTaskItemCore_t p = photo(path);
    p.metadata.isoValue = iso;
    p.metadata.exposureSeconds = seconds;
    p.metadata.apertureValue = f;
    return p;
}

class batchTaskItemTest : public globalOptionsTest {
protected:
    // Every item built here has id 7, which the emitted signals carry, an empty prefix and 0 in
    // the argument that the stripe test sets to 1 to draw the stripe on the right.
    std::unique_ptr<batchTaskItem> make(QList<batchTaskItemCore_t> photos, QString name = "Task")
    {
        return std::make_unique<batchTaskItem>(nullptr, 7, photos, "", name, 0, 60);
    }
};

// Separators show up as "|", so the menu layout can be compared as one list.
QStringList menuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        texts.append(a->isSeparator() ? QString("|") : a->text());
    return texts;
}

} // namespace

TEST_F(batchTaskItemTest, FramesAndMenuFollowThePhotoTypes)
{
    auto mixed = make({photo("/p/a.jpg"), photo("/p/b.cr2")});
    EXPECT_TRUE(mixed->acceptsDarkFrame && mixed->acceptsFlatFrame);
    ASSERT_TRUE(mixed->darkFrameAction && mixed->flatFrameAction && mixed->darkFrameLabel && mixed->flatFrameLabel);
    // The first 15 entries are the common menu listed for the JPEG task below. mid(15) keeps only
    // what a task that accepts frames adds after them.
    EXPECT_EQ(menuTexts(mixed->contextMenu).mid(15),
              (QStringList{"|", "Set dark frame for selected", "Set flat frame for selected"}));

    auto jpegs = make({photo("/p/a.jpg"), photo("/p/b.jpg")});
    EXPECT_FALSE(jpegs->acceptsDarkFrame || jpegs->acceptsFlatFrame);
    // A task with only JPEGs has no frame actions or labels at all: the pointers are null, not
    // just hidden widgets.
    EXPECT_EQ(jpegs->darkFrameAction, nullptr);
    EXPECT_EQ(jpegs->darkFrameLabel, nullptr);
    EXPECT_EQ(menuTexts(jpegs->contextMenu),
              (QStringList{"Rename", "Rename multiple tasks", "|", "Duplicate", "|", "Remove", "Remove selected", "|",
                           "Split", "Combine selected", "|", "Move to top", "Move to bottom", "Move up",
                           "Move down"}));
    EXPECT_EQ(jpegs->contextMenu->property("popup").toString(), "true");
    EXPECT_EQ(jpegs->moveUpAction->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Up));
    EXPECT_EQ(jpegs->removeSelectedAction->shortcut(), QKeySequence(Qt::Key_Delete));

    // Frames: a FITS photo accepts them too; the label shows only a set frame.
    auto fits = make({photo("/p/a.fits")});
    ASSERT_TRUE(fits->darkFrameLabel);
    fits->setDarkFrame("/frames/dark one.tif");
    EXPECT_EQ(fits->darkFramePath, "/frames/dark one.tif");
    // The label shows only the file name, and the tooltip holds the full path.
    EXPECT_EQ(fits->darkFrameLabel->text(), "Dark frame: dark one.tif");
    EXPECT_EQ(fits->darkFrameLabel->toolTip(), "/frames/dark one.tif");
    EXPECT_FALSE(fits->darkFrameLabel->isHidden());
    // An empty path hides the label again.
    fits->setDarkFrame("");
    EXPECT_TRUE(fits->darkFrameLabel->isHidden());
    jpegs->setFlatFrame("/frames/flat.tif");
    // A task that does not accept frames ignores the setter, so the path stays empty.
    EXPECT_TRUE(jpegs->flatFramePath.isEmpty());
}

TEST_F(batchTaskItemTest, FileNamesAndThumbnailLabels)
{
    auto item = make({photo("/p/a.jpg"), photo("/p/multi.nef", 3), photo("/p/c.jpg")});
    // A photo with several raw images shows "(x3)", and each image gets its own label: 1 + 3 + 1 =
    // 5.
    EXPECT_EQ(item->fileNamesLabel->text(), "a.jpg  |  multi.nef (x3)  |  c.jpg");
    EXPECT_EQ(item->thumbnailLabels.size(), 5);
    EXPECT_EQ(item->fileNamesLabel->property("batchFnLabel").toBool(), true);
    EXPECT_TRUE(item->property("imageItem").toBool());

    options->batch.generateThumbnails = false;
    auto off = make({photo("/p/multi.nef", 3)});
    ASSERT_EQ(off->thumbnailLabels.size(), 1);
    EXPECT_TRUE(off->thumbnailLabels[0]->isHidden());
    // With thumbnails turned off, one hidden label stands in for the whole task and is kept out of
    // the layout.
    EXPECT_EQ(off->thumbnailsLayout->indexOf(off->thumbnailLabels[0]), -1);
}

TEST_F(batchTaskItemTest, ThumbnailsSizesAndTooltip)
{
    batchTaskItemCore_t tagged = exposed("/photos/day/a.jpg", 200, 0.004, 8);
    tagged.metadata.imageWidth = 640;
    tagged.metadata.imageHeight = 480;
    strcpy(tagged.metadata.fileName, "a.jpg");
    strcpy(tagged.metadata.exposureTimeText, "1/250");
    strcpy(tagged.metadata.dateTimeOriginal, "2024:05:01 10:00:00");
    tagged.metadata.bracketValue = -2;
    auto item = make({tagged, photo("/p/b.jpg")});

    // Before any thumbnail the labels stay square.
    item->setThumbnailHeight(80);
    // There is no image yet, so each label is a square of the requested height.
    EXPECT_EQ(item->thumbnailLabels[0]->size(), QSize(80, 80));

    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::gray);
    item->setThumbnail(0, 0, &image, 120, 60);
    // The 300x200 image scaled to height 60 keeps its aspect ratio: 300 * 60 / 200 = 90 wide. The
    // stored height is the first size multiplied by the rounded device pixel ratio.
    EXPECT_EQ(item->thumbnailLabels[0]->size(), QSize(90, 60));
    EXPECT_EQ(item->thumbnailHeight, 120 * qRound(qApp->devicePixelRatio()));
    const QString tip = item->thumbnailLabels[0]->toolTip();
    // The tooltip starts with the file name and its folder, followed by the metadata fields. The
    // F-number is shown with one decimal and the AEB EV with two.
    EXPECT_TRUE(tip.startsWith("<b><font size='4'><i>a.jpg</i></font></b><br><i>/photos/day</i><br>")) << qPrintable(tip);
    EXPECT_TRUE(tip.contains("<b>Size: </b>640 x 480<br><b>Exposure time: </b>1/250<br><b>ISO: </b>200<br>"
                             "<b>F-number: </b>8.0<br><b>AEB EV: </b>-2.00<br><b>Timestamp: </b>2024:05:01 10:00:00"))
        << qPrintable(tip);

    // A photo without metadata: a thumbnail but no tooltip; a null image an empty square.
    item->setThumbnail(1, 1, nullptr, 120, 60);
    // A null image still gives a square of the label's height, and photo b has no metadata, so
    // there is no tooltip.
    EXPECT_EQ(item->thumbnailLabels[1]->size(), QSize(60, 60));
    EXPECT_TRUE(item->thumbnailLabels[1]->toolTip().isEmpty());
    // Indices that do not exist are ignored.
    item->setThumbnail(2, 0, &image, 120, 60);
    item->setThumbnail(0, 2, &image, 120, 60);

    item->setThumbnailHeight(40);
    // Resizing keeps the 3:2 aspect ratio of the thumbnail already set: 40 high gives 60 wide.
    EXPECT_EQ(item->thumbnailLabels[0]->size(), QSize(60, 40));
}

TEST_F(batchTaskItemTest, ContextMenuSplitAndSignals)
{
    auto one = make({photo("/p/a.jpg")});
    one->show();
    QTest::mouseClick(one.get(), Qt::RightButton, Qt::NoModifier, QPoint(4, 4));
    EXPECT_TRUE(one->contextMenu->isVisible());
    // With a single photo there is nothing to split, so the action is disabled when the menu
    // opens.
    EXPECT_FALSE(one->splitAction->isEnabled());
    one->contextMenu->close();

    auto two = make({photo("/p/a.jpg"), photo("/p/b.jpg")});
    two->show();
    QTest::mouseClick(two.get(), Qt::RightButton, Qt::NoModifier, QPoint(4, 4));
    EXPECT_TRUE(two->splitAction->isEnabled());
    two->contextMenu->close();

    QSignalSpy moves(two.get(), &batchTaskItem::moveRequest);
    two->moveUpAction->trigger();
    two->moveBottomAction->trigger();
    ASSERT_EQ(moves.count(), 2);
    // Each request carries the item's id 7 and a code for the move: 3 for up and 2 for bottom.
    EXPECT_EQ(moves[0], (QList<QVariant>{7, 3}));
    EXPECT_EQ(moves[1], (QList<QVariant>{7, 2}));

    QSignalSpy split(two.get(), &batchTaskItem::splitItem);
    QSignalSpy removed(two.get(), &batchTaskItem::removeItem);
    QSignalSpy duplicated(two.get(), &batchTaskItem::duplicateItem);
    QSignalSpy selected(two.get(), &batchTaskItem::itemSelected);
    two->splitAction->trigger();
    two->removeAction->trigger();
    two->duplicateAction->trigger();
    QTest::mouseClick(two.get(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    EXPECT_EQ(split.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(duplicated.count(), 1);
    ASSERT_EQ(selected.count(), 1);
    // A left click selects the item and reports its id.
    EXPECT_EQ(selected[0][0].toInt(), 7);
}

TEST_F(batchTaskItemTest, RenameInPlace)
{
    auto item = make({photo("/p/a.jpg")}, "Beach");
    item->show();
    item->enterRenameMode();
    EXPECT_TRUE(item->nameLabel->isHidden());
    EXPECT_FALSE(item->nameEdit->isHidden());
    // Rename mode swaps the label for the editor and selects the whole name.
    EXPECT_EQ(item->nameEdit->selectedText(), "Beach");

    item->nameEdit->clear();
    QTest::keyClick(item.get(), Qt::Key_Return);
    // Confirming an empty name keeps the old one and puts it back into the editor.
    EXPECT_EQ(item->name(), "Beach");
    EXPECT_EQ(item->nameEdit->text(), "Beach");
    EXPECT_TRUE(item->nameEdit->isHidden());

    item->enterRenameMode();
    item->nameEdit->setText("Sunset");
    // Enter on the keypad confirms the same way as Return.
    QTest::keyClick(item.get(), Qt::Key_Enter);
    EXPECT_EQ(item->name(), "Sunset");
    EXPECT_FALSE(item->nameLabel->isHidden());
    EXPECT_EQ(item->nameEdit->maxLength(), 128);
}

TEST_F(batchTaskItemTest, SelectedLookDrawsTheStripeOnItsSide)
{
    auto item = make({photo("/p/a.jpg")});
    item->setFixedWidth(700);
    // resizeEvent is called directly with null because it rebuilds the style sheet. While the item
    // is not selected, the style sheet is left empty.
    item->resizeEvent(nullptr);
    EXPECT_TRUE(item->styleSheet().isEmpty()); // not selected: unchanged
    item->setProperty("imageItemSelected", true);
    item->resizeEvent(nullptr);
    // The stripe has a fixed width in pixels: stop 0.01 of 700 px and stop 0.02 of 350 px are both
    // 7 px. Side 1 reverses the gradient, so the stripe is drawn at the right edge.
    EXPECT_TRUE(item->styleSheet().contains("x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #28b253, stop: 0.01 #189243, "
                                            "stop: 0.011 #505050);"))
        << qPrintable(item->styleSheet());

    auto right = std::make_unique<batchTaskItem>(nullptr, 1, QList<batchTaskItemCore_t>{photo("/p/a.jpg")}, "", "R",
                                                 1, 60);
    right->setFixedWidth(350);
    right->setProperty("imageItemSelected", true);
    right->resizeEvent(nullptr);
    EXPECT_TRUE(right->styleSheet().contains("x1: 1, y1: 0, x2: 0, y2: 0, stop: 0 #28b253, stop: 0.02 #189243, "
                                             "stop: 0.021 #505050"))
        << qPrintable(right->styleSheet());
}

// The chosen photo is the one whose exposure amount is closest to the mean of all amounts.
TEST_F(batchTaskItemTest, TaskNameFromTheMiddleExposure)
{
    // Amounts 1, 4, 7 around the mean 4: the second photo.
    auto item = make({exposed("/p/one.jpg", 100, 1, 1), exposed("/p/two.jpg", 400, 1, 1),
                      exposed("/p/three.jpg", 700, 1, 1)});
    // %0 in the template is replaced by the chosen photo's base name.
    EXPECT_EQ(item->makeTaskName("%0"), "two");
    // Amounts 1 and 3 are equally far from the mean: the later photo.
    auto tie = make({exposed("/p/one.jpg", 100, 1, 1), exposed("/p/two.jpg", 300, 1, 1)});
    EXPECT_EQ(tie->makeTaskName("%0"), "two");
    // No exposure data: the last photo.
    auto none = make({photo("/p/one.jpg"), photo("/p/two.jpg"), photo("/p/three.jpg")});
    EXPECT_EQ(none->makeTaskName("%0"), "three");
    // An empty name comes from the prefix and the default template.
    options->savingResultDefaultOutputFileName = "%0";
    auto unnamed = std::make_unique<batchTaskItem>(
        nullptr, 2, QList<batchTaskItemCore_t>{exposed("/p/x.jpg", 100, 1, 2)}, "03_", "", 0, 60);
    EXPECT_EQ(unnamed->name(), "03_x");
}
