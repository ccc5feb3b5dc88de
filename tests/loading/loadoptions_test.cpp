// The RAW, HDR and FITS load-option dialogs: their controls, calibration
// frames, mismatch texts and the plain records they fill for the project.
#include <gtest/gtest.h>

#include "app/textutil.h"
#include "core/imageinfo.h"
#include "core/pyramid.h"
#include "hdr/ui/genhdr_denoise.h"
#include "loading/fitsloadoptions.h"
#include "loading/hdrloadoptions.h"
#include "loading/rawloadoptions.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {

// A frame as the dialogs hold it after a successful read.
void fillFrame(calibFrame_t* frame, pyramid_t* buffer, int channels)
{
    // Allocates one 7 by 5 level of 16-bit samples with the given channel count; the fill below
    // writes 7*5*2 bytes per channel, so 70 bytes for the RAW dialog's one channel and 210 for the
    // FITS dialog's three.
    ASSERT_TRUE(allocPyramid(buffer, 7, 5, 1, pyramidTypeU16, channels));
    // A non-zero byte pattern, so that a later clear shows up as every byte turning to zero in
    // allZero.
    std::memset(buffer->levels[0].data, 0x5a, 7 * 5 * 2 * channels);
    frame->group->setChecked(true);
    frame->path->lineEdit->setText("/frames/dark.tif");
    // Marks the frame's metadata as read with ISO 1600; clearing must keep this, and the mismatch
    // and load-record checks compare against it.
    frame->infoValid = true;
    frame->info.iso = 1600;
}

