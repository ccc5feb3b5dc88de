// Load waves and the collection of loaded photos: wave sizes and order, a
// slot buffer that cannot be had, failed photos and the workers' messages,
// a batch run that loads nothing, the "Already Applied" notice, and the
// import options as the window asks them.
#include "mainwindow/photos_fixture.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>

#include "app/log.h"
#include "core/batchtask.h"
#include "formats/exiftool_test_support.h"
#include "workflow/batchlog.h"

namespace {

// The program's worker, logging its start.
class recordingWorker : public loadPhotoWorker {
public:
    using loadPhotoWorker::loadPhotoWorker;
    int loadPhoto() override
    {
        logMessage("worker start %d\n", workerId);
        return loadPhotoWorker::loadPhoto();
    }
};

// Fails "bad.jpg" with a message for the user; loads "warn.jpg" with a
// warning; loads the rest as the program does.
class scriptedWorker : public loadPhotoWorker {
public:
    using loadPhotoWorker::loadPhotoWorker;
    int loadPhoto() override
    {
        if (photo->path.endsWith("bad.jpg")) {
            emit finished(1, "M1", workerId);
            return 1;
        }
        if (!photo->path.endsWith("warn.jpg"))
            return loadPhotoWorker::loadPhoto();
        blockSignals(true);
        const int status = loadPhotoWorker::loadPhoto();
        blockSignals(false);
        emit finished(status, "W0", workerId);
        return status;
    }
};

template <class workerType>
mainWindow::loadWorkerFactory_t factoryOf()
{
    return [](imageInfo_t* photo, const pyramid_t& buffer, int id, processingProject* project) -> loadPhotoWorker* {
        return new workerType(photo, buffer, id, project, capturePhotoLoadOptions(project, photo));
    };
}

// A PNG cut after its header: it prepares, then fails to decode.
QString truncatedPng(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadWrite))
        f.resize(f.size() / 2);
    return path;
}

// A JPEG cut at 60 % inside its scan data: it prepares, and its decoder
// would make up the rows the file lacks.
QString cutJpeg(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadWrite)) {
        const qint64 scan = f.readAll().indexOf("\xFF\xDA");
        EXPECT_GT(scan, 0);
        EXPECT_LT(scan + 100, f.size() * 6 / 10) << "the cut must fall inside the scan data";
        f.resize(f.size() * 6 / 10);
    }
    return path;
}

} // namespace

// "CoreCount" 2, five photos: waves of 2, 2 and 1, each started once every
// worker of the last one was collected.
TEST_F(PhotosTest, WavesStartWhenTheLastWaveIsCollected)
{
    options->performanceCoreCount = 2;
    mainWindow::setLoadWorkerFactoryForTests(factoryOf<recordingWorker>());
    QStringList paths;
    for (int i = 0; i < 5; ++i)
        paths << jpeg(QString("p%1.jpg").arg(i), 64, 48, 20 + 40 * i);
    makeWindow();
    ASSERT_TRUE(addAndWait(paths));
    EXPECT_EQ(window->project->photos.size(), 5);

    QStringList waves;
    int loaded = 0;
    for (const QString& line : log) {
        if (line.startsWith("Starting image load threads")) {
            // The wave before it is complete.
            EXPECT_EQ(loaded, 2 * waves.size()) << line.toStdString();
            waves << line.trimmed();
        }
        loaded += line.startsWith("Loaded worker_id=") ? 1 : 0;
    }
    EXPECT_EQ(waves, QStringList({"Starting image load threads (n=2)", "Starting image load threads (n=2)",
                                  "Starting image load threads (n=1)"}));
    EXPECT_EQ(logCount("worker start "), 5);
}

// Without a buffer for slot 2, two workers start; the third photo follows.
TEST_F(PhotosTest, SlotBufferFailurePostponesPhotos)
{
    setLoadSlotAllocationFailureForTests(2);
    const QStringList paths = {jpeg("a.jpg", 64, 48, 30), jpeg("b.jpg", 64, 48, 90), jpeg("c.jpg", 64, 48, 150)};
    makeWindow();
    ASSERT_TRUE(addAndWait(paths));
    EXPECT_EQ(window->project->photos.size(), 3);
    const int first = logIndex("Starting image load threads (n=3)\n");
    const int refused = logIndex("Couldn't allocate buffer for image loading in more than 2 threads. Load just 2 now "
                                 "and postpone the rest.\n");
    const int second = logIndex("Starting image load threads (n=1)\n");
    ASSERT_GE(first, 0);
    EXPECT_GT(refused, first);
    EXPECT_GT(second, refused);
    EXPECT_EQ(logCount("Loaded worker_id="), 3);
}

