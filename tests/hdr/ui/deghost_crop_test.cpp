// Manual ghost removal after a pre-stage that crops the photos: the
// generate-HDR run aligns (or lens-corrects) and crops, then the ghost dialog
// opens on the smaller photos. A stroke must change the mask, "Save" must
// write a mask file that "Load" reads back unchanged, and the merge must use
// the painted mask.
#include <QDir>

#include <algorithm>
#include <cstring>

#include "align/scene.h"
#include "common/merge_bracket.h"
#include "hdr/ui/deghostdialog.h"
#include "hdr/ui/genhdr_fixture.h"
#include "hdr/ui/ghostremovalview.h"
#include "widgets/pathedit.h"

#include <QMouseEvent>
#include <QPushButton>

namespace {

// Runs the real generate-HDR pipeline with auto-crop after alignment or after lens correction. It
// then drives the ghost dialog through an exec hook to paint, save, load and apply.
class DeghostAfterCrop : public GenHdrFixture {
protected:
    // W and H are the size of the rendered photos before any crop. The checks expect the preview
    // width to come out below W.
    static constexpr int W = 480, H = 360;

    void SetUp() override
    {
        // Builds a lens entry for a 50 mm lens with distortion and TCA terms. It is written into
        // the lens folder before the base SetUp runs.
        const QByteArray db = acmeLensDb(acmeLens("Acme Prime 50mm f/2",
                                                  "<distortion model=\"poly3\" focal=\"50\" k1=\"0.03\"/>\n"
                                                  "<tca model=\"poly3\" focal=\"50\" vr=\"1.0005\" vb=\"0.9995\"/>\n"));
        ASSERT_TRUE(testutil::writeFile(lensFolder.path() + "/acme.xml", db));
        GenHdrFixture::SetUp();
        useRealRun();
        options->generateHDRAutoAlignAutoCrop = true;
        options->generateHDRAutoLensCorrectionAutoCrop = true;
        options->generateHDRTrueHDR_selectivity = 2;
        options->generateHDRDontRecoverResponceCurve = true;
        options->generateHDRGhostRemoval = true;
        options->generateHDRGhostRemovalRepair = false;
    }
    void TearDown() override
    {
        // Clears both test hooks so that later tests get the real dialog exec and file chooser.
        manualDeghost::setExecHookForTests({});
        pathEdit::setFileDialogForTests({});
        GenHdrFixture::TearDown();
    }

    // Three photos of a textured scene, photo i moved by (2i, i) pixels
    // unless still, at -1, 0 and +1 EV.
    void addPhotos(bool still = false)
    {
        const alignScene_t scene;
        // Photo i samples the scene at (x − 2i, y − i), so its content is shifted by (2i, i). Each
        // sample is divided by 65536 to bring it into [0, 1).
        addBracket(W, H, "c", {-1.0, 0.0, 1.0}, [&](int i, double ev) {
            std::vector<double> L(size_t(W) * H * 3);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int c = 0; c < 3; ++c)
                        L[(size_t(y) * W + x) * 3 + c] =
                            scene.value(x - (still ? 0 : 2.0 * i), y - (still ? 0 : 1.0 * i)) / 65536.0;
            return bracket::render(L, ev, true);
        });
    }

    std::vector<uint8_t> maskBytes() const
    {
        // The mask has one byte per pixel at level 0. The copy lets the test compare the mask
        // before and after each step.
        const pyramidLevel_t& l = project->ghostMask.levels[0];
        const auto* m = static_cast<const uint8_t*>(l.data);
        return std::vector<uint8_t>(m, m + size_t(l.width) * size_t(l.height));
    }

