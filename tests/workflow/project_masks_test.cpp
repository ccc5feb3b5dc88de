// Layer masks of a reopened project: a merge of another size tells the user
// which layers lose their masks and keeps the copies for a merge of the saved
// size; undo after a crop or transform goes back to the loaded mask, cropped
// with the image; a history row whose undo file could not be written keeps
// the mask on undo.
#include "workflow/project_window_fixture.h"

#include <QFile>

#include "app/cmdline.h"
#include "editing/historyitem.h"
#include "workflow/projectparts.h"

namespace {

class ProjectMasks : public ProjectHdrEmbed {
protected:
    QByteArray mask(int layer) const
    {
        const processingProject* p = window->project;
        const char* m = static_cast<const char*>(p->layerMasks[layer].levels[0].data);
        return p->layerInUse[layer] && m ? QByteArray(m, p->width * p->height) : QByteArray();
    }
    // Adds a layer (layers mode on) with a grey pattern as its mask.
    void addPatternLayer(int expected, int seed)
    {
        processingProject* p = window->project;
        if (!p->layersMode)
            window->toggleLayersMode();
        int added = -1;
        window->layersPanel->addSlot(&added, true);
        ASSERT_EQ(added, expected);
        uint8_t* m = static_cast<uint8_t*>(p->layerMasks[added].levels[0].data);
        for (int i = 0; i < p->width * p->height; ++i)
            m[i] = uint8_t((i % p->width) * seed / 7 + (i / p->width) % 50);
        buildPyramid(&p->layerMasks[added], 0);
        ASSERT_TRUE(toneMappingReady());
    }
    // One brush stroke on layer 1 through image positions: one history row.
    void stroke(std::initializer_list<QPoint> points)
    {
        processingProject* p = window->project;
        mainImageArea* canvas = window->workspace->canvas;
        window->layersPanel->itemChanged(1);
        window->layersPanel->intelligentBox->setChecked(false);
        window->layersPanel->paintModeToggle(2, 3);
        ASSERT_TRUE(testutil::waitFor([&]() {
            canvas->repaint();
            return canvas->layersMode && canvas->maskPaintingEnabled && canvas->scale > 0.0
                   && p->layerViewMask[1] != nullptr;
        }));
        const int rows = window->historyList->count();
        layercanvas::drag(canvas, points);
        ASSERT_EQ(window->historyList->count(), rows + 1) << "one stroke, one row";
        ASSERT_TRUE(toneMappingReady());
    }
    void undo()
    {
        ASSERT_TRUE(window->undoAct->isEnabled());
        window->undoAct->trigger();
        ASSERT_TRUE(toneMappingReady());
    }
    historyItem* row(int i) const
    {
        return static_cast<historyItem*>(window->historyList->itemWidget(window->historyList->item(i)));
    }
    void load(const QString& file)
    {
        answers[""] = styledMessageBox::Yes; // "Close current project?"
        window->loadProjectSlot(file);
        ASSERT_TRUE(settled());
    }
    static QByteArray bytesOf(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void saveWithHdr(const QString& file)
    {
        saveProject(file, [](saveProjectOpts* d) {
            if (!d->hdrImage->isChecked())
                d->hdrImage->click();
        });
    }
};

} // namespace

// A photos-only project of a shifted bracket, saved unaligned, reopened with
// alignment and its crop: the merge is smaller, the user is told which layers
// lose their masks and why, each layer has its log line, the load is not
// reported clean, and the file stays as it was: opened again with the saved
// options, the masks come back. An automatic run shows no box and writes the
// message on stderr.
TEST_F(ProjectMasks, AnotherSizeAtReloadTellsWhichLayersLoseTheirMasks)
{
    constexpr int w = 480, h = 360;
    addShiftedBracket(w, h);
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    showForPainting();
    processingProject* p = window->project;
    ASSERT_NO_FATAL_FAILURE(addPatternLayer(1, 3));
    ASSERT_NO_FATAL_FAILURE(addPatternLayer(2, 5));
    const QByteArray saved1 = mask(1), saved2 = mask(2);
    const QString file = scratch.path() + "/photos.bvpx";
    saveProject(file, [](saveProjectOpts* d) {
        if (d->hdrImage->isChecked())
            d->hdrImage->click();
    });
    const QByteArray fileBytes = bytesOf(file);
    ASSERT_FALSE(fileBytes.isEmpty());

    // The dialog comes after the whole load (photos, metadata, lens lookup):
    // a busy machine takes minutes for it.
    const auto generateWith = [&](bool align) {
        whenDialogReady([this, align](generateHDR* d) {
            d->alignAutoBox->setChecked(align);
            d->alignCropBox->setChecked(align);
            answers[""] = styledMessageBox::Ok; // the boxes after the merge
            d->generateButton->click();
        }, 4 * testutil::windowWaitMs);
    };
    log.clear();
    boxes.clear();
    generateWith(true);
    ASSERT_NO_FATAL_FAILURE(load(file));
    const QString text = log.join("");
    ASSERT_NE(QSize(p->width, p->height), QSize(w, h)) << "the crop did not change the size";
    const QString name1 = window->layersPanel->layerName(1), name2 = window->layersPanel->layerName(2);
    const QString sizes = QString("%1x%2").arg(w).arg(h);

    // The message names both layers and the two sizes.
    const auto warning = std::find_if(boxes.begin(), boxes.end(), [](const recordedBox_t& b) {
        return b.type == styledMessageBox::Warning && b.text.contains("masks");
    });
    ASSERT_NE(warning, boxes.end()) << "no message";

    EXPECT_TRUE(warning->text.contains("\"" + name1 + "\"") && warning->text.contains("\"" + name2 + "\""))
        << warning->text.toStdString();
    EXPECT_TRUE(warning->text.contains(sizes)) << warning->text.toStdString();
    EXPECT_TRUE(warning->text.contains(QString("%1x%2").arg(p->width).arg(p->height)));
    EXPECT_TRUE(std::any_of(window->statusMessages.begin(), window->statusMessages.end(),
                            [&](const dialogMessage_t& m) {
                                return m.text == styledMessageBox::flattenedText(warning->text);
                            }))
        << "not in the status list";
    for (int layer : { 1, 2 })
        EXPECT_TRUE(text.contains(QString("putBackLoadedMasks: layer %1 (").arg(layer))) << text.toStdString();
    EXPECT_FALSE(text.contains("Project loaded.\n")) << "reported as a clean load";
    EXPECT_TRUE(text.contains("Project loaded; the merge left its layer masks out.\n")) << text.toStdString();
    EXPECT_EQ(mask(1).count('\0'), mask(1).size());
    EXPECT_TRUE(bytesOf(file) == fileBytes) << "the project file changed without a save";

    // The copies went with the message. An automatic run at the same point
    // (the copy of layer 1 kept for it here) writes the message on stderr and
    // shows no box.
    projectWindowParts* parts = window->projectFileState()->parts.get();
    EXPECT_FALSE(parts->holdsLoadedMasks());
    parts->loadedMasks[1].assign(saved1.begin(), saved1.end());
    parts->loadedMaskWidth = w;
    parts->loadedMaskHeight = h;
    boxes.clear();
    commandLineParams.autoProcess = true;
    testing::internal::CaptureStderr();
    window->putBackLoadedMasks();
    const std::string err = testing::internal::GetCapturedStderr();
    commandLineParams.autoProcess = false;
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(err.find("Brivalo: automatic run warning: "), std::string::npos) << err;
    EXPECT_NE(err.find(("\"" + name1 + "\"").toStdString()), std::string::npos) << err;

    // The file still holds the masks: opened again with its own options, the
    // merge gives them back.
    log.clear();
    boxes.clear();
    generateWith(false);
    ASSERT_NO_FATAL_FAILURE(load(file));
    ASSERT_EQ(QSize(p->width, p->height), QSize(w, h));
    EXPECT_TRUE(mask(1) == saved1);
    EXPECT_TRUE(mask(2) == saved2);
    EXPECT_TRUE(log.join("").contains("Project loaded.\n")) << log.join("").toStdString();
}

// A project whose layer 1 holds a mask, reopened; a crop, a free transform or
// a quarter turn applied; two strokes on layer 1; undo twice: the start row
// gives the loaded mask as the transform left it, and the render of that
// moment.
TEST_F(ProjectMasks, UndoToTheStartAfterATransformGivesTheTransformedLoadedMask)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    showForPainting();
    ASSERT_NO_FATAL_FAILURE(addPatternLayer(1, 3));
    const QString file = scratch.path() + "/masked.bvpx";
    saveWithHdr(file);

