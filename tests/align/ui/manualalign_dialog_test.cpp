// The manual alignment dialog on rendered, shifted photos with the real
// alignment worker: first show, the questions, automatic pins, the apply
// step and its failure, closing while busy, the stored settings.
#include "align/ui/manualalign_fixture.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>

#include "app/paths.h"
#include "app/settings.h"
#include "common/desktop_locale.h"
#include "core/tempstore.h"
#include "widgets/slider.h"

using namespace manualtest;

namespace {

// The scene size used by every test here; the pin defaults, progress maxima and crop box checked
// below are all multiples or offsets of these two values.
constexpr int W = 480;
constexpr int H = 320;
// Scene content of photo 0 lies 8 right and 5 up of the base's, photo 2's 6
// left and 4 down.
const std::vector<QPointF> shifts{ { 8, -5 }, { 0, 0 }, { -6, 4 } };

// The question texts are compared verbatim with what the fixture's message-box hook records, so
// any change to the dialog's wording must be copied here.
const char* const autoCurrentQuestion = "Are you sure you want to automatically set the pins for the current pair of "
                                        "photos? This will reset your current settings.";
const char* const applyQuestion = "Are you sure you want to apply manual alignment? There are still photos for which "
                                  "the pins were not set.";
const char* const searchFailed = "Failed to find good enough set of features. Please try to select them manually.";

// Every test starts from a clean settings file and a fixed 1280 x 800 screen area, so stored
// geometry or choices from an earlier test cannot change the first show.
class ManualDialog : public ManualAlignFixture {
protected:
    void SetUp() override
    {
        ManualAlignFixture::SetUp();
        QFile::remove(settingsFilePath());
        // A fixed screen area keeps the size checks independent of the real display; the fixture's
        // TearDown sets it back to an empty rectangle.
        manualAlignment::setScreenAreaForTests(QRect(0, 0, 1280, 800));
    }

    // Polls through waitUntil's default 60 s limit, processing events, until the dialog drops its
    // worker pointer.
    bool finished(manualAlignment* d) { return waitUntil([d]() { return d->worker == nullptr; }); }

    // Pins of every pair placed exactly on the scene's shift.
    void placeExactPins(manualAlignment* d)
    {
        for (int r = 0; r < d->photoList->count(); ++r) {
            // A photo-list row holds a project photo index, not a row number (row 1 is photo 2
            // with base 1), so the shift is looked up through the item data.
            const QPointF s = shifts[size_t(d->photoList->itemData(r).toInt())];
            pinPair_t* p = d->pinPairs[r];
            for (int k = 0; k < 4; ++k) {
                // A scene point at base pin p appears at p + shift in the photo, because makeScene
                // samples scene.value(x - s.x, y - s.y); e.g. base x 60 becomes 68 for photo 0.
                p->photoPins[2 * k] = p->basePins[2 * k] + s.x();
                p->photoPins[2 * k + 1] = p->basePins[2 * k + 1] + s.y();
            }
            p->pinsSet = true;
        }
        // The pins are written straight into the pairs, bypassing the views' pinMoved signals, so
        // the transforms and crop box are recomputed here by hand.
        d->computeTransforms();
    }
};

// Icons are compared by cacheKey, which QIcon copies that share their contents keep, so the row's
// icon matches the dialog's stored icon object.
bool iconIs(QComboBox* list, int row, const QIcon& icon)
{
    return list->itemIcon(row).cacheKey() == icon.cacheKey();
}

} // namespace

// Under a comma-decimal desktop the base list writes EVs as the photo strip
// does.
TEST_F(ManualDialog, BaseListInTheDesktopNumberFormat)
{
    makeScene(W, H, shifts);
    // Overrides the -1 that makeScene set, so that two decimals show in the list text.
    project->photos[0].evShown = -1.25;
    scopedDesktopLocale desktop(scopedDesktopLocale::german());
    manualAlignment* d = openDialog();
    ASSERT_EQ(d->baseList->count(), 3);
    EXPECT_EQ(d->baseList->itemText(0), "p0.tif [EV -1,25]");
    EXPECT_EQ(d->baseList->itemText(1), "p1.tif [EV 0,00]");
    EXPECT_EQ(d->baseList->itemText(2), "p2.tif [EV 1,00]");
}

