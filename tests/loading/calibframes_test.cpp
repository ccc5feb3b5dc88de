// Dark and flat frames of the RAW and FITS dialogs read from real files:
// what the buffers hold, the exposure-mismatch warning, what fails and how
// a group's switch keeps or drops its frame.
#include "calib_test_util.h"
#include "common/watched_pipe.h"
#include "loading_test_util.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTimer>
#include <QPushButton>

#include "app/log.h"
#include "app/textutil.h"
#include "core/imageinfo.h"
#include "core/project.h"
#include "formats/imagesaver.h"
#include "formats/tiffwriter.h"
#include "loading/calibframemaker.h"
#include "loading/fitsloadoptions.h"
#include "widgets/pathedit.h"

using namespace loadtest;

namespace {

// Tests the dark and flat calibration-frame handling of rawLoadOptions and fitsLoadOptions against
// files written to disk. The fixture writes a 1/250 s, ISO 200 DNG light photo and builds dialogs
// prepared for it. choose() does what a user does: it sets the path, checks the group, then calls
// setDarkFrame or setFlatFrame. samples() flattens level 0 of a frame buffer so it can be
// compared. Message boxes collect in the base fixture's boxes list and log lines in log. The
// constant is the identifier that the exposure-mismatch warning box carries.
const char* const mismatchId = "{AE6DE89B-35B6-43B4-BFE2-71E9F06231F2}";

// Fixture for one light DNG (1/250 s, ISO 200) and the dialogs built around it; log capture is
// switched on for each test and switched off in TearDown.
class CalibFrameTest : public LoadOptionsTest {
protected:
    void SetUp() override
    {
        LoadOptionsTest::SetUp();
        options->loadRAWAutoPreview = false;
        options->loadFITSAutoPreview = false;
        // Log lines go into log until TearDown passes nullptr, which it does before the base
        // teardown runs.
        setLogCaptureForTests(&log);
        rawtest::DngSpec spec;
        spec.expNum = 1;
        spec.expDen = 250;
        spec.iso = 200;
        dng = writeDng("light.dng", spec);
        // The photo's width, height and exif are read back from the file, and the dialogs and
        // expected buffers are sized from them.
        photo = readRawPhoto(dng);
    }
    void TearDown() override
    {
        setLogCaptureForTests(nullptr);
        LoadOptionsTest::TearDown();
    }
    std::unique_ptr<rawLoadOptions> rawDialog()
    {
        // No parent and no project, so the dialog behaves as an interactive, non-batch one
        // (compare the batch case in FramesThatFail).
        auto d = std::make_unique<rawLoadOptions>(nullptr, nullptr);
        prepareFor(d.get(), photo);
        return d;
    }
    std::unique_ptr<fitsLoadOptions> fitsDialog(int w = 16, int h = 12)
    {
        auto d = std::make_unique<fitsLoadOptions>(nullptr, nullptr);
        // The light's ISO 800 and 30 s exposure are set by hand, and a default FITS light of w x h
        // (16 x 12 unless given) is written and passed to initialize.
        d->photoInfo.iso = 800;
        d->photoInfo.exposureTime = 30.0f;
        const QString light = calibtest::writeFits(dir, "light.fits");
        d->initialize({ light }, light, w, h, true);
        return d;
    }
    // Chooses path in the group and switches it on as the user does.
    template <class dialog_t>
    static bool choose(dialog_t* d, calibFrame_t* frame, const QString& path)
    {
        frame->path->lineEdit->setText(path);
        frame->group->setChecked(true);
        // The dark or flat setter is picked by comparing frame with the address of d->darkFrame,
        // and the setter's result is returned.
        return frame == &d->darkFrame ? d->setDarkFrame() : d->setFlatFrame();
    }
    static std::vector<uint16_t> samples(const pyramid_t& p)
    {
        // Level 0 is read as 16-bit samples. The count is width * height * channels, which is one
        // sample a pixel in the RAW dialog and three in the FITS dialog.
        const auto* v = static_cast<const uint16_t*>(p.levels[0].data);
        return std::vector<uint16_t>(v, v + p.levels[0].width * p.levels[0].height * p.channels);
    }
    QString dngWith(const QString& name, uint32_t expNum, uint32_t expDen, int iso, uint32_t fNum, uint32_t fDen)
    {
        rawtest::DngSpec s;
        s.expNum = expNum;
        s.expDen = expDen;
        s.iso = iso;
        s.fNum = fNum;
        s.fDen = fDen;
        // The sensor pattern is 512 + (r * 64 + c) % 900, so every value lies in 512..1411.
        s.sample = [](int r, int c, int) { return uint16_t(512 + (r * 64 + c) % 900); };
        return writeDng(name, s);
    }

