// A project carries its merged HDR image: after a three-photo merge "Save
// project" offers "Generated HDR image"; saved with it, the project reloads
// without a new merge, with the healing applied before saving, and gives the
// same result. The embed options follow the photos the project holds. A
// project saved after an applied crop or rotation reopens to the same picture.
#include "workflow/project_window_fixture.h"

#include <QLabel>

namespace {

// The geometry a row applies to the merged image before the project is saved.
enum class geometry_t { crop, freeTransform, quarterTurn };

struct reloadCase_t {
    const char* what;
    geometry_t geometry;
    bool photosEmbedded;
    bool layer;
};

void PrintTo(const reloadCase_t& c, std::ostream* os)
{
    *os << c.what;
}

class ProjectHdrEmbedReload : public ProjectHdrEmbed, public ::testing::WithParamInterface<reloadCase_t> {
protected:
    // Layer 1 with its own gamma over the left half and a ramp to the right,
    // so the crop's left edge shows both layers.
    void addLayer()
    {
        window->toggleLayersMode();
        int n = -1;
        window->layersPanel->addSlot(&n, true);
        ASSERT_EQ(n, 1);
        processingProject* p = window->project;
        ASSERT_EQ(p->currentLayer, 1);
        window->toneMappingPanel->gamma->setValue(1.7);
        ASSERT_NE(p->layerSettings[1].gamma, p->layerSettings[0].gamma);
        uint8_t* mask = static_cast<uint8_t*>(p->layerMasks[1].levels[0].data);
        const int half = p->width / 2;
        for (int y = 0; y < p->height; ++y)
            for (int x = 0; x < p->width; ++x)
                mask[size_t(y) * p->width + x] = uint8_t(x < half ? 255 : std::max(0, 255 - 4 * (x - half)));
        buildPyramid(&p->layerMasks[1], 0);
        ASSERT_TRUE(toneMappingReady());
    }
    void applyGeometry(geometry_t g)
    {
        answers[""] = styledMessageBox::Yes; // "Do you really want to apply cropping?"
        if (g == geometry_t::quarterTurn) {
            window->rotateLeftAct->trigger();
            return;
        }
        window->toggleCropMode();
        if (g == geometry_t::freeTransform) {
            window->cropPanel->angleBox->setValue(4.0);
            window->cropPanel->perspectiveX->setValue(0.06);
        }
        // Off the middle: the left edge is nearer to the old one than the right.
        window->applyCropping(cropRect{ 30, 190, 20, 140, 160, 120 });
    }
    QByteArray stripPreview() const
    {
        const processingProject* p = window->project;
        if (!p->hdrRecord.preview16)
            return QByteArray();
        return QByteArray(reinterpret_cast<const char*>(p->hdrRecord.preview16),
                          int(p->previewWidth) * p->previewHeight * 6);
    }
    // The largest difference in the outer rows and columns.
    static int largestEdgeDifference(const QImage& a, const QImage& b, int band)
    {
        return largestDifference(a, b, a.rect().adjusted(band, band, -band, -band));
    }
    static double mean(const QImage& a, const QRect& area)
    {
        double sum = 0.0;
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                for (int c = 0; c < 3; ++c, ++n)
                    sum += a.constScanLine(y)[x * 3 + c];
        return n > 0 ? sum / n : 0.0;
    }
};

} // namespace