TEST_F(ManualDialog, SizeAndFirstShow)
{
    makeScene(W, H, shifts);
    manualAlignment* d = openDialog();
    // 1088 x 680 is 0.85 of each side of the 1280 x 800 area set in SetUp.
    EXPECT_EQ(d->minimumSize(), QSize(1088, 680));
    EXPECT_EQ(d->windowTitle(), "Manual alignment");
    EXPECT_EQ(d->baseList->currentIndex(), 1);
    ASSERT_EQ(d->baseList->count(), 3);
    EXPECT_EQ(d->baseList->itemText(0), "p0.tif [EV -1.00]");
    ASSERT_EQ(d->photoList->count(), 2);
    EXPECT_EQ(d->photoList->itemData(0).toInt(), 0);
    EXPECT_EQ(d->photoList->itemData(1).toInt(), 2);
    EXPECT_TRUE(iconIs(d->photoList, 0, d->pinsNotSetIcon));
    ASSERT_EQ(d->pinPairs.size(), 2);
    // Default pins sit one eighth in from each edge: 480 / 8 = 60 and 420 = 480 - 60 horizontally,
    // 320 / 8 = 40 and 280 = 320 - 40 vertically, listed as x, y pairs.
    const double defaults[8] = { 60, 40, 60, 280, 420, 40, 420, 280 };
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(d->pinPairs[1]->photoPins[k], defaults[k]);
    EXPECT_TRUE(project->manualPinsInitialized);
    EXPECT_EQ(d->gammaBase->value(), 1.0);
    EXPECT_EQ(d->gammaPhoto->value(), 1.0);
    EXPECT_TRUE(d->differenceButton->isChecked());
    EXPECT_EQ(d->previewView->area->previewMode, 1);
    EXPECT_TRUE(d->baseView->area->imageShown);
    EXPECT_TRUE(d->previewView->area->imageShown);
    // The crop box holds inclusive corners, so with no pins set it spans all 480 columns, 0 to
    // 479.
    EXPECT_EQ(d->previewView->area->cropBox[2] - d->previewView->area->cropBox[0], W - 1);
    EXPECT_FALSE(d->firstShow);
    d->hide();

    // A small screen gives its whole area.
    manualAlignment::setScreenAreaForTests(QRect(0, 0, 1000, 700));
    d->show();
    EXPECT_EQ(d->minimumSize(), QSize(1000, 700));
    d->hide();

    // The method comes from the settings on a first show only.
    for (const auto& c : { std::pair<int, int>{ 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 2 }, { 7, 2 } }) {
        options->alignmentMethod = c.first;
        // Forcing firstShow back on makes each show read the method from the settings again.
        d->firstShow = true;
        d->show();
        settle();
        EXPECT_EQ(d->methodList->currentIndex(), c.second) << c.first;
        EXPECT_EQ(d->baseView->area->pinCount, c.second == 0 ? 1 : c.second == 1 ? 2 : 4);
        d->hide();
    }
    // Without firstShow set, a new stored method is ignored and the list keeps index 2 from the
    // loop.
    options->alignmentMethod = 0;
    d->show();
    EXPECT_EQ(d->methodList->currentIndex(), 2);
}

