// The "3d LUT" panel: a chosen LUT loaded into the current layer, its
// opacity, files that fail to load, restoring shipped samples and the paths
// that must never be created or read.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "core/tonemap/lut3d.h"
#include "panels/lut_fixture.h"

namespace {

// One text shared by the error box and the batch-log line, so both tests compare the same wording.
const QString rights =
    "Brivalo may not have the rights to access the folder. You should either grant the rights in your Operating "
    "System's security settings or change the location of the User Folder in the Brivalo's Options.";

} // namespace

class LutPanelTest : public LutTest {
protected:
    // The tone-mapping record of the project's current layer, which is where the panel writes its
    // LUT.
    tmSettings_t* current() { return record(project->currentLayer); }

    // The LUT controls' enabled states: frame Clear, browser Clear, folded
    // Clear, Opacity label, Opacity slider.
    QString controlsEnabled() const
    {
        QString s;
        // Five characters in the order listed above; "11111" means a LUT is loaded and all its
        // controls are live, and "00000" means there is none.
        for (QWidget* w : std::initializer_list<QWidget*>{panel->lutFrame->clearButton, tool->clearButton,
                                                         tool->foldedClearButton, panel->opacityLabel,
                                                         panel->opacitySlider})
            s += w->isEnabled() ? '1' : '0';
        return s;
    }
};

TEST_F(LutPanelTest, ChoosingALutLoadsItAndOpacityOnlyWritesTheRecord)
{
    put("a.cube", lutfiles::identity(9));
    put("B/x.CUBE", lutfiles::warm(9));
    open();
    // No LUT has been chosen yet, so every LUT control starts off.
    EXPECT_EQ(controlsEnabled(), "00000");
    events.clear();
    QTest::mouseClick(itemFor("B/x.CUBE"), Qt::LeftButton);

    tmSettings_t* rec = current();
    // lutFilePath holds the choice and lutLoadedPath what actually loaded. Both stay relative to
    // the library, and the upper-case extension is kept.
    EXPECT_EQ(rec->lutFilePath, "B/x.CUBE");
    EXPECT_EQ(rec->lutLoadedPath, "B/x.CUBE");
    EXPECT_EQ(rec->lutTitle, "Warm look");
    ASSERT_NE(rec->lut3D, nullptr);
    EXPECT_TRUE(rec->lut3D->active);
    EXPECT_EQ(rec->lut3D->size, 9);
    // The frame joins path and title with a "<br>"; the browser's label joins them with ", ".
    EXPECT_EQ(panel->lutFrame->nameLabel->text(), "B/x.CUBE<br>Warm look");
    EXPECT_EQ(panel->lutFrame->baseName, "x");
    EXPECT_EQ(tool->lutLabel->text(), "B/x.CUBE, Warm look");
    EXPECT_EQ(controlsEnabled(), "11111");
    EXPECT_EQ(histories(), QStringList({"<font size='2'>3d LUT</font>: B/x.CUBE"}));
    EXPECT_EQ(count("params:lutFrame"), 1);

    // Opacity writes the record without loading again: the file is gone and
    // no error shows.
    QFile::remove(library + "/B/x.CUBE");
    events.clear();
    panel->opacitySlider->setValue(0.75);
    EXPECT_DOUBLE_EQ(rec->lutOpacity, 0.75);
    EXPECT_EQ(rec->lutLoadedPath, "B/x.CUBE");
    EXPECT_EQ(histories(), QStringList({"<font size='2'>3d LUT</font>, Opacity: 0.75"}));
    // Live tone mapping: the preview follows the drag.
    events.clear();
    // A live drag sends only a preview params event and adds no history entry.
    emit panel->opacitySlider->valueChangedLive();
    EXPECT_EQ(count("params:opacitySlider"), 1);
    EXPECT_TRUE(histories().isEmpty());

    // Clearing: no LUT, every LUT control off, one history entry.
    events.clear();
    // Clearing empties the path and switches the table off, while lut3D itself stays non-null.
    panel->lutFrame->clearButton->click();
    EXPECT_EQ(rec->lutFilePath, "");
    EXPECT_FALSE(rec->lut3D->active);
    EXPECT_EQ(controlsEnabled(), "00000");
    EXPECT_EQ(tool->lutLabel->text(), "-");
    EXPECT_EQ(histories(), QStringList({"<font size='2'>3d LUT</font>: Clear"}));
}

