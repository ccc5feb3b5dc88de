// A window that merges a small bracket, heals, paints and saves and reopens
// projects through its real menus and dialogs.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPushButton>

#include <algorithm>
#include <cmath>

#include "align/scene.h"
#include "common/gui_wait.h"
#include "common/merge_bracket.h"
#include "core/tonemap/tmpreprocess.h"
#include "editing/croptool.h"
#include "editing/editingtools.h"
#include "editing/layeritem.h"
#include "editing/layerstool.h"
#include "hdr/ui/genhdr_fixture.h"
#include "mainwindow/docks.h"
#include "mainwindow/layer_canvas.h"
#include "panels/histogramgroup.h"
#include "panels/tonemappinggroup.h"
#include "view/brushes.h"
#include "view/mainworkspace.h"
#include "widgets/histogramtool.h"
#include "widgets/slider.h"
#include "workflow/projectglue.h"
#include "workflow/saveresultworker.h"

class ProjectHdrEmbed : public GenHdrFixture {
protected:
    static constexpr int W = 240, H = 160;

    void SetUp() override
    {
        // A lens for the lens correction of a reopened project; the window's
        // project reads the database when it is made.
        ASSERT_TRUE(testutil::writeFile(lensFolder.path() + "/acme.xml",
                                        acmeLensDb(acmeLens("Acme Prime 50mm f/2",
                                                            "<distortion model=\"poly3\" focal=\"50\" k1=\"0.03\"/>\n"))));
        GenHdrFixture::SetUp();
        useRealRun();
        options->generateHDRGhostRemoval = false;
        options->generateHDRDontRecoverResponceCurve = true;
        options->savingResultTransferExif = false;
        options->misc.saveHdrDataInProject = false;
        options->misc.saveInputsInProject = true;
        mainWindow::setFileChooserForTests([this](const pathEdit::dialogRequest_t&) {
            return chooserAnswer.isEmpty() ? QStringList() : QStringList({ chooserAnswer });
        });
    }
    void TearDown() override
    {
        mainWindow::setFileChooserForTests({});
        GenHdrFixture::TearDown();
    }

    // Three linear photos of a gradient with a few bright spots, -1, 0, +1 EV.
    void addBracket()
    {
        std::vector<double> L(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) {
                    double v = 0.02 + 0.3 * x / W + 0.1 * y / H + 0.01 * c;
                    if ((x / 20 + y / 20) % 5 == 0)
                        v *= 1.8;
                    L[(size_t(y) * W + x) * 3 + c] = v;
                }
        GenHdrFixture::addBracket(W, H, "e", {-1.0, 0.0, 1.0},
                                  [&L](int, double ev) { return bracket::render(L, ev, true); });
    }

    bool merge() { return runGenerateHDR() && toneMappingReady(); }
    bool toneMappingReady()
    {
        return testutil::waitFor(
            [this]() {
                return window->project->tmBuffersReady && window->preprocessWorker == nullptr
                       && window->tonePreviewWorker == nullptr;
            },
            60000);
    }

    // The tone-mapped result as a PNG file, read back.
    QImage savedResult(const QString& name)
    {
        const QString path = scratch.path() + "/" + name + ".png";
        window->saveResultSlot(false, nullptr, false, path, false, false);
        if (!testutil::waitFor([this]() { return window->resultSaveWorker == nullptr; }, 60000))
            return QImage();
        return QImage(path).convertToFormat(QImage::Format_RGB888);
    }

    // The window shown at a size to paint in, with the tone-mapping tab up.
    void showForPainting()
    {
        window->resize(1200, 800);
        window->show();
        window->rightTabs->setCurrentIndex(1);
    }