TEST_F(ManualDialog, QuestionsAndInheritedPins)
{
    makeScene(W, H, shifts);
    manualAlignment* d = openDialog();
    // Moving only a base pin already marks the pair as set, while its photo pins keep the default
    // 60.
    emit d->baseView->pinMoved(0, QPointF(100, 90));
    pinPair_t* first = d->pinPairs[0];
    EXPECT_EQ(first->basePins[0], 100);
    EXPECT_EQ(first->basePins[1], 90);
    EXPECT_EQ(first->photoPins[0], 60);
    EXPECT_TRUE(first->pinsSet);
    EXPECT_TRUE(iconIs(d->photoList, 0, d->pinsSetIcon));
    // Photo pin 1 is stored at photoPins[2] and [3], since pin k takes indices 2k and 2k + 1.
    emit d->photoView->pinMoved(1, QPointF(70, 300));
    EXPECT_EQ(first->photoPins[2], 70);
    EXPECT_EQ(first->basePins[2], 60);

    // A declined base change keeps the base photo and every pin.
    answers = { styledMessageBox::No };
    d->baseList->setCurrentIndex(0);
    EXPECT_EQ(d->baseList->currentIndex(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "By changing the base photo you'll reset the current alignment pins. Do you wish to proceed?");
    EXPECT_EQ(first->basePins[0], 100);
    EXPECT_TRUE(first->pinsSet);

    // A pair without pins takes the base pins of the pair viewed before it.
    d->photoList->setCurrentIndex(1);
    // QComboBox::setCurrentIndex does not emit activated, so the signal that loads the pair is
    // sent by hand.
    emit d->photoList->activated(1);
    pinPair_t* second = d->pinPairs[1];
    EXPECT_EQ(second->basePins[0], 100);
    EXPECT_EQ(second->basePins[1], 90);
    EXPECT_EQ(second->photoPins[0], 60);
    EXPECT_FALSE(second->pinsSet);
    EXPECT_EQ(d->baseView->area->pins[0], QPointF(100, 90));

    // "Auto" asks when any pair has pins, also another than the current one.
    boxes.clear();
    answers = { styledMessageBox::No };
    // The current pair has no pins, yet the question still comes because the first pair has them.
    d->autoButton->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], autoCurrentQuestion);
    EXPECT_EQ(d->worker, nullptr);

    // "Apply" with several pairs unset asks once.
    first->pinsSet = false;
    boxes.clear();
    answers = { styledMessageBox::No };
    d->applyButton->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], applyQuestion);
    EXPECT_EQ(d->worker, nullptr);

    // A confirmed base change resets every pair.
    first->pinsSet = true;
    answers = { styledMessageBox::Yes };
    d->baseList->setCurrentIndex(2);
    EXPECT_EQ(d->baseList->currentIndex(), 2);
    // After the base moves to photo 2, row 1 of the photo list holds photo 1.
    EXPECT_EQ(d->photoList->itemData(1).toInt(), 1);
    EXPECT_EQ(first->basePins[0], 60);
    EXPECT_FALSE(first->pinsSet);
}

TEST_F(ManualDialog, AutomaticPins)
{
    makeScene(W, H, shifts);
    // A fixed seed makes the feature search repeat the same result on every run.
    alignSetSeedForTests(3);
    manualAlignment* d = openDialog();
    d->methodList->setCurrentIndex(0);
    d->autoAllButton->click();
    // For H = 320 this is 2 * 400 + 640 = 1440 steps for both pairs.
    EXPECT_EQ(d->progressBar->maximum(), 2 * (H + H / 4) + 2 * H);
    EXPECT_TRUE(d->progressBar->isVisibleTo(d));
    EXPECT_FALSE(d->bottomPanel->isEnabled());
    ASSERT_TRUE(finished(d));
    EXPECT_TRUE(boxes.empty());
    // Although index 0 was chosen before the run, the list ends on index 2 once the automatic pins
    // are in.
    EXPECT_EQ(d->methodList->currentIndex(), 2);
    EXPECT_TRUE(d->autoPinsFinished);
    EXPECT_FALSE(d->autoPinsFailed);
    EXPECT_FALSE(d->progressBar->isVisibleTo(d));
    for (int r = 0; r < 2; ++r) {
        const QPointF s = shifts[size_t(d->photoList->itemData(r).toInt())];
        const pinPair_t* p = d->pinPairs[r];
        EXPECT_TRUE(p->pinsSet) << r;
        EXPECT_TRUE(iconIs(d->photoList, r, d->pinsSetIcon)) << r;
        for (int k = 0; k < 4; ++k) {
            // Each automatic pin must match the scene shift to within one pixel on both axes.
            EXPECT_NEAR(p->photoPins[2 * k] - p->basePins[2 * k], s.x(), 1.0) << r << " pin " << k;
            EXPECT_NEAR(p->photoPins[2 * k + 1] - p->basePins[2 * k + 1], s.y(), 1.0) << r << " pin " << k;
        }
    }
    EXPECT_EQ(d->baseView->area->pins[0].x(), d->pinPairs[0]->basePins[0]);

    // "Auto" for one pair asks first, now that pins are set.
    answers = { styledMessageBox::Yes };
    d->autoButton->click();
    // For one pair the maximum is 3 * 320 + 80 = 1040.
    EXPECT_EQ(d->progressBar->maximum(), 3 * H + H / 4);
    ASSERT_TRUE(finished(d));
    EXPECT_EQ(boxes, std::vector<QString>{ autoCurrentQuestion });
}

