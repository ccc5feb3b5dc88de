// Construction of the main window: its frame, start-up log, the slots it
// fires, tabs, docks, central column, the Presets page and the queued
// opening of the photos named at start.
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <QLabel>
#include <QRegularExpression>

#include "common/test_util.h"
#include "core/project.h"
#include "widgets/smallwidgets.h"
#include "workflow/projectglue.h"
#include "workflow/projectparts.h"
#include "editing/editingtools.h"
#include "formats/raw_dcraw.h"
#include "loading/rawloadoptions.h"
#include "mainwindow/docks.h"
#include "mainwindow/statusmessages.h"
#include "mainwindow/window_fixture.h"
#include "panels/lutpanels.h"
#include "panels/tonepanels.h"
#include "presets/ui/presetitem.h"
#include "view/mainworkspace.h"

// A successful start leaves the failure fields empty, the window top-level and the frame-related
// members in their initial state.
TEST_F(MainWindowTest, WindowFrameAndDefaults)
{
    mainWindow* w = makeWindow();
    EXPECT_FALSE(w->startupFailed);
    EXPECT_TRUE(w->startupError.isEmpty());
    EXPECT_EQ(w->parent(), nullptr);
    // At the default scale the minimum size is 900 by 570; WorkflowTabsFollowTheScale checks the
    // scaled forms.
    EXPECT_EQ(w->minimumSize(), QSize(900, 570));
    EXPECT_TRUE(w->property("windowFrame").toBool());
    EXPECT_FALSE(QIcon(":/resources/Brivalo_icon.ico").pixmap(32, 32).isNull());
    EXPECT_FALSE(w->windowIcon().isNull());
    // "Tools" belongs to the tone-mapping step; "Processing" shows.
    EXPECT_TRUE(w->leftTabDock->isHidden());
    EXPECT_FALSE(w->rightTabDock->isHidden());
    EXPECT_FALSE(w->maximized);
    EXPECT_FALSE(w->ownGeometryChange);
    // normalGeometry is still the default QRect, from (0,0) to (-1,-1), an empty rectangle.
    EXPECT_EQ(w->normalGeometry, QRect(QPoint(0, 0), QPoint(-1, -1)));
    // cacheKey compares icon identity, so the button must hold a copy of maximizeIcon, not merely
    // a similar image.
    EXPECT_EQ(w->toggleSizeButton->icon().cacheKey(), w->maximizeIcon.cacheKey());
    EXPECT_FALSE(w->restoreIcon.isNull());
    // The never-shown title bar holds the title texts and the frame buttons.
    EXPECT_TRUE(w->titleBar->property("windowTitle").toBool());
    EXPECT_EQ(w->titleBar->height(), 22);
    EXPECT_TRUE(w->closeButton->property("windowTitleButtonX").toBool());
    EXPECT_EQ(w->closeButton->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(w->titleBarContainer->isVisible());
    EXPECT_EQ(w->languageCodes.size(), 17);
    EXPECT_EQ(w->languageNames.at(2), QString::fromUtf8("E\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac"));
    EXPECT_EQ(w->batchStepResult, -1);
    // loadWorkers has at least 200 slots, and the slot at index 199 starts null.
    EXPECT_EQ(w->loadingState.loadWorkers[199], nullptr);
    EXPECT_EQ(w->loadingState.loadBuffers[0].levelCnt, 0);
    // Both atomic flags of the project parts start cleared.
    EXPECT_FALSE(w->projectFileState()->parts->addingPhotos.load());
    EXPECT_FALSE(w->projectFileState()->parts->abandonLoad.load());
}

// A project that cannot start still gives a whole window; only the two
// fields report the failure.
TEST_F(MainWindowTest, FailedProjectStillBuildsTheWholeWindow)
{
    // A scratch path inside a folder that does not exist makes the project fail to start.
    options->scratchpad.pathCurrent = QDir::tempPath() + "/brivalo-missing-scratch/none";
    mainWindow* w = makeWindow();
    EXPECT_TRUE(w->startupFailed);
    EXPECT_EQ(w->startupError, "Failed to create project");
    EXPECT_GE(logIndex("Failed to create project!\n"), 0);
    // The failure line must come before the start-up log line "1".
    EXPECT_LT(logIndex("Failed to create project!\n"), logIndex("1\n"));
    EXPECT_NE(w->generateHDRdialog, nullptr);
    EXPECT_NE(w->fileToolBar, nullptr);
    EXPECT_NE(w->statusMessageItem, nullptr);
    // The Processing tabs, the tool bars, the status item and the preset items exist despite the
    // failure.
    EXPECT_EQ(w->rightTabs->count(), 3);
    EXPECT_EQ(w->presetItems.isEmpty(), false);
}

TEST_F(MainWindowTest, StartupLogInOrder)
{
    makeWindow();
    const QStringList expected = {
        "Physical DPI: ", "Logical DPI: ", "Scale: 2, pixel ratio: ", "Screen count: ", "- Screen 1: ",
        "User folder: '", "App folder: '", "Home folder: '", "Temp folder: '", "Scratchpad: '", "Library paths:\n",
        "Qt image formats:\n", "1\n", "2\n", "3\n", "4\n", "5\n", "6\n", "7\n", "8\n",
        QString("QT version: %1 / %2\n").arg(qVersion(), QT_VERSION_STR), "LCMS version: 2140\n", "DCRAW version: ",
        "LIBRAW version: 0.", "Lensfun DB version: ", "9\n", "10\n", "11\n", "12\n", "13\n", "14\n"};
    // Each prefix is searched from just after the previous match, so the list checks order as well
    // as presence. Other lines may come in between.
    int at = 0;
    for (const QString& start : expected) {
        int found = -1;
        for (int i = at; i < log.size(); ++i) {
            if (log.at(i).startsWith(start)) {
                found = i;
                break;
            }
        }
        ASSERT_GE(found, 0) << start.toStdString();
        at = found + 1;
    }
    // The image formats are listed, and the empty lines follow their blocks.
    EXPECT_GE(logIndex("* png\n"), 0);
    // An empty log line must directly follow the lines "8" and "14".
    EXPECT_EQ(log.at(logIndex("8\n") + 1), "\n");
    EXPECT_EQ(log.at(logIndex("14\n") + 1), "\n");
}

// The window is built while dcraw has not answered yet: the log line holds
// what the RAW dialog knows then, and the dialog gets the version later.
TEST_F(MainWindowTest, ConstructionDoesNotWaitForTheDecoder)
{
    QTemporaryDir dir;
    const QString program = dir.filePath("dcraw");
    const QByteArray gate = QFile::encodeName(dir.filePath("gate"));
    QByteArray script = "#!/bin/sh\ni=0\n";
    // The fake decoder polls for the gate file up to 1000 times at 10 ms each, then prints its
    // version banner and five more lines.
    script += "while [ ! -e '" + gate + "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n";
    script += "printf '\\nRaw photo decoder \"dcraw\" v9.99\\n1\\n2\\n3\\n4\\n5\\n'\n";
    ASSERT_TRUE(testutil::writeFile(program, script));
    // Owner execute permission lets the script run directly; its first line chooses /bin/sh.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setDcrawProgramForTests(program);

    mainWindow* w = makeWindow();
    // Construction has returned while the script still waits, so the version part of the log line
    // is empty.
    EXPECT_GE(logIndex("DCRAW version: \n"), 0);
    auto* raw = dynamic_cast<rawLoadOptions*>(w->project->rawOptions);
    EXPECT_NE(raw, nullptr);
    // Creating the gate file releases the script.
    testutil::writeFile(QFile::decodeName(gate), "open");
    if (raw) {
        // Once released, the RAW options report the version the script printed.
        EXPECT_EQ(raw->dcrawVersionNow(), QString("9.99"));
    }
    // Clears the override so later tests use the normal decoder.
    setDcrawProgramForTests(QString());
}

TEST_F(MainWindowTest, SlotsFiredDuringConstructionInOrder)
{
    // Halo reduction on with the options hidden checks that construction makes the options
    // visible.
    options->localContrastOptionsHaloReduction = true;
    options->localContrastOptionsVisible = false;
    makeWindow();
    const QStringList order = {"leftTabChanged(0)", "toneMappingOptionsToggled", "rightTabChanged(0)",
                               "loadDefaultToneMappingSettings", "clearHistory(-1)", "updateWindowTitle()",
                               "newProject(1,1)"};
    // Each call is searched from after the previous match, so the list fixes the order but allows
    // other calls in between.
    int at = 0;
    for (const QString& call : order) {
        const int found = calls.indexOf(call, at);
        ASSERT_GE(found, 0) << call.toStdString() << " in " << calls.join(" ").toStdString();
        at = found + 1;
    }
    // The settings read between them is not silent: panels and preview follow.
    const int read = calls.indexOf("loadDefaultToneMappingSettings");
    const int shown = calls.indexOf("applySettingsToControls(0)", read);
    const int render = calls.indexOf("doToneMapping(null,0,0,0)", read);
    // The controls must be updated immediately after the settings read, and the tone-mapping
    // render comes later still.
    EXPECT_EQ(shown, read + 1);
    EXPECT_GT(render, shown);
    // Each tab slot runs exactly once during construction.
    EXPECT_EQ(calls.count("rightTabChanged(0)"), 1);
    EXPECT_EQ(calls.count("leftTabChanged(0)"), 1);
    // Halo reduction on brings its options into view.
    EXPECT_TRUE(options->localContrastOptionsVisible);
    EXPECT_TRUE(options->localContrastOptionsHaloReduction);
    EXPECT_TRUE(window->toneMappingPanel->moreOptionsButton->isChecked());
    EXPECT_FALSE(window->toneMappingPanel->lcOptionsBox->isHidden());
}

TEST_F(MainWindowTest, HiddenAdvancedOptionsStayHidden)
{
    mainWindow* w = makeWindow();
    EXPECT_FALSE(options->localContrastOptionsVisible);
    EXPECT_FALSE(w->toneMappingPanel->moreOptionsButton->isChecked());
    EXPECT_TRUE(w->toneMappingPanel->lcOptionsBox->isHidden());
}

TEST_F(MainWindowTest, MissingDefaultSettingsFileFallsBackToTheBuiltIn)
{
    // The setting falls back to the built-in file; with the user's last
    // settings asked for and missing, the built-in default is read instead.
    options->misc.defaultToneMappingSettings = "/nonexistent/default.bvsx";
    options->misc.useLastPresetAsDefault = true;
    mainWindow* w = makeWindow();
    EXPECT_FALSE(w->startupFailed);
    // The missing path is replaced by the built-in default file in the application's Resources
    // folder.
    EXPECT_TRUE(options->misc.defaultToneMappingSettings.endsWith("/Resources/built-in presets/default.bvsx"));
    // The fallback goes through presetItemChanged with -1, and the layer then carries the built-in
    // compression value 1.4.
    EXPECT_TRUE(calls.contains("presetItemChanged(-1,1)"));
    EXPECT_NEAR(w->project->layerSettings[0].compression, 1.4, 1e-6);

    // A default file that exists but cannot be read fails the start-up; the
    // window is still built.
    window.reset();
    QTemporaryDir dir;
    const QString broken = dir.path() + "/broken.bvsx";
    // The file exists but its content cannot be read as settings.
    ASSERT_TRUE(testutil::writeFile(broken, "<nothing"));
    options->misc.defaultToneMappingSettings = broken;
    options->misc.useLastPresetAsDefault = false;
    w = makeWindow();
    EXPECT_TRUE(w->startupFailed);
    EXPECT_EQ(w->startupError, "Failed to load default tone mapping settings - bad installation");
    EXPECT_GE(logIndex("mainWindow: Failed to load default tone mapping settings.\n"), 0);
    // Even after this failure, construction goes on and runs newProject(1,1).
    EXPECT_TRUE(calls.contains("newProject(1,1)"));
}

TEST_F(MainWindowTest, WorkflowTabsFollowTheScale)
{
    const struct {
        double scale;
        int minWidth;
    } cases[] = {{1.0, 305}, {0.9, 283}, {1.2, 366}};
    for (const auto& c : cases) {
        options->scaleDPI = c.scale;
        mainWindow* w = makeWindow();
        auto* tabs = w->findChild<QTabWidget*>("mainTab");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs, static_cast<QTabWidget*>(w->rightTabs));
        // At least the scaled minimum; wider when a panel needs it (its fonts
        // follow the scale and the style).
        EXPECT_GE(tabs->minimumWidth(), c.minWidth) << c.scale;
        EXPECT_GE(w->toneMappingScroll->minimumWidth(), w->toneMappingContainer->minimumSizeHint().width())
            << c.scale;
        // The maximum is 450 scaled, raised to the minimum when a panel forces a wider tab. At 1.0
        // it is 450 unless the minimum already exceeds that.
        EXPECT_EQ(tabs->maximumWidth(), std::max(int(450 * c.scale), tabs->minimumWidth())) << c.scale;
        // int() truncates the scaled value. For example, 570 at 0.9 gives 513 for the window
        // height.
        EXPECT_EQ(tabs->minimumHeight(), int(400 * c.scale)) << c.scale;
        EXPECT_EQ(w->leftTabs->minimumWidth(), int(220 * c.scale)) << c.scale;
        EXPECT_EQ(w->leftTabs->minimumHeight(), int(400 * c.scale)) << c.scale;
        EXPECT_EQ(w->minimumSize(), QSize(int(900 * c.scale), int(570 * c.scale))) << c.scale;
        // The window is destroyed before the next scale is set, so each window reads its own
        // scale.
        window.reset();
    }
    mainWindow* w = makeWindow();
    // Only the current step shows its title.
    const QStringList right = {"   1: Generate HDR   ", "   2   ", "   3   "};
    const QStringList left = {"Presets", "History", "Navigator"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w->rightTabs->tabText(i), right.at(i));
        EXPECT_EQ(w->leftTabs->tabText(i), left.at(i));
    }
}

