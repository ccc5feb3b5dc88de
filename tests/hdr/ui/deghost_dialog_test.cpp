// The ghost-removal dialog: sizes and window keys, strength, brush, list
// selection and keys, undo and redo, reset, base photo, the automatic
// target, pointer information, Apply, openings (initialize, clean-up, batch,
// failed buffers), mask files through the dialog and the check box.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>

#include <cstring>

#include "app/paths.h"
#include "common/desktop_locale.h"
#include "common/dialog_keys.h"
#include "common/gui_wait.h"
#include "common/test_util.h"
#include "app/settings.h"
#include "core/batchtask.h"
#include "hdr/ghostmask.h"
#include "hdr/ui/deghost_fixture.h"
#include "widgets/colorpicker.h"
#include "widgets/smallwidgets.h"
#include "widgets/zoomwidget.h"

namespace {

class DeghostDialogTest : public DeghostDialogFixture {
protected:
    // Shown like the run shows it (non-blocking), with the scene's mask.
    void open(int photoCount = 3)
    {
        // Builds the scene only if none exists, so a test can build its own scene first and still
        // use open.
        if (project == nullptr || project->photos.isEmpty())
            buildScene(photoCount);
        makeDialog();
        dialog->show();
        QApplication::processEvents();
    }
    // Copies the mask, one byte per pixel of the W × H image.
    std::vector<uint8_t> maskCopy() const { return std::vector<uint8_t>(mask(), mask() + W * H); }
    int idOf(int photo) const { return project->photos[photo].id; }
    // Commits a strength like a drag of the slider's handle and its release.
    void dragStrength(int value)
    {
        myQSlider* t = dialog->strengthSlider->track;
        t->setSliderDown(true);
        t->setSliderPosition(value);
        // The label and the mask are captured while the handle is held down. This shows that
        // nothing is recomputed before the release.
        strengthLabelWhileDragging = dialog->strengthLabel->text();
        maskWhileDragging = maskCopy();
        t->setSliderDown(false);
    }
    QString strengthLabelWhileDragging;
    std::vector<uint8_t> maskWhileDragging;
};

QString stepFile(processingProject* p, int k)
{
    // Returns the path of undo step file k inside the session folder.
    return p->sessionPath + QString::asprintf("ghostMaskUndo_%d", k);
}

} // namespace

TEST_F(DeghostDialogTest, SizesFitZoomAndWindowKeys)
{
    QSize view;
    // Both areas give a width of 85% (850 of 1000, 1632 of 1920). The heights are 855 and 918, and
    // the view sizes are 580 × 400 and 680 × 450.
    EXPECT_EQ(manualDeghost::minimumSizeFor(QRect(0, 0, 1000, 900), 1.0, &view), QSize(850, 855));
    EXPECT_EQ(view, QSize(580, 400));
    EXPECT_EQ(manualDeghost::minimumSizeFor(QRect(0, 0, 1920, 1080), 1.0, &view), QSize(1632, 918));
    EXPECT_EQ(view, QSize(680, 450));

    buildScene();
    makeDialog();
    struct fit_t {
        double percent;
        int step;
    };
    // A fit percentage picks the zoom step at or below it: 150 gives 100 and 250 gives 200. Below
    // 100, the zoom goes to fit.
    for (const fit_t f : { fit_t{ 150, 100 }, fit_t{ 250, 200 }, fit_t{ 80, -1 } }) {
        dialog->applyFitZoom(f.percent);
        if (f.step < 0)
            EXPECT_TRUE(dialog->zoom->isFit());
        else
            EXPECT_EQ(dialog->zoom->steps().at(dialog->zoom->slider->value()), f.step) << f.percent;
    }

    // Window keys: restored only inside the primary screen's available area.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // inside sits 4 pixels into the available area. outside is moved by half the area's width, so
    // it runs past the right edge and must not be restored.
    const QRect inside(avail.x() + 4, avail.y() + 4, avail.width() - 10, avail.height() - 10);
    const QRect outside = inside.translated(avail.width() / 2, 0);
    for (const QRect& r : { inside, outside }) {
        {
            QSettings s(settingsFilePath(), QSettings::IniFormat);
            s.setValue("GenerateHDR/GhostRemoval/WindowGeometry", r);
            s.setValue("GenerateHDR/GhostRemoval/WindowMaximized", false);
        }
        dialog->show();
        QApplication::processEvents();
        if (r == inside)
            EXPECT_EQ(dialog->geometry(), inside);
        else
            EXPECT_NE(dialog->geometry(), outside);
        // Rejecting the dialog writes its current geometry back to the settings.
        dialog->reject();
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        EXPECT_EQ(s.value("GenerateHDR/GhostRemoval/WindowGeometry").toRect(), dialog->geometry());
    }
}

