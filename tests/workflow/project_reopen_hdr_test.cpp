// A project reopened with its HDR image is the image it was saved with: the
// strip says nothing is out of date, "Save project" keeps that image (and the
// healing in it) unless the user unchecks it, and the header of the next save
// keeps the options that image was merged with until a new merge. Healing
// Apply while a preparation runs still ends with planes of the healed image.
#include "workflow/project_window_fixture.h"

#include <QFileInfo>

#include <algorithm>
#include <vector>
#include <QLabel>

#include "app/paths.h"
#include "hdr/ui/genhdr_denoise.h"
#include "hdr/ui/genhdr_options.h"
#include "widgets/imageitem.h"
#include "widgets/smallwidgets.h"

namespace {

class ProjectReopenHdr : public ProjectHdrEmbed {
protected:
    static project_header_ver_4_t header(const QString& file)
    {
        project_header_ver_4_t h{};
        FILE* f = fopenQString(file, "rb");
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(readProjectHeader(f, QFileInfo(file).size(), &h), projectHeaderOk);
            fclose(f);
        }
        return h;
    }

    // Loads a project that holds its HDR image; no merge runs.
    void reload(const QString& file)
    {
        answers[""] = styledMessageBox::Yes; // "Close current project?"
        log.clear();
        const size_t stagesBefore = stages.size();
        window->loadProjectSlot(file);
        ASSERT_TRUE(settled());
        ASSERT_TRUE(log.join("").contains("Project loaded.\n")) << log.join("").toStdString();
        ASSERT_EQ(stages.size(), stagesBefore) << "the load merged again";
    }

    // The strip's HDR entry shows "Parameters were changed, HDR image is not up-to-date".
    bool noticeShown() const
    {
        // The strip may be on a tab not shown: the entry's own state counts.
        const imageItem* hdr = window->hdrItem;
        return !hdr->isHidden() && hdr->titleLabel && !hdr->titleLabel->isHidden();
    }

    // The user moves the first photo's EV in the strip.
    void changeAnEV()
    {
        for (imageItem* item : window->stripItems)
            if (item->evSlider) {
                item->evSlider->setValue(item->evSlider->value() + 0.5);
                return;
            }
        ADD_FAILURE() << "no EV control in the strip";
    }

    // The strip's EVs, lowest first.
    std::vector<double> stripEVs() const
    {
        std::vector<double> evs;
        for (const imageItem* item : window->stripItems)
            if (item->evSlider)
                evs.push_back(item->evSlider->value());
        std::sort(evs.begin(), evs.end());
        return evs;
    }
    // The EVs of the header's photo slots, lowest first.
    static std::vector<double> headerEVs(const project_header_ver_4_t& h)
    {
        std::vector<double> evs;
        for (int i = 0; i < projectPhotoSlotsVer4; ++i)
            if (h.photoNames[i][0])
                evs.push_back(h.photoEVs[i]);
        std::sort(evs.begin(), evs.end());
        return evs;
    }
    // The names of the photos unticked in the strip, and how many photos
    // the next merge leaves out.
    QStringList untickedPhotos() const
    {
        QStringList names;
        for (const imageItem* item : window->stripItems)
            if (item->includeBox && !item->includeBox->isChecked())
                names.append(item->includeBox->text());
        names.sort();
        return names;
    }
    int photosLeftOut() const
    {
        int n = 0;
        for (const imageInfo_t& p : window->project->photos)
            n += p.inUse ? 0 : 1;
        return n;
    }
    static void keepHdr(saveProjectOpts* d)
    {
        if (!d->hdrImage->isChecked())
            d->hdrImage->click();
    }
};

} // namespace

