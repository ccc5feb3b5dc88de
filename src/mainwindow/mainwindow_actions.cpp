// The command layer: every command as an action of the window (text, icon,
// shortcut, state, the slot it reaches), the menu bar and the tool bars.
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolBar>
#include <QWidget>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/icons.h"
#include "app/settings.h"
#include "editing/editingtools.h"
#include "mainwindow/windowdialogs.h"
#include "widgets/zoomwidget.h"

namespace {

// An action of the window; the object name is the member's name.
QAction* makeAction(QObject* owner, const char* name, const QString& text, const char* icon = nullptr)
{
    // Without an icon path the action gets no icon at all. The owner becomes the QObject parent,
    // so the window deletes the action.
    auto* action = icon ? new QAction(makeIcon(QLatin1String(icon)), text, owner) : new QAction(text, owner);
    // The object name repeats the member's name, so the action can be found by name, for example
    // with QObject::findChild.
    action->setObjectName(QLatin1String(name));
    return action;
}

// The menu is parented to the given widget, which deletes it. The title may be empty when the menu
// only serves as the drop-down of an action, as with the before and split-mode menus.
QMenu* makeMenu(QWidget* parent, const char* name, const QString& title)
{
    auto* menu = new QMenu(title, parent);
    menu->setObjectName(QLatin1String(name));
    return menu;
}

// The ellipsis is added after translation, so translated strings carry none. For example,
// dots(tr("New")) gives "New..." and dots(tr("System") + ": ") gives "System: ...".
QString dots(const QString& text)
{
    return text + QStringLiteral("...");
}

} // namespace