TEST_F(ProjectHdrEmbed, MergedImageTravelsWithTheProjectWithItsHealing)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    const QImage merged = savedResult("merged");
    heal();
    const QImage healed = savedResult("healed");
    ASSERT_FALSE(healed.isNull());
    ASSERT_GT(largestDifference(merged, healed), 8) << "the healing changed nothing";
    const QByteArray healedHdr = hdrImageBytes();
    const previewState_t healedPreview = previewState();
    ASSERT_FALSE(healedPreview.levels.empty());
    ASSERT_LT(healedPreview.blackClipped, 1.0);
    ASSERT_NE(window->project->hdrRecord.thumbnail, nullptr);
    const QImage healedThumbnail = window->project->hdrRecord.thumbnail->copy();

    const QString file = scratch.path() + "/bracket.bvpx";
    saveProject(file, [](saveProjectOpts* d) {
        EXPECT_TRUE(d->hdrImage->isEnabled());
        EXPECT_TRUE(d->hdrImage->isChecked()) << "checked for the healing";
        EXPECT_TRUE(d->inputImages->isEnabled());
    });
    EXPECT_FALSE(options->misc.saveHdrDataInProject) << "the stored choice";

    // Reloading: no stage of a merge runs, and the result is the healed one.
    const size_t stagesBefore = stages.size();
    answers[""] = styledMessageBox::Yes; // "Close current project?"
    window->loadProjectSlot(file);
    ASSERT_TRUE(testutil::waitFor([this]() { return window->projectFileState()->loadWorker == nullptr; }, 60000));
    ASSERT_TRUE(log.join("").contains("Project loaded.\n")) << log.join("").toStdString();
    ASSERT_TRUE(toneMappingReady());
    EXPECT_EQ(stages.size(), stagesBefore);
    EXPECT_EQ(window->project->photos.size(), 3);
    const QImage reloaded = savedResult("reloaded");
    // The healed HDR image is back, and the result is the same image.
    const QRect healedArea = differingArea(merged, healed);
    ASSERT_FALSE(healedArea.isEmpty());
    EXPECT_LE(largestDifference(reloaded, healed), 1);
    EXPECT_GT(meanDifference(reloaded, merged, healedArea), 5.0);
    EXPECT_EQ(hdrImageBytes(), healedHdr) << "the HDR image came back other than it was healed";
    // The preview's histogram and clip values are those before saving, made
    // from the same smaller levels (healing rebuilt them from the healed
    // image). The histogram moves a little near the healed area, as the
    // result does (0.02 here; a load without the levels gives 1).
    const previewState_t reloadedPreview = previewState();
    EXPECT_TRUE(reloadedPreview.levels == healedPreview.levels) << "the smaller levels of the HDR image";
    EXPECT_LT(histogramDistance(reloadedPreview.histL, healedPreview.histL), 0.05) << "the histogram";
    EXPECT_NEAR(reloadedPreview.blackClipped, healedPreview.blackClipped, 0.05);
    EXPECT_NEAR(reloadedPreview.whiteClipped, healedPreview.whiteClipped, 0.05);
    EXPECT_NEAR(reloadedPreview.blackBox, healedPreview.blackBox, 0.05);
    EXPECT_NEAR(reloadedPreview.whiteBox, healedPreview.whiteBox, 0.05);
    // The strip's HDR thumbnail is the image again, not black.
    ASSERT_NE(window->project->hdrRecord.thumbnail, nullptr);
    const QImage reloadedThumbnail = window->project->hdrRecord.thumbnail->convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(reloadedThumbnail.size(), healedThumbnail.size());
    EXPECT_LT(meanDifference(reloadedThumbnail, healedThumbnail.convertToFormat(QImage::Format_RGB888),
                             reloadedThumbnail.rect()),
              2.0);

    // The reloaded project still holds its merged image: saving it again
    // keeps it (a file does not tell whether its image was healed).
    saveProject(scratch.path() + "/again.bvpx", [](saveProjectOpts* d) {
        EXPECT_TRUE(d->hdrImage->isEnabled());
        EXPECT_TRUE(d->hdrImage->isChecked());
        EXPECT_FALSE(d->hdrLossNote->isVisible());
    });
    EXPECT_FALSE(options->misc.saveHdrDataInProject) << "the stored choice";
}

