// The RAW load-options dialog: its controls, the decoder option list it
// builds, how it ends, what a show restores, the live preview with the real
// reader and a stand-in, the eyedropper, closing during a preview, and the
// state the photo loader reads.
#include "calib_test_util.h"
#include "loading_test_util.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QUrl>
#include <QComboBox>
#include <QImage>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>

#include "core/imageinfo.h"
#include "core/tonemap/tmtables.h"
#include "formats/raw_libraw.h"

#include <libraw/libraw.h>
#include "loading/previewworker.h"
#include "loading/rawloadworkspace.h"
#include "widgets/colorpicker.h"
#include "widgets/histogramtool.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/zoomwidget.h"

using namespace loadtest;

namespace {

// Fixture: one DNG is written and read per test, so every dialog is prepared for the same photo.
class RawDialogTest : public LoadOptionsTest {
protected:
    void SetUp() override
    {
        LoadOptionsTest::SetUp();
        dng = writeDng("a.dng");
        photo = readRawPhoto(dng);
    }
    // A dialog prepared for the fixture's photo. The unique_ptr deletes it at the end of the test,
    // and deletion waits for a running preview, as ClosingWaitsForTheRunningPreview checks.
    std::unique_ptr<rawLoadOptions> makeDialog()
    {
        auto d = std::make_unique<rawLoadOptions>(nullptr, nullptr);
        prepareFor(d.get(), photo);
        return d;
    }
    // Shows the dialog (a show starts a preview with "Auto preview") and
    // waits until the preview is in.
    void showAndSettle(rawLoadOptions* d)
    {
        d->show();
        ASSERT_TRUE(waitUntil([d] { return !d->isPreviewBusy() && !d->worker; }));
    }
    // Runs exec with action taken once the dialog runs.
    int execWith(rawLoadOptions* d, const std::function<void()>& action)
    {
        // The single-shot timer is queued before exec and fires inside exec's event loop, so the
        // action runs on the open modal dialog and exec returns its result code.
        QTimer::singleShot(0, d, action);
        return d->exec();
    }
    // Drops the first from entries, for lists whose head does not matter to the check.
    static QStringList tail(const QStringList& list, int from)
    {
        return list.mid(from);
    }

    QString dng;
    rawPhoto_t photo;
};

// The map is rebuilt on each call; at throws std::out_of_range for a name that is not in it.
slider* sliderOf(rawLoadOptions* d, const char* name)
{
    const std::map<std::string, slider*> m = { { "temperature", d->temperature }, { "tint", d->tint },
                                               { "wavelet", d->wavelet },         { "median", d->median },
                                               { "brightness", d->brightness },   { "contrast", d->contrast } };
    return m.at(name);
}

// Builds a QStringList from Latin-1 literals, for comparing option lists.
QStringList strings(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* s : list)
        out << QString::fromLatin1(s);
    return out;
}

} // namespace

TEST_F(RawDialogTest, ControlsAtConstruction)
{
    auto d = makeDialog();
    EXPECT_EQ(d->windowTitle(), QString("Load RAW image"));
    EXPECT_TRUE(d->isModal());
    struct range_t {
        const char* name;
        double min, max, def, step;
        int decimals;
    };
    // Each row gives the spin box's minimum, maximum, default, single step and decimals. For
    // example, brightness runs from 0.1 to 10 in steps of 0.01 with 2 decimals.
    const range_t ranges[] = {
        { "temperature", 0, 2, 1, 0.001, 3 }, { "tint", 0, 2, 1, 0.001, 3 },    { "wavelet", 1, 20, 2, 1, 0 },
        { "median", 0, 5, 1, 1, 0 },          { "brightness", 0.1, 10, 1, 0.01, 2 }, { "contrast", 0.8, 2, 1, 0.01, 2 },
    };
    for (const range_t& r : ranges) {
        SCOPED_TRACE(r.name);
        slider* s = sliderOf(d.get(), r.name);
        EXPECT_DOUBLE_EQ(s->spinBox->minimum(), r.min);
        EXPECT_DOUBLE_EQ(s->spinBox->maximum(), r.max);
        EXPECT_DOUBLE_EQ(s->value(), r.def);
        EXPECT_DOUBLE_EQ(s->spinBox->singleStep(), r.step);
        EXPECT_EQ(s->spinBox->decimals(), r.decimals);
    }
    // Display text and item data of each white-balance mode. The camera presets use data 10 and
    // up, and 12 is not among them.
    const QList<QPair<QString, int>> modes = {
        { "As shot", 0 },           { "LibRAW automatic (whole image)", 1 }, { "LibRAW automatic (selection)", 2 },
        { "Camera - Measured", 10 }, { "Camera - Daylight", 11 },           { "Camera - Cloudy", 13 },
        { "Camera - Tungsten", 14 }, { "Camera - Fluorescent", 15 },        { "Camera - Incandescent", 16 },
        { "Camera - Flash", 17 },
    };
    ASSERT_EQ(d->whiteBalanceMode->count(), modes.size());
    for (int i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(d->whiteBalanceMode->itemText(i), modes[i].first);
        EXPECT_EQ(d->whiteBalanceMode->itemData(i).toInt(), modes[i].second);
    }
    // Item data of the colour spaces: 6 is skipped, so the sixth item, DCI-P3, carries 7.
    const int codes[] = { 1, 2, 3, 4, 5, 7 };
    ASSERT_EQ(d->colorSpace->count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d->colorSpace->itemData(i).toInt(), codes[i]);
    EXPECT_EQ(d->colorSpace->itemText(5), QString("DCI-P3"));
    EXPECT_TRUE(d->noiseGroup->isChecked());
    EXPECT_TRUE(d->otherOptionsGroup->isChecked());
    EXPECT_FALSE(d->darkFrame.group->isChecked());
    EXPECT_FALSE(d->flatFrame.group->isChecked());
    EXPECT_TRUE(d->sameSettingsCheck->isChecked());
    EXPECT_EQ(d->darkFrame.path->fileKind, 5);
    // Every histogram is allocated at construction with 2048 bins, all zero.
    for (double* h : d->histograms) {
        ASSERT_NE(h, nullptr);
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ(h[i], 0.0);
    }
    EXPECT_FALSE(d->isPreviewBusy());

    // With the external decoder the automatic modes name it.
    options->loadRAWUseLibraw = false;
    rawLoadOptions external(nullptr, nullptr);
    EXPECT_EQ(external.whiteBalanceMode->itemText(1), QString("DCRAW automatic (whole image)"));
    EXPECT_EQ(external.whiteBalanceMode->itemText(2), QString("DCRAW automatic (selection)"));
}

