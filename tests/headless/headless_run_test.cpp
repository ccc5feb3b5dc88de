// The engine alone, under a QCoreApplication and linked without Qt Widgets:
// three photos of the bracket builder go through intake, preparation, the
// merge (which writes the HDR image as OpenEXR) and a full-size tone mapping
// with the default settings, written as a 16-bit TIFF.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/photoload.h"
#include "core/project.h"
#include "core/tonemap/tmfullsize.h"
#include "core/tonemap/tmpreprocess.h"
#include "core/tonemap/tmtables.h"
#include "formats/exif.h"
#include "formats/imageloader.h"
#include "formats/imagesaver.h"
#include "formats/openexr.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"
#include "hdr/generatehdrworker.h"
#include "common/merge_bracket.h"

namespace {

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        savedOptions = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
        options->scratchpad.pathCurrent = folder.path();
        options->pixelRatio = 1.0;
        // No display and no embedded profiles here: the photos' values go through unchanged.
        options->colorManagementEnabled = false;
        hdrGenerationAbort.store(0);
    }
    void TearDown() override { globalOptions = savedOptions; }

    // A 16-bit TIFF of the bracket builder's scene at evStops.
    QString writePhoto(const std::vector<double>& radiance, double evStops, const QString& name)
    {
        const std::vector<uint16_t> codes = bracket::render(radiance, evStops, true);
        const QString path = folder.path() + "/" + name;
        imageSaver saver;
        EXPECT_EQ(saveTIFF(&saver, path, nullptr, codes.data(), W, H, 0.0, 0.0, 2, 1, 300, false, 0), 1);
        return path;
    }

    static constexpr int W = 160;
    static constexpr int H = 120;
    QTemporaryDir folder;
    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* savedOptions = nullptr;
};

} // namespace

TEST_F(HeadlessRun, BracketBecomesOpenExrAndSixteenBitTiff)
{
    // Nothing of the GUI runs in this process.
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr);

    const std::vector<double> radiance = bracket::radianceMap(W, H);
    const QStringList files = { writePhoto(radiance, -2.0, "under.tif"), writePhoto(radiance, 0.0, "normal.tif"),
                                writePhoto(radiance, 2.0, "over.tif") };

    processingProject project;
    ASSERT_FALSE(project.startupFailed);
    ASSERT_EQ(intakePhotoFiles(&project, files), 3);
    ASSERT_EQ(project.photos.size(), 3);
    EXPECT_EQ(project.width, W);
    EXPECT_EQ(project.height, H);
    EXPECT_TRUE(project.ldrPresent);
    // The photos carry no EXIF: the exposures estimated from the images, two
    // stops apart, become the EVs (the automatic EV source).
    EXPECT_NEAR(project.photos[1].autoEV - project.photos[0].autoEV, 2.0, 0.25);
    EXPECT_NEAR(project.photos[2].autoEV - project.photos[1].autoEV, 2.0, 0.25);
    for (imageInfo_t& photo : project.photos)
        photo.ev = photo.autoEV;
    project.calcRelativeEVs();

    // Preparation and merge with the dialog's defaults: True HDR, no ghost
    // removal, no noise filter; the merge also writes the HDR file.
    const QString exrPath = folder.path() + "/result.exr";
    generateHDRworker worker(nullptr, &project, false, false, 0, 0.0, 2.2, false, false, 2, 2, 0, 0, 2, 5, false, 0,
                             false, 5, true, exrPath, false, nullptr, nullptr, 0, 0);
    std::vector<bool> finished;
    QObject::connect(&worker, &generateHDRworker::finished, [&finished](bool ok) { finished.push_back(ok); });
    worker.generateHDR_prepare();
    worker.generateHDR_function();
    ASSERT_EQ(finished, std::vector<bool>({ true, true }));
    EXPECT_TRUE(project.hdrPresent);
    EXPECT_EQ(worker.hdrSaved, 1);

    // The default tone mapping of layer 0 at full size.
    toneMappingPreprocessWorker preprocess(&project);
    preprocess.doIt();
    precalculateTmSettings(&project, &project.layerSettings[0]);
    ASSERT_TRUE(toneMapFullImage(&project));
    const QString tiffPath = folder.path() + "/result.tif";
    imageSaver saver;
    ASSERT_EQ(saveTIFF(&saver, tiffPath, nullptr, project.image16.levels[0].data, W, H, 0.0, 0.0, 2, 1, 300, false,
                       0),
              1);

    imageLoader loader;
    int w = 0, h = 0;
    double primaries[8] = {};
    bool hasPrimaries = false;
    ASSERT_EQ(getOpenEXRinfo(&loader, exrPath, &w, &h, primaries, &hasPrimaries), 1);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    std::vector<float> hdr(size_t(W) * H * 3);
    float smallest = 0.0f, largest = 0.0f;
    ASSERT_EQ(loadOpenEXR(&loader, exrPath, W, H, hdr.data(), &smallest, &largest), 1);
    for (float v : hdr)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(smallest, largest);

    int bits = 0;
    ASSERT_EQ(getTIFFinfo(&loader, tiffPath, &w, &h, &bits), 1);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_EQ(bits, 16);
    std::vector<uint16_t> ldr(size_t(W) * H * 3);
    exifInfo_t info{};
    ASSERT_EQ(loadTIFF(&loader, tiffPath, ldr.data(), nullptr, nullptr, nullptr, &info, W, H, false), 1);
    freeExifStrips(&info);
    // A picture, not a flat or clipped plane: the scene's gradient survives.
    const auto [lo, hi] = std::minmax_element(ldr.begin(), ldr.end());
    EXPECT_LT(*lo, 16384);
    EXPECT_GT(*hi, 49152);
}
