// The "Postprocessing" step in the window: the five panels, the preparation,
// a filter run with its one-step undo, and the failures around them.
#include "window_fixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryFile>

#include <vector>

#include "editing/postprocessundo.h"
#include "editing/postprocessworker.h"
#include "mainwindow/docks.h"
#include "mainwindow/progressbar.h"
#include "panels/postprocesspanels.h"
#include "widgets/slider.h"

namespace {

// Shares one fixture for the postprocessing tests: result windows seeded with a fixed pattern, a
// helper that runs a panel's filter to completion, and snapshots of the image and of the panels'
// Undo buttons.
class PostProcessWindowTest : public PreparedWindowTest {
protected:
    // Puts the fault hooks back to their idle values (0 and -1, -1) so no later test inherits an
    // injected fault. It also waits up to 5000 ms for any running worker to finish before the base
    // fixture tears the window down.
    void TearDown() override
    {
        postProcessWorker::setScratchFaultForTests(0);
        postProcessUndo::setFaultsForTests(-1, -1);
        if (window)
            waitFor([this]() { return window->postWorker == nullptr; }, 5000);
        PreparedWindowTest::TearDown();
    }
    // The order matches the titles checked in PanelsStartClosedWithTheirControls and the order of
    // the flags in undoStates().
    QList<postProcessPanel*> panels()
    {
        return {window->gaussianBlurPanel, window->sharpenPanel, window->medianFilterPanel,
                window->bilateralFilterPanel, window->sampleTargetBalancePanel};
    }
    // A prepared window with a result to filter: edges, a ramp and noise.
    mainWindow* makeResultWindow()
    {
        // The window is 31 pixels wide and 17 high. The transform check in FailuresLeaveTheImage
        // depends on these two differing.
        mainWindow* w = makePreparedWindow(31, 17);
        addPhotoRecord(true);
        // The first level is read as interleaved 16-bit RGB, three samples per pixel.
        uint16_t* p = static_cast<uint16_t*>(w->project->image16.levels[0].data);
        // The fixed seed makes the noise repeat exactly, so images from separate runs can be
        // compared for equality.
        uint32_t seed = 7;
        for (int i = 0; i < 31 * 17 * 3; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Here i / 3 is the pixel index and i / 93 is the row (31 * 3 = 93). Columns 0 to 14
            // start at 9000 and the rest at 50000, forming a vertical edge. Each row adds 700 and
            // the noise adds 0 to 2999. The largest value, 50000 + 16 * 700 + 2999 = 64199, still
            // fits in 16 bits.
            p[i] = uint16_t((i / 3 % 31 < 15 ? 9000 : 50000) + (i / 93) * 700 + (seed >> 16) % 3000);
        }
        w->project->postProcessingActive = true;
        return w;
    }
    // Copies width * height * 3 samples. Casting to size_t before multiplying keeps the size
    // computation out of int arithmetic.
    std::vector<uint16_t> image()
    {
        const uint16_t* p = static_cast<const uint16_t*>(window->project->image16.levels[0].data);
        return std::vector<uint16_t>(p, p + size_t(window->project->width) * window->project->height * 3);
    }
    // Returns false if the worker is still alive when waitFor gives up, so callers ASSERT on it.
    bool run(postProcessPanel* panel)
    {
        emit panel->apply();
        return waitFor([this]() { return window->postWorker == nullptr; });
    }
    QList<bool> undoStates()
    {
        QList<bool> s;
        for (postProcessPanel* p : panels())
            s << p->undoButton->isEnabled();
        return s;
    }
    const QList<bool> allOn{true, true, true, true, true};
    const QList<bool> allOff{false, false, false, false, false};
};

} // namespace

