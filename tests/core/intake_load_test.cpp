/*
 * Tests the photo intake path: splitting large photos into bands, the loading worker, thumbnails,
 * worker counts, and whole file lists. Each fixture case swaps in the fake reader callbacks it
 * needs and calls makeProject. It then either uses addAndLoad, which prepares a record, appends it
 * and runs the load workers, or builds a loadPhotoWorker by hand on a copy of the project's image
 * pyramid to read its finished signal. Loaded pixels are checked through the record's temporary
 * file slot, which holds three 16-bit samples per pixel.
 */
#include "core/intake_fixture.h"

#include <QSignalSpy>

#include "app/filetypes.h"
#include "app/globals.h"
#include "core/kernels/transform.h"

using IntakeLoadTest = IntakeFixture;

TEST(IntakeBands, SplitByPixelCount)
{
    const struct {
        int w, h;
        bool grey;
        int bands;
    } cases[] = { { 12000, 8000, false, 4 }, { 12000, 8000, true, 1 }, { 6000, 4000, false, 1 },
                  { 8000, 6000, false, 2 }, { 60, 40, false, 1 } };
    // Band counts grow with pixel count. A 12000x8000 colour photo needs 4 bands but only 1 when
    // grey, and 8000x6000 needs 2.
    for (const auto& c : cases)
        EXPECT_EQ(intakeBandCount(c.w, c.h, c.grey), c.bands) << c.w << "x" << c.h;
    int y0 = 0, y1 = 0;
    // Band 1 of 4 over 8000 rows covers rows 2000 to 4000. The last of 3 bands over 100 rows runs
    // from 66 to 100, so the remainder goes to the last band.
    intakeBandRows(1, 4, 8000, &y0, &y1);
    EXPECT_EQ(y0, 2000);
    EXPECT_EQ(y1, 4000);
    intakeBandRows(2, 3, 100, &y0, &y1);
    EXPECT_EQ(y0, 66);
    EXPECT_EQ(y1, 100);
    // EXIF orientation 3 maps to code 1, 6 to 2 and 8 to 0. Every other value, including 1 and the
    // mirrored ones, gives -1.
    const int codes[9] = { -1, -1, -1, 1, -1, -1, 2, -1, 0 };
    for (int o = 0; o <= 8; ++o)
        EXPECT_EQ(intakeOrientationCode(o), codes[o]) << o;
}

TEST_F(IntakeLoadTest, EightBitSamplesAreRepeatedBytes)
{
    makeProject();
    const uint64_t before = progressCurrent.load();
    ASSERT_EQ(addAndLoad(makePhoto("a.png", 60, 40, 5)), 0);
    // Progress grows by (width + height) * 2 * 2 = 400 for a 60x40 photo.
    EXPECT_EQ(progressCurrent.load() - before, uint64_t(60 + 40) * 2 * 2);
    imageInfo_t& photo = project->photos[0];
    const QByteArray bytes = slotBytes(photo);
    ASSERT_EQ(bytes.size(), 60 * 40 * 6);
    const auto* px = reinterpret_cast<const uint16_t*>(bytes.constData());
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const QColor c = pixelAt(x, y, 5);
            // An 8-bit sample v becomes v * 257, which repeats the byte in both halves of the
            // 16-bit value.
            ASSERT_EQ(px[(y * 60 + x) * 3], c.red() * 257);
            ASSERT_EQ(px[(y * 60 + x) * 3 + 1], c.green() * 257);
            ASSERT_EQ(px[(y * 60 + x) * 3 + 2], c.blue() * 257);
        }
    // Loading also fills the preview, the merge buffer and every histogram.
    ASSERT_NE(photo.preview16, nullptr);
    EXPECT_EQ(photo.preview16[0], pixelAt(0, 0, 5).red() * 257);
    EXPECT_NE(photo.mergeBuffer, nullptr);
    for (uint8_t* h : photo.histograms)
        EXPECT_NE(h, nullptr);
}

TEST_F(IntakeLoadTest, FileListRunsEndToEndOrIsAbandoned)
{
    makeProject();
    const QStringList good = { makePhoto("a.png", 60, 40, 1), makePhoto("b.png", 60, 40, 2) };
    // intakePhotoFiles returns the number of photos added. Each 60-pixel photo gets a
    // 15-pixel-wide thumbnail.
    EXPECT_EQ(intakePhotoFiles(project.get(), good), 2);
    ASSERT_EQ(project->photos.size(), 2);
    for (const imageInfo_t& p : project->photos) {
        ASSERT_NE(p.thumbnail, nullptr);
        EXPECT_EQ(p.thumbnail->width(), 15);
    }
    EXPECT_TRUE(project->ldrPresent);

    // A refused file abandons its whole list; earlier photos stay.
    const QStringList bad = { makePhoto("c.png", 60, 40, 3), makePhoto("d.png", 50, 40, 4) };
    // d.png is 50 pixels wide against the project's 60, so the list is refused with -1.
    EXPECT_EQ(intakePhotoFiles(project.get(), bad), -1);
    EXPECT_EQ(project->photos.size(), 2);
}