TEST_F(DeghostDialogTest, StrengthNamesAndCommittedStrengthRecomputesTheMask)
{
    buildScene();
    makeDialog();
    // Each name covers two slider values, from Very mild at 0 to Very strong at 9.
    const char* names[10] = { "Very mild", "Very mild", "Mild", "Mild", "Medium",
                              "Medium",    "Strong",    "Strong", "Very strong", "Very strong" };
    for (int v = 0; v < 10; ++v) {
        // The blocker stops setValue from recomputing the mask, so updateAutoStrength is called by
        // hand to refresh the label.
        const QSignalBlocker b(dialog->strengthSlider);
        dialog->strengthSlider->setValue(v);
        dialog->updateAutoStrength();
        EXPECT_EQ(dialog->strengthLabel->text(), QString("<center><i>%1</i></center>").arg(names[v])) << v;
    }
    {
        const QSignalBlocker b(dialog->strengthSlider);
        // Strength 4 is set before show, so the opening computes the automatic mask at strength 4.
        dialog->strengthSlider->setValue(4);
    }
    dialog->show();
    QApplication::processEvents();
    const std::vector<uint8_t> automatic4 = maskCopy();
    const int painted4 = W * H - countCode(0);
    ASSERT_GT(painted4, 0);

    // Dragging shows the name; the release recomputes without asking.
    dragStrength(9);
    EXPECT_EQ(strengthLabelWhileDragging, "<center><i>Very strong</i></center>");
    EXPECT_EQ(maskWhileDragging, automatic4);
    // The release at 9 recomputed the mask, which now marks more pixels than at 4, and no question
    // was asked.
    EXPECT_GT(W * H - countCode(0), painted4);
    EXPECT_TRUE(boxes.empty());

    // After a hand edit the question comes first; No changes nothing.
    dialog->setItem(1);
    stroke({ QPoint(10, 10), QPoint(40, 10) });
    ASSERT_TRUE(dialog->maskEditedByHand);
    const std::vector<uint8_t> edited = maskCopy();
    // Answering No leaves both the mask and the hand-edit flag as they were.
    answers = { styledMessageBox::No };
    dragStrength(4);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Are you sure you want to clear the current ghost removal mask and generate new automatically?");
    EXPECT_EQ(maskCopy(), edited);
    EXPECT_TRUE(dialog->maskEditedByHand);
    // Answering Yes recomputes at strength 3, which clears the hand stroke at (20, 10) and resets
    // the flag.
    answers = { styledMessageBox::Yes };
    dragStrength(3);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_NE(maskCopy(), edited);
    EXPECT_EQ(mask()[10 * W + 20], 0);
    EXPECT_FALSE(dialog->maskEditedByHand);
}