TEST_F(ManualDialog, FailedSearch)
{
    // Photo 2 is rendered as flat grey, so the search has nothing to match on that pair (row 1).
    makeScene(W, H, shifts, 2);
    alignSetSeedForTests(3);
    manualAlignment* d = openDialog();
    d->autoAllButton->click();
    ASSERT_TRUE(finished(d));
    // Only the failure box appears, since no pins were set before the run.
    EXPECT_EQ(boxes, std::vector<QString>{ searchFailed });
    EXPECT_TRUE(d->autoPinsFailed);
    EXPECT_TRUE(d->autoPinsFinished);
    // The photo that aligned got its pins; the flat one kept its own.
    EXPECT_TRUE(d->pinPairs[0]->pinsSet);
    EXPECT_FALSE(d->pinPairs[1]->pinsSet);
    EXPECT_EQ(d->pinPairs[1]->photoPins[0], 60);
    d->hide();
    d->show();
    // Hiding and showing again clears both result flags.
    EXPECT_FALSE(d->autoPinsFailed);
    EXPECT_FALSE(d->autoPinsFinished);
}

TEST_F(ManualDialog, ApplyAcceptsOnceTheWorkerFinished)
{
    makeScene(W, H, shifts);
    manualAlignment* d = openDialog();
    placeExactPins(d);
    const int* box = d->previewView->area->cropBox;
    const int x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
    // The crop is the overlap of all shifts: photo 2's 6 left gives x0 6, photo 0's 5 up gives y0
    // 5, photo 0's 8 right gives x1 471, photo 2's 4 down gives y1 315, each within one pixel.
    EXPECT_NEAR(x0, 6, 1);
    EXPECT_NEAR(y0, 5, 1);
    EXPECT_NEAR(x1, W - 1 - 8, 1);
    EXPECT_NEAR(y1, H - 1 - 4, 1);
    std::vector<pinPair_t> before;
    for (const pinPair_t* p : d->pinPairs)
        before.push_back(*p);

    d->applyButton->click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(d->progressBar->maximum(), 3 * H);
    EXPECT_TRUE(d->isVisible());
    // The dialog hides itself once the apply worker has finished.
    ASSERT_TRUE(waitUntil([d]() { return !d->isVisible(); }));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->worker, nullptr);
    // Inclusive corners give for example 471 - 6 + 1 = 466 columns.
    EXPECT_EQ(project->width, x1 - x0 + 1);
    EXPECT_EQ(project->height, y1 - y0 + 1);
    for (const imageInfo_t& p : project->photos)
        EXPECT_NE(p.tempFiles[2], nullptr);
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 4; ++k) {
            // After apply, pins are moved into the cropped frame by the crop origin, and each
            // photo pin equals its base pin.
            EXPECT_EQ(d->pinPairs[r]->basePins[2 * k], before[size_t(r)].basePins[2 * k] - x0);
            EXPECT_EQ(d->pinPairs[r]->basePins[2 * k + 1], before[size_t(r)].basePins[2 * k + 1] - y0);
            EXPECT_EQ(d->pinPairs[r]->photoPins[2 * k], d->pinPairs[r]->basePins[2 * k]);
            EXPECT_EQ(d->pinPairs[r]->photoPins[2 * k + 1], d->pinPairs[r]->basePins[2 * k + 1]);
            EXPECT_TRUE(d->pinPairs[r]->pinsSet);
        }
    // The photos line up now: the first aligned photo matches the base inside
    // the crop's one-pixel rim.
    const std::vector<uint16_t> base = slotPixels(1, 0), photo = slotPixels(0, 0);
    const int w = project->width;
    int diff = 0;
    for (int y = 1; y < project->height - 1; ++y)
        for (int x = 3; x < 3 * (w - 1); ++x) {
            const size_t i = size_t(y) * w * 3 + size_t(x);
            diff = std::max(diff, std::abs(int(base[i]) - int(photo[i])));
        }
    // The largest channel difference must stay under 600 of the 65535 range.
    EXPECT_LT(diff, 600);
}

