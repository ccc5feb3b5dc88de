// Healing mode: entering, strokes as undo steps, Undo, Reset, Cancel, Apply
// and a snapshot that cannot be stored.
#include "window_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryFile>

#include <cstring>

#include "editing/editingtools.h"
#include "layer_canvas.h"
#include "mainwindow/docks.h"
#include "view/brushes.h"
#include "view/mainworkspace.h"
#include "widgets/slider.h"

namespace {

class HealingTest : public PreparedWindowTest {
protected:
    pyramid_t* buffers(int k)
    {
        processingProject* p = window->project;
        pyramid_t* all[7] = {&p->hdrImage,       &p->lumMask,         &p->contrastDetail,  &p->contrastWork[0],
                             &p->contrastWork[1], &p->contrastWork[2], &p->luminance16};
        return all[k];
    }
    // Level 0 of the seven buffers, byte for byte.
    QByteArray planes()
    {
        QByteArray all;
        for (int k = 0; k < 7; ++k) {
            const pyramid_t* b = buffers(k);
            all.append(static_cast<const char*>(b->levels[0].data),
                       int(b->levels[0].width) * b->levels[0].height * b->channels * b->bytesPerSample);
        }
        return all;
    }
    // What the canvas does for a stroke: level 0 changed inside the
    // rectangle, then the finished stroke reported (inclusive corners).
    void stroke(QRect r, char value)
    {
        for (int k = 0; k < 7; ++k) {
            pyramid_t* b = buffers(k);
            const int px = b->channels * b->bytesPerSample;
            char* d = static_cast<char*>(b->levels[0].data);
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memset(d + (size_t(y) * b->levels[0].width + r.left()) * px, value, size_t(r.width()) * px);
        }
        window->addHealUndoStep(r);
    }
    // The preparation worker the Apply of strokes starts has finished, and
    // the render after it.
    bool planesRemade()
    {
        return waitFor([this]() { return window->preprocessWorker == nullptr && window->tonePreviewWorker == nullptr; });
    }
    // Level 0 of the HDR image alone.
    QByteArray hdr() { return planes().left(int(window->project->width) * window->project->height * 12); }
    // The planes a preparation makes from the HDR image as it is now.
    QByteArray preparedAnew()
    {
        processingProject* p = window->project;
        const QByteArray held = planes();
        p->lumMaskPrepared = p->localContrastPrepared = false;
        toneMappingPreprocessWorker(p).doIt();
        p->lumMaskPrepared = p->localContrastPrepared = true;
        const QByteArray made = planes();
        EXPECT_EQ(made.left(hdr().size()), held.left(hdr().size()));
        return made;
    }
    int sessionFiles()
    {
        return QDir(QFileInfo(window->project->tempFileTemplatePath()).path()).entryList(QDir::Files).size();
    }
    bool buttons()
    {
        healingTool* h = window->healingPanel;
        EXPECT_EQ(h->undoButton->isEnabled(), h->resetButton->isEnabled());
        EXPECT_EQ(h->undoButton->isEnabled(), h->applyButton->isEnabled());
        return h->undoButton->isEnabled();
    }
};

} // namespace

TEST_F(HealingTest, EnteringStrokesUndoAndReset)
{
    mainWindow* w = makePreparedWindow(64, 48);
    addPhotoRecord(true);
    w->rightTabs->setCurrentIndex(1);
    addLayer(1);
    w->project->layersMode = true;
    w->project->currentLayer = 1;
    healingTool* h = w->healingPanel;
    EXPECT_EQ(h->brushTypeBox->currentIndex(), 0);
    EXPECT_EQ(h->sourceModeBox->currentText(), "Not aligned");
    EXPECT_EQ(h->sizeSlider->value(), 30);
    EXPECT_DOUBLE_EQ(h->smoothnessSlider->value(), 0.8);
    EXPECT_DOUBLE_EQ(h->opacitySlider->value(), 1.0);
    // The settings record follows the brush.
    h->sizeSlider->setValue(40);
    h->sourceModeBox->setCurrentIndex(2);
    EXPECT_EQ(options->misc.healingSize, 40);
    EXPECT_EQ(options->misc.healingAlignment, 2);

    const int before = sessionFiles();
    const QByteArray original = planes();
    w->healAct->trigger();
    ASSERT_TRUE(w->healingMode);
    EXPECT_FALSE(h->isHidden());
    EXPECT_EQ(w->project->currentLayer, 0);
    ASSERT_EQ(h->undoSteps.size(), 1);
    EXPECT_EQ(sessionFiles(), before + 7);
    EXPECT_FALSE(buttons());
    EXPECT_FALSE(w->undoAct->isEnabled());
    EXPECT_FALSE(w->redoAct->isEnabled());

    stroke(QRect(3, 4, 10, 6), 11);
    const QByteArray afterFirst = planes();
    EXPECT_TRUE(buttons());
    EXPECT_TRUE(w->undoAct->isEnabled());
    EXPECT_FALSE(w->redoAct->isEnabled());
    stroke(QRect(8, 2, 20, 30), 22);
    // The window's Undo undoes strokes, not history entries.
    const int historyRow = w->historyList->currentRow();
    w->undoAct->trigger();
    EXPECT_EQ(planes(), afterFirst);
    EXPECT_EQ(w->historyList->currentRow(), historyRow);
    EXPECT_TRUE(buttons());
    w->undoAct->trigger();
    EXPECT_EQ(planes(), original);
    EXPECT_FALSE(buttons());
    EXPECT_FALSE(w->undoAct->isEnabled());

    // Reset after three strokes, one reaching past the border.
    stroke(QRect(0, 0, 5, 5), 1);
    stroke(QRect(60, 40, 4, 8), 2);
    window->addHealUndoStep(QRect(60, 44, 10, 10));
    EXPECT_EQ(h->undoSteps.size(), 4);
    EXPECT_EQ(h->undoSteps.last()->right, 64);
    EXPECT_EQ(h->undoSteps.last()->bottom, 48);
    h->resetButton->click();
    EXPECT_EQ(planes(), original);
    EXPECT_EQ(h->undoSteps.size(), 1);
    EXPECT_FALSE(buttons());

    // Leaving without strokes asks nothing; every snapshot file goes.
    h->cancelButton->click();
    EXPECT_FALSE(w->healingMode);
    EXPECT_TRUE(h->isHidden());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(sessionFiles(), before);
    EXPECT_FALSE(w->project->hdrHealed) << "every stroke was undone";
}