TEST_F(DeghostDialogTest, BrushSizesSelectionAndKeys)
{
    // On a 1334 × 1000 preview, slider sizes 1, 5 and 16 give brush radii 4, 15 and 76.
    EXPECT_EQ(ghostBrushRadius(5, 1334, 1000), 15);
    EXPECT_EQ(ghostBrushRadius(1, 1334, 1000), 4);
    EXPECT_EQ(ghostBrushRadius(16, 1334, 1000), 76);

    // Five photos listed out of EV order; the one at sorted place 3 unused.
    buildScene(5, {}, { 3, -1, 2, 0, 1 });
    project->photos[4].inUse = false;
    makeDialog();
    dialog->show();
    QApplication::processEvents();
    // The preview size is set to 1334 × 1000 so the slider's radius can be checked against 76. It
    // is then put back.
    project->previewWidth = 1334;
    project->previewHeight = 1000;
    dialog->brushSizeSlider->setValue(16);
    EXPECT_EQ(area()->brushRadius, 76);
    project->previewWidth = W;
    project->previewHeight = H;
    // The bucket (tool 2) disables the size slider; the brush is tool 1.
    dialog->setBucket();
    EXPECT_FALSE(dialog->brushSizeSlider->isEnabled());
    EXPECT_EQ(area()->tool, 2);
    dialog->setBrush();
    EXPECT_EQ(area()->tool, 1);

    // Sorted by EV: -1 (photo 1), 0 (3), 1 (4, unused), 2 (2), 3 (0). The
    // tooltips name the key that selects each entry.
    ASSERT_EQ(dialog->items.size(), 7);
    // Items 0 and 1 are the eraser and the automatic entry. Photo entries start at 2 in EV order,
    // so sorted[k] sits at items[2 + k].
    const int sorted[5] = { 1, 3, 4, 2, 0 };
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(dialog->items[2 + k]->photoId, idOf(sorted[k]));
        EXPECT_EQ(dialog->items[2 + k]->toolTip(), QString("Shortcut key: '%1'.").arg(k + 1));
        EXPECT_EQ(dialog->items[2 + k]->isHidden(), sorted[k] == 4);
    }
    EXPECT_EQ(dialog->items[0]->toolTip(), "Shortcut key: 'E'.");
    EXPECT_TRUE(dialog->items[1]->toolTip().contains("Shortcut key: '0'."));
    // The input combo lists the four photos in use, and the base combo has one entry more.
    EXPECT_EQ(dialog->inputPhotoCombo->count(), 4);
    EXPECT_EQ(dialog->baseCombo->count(), 5);

    // Key "3" selects the third entry, hidden or not.
    for (QShortcut* s : dialog->findChildren<QShortcut*>())
        if (s->key() == QKeySequence("3"))
            emit s->activated();
    // The signal sent directly selects items[4], which holds the unused photo 4. Its code becomes
    // the paint value.
    EXPECT_EQ(selectedItem(), dialog->items[4]);
    EXPECT_EQ(area()->paintValue, code(4));
    // Indices 9 and -1 are out of range and leave the selection where it was.
    dialog->setItem(9);
    dialog->setItem(-1);
    EXPECT_EQ(selectedItem(), dialog->items[4]);

    // Selecting the selected entry changes nothing.
    dialog->inputPhotoButton->click();
    dialog->setItem(0);
    EXPECT_EQ(dialog->inputPhotoCombo->currentData().toInt(), 1);
    {
        const QSignalBlocker b(dialog->inputPhotoCombo);
        dialog->inputPhotoCombo->setCurrentIndex(2);
    }
    // The paint value and the combo are changed behind the dialog's back. setItem(0) on the entry
    // already selected must then touch neither.
    area()->paintValue = 99;
    dialog->setItem(0);
    EXPECT_EQ(area()->paintValue, 99);
    EXPECT_EQ(dialog->inputPhotoCombo->currentIndex(), 2);
    // The eraser paints 0 and the automatic entry paints 255.
    dialog->setEraser();
    EXPECT_EQ(area()->paintValue, 0);
    dialog->setAutomatic();
    EXPECT_EQ(area()->paintValue, 255);
}

TEST_F(DeghostDialogTest, UndoRedoThroughStepFiles)
{
    open();
    // The automatic mask of the opening is the first step.
    EXPECT_EQ(project->ghostMaskUndoCount, 1);
    EXPECT_FALSE(dialog->undoButton->isEnabled());
    const std::vector<uint8_t> first = maskCopy();
    // At step 1 there is nothing to undo, and the count stays 1.
    dialog->undoSlot();
    EXPECT_EQ(project->ghostMaskUndoCount, 1);

    dialog->setItem(1);
    stroke({ QPoint(10, 10), QPoint(30, 10) });
    const std::vector<uint8_t> second = maskCopy();
    stroke({ QPoint(10, 130), QPoint(30, 130) });
    // Each stroke records one step, so the count becomes 1 + 2 = 3.
    EXPECT_EQ(project->ghostMaskUndoCount, 3);
    EXPECT_TRUE(dialog->undoButton->isEnabled());
    EXPECT_FALSE(dialog->redoButton->isEnabled());

    dialog->undoButton->click();
    EXPECT_EQ(maskCopy(), second);
    dialog->undoButton->click();
    EXPECT_EQ(maskCopy(), first);
    EXPECT_EQ(project->ghostMaskUndoCount, 1);
    EXPECT_FALSE(dialog->undoButton->isEnabled());
    EXPECT_TRUE(dialog->redoButton->isEnabled());
    dialog->redoButton->click();
    EXPECT_EQ(maskCopy(), second);
    EXPECT_TRUE(dialog->redoButton->isEnabled());

    // A new stroke drops the redo steps.
    stroke({ QPoint(100, 20), QPoint(120, 20) });
    // After the redo the count was 2. The new stroke becomes step 3 and step file 4 is deleted, so
    // redo has nothing left.
    EXPECT_EQ(project->ghostMaskUndoCount, 3);
    EXPECT_FALSE(QFile::exists(stepFile(project.get(), 4)));
    EXPECT_FALSE(dialog->redoButton->isEnabled());
    dialog->redoSlot();
    EXPECT_EQ(project->ghostMaskUndoCount, 3);

    // An opening without the first step file starts counting afresh.
    dialog->reject();
    // Step file 1 is removed and the count and buttons are forced. The opening then resets them,
    // which shows it checks the file rather than the count.
    QFile::remove(stepFile(project.get(), 1));
    project->ghostMaskUndoCount = 7;
    dialog->undoButton->setEnabled(true);
    dialog->redoButton->setEnabled(true);
    dialog->show();
    QApplication::processEvents();
    EXPECT_EQ(project->ghostMaskUndoCount, 0);
    EXPECT_FALSE(dialog->undoButton->isEnabled());
    EXPECT_FALSE(dialog->redoButton->isEnabled());
}

