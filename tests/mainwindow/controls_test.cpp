// Which commands and panels are usable in each state of the workflow.
#include "window_fixture.h"

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

#include "editing/editingtools.h"
#include "hdr/ui/evselection.h"
#include "mainwindow/docks.h"
#include "mainwindow/statusmessages.h"
#include "panels/lutpanels.h"
#include "panels/tonepanels.h"
#include "view/mainworkspace.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/zoomwidget.h"

namespace {

// Everything setControlsEnabled may change, as one comparable text.
QString snapshot(mainWindow* w)
{
    QStringList lines;
    for (QAction* a : w->findChildren<QAction*>())
        lines << QString("%1|%2|%3|%4|%5|%6")
                     .arg(a->objectName(), a->text())
                     .arg(a->isEnabled())
                     .arg(a->isChecked())
                     .arg(a->isVisible())
                     .arg(a->shortcut().toString());
    for (QWidget* widget : w->findChildren<QWidget*>())
        lines << QString("%1|%2|%3").arg(widget->objectName()).arg(widget->isEnabled()).arg(widget->isHidden());
    lines << QString::number(w->zoom->slider->minimum());
    return lines.join("\n");
}

} // namespace

class ControlsTest : public PreparedWindowTest {
protected:
    mainWindow* w = nullptr;

    void SetUp() override
    {
        PreparedWindowTest::SetUp();
        w = makeWindow();
    }
    void toTab(int tab)
    {
        w->rightTabs->setCurrentIndex(tab);
        w->setControlsEnabled(true);
    }
};

// With the file dialog shown on New, "New..." is usable and Add is not; without it the roles swap
// and the label drops the dots, so exactly one of the two commands is usable in each case.
TEST_F(ControlsTest, NewAndAddFollowTheFileDialogOption)
{
    const struct {
        bool showFileOpen;
        bool newEnabled;
        bool addEnabled;
        const char* newText;
    } cases[] = {{true, true, false, "New..."}, {false, false, true, "New"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newText);
        options->newProjectShowFileOpen = c.showFileOpen;
        w->setControlsEnabled(true);
        EXPECT_EQ(w->newAct->isEnabled(), c.newEnabled);
        EXPECT_EQ(w->newButton->isEnabled(), c.newEnabled);
        EXPECT_EQ(w->addAct->isEnabled(), c.addEnabled);
        EXPECT_EQ(w->addButton->isEnabled(), c.addEnabled);
        EXPECT_EQ(w->newAct->text(), c.newText);
        // Nothing loaded: nothing to close, generate, save or zoom.
        for (QAction* a : {w->closeAct, w->removeAct, w->generateHDRAct, w->saveAsAct, w->saveProjectAct,
                           w->zoomInAct, w->cropAct})
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        EXPECT_TRUE(w->exitAct->isEnabled());
        // Tab 1 is the step after loading, and with no photos its page cannot be reached.
        EXPECT_FALSE(w->rightTabs->isTabEnabled(1));
    }
}

