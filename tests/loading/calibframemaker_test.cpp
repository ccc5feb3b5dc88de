// The master calibration-frame maker on real FITS and DNG frames: its
// controls, listing (order, refusals, warnings), the proposed names, the
// average it writes and its failures, and the load dialogs' "Make" buttons.
#include "calib_test_util.h"
#include "loading_test_util.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "app/log.h"
#include "app/paths.h"
#include "common/watched_pipe.h"
#include "core/project.h"
#include "formats/fits.h"
#include "formats/tiffreader.h"
#include "loading/calibframemaker.h"
#include "loading/fitsloadoptions.h"
#include "widgets/pathedit.h"

using namespace loadtest;

namespace {

// Replaces the file chooser, so frames are "picked" from chosen, and records what the chooser was
// asked.
class MakerTest : public LoadOptionsTest {
protected:
    void SetUp() override
    {
        LoadOptionsTest::SetUp();
        options->loadRAWAutoPreview = false;
        options->loadFITSAutoPreview = false;
        // Each call records its caption and filter and returns chosen as it stands at that moment.
        calibFrameMaker::setFileChooserForTests([this](const QString& caption, const QString& filter) {
            captions << caption;
            filters << filter;
            const QStringList out = chosen;
            return out;
        });
    }
    void TearDown() override
    {
        // The hooks and failure switches are static, so they are cleared for the next test.
        calibFrameMaker::setFileChooserForTests({});
        calibFrameMaker::setAllocationFailureForTests(false);
        calibFrameMaker::setWriteFailureForTests(false);
        LoadOptionsTest::TearDown();
    }
    QString fits(const QString& name, int value, int w = 8, int h = 6, int planes = 1)
    {
        calibtest::fitsSpec_t s;
        s.width = w;
        s.height = h;
        s.planes = planes;
        // Column 0 holds value and every other pixel holds 1000; exposure 30 and ISO 800 come from
        // the fitsSpec_t defaults.
        s.value = [value](int, int x, int) { return x == 0 ? value : 1000; };
        return calibtest::writeFits(dir, name, s);
    }
    void add(calibFrameMaker* m, const QStringList& paths)
    {
        // Goes through the same chooser path as the Add button.
        chosen = paths;
        m->addToList();
    }
    std::vector<QString> texts() const
    {
        // Texts are in the order the boxes came up.
        std::vector<QString> out;
        for (const shownBox_t& b : boxes)
            out.push_back(b.text);
        return out;
    }