// Masks, undo and a project load: a fresh layer starts empty; a loaded layer
// starts with the mask the project brought, a copied layer with the mask it
// was copied from. Each row edits the loaded project, undoes every step back
// to the start rows through the Undo action, redoes them, and saves and
// reopens the project at both ends.
TEST_F(ProjectHdrEmbed, UndoAfterALoadGoesBackToTheLoadedMasks)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    showForPainting();
    processingProject* p = window->project;
    layersTool* panel = window->layersPanel;
    mainImageArea* canvas = window->workspace->canvas;
    const int pixels = p->width * p->height;

    // Layers 1 and 2 as the project holds them (empty when not in use).
    const auto masks = [&]() {
        std::vector<QByteArray> out;
        for (int layer = 1; layer <= 2; ++layer) {
            const char* m = static_cast<const char*>(p->layerMasks[layer].levels[0].data);
            out.push_back(p->layerInUse[layer] && m ? QByteArray(m, pixels) : QByteArray());
        }
        return out;
    };
    const auto done = [&]() { return toneMappingReady() && window->projectFileState()->loadWorker == nullptr; };
    const auto stroke = [&](int layer) {
        panel->itemChanged(layer);
        panel->intelligentBox->setChecked(false);
        panel->paintModeToggle(2, 3);
        ASSERT_TRUE(testutil::waitFor([&]() {
            canvas->repaint();
            return canvas->layersMode && canvas->maskPaintingEnabled && canvas->scale > 0.0
                   && p->layerViewMask[layer] != nullptr;
        }));
        const int rows = window->historyList->count();
        layercanvas::drag(canvas, { QPoint(40, 60), QPoint(120, 70), QPoint(200, 80) });
        ASSERT_EQ(window->historyList->count(), rows + 1) << "one stroke, one row";
    };
    const auto step = [&](QAction* action) {
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        ASSERT_TRUE(done());
    };
    const auto load = [&](const QString& file) {
        answers[""] = styledMessageBox::Yes; // "Close current project?"
        window->loadProjectSlot(file);
        ASSERT_TRUE(testutil::waitFor([this]() { return window->projectFileState()->loadWorker == nullptr; }, 60000));
        ASSERT_TRUE(log.join("").contains("Project loaded.\n")) << log.join("").toStdString();
        log.clear();
        ASSERT_TRUE(done());
    };
    const auto save = [&](const QString& file) {
        saveProject(file, [](saveProjectOpts* d) {
            if (!d->hdrImage->isChecked())
                d->hdrImage->click();
            ASSERT_TRUE(d->inputImages->isChecked());
        });
    };
    // A grey pattern stands in for a painted mask.
    const auto pattern = [&](int layer, int seed) {
        uint8_t* m = static_cast<uint8_t*>(p->layerMasks[layer].levels[0].data);
        for (int i = 0; i < pixels; ++i)
            m[i] = uint8_t((i % p->width) * seed / 7 + (i / p->width) % 50);
        buildPyramid(&p->layerMasks[layer], 0);
    };

    // A fresh merge: the start of a new layer is an empty mask.
    window->toggleLayersMode();
    int added = -1;
    panel->addSlot(&added, true);
    ASSERT_EQ(added, 1);
    const std::vector<QByteArray> empty = masks();
    ASSERT_NO_FATAL_FAILURE(stroke(1));
    const std::vector<QByteArray> painted = masks();
    ASSERT_NE(painted, empty);
    ASSERT_NO_FATAL_FAILURE(step(window->undoAct));
    EXPECT_EQ(masks(), empty);
    EXPECT_EQ(std::count(empty[0].begin(), empty[0].end(), 0), pixels);
    ASSERT_NO_FATAL_FAILURE(step(window->redoAct));
    EXPECT_EQ(masks(), painted);

    // The two projects: layer 1 masked; layers 1 and 2 masked.
    pattern(1, 3);
    const QString one = scratch.path() + "/one.bvpx";
    ASSERT_NO_FATAL_FAILURE(save(one));
    panel->addSlot(&added, true);
    ASSERT_EQ(added, 2);
    pattern(2, 5);
    const QString two = scratch.path() + "/two.bvpx";
    ASSERT_NO_FATAL_FAILURE(save(two));

    enum edit_t { strokeMask, clearMask, invertMask, importMask };
    struct case_t {
        const char* what;
        int layers;                                // masked layers in the project
        std::vector<std::pair<int, edit_t>> edits; // layer, edit
        int copied = 0;                            // layer copied after the load (Copy), 0 for none
    };
    const case_t cases[] = {
        { "one masked layer", 1, { { 1, strokeMask } } },
        { "two masked layers", 2, { { 1, strokeMask }, { 2, strokeMask } } },
        { "across a Clear", 1, { { 1, clearMask }, { 1, strokeMask } } },
        { "across an Invert", 1, { { 1, invertMask }, { 1, strokeMask } } },
        { "after an import", 2, { { 2, importMask }, { 1, strokeMask }, { 2, strokeMask } } },
        { "a copied layer", 1, { { 2, strokeMask }, { 1, strokeMask } }, 1 },
        { "a copied layer across a Clear", 1, { { 2, clearMask }, { 2, strokeMask } }, 1 },
    };
    QImage imported(p->width, p->height, QImage::Format_RGB32);
    for (int y = 0; y < imported.height(); ++y)
        for (int x = 0; x < imported.width(); ++x)
            imported.setPixel(x, y, qRgb(x % 200, x % 200, x % 200));
    const QString png = scratch.path() + "/imported.png";
    ASSERT_TRUE(imported.save(png));
    const auto menuAction = [&](int layer, const QString& text) {
        for (QAction* a : panel->items[layer]->menu->actions())
            if (a->text() == text)
                return a;
        return static_cast<QAction*>(nullptr);
    };

    int k = 0;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(load(c.layers == 1 ? one : two));
        ASSERT_EQ(window->historyList->count(), 1 + c.layers) << "the start rows";
        EXPECT_FALSE(masks()[0].isEmpty());
        EXPECT_EQ(masks()[1].isEmpty(), c.layers == 1);
        if (c.copied) {
            QAction* copy = menuAction(c.copied, "Copy");
            ASSERT_NE(copy, nullptr);
            copy->trigger();
            ASSERT_TRUE(done());
            ASSERT_EQ(window->historyList->count(), 2 + c.layers) << "the copy's start row";
            ASSERT_EQ(masks()[c.layers], masks()[c.copied - 1]) << "the copy holds the mask";
        }
        std::vector<std::vector<QByteArray>> states{ masks() };

        for (const auto& [layer, edit] : c.edits) {
            const int rows = window->historyList->count();
            if (edit == strokeMask) {
                ASSERT_NO_FATAL_FAILURE(stroke(layer));
            } else {
                const char* names[] = { "", "Clear", "Invert", "Import" };
                QAction* action = menuAction(layer, names[edit]);
                ASSERT_NE(action, nullptr);
                answers[""] = styledMessageBox::Yes; // "Do you really want to clear the selected layer?"
                chooserAnswer = png;
                action->trigger();
            }
            ASSERT_TRUE(done());
            ASSERT_EQ(window->historyList->count(), rows + 1);
            states.push_back(masks());
            ASSERT_NE(states.back(), states[states.size() - 2]) << "edit " << int(edit) << " changed nothing";
        }

        // Each undo gives the masks of the row before, down to the loaded ones.
        const size_t n = c.edits.size();
        for (size_t i = n; i > 0; --i) {
            ASSERT_NO_FATAL_FAILURE(step(window->undoAct));
            EXPECT_EQ(masks(), states[i - 1]) << "after undo " << n - i + 1;
        }
        const QString atStart = scratch.path() + QString("/start%1.bvpx").arg(k);
        ASSERT_NO_FATAL_FAILURE(save(atStart));
        for (size_t i = 1; i <= n; ++i) {
            ASSERT_NO_FATAL_FAILURE(step(window->redoAct));
            EXPECT_EQ(masks(), states[i]) << "after redo " << i;
        }
        const QString atEnd = scratch.path() + QString("/end%1.bvpx").arg(k++);
        ASSERT_NO_FATAL_FAILURE(save(atEnd));

        ASSERT_NO_FATAL_FAILURE(load(atStart));
        EXPECT_EQ(masks(), states[0]) << "saved after the undo";
        ASSERT_NO_FATAL_FAILURE(load(atEnd));
        EXPECT_EQ(masks(), states[n]) << "saved after the redo";
    }

    // With mask undo off a load writes no undo file, and undo leaves the
    // masks as they are.
    options->misc.layerMaskUndo = false;
    ASSERT_NO_FATAL_FAILURE(load(two));
    EXPECT_TRUE(QDir(p->sessionPath).entryList({ "layerUndo_*" }, QDir::Files).isEmpty());
    ASSERT_NO_FATAL_FAILURE(stroke(1));
    const std::vector<QByteArray> stroked = masks();
    ASSERT_NO_FATAL_FAILURE(step(window->undoAct));
    EXPECT_EQ(masks(), stroked);
}