// This runs before createMenus and createToolBars, which only place the actions made here. The
// receivers zoom, aboutDialog and updateChecker must already exist, because a connect with a null
// receiver makes no connection. globalOptions may be null and is checked before use.
void mainWindow::createActions()
{
    // 1. File.
    newAct = makeAction(this, "newAct", dots(tr("New")), ":/resources/new.png");
    addAct = makeAction(this, "addAct", dots(tr("Add")), ":/resources/add.png");
    removeAct = makeAction(this, "removeAct", tr("Remove"), ":/resources/remove.png");
    closeAct = makeAction(this, "closeAct", tr("Close"));
    generateHDRAct = makeAction(this, "generateHDRAct", dots(tr("Generate HDR")), ":/resources/generateHDR.png");
    loadProjectAct = makeAction(this, "loadProjectAct", dots(tr("Load project")));
    saveProjectAct = makeAction(this, "saveProjectAct", dots(tr("Save project")));
    saveAct = makeAction(this, "saveAct", tr("Save"), ":/resources/save.png");
    saveAsAct = makeAction(this, "saveAsAct", dots(tr("Save as")), ":/resources/saveas.png");
    externalEditorAct = makeAction(this, "externalEditorAct", tr("Open in external editor"), ":/resources/extedit.png");
    savePreprocessedAct = makeAction(this, "savePreprocessedAct", dots(tr("Save preprocessed input photos")));
    batchAct = makeAction(this, "batchAct", dots(tr("Batch processing")), ":/resources/batch.png");
    calibFrameRawAct = makeAction(this, "calibFrameRawAct", QStringLiteral("RAW..."));
    calibFrameFitsAct = makeAction(this, "calibFrameFitsAct", QStringLiteral("FITS..."));
    exitAct = makeAction(this, "exitAct", tr("Exit"));
    // A shortcut only fires while its action is part of a visible widget, and the menus and tool
    // bars built later provide that.
    newAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    addAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    // Remove uses plain Backspace with no modifier.
    removeAct->setShortcut(QKeySequence(QStringLiteral("Backspace")));
    closeAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    generateHDRAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
    saveAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    saveAsAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    externalEditorAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    batchAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+B")));
    exitAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // QuitRole lets Qt move Exit into the application menu on macOS.
    exitAct->setMenuRole(QAction::QuitRole);
    // The lambdas call the slots with no arguments, so triggered's checked flag never reaches a
    // slot's first parameter. saveProjectSlot and saveResultSlot, for example, are also called
    // elsewhere with real arguments.
    connect(newAct, &QAction::triggered, this, [this]() { newProject(); });
    connect(addAct, &QAction::triggered, this, [this]() { addImages(); });
    connect(removeAct, &QAction::triggered, this, &mainWindow::removeImages);
    connect(closeAct, &QAction::triggered, this, &mainWindow::closeProject);
    connect(generateHDRAct, &QAction::triggered, this, [this]() { showGenerateHDR(); });
    connect(loadProjectAct, &QAction::triggered, this, [this]() { loadProjectSlot(); });
    connect(saveProjectAct, &QAction::triggered, this, [this]() { saveProjectSlot(); });
    connect(saveAct, &QAction::triggered, this, [this]() { saveResultSlot(); });
    connect(saveAsAct, &QAction::triggered, this, &mainWindow::saveResultAsSlot);
    connect(externalEditorAct, &QAction::triggered, this, &mainWindow::exportToExternalEditorSlot);
    connect(savePreprocessedAct, &QAction::triggered, this, &mainWindow::savePreprocessedSlot);
    connect(batchAct, &QAction::triggered, this, &mainWindow::showBatch);
    connect(calibFrameRawAct, &QAction::triggered, this, &mainWindow::showMakeMasterCalibFrameRaw);
    connect(calibFrameFitsAct, &QAction::triggered, this, &mainWindow::showMakeMasterCalibFrameFit);
    // Exit closes the window through QWidget::close, so the window's close handling runs instead
    // of an immediate quit.
    connect(exitAct, &QAction::triggered, this, &QWidget::close);

    // 2. Undo and Redo.
    undoAct = makeAction(this, "undoAct", tr("Undo"), ":/resources/undo.png");
    redoAct = makeAction(this, "redoAct", tr("Redo"), ":/resources/redo.png");
    // Standard keys can map to several sequences per platform, so setShortcuts is used rather than
    // setShortcut.
    undoAct->setShortcuts(QKeySequence::Undo);
    redoAct->setShortcuts(QKeySequence::Redo);
    connect(undoAct, &QAction::triggered, this, &mainWindow::undo);
    connect(redoAct, &QAction::triggered, this, &mainWindow::redo);

    // 3. Layers mode.
    layersAct = makeAction(this, "layersAct", tr("Enable layers"), ":/resources/layers.png");
    layersAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    // Because the action is checkable, each trigger flips its checked state before
    // toggleLayersMode runs.
    layersAct->setCheckable(true);
    connect(layersAct, &QAction::triggered, this, &mainWindow::toggleLayersMode);

    // 4. The plug-in's quick save.
    if (commandLineParams.plugin) {
        quickSaveButton = new QPushButton(tr("Quick save and return to Lightroom"), this);
        quickSaveButton->setObjectName(QStringLiteral("quickSaveButton"));
        quickSaveButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
        // Wrapping the text in html makes Qt treat the tooltip as rich text, which word-wraps this
        // long message.
        quickSaveButton->setToolTip(
            QStringLiteral("<html>")
            + tr("Save the current result with the last used file format and options, under the default file "
                 "name, in the input's source folder. Then, close Brivalo and import the result into Lightroom. "
                 "If you want to define the file path and the format, please click 'Save as'.")
            + QStringLiteral("</html>"));
        connect(quickSaveButton, &QPushButton::clicked, this, &mainWindow::pluginQuickExitSlot);
    } else {
        // The explicit null is what createToolBars checks, so the member must never be left
        // uninitialised.
        quickSaveButton = nullptr;
    }

    // 5. View.
    zoom100Act = makeAction(this, "zoom100Act", tr("Actual size"), ":/resources/zoom_100.png");
    zoomFitAct = makeAction(this, "zoomFitAct", tr("Fit to workspace"), ":/resources/zoom_fit.png");
    zoomOutAct = makeAction(this, "zoomOutAct", tr("Zoom out"), ":/resources/zoom_out.png");
    zoomInAct = makeAction(this, "zoomInAct", tr("Zoom in"), ":/resources/zoom_in.png");
    maximizeWorkspaceAct = makeAction(this, "maximizeWorkspaceAct", tr("Maximize workspace"));
    fullScreenAct = makeAction(this, "fullScreenAct", tr("Full screen"));
    resetLayoutAct = makeAction(this, "resetLayoutAct", tr("Reset window layout"));
    beforeAct = makeAction(this, "beforeAct", tr("Photo before processing"), ":/resources/before.png");
    // The menu starts empty and untitled; it becomes the drop-down of beforeAct.
    beforeMenu = makeMenu(this, "beforeMenu", QString());
    beforeMenu->setProperty("popup", true);
    beforeMenu->setProperty("noicons", true);
    beforeAct->setMenu(beforeMenu);
    // The exclusive group receives no actions in this method.
    beforeGroup = new QActionGroup(this);
    beforeGroup->setObjectName(QStringLiteral("beforeGroup"));
    beforeGroup->setExclusive(true);
    resultAct = makeAction(this, "resultAct", tr("Result"), ":/resources/result.png");
    // The modifier and key are combined into one int, which QKeySequence accepts, giving Ctrl+Left
    // here and Ctrl+Right for Result.
    beforeAct->setShortcut(QKeySequence(int(Qt::CTRL) | int(Qt::Key_Left)));
    resultAct->setShortcut(QKeySequence(int(Qt::CTRL) | int(Qt::Key_Right)));
    splitViewAct = makeAction(this, "splitViewAct", tr("Before/after split view"), ":/resources/split.png");
    splitViewAct->setCheckable(true);
    splitModeMenu = makeMenu(this, "splitModeMenu", QString());
    splitModeMenu->setProperty("popup", true);
    splitModeMenu->setProperty("noicons", true);
    splitViewAct->setMenu(splitModeMenu);
    splitModeGroup = new QActionGroup(this);
    splitModeGroup->setObjectName(QStringLiteral("splitModeGroup"));
    splitModeGroup->setExclusive(true);
    splitViewAct->setShortcut(QKeySequence(int(Qt::CTRL) | int(Qt::Key_Up)));
    // There are five split modes, and index 0 means split view is off.
    const QString splitTexts[5] = {tr("Disabled"), tr("Horizontal, result on the right"),
                                   tr("Horizontal, result on the left"), tr("Vertical, result in the bottom"),
                                   tr("Vertical, result in the top")};
    for (int i = 0; i < 5; ++i) {
        // Each mode action is parented to the exclusive group, so checking one mode unchecks the
        // one before and the group deletes them.
        splitModeActs[i] = new QAction(splitTexts[i], splitModeGroup);
        splitModeActs[i]->setObjectName(QStringLiteral("splitModeAct%1").arg(i));
        splitModeMenu->addAction(splitModeActs[i]);
        splitModeActs[i]->setCheckable(true);
    }
    // Disabled is checked before the changed signals are connected, so this first check does not
    // call splitViewModeChange.
    splitModeActs[0]->setChecked(true);
    connect(splitViewAct, &QAction::triggered, this, &mainWindow::splitViewModeChange);
    // QAction::changed fires on every state change, not only on a user pick. Choosing a new mode
    // therefore calls splitViewModeChange once for the new mode and once for the previous mode
    // that the group unchecks.
    for (QAction* mode : splitModeActs)
        connect(mode, &QAction::changed, this, &mainWindow::splitViewModeChange);
    zoomOutAct->setShortcuts(QKeySequence::ZoomOut);
    // The second sequence, Ctrl+=, lets the unshifted key zoom in too.
    zoomInAct->setShortcuts(
        QList<QKeySequence>({QKeySequence(QKeySequence::ZoomIn), QKeySequence(QStringLiteral("Ctrl+="))}));
    // Z and X work with no modifier.
    zoom100Act->setShortcut(QKeySequence(QStringLiteral("Z")));
    zoomFitAct->setShortcut(QKeySequence(QStringLiteral("X")));
    // F11 and Shift+F11 are separate checkable toggles that reach different slots.
    maximizeWorkspaceAct->setShortcuts(QList<QKeySequence>({QKeySequence(QStringLiteral("F11"))}));
    maximizeWorkspaceAct->setCheckable(true);
    fullScreenAct->setShortcuts(QList<QKeySequence>({QKeySequence(QStringLiteral("Shift+F11"))}));
    fullScreenAct->setCheckable(true);
    connect(beforeAct, &QAction::triggered, this, &mainWindow::showBeforeSlot);
    connect(resultAct, &QAction::triggered, this, &mainWindow::showResultSlot);
    // The zoom commands go straight to the zoom widget, so zoom must be built before this method
    // runs.
    connect(zoom100Act, &QAction::triggered, zoom, &zoomWidget::set100);
    connect(zoomFitAct, &QAction::triggered, zoom, &zoomWidget::setFit);
    connect(zoomOutAct, &QAction::triggered, zoom, &zoomWidget::decZoom);
    connect(zoomInAct, &QAction::triggered, zoom, &zoomWidget::incZoom);
    connect(maximizeWorkspaceAct, &QAction::triggered, this, [this]() { toggleFullScreen(); });
    connect(fullScreenAct, &QAction::triggered, this, &mainWindow::toggleFullScreen2);
    connect(resetLayoutAct, &QAction::triggered, this, &mainWindow::resetWindowLayout);

    // 6. Image. The five transforms share one slot, which tells them apart
    // by the sending action.
    rotateLeftAct = makeAction(this, "rotateLeftAct", tr("Rotate 90 CCW (left)"), ":/resources/rotate90ccw.png");
    rotateRightAct = makeAction(this, "rotateRightAct", tr("Rotate 90 CW (right)"), ":/resources/rotate90cw.png");
    rotate180Act = makeAction(this, "rotate180Act", tr("Rotate 180"), ":/resources/rotate180.png");
    flipHorizontalAct = makeAction(this, "flipHorizontalAct", tr("Horizontal flip"), ":/resources/flip_horizontal.png");
    flipVerticalAct = makeAction(this, "flipVerticalAct", tr("Vertical flip"), ":/resources/flip_vertical.png");
    cropAct = makeAction(this, "cropAct", tr("Cropping, rotation, distortion and perspective"), ":/resources/crop.png");
    healAct = makeAction(this, "healAct", tr("Clone/healing tool"), ":/resources/heal.png");
    rotateLeftAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+[")));
    rotateRightAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+]")));
    cropAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    healAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+J")));
    cropAct->setCheckable(true);
    healAct->setCheckable(true);
    // The initializer list holds only the five one-step transforms. Crop and heal are checkable
    // modes with their own slots.
    for (QAction* a : {rotateLeftAct, rotateRightAct, rotate180Act, flipHorizontalAct, flipVerticalAct})
        connect(a, &QAction::triggered, this, &mainWindow::transformImageSlot);
    connect(cropAct, &QAction::triggered, this, &mainWindow::toggleCropMode);
    connect(healAct, &QAction::triggered, this, [this]() { toggleHealingMode(); });

    // 7. Presets.
    loadSettingsAct = makeAction(this, "loadSettingsAct", dots(tr("Load tone mapping settings")));
    saveSettingsAct = makeAction(this, "saveSettingsAct", dots(tr("Save tone mapping settings")));
    defaultSettingsAct = makeAction(this, "defaultSettingsAct", tr("Default settings"), ":/resources/default.png");
    createPresetAct = makeAction(this, "createPresetAct", tr("Create preset from current settings"), ":/resources/plus.png");
    setupGroupsAct = makeAction(this, "setupGroupsAct", dots(tr("Setup user preset groups")));
    revealPresetsAct = makeAction(this, "revealPresetsAct", tr("Reveal user preset files in the file manager"));
    defaultSettingsAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+D")));
    createPresetAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    // NoRole keeps Qt's menu-role text heuristics from moving these entries into the macOS
    // application menu because of words in their text.
    setupGroupsAct->setMenuRole(QAction::NoRole);
    revealPresetsAct->setMenuRole(QAction::NoRole);
    connect(loadSettingsAct, &QAction::triggered, this, [this]() { loadSettingsSlot(); });
    connect(saveSettingsAct, &QAction::triggered, this, &mainWindow::saveSettingsSlot);
    connect(defaultSettingsAct, &QAction::triggered, this, &mainWindow::defaultSettingsSlot);
    connect(createPresetAct, &QAction::triggered, this, &mainWindow::addNewPresetSlot);
    connect(setupGroupsAct, &QAction::triggered, this, &mainWindow::showSetupUserGroups);
    connect(revealPresetsAct, &QAction::triggered, this, &mainWindow::goToUserPresetFiles);

    // 8. Colour management.
    colorManagementAct = makeAction(this, "colorManagementAct", tr("Color management"));
    colorManagementAct->setCheckable(true);
    // A QActionGroup is exclusive by default, so each of the three colour groups allows one
    // checked choice.
    photoSpaceGroup = new QActionGroup(this);
    photoSpaceGroup->setObjectName(QStringLiteral("photoSpaceGroup"));
    monitorGroup = new QActionGroup(this);
    monitorGroup->setObjectName(QStringLiteral("monitorGroup"));
    intentGroup = new QActionGroup(this);
    intentGroup->setObjectName(QStringLiteral("intentGroup"));
    // Index 0 takes the space from the input photo; indexes 1 to 7 name fixed spaces. The menu
    // keeps a separator after index 0.
    const QString photoTexts[8] = {tr("As embedded in input photo"),
                                   QStringLiteral("sRGB"),
                                   QStringLiteral("Adobe RGB"),
                                   QStringLiteral("Wide Gamut"),
                                   QStringLiteral("Pro Photo"),
                                   QStringLiteral("ACES 2065-1"),
                                   QStringLiteral("ACEScg"),
                                   QStringLiteral("DCI-P3")};
    for (int i = 0; i < 8; ++i) {
        photoSpaceActs[i] = new QAction(photoTexts[i], this);
        photoSpaceActs[i]->setObjectName(QStringLiteral("photoSpaceAct%1").arg(i));
        photoSpaceActs[i]->setCheckable(true);
        photoSpaceGroup->addAction(photoSpaceActs[i]);
    }
    // Filled in this order; the menu lists "System" first and "From file" last.
    const QString monitorTexts[7] = {dots(tr("System") + QStringLiteral(": ")), QStringLiteral("sRGB"),
                                     QStringLiteral("Adobe RGB"), QStringLiteral("Apple RGB"),
                                     QStringLiteral("Color Match"), QStringLiteral("DCI-P3"),
                                     dots(tr("From file") + QStringLiteral(": "))};
    // Array slots follow the text order, but the group receives them in this order. monitorActs[0]
    // ("System: ...") is the sixth action added to monitorGroup, after the five fixed profiles and
    // before "From file".
    const int monitorFillOrder[7] = {1, 2, 3, 4, 5, 0, 6};
    for (int i : monitorFillOrder) {
        monitorActs[i] = new QAction(monitorTexts[i], this);
        monitorActs[i]->setObjectName(QStringLiteral("monitorAct%1").arg(i));
        monitorActs[i]->setCheckable(true);
        monitorGroup->addAction(monitorActs[i]);
    }
    const QString intentTexts[4] = {tr("Perceptual"), tr("Saturation"), tr("Relative colorimetric"),
                                    tr("Absolute colorimetric")};
    for (int i = 0; i < 4; ++i) {
        intentActs[i] = new QAction(intentTexts[i], this);
        intentActs[i]->setObjectName(QStringLiteral("intentAct%1").arg(i));
        intentActs[i]->setCheckable(true);
        intentGroup->addAction(intentActs[i]);
    }
    // This is called once all three action arrays are filled and before any colour slot is
    // connected.
    updateColorMenus();
    // Every colour action, along with the master toggle, reaches the same slot. triggered is
    // emitted only on activation, not on setChecked, so state set from code does not call
    // setupColorManagement.
    connect(colorManagementAct, &QAction::triggered, this, &mainWindow::setupColorManagement);
    for (QAction* a : photoSpaceActs)
        connect(a, &QAction::triggered, this, &mainWindow::setupColorManagement);
    for (QAction* a : monitorActs)
        connect(a, &QAction::triggered, this, &mainWindow::setupColorManagement);
    for (QAction* a : intentActs)
        connect(a, &QAction::triggered, this, &mainWindow::setupColorManagement);

    // 9. Settings and Help.
    optionsAct = makeAction(this, "optionsAct", dots(tr("Program options")));
    // PreferencesRole lets Qt move the entry into the macOS application menu. Ctrl+, is the usual
    // settings shortcut there.
    optionsAct->setMenuRole(QAction::PreferencesRole);
    optionsAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(optionsAct, &QAction::triggered, this, [this]() { showProgramOptions(); });
    optionsOnLoadAct = makeAction(this, "optionsOnLoadAct", tr("Show options when loading photos"));
    optionsOnLoadAct->setCheckable(true);
    // If globalOptions is null, the option starts unchecked.
    optionsOnLoadAct->setChecked(globalOptions && globalOptions->optionsOnLoadEnabled);
    connect(optionsOnLoadAct, &QAction::triggered, this, &mainWindow::showOptionsOnLoadSlot);
    languageGroup = new QActionGroup(this);
    languageGroup->setObjectName(QStringLiteral("languageGroup"));
    languageGroup->setExclusive(true);
    // If there are no options, the language is empty and no language action starts checked.
    const QString language = globalOptions ? globalOptions->misc.language : QString();
    // languageCodes is indexed with each index of languageNames, so it needs at least as many
    // entries. An action's object name ends in its code, for example "languageAct_" followed by
    // that code.
    for (int i = 0; i < languageNames.size(); ++i) {
        auto* a = new QAction(languageNames.at(i), this);
        a->setObjectName(QStringLiteral("languageAct_%1").arg(languageCodes.at(i)));
        // The code is stored on the action so languageChanged can read it from the action it
        // receives.
        a->setProperty("langCode", languageCodes.at(i));
        a->setCheckable(true);
        a->setChecked(languageCodes.at(i) == language);
        languageGroup->addAction(a);
        connect(a, &QAction::triggered, this, &mainWindow::languageChanged);
        languageActs.append(a);
    }
    helpAct = makeAction(this, "helpAct", tr("Online documentation"), ":/resources/book.png");
    aboutAct = makeAction(this, "aboutAct", tr("About"), ":/resources/about.png");
    aboutAct->setMenuRole(QAction::AboutRole);
    updatesAct = makeAction(this, "updatesAct", tr("Check for updates"));
    connect(helpAct, &QAction::triggered, this, &mainWindow::openWebHelp);
    connect(aboutAct, &QAction::triggered, aboutDialog, &QWidget::show);
    // qOverload<> picks the overload of doCheck that takes no arguments, which a plain member
    // pointer could not name when doCheck is overloaded.
    connect(updatesAct, &QAction::triggered, updateChecker, qOverload<>(&checkUpdates::doCheck));
    // This shortcut belongs to no menu or tool bar. ApplicationShortcut makes it fire in any
    // window of the application, not only this one.
    loggingShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F1")), this);
    loggingShortcut->setObjectName(QStringLiteral("loggingShortcut"));
    loggingShortcut->setContext(Qt::ApplicationShortcut);
    connect(loggingShortcut, &QShortcut::activated, this, &mainWindow::enableLogging);
}