TEST_F(RawDialogTest, OptionListAfterShowAndNeverShown)
{
    // Never shown: the construction state.
    rawLoadOptions fresh(nullptr, nullptr);
    // Straight from construction the list holds wavelet denoising "-n 70", median "-m 1" and
    // output space "-o 1".
    EXPECT_EQ(fresh.makeDcrawArguments(0, false),
              strings({ "-w", "-n", "70", "-m", "1", "-o", "1", "-W", "-c", "-q", "4", "-6", "-s", "0" }));

    auto d = makeDialog();
    showAndSettle(d.get());
    // After a show the noise options are gone from the final list. The preview list (second
    // argument true) adds "-h", uses "-q 0" and has neither "-o" nor "-6".
    EXPECT_EQ(d->makeDcrawArguments(0, false), strings({ "-w", "-o", "1", "-W", "-c", "-q", "4", "-6", "-s", "0" }));
    EXPECT_EQ(d->makeDcrawArguments(0, true), strings({ "-w", "-h", "-W", "-c", "-q", "0", "-s", "0" }));
    d->hide();
}

TEST_F(RawDialogTest, OptionListCases)
{
    auto d = makeDialog();
    showAndSettle(d.get());
    d->hide();
    // Red and blue as-shot multipliers; the green expected below is the slider value alone.
    d->asShotMultipliers[0] = 2.0;
    d->asShotMultipliers[2] = 1.5;

    // Tint 1.001: multipliers of the sliders times the as-shot ones.
    d->tint->setValue(1.001);
    double m[3];
    temperatureToMultipliers(m, nullptr, 1.0, 1.001);
    const QString g = QString::number(m[1], 'g', 6);
    EXPECT_EQ(d->makeDcrawArguments(0, false).mid(0, 5),
              QStringList({ "-r", QString::number(m[0] * 2.0, 'g', 6), g, QString::number(m[2] * 1.5, 'g', 6), g }));
    d->tint->setValue(1.0);

    // A camera preset: its levels, or the slider multipliers when the camera
    // did not record it.
    d->toolInfo.wbLevels[2][0] = 2048;
    d->toolInfo.wbLevels[2][1] = 1024;
    d->toolInfo.wbLevels[2][2] = 1536;
    d->whiteBalanceMode->setCurrentIndex(d->whiteBalanceMode->findData(11));
    EXPECT_EQ(d->makeDcrawArguments(0, false).mid(0, 5), strings({ "-r", "2048", "1024", "1536", "1024" }));
    // Cloudy (data 13) has no filled row here, so the list uses the multipliers for temperature
    // and tint 1.0, times the as-shot ones.
    d->whiteBalanceMode->setCurrentIndex(d->whiteBalanceMode->findData(13));
    temperatureToMultipliers(m, nullptr, 1.0, 1.0);
    EXPECT_EQ(d->makeDcrawArguments(0, false).mid(0, 5),
              QStringList({ "-r", QString::number(m[0] * 2.0, 'g', 6), QString::number(m[1], 'g', 6),
                            QString::number(m[2] * 1.5, 'g', 6), QString::number(m[1], 'g', 6) }));

    // The selection box in full-size pixels; right after a show (0, 0);
    // before any show (-1, -1) means the whole image.
    d->whiteBalanceMode->setCurrentIndex(2);
    EXPECT_EQ(d->makeDcrawArguments(0, false).mid(0, 5), strings({ "-A", "-20", "-20", "40", "40" }));
    d->workspace->area->samplePointX = 100;
    d->workspace->area->samplePointY = 50;
    EXPECT_EQ(d->makeDcrawArguments(0, false).mid(0, 5), strings({ "-A", "180", "80", "40", "40" }));
    d->workspace->area->samplePointX = -1;
    d->workspace->area->samplePointY = -1;
    EXPECT_EQ(d->makeDcrawArguments(0, false).first(), QString("-a"));
    // The whole-image automatic mode gives the same "-a".
    d->whiteBalanceMode->setCurrentIndex(1);
    EXPECT_EQ(d->makeDcrawArguments(0, false).first(), QString("-a"));
    d->whiteBalanceMode->setCurrentIndex(0);

    // "-o": the codes of "Convert to", never for previews or without colour management.
    const int outputs[][2] = { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 6 }, { 7, 7 } };
    for (const auto& o : outputs) {
        d->selectColorSpaceCode(o[0]);
        const QStringList list = d->makeDcrawArguments(0, false);
        EXPECT_EQ(list.at(list.indexOf("-o") + 1), QString::number(o[1])) << o[0];
        EXPECT_FALSE(d->makeDcrawArguments(0, true).contains("-o"));
    }
    options->colorManagementEnabled = false;
    EXPECT_FALSE(d->makeDcrawArguments(0, false).contains("-o"));
    options->colorManagementEnabled = true;
    d->selectColorSpaceCode(1);

    // Brightness options.
    d->otherOptionsGroup->setChecked(true);
    d->recoverHighlights->setChecked(true);
    d->autoBrightness->setChecked(true);
    d->brightness->setValue(1.0);
    EXPECT_EQ(d->makeDcrawArguments(0, false), strings({ "-w", "-o", "1", "-H", "2", "-g", "5", "7", "-c", "-q", "4",
                                                         "-6", "-s", "0" }));
    // Brightness 1.5 without the automatic options gives "-b 1.5", and "-W" comes back; tail skips
    // "-w -o 1".
    d->brightness->setValue(1.5);
    d->recoverHighlights->setChecked(false);
    d->autoBrightness->setChecked(false);
    EXPECT_EQ(tail(d->makeDcrawArguments(0, false), 3), strings({ "-b", "1.5", "-W", "-c", "-q", "4", "-6", "-s", "0" }));

    // Noise: a median of 0 drops "-m".
    d->noiseGroup->setChecked(true);
    // Wavelet 3 gives "-n 105", against "-n 70" for the default of 2: 35 per slider step.
    d->wavelet->setValue(3);
    d->median->setValue(0);
    EXPECT_EQ(d->makeDcrawArguments(0, false).mid(1, 3), strings({ "-n", "105", "-o" }));
    d->noiseGroup->setChecked(false);

    // Auto-rotation off and the shot index.
    d->autoRotate = false;
    const QStringList list = d->makeDcrawArguments(1, true);
    EXPECT_TRUE(list.join(' ').contains("-h -t 0"));
    EXPECT_EQ(list.mid(list.size() - 2), strings({ "-s", "1" }));
}