TEST_F(IntakeLoadTest, OrientationTurnsPhotosAndMustAgree)
{
    std::map<QString, int> orientation;
    // The fake EXIF reader reports an orientation looked up by file name.
    readers.exifFromFile = [&orientation](imageLoader*, const QString& path, exifInfo_t* info) {
        info->orientation = orientation[getFileName(path)];
        return true;
    };
    makeProject();
    const QString a = makePhoto("a.jpg", 60, 40, 1, "JPG");
    const QString b = makePhoto("b.jpg", 60, 40, 2, "JPG");
    // Orientation 6 turns a: the project becomes 40x60 while sourceWidth keeps the file's 60, and
    // code 2 is stored. b, with orientation 1, then fails with status 1.
    orientation["a.jpg"] = 6;
    orientation["b.jpg"] = 1;
    ASSERT_EQ(addAndLoad(a), 0);
    EXPECT_EQ(project->width, 40);
    EXPECT_EQ(project->height, 60);
    EXPECT_EQ(project->sourceWidth, 60);
    EXPECT_EQ(project->firstOrientation, 2);
    // The stored pixels are the turned 40x60 image.
    EXPECT_EQ(slotBytes(project->photos[0]).size(), 40 * 60 * 6);
    QString message;
    EXPECT_EQ(addAndLoad(b, &message), 1);
    EXPECT_EQ(message, QString("All photos must have the same orientation."));
    EXPECT_TRUE(log.contains("Not all photos have the same orientation!\n"));
}

TEST_F(IntakeLoadTest, MirroredOrientationsAndAutoRotateOffLeaveThePhoto)
{
    // Orientation 5 is mirrored. The photo is left as it is (width 60), yet the orientation counts
    // as known, with code -1.
    int value = 5;
    readers.exifFromFile = [&value](imageLoader*, const QString&, exifInfo_t* info) {
        info->orientation = value;
        return true;
    };
    makeProject();
    ASSERT_EQ(addAndLoad(makePhoto("a.jpg", 60, 40, 1, "JPG")), 0);
    EXPECT_EQ(project->width, 60);
    EXPECT_TRUE(project->firstOrientationKnown);
    EXPECT_EQ(project->firstOrientation, -1);

    // After cleanup, orientation 6 with autoRotate off also leaves the photo unturned and marks no
    // orientation as known.
    project->cleanupProject();
    value = 6;
    ASSERT_EQ(addAndLoad(makePhoto("b.jpg", 60, 40, 1, "JPG"), nullptr, false), 0);
    EXPECT_EQ(project->width, 60);
    EXPECT_FALSE(project->firstOrientationKnown);
    EXPECT_EQ(project->orientation, -1);
}

TEST_F(IntakeLoadTest, HdrInputIsNeverRotatedNorStored)
{
    commandLineParams.autoProcess = true;
    // The fake EXR reader gives 60x40 pixels whose values cycle from 0 to 0.6, with one NaN.
    readers.exrInfo = [](imageLoader*, const QString&, int* w, int* h, double*, bool* present) {
        *w = 60;
        *h = 40;
        *present = false;
        return true;
    };
    readers.loadExr = [](imageLoader*, const QString&, int w, int h, float* out, float* mn, float* mx) {
        for (int i = 0; i < w * h * 3; ++i)
            out[i] = (i % 7) * 0.1f;
        // A NaN must not reach an integer table.
        out[5] = std::nanf("");
        *mn = 0.0f;
        *mx = 0.6f;
        return true;
    };
    makeProject();
    ASSERT_EQ(addAndLoad(makeStub("a.exr", QByteArray("\x76\x2f\x31\x01", 4))), 0);
    imageInfo_t& photo = project->photos[0];
    // HDR input leaves temp slot 0 empty and sets no orientation, yet it still gets a 15-pixel
    // thumbnail.
    EXPECT_EQ(photo.tempFiles[0], nullptr);
    EXPECT_FALSE(project->firstOrientationKnown);
    ASSERT_NE(photo.thumbnail, nullptr);
    EXPECT_EQ(photo.thumbnail->width(), 15);
}