    QStringList log;
    QString dng;
    rawPhoto_t photo;
};

// The RAW dialog warns when a dark frame's exposure time is off by more than
// 5 % or its ISO differs, and when a flat frame's aperture differs; one
// "Don't show again" identifier serves both.
TEST_F(CalibFrameTest, RawMismatchWarning)
{
    struct case_t {
        const char* name;
        bool dark;
        // The exposure is the fraction expNum/expDen seconds, and the aperture is fNum/fDen.
        uint32_t expNum, expDen;
        int iso;
        uint32_t fNum, fDen;
        bool warns;
    };
    // The light is 1/250 = 0.004 s. 104/25000 = 0.00416 s is 4 % longer and passes, while
    // 106/25000 = 0.00424 s is 6 % longer and warns. flat8 differs in exposure (1/30) and ISO
    // (100) yet passes, because a flat is judged on aperture only. flat56 is f/5.6 (56/10) against
    // f/8 and warns.
    const case_t cases[] = {
        { "same.dng", true, 1, 250, 200, 8, 1, false },
        { "longer4.dng", true, 104, 25000, 200, 8, 1, false },
        { "longer6.dng", true, 106, 25000, 200, 8, 1, true },
        { "iso.dng", true, 1, 250, 400, 8, 1, true },
        { "flat8.dng", false, 1, 30, 100, 8, 1, false },
        { "flat56.dng", false, 1, 250, 200, 56, 10, true },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the size check counts only this dialog's boxes.
        boxes.clear();
        auto d = rawDialog();
        const QString frame = dngWith(c.name, c.expNum, c.expDen, c.iso, c.fNum, c.fDen);
        calibFrame_t* f = c.dark ? &d->darkFrame : &d->flatFrame;
        // A mismatch is only a warning: the setter still succeeds and the group stays checked.
        EXPECT_TRUE(choose(d.get(), f, frame));
        EXPECT_TRUE(f->group->isChecked());
        if (!c.warns) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].type, int(styledMessageBox::Warning));
        EXPECT_EQ(boxes[0].id, QString(mismatchId));
        // The exposure text is built with exposureTimeText from the same values the dialog holds,
        // so only the message's layout, ISO and aperture are pinned. All dark cases use f/8, and
        // the only warning flat is f/5.6.
        const QString expected =
            QString("The exposure settings of the calibration frame <i>'%1'</i> %2<br><br>do not match the light "
                    "image <i>'%3'</i> %4.<br><br>The dark frame should match in exposure time and ISO, while the "
                    "flat frame should match with aperture.")
                .arg(frame, QString("(<b>exposure: %1, ISO : %2, f %3</b>)")
                                .arg(exposureTimeText(f->info.exposureTimeNum, int32_t(f->info.exposureTimeDen),
                                                      f->info.exposureTime))
                                .arg(c.iso)
                                .arg(c.dark ? "8" : "5.6"),
                     dng,
                     QString("(<b>exposure: %1, ISO : 200, f 8</b>)")
                         .arg(exposureTimeText(photo.exif.exposureTimeNum, int32_t(photo.exif.exposureTimeDen),
                                               photo.exif.exposureTime)));
        EXPECT_EQ(boxes[0].text, expected);
        // The frame is used all the same.
        EXPECT_TRUE(c.dark ? d->isDarkFrameEnabled() : d->isFlatFrameEnabled());
    }

    // Silenced once, silent for dark and flat alike.
    styledMessageBox::setTestHook([this](styledMessageBox& box) {
        boxes.push_back({ box.identifier(), box.text(), box.type() });
        if (box.dontShowAgainBox())
            box.dontShowAgainBox()->setChecked(true);
        return int(styledMessageBox::Ok);
    });
    // With the new hook, the first box has its don't-show-again box ticked. The dark at 1/100 s
    // and the flat at f/4 both mismatch, yet only one box appears because both share one
    // identifier.
    boxes.clear();
    auto d = rawDialog();
    choose(d.get(), &d->darkFrame, dngWith("d2.dng", 1, 100, 200, 8, 1));
    choose(d.get(), &d->flatFrame, dngWith("f2.dng", 1, 250, 200, 4, 1));
    EXPECT_EQ(boxes.size(), 1u);
}