// Checks exactly the bytes fillFrame wrote, so it must be called with the same channel count that
// buffer was filled with.
bool allZero(const pyramid_t* buffer, int channels)
{
    const auto* p = static_cast<const uint8_t*>(buffer->levels[0].data);
    for (int i = 0; i < 7 * 5 * 2 * channels; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// Clearing must zero the whole buffer, uncheck, empty the path, keep info and
// emit nothing from the group or the path.
template <typename dialog_t>
void checkClearFrames(dialog_t* dialog, int channels)
{
    // Pairs each frame with its buffer and with pointers to its clear and enabled members, so the
    // same steps run once for the dark frame and once for the flat frame.
    struct kind_t {
        calibFrame_t* frame;
        pyramid_t* buffer;
        void (dialog_t::*clear)();
        // The pointer type is a non-const method returning bool, so each dialog's
        // isDarkFrameEnabled and isFlatFrameEnabled must have exactly this signature for the
        // template to compile.
        bool (dialog_t::*enabled)();
    };
    const kind_t kinds[] = {
        {&dialog->darkFrame, &dialog->darkFrameBuffer, &dialog_t::clearDarkFrame, &dialog_t::isDarkFrameEnabled},
        {&dialog->flatFrame, &dialog->flatFrameBuffer, &dialog_t::clearFlatFrame, &dialog_t::isFlatFrameEnabled},
    };
    for (const kind_t& k : kinds) {
        fillFrame(k.frame, k.buffer, channels);
        EXPECT_TRUE((dialog->*k.enabled)());
        int toggled = 0;
        int edited = 0;
        // Both counters stay connected only around the clear call, so the signals raised by
        // fillFrame and by the later setChecked calls are not counted.
        const auto c1 = QObject::connect(k.frame->group, &QGroupBox::toggled, [&toggled] { ++toggled; });
        const auto c2 = QObject::connect(k.frame->path, &pathEdit::changed, [&edited] { ++edited; });
        (dialog->*k.clear)();
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        EXPECT_TRUE(allZero(k.buffer, channels));
        EXPECT_FALSE(k.frame->group->isChecked());
        EXPECT_TRUE(k.frame->path->lineEdit->text().isEmpty());
        EXPECT_TRUE(k.frame->infoValid);
        EXPECT_EQ(k.frame->info.iso, 1600);
        EXPECT_EQ(toggled, 0);
        EXPECT_EQ(edited, 0);
        // A clear that blocks the group's signals to stay silent must unblock them again
        // afterwards.
        EXPECT_FALSE(k.frame->group->signalsBlocked());
        EXPECT_FALSE((dialog->*k.enabled)());
        // Checked without a path is not enabled either.
        k.frame->group->setChecked(true);
        EXPECT_FALSE((dialog->*k.enabled)());
        k.frame->group->setChecked(false);
    }
    // Clearing a frame that was never allocated is harmless.
    dialog->freeBuffers();
    dialog->clearDarkFrame();
    dialog->clearFlatFrame();

    // Leaving the dialog without accepting drops both frames.
    fillFrame(&dialog->darkFrame, &dialog->darkFrameBuffer, channels);
    fillFrame(&dialog->flatFrame, &dialog->flatFrameBuffer, channels);
    // Cancelling sets the dialog result to 0 and drops both frames, zeroing their buffers as a
    // clear would.
    dialog->rejectLoad();
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_FALSE(dialog->isDarkFrameEnabled());
    EXPECT_FALSE(dialog->isFlatFrameEnabled());
    EXPECT_TRUE(allZero(&dialog->darkFrameBuffer, channels));
    EXPECT_TRUE(allZero(&dialog->flatFrameBuffer, channels));
}

template <typename dialog_t>
void checkMismatchMessage(dialog_t* dialog)
{
    // The light image is 1/250 s, ISO 800, f/5.6, and the dark frame below is 30 s, ISO 1600, f/8,
    // so all three settings differ and the message cannot be empty.
    exifInfo_t light{};
    light.exposureTime = 0.004f;
    light.exposureTimeNum = 1;
    light.exposureTimeDen = 250;
    light.iso = 800;
    light.fNumber = 5.6f;

    // With the dark frame's info not valid, kind 0 gives an empty text whatever the light image
    // holds.
    dialog->darkFrame.infoValid = false;
    EXPECT_TRUE(dialog->calibFrameMismatchMessage(0, "/p/light.cr2", &light).isEmpty());

    calibFrame_t& dark = dialog->darkFrame;
    dark.infoValid = true;
    dark.info = exifInfo_t{};
    dark.info.exposureTime = 30.0f;
    dark.info.exposureTimeNum = 30;
    dark.info.exposureTimeDen = 1;
    dark.info.iso = 1600;
    dark.info.fNumber = 8.0f;
    // A '%' in a path stays as written.
    dark.path->lineEdit->setText("/frames/dark%2.tif");
    // The light path given below also carries a '%1', and it too must appear unchanged; the
    // exposure parts come from exposureTimeText, given numerator, denominator and seconds.
    const QString expected =
        "The exposure settings of the calibration frame <i>'/frames/dark%2.tif'</i> (<b>exposure: " +
        exposureTimeText(30, 1, 30.0f) +
        ", ISO : 1600, f 8</b>)<br><br>do not match the light image <i>'/p/light%1.cr2'</i> (<b>exposure: " +
        exposureTimeText(1, 250, 0.004f) +
        ", ISO : 800, f 5.6</b>).<br><br>The dark frame should match in exposure time and ISO, while the flat "
        "frame should match with aperture.";
    EXPECT_EQ(dialog->calibFrameMismatchMessage(0, "/p/light%1.cr2", &light), expected);
    // Kind 1 reads the flat frame, whose info is not valid; other kinds give nothing.
    dialog->flatFrame.infoValid = false;
    EXPECT_TRUE(dialog->calibFrameMismatchMessage(1, "/p/light.cr2", &light).isEmpty());
    EXPECT_TRUE(dialog->calibFrameMismatchMessage(2, "/p/light.cr2", &light).isEmpty());
    EXPECT_TRUE(dialog->calibFrameMismatchMessage(-1, "/p/light.cr2", &light).isEmpty());
}

} // namespace

// Created with new and never deleted here: the stack parent deletes it as a Qt child when the test
// ends, and each later test relies on the same rule.
TEST(LoadOptionsDialogs, HdrDialogHoldsItsControls)
{
    QWidget parent;
    auto* dialog = new hdrLoadOptions(&parent);
    ASSERT_NE(dialog->noiseFilter, nullptr);
    EXPECT_EQ(dialog->noiseFilter->mode, 1);
    EXPECT_TRUE(dialog->noiseFilter->isCheckable());
    ASSERT_EQ(dialog->colorSpace->count(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(dialog->colorSpace->itemData(i).toInt(), i);
    EXPECT_FALSE(dialog->panorama->isChecked());
    EXPECT_EQ(dialog->kind, 0);
    EXPECT_EQ(dialog->parent(), &parent);
}

TEST(LoadOptionsDialogs, RawDialogFramesAndMessages)
{
    QWidget parent;
    auto* dialog = new rawLoadOptions(&parent, nullptr);
    EXPECT_TRUE(dialog->otherOptionsGroup->isCheckable());
    EXPECT_EQ(dialog->contrast->value(), 1.0);
    EXPECT_TRUE(dialog->flipHorizontal->isCheckable());
    EXPECT_FALSE(dialog->flipHorizontal->isChecked());
    EXPECT_FALSE(dialog->flipVertical->isChecked());
    // The six items map position to colour-space code, skipping 0 and 6, so position 2 reads as
    // code 3 in the load-record test.
    const int codes[] = {1, 2, 3, 4, 5, 7};
    ASSERT_EQ(dialog->colorSpace->count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dialog->colorSpace->itemData(i).toInt(), codes[i]);
    EXPECT_FALSE(dialog->darkFrame.group->isChecked());
    EXPECT_FALSE(dialog->isDarkFrameEnabled());
    checkClearFrames(dialog, 1);
    checkMismatchMessage(dialog);
}

TEST(LoadOptionsDialogs, FitsDialogFramesMessagesAndWhiteBalance)
{
    QWidget parent;
    auto* dialog = new fitsLoadOptions(&parent, nullptr);
    // A fresh FITS dialog starts with black and white at 0 and gamma at 1.
    EXPECT_EQ(dialog->blackPoint->value(), 0.0);
    EXPECT_EQ(dialog->whitePoint->value(), 0.0);
    EXPECT_EQ(dialog->gamma->value(), 1.0);
    checkClearFrames(dialog, 3);
    checkMismatchMessage(dialog);

    // Given an array, getWhiteBalance copies the multipliers into it and returns the dialog's own
    // array; called with no argument it returns that array as well, neutral 1.0 on each channel.
    double wb[3] = {0, 0, 0};
    const double* kept = dialog->getWhiteBalance(wb);
    EXPECT_EQ(kept, dialog->wbMultipliers);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wb[i], 1.0);
        EXPECT_EQ(dialog->wbMultipliers[i], 1.0);
    }
    EXPECT_EQ(dialog->getWhiteBalance()[1], 1.0);
}

TEST(LoadOptionsDialogs, RawAndFitsDialogsFillTheLoadRecord)
{
    QWidget parent;
    auto* raw = new rawLoadOptions(&parent, nullptr);
    auto* fits = new fitsLoadOptions(&parent, nullptr);
    imageInfo_t photo;
    photo.path = "/p/light.cr2";
    photo.isRaw = true;
    photo.exif.iso = 800;

    // Position 2 gives code 3 from the list {1,2,3,4,5,7}; no selection (-1) gives 0.
    raw->colorSpace->setCurrentIndex(2);
    EXPECT_EQ(raw->colorSpaceChoice(), 3);
    raw->colorSpace->setCurrentIndex(-1);
    EXPECT_EQ(raw->colorSpaceChoice(), 0);
    raw->contrast->setValue(1.5);
    raw->flipVertical->setChecked(true);
    fillFrame(&raw->darkFrame, &raw->darkFrameBuffer, 1);
    fits->blackPoint->setValue(0.25);
    fits->gamma->setValue(2.0);
    fits->flipHorizontal->setChecked(true);
    fillFrame(&fits->flatFrame, &fits->flatFrameBuffer, 3);

    // One record is filled by the RAW dialog and then by the FITS one; the RAW fields checked
    // afterwards show that the FITS fill leaves them as they were.
    photoLoadOptions_t o;
    raw->fillLoadOptions(photo, &o);
    fits->fillLoadOptions(photo, &o);
    EXPECT_EQ(o.rawContrast, 1.5);
    EXPECT_FALSE(o.rawFlipH);
    EXPECT_TRUE(o.rawFlipV);
    EXPECT_EQ(o.rawFrames.dark, raw->darkFrameBuffer.levels[0].data);
    // Only the RAW dialog's dark frame was filled, so its flat pointer stays null.
    EXPECT_EQ(o.rawFrames.flat, nullptr);
    EXPECT_TRUE(o.rawFrames.darkInfoPresent);
    EXPECT_EQ(o.rawFrames.darkInfo.iso, 1600u);
    // Mismatch texts only for a photo of the dialog's own format.
    EXPECT_EQ(o.rawFrames.darkMismatch, raw->calibFrameMismatchMessage(0, photo.path, &photo.exif));
    EXPECT_FALSE(o.rawFrames.darkMismatch.isEmpty());
    EXPECT_EQ(o.fitsBlack, 0.25);
    EXPECT_EQ(o.fitsGamma, 2.0);
    EXPECT_TRUE(o.fitsFlipH);
    EXPECT_EQ(o.fitsFrames.flat, fits->flatFrameBuffer.levels[0].data);
    EXPECT_TRUE(o.fitsFrames.flatMismatch.isEmpty());
    // No temperature or tint was moved, so all three FITS white-balance multipliers stay at 1.0.
    for (double m : o.fitsWhiteBalance)
        EXPECT_EQ(m, 1.0);

    // Without "Other options" the contrast stays neutral.
    raw->otherOptionsGroup->setChecked(false);
    photoLoadOptions_t neutral;
    raw->fillLoadOptions(photo, &neutral);
    EXPECT_EQ(neutral.rawContrast, 1.0);

    // Each dialog clears both its frames in one call, after which neither reports a frame as
    // enabled.
    raw->clearCalibFrames();
    fits->clearCalibFrames();
    EXPECT_FALSE(raw->isDarkFrameEnabled());
    EXPECT_FALSE(fits->isFlatFrameEnabled());
}

TEST(LoadOptionsDialogs, HdrDialogChoicesBothWays)
{
    QWidget parent;
    auto* dialog = new hdrLoadOptions(&parent);
    // The input kind is stored as given and read back through kind.
    dialog->setInputKind(6);
    EXPECT_EQ(dialog->kind, 6);
    // The arguments are enabled, strength, softness and colours, in that order, as the checks
    // below read them back.
    dialog->setNoiseFilter(true, 7, 3, 6);
    dialog->setPanorama(true);
    dialog->setColorSpaceIndex(4);
    EXPECT_TRUE(dialog->noiseFilter->isChecked());
    EXPECT_EQ(dialog->noiseFilter->strength->value(), 7.0);
    EXPECT_EQ(dialog->noiseFilter->softness->value(), 3.0);
    EXPECT_EQ(dialog->noiseFilter->colors->value(), 6.0);
    const hdrLoadChoices_t c = dialog->choices();
    EXPECT_EQ(c.colorSpace, 4);
    EXPECT_TRUE(c.denoise);
    EXPECT_EQ(c.denoiseStrength, 7);
    EXPECT_EQ(c.denoiseSoftness, 3);
    EXPECT_EQ(c.denoiseColors, 6);
    EXPECT_TRUE(c.panorama);
    // A position outside the list chooses nothing: read as "as embedded".
    dialog->setColorSpaceIndex(9);
    EXPECT_EQ(dialog->colorSpace->currentIndex(), -1);
    EXPECT_EQ(dialog->choices().colorSpace, 0);

    // askUser runs the dialog modally; the zero timer accepts it once its loop starts, and askUser
    // returns true on accept after putting the file name in both the window title and the label.
    QTimer::singleShot(0, dialog, &QDialog::accept);
    EXPECT_TRUE(dialog->askUser("scene.hdr"));
    EXPECT_EQ(dialog->windowTitle(), QString("scene.hdr"));
    EXPECT_EQ(dialog->fileNameLabel->text(), QString("scene.hdr"));
}