TEST_F(RawDialogTest, ExecResultsAndWhatTheyKeep)
{
    // Clears the preview-reader hook; with auto preview off, no show decodes anything.
    setPreviewReaderForTests({});
    options->loadRAWAutoPreview = false;
    // Three photos, so the dialog has other entries to switch to.
    const QStringList queue = { dng, dir.filePath("b.dng"), dir.filePath("c.dng") };
    auto d = std::make_unique<rawLoadOptions>(nullptr, nullptr);
    prepareFor(d.get(), photo, queue);
    // The signal blockers silence the group and the path edit, so both frames are switched on and
    // given a path without running the slots those signals reach.
    auto loadFrames = [&] {
        for (calibFrame_t* f : { &d->darkFrame, &d->flatFrame }) {
            const QSignalBlocker b1(f->group), b2(f->path);
            f->group->setChecked(true);
            f->path->lineEdit->setText("/frames/f.tif");
        }
    };

    // OK: 1, the settings record holds the choices, the file does not.
    loadFrames();
    // OK ends with 1, keeps the frames and clears currentPath. The new brightness reaches the
    // options in memory, but the settings file is not written.
    EXPECT_EQ(execWith(d.get(), [&] {
                  d->brightness->setValue(2.5);
                  d->okButton->click();
              }),
              1);
    EXPECT_DOUBLE_EQ(options->loadRAWBrightness, 2.5);
    EXPECT_TRUE(d->currentPath.isEmpty());
    EXPECT_TRUE(d->isDarkFrameEnabled());
    EXPECT_FALSE(QSettings(settingsFilePath(), QSettings::IniFormat).contains("LoadRAW/Brightness"));

    // Another photo: 100 + i, settings stored, frames kept; the current one: nothing.
    prepareFor(d.get(), photo, queue);
    loadFrames();
    // Picking the current photo at index 0 leaves the dialog open. Picking index 2 ends it with
    // 100 + 2 = 102 and stores the contrast.
    EXPECT_EQ(execWith(d.get(), [&] {
                  d->otherImages->setCurrentIndex(0);
                  EXPECT_TRUE(d->isVisible());
                  d->contrast->setValue(1.7);
                  d->otherImages->setCurrentIndex(2);
              }),
              102);
    EXPECT_DOUBLE_EQ(options->loadRAWContrast, 1.7);
    EXPECT_TRUE(d->isDarkFrameEnabled());
    EXPECT_TRUE(d->isFlatFrameEnabled());

    // Cancel and closing: 0, both frames gone, nothing stored.
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        prepareFor(d.get(), photo, queue);
        loadFrames();
        EXPECT_EQ(execWith(d.get(), [&] {
                      d->contrast->setValue(1.2);
                      if (how == 0)
                          d->cancelButton->click();
                      else if (how == 1)
                          d->close();
                      else
                          QTest::keyClick(d.get(), Qt::Key_Escape);
                  }),
                  0);
        EXPECT_DOUBLE_EQ(options->loadRAWContrast, 1.7);
        EXPECT_FALSE(d->isDarkFrameEnabled());
        EXPECT_FALSE(d->isFlatFrameEnabled());
        EXPECT_TRUE(d->darkFrame.path->lineEdit->text().isEmpty());
    }
    // None of these endings showed a message box.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(RawDialogTest, BrightnessWarningOnlyForSequences)
{
    options->loadRAWAutoPreview = false;
    auto d = std::make_unique<rawLoadOptions>(nullptr, nullptr);
    const QString warning =
        "The extra options for RAW brightness correction (auto adjust brightness and highlights recovery) alter the "
        "photos in a way that they cannot be properly calibrated later on. You should not use these when processing "
        "a HDR sequence.<br><br>Do you want to continue anyway?";
    // Sets the stored choices for the other-options group, auto brightness and highlight recovery.
    auto choose = [&](bool other, bool autoB, bool recover) {
        options->loadRAWOther = other;
        options->loadRAWAutoBrighten = autoB;
        options->loadRAWRecoverHighlights = recover;
    };

    // One photo: no question, whatever is ticked.
    prepareFor(d.get(), photo);
    choose(true, true, true);
    EXPECT_EQ(execWith(d.get(), [&] { d->okButton->click(); }), 1);
    EXPECT_TRUE(boxes.empty());

    // Two photos: asked when a brightness option is on; No keeps the dialog open.
    const QStringList two = { dng, dir.filePath("b.dng") };
    // Each row is other options, auto brightness, recovery. The warning needs other options on and
    // at least one of the other two, so only the first two rows ask.
    const bool cases[][3] = { { true, true, false }, { true, false, true }, { false, true, true },
                              { true, false, false } };
    for (const auto& c : cases) {
        prepareFor(d.get(), photo, two);
        choose(c[0], c[1], c[2]);
        boxes.clear();
        // The first box is answered No and the second Yes. When the warning comes, the first click
        // leaves the dialog open and the second ends it, so two boxes are recorded.
        answers = { styledMessageBox::No, styledMessageBox::Yes };
        bool openAfterNo = false;
        EXPECT_EQ(execWith(d.get(), [&] {
                      d->okButton->click();
                      openAfterNo = d->isVisible();
                      d->okButton->click();
                  }),
                  1);
        const bool asked = c[0] && (c[1] || c[2]);
        ASSERT_EQ(boxes.size(), asked ? 2u : 0u);
        if (asked) {
            EXPECT_TRUE(openAfterNo);
            EXPECT_EQ(boxes[0].text, warning);
            EXPECT_EQ(boxes[0].type, int(styledMessageBox::Warning));
        }
        answers.clear();
    }
}

