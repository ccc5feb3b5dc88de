// The photo strip: moving between items, include boxes, typed EVs, manual
// EV steps by brightness, the keys of many photos, removing a photo, and a
// batch task's EV source.
#include "mainwindow/photos_fixture.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>

#include "common/desktop_locale.h"
#include "core/batchtask.h"
#include "hdr/ui/evselection.h"
#include "mainwindow/docks.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "workflow/batchlog.h"

namespace {

class StripTest : public PhotosTest {
protected:
    // n photos, darkest first; with times, tagged 1/400 s, 1/100 s, ...
    // (2 EV apart) so their EVs come from the metadata.
    QStringList bracket(int n, bool times)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i) {
            paths << jpeg(QString("p%1.jpg").arg(i), 64, 48, 10 + 240 * i / std::max(n - 1, 1));
            if (times)
                tag(paths.last(), shotTags(QString("1/%1").arg(400 >> (2 * i))));
        }
        return paths;
    }
    imageItem* selectedItem() const
    {
        for (imageItem* item : window->stripItems)
            if (item->property("imageItemSelected").toBool())
                return item;
        return nullptr;
    }
    // Every item shows the record with its own id.
    void expectOwnRecords() const
    {
        for (imageItem* item : window->stripItems) {
            ASSERT_NE(item->photo, nullptr);
            EXPECT_EQ(item->photo->id, item->photoId);
        }
    }
    const imageInfo_t* photoOf(const imageItem* item) const
    {
        for (const imageInfo_t& p : window->project->photos)
            if (p.id == item->photoId)
                return &p;
        return nullptr;
    }
};

} // namespace

TEST_F(StripTest, MovingBetweenItemsOnTheFirstTab)
{
    makeWindow();
    ASSERT_TRUE(addAndWait(bracket(3, true)));
    const std::vector<imageItem*> strip = stripFromTop();
    ASSERT_EQ(strip.size(), 3u);
    window->imageItemChanged(strip[0]->photoId, false, true);
    EXPECT_EQ(selectedItem(), strip[0]);
    EXPECT_TRUE(strip[0]->selectAction->isChecked());
    window->switchDown();
    EXPECT_EQ(selectedItem(), strip[1]);
    window->switchDown();
    EXPECT_EQ(selectedItem(), strip[2]);
    EXPECT_EQ(window->project->photos.at(window->currentPhotoIndex).id, strip[2]->photoId);
    // The hidden HDR item below is no neighbour.
    window->switchDown();
    EXPECT_EQ(selectedItem(), strip[2]);
    EXPECT_FALSE(window->hdrItem->property("imageItemSelected").toBool());

    // With an HDR result it is, and it has Ctrl+0.
    window->project->hdrPresent = true;
    window->updateImageList(false);
    EXPECT_FALSE(window->hdrItem->isHidden());
    EXPECT_EQ(window->hdrItem->selectAction->shortcut(), QKeySequence("Ctrl+0"));
    EXPECT_EQ(window->beforeMenu->actions().last()->text(), "HDR");
    window->switchDown();
    EXPECT_TRUE(window->hdrItem->property("imageItemSelected").toBool());
    EXPECT_EQ(selectedItem(), nullptr);
    window->switchUp();
    EXPECT_EQ(selectedItem(), strip[2]);

    // Only while the first step's tab is shown.
    // (The tone-mapping tab opens once the tone-mapping buffers are ready.)
    window->project->tmBuffersReady = true;
    window->setControlsEnabled(true);
    window->rightTabs->setCurrentIndex(1);
    ASSERT_EQ(window->rightTabs->currentIndex(), 1);
    window->switchUp();
    EXPECT_EQ(selectedItem(), strip[2]);
    window->rightTabs->setCurrentIndex(0);
    window->switchUp();
    EXPECT_EQ(selectedItem(), strip[1]);

    // The "before" form by name: the first photo entry the menu's group got.
    window->showBefore_EV0();
    ASSERT_NE(selectedItem(), nullptr);
    EXPECT_EQ(selectedItem()->selectAction, window->beforeGroup->actions().first());
    EXPECT_TRUE(selectedItem()->selectAction->isChecked());
}