TEST_F(IntakeLoadTest, CalibrationMismatchWarnsAndFlatWins)
{
    // The fake raw reader reports 60x40, with hw 30 and hh 20, at ISO 100, 1/100 s and f/8.
    readers.rawInfo = [](imageLoader*, const QString&, int* w, int* h, int* hw, int* hh, exifInfo_t* info, double*,
                         double*, bool, bool, int*, int) {
        *w = 60;
        *h = 40;
        *hw = 30;
        *hh = 20;
        info->iso = 100;
        info->exposureTime = 0.01f;
        info->fNumber = 8.0f;
        return true;
    };
    readers.loadRaw = [](imageLoader*, const QStringList&, int w, int h, int, int, double, uint16_t* out, QString*,
                         const uint16_t*, const uint16_t*, bool, bool) {
        // Every raw sample is 1000.
        std::fill(out, out + size_t(w) * h * 3, uint16_t(1000));
        return true;
    };
    makeProject();
    ASSERT_EQ(prepare(makeStub("a.dng")), 0);
    project->photos.append(last);
    imageInfo_t& photo = project->photos[0];
    // An all-zero dark frame whose ISO of 200 differs from the photo's 100. The load still returns
    // 0, and the finished signal carries the dark mismatch text as its second argument.
    std::vector<uint16_t> frame(60 * 40 * 3, 0);
    photoLoadOptions_t opts;
    opts.rawFrames.dark = frame.data();
    opts.rawFrames.darkInfoPresent = true;
    opts.rawFrames.darkInfo.iso = 200;
    opts.rawFrames.darkInfo.exposureTime = 0.01f;
    opts.rawFrames.darkMismatch = "dark differs";
    opts.rawFrames.flatMismatch = "flat differs";
    pyramid_t buffer;
    // The worker writes into its own pyramid, copied from the project's image16.
    copyPyramid(&buffer, &project->image16);
    {
        loadPhotoWorker worker(&photo, buffer, 0, project.get(), opts);
        QSignalSpy spy(&worker, &loadPhotoWorker::finished);
        EXPECT_EQ(worker.loadPhoto(), 0);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy[0][1].toString(), QString("dark differs"));
    }
    // A flat frame at f/5.6 against the photo's f/8: the reported message becomes the flat
    // mismatch text, and the flat field is still applied.
    opts.rawFrames.flat = frame.data();
    opts.rawFrames.flatInfoPresent = true;
    opts.rawFrames.flatInfo.fNumber = 5.6f;
    loadPhotoWorker worker(&photo, buffer, 0, project.get(), opts);
    QSignalSpy spy(&worker, &loadPhotoWorker::finished);
    EXPECT_EQ(worker.loadPhoto(), 0);
    EXPECT_EQ(spy[0][1].toString(), QString("flat differs"));
    EXPECT_TRUE(project->flatFieldApplied);
}

TEST_F(IntakeLoadTest, HeifDecodeFailureReportsOnce)
{
    readers.imageIOInfo = [](imageLoader*, const QString&, int* w, int* h, int* bits) {
        *w = 60;
        *h = 40;
        *bits = 8;
        return true;
    };
    // The decoder fails with -1. The worker returns 1 and emits finished once, carrying the
    // libheif message and, as its third argument, the index 3 given to the constructor.
    readers.loadImageIO = [](imageLoader*, const QString&, int, int, uint16_t*, exifInfo_t*) { return -1; };
    makeProject();
    ASSERT_EQ(prepare(makeStub("a.heic", QByteArray("\0\0\0\x18" "ftypheic", 12))), 0);
    project->photos.append(last);
    pyramid_t buffer;
    copyPyramid(&buffer, &project->image16);
    loadPhotoWorker worker(&project->photos[0], buffer, 3, project.get(), photoLoadOptions_t());
    QSignalSpy spy(&worker, &loadPhotoWorker::finished);
    EXPECT_EQ(worker.loadPhoto(), 1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][1].toString(), QString("Failed to decode the HEIF image. HEIF images are decoded with libheif."));
    EXPECT_EQ(spy[0][2].toInt(), 3);
}