TEST_F(RawDialogTest, ShowRestoresTheStoredChoices)
{
    fakePreviewReader_t reader;
    reader.install();
    auto d = makeDialog();

    struct wb_t {
        int stored;
        int shownData;
    };
    // Each pair is a stored mode and the mode shown after a show. As shot and the whole-image
    // automatic mode are restored; the selection mode and both presets show As shot.
    for (const wb_t& c : { wb_t{ 0, 0 }, wb_t{ 1, 1 }, wb_t{ 2, 0 }, wb_t{ 11, 0 }, wb_t{ 17, 0 } }) {
        options->loadRAWWhiteBalance = c.stored;
        showAndSettle(d.get());
        EXPECT_EQ(d->whiteBalanceMode->currentData().toInt(), c.shownData) << c.stored;
        // The temperature slider is enabled only in As shot.
        EXPECT_EQ(d->temperature->isEnabled(), c.shownData == 0);
        d->hide();
    }

    // Presets the camera did not record are hidden; Shade is never listed.
    d->toolInfo = exiftoolInfo_t();
    d->toolInfo.wbLevels[2][0] = 1900; // Daylight
    d->toolInfo.wbLevels[8][0] = 2100; // Flash
    showAndSettle(d.get());
    auto* view = qobject_cast<QListView*>(d->whiteBalanceMode->view());
    ASSERT_NE(view, nullptr);
    for (int i = 0; i < d->whiteBalanceMode->count(); ++i) {
        const int data = d->whiteBalanceMode->itemData(i).toInt();
        // Every preset row is hidden except data 11 and 17, the two whose levels were set.
        EXPECT_EQ(view->isRowHidden(i), data >= 10 && data != 11 && data != 17) << data;
    }
    EXPECT_EQ(d->whiteBalanceMode->findData(12), -1);
    // The exposure, ISO and aperture labels come from the photo's metadata.
    EXPECT_EQ(d->exposureLabel->text(), QString("1/250 s"));
    EXPECT_EQ(d->isoLabel->text(), QString("ISO 200"));
    EXPECT_EQ(d->apertureLabel->text(), QString("F 8.0"));
    d->hide();

    // Colour management off: group disabled, sRGB shown, the setting kept.
    options->loadRAWColorSpace = 4;
    options->colorManagementEnabled = false;
    showAndSettle(d.get());
    EXPECT_FALSE(d->colorSpaceGroup->isEnabled());
    EXPECT_EQ(d->colorSpace->currentText(), QString("sRGB"));
    // Accepting with colour management off leaves the stored code 4 alone, so after re-enabling,
    // the list shows Pro Photo again.
    d->acceptLoad();
    EXPECT_EQ(options->loadRAWColorSpace, 4);
    options->colorManagementEnabled = true;
    prepareFor(d.get(), photo);
    showAndSettle(d.get());
    EXPECT_TRUE(d->colorSpaceGroup->isEnabled());
    EXPECT_EQ(d->colorSpace->currentText(), QString("Pro Photo"));
    d->hide();

    // A project that already holds RAW photos keeps their colour space.
    prepareFor(d.get(), photo, {}, false);
    EXPECT_FALSE(d->colorSpace->isEnabled());
}

TEST_F(RawDialogTest, WindowGeometryKeys)
{
    fakePreviewReader_t reader;
    reader.install();
    auto d = makeDialog();
    showAndSettle(d.get());
    d->hide();
    {
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        // Hiding stores the window geometry and a maximized flag.
        EXPECT_EQ(s.value("LoadRAW/WindowGeometry").toRect(), d->geometry());
        EXPECT_TRUE(s.contains("LoadRAW/WindowMaximized"));
        EXPECT_FALSE(s.value("LoadRAW/WindowMaximized").toBool());
        // Touching the screen's edge: ignored.
        s.setValue("LoadRAW/WindowGeometry", QRect(0, 0, 300, 200));
    }
    showAndSettle(d.get());
    EXPECT_NE(d->geometry().topLeft(), QPoint(0, 0));
    d->hide();
    {
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        // A rectangle away from the screen edge is restored at its top-left corner.
        s.setValue("LoadRAW/WindowGeometry", QRect(30, 20, 300, 200));
    }
    showAndSettle(d.get());
    EXPECT_EQ(d->geometry().topLeft(), QPoint(30, 20));
    d->hide();
    // A stored maximized flag makes the next show maximized, and hiding keeps the flag stored.
    QSettings(settingsFilePath(), QSettings::IniFormat).setValue("LoadRAW/WindowMaximized", true);
    showAndSettle(d.get());
    EXPECT_TRUE(d->isMaximizedState());
    d->hide();
    EXPECT_TRUE(QSettings(settingsFilePath(), QSettings::IniFormat).value("LoadRAW/WindowMaximized").toBool());
}

