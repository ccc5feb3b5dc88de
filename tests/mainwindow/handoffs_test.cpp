// Hand-off slots of the tone-mapping step: the split view's layouts and the
// tone-mapping panel's dependent controls.
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>

#include "panels/tonemappinggroup.h"
#include "view/mainworkspace.h"
#include "widgets/slider.h"

TEST_F(MainWindowTest, SplitViewToggleFollowsTheStoredLayout)
{
    options->misc.splitViewMode = 3;
    mainWindow* w = makeWindow();
    w->splitViewAct->setEnabled(true);
    w->splitViewAct->trigger();
    EXPECT_TRUE(w->splitModeActs[3]->isChecked());
    EXPECT_EQ(w->workspace->splitViewMode(), 3);
    EXPECT_TRUE(w->splitViewAct->isChecked());
    w->splitViewAct->trigger();
    EXPECT_TRUE(w->splitModeActs[0]->isChecked());
    EXPECT_EQ(w->workspace->splitViewMode(), 0);
    EXPECT_FALSE(w->splitViewAct->isChecked());
    w->splitModeActs[2]->setChecked(true);
    EXPECT_EQ(w->workspace->splitViewMode(), 2);
    EXPECT_TRUE(w->splitViewAct->isChecked());
}

TEST_F(MainWindowTest, LocalContrastAndMaskEnableTheirSliders)
{
    mainWindow* w = makeWindow();
    tonemappingGroup* t = w->toneMappingPanel;
    t->lcEnabled->setChecked(false);
    t->maskEnabled->setChecked(true);
    w->setToneMappingControlsEnabled();
    EXPECT_FALSE(t->lcStrength->isEnabledTo(t));
    EXPECT_FALSE(t->lcDetails->isEnabledTo(t));
    EXPECT_TRUE(t->maskHighlights->isEnabledTo(t));
    t->lcEnabled->setChecked(true);
    t->maskEnabled->setChecked(false);
    EXPECT_TRUE(t->lcStrength->isEnabledTo(t));
    EXPECT_FALSE(t->maskShadows->isEnabledTo(t));
}
