// The merge stage and the LDR stage: result state, busy flag, failures and
// the HDR file dispatch (spied writers, then the real ones).
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/tiffreader.h"
#include "common/merge_bracket.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// One writer call as the spies saw it; compression and option stay at -1 for the radiance and EXR
// writers, which take no such arguments.
struct spyCall_t {
    QString writer;
    QString path;
    int width = 0, height = 0;
    int bytesPerSample = 0, compression = -1, resolution = 0, option = -1;
    bool normalize = false;
};
// Globals shared by the spies and the tests; SetUp resets them because they outlive each test.
std::vector<spyCall_t> calls;
int spyResult = 1;
bool spyAborts = false;

// Records the call and returns spyResult as the writer's status; with spyAborts it raises the
// abort flag during the write, after the merge itself has finished.
int spyFinish(spyCall_t c)
{
    calls.push_back(c);
    if (spyAborts)
        hdrGenerationAbort.store(1);
    return spyResult;
}

int spyRadiance(imageSaver*, const QString& path, void*, int w, int h, const float*, double, double, bool normalize,
                const double*)
{
    spyCall_t c;
    c.writer = "radiance";
    c.path = path;
    c.width = w;
    c.height = h;
    c.normalize = normalize;
    return spyFinish(c);
}

int spyExr(imageSaver*, const QString& path, void*, int w, int h, const float*, double, double, bool normalize,
           const double*)
{
    spyCall_t c;
    c.writer = "exr";
    c.path = path;
    c.width = w;
    c.height = h;
    c.normalize = normalize;
    return spyFinish(c);
}

int spyTiff(imageSaver*, const QString& path, void*, const void*, int w, int h, double, double, int bytesPerSample,
            int compression, int resolution, bool normalize, int option)
{
    spyCall_t c;
    c.writer = "tiff";
    c.path = path;
    c.width = w;
    c.height = h;
    c.bytesPerSample = bytesPerSample;
    c.compression = compression;
    c.resolution = resolution;
    c.normalize = normalize;
    c.option = option;
    return spyFinish(c);
}

class MergeStageTest : public BracketFixture {
protected:
    void SetUp() override
    {
        BracketFixture::SetUp();
        calls.clear();
        spyResult = 1;
        spyAborts = false;
        hdrFileWriters_t spies;
        spies.radiance = spyRadiance;
        spies.openExr = spyExr;
        spies.tiff = spyTiff;
        // Routes the stage's HDR file writes to the three spies instead of the real writers.
        setHdrFileWritersForTests(&spies);
    }

    // A 64 by 48 project with three renders of one radiance map at -2, 0 and +2 EV, prepared for
    // selectivity mode 2.
    void buildSmallBracket()
    {
        makeSizedProject(64, 48, false);
        const std::vector<double> L = bracket::radianceMap(64, 48);
        for (double ev : { -2.0, 0.0, 2.0 })
            addPhoto(bracket::render(L, ev, false), ev);
        prepareSelectivity(2);
    }

    // Sets or clears all four result flags together; anyResultState is true while any one is set.
    void setResultState(bool v)
    {
        project->hdrPresent = project->ldrPresent = project->hdrUpToDate = project->tmBuffersReady = v;
    }
    bool anyResultState() const
    {
        return project->hdrPresent || project->ldrPresent || project->hdrUpToDate || project->tmBuffersReady;
    }

    // Runs one stage slot; the emitted statuses in order.
    std::vector<bool> runStage(generateHDRworker* w, void (generateHDRworker::*slot)())
    {
        // The slot is called directly, so finished is emitted before it returns and each status
        // lands in the vector; whatever the outcome, the preview busy flag must be back at 0.
        std::vector<bool> statuses;
        QObject::connect(w, &generateHDRworker::finished, [&statuses](bool s) { statuses.push_back(s); });
        (w->*slot)();
        EXPECT_EQ(previewRenderBusy.load(), 0);
        return statuses;
    }
};

