/*
 * Tests the temp store that keeps pyramid level 0 in temporary files. The free writeToTempFile and
 * readFromTempFile move raw bytes, whole or as a rectangle, through any QIODevice, and
 * tempFileWriteSizes splits a size into pieces of at most 0xFFFFFF bytes. The project methods of
 * the same names manage slots 0 to 3 per photo in the session folder, with moveTempFile,
 * writeNewTempFile, takeTempFile and placeTempFile shifting files between slots. A hook installed
 * by setTempStoreFaultForTests stops a chosen write or read early; TearDown clears it and closes
 * the fixture photo's files so nothing carries into the next test.
 */
#include "core/project_fixture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "common/file_size_limit.h"
#include "core/tempstore.h"

namespace {

// Defaults to three 16-bit channels, so each pixel is 6 bytes and a 4x3 buffer is 72 bytes.
struct ownedPyramid {
    pyramid_t p;
    ownedPyramid(int w, int h, int type = pyramidTypeU16, int channels = 3)
    {
        allocPyramid(&p, w, h, 1, type, channels, 0);
    }
    ~ownedPyramid() { freePyramid(&p); }
    uint16_t* u16() { return static_cast<uint16_t*>(p.levels[0].data); }
    // Asks the library for level 0's size in bytes rather than computing it here.
    size_t bytes() const { return size_t(pyramidLevel0Bytes(&p)); }
};

// Sets every 16-bit sample to i x 977 + seed x 131, wrapping at 65,536; different seeds give
// different buffers, so a swapped or stale file is caught.
void fillPattern(ownedPyramid& b, int seed)
{
    const size_t n = b.bytes() / 2;
    for (size_t i = 0; i < n; ++i)
        b.u16()[i] = uint16_t(i * 977 + seed * 131);
}

// Equal only if both sizes and all level-0 bytes match.
bool sameBytes(ownedPyramid& a, ownedPyramid& b)
{
    return a.bytes() == b.bytes() && std::memcmp(a.p.levels[0].data, b.p.levels[0].data, a.bytes()) == 0;
}

// Accepts only `limit` bytes in total, then stores nothing more.
class shortDevice : public QIODevice {
public:
    // Opens itself for reading and writing so it can be handed straight to the store.
    explicit shortDevice(qint64 limit) : limit(limit) { open(QIODevice::ReadWrite); }
    QByteArray stored;

protected:
    // Every read fails.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        // Takes at most what is left of the limit, so once limit bytes are stored each call
        // returns 0; with limit 50 a 72-byte write takes 50.
        const qint64 n = std::min(len, limit - qint64(stored.size()));
        stored.append(data, int(n));
        return n;
    }

private:
    qint64 limit;
};

class TempStoreTest : public ProjectFixture {
protected:
    // Each test starts with a fresh project and a photo with id 3, which the fault tests match on
    // and the new-file log line names by its path.
    void SetUp() override
    {
        ProjectFixture::SetUp();
        makeProject();
        photo.id = 3;
        photo.path = "/photos/three.tif";
    }
    // Clears the fault hook first and closes the photo's files before the project fixture tears
    // down.
    void TearDown() override
    {
        setTempStoreFaultForTests(nullptr);
        project->closeAllTempFiles(&photo);
        ProjectFixture::TearDown();
    }
    imageInfo_t photo;
};

} // namespace

