// Screenshot for a developer to look at: /tmp/brivalo-window-tonemapped.png —
// a prepared image on "2: Tone mapping" after a preview render, the Presets
// grid with the default marked, the status-message list with an information,
// a warning and a silenced error, and the colour-management buttons.
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include "mainwindow/docks.h"
#include "mainwindow/statusmessages.h"
#include "mainwindow/window_fixture.h"
#include "panels/tonepanels.h"
#include "presets/ui/presetitem.h"
#include "view/mainworkspace.h"
#include "widgets/slider.h"

TEST_F(PreparedWindowTest, ToneMappedWindowXvfb)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server";
    ASSERT_TRUE(applyProgramStyle());

    mainWindow* w = makePreparedWindow(640, 420);
    imageInfo_t* photo = addPhotoRecord();
    photo->isHdr = true;
    w->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->workspace->setImage(w->project->hdrImage, "HDR");
    w->rightTabs->setCurrentIndex(1);
    w->setControlsEnabled(true);
    w->resizeDocks({w->leftTabDock, w->rightTabDock}, {300, 420}, Qt::Horizontal);
    for (presetItem* item : w->presetItems)
        w->regeneratePresetThumb(item->id);
    w->workspace->redraw(true);
    w->doToneMapping(nullptr, true, false, true);
    // A slider moved: rendered on the worker thread.
    w->toneMappingPanel->compression->setValue(1.8);
    w->toneMappingPanel->update(true);
    w->doToneMapping(w->toneMappingPanel->compression);
    ASSERT_TRUE(waitIdle());
    w->presetItemChanged(-1, true);

    {
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        s.setValue("Dialog/{24E2D83B-A120-4DA9-BECE-0C33486345EA}", false);
    }
    dialogMessage_t info;
    info.type = 1;
    info.text = "Tone mapping prepared in 0.4 s.";
    w->appendStatusMessage(info);
    {
        styledMessageBox box(w, styledMessageBox::Warning,
                             "The EV calculated from EXIF data seem to be incorrect (bad values written by the "
                             "camera?). Brivalo automatically estimated the EV values by comparing the photos.",
                             styledMessageBox::Ok);
        box.exec();
    }
    {
        styledMessageBox box(w, styledMessageBox::Error, "{24E2D83B-A120-4DA9-BECE-0C33486345EA}",
                             "Failed to load the color profile of the monitor.", styledMessageBox::Ok);
        box.exec();
    }
    w->toggleShowMessages();
    w->setControlsEnabled(true);
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
    ASSERT_TRUE(w->grab().save("/tmp/brivalo-window-tonemapped.png"));

    EXPECT_TRUE(w->leftTabDock->isVisible());
    EXPECT_TRUE(w->messageList->isVisible());
    EXPECT_EQ(w->messageList->messageCount(), 3);
    EXPECT_TRUE(w->messageList->messageAt(2)->showDialogButton->isEnabled());
    EXPECT_TRUE(w->photoSpaceButton->isVisible());
    EXPECT_TRUE(w->monitorProfileButton->isVisible());
    EXPECT_FALSE(w->addAct->isEnabled());
    EXPECT_TRUE(w->saveAsAct->isEnabled());
}