    // A healing stroke on the canvas from a source to the left, not applied.
    void strokeHealing()
    {
        showForPainting();
        window->toggleHealingMode();
        mainImageArea* c = window->workspace->canvas;
        layercanvas::drag(c, { QPoint(30, 80) }, Qt::ControlModifier);
        ASSERT_TRUE(c->cloneBrush->sourceDefined);
        layercanvas::drag(c, { QPoint(150, 80), QPoint(160, 82), QPoint(170, 84), QPoint(180, 86) });
    }
    // A healing stroke on the canvas from a source to the left, then Apply.
    void heal()
    {
        strokeHealing();
        if (HasFatalFailure())
            return;
        window->healingPanel->applyButton->click();
        ASSERT_FALSE(window->healingMode);
        ASSERT_TRUE(toneMappingReady());
    }

    // Runs "Save project" to file; inspect sees the embed options dialog,
    // which is then accepted with "Save".
    void saveProject(const QString& file, std::function<void(saveProjectOpts*)> inspect)
    {
        runSaveDialog(file, inspect, true);
        ASSERT_TRUE(testutil::waitFor([this]() { return window->projectFileState()->saveWorker == nullptr; }, 60000));
    }
    // Opens "Save project", hands the embed options dialog to inspect and
    // cancels it.
    void inspectSaveDialog(std::function<void(saveProjectOpts*)> inspect)
    {
        runSaveDialog(scratch.path() + "/cancelled.bvpx", inspect, false);
        EXPECT_EQ(window->projectFileState()->saveWorker, nullptr);
    }
    void runSaveDialog(const QString& file, std::function<void(saveProjectOpts*)> inspect, bool save)
    {
        chooserAnswer = file;
        bool shown = false;
        testutil::whenModal([&](QWidget* w) {
            auto* d = qobject_cast<saveProjectOpts*>(w);
            ASSERT_NE(d, nullptr);
            shown = true;
            inspect(d);
            (save ? d->saveButton : d->cancelButton)->click();
        });
        window->saveProjectSlot();
        ASSERT_TRUE(shown);
    }

    // Runs fn on the generate-HDR dialog about to open once its opening has
    // ended (the opening lets events through: fn must not wait inside it).
    static void whenDialogReady(const std::function<void(generateHDR*)>& fn, int limitMs = testutil::windowWaitMs)
    {
        testutil::whenModal([fn](QWidget* modal) {
            auto* d = qobject_cast<generateHDR*>(modal);
            if (d == nullptr) {
                ADD_FAILURE() << "not the generate-HDR dialog";
                return;
            }
            auto deadline = std::make_shared<QDeadlineTimer>(60000);
            auto poll = std::make_shared<std::function<void()>>();
            *poll = [d, fn, deadline, poll]() {
                if (d->progressBar->isHidden() || deadline->hasExpired()) {
                    EXPECT_TRUE(d->progressBar->isHidden()) << "the dialog's opening did not end";
                    // Clearing the poll ends this lambda's captures.
                    const std::function<void(generateHDR*)> run = fn;
                    generateHDR* dialog = d;
                    *poll = nullptr;
                    run(dialog);
                    return;
                }
                QTimer::singleShot(10, [poll]() {
                    if (*poll)
                        (*poll)();
                });
            };
            (*poll)();
        }, limitMs);
    }

    // A w x h bracket, -1, 0, +1 EV, photo i moved by (2i, i) pixels: the
    // alignment finds them and, with its crop, makes the image smaller.
    void addShiftedBracket(int w, int h)
    {
        const alignScene_t scene;
        GenHdrFixture::addBracket(w, h, "a", {-1.0, 0.0, 1.0}, [&](int i, double ev) {
            std::vector<double> L(size_t(w) * h * 3);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        L[(size_t(y) * w + x) * 3 + c] = scene.value(x - 2.0 * i, y - 1.0 * i) / 65536.0;
            return bracket::render(L, ev, true);
        });
    }