// A size of exactly 0xFFFFFF is already split: 16,777,214 stays one piece while 16,777,215 becomes
// 8,388,608 + 8,388,607. 144,000,000 becomes eight pieces of 16,000,001 and one of 15,999,992, and
// 0 gives no pieces.
TEST(TempStoreChunks, WriteSizes)
{
    const QVector<qint64> big = tempFileWriteSizes(144000000);
    ASSERT_EQ(big.size(), 9);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(big[i], 16000001);
    EXPECT_EQ(big[8], 15999992);

    const struct {
        qint64 size;
        QVector<qint64> sizes;
    } rows[] = {
        { 12000000, { 12000000 } },
        { 16777214, { 16777214 } },
        { 16777215, { 8388608, 8388607 } },
        { 72, { 72 } },
        { 0, {} },
    };
    for (const auto& r : rows)
        EXPECT_EQ(tempFileWriteSizes(r.size), r.sizes) << r.size;
    // For larger odd sizes only the rules are checked: the pieces add up to the size and none
    // exceeds 0xFFFFFF.
    for (qint64 size : { 33554430LL, 50331645LL, 1000000007LL }) {
        const QVector<qint64> s = tempFileWriteSizes(size);
        EXPECT_EQ(std::accumulate(s.begin(), s.end(), qint64(0)), size);
        for (qint64 n : s)
            EXPECT_LE(n, 0xFFFFFF);
    }
}

