// Requests of the panels and dialogs that reach the window through signals:
// "Regenerate" of the local-contrast options rebuilds the planes.
#include "mainwindow/window_fixture.h"

#include <QCheckBox>
#include <QPushButton>

#include "panels/tonemappinggroup.h"

TEST_F(PreparedWindowTest, RegenerateButtonRebuildsThePlanesThroughTheWindow)
{
    mainWindow* w = makePreparedWindow();
    lcOptions* box = w->toneMappingPanel->lcOptionsBox;
    box->haloReduction->setChecked(!box->haloReduction->isChecked());
    // The window holds the tabs off until a result is shown: the button's
    // signal stands for the press.
    calls.clear();
    emit box->regenerateButton->clicked();
    // The window starts at once, before the panel's change goes out.
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.first(), "toneMappingPrepareOnOptionsChange");
    ASSERT_TRUE(waitFor([w]() { return w->preprocessWorker == nullptr; }));
    EXPECT_TRUE(w->project->localContrastPrepared);
    EXPECT_EQ(calls.count("toneMappingPrepareOnOptionsChangeFinished"), 1);
}
