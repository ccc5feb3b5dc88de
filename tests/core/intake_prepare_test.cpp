/*
 * Tests the intake preparation step: prepare() returns 0 when a photo is accepted, 1 when it fails
 * quietly, 2 when it is refused with a message, and 3 when it is accepted with a warning. Each
 * test calls makeProject first and then prepares files made on the spot by makePhoto or makeStub.
 * Prepared records are not added to the project by prepare itself. A test appends `last` to
 * project->photos by hand when later checks must see it. Shown message boxes collect in boxes and
 * boxTypes, and logged lines collect in log.
 */
#include "core/intake_fixture.h"

#include <QDir>
#include <QFile>

#include "app/filetypes.h"
#include "core/batchtask.h"
#include "common/watched_pipe.h"
#include "common/test_util.h"
#include "core/photoload.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Minimal record that only counts toward the photo limit.
imageInfo_t placeholder(int id)
{
    // Only id and path are set. The record just pads project->photos so the photo limit check sees
    // more entries.
    imageInfo_t r;
    r.id = id;
    r.path = QString("/photos/p%1.jpg").arg(id);
    return r;
}

} // namespace

using IntakePrepareTest = IntakeFixture;

// Each case gives the photos already in the project, the new photo's list position and the
// expected code. 199 + 0 and 195 + 4 both add up to 199 and pass. 200 + 0 and 195 + 5 reach 200
// and are refused. So the project count plus the position plus the new photo must not pass 200.
TEST_F(IntakePrepareTest, PhotoLimitCountsProjectAndListPosition)
{
    makeProject();
    const QString a = makePhoto("a.png", 60, 40, 1);
    ASSERT_EQ(prepare(a), 0);
    // The one real 60 x 40 photo stays first, because trimming removes from the end and every case
    // keeps at least one entry.
    project->photos.append(last);
    const struct {
        int inProject;
        int index;
        int result;
    } cases[] = { { 199, 0, 0 }, { 200, 0, 2 }, { 195, 4, 0 }, { 195, 5, 2 } };
    for (const auto& c : cases) {
        // The list is grown or shrunk to exactly inProject entries. Padding ids start at 1000,
        // apart from the real photo's id.
        while (project->photos.size() < c.inProject)
            project->photos.append(placeholder(1000 + project->photos.size()));
        while (project->photos.size() > c.inProject)
            project->photos.removeLast();
        // Boxes are cleared per case so a refused case can assert exactly one box of its own.
        boxes.clear();
        EXPECT_EQ(prepare(a, c.index), c.result) << c.inProject << "+" << c.index;
        if (c.result == 2) {
            EXPECT_EQ(project->lastMessage, QString("Too many images!"));
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxTypes.back(), noticeError);
        }
    }
}

// A photo 31 wide is refused even though its height of 500 is ample, so each side must reach 32 on
// its own.
TEST_F(IntakePrepareTest, MinimumSizeIs32)
{
    makeProject();
    EXPECT_EQ(prepare(makePhoto("small.png", 31, 500, 1)), 2);
    EXPECT_EQ(project->lastMessage,
              QString("The photo is too small (31 x 500). The minimum required size is 32 x 32 pixels."));
    // Width 0 shows that a refused first photo sets no project size.
    EXPECT_EQ(project->width, 0);
    EXPECT_EQ(prepare(makePhoto("ok.png", 32, 32, 1)), 0);
    // The first accepted photo fixes the project size, takes id 0 and moves nextPhotoId on to 1.
    EXPECT_EQ(project->width, 32);
    EXPECT_EQ(last.depthClass, 1);
    EXPECT_EQ(last.id, 0);
    EXPECT_EQ(project->nextPhotoId, 1);
}