TEST_F(IntakeLoadTest, ThumbnailAveragesBlocksAndScoresBrightness)
{
    makeProject();
    // A 1400x933 preview gives a 350x233 thumbnail, each pixel averaging a 4x4 block. Since 4*233
    // = 932, the last row belongs to no block.
    project->previewWidth = 1400;
    project->previewHeight = 933;
    imageInfo_t photo;
    std::vector<uint16_t> preview(size_t(1400) * 933 * 3, 0);
    // Only the last row is bright: it is not part of any block.
    std::fill(preview.end() - 1400 * 3, preview.end(), uint16_t(65535));
    photo.preview16 = preview.data();
    project->generateThumbnail(&photo);
    ASSERT_NE(photo.thumbnail, nullptr);
    EXPECT_EQ(photo.thumbnail->size(), QSize(350, 233));
    EXPECT_EQ(photo.thumbnail->format(), QImage::Format_RGB888);
    EXPECT_EQ(photo.brightness, 0.0);

    const struct {
        uint16_t v;
        double score;
    } cases[] = { { 65535, 1.0 }, { 13107, 0.2 * 0.2 / 0.3 }, { 6553, 0.0 } };
    project->previewWidth = 8;
    project->previewHeight = 4;
    for (const auto& c : cases) {
        std::vector<uint16_t> small(8 * 4 * 3, c.v);
        photo.preview16 = small.data();
        project->generateThumbnail(&photo);
        EXPECT_NEAR(photo.brightness, c.score, 1e-12) << c.v;
        // Thumbnail pixels take the high byte of the averaged 16-bit value.
        EXPECT_EQ(photo.thumbnail->pixelColor(1, 0).red(), c.v >> 8);
    }
    // No pixels: score 0, no division by zero.
    project->previewWidth = 3;
    project->generateThumbnail(&photo);
    EXPECT_EQ(photo.brightness, 0.0);
    // The test owns the thumbnail and deletes it.
    delete photo.thumbnail;
}

// Workers of one wave: the thread count, halved above 40 whole megapixels,
// never more than the photos waiting.
TEST(LoadWorkerCount, Table)
{
    struct case_t {
        int threads, width, height, pending, expected;
    };
    // 6000x6700 is 40.2 MP and keeps 8 workers, while 6000x6900 is 41.4 MP and halves to 4. Zero
    // threads still gives 1 worker, zero pending gives 0, and 300 threads are capped at 200.
    const case_t cases[] = {
        {8, 4000, 3000, 3, 3},   {64, 4000, 3000, 150, 64}, {8, 6000, 6700, 20, 8}, {8, 6000, 6900, 20, 4},
        {1, 6000, 6900, 20, 1},  {0, 100, 100, 5, 1},       {8, 100, 100, 0, 0},    {300, 100, 100, 500, 200},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(loadWorkerCount(c.threads, c.width, c.height, c.pending), c.expected)
            << c.threads << " " << c.width << "x" << c.height << " " << c.pending;
}

// A photo whose data ends before its last row fails its load (status 2, as
// any reader failure) instead of loading with made-up rows; a JPEG whose data
// is whole loads as the intact file does, end marker or not.
TEST_F(IntakeLoadTest, PhotosCutShortFailTheirLoadWholeOnesLoadAsTheIntactFile)
{
    makeProject();
    const auto bytesOf = [](const QString& p) { return testutil::readFile(p); };
    const QByteArray jpg = bytesOf(makePhoto("whole.jpg", 160, 120, 3, "JPG"));
    const QByteArray png = bytesOf(makePhoto("whole.png", 160, 120, 3, "PNG"));
    const QByteArray bmp = bytesOf(makePhoto("whole.bmp", 160, 120, 3, "BMP"));
    // eoi is the offset of the JPEG's two-byte end marker, which the next line checks.
    const int eoi = jpg.size() - 2;
    ASSERT_EQ(jpg.mid(eoi), QByteArray("\xFF\xD9"));
    // Each cut file keeps 60% of its bytes. noend.jpg drops only the end marker, and stray.jpg
    // puts three bytes before it; both must load exactly as the intact file does.
    const struct {
        const char* name;
        QByteArray bytes;
        bool loads;
    } cases[] = {
        {"cut.jpg", jpg.left(jpg.size() * 6 / 10), false},
        {"cut.png", png.left(png.size() * 6 / 10), false},
        {"cut.bmp", bmp.left(bmp.size() * 6 / 10), false},
        {"noend.jpg", jpg.left(eoi), true},
        {"stray.jpg", jpg.left(eoi) + QByteArray("\x01\x02\x03") + jpg.mid(eoi), true},
    };
    // The intact JPEG's stored samples are the reference: 160x120 pixels at 6 bytes each.
    ASSERT_EQ(addAndLoad(files.path() + "/whole.jpg"), 0);
    const QByteArray intact = slotBytes(project->photos.last());
    ASSERT_EQ(intact.size(), 160 * 120 * 6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = addAndLoad(makeStub(c.name, c.bytes));
        if (!c.loads) {
            EXPECT_EQ(status, 2);
            // A failed photo's buffers are freed and its record removed, so every case starts from
            // the same list.
            project->freePhotoBuffers(&project->photos.last());
            project->photos.removeLast();
            continue;
        }
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(slotBytes(project->photos.last()) == intact);
    }
}
