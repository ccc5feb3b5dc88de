// The ghost mask keeps the size of the photos' preview through the steps that
// change the photos' geometry: a smaller preview, a quarter turn, a crop, and
// the fitting the pre-stages and the dialog ask for afterwards.
#include "core/intake_fixture.h"

#include <QFile>

#include <cstring>

#include "core/rawbuffer.h"
#include "hdr/ghostmask.h"
#include "hdr/ghostmaskfile.h"

class GhostMaskGeometryTest : public IntakeFixture {
protected:
    void SetUp() override
    {
        IntakeFixture::SetUp();
        makeProject();
        ASSERT_EQ(addAndLoad(makePhoto("a.png", 60, 40, 1)), 0);
        ASSERT_EQ(addAndLoad(makePhoto("b.png", 60, 40, 2)), 0);
        ASSERT_EQ(project->previewWidth, 60);
    }
    uint8_t* mask() const { return static_cast<uint8_t*>(project->ghostMask.levels[0].data); }
    QSize maskSize() const
    {
        return QSize(project->ghostMask.levels[0].width, project->ghostMask.levels[0].height);
    }
    QSize previewSize() const { return QSize(project->previewWidth, project->previewHeight); }
    QString undoFile(int n) const { return project->sessionPath + QString::asprintf("ghostMaskUndo_%d", n); }
    void paintAndRecordStep()
    {
        std::memset(mask(), 0, size_t(maskSize().width()) * size_t(maskSize().height()));
        mask()[0] = 9;
        dumpRawData_b1(&project->ghostMask, undoFile(1));
        project->ghostMaskUndoCount = 1;
    }
};

TEST_F(GhostMaskGeometryTest, SmallerPreviewQuarterTurnAndCropResizeTheMask)
{
    // A smaller preview keeps the buffers; the mask is read at the new size.
    ASSERT_TRUE(project->setPreviewSize(59, 39));
    EXPECT_EQ(maskSize(), QSize(59, 39));
    ASSERT_TRUE(project->setPreviewSize(60, 40));
    EXPECT_EQ(maskSize(), QSize(60, 40));

    // A quarter turn: the painted cell turns with the mask, which takes the
    // turned size; its file writes and reads at that size.
    const uint8_t code = uint8_t(project->photos[1].ghostMaskCode());
    std::memset(mask(), 0, 60 * 40);
    mask()[0] = code; // top left
    ASSERT_TRUE(project->transformProjectImages(0, 0, 0, 0, 0, transformParams_t()));
    ASSERT_EQ(previewSize(), QSize(40, 60));
    EXPECT_EQ(maskSize(), previewSize());
    int painted = -1;
    for (int i = 0; i < 40 * 60; ++i)
        if (mask()[i] == code)
            painted = i;
    EXPECT_NE(painted, -1);
    EXPECT_TRUE(fitGhostMaskToPreview(project.get()));
    EXPECT_EQ(mask()[painted], code) << "a mask of the preview's size keeps its bytes";
    const QString file = files.path() + "/turned.bvmx";
    EXPECT_EQ(writeGhostMaskFile(project.get(), file), ghostMaskFileResult::ok);
    mask()[painted] = 0;
    EXPECT_EQ(readGhostMaskFile(project.get(), file), ghostMaskFileResult::ok);
    EXPECT_EQ(mask()[painted], code);

    // A crop empties the mask at the cropped size.
    ASSERT_TRUE(project->transformProjectImages(5, 5, 10, 35, 50, transformParams_t()));
    EXPECT_EQ(previewSize(), QSize(30, 40));
    EXPECT_EQ(maskSize(), previewSize());
    EXPECT_TRUE(ghostMaskEmpty(mask(), 30 * 40));
}

TEST_F(GhostMaskGeometryTest, FittingAfterAStep)
{
    struct step_t {
        const char* what;
        int oldWidth, oldHeight; // preview before the step (-1 unknown)
        QSize maskBefore;        // the mask level's size when the fitting runs
        QSize preview;           // the preview after the step
        bool kept;               // bytes and undo steps survive
    };
    const step_t steps[] = {
        { "nothing changed", 60, 40, { 60, 40 }, { 60, 40 }, true },
        { "unknown step, sizes agree", -1, -1, { 60, 40 }, { 60, 40 }, true },
        { "preview cropped", 60, 40, { 58, 39 }, { 58, 39 }, false },
        { "preview put back, mask left smaller", 60, 40, { 58, 39 }, { 60, 40 }, true },
        { "unknown step, mask of another size", -1, -1, { 58, 39 }, { 60, 40 }, false },
        { "preview larger than the mask's memory", 60, 40, { 60, 40 }, { 80, 40 }, false },
    };
    for (const step_t& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(project->setPreviewSize(60, 40));
        ASSERT_TRUE(fitGhostMaskToPreview(project.get()));
        paintAndRecordStep();
        project->ghostMask.levels[0].width = s.maskBefore.width();
        project->ghostMask.levels[0].height = s.maskBefore.height();
        project->previewWidth = s.preview.width();
        project->previewHeight = s.preview.height();

        ASSERT_TRUE(fitGhostMaskToPreview(project.get(), s.oldWidth, s.oldHeight));
        EXPECT_EQ(maskSize(), s.preview);
        EXPECT_GE(project->ghostMask.levels[0].pixelCount, uint64_t(s.preview.width() * s.preview.height()));
        EXPECT_EQ(mask()[0], s.kept ? 9 : 0);
        EXPECT_EQ(QFile::exists(undoFile(1)), s.kept);
        EXPECT_EQ(project->ghostMaskUndoCount, s.kept ? 1 : 0);
    }
}