// This needs createActions to have run, and also needs layersPanel, photoSpaceButton and
// monitorProfileButton to exist. setMenuBar hands the bar to the window.
void mainWindow::createMenus()
{
    menuBarWidget = new QMenuBar(this);
    menuBarWidget->setObjectName(QStringLiteral("menuBarWidget"));
    setMenuBar(menuBarWidget);

    fileMenu = makeMenu(menuBarWidget, "fileMenu", tr("File"));
    menuBarWidget->addMenu(fileMenu);
    fileMenu->setProperty("menu", true);
    fileMenu->addAction(newAct);
    fileMenu->addAction(addAct);
    fileMenu->addAction(removeAct);
    fileMenu->addAction(closeAct);
    fileMenu->addSeparator();
    fileMenu->addAction(loadProjectAct);
    fileMenu->addAction(saveProjectAct);
    fileMenu->addSeparator();
    fileMenu->addAction(generateHDRAct);
    fileMenu->addSeparator();
    fileMenu->addAction(saveAct);
    fileMenu->addAction(saveAsAct);
    fileMenu->addAction(externalEditorAct);
    fileMenu->addAction(savePreprocessedAct);
    fileMenu->addSeparator();
    // The calibration submenu is parented to fileMenu, which deletes it.
    calibFrameMenu = makeMenu(fileMenu, "calibFrameMenu", tr("Make master calibration frame"));
    fileMenu->addMenu(calibFrameMenu);
    calibFrameMenu->setProperty("menu", true);
    calibFrameMenu->addAction(calibFrameRawAct);
    calibFrameMenu->addAction(calibFrameFitsAct);
    fileMenu->addSeparator();
    fileMenu->addAction(batchAct);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAct);

    historyMenu = makeMenu(menuBarWidget, "historyMenu", tr("History"));
    menuBarWidget->addMenu(historyMenu);
    historyMenu->setProperty("menu", true);
    historyMenu->addAction(undoAct);
    historyMenu->addAction(redoAct);

    viewMenu = makeMenu(menuBarWidget, "viewMenu", tr("View"));
    menuBarWidget->addMenu(viewMenu);
    viewMenu->setProperty("menu", true);
    viewMenu->addAction(splitViewAct);
    viewMenu->addSeparator();
    viewMenu->addAction(beforeAct);
    viewMenu->addAction(resultAct);
    viewMenu->addSeparator();
    viewMenu->addAction(zoom100Act);
    viewMenu->addAction(zoomFitAct);
    viewMenu->addAction(zoomOutAct);
    viewMenu->addAction(zoomInAct);
    viewMenu->addSeparator();
    viewMenu->addAction(resetLayoutAct);
    viewMenu->addAction(maximizeWorkspaceAct);
    viewMenu->addAction(fullScreenAct);

    imageMenu = makeMenu(menuBarWidget, "imageMenu", tr("Image"));
    menuBarWidget->addMenu(imageMenu);
    imageMenu->setProperty("menu", true);
    transformMenu = makeMenu(imageMenu, "transformMenu", tr("Transform"));
    imageMenu->addMenu(transformMenu);
    transformMenu->setProperty("menu", true);
    transformMenu->addAction(rotateLeftAct);
    transformMenu->addAction(rotateRightAct);
    transformMenu->addAction(rotate180Act);
    transformMenu->addSeparator();
    transformMenu->addAction(flipHorizontalAct);
    transformMenu->addAction(flipVerticalAct);
    imageMenu->addAction(cropAct);
    imageMenu->addAction(healAct);

    presetsMenu = makeMenu(menuBarWidget, "presetsMenu", tr("Presets"));
    menuBarWidget->addMenu(presetsMenu);
    presetsMenu->setProperty("menu", true);
    presetsMenu->addAction(loadSettingsAct);
    presetsMenu->addAction(saveSettingsAct);
    presetsMenu->addAction(createPresetAct);
    presetsMenu->addSeparator();
    presetsMenu->addAction(setupGroupsAct);
    presetsMenu->addAction(revealPresetsAct);
    presetsMenu->addSeparator();
    presetsMenu->addAction(defaultSettingsAct);

    layersMenu = makeMenu(menuBarWidget, "layersMenu", tr("Layers"));
    menuBarWidget->addMenu(layersMenu);
    layersMenu->setProperty("menu", true);
    layersMenu->addAction(layersAct);
    layersMenu->addSeparator();
    // The layer actions belong to layersPanel. The menu only lists them after the toggle and a
    // separator.
    for (QAction* layer : layersPanel->layerActions)
        layersMenu->addAction(layer);

    settingsMenu = makeMenu(menuBarWidget, "settingsMenu", tr("Settings"));
    menuBarWidget->addMenu(settingsMenu);
    settingsMenu->setProperty("menu", true);
    settingsMenu->setProperty("noicons", true);
    languageMenu = makeMenu(settingsMenu, "languageMenu", tr("Language"));
    settingsMenu->addMenu(languageMenu);
    languageMenu->setProperty("noicons", true);
    // Languages appear in the order of languageNames.
    for (QAction* a : languageActs)
        languageMenu->addAction(a);
    languageMenu->setProperty("popup", true);
    settingsMenu->addSeparator();
    settingsMenu->addAction(optionsOnLoadAct);
    colorSettingsMenu = makeMenu(settingsMenu, "colorSettingsMenu", tr("Color settings"));
    settingsMenu->addMenu(colorSettingsMenu);
    colorSettingsMenu->setProperty("menu", true);
    colorSettingsMenu->addAction(colorManagementAct);
    colorSettingsMenu->addSeparator();
    photoSpaceMenu = makeMenu(colorSettingsMenu, "photoSpaceMenu", tr("Photo color space"));
    photoSpaceMenu->setIcon(makeIcon(QStringLiteral(":/resources/cm_photo.png")));
    colorSettingsMenu->addMenu(photoSpaceMenu);
    photoSpaceMenu->setProperty("menu", true);
    photoSpaceMenu->setProperty("noicons", true);
    // As embedded stays first, separated from the seven fixed spaces.
    photoSpaceMenu->addAction(photoSpaceActs[0]);
    photoSpaceMenu->addSeparator();
    for (int i = 1; i < 8; ++i)
        photoSpaceMenu->addAction(photoSpaceActs[i]);
    monitorMenu = makeMenu(colorSettingsMenu, "monitorMenu", tr("Monitor color profile"));
    monitorMenu->setIcon(makeIcon(QStringLiteral(":/resources/cm_monitor.png")));
    colorSettingsMenu->addMenu(monitorMenu);
    monitorMenu->setProperty("menu", true);
    monitorMenu->setProperty("noicons", true);
    // The menu shows actions by array index (System, then 1 to 5, then From file), which is not
    // the group's fill order.
    monitorMenu->addAction(monitorActs[0]);
    monitorMenu->addSeparator();
    for (int i = 1; i < 6; ++i)
        monitorMenu->addAction(monitorActs[i]);
    monitorMenu->addSeparator();
    monitorMenu->addAction(monitorActs[6]);
    intentMenu = makeMenu(colorSettingsMenu, "intentMenu", tr("Intent"));
    colorSettingsMenu->addMenu(intentMenu);
    intentMenu->setProperty("menu", true);
    intentMenu->setProperty("noicons", true);
    for (QAction* a : intentActs)
        intentMenu->addAction(a);
    // Program options comes last in Settings, after the colour submenu.
    settingsMenu->addAction(optionsAct);

    helpMenu = makeMenu(menuBarWidget, "helpMenu", tr("Help"));
    menuBarWidget->addMenu(helpMenu);
    helpMenu->setProperty("menu", true);
    helpMenu->addAction(helpAct);
    helpMenu->addAction(aboutAct);
    helpMenu->addAction(updatesAct);

    // Both status buttons open their menu through one shared slot.
    connect(photoSpaceButton, &QPushButton::clicked, this, &mainWindow::showColorSpaceMenu);
    connect(monitorProfileButton, &QPushButton::clicked, this, &mainWindow::showColorSpaceMenu);
}