TEST_F(StripTest, IncludeBoxesAndTypedEvs)
{
    makeWindow();
    ASSERT_TRUE(addAndWait(bracket(3, true)));
    processingProject* p = window->project;
    std::vector<imageItem*> strip = stripFromTop();
    ASSERT_EQ(strip.size(), 3u);
    p->hdrPresent = true;
    p->hdrUpToDate = true;
    window->updateImageList(false);
    EXPECT_TRUE(window->hdrItem->titleLabel->isHidden());

    // Leaving a photo out: counted, marked in the project, and the HDR item
    // says so at the next re-labelling.
    strip[1]->includeBox->setChecked(false);
    EXPECT_EQ(window->includedCount, 2);
    EXPECT_FALSE(photoOf(strip[1])->inUse);
    EXPECT_TRUE(photoOf(strip[0])->inUse);
    EXPECT_FALSE(p->hdrUpToDate);
    window->updateImageList(false);
    EXPECT_FALSE(window->hdrItem->titleLabel->isHidden());
    strip[1]->includeBox->setChecked(true);
    EXPECT_EQ(window->includedCount, 3);

    // Typing an EV: every editor's value goes into its photo, the source is
    // cleared, the photo is shown and the strip re-sorted.
    const int typed = strip[0]->photoId;
    strip[0]->evSlider->setValue(5.0);
    EXPECT_FALSE(window->evSelection->exifButton->isChecked());
    EXPECT_FALSE(window->evSelection->autoButton->isChecked());
    EXPECT_EQ(window->evSelection->manualCombo->currentIndex(), 0);
    for (imageItem* item : window->stripItems)
        EXPECT_DOUBLE_EQ(photoOf(item)->evShown, item->evSlider->value());
    EXPECT_EQ(selectedItem()->photoId, typed);
    strip = stripFromTop();
    EXPECT_EQ(strip[2]->photoId, typed);
    EXPECT_EQ(p->photos.last().id, typed);
    EXPECT_TRUE(window->beforeMenu->actions().at(2)->text().startsWith("5.00 EV: "));
    expectOwnRecords();
}

// Under a comma-decimal desktop the Before menu writes each photo's EV as its
// strip item's EV field does.
TEST_F(StripTest, MenuInTheDesktopNumberFormat)
{
    scopedDesktopLocale desktop(scopedDesktopLocale::german());
    makeWindow();
    ASSERT_TRUE(addAndWait(bracket(3, false)));
    stripFromTop()[0]->evSlider->setValue(-1.5);
    const std::vector<imageItem*> strip = stripFromTop();
    const QList<QAction*> menu = window->beforeMenu->actions();
    ASSERT_GE(menu.size(), 3);
    EXPECT_EQ(strip[0]->evSlider->editableValueLabel->text(), "-1,50");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(menu.at(i)->text().startsWith(strip[size_t(i)]->evSlider->editableValueLabel->text() + " EV: "))
            << menu.at(i)->text().toStdString();
}

