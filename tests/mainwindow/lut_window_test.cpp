// The LUT library in the window: the panel's open button renders all layers
// first and shows the strip in the central column; closing the window keeps
// the browser's recent searches.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <QThread>

#include <algorithm>
#include <atomic>

#include "common/test_util.h"
#include "mainwindow/docks.h"
#include "mainwindow/window_xvfb_fixture.h"
#include "core/tonemap/lut3d.h"
#include "panels/lutbrowser.h"
#include "panels/lutitems.h"
#include "panels/lutpanels.h"
#include "view/mainworkspace.h"
#include "widgets/slider.h"

TEST_F(PreparedWindowTest, LutPanelOpensTheStripOnAFreshPreviewAndClosingKeepsTheSearches)
{
    QTemporaryDir user;
    options->userFolder = user.path();
    // After "mono" is added, the saved list starts with it: mono, film, warm.
    options->misc.lutSearches = QStringList({"film", "warm"});
    mainWindow* w = makePreparedWindow();
    addPhotoRecord();
    w->show();
    w->rightTabs->setCurrentIndex(1);
    w->setControlsEnabled(true);
    // The browser shares the workspace's parent, which puts it in the central column. It stays
    // hidden until it is opened.
    EXPECT_EQ(w->lutBrowser->parentWidget(), static_cast<QWidget*>(w->workspace)->parentWidget());
    EXPECT_TRUE(w->lutBrowser->isHidden());
    // No preview has been rendered yet: the pre-LUT copy is black.
    const pyramid_t& hdr = w->project->hdrImage;
    // This is the smallest level, at index levelCnt - 1 + excessLevels. Its copy in
    // displayBuffers[1] holds 3 bytes per pixel, width * height * 3 in all.
    const pyramidLevel_t& small = hdr.levels[hdr.levelCnt - 1 + hdr.excessLevels];
    const uint8_t* copy = w->project->displayBuffers[1];
    const size_t bytes = size_t(small.width) * small.height * 3;
    ASSERT_EQ(*std::max_element(copy, copy + bytes), 0);

    // from marks the calls made so far. The click's first call must be the render, so the strip's
    // thumbnails come from a fresh preview.
    const int from = calls.size();
    w->lutPanel->lutFrame->openButton->click();
    EXPECT_EQ(calls.mid(from, 1), QStringList({"doToneMapping(null,1,0,1)"}));
    EXPECT_TRUE(w->lutBrowser->opened);
    EXPECT_FALSE(w->lutBrowser->isHidden());
    // The thumbnail worker clears lutWorker when it ends.
    ASSERT_TRUE(waitFor([&]() { return w->lutWorker == nullptr; }));
    // The plain thumbnail is the copy that render made.
    EXPECT_GT(*std::max_element(copy, copy + bytes), 0);
    const QImage plain = w->lutBrowser->items.at(0)->image;
    ASSERT_EQ(plain.size(), QSize(small.width, small.height));
    // The centre pixel of the first item must equal the copy's RGB bytes packed as 0xRRGGBB, with
    // alpha masked off. For example, bytes 10, 20, 30 give 0x0a141e.
    EXPECT_EQ(plain.pixel(small.width / 2, small.height / 2) & 0xffffff,
              (uint(copy[(small.height / 2 * small.width + small.width / 2) * 3]) << 16)
                  | (uint(copy[(small.height / 2 * small.width + small.width / 2) * 3 + 1]) << 8)
                  | copy[(small.height / 2 * small.width + small.width / 2) * 3 + 2]);
    // Another step hides it; coming back shows it again while it is open.
    w->rightTabs->setCurrentIndex(0);
    // Each tab change is followed by setControlsEnabled, and the browser's visibility is checked
    // only after it.
    w->setControlsEnabled(true);
    EXPECT_TRUE(w->lutBrowser->isHidden());
    w->rightTabs->setCurrentIndex(1);
    w->setControlsEnabled(true);
    EXPECT_FALSE(w->lutBrowser->isHidden());
    // A second click on the button closes the strip.
    w->lutPanel->lutFrame->openButton->click();
    EXPECT_TRUE(w->lutBrowser->isHidden());

    // A search remembered, then the window closes.
    w->lutBrowser->filterCombo->setEditText("mono");
    w->lutBrowser->addLastSearch();
    answers[QString()] = styledMessageBox::Yes; // "Do you really want to exit?"
    EXPECT_TRUE(w->close());
    const QStringList expected({"mono", "film", "warm"});
    // The list is checked both in the global options and in the INI file under Misc/LutSearches.
    EXPECT_EQ(globalOptions->misc.lutSearches, expected);
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(s.value("Misc/LutSearches").toStringList(), expected);
}