TEST_F(RawDialogTest, ResetAndWhiteBalanceReset)
{
    fakePreviewReader_t reader;
    reader.install();
    auto d = makeDialog();
    showAndSettle(d.get());
    d->selectColorSpaceCode(4);
    d->whiteBalanceMode->setCurrentIndex(1);
    d->temperature->setValue(1.3);
    d->noiseGroup->setChecked(true);
    d->wavelet->setValue(9);
    d->median->setValue(4);
    d->otherOptionsGroup->setChecked(true);
    d->autoBrightness->setChecked(true);
    d->recoverHighlights->setChecked(true);
    d->brightness->setValue(3);
    d->contrast->setValue(1.8);
    // Marks the first bytes of the dark-frame buffer, so the check after the reset can tell
    // whether the buffer was cleared.
    std::memset(d->darkFrameBuffer.levels[0].data, 0x11, 8);
    for (calibFrame_t* f : { &d->darkFrame, &d->flatFrame }) {
        f->group->setChecked(true);
        f->path->lineEdit->setText("/frames/f.tif");
    }
    // resetAll returns the controls to their defaults but keeps the frame paths and the frame
    // buffer's contents; the wait covers any preview it started.
    d->resetAll();
    ASSERT_TRUE(waitUntil([&] { return !d->isPreviewBusy() && !d->worker; }));
    EXPECT_EQ(d->colorSpace->currentText(), QString("sRGB"));
    EXPECT_EQ(d->whiteBalanceMode->currentText(), QString("As shot"));
    EXPECT_DOUBLE_EQ(d->temperature->value(), 1.0);
    EXPECT_FALSE(d->noiseGroup->isChecked());
    EXPECT_DOUBLE_EQ(d->wavelet->value(), 2.0);
    EXPECT_DOUBLE_EQ(d->median->value(), 1.0);
    EXPECT_FALSE(d->otherOptionsGroup->isChecked());
    EXPECT_FALSE(d->autoBrightness->isChecked());
    EXPECT_FALSE(d->recoverHighlights->isChecked());
    EXPECT_DOUBLE_EQ(d->brightness->value(), 1.0);
    EXPECT_DOUBLE_EQ(d->contrast->value(), 1.0);
    EXPECT_FALSE(d->darkFrame.group->isChecked());
    EXPECT_FALSE(d->flatFrame.group->isChecked());
    EXPECT_EQ(d->darkFrame.path->lineEdit->text(), QString("/frames/f.tif"));
    EXPECT_EQ(static_cast<uint8_t*>(d->darkFrameBuffer.levels[0].data)[0], 0x11);
    EXPECT_TRUE(d->temperature->isEnabled());

    // Ticking "Auto adjust brightness" puts Brightness back to 1.
    d->otherOptionsGroup->setChecked(true);
    d->brightness->setValue(2.2);
    ASSERT_TRUE(waitUntil([&] { return !d->isPreviewBusy() && !d->worker; }));
    d->autoBrightness->click();
    EXPECT_DOUBLE_EQ(d->brightness->value(), 1.0);
    ASSERT_TRUE(waitUntil([&] { return !d->isPreviewBusy() && !d->worker; }));
    d->hide();

    // A new project: a stored preset mode goes back to "As shot".
    options->loadRAWWhiteBalance = 11;
    options->loadRAWTemperature = 1.4;
    d->whiteBalanceMode->setCurrentIndex(3);
    d->resetWhiteBalance();
    EXPECT_EQ(options->loadRAWWhiteBalance, 0);
    EXPECT_DOUBLE_EQ(options->loadRAWTemperature, 1.0);
    EXPECT_EQ(d->whiteBalanceMode->currentText(), QString("As shot"));
    options->loadRAWWhiteBalance = 1;
    d->resetWhiteBalance();
    EXPECT_EQ(d->whiteBalanceMode->currentData().toInt(), 1);
}

TEST_F(RawDialogTest, RealPreviewOfTheDng)
{
    options->loadRAWAutoPreview = false;
    auto d = makeDialog();
    d->show();
    EXPECT_FALSE(d->workspace->area->imageShown);
    // With auto preview off, previewSlot(false) starts the preview by hand.
    d->previewSlot(false);
    // Started: busy, the dialog disabled, the spinner up; a second request does nothing.
    EXPECT_TRUE(d->isPreviewBusy());
    EXPECT_FALSE(d->isEnabled());
    EXPECT_TRUE(d->workspace->busySpinner->isVisible());
    previewWorker* first = d->worker;
    ASSERT_NE(first, nullptr);
    d->previewSlot(false);
    EXPECT_EQ(d->worker, first);
    ASSERT_TRUE(waitUntil([&] { return !d->worker; }));

    rawLoadArea* area = d->workspace->area;
    EXPECT_TRUE(area->imageShown);
    EXPECT_TRUE(d->isEnabled());
    EXPECT_FALSE(d->workspace->busySpinner->isVisible());
    // The preview area uses the dialog's preview buffer directly, by pointer, at half width.
    EXPECT_EQ(area->image.levels[0].data, d->previewBuffer.levels[0].data);
    EXPECT_EQ(area->image.levels[0].width, photo.halfWidth);
    // The first preview fits the zoom.
    EXPECT_TRUE(d->zoom->isFit());
    // A decoded picture, not an empty buffer.
    const auto* px = static_cast<const uint8_t*>(d->previewBuffer.levels[0].data);
    int nonZero = 0;
    // At least one byte in three must be non-zero: the count has to exceed width * height out of
    // width * height * 3 bytes.
    for (int i = 0; i < photo.halfWidth * photo.halfHeight * 3; ++i)
        nonZero += px[i] != 0;
    EXPECT_GT(nonZero, photo.halfWidth * photo.halfHeight);
    double sum = 0;
    // The four histograms together must hold some counts, and the histogram tool points at the
    // dialog's own arrays.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2048; ++i)
            sum += d->histograms[k][i];
    EXPECT_GT(sum, 0.0);
    EXPECT_EQ(d->histogram->area->histograms[1], d->histograms[1]);

    // Later previews keep the zoom and the scroll position.
    d->zoom->set100();
    d->zoom->incZoom();
    d->zoom->incZoom();
    const double scale = area->scale;
    d->workspace->horizontalBar->setValue(d->workspace->horizontalBar->maximum());
    const int scroll = d->workspace->horizontalBar->value();
    d->previewSlot();
    ASSERT_TRUE(waitUntil([&] { return !d->worker; }));
    EXPECT_DOUBLE_EQ(area->scale, scale);
    EXPECT_EQ(d->workspace->horizontalBar->value(), scroll);
    EXPECT_TRUE(boxes.empty());
    d->hide();
}

TEST_F(RawDialogTest, PreviewOnShowGivesOkTheFocus)
{
    fakePreviewReader_t reader;
    reader.install();
    auto d = makeDialog();
    showAndSettle(d.get());
    // Showing with auto preview on decodes once and gives the OK button the focus.
    EXPECT_EQ(reader.calls.load(), 1);
    EXPECT_EQ(d->focusWidget(), d->okButton);
    // The list of a preview: half size with the file's path last.
    EXPECT_EQ(reader.lastList(), strings({ "-w", "-h", "-W", "-c", "-q", "0", "-s", "0" }) << dng);
    // Clicking the preview area shows nothing new once a preview is there;
    // neither "Convert to" nor the same-settings box asks for one.
    d->workspace->clicked();
    d->colorSpace->setCurrentIndex(3);
    d->sameSettingsCheck->click();
    EXPECT_EQ(d->worker, nullptr);
    EXPECT_EQ(reader.calls.load(), 1);
    // "Auto preview" previews every change; unticked, nothing does.
    d->tint->setValue(1.2);
    // A tint change decodes a second time.
    ASSERT_TRUE(waitUntil([&] { return !d->worker; }));
    EXPECT_EQ(reader.calls.load(), 2);
    // With auto preview unticked, neither a slider nor a flip starts a worker.
    d->autoPreview->click();
    d->tint->setValue(1.1);
    d->flipVertical->click();
    EXPECT_EQ(d->worker, nullptr);
    EXPECT_EQ(reader.calls.load(), 2);
    d->hide();
}

