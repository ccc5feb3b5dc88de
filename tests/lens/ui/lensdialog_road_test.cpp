// The road through the generate-HDR dialog's lens "Manual" button with a
// tagged bracket on the Debian lens database: detection, "Apply" and its
// run, "Cancel", Escape, and runs that fail.
#include <QKeyEvent>
#include <QTest>

#include "common/dialog_keys.h"
#include "core/tempstore.h"
#include "hdr/ui/generatehdr.h"
#include "lens/ui/lensdialog_fixture.h"
#include "lens/ui/lenscorrectionworkspace.h"
#include "lens/ui/lensfilteroptions.h"
#include "widgets/slider.h"

namespace {

// Opens the lens dialog as the program does, from the generate-HDR dialog, on the Canon bracket
// and the Debian data.
class LensDialogRoad : public LensDialogFixture {
protected:
    void TearDown() override
    {
        // Hooks are turned off first, so a row that failed midway leaves no forced failure behind
        // for the deletions or for later tests.
        setLensCorrectionAllocFailureForTests(false);
        setTempStoreFaultForTests(nullptr);
        // Deleting hdrDialog takes the lens dialog with it; dialog is cleared so the base TearDown
        // does not delete it again.
        delete hdrDialog;
        hdrDialog = nullptr;
        dialog = nullptr; // owned by the generate-HDR dialog
        LensDialogFixture::TearDown();
    }

    // The bracket on Debian's data and the generate-HDR dialog that opens the
    // lens-correction dialog.
    void open(int w, int h)
    {
        // A failed ASSERT below ends only this helper, leaving before with fewer than three
        // entries.
        makeProject();
        canonBracket(w, h);
        hdrDialog = new generateHDR(nullptr, project.get(), nullptr);
        hdrDialog->setControlsEnabled(true);
        ASSERT_TRUE(hdrDialog->lensManualButton->isEnabled());
        dialog = hdrDialog->lensCorrectionDialog;
        // Each photo's slot 0 is copied before any run; expectPhotosUntouched and the slot 1
        // checks compare against these copies.
        for (int i = 0; i < 3; ++i)
            before.push_back(readSlot(i, 0));
    }

    // Clicks "Manual" and runs fn inside the modal dialog; the dialog's result.
    int manual(std::function<void(lensCorrection*)> fn)
    {
        // whenShown is armed before the click because the click opens the dialog modally and
        // returns only once it closes; fn runs inside that loop while this frame, with ran, is
        // still alive.
        bool ran = false;
        lensCorrection* d = dialog;
        whenShown(d, [&ran, d, fn]() {
            ran = true;
            fn(d);
        });
        hdrDialog->lensManualButton->click();
        EXPECT_TRUE(ran);
        return d->result();
    }

    void expectPhotosUntouched()
    {
        // Untouched means no slot 1, slot 0 equal to its copy from open, and no correction kind on
        // the project.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(project->photos[i].tempFiles[1], nullptr) << i;
            EXPECT_EQ(readSlot(i, 0), before[size_t(i)]) << i;
        }
        EXPECT_EQ(project->lensCorrectionKind, 0);
    }

    generateHDR* hdrDialog = nullptr;
    std::vector<std::vector<uint16_t>> before;
};

} // namespace