// Yesterday's healed project opened and saved over as "Save project" opens:
// the HDR image (with its healing) stays in the file, byte for byte, and the
// reopened session renders the same. Unchecking the box says what is lost;
// the stored choice stays unless the box is clicked.
TEST_F(ProjectReopenHdr, AReopenedHdrImageIsKeptAtTheNextSave)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    EXPECT_FALSE(noticeShown()) << "after a merge";
    heal();
    const QByteArray healedHdr = hdrImageBytes();
    const QString first = scratch.path() + "/yesterday.bvpx";
    saveProject(first, [](saveProjectOpts* d) { EXPECT_TRUE(d->hdrImage->isChecked()); });
    ASSERT_NE(header(first).hdrOffset, 0u);
    ASSERT_FALSE(options->misc.saveHdrDataInProject);

    ASSERT_NO_FATAL_FAILURE(reload(first));
    EXPECT_FALSE(noticeShown()) << "a load changed nothing that needs a merge";
    ASSERT_EQ(hdrImageBytes(), healedHdr);
    const QImage reopened = savedResult("reopened");

    // The dialog as it opens keeps the image; unchecking it says so.
    inspectSaveDialog([](saveProjectOpts* d) {
        EXPECT_TRUE(d->hdrImage->isEnabled());
        EXPECT_TRUE(d->hdrImage->isChecked());
        EXPECT_TRUE(d->inputImages->isChecked());
        EXPECT_FALSE(d->hdrLossNote->isVisible());
        d->hdrImage->click();
        EXPECT_TRUE(d->hdrLossNote->isVisible());
        EXPECT_EQ(d->hdrLossNote->text(),
                  "The HDR image of the opened project, with any healing in it, will not be kept.");
        d->hdrImage->click();
        EXPECT_FALSE(d->hdrLossNote->isVisible());
    });
    EXPECT_FALSE(options->misc.saveHdrDataInProject) << "a cancelled dialog stored its box";

    // Saved over, as the dialog opens.
    saveProject(first, [](saveProjectOpts*) {});
    EXPECT_FALSE(options->misc.saveHdrDataInProject) << "the stored choice changed";
    const project_header_ver_4_t h = header(first);
    ASSERT_NE(h.hdrOffset, 0u) << "the HDR image was dropped";
    ASSERT_EQ(h.hdrNotStored, 0);
    EXPECT_EQ(h.hdrStale, 0);

    ASSERT_NO_FATAL_FAILURE(reload(first));
    EXPECT_FALSE(noticeShown());
    EXPECT_TRUE(hdrImageBytes() == healedHdr) << "the HDR image bytes changed";
    EXPECT_EQ(largestDifference(savedResult("again"), reopened), 0) << "the healed render changed";

    // A change that needs a new merge shows the notice, as after any merge.
    changeAnEV();
    EXPECT_TRUE(noticeShown());
}

// A project saved without its HDR image merges again when it is reopened:
// that merge leaves no notice either.
TEST_F(ProjectReopenHdr, APhotosOnlyProjectShowsNoNoticeAfterItsMerge)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    const QString file = scratch.path() + "/photos.bvpx";
    saveProject(file, [](saveProjectOpts* d) { ASSERT_FALSE(d->hdrImage->isChecked()); });
    ASSERT_EQ(header(file).hdrOffset, 0u);

    options->newProjectAutoToTM = 0;
    bool generated = false;
    whenDialogReady([&](generateHDR* d) {
        generated = true;
        d->generateButton->click();
    });
    answers[""] = styledMessageBox::Yes; // "Close current project?"
    window->loadProjectSlot(file);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(generated);
    EXPECT_TRUE(window->project->hdrPresent);
    EXPECT_FALSE(noticeShown());
    // The merged image is this session's: the save follows the stored choice.
    inspectSaveDialog([](saveProjectOpts* d) {
        EXPECT_FALSE(d->hdrImage->isChecked());
        d->hdrImage->click();
        d->hdrImage->click();
        EXPECT_FALSE(d->hdrLossNote->isVisible());
    });
}