// The fifth makePhoto argument writes JPEG data under a .png name, so the detected format
// disagrees with the extension.
TEST_F(IntakePrepareTest, ExtensionMismatchWarnsOncePerOperation)
{
    makeProject();
    const QString a = makePhoto("x.png", 60, 40, 1, "JPG");
    const QString b = makePhoto("y.png", 60, 40, 2, "JPG");
    // Accepted with a warning. last.format records the detected format, not the one the name
    // suggests.
    ASSERT_EQ(prepare(a), 3);
    EXPECT_EQ(last.format, int(FILETYPE_JPEG));
    EXPECT_EQ(project->lastMessage,
              QString("The file extension of the 'x.png' file doesn't match the detected image format 'JPEG'."));
    project->photos.append(last);
    // A second mismatch at position 1 of the same operation still returns 3 but adds no box, and
    // extensionShown records that the warning was already shown.
    EXPECT_EQ(prepare(b, 1), 3);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(extensionShown);
    EXPECT_EQ(boxTypes[0], noticeWarning);
}

TEST_F(IntakePrepareTest, SizeRules)
{
    // intakeWithinAllowance compares each side to the reference at the given percent. 5800/6000
    // (about 96.7%) and 3900/4000 (97.5%) pass. 5690/6000 (about 94.8%) fails. 6300 x 4200 is
    // exactly 105% on both sides and still passes, so the bound is inclusive.
    EXPECT_TRUE(intakeWithinAllowance(5800, 3900, 6000, 4000, 5));
    EXPECT_FALSE(intakeWithinAllowance(5690, 4000, 6000, 4000, 5));
    EXPECT_TRUE(intakeWithinAllowance(6300, 4200, 6000, 4000, 5));
    // intakeReductionLevel maps the factors 1, 2, 3 and 4 to the levels 0, 1, 1 and 2.
    EXPECT_EQ(intakeReductionLevel(1), 0);
    EXPECT_EQ(intakeReductionLevel(2), 1);
    EXPECT_EQ(intakeReductionLevel(3), 1);
    EXPECT_EQ(intakeReductionLevel(4), 2);

    // The 5% allowance holds for every prepare call in this test.
    options->misc.allowedSizeDifference = 5;
    makeProject();
    ASSERT_EQ(prepare(makePhoto("a.png", 60, 40, 1)), 0);
    project->photos.append(last);
    const QString hint = "\n\nYou can define the size difference allowance in the Program Options. The allowance is "
                         "valid only when the photos are loaded at full resolution.";
    // Resize factor 2: no allowance, hint appended.
    EXPECT_EQ(prepare(makePhoto("big.png", 120, 78, 2), 1, false, 2), 2);
    EXPECT_EQ(project->lastMessage, "Wrong image dimensions. All photos must be the same size." + hint);
    // Outside the allowance.
    EXPECT_EQ(prepare(makePhoto("far.png", 56, 40, 2), 1), 2);
    EXPECT_TRUE(project->lastMessage.startsWith("The input photos must be of similar size. Allowed difference is 5%."));
    EXPECT_TRUE(project->lastMessage.endsWith("formats: JPEG, JPEG2000, TIFF, PNG, BMP, RAW."));
    // FITS of another size: no allowance and no hint.
    readers.fitsInfo = [](imageLoader*, const QString&, int* w, int* h, exifInfo_t*) {
        *w = 59;
        *h = 40;
        return true;
    };
    // The stub reports 59 x 40, which would be within 5% (about 98.3%). FITS is still refused
    // outright, with the plain message and no hint.
    EXPECT_EQ(prepare(makeStub("f.fits", "SIMPLE  =                    T"), 1), 2);
    EXPECT_EQ(project->lastMessage, QString("Wrong image dimensions. All photos must be the same size."));
    // Larger within the allowance: accepted with the warning, nothing changes.
    boxes.clear();
    // 62 x 41 is about 103.3% and 102.5%, so it is accepted with code 3. The project keeps 60 x
    // 40, while last.fileWidth keeps the file's own 62.
    EXPECT_EQ(prepare(makePhoto("larger.png", 62, 41, 3), 1), 3);
    EXPECT_EQ(project->width, 60);
    EXPECT_EQ(project->height, 40);
    EXPECT_EQ(project->lastMessage,
              QString("Photos are not of the same size, but are within 5% allowance. Cropping will be applied."));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(last.fileWidth, 62);
    // After a quarter turn the unrotated size compares equal.
    project->orientation = 2;
    std::swap(project->width, project->height);
    EXPECT_EQ(prepare(makePhoto("turned.png", 60, 40, 4), 1), 0);
}