TEST_F(LensDialogRoad, ManualButtonDetectsAndAppliesToEveryPhoto)
{
    open(600, 400);
    bool sawRun = false;
    const int result = manual([&](lensCorrection* d) {
        EXPECT_EQ(d->windowTitle(), "Lens correction");
        QStringList entries;
        for (int i = 0; i < d->photoBox->count(); ++i)
            entries << d->photoBox->itemText(i);
        EXPECT_EQ(entries, QStringList({"a.jpg [EV -2.00]", "b.jpg [EV 0.00]", "c.jpg [EV 2.00]"}));
        EXPECT_EQ(d->photoBox->currentIndex(), project->referencePhoto);
        EXPECT_EQ(d->photoBox->currentIndex(), 1);
        EXPECT_TRUE(boxes.empty()); // detection gave 0: no warning
        EXPECT_EQ(d->modeBox->currentText(), "Advanced, with auto detection");
        EXPECT_EQ(d->cameraButton->text(), "Canon EOS 5D Mark III");
        EXPECT_EQ(d->lensButton->text(), "Canon EF 24-70mm f/2.8L USM");
        EXPECT_EQ(d->focalLengthSlider->value(), 24.0);
        EXPECT_EQ(d->apertureSlider->value(), 8.0);
        EXPECT_TRUE(d->distortionGroup->isChecked());
        EXPECT_TRUE(d->preview->isEnabled());

        // Apply starts the run and returns while it goes on, so the checks below see the running
        // state.
        d->applyButton->click();
        // Running: progress shown, controls off, close and Escape refused.
        sawRun = !d->progressBar->isHidden();
        EXPECT_FALSE(d->applyButton->isEnabled());
        EXPECT_FALSE(d->cancelButton->isEnabled());
        EXPECT_FALSE(d->photoBox->isEnabled());
        // close() returns false when the dialog refuses to close.
        EXPECT_FALSE(d->close());
        QTest::keyClick(d, Qt::Key_Escape);
        EXPECT_TRUE(d->isVisible());
        // The maximum is the photo count times the image height: 3 × 400 = 1200.
        EXPECT_EQ(progressMax.load(), uint64_t(3 * 400));
    });
    EXPECT_TRUE(sawRun);
    // Nothing in fn accepts the dialog; Accepted comes from the finished run closing it.
    ASSERT_EQ(result, int(QDialog::Accepted));
    lensCorrection* d = dialog;
    // After the run the bar is hidden again, Apply is back and the worker pointer is cleared.
    EXPECT_TRUE(d->progressBar->isHidden());
    EXPECT_TRUE(d->applyButton->isEnabled());
    EXPECT_EQ(d->worker, nullptr);

    // Every photo keeps its pixels from before the run in slot 1.
    for (int i = 0; i < 3; ++i) {
        // Slot 1 equals the pixels from before the run, and slot 0 is still present.
        EXPECT_EQ(readSlot(i, 1), before[size_t(i)]) << i;
        EXPECT_NE(project->photos[i].tempFiles[0], nullptr);
    }
    // The generate-HDR dialog mirrors what was applied.
    bool crop = false, defringe = true;
    const int mode = d->getCorrectionMode(&crop, &defringe);
    EXPECT_NE(mode, 0);
    EXPECT_EQ(project->lensCorrectionKind, mode);
    EXPECT_EQ(hdrDialog->lensCropBox->isChecked(), crop);
    EXPECT_EQ(hdrDialog->defringeBox->isChecked(), defringe);
    EXPECT_EQ(hdrDialog->lensModeCombo->currentIndex(), generateHDR::lensModeItem(mode));
    // The progress counter is back at 0 once the run has finished.
    EXPECT_EQ(progressCurrent.load(), 0u);
}

TEST_F(LensDialogRoad, CancelAndEscapeLeaveThePhotos)
{
    open(96, 64);
    // The same dialog opens three times; Cancel, Escape and close() each reject it and leave the
    // photos as they were.
    EXPECT_EQ(manual([](lensCorrection* d) { d->cancelButton->click(); }), int(QDialog::Rejected));
    expectPhotosUntouched();
    EXPECT_EQ(manual([](lensCorrection* d) { QTest::keyClick(d, Qt::Key_Escape); }), int(QDialog::Rejected));
    expectPhotosUntouched();
    EXPECT_EQ(manual([](lensCorrection* d) { EXPECT_TRUE(d->close()); }), int(QDialog::Rejected));
    expectPhotosUntouched();
}

