// The FITS load options as the adding code uses them: prepared per photo,
// run with OK or Cancel, the same-settings box and the frame slots.
#include "calib_test_util.h"
#include "loading_test_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QGroupBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "core/imageinfo.h"
#include "core/tonemap/tmtables.h"
#include "loading/fitsloadoptions.h"
#include "loading/previewworker.h"
#include "loading/rawloadworkspace.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/zoomwidget.h"
#include "widgets/pathedit.h"

using namespace loadtest;

TEST_F(LoadOptionsTest, FitsDialogProtocol)
{
    fitsLoadOptions d(nullptr, nullptr);
    EXPECT_TRUE(d.sameSettingsCheck->isChecked());
    EXPECT_EQ(d.sameSettingsCheck->text(),
              QString("Use the same settings for the remaining FITS images in the currently loaded sequence"));
    const QStringList names = { "/s/a.fits", "/s/b.fits" };
    d.initialize(names, "/s/b.fits", 640, 480, false);
    EXPECT_EQ(d.files, names);
    EXPECT_EQ(d.currentPath, QString("/s/b.fits"));
    EXPECT_EQ(d.currentIndex, 1);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    EXPECT_FALSE(d.autoRotate);

    auto loadFrames = [&] {
        for (calibFrame_t* f : { &d.darkFrame, &d.flatFrame }) {
            const QSignalBlocker b1(f->group), b2(f->path);
            f->group->setChecked(true);
            f->path->lineEdit->setText("/frames/f.fits");
        }
    };
    loadFrames();
    QTimer::singleShot(0, &d, &fitsLoadOptions::acceptLoad);
    EXPECT_EQ(d.exec(), 1);
    EXPECT_TRUE(d.isDarkFrameEnabled());
    QTimer::singleShot(0, &d, &fitsLoadOptions::rejectLoad);
    EXPECT_EQ(d.exec(), 0);
    EXPECT_FALSE(d.isDarkFrameEnabled());
    EXPECT_FALSE(d.isFlatFrameEnabled());

    // The frame slots: an empty group is nothing to read, a frame that
    // cannot be read is reported and dropped; both give true.
    EXPECT_TRUE(d.setDarkFrame());
    EXPECT_TRUE(boxes.empty());
    d.flatFrame.group->setChecked(true);
    d.flatFrame.path->lineEdit->setText(writeDng("flat.fits"));
    EXPECT_TRUE(d.setFlatFrame());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString("Failed to prepare the calibration frame!"));
    EXPECT_FALSE(d.flatFrame.group->isChecked());
}

// ---------------------------------------------------------------- the full dialog

namespace {

// The FITS preview reader stand-in: counts decodes, may sleep, answers one
// or three planes, fills the output with a fixed picture and may leave a
// message.
struct fakeFitsReader_t {
    std::atomic<int> calls{ 0 };
    std::atomic<int> sleepMs{ 0 };
    std::atomic<bool> onePlane{ true };
    QString message;
    double lastMultipliers[3] = {};

    void install()
    {
        setFitsPreviewReaderForTests([this](const QString&, int w, int h, uint16_t* out, double, double, double,
                                            const uint16_t*, const uint16_t*, double** histograms,
                                            const double* wb, bool* single, bool, bool, QString* msg) {
            if (sleepMs > 0)
                QThread::msleep(unsigned(sleepMs.load()));
            // Warm on the left half, cool on the right.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint16_t* p = out + (size_t(y) * w + x) * 3;
                    p[0] = x < w / 2 ? 50000 : 20000;
                    p[1] = 30000;
                    p[2] = x < w / 2 ? 15000 : 45000;
                }
            for (int k = 0; k < 4; ++k)
                if (histograms && histograms[k])
                    for (int i = 0; i < 2048; ++i)
                        histograms[k][i] = 1.0 + i % 5;
            for (int k = 0; k < 3; ++k)
                lastMultipliers[k] = wb[k];
            *single = onePlane;
            if (!message.isEmpty())
                *msg = message;
            ++calls;
            return true;
        });
    }
};