TEST_F(PostProcessWindowTest, PanelsStartClosedWithTheirControls)
{
    mainWindow* w = makeWindow();
    const char* titles[5] = {"Gaussian blur", "Unsharp mask", "Median filter", "Bilateral filter",
                             "Sample/target balance"};
    for (int i = 0; i < 5; ++i) {
        postProcessPanel* p = panels()[i];
        EXPECT_EQ(p->titleButton->text().trimmed(), titles[i]);
        EXPECT_FALSE(p->isOpened());
        EXPECT_FALSE(p->undoButton->isEnabled());
    }
    // These are the default value of each slider as the panels start. The median panel's shape
    // starts at index 0.
    const struct {
        slider* s;
        double def;
    } sliders[] = {{w->gaussianBlurPanel->opacity, 0.5},     {w->gaussianBlurPanel->sigma, 5},
                   {w->sharpenPanel->amount, 1},              {w->sharpenPanel->sigma, 2},
                   {w->sharpenPanel->threshold, 0.02},        {w->medianFilterPanel->opacity, 1},
                   {w->medianFilterPanel->threshold, 0.1},    {w->bilateralFilterPanel->lumSigma, 1},
                   {w->bilateralFilterPanel->lumThreshold, 0.5}, {w->bilateralFilterPanel->colSigma, 3},
                   {w->sampleTargetBalancePanel->opacity, 1}};
    for (const auto& c : sliders)
        EXPECT_DOUBLE_EQ(c.s->value(), c.def);
    QComboBox* shape = w->medianFilterPanel->shape;
    ASSERT_EQ(shape->count(), 12);
    EXPECT_EQ(shape->itemText(0), "Box 3x3");
    EXPECT_EQ(shape->itemText(5), "Vertical bar 1x7");
    EXPECT_EQ(shape->itemText(6), "Horizontal bar 3x1");
    EXPECT_EQ(shape->itemText(11), "Cross 7x7");
    EXPECT_EQ(shape->currentIndex(), 0);
}

TEST_F(PostProcessWindowTest, PreparationFillsTheResult)
{
    mainWindow* w = makePreparedWindow(64, 48);
    addPhotoRecord(true);
    // The result tab is opened first so that the following switch to tab 2 is the one that starts
    // the preparation.
    w->rightTabs->setCurrentIndex(1);
    // Zeroing the result lets the check after the worker show that the preparation wrote new
    // pixels.
    std::fill_n(static_cast<uint16_t*>(w->project->image16.levels[0].data), 64 * 48 * 3, uint16_t(0));
    // An undo copy of an earlier result does not belong to the new one.
    ASSERT_TRUE(w->postProcessUndoCopy.store(&w->project->image16, w->project->tempFileTemplatePath(), "test"));
    w->sharpenPanel->undoButton->setEnabled(true);
    answers[""] = styledMessageBox::Yes;
    w->rightTabs->setCurrentIndex(2);
    // Progress counts every pixel once for each layer.
    EXPECT_EQ(progressMax.load(), uint64_t(64 * 48 * w->project->getLayersCount()));
    EXPECT_FALSE(w->postProcessUndoCopy.exists());
    EXPECT_EQ(undoStates(), allOff);
    ASSERT_TRUE(waitFor([w]() { return w->postWorker == nullptr; }));
    EXPECT_TRUE(w->project->postProcessingActive);
    const std::vector<uint16_t> img = image();
    EXPECT_GT(*std::max_element(img.begin(), img.end()), 0);
    EXPECT_TRUE(w->controlsEnabled);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PostProcessWindowTest, RunAndUndo)
{
    mainWindow* w = makeResultWindow();
    const std::vector<uint16_t> original = image();
    ASSERT_TRUE(run(w->gaussianBlurPanel));
    const std::vector<uint16_t> blurred = image();
    EXPECT_NE(blurred, original);
    EXPECT_EQ(undoStates(), allOn);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(w->controlsEnabled);
    // The copy is the window's undo file, the one the close removes.
    ASSERT_NE(w->postProcessUndoFile, nullptr);
    EXPECT_EQ(w->postProcessUndoFile->fileName(), w->postProcessUndoCopy.fileName());
    EXPECT_TRUE(w->progressBar->isHidden());

    // Two filters, then Undo: the image after the first.
    ASSERT_TRUE(run(w->medianFilterPanel));
    EXPECT_NE(image(), blurred);
    // A single copy is kept, taken before the latest run, so undoing after two filters returns the
    // image as it was after the first.
    emit w->bilateralFilterPanel->undo();
    EXPECT_EQ(image(), blurred);
    EXPECT_EQ(undoStates(), allOff);

    // Undo right after a run: bit for bit.
    for (postProcessPanel* p : {static_cast<postProcessPanel*>(w->sharpenPanel),
                                static_cast<postProcessPanel*>(w->bilateralFilterPanel),
                                static_cast<postProcessPanel*>(w->sampleTargetBalancePanel)}) {
        ASSERT_TRUE(run(p));
        emit p->undo();
        EXPECT_EQ(image(), blurred) << p->objectName().toStdString();
    }
    EXPECT_FALSE(w->postProcessUndoCopy.exists());
}