void mainWindow::createToolBars()
{
    // QMainWindow::saveState and restoreState identify tool bars by object name, so each one sets
    // it.
    fileToolBar = addToolBar(tr("File"));
    fileToolBar->setObjectName(QStringLiteral("fileToolBar"));
    fileToolBar->addAction(newAct);
    fileToolBar->addAction(addAct);
    fileToolBar->addAction(removeAct);
    fileToolBar->addSeparator();
    fileToolBar->addAction(generateHDRAct);
    fileToolBar->addSeparator();
    fileToolBar->addAction(saveAct);
    fileToolBar->addAction(saveAsAct);
    fileToolBar->addAction(externalEditorAct);
    fileToolBar->addSeparator();
    // Crop and heal are the same actions as in the Image menu, so their checked state matches in
    // both places.
    fileToolBar->addAction(cropAct);
    fileToolBar->addAction(healAct);
    fileToolBar->addSeparator();
    fileToolBar->addAction(batchAct);

    viewToolBar = addToolBar(tr("View"));
    viewToolBar->setObjectName(QStringLiteral("viewToolBar"));
    viewToolBar->addAction(splitViewAct);
    viewToolBar->addAction(beforeAct);
    viewToolBar->addAction(resultAct);

    settingsToolBar = addToolBar(tr("Tone mapping settings"));
    settingsToolBar->setObjectName(QStringLiteral("settingsToolBar"));
    settingsToolBar->addAction(undoAct);
    settingsToolBar->addAction(redoAct);
    settingsToolBar->addAction(defaultSettingsAct);

    miscToolBar = addToolBar(tr("Miscellaneous"));
    miscToolBar->setObjectName(QStringLiteral("miscToolBar"));
    miscToolBar->addAction(layersAct);

    // The plug-in tool bar is built only when the quick-save button exists.
    if (!quickSaveButton)
        return;
    // Unlike the other tool bars, this title is not translated.
    pluginToolBar = addToolBar(QStringLiteral("Plug-in"));
    pluginToolBar->setObjectName(QStringLiteral("pluginToolBar"));
    // The bar starts hidden, and nothing in this method shows it.
    pluginToolBar->hide();
    // A transparent spacer 10 pixels wide puts a gap before the button.
    auto* spacer = new QWidget(pluginToolBar);
    spacer->setFixedWidth(10);
    spacer->setStyleSheet(QStringLiteral("QWidget {background-color: transparent}"));
    pluginToolBar->addWidget(spacer);
    pluginToolBar->addWidget(quickSaveButton);
}