TEST_F(MainWindowTest, DocksAndCentralColumn)
{
    mainWindow* w = makeWindow();
    const struct {
        myDockWidget* dock;
        const char* name;
        const char* title;
        // The right dock is also closable; the left one can only be moved or floated.
        QDockWidget::DockWidgetFeatures features;
        Qt::DockWidgetArea area;
        QWidget* content;
    } docks[] = {
        {w->rightTabDock, "rightTabDock", "Processing",
         QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable,
         Qt::RightDockWidgetArea, w->rightTabs},
        {w->leftTabDock, "leftTabDock", "Tools", QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable,
         Qt::LeftDockWidgetArea, w->leftTabs},
    };
    for (const auto& d : docks) {
        EXPECT_EQ(w->findChild<myDockWidget*>(d.name), d.dock);
        EXPECT_EQ(d.dock->windowTitle(), d.title);
        EXPECT_EQ(d.dock->features(), d.features) << d.name;
        EXPECT_EQ(d.dock->allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
        EXPECT_EQ(w->dockWidgetArea(d.dock), d.area) << d.name;
        // Both docks use the custom title bar widget.
        EXPECT_NE(dynamic_cast<dockTitleBar*>(d.dock->titleBarWidget()), nullptr) << d.name;
        EXPECT_EQ(d.dock->widget(), d.content);
        EXPECT_FALSE(d.dock->closedByUser);
    }

    // Top to bottom: layers, healing, crop, view, LUT browser, messages;
    // only the view shows.
    auto* column = qobject_cast<QVBoxLayout*>(w->centralWidget()->layout());
    ASSERT_NE(column, nullptr);
    const QWidget* order[6] = {w->layersPanel, w->healingPanel, w->cropPanel,
                               w->workspace,   w->lutBrowser,   w->messageList};
    ASSERT_EQ(column->count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(column->itemAt(i)->widget(), order[i]) << i;
        // Only index 3, the workspace, is not hidden.
        EXPECT_EQ(order[i]->isHidden(), i != 3) << i;
    }
    EXPECT_EQ(w->workspace->minimumWidth(), 300);
    // With no photos the canvas shows its empty hint.
    EXPECT_TRUE(w->workspace->canvas->emptyHint);
}

TEST_F(MainWindowTest, PhotosNamedAtStartOpenOnceAfterTheLoopTurns)
{
    QTemporaryDir dir;
    const QString photo = dir.path() + "/one.jpg";
    QImage image(160, 128, QImage::Format_RGB32);
    image.fill(QColor(120, 90, 60));
    ASSERT_TRUE(image.save(photo, "JPEG"));
    // Photos named at start are set before construction.
    commandLineParams.inputPhotos = QStringList({photo});
    mainWindow* w = makeWindow();
    // The empty hint is already off at construction, before any loading begins.
    EXPECT_FALSE(w->workspace->canvas->emptyHint);
    auto opened = [this]() { return log.filter(QRegularExpression("^Starting image load threads")).size(); };
    // Zero loads right after construction shows that the load is queued, not run inside the
    // constructor.
    EXPECT_EQ(opened(), 0);
    ASSERT_TRUE(waitFor([&]() { return handOffs.size() == 1; }));
    EXPECT_EQ(opened(), 1);
    // After the load the window hands off once to the HDR step, with one photo in the project, the
    // strip and the counter.
    EXPECT_EQ(handOffs, QStringList({"showGenerateHDR(1)"}));
    EXPECT_EQ(w->project->photos.size(), 1);
    EXPECT_EQ(w->stripItems.size(), 1);
    EXPECT_EQ(w->photoCountLabel->text(), "1");
    // Once per run: a second signal reaches nothing.
    emit w->loadOnStartup();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(opened(), 1);
    EXPECT_EQ(w->project->photos.size(), 1);
}

TEST_F(MainWindowTest, NoPhotosAtStartOpensNothing)
{
    makeWindow();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // Five passes of the event loop produce no start-up loading log line.
    EXPECT_TRUE(log.filter(QRegularExpression("^loadOnStartupSlot")).isEmpty());
}

TEST_F(MainWindowTest, PresetsPageControls)
{
    // Thumbnail size 200 must come back as the slider's value.
    options->misc.presetThumbSize = 200;
    mainWindow* w = makeWindow();
    // The filter and add buttons take their height from the group combo, so they line up in one
    // row.
    const int rowHeight = w->presetGroupCombo->sizeHint().height();
    const struct {
        QPushButton* button;
        int id;
        const char* tip;
        bool checked;
    } filters[] = {{w->presetAllButton, 0, "All presets", true},
                   {w->presetBuiltInButton, 1, "Built-in presets", false},
                   {w->presetUserButton, 2, "User presets", false}};
    EXPECT_TRUE(w->presetFilterButtons->exclusive());
    for (const auto& f : filters) {
        EXPECT_EQ(w->presetFilterButtons->id(f.button), f.id);
        EXPECT_EQ(f.button->toolTip(), f.tip);
        EXPECT_EQ(f.button->isChecked(), f.checked);
        EXPECT_TRUE(f.button->text().isEmpty());
        // 48 pixels wide at scale 1.0, with no text and no keyboard focus.
        EXPECT_EQ(f.button->size(), QSize(48, rowHeight));
        EXPECT_EQ(f.button->focusPolicy(), Qt::NoFocus);
    }
    // The All button's icon is twice as wide as a single filter icon.
    EXPECT_EQ(w->presetAllButton->iconSize().width(), 2 * w->presetBuiltInButton->iconSize().width());
    EXPECT_EQ(w->addPresetButton->size(), QSize(24, rowHeight));
    EXPECT_EQ(w->addPresetButton->toolTip(), "Create preset from current settings");
    // The slider spans 148 to 300 and starts hidden, with one preset column.
    EXPECT_EQ(w->presetSizeSlider->minimum(), 148);
    EXPECT_EQ(w->presetSizeSlider->maximum(), 300);
    EXPECT_EQ(w->presetSizeSlider->value(), 200);
    EXPECT_TRUE(w->presetSizeSlider->isHidden());
    EXPECT_EQ(w->presetColumns, 1);
    EXPECT_EQ(w->presetScrollArea->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The sizes round at other scales.
    window.reset();
    options->scaleDPI = 1.1;
    w = makeWindow();
    // Scaled sizes round to the nearest pixel: 48 × 1.1 = 52.8 gives 53, and 24 × 1.1 = 26.4 gives
    // 26.
    EXPECT_EQ(w->presetAllButton->width(), int(48 * 1.1 + 0.5));
    EXPECT_EQ(w->addPresetButton->width(), int(24 * 1.1 + 0.5));
}

TEST_F(MainWindowTest, PresetLibraryReadsBuiltInAndUserPresets)
{
    QTemporaryDir user;
    options->userFolder = user.path();
    // User presets: one in the Portraits group folder, one at the top level and one unreadable
    // file, all inside the temporary user folder.
    ASSERT_TRUE(QDir().mkpath(user.path() + "/presets/Portraits"));
    const QString builtIn = QCoreApplication::applicationDirPath() + "/../Resources/built-in presets/default.bvsx";
    ASSERT_TRUE(QFile::copy(builtIn, user.path() + "/presets/Portraits/warm.bvsx"));
    ASSERT_TRUE(QFile::copy(builtIn, user.path() + "/presets/cool.bvsx"));
    testutil::writeFile(user.path() + "/presets/broken.bvsx", "not a settings file");
    mainWindow* w = makeWindow();

    // A QMap keyed by id makes lookups independent of the order of presetItems.
    QMap<int, QString> items;
    for (presetItem* item : w->presetItems)
        items.insert(item->id, item->caption->text() + "|" + item->group + "|" + QString::number(item->readOnly));
    // Built-in: "default" (the default item) and "none" ("neutral"); user: the
    // copied "last used" first, then the listing order, the broken file
    // leaving its position unused.
    EXPECT_EQ(items.value(61439), "default||1");
    EXPECT_EQ(items.value(32768 + 1), "neutral||1");
    EXPECT_EQ(items.value(61440), "last used||1");
    EXPECT_TRUE(QFile::exists(user.path() + "/presets/___last.bvsx"));
    EXPECT_EQ(items.value(1), "warm|Portraits|0");
    EXPECT_FALSE(items.contains(2));
    EXPECT_EQ(items.value(3), "cool||0");
    // The built-in presets are read before the user presets, and the completion line comes after
    // the group line.
    EXPECT_GE(logIndex("Loading presets (built-in)...\n"), 0);
    EXPECT_GT(logIndex("Loading presets (user)...\n"), logIndex("Loading presets (built-in)...\n"));
    EXPECT_GE(logIndex("Group: 'Portraits'\n"), 0);
    EXPECT_GT(logIndex("Preset loading completed\n\n"), logIndex("Group: 'Portraits'\n"));
    // The first item's settings carry the built-in default's compression value, 1.4.
    EXPECT_NEAR(w->presetItems.first()->settings.compression, 1.4, 1e-6);
}