TEST_F(PostProcessWindowTest, FailuresLeaveTheImage)
{
    mainWindow* w = makeResultWindow();
    const std::vector<uint16_t> original = image();
    ASSERT_TRUE(run(w->gaussianBlurPanel));
    const std::vector<uint16_t> blurred = image();

    // A filter without its scratch memory: "Error!", image and Undo buttons kept.
    postProcessWorker::setScratchFaultForTests(1);
    ASSERT_TRUE(run(w->sharpenPanel));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error!");
    EXPECT_EQ(image(), blurred);
    EXPECT_EQ(undoStates(), allOn);
    EXPECT_TRUE(w->controlsEnabled);

    // An undo copy that cannot be written stops the filter; the earlier copy stays.
    boxes.clear();
    const QString copy = w->postProcessUndoCopy.fileName();
    // The first argument of the fault hook makes the next undo-copy write fail. Below, the second
    // argument makes the undo read come up short.
    postProcessUndo::setFaultsForTests(64, -1);
    ASSERT_TRUE(run(w->gaussianBlurPanel));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error!");
    EXPECT_EQ(image(), blurred);
    EXPECT_EQ(w->postProcessUndoCopy.fileName(), copy);

    // A short undo read: "Error!", the image stays, the copy and buttons go.
    boxes.clear();
    postProcessUndo::setFaultsForTests(-1, 64);
    emit w->gaussianBlurPanel->undo();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(image(), blurred);
    EXPECT_EQ(undoStates(), allOff);
    EXPECT_FALSE(w->postProcessUndoCopy.exists());

    // A transform discards an undo copy (it no longer fits).
    ASSERT_TRUE(run(w->gaussianBlurPanel));
    ASSERT_TRUE(w->postProcessUndoCopy.exists());
    // Rotating a 31x17 result gives a width of 17, and the stored copy no longer fits the image.
    w->rotateRightAct->trigger();
    ASSERT_TRUE(waitFor([w]() { return w->transformJob == nullptr; }));
    EXPECT_FALSE(w->postProcessUndoCopy.exists());
    EXPECT_EQ(undoStates(), allOff);
    EXPECT_EQ(w->project->image16.levels[0].width, 17);
    (void)original;
}

TEST_F(PostProcessWindowTest, FailedPreparationReturnsToToneMapping)
{
    mainWindow* w = makePreparedWindow(64, 48);
    addPhotoRecord(true);
    w->rightTabs->setCurrentIndex(1);
    // A result buffer that is not there: the full-size render fails.
    pyramid_t& result = w->project->image16;
    // Keeps the buffer pointer so it can be put back after the failed render.
    void* data = result.levels[0].data;
    result.levels[0].data = nullptr;
    answers[""] = styledMessageBox::Yes;
    w->rightTabs->setCurrentIndex(2);
    const bool finished = waitFor([w]() { return w->postWorker == nullptr; });
    // The pointer is restored before any ASSERT, since a failing ASSERT returns early and would
    // otherwise leave the project holding a null buffer at teardown.
    result.levels[0].data = data;
    ASSERT_TRUE(finished);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Error!");
    EXPECT_FALSE(w->project->postProcessingActive);
    // After the failed preparation, the window returns to the tone-mapping tab.
    EXPECT_EQ(w->rightTabs->currentIndex(), 1);
    EXPECT_TRUE(w->controlsEnabled);
}
