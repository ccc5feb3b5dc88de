// Adding photos from the window: a mixed bracket through preparation, the
// RAW options, the load waves and the collection into the strip; images of a
// multi-image RAW file; what is refused; a failed call; the photos named at
// start.
#include "mainwindow/photos_fixture.h"
#include "common/watched_pipe.h"

#include <QAction>
#include <QColorSpace>
#include <QTimer>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

#include "core/tonemap/tmsettings.h"
#include "formats/rgbe.h"
#include "hdr/ui/evselection.h"
#include "loading/rawloadoptions.h"
#include "mainwindow/progressbar.h"
#include "widgets/smallwidgets.h"
#include "view/mainworkspace.h"
#include "workflow/batchlog.h"

namespace {

const char* const autoNoticeId = "{49AB581A-E6D8-4A46-9F6F-A5FCB624BE8B}";

} // namespace

// c.dng (1/25 s), a.jpg (1/400 s) and b.tif (1/100 s), all f/8 ISO 100:
// -2, 0 and +2 EV from their metadata.
TEST_F(PhotosTest, MixedBracketLoadsIntoTheStripInEvOrder)
{
    rawtest::DngSpec spec;
    spec.expNum = 1;
    spec.expDen = 25;
    spec.iso = 100;
    const QString c = dng("c.dng", spec);
    const QSize size = rawSize(c);
    ASSERT_GE(size.width(), 32);
    const QString a = jpeg("a.jpg", size.width(), size.height(), 30);
    const QString b = tiff16("b.tif", size.width(), size.height(), 90);
    tag(a, shotTags("1/400"));
    tag(b, shotTags("1/100"));
    tag(c, shotTags("1/25"));

    mainWindow* w = makeWindow();
    ASSERT_TRUE(addAndWait({c, a, b}));

    // The RAW photo was asked about once; its option list ends in its shot
    // and its absolute path.
    EXPECT_EQ(dialogTitles.size(), 1);
    EXPECT_EQ(photoNames(), QStringList({"a.jpg", "b.tif", "c.dng"}));
    const imageInfo_t& raw = w->project->photos.at(2);
    ASSERT_GE(raw.rawArgs.size(), 3);
    EXPECT_EQ(raw.rawArgs.mid(raw.rawArgs.size() - 3), QStringList({"-s", "0", QFileInfo(c).absoluteFilePath()}));
    EXPECT_EQ(w->project->referencePhoto, 1);
    EXPECT_TRUE(w->evSelection->exifButton->isChecked());

    // The strip from the top, its menu and keys.
    const std::vector<imageItem*> strip = stripFromTop();
    ASSERT_EQ(strip.size(), 3u);
    const char* names[] = {"a.jpg", "b.tif", "c.dng"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(itemName(strip[size_t(i)]), names[i]);
        EXPECT_EQ(strip[size_t(i)]->selectAction->shortcut(), QKeySequence(QString("Ctrl+%1").arg(i + 1)));
        // Every item shows its own record.
        ASSERT_NE(strip[size_t(i)]->photo, nullptr);
        EXPECT_EQ(strip[size_t(i)]->photo->id, strip[size_t(i)]->photoId);
    }
    QStringList menu;
    for (QAction* act : w->beforeMenu->actions())
        menu << act->text();
    EXPECT_EQ(menu, QStringList({"-2.00 EV: a.jpg", "0.00 EV: b.tif", "2.00 EV: c.dng"}));
    EXPECT_TRUE(w->hdrItem->isHidden());

    EXPECT_EQ(w->photoCountLabel->text(), "3");
    EXPECT_EQ(w->imageSizeLabel->text(), QString("%1x%2 [0.0 MPix]").arg(size.width()).arg(size.height()));
    EXPECT_EQ(handOffs, QStringList({"showGenerateHDR(1)"}));
    EXPECT_EQ(logCount("Starting image load threads (n=3)"), 1);
    EXPECT_EQ(logCount("Starting image load threads"), 1);
    EXPECT_EQ(logCount("Loaded worker_id="), 3);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    // The window is out of its loading state.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w->progressBar->isHidden());
    EXPECT_TRUE(w->workspace->busySpinner->isHidden());
    EXPECT_FALSE(w->workspace->canvas->emptyHint);
}