// A project saved with its photos but without its HDR image merges again when
// it is reopened. The layer masks were painted on the saved geometry: they
// come back after that merge whenever it has the saved size (automatic
// alignment or lens correction without a crop), and undo after a stroke goes
// back to them. A merge of another size (a crop) cannot take them.
TEST_F(ProjectHdrEmbed, ReopenedWithItsPhotosTheMergeKeepsTheMasks)
{
    setCameraAnswer("Acme Zeta One", "Acme Prime 50mm f/2", 50.0, 8.0);
    constexpr int w = 480, h = 360;
    addShiftedBracket(w, h);
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    showForPainting();
    processingProject* p = window->project;
    layersTool* panel = window->layersPanel;
    mainImageArea* canvas = window->workspace->canvas;

    const auto mask = [&]() {
        const char* m = static_cast<const char*>(p->layerMasks[1].levels[0].data);
        return p->layerInUse[1] && m ? QByteArray(m, p->width * p->height) : QByteArray();
    };
    const auto stroke = [&]() {
        panel->itemChanged(1);
        panel->intelligentBox->setChecked(false);
        panel->paintModeToggle(2, 3);
        ASSERT_TRUE(testutil::waitFor([&]() {
            canvas->repaint();
            return canvas->layersMode && canvas->maskPaintingEnabled && canvas->scale > 0.0
                   && p->layerViewMask[1] != nullptr;
        }));
        const int rows = window->historyList->count();
        layercanvas::drag(canvas, { QPoint(40, 60), QPoint(120, 70), QPoint(200, 80) });
        ASSERT_EQ(window->historyList->count(), rows + 1) << "one stroke, one row";
        ASSERT_TRUE(toneMappingReady());
    };

    // Layer 1 with a grey pattern, saved with the photos only.
    window->toggleLayersMode();
    int added = -1;
    panel->addSlot(&added, true);
    ASSERT_EQ(added, 1);
    uint8_t* m = static_cast<uint8_t*>(p->layerMasks[1].levels[0].data);
    for (int i = 0; i < w * h; ++i)
        m[i] = uint8_t((i % w) * 3 / 7 + (i / w) % 50);
    buildPyramid(&p->layerMasks[1], 0);
    ASSERT_TRUE(toneMappingReady());
    const QByteArray saved = mask();
    const QString file = scratch.path() + "/photos.bvpx";
    saveProject(file, [](saveProjectOpts* d) {
        if (d->hdrImage->isChecked())
            d->hdrImage->click();
        ASSERT_TRUE(d->inputImages->isChecked());
    });

    struct case_t {
        const char* what;
        bool align, lens, crop;
        bool kept;
    };
    const case_t cases[] = {
        { "automatic alignment", true, false, false, true },
        { "lens correction", false, true, false, true },
        { "automatic alignment with its crop", true, false, true, false },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        const size_t stagesBefore = stages.size();
        bool generated = false;
        testutil::whenModal([&](QWidget* modal) {
            auto* d = qobject_cast<generateHDR*>(modal);
            ASSERT_NE(d, nullptr);
            d->alignAutoBox->setChecked(c.align);
            d->alignCropBox->setChecked(c.crop);
            d->lensAutoBox->setChecked(c.lens);
            d->lensModeCombo->setCurrentIndex(d->lensModeCombo->findData(5));
            d->lensCropBox->setChecked(c.crop);
            generated = true;
            d->generateButton->click();
        });
        answers[""] = styledMessageBox::Yes; // "Close current project?"
        window->loadProjectSlot(file);
        ASSERT_TRUE(testutil::waitFor([this]() { return window->projectFileState()->loadWorker == nullptr; }, 60000));
        ASSERT_TRUE(generated);
        ASSERT_TRUE(toneMappingReady());
        const QString text = log.join("");
        ASSERT_TRUE(text.contains(c.kept ? "Project loaded.\n" : "Project loaded; the merge left its layer masks out.\n"))
            << text.toStdString();
        const int stage = c.lens ? 0 : 1;
        EXPECT_TRUE(std::any_of(stages.begin() + long(stagesBefore), stages.end(),
                                [stage](const recordedStage_t& r) { return r.state == stage; }))
            << "the stage did not run";
        EXPECT_TRUE(text.contains(c.lens ? "Lens correction done\n" : "Alignment done\n")) << text.toStdString();
        ASSERT_TRUE(p->layerInUse[1]);
        ASSERT_EQ(window->historyList->count(), 2) << "the start rows";
        const QByteArray after = mask();
        if (c.kept) {
            ASSERT_EQ(QSize(p->width, p->height), QSize(w, h));
            EXPECT_TRUE(after == saved) << "the loaded mask did not outlive the merge";
        } else {
            ASSERT_NE(QSize(p->width, p->height), QSize(w, h)) << "the crop did not change the size";
            EXPECT_EQ(after.count('\0'), after.size()) << "a mask of the old size was kept";
            EXPECT_TRUE(text.contains("layer masks dropped")) << text.toStdString();
        }
        // Undo after a stroke goes back to what the layer showed after the merge.
        ASSERT_NO_FATAL_FAILURE(stroke());
        ASSERT_NE(mask(), after);
        ASSERT_TRUE(window->undoAct->isEnabled());
        window->undoAct->trigger();
        ASSERT_TRUE(toneMappingReady());
        EXPECT_TRUE(mask() == after) << "undo did not return to the start";
    }
}