// What a frame's buffer holds, by dialog and file kind.
TEST_F(CalibFrameTest, FrameContents)
{
    // A DNG frame: the black-subtracted sensor data, as "-D" decodes it.
    {
        auto d = rawDialog();
        rawtest::DngSpec s;
        // Row 3 is 100, below the black level; every other sample is 600 + r * 10 + c.
        s.sample = [](int r, int c, int) { return uint16_t(r == 3 ? 100 : 600 + r * 10 + c); };
        const QString frame = writeDng("dark.dng", s);
        ASSERT_TRUE(choose(d.get(), &d->darkFrame, frame));
        std::vector<uint16_t> expected(size_t(photo.width) * photo.height);
        imageLoader loader;
        // The expected buffer is the decoder's own "-D" output for the same file at the photo's
        // size.
        ASSERT_TRUE(loadRAW(&loader, { "-D", frame }, photo.width, photo.height, photo.width, photo.height, 1.0,
                            nullptr, expected.data(), nullptr, nullptr, nullptr, -1, nullptr, -1, false, false));
        EXPECT_EQ(samples(d->darkFrameBuffer), expected);
        // 100 - 512 would be negative, so the sample is clipped to 0.
        EXPECT_EQ(expected[3 * photo.width], 0); // below black: clipped at 0
        // 600 - 512 = 88 at row 0, column 0, which shows 512 is subtracted.
        EXPECT_EQ(expected[0], 600 - 512);
        EXPECT_TRUE(boxes.empty());
    }
    const int w = photo.width, h = photo.height;
    // Plane c, column x, row y. For example, (0, 5, 2) gives 40000 + 5 + 6 = 40011.
    const auto value = [](int c, int x, int y) { return 40000 + 100 * c + x + 3 * y; };
    calibtest::fitsSpec_t mono;
    mono.width = w;
    mono.height = h;
    mono.value = value;
    // A one-plane FITS in the RAW dialog: one sample a pixel, no stretch.
    {
        auto d = rawDialog();
        ASSERT_TRUE(choose(d.get(), &d->flatFrame, calibtest::writeFits(dir, "flat.fits", mono)));
        const std::vector<uint16_t> got = samples(d->flatFrameBuffer);
        // A one-plane FITS gives one sample a pixel, and the values are taken as written.
        ASSERT_EQ(got.size(), size_t(w) * h);
        EXPECT_EQ(got[0], 40000);
        EXPECT_EQ(got[size_t(2) * w + 5], 40000 + 5 + 6);
        EXPECT_TRUE(d->isFlatFrameEnabled());
    }
    // An 8-bit TIFF in the RAW dialog: its first sample times 257.
    {
        auto d = rawDialog();
        const QString tif =
            calibtest::writeGreyTiff(dir, "dark8.tif", w, h, [](int x, int) { return uint16_t((x % 200) * 257); }, 1);
        ASSERT_TRUE(choose(d.get(), &d->darkFrame, tif));
        const std::vector<uint16_t> got = samples(d->darkFrameBuffer);
        // Column 7 is expected as 7 * 257 = 1799.
        EXPECT_EQ(got[7], 7 * 257);
        EXPECT_TRUE(d->isDarkFrameEnabled());
    }
    // FITS and TIFF frames in the FITS dialog: three samples a pixel.
    {
        auto d = fitsDialog(w, h);
        ASSERT_TRUE(choose(d.get(), &d->darkFrame, calibtest::writeFits(dir, "fdark.fits", mono)));
        std::vector<uint16_t> got = samples(d->darkFrameBuffer);
        ASSERT_EQ(got.size(), size_t(w) * h * 3);
        // Pixel (5, 2) in a three-sample-a-pixel buffer starts at (2 * w + 5) * 3.
        const size_t at = (size_t(2) * w + 5) * 3;
        // The single plane is copied into all three channels, so each holds 40011.
        EXPECT_EQ(got[at], 40011);
        EXPECT_EQ(got[at + 1], 40011);
        EXPECT_EQ(got[at + 2], 40011);
        calibtest::fitsSpec_t rgb = mono;
        rgb.planes = 3;
        ASSERT_TRUE(choose(d.get(), &d->flatFrame, calibtest::writeFits(dir, "fflat.fits", rgb)));
        got = samples(d->flatFrameBuffer);
        EXPECT_EQ(got[at], 40011);
        // Each plane keeps its own value: 40011, 40111 and 40211 for planes 0, 1 and 2.
        EXPECT_EQ(got[at + 1], 40111);
        EXPECT_EQ(got[at + 2], 40211);
        const QString tif =
            calibtest::writeGreyTiff(dir, "fdark.tif", w, h, [](int x, int y) { return uint16_t(x * 100 + y); });
        ASSERT_TRUE(choose(d.get(), &d->darkFrame, tif));
        got = samples(d->darkFrameBuffer);
        // The grey value at (5, 2) is 5 * 100 + 2 = 502, and it appears in the first and last
        // channel alike.
        EXPECT_EQ(got[at], 502);
        EXPECT_EQ(got[at + 2], 502);
    }
    // Frames of other exposures (the untagged TIFFs among them) were only
    // mismatch warnings.
    for (const shownBox_t& b : boxes) {
        // Across all four blocks, any box shown was a mismatch warning and none was an error.
        EXPECT_EQ(b.id, QString(mismatchId));
        EXPECT_EQ(b.type, int(styledMessageBox::Warning));
    }
}