    // In the opened dialog: paint, save, clear, load, apply. Records what it saw.
    int paintSaveLoadAndApply(manualDeghost& d)
    {
        d.show();
        const pyramidLevel_t& level = project->ghostMask.levels[0];
        seenPreview = QSize(project->previewWidth, project->previewHeight);
        seenMask = QSize(level.width, level.height);
        ghostRemovalArea* area = d.workspace->area;
        // Maps image coordinates to widget points: image × scale plus origin gives device pixels,
        // which are divided by the pixel ratio and rounded by +0.5. For example, ix 100, scale
        // 0.5, origin 20 and ratio 2 give (50 + 20)/2 + 0.5 = 35.5, which becomes 35.
        auto at = [area](int ix, int iy) {
            const double r = globalOptions->pixelRatio;
            return QPoint(int((ix * area->scale + area->originX()) / r + 0.5),
                          int((iy * area->scale + area->originY()) / r + 0.5));
        };
        auto send = [area](QEvent::Type type, QPoint p) {
            // Press and move carry the held left button, while release holds none. Moves report no
            // button of their own.
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent e(type, QPointF(p), QPointF(area->mapToGlobal(p)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(area, &e);
        };

        // The first photo's item paints its code along a horizontal stroke.
        d.setItem(0);
        const std::vector<uint8_t> before = maskBytes();
        const int cy = project->previewHeight / 2;
        send(QEvent::MouseButtonPress, at(100, cy));
        for (int x = 110; x <= 200; x += 10)
            send(QEvent::MouseMove, at(x, cy));
        send(QEvent::MouseButtonRelease, at(200, cy));
        painted = maskBytes();
        // Counts the bytes that differ over the shorter of the two copies. The stroke code is then
        // sampled at x = 150, in the middle of the stroke.
        changedByStroke = 0;
        for (size_t i = 0; i < painted.size() && i < before.size(); ++i)
            changedByStroke += painted[i] != before[i] ? 1 : 0;
        strokeCode = painted.empty() ? 0 : painted[size_t(cy) * size_t(level.width) + 150];

        const QString folder = scratch.path() + "/masks";
        QDir().mkpath(folder);
        // The answer has no ending; the save adds .bvmx, which is the file read back.
        QString answer = folder + "/stroke";
        // The chooser captures answer by reference, so later reassignments change what the load
        // and the second save receive.
        pathEdit::setFileDialogForTests([&answer](const pathEdit::dialogRequest_t&) { return answer; });
        d.saveButton->click();
        savedFile = testutil::readFile(folder + "/stroke.bvmx");

        // The mask is zeroed so that the load must bring back every byte.
        std::memset(level.data, 0, size_t(level.width) * size_t(level.height));
        answer = folder + "/stroke.bvmx";
        d.loadButton->click();
        loaded = maskBytes();
        answer = folder + "/again.bvmx";
        d.saveButton->click();
        savedAgain = testutil::readFile(answer);

        d.applyButton->click();
        return d.result();
    }

    // The full-size anti-ghost map of the photo whose code is code, at (x, y).
    int mapValue(uint8_t code, int x, int y)
    {
        // Finds the photo by its mask code and reads its full-size one-byte map from temp slot 3.
        // Returns -1 if no photo has the code or if the allocation or the read fails, and frees
        // the map in every case after allocation.
        for (imageInfo_t& photo : project->photos) {
            if (photo.ghostMaskCode() != code)
                continue;
            pyramid_t map;
            if (!allocPyramid(&map, project->width, project->height, 1, pyramidTypeU8, 1))
                return -1;
            int v = -1;
            if (project->readFromTempFile(&photo, 3, &map))
                v = static_cast<uint8_t*>(map.levels[0].data)[size_t(y) * size_t(project->width) + size_t(x)];
            freePyramid(&map);
            return v;
        }
        return -1;
    }

    void expectPaintedSavedLoadedAndMerged()
    {
        int execs = 0;
        manualDeghost::setExecHookForTests([this, &execs](manualDeghost& d) {
            ++execs;
            const int result = paintSaveLoadAndApply(d);
            if (result != QDialog::Accepted) {
                // The run stops with its dialog open: end it instead of waiting for the watchdog.
                d.reject();
                // The rejection of the generate-HDR dialog is posted so that it runs after the
                // hook returns, not from inside it.
                QTimer::singleShot(0, window.get(), [this]() { window->generateHDRdialog->done(QDialog::Rejected); });
            }
            return result;
        });
        ASSERT_TRUE(runGenerateHDR()) << log.join("").toStdString();
        ASSERT_EQ(execs, 1);
        EXPECT_LT(seenPreview.width(), W) << "the pre-stage did not crop";
        EXPECT_EQ(seenMask, seenPreview);
        EXPECT_GT(changedByStroke, 500) << "the stroke left the mask as it was";
        EXPECT_NE(strokeCode, 0);
        for (const auto& b : boxes)
            EXPECT_NE(b.type, int(styledMessageBox::Error)) << b.text.toStdString();
        const QByteArray size = QString("Size = %1 x %2\n").arg(seenPreview.width()).arg(seenPreview.height()).toLatin1();
        EXPECT_TRUE(savedFile.contains(size));
        // The painted bytes form the file's tail, after the header text with its size line.
        ASSERT_GE(savedFile.size(), int(painted.size()));
        EXPECT_EQ(0, std::memcmp(savedFile.constData() + savedFile.size() - painted.size(), painted.data(),
                                 painted.size()));
        EXPECT_EQ(loaded, painted);
        EXPECT_EQ(savedAgain, savedFile);
        // The merge's map of the painted photo is full on the stroke and
        // empty far from it.
        const int div = std::max(project->previewDivisor, 1);
        EXPECT_GT(mapValue(strokeCode, 150 * div, project->height / 2), 200);
        EXPECT_EQ(mapValue(strokeCode, 150 * div, 10), 0);
    }

    QSize seenPreview, seenMask;
    std::vector<uint8_t> painted, loaded;
    int changedByStroke = 0;
    uint8_t strokeCode = 0;
    QByteArray savedFile, savedAgain;
};

} // namespace

TEST_F(DeghostAfterCrop, AfterTheAlignmentCrop)
{
    addPhotos();
    options->generateHDRAutoAlign = true;
    expectPaintedSavedLoadedAndMerged();
    EXPECT_TRUE(project->aligned);
}

TEST_F(DeghostAfterCrop, AfterTheLensCorrectionCrop)
{
    addPhotos(true);
    // The photos are still, so only the lens-correction crop applies. The camera answer matches
    // the 50 mm lens entry written in SetUp.
    setCameraAnswer("Acme Zeta One", "Acme Prime 50mm f/2", 50.0, 8.0);
    options->generateHDRAutoLensCorrection = true;
    options->generateHDRAutoLensCorrectionMode = 5;
    expectPaintedSavedLoadedAndMerged();
    EXPECT_NE(project->lensCorrectionKind, 0);
    // On failure, the whole log is added to the report.
    if (HasFailure())
        ADD_FAILURE() << log.join("").toStdString();
}
