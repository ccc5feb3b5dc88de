// The window's processing project: built with the window's services, gone
// with the window, and a failed one reported.
#include <QFileInfo>
#include <QWidget>

#include "core/loadoptions.h"
#include "core/project_fixture.h"
#include "mainwindow/mainwindow.h"

TEST_F(ProjectFixture, MainWindowOwnsTheProjectAndReportsItsFailure)
{
    QString dir;
    {
        mainWindow w;
        ASSERT_NE(w.project, nullptr);
        EXPECT_FALSE(w.startupFailed);
        dir = scratch.path() + "/" + w.project->sessionName;
        EXPECT_TRUE(QFileInfo(dir).isDir());
        // Its load-option dialogs (and so the boxes of its notices) belong to the window.
        EXPECT_EQ(dynamic_cast<QWidget*>(w.project->rawOptions)->parentWidget(), &w);
        EXPECT_EQ(dynamic_cast<QWidget*>(w.project->hdrOptions)->parentWidget(), &w);
        EXPECT_EQ(dynamic_cast<QWidget*>(w.project->fitsOptions)->parentWidget(), &w);
    }
    EXPECT_FALSE(QFileInfo::exists(dir));

    options->scratchpad.pathCurrent = scratch.path() + "/missing";
    mainWindow failed;
    EXPECT_TRUE(failed.startupFailed);
    EXPECT_EQ(failed.startupError, "Failed to create project");
}