TEST_F(StripTest, ManualStepsFollowTheBrightnessRanks)
{
    for (const int n : {5, 4}) {
        makeWindow();
        ASSERT_TRUE(addAndWait(bracket(n, false)));
        ASSERT_EQ(window->project->photos.size(), n);
        // "1" for five photos, "2" for four.
        const int entry = n == 5 ? 5 : 9;
        window->evSelection->manualCombo->setCurrentIndex(entry);
        for (const imageInfo_t& photo : window->project->photos) {
            const double step = n == 5 ? 1.0 : 2.0;
            EXPECT_DOUBLE_EQ(photo.evShown, step * (n / 2 - photo.brightnessRank)) << n;
        }
        // The brightest photo ranks first.
        const imageInfo_t* brightest = nullptr;
        for (const imageInfo_t& photo : window->project->photos)
            if (!brightest || photo.brightness > brightest->brightness)
                brightest = &photo;
        EXPECT_EQ(brightest->brightnessRank, 0);
        expectOwnRecords();

        // A list entry that is no number gives every photo EV 0.
        window->evSelection->manualCombo->addItem("x");
        window->evSelection->manualCombo->setCurrentIndex(window->evSelection->manualCombo->count() - 1);
        for (const imageInfo_t& photo : window->project->photos)
            EXPECT_EQ(photo.evShown, 0.0);
        window.reset();
    }
}

TEST_F(StripTest, TenPhotosHaveNoKeys)
{
    makeWindow();
    ASSERT_TRUE(addAndWait(bracket(10, false)));
    ASSERT_EQ(window->stripItems.size(), 10);
    for (imageItem* item : window->stripItems)
        EXPECT_TRUE(item->selectAction->shortcut().isEmpty());
    window->project->hdrPresent = true;
    window->updateImageList(false);
    EXPECT_EQ(window->hdrItem->selectAction->shortcut(), QKeySequence("Ctrl+0"));
    EXPECT_EQ(window->beforeMenu->actions().size(), 12); // ten photos, separator, HDR
}

TEST_F(StripTest, RemovingAPhoto)
{
    makeWindow();
    ASSERT_TRUE(addAndWait(bracket(3, true)));
    std::vector<imageItem*> strip = stripFromTop();
    const int removed = strip[1]->photoId;
    window->imageItemChanged(removed, false, true);
    answers[QString()] = styledMessageBox::Yes;
    boxes.clear();
    window->removeAct->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, 4);
    EXPECT_EQ(boxes[0].text, "Are you sure you want to remove <b>p1.jpg</b> from the sequence?");
    EXPECT_EQ(window->stripItems.size(), 2);
    EXPECT_EQ(photoNames(), QStringList({"p0.jpg", "p2.jpg"}));
    EXPECT_EQ(window->includedCount, 2);
    EXPECT_EQ(window->beforeMenu->actions().size(), 2);
    expectOwnRecords();
    // The first photo is current; the EVs were chosen again.
    EXPECT_EQ(selectedItem()->photoId, window->project->photos.first().id);
    EXPECT_TRUE(window->evSelection->exifButton->isChecked());

    // The last two: the strip empties into a new project.
    for (int i = 0; i < 2; ++i) {
        window->imageItemChanged(window->stripItems.first()->photoId, false, true);
        window->removeAct->trigger();
    }
    EXPECT_TRUE(window->stripItems.isEmpty());
    EXPECT_TRUE(window->project->photos.isEmpty());
    EXPECT_EQ(window->includedCount, 0);
    EXPECT_TRUE(calls.contains("newProject(0,0)"));
}

// A batch task that wants bracketing EVs for photos with exposure data only:
// EXIF is taken and the log says why.
TEST_F(StripTest, BatchTaskEvSource)
{
    const QStringList paths = bracket(3, true);
    makeWindow();
    batchTaskItemSettings_t task;
    task.evAEB = true;
    window->project->batchActive = true;
    window->project->batchTask = &task;
    ASSERT_TRUE(addAndWait(paths));
    EXPECT_TRUE(window->evSelection->exifButton->isChecked());
    const QPair<int, QString> line(3, "EV from EXIF-AEB is not available. Calculating from EXIF...");
    EXPECT_TRUE(window->batchDialog->logLines.contains(line));
    for (const QString& path : paths)
        EXPECT_TRUE(window->batchDialog->logLines.contains(QPair<int, QString>(1, "Loaded: " + path)));
    window->project->batchActive = false;
    window->project->batchTask = nullptr;
}