TEST_F(PhotosTest, FailedPhotosAndWorkerMessages)
{
    // The middle photo cannot be decoded: one error box names it, the
    // others get their EVs and go on to HDR generation.
    const QString a = jpeg("a.jpg", 64, 48, 30);
    const QString t = truncatedPng(png("t.png", 64, 48, 90));
    const QString c = jpeg("c.jpg", 64, 48, 150);
    tag(a, shotTags("1/400"));
    tag(c, shotTags("1/25"));
    mainWindow* w = makeWindow();
    ASSERT_TRUE(addAndWait({a, t, c}));
    EXPECT_EQ(photoNames(), QStringList({"a.jpg", "c.jpg"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, 3);
    EXPECT_EQ(boxes[0].text, "Failed to load: <br><br>" + t + ".");
    EXPECT_NEAR(w->project->photos[1].ev - w->project->photos[0].ev, 4.0, 1e-3);
    EXPECT_EQ(handOffs, QStringList({"showGenerateHDR(1)"}));
    window.reset();

    // A worker's message for the user is an error box, a warning a box that
    // can be silenced; the first of each is shown.
    mainWindow::setLoadWorkerFactoryForTests(factoryOf<scriptedWorker>());
    const QString bad = jpeg("bad.jpg", 64, 48, 30);
    const QString warn = jpeg("warn.jpg", 64, 48, 90);
    tag(warn, shotTags("1/100"));
    boxes.clear();
    handOffs.clear();
    w = makeWindow();
    ASSERT_TRUE(addAndWait({bad, warn, c}));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].type, 3);
    EXPECT_EQ(boxes[0].text, "M1");
    EXPECT_EQ(boxes[1].type, 2);
    EXPECT_EQ(boxes[1].text, "W0");
    EXPECT_EQ(boxes[1].identifier, "{D74F99B3-D0C2-472E-8672-614C1BBC1C1A}");
    EXPECT_EQ(boxes[2].text, "Failed to load: <br><br>" + bad + ".");
    EXPECT_EQ(photoNames().size(), 2);
}