    QStringList chosen;
    QStringList captions;
    QStringList filters;
};

TEST_F(MakerTest, Controls)
{
    // The third and fourth arguments are the kind (0 dark, 1 flat, 2 generic, per the proposed
    // names) and the source format (0 RAW, 1 FITS).
    calibFrameMaker raw(nullptr, nullptr, 2, 0);
    calibFrameMaker f(nullptr, nullptr, 2, 1);
    EXPECT_EQ(raw.windowTitle(), QString("Make master calibration frame"));
    EXPECT_GE(raw.minimumWidth(), 920);
    EXPECT_GE(raw.minimumHeight(), 450);
    const QStringList headers = { "File name", "Exposure time", "ISO", "Aperture" };
    const int widths[] = { 450, 110, 110, 110 };
    ASSERT_EQ(raw.frameList->columnCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(raw.frameList->headerItem()->text(i), headers[i]);
        EXPECT_EQ(raw.frameList->columnWidth(i), widths[i]);
    }
    EXPECT_EQ(f.fileFilter, QString("FITS (*.fit *.fts *.fits);;All files (*.*)"));
    EXPECT_TRUE(raw.fileFilter.startsWith("RAW (*.3fr *.raw *.rw2 *.crw *.cr2 *.cr3 *.mrw *.nef *.orf *.gpr *.dng "));
    EXPECT_TRUE(raw.fileFilter.endsWith(";;GoPro RAW(*.gpr);;Adobe Digital Negative (*.dng);;All files (*.*)"));
    // An empty list leaves Remove and OK off; one accepted frame turns both on.
    EXPECT_FALSE(raw.removeButton->isEnabled());
    EXPECT_FALSE(raw.okButton->isEnabled());
    EXPECT_TRUE(raw.progress->isHidden());
    add(&f, { fits("a.fits", 5) });
    EXPECT_EQ(captions.value(0), QString("Select calibration frames"));
    EXPECT_EQ(filters.value(0), f.fileFilter);
    EXPECT_TRUE(f.removeButton->isEnabled());
    EXPECT_TRUE(f.okButton->isEnabled());
    EXPECT_TRUE(f.progress->isHidden());
}

// Adding merges with the list, drops duplicates and sorts case-sensitively;
// files that do not fit are refused with their message, the exposure
// warning comes once a listing, and an emptied list forgets its size.
TEST_F(MakerTest, Listing)
{
    calibFrameMaker m(nullptr, nullptr, 2, 1);
    const QString a = fits("a.fits", 5), b = fits("B.fits", 5);
    add(&m, { a });
    // "B.fits" sorts before "a.fits" because the order is case-sensitive ('B' is below 'a'); the
    // second a is dropped as a duplicate.
    add(&m, { b, a });
    EXPECT_EQ(m.listedPaths(), QStringList({ b, a }));
    // Exposure 30 is shown as "30", and GAIN 800 as ISO "800".
    EXPECT_EQ(m.frameList->topLevelItem(0)->text(1), QString("30"));
    EXPECT_EQ(m.frameList->topLevelItem(0)->text(2), QString("800"));
    EXPECT_TRUE(boxes.empty());

    const QString missing = dir.filePath("c.fits");
    // The 9 x 6 frame differs from the listed 8 x 6, colour has three planes, and f1 and f2 carry
    // GAIN 1600 against 800.
    const QString wide = fits("d.fits", 5, 9, 6);
    const QString colour = fits("e.fits", 5, 8, 6, 3);
    calibtest::fitsSpec_t other;
    other.width = 8;
    other.height = 6;
    other.gain = 1600;
    const QString f1 = calibtest::writeFits(dir, "f1.fits", other);
    const QString f2 = calibtest::writeFits(dir, "f2.fits", other);
    // A pipe named like a frame is refused unopened.
    testutil::watchedPipe pipe(dir.filePath("p.fits"));
    ASSERT_TRUE(pipe.made());
    // The boxes follow the sorted paths c, d, e, f1, f2, p. So the pipe's message comes last, and
    // the exposure warning comes once, for f1 and f2 together.
    add(&m, { missing, pipe.path(), wide, colour, f1, f2 });
    EXPECT_EQ(m.listedPaths(), QStringList({ b, a, f1, f2 }));
    // A count of zero means the pipe was never opened, so the listing did not block on it.
    EXPECT_EQ(pipe.readersSeen(), 0);
    const std::vector<QString> expected = {
        "Failed to load: '" + missing + "'.",
        "All images must be the same size: 8 x 6, but the image '" + wide + "' size is: 9 x 6.",
        "Only raw FITS are allowed (black & white or CFA). Wrong image file: " + colour + ".",
        "The exposure settings for all images are not the same!",
        "Failed to load: '" + pipe.path() + "'.",
    };
    EXPECT_EQ(texts(), expected);
    EXPECT_EQ(boxes[3].type, int(styledMessageBox::Warning));

    m.frameList->selectAll();
    // Emptying the list resets the frame size to 0, clears the output name and turns OK off. The 9
    // x 6 frame is then taken without a box.
    m.removeSelected();
    EXPECT_EQ(m.frameWidth, 0);
    EXPECT_FALSE(m.okButton->isEnabled());
    EXPECT_TRUE(m.outputPath->lineEdit->text().isEmpty());
    boxes.clear();
    add(&m, { wide });
    EXPECT_EQ(m.listedPaths(), QStringList({ wide }));
    EXPECT_TRUE(boxes.empty());

    // Outside the main window's command the frames must have the project's size.
    processingProject project;
    project.width = 9;
    project.height = 6;
    // With a 9 x 6 project, the 8 x 6 frame is refused against the project's size.
    calibFrameMaker dark(nullptr, &project, 0, 1);
    add(&dark, { a });
    EXPECT_TRUE(dark.listedPaths().isEmpty());
    EXPECT_EQ(texts().back(), "All images must be the same size: 9 x 6, but the image '" + a + "' size is: 8 x 6.");
}

TEST_F(MakerTest, ProposedNames)
{
    struct case_t {
        int kind;
        int count;
        double exposure;
        int iso;
        const char* name;
    };
    // A name holds the kind prefix, the frame count, the ISO and the exposure with three decimals.
    // Darks carry no f-number; the others add FOCALLEN / APTDIA, 400 / 50 = f8.0.
    const case_t cases[] = {
        { 0, 10, 30.0, 800, "masterDark_n10_ISO800_exp-30.000.tif" },
        { 1, 20, 0.008, 100, "masterFlat_n20_ISO100_exp-0.008_f8.0.tif" },
        { 2, 20, 0.008, 100, "masterCalibrationFrame_n20_ISO100_exp-0.008_f8.0.tif" },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own folder, since the name is proposed next to the frames.
        QTemporaryDir folder;
        QStringList paths;
        for (int i = 0; i < c.count; ++i) {
            calibtest::fitsSpec_t s;
            s.width = 4;
            s.height = 3;
            s.exposure = c.exposure;
            s.gain = c.iso;
            s.focalLength = 400;
            s.apertureDiameter = 50;
            paths << calibtest::writeFits(folder, QString("f%1.fits").arg(i, 2, 10, QChar('0')), s);
        }
        calibFrameMaker m(nullptr, nullptr, c.kind, 1);
        add(&m, paths);
        EXPECT_EQ(m.outputPath->lineEdit->text(), QDir::toNativeSeparators(folder.filePath(c.name)));
        // Browsing starts in the first frame's folder.
        EXPECT_EQ(m.outputPath->browseStartFolder, getDirFromPath(paths.first()));
    }
}

// The average less the master dark, truncated, written as one 16-bit
// channel; exec gives 1 only with the file written.
// The metadata tool's answer for tags of file ("-s -s -s", one value a line).
QStringList tagValues(const QString& file, const QStringList& tags)
{
    QProcess tool;
    // Each -s shortens the output, and three leave only the values, one per line, in the order the
    // tags were asked.
    QStringList args = { "-s", "-s", "-s" };
    for (const QString& t : tags)
        args << "-" + t;
    tool.start("exiftool", args << file);
    // A missing or stuck tool yields empty output within 30 seconds, so the comparisons fail
    // instead of the test hanging.
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST_F(MakerTest, AveragingAndWriting)
{
    processingProject project;
    calibFrameMaker m(nullptr, &project, 2, 1);
    // Column 0 holds 10, 11, 11; the rest 1000 everywhere.
    add(&m, { fits("a.fits", 10), fits("b.fits", 11), fits("c.fits", 11) });
    // The master dark holds 2000 in column 1 and y elsewhere.
    const QString masterDark =
        calibtest::writeGreyTiff(dir, "bias.tif", 8, 6, [](int x, int y) { return uint16_t(x == 1 ? 2000 : y); });
    m.masterDarkPath->lineEdit->setText(masterDark);
    const QString out = dir.filePath("master.tif");
    m.outputPath->lineEdit->setText(out);
    // exec blocks in its own loop, and the zero timer clicks OK once that loop runs.
    QTimer::singleShot(0, &m, [&m] { m.okButton->click(); });
    EXPECT_EQ(m.exec(), 1);
    EXPECT_TRUE(boxes.empty());

    imageLoader loader;
    int w = 0, h = 0, bits = 0;
    ASSERT_EQ(getTIFFinfo(&loader, out, &w, &h, &bits), 1);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(bits, 16);
    std::vector<uint16_t> got(size_t(w) * h);
    exifInfo_t info{};
    ASSERT_EQ(loadTIFF(&loader, out, got.data(), nullptr, nullptr, nullptr, &info, w, h, true), 1);
    freeExifStrips(&info);
    // Column 0 at y = 1: the mean is 32/3 = 10.67, less 1 gives 9.67, truncated to 9 = 10 - 1. In
    // column 1, 1000 - 2000 falls below zero and stays 0.
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(got[size_t(y) * w], 10 - y) << y; // (10 + 11 + 11 - 3y) / 3, truncated
        EXPECT_EQ(got[size_t(y) * w + 1], 0) << y; // below the master dark: 0, not negative
        EXPECT_EQ(got[size_t(y) * w + 2], 1000 - y) << y;
    }
    // Tagged with the first frame's FITS information.
    EXPECT_EQ(tagValues(out, { "ISO", "ExposureTime" }), QStringList({ "800", "30" }));

    // RAW input: the first file's tags are copied.
    rawtest::DngSpec spec;
    spec.expNum = 1;
    spec.expDen = 60;
    calibFrameMaker r(nullptr, &project, 2, 0);
    // Two DNGs, both with exposure 1/60.
    add(&r, { writeDng("r1.dng", spec), writeDng("r2.dng", spec) });
    const QString rawOut = dir.filePath("rawmaster.tif");
    r.outputPath->lineEdit->setText(rawOut);
    QTimer::singleShot(0, &r, [&r] { r.okButton->click(); });
    EXPECT_EQ(r.exec(), 1);
    EXPECT_EQ(tagValues(rawOut, { "Make", "Model", "ExposureTime" }),
              QStringList({ "TestMaker", "TestCam", "1/60" }));
}

TEST_F(MakerTest, Failures)
{
    const QStringList frames = { fits("a.fits", 10), fits("b.fits", 11) };
    const QString existing = dir.filePath("master.tif");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier master");
    }
    const QString writeText = "Cannot write file: %1. You may not have the required permissions.<br><br>The unicode "
                              "characters in path or file name may also be the problem.";
    struct case_t {
        const char* name;
        std::function<void(calibFrameMaker*)> arrange;
        QString message;
        // -1 means the dialog stays open, 0 rejected and 1 accepted.
        int result; // -1: the dialog stays
    };
    // 7 x 6, against the frames' 8 x 6.
    const QString wrongDark = calibtest::writeGreyTiff(dir, "wrong.tif", 7, 6, [](int, int) { return 1; });
    const QString missingFolder = dir.filePath("nowhere/master.tif");
    testutil::watchedPipe pipedDark(dir.filePath("piped.tif"));
    ASSERT_TRUE(pipedDark.made());
    const std::vector<case_t> cases = {
        { "no output name", [](calibFrameMaker* m) { m->outputPath->lineEdit->clear(); },
          "Please define the output file name.", -1 },
        { "frame gone",
          [&](calibFrameMaker*) { QFile::remove(frames[1]); },
          "Failed to load: '" + frames[1] + "'.", 0 },
        { "master dark of another size",
          [&](calibFrameMaker* m) { m->masterDarkPath->lineEdit->setText(wrongDark); },
          "Failed to load: '" + wrongDark + "'.", 0 },
        { "master dark is a pipe",
          [&](calibFrameMaker* m) { m->masterDarkPath->lineEdit->setText(pipedDark.path()); },
          "Failed to load: '" + pipedDark.path() + "'.<br><br>not a regular file", 0 },
        { "missing folder", [&](calibFrameMaker* m) { m->outputPath->lineEdit->setText(missingFolder); },
          writeText.arg(missingFolder), 0 },
        { "write fails", [](calibFrameMaker*) { calibFrameMaker::setWriteFailureForTests(true); },
          writeText.arg(existing), 0 },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // The "frame gone" case deletes b.fits, so it is written again for the cases after it.
        if (!QFile::exists(frames[1]))
            fits("b.fits", 11);
        calibFrameMaker m(nullptr, nullptr, 2, 1);
        add(&m, frames);
        m.outputPath->lineEdit->setText(existing);
        c.arrange(&m);
        int result = -1;
        // If OK leaves the dialog open, a second timer closes it with -1. exec then returns, and a
        // dialog that stays can be told from 0 and 1.
        QTimer::singleShot(0, &m, [&m] {
            m.okButton->click();
            if (m.isVisible())
                QTimer::singleShot(0, &m, [&m] { m.done(-1); });
        });
        result = m.exec();
        // Reset right after exec, before any assertion can return early.
        calibFrameMaker::setWriteFailureForTests(false);
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_EQ(boxes[0].type, int(styledMessageBox::Error));
        if (c.result == -1) {
            // A dialog that stays keeps its list.
            EXPECT_EQ(m.listedPaths().size(), 2);
        }
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("earlier master"));
    }

    // No memory for the buffers, or a listed file that is neither FITS nor
    // RAW: a log line, nothing written, rejected without a box.
    QStringList captured;
    setLogCaptureForTests(&captured);
    // Kind 0 makes the buffer allocation fail. Kind 1 adds the existing master TIFF straight to
    // the tree, past the checks of addToList.
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        boxes.clear();
        calibFrameMaker m(nullptr, nullptr, 2, 1);
        add(&m, frames);
        const QString out = dir.filePath("none.tif");
        m.outputPath->lineEdit->setText(out);
        if (kind == 0) {
            calibFrameMaker::setAllocationFailureForTests(true);
        } else {
            auto* item = new QTreeWidgetItem(m.frameList);
            item->setText(0, existing);
        }
        QTimer::singleShot(0, &m, [&m] { m.okButton->click(); });
        EXPECT_EQ(m.exec(), 0);
        calibFrameMaker::setAllocationFailureForTests(false);
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_TRUE(boxes.empty());
    }
    // Neither run opened the piped master dark.
    EXPECT_EQ(pipedDark.readersSeen(), 0);
    setLogCaptureForTests(nullptr);
    EXPECT_TRUE(captured.contains("makeMasterFrame: memory allocation failed\n"));
    EXPECT_TRUE(captured.contains("makeMasterFrame: not a FITS or RAW file, '" + existing + "'\n"));
}