TEST_F(ManualDialog, FailedApplyKeepsTheDialogAndTheProject)
{
    makeScene(W, H, shifts);
    manualAlignment* d = openDialog();
    // A single injected write fault on photo 2's temporary store makes the apply worker fail
    // part-way.
    tempStoreFault_t fault;
    fault.op = tempStoreFault_t::write;
    fault.photoId = project->photos[2].id;
    fault.sel = 0;
    fault.failAfter = 100;
    fault.count = 1;
    setTempStoreFaultForTests(&fault);
    // Yes answers the apply question, which comes because no pairs have pins.
    answers = { styledMessageBox::Yes };
    d->applyButton->click();
    ASSERT_TRUE(finished(d));
    // The fault is removed as soon as the worker ends, so the checks below read the store
    // normally.
    setTempStoreFaultForTests(nullptr);
    EXPECT_EQ(boxes, (std::vector<QString>{ applyQuestion, "The alignment could not be applied." }));
    EXPECT_TRUE(d->isVisible());
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_TRUE(d->applyButton->isEnabled());
    // A failed apply leaves the project size, its temporary slots and the pins as they were.
    EXPECT_EQ(project->width, W);
    EXPECT_EQ(project->height, H);
    for (const imageInfo_t& p : project->photos)
        EXPECT_EQ(p.tempFiles[2], nullptr);
    EXPECT_EQ(d->pinPairs[0]->basePins[0], 60);
}

TEST_F(ManualDialog, ClosingIsRefusedWhileAWorkerRuns)
{
    makeScene(W, H, shifts);
    manualAlignment* d = openDialog();
    d->autoAllButton->click();
    ASSERT_NE(d->worker, nullptr);
    // Closing, Escape and reject are each tried while the worker runs, and none of them hides the
    // dialog.
    d->close();
    key(d, Qt::Key_Escape);
    d->reject();
    EXPECT_TRUE(d->isVisible());
    ASSERT_TRUE(finished(d));
    EXPECT_TRUE(d->isVisible());
    // Once the worker is gone, Escape rejects the dialog as usual.
    key(d, Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Rejected);
}

TEST_F(ManualDialog, HidingStoresTheChoicesAndWindow)
{
    makeScene(W, H, shifts);
    manualAlignment* d = openDialog();
    // Each pair is the chosen list index and the stored method: index 2 is stored as 3.
    for (const auto& c : { std::pair<int, int>{ 0, 0 }, { 1, 1 }, { 2, 3 } }) {
        d->show();
        d->methodList->setCurrentIndex(c.first);
        d->autoContrastBox->setChecked(c.first == 1);
        d->hide();
        EXPECT_EQ(options->alignmentMethod, c.second);
        EXPECT_EQ(options->alignmentAutoContrast, c.first == 1);
    }
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(s.value("Alignment/WindowGeometry").toRect(), d->geometry());
    // The fallback true makes the check fail if the key was never written.
    EXPECT_FALSE(s.value("Alignment/WindowMaximized", true).toBool());

    // A stored geometry is taken only strictly inside the primary screen.
    manualAlignment::setScreenAreaForTests(QRect(0, 0, 640, 480));
    const QRect inside(30, 40, 700, 500);
    const QRect outside(300, 200, 700, 500);
    s.setValue("Alignment/WindowGeometry", inside);
    // The value is flushed to the file so that the dialog's own QSettings reads it on show.
    s.sync();
    d->show();
    EXPECT_EQ(d->geometry(), inside);
    d->hide();
    // The temporary QSettings writes its value when it is destroyed at the end of this statement.
    QSettings(settingsFilePath(), QSettings::IniFormat).setValue("Alignment/WindowGeometry", outside);
    d->show();
    EXPECT_NE(d->geometry(), outside);
    d->hide();

    // The score: with perspective, and only on screens taller than 700.
    manualAlignment::setScreenAreaForTests(QRect(0, 0, 1280, 800));
    d->show();
    d->methodList->setCurrentIndex(2);
    EXPECT_TRUE(d->scoreLabel->isVisibleTo(d));
    // With index 2 and an 800-pixel-high area the score label shows.
    EXPECT_EQ(d->scoreLabel->text(), "<b>75 / 100</b>");
    d->methodList->setCurrentIndex(1);
    EXPECT_FALSE(d->scoreLabel->isVisibleTo(d));
    EXPECT_FALSE(d->explanationLabel->isVisibleTo(d));
    d->hide();
    // A height of exactly 700 is not taller than 700, so the score stays hidden.
    manualAlignment::setScreenAreaForTests(QRect(0, 0, 1280, 700));
    d->show();
    d->methodList->setCurrentIndex(2);
    EXPECT_FALSE(d->scoreLabel->isVisibleTo(d));
}