TEST_F(PreparedWindowTest, NewProjectBlanksTheLutThumbnails)
{
    QTemporaryDir user;
    options->userFolder = user.path();
    mainWindow* w = makePreparedWindow();
    addPhotoRecord();
    w->show();
    w->rightTabs->setCurrentIndex(1);
    w->setControlsEnabled(true);
    // After the thumbnails exist, newProject(true) must leave no item with a shown image.
    w->lutPanel->lutFrame->openButton->click();
    ASSERT_TRUE(waitFor([&]() { return w->lutWorker == nullptr; }));
    ASSERT_FALSE(w->lutBrowser->items.isEmpty());
    ASSERT_NE(w->lutBrowser->items.at(0)->shownImage, nullptr);

    w->newProject(true);
    for (lutItem* item : qAsConst(w->lutBrowser->items))
        EXPECT_EQ(item->shownImage, nullptr);
}

// Showing the result again (View ▸ Result, and the start of every save)
// refreshes the view's planes, so they are tone-mapped again.
TEST_F(PreparedWindowTest, ShowingTheResultRendersTheToneMappedView)
{
    mainWindow* w = makePreparedWindow();
    addPhotoRecord();
    w->show();
    w->rightTabs->setCurrentIndex(1);
    w->setControlsEnabled(true);
    // With toneMappingView on, the calls after from must include the render.
    w->workspace->toneMappingView = true;
    const int from = calls.size();
    w->showResultSlot();
    EXPECT_TRUE(calls.mid(from).contains("doToneMapping(null,1,0,1)")) << calls.mid(from).join(", ").toStdString();
}

TEST_F(MainWindowTest, PresetsReplaceTheLayersLutUnlessThePadlockIsLocked)
{
    QTemporaryDir user;
    options->userFolder = user.path();
    for (const char* name : {"a.cube", "b.cube"}) {
        // Both files hold the same 9×9×9 grid with the title "Look". Red steps fastest, then
        // green, then blue, each in eighths from 0 to 1. For example, k = 10 gives 1/8, 1/8, 0.
        QByteArray t = "TITLE \"Look\"\nLUT_3D_SIZE 9\n";
        for (int k = 0; k < 9 * 9 * 9; ++k)
            t += QByteArray::number((k % 9) / 8.0) + " " + QByteArray::number((k / 9 % 9) / 8.0) + " "
                 + QByteArray::number((k / 81) / 8.0) + "\n";
        ASSERT_TRUE(testutil::writeFile(user.path() + "/3dLUT-imports/" + name, t));
    }
    struct lockCase_t {
        bool locked;
        bool ignoreLocks;
        QString lut;
        double opacity;
    };
    // If the padlock is open, the preset's b.cube at 0.3 wins. If it is locked, the layer keeps
    // a.cube at 0.6, even in the record. If it is locked but ignoreLocks is set, the preset wins
    // again.
    const lockCase_t cases[] = {{false, false, "b.cube", 0.3}, {true, false, "a.cube", 0.6}, {true, true, "b.cube", 0.3}};
    for (const lockCase_t& c : cases) {
        SCOPED_TRACE(QString("locked %1, ignore %2").arg(c.locked).arg(c.ignoreLocks).toStdString());
        mainWindow* w = makeWindow();
        w->project->layerInUse[0] = true;
        tmSettings_t* rec = &w->project->layerSettings[0];
        // The layer uses a.cube at 0.6.
        w->lutPanel->opacitySlider->setValue(0.6);
        w->lutPanel->lutSelected(0, "a.cube");
        ASSERT_EQ(rec->lutLoadedPath, "a.cube");
        w->lutPanel->lockButton->setChecked(c.locked);
        // A preset's values land in the record, then the panels show it.
        rec->lutFilePath = "b.cube";
        rec->lutOpacity = 0.3;
        w->applySettingsToControls(rec, c.ignoreLocks);
        EXPECT_EQ(rec->lutFilePath, c.lut);
        EXPECT_EQ(rec->lutLoadedPath, c.lut);
        EXPECT_DOUBLE_EQ(rec->lutOpacity, c.opacity);
        EXPECT_DOUBLE_EQ(w->lutPanel->opacitySlider->value(), c.opacity);
        // The label shows the file name, then the LUT's title. baseName is the file name without
        // ".cube", which here is one letter.
        EXPECT_EQ(w->lutPanel->lutFrame->nameLabel->text(), c.lut + "<br>Look");
        EXPECT_EQ(w->lutPanel->lutFrame->baseName, c.lut.left(1));
        // No case may raise a box, for example about a missing LUT.
        EXPECT_TRUE(boxes.empty());
        // Resetting the window means each case starts from a fresh window.
        window.reset();
    }
}