// A master dark made from FITS frames is tagged with their header's data and
// read back with the exposure and ISO of FITS lights taken alike (a small
// GAIN too, which no camera's units of 200 may turn into another ISO): the
// FITS dialog does not warn, and the photo loader's exact test would not.
TEST_F(MakerTest, AFitsMasterDarkMatchesFitsLightsOfItsExposureAndIso)
{
    // Small gains (1, 49, 50, 0) and exposures such as 1/3, which do not print exactly.
    const struct {
        int gain;
        double exposure;
    } rows[] = { { 1, 30.0 }, { 49, 0.25 }, { 50, 120.0 }, { 800, 0.004 }, { 0, 1.0 / 3.0 } };
    processingProject project;
    for (const auto& row : rows) {
        SCOPED_TRACE(QString("GAIN %1, EXPTIME %2").arg(row.gain).arg(row.exposure).toStdString());
        boxes.clear();
        calibtest::fitsSpec_t spec;
        spec.width = 8;
        spec.height = 6;
        spec.gain = row.gain;
        spec.exposure = row.exposure;
        const QString tag = QString("%1_%2").arg(row.gain).arg(row.exposure);
        const QString light = calibtest::writeFits(dir, "light" + tag + ".fits", spec);
        const QStringList darks = { calibtest::writeFits(dir, "dark" + tag + "a.fits", spec),
                                    calibtest::writeFits(dir, "dark" + tag + "b.fits", spec) };
        imageLoader loader;
        exifInfo_t lightInfo{};
        ASSERT_TRUE(getFITSinfo(&loader, light, nullptr, nullptr, nullptr, nullptr, nullptr, &lightInfo));
        // GAIN is read back as ISO unchanged.
        EXPECT_EQ(lightInfo.iso, row.gain);
        fitsLoadOptions f(nullptr, &project);
        f.initialize({ light }, light, 8, 6, true);
        // As the load of the light gives it to its dialog.
        f.photoInfo = lightInfo;
        f.darkFrame.group->setChecked(true);
        // Runs inside the maker's modal loop, which the click below opens. It finds the maker as
        // the active modal widget, adds the darks and accepts.
        QTimer::singleShot(0, [&] {
            auto* m = qobject_cast<calibFrameMaker*>(QApplication::activeModalWidget());
            ASSERT_NE(m, nullptr);
            add(m, darks);
            m->okButton->click();
        });
        f.darkFrame.make->click();
        ASSERT_TRUE(f.isDarkFrameEnabled());
        ASSERT_TRUE(f.darkFrame.infoValid);
        // The written and re-read master keeps the light's ISO and exposure exactly, 1/3 included.
        EXPECT_EQ(f.darkFrame.info.iso, lightInfo.iso);
        EXPECT_EQ(f.darkFrame.info.exposureTime, lightInfo.exposureTime);
        // The streamed message is evaluated only when the check fails, so front() is never reached
        // with no boxes.
        EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    }
}