TEST_F(DeghostDialogTest, ResetAsksAndRecordsAStep)
{
    open();
    dialog->hideAutomaticallyCheck->setChecked(true);
    const std::vector<uint8_t> before = maskCopy();
    const int steps = project->ghostMaskUndoCount;
    answers = { styledMessageBox::No };
    // Answering No keeps the mask, the step count and the check box. Yes zeroes every pixel,
    // unchecks the box and records one step with its file.
    dialog->resetButton->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure you want to clear the ghost removal mask?");
    EXPECT_EQ(maskCopy(), before);
    EXPECT_EQ(project->ghostMaskUndoCount, steps);
    EXPECT_TRUE(dialog->hideAutomaticallyCheck->isChecked());
    answers = { styledMessageBox::Yes };
    dialog->resetButton->click();
    EXPECT_EQ(countCode(0), W * H);
    EXPECT_FALSE(dialog->hideAutomaticallyCheck->isChecked());
    EXPECT_EQ(project->ghostMaskUndoCount, steps + 1);
    EXPECT_TRUE(QFile::exists(stepFile(project.get(), steps + 1)));
}

TEST_F(DeghostDialogTest, BasePhotoRecodesAndUndefinedRecomputes)
{
    open();
    const std::vector<uint8_t> automatic = maskCopy();
    dialog->setItem(2);
    stroke({ QPoint(10, 10), QPoint(40, 10) });
    const int painted = W * H - countCode(0);
    // Choosing photo 1 as the base recodes every painted pixel to photo 1's code and selects its
    // entry.
    dialog->baseCombo->setCurrentIndex(dialog->baseCombo->findData(1));
    EXPECT_EQ(countCode(code(1)), painted);
    EXPECT_EQ(selectedItem()->photoId, idOf(1));
    // Back at Undefined, the mask returns to the automatic one and the automatic entry is
    // selected.
    dialog->baseCombo->setCurrentIndex(0);
    EXPECT_EQ(maskCopy(), automatic);
    EXPECT_EQ(selectedItem()->photoId, automaticItemId);
}

TEST_F(DeghostDialogTest, AutomaticTargetShowsWhiteThenThePhotoColour)
{
    open();
    dialog->baseCombo->setCurrentIndex(dialog->baseCombo->findData(1));
    dialog->setAutomatic();
    const QPoint at(100, 30);
    // While the button is held, the automatic paint value 255 shows as opaque white in all four
    // overlay bytes.
    mouse(QEvent::MouseButtonPress, canvasPoint(at.x(), at.y()));
    const uint8_t* overlay = static_cast<const uint8_t*>(dialog->maskOverlay.levels[0].data);
    const size_t i = size_t(at.y()) * W + at.x();
    EXPECT_EQ(mask()[i], 255);
    EXPECT_EQ(overlay[i * 4], 255);
    EXPECT_EQ(overlay[i * 4 + 1], 255);
    EXPECT_EQ(overlay[i * 4 + 2], 255);
    EXPECT_EQ(overlay[i * 4 + 3], 255);
    mouse(QEvent::MouseButtonRelease, canvasPoint(at.x(), at.y()));
    // After the release, the pixel holds one photo's code and the overlay takes that photo's
    // colour. The base goes back to Undefined, and the mask counts as edited by hand.
    const uint8_t c = mask()[i];
    ASSERT_TRUE(c == code(0) || c == code(1) || c == code(2)) << int(c);
    int photo = 0;
    while (code(photo) != c)
        ++photo;
    const QColor colour = project->photos[photo].color;
    EXPECT_EQ(QColor(overlay[i * 4], overlay[i * 4 + 1], overlay[i * 4 + 2]).rgb(), colour.rgb());
    EXPECT_EQ(dialog->baseCombo->currentIndex(), 0);
    EXPECT_EQ(dialog->baseCombo->currentText(), "Undefined");
    EXPECT_TRUE(dialog->maskEditedByHand);
}