// Frames that cannot be used: reported, the group unchecked, the path
// emptied and the buffer zeroed; in a batch run the RAW dialog says nothing.
TEST_F(CalibFrameTest, FramesThatFail)
{
    const int w = photo.width, h = photo.height;
    QImage jpeg(w, h, QImage::Format_RGB32);
    jpeg.fill(Qt::gray);
    const QString jpg = dir.filePath("frame.jpg");
    // A JPEG is not a calibration-frame format that either dialog accepts.
    ASSERT_TRUE(jpeg.save(jpg));
    // One column narrower than the photo, so the size does not fit. No log line is checked for
    // this case.
    const QString narrow = calibtest::writeGreyTiff(dir, "narrow.tif", w - 1, h, [](int, int) { return 900; });
    // A pipe is never opened: the open would wait for a writer.
    testutil::watchedPipe pipe(dir.filePath("pipe.fits"));
    // A failure here stops the test before any case could block on the pipe.
    ASSERT_TRUE(pipe.made());

    struct case_t {
        const char* name;
        bool fitsDialogue;
        QString path;
        // Prefix of the expected log line; the native-separator path and "'\n" are appended before
        // the search.
        const char* logLine; // or null
    };
    const case_t cases[] = {
        { "jpeg raw dialog", false, jpg, "makeDarkFrameInBuffer: bad image file format 0, '" },
        { "jpeg fits dialog", true, jpg, "calibFramePathChanged: bad image file format 0, '" },
        { "narrow tiff raw dialog", false, narrow, nullptr },
        { "narrow tiff fits dialog", true, narrow, nullptr },
        { "pipe raw dialog", false, pipe.path(), "makeDarkFrameInBuffer: not a regular file, '" },
        { "pipe fits dialog", true, pipe.path(), "calibFramePathChanged: not a regular file, '" },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        log.clear();
        std::unique_ptr<rawLoadOptions> raw;
        std::unique_ptr<fitsLoadOptions> fits;
        calibFrame_t* frame;
        pyramid_t* buffer;
        // As the path editor's change does: the file is read as it stands.
        if (c.fitsDialogue) {
            fits = fitsDialog(w, h);
            frame = &fits->darkFrame;
            buffer = &fits->darkFrameBuffer;
            // The buffer is filled with 0x33 bytes first, so the zeroing is visible: w * h * 6
            // bytes is three 16-bit channels.
            std::memset(buffer->levels[0].data, 0x33, size_t(w) * h * 6);
            frame->group->setChecked(true);
            frame->path->lineEdit->setText(c.path);
            // The path handler is called directly, as the path editor would call it. In an
            // interactive dialog it returns true even when the file fails.
            EXPECT_TRUE(fits->calibFramePathChanged(0));
        } else {
            raw = rawDialog();
            frame = &raw->darkFrame;
            buffer = &raw->darkFrameBuffer;
            // w * h * 2 bytes is one 16-bit sample a pixel in the RAW dialog.
            std::memset(buffer->levels[0].data, 0x33, size_t(w) * h * 2);
            frame->group->setChecked(true);
            frame->path->lineEdit->setText(c.path);
            EXPECT_TRUE(raw->calibFramePathChanged(0));
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].type, int(styledMessageBox::Error));
        EXPECT_EQ(boxes[0].text, QString("Failed to prepare the calibration frame!"));
        // After the failure the group is unchecked, the path is emptied and the buffer is all
        // zero.
        EXPECT_FALSE(frame->group->isChecked());
        EXPECT_TRUE(frame->path->lineEdit->text().isEmpty());
        for (uint16_t v : samples(*buffer))
            ASSERT_EQ(v, 0);
        if (c.logLine) {
            // The failing step is named differently by dialog: makeDarkFrameInBuffer in the RAW
            // dialog and calibFramePathChanged in the FITS dialog.
            EXPECT_TRUE(log.contains(QString(c.logLine) + QDir::toNativeSeparators(c.path) + "'\n")) << log.join("").toStdString();
        }
    }

    // No case ever opened the pipe for reading.
    EXPECT_EQ(pipe.readersSeen(), 0);

    // A batch run: the RAW dialog clears silently and reports false.
    processingProject project;
    // A project with batchActive set and passed to the dialog turns it into a batch run.
    project.batchActive = true;
    boxes.clear();
    auto d = std::make_unique<rawLoadOptions>(nullptr, &project);
    prepareFor(d.get(), photo);
    d->darkFrame.group->setChecked(true);
    d->darkFrame.path->lineEdit->setText(jpg);
    // In a batch run the same JPEG failure returns false and shows no box, and the group is still
    // unchecked.
    EXPECT_FALSE(d->calibFramePathChanged(0));
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(d->darkFrame.group->isChecked());
}