TEST_F(MergeStageTest, HdrFileDispatch)
{
    buildSmallBracket();
    struct row_t {
        const char* path;
        bool tiffCompression;
        const char* writer;
        int compression;
    };
    // Extension matching ignores case: .HDR goes to radiance, .Exr to EXR, and .tif or no
    // extension to TIFF, whose compression is 2 with the option on and 0 with it off.
    const row_t rows[] = {
        { "/nowhere/X.HDR", false, "radiance", -1 },
        { "/nowhere/X.Exr", false, "exr", -1 },
        { "/nowhere/X.tif", true, "tiff", 2 },
        { "/nowhere/X.tif", false, "tiff", 0 },
        { "/nowhere/X", false, "tiff", 0 },
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.path);
        // The paths point into a directory that need not exist, since the spies never touch the
        // disk.
        options->savingResultHdrFormatTiffCompression = r.tiffCompression;
        options->savingResultHdrNormalize = true;
        calls.clear();
        bracket::mergeOptions_t o;
        o.selectivity = 2;
        o.saveHdr = true;
        o.hdrPath = r.path;
        auto w = makeWorker(o);
        EXPECT_EQ(runStage(w.get(), &generateHDRworker::generateHDR_function), std::vector<bool>{ true });
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].writer, r.writer);
        EXPECT_EQ(calls[0].path, r.path);
        EXPECT_EQ(calls[0].width, 64);
        EXPECT_EQ(calls[0].height, 48);
        EXPECT_TRUE(calls[0].normalize);
        // TIFF output is requested at 4 bytes per sample, resolution 300 and option 0.
        if (calls[0].writer == "tiff") {
            EXPECT_EQ(calls[0].bytesPerSample, 4);
            EXPECT_EQ(calls[0].compression, r.compression);
            EXPECT_EQ(calls[0].resolution, 300);
            EXPECT_EQ(calls[0].option, 0);
        }
        EXPECT_TRUE(w->hdrSaved);
    }

    // Only True HDR writes a file.
    calls.clear();
    bracket::mergeOptions_t stack;
    // Method 2 with saveHdr set still succeeds, but no writer is called.
    stack.method = 2;
    stack.saveHdr = true;
    stack.hdrPath = "/nowhere/X.hdr";
    auto w = makeWorker(stack);
    EXPECT_EQ(runStage(w.get(), &generateHDRworker::generateHDR_function), std::vector<bool>{ true });
    EXPECT_TRUE(calls.empty());

    // A failed write is reported, and the preview, the result state and
    // success follow all the same.
    spyResult = 0;
    setResultState(false);
    project->tmBuffersReady = true;
    // Zeroing the 16-bit preview first lets the loop below prove it was rendered again despite the
    // failed write.
    std::fill(project->hdrRecord.preview16, project->hdrRecord.preview16 + 64 * 48 * 3, 0);
    bracket::mergeOptions_t o;
    o.selectivity = 2;
    o.saveHdr = true;
    o.hdrPath = "/nowhere/X.hdr";
    w = makeWorker(o);
    EXPECT_EQ(runStage(w.get(), &generateHDRworker::generateHDR_function), std::vector<bool>{ true });
    EXPECT_EQ(calls.size(), 1u);
    // hdrSaved follows the writer's status, while the stage status stays true.
    EXPECT_FALSE(w->hdrSaved);
    EXPECT_TRUE(project->hdrPresent);
    EXPECT_FALSE(project->ldrPresent);
    EXPECT_TRUE(project->hdrUpToDate);
    EXPECT_TRUE(project->tmBuffersReady); // the fourth byte keeps its value
    bool previewMade = false;
    for (int i = 0; i < 64 * 48 * 3 && !previewMade; ++i)
        previewMade = project->hdrRecord.preview16[i] != 0;
    EXPECT_TRUE(previewMade);
}

TEST_F(MergeStageTest, FailuresClearTheResult)
{
    buildSmallBracket();
    bracket::mergeOptions_t o;
    o.selectivity = 2;

    // A missing merge input.
    project->closeTempFile(&project->photos[1], 0);
    setResultState(true);
    auto w = makeWorker(o);
    EXPECT_EQ(runStage(w.get(), &generateHDRworker::generateHDR_function), std::vector<bool>{ false });
    EXPECT_TRUE(logHas("tfInput=NULL\n"));
    EXPECT_FALSE(anyResultState());

    // An abort after a successful merge.
    buildSmallBracket();
    setResultState(true);
    // The writer runs once and raises the abort flag, turning a finished merge into a failure with
    // the result cleared.
    spyAborts = true;
    o.saveHdr = true;
    o.hdrPath = "/nowhere/X.hdr";
    w = makeWorker(o);
    EXPECT_EQ(runStage(w.get(), &generateHDRworker::generateHDR_function), std::vector<bool>{ false });
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_FALSE(anyResultState());

    // The LDR stage reports success even when aborted; the result is cleared.
    buildSmallBracket();
    // The abort flag is still raised by the spy from the previous case, so it is lowered before
    // the LDR run.
    hdrGenerationAbort.store(0);
    setResultState(false);
    w = makeWorker(bracket::mergeOptions_t());
    EXPECT_EQ(runStage(w.get(), &generateHDRworker::generateLDR_function), std::vector<bool>{ true });
    EXPECT_TRUE(project->ldrPresent);
    // A successful LDR run sets ldrPresent and leaves hdrPresent and hdrUpToDate clear.
    EXPECT_FALSE(project->hdrPresent || project->hdrUpToDate);
    project->tmBuffersReady = true;
    // With the abort raised the LDR stage still emits true, yet all four flags end cleared,
    // including tmBuffersReady set just above.
    hdrGenerationAbort.store(1);
    w = makeWorker(bracket::mergeOptions_t());
    EXPECT_EQ(runStage(w.get(), &generateHDRworker::generateLDR_function), std::vector<bool>{ true });
    EXPECT_FALSE(anyResultState());
}