// "Make" in a load dialog's group: the maker of that kind and format; the
// frame it makes becomes the group's frame at once.
TEST_F(MakerTest, MakeButtonsOfTheLoadDialogs)
{
    // RAW dialog, dark group: three DNG darks.
    rawtest::DngSpec spec;
    const QString light = writeDng("light.dng", spec);
    const rawPhoto_t photo = readRawPhoto(light);
    QStringList darks;
    for (int i = 0; i < 3; ++i) {
        rawtest::DngSpec d;
        // The top-left 4 x 4 pixels are 700, 701 and 702 across the three darks, and 512
        // elsewhere.
        d.sample = [i](int r, int c, int) { return uint16_t(r < 4 && c < 4 ? 700 + i : 512); };
        darks << writeDng(QString("dark%1.dng").arg(i), d);
    }
    auto raw = std::make_unique<rawLoadOptions>(nullptr, nullptr);
    prepareFor(raw.get(), photo);
    raw->darkFrame.group->setChecked(true);
    int kind = -1, format = -1;
    // inputs is captured by copy because the timer fires after makeOnce has returned; kind and
    // format are captured by reference to report back.
    auto makeOnce = [&](QStringList inputs) {
        QTimer::singleShot(0, [&, inputs] {
            auto* m = qobject_cast<calibFrameMaker*>(QApplication::activeModalWidget());
            ASSERT_NE(m, nullptr);
            kind = m->frameKind;
            format = m->sourceFormat;
            add(m, inputs);
            m->okButton->click();
        });
    };
    makeOnce(darks);
    raw->darkFrame.make->click();
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(format, 0);
    // The name is proposed next to the frames: 3 frames, the DNGs' ISO 200 and exposure 0.004, and
    // no f-number for a dark.
    const QString made = QDir::toNativeSeparators(dir.filePath("masterDark_n3_ISO200_exp-0.004.tif"));
    EXPECT_EQ(raw->darkFrame.path->lineEdit->text(), made);
    EXPECT_TRUE(raw->isDarkFrameEnabled());
    const auto* buffer = static_cast<const uint16_t*>(raw->darkFrameBuffer.levels[0].data);
    // The mean 701 less 512 gives 189; pixel (5, 5) is 512 in all three darks and gives 0.
    EXPECT_EQ(buffer[0], 700 + 1 - 512);
    EXPECT_EQ(buffer[5 * photo.width + 5], 0);
    // The untagged master frame may be reported as a mismatch, never as a failure.
    for (const shownBox_t& b : boxes)
        EXPECT_EQ(b.type, int(styledMessageBox::Warning)) << b.text.toStdString();

    // FITS dialog, flat group.
    auto f = std::make_unique<fitsLoadOptions>(nullptr, nullptr);
    const QString lightFits = fits("light.fits", 5);
    f->initialize({ lightFits }, lightFits, 8, 6, true);
    f->flatFrame.group->setChecked(true);
    // The two flats differ only in column 0, with 3000 and 3002.
    makeOnce({ fits("flat1.fits", 3000), fits("flat2.fits", 3002) });
    f->flatFrame.make->click();
    // Kind 1 is a flat, and format 1 is FITS.
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(format, 1);
    EXPECT_TRUE(f->isFlatFrameEnabled());
    EXPECT_EQ(static_cast<const uint16_t*>(f->flatFrameBuffer.levels[0].data)[2], 3001);
}

} // namespace