namespace {

// A RAW file of three images (the reader seam): 64 x 48 each, no exposure
// data; decoding image `failing` (0-based) fails.
intakeReaders_t threeImageRaw(int failing)
{
    intakeReaders_t r = defaultIntakeReaders();
    r.rawInfo = [](imageLoader*, const QString&, int* w, int* h, int* hw, int* hh, exifInfo_t*, double*, double* camera,
                   bool, bool, int* count, int) {
        *w = 64;
        *h = 48;
        *hw = 32;
        *hh = 24;
        camera[0] = camera[1] = camera[2] = 1.0;
        *count = 3;
        return true;
    };
    r.loadRaw = [failing](imageLoader*, const QStringList& args, int w, int h, int, int, double, uint16_t* out, QString*,
                          const uint16_t*, const uint16_t*, bool, bool) {
        const int at = args.indexOf("-s");
        const int shot = at >= 0 ? args.value(at + 1).toInt() : -1;
        if (shot == failing)
            return false;
        std::fill(out, out + size_t(w) * h * 3, uint16_t(8000 * (shot + 1)));
        return true;
    };
    return r;
}

} // namespace

TEST_F(PhotosTest, ImagesOfAMultiImageRawFile)
{
    for (const bool unattended : {false, true}) {
        intakeReaders_t readers = threeImageRaw(1);
        setIntakeReadersForTests(&readers);
        commandLineParams.autoProcess = unattended;
        boxes.clear();
        handOffs.clear();
        dialogTitles.clear();
        const QString m = files.filePath("m.nef");
        ASSERT_TRUE(testutil::writeFile(m, "stub"));
        mainWindow* w = makeWindow();
        ASSERT_TRUE(addAndWait({m})) << unattended;

        // Every image is a photo of its own, decoded with its shot number;
        // the second one failed: the window goes on to HDR generation with the
        // other two, an unattended run fails by its name.
        EXPECT_TRUE(w->project->multiImageSource);
        QStringList names;
        for (const imageInfo_t& p : w->project->photos) {
            names << p.path;
            const int shot = p.path.right(1).toInt() - 1;
            EXPECT_EQ(p.rawArgs.mid(p.rawArgs.size() - 3), QStringList({"-s", QString::number(shot), m}));
        }
        names.sort();
        EXPECT_EQ(names, QStringList({m + " #1", m + " #3"})) << unattended;
        if (unattended) {
            EXPECT_GE(logIndex("finishUnattendedRun: failed: Failed to load: " + m
                               + " #2 (the RAW data cannot be decoded).\n"),
                      0);
        }
        EXPECT_EQ(handOffs, unattended ? QStringList() : QStringList({"showGenerateHDR(1)"}));
        EXPECT_TRUE(w->evSelection->autoButton->isChecked());
        EXPECT_EQ(boxesWith(autoNoticeId), unattended ? 0 : 1);
        // Asked once: the same settings go on for the other images.
        EXPECT_EQ(dialogTitles.size(), unattended ? 0 : 1);
        bool failureShown = false;
        for (const shownBox_t& b : boxes)
            failureShown = failureShown || b.text == "Failed to load: <br><br>" + m + " #2.";
        EXPECT_TRUE(failureShown) << unattended;
        window.reset();
    }
}