// Under a comma-decimal desktop every photo list of the dialog writes EVs as
// the photo strip does: the combos, the photo items and the pointer's label.
TEST_F(DeghostDialogTest, PhotoListsInTheDesktopNumberFormat)
{
    // Numbers use comma decimals with two places, in the combos, the item labels and the pointer
    // label.
    scopedDesktopLocale desktop(scopedDesktopLocale::german());
    buildScene(3, { "/p/a.jpg", "/p/b.jpg", "/p/c.jpg" }, { -1.5, 0.0, 1.25 });
    open();
    EXPECT_EQ(dialog->baseCombo->itemText(1), "a.jpg [EV -1,50]");
    EXPECT_EQ(dialog->inputPhotoCombo->itemText(2), "c.jpg [EV 1,25]");
    // The items: Eraser, Automatic, then the photos by EV.
    ASSERT_EQ(dialog->items.size(), 5);
    QStringList evs;
    for (int i = 2; i < 5; ++i)
        for (const QLabel* label : dialog->items[i]->findChildren<QLabel*>())
            if (label->text().startsWith("EV "))
                evs << label->text();
    EXPECT_EQ(evs, QStringList({ "EV -1,50", "EV 0,00", "EV 1,25" }));
    // Only pixel (20, 20) is coded, for photo 2, so the hover label names c.jpg.
    std::memset(mask(), 0, W * H);
    mask()[20 * W + 20] = code(2);
    dialog->mouseMovedSlot(20, 20, true);
    EXPECT_EQ(dialog->hoverLabel->text(), "c.jpg [EV 1,25]");
}

TEST_F(DeghostDialogTest, PointerInformationPickAndModes)
{
    // The ending is removed from a.jpg-bvpx but kept in c.JPG-BVPX, so only the lower-case ending
    // is removed.
    buildScene(3, { "/p/a.jpg-bvpx", "/p/b.jpg", "/p/c.JPG-BVPX" });
    project->photos[0].evShown = 1.0;
    open();
    std::memset(mask(), 0, W * H);
    mask()[20 * W + 20] = code(0);
    mask()[20 * W + 22] = code(2);
    dialog->mouseMovedSlot(20, 20, true);
    EXPECT_FALSE(dialog->hoverLabel->isHidden());
    EXPECT_EQ(dialog->hoverLabel->text(), "a.jpg [EV 1.00]");
    EXPECT_EQ(dialog->hoverSwatch->getColor(false, false), project->photos[0].color);
    dialog->mouseMovedSlot(22, 20, true);
    EXPECT_EQ(dialog->hoverLabel->text(), "c.JPG-BVPX [EV 1.00]");
    // Pixel (21, 20) holds 0, which hides the label and the swatch. A false third argument hides
    // them too.
    dialog->mouseMovedSlot(21, 20, true);
    EXPECT_TRUE(dialog->hoverLabel->isHidden());
    EXPECT_TRUE(dialog->hoverSwatch->isHidden());
    dialog->mouseMovedSlot(20, 20, false);
    EXPECT_TRUE(dialog->hoverLabel->isHidden());
    // The list shows the names without the project ending, the combos likewise.
    EXPECT_EQ(dialog->items[2]->titleLabel->text(), "a.jpg");
    EXPECT_EQ(dialog->baseCombo->itemText(1), "a.jpg [EV 1.00]");

    // Shift+click picks the photo under the pointer, the Eraser on code 0.
    mouse(QEvent::MouseButtonPress, canvasPoint(22, 20), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(selectedItem()->photoId, idOf(2));
    mouse(QEvent::MouseButtonPress, canvasPoint(50, 50), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(selectedItem()->photoId, eraserItemId);
    EXPECT_EQ(mask()[50 * W + 50], 0);

    // Clicking "HDR after deghosting" hides the mask outside the view; a
    // Smoothness change switches to it without touching the box.
    dialog->hideAutomaticallyCheck->setChecked(false);
    dialog->afterButton->click();
    EXPECT_TRUE(dialog->hideAutomaticallyCheck->isChecked());
    EXPECT_FALSE(area()->alwaysShowMask);
    dialog->beforeButton->click();
    dialog->hideAutomaticallyCheck->setChecked(false);
    const int steps = project->ghostMaskUndoCount;
    // Changing smoothness switches the view to the after preview. It leaves the check box
    // unchecked and records no undo step.
    dialog->smoothnessSlider->setValue(7);
    EXPECT_TRUE(dialog->afterButton->isChecked());
    EXPECT_FALSE(dialog->hideAutomaticallyCheck->isChecked());
    EXPECT_EQ(project->ghostMaskUndoCount, steps) << "option changes record no step";
}

TEST_F(DeghostDialogTest, ApplyOnAnEmptyMaskAsksAndCleanupRunsOnce)
{
    open();
    std::memset(mask(), 0, W * H);
    // Answering No keeps the dialog open. Yes accepts, and hiding the dialog runs the clean-up,
    // which empties the list and stores strength 4.
    answers = { styledMessageBox::No };
    dialog->applyButton->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The deghosting mask is empty! Generate HDR without ghost removal?");
    EXPECT_TRUE(dialog->isVisible());
    answers = { styledMessageBox::Yes };
    dialog->applyButton->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), int(QDialog::Accepted));
    EXPECT_TRUE(dialog->items.isEmpty()) << "the hide cleans up";
    EXPECT_EQ(options->generateHDRGhostRemovalStrength, 4);
    {
        const QSignalBlocker b(dialog->strengthSlider);
        // Strength 8 is set after the clean-up. The second clean-up does not store it, so clean-up
        // acts once per opening.
        dialog->strengthSlider->setValue(8);
    }
    dialog->cleanup(false);
    EXPECT_EQ(options->generateHDRGhostRemovalStrength, 4) << "a second clean-up does nothing";

    // A mask with a code goes through at once.
    dialog->show();
    QApplication::processEvents();
    // A single pixel with a photo code is enough for Apply to go ahead without a question.
    mask()[5] = code(1);
    boxes.clear();
    dialog->applyButton->click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(dialog->result(), int(QDialog::Accepted));
}