// The header describes the HDR image saved with it: after a load with the
// image, a generate-HDR dialog changed and cancelled changes nothing of it;
// a new merge with the changed options does.
TEST_F(ProjectReopenHdr, TheHeaderKeepsTheLoadedOptionsUntilANewMerge)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    const QString file = scratch.path() + "/stored.bvpx";
    saveProject(file, [](saveProjectOpts* d) {
        if (!d->hdrImage->isChecked())
            d->hdrImage->click();
    });
    const project_header_ver_4_t stored = header(file);
    ASSERT_NE(stored.hdrOffset, 0u);
    ASSERT_EQ(stored.mergeMethod, 0);
    ASSERT_EQ(stored.noiseFilter, 0);
    ASSERT_NO_FATAL_FAILURE(reload(file));

    // Changed in the dialog, then cancelled: the loaded image stays.
    options->newProjectAutoToTM = 0;
    bool cancelled = false;
    whenDialogReady([&](generateHDR* d) {
        d->optionsGroup->methodCombo->setCurrentIndex(2);
        d->optionsGroup->denoise->setChecked(true);
        d->panoramaBox->setChecked(true);
        cancelled = true;
        d->cancelButton->click();
    });
    window->showGenerateHDR(true);
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(window->project->hdrPresent);
    const QString again = scratch.path() + "/again.bvpx";
    saveProject(again, [](saveProjectOpts* d) { EXPECT_TRUE(d->hdrImage->isChecked()); });
    const project_header_ver_4_t kept = header(again);
    EXPECT_NE(kept.hdrOffset, 0u);
    EXPECT_EQ(kept.mergeMethod, stored.mergeMethod);
    EXPECT_EQ(kept.noiseFilter, stored.noiseFilter);
    EXPECT_EQ(kept.panorama, stored.panorama);
    EXPECT_EQ(kept.selectivity, stored.selectivity);
    EXPECT_EQ(kept.smartMergeStrength, stored.smartMergeStrength);

    // A merge with the dialog as it now is: its options go into the header.
    bool merged = false;
    whenDialogReady([&](generateHDR* d) {
        EXPECT_EQ(d->optionsGroup->methodCombo->currentIndex(), 2) << "the dialog kept the change";
        merged = true;
        d->generateButton->click();
    });
    window->showGenerateHDR(true);
    ASSERT_TRUE(merged);
    ASSERT_TRUE(settled());
    options->newProjectAutoToTM = 2;
    const QString remerged = scratch.path() + "/remerged.bvpx";
    saveProject(remerged, [](saveProjectOpts* d) {
        if (!d->hdrImage->isChecked())
            d->hdrImage->click();
    });
    EXPECT_EQ(header(remerged).mergeMethod, 2);
    EXPECT_EQ(header(remerged).noiseFilter, 1);
}

// Healing Apply that arrives while a preparation of the planes runs (here the
// one a change of the local-contrast options starts) ends with planes made
// from the healed image and a render of them, as a fresh preparation of that
// image gives.
TEST_F(ProjectReopenHdr, HealingApplyDuringAPreparationRemakesThePlanes)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    strokeHealing();

    // The preparation's end is queued to this thread: it is still running
    // when Apply arrives, in the same turn of the event loop.
    windowCalls.clear();
    window->toneMappingPrepareOnOptionsChange();
    ASSERT_NE(window->preprocessWorker, nullptr) << "no preparation started";
    emit window->healingPanel->applyHealing();
    ASSERT_FALSE(window->healingMode);
    ASSERT_TRUE(testutil::waitFor([this]() { return windowCalls.contains("remakePlanesAfterHealingFinished"); },
                                  60000))
        << windowCalls.join(" ").toStdString();
    ASSERT_TRUE(toneMappingReady());
    EXPECT_TRUE(window->project->hdrHealed);
    const QByteArray sessionPlanes = planeBytes();
    const QImage session = savedResult("session");

    // What a fresh preparation of the healed image (as a load makes) gives.
    window->toneMappingPrepare();
    ASSERT_TRUE(toneMappingReady());
    EXPECT_TRUE(planeBytes() == sessionPlanes) << "the planes are not those of the healed image";
    EXPECT_LE(largestDifference(savedResult("fresh"), session), 1);
}