// The embed options for the projects that cannot offer an HDR image or their
// photos: the enabled and checked state of both boxes.
TEST_F(ProjectHdrEmbed, EmbedOptionsFollowTheProject)
{
    struct case_t {
        const char* what;
        int photos;
        bool hdr;          // an HDR image is present
        bool hdrFile;      // the photo is an HDR file
        bool notEmbedded;  // loaded from a project without its photos
        bool hdrEnabled, hdrChecked, inputsEnabled, inputsChecked;
    };
    const case_t cases[] = {
        { "merged from three photos", 3, true, false, false, true, false, true, true },
        { "three photos, not merged yet", 3, false, false, false, false, false, true, true },
        { "one photo enhanced", 1, false, false, false, false, false, true, true },
        { "one HDR file", 1, true, true, false, false, false, true, true },
        { "loaded without its photos, with its HDR image", 3, true, false, true, false, true, false, false },
        { "loaded without its photos or HDR image", 3, false, false, true, false, false, false, false },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        project->photos.clear();
        for (int i = 0; i < c.photos; ++i) {
            imageInfo_t p;
            p.id = i;
            // Photos of a loaded project carry the project's ending.
            p.path = scratch.path() + QString("/p%1.%2").arg(i).arg(c.hdrFile ? "hdr" : "png")
                     + (c.notEmbedded ? "-bvpx" : "");
            p.isHdr = c.hdrFile;
            p.inUse = true;
            p.projectData.embedded = !c.notEmbedded;
            project->photos.append(p);
        }
        project->hdrPresent = c.hdr;
        project->multiImageSource = false;
        bool seen = false;
        chooserAnswer = scratch.path() + "/table.bvpx";
        testutil::whenModal([&](QWidget* w) {
            auto* d = qobject_cast<saveProjectOpts*>(w);
            ASSERT_NE(d, nullptr);
            seen = true;
            EXPECT_EQ(d->hdrImage->isEnabled(), c.hdrEnabled);
            EXPECT_EQ(d->hdrImage->isChecked(), c.hdrChecked);
            EXPECT_EQ(d->inputImages->isEnabled(), c.inputsEnabled);
            EXPECT_EQ(d->inputImages->isChecked(), c.inputsChecked);
            d->cancelButton->click();
        });
        window->saveProjectSlot();
        EXPECT_TRUE(seen);
        EXPECT_EQ(window->projectFileState()->saveWorker, nullptr);
    }

    // A batch run shows no dialog: the task's choice of the HDR image, the
    // photos always.
    for (const bool withHdr : { false, true }) {
        SCOPED_TRACE(withHdr ? "batch with HDR" : "batch without HDR");
        project->photos.clear();
        project->batchActive = true;
        // Any dialog the call opened would be seen (and closed) by this
        // watcher, which ends with the row.
        bool shown = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&shown]() {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                shown = true;
                modal->close();
            }
        });
        watcher.start(10);
        window->saveProjectSlot(scratch.path() + "/batch.bvpx", withHdr);
        watcher.stop();
        EXPECT_FALSE(shown);
        ASSERT_NE(window->projectFileState()->saveWorker, nullptr);
        EXPECT_EQ(window->projectFileState()->saveWorker->embedHdr, withHdr);
        EXPECT_TRUE(window->projectFileState()->saveWorker->embedPhotos);
        // The save ends outside the batch run: no batch step follows it.
        project->batchActive = false;
        ASSERT_TRUE(testutil::waitFor([this]() { return window->projectFileState()->saveWorker == nullptr; }, 60000));
    }
}