    enum geometry_t { crop, freeTransform, quarterTurn };
    const struct {
        const char* what;
        geometry_t geometry;
    } cases[] = { { "crop", crop }, { "rotation and perspective", freeTransform }, { "quarter turn", quarterTurn } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(load(file));
        ASSERT_EQ(window->historyList->count(), 2) << "the start rows";
        answers[""] = styledMessageBox::Yes; // "Do you really want to apply cropping?"
        if (c.geometry == quarterTurn) {
            window->rotateLeftAct->trigger();
        } else {
            window->toggleCropMode();
            if (c.geometry == freeTransform) {
                window->cropPanel->angleBox->setValue(4.0);
                window->cropPanel->perspectiveX->setValue(0.06);
            }
            window->applyCropping(cropRect{ 30, 190, 20, 140, 160, 120 });
        }
        ASSERT_TRUE(settled());
        const processingProject* p = window->project;
        ASSERT_EQ(QSize(p->width, p->height), c.geometry == quarterTurn ? QSize(H, W) : QSize(160, 120));
        const QByteArray transformed = mask(1);
        ASSERT_GT(transformed.size() - transformed.count('\0'), 0);
        const QImage before = savedResult("before");

        ASSERT_NO_FATAL_FAILURE(stroke({ QPoint(10, 20), QPoint(60, 30), QPoint(110, 40) }));
        const QByteArray first = mask(1);
        ASSERT_NE(first, transformed);
        ASSERT_NO_FATAL_FAILURE(stroke({ QPoint(10, 80), QPoint(60, 90), QPoint(110, 100) }));
        ASSERT_NO_FATAL_FAILURE(undo());
        EXPECT_TRUE(mask(1) == first);
        ASSERT_NO_FATAL_FAILURE(undo());
        ASSERT_TRUE(row(window->historyList->currentRow())->startingPoint);
        EXPECT_TRUE(mask(1) == transformed) << "the start row did not give the transformed loaded mask";
        EXPECT_LE(largestDifference(savedResult("undone"), before), 1) << "the render";
    }
}