// Unchecking zeroes the buffer and keeps the path; checking again re-reads
// the same file.
TEST_F(CalibFrameTest, SwitchingAGroupOffAndOn)
{
    auto d = rawDialog();
    calibtest::fitsSpec_t s;
    s.width = photo.width;
    s.height = photo.height;
    // A default FITS sized to the photo; its first sample is expected to be nonzero.
    const QString frame = calibtest::writeFits(dir, "dark.fits", s);
    ASSERT_TRUE(choose(d.get(), &d->darkFrame, frame));
    const std::vector<uint16_t> read = samples(d->darkFrameBuffer);
    EXPECT_NE(read[0], 0);
    d->darkFrame.group->setChecked(false);
    // With the group unchecked, the setter still returns true and zeroes the buffer, while the
    // path stays in the editor.
    EXPECT_TRUE(d->setDarkFrame());
    for (uint16_t v : samples(d->darkFrameBuffer))
        ASSERT_EQ(v, 0);
    EXPECT_EQ(d->darkFrame.path->lineEdit->text(), frame);
    d->darkFrame.group->setChecked(true);
    EXPECT_TRUE(d->setDarkFrame());
    // Checking the group again reads the same file and gives identical samples.
    EXPECT_EQ(samples(d->darkFrameBuffer), read);
}

