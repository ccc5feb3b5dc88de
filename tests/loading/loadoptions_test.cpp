#include <gtest/gtest.h>

#include "app/textutil.h"
#include "core/pyramid.h"
#include "hdr/ui/genhdr_denoise.h"
#include "loading/fitsloadoptions.h"
#include "loading/hdrloadoptions.h"
#include "loading/rawloadoptions.h"
#include "widgets/slider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QWidget>

#include <cstring>

namespace {

// A frame as the dialogs hold it after a successful read.
void fillFrame(calibFrame_t* frame, pyramid_t* buffer, int channels)
{
    ASSERT_TRUE(allocPyramid(buffer, 7, 5, 1, pyramidTypeU16, channels));
    std::memset(buffer->levels[0].data, 0x5a, 7 * 5 * 2 * channels);
    frame->group->setChecked(true);
    frame->path->setText("/frames/dark.tif");
    frame->infoValid = true;
    frame->info.iso = 1600;
}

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
    struct kind_t {
        calibFrame_t* frame;
        pyramid_t* buffer;
        void (dialog_t::*clear)();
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
        const auto c1 = QObject::connect(k.frame->group, &QGroupBox::toggled, [&toggled] { ++toggled; });
        const auto c2 = QObject::connect(k.frame->path, &QLineEdit::textChanged, [&edited] { ++edited; });
        (dialog->*k.clear)();
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        EXPECT_TRUE(allZero(k.buffer, channels));
        EXPECT_FALSE(k.frame->group->isChecked());
        EXPECT_TRUE(k.frame->path->text().isEmpty());
        EXPECT_TRUE(k.frame->infoValid);
        EXPECT_EQ(k.frame->info.iso, 1600);
        EXPECT_EQ(toggled, 0);
        EXPECT_EQ(edited, 0);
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
    exifInfo_t light{};
    light.exposureTime = 0.004f;
    light.exposureTimeNum = 1;
    light.exposureTimeDen = 250;
    light.iso = 800;
    light.fNumber = 5.6f;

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
    dark.path->setText("/frames/dark%2.tif");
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

TEST(LoadOptionsLeast, HdrDialogHoldsItsControls)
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

TEST(LoadOptionsLeast, RawDialogFramesAndMessages)
{
    QWidget parent;
    auto* dialog = new rawLoadOptions(&parent, nullptr);
    EXPECT_TRUE(dialog->otherOptionsGroup->isCheckable());
    EXPECT_EQ(dialog->contrast->value(), 1.0);
    EXPECT_TRUE(dialog->flipHorizontal->isCheckable());
    EXPECT_FALSE(dialog->flipHorizontal->isChecked());
    EXPECT_FALSE(dialog->flipVertical->isChecked());
    const int codes[] = {1, 2, 3, 4, 5, 7};
    ASSERT_EQ(dialog->colorSpace->count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dialog->colorSpace->itemData(i).toInt(), codes[i]);
    EXPECT_FALSE(dialog->darkFrame.group->isChecked());
    EXPECT_FALSE(dialog->isDarkFrameEnabled());
    checkClearFrames(dialog, 1);
    checkMismatchMessage(dialog);
}

TEST(LoadOptionsLeast, FitsDialogFramesMessagesAndWhiteBalance)
{
    QWidget parent;
    auto* dialog = new fitsLoadOptions(&parent, nullptr);
    EXPECT_EQ(dialog->blackPoint->value(), 0.0);
    EXPECT_EQ(dialog->whitePoint->value(), 0.0);
    EXPECT_EQ(dialog->gamma->value(), 1.0);
    checkClearFrames(dialog, 3);
    checkMismatchMessage(dialog);

    double wb[3] = {0, 0, 0};
    const double* kept = dialog->getWhiteBalance(wb);
    EXPECT_EQ(kept, dialog->wbMultipliers);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wb[i], 1.0);
        EXPECT_EQ(dialog->wbMultipliers[i], 1.0);
    }
    EXPECT_EQ(dialog->getWhiteBalance()[1], 1.0);
}