TEST_F(PhotosTest, RefusedRequests)
{
    const QString a = jpeg("a.jpg", 64, 48, 60);
    std::vector<float> hdrPixels(64 * 48 * 3, 0.5f);
    const QString h = files.filePath("h.hdr");
    ASSERT_EQ(saveRadianceRGBE(nullptr, h, nullptr, 64, 48, hdrPixels.data(), 0.0, 1.0, false, nullptr), 1);
    const QString project = files.filePath("X.BVPX");
    ASSERT_TRUE(testutil::writeFile(project, "not read"));
    const QString unsupported = "This function is unavailable when working in plug-in mode.";
    // Not regular files: refused before anything opens them.
    testutil::watchedPipe pipe(files.filePath("pipe.jpg"));
    ASSERT_TRUE(pipe.made());
    const QString folder = files.filePath("folder.png");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString link = files.filePath("link.jpg");
    ASSERT_TRUE(QFile::link(a, link));
    // Signature, no size: cut before its first scan.
    const QString headers = files.filePath("headers.jpg");
    ASSERT_TRUE(testutil::writeFile(headers, testutil::readFile(a).left(testutil::readFile(a).indexOf("\xFF\xDA"))));

    struct case_t {
        const char* what;
        bool plugin;
        QStringList list;
        bool result;
        QString box;      // the box expected, "" none
        QString handOff;  // the hand-off expected, "" none
        bool loads;       // workers started
    };
    const case_t cases[] = {
        {"plug-in, dialog", true, {}, false, unsupported, "", false},
        {"plug-in, list", true, {a}, true, "", "showGenerateHDR(1)", true},
        {"project among photos", false, {a, project}, true, "Loading just: " + project + ".",
         "loadProjectSlot(" + project + ")", false},
        {"project alone", false, {project}, true, "", "loadProjectSlot(" + project + ")", false},
        {"HDR image after a photo", false, {a, h}, false, "Cannot load the HDR image right now.", "", false},
        {"a pipe", false, {pipe.path()}, false, "Failed to load: " + pipe.path() + ".", "", false},
        {"a folder after a photo", false, {a, folder}, false, "Failed to load: " + folder + ".", "", false},
        {"a device", false, {"/dev/zero"}, false, "Failed to load: /dev/zero.", "", false},
        {"a link to a photo", false, {link}, true, "", "showGenerateHDR(1)", true},
        {"a JPEG cut before its first scan", false, {headers}, false, "Failed to load: " + headers + ".", "", false},
    };
    for (const case_t& c : cases) {
        commandLineParams.plugin = c.plugin;
        boxes.clear();
        handOffs.clear();
        log.clear();
        fileRequests.clear();
        mainWindow* w = makeWindow();
        EXPECT_EQ(addAndWait(c.list), c.result) << c.what;
        EXPECT_TRUE(fileRequests.empty()) << c.what;
        if (c.box.isEmpty()) {
            EXPECT_TRUE(boxes.empty()) << c.what << ": " << boxes.front().text.toStdString();
        } else {
            ASSERT_EQ(boxes.size(), 1u) << c.what;
            EXPECT_EQ(boxes[0].text, c.box) << c.what;
            if (c.list.size() > 1 && c.handOff.startsWith("load")) {
                EXPECT_EQ(boxes[0].identifier, "{EF102FB2-EEB6-41FD-840F-FF86385EE28B}");
            }
        }
        EXPECT_EQ(handOffs, c.handOff.isEmpty() ? QStringList() : QStringList({c.handOff})) << c.what;
        EXPECT_EQ(logCount("Starting image load threads") > 0, c.loads) << c.what;
        EXPECT_EQ(w->project->photos.size(), c.loads ? 1 : 0) << c.what;
        window.reset();
    }
    commandLineParams.plugin = false;
    EXPECT_EQ(pipe.readersSeen(), 0);

    // Photos of a project file ("-bvpx") are photos: loaded, no project
    // opened and nothing handed on (the project's loader goes on).
    handOffs.clear();
    boxes.clear();
    makeWindow();
    ASSERT_TRUE(addAndWait({a + "-bvpx"}, {projectPhotoRecord(project)}));
    EXPECT_EQ(photoNames(), QStringList({"a.jpg-bvpx"}));
    EXPECT_TRUE(handOffs.isEmpty());
}