TEST_F(DeghostDialogTest, InitializeFillsColoursListsAndKeepsAMask)
{
    buildScene(4);
    project->photos[3].inUse = false;
    // A mask already there stays.
    std::memset(mask(), 0, W * H);
    // Rows 10 and 11 get photo 1's code before initialize, and initialize must keep them.
    std::fill(mask() + 10 * W, mask() + 12 * W, code(1));
    const std::vector<uint8_t> given = maskCopy();
    makeDialog();
    dialog->initialize();
    EXPECT_EQ(maskCopy(), given);
    // The exposure slider starts a third of the way from evMin to evMax, within 0.006.
    EXPECT_NEAR(dialog->exposureSlider->value(), project->evMin + (project->evMax - project->evMin) / 3, 0.006);
    EXPECT_TRUE(dialog->beforeButton->isChecked());
    EXPECT_EQ(selectedItem()->photoId, automaticItemId);
    // The unused photo: colour, histograms and gains, a hidden entry, no combo entry.
    const imageInfo_t& unused = project->photos[3];
    EXPECT_TRUE(unused.color.isValid());
    EXPECT_NE(unused.color, project->photos[2].color);
    EXPECT_NEAR(reinterpret_cast<const double*>(unused.histograms[0])[4095], 1.0, 0.05);
    EXPECT_GT(reinterpret_cast<const double*>(unused.histograms[4])[1000], 0.0);
    EXPECT_EQ(dialog->inputPhotoCombo->findData(3), -1);
    EXPECT_EQ(dialog->baseCombo->findData(3), -1);
    EXPECT_TRUE(dialog->items.last()->isHidden());
    EXPECT_EQ(dialog->maskColors[code(3)][3], 0) << "no overlay colour for an unused photo";
    EXPECT_EQ(dialog->maskColors[code(0)][3], 255);
    // Code 0 is transparent, while code 255 is opaque with red at 255.
    EXPECT_EQ(dialog->maskColors[0][3], 0);
    EXPECT_EQ(dialog->maskColors[255][0], 255);
    EXPECT_EQ(dialog->maskColors[255][3], 255);
    EXPECT_TRUE(dialog->initialized);
    // Clean-up clears the initialized flag, the list and the base combo.
    dialog->cleanup(false);
    EXPECT_FALSE(dialog->initialized);
    EXPECT_TRUE(dialog->items.isEmpty());
    EXPECT_EQ(dialog->baseCombo->count(), 0);
}