TEST_F(PreparedWindowTest, WindowGoesWhileThumbnailsAreMade)
{
    QTemporaryDir user;
    options->userFolder = user.path();
    // Thirty mid-grey LUTs, with the hook counting each thumbnail and sleeping 30 ms, keep the
    // worker busy when the window goes.
    QByteArray t = "LUT_3D_SIZE 9\n";
    for (int k = 0; k < 9 * 9 * 9; ++k)
        t += "0.5 0.5 0.5\n";
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(testutil::writeFile(user.path() + QString("/3dLUT-imports/l%1.cube").arg(i), t));
    std::atomic<int> made{0};
    lutThumbWorker::setEntryHookForTests([&](int) {
        ++made;
        QThread::msleep(30);
    });
    mainWindow* w = makePreparedWindow();
    addPhotoRecord();
    w->rightTabs->setCurrentIndex(1);
    w->setControlsEnabled(true);
    w->lutPanel->lutFrame->openButton->click();
    // This waits until the items are placed, while the worker is still running.
    ASSERT_TRUE(waitFor([&]() { return w->lutBrowser->itemsPlaced; }));
    ASSERT_NE(w->lutWorker, nullptr);
    window.reset();
    // With 30 files, the hook may be entered at most 30 times. No stop-workers request may be
    // made.
    EXPECT_LT(made.load(), 31);
    EXPECT_EQ(stopWorkersRequested.load(), 0);
    // Clearing the hook keeps later tests from sleeping in it.
    lutThumbWorker::setEntryHookForTests({});
}

// The strip under the tone-mapped view with the panel in its tab, for a
// developer to look at: /tmp/brivalo-lut-window.png.
TEST_F(WindowXvfbTest, LutStripInTheWindowXvfb)
{
    QTemporaryDir user;
    options->userFolder = user.path();
    // The four LUTs include two in a Film subfolder and one name with a space, so the strip shows
    // folders and spaced names.
    const char* names[] = {"cool.cube", "Film/faded film.cube", "Film/mono.cube", "warm.cube"};
    for (int k = 0; k < 4; ++k) {
        QByteArray t = "TITLE \"Look\"\nLUT_3D_SIZE 17\n";
        for (int i = 0; i < 17 * 17 * 17; ++i) {
            // Each of the 17 steps per channel is 1/16, with red fastest and blue at i / 289
            // (17²). y weights red, green and blue by 0.3, 0.59 and 0.11.
            double c[3] = {(i % 17) / 16.0, (i / 17 % 17) / 16.0, (i / 289) / 16.0};
            const double y = 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
            // The four rows follow the names in order. The first raises blue, the second lifts and
            // compresses all channels, the third is grey from y, and the fourth raises red and
            // cuts blue.
            const double out[4][3] = {{c[0] * 0.8, c[1] * 0.95, std::min(1.0, c[2] * 1.2 + 0.05)},
                                      {0.12 + c[0] * 0.76, 0.1 + c[1] * 0.75, 0.14 + c[2] * 0.7},
                                      {y, y, y},
                                      {std::min(1.0, c[0] * 1.2 + 0.05), c[1], c[2] * 0.7}};
            t += QByteArray::number(out[k][0], 'f', 5) + " " + QByteArray::number(out[k][1], 'f', 5) + " "
                 + QByteArray::number(out[k][2], 'f', 5) + "\n";
        }
        ASSERT_TRUE(testutil::writeFile(user.path() + "/3dLUT-imports/" + names[k], t));
    }
    mainWindow* w = makePreparedWindow(768, 512);
    addPhotoRecord();
    ASSERT_TRUE(showOnScreen(w));
    w->rightTabDock->show();
    w->rightTabs->setCurrentIndex(1);
    w->setControlsEnabled(true);
    // The generated image is shown and tone-mapped once, so a view lies under the strip.
    w->showGeneratedImageInView();
    w->doToneMapping(nullptr, false, false, true);

    w->lutPanel->lutFrame->openButton->click();
    ASSERT_TRUE(waitFor([&]() { return w->lutWorker == nullptr; }));
    lutItem* warm = nullptr;
    for (lutItem* item : w->lutBrowser->items)
        if (item->lutPath == "warm.cube")
            warm = item;
    ASSERT_NE(warm, nullptr);
    // Clicking warm loads it into layer 0. The wait lets the preview render finish before the
    // layer is checked.
    QTest::mouseClick(warm, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&]() { return previewRenderBusy.load() == 0 && w->tonePreviewWorker == nullptr; }));
    EXPECT_EQ(w->project->layerSettings[0].lutLoadedPath, "warm.cube");
    // This scrolls the panel to its end before the grab.
    w->toneMappingScroll->verticalScrollBar()->setValue(w->toneMappingScroll->verticalScrollBar()->maximum());
    // The view's finer pass follows the preview after a delay.
    ASSERT_TRUE(settle(w));
    ASSERT_TRUE(w->grab().save("/tmp/brivalo-lut-window.png"));
    // A second click closes the strip.
    w->lutPanel->lutFrame->openButton->click();
}