// Saved after a crop, a free transform or a quarter turn (with the HDR image,
// with or without the photos, with a layer), the project reopens to the same
// result, edges included. The planes the tone mapping reads are those of the
// transformed image, as the load makes them: planes cut or resampled from
// those of the image before kept the context of pixels no longer in it and
// the radii of the old size (up to 23 levels apart here, 3 after a quarter
// turn).
TEST_P(ProjectHdrEmbedReload, ReopensToTheSamePicture)
{
    const reloadCase_t& c = GetParam();
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    ASSERT_TRUE(window->project->layerSettings[0].lcEnabled) << "the default preset has local contrast on";
    if (c.layer) {
        ASSERT_NO_FATAL_FAILURE(addLayer());
    }
    applyGeometry(c.geometry);
    ASSERT_TRUE(settled());
    const QSize size(window->project->width, window->project->height);
    ASSERT_EQ(size, c.geometry == geometry_t::quarterTurn ? QSize(H, W) : QSize(160, 120));
    const QImage before = savedResult("before");
    ASSERT_FALSE(before.isNull());
    const previewState_t beforePreview = previewState();
    const QByteArray beforeStrip = stripPreview();
    ASSERT_FALSE(beforeStrip.isEmpty());

    const QString file = scratch.path() + "/transformed.bvpx";
    saveProject(file, [&c](saveProjectOpts* d) {
        if (!d->hdrImage->isChecked())
            d->hdrImage->click();
        if (d->inputImages->isChecked() != c.photosEmbedded)
            d->inputImages->click();
    });
    answers[""] = styledMessageBox::Yes; // "Close current project?"
    window->loadProjectSlot(file);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(log.join("").contains("Project loaded.\n")) << log.join("").toStdString();
    ASSERT_EQ(QSize(window->project->width, window->project->height), size);
    EXPECT_EQ(window->project->layersMode, c.layer);
    ASSERT_EQ(window->project->photos.size(), 3);
    EXPECT_EQ(window->project->photos.first().projectData.embedded, c.photosEmbedded);
    const QImage after = savedResult("after");

    ASSERT_EQ(after.size(), before.size());
    const QRect differing = differingArea(before, after);
    EXPECT_LE(largestDifference(before, after), 1) << "differs in " << differing.x() << "," << differing.y() << " "
                                                   << differing.width() << "x" << differing.height();
    EXPECT_LE(largestEdgeDifference(before, after, 4), 1) << "the outer rows and columns";
    const QRect left(0, 0, 40, before.height());
    EXPECT_NEAR(mean(after, left), mean(before, left), 0.5) << "the left 40 columns";
    // The smaller levels of the HDR image and the strip's preview are those of
    // the session too.
    EXPECT_TRUE(previewState().levels == beforePreview.levels);
    EXPECT_TRUE(stripPreview() == beforeStrip);
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, ProjectHdrEmbedReload,
    ::testing::Values(reloadCase_t{ "crop, photos embedded", geometry_t::crop, true, false },
                      reloadCase_t{ "crop, HDR image only", geometry_t::crop, false, false },
                      reloadCase_t{ "crop with a layer", geometry_t::crop, true, true },
                      reloadCase_t{ "rotation and perspective", geometry_t::freeTransform, true, false },
                      reloadCase_t{ "rotation and perspective, HDR image only, with a layer",
                                    geometry_t::freeTransform, false, true },
                      reloadCase_t{ "quarter turn", geometry_t::quarterTurn, true, false }));