// 57 x 38 is exactly 95% of 60 x 40 on both sides, so it lies inside the inclusive bound. A
// smaller accepted photo shrinks the project, and the two photos already loaded must be cropped to
// match.
TEST_F(IntakePrepareTest, AllowanceCropsLoadedPhotosToTheirTopLeft)
{
    options->misc.allowedSizeDifference = 5;
    makeProject();
    ASSERT_EQ(addAndLoad(makePhoto("a.png", 60, 40, 1)), 0);
    ASSERT_EQ(addAndLoad(makePhoto("b.png", 60, 40, 2)), 0);
    EXPECT_EQ(prepare(makePhoto("c.png", 57, 38, 3), 2), 3);
    EXPECT_EQ(project->width, 57);
    EXPECT_EQ(project->height, 38);
    // sourceWidth follows the crop as well as width.
    EXPECT_EQ(project->sourceWidth, 57);
    for (int i = 0; i < 2; ++i) {
        const QByteArray bytes = slotBytes(project->photos[i]);
        // Each slot holds 3 channels of 16 bits, 6 bytes a pixel, at the new 57 x 38 size.
        ASSERT_EQ(bytes.size(), 57 * 38 * 6);
        const auto* px = reinterpret_cast<const uint16_t*>(bytes.constData());
        for (int y : { 0, 17, 37 })
            for (int x : { 0, 30, 56 }) {
                // The sample points cover the first, a middle and the last row and column. Slot
                // pixel (x, y) must equal original pixel (x, y), which keeps the top-left corner.
                // Photo i was made with seed i + 1.
                const QColor c = pixelAt(x, y, i + 1);
                const uint16_t* p = px + (y * 57 + x) * 3;
                // Times 257 widens 8-bit to 16-bit, so 255 becomes 65535.
                EXPECT_EQ(p[0], c.red() * 257);
                EXPECT_EQ(p[1], c.green() * 257);
                EXPECT_EQ(p[2], c.blue() * 257);
            }
    }
    EXPECT_TRUE(log.contains("Cropping already loaded photos, size before (60 x 40), size after (57 x 38)...\n"));
}

TEST_F(IntakePrepareTest, FailedCropRefusesThePhotoAndKeepsTheProject)
{
    options->misc.allowedSizeDifference = 5;
    makeProject();
    ASSERT_EQ(addAndLoad(makePhoto("a.png", 60, 40, 1)), 0);
    ASSERT_EQ(addAndLoad(makePhoto("b.png", 60, 40, 2)), 0);
    const QByteArray before = slotBytes(project->photos[0]);
    tempStoreFault_t fault;
    fault.op = tempStoreFault_t::write;
    // The write fault picks its target by photo id, here the second loaded photo, so the crop
    // fails after the first.
    fault.photoId = project->photos[1].id;
    setTempStoreFaultForTests(&fault);
    EXPECT_EQ(prepare(makePhoto("c.png", 57, 38, 3), 2), 2);
    // The fault is cleared right after the call so it cannot reach the checks that read slots
    // below.
    setTempStoreFaultForTests(nullptr);
    EXPECT_EQ(project->lastMessage,
              QString("Cannot write temporary file (no write rights or not enough disk space)."));
    // After the failure the project stays 60 x 40, the first photo's bytes are unchanged and the
    // second is still full size.
    EXPECT_EQ(project->width, 60);
    EXPECT_EQ(project->height, 40);
    EXPECT_EQ(slotBytes(project->photos[0]), before);
    EXPECT_EQ(slotBytes(project->photos[1]).size(), 60 * 40 * 6);
}