TEST_F(MergeStageTest, GhostRemovalRemakesEveryMaskFile)
{
    buildSmallBracket();
    // Photo 2 leaves the merge, and selectivity is prepared again without it.
    project->photos[2].inUse = false;
    prepareSelectivity(2);
    // A stale map of a photo that no longer takes part.
    std::vector<uint8_t> stale(64 * 48, 9);
    writeSlot(&project->photos[2], 3, stale.data(), pyramidTypeU8, 1);
    // Every pixel of the ghost mask is assigned to photo 0.
    std::fill(static_cast<uint8_t*>(project->ghostMask.levels[0].data),
              static_cast<uint8_t*>(project->ghostMask.levels[0].data) + 64 * 48,
              uint8_t(project->photos[0].ghostMaskCode()));
    bracket::mergeOptions_t o;
    o.selectivity = 2;
    o.ghostRemoval = true;
    auto w = makeWorker(o);
    EXPECT_EQ(runStage(w.get(), &generateHDRworker::generateHDR_function), std::vector<bool>{ true });
    // Ghost removal drops the mask file of the photo no longer in use and writes photo 0's mask
    // afresh, one byte per pixel.
    EXPECT_EQ(project->photos[2].tempFiles[3], nullptr);
    ASSERT_NE(project->photos[0].tempFiles[3], nullptr);
    EXPECT_EQ(project->photos[0].tempFiles[3]->size(), 64 * 48);
}

TEST_F(MergeStageTest, RealWritersWriteTheMergedImage)
{
    // nullptr restores the real writers; normalising is off so the TIFF holds the merged values as
    // they are.
    setHdrFileWritersForTests(nullptr);
    options->savingResultHdrNormalize = false;
    options->savingResultHdrFormatTiffCompression = false;
    buildSmallBracket();
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());

    bracket::mergeOptions_t o;
    o.selectivity = 2;
    // The merged image computed without saving is the reference for what the TIFF must contain.
    const std::vector<float> merged = merge(o);
    ASSERT_FALSE(merged.empty());

    o.saveHdr = true;
    o.hdrPath = out.path() + "/result.hdr";
    auto w = makeWorker(o);
    EXPECT_EQ(runStage(w.get(), &generateHDRworker::generateHDR_function), std::vector<bool>{ true });
    EXPECT_TRUE(w->hdrSaved);
    QFile hdr(o.hdrPath);
    ASSERT_TRUE(hdr.open(QIODevice::ReadOnly));
    EXPECT_TRUE(hdr.readLine().startsWith("#?RADIANCE"));

    o.hdrPath = out.path() + "/result.tif";
    w = makeWorker(o);
    EXPECT_EQ(runStage(w.get(), &generateHDRworker::generateHDR_function), std::vector<bool>{ true });
    EXPECT_TRUE(w->hdrSaved);
    imageLoader loader;
    int fw = 0, fh = 0, bits = 0;
    // The TIFF must read back at full size with 32-bit samples, each within a relative 1e-6 of the
    // merge.
    ASSERT_EQ(getTIFFinfo(&loader, o.hdrPath, &fw, &fh, &bits), 1);
    EXPECT_EQ(fw, 64);
    EXPECT_EQ(fh, 48);
    EXPECT_EQ(bits, 32);
    std::vector<float> back(merged.size());
    float smallest = 0, largest = 0;
    exifInfo_t info{};
    ASSERT_EQ(loadTIFF(&loader, o.hdrPath, nullptr, back.data(), &smallest, &largest, &info, 0, 0, false), 1);
    freeExifStrips(&info);
    for (size_t i = 0; i < merged.size(); ++i)
        ASSERT_NEAR(back[i], merged[i], 1e-6 * std::fabs(merged[i])) << i;

    // A failed write leaves the earlier file as it was.
    const QByteArray before = [&] {
        QFile f(o.hdrPath);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Owner read and execute only, so creating files in the directory fails; write permission is
    // restored right after so the temporary directory can be removed.
    QFile::setPermissions(out.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    w = makeWorker(o);
    // A failed save still leaves the stage status true.
    EXPECT_EQ(runStage(w.get(), &generateHDRworker::generateHDR_function), std::vector<bool>{ true });
    QFile::setPermissions(out.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The old file is compared only when the save actually reported failure.
    if (!w->hdrSaved) {
        QFile f(o.hdrPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
    }
}

} // namespace