TEST_F(DeghostDialogTest, BatchOpeningsMakeNoListAndFollowTheTasksBase)
{
    EXPECT_EQ(ghostBatchBasePhoto(nullptr, 1), -1);
    // The EVs are -1, 0, 1 and 1, with photo 1 at EV 0 as the reference.
    buildScene(4, {}, { -1, 0, 1, 1 });
    project->referencePhoto = 1;
    struct base_t {
        int setting, photo;
    };
    // 1: the reference; 2: the nearest brighter, the earliest of ties; 3: the
    // nearest darker; others: none.
    for (const base_t b : { base_t{ 1, 1 }, base_t{ 2, 2 }, base_t{ 3, 0 }, base_t{ 0, -1 }, base_t{ 5, -1 } })
        EXPECT_EQ(ghostBatchBasePhoto(project.get(), b.setting), b.photo) << b.setting;
    // A photo at the reference's EV counts on either side; nothing brighter: none.
    project->photos[3].ev = 0.0;
    // Photo 3 is moved to EV 0, the reference's EV. It then wins setting 3 over photo 0 at -1.
    EXPECT_EQ(ghostBatchBasePhoto(project.get(), 3), 3);
    project->photos[3].ev = 1.0;
    project->referencePhoto = 3;
    // Setting 2 takes a photo at the reference's EV other than the reference: photo 2 for
    // reference 3, and photo 3 for reference 2. Once photo 3 is moved to 0.5, nothing besides the
    // reference is at EV 1 or above, so the result is -1.
    EXPECT_EQ(ghostBatchBasePhoto(project.get(), 2), 2);
    project->referencePhoto = 2;
    EXPECT_EQ(ghostBatchBasePhoto(project.get(), 2), 3);
    project->photos[3].ev = 0.5;
    EXPECT_EQ(ghostBatchBasePhoto(project.get(), 2), -1);
    project->photos[3].ev = 1.0;
    project->referencePhoto = 1;

    batchTaskItemSettings_t task;
    // Task base 3 picks the nearest darker photo, photo 0, for every painted region. A batch
    // opening builds no list and only a single base entry.
    task.deghostBase = 3;
    project->batchTask = &task;
    project->batchActive = true;
    makeDialog();
    dialog->initialize();
    EXPECT_TRUE(dialog->items.isEmpty());
    EXPECT_EQ(dialog->baseCombo->count(), 1);
    ASSERT_GT(W * H - countCode(0), 0);
    EXPECT_EQ(countCode(code(0)), W * H - countCode(0)) << "every region takes the darker photo";
    const std::vector<uint8_t> picture(static_cast<uint8_t*>(dialog->previewImage.levels[0].data),
                                       static_cast<uint8_t*>(dialog->previewImage.levels[0].data) + W * H * 3);
    // With the after view on, regenerating leaves the preview bytes unchanged.
    dialog->afterButton->setChecked(true);
    dialog->regeneratePreview();
    EXPECT_EQ(std::memcmp(picture.data(), dialog->previewImage.levels[0].data, picture.size()), 0);
    dialog->cleanup(false);
    project->batchActive = false;
    project->batchTask = nullptr;
}

TEST_F(DeghostDialogTest, FailedPreviewBuffersLeaveTheViewEmptyAndEditingInert)
{
    buildScene();
    makeDialog();
    // With the allocation failure hook set to 3, the opening shows two memory error boxes and an
    // empty view.
    manualDeghost::setPreviewAllocationFailureForTests(3);
    dialog->show();
    QApplication::processEvents();
    int memoryBoxes = 0;
    for (const shownBox_t& b : boxes)
        memoryBoxes += b.text == "Not enough memory!" && b.type == styledMessageBox::Error ? 1 : 0;
    EXPECT_EQ(memoryBoxes, 2);
    EXPECT_FALSE(area()->imageShown);
    // The mask for the merge is still made; the view does not paint.
    const std::vector<uint8_t> automatic = maskCopy();
    EXPECT_GT(W * H - countCode(0), 0);
    // While the view has no buffers, a stroke, an undo and a confirmed reset all leave the
    // automatic mask unchanged.
    dialog->setItem(0);
    stroke({ QPoint(10, 10), QPoint(40, 10) });
    dialog->undoSlot();
    answers = { styledMessageBox::Yes };
    dialog->resetButton->click();
    EXPECT_EQ(maskCopy(), automatic);
    dialog->reject();
}