// The label follows the included count, not the photo count: two photos with one included still
// read "LDR enhancement", two included read "Generate HDR", none included disables the command,
// and an HDR image as first photo disables it too.
TEST_F(ControlsTest, GenerateCommandByIncludedPhotos)
{
    const struct {
        int photos;
        int included;
        bool hdr;
        bool enabled;
        const char* text;
    } cases[] = {
        {1, 1, false, true, "LDR enhancement"}, {2, 1, false, true, "LDR enhancement"},
        {2, 2, false, true, "Generate HDR"},    {2, 0, false, false, "Generate HDR"},
        {1, 1, true, false, "Generate HDR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.photos << " photos, " << c.included << " included, hdr " << c.hdr);
        // Each case rebuilds the photo list from empty so earlier cases leave no records behind.
        w->project->photos.clear();
        for (int i = 0; i < c.photos; ++i)
            addPhotoRecord(c.hdr && i == 0, i < c.included);
        w->setControlsEnabled(true);
        EXPECT_EQ(w->generateButton->isEnabled(), c.enabled);
        EXPECT_EQ(w->generateHDRAct->isEnabled(), c.enabled);
        EXPECT_EQ(w->generateButton->text(), c.text);
        EXPECT_EQ(w->generateHDRAct->text(), QString(c.text) + "...");
        // An HDR image as the first photo takes no more photos and is not
        // saved as a project.
        EXPECT_EQ(w->addAct->isEnabled(), !c.hdr);
        EXPECT_EQ(w->addButton->isEnabled(), !c.hdr);
        EXPECT_EQ(w->saveProjectAct->isEnabled(), !c.hdr);
        // The EV selection is only usable with more than one photo, whatever is included.
        EXPECT_EQ(w->evSelection->isEnabled(), c.photos > 1);
    }
    w->project->photos.clear();
}

// Photos whose paths point inside a project file are usable only while marked embedded; once the
// first one is not, the commands that need the source photos go off.
TEST_F(ControlsTest, ProjectWithoutItsPhotos)
{
    // Cleared so the file-dialog option does not switch Add off on its own and mask the effect of
    // the embedded flag.
    options->newProjectShowFileOpen = false;
    for (int i = 0; i < 2; ++i)
        addPhotoRecord()->path = QString("/projects/a.bvpx#%1.tif-bvpx").arg(i);
    // Marks the tone-mapping buffers ready so tab 1 can be entered.
    w->project->tmBuffersReady = true;
    w->project->photos.first().projectData.embedded = true;
    toTab(1);
    EXPECT_TRUE(w->splitViewAct->isEnabled());
    toTab(0);
    for (QAction* a : {w->addAct, w->removeAct, w->generateHDRAct, w->beforeAct})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();

    // Only the first photo changes; that is enough to lock Add, Remove, Generate and the before
    // view.
    w->project->photos.first().projectData.embedded = false;
    w->setControlsEnabled(true);
    for (QAction* a : {w->addAct, w->removeAct, w->generateHDRAct, w->beforeAct})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    for (QWidget* b : {static_cast<QWidget*>(w->addButton), static_cast<QWidget*>(w->removeButton),
                       static_cast<QWidget*>(w->generateButton), static_cast<QWidget*>(w->evSelection)})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_FALSE(w->beforeMenu->isEnabled());
    // The split view on tab 1 also needs the source photos, so it goes off as well.
    toTab(1);
    EXPECT_FALSE(w->splitViewAct->isEnabled());
    w->project->photos.clear();
}

// Save needs a result file name; without one Save As takes Ctrl+S, and once a name is known Save
// takes Ctrl+S and Save As moves to Ctrl+Shift+S.
TEST_F(ControlsTest, SaveShortcutsAndDisabledState)
{
    addPhotoRecord();
    w->project->tmBuffersReady = true;
    toTab(1);
    EXPECT_FALSE(w->saveAct->isEnabled());
    EXPECT_TRUE(w->saveAsAct->isEnabled());
    EXPECT_EQ(w->saveAct->shortcut(), QKeySequence());
    EXPECT_EQ(w->saveAsAct->shortcut(), QKeySequence("Ctrl+S"));

    // Setting the name and re-running setControlsEnabled is what moves the shortcuts.
    w->resultFileName = "/photos/result.jpg";
    w->setControlsEnabled(true);
    EXPECT_TRUE(w->saveAct->isEnabled());
    EXPECT_EQ(w->saveAct->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(w->saveAsAct->shortcut(), QKeySequence("Ctrl+Shift+S"));

    // While a job runs everything that needs the controls is off, the
    // shortcuts stay as they were.
    w->setControlsEnabled(false);
    EXPECT_FALSE(w->controlsEnabled);
    EXPECT_FALSE(w->leftTabs->isEnabled());
    EXPECT_FALSE(w->rightTabs->isEnabled());
    for (QAction* a : {w->exitAct, w->fullScreenAct, w->maximizeWorkspaceAct, w->batchAct, w->optionsAct,
                       w->saveAct, w->saveAsAct, w->newAct, w->colorManagementAct, w->loadProjectAct,
                       w->revealPresetsAct, w->aboutAct})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    for (QWidget* x : {static_cast<QWidget*>(w->workspace), static_cast<QWidget*>(w->cropPanel),
                       static_cast<QWidget*>(w->photoSpaceButton), static_cast<QWidget*>(w->zoom),
                       static_cast<QWidget*>(w->calibFrameMenu), static_cast<QWidget*>(w->languageMenu)})
        EXPECT_FALSE(x->isEnabled()) << x->objectName().toStdString();
    EXPECT_EQ(w->saveAct->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(w->saveAsAct->shortcut(), QKeySequence("Ctrl+Shift+S"));
    // Disabling also leaves the tone-mapping view, and re-enabling on tab 1 restores it on both
    // the workspace and its canvas.
    EXPECT_FALSE(w->workspace->toneMappingView);
    // The workflow step stays where it was.
    EXPECT_EQ(w->rightTabs->currentIndex(), 1);
    EXPECT_FALSE(w->toneMappingPage->isEnabled());
    w->setControlsEnabled(true);
    EXPECT_TRUE(w->workspace->toneMappingView);
    EXPECT_TRUE(w->workspace->canvas->toneMappingView);
    w->project->photos.clear();
}

// Full screen and the maximised workspace hide different sets of widgets, and the Tools dock
// follows both the user's close and the workflow step.
TEST_F(ControlsTest, FullScreenAndMaximizedWorkspace)
{
    addPhotoRecord();
    w->project->tmBuffersReady = true;
    // Layers mode and an opened LUT browser make the layers panel and the browser show, so their
    // hiding can be observed.
    w->project->layersMode = true;
    w->lutBrowser->opened = true;
    toTab(1);
    EXPECT_FALSE(w->leftTabDock->isHidden());
    EXPECT_FALSE(w->rightTabDock->isHidden());
    EXPECT_FALSE(w->layersPanel->isHidden());
    EXPECT_FALSE(w->lutBrowser->isHidden());
    // On tab 1 the Tools dock can be closed by the user.
    EXPECT_TRUE(w->leftTabDock->features() & QDockWidget::DockWidgetClosable);

    // Full screen: the docks, the layers panel and the LUT browser go too.
    w->fullScreenAct->setChecked(true);
    w->setControlsEnabled(true);
    for (QWidget* x : {static_cast<QWidget*>(w->leftTabDock), static_cast<QWidget*>(w->rightTabDock),
                       static_cast<QWidget*>(w->layersPanel), static_cast<QWidget*>(w->lutBrowser),
                       static_cast<QWidget*>(w->fileToolBar), static_cast<QWidget*>(w->statusBar())})
        EXPECT_TRUE(x->isHidden()) << x->objectName().toStdString();

    // The maximised workspace hides only the frame around it.
    w->fullScreenAct->setChecked(false);
    w->maximizeWorkspaceAct->setChecked(true);
    w->setControlsEnabled(true);
    for (QWidget* x : {static_cast<QWidget*>(w->titleBar), static_cast<QWidget*>(w->fileToolBar),
                       static_cast<QWidget*>(w->viewToolBar), static_cast<QWidget*>(w->settingsToolBar),
                       static_cast<QWidget*>(w->miscToolBar), static_cast<QWidget*>(w->statusBar())})
        EXPECT_TRUE(x->isHidden()) << x->objectName().toStdString();
    for (QWidget* x : {static_cast<QWidget*>(w->leftTabDock), static_cast<QWidget*>(w->rightTabDock),
                       static_cast<QWidget*>(w->layersPanel), static_cast<QWidget*>(w->lutBrowser)})
        EXPECT_FALSE(x->isHidden()) << x->objectName().toStdString();

    // A "Tools" dock the user closed stays closed; on another step it goes
    // and cannot be closed.
    w->maximizeWorkspaceAct->setChecked(false);
    // closedByUser keeps the dock hidden even on the step where it would show.
    w->leftTabDock->closedByUser = true;
    w->setControlsEnabled(true);
    EXPECT_TRUE(w->leftTabDock->isHidden());
    // Reset before moving to tab 0 so the hiding seen there comes from the step and not from the
    // user's close.
    w->leftTabDock->closedByUser = false;
    toTab(0);
    EXPECT_TRUE(w->leftTabDock->isHidden());
    EXPECT_FALSE(w->leftTabDock->features() & QDockWidget::DockWidgetClosable);
    EXPECT_TRUE(w->layersPanel->isHidden());
    w->project->photos.clear();
}

// Layers mode raises the zoom slider's minimum from 1 to 9, and whether the vignette and mask
// painting are usable depends on which layer is current.
TEST_F(ControlsTest, LayersModeAndTheVignette)
{
    addPhotoRecord();
    w->project->tmBuffersReady = true;
    toTab(1);
    EXPECT_EQ(w->zoom->slider->minimum(), 1);
    EXPECT_EQ(w->layersAct->text(), "Enable layers");
    EXPECT_TRUE(w->vignettePanel->body->isEnabled());

    w->project->layersMode = true;
    w->project->currentLayer = 0;
    // The action is made visible so its enabled state is checked on a shown action.
    w->layersPanel->layerActions[2]->setVisible(true);
    w->setControlsEnabled(true);
    EXPECT_EQ(w->zoom->slider->minimum(), 9);
    EXPECT_EQ(w->layersAct->text(), "Disable layers");
    EXPECT_TRUE(w->layersAct->isChecked());
    EXPECT_TRUE(w->vignettePanel->body->isEnabled());
    EXPECT_TRUE(w->layersPanel->layerActions[2]->isEnabled());
    // On the base layer (0) there is no mask to paint.
    EXPECT_FALSE(w->workspace->canvas->maskPaintingEnabled);

    // The vignette is shared: only the base layer edits it.
    w->project->currentLayer = 2;
    w->setControlsEnabled(true);
    EXPECT_FALSE(w->vignettePanel->body->isEnabled());
    EXPECT_FALSE(w->vignettePanel->visibilityButton->isEnabled());
    EXPECT_FALSE(w->vignettePanel->lockButton->isEnabled());
    EXPECT_TRUE(w->workspace->canvas->maskPaintingEnabled);
    EXPECT_TRUE(w->workspace->canvas->layersMode);

    // Healing mode locks the layers and presets out.
    w->healingMode = true;
    w->setControlsEnabled(true);
    EXPECT_FALSE(w->layersPanel->layerActions[2]->isEnabled());
    EXPECT_FALSE(w->leftTabs->isEnabled());
    EXPECT_FALSE(w->loadSettingsAct->isEnabled());
    EXPECT_FALSE(w->healingPanel->isHidden());
    // Healing mode, layers mode and the current layer are restored so later steps start from the
    // default state.
    w->healingMode = false;
    w->project->layersMode = false;
    w->project->currentLayer = 0;
    w->project->photos.clear();
}

// Calling setControlsEnabled twice in the same state must give the same snapshot, and with no
// project the call must return without touching anything.
TEST_F(ControlsTest, RepeatedCallsAndNoProject)
{
    addPhotoRecord();
    w->project->tmBuffersReady = true;
    toTab(1);
    // Taken after toTab(1) has already run setControlsEnabled(true) once.
    const QString once = snapshot(w);
    w->setControlsEnabled(true);
    EXPECT_EQ(snapshot(w), once);

    // Without a project the call changes nothing.
    processingProject* p = w->project;
    // The project is taken away for this one call only and put back at once, since the rest of the
    // window still uses it.
    w->project = nullptr;
    w->setControlsEnabled(false);
    EXPECT_EQ(snapshot(w), once);
    // Still true although false was passed: the call did not get as far as storing the flag.
    EXPECT_TRUE(w->controlsEnabled);
    w->project = p;
    w->project->photos.clear();
}

// The status item and message list follow the message list's contents, and the colour-management
// buttons follow the Colour management action.
TEST_F(ControlsTest, MessageItemAndColourButtons)
{
    // The status item shows only with a text; an empty one takes the list
    // away.
    w->messageList->show();
    w->setControlsEnabled(true);
    EXPECT_TRUE(w->statusMessageItem->isHidden());
    EXPECT_TRUE(w->messageList->isHidden());
    dialogMessage_t m;
    m.type = 2;
    m.text = "Careful";
    // A type 2 message with a text is enough to bring the status item back.
    w->appendStatusMessage(m);
    w->setControlsEnabled(true);
    EXPECT_FALSE(w->statusMessageItem->isHidden());

    // With colour management off the two buttons hide and the photo space menu is disabled;
    // turning it on shows them again and enables the intent menu.
    w->colorManagementAct->setChecked(false);
    w->setControlsEnabled(true);
    EXPECT_TRUE(w->photoSpaceButton->isHidden());
    EXPECT_TRUE(w->monitorProfileButton->isHidden());
    EXPECT_FALSE(w->photoSpaceMenu->isEnabled());
    w->colorManagementAct->setChecked(true);
    w->setControlsEnabled(true);
    EXPECT_FALSE(w->photoSpaceButton->isHidden());
    EXPECT_TRUE(w->intentMenu->isEnabled());
}
