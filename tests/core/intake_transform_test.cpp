/*
 * Tests transformProjectImages on a project that SetUp builds fresh for each test with two loaded
 * 60 x 40 photos. Expected slot bytes come from running transformImage16 on a copy of a photo's
 * current slot, so the tests check that the project applies that kernel. They also check the state
 * around the pixels: extra temp-file slots, the ghost mask and its undo files, layer undo files, a
 * failing slot read, and a project holding only an HDR image. dumpMask and readMask write and read
 * one-channel byte masks under the session path, where those undo files live.
 */
#include "core/intake_fixture.h"

#include <QFile>

#include "core/kernels/transform.h"
#include "core/rawbuffer.h"

class IntakeTransformTest : public IntakeFixture {
protected:
    void SetUp() override
    {
        // The base setup runs first. An ASSERT failure in this setup ends the test before its body
        // runs.
        IntakeFixture::SetUp();
        makeProject();
        ASSERT_EQ(addAndLoad(makePhoto("a.png", 60, 40, 1)), 0);
        ASSERT_EQ(addAndLoad(makePhoto("b.png", 60, 40, 2)), 0);
    }
    // The photo's slot after the kernel's own transform of its current data.
    QByteArray expectedAfter(imageInfo_t& photo, int mode, int w, int h, int x1, int y1)
    {
        QByteArray data = slotBytes(photo);
        // The copy grows to w * h * 6 bytes when the output is larger than the current slot.
        data.resize(std::max(data.size(), w * h * 6));
        // Scratch holds the output's samples plus a whole 60 x 40 source.
        std::vector<uint16_t> scratch(size_t(w) * h * 3 + 60 * 40 * 3);
        transformJob_t job;
        job.offsetY = y1;
        job.image = data.data();
        job.scratch = scratch.data();
        // 60 x 40 is the source size of every photo SetUp loads. x1 and offsetY give the crop
        // origin.
        transformImage16(mode, w, h, 60, 40, x1, 0.0, 1.0, job);
        // Only the output's w * h pixels of 6 bytes are kept.
        return data.left(w * h * 6);
    }
    QString session(const QString& name) const { return project->sessionPath + name; }
    void dumpMask(const QString& path, int w, int h, int seed)
    {
        pyramid_t m;
        initPyramid(&m, false);
        ASSERT_TRUE(allocPyramid(&m, w, h, 1, pyramidTypeU8, 1));
        auto* d = static_cast<uint8_t*>(m.levels[0].data);
        for (int i = 0; i < w * h; ++i)
            d[i] = uint8_t(i * 3 + seed);
        dumpRawData_b1(&m, path);
        freePyramid(&m);
    }
    QByteArray readMask(const QString& path, int w, int h)
    {
        pyramid_t m;
        initPyramid(&m, false);
        allocPyramid(&m, w, h, 1, pyramidTypeU8, 1);
        QByteArray out;
        // An empty array comes back when the import fails, so size checks catch a missing file.
        if (importRawData_b1(&m, path))
            out = QByteArray(static_cast<const char*>(m.levels[0].data), w * h);
        freePyramid(&m);
        return out;
    }
};

TEST_F(IntakeTransformTest, QuarterTurnTransformsEveryPhoto)
{
    // The expected bytes are taken before the transform changes the slot. Mode 0 with a 40 x 60
    // output is the quarter turn.
    const QByteArray want = expectedAfter(project->photos[0], 0, 40, 60, 0, 0);
    // Undo states in slots 1 and 3 are dropped by the transform.
    pyramid_t small;
    initPyramid(&small, false);
    // The 4 x 4 pyramid only has to exist in slots 1 and 3.
    ASSERT_TRUE(allocPyramid(&small, 4, 4, 1, pyramidTypeU16, 3));
    ASSERT_TRUE(project->writeToTempFile(&project->photos[0], 1, &small));
    ASSERT_TRUE(project->writeToTempFile(&project->photos[1], 3, &small));
    freePyramid(&small);

    // A non-crop mode gets an all-zero crop rectangle.
    ASSERT_TRUE(project->transformProjectImages(0, 0, 0, 0, 0, transformParams_t()));
    EXPECT_EQ(project->width, 40);
    EXPECT_EQ(project->height, 60);
    for (imageInfo_t& p : project->photos) {
        EXPECT_EQ(slotBytes(p).size(), 40 * 60 * 6);
        for (int sel = 1; sel <= 3; ++sel)
            EXPECT_EQ(p.tempFiles[sel], nullptr);
    }
    EXPECT_EQ(slotBytes(project->photos[0]), want);
    EXPECT_TRUE(project->imageTransformed);
    // A turn sets imageTransformed but not imageCropped.
    EXPECT_FALSE(project->imageCropped);
    EXPECT_TRUE(log.contains("Transforming image... mode: 0, crop: 0,0; 0,0, centerX=0.500000, centerY=0.500000\n"));
    EXPECT_TRUE(log.contains("Transform complete!\n"));
}

TEST_F(IntakeTransformTest, CropClearsGhostHistory)
{
    // Mode 5 crops the second photo from (10, 5) to (30, 25), giving 20 x 20.
    const QByteArray want = expectedAfter(project->photos[1], 5, 20, 20, 10, 5);
    auto* ghost = static_cast<uint8_t*>(project->ghostMask.levels[0].data);
    // A nonzero marker in the live ghost mask, which the crop must clear.
    ghost[0] = 7;
    dumpMask(session("ghostMaskUndo_1"), project->previewWidth, project->previewHeight, 1);
    ASSERT_TRUE(project->transformProjectImages(5, 10, 5, 30, 25, transformParams_t()));
    EXPECT_EQ(project->width, 20);
    EXPECT_EQ(project->height, 20);
    EXPECT_EQ(slotBytes(project->photos[1]), want);
    EXPECT_EQ(ghost[0], 0);
    // The crop deletes the ghost undo file.
    EXPECT_FALSE(QFile::exists(session("ghostMaskUndo_1")));
    EXPECT_TRUE(project->imageCropped);
}