TEST_F(IntakePrepareTest, HdrInputsAndDepthClasses)
{
    // These command-line settings show up in hdrOptions()->values.denoise for the EXR case below.
    commandLineParams.autoProcess = true;
    commandLineParams.noiseFilter = true;
    commandLineParams.noiseFilterStrength = 40;
    readers.exrInfo = [](imageLoader*, const QString&, int* w, int* h, double*, bool* present) {
        *w = 60;
        *h = 40;
        *present = false;
        return true;
    };
    int bits = 32;
    // bits is captured by reference, so the same stub later reports 16 instead of 32.
    readers.tiffInfo = [&bits](imageLoader*, const QString&, int* w, int* h, int* b) {
        *w = 60;
        *h = 40;
        *b = bits;
        return true;
    };
    int reduction = -1;
    // The stub records the reduction that preparation passes to the JPEG 2000 reader.
    readers.j2kInfo = [&reduction](imageLoader*, const QString&, int r, int* w, int* h, int* precision) {
        reduction = r;
        *w = 60;
        *h = 40;
        *precision = 16;
        return true;
    };
    makeProject();
    const QString exr = makeStub("a.exr", QByteArray("\x76\x2f\x31\x01", 4) + QByteArray(60, 0));
    // An EXR gives an HDR record with depthClass 0 and sets the HDR input kind to 7.
    ASSERT_EQ(prepare(exr), 0);
    EXPECT_TRUE(last.isHdr);
    EXPECT_EQ(last.depthClass, 0);
    EXPECT_EQ(hdrOptions()->inputKind, 7);
    EXPECT_TRUE(hdrOptions()->values.denoise);
    project->photos.append(last);
    // A photo added after an HDR one is refused.
    EXPECT_EQ(prepare(makePhoto("b.png", 60, 40, 1), 1, true), 2);
    EXPECT_EQ(project->lastMessage, QString("You can load only one HDR image."));

    // cleanupProject empties the project so each scenario starts from no photos.
    project->cleanupProject();
    ASSERT_EQ(prepare(makePhoto("b.png", 60, 40, 1)), 0);
    project->photos.append(last);
    // In the reverse order, an HDR file after an ordinary photo gets a different refusal.
    EXPECT_EQ(prepare(exr, 1), 2);
    EXPECT_EQ(project->lastMessage, QString("Cannot load the HDR image right now."));

    project->cleanupProject();
    const QString tif = makeStub("f.tif", "II*\0");
    // A TIFF reported at 32 bits counts as HDR with depthClass 1 and input kind 1. The same file
    // reported at 16 bits is ordinary, with depthClass 2.
    ASSERT_EQ(prepare(tif), 0);
    EXPECT_TRUE(last.isHdr);
    EXPECT_EQ(last.depthClass, 1);
    EXPECT_EQ(hdrOptions()->inputKind, 1);
    project->cleanupProject();
    bits = 16;
    ASSERT_EQ(prepare(tif), 0);
    EXPECT_FALSE(last.isHdr);
    EXPECT_EQ(last.depthClass, 2);

    project->cleanupProject();
    // Resize factor 4 reaches the reader as reduction 2, matching intakeReductionLevel(4).
    // depthClass takes the reported precision of 16.
    ASSERT_EQ(prepare(makeStub("a.jp2", QByteArray("\0\0\0\x0cjP  \r\n\x87\n", 12)), 0, false, 4), 0);
    EXPECT_EQ(reduction, 2);
    EXPECT_EQ(last.depthClass, 16);
}

TEST_F(IntakePrepareTest, BatchRunsShowNoBox)
{
    makeProject();
    // With batchActive set, a refusal still sets lastMessage, hint included, but shows no box.
    project->batchActive = true;
    ASSERT_EQ(prepare(makePhoto("a.png", 60, 40, 1)), 0);
    project->photos.append(last);
    EXPECT_EQ(prepare(makePhoto("b.png", 50, 40, 1), 1), 2);
    EXPECT_EQ(project->lastMessage, QString("Wrong image dimensions. All photos must be the same size.\n\nYou can "
                                            "define the size difference allowance in the Program Options. The "
                                            "allowance is valid only when the photos are loaded at full resolution."));
    EXPECT_TRUE(boxes.empty());

    // An HDR photo in a batch run takes the task's noise filter and panorama switch, not the last dialog state.
    project->cleanupProject();
    readers.exrInfo = [](imageLoader*, const QString&, int* w, int* h, double*, bool* present) {
        *w = 60;
        *h = 40;
        *present = false;
        return true;
    };
    batchTaskItemSettings_t task;
    task.denoise = true;
    task.denoiseStrength = 7;
    task.denoiseSoftness = 3;
    task.denoiseColors = 6;
    task.panoramaMode = true;
    // task is a local, so batchTask points at it only inside this test and is reset to nullptr at
    // the end.
    project->batchTask = &task;
    project->batchHdrColorSpace = 2;
    // denoise is cleared first, so the true read afterwards can only come from the task.
    hdrOptions()->values.denoise = false;
    ASSERT_EQ(prepare(makeStub("a.exr", QByteArray("\x76\x2f\x31\x01", 4) + QByteArray(60, 0))), 0);
    EXPECT_TRUE(hdrOptions()->values.denoise);
    EXPECT_EQ(hdrOptions()->values.denoiseStrength, 7);
    EXPECT_EQ(hdrOptions()->values.denoiseSoftness, 3);
    EXPECT_EQ(hdrOptions()->values.denoiseColors, 6);
    EXPECT_TRUE(hdrOptions()->values.panorama);
    EXPECT_EQ(hdrOptions()->values.colorSpace, 2);
    EXPECT_TRUE(boxes.empty());
    project->batchTask = nullptr;
}