TEST_F(LensDialogRoad, FailedRunsKeepTheDialogOpen)
{
    open(96, 64);
    struct row_t {
        const char* name;
        bool allocation;
        QString text;
    };
    // Two ways a run can fail, tried in one modal session: a forced allocation failure, and a
    // write failure injected through the temp store for the third photo.
    const row_t rows[] = {
        {"allocation", true, "Not enough memory!"},
        {"write", false, "The lens correction could not be applied to the photos."},
    };
    const int result = manual([&](lensCorrection* d) {
        for (const row_t& r : rows) {
            SCOPED_TRACE(r.name);
            rowStarts();
            boxes.clear();
            // fault lives only for this row, which is why the hook is cleared below before it goes
            // out of scope.
            tempStoreFault_t fault;
            fault.op = tempStoreFault_t::write;
            fault.photoId = project->photos[2].id;
            fault.sel = 0;
            fault.failAfter = 100;
            fault.count = 1;
            if (r.allocation)
                setLensCorrectionAllocFailureForTests(true);
            else
                setTempStoreFaultForTests(&fault);
            d->applyButton->click();
            // The bar hides when the run ends, failed or not.
            EXPECT_TRUE(waitFor([d]() { return d->progressBar->isHidden(); }));
            setLensCorrectionAllocFailureForTests(false);
            setTempStoreFaultForTests(nullptr);
            // Exactly one error box per failed run, worded for its cause.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].type, styledMessageBox::Error);
            EXPECT_EQ(boxes[0].text, r.text);
            EXPECT_TRUE(d->isVisible());
            EXPECT_TRUE(d->applyButton->isEnabled());
            EXPECT_TRUE(d->cameraLensGroup->isEnabled());
            EXPECT_EQ(d->worker, nullptr);
            EXPECT_TRUE(d->preview->isEnabled());
            // A failed run changes no photo and records no correction kind.
            expectPhotosUntouched();
        }
        // The bar never shows more than 100 %.
        progressMax.store(10);
        // 25 of 10 is capped at 100 %; 5 of 10 shows 50.
        progressCurrent.store(25);
        d->updateProgress();
        EXPECT_EQ(d->progressBar->value(), 100);
        progressCurrent.store(5);
        d->updateProgress();
        EXPECT_EQ(d->progressBar->value(), 50);
        // Cancel ends the modal session so manual can return.
        d->cancelButton->click();
    });
    EXPECT_EQ(result, int(QDialog::Rejected));
    expectPhotosUntouched();
}

TEST_F(LensDialogRoad, ClosingDuringARunWaitsForIt)
{
    // Built directly, with no generate-HDR dialog, and never shown.
    makeProject();
    canonBracket(96, 64);
    auto* d = new lensCorrection(nullptr, project.get());
    d->applyButton->click();
    ASSERT_FALSE(d->progressBar->isHidden());
    delete d; // waits for the run: no thread is cut short
    // Each photo has a slot 1, so the run had finished when delete returned.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(project->photos[i].tempFiles[1], nullptr) << i;
    // Objects the run queued for deletion are destroyed before TearDown removes the project.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A number typed and confirmed with Return: the next Return applies the
// correction, never pressing Cancel or the button after the field; Escape
// still cancels.
TEST_F(LensDialogRoad, ASecondReturnAfterATypedNumberApplies)
{
    // Each row types into one slider, picked through a pointer to member, then presses a second
    // key.
    const struct {
        const char* name;
        slider* lensCorrection::*field;
        const char* text;
        double value;
        Qt::Key second;
    } rows[] = {
        {"gamma", &lensCorrection::gammaSlider, "1.5", 1.5, Qt::Key_Return},
        {"focal length", &lensCorrection::focalLengthSlider, "35", 35.0, Qt::Key_Return},
        {"Escape", &lensCorrection::focalLengthSlider, "35", 35.0, Qt::Key_Escape},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rowStarts();
        // Each row builds a fresh project and generate-HDR dialog; before is cleared because open
        // appends to it.
        delete hdrDialog;
        before.clear();
        open(96, 64);
        bool confirmed = false;
        const int result = manual([&](lensCorrection* d) {
            // The dialog is made active and the test waits for that before any key is pressed,
            // using the watchdog's full limit.
            QApplication::setActiveWindow(d);
            ASSERT_TRUE(waitFor([d]() { return d->isActiveWindow(); }, watchdogMs));
            slider* field = d->*row.field;
            testutil::typeIntoSlider(field, row.text);
            testutil::pressKey(Qt::Key_Return);
            // After the first Return the typed value is taken, the dialog is still open and no run
            // has started.
            confirmed = d->isVisible() && field->value() == row.value && d->progressBar->isHidden();
            testutil::pressKey(row.second);
            // Whatever else the key did, the dialog ends.
            if (d->isVisible() && d->progressBar->isHidden())
                d->done(QDialog::Rejected);
        });
        EXPECT_TRUE(confirmed);
        if (row.second == Qt::Key_Escape) {
            EXPECT_EQ(result, int(QDialog::Rejected));
            expectPhotosUntouched();
            continue;
        }
        // The second Return applied the correction: accepted, a correction kind recorded, and each
        // photo's old pixels in slot 1.
        ASSERT_EQ(result, int(QDialog::Accepted));
        EXPECT_NE(project->lensCorrectionKind, 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(readSlot(i, 1), before[size_t(i)]) << i;
    }
}