// A project saved after an EV changed since its merge reopens with the
// stored image, the strip as the user left it and the notice; its header
// keeps the EVs the image was merged from, also when it is saved over. The
// same file as an older version wrote it (no flag, no strip values) opens as
// up to date with the image's EVs.
TEST_F(ProjectReopenHdr, AnHdrImageOlderThanTheStripReopensWithTheNotice)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    const QString base = scratch.path() + "/base.bvpx";
    saveProject(base, keepHdr);
    ASSERT_NO_FATAL_FAILURE(reload(base));
    const QByteArray merged = hdrImageBytes();
    const std::vector<double> mergeEVs = stripEVs();
    ASSERT_EQ(mergeEVs, std::vector<double>({ -1.0, 0.0, 1.0 }));

    changeAnEV();
    ASSERT_TRUE(noticeShown());
    const std::vector<double> userEVs = stripEVs();
    const QString changed = scratch.path() + "/changed.bvpx";
    saveProject(changed, [](saveProjectOpts* d) { EXPECT_TRUE(d->hdrImage->isChecked()); });
    const project_header_ver_4_t h = header(changed);
    ASSERT_NE(h.hdrOffset, 0u) << "the HDR image was dropped";
    EXPECT_EQ(h.hdrStale, 1);
    EXPECT_EQ(headerEVs(h), mergeEVs) << "the header does not describe the stored image";

    ASSERT_NO_FATAL_FAILURE(reload(changed));
    EXPECT_TRUE(noticeShown());
    EXPECT_EQ(stripEVs(), userEVs);
    EXPECT_TRUE(hdrImageBytes() == merged) << "the HDR image bytes changed";

    // Saved over as it reopened.
    saveProject(changed, [](saveProjectOpts* d) { EXPECT_TRUE(d->hdrImage->isChecked()); });
    EXPECT_EQ(header(changed).hdrStale, 1);
    EXPECT_EQ(headerEVs(header(changed)), mergeEVs);

    QByteArray older = testutil::readFile(changed);
    older[57466] = 0;
    older.replace(57472, 8, QByteArray(8, '\0'));
    const QString olderFile = scratch.path() + "/older.bvpx";
    ASSERT_TRUE(testutil::writeFile(olderFile, older));
    ASSERT_NO_FATAL_FAILURE(reload(olderFile));
    EXPECT_FALSE(noticeShown());
    EXPECT_EQ(stripEVs(), mergeEVs);
    EXPECT_TRUE(hdrImageBytes() == merged);
}

// A photo unticked since the merge reopens unticked, with the notice. A
// merge without it is up to date, and reopens so, still without it; an EV
// changed after that merge leaves that merge's EVs in the header.
TEST_F(ProjectReopenHdr, AnUntickedPhotoReopensUnticked)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    const QString base = scratch.path() + "/base.bvpx";
    saveProject(base, keepHdr);
    ASSERT_NO_FATAL_FAILURE(reload(base));
    const std::vector<double> mergeEVs = stripEVs();
    ASSERT_FALSE(noticeShown());

    window->stripItems.first()->includeBox->click();
    ASSERT_TRUE(noticeShown());
    const QStringList unticked = untickedPhotos();
    ASSERT_EQ(unticked.size(), 1);
    const QString file = scratch.path() + "/unticked.bvpx";
    saveProject(file, [](saveProjectOpts* d) { EXPECT_TRUE(d->hdrImage->isChecked()); });
    EXPECT_EQ(header(file).hdrStale, 1);
    EXPECT_EQ(headerEVs(header(file)), mergeEVs);
    ASSERT_NO_FATAL_FAILURE(reload(file));
    EXPECT_TRUE(noticeShown());
    EXPECT_EQ(untickedPhotos(), unticked);
    EXPECT_EQ(photosLeftOut(), 1);

    // Merged without it: up to date.
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    EXPECT_FALSE(noticeShown());
    const QString mergedFile = scratch.path() + "/merged.bvpx";
    saveProject(mergedFile, keepHdr);
    EXPECT_EQ(header(mergedFile).hdrStale, 0);
    ASSERT_NO_FATAL_FAILURE(reload(mergedFile));
    EXPECT_FALSE(noticeShown());
    EXPECT_EQ(untickedPhotos(), unticked);
    EXPECT_EQ(photosLeftOut(), 1);

    // A merge of this session, then an EV changed.
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    const std::vector<double> sessionEVs = stripEVs();
    changeAnEV();
    ASSERT_TRUE(noticeShown());
    const QString after = scratch.path() + "/after.bvpx";
    saveProject(after, keepHdr);
    EXPECT_EQ(header(after).hdrStale, 1);
    EXPECT_EQ(headerEVs(header(after)), sessionEVs);
}