// A call that fails leaves nothing behind: no worker, an empty project with
// its buffers freed and no profile file in the session folder.
TEST_F(PhotosTest, FailedCallLeavesTheEmptyProjectEmpty)
{
    options->colorManagementEnabled = true;
    QImage withProfile = picture(64, 48, 80);
    withProfile.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    const QString a = files.filePath("a.jpg");
    ASSERT_TRUE(withProfile.save(a, "JPG", 95));
    const QString tiny = png("tiny.png", 31, 31, 80);
    mainWindow* w = makeWindow();
    processingProject* p = w->project;

    // The first photo's profile is extracted while it is prepared (below:
    // the same photo alone keeps it); the refused second photo ends the call.
    EXPECT_FALSE(w->addImages({a, tiny}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("The photo is too small (31 x 31)."));
    EXPECT_EQ(logCount("Starting image load threads"), 0);
    EXPECT_TRUE(w->loadingState.pendingPhotos.isEmpty());
    EXPECT_EQ(p->width, 0);
    EXPECT_EQ(p->height, 0);
    EXPECT_EQ(p->image16.levels[0].data, nullptr);
    EXPECT_EQ(p->hdrImage.levels[0].data, nullptr);
    EXPECT_TRUE(QDir(p->sessionPath).entryList({"~profile*"}).isEmpty());
    EXPECT_TRUE(p->photos.isEmpty());

    // The same photo alone loads with its profile.
    boxes.clear();
    ASSERT_TRUE(addAndWait({a}));
    EXPECT_EQ(p->photos.size(), 1);
    EXPECT_FALSE(p->photos[0].profilePath.isEmpty());
    EXPECT_TRUE(QFile::exists(p->photos[0].profilePath));
}

TEST_F(PhotosTest, PhotosNamedAtStart)
{
    // A settings file given with the photos is loaded into the base layer
    // first; then the photos load.
    tmSettings_t settings;
    settings.gamma = 1.75;
    const QString bvsx = files.filePath("look.bvsx");
    ASSERT_TRUE(mainWindow::saveSettings(bvsx, &settings));
    const QString a = jpeg("a.jpg", 64, 48, 60);
    commandLineParams.settings = bvsx;
    commandLineParams.inputPhotos = QStringList({a});
    mainWindow* w = makeWindow();
    ASSERT_TRUE(waitFor([&]() { return !handOffs.isEmpty(); }));
    EXPECT_DOUBLE_EQ(w->project->layerSettings[0].gamma, 1.75);
    EXPECT_TRUE(calls.contains("presetItemChanged(-2,1)"));
    EXPECT_EQ(handOffs, QStringList({"showGenerateHDR(1)"}));
    window.reset();

    // A project file first opens as a project; an unknown first type loads
    // nothing.
    const QString project = files.filePath("x.BVPX");
    ASSERT_TRUE(testutil::writeFile(project, "project"));
    const QString unknown = files.filePath("notes.txt");
    ASSERT_TRUE(testutil::writeFile(unknown, "text"));
    for (const QStringList& list : {QStringList({project, a}), QStringList({unknown, a})}) {
        commandLineParams.settings.clear();
        commandLineParams.inputPhotos = list;
        handOffs.clear();
        log.clear();
        w = makeWindow();
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(handOffs, list.first() == project ? QStringList({"loadProjectSlot(" + project + ")"}) : QStringList());
        EXPECT_EQ(logCount("Starting image load threads"), 0);
        EXPECT_TRUE(w->project->photos.isEmpty());
        window.reset();
    }
}

// Unattended runs that cannot go on end the run as failed instead of
// waiting: an unknown first file, a refused list, a pass that loaded nothing.
TEST_F(PhotosTest, UnattendedDeadEnds)
{
    const QString unknown = files.filePath("notes.txt");
    ASSERT_TRUE(testutil::writeFile(unknown, "text"));
    const QString tiny = png("tiny.png", 31, 31, 90);
    const QString broken = png("broken.png", 64, 48, 90);
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.resize(f.size() / 2);
    }
    // Refused before decoding: missing, zeros, cut inside its EXIF segment.
    const QString gone = files.filePath("gone.jpg");
    const QString zeros = files.filePath("zeros.jpg");
    ASSERT_TRUE(testutil::writeFile(zeros, QByteArray(3000, '\0')));
    const QString exif = files.filePath("exif.jpg");
    ASSERT_TRUE(testutil::writeFile(exif, QByteArray("\xFF\xD8\xFF\xE1\x03\xE8", 6) + QByteArray(100, 'e')));
    // Failing in decoding: a JPEG cut inside its scan, a Deflate TIFF cut
    // inside its strip (its header and directory whole).
    const QString a = jpeg("a.jpg", 64, 48, 60), b = jpeg("b.jpg", 64, 48, 120);
    const QByteArray whole = testutil::readFile(jpeg("c.jpg", 64, 48, 90));
    const QString cut = files.filePath("cut.jpg");
    ASSERT_TRUE(testutil::writeFile(cut, whole.left((whole.indexOf("\xFF\xDA") + whole.size()) / 2)));
    int stripAt = 0;
    const QByteArray tiff = testutil::tiffDirectoryFirst(64, 48, true, &stripAt);
    const QString cutTiff = files.filePath("cut.tif");
    ASSERT_TRUE(testutil::writeFile(cutTiff, tiff.left((stripAt + tiff.size()) / 2)));
    const QString missingWhy = QString::fromLocal8Bit(std::strerror(ENOENT));
    struct case_t {
        QStringList list;
        QString reason; // how the failure line starts
    };
    // Every refused or lost photo is named with its reason, in the order given.
    const case_t cases[] = {
        {{unknown}, "Unsupported file: " + unknown + "\n"},
        {{tiny}, "No photo was loaded. Failed to load: " + tiny
                     + " (The photo is too small (31 x 31). The minimum required size is 32 x 32 pixels).\n"},
        {{broken}, "No photo was loaded. Failed to load: " + broken + " (the PNG data cannot be decoded"},
        {{gone, zeros, exif}, "No photo was loaded. Failed to load: " + gone + " (" + missingWhy + "), " + zeros
                                  + " (no JPEG signature: the file starts with zero bytes), " + exif
                                  + " (the file ends inside its APP1 segment, before the picture).\n"},
        {{a, cutTiff, gone, cut, b, tiny}, "Failed to load: " + cutTiff
                                               + " (the image data ends early: the file ends inside its strips), "
                                               + gone + " (" + missingWhy + "), " + cut
                                               + " (the data ends before the last row), " + tiny
                                               + " (The photo is too small (31 x 31). The minimum required size is "
                                                 "32 x 32 pixels).\n"},
        {{cut, gone}, "No photo was loaded. Failed to load: " + cut + " (the data ends before the last row), " + gone
                          + " (" + missingWhy + ").\n"},
    };
    for (const case_t& c : cases) {
        commandLineParams.autoProcess = true;
        commandLineParams.inputPhotos = c.list;
        log.clear();
        handOffs.clear();
        mainWindow* w = makeWindow();
        w->show();
        ASSERT_TRUE(waitFor([&]() { return logCount("finishUnattendedRun: ") > 0; }, 20000))
            << c.reason.toStdString();
        EXPECT_EQ(log.filter(QRegularExpression("^finishUnattendedRun: failed: " + QRegularExpression::escape(c.reason)))
                      .size(),
                  1)
            << c.reason.toStdString() << log.filter("finishUnattendedRun").join("").toStdString();
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(handOffs.isEmpty());
        window.reset();
    }
}
