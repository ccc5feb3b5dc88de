/*
 * Tests processingProject, which owns a scratch session folder, the photo records, and the preview
 * and working pyramids. Construction logs its startup steps, sweeps older session folders under
 * the scratch path and creates a private folder for itself; destroying the project removes that
 * folder. The buffer tests go through allocPreviewBuffers, allocProjectBuffers and
 * resizeWorkingBuffers, then cleanupProject, which returns the project to its empty state but
 * keeps the session folder. Most tests build the project with makeProject and read the captured
 * log lines; the last test starts the real program under an X display.
 */
#include "core/project_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "common/test_util.h"
#include "core/tempstore.h"

namespace {

// Searching starts at index from, so successive calls can check that a list of lines appears in
// order, with other lines allowed between them. Returns -1 when the line does not appear from that
// point on.
int indexOfLine(const QStringList& log, const QString& line, int from = 0)
{
    for (int i = from; i < log.size(); ++i)
        if (log[i] == line)
            return i;
    return -1;
}

// Creates scratch/name, by default with a file named XXfile inside, so a test can later tell a
// folder that was deleted or emptied from one that was left alone. Returns false if either step
// fails.
bool makeSessionDir(const QString& scratch, const QString& name, bool withFile = true)
{
    if (!QDir().mkpath(scratch + "/" + name))
        return false;
    return !withFile || testutil::writeFile(scratch + "/" + name + "/XXfile", "data");
}

// A photo record holding every kind of buffer and a temporary file, as the
// loading worker leaves it.
imageInfo_t loadedPhoto(processingProject* project, int id)
{
    // The record owns heap buffers from malloc, calloc and new. The cleanup and removal tests rely
    // on the project releasing all of them, along with the files made below.
    imageInfo_t r;
    r.id = id;
    r.path = QString("/photos/p%1.jpg").arg(id);
    r.preview16 = static_cast<uint16_t*>(std::malloc(64));
    r.preview8 = static_cast<uint8_t*>(std::malloc(16));
    r.mergeBuffer = static_cast<double*>(std::malloc(sizeof(double) * 65536));
    r.thumbnail = new QImage(4, 4, QImage::Format_RGB32);
    for (uint8_t*& h : r.histograms)
        h = static_cast<uint8_t*>(std::calloc(1, 32768));
    r.exif.stripOffsets = static_cast<uint64_t*>(std::calloc(2, sizeof(uint64_t)));
    r.exif.stripByteCounts = static_cast<uint64_t*>(std::calloc(2, sizeof(uint64_t)));
    r.exif.stripCount = 2;
    // The profile file is placed in the session folder, so removing the photo or cleaning up the
    // project has to delete it.
    r.profilePath = project->sessionPath + QString("~profile%1.icc").arg(id);
    testutil::writeFile(r.profilePath, "icc");
    // A one-level, three-channel U16 pyramid of 4 x 3 is written to temporary slot 0. The record
    // keeps the temp file, so the pyramid itself can be freed right after.
    pyramid_t buf;
    allocPyramid(&buf, 4, 3, 1, pyramidTypeU16, 3, 0);
    EXPECT_TRUE(project->writeToTempFile(&r, 0, &buf));
    freePyramid(&buf);
    return r;
}

size_t heapInUse()
{
    // In glibc, uordblks counts bytes handed out from the heap arenas and hblkhd counts bytes in
    // separately mapped blocks. The sum therefore covers large buffers as well as small ones.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace

TEST_F(ProjectFixture, ConstructionLogsInOrderAndMakesPrivateSessionFolder)
{
    // Construction alone must succeed and must create exactly one exiftool helper.
    processingProject* p = makeProject();
    EXPECT_FALSE(p->startupFailed);
    EXPECT_EQ(exiftoolMade, 1);

    const QStringList expected = { "Preparing environment...\n", "processingProject: #1\n", "processingProject: #2\n",
                                   "processingProject: #3\n",    "processingProject: #3\n", "processingProject: #4\n",
                                   "processingProject: #5\n",    "processingProject: #6\n", "processingProject: #7\n",
                                   "processingProject: #8\n",    "Environment ready.\n\n" };
    // at moves past each match, so the expected lines must appear in this order, and the repeated
    // #3 line must be found twice.
    int at = 0;
    for (const QString& line : expected) {
        at = indexOfLine(log, line, at);
        ASSERT_GE(at, 0) << line.toStdString();
        ++at;
    }

    // The session name follows the test clock and its suffix. The path is the scratch folder plus
    // that name, with a trailing slash.
    EXPECT_EQ(p->sessionName, "~brivalotmp20240710120000_123");
    EXPECT_EQ(p->sessionPath, scratch.path() + "/~brivalotmp20240710120000_123/");
    struct stat st;
    // lstat does not follow links, so a symlink carrying the session's name would fail the
    // directory check. The permissions must be owner-only, 0700.
    ASSERT_EQ(::lstat(QFile::encodeName(sessionDir()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(p->sessionDirExists());

    // The empty state.
    EXPECT_EQ(p->hdrRecord.id, 65535);
    EXPECT_TRUE(p->hdrRecord.isHdr);
    EXPECT_TRUE(p->hdrRecord.hdrGenerated);
    EXPECT_TRUE(p->layerInUse[0]);
    EXPECT_FALSE(p->layerInUse[1]);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(p->layerSettings[i].layer, i);
        EXPECT_EQ(p->layerSettings[i].presetId, -100);
        EXPECT_NE(p->layerSettings[i].toneTable, nullptr);
    }
    EXPECT_NE(p->spareSettings.curveTableL, nullptr);

    // The path is saved before reset. Destroying the project must delete that folder and log the
    // second destroy step.
    const QString dir = sessionDir();
    project.reset();
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(log.contains("Project destroy #2\n"));
}

TEST_F(ProjectFixture, SweepDeletesOnlyRealSessionFoldersOldEnough)
{
    const QString s = scratch.path();
    // Each of these folders holds an XXfile. old is exactly 168 hours older than the clock and
    // must go; young is one minute newer and must stay. A stamp that does not parse, a future
    // stamp and a two-digit suffix must all be left, so only a well-formed name at least that old
    // is swept.
    const QString old = sessionNameAt(clock.addSecs(-168 * 3600), 5);
    const QString young = sessionNameAt(clock.addSecs(-168 * 3600 + 60), 6);
    const QString invalid = "~brivalotmp20241399999999_000";
    const QString future = sessionNameAt(clock.addDays(30), 0);
    const QString oddName = "~brivalotmp" + clock.addDays(-30).toString("yyyyMMddhhmmss") + "_12";
    for (const QString& n : { old, young, invalid, future, oddName })
        ASSERT_TRUE(makeSessionDir(s, n));

    // A link with a stale session's name that leads outside the scratch folder.
    QTemporaryDir outside;
    ASSERT_TRUE(testutil::writeFile(outside.path() + "/keep.txt", "keep"));
    const QString linkName = sessionNameAt(clock.addDays(-30), 1);
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(s + "/" + linkName).constData()),
              0);

    // The sweep runs during construction.
    makeProject();

    EXPECT_FALSE(QFileInfo::exists(s + "/" + old));
    // The log gives the full path with delDir=1 for the deleted folder and marks the young one as
    // found but not cleaned.
    EXPECT_TRUE(logHas(QString("Cleaning up session: %1/%2 (delDir=1)\n").arg(s, old)));
    EXPECT_TRUE(QFileInfo::exists(s + "/" + young + "/XXfile"));
    EXPECT_TRUE(logHas(QString("Found session: %1/%2 (no cleaning)\n").arg(s, young)));
    for (const QString& n : { invalid, future, oddName })
        EXPECT_TRUE(QFileInfo::exists(s + "/" + n + "/XXfile")) << n.toStdString();
    // The link itself survives, and so does the file it points at: the sweep neither follows it
    // nor removes it.
    EXPECT_TRUE(QFileInfo(s + "/" + linkName).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep.txt"));
}

TEST_F(ProjectFixture, CleanupSessionsAgeZeroAlwaysCleans)
{
    const QString s = scratch.path();
    const QString invalid = "~brivalotmp20241399999999_000";
    ASSERT_TRUE(makeSessionDir(s, invalid));
    // With age 0, even a name whose stamp does not parse is cleaned. With delDir false, the folder
    // is emptied but the folder itself is kept.
    processingProject::cleanupSessions(invalid, 0, false, clock);
    EXPECT_TRUE(QFileInfo(s + "/" + invalid).isDir());
    EXPECT_FALSE(QFileInfo::exists(s + "/" + invalid + "/XXfile"));
    // With delDir true, the folder is removed as well.
    processingProject::cleanupSessions(invalid, 0, true, clock);
    EXPECT_FALSE(QFileInfo::exists(s + "/" + invalid));
    // An empty name does nothing at all, not even a log line.
    const int before = log.size();
    processingProject::cleanupSessions(QString(), 0, true, clock);
    EXPECT_EQ(log.size(), before);
}

TEST_F(ProjectFixture, TakenSessionNameGetsNewStampAndOthersFoldersSurvive)
{
    const QString s = scratch.path();
    // Suffix 123 is already taken, so the project takes the next suffix, 124, and leaves the other
    // folder and its file alone.
    ASSERT_TRUE(makeSessionDir(s, sessionNameAt(clock, 123)));
    processingProject* p = makeProject();
    EXPECT_FALSE(p->startupFailed);
    EXPECT_EQ(p->sessionName, sessionNameAt(clock, 124));
    project.reset();
    EXPECT_TRUE(QFileInfo::exists(s + "/" + sessionNameAt(clock, 123) + "/XXfile"));

    // Every name tried is taken: the start fails and touches none of them.
    for (int ms = 123; ms < 160; ++ms)
        ASSERT_TRUE(makeSessionDir(s, sessionNameAt(clock, ms)));
    // The log is cleared so that the failure line found below can only come from this start.
    log.clear();
    p = makeProject();
    // With suffixes 123 through 159 all taken, no name the constructor tries is free, so
    // startupFailed is set instead of an existing folder being reused.
    EXPECT_TRUE(p->startupFailed);
    bool logged = false;
    for (const QString& line : log)
        logged |= line.startsWith("processingProject: Failed to create session dir: '" + s + "/~brivalotmp");
    EXPECT_TRUE(logged);
    project.reset();
    // Each pre-existing folder still holds its file after the failed start and after the project
    // is destroyed.
    for (int ms = 123; ms < 160; ++ms)
        EXPECT_TRUE(QFileInfo::exists(s + "/" + sessionNameAt(clock, ms) + "/XXfile")) << ms;
}

TEST_F(ProjectFixture, MissingScratchFolderFailsStart)
{
    // A scratch path that does not exist is not created. The start fails and logs the full session
    // path it tried.
    options->scratchpad.pathCurrent = scratch.path() + "/missing";
    processingProject* p = makeProject();
    EXPECT_TRUE(p->startupFailed);
    EXPECT_TRUE(logHas("processingProject: Failed to create session dir: '" + scratch.path()
                       + "/missing/~brivalotmp20240710120000_123/'\n"));
    project.reset();

    // An empty scratch folder never means the file-system root.
    options->scratchpad.pathCurrent.clear();
    p = makeProject();
    EXPECT_TRUE(p->startupFailed);
    // With an empty scratch path the tried path becomes /name/, and the check below confirms that
    // nothing was created at the root.
    EXPECT_TRUE(logHas("processingProject: Failed to create session dir: '/~brivalotmp20240710120000_123/'\n"));
    EXPECT_FALSE(QFileInfo::exists("/~brivalotmp20240710120000_123"));
}

TEST_F(ProjectFixture, PreviewGeometry)
{
    processingProject* p = makeProject();
    // Each row gives an input size and the expected divisor, preview size and halving count.
    // Widths 1399/1400 and 2799/2800 change the divisor, which equals width / 1400 + 1 in every
    // row. Preview sides round up, so 2800 / 3 gives 934. Sides of 129 and 130 change the halving
    // count from 1 to 2.
    const struct {
        int w, h, divisor, pw, ph, halvings;
    } rows[] = {
        { 6000, 4000, 5, 1200, 800, 4 }, { 1399, 100, 1, 1399, 100, 1 }, { 1400, 100, 2, 700, 50, 1 },
        { 2799, 300, 2, 1400, 150, 2 },  { 2800, 300, 3, 934, 100, 1 },  { 100, 64, 1, 100, 64, 1 },
        { 130, 130, 1, 130, 130, 2 },    { 129, 129, 1, 129, 129, 1 },
    };
    for (const auto& r : rows) {
        // The same project is reused, so each call replaces the previous row's buffers. The ghost
        // mask's level 0 must match the preview size as an 8-bit pyramid.
        ASSERT_TRUE(p->allocPreviewBuffers(r.w, r.h));
        EXPECT_EQ(p->previewDivisor, r.divisor) << r.w;
        EXPECT_EQ(p->previewWidth, r.pw) << r.w;
        EXPECT_EQ(p->previewHeight, r.ph) << r.w;
        EXPECT_EQ(p->previewHalvings, r.halvings) << r.w;
        EXPECT_NE(p->hdrRecord.preview16, nullptr);
        EXPECT_EQ(p->ghostMask.levels[0].width, r.pw);
        EXPECT_EQ(p->ghostMask.levels[0].height, r.ph);
        EXPECT_EQ(p->ghostMask.sampleType, pyramidTypeU8);
    }
    // 0 means the project size.
    p->width = 3000;
    p->height = 2000;
    ASSERT_TRUE(p->allocPreviewBuffers(0, 0));
    EXPECT_EQ(p->previewWidth, 1000);
    EXPECT_EQ(p->previewHeight, 667);
}

TEST_F(ProjectFixture, SetPreviewSizeReallocatesPhotoPreviewsOnlyWhenGrowing)
{
    processingProject* p = makeProject();
    ASSERT_TRUE(p->allocPreviewBuffers(1000, 800));
    // A bare record has no preview buffers. Only growing past the allocated preview size makes the
    // project give the photos new ones.
    imageInfo_t r;
    r.id = 0;
    p->photos.append(r);
    EXPECT_TRUE(p->setPreviewSize(900, 700));
    EXPECT_EQ(p->previewWidth, 900);
    EXPECT_EQ(p->photos[0].preview16, nullptr); // shrinking keeps every buffer
    // 1300 x 900 is larger than the 1000 x 800 allocation, so the preview buffers are allocated
    // again at the new size, including each photo's buffers and the ghost mask.
    EXPECT_TRUE(p->setPreviewSize(1300, 900));
    EXPECT_EQ(p->previewWidth, 1300);
    EXPECT_NE(p->photos[0].preview16, nullptr);
    EXPECT_NE(p->photos[0].preview8, nullptr);
    EXPECT_EQ(p->ghostMask.levels[0].width, 1300);
}

TEST_F(ProjectFixture, ProjectBuffersLevelsTablesAndDisplay)
{
    processingProject* p = makeProject();
    p->width = 6000;
    p->height = 4000;
    // At pixel ratio 1, a 6000 x 4000 project gets five levels plus one excess level, which the
    // log line reports.
    ASSERT_TRUE(p->allocProjectBuffers());
    EXPECT_TRUE(logHas("levelCnt=5, excessLevels=1\n"));
    EXPECT_EQ(p->hdrImage.levelCnt, 5);
    EXPECT_EQ(p->hdrImage.excessLevels, 1);
    EXPECT_EQ(p->hdrImage.sampleType, pyramidTypeF32);
    EXPECT_EQ(p->hdrImage.channels, 3);
    EXPECT_EQ(p->contrastDetail.sampleType, pyramidTypeS16);
    EXPECT_EQ(p->lumMask.channels, 1);
    EXPECT_NE(p->contrastWork[2].levels[5].data, nullptr); // the excess level
    // Level 4 has been halved four times: 6000 / 16 = 375 and 4000 / 16 = 250. With three channels
    // that makes 281250 samples.
    EXPECT_EQ(p->hdrImage.levels[4].width, 375);
    EXPECT_EQ(p->hdrImage.levels[4].height, 250);
    EXPECT_EQ(p->hdrImage.levels[4].width * p->hdrImage.levels[4].height * 3, 281250);
    EXPECT_NE(p->displayBuffers[0], nullptr);
    EXPECT_NE(p->displayBuffers[1], nullptr);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(p->layerSettings[i].vignetteTableSize, 36065);
        EXPECT_NE(p->layerSettings[i].vignetteTable, nullptr);
    }
    EXPECT_EQ(p->spareSettings.vignetteTableSize, 36065);

    // hatWeights rises linearly to 1.0 at 32768 and falls back as (65536 - i) / 32768. The last
    // entry is the exception: it holds 0.01 rather than 1 / 32768.
    EXPECT_EQ(p->hatWeights[0], 0.0);
    EXPECT_EQ(p->hatWeights[16384], 0.5);
    EXPECT_EQ(p->hatWeights[32768], 1.0);
    EXPECT_EQ(p->hatWeights[65535], 0.01);
    EXPECT_EQ(p->hatWeights[65000], (65536 - 65000) / 32768.0);
    // defaultResponse is a polynomial. Entry 0 is its constant term, and entry 65535 is the sum of
    // all the coefficients, which is its value at 1.
    EXPECT_EQ(p->defaultResponse[0], 0.011572206254299083);
    EXPECT_NEAR(p->defaultResponse[65535],
                0.011572206254299083 + 0.2524769884516882 + 0.8850015088202797 + 0.07465203573338197
                    - 0.19796856978236432 + 1.084440338878309,
                1e-9);
    // highlightWeights is 1.0 once x is above 0.99: 64880 / 65535 is about 0.990005, while 64879 /
    // 65535 is about 0.98999. At index 0 the weight is exp(-333.33 * 0.99 * 0.99).
    EXPECT_EQ(p->highlightWeights[65535], 1.0);
    EXPECT_EQ(p->highlightWeights[64880], 1.0); // x just above 0.99
    EXPECT_LT(p->highlightWeights[64879], 1.0);
    EXPECT_DOUBLE_EQ(p->highlightWeights[0], std::exp(-333.3333333333333 * 0.99 * 0.99));
    // shadowWeights mirrors this: it is 1.0 while x is below 0.01, which holds up to 655 / 65535,
    // about 0.009995.
    EXPECT_EQ(p->shadowWeights[0], 1.0);
    EXPECT_EQ(p->shadowWeights[655], 1.0); // x just below 0.01
    EXPECT_LT(p->shadowWeights[656], 1.0);
    EXPECT_NE(p->mergeCurves[2], nullptr);

    // Resizing within the allocation, also with a layer in use.
    p->layerInUse[3] = true;
    ASSERT_TRUE(allocPyramid(&p->layerMasks[3], 6000, 4000, 5, pyramidTypeU8, 1, 1));
    // 5000 x 3000 fits in the 6000 x 4000 allocation, and level 4 becomes 5000 / 16 = 312.5,
    // truncated to 312. 6001 x 4000 exceeds the allocated pixel count, so that resize is refused.
    EXPECT_TRUE(p->resizeWorkingBuffers(5000, 3000));
    EXPECT_EQ(p->hdrImage.levels[0].width, 5000);
    EXPECT_EQ(p->layerMasks[3].levels[0].height, 3000);
    EXPECT_NE(p->displayBuffers[0], nullptr);
    EXPECT_EQ(p->hdrImage.levels[4].width, 312);
    EXPECT_FALSE(p->resizeWorkingBuffers(6001, 4000));

    // cleanupProject frees the working buffers and tables and resets the vignette table sizes to
    // 0.
    p->cleanupProject();
    EXPECT_EQ(p->hdrImage.levels[0].data, nullptr);
    EXPECT_EQ(p->displayBuffers[0], nullptr);
    EXPECT_EQ(p->layerSettings[0].vignetteTable, nullptr);
    EXPECT_EQ(p->layerSettings[0].vignetteTableSize, 0);
    EXPECT_EQ(p->hatWeights, nullptr);
}

TEST(ProjectLevels, LevelCountFollowsPixelRatioAndSize)
{
    // The rows pin how the ratio and the size set the level count. At ratio 1, 1203 x 20 gives 2
    // levels and 20 x 1204 gives 3, while ratio 2 drops 6000 x 4000 from 5 to 4. The excess count
    // depends only on the ratio: 1 for 1.0 and 1.5, 2 for 2.0, 3 for 3.0.
    const struct {
        double ratio;
        int w, h, levels, excess;
    } rows[] = { { 1.0, 6000, 4000, 5, 1 }, { 2.0, 6000, 4000, 4, 2 }, { 3.0, 1800, 1000, 1, 3 },
                 { 1.0, 100, 100, 1, 1 },   { 1.0, 601, 20, 1, 1 },     { 1.0, 1203, 20, 2, 1 },
                 { 1.0, 20, 1204, 3, 1 },   { 1.5, 6000, 4000, 4, 1 } };
    for (const auto& r : rows) {
        EXPECT_EQ(processingProject::workingLevelCount(r.w, r.h, r.ratio), r.levels) << r.w << " " << r.ratio;
        EXPECT_EQ(processingProject::workingExcessLevels(r.ratio), r.excess) << r.ratio;
    }
}

TEST_F(ProjectFixture, PixelRatioReachesTheWorkingPyramids)
{
    processingProject* p = makeProject();
    // The pixel ratio is read from the options when the buffers are allocated, so setting it after
    // construction still counts. 1300 x 700 at ratio 2 gives 2 levels and 2 excess levels.
    options->pixelRatio = 2.0;
    p->width = 1300;
    p->height = 700;
    ASSERT_TRUE(p->allocProjectBuffers());
    EXPECT_EQ(p->hdrImage.levelCnt, 2);
    EXPECT_EQ(p->image16.excessLevels, 2);
    EXPECT_TRUE(logHas("levelCnt=2, excessLevels=2\n"));
}

TEST_F(ProjectFixture, RepeatedProjectBuffersLeakNothing)
{
    processingProject* p = makeProject();
    p->width = 1500;
    p->height = 1000;
    ASSERT_TRUE(p->allocProjectBuffers());
    // The first allocation sets the baseline. The two repeats must replace the buffers rather than
    // add to them, with 4096 bytes allowed for bookkeeping.
    const size_t once = heapInUse();
    ASSERT_TRUE(p->allocProjectBuffers());
    ASSERT_TRUE(p->allocProjectBuffers());
    EXPECT_LE(heapInUse(), once + 4096);
}

TEST_F(ProjectFixture, CleanupReturnsToEmptyStateAndEmptiesFolder)
{
    processingProject* p = makeProject();
    p->width = 640;
    p->height = 480;
    ASSERT_TRUE(p->allocProjectBuffers());
    ASSERT_TRUE(p->allocPreviewBuffers(0, 0));
    // Two loaded photos give cleanupProject temp files, profile files and every kind of buffer to
    // release. The extra undo and exif files must go as well.
    p->photos.append(loadedPhoto(p, 0));
    p->photos.append(loadedPhoto(p, 1));
    const QString slotFile = p->photos[0].tempFiles[0]->fileName();
    ASSERT_TRUE(QFileInfo::exists(slotFile));
    ASSERT_TRUE(testutil::writeFile(p->sessionPath + "ghostMaskUndo_1", "g"));
    ASSERT_TRUE(testutil::writeFile(p->sessionPath + "bvpx_exif_0.jpg", "e"));
    // Each value set below differs from the empty state, so each expectation after cleanupProject
    // checks one reset.
    p->orientation = 1;
    p->currentLayer = 4;
    p->layerInUse[4] = p->layerShown[4] = true;
    p->layerSettings[4].layerOpacity = 0.5;
    p->layerSettings[0].layerOpacity = 0.25;
    p->layerUndoCount[4] = 3;
    p->ghostMaskUndoCount = 1;
    p->nextPhotoId = 2;
    p->hdrMedian = 0.3;
    p->panoramaMode = true;
    p->aligned = true;
    p->flatFieldApplied = true;
    p->layerSettings[2].histL[7] = 9;
    p->layerSettings[2].cumHistB[7] = 9.0;

    p->cleanupProject();

    EXPECT_TRUE(p->photos.isEmpty());
    EXPECT_EQ(p->width, 0);
    EXPECT_EQ(p->height, 0);
    EXPECT_EQ(p->previewWidth, 0);
    EXPECT_EQ(p->previewDivisor, 0);
    EXPECT_EQ(p->orientation, -1);
    EXPECT_EQ(p->firstOrientation, -1);
    EXPECT_EQ(p->nextPhotoId, 0);
    EXPECT_EQ(p->hdrMedian, 0.0);
    EXPECT_EQ(p->currentLayer, 0);
    EXPECT_TRUE(p->layerInUse[0]);
    EXPECT_TRUE(p->layerShown[0]);
    EXPECT_FALSE(p->layerInUse[4]);
    EXPECT_FALSE(p->layerShown[4]);
    EXPECT_EQ(p->layerUndoCount[4], 0);
    EXPECT_EQ(p->ghostMaskUndoCount, 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(p->layerSettings[i].layerOpacity, 1.0);
    EXPECT_TRUE(p->panoramaMode); // the first workflow flag stays
    EXPECT_FALSE(p->aligned);
    EXPECT_FALSE(p->flatFieldApplied);
    EXPECT_EQ(p->layerSettings[2].histL[7], 0u);
    EXPECT_EQ(p->layerSettings[2].cumHistB[7], 0.0);
    EXPECT_NE(p->layerSettings[2].histL, nullptr); // cleared, not freed
    EXPECT_EQ(p->hdrRecord.preview16, nullptr);
    EXPECT_EQ(p->hdrRecord.id, 65535);
    EXPECT_TRUE(p->hdrRecord.isHdr);

    // Files are removed, hidden ones included, but the session folder itself stays.
    EXPECT_FALSE(QFileInfo::exists(slotFile));
    EXPECT_TRUE(QFileInfo(sessionDir()).isDir());
    EXPECT_TRUE(QDir(sessionDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ProjectFixture, PhotoLookupAndRemoval)
{
    processingProject* p = makeProject();
    for (int id = 0; id < 3; ++id)
        p->photos.append(loadedPhoto(p, id));
    const QString slotFile = p->photos[0].tempFiles[0]->fileName();
    const QString profile = p->photos[0].profilePath;

    // 65535 is the hdrRecord id, which is not among the photos, so the lookup fails and logs the
    // miss.
    EXPECT_EQ(p->getImageInfoIdx(65535), -1);
    EXPECT_TRUE(logHas("getImageInfoIdx: Id = 65535 not found\n"));
    EXPECT_EQ(p->getImageInfoIdx(2), 2);

    // Removal shifts later records down, so id 1 moves to index 0. It deletes the removed photo's
    // slot file and profile, while the other photos keep theirs.
    EXPECT_TRUE(p->removePhoto(0));
    EXPECT_EQ(p->photos.size(), 2);
    EXPECT_EQ(p->getImageInfoIdx(1), 0);
    EXPECT_FALSE(QFileInfo::exists(slotFile));
    EXPECT_FALSE(QFileInfo::exists(profile));
    EXPECT_TRUE(QFileInfo::exists(p->photos[0].profilePath));

    // Removing the same id a second time finds nothing and returns false.
    EXPECT_FALSE(p->removePhoto(0));
    EXPECT_TRUE(logHas("removePhoto: Id = 0 not found\n"));
}

TEST_F(ProjectFixture, UndoFileCleanup)
{
    processingProject* p = makeProject();
    const QString sp = p->sessionPath;
    for (const char* f : { "ghostMaskUndo_1", "ghostMaskUndo_2", "ghostMaskUndo_4" })
        ASSERT_TRUE(testutil::writeFile(sp + f, "x"));
    // With a count of 4, files 1 and 2 are deleted, but file 4, which comes after the gap at 3,
    // stays. The count returns to 0.
    p->ghostMaskUndoCount = 4;
    p->clearGhostMaskUndo();
    EXPECT_FALSE(QFileInfo::exists(sp + "ghostMaskUndo_1"));
    EXPECT_FALSE(QFileInfo::exists(sp + "ghostMaskUndo_2"));
    EXPECT_TRUE(QFileInfo::exists(sp + "ghostMaskUndo_4"));
    EXPECT_EQ(p->ghostMaskUndoCount, 0);

    // Up to the count every number is deleted; beyond it, while files follow.
    for (const char* f : { "layerUndo_2_1", "layerUndo_2_3", "layerUndo_2_4", "layerUndo_2_6", "layerUndo_5_1" })
        ASSERT_TRUE(testutil::writeFile(sp + f, "x"));
    // Layer 2 has count 2, so numbers 1 and 2 are tried. Past the count, 3 and 4 exist and are
    // deleted, 5 is missing, so 6 stays. Layer 5 has count 0, yet its file 1 is removed. The undo
    // count itself is kept.
    p->layerUndoCount[2] = 2;
    p->layerInUse[2] = true;
    // Nonzero bytes on two levels show that clearing the layers zeroes every level of a mask that
    // is in use.
    ASSERT_TRUE(allocPyramid(&p->layerMasks[2], 8, 8, 2, pyramidTypeU8, 1, 0));
    static_cast<uint8_t*>(p->layerMasks[2].levels[0].data)[5] = 7;
    static_cast<uint8_t*>(p->layerMasks[2].levels[1].data)[3] = 7;
    p->clearLayersData();
    EXPECT_FALSE(QFileInfo::exists(sp + "layerUndo_2_1"));
    EXPECT_FALSE(QFileInfo::exists(sp + "layerUndo_2_3"));
    EXPECT_FALSE(QFileInfo::exists(sp + "layerUndo_2_4"));
    EXPECT_TRUE(QFileInfo::exists(sp + "layerUndo_2_6"));
    EXPECT_FALSE(QFileInfo::exists(sp + "layerUndo_5_1"));
    EXPECT_EQ(p->layerUndoCount[2], 2);
    EXPECT_EQ(static_cast<uint8_t*>(p->layerMasks[2].levels[0].data)[5], 0);
    EXPECT_EQ(static_cast<uint8_t*>(p->layerMasks[2].levels[1].data)[3], 0);
}

TEST_F(ProjectFixture, LoadedFromProjectAndLayerCount)
{
    processingProject* p = makeProject();
    EXPECT_FALSE(p->isLoadedFromProject());
    // Only a path ending in the exact lowercase -bvpx suffix counts. A different case, a plain
    // extension, or a dot that appears only in a folder name do not.
    const struct {
        const char* path;
        bool expected;
    } rows[] = { { "/x/photo.jpg-bvpx", true },
                 { "/x/photo.JPG-BVPX", false },
                 { "/x/photo.jpg", false },
                 { "/x.y/photo", false } };
    for (const auto& r : rows) {
        p->photos.clear();
        imageInfo_t rec;
        rec.path = r.path;
        p->photos.append(rec);
        EXPECT_EQ(p->isLoadedFromProject(), r.expected) << r.path;
    }
    p->photos.clear();

    // Outside layers mode the count is 1. In layers mode, layers 0, 1 and 3 are in use, giving 3.
    p->layerInUse[1] = p->layerInUse[3] = true;
    p->layersMode = false;
    EXPECT_EQ(p->getLayersCount(), 1);
    p->layersMode = true;
    EXPECT_EQ(p->getLayersCount(), 3);
}

TEST_F(ProjectFixture, TransformsDeletedOnlyWhenActive)
{
    processingProject* p = makeProject();
    // The log is cleared so the check below sees only this call's lines. With color management
    // off, nothing is deleted or logged.
    log.clear();
    p->deleteTransforms();
    EXPECT_FALSE(logHas("Deleting profile transforms\n"));
    p->colorManagementActive = true;
    p->sameProfiles = true;
    // Once color management is active, the call logs and resets both flags.
    p->deleteTransforms();
    EXPECT_TRUE(logHas("Deleting profile transforms\n"));
    EXPECT_FALSE(p->colorManagementActive);
    EXPECT_FALSE(p->sameProfiles);
}

// The real program under X: its session folder exists while the window is
// up and is gone after the window closed.
TEST(ProjectProgramXvfb, SessionFolderLivesWithTheWindow)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server";
    // A private home with its own XDG folders keeps the program's settings, cache and scratch
    // folder apart from the user's. The runtime folder is owner-only, as the XDG base directory
    // spec requires.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString h = home.path();
    QDir().mkpath(h + "/.runtime");
    QFile::setPermissions(h + "/.runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The settings file gives the program a user folder inside the temporary home.
    ASSERT_TRUE(testutil::writeFile(h + "/.local/share/Brivalo/settings.cfg",
                                    "[Installer]\nUserFolder=" + (h + "/user").toUtf8() + "\n"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", h);
    env.insert("XDG_CONFIG_HOME", h + "/.config");
    env.insert("XDG_DATA_HOME", h + "/.local/share");
    env.insert("XDG_CACHE_HOME", h + "/.cache");
    env.insert("XDG_STATE_HOME", h + "/.local/state");
    env.insert("XDG_RUNTIME_DIR", h + "/.runtime");
    // Removing QT_QPA_PLATFORM lets the program use its default platform, so an inherited value
    // such as offscreen cannot replace the real window.
    env.remove("QT_QPA_PLATFORM");
    // The window stays until the test has seen the folder and made this file.
    const QString quitFile = h + "/quit";
    env.insert("BRIVALO_QUIT_WHEN_FILE", quitFile);
    // The first-view quit variable is removed so the program cannot exit before the folder has
    // been seen.
    env.remove("BRIVALO_QUIT_AT_FIRST_VIEW");

    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.start(testutil::brivaloExecutable(), QStringList());
    ASSERT_TRUE(proc.waitForStarted(30000));
    // The scratch folder sits under the XDG cache home set above.
    const QString scratchDir = h + "/.cache/KELMAROS/Brivalo/scratch";
    QStringList seen;
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms for up to 120 s, until a session folder appears or the program exits
    // early. waitForFinished also serves as the sleep between polls.
    while (seen.isEmpty() && proc.state() != QProcess::NotRunning && waited.elapsed() < 120000) {
        proc.waitForFinished(50);
        seen = QDir(scratchDir).entryList(QStringList() << "~brivalotmp*", QDir::Dirs);
    }
    // The quit file is written even if nothing was seen, so the program is never left running.
    ASSERT_TRUE(testutil::writeFile(quitFile, ""));
    ASSERT_TRUE(proc.waitForFinished(120000));
    EXPECT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
    // Exactly one folder with a valid session name must have existed while the window was up, and
    // none may remain after exit.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(processingProject::isSessionName(seen.first()));
    EXPECT_TRUE(QDir(scratchDir).entryList(QStringList() << "~brivalotmp*", QDir::Dirs).isEmpty());
}
