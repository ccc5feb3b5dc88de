// The prepared window on screen with its HDR image tone-mapped in the view,
// as the view tests start from: 1000 x 700, the editing tab open, the
// controls on, one HDR photo record.
#pragma once

#include "mainwindow/window_fixture.h"

#include <QTest>

#include "mainwindow/docks.h"
#include "view/mainimagearea.h"
#include "view/mainworkspace.h"

class ShownViewTest : public PreparedWindowTest {
protected:
    // A w x h project whose undo files go to sessionFolder; returns the view's canvas.
    mainImageArea* showPreparedWindow(int w, int h, const QString& sessionFolder)
    {
        mainWindow* win = makePreparedWindow(w, h);
        win->project->sessionPath = sessionFolder + "/";
        addPhotoRecord(true);
        win->resize(1000, 700);
        win->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(win));
        win->workspace->setImage(win->project->hdrImage, "HDR");
        mainImageArea* c = win->workspace->canvas;
        c->emptyHint = false;
        win->rightTabs->setCurrentIndex(1);
        win->setControlsEnabled(true);
        win->doToneMapping(nullptr, true, false, true);
        EXPECT_TRUE(waitIdle());
        return c;
    }
};