// An undo file that cannot be written (its name taken by a folder): the log
// says so, the row knows, and undo to that row keeps the mask the layer shows
// instead of emptying it, for a stroke's row and for a loaded layer's start.
TEST_F(ProjectMasks, UnwrittenUndoFileIsLoggedAndUndoKeepsTheMask)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    showForPainting();
    ASSERT_NO_FATAL_FAILURE(addPatternLayer(1, 3));
    const QString file = scratch.path() + "/masked.bvpx";
    saveWithHdr(file);
    processingProject* p = window->project;
    const auto blockFile = [&](int n) { return QDir().mkpath(p->sessionPath + QString("layerUndo_1_%1").arg(n)); };
    const auto unblockFile = [&](int n) { return QDir().rmdir(p->sessionPath + QString("layerUndo_1_%1").arg(n)); };

    // A stroke's row: its file is the next number after the start's.
    ASSERT_NO_FATAL_FAILURE(load(file));
    const QByteArray loaded = mask(1);
    ASSERT_EQ(row(1)->maskUndoIndex, 1);
    ASSERT_TRUE(row(1)->maskUndoSaved);
    ASSERT_TRUE(blockFile(2));
    log.clear();
    ASSERT_NO_FATAL_FAILURE(stroke({ QPoint(40, 60), QPoint(120, 70), QPoint(200, 80) }));
    EXPECT_FALSE(row(2)->maskUndoSaved);
    EXPECT_TRUE(log.join("").contains("doAddToHistory: mask undo file 2 of layer 1 not written"))
        << log.join("").toStdString();
    ASSERT_TRUE(unblockFile(2));
    ASSERT_NO_FATAL_FAILURE(stroke({ QPoint(40, 120), QPoint(200, 130) }));
    const QByteArray second = mask(1);
    ASSERT_NO_FATAL_FAILURE(undo());
    EXPECT_TRUE(mask(1) == second) << "undo to the unwritten row changed the mask";
    EXPECT_TRUE(log.join("").contains("mask undo file 2 of layer 1 was never written: the mask is kept"));
    ASSERT_NO_FATAL_FAILURE(undo());
    EXPECT_TRUE(mask(1) == loaded) << "the start row";

    // The start row of a loaded layer, written while the project loads.
    bool blocked = false;
    window->setCallHookForTests([&](const QString& call) {
        windowCalls.append(call);
        if (call.startsWith("doAddToHistory(START,1,1,1)"))
            blocked = blockFile(1);
    });
    ASSERT_NO_FATAL_FAILURE(load(file));
    window->setCallHookForTests([this](const QString& call) { windowCalls.append(call); });
    ASSERT_TRUE(blocked);
    ASSERT_EQ(window->historyList->count(), 2);
    EXPECT_FALSE(row(1)->maskUndoSaved);
    ASSERT_TRUE(unblockFile(1));
    ASSERT_NO_FATAL_FAILURE(stroke({ QPoint(40, 60), QPoint(120, 70), QPoint(200, 80) }));
    const QByteArray stroked = mask(1);
    ASSERT_NO_FATAL_FAILURE(undo());
    EXPECT_TRUE(mask(1) == stroked) << "undo to the start emptied or changed the mask";
    EXPECT_GT(mask(1).size() - mask(1).count('\0'), 0);
}