TEST(TempStoreDevice, WholeAndRectangleRoundTrip)
{
    ownedPyramid src(4, 3), dst(4, 3);
    fillPattern(src, 1);
    QBuffer dev;
    dev.open(QIODevice::ReadWrite);
    ASSERT_TRUE(writeToTempFile(&src.p, &dev));
    // 4 x 3 pixels x 3 channels x 2 bytes = 72, with nothing added.
    EXPECT_EQ(dev.size(), 72);
    ASSERT_TRUE(readFromTempFile(&dst.p, &dev));
    EXPECT_TRUE(sameBytes(src, dst));

    // Columns 1..2 of rows 1..2, packed, read back into the same place.
    QBuffer rect;
    rect.open(QIODevice::ReadWrite);
    // Rectangle ends are exclusive: (1, 1) to (3, 3) covers 2 x 2 pixels of 6 bytes each, stored
    // packed.
    ASSERT_TRUE(writeToTempFile(&src.p, &rect, 1, 1, 3, 3));
    EXPECT_EQ(rect.size(), 2 * 2 * 6);
    std::memset(dst.p.levels[0].data, 0, dst.bytes());
    ASSERT_TRUE(readFromTempFile(&dst.p, &rect, 1, 1, 3, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) {
                const int i = (y * 4 + x) * 3 + c;
                const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
                // Only the rectangle is restored; every other sample keeps the 0 it was cleared
                // to.
                EXPECT_EQ(dst.u16()[i], inside ? src.u16()[i] : 0) << x << "," << y;
            }
}

// Rectangles of zero width or height, ending past the 4x3 buffer, or starting below 0 are refused
// by both calls, and the device stays empty, so the check comes before any write.
TEST(TempStoreDevice, RefusesBadRectanglesAndNullDevices)
{
    ownedPyramid b(4, 3);
    QBuffer dev;
    dev.open(QIODevice::ReadWrite);
    const struct {
        int x0, y0, x1, y1;
    } bad[] = { { 2, 0, 2, 3 }, { 0, 1, 4, 1 }, { 0, 0, 5, 3 }, { 0, 0, 4, 4 }, { 1, 0, 5, 3 }, { -1, 0, 2, 3 } };
    for (const auto& r : bad) {
        EXPECT_FALSE(writeToTempFile(&b.p, &dev, r.x0, r.y0, r.x1, r.y1)) << r.x0 << r.y0 << r.x1 << r.y1;
        EXPECT_FALSE(readFromTempFile(&b.p, &dev, r.x0, r.y0, r.x1, r.y1));
    }
    EXPECT_EQ(dev.size(), 0);
    EXPECT_FALSE(writeToTempFile(&b.p, nullptr));
    EXPECT_FALSE(readFromTempFile(&b.p, nullptr));
    EXPECT_FALSE(writeToTempFile(&b.p, nullptr, 0, 0, 1, 1));
}

// The whole-buffer write reports 50 of 72 bytes; the rectangle write reports 20 of 24, one row of
// 4 pixels x 6 bytes, so it moves data row by row; a 30-byte source gives a read of 30 of 72.
TEST(TempStoreDevice, ShortWritesAndReadsAreReported)
{
    QStringList log;
    setLogCaptureForTests(&log);
    ownedPyramid b(4, 3);
    shortDevice dev(50);
    EXPECT_FALSE(writeToTempFile(&b.p, &dev));
    EXPECT_TRUE(log.contains("writeToTempFile: write() failed (size=50/72)\n"));
    shortDevice rowDev(20);
    EXPECT_FALSE(writeToTempFile(&b.p, &rowDev, 0, 0, 4, 3));
    EXPECT_TRUE(log.contains("writeToTempFile: write() failed (size=20/24)\n"));
    QBuffer half;
    half.setData(QByteArray(30, 'x'));
    half.open(QIODevice::ReadOnly);
    EXPECT_FALSE(readFromTempFile(&b.p, &half));
    EXPECT_TRUE(log.contains("readFromTempFile: read() failed (size=30/72)\n"));
    setLogCaptureForTests(nullptr);
}

// The slot file lands in the session folder holding exactly the buffer's 72 bytes, and a "New temp
// file" log line names the photo's path and both sizes.
TEST_F(TempStoreTest, SlotWriteReadRoundTrip)
{
    ownedPyramid src(4, 3), dst(4, 3);
    fillPattern(src, 2);
    ASSERT_TRUE(project->writeToTempFile(&photo, 0, &src.p));
    ASSERT_NE(photo.tempFiles[0], nullptr);
    EXPECT_EQ(QFileInfo(photo.tempFiles[0]->fileName()).absolutePath(), sessionDir());
    EXPECT_EQ(QFileInfo(photo.tempFiles[0]->fileName()).size(), 72);
    ASSERT_TRUE(project->readFromTempFile(&photo, 0, &dst.p));
    EXPECT_TRUE(sameBytes(src, dst));
    bool newFileLogged = false;
    for (const QString& l : log)
        newFileLogged |= l.startsWith("New temp file: ") && l.contains("'/photos/three.tif'")
                         && l.endsWith("size=72, written=72\n");
    EXPECT_TRUE(newFileLogged);

    // A given size moves only that many bytes.
    std::memset(dst.p.levels[0].data, 0, dst.bytes());
    // A size of 12 bytes reads the first six samples; sample 6 keeps its cleared 0.
    ASSERT_TRUE(project->readFromTempFile(&photo, 0, &dst.p, 12));
    EXPECT_EQ(std::memcmp(dst.u16(), src.u16(), 12), 0);
    EXPECT_EQ(dst.u16()[6], 0);
}

TEST_F(TempStoreTest, MultiPieceReadRoundTrip)
{
    // 9,000,000 bytes: one write, three read pieces.
    ownedPyramid src(1500, 1000), dst(1500, 1000);
    std::mt19937 rng(7);
    for (size_t i = 0; i < src.bytes() / 2; ++i)
        src.u16()[i] = uint16_t(rng());
    ASSERT_TRUE(project->writeToTempFile(&photo, 3, &src.p));
    ASSERT_TRUE(project->readFromTempFile(&photo, 3, &dst.p));
    EXPECT_TRUE(sameBytes(src, dst));
}

// Slot 4 is refused for both reads and writes, and reading an empty slot logs "bad ptr".
TEST_F(TempStoreTest, BadSlotsAndSizes)
{
    ownedPyramid b(4, 3);
    EXPECT_FALSE(project->readFromTempFile(&photo, 4, &b.p));
    EXPECT_TRUE(logHas("readFromTempFile: bad sel (4)\n"));
    EXPECT_FALSE(project->writeToTempFile(&photo, 4, &b.p));
    EXPECT_TRUE(logHas("writeToTempFile: bad sel (4)\n"));
    EXPECT_FALSE(project->readFromTempFile(&photo, 1, &b.p));
    EXPECT_TRUE(logHas("readFromTempFile: bad ptr\n"));

    // Nothing to store: the mapping check of 0 bytes fails.
    ownedPyramid empty(0, 0);
    EXPECT_FALSE(project->writeToTempFile(&photo, 0, &empty.p));
    EXPECT_EQ(photo.tempFiles[0], nullptr);
    bool failed = false;
    for (const QString& l : log)
        failed |= l.startsWith("writeToTempFile: write() failed error: ");
    EXPECT_TRUE(failed);

    // More than the buffer holds is refused before any file is made.
    EXPECT_FALSE(project->writeToTempFile(&photo, 0, &b.p, 73));
    EXPECT_EQ(photo.tempFiles[0], nullptr);
    ASSERT_TRUE(project->writeToTempFile(&photo, 0, &b.p));
    // Asking for 1,000 bytes from a 72-byte file fails, and the folder keeps just the one slot
    // file.
    EXPECT_FALSE(project->readFromTempFile(&photo, 0, &b.p, 1000));
    EXPECT_TRUE(QDir(sessionDir()).entryList(QDir::Files).size() == 1);
}

// moveTempFile moves slot 0 to slot 1 only while slot 1 is empty; moving 1 back to 0 replaces and
// deletes slot 0's file, and a target of 3 or a source of 5 is refused.
TEST_F(TempStoreTest, MoveAndCloseSlots)
{
    ownedPyramid a(4, 3), b(4, 3), out(4, 3);
    fillPattern(a, 1);
    fillPattern(b, 2);
    ASSERT_TRUE(project->writeToTempFile(&photo, 0, &a.p));
    QTemporaryFile* first = photo.tempFiles[0];
    EXPECT_TRUE(project->moveTempFile(&photo, 0, 1));
    EXPECT_EQ(photo.tempFiles[0], nullptr);
    EXPECT_EQ(photo.tempFiles[1], first);

    ASSERT_TRUE(project->writeToTempFile(&photo, 0, &b.p));
    QTemporaryFile* second = photo.tempFiles[0];
    // The older backup is kept; slot 0 keeps its new file.
    EXPECT_FALSE(project->moveTempFile(&photo, 0, 1));
    EXPECT_EQ(photo.tempFiles[0], second);
    EXPECT_EQ(photo.tempFiles[1], first);
    EXPECT_FALSE(project->moveTempFile(&photo, 0, 3));
    EXPECT_FALSE(project->moveTempFile(&photo, 5, 1));

    // Restoring the backup drops the current file.
    const QString secondName = second->fileName();
    EXPECT_TRUE(project->moveTempFile(&photo, 1, 0));
    EXPECT_EQ(photo.tempFiles[0], first);
    EXPECT_EQ(photo.tempFiles[1], nullptr);
    EXPECT_FALSE(QFileInfo::exists(secondName));
    ASSERT_TRUE(project->readFromTempFile(&photo, 0, &out.p));
    EXPECT_TRUE(sameBytes(a, out));

    // Restoring from an empty slot leaves slot 0 empty.
    EXPECT_TRUE(project->moveTempFile(&photo, 1, 0));
    EXPECT_EQ(photo.tempFiles[0], nullptr);

    // Closing an empty slot still succeeds, slot 4 does not, and closing a full slot deletes its
    // file.
    EXPECT_TRUE(project->closeTempFile(&photo, 2));
    EXPECT_FALSE(project->closeTempFile(&photo, 4));
    ASSERT_TRUE(project->writeToTempFile(&photo, 2, &a.p));
    const QString name = photo.tempFiles[2]->fileName();
    EXPECT_TRUE(project->closeTempFile(&photo, 2));
    EXPECT_EQ(photo.tempFiles[2], nullptr);
    EXPECT_FALSE(QFileInfo::exists(name));

    // The EXIF file sits in the session folder, named after the photo id.
    EXPECT_EQ(project->getExifFileName(3), project->sessionPath + "/bvpx_exif_3.jpg");
}

// A write fault on photo 3, slot 0 stops the replacement after 10 of 72 bytes, once; the new data
// goes to a separate file, so the slot still points at the old file with its old contents.
TEST_F(TempStoreTest, FailedOverwriteKeepsOldFile)
{
    ownedPyramid a(4, 3), b(4, 3), out(4, 3);
    fillPattern(a, 1);
    fillPattern(b, 2);
    ASSERT_TRUE(project->writeToTempFile(&photo, 0, &a.p));
    QTemporaryFile* old = photo.tempFiles[0];
    const QString oldName = old->fileName();

    tempStoreFault_t fault;
    fault.op = tempStoreFault_t::write;
    fault.photoId = 3;
    fault.sel = 0;
    fault.failAfter = 10;
    fault.count = 1;
    setTempStoreFaultForTests(&fault);
    EXPECT_FALSE(project->writeToTempFile(&photo, 0, &b.p));
    EXPECT_TRUE(logHas("writeToTempFile: overwriting temp file, sel=0\n"));
    bool shortLogged = false;
    for (const QString& l : log)
        shortLogged |= l.startsWith("writeToTempFile: write() failed (at:0/72, curr_write:10/72), error: ");
    EXPECT_TRUE(shortLogged);
    EXPECT_EQ(photo.tempFiles[0], old);
    EXPECT_TRUE(QFileInfo::exists(oldName));
    ASSERT_TRUE(project->readFromTempFile(&photo, 0, &out.p));
    EXPECT_TRUE(sameBytes(a, out));
    // Only the old file is left in the folder.
    EXPECT_EQ(QDir(sessionDir()).entryList(QDir::Files).size(), 1);

    // The fault was used up: the next write replaces the old file.
    ASSERT_TRUE(project->writeToTempFile(&photo, 0, &b.p));
    // Once replaced, the old file is deleted.
    EXPECT_FALSE(QFileInfo::exists(oldName));
    ASSERT_TRUE(project->readFromTempFile(&photo, 0, &out.p));
    EXPECT_TRUE(sameBytes(b, out));
}

// A fault fires only on a matching photo and slot: photo 9 leaves photo 3 alone, and id -1 with
// slot 1 fails photo 3's slot-1 writes but not slot 0.
TEST_F(TempStoreTest, FaultHookMatchesPhotoSlotAndReads)
{
    ownedPyramid a(4, 3), out(4, 3);
    tempStoreFault_t fault;
    fault.op = tempStoreFault_t::write;
    fault.photoId = 9; // another photo
    setTempStoreFaultForTests(&fault);
    EXPECT_TRUE(project->writeToTempFile(&photo, 0, &a.p));
    fault.photoId = -1;
    fault.sel = 1;
    setTempStoreFaultForTests(&fault);
    EXPECT_TRUE(project->writeToTempFile(&photo, 0, &a.p));
    EXPECT_FALSE(project->writeToTempFile(&photo, 1, &a.p));
    EXPECT_FALSE(project->writeToTempFile(&photo, 1, &a.p)); // count -1: until cleared

    // A fresh fault with only op and failAfter set matches this read of slot 0 and cuts it after 5
    // bytes; clearing the hook lets the same read succeed.
    fault = tempStoreFault_t();
    fault.op = tempStoreFault_t::read;
    fault.failAfter = 5;
    setTempStoreFaultForTests(&fault);
    EXPECT_FALSE(project->readFromTempFile(&photo, 0, &out.p));
    EXPECT_TRUE(logHas("readFromTempFile: read() failed (at:0/72, curr_read:5/72)\n"));
    setTempStoreFaultForTests(nullptr);
    EXPECT_TRUE(project->readFromTempFile(&photo, 0, &out.p));
}

// writeNewTempFile writes a whole file without touching any slot, so the swap happens only after
// the full write; takeTempFile hands the old file to the caller, whose delete removes it from
// disk, and placeTempFile into a full slot deletes the file there.
TEST_F(TempStoreTest, HalvesWriteEverythingFirstThenSwap)
{
    ownedPyramid a(4, 3), b(4, 3), out(4, 3);
    fillPattern(a, 1);
    fillPattern(b, 2);
    ASSERT_TRUE(project->writeToTempFile(&photo, 0, &a.p));
    QTemporaryFile* old = photo.tempFiles[0];
    const QString oldName = old->fileName();

    QTemporaryFile* fresh = project->writeNewTempFile(&photo, 0, &b.p);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(photo.tempFiles[0], old); // no slot touched yet
    EXPECT_TRUE(QFileInfo::exists(fresh->fileName()));

    // Take the old one out, place the new one, and the old file lives on.
    QTemporaryFile* taken = project->takeTempFile(&photo, 0);
    EXPECT_EQ(taken, old);
    EXPECT_EQ(photo.tempFiles[0], nullptr);
    EXPECT_TRUE(project->placeTempFile(&photo, 0, fresh));
    EXPECT_TRUE(QFileInfo::exists(oldName));
    ASSERT_TRUE(project->readFromTempFile(&photo, 0, &out.p));
    EXPECT_TRUE(sameBytes(b, out));
    delete taken;
    EXPECT_FALSE(QFileInfo::exists(oldName));

    // Placing into a taken slot deletes the file there.
    QTemporaryFile* third = project->writeNewTempFile(&photo, 0, &a.p);
    ASSERT_NE(third, nullptr);
    const QString freshName = fresh->fileName();
    EXPECT_TRUE(project->placeTempFile(&photo, 0, third));
    EXPECT_FALSE(QFileInfo::exists(freshName));
    // Slot 4 is refused by both placeTempFile and writeNewTempFile.
    EXPECT_FALSE(project->placeTempFile(&photo, 4, third));
    EXPECT_EQ(project->writeNewTempFile(&photo, 4, &a.p), nullptr);
}

// Eight photos, ids 100 to 107, each write 360,000 bytes into slot 0 at the same time, and each
// must read back its own data.
TEST_F(TempStoreTest, ConcurrentWritersOfDifferentPhotos)
{
    constexpr int count = 8;
    std::vector<imageInfo_t> photos(count);
    // Held through unique_ptr so vector growth never copies an ownedPyramid, whose destructor
    // frees its pyramid.
    std::vector<std::unique_ptr<ownedPyramid>> buffers;
    for (int i = 0; i < count; ++i) {
        photos[i].id = 100 + i;
        buffers.push_back(std::make_unique<ownedPyramid>(300, 200));
        fillPattern(*buffers.back(), i);
    }
    std::vector<QFuture<bool>> futures;
    for (int i = 0; i < count; ++i)
        futures.push_back(QtConcurrent::run(
            [this, &photos, &buffers, i]() { return project->writeToTempFile(&photos[i], 0, &buffers[i]->p); }));
    for (auto& f : futures)
        EXPECT_TRUE(f.result());
    for (int i = 0; i < count; ++i) {
        ownedPyramid out(300, 200);
        ASSERT_TRUE(project->readFromTempFile(&photos[i], 0, &out.p));
        EXPECT_TRUE(sameBytes(*buffers[i], out)) << i;
        // These photos are not the fixture's, so TearDown would not close their files.
        project->closeAllTempFiles(&photos[i]);
    }
}

// A store that cannot write (a file-size limit, as under `ulimit -f`) says
// why; the next write that succeeds forgets it.
TEST_F(TempStoreTest, AStoreThatCannotWriteSaysWhy)
{
    // 64 x 64 x 6 = 24,576 bytes, well over the 4,096-byte limit.
    ownedPyramid a(64, 64);
    fillPattern(a, 1);
    bool written = true;
    {
        // The limit ends with this scope, before the checks and the retry.
        testutil::fileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active);
        written = project->writeToTempFile(&photo, 0, &a.p);
    }
    EXPECT_FALSE(written);
    // The reason is the system's text for EFBIG, the error a file-size limit raises.
    EXPECT_EQ(tempStoreFailureReason(), QString::fromLocal8Bit(strerror(EFBIG)));
    ASSERT_TRUE(project->writeToTempFile(&photo, 0, &a.p));
    EXPECT_EQ(tempStoreFailureReason(), QString());
}