// A link of the decoder information opens through the desktop's handler.
class urlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls the handler's slot by name, so open must be a slot. Q_OBJECT in this
    // file is why the moc include closes it.
    void open(const QUrl& url) { opened << url; }
};

TEST_F(RawDialogTest, DecoderLinkOpensThroughTheDesktop)
{
    options->loadRAWAutoPreview = false;
    auto d = makeDialog();
    urlRecorder recorder;
    // Links with the https scheme go to the recorder instead of a browser.
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    d->show();
    QLabel* label = d->decoderLabel;
    QPoint link(-1, -1);
    // The link's position in the label is not known, so the label is scanned on a 3-pixel grid
    // until the cursor turns into a pointing hand over the link.
    for (int y = 2; y < label->height() && link.x() < 0; y += 3)
        for (int x = 2; x < label->width() && link.x() < 0; x += 3) {
            QTest::mouseMove(label, QPoint(x, y));
            if (label->cursor().shape() == Qt::PointingHandCursor)
                link = QPoint(x, y);
        }
    ASSERT_GE(link.x(), 0);
    QTest::mouseClick(label, Qt::LeftButton, {}, link);
    // The handler is removed before the asserts, so a failing assert cannot leave it installed.
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened[0], QUrl("https://www.libraw.org/"));
    d->hide();
}

TEST_F(RawDialogTest, ReaderMessagesAreWarningsThatCanBeSilenced)
{
    fakePreviewReader_t reader;
    reader.message = "LibRAW Warnings: Bad camera white balance. ";
    reader.install();
    auto d = makeDialog();
    showAndSettle(d.get());
    ASSERT_EQ(boxes.size(), 1u);
    // The warning box carries this fixed id, which the settings key below uses to silence it.
    EXPECT_EQ(boxes[0].id, QString("{D74F99B3-D0C2-472E-8672-614C1BBC1C1A}"));
    EXPECT_EQ(boxes[0].type, int(styledMessageBox::Warning));
    EXPECT_EQ(boxes[0].text, reader.message);
    d->hide();

    // Silenced: no box, the status list still gets it.
    QSettings(settingsFilePath(), QSettings::IniFormat)
        .setValue("Dialog/{D74F99B3-D0C2-472E-8672-614C1BBC1C1A}", false);
    // posted collects status messages; clearing it leaves only those of the next preview.
    posted.clear();
    d->previewSlot();
    ASSERT_TRUE(waitUntil([&] { return !d->worker; }));
    EXPECT_EQ(boxes.size(), 1u);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().type, 2);
    EXPECT_EQ(posted.back().text, reader.message);
}

TEST_F(RawDialogTest, EyedropperMeasuresOrMarksTheBox)
{
    fakePreviewReader_t reader;
    reader.install();
    auto d = makeDialog();
    showAndSettle(d.get());
    rawLoadArea* area = d->workspace->area;
    ASSERT_EQ(reader.calls.load(), 1);

    // "As shot": one click decodes twice, the sliders come from the sample.
    d->eyedropper->click();
    EXPECT_TRUE(area->eyedropperOn);
    // A point a few pixels off the area's centre, mapped to preview pixels; it must fall on the
    // image for a sample to be taken.
    const QPoint pointer(area->width() / 2 + 3, area->height() / 2 - 2);
    const QPoint imagePoint = area->mapToImage(pointer);
    ASSERT_TRUE(area->isInsideImage(imagePoint));
    QTest::mouseClick(area, Qt::LeftButton, {}, pointer);
    // Two decodes follow the click, which makes three reader calls with the first preview.
    ASSERT_TRUE(waitUntil([&] { return reader.calls.load() == 3 && !d->worker; }));
    EXPECT_EQ(area->samplePointX, imagePoint.x());
    EXPECT_EQ(area->samplePointY, imagePoint.y());
    const rgblDouble_t sample = area->sampleColor(imagePoint.x(), imagePoint.y());
    const double rgb[3] = { sample.r, sample.g, sample.b };
    double t = 0, n = 0;
    // The expected slider values come from the same sample through estimateTemperature; 0.0005 is
    // half the sliders' 0.001 step.
    estimateTemperature(rgb, &t, &n);
    EXPECT_NEAR(d->temperature->value(), t, 0.0005);
    EXPECT_NEAR(d->tint->value(), n, 0.0005);
    EXPECT_FALSE(d->eyedropper->isChecked());
    EXPECT_FALSE(area->eyedropperOn);
    // After the sample, the button and the area's eyedropper are off and repainting is enabled
    // again.
    EXPECT_TRUE(d->updatesEnabled());

    // Automatic on the selection: one decode, sliders unchanged, the box in the list.
    d->whiteBalanceMode->setCurrentIndex(2);
    ASSERT_TRUE(waitUntil([&] { return !d->worker; }));
    const int before = reader.calls.load();
    EXPECT_TRUE(area->eyedropperOn); // the mode samples without the button
    const double tBefore = d->temperature->value();
    const QPoint other(area->width() / 2 - 5, area->height() / 2 + 4);
    const QPoint p2 = area->mapToImage(other);
    QTest::mouseClick(area, Qt::LeftButton, {}, other);
    ASSERT_TRUE(waitUntil([&] { return reader.calls.load() == before + 1 && !d->worker; }));
    // Extra event-loop passes give any further decode a chance to start before the count is
    // checked again.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(reader.calls.load(), before + 1);
    EXPECT_DOUBLE_EQ(d->temperature->value(), tBefore);
    // The box sent is 40 x 40 around the clicked point at full size, starting at 2 * x - 20 and 2
    // * y - 20.
    EXPECT_EQ(reader.lastList().mid(0, 5), QStringList({ "-A", QString::number(2 * p2.x() - 20),
                                                         QString::number(2 * p2.y() - 20), "40", "40" }));
    // A click outside the image takes no sample.
    area->samplePointX = 7;
    // (1, 1) lies outside the image, so the marker value 7 stays.
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(area->samplePointX, 7);
    d->hide();
}