    // What the preview pass leaves for the histogram panel and the preset
    // thumbnails: the HDR image's smaller levels, the histogram and the clip
    // percentages.
    struct previewState_t {
        std::vector<QByteArray> levels;
        std::vector<uint32_t> histL;
        double blackClipped = 0.0, whiteClipped = 0.0;
        double blackBox = 0.0, whiteBox = 0.0; // the panel's clip boxes
    };
    previewState_t previewState() const
    {
        previewState_t s;
        const pyramid_t& p = window->project->hdrImage;
        for (int k = 1; k < p.levelCnt + p.excessLevels; ++k) {
            const pyramidLevel_t& l = p.levels[k];
            s.levels.emplace_back(static_cast<const char*>(l.data),
                                  int(l.width) * l.height * p.channels * p.bytesPerSample);
        }
        const tmSettings_t& r = window->project->layerSettings[0];
        s.histL.assign(r.histL, r.histL + tmHistogramBins);
        s.blackClipped = r.blackClipped;
        s.whiteClipped = r.whiteClipped;
        const histogramTool* tool = window->histogramPanel->histogram;
        s.blackBox = tool->blackClip->value();
        s.whiteBox = tool->whiteClip->value();
        return s;
    }
    // The largest difference of the two cumulative histograms, as a share of
    // the pixels: small shifts of a value to a neighbouring bin count little.
    static double histogramDistance(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
    {
        double totalA = 0.0, totalB = 0.0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            totalA += a[i];
            totalB += b[i];
        }
        if (totalA <= 0.0 || totalB <= 0.0)
            return 1.0;
        double cumA = 0.0, cumB = 0.0, worst = 0.0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            cumA += a[i] / totalA;
            cumB += b[i] / totalB;
            worst = std::max(worst, std::abs(cumA - cumB));
        }
        return worst;
    }

    // Level 0 of the six planes the tone mapping reads besides the HDR image.
    QByteArray planeBytes() const
    {
        const processingProject* p = window->project;
        QByteArray all;
        for (const pyramid_t* b : { &p->lumMask, &p->contrastDetail, &p->contrastWork[0], &p->contrastWork[1],
                                    &p->contrastWork[2], &p->luminance16 })
            all.append(static_cast<const char*>(b->levels[0].data),
                       int(b->levels[0].width) * b->levels[0].height * b->channels * b->bytesPerSample);
        return all;
    }
    QByteArray hdrImageBytes() const
    {
        const pyramidLevel_t& l = window->project->hdrImage.levels[0];
        return QByteArray(static_cast<const char*>(l.data), int(window->project->width) * window->project->height * 12);
    }
    // The largest difference of two results outside a rectangle.
    static int largestDifference(const QImage& a, const QImage& b, const QRect& skip = QRect())
    {
        if (a.size() != b.size() || a.isNull())
            return 256;
        int worst = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (!skip.contains(x, y))
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(int(a.constScanLine(y)[x * 3 + c])
                                                         - int(b.constScanLine(y)[x * 3 + c])));
        return worst;
    }
    // The mean difference inside a rectangle.
    static double meanDifference(const QImage& a, const QImage& b, const QRect& area)
    {
        double sum = 0.0;
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                for (int c = 0; c < 3; ++c, ++n)
                    sum += std::abs(int(a.constScanLine(y)[x * 3 + c]) - int(b.constScanLine(y)[x * 3 + c]));
        return n > 0 ? sum / n : 0.0;
    }
    // The bounding box of the pixels that differ by more than one level.
    static QRect differingArea(const QImage& a, const QImage& b)
    {
        QRect box;
        for (int y = 0; y < a.height() && a.size() == b.size(); ++y)
            for (int x = 0; x < a.width(); ++x)
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(a.constScanLine(y)[x * 3 + c]) - int(b.constScanLine(y)[x * 3 + c])) > 1)
                        box |= QRect(x, y, 1, 1);
        return box;
    }

    // The last render of the window: no transform, load or preparation left.
    bool settled()
    {
        return testutil::waitFor(
            [this]() {
                return window->transformJob == nullptr && window->projectFileState()->loadWorker == nullptr;
            },
            60000)
               && toneMappingReady();
    }

    QString chooserAnswer;
};