TEST_F(IntakePrepareTest, ReaderFailureAndUnsupportedFormatsFailQuietly)
{
    readers.fitsInfo = [](imageLoader*, const QString&, int*, int*, exifInfo_t*) { return false; };
    makeProject();
    // The reader returning false gives the quiet code 1, logged with the full path.
    EXPECT_EQ(prepare(makeStub("f.fits", "SIMPLE  =                    T")), 1);
    EXPECT_TRUE(log.contains(QString("loadPhotoPrepare: Failed to get FITS image info: '%1'.\n").arg(files.path() + "/f.fits")));
    // A PGM is not among the accepted formats and also gets 1 without a box.
    EXPECT_EQ(prepare(makeStub("p.pgm", "P5\n4 4\n255\n")), 1);
    EXPECT_TRUE(boxes.empty());
}

// Something other than a regular file is refused before the type detection
// or any reader opens it, whatever its name says; a link to a photo is a photo.
TEST_F(IntakePrepareTest, OnlyRegularFilesAreOpened)
{
    makeProject();
    std::vector<std::unique_ptr<testutil::watchedPipe>> pipes;
    // A directory named like a TIFF and a device node, plus one named pipe for each extension
    // below and one with none.
    QStringList refused{files.path() + "/folder.tif", "/dev/zero"};
    ASSERT_TRUE(QDir().mkpath(refused.first()));
    for (const char* name : {"p.jpg", "p.png", "p.tif", "p.dng", "p.heic", "p.avif", "p.exr", "p.hdr", "p.fits",
                             "p.jp2", "p"}) {
        pipes.push_back(std::make_unique<testutil::watchedPipe>(files.path() + "/" + name));
        // made() reports whether the pipe was created; without it the checks below would test
        // nothing.
        ASSERT_TRUE(pipes.back()->made());
        refused << pipes.back()->path();
    }
    for (const QString& path : refused) {
        // Each path is refused with the quiet code 1 and logged by path.
        EXPECT_EQ(prepare(path), 1) << path.toStdString();
        EXPECT_TRUE(logHas("loadPhotoPrepare: Not a regular file: '" + path + "'.\n")) << path.toStdString();
    }
    EXPECT_TRUE(boxes.empty());
    for (const auto& pipe : pipes)
        EXPECT_EQ(pipe->readersSeen(), 0) << pipe->path().toStdString();

    const QString link = files.path() + "/link.png";
    // A symbolic link to a real PNG is followed and accepted.
    ASSERT_TRUE(QFile::link(makePhoto("a.png", 60, 40, 1), link));
    EXPECT_EQ(prepare(link), 0);
}

