// Screenshot for a developer to look at: /tmp/brivalo-window-tonemapped.png —
// a prepared image on "2: Tone mapping" after a preview render, the Presets
// grid with the default marked, the status-message list with an information,
// a warning and a silenced error, and the colour-management buttons.
#include <QPushButton>
#include <QSettings>

#include "mainwindow/statusmessages.h"
#include "mainwindow/window_xvfb_fixture.h"
#include "panels/tonepanels.h"
#include "presets/ui/presetitem.h"
#include "widgets/slider.h"

TEST_F(WindowXvfbTest, ToneMappedWindowXvfb)
{
    mainWindow* w = showToneMapped(640, 420, 300, 420);
    ASSERT_NE(w, nullptr);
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
    ASSERT_TRUE(settle(w));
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