// A JPEG cut short is refused as any photo that does not load: the window's
// box names it and the others go on; a batch task with it fails by name
// (step code 1) instead of merging the rest as if it were the whole set.
TEST_F(PhotosTest, AJpegCutShortIsRefusedByName)
{
    const QString a = jpeg("a.jpg", 320, 240, 30);
    const QString cut = cutJpeg(jpeg("cut.jpg", 320, 240, 90));
    const QString c = jpeg("c.jpg", 320, 240, 150);
    tag(a, shotTags("1/400"));
    tag(c, shotTags("1/25"));
    mainWindow* w = makeWindow();
    ASSERT_TRUE(addAndWait({a, cut, c}));
    EXPECT_EQ(photoNames(), QStringList({"a.jpg", "c.jpg"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, 3);
    EXPECT_EQ(boxes[0].text, "Failed to load: <br><br>" + cut + ".");
    EXPECT_EQ(handOffs, QStringList({"showGenerateHDR(1)"}));
    window.reset();

    boxes.clear();
    handOffs.clear();
    w = makeWindow();
    batchTaskItemSettings_t task;
    w->project->batchActive = true;
    w->project->batchTask = &task;
    ASSERT_TRUE(w->addImages({a, cut, c}));
    EXPECT_EQ(w->batchLoop.exec(), 1);
    EXPECT_EQ(w->batchStepResult, 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(handOffs.isEmpty());
    EXPECT_TRUE(w->batchDialog->logLines.contains(qMakePair(4, "Failed to load: <br>" + cut)));
    w->project->batchActive = false;
    w->project->batchTask = nullptr;
}

// A batch run whose photos all fail: the log says so and the step ends
// with code 1.
TEST_F(PhotosTest, BatchRunWithNothingLoaded)
{
    const QString t1 = truncatedPng(png("t1.png", 64, 48, 40));
    const QString t2 = truncatedPng(png("t2.png", 64, 48, 90));
    mainWindow* w = makeWindow();
    batchTaskItemSettings_t task;
    w->project->batchActive = true;
    w->project->batchTask = &task;
    ASSERT_TRUE(w->addImages({t1, t2}));
    EXPECT_EQ(w->batchLoop.exec(), 1);
    EXPECT_EQ(w->batchStepResult, 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(handOffs.isEmpty());
    EXPECT_GE(logIndex("addImagesFinished: Exit batch job task\n"), 0);
    // The failed photos in the order they were collected.
    const QPair<int, QString> failed12(4, "Failed to load: <br>" + t1 + "<br>" + t2);
    const QPair<int, QString> failed21(4, "Failed to load: <br>" + t2 + "<br>" + t1);
    EXPECT_TRUE(w->batchDialog->logLines.contains(failed12) || w->batchDialog->logLines.contains(failed21));
    w->project->batchActive = false;
    w->project->batchTask = nullptr;
}

// A RAW photo whose "Already Applied" tag is present and not "True" is
// noticed when it completes the pass, not when it was collected earlier.
TEST_F(PhotosTest, AlreadyAppliedNoticeOfTheCompletingRawPhoto)
{
    options->performanceCoreCount = 1;
    rawtest::DngSpec spec;
    const QString c = dng("c.dng", spec);
    const QSize size = rawSize(c);
    const QString a = jpeg("a.jpg", size.width(), size.height(), 40);
    exiftoolFake tool;
    tool.setAnswer("Already Applied                 : False\n");
    const QString id = "{15293C88-1CCF-44C5-8ECF-39617915B5BC}";
    for (const bool rawLast : {true, false}) {
        boxes.clear();
        mainWindow* w = makeWindow();
        ASSERT_TRUE(addAndWait(rawLast ? QStringList({a, c}) : QStringList({c, a}))) << rawLast;
        EXPECT_EQ(w->project->photos.size(), 2);
        ASSERT_EQ(boxesWith(id), rawLast ? 1 : 0) << rawLast;
        for (const shownBox_t& b : boxes)
            if (b.identifier == id) {
                EXPECT_EQ(b.type, 2);
                EXPECT_TRUE(b.text.startsWith("The EXIF contains 'Already applied = False' tag."));
                EXPECT_TRUE(b.text.endsWith("Brivalo will remove the 'Already applied' tag when the result is saved."));
            }
        window.reset();
    }
}

TEST_F(PhotosTest, ImportOptionsOfTheWindow)
{
    options->optionsOnLoadEnabled = true;
    options->optionsOnLoadResize = 3;
    options->optionsOnLoadAutoRotation = true;

    // A TIFF first: full resolution only, the size setting kept, the
    // rotation stored.
    const QString b = tiff16("b.tif", 64, 48, 90);
    QString offered;
    dialogAnswers.push_back([&](QDialog* d) {
        auto* o = qobject_cast<loadOptions*>(d);
        offered = QString("%1 %2 %3").arg(o->resizeCombo->count()).arg(o->resizeCombo->currentIndex())
                      .arg(o->resizeCombo->isEnabled());
        o->rotateCheck->setChecked(false);
        return int(QDialog::Accepted);
    });
    makeWindow();
    ASSERT_TRUE(addAndWait({b}));
    EXPECT_EQ(dialogTitles, QStringList({"Import options"}));
    EXPECT_EQ(offered, "8 0 0");
    EXPECT_EQ(options->optionsOnLoadResize, 3);
    EXPECT_FALSE(options->optionsOnLoadAutoRotation);
    EXPECT_FALSE(window->project->photos[0].autoRotate);
    window.reset();

    // A JPEG first at 1/2: the RAW photo of the call decodes at half size.
    rawtest::DngSpec large;
    large.width = 128;
    large.height = 96;
    const QString c = dng("c.dng", large);
    const QSize size = rawSize(c);
    const QString a = jpeg("a.jpg", size.width(), size.height(), 40);
    dialogTitles.clear();
    dialogAnswers.push_back([](QDialog* d) {
        auto* o = qobject_cast<loadOptions*>(d);
        o->resizeCombo->setCurrentIndex(o->resizeCombo->findData(2));
        return int(QDialog::Accepted);
    });
    makeWindow();
    ASSERT_TRUE(addAndWait({a, c}));
    EXPECT_EQ(options->optionsOnLoadResize, 2);
    ASSERT_EQ(dialogTitles.size(), 2);
    EXPECT_EQ(dialogTitles[0], "Import options");
    ASSERT_EQ(window->project->photos.size(), 2);
    for (const imageInfo_t& p : window->project->photos) {
        EXPECT_EQ(p.resizeFactor, 2);
        if (p.isRaw) {
            EXPECT_EQ(p.rawArgs.mid(p.rawArgs.size() - 2), QStringList({"-h", QFileInfo(c).absoluteFilePath()}));
        }
    }
    EXPECT_EQ(window->project->width, size.width() / 2);
    window.reset();

    // Cancelled: nothing loads.
    dialogAnswers.push_back([](QDialog*) { return int(QDialog::Rejected); });
    makeWindow();
    log.clear();
    EXPECT_FALSE(window->addImages({a}));
    EXPECT_EQ(logCount("Starting image load threads"), 0);
    EXPECT_EQ(window->project->width, 0);
}