TEST_F(RawDialogTest, ClosingWaitsForTheRunningPreview)
{
    fakePreviewReader_t reader;
    reader.install();
    options->loadRAWAutoPreview = false;
    auto d = makeDialog();
    d->show();
    int idle = 0;
    // Counts previewIdle, which fires once per finished preview.
    QObject::connect(d.get(), &rawLoadOptions::previewIdle, [&idle] { ++idle; });

    // The close event is refused while the preview runs.
    reader.sleepMs = 300;
    // The reader sleeps 300 ms, so the preview is still running when close is tried.
    d->previewSlot();
    ASSERT_TRUE(d->isPreviewBusy());
    d->close();
    EXPECT_TRUE(d->isVisible());
    // rejectLoad returns once the preview's completion has run.
    d->rejectLoad();
    // previewIdle has fired once, the worker is released, the result is 0 and the dialog is
    // hidden.
    EXPECT_EQ(idle, 1);
    EXPECT_EQ(d->worker, nullptr);
    EXPECT_EQ(d->result(), 0);
    EXPECT_FALSE(d->isVisible());

    // So does the destructor.
    d->show();
    d->previewSlot();
    ASSERT_TRUE(d->isPreviewBusy());
    // Destroying the dialog during a preview waits as well: previewIdle fires a second time, and
    // the reader was called twice.
    d.reset();
    EXPECT_EQ(idle, 2);
    EXPECT_EQ(reader.calls.load(), 2);
}

TEST_F(RawDialogTest, PreviewLevelsAndFailedAllocation)
{
    // A 3000 x 2000 preview at ratio 1.0 gets 4 levels and 200 x 150 only 1; a ratio of 2.0 gets
    // one level fewer.
    EXPECT_EQ(rawLoadOptions::previewLevelCount(3000, 2000, 1.0), 4);
    EXPECT_EQ(rawLoadOptions::previewLevelCount(200, 150, 1.0), 1);
    EXPECT_EQ(rawLoadOptions::previewLevelCount(3000, 2000, 2.0), 3);
    // An extreme width with a tiny ratio yields 16 levels.
    EXPECT_EQ(rawLoadOptions::previewLevelCount(1 << 30, 10, 0.0001), 16);

    rawLoadOptions d(nullptr, nullptr);
    // 6000 x 4000 full size and 3000 x 2000 half size. The preview buffer gets 4 levels, as above,
    // and the dark-frame buffer is full width with one 2-byte channel.
    d.initialize({ dng }, dng, 6000, 4000, 3000, 2000, true, true, false);
    EXPECT_EQ(d.previewBuffer.levelCnt, 4);
    EXPECT_EQ(d.darkFrameBuffer.levels[0].width, 6000);
    EXPECT_EQ(d.darkFrameBuffer.channels, 1);
    EXPECT_EQ(d.darkFrameBuffer.bytesPerSample, 2);
    d.freeBuffers();
    EXPECT_EQ(d.previewBuffer.levels[0].data, nullptr);

    // A failed allocation: one box, the dialog still opens, no preview starts.
    fakePreviewReader_t reader;
    reader.install();
    // Makes the preview-buffer allocation fail; the error box appears while the dialog is
    // prepared.
    rawLoadOptions::setPreviewAllocationFailureForTests(true);
    auto dialog = makeDialog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString("Not enough memory!"));
    EXPECT_EQ(boxes[0].type, int(styledMessageBox::Error));
    // The preview button starts no worker, yet OK still ends the dialog with 1; the reader is
    // never called.
    EXPECT_EQ(execWith(dialog.get(), [&] {
                  dialog->previewButton->click();
                  EXPECT_EQ(dialog->worker, nullptr);
                  dialog->okButton->click();
              }),
              1);
    EXPECT_EQ(reader.calls.load(), 0);
}

TEST_F(RawDialogTest, ColorSpaceCodesOfBatchRuns)
{
    rawLoadOptions d(nullptr, nullptr);
    // Each case is a code, the item shown and the "-o" value. 5 gives 6, and codes 6 and 0 fall
    // back to sRGB with "-o 1".
    const struct {
        int code;
        const char* item;
        int output;
    } cases[] = { { 1, "sRGB", 1 },       { 2, "Adobe RGB", 2 }, { 3, "Wide Gamut", 3 }, { 4, "Pro Photo", 4 },
                  { 5, "ACES 2065-1", 6 }, { 7, "DCI-P3", 7 },    { 6, "sRGB", 1 },       { 0, "sRGB", 1 } };
    for (const auto& c : cases) {
        // Pro Photo is selected first, so a code that falls back has to move the list back to
        // sRGB.
        d.selectColorSpaceCode(4);
        d.selectColorSpaceCode(c.code);
        EXPECT_EQ(d.colorSpace->currentText(), QString(c.item)) << c.code;
        const QStringList list = d.makeDcrawArguments(0, false);
        EXPECT_EQ(list.at(list.indexOf("-o") + 1), QString::number(c.output)) << c.code;
    }
}

TEST_F(RawDialogTest, DecoderInformation)
{
    rawLoadOptions d(nullptr, nullptr);
    // librawVersion is the linked library's version string, formatted by librawVersionText.
    EXPECT_EQ(d.librawVersion, librawVersionText(QString::fromLatin1(LibRaw::version())));
    EXPECT_FALSE(d.dcrawVersionNow().isEmpty());

    // The arguments are whether LibRaw is used, the dcraw version, the LibRaw version and the base
    // for download links.
    const QString libraw = rawLoadOptions::decoderInfoText(true, "9.28", "0.20.2", QString());
    EXPECT_TRUE(libraw.contains("<b>0.20.2</b>"));
    EXPECT_TRUE(libraw.contains("https://www.libraw.org/"));
    EXPECT_TRUE(libraw.endsWith("<b>You may also switch back to DCRAW - you can select it in the Program Options.</b>"));

    const QString dcraw = rawLoadOptions::decoderInfoText(false, "9.28", "0.20.2", QString());
    EXPECT_TRUE(dcraw.contains("<b>9.28</b>"));
    // Without a base there is no download link; with one, the link carries the dcraw version as
    // ver.
    EXPECT_FALSE(dcraw.contains("/download/dcraw"));
    EXPECT_TRUE(dcraw.contains("https://www.dechifro.org/dcraw/"));
    EXPECT_TRUE(
        dcraw.endsWith("<b>Please also try using LIBRAW instead - you can select it in the Program Options.</b>"));
    const QString withBase = rawLoadOptions::decoderInfoText(false, "9.28", "0.20.2", "https://example.org/");
    EXPECT_TRUE(withBase.contains("href=\"https://example.org/download/dcraw?ver=9.28\""));

    // The label follows the decoder chosen when the dialog is prepared; the
    // external decoder's text stays hidden.
    d.initialize({ dng }, dng, photo.width, photo.height, photo.halfWidth, photo.halfHeight, true, true, false);
    // initialize reads the decoder option each time it runs.
    EXPECT_TRUE(d.decoderLabel->text().contains("LIBRAW"));
    EXPECT_FALSE(d.decoderLabel->isHidden());
    options->loadRAWUseLibraw = false;
    d.initialize({ dng }, dng, photo.width, photo.height, photo.halfWidth, photo.halfHeight, true, true, false);
    EXPECT_TRUE(d.decoderLabel->text().contains(d.dcrawVersion.toHtmlEscaped()));
    // With dcraw the text still names the escaped dcraw version, but the label is hidden.
    EXPECT_TRUE(d.decoderLabel->isHidden());
}