TEST_F(IntakeTransformTest, MirrorKeepsAndMirrorsGhostHistory)
{
    const int pw = project->previewWidth, ph = project->previewHeight;
    dumpMask(session("ghostMaskUndo_1"), pw, ph, 1);
    dumpMask(session("ghostMaskUndo_2"), pw, ph, 2);
    const QByteArray before = readMask(session("ghostMaskUndo_2"), pw, ph);
    // Mode 3 mirrors left to right.
    ASSERT_TRUE(project->transformProjectImages(3, 0, 0, 0, 0, transformParams_t()));
    const QByteArray after = readMask(session("ghostMaskUndo_2"), pw, ph);
    ASSERT_EQ(after.size(), pw * ph);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
            ASSERT_EQ(after[y * pw + x], before[y * pw + (pw - 1 - x)]);
    // File 1 survives the mirror; only its existence is checked.
    EXPECT_TRUE(QFile::exists(session("ghostMaskUndo_1")));
}

TEST_F(IntakeTransformTest, LayerUndoFilesFollowTheUndoCount)
{
    const int layer = 2;
    // Layer 2 is in use with a 60 x 40 mask whose byte i is i modulo 256. Its undo count is 3,
    // while files 1, 2, 4 and 5 exist and 3 does not.
    project->layerInUse[layer] = true;
    ASSERT_TRUE(allocPyramid(&project->layerMasks[layer], 60, 40, 1, pyramidTypeU8, 1));
    auto* mask = static_cast<uint8_t*>(project->layerMasks[layer].levels[0].data);
    for (int i = 0; i < 60 * 40; ++i)
        mask[i] = uint8_t(i);
    project->layerUndoCount[layer] = 3;
    for (int n : { 1, 2, 4, 5 })
        dumpMask(session(QString::asprintf("layerUndo_%d_%d", layer, n)), 60, 40, n);
    const QByteArray before4 = readMask(session(QString::asprintf("layerUndo_%d_4", layer)), 60, 40);
    ASSERT_TRUE(project->transformProjectImages(3, 0, 0, 0, 0, transformParams_t()));
    const QByteArray after4 = readMask(session(QString::asprintf("layerUndo_%d_4", layer)), 60, 40);
    ASSERT_EQ(after4.size(), 60 * 40);
    // File 4 lies beyond the undo count and is mirrored too. Its first byte is the old byte 59,
    // the end of row 0.
    EXPECT_EQ(after4[0], before4[59]);
    const QByteArray file3 = readMask(session(QString::asprintf("layerUndo_%d_3", layer)), 60, 40);
    ASSERT_EQ(file3.size(), 60 * 40);
    // File 3 is written by the transform and equals the now mirrored live mask, whose first byte
    // is the original 59.
    EXPECT_EQ(uint8_t(file3[0]), uint8_t(59));
    EXPECT_EQ(file3, QByteArray(reinterpret_cast<const char*>(mask), 60 * 40));
    EXPECT_FALSE(QFile::exists(session(QString::asprintf("layerUndo_%d_6", layer))));
}

TEST_F(IntakeTransformTest, FailedSlotReadStopsAndKeepsTheFile)
{
    // The pointer is kept so the check after the failure compares the very same object.
    QTemporaryFile* file = project->photos[1].tempFiles[0];
    const QByteArray before = slotBytes(project->photos[1]);
    tempStoreFault_t fault;
    fault.op = tempStoreFault_t::read;
    fault.photoId = project->photos[1].id;
    setTempStoreFaultForTests(&fault);
    // A read fault on the second photo makes the whole call return false.
    EXPECT_FALSE(project->transformProjectImages(1, 0, 0, 0, 0, transformParams_t()));
    setTempStoreFaultForTests(nullptr);
    EXPECT_EQ(project->photos[1].tempFiles[0], file);
    EXPECT_EQ(slotBytes(project->photos[1]), before);
}

TEST_F(IntakeTransformTest, HdrOnlyProjectTouchesNoPhotoSlot)
{
    project->cleanupProject();
    commandLineParams.autoProcess = true;
    readers.exrInfo = [](imageLoader*, const QString&, int* w, int* h, double*, bool* present) {
        *w = 60;
        *h = 40;
        *present = false;
        return true;
    };
    // The stub loader fills each of the w * h * 3 floats with (i % 60) / 60.
    readers.loadExr = [](imageLoader*, const QString&, int w, int h, float* out, float* mn, float* mx) {
        for (int i = 0; i < w * h * 3; ++i)
            out[i] = float(i % 60) / 60.0f;
        *mn = 0.0f;
        *mx = 1.0f;
        return true;
    };
    // The EXR becomes the project's HDR image, and the photo's first slot stays empty.
    ASSERT_EQ(addAndLoad(makeStub("a.exr", QByteArray("\x76\x2f\x31\x01", 4))), 0);
    const float* hdr = static_cast<const float*>(project->hdrImage.levels[0].data);
    const std::vector<float> before(hdr, hdr + 60 * 40 * 3);
    ASSERT_TRUE(project->transformProjectImages(3, 0, 0, 0, 0, transformParams_t()));
    EXPECT_EQ(project->photos[0].tempFiles[0], nullptr);
    // After the mirror, pixel 0 holds what pixel 59 held, and pixel 59's green holds pixel 0's
    // green.
    EXPECT_EQ(hdr[0], before[59 * 3]);
    EXPECT_EQ(hdr[59 * 3 + 1], before[1]);
}