class FitsDialogTest : public LoadOptionsTest {
protected:
    void SetUp() override
    {
        LoadOptionsTest::SetUp();
        options->loadFITSAutoPreview = true;
        reader.install();
        light = calibtest::writeFits(dir, "light.fits");
        second = calibtest::writeFits(dir, "second.fits");
    }
    void TearDown() override
    {
        setFitsPreviewReaderForTests({});
        fitsLoadOptions::setAllocationFailureForTests(0);
        LoadOptionsTest::TearDown();
    }
    std::unique_ptr<fitsLoadOptions> makeDialog(int w = 400, int h = 300)
    {
        auto d = std::make_unique<fitsLoadOptions>(nullptr, nullptr);
        d->initialize({ light, second }, light, w, h, true);
        return d;
    }
    void settle(fitsLoadOptions* d)
    {
        ASSERT_TRUE(waitUntil([d] { return !d->isPreviewBusy() && !d->worker; }));
    }

    fakeFitsReader_t reader;
    QString light, second;
};

} // namespace

TEST_F(FitsDialogTest, Controls)
{
    auto d = makeDialog();
    EXPECT_EQ(d->windowTitle(), QString("Load FITS image"));
    struct range_t {
        slider* s;
        double min, max, def;
    };
    for (const range_t& r : { range_t{ d->blackPoint, 0.0, 0.999, 0.0 }, range_t{ d->whitePoint, 0.0, 0.999, 0.0 },
                              range_t{ d->gamma, 0.1, 5.0, 1.0 }, range_t{ d->temperature, 0.0, 2.0, 1.0 },
                              range_t{ d->tint, 0.0, 2.0, 1.0 } }) {
        EXPECT_DOUBLE_EQ(r.s->spinBox->minimum(), r.min);
        EXPECT_DOUBLE_EQ(r.s->spinBox->maximum(), r.max);
        EXPECT_DOUBLE_EQ(r.s->value(), r.def);
        EXPECT_DOUBLE_EQ(r.s->spinBox->singleStep(), 0.001);
        EXPECT_EQ(r.s->spinBox->decimals(), 3);
    }
    ASSERT_EQ(d->modeCombo->count(), 2);
    EXPECT_EQ(d->modeCombo->itemText(0), QString("Black & white"));
    EXPECT_EQ(d->modeCombo->itemData(0).toInt(), 0);
    EXPECT_EQ(d->modeCombo->itemText(1), QString("Color"));
    EXPECT_EQ(d->modeCombo->itemData(1).toInt(), 2);
    EXPECT_TRUE(d->patternCombo->isHidden());
    const QStringList patterns = { "RGGB", "BGGR", "GBRG", "GRBG" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d->patternCombo->itemText(i), patterns[i]);

    EXPECT_EQ(fitsLoadOptions::previewLevelCount(6000, 4000, 1.0), 5);
    EXPECT_EQ(fitsLoadOptions::previewLevelCount(6000, 4000, 2.0), 4);
    EXPECT_EQ(fitsLoadOptions::previewLevelCount(200, 100, 1.0), 1);
}

// Black and white never add up to 1: the slider moved is pulled back, and
// that correction asks for no second preview.
TEST_F(FitsDialogTest, BlackAndWhiteStayBelowOne)
{
    auto d = makeDialog();
    d->show();
    settle(d.get());
    d->whitePoint->setValue(0.3);
    settle(d.get());
    const int before = reader.calls;
    d->blackPoint->setValue(0.8);
    settle(d.get());
    EXPECT_DOUBLE_EQ(d->blackPoint->value(), 0.699);
    EXPECT_EQ(reader.calls, before + 1);
    d->blackPoint->setValue(0.6);
    settle(d.get());
    d->whitePoint->setValue(0.5);
    settle(d.get());
    EXPECT_DOUBLE_EQ(d->whitePoint->value(), 0.399);
}