// Building the dialog does not wait for the external decoder: one that
// answers only once a gate file exists leaves the version unknown until then.
TEST_F(RawDialogTest, DecoderVersionIsReadWithoutHoldingUpConstruction)
{
    // The replacement program's script polls for the gate file up to 1000 times, 0.01 s apart,
    // before printing its version lines.
    rawtest::FakeDcraw fake;
    const QByteArray gate = QFile::encodeName(fake.dir.filePath("gate"));
    QByteArray script = "#!/bin/sh\ni=0\n";
    script += "while [ ! -e '" + gate + "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n";
    script += "printf '\\nRaw photo decoder \"dcraw\" v9.99\\n1\\n2\\n3\\n4\\n5\\n'\n";
    ASSERT_TRUE(testutil::writeFile(fake.program, script));

    rawLoadOptions d(nullptr, nullptr);
    // Checked straight after the constructor returns, while the script is still polling.
    EXPECT_EQ(d.knownDcrawVersion(), QString());
    ASSERT_TRUE(testutil::writeFile(QFile::decodeName(gate), "open"));
    // dcrawVersionNow waits for the answer; afterwards knownDcrawVersion and dcrawVersion both
    // hold it.
    EXPECT_EQ(d.dcrawVersionNow(), QString("9.99"));
    EXPECT_EQ(d.knownDcrawVersion(), QString("9.99"));
    EXPECT_EQ(d.dcrawVersion, QString("9.99"));
}

TEST_F(RawDialogTest, CalibrationGroupsRefuseWhatCannotBeDone)
{
    options->loadRAWAutoPreview = false;
    auto d = makeDialog();
    // A frame narrower than the photo cannot be used.
    const QString frame =
        calibtest::writeGreyTiff(dir, "dark.tif", photo.width - 1, photo.height, [](int, int) { return 1; });

    // The external decoder cannot apply frames.
    options->loadRAWUseLibraw = false;
    d->darkFrame.group->setChecked(true);
    // setDarkFrame returns false here, unticks the group and shows the dcraw box.
    EXPECT_FALSE(d->setDarkFrame());
    EXPECT_FALSE(d->darkFrame.group->isChecked());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString("Unsupported with dcraw, please switch to LibRAW."));

    // Neither can a photo loaded at a reduced size.
    options->loadRAWUseLibraw = true;
    // The last argument true prepares the dialog for a reduced-size load.
    d->initialize({ dng }, dng, photo.width, photo.height, photo.halfWidth, photo.halfHeight, true, true, true);
    d->flatFrame.group->setChecked(true);
    // setFlatFrame returns true here, yet it still unticks the group.
    EXPECT_TRUE(d->setFlatFrame());
    EXPECT_FALSE(d->flatFrame.group->isChecked());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, QString("Unsupported when loading resized RAW."));

    // A frame that cannot be read is reported and dropped.
    d->initialize({ dng }, dng, photo.width, photo.height, photo.halfWidth, photo.halfHeight, true, true, false);
    d->darkFrame.path->lineEdit->setText(frame);
    d->darkFrame.group->setChecked(true);
    // The narrower frame is refused with a box; the group is switched off and the path cleared.
    EXPECT_TRUE(d->setDarkFrame());
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, QString("Failed to prepare the calibration frame!"));
    EXPECT_FALSE(d->darkFrame.group->isChecked());
    EXPECT_TRUE(d->darkFrame.path->lineEdit->text().isEmpty());
}

TEST_F(RawDialogTest, StateTheLoaderReads)
{
    options->loadRAWAutoPreview = false;
    auto d = makeDialog();
    imageInfo_t p;
    p.path = dng;
    p.isRaw = true;
    p.exif = photo.exif;
    // Other options are on, so contrast 1.5 and the flip take effect.
    options->loadRAWOther = true;
    EXPECT_EQ(execWith(d.get(), [&] {
                  d->contrast->setValue(1.5);
                  d->flipHorizontal->click();
                  d->okButton->click();
              }),
              1);
    photoLoadOptions_t o;
    // fillLoadOptions takes the photo record built above and fills in the options the loader uses.
    d->fillLoadOptions(p, &o);
    EXPECT_DOUBLE_EQ(o.rawContrast, 1.5);
    EXPECT_TRUE(o.rawFlipH);
    EXPECT_FALSE(o.rawFlipV);
    EXPECT_EQ(o.rawFrames.dark, nullptr);
    EXPECT_EQ(o.rawFrames.flat, nullptr);

    d->otherOptionsGroup->setChecked(false);
    photoLoadOptions_t neutral;
    d->fillLoadOptions(p, &neutral);
    EXPECT_DOUBLE_EQ(neutral.rawContrast, 1.0);

    // Frames only while their group is on.
    d->flatFrame.group->setChecked(true);
    d->flatFrame.path->lineEdit->setText("/frames/flat.tif");
    photoLoadOptions_t framed;
    d->fillLoadOptions(p, &framed);
    // The flat pointer is the first level of the flat buffer; the dark one stays null because its
    // group is off.
    EXPECT_EQ(framed.rawFrames.flat, d->flatFrameBuffer.levels[0].data);
    EXPECT_EQ(framed.rawFrames.dark, nullptr);
    d->flatFrame.group->setChecked(false);
    photoLoadOptions_t off;
    d->fillLoadOptions(p, &off);
    EXPECT_EQ(off.rawFrames.flat, nullptr);
    // The flips are never stored.
    EXPECT_FALSE(options->loadRAWFlipHorizontal);
}

#include "rawloadoptions_test.moc"