// Why a file was refused before decoding, as an unattended run reports it:
// what the file itself shows (never opening a pipe), else the format's
// header. Each refused file is also refused by the preparation.
TEST_F(IntakePrepareTest, RefusalReasonsSayWhatTheFileShows)
{
    makeProject();
    testutil::watchedPipe pipe(files.path() + "/pipe.jpg");
    ASSERT_TRUE(pipe.made());
    // The "JPG" argument writes real JPEG data. whole.jpg also serves the final check.
    QByteArray jpeg = testutil::readFile(makePhoto("whole.jpg", 64, 48, 2, "JPG"));
    // An APP1 segment of 1000 bytes right after the start, cut after 100.
    QByteArray app1("\xFF\xE1\x03\xE8", 4);
    app1 += QByteArray(996, 'e');
    // The two start bytes, then the first 100 bytes of the APP1 segment.
    const QByteArray exifCut = jpeg.left(2) + app1.left(100);
    // Cut after the frame header, before the first scan: whole where a
    // header walk that stops at the frame would look.
    const int frame = jpeg.indexOf("\xFF\xC0"), table = jpeg.indexOf("\xFF\xC4", frame), scan = jpeg.indexOf("\xFF\xDA");
    // The cuts below rely on the frame coming before the table segment and the table before the
    // scan.
    ASSERT_TRUE(frame > 0 && table > frame && scan > table);
    int stripAt = 0;
    // stripAt receives where the image strips begin. The cuts at 6, 8 and 40 bytes and at stripAt
    // + 100 fall where the row reasons say.
    const QByteArray tiff = testutil::tiffDirectoryFirst(64, 48, false, &stripAt);
    const struct {
        QString path;
        QString reason;
        bool fileAtFault;
    } rows[] = {
        {files.path() + "/gone.jpg", QString::fromLocal8Bit(std::strerror(ENOENT)), true},
        {pipe.path(), "not a regular file", true},
        {makeStub("empty.tif", ""), "the file is empty", true},
        {makeStub("zeros.jpg", QByteArray(3000, '\0')), "no JPEG signature: the file starts with zero bytes", true},
        {makeStub("text.heic", "just text"), "no HEIF signature at the start of the file", true},
        {makeStub("exif.jpg", exifCut), "the file ends inside its APP1 segment, before the picture", true},
        {makeStub("marker.jpg", jpeg.left(3)), "the file ends inside its headers, before the picture", true},
        {makeStub("frame.jpg", jpeg.left(table)), "the file ends inside its headers, before the picture", true},
        {makeStub("table.jpg", jpeg.left(table + 8)), "the file ends inside its 0xFFC4 segment, before the picture",
         true},
        {makeStub("noscan.jpg", jpeg.left(scan) + "\xFF\xD9"), "the file's end marker comes before the picture",
         true},
        {makeStub("noframe.jpg", jpeg.left(frame) + jpeg.mid(table)), "the picture's data comes without a frame header",
         true},
        {makeStub("header.tif", tiff.left(6)), "the file ends inside its TIFF header", true},
        {makeStub("nodirectory.tif", tiff.left(8)), "the file ends before its first TIFF directory", true},
        {makeStub("directory.tif", tiff.left(40)), "the file ends inside its first TIFF directory", true},
        {makeStub("strips.tif", tiff.left(stripAt + 100)), "the image data ends early: the file ends inside its strips",
         true},
        // Whole, but of nothing the reader can use.
        {makeStub("nothing.tif", QByteArray("II*\0\x08\0\0\0\0\0\0\0\0\0", 14)), "the TIFF header cannot be read",
         false},
    };
    for (const auto& r : rows) {
        // The flag starts as the opposite of the expected value, so the check proves
        // intakeRefusalReason writes it.
        bool fileAtFault = !r.fileAtFault;
        EXPECT_EQ(intakeRefusalReason(r.path, &fileAtFault), r.reason) << r.path.toStdString();
        EXPECT_EQ(fileAtFault, r.fileAtFault) << r.path.toStdString();
        // Each refused file is also rejected by prepare, whatever nonzero code it gives.
        EXPECT_NE(prepare(r.path), 0) << r.path.toStdString();
    }
    // The pipe stays unattached even after its reason was asked and it was prepared.
    EXPECT_EQ(pipe.readersSeen(), 0);
    // Whole photos show no fault.
    for (const QString& whole : {files.path() + "/whole.jpg", makeStub("whole.tif", tiff)}) {
        bool fileAtFault = true;
        intakeRefusalReason(whole, &fileAtFault);
        EXPECT_FALSE(fileAtFault) << whole.toStdString();
        EXPECT_EQ(prepare(whole), 0) << whole.toStdString();
    }
}