// Cancelling from a queued call (a zero timer, as a queued signal would)
// while the preview's end is already queued behind that call: the cancel
// waits for the preview and takes its end instead of waiting for ever.
TEST_F(FitsDialogTest, CancelFromAQueuedCallTakesThePreviewEndQueuedBehindIt)
{
    auto d = makeDialog();
    // Long enough for the preview started on showing to outlive the first run.
    reader.sleepMs = 200;
    QTimer::singleShot(0, d.get(), &fitsLoadOptions::acceptLoad);
    ASSERT_EQ(d->exec(), 1);
    ASSERT_TRUE(d->isPreviewBusy());
    QTimer::singleShot(0, d.get(), &fitsLoadOptions::rejectLoad);
    // The worker ends (and queues its end) before any event runs.
    for (int i = 0; i < 6000 && reader.calls == 0; ++i)
        QThread::msleep(1);
    ASSERT_EQ(reader.calls, 1);
    QThread::msleep(100);
    // Should the cancel wait for ever, this timer still runs in its nested
    // loop: it reports that and lets the wait go.
    bool stuck = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        stuck = true;
        QCoreApplication::sendPostedEvents(d.get(), QEvent::MetaCall);
    });
    watchdog.start(5000);
    EXPECT_EQ(d->exec(), 0);
    EXPECT_FALSE(stuck);
    EXPECT_FALSE(d->isPreviewBusy());
    EXPECT_EQ(d->worker, nullptr);
}

TEST_F(FitsDialogTest, ExecResults)
{
    options->loadFITSAutoPreview = false;
    auto d = makeDialog();
    d->flipVertical->setChecked(true);
    d->gamma->setValue(2.5);
    QTimer::singleShot(0, d.get(), [&d] {
        // Showing re-applies the stored settings: change them once it runs.
        d->gamma->setValue(2.5);
        d->flipVertical->setChecked(true);
        d->okButton->click();
    });
    EXPECT_EQ(d->exec(), 1);
    EXPECT_DOUBLE_EQ(options->loadFITSGamma, 2.5);
    EXPECT_TRUE(options->loadFITSFlipVertical);
    EXPECT_TRUE(d->currentPath.isEmpty());

    d->initialize({ light, second }, light, 400, 300, true);
    QTimer::singleShot(0, d.get(), [&d] {
        d->otherImages->setCurrentIndex(0); // the current photo: nothing
        d->otherImages->setCurrentIndex(1);
    });
    EXPECT_EQ(d->exec(), 101);

    d->initialize({ light, second }, light, 400, 300, true);
    QTimer::singleShot(0, d.get(), [&d] {
        d->darkFrame.group->setChecked(true);
        d->darkFrame.path->lineEdit->setText("/frames/dark.fits");
        d->close();
    });
    EXPECT_EQ(d->exec(), 0);
    EXPECT_FALSE(d->darkFrame.group->isChecked());
    EXPECT_TRUE(d->darkFrame.path->lineEdit->text().isEmpty());
}

// After each preview the plane count decides the Mode combo and the white
// balance; reader messages are warnings; the first preview fits the zoom.
TEST_F(FitsDialogTest, PreviewFollowsThePlanes)
{
    reader.message = "Strange header";
    auto d = makeDialog();
    d->show();
    settle(d.get());
    EXPECT_EQ(reader.calls, 1);
    EXPECT_TRUE(d->okButton->hasFocus() || !QApplication::focusWidget());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].id, QString("{2B99A221-BF05-4564-A383-E898364707F0}"));
    EXPECT_EQ(boxes[0].type, int(styledMessageBox::Warning));
    EXPECT_EQ(boxes[0].text, reader.message);
    reader.message.clear();
    EXPECT_TRUE(d->zoom->isFit());
    EXPECT_TRUE(d->modeCombo->isEnabled());
    EXPECT_FALSE(d->whiteBalanceGroup->isEnabled());

    d->temperature->setValue(1.4);
    d->modeCombo->setCurrentIndex(1); // "Color"
    settle(d.get());
    EXPECT_TRUE(d->whiteBalanceGroup->isEnabled());
    d->modeCombo->setCurrentIndex(0);
    settle(d.get());
    EXPECT_FALSE(d->whiteBalanceGroup->isEnabled());
    EXPECT_DOUBLE_EQ(d->temperature->value(), 1.0);

    // Three planes: "Color", white balance on; the zoom chosen stays.
    reader.onePlane = false;
    d->zoom->incDecZoom(1, QPoint(), 0);
    const bool fitBefore = d->zoom->isFit();
    d->previewSlot();
    settle(d.get());
    EXPECT_EQ(d->modeCombo->currentData().toInt(), 2);
    EXPECT_FALSE(d->modeCombo->isEnabled());
    EXPECT_TRUE(d->whiteBalanceGroup->isEnabled());
    EXPECT_EQ(d->zoom->isFit(), fitBefore);
}