// A turned photo (Orientation 6): its frames are read in the sensor's
// orientation, the photo's decode applies them there, and such frames make
// a master frame for the turned project.
TEST_F(CalibFrameTest, PortraitPhotoAndFrames)
{
    const auto turn = [](const QString& file) {
        QProcess tool;
        tool.start("exiftool", { "-overwrite_original", "-Orientation#=6", file });
        // The exiftool run counts as successful only if it ends within 30 s with exit code 0.
        return tool.waitForFinished(30000) && tool.exitCode() == 0;
    };
    rawtest::DngSpec s;
    s.sample = [](int r, int c, int) { return uint16_t(2000 + (r * 5 + c * 3) % 400); };
    const QString light = writeDng("portrait.dng", s);
    QStringList darks;
    for (int i = 0; i < 3; ++i) {
        rawtest::DngSpec d;
        // Rows 8..15, columns 24..31 are 3512 and the rest is at the black level of 512, so after
        // subtraction the block is 3000 and the rest is 0.
        d.sample = [](int r, int c, int) { return uint16_t(r >= 8 && r < 16 && c >= 24 && c < 32 ? 3512 : 512); };
        darks << writeDng(QString("pdark%1.dng").arg(i), d);
    }
    ASSERT_TRUE(turn(light));
    for (const QString& d : darks)
        ASSERT_TRUE(turn(d));
    const rawPhoto_t p = readRawPhoto(light);
    // After the turn the photo reports 48 wide and 64 tall, so its sensor is 64 x 48.
    ASSERT_EQ(p.width, 48);
    ASSERT_EQ(p.height, 64);

    auto dlg = std::make_unique<rawLoadOptions>(nullptr, nullptr);
    prepareFor(dlg.get(), p);
    ASSERT_TRUE(choose(dlg.get(), &dlg->darkFrame, darks[0]));
    EXPECT_TRUE(dlg->isDarkFrameEnabled());
    for (const shownBox_t& b : boxes)
        ADD_FAILURE() << b.text.toStdString();
    imageInfo_t photoRecord;
    photoRecord.path = light;
    photoRecord.isRaw = true;
    photoLoadOptions_t o;
    dlg->fillLoadOptions(photoRecord, &o);
    // The frames handed to loading keep the sensor's 64 x 48, not the photo's 48 x 64.
    EXPECT_EQ(o.rawFrames.width, 64);
    EXPECT_EQ(o.rawFrames.height, 48);

    imageLoader loader;
    const QStringList args = dlg->decoderOptions(0) << light;
    std::vector<uint16_t> plain(size_t(48) * 64 * 3), calibrated(plain.size());
    QString message;
    // The same decoder arguments are used twice, first without a dark frame and then with
    // o.rawFrames.dark, so any difference comes from the frame.
    ASSERT_TRUE(loadRAW(&loader, args, 48, 64, 64, 48, 1.0, nullptr, plain.data(), &message, nullptr, nullptr, 0,
                        nullptr, 0, false, false));
    ASSERT_TRUE(loadRAW(&loader, args, 48, 64, o.rawFrames.width, o.rawFrames.height, 1.0, nullptr,
                        calibrated.data(), &message, nullptr, nullptr, 0, o.rawFrames.dark, 0, false, false));
    // Bounding box of the pixels where any channel differs by more than 1000 between the two
    // decodes.
    int left = 48, right = -1, top = 64, bottom = -1;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 48; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(plain[(size_t(y) * 48 + x) * 3 + c]) -
                             int(calibrated[(size_t(y) * 48 + x) * 3 + c])) > 1000) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
    ASSERT_GE(right, 0) << "the dark frame changed nothing";
    // The 8 x 8 block and what demosaicing spreads around it, nothing else
    // (the decoder's automatic brightness moves the rest a little).
    EXPECT_LE(right - left + 1, 14);
    EXPECT_LE(bottom - top + 1, 14);

    // Three such darks make a master frame for the turned project.
    processingProject project;
    project.width = 48;
    // The project has the photo's turned size, 48 x 64.
    project.height = 64;
    calibFrameMaker maker(nullptr, &project, 0, 0);
    // The file chooser hook returns the three darks and is reset right after addToList.
    calibFrameMaker::setFileChooserForTests([&darks](const QString&, const QString&) { return darks; });
    maker.addToList();
    calibFrameMaker::setFileChooserForTests({});
    EXPECT_EQ(maker.listedPaths().size(), 3);
    // The queued click runs once exec starts its event loop; exec returns 1 when the dialog is
    // accepted.
    QTimer::singleShot(0, &maker, [&maker] { maker.okButton->click(); });
    EXPECT_EQ(maker.exec(), 1);
    const QString master = maker.outputPath->lineEdit->text();
    ASSERT_TRUE(QFile::exists(master));
    // The master frame (sensor-oriented like its darks) serves the turned photo.
    boxes.clear();
    ASSERT_TRUE(choose(dlg.get(), &dlg->darkFrame, master));
    EXPECT_TRUE(dlg->isDarkFrameEnabled());
    for (const shownBox_t& b : boxes)
        EXPECT_NE(b.type, int(styledMessageBox::Error)) << b.text.toStdString();
    // The master is read at the sensor's 64 x 48.
    EXPECT_EQ(dlg->calibrationWidth, 64);
    EXPECT_EQ(dlg->calibrationHeight, 48);
    const auto* frame = static_cast<const uint16_t*>(dlg->darkFrameBuffer.levels[0].data);
    // Row 8, column 24 in the 64-wide layout is the block corner: 3512 - 512 = 3000. frame[0] is
    // 512 - 512 = 0.
    EXPECT_EQ(frame[8 * 64 + 24], 3000);
    EXPECT_EQ(frame[0], 0);
}

} // namespace