TEST_F(LutPanelTest, AFileThatFailsToLoadIsReportedAndLeavesTheLayer)
{
    // As a box, and during a batch run as one batch-log line instead.
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch" : "box");
        put("a.cube", lutfiles::identity(9));
        put("B/x.CUBE", lutfiles::warm(9));
        events.clear();
        shown.clear();
        batchLines.clear();
        open();
        QTest::mouseClick(itemFor("a.cube"), Qt::LeftButton);
        ASSERT_EQ(current()->lutLoadedPath, "a.cube");
        // a.cube is loaded first, so the failed load has to end with no LUT at all rather than
        // leaving a.cube on the layer.
        QFile::remove(library + "/B/x.CUBE");
        project->batchActive = batch;
        expectBoxes();
        events.clear();
        QTest::mouseClick(itemFor("B/x.CUBE"), Qt::LeftButton);
        // Reset straight after the click, so the checks and the next pass run outside batch mode.
        project->batchActive = false;

        // Both messages name the file with native separators.
        const QString path = QDir::toNativeSeparators(library + "/B/x.CUBE");
        if (batch) {
            EXPECT_TRUE(shown.empty());
            // The batch line starts with "4:" and replaces the box's "<br><br>" with two spaces.
            EXPECT_EQ(batchLines, QStringList({"4:Error while loading the 3d LUT file " + path + ".  " + rights}));
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].type, styledMessageBox::Error);
            EXPECT_EQ(shown[0].text, "Error while loading the 3d LUT file " + path + ". <br><br>" + rights);
            EXPECT_TRUE(batchLines.isEmpty());
        }
        tmSettings_t* rec = current();
        EXPECT_EQ(rec->lutFilePath, "");
        EXPECT_EQ(rec->lutLoadedPath, "");
        EXPECT_EQ(panel->lutFrame->nameLabel->text(), "<br>");
        EXPECT_EQ(tool->lutLabel->text(), "-");
        EXPECT_EQ(controlsEnabled(), "00000");
        EXPECT_EQ(histories(), QStringList({"<font size='2'>3d LUT</font>: Clear"}));
        EXPECT_EQ(count("params:lutFrame"), 1);
        // Close the selector and drop the panel and the browser, so the second pass starts with
        // fresh ones from open().
        tool->toggleOpenLutSelector();
        panel.reset();
        tool.reset();
    }
}

TEST_F(LutPanelTest, AMissingSampleIsRestoredFromTheResourcesOnce)
{
    // The sample exists only in the resources. The library folder is created empty, with no
    // samples subfolder.
    putResource("warm.cube", lutfiles::warm(9));
    QDir().mkpath(library);
    build();
    tmSettings_t* rec = current();
    // The preset id lets the test check that restoring and loading asks for exactly one preset
    // thumbnail regeneration.
    rec->presetId = 7;
    rec->lutFilePath = "Brivalo samples/warm.cube";
    panel->update(true, true);
    EXPECT_TRUE(QFileInfo(library + "/Brivalo samples/warm.cube").isFile());
    EXPECT_EQ(rec->lutLoadedPath, "Brivalo samples/warm.cube");
    EXPECT_TRUE(rec->lut3D->active);
    EXPECT_EQ(calls, QStringList({"regeneratePresetThumb(7)"}));
    EXPECT_EQ(panel->lutFrame->nameLabel->text(), "Brivalo samples/warm.cube<br>Warm look");
    EXPECT_EQ(controlsEnabled(), "11111");

    // Missing in the resources too: one error, for the library's path.
    expectBoxes();
    calls.clear();
    rec->lutFilePath = "Brivalo samples/cold.cube";
    panel->update(true, true);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains(QDir::toNativeSeparators(library + "/Brivalo samples/cold.cube")));
    EXPECT_EQ(rec->lutFilePath, "");
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(LutPanelTest, PathsFromOutsideNeverReachBeyondTheLibrary)
{
    // Files a naive restore or load would reach.
    putResource("x.cube", lutfiles::warm(9));
    // Plant copies where parent-directory steps from the samples folder, or a lookup in the
    // resource tree, would find them.
    ASSERT_TRUE(testutil::writeFile(resources.path() + "/x.cube", lutfiles::warm(9)));
    ASSERT_TRUE(testutil::writeFile(resources.path() + "/built-in presets/x.cube", lutfiles::warm(9)));
    ASSERT_TRUE(testutil::writeFile(user.path() + "/outside.cube", lutfiles::warm(9)));
    QDir().mkpath(library);
    build();
    // Covers parent steps, a nested samples subfolder, a backslash, absolute paths and a samples
    // folder name in a different case.
    const QStringList paths = {"Brivalo samples/../../x.cube", "Brivalo samples/../x.cube", "../outside.cube",
                               "Brivalo samples/sub/x.cube", "Brivalo samples/a\\x.cube",
                               user.path() + "/outside.cube", "/etc/x.cube", "brivalo samples/x.cube"};
    for (const QString& p : paths) {
        SCOPED_TRACE(p.toStdString());
        shown.clear();
        expectBoxes();
        current()->lutFilePath = p;
        panel->update(true, true);
        // Each path is refused with exactly one box and leaves both paths empty.
        EXPECT_EQ(shown.size(), 1u);
        EXPECT_EQ(current()->lutFilePath, "");
        EXPECT_EQ(current()->lutLoadedPath, "");
    }
    // Nothing was created or copied anywhere.
    EXPECT_EQ(QDir(library).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // The user folder holds only the library folder and the planted file, so nothing was written
    // beside the library either.
    EXPECT_EQ(QDir(user.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"3dLUT-imports", "outside.cube"}));
}

TEST_F(LutPanelTest, ABusyRenderLeavesTheRecordForThePendingPass)
{
    put("a.cube", lutfiles::identity(9));
    build();
    // While a preview render is busy, update leaves lutLoadedPath empty but keeps lutFilePath, so
    // the next pass still loads it.
    previewRenderBusy = 1;
    current()->lutFilePath = "a.cube";
    panel->update(true, true);
    EXPECT_EQ(current()->lutLoadedPath, "");
    previewRenderBusy = 0;
    panel->update(true, true);
    EXPECT_EQ(current()->lutLoadedPath, "a.cube");
}