// One eyedropper click: two decodes, Temperature and Tint from the sample,
// the eyedropper off.
TEST_F(FitsDialogTest, Eyedropper)
{
    reader.onePlane = false;
    auto d = makeDialog();
    d->show();
    settle(d.get());
    const int before = reader.calls;
    d->eyedropper->setChecked(true);
    d->sampleModeChangedSlot();
    d->workspace->area->samplePointX = 50;
    d->workspace->area->samplePointY = 150;
    d->acquireSampleSlot();
    settle(d.get());
    EXPECT_EQ(reader.calls, before + 2);
    EXPECT_FALSE(d->eyedropper->isChecked());
    rawLoadArea* area = d->workspace->area;
    const rgblDouble_t sample = area->sampleColor(50, 150);
    const double rgb[3] = { sample.r, sample.g, sample.b };
    double t = 0, n = 0;
    estimateTemperature(rgb, &t, &n);
    EXPECT_NEAR(d->temperature->value(), t, 0.0015);
    EXPECT_NEAR(d->tint->value(), n, 0.0015);
    EXPECT_NE(d->temperature->value(), 1.0);
    EXPECT_TRUE(d->updatesEnabled());
}

// Closing during a preview is refused; Cancel waits for it to finish.
TEST_F(FitsDialogTest, ClosingDuringAPreview)
{
    reader.sleepMs = 300;
    auto d = makeDialog();
    d->darkFrame.group->setChecked(true);
    d->darkFrame.path->lineEdit->setText("/frames/dark.fits");
    QTimer::singleShot(0, d.get(), [&d] {
        ASSERT_TRUE(d->isPreviewBusy());
        d->close();
        EXPECT_TRUE(d->isVisible());
        d->rejectLoad();
    });
    EXPECT_EQ(d->exec(), 0);
    EXPECT_FALSE(d->isPreviewBusy());
    EXPECT_EQ(d->worker, nullptr);
    EXPECT_FALSE(d->isDarkFrameEnabled());
}

// A buffer that cannot be had is reported once each; no preview runs
// without its buffer and no frame is read into a missing one.
TEST_F(FitsDialogTest, BuffersThatCannotBeAllocated)
{
    fitsLoadOptions::setAllocationFailureForTests(1 | 2);
    auto d = makeDialog();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, QString("Not enough memory!"));
    EXPECT_EQ(boxes[1].text, QString("Not enough memory!"));
    d->previewSlot();
    EXPECT_FALSE(d->isPreviewBusy());
    EXPECT_EQ(d->worker, nullptr);
    calibtest::fitsSpec_t s;
    s.width = 400;
    s.height = 300;
    d->darkFrame.path->lineEdit->setText(calibtest::writeFits(dir, "dark.fits", s));
    d->darkFrame.group->setChecked(true);
    EXPECT_TRUE(d->setDarkFrame());
    EXPECT_EQ(boxes.back().text, QString("Failed to prepare the calibration frame!"));
    EXPECT_EQ(reader.calls, 0);
}

// The loader reads the dialog's levels and the white balance of its sliders.
TEST_F(FitsDialogTest, WhatTheLoaderReads)
{
    auto d = makeDialog();
    d->blackPoint->setValue(0.1);
    d->whitePoint->setValue(0.05);
    d->gamma->setValue(2.0);
    d->temperature->setValue(1.2);
    imageInfo_t photo;
    photo.path = light;
    photo.isFits = true;
    photoLoadOptions_t o;
    d->fillLoadOptions(photo, &o);
    EXPECT_DOUBLE_EQ(o.fitsBlack, 0.1);
    EXPECT_DOUBLE_EQ(o.fitsWhite, 0.05);
    EXPECT_DOUBLE_EQ(o.fitsGamma, 2.0);
    double expected[3];
    int kelvin = 0;
    temperatureToMultipliers(expected, &kelvin, 1.2, 1.0);
    for (int k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(o.fitsWhiteBalance[k], expected[k]);
    EXPECT_NE(o.fitsWhiteBalance[0], o.fitsWhiteBalance[2]);
}