TEST_F(ManualDialog, HidingReleasesTheKeyboardPin)
{
    makeScene(W, H, shifts);
    manualAlignment* d = openDialog();
    manualAlignmentArea* a = d->baseView->area;
    // A right double-click on a pin puts it in keyboard mode, and the canvas grabs the keyboard.
    doubleClick(a, screenOf(a, a->pins[0].x(), a->pins[0].y()), Qt::RightButton);
    ASSERT_EQ(a->keyboardPin, 0);
    EXPECT_EQ(QWidget::keyboardGrabber(), a);
    // Hiding must give up both the pin and the keyboard grab, or later keystrokes would still go
    // to the hidden canvas.
    d->hide();
    EXPECT_EQ(a->keyboardPin, -1);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(ManualDialog, GammaAndAutoContrastTables)
{
    makeScene(W, H, shifts);
    manualAlignment* d = openDialog();
    // With gamma 1 the table is the identity.
    EXPECT_EQ(d->baseLuts[0][30000], 30000);
    d->gammaBase->setValue(2.0);
    // Gamma 2 raises to the power 0.5: 16384 / 65535 is about 0.25, whose root 0.5 maps to 32767.
    EXPECT_EQ(d->baseLuts[1][16384], int(std::pow(16384 / 65535.0, 0.5) * 65535.0));
    EXPECT_EQ(d->photoLuts[1][16384], 16384);
    // Automatic contrast: both gammas back to 1; the darker photo gets the gains.
    d->autoContrastBox->click();
    EXPECT_EQ(d->gammaBase->value(), 1.0);
    // Exactly one of the two views carries the histogram match.
    EXPECT_TRUE(d->baseView->area->histogramMatched != d->photoView->area->histogramMatched);
    // Photo 0 (EV -1) is darker than the base: it carries the match.
    EXPECT_TRUE(d->photoView->area->histogramMatched);
    EXPECT_FALSE(d->histMatchOnBase);
    EXPECT_EQ(d->baseLuts[0][30000], 30000);
}

// A photo that cannot be read shows the fill grey instead of stale pixels.
TEST_F(ManualDialog, UnreadablePhotoIsNotShown)
{
    makeScene(W, H, shifts);
    tempStoreFault_t fault;
    fault.op = tempStoreFault_t::read;
    // A read fault on photo 1, the base, hits while the dialog loads its images.
    fault.photoId = project->photos[1].id;
    fault.sel = 0;
    fault.failAfter = 10;
    fault.count = 1;
    setTempStoreFaultForTests(&fault);
    manualAlignment* d = openDialog();
    // The fault is cleared right after opening, so only the first load is affected.
    setTempStoreFaultForTests(nullptr);
    // Both views that draw the base stay blank, while photo 0 in the photo view still shows.
    EXPECT_FALSE(d->baseView->area->imageShown);
    EXPECT_FALSE(d->previewView->area->imageShown);
    EXPECT_TRUE(d->photoView->area->imageShown);
    EXPECT_TRUE(logHas("manualAlignment: failed to read photo 1\n"));
}
