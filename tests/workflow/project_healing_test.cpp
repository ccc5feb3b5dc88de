// Healing lives only in the merged HDR image. "Save project" keeps it
// unasked: after a healing the HDR image is checked for that save without
// changing the stored choice, and unchecking it says the healing is lost.
// The session renders the healed image as its reload does.
#include "workflow/project_window_fixture.h"

#include <QFileInfo>
#include <QLabel>

#include "app/paths.h"

namespace {

using ProjectHealing = ProjectHdrEmbed;

} // namespace

TEST_F(ProjectHealing, TheSaveDialogKeepsTheHealingForThatSave)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    ASSERT_FALSE(options->misc.saveHdrDataInProject);

    // No healing: the stored choice, and no note whatever the box shows.
    inspectSaveDialog([](saveProjectOpts* d) {
        EXPECT_TRUE(d->hdrImage->isEnabled());
        EXPECT_FALSE(d->hdrImage->isChecked());
        EXPECT_FALSE(d->hdrLossNote->isVisible());
        d->hdrImage->click();
        EXPECT_FALSE(d->hdrLossNote->isVisible());
        d->hdrImage->click();
        EXPECT_FALSE(d->hdrLossNote->isVisible());
    });

    heal();
    // Checked for the healing; unchecking it shows the note, checking it
    // again hides it.
    inspectSaveDialog([](saveProjectOpts* d) {
        EXPECT_TRUE(d->hdrImage->isEnabled());
        EXPECT_TRUE(d->hdrImage->isChecked());
        EXPECT_TRUE(d->inputImages->isChecked());
        EXPECT_FALSE(d->hdrLossNote->isVisible());
        d->hdrImage->click();
        EXPECT_FALSE(d->hdrImage->isChecked());
        EXPECT_TRUE(d->hdrLossNote->isVisible());
        EXPECT_EQ(d->hdrLossNote->text(),
                  "The healing will not be kept: it is stored only in the generated HDR image.");
        EXPECT_TRUE(d->saveButton->isEnabled());
        d->hdrImage->click();
        EXPECT_FALSE(d->hdrLossNote->isVisible());
    });

    // Saved as the dialog opens: the HDR image goes into the file, the stored
    // choice stays as it was.
    saveProject(scratch.path() + "/healed.bvpx", [](saveProjectOpts* d) { EXPECT_TRUE(d->hdrImage->isChecked()); });
    EXPECT_FALSE(options->misc.saveHdrDataInProject) << "the stored choice changed";
    const QString healedFile = scratch.path() + "/healed.bvpx";
    FILE* f = fopenQString(healedFile, "rb");
    ASSERT_NE(f, nullptr);
    project_header_ver_4_t header{};
    const projectHeaderResult_t read = readProjectHeader(f, QFileInfo(healedFile).size(), &header);
    fclose(f);
    ASSERT_EQ(read, projectHeaderOk);
    EXPECT_NE(header.hdrOffset, 0u) << "the healed HDR image was not embedded";

    // The healing stays with the session: the next save checks it again.
    // A box the user clicked is their choice and is stored.
    saveProject(scratch.path() + "/again.bvpx", [](saveProjectOpts* d) {
        EXPECT_TRUE(d->hdrImage->isChecked());
        d->hdrImage->click();
        d->hdrImage->click();
    });
    EXPECT_TRUE(options->misc.saveHdrDataInProject);
}

// The session that healed renders what a reload of its project renders: its
// planes are made from the healed HDR image, as the load makes them. The
// strokes cloned the planes with the image, which left the planes around
// the healed area made from the image before it (27.8 dB in the healed box).
TEST_F(ProjectHealing, TheHealedSessionRendersAsItsReload)
{
    addBracket();
    ASSERT_TRUE(merge()) << log.join("").toStdString();
    const QImage merged = savedResult("merged");
    heal();
    const QImage healed = savedResult("healed");
    const QRect healedArea = differingArea(merged, healed);
    ASSERT_FALSE(healedArea.isEmpty()) << "the healing changed nothing";
    const QByteArray sessionPlanes = planeBytes();

    const QString file = scratch.path() + "/healed.bvpx";
    saveProject(file, [](saveProjectOpts* d) { EXPECT_TRUE(d->hdrImage->isChecked()); });
    answers[""] = styledMessageBox::Yes; // "Close current project?"
    window->loadProjectSlot(file);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(log.join("").contains("Project loaded.\n")) << log.join("").toStdString();
    const QImage reloaded = savedResult("reloaded");

    EXPECT_GT(meanDifference(reloaded, merged, healedArea), 5.0) << "the reload lost the healing";
    EXPECT_LE(largestDifference(reloaded, healed), 1);
    EXPECT_LE(meanDifference(reloaded, healed, healedArea), 0.5) << "in the healed box";
    EXPECT_TRUE(planeBytes() == sessionPlanes) << "the session's planes are not those a load makes";
}

// A healed image whose project cannot embed it, or always embeds it: the
// note shows exactly when the healing is not kept.
TEST_F(ProjectHealing, TheNoteFollowsWhatTheSaveKeeps)
{
    struct case_t {
        const char* what;
        int photos;
        bool notEmbedded; // loaded from a project without its photos
        bool hdrEnabled, hdrChecked, note;
    };
    const case_t cases[] = {
        { "merged from three photos", 3, false, true, true, false },
        { "one photo enhanced", 1, false, false, false, true },
        { "loaded without its photos, with its HDR image", 3, true, false, true, false },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        project->photos.clear();
        for (int i = 0; i < c.photos; ++i) {
            imageInfo_t p;
            p.id = i;
            p.path = scratch.path() + QString("/p%1.png").arg(i) + (c.notEmbedded ? "-bvpx" : "");
            p.inUse = true;
            p.projectData.embedded = !c.notEmbedded;
            project->photos.append(p);
        }
        project->hdrPresent = true;
        project->hdrHealed = true;
        inspectSaveDialog([&c](saveProjectOpts* d) {
            EXPECT_EQ(d->hdrImage->isEnabled(), c.hdrEnabled);
            EXPECT_EQ(d->hdrImage->isChecked(), c.hdrChecked);
            EXPECT_EQ(d->hdrLossNote->isVisible(), c.note);
        });
    }
    EXPECT_FALSE(options->misc.saveHdrDataInProject);
}