TEST_F(DeghostDialogTest, MaskFilesThroughTheDialog)
{
    open();
    const std::vector<uint8_t> automatic = maskCopy();
    const QString folder = scratch.path();
    // The chooser starts in the last photo folder, and a save moves that folder to the saved
    // file's folder.
    options->openSaveDialogs.openSavePhoto_LastDir = "/nowhere";
    std::vector<pathEdit::dialogRequest_t> requests;
    QString answer = folder + "/masks/saved";
    QDir().mkpath(folder + "/masks");
    pathEdit::setFileDialogForTests([&](const pathEdit::dialogRequest_t& r) {
        requests.push_back(r);
        return answer;
    });
    dialog->saveButton->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Save mask to file");
    EXPECT_EQ(requests[0].filter, "Brivalo anti-ghosting mask (*.bvmx)");
    EXPECT_EQ(requests[0].start, "/nowhere");
    EXPECT_TRUE(QFile::exists(folder + "/masks/saved.bvmx"));
    EXPECT_EQ(options->openSaveDialogs.openSavePhoto_LastDir, getDirFromPath(folder + "/masks/saved.bvmx"));

    std::memset(mask(), 0, W * H);
    dialog->hideAutomaticallyCheck->setChecked(true);
    // The load must restore the saved mask, uncheck the box, clear the hand-edit flag and record
    // one step.
    dialog->maskEditedByHand = true;
    const int steps = project->ghostMaskUndoCount;
    answer = folder + "/masks/saved.bvmx";
    dialog->loadButton->click();
    EXPECT_EQ(requests.back().title, "Load mask from file");
    EXPECT_EQ(maskCopy(), automatic);
    EXPECT_FALSE(dialog->hideAutomaticallyCheck->isChecked());
    EXPECT_FALSE(dialog->maskEditedByHand);
    EXPECT_EQ(project->ghostMaskUndoCount, steps + 1);

    // Each refused file: its message in an error box, the mask as it was.
    const QByteArray good = testutil::readFile(answer);
    struct refused_t {
        QByteArray from, to;
        QString message;
    };
    const QString unsupported = "Unsupported file version.";
    // Each case edits one part of the good file: the version, the size, the image count, a closing
    // quote or the names. The empty case drops the last byte so that the read fails.
    const refused_t cases[] = {
        { "File version = 3", "File version = 4", unsupported },
        { "Size = 200 x 150", "Size = 201 x 150", "Wrong size! Mask does not fit this image." },
        { "Image count = 3", "Image count = 0", unsupported + "\n\n(Bad image count)" },
        { "\"b.jpg\" ", "\"b.jpg ", unsupported + "\n\n(Bad data)" },
        { "a.jpg", "z.jpg", "" },
        { "", "", "Failed to read file: " + answer + "." },
    };
    for (const refused_t& c : cases) {
        QByteArray bytes = good;
        if (!c.from.isEmpty()) {
            bytes.replace(c.from, c.to);
        } else {
            bytes.chop(1);
        }
        QString message = c.message;
        if (message.isEmpty()) {
            // The name case changes all three names: a to z, b to y and c to x.
            bytes.replace("b.jpg", "y.jpg").replace("c.jpg", "x.jpg");
            message = "Deghosting mask is not suitable for the current image sequence. File names do not match.";
        }
        ASSERT_TRUE(testutil::writeFile(answer, bytes));
        boxes.clear();
        dialog->loadButton->click();
        ASSERT_EQ(boxes.size(), 1u) << qPrintable(message);
        EXPECT_EQ(boxes[0].text, message);
        EXPECT_EQ(boxes[0].type, styledMessageBox::Error);
        EXPECT_EQ(maskCopy(), automatic) << qPrintable(message);
    }
    answer = folder + "/masks/none.bvmx";
    boxes.clear();
    dialog->loadButton->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Failed to read file: " + answer + ".");
    // A cancelled chooser does nothing.
    answer.clear();
    boxes.clear();
    dialog->saveButton->click();
    dialog->loadButton->click();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DeghostDialogTest, CheckBoxStateAndItsDialog)
{
    EXPECT_FALSE(options->generateHDRGhostRemoval) << "absent from the settings file";
    {
        genHDR_deghost unchecked;
        EXPECT_FALSE(unchecked.isChecked());
        EXPECT_EQ(unchecked.text(), "Ghost removal");
    }
    options->generateHDRGhostRemoval = true;
    auto* boxWidget = new genHDR_deghost();
    // With the option on, the box starts checked and owns a dialog with selectivity 2. Deleting
    // the box destroys that dialog once.
    EXPECT_TRUE(boxWidget->isChecked());
    ASSERT_NE(boxWidget->dialog, nullptr);
    EXPECT_EQ(boxWidget->dialog->windowTitle(), "Manual ghost removal");
    EXPECT_EQ(boxWidget->dialog->previewSelectivity, 2);
    QSignalSpy gone(boxWidget->dialog, &QObject::destroyed);
    delete boxWidget;
    EXPECT_EQ(gone.size(), 1);
}

// A number typed into a slider and confirmed with Return: the next Return
// applies with it (never the Cancel the toolkit would take first); Escape
// still cancels.
TEST_F(DeghostDialogTest, ASecondReturnAfterATypedNumberApplies)
{
    buildScene();
    for (const Qt::Key second : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(second == Qt::Key_Return ? "Return" : "Escape");
        options->generateHDRGhostRemovalSmoothness = 5;
        open();
        mask()[5] = code(1);
        QApplication::setActiveWindow(dialog);
        ASSERT_TRUE(testutil::waitFor([this]() { return dialog->isActiveWindow(); }, testutil::windowWaitMs));
        testutil::typeIntoSlider(dialog->smoothnessSlider, "8");
        testutil::pressKey(Qt::Key_Return);
        // After the typed 8 and Return, the dialog stays open with smoothness 8. The second key
        // then closes it.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->smoothnessSlider->value(), 8);
        testutil::pressKey(second);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), second == Qt::Key_Return ? QDialog::Accepted : QDialog::Rejected);
        // The hide stores the options either way.
        EXPECT_EQ(options->generateHDRGhostRemovalSmoothness, 8);
        EXPECT_TRUE(boxes.empty());
    }
}
