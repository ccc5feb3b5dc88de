// The HDR worker's parameter set and the preprocessing of a loaded HDR image.
#include <gtest/gtest.h>

#include "common/options_fixture.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "hdr/generatehdrworker.h"
#include "lens/lensfundb.h"

#include <QRect>
#include <QStringList>

#include <memory>

namespace {

using GenerateHdrWorkerTest = globalOptionsTest;

} // namespace

// The constructor's positional arguments must land in the matching public fields, for a
// loader-style call and a merge-style call.
TEST(GenerateHdrWorker, ConstructorStoresTheParameterSet)
{
    const double primaries[8] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
    QObject dialog;
    // As the HDR file loader builds it: no dialog, gamma 2.2, loadedHdr.
    generateHDRworker loader(nullptr, nullptr, false, false, 0, 0.0, 2.2, true, true, 5, 6, 0, 0, 2, 0, false, 0,
                             false, 4, true, QString(), false, nullptr, nullptr, 0, 0);
    // Passing no dialog leaves the worker without a parent.
    EXPECT_EQ(loader.parent(), nullptr);
    EXPECT_TRUE(loader.loadedHdr);
    EXPECT_TRUE(loader.denoise);
    EXPECT_EQ(loader.denoiseStrength, 5);
    EXPECT_EQ(loader.denoiseSoftness, 6);
    EXPECT_EQ(loader.selectivity, 2);
    EXPECT_EQ(loader.ghostSmoothness, 4.0);
    EXPECT_TRUE(loader.saveHdr); // True HDR may write its file
    // The loader passes no primaries array, so all eight stay zero.
    for (double p : loader.primaries)
        EXPECT_EQ(p, 0.0);
    EXPECT_TRUE(loader.histogramMatchGhosts);
    EXPECT_TRUE(loader.autoCropAfterAlignment);
    EXPECT_TRUE(loader.autoCropAfterLensCorrection);
    EXPECT_TRUE(loader.cameraAndLensInfo.camera.isEmpty() && loader.cameraAndLensInfo.lens.isEmpty());

    int transform = 0;
    // Every flag is the opposite of the loader's, so a swapped argument position would show up.
    generateHDRworker merge(&dialog, nullptr, true, true, 3, -0.5, 1.8, false, false, 1, 2, 3, 1, 0, 4, true, 1,
                            true, 7, true, "/out/x.hdr", true, &transform, primaries, 2, 1);
    EXPECT_EQ(merge.parent(), nullptr); // the dialog is the progress target, not the parent
    EXPECT_EQ(merge.dialog, &dialog);
    EXPECT_EQ(merge.hdrTransform, &transform);
    EXPECT_FALSE(merge.saveHdr); // only a True HDR merge writes an HDR file
    EXPECT_EQ(merge.hdrPath, "/out/x.hdr");
    EXPECT_EQ(merge.method, 1);
    EXPECT_EQ(merge.smartMergeStrength, 4);
    EXPECT_EQ(merge.lensCorrectionMode, 3);
    EXPECT_EQ(merge.evShift, -0.5);
    EXPECT_EQ(merge.gamma, 1.8);
    EXPECT_EQ(merge.getAntiGhostingMode(), 1);
    EXPECT_EQ(merge.rejectBrightest, 2);
    EXPECT_EQ(merge.rejectDarkest, 1);
    EXPECT_TRUE(merge.previewMode && merge.ghostRepair && merge.defringeStrongerOnBorders);
    // Each of the eight primaries must be copied from the array passed in.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(merge.primaries[i], primaries[i]);
}

// "GenerateHDR/DontPreprocess" gives the neutral pair without a histogram.
TEST_F(GenerateHdrWorkerTest, PreprocessSetsTheNeutralToneMappingPair)
{
    options->generateHDRDontPreprocess = true;
    projectServices_t services;
    services.makeExiftool = [] { return new exiftoolDaemon(); };
    services.makeLensDb = [](const QString&, const QString&) { return new lensfunDb(QString(), QString()); };
    processingProject project(services);
    // Non-neutral starting values, so the test can see HDRpreprocess overwrite them.
    project.hdrMedian = 0.123;
    project.lcCorrection = 0.5;

    // The ninth argument is false (denoise off here, judging by the loader's fields), so
    // noiseFiltering adds no log line.
    generateHDRworker worker(nullptr, &project, false, false, 0, 0.0, 2.2, true, false, 2, 2, 0, 0, 2, 0, false, 0,
                             false, 4, false, QString(), false, nullptr, nullptr, 0, 0);
    worker.minHDR = 0.01;
    worker.maxHDR = 12.5;
    QStringList lines;
    setLogCaptureForTests(&lines);
    worker.HDRpreprocess();
    worker.noiseFiltering();
    setLogCaptureForTests(nullptr);
    EXPECT_EQ(lines, QStringList{"HDR preprocess...\n"});
    // The neutral pair is a median of 0.4 and a local-contrast correction of 1.0, whatever the
    // earlier values were.
    EXPECT_EQ(project.hdrMedian, 0.4);
    EXPECT_EQ(project.lcCorrection, 1.0);
}