// A crop in the post-processing step: the planes are made anew in a buffer
// of their own, and the full-size result held for the filters is the cropped
// one, untouched by them.
TEST_F(ProjectHdrEmbed, CropWhilePostprocessingKeepsTheResult)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    answers[""] = styledMessageBox::Yes; // tone map at full size; apply cropping
    window->rightTabs->setCurrentIndex(2);
    ASSERT_TRUE(testutil::waitFor([this]() { return window->postWorker == nullptr; }, 60000));
    processingProject* p = window->project;
    ASSERT_TRUE(p->postProcessingActive);
    const std::vector<uint16_t> full(static_cast<const uint16_t*>(p->image16.levels[0].data),
                                     static_cast<const uint16_t*>(p->image16.levels[0].data) + size_t(W) * H * 3);
    const QRect area(30, 20, 160, 120);
    window->toggleCropMode();
    window->applyCropping(cropRect{ area.left(), area.left() + area.width(), area.top(), area.top() + area.height(),
                                    area.width(), area.height() });
    ASSERT_TRUE(testutil::waitFor([this]() { return window->transformJob == nullptr; }, 60000));
    ASSERT_TRUE(p->postProcessingActive);
    ASSERT_EQ(p->width, area.width());
    const uint16_t* cropped = static_cast<const uint16_t*>(p->image16.levels[0].data);
    int worst = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width() * 3; ++x)
            worst = std::max(worst, std::abs(int(cropped[size_t(y) * area.width() * 3 + x])
                                             - int(full[size_t(y + area.top()) * W * 3 + area.left() * 3 + x])));
    EXPECT_EQ(worst, 0) << "the filtered result";

    // The planes are those a preparation of the cropped HDR image makes.
    auto planes = [p]() {
        QByteArray all;
        for (const pyramid_t* q : { &p->lumMask, &p->luminance16, &p->contrastDetail, &p->contrastWork[0],
                                    &p->contrastWork[1], &p->contrastWork[2] })
            all.append(static_cast<const char*>(q->levels[0].data), int(p->width) * p->height * 2);
        return all;
    };
    const QByteArray afterCrop = planes();
    toneMappingPreprocessWorker(p).maskAndLocalContrast();
    EXPECT_TRUE(planes() == afterCrop);
}