TEST_F(HealingTest, CancelAsksApplyKeeps)
{
    mainWindow* w = makePreparedWindow(64, 48);
    addPhotoRecord(true);
    w->rightTabs->setCurrentIndex(1);
    healingTool* h = w->healingPanel;
    const int before = sessionFiles();
    const QByteArray original = planes();
    w->toggleHealingMode();
    stroke(QRect(5, 5, 10, 10), 7);
    const QByteArray stroked = planes();

    const QString question = "There are changes that were not applied. Are you sure you want to cancel them?";
    answers[""] = styledMessageBox::No;
    h->cancelButton->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, question);
    EXPECT_TRUE(w->healingMode);
    EXPECT_EQ(planes(), stroked);
    answers[""] = styledMessageBox::Yes;
    h->cancelButton->click();
    EXPECT_FALSE(w->healingMode);
    EXPECT_EQ(planes(), original);
    EXPECT_FALSE(w->project->hdrHealed);
    EXPECT_EQ(calls.count("remakePlanesAfterHealing(1)"), 0);

    // Apply keeps the strokes, removes the files and renders the presets once.
    w->toggleHealingMode();
    stroke(QRect(1, 1, 3, 3), 9);
    const QByteArray kept = planes();
    boxes.clear();
    calls.clear();
    h->applyButton->click();
    EXPECT_FALSE(w->healingMode);
    EXPECT_TRUE(boxes.empty());
    // The image keeps the strokes; the planes are made anew from it, as a
    // project load makes them, before the presets are rendered.
    EXPECT_TRUE(w->project->hdrHealed);
    ASSERT_TRUE(planesRemade());
    EXPECT_EQ(hdr(), kept.left(hdr().size()));
    const QByteArray applied = planes();
    EXPECT_NE(applied, kept);
    EXPECT_EQ(applied, preparedAnew());
    EXPECT_EQ(sessionFiles(), before);
    EXPECT_EQ(calls.count("invalidatePresets(1,0)"), 1);
}

TEST_F(HealingTest, SnapshotThatCannotBeStored)
{
    mainWindow* w = makePreparedWindow(64, 48);
    addPhotoRecord(true);
    w->rightTabs->setCurrentIndex(1);
    healingTool* h = w->healingPanel;
    const int before = sessionFiles();
    w->toggleHealingMode();
    stroke(QRect(5, 5, 10, 10), 7);
    // The third snapshot of the next stroke fails.
    healingTool::setSnapshotFaultForTests(2);
    stroke(QRect(20, 20, 10, 10), 8);
    healingTool::setSnapshotFaultForTests(-1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Warning);
    EXPECT_EQ(boxes[0].text, "Undo data could not be stored; healing changes can no longer be undone.");
    EXPECT_EQ(sessionFiles(), before);
    EXPECT_FALSE(buttons());
    EXPECT_FALSE(w->undoAct->isEnabled());
    // Later strokes warn no more; Cancel leaves without a restore to offer.
    const QByteArray stroked = (stroke(QRect(30, 30, 5, 5), 9), planes());
    h->cancelButton->click();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(w->healingMode);
    // The strokes stay in the image, which holds healing, and the planes follow it.
    EXPECT_TRUE(w->project->hdrHealed);
    ASSERT_TRUE(planesRemade());
    EXPECT_EQ(hdr(), stroked.left(hdr().size()));
    EXPECT_EQ(planes(), preparedAnew());
}

TEST_F(HealingTest, AStrokeOnTheCanvasEnablesTheButtonsAtItsStart)
{
    mainWindow* w = makePreparedWindow(64, 48);
    addPhotoRecord(true);
    w->resize(1200, 800);
    w->show();
    w->workspace->setImage(w->project->hdrImage, "HDR");
    w->rightTabs->setCurrentIndex(1);
    w->toggleHealingMode();
    mainImageArea* c = w->workspace->canvas;
    layercanvas::drag(c, {QPoint(10, 20)}, Qt::ControlModifier);
    ASSERT_TRUE(c->cloneBrush->sourceDefined);
    layercanvas::send(c, QEvent::MouseButtonPress, QPoint(40, 20), Qt::LeftButton);
    EXPECT_TRUE(buttons());
    EXPECT_EQ(w->healingPanel->undoSteps.size(), 1);
    layercanvas::send(c, QEvent::MouseButtonRelease, QPoint(40, 20), Qt::NoButton);
    EXPECT_EQ(w->healingPanel->undoSteps.size(), 2);
    w->healingPanel->applyButton->click();
    EXPECT_FALSE(w->healingMode);
    EXPECT_TRUE(planesRemade());
}
