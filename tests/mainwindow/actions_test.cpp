// The command layer: menus in tree order with their style properties, the
// shortcuts, every command reaching its slot, the groups and the tool bars.
#include <QAction>
#include <QActionGroup>
#include <QDesktopServices>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include "editing/editingtools.h"
#include "mainwindow/window_fixture.h"
#include "mainwindow/windowdialogs.h"
#include "widgets/slider.h"
#include "widgets/zoomwidget.h"

namespace {

// Receives the folders the desktop services are asked to open.
class openedUrls : public QObject {
    Q_OBJECT
public:
    // Every URL handed to open(), in arrival order; the command test expects exactly one after all
    // commands have run.
    QList<QUrl> urls;
public slots:
    // setUrlHandler names this slot by the string "open", so it must stay a slot with this exact
    // name and a QUrl argument.
    void open(const QUrl& url) { urls << url; }
};

// A menu as text: actions by their text, "---" for separators and a
// submenu as its title followed by ">".
QStringList entries(const QMenu* menu)
{
    QStringList out;
    // A submenu is shown as "title>" only when its menu is parented to this menu. An action that
    // merely carries a popup menu is listed by its text. For example, "Before/after split view"
    // owns splitModeMenu but appears as plain text in the View list.
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            out << "---";
        else if (a->menu() && a->menu()->parentWidget() == menu)
            out << a->menu()->title() + ">";
        else
            out << a->text();
    }
    return out;
}

// Joins the names of the dynamic boolean properties set on the menu, always in the order menu,
// noicons, popup. A menu with menu and noicons gives "menu,noicons"; a menu with none gives an
// empty string.
QString properties(const QMenu* menu)
{
    QString out;
    for (const char* p : {"menu", "noicons", "popup"}) {
        // toBool on a property that was never set yields false, so absent properties are skipped
        // rather than failing.
        if (menu->property(p).toBool())
            out += QString(out.isEmpty() ? "" : ",") + p;
    }
    return out;
}

} // namespace

// Checks the top-level menu order, each menu's entries and style properties, the two popup-owning
// actions and the menu roles Qt uses to relocate actions.
TEST_F(MainWindowTest, MenusInTreeOrder)
{
    mainWindow* w = makeWindow();
    QStringList bar;
    // The menu bar lists its menus through their menu actions, so their texts are the menu titles.
    for (QAction* a : w->menuBarWidget->actions())
        bar << a->text();
    EXPECT_EQ(bar, QStringList({"File", "History", "View", "Image", "Presets", "Layers", "Settings", "Help"}));
    // menuBar() must hand back the very widget stored in menuBarWidget, not a separate bar.
    EXPECT_EQ(w->menuBar(), w->menuBarWidget);

    // Layers menu: the toggle, a separator, the base entry and nine numbered layers, twelve
    // entries in all.
    QStringList layers = {"Enable layers", "---", "Base image"};
    for (int i = 1; i <= 9; ++i)
        layers << QString("Layer %1").arg(i);
    // One row per menu: the pointer, its expected entries in entries() notation and its expected
    // properties() string.
    const struct {
        QMenu* menu;
        QStringList items;
        const char* props;
    } menus[] = {
        {w->fileMenu,
         {"New...", "Add...", "Remove", "Close", "---", "Load project...", "Save project...", "---", "Generate HDR...",
          "---", "Save", "Save as...", "Open in external editor", "Save preprocessed input photos...", "---",
          "Make master calibration frame>", "---", "Batch processing...", "---", "Exit"},
         "menu"},
        {w->calibFrameMenu, {"RAW...", "FITS..."}, "menu"},
        {w->historyMenu, {"Undo", "Redo"}, "menu"},
        {w->viewMenu,
         {"Before/after split view", "---", "Photo before processing", "Result", "---", "Actual size",
          "Fit to workspace", "Zoom out", "Zoom in", "---", "Reset window layout", "Maximize workspace", "Full screen"},
         "menu"},
        {w->imageMenu,
         {"Transform>", "Cropping, rotation, distortion and perspective", "Clone/healing tool"},
         "menu"},
        {w->transformMenu,
         {"Rotate 90 CCW (left)", "Rotate 90 CW (right)", "Rotate 180", "---", "Horizontal flip", "Vertical flip"},
         "menu"},
        {w->presetsMenu,
         {"Load tone mapping settings...", "Save tone mapping settings...", "Create preset from current settings",
          "---", "Setup user preset groups...", "Reveal user preset files in the file manager", "---",
          "Default settings"},
         "menu"},
        {w->layersMenu, layers, "menu"},
        {w->settingsMenu,
         {"Language>", "---", "Show options when loading photos", "Color settings>", "Program options..."},
         "menu,noicons"},
        {w->languageMenu, {}, "noicons,popup"},
        {w->colorSettingsMenu,
         {"Color management", "---", "Photo color space>", "Monitor color profile>", "Intent>"},
         "menu"},
        {w->photoSpaceMenu,
         {"As embedded in input photo", "---", "sRGB", "Adobe RGB", "Wide Gamut", "Pro Photo", "ACES 2065-1",
          "ACEScg", "DCI-P3"},
         "menu,noicons"},
        {w->monitorMenu,
         {"System: ...", "---", "sRGB", "Adobe RGB", "Apple RGB", "Color Match", "DCI-P3", "---", "From file: ..."},
         "menu,noicons"},
        {w->intentMenu,
         {"Perceptual", "Saturation", "Relative colorimetric", "Absolute colorimetric"},
         "menu,noicons"},
        {w->helpMenu, {"Online documentation", "About", "Check for updates"}, "menu"},
        {w->beforeMenu, {}, "noicons,popup"},
        {w->splitModeMenu,
         {"Disabled", "Horizontal, result on the right", "Horizontal, result on the left",
          "Vertical, result in the bottom", "Vertical, result in the top"},
         "noicons,popup"},
    };
    for (const auto& m : menus) {
        // A null menu would crash entries(), so ASSERT stops the test before that happens.
        ASSERT_NE(m.menu, nullptr);
        // The language menu is skipped here because its entries are compared against the window's
        // own languageNames after the loop.
        if (m.menu != w->languageMenu) {
            EXPECT_EQ(entries(m.menu), m.items) << m.menu->objectName().toStdString();
        }
        EXPECT_EQ(properties(m.menu), m.props) << m.menu->objectName().toStdString();
    }
    EXPECT_EQ(entries(w->languageMenu), w->languageNames);
    // These actions own their menus as popups instead of opening a submenu. That is why entries()
    // lists them by text in the View menu.
    EXPECT_EQ(w->beforeAct->menu(), w->beforeMenu);
    EXPECT_EQ(w->splitViewAct->menu(), w->splitModeMenu);
    // The two colour submenus carry icons even though their parent Settings menu is marked
    // noicons.
    EXPECT_FALSE(w->photoSpaceMenu->icon().isNull());
    EXPECT_FALSE(w->monitorMenu->icon().isNull());

    // Quit, Preferences and About roles let Qt place these actions in the platform's application
    // menu.
    EXPECT_EQ(w->exitAct->menuRole(), QAction::QuitRole);
    EXPECT_EQ(w->optionsAct->menuRole(), QAction::PreferencesRole);
    EXPECT_EQ(w->aboutAct->menuRole(), QAction::AboutRole);
    // The preset actions are pinned to NoRole so that Qt's text-based role guess cannot move them
    // out of the Presets menu.
    EXPECT_EQ(w->setupGroupsAct->menuRole(), QAction::NoRole);
    EXPECT_EQ(w->revealPresetsAct->menuRole(), QAction::NoRole);
}

TEST_F(MainWindowTest, Shortcuts)
{
    mainWindow* w = makeWindow();
    using seqs = QList<QKeySequence>;
    // Builds a one-binding list from portable key text. Latin-1 is enough for these key names.
    auto one = [](const char* text) { return seqs({QKeySequence(QString::fromLatin1(text))}); };
    // Standard keys are compared against QKeySequence::keyBindings, so the expected lists follow
    // the platform the test runs on. Zoom in additionally carries Ctrl+=.
    const struct {
        QAction* action;
        seqs keys;
    } cases[] = {
        {w->newAct, one("Ctrl+N")},
        {w->addAct, one("Ctrl+A")},
        {w->removeAct, one("Backspace")},
        {w->closeAct, one("Ctrl+W")},
        {w->generateHDRAct, one("Ctrl+G")},
        // No result saved yet: "Save as" carries Ctrl+S.
        {w->saveAct, seqs()},
        {w->saveAsAct, one("Ctrl+S")},
        {w->externalEditorAct, one("Ctrl+E")},
        {w->batchAct, one("Ctrl+B")},
        {w->exitAct, one("Ctrl+Q")},
        {w->undoAct, QKeySequence::keyBindings(QKeySequence::Undo)},
        {w->redoAct, QKeySequence::keyBindings(QKeySequence::Redo)},
        {w->layersAct, one("Ctrl+L")},
        {w->zoom100Act, one("Z")},
        {w->zoomFitAct, one("X")},
        {w->zoomOutAct, QKeySequence::keyBindings(QKeySequence::ZoomOut)},
        {w->zoomInAct, QKeySequence::keyBindings(QKeySequence::ZoomIn) << QKeySequence("Ctrl+=")},
        {w->maximizeWorkspaceAct, one("F11")},
        {w->fullScreenAct, one("Shift+F11")},
        {w->beforeAct, seqs({QKeySequence(Qt::CTRL | Qt::Key_Left)})},
        {w->resultAct, seqs({QKeySequence(Qt::CTRL | Qt::Key_Right)})},
        {w->splitViewAct, seqs({QKeySequence(Qt::CTRL | Qt::Key_Up)})},
        {w->rotateLeftAct, one("Ctrl+[")},
        {w->rotateRightAct, one("Ctrl+]")},
        {w->cropAct, one("Ctrl+T")},
        {w->healAct, one("Ctrl+J")},
        {w->defaultSettingsAct, one("Ctrl+D")},
        {w->createPresetAct, one("Ctrl+P")},
        {w->optionsAct, one("Ctrl+,")},
        {w->loadProjectAct, seqs()},
        {w->rotate180Act, seqs()},
        {w->resetLayoutAct, seqs()},
    };
    // The whole shortcut list is compared, so an extra alternative binding fails just as a missing
    // one does.
    for (const auto& c : cases)
        EXPECT_EQ(c.action->shortcuts(), c.keys) << c.action->objectName().toStdString();
    // Translations are looked up for the text without its suffix.
    EXPECT_EQ(w->newAct->text(), "New...");

    // The ten layer actions take Alt plus their index, Alt+0 through Alt+9.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(w->layersPanel->layerActions[i]->shortcut(), QKeySequence(QString("Alt+%1").arg(i)));

    // The brush keys and the logging switch work in every window.
    const struct {
        // The order must match brushShortcuts entry by entry. Several keys share a call: "]", "="
        // and "+" all increase the brush size.
        const char* key;
        const char* call;
    } brush[] = {{"]", "incBrushSize"},     {"[", "decBrushSize"},      {"=", "incBrushSize"},
                 {"+", "incBrushSize"},     {"-", "decBrushSize"},      {"Shift+[", "incBrushStyle"},
                 {"Shift+]", "decBrushStyle"}, {"H", "setBucket"},     {"B", "setBrush"},
                 {"E", "setEraser"},        {"G", "setGradient"}};
    // Eleven shortcuts, one per table row. The ASSERT keeps at(i) and brush[i] in range.
    ASSERT_EQ(w->brushShortcuts.size(), 11);
    for (int i = 0; i < 11; ++i) {
        QShortcut* s = w->brushShortcuts.at(i);
        // The expected key is parsed as native text, the same form used for the comparison.
        EXPECT_EQ(s->key(), QKeySequence(brush[i].key, QKeySequence::NativeText)) << brush[i].key;
        // An application-wide context lets the key fire whichever of the application's windows is
        // active.
        EXPECT_EQ(s->context(), Qt::ApplicationShortcut);
        calls.clear();
        // Emitting activated directly skips key delivery. Exactly one call, to the layersTool slot
        // of that row, must follow.
        emit s->activated();
        EXPECT_EQ(calls, QStringList({QString("layersTool::") + brush[i].call})) << brush[i].key;
    }
    // The logging switch is checked the same way: its key, its application-wide context and a
    // single enableLogging call.
    EXPECT_EQ(w->loggingShortcut->key(), QKeySequence("Ctrl+Shift+F1"));
    EXPECT_EQ(w->loggingShortcut->context(), Qt::ApplicationShortcut);
    calls.clear();
    emit w->loggingShortcut->activated();
    EXPECT_EQ(calls, QStringList({"enableLogging"}));
}

// Triggers every command and checks that the recorded calls contain its slot. It also covers
// toggles, transforms, the first-step buttons, the colour buttons, zoom and About.
TEST_F(MainWindowTest, EveryCommandReachesItsSlot)
{
    // "Create preset" writes a preset into the user folder.
    QTemporaryDir user;
    // Set before the window is made. The temporary folder is removed when user leaves scope, so
    // presets written by Create preset do not persist.
    options->userFolder = user.path();
    mainWindow* w = makeWindow();
    // The editor is set up, so the export opens no program options.
    options->externalEditorEnabled = true;
    // An empty project greys most commands; the wiring is what counts here.
    const auto enableAll = [w]() {
        // Enables every QAction under the window, panels included, because trigger() does nothing
        // on a disabled action.
        for (QAction* a : w->findChildren<QAction*>())
            a->setEnabled(true);
        for (QPushButton* b : {w->newButton, w->addButton, w->removeButton})
            b->setEnabled(true);
    };
    // Expected strings give the slot with its recorded arguments, and senders appear by object
    // name. For example, photoSpaceActs[7] yields setupColorManagement(photoSpaceAct7). Save and
    // Save as differ only in the first argument, 0 versus 1.
    const struct {
        QAction* action;
        const char* call;
    } cases[] = {
        {w->newAct, "newProject(0,0)"},
        {w->closeAct, "closeProject"},
        {w->saveAct, "saveResultSlot(0,null,0,,0,0)"},
        {w->saveAsAct, "saveResultSlot(1,null,0,,0,0)"},
        {w->externalEditorAct, "exportToExternalEditorSlot"},
        {w->savePreprocessedAct, "savePreprocessedSlot"},
        {w->batchAct, "showBatch"},
        {w->undoAct, "undo"},
        {w->redoAct, "redo"},
        {w->layersAct, "toggleLayersMode"},
        {w->maximizeWorkspaceAct, "toggleFullScreen(0)"},
        {w->fullScreenAct, "toggleFullScreen(1)"},
        {w->resetLayoutAct, "resetWindowLayout"},
        {w->resultAct, "showResultSlot"},
        {w->splitViewAct, "splitViewModeChange(splitViewAct)"},
        {w->cropAct, "toggleCropMode"},
        {w->healAct, "toggleHealingMode(1,0,1)"},
        {w->loadSettingsAct, "loadSettingsSlot(,0)"},
        {w->saveSettingsAct, "saveSettingsSlot"},
        {w->defaultSettingsAct, "defaultSettingsSlot"},
        {w->createPresetAct, "addNewPresetSlot"},
        {w->setupGroupsAct, "showSetupUserGroups"},
        {w->revealPresetsAct, "goToUserPresetFiles"},
        {w->colorManagementAct, "setupColorManagement(colorManagementAct)"},
        {w->photoSpaceActs[7], "setupColorManagement(photoSpaceAct7)"},
        {w->monitorActs[6], "setupColorManagement(monitorAct6)"},
        {w->intentActs[2], "setupColorManagement(intentAct2)"},
        {w->languageActs.at(1), "languageChanged(de)"},
        {w->helpAct, "openWebHelp"},
        {w->layersPanel->layerActions[3], "layersTool::itemChanged(3,0,1)"},
    };
    // The file manager and the groups dialog stay closed.
    openedUrls opened;
    // Routes file: URLs to opened instead of the desktop, so revealing the preset folder only
    // records its URL.
    QDesktopServices::setUrlHandler("file", &opened, "open");
    for (const auto& c : cases) {
        // Runs before each case so that state left by the previous command cannot keep this one
        // disabled.
        enableAll();
        calls.clear();
        // Only the groups command opens a modal dialog here. The handler rejects it as soon as it
        // appears, so trigger() returns.
        if (c.action == w->setupGroupsAct)
            whenModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
        c.action->trigger();
        // Uses contains rather than equality because one command may record several calls. The
        // failure message prints all of them.
        EXPECT_TRUE(calls.contains(c.call)) << c.action->objectName().toStdString() << ": "
                                            << calls.join(" ").toStdString();
        // The crop and healing modes are left again.
        if (c.action == w->cropAct || c.action == w->healAct)
            c.action->trigger();
    }
    // The handler is removed before counting, so later code reaches the real desktop services
    // again.
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(opened.urls.size(), 1);
    // "Show options when loading photos" stores its state.
    w->optionsOnLoadAct->trigger();
    EXPECT_TRUE(options->optionsOnLoadEnabled);
    w->optionsOnLoadAct->trigger();
    EXPECT_FALSE(options->optionsOnLoadEnabled);

    // The five transforms reach one slot, each as its own sender.
    for (QAction* a : {w->rotateLeftAct, w->rotateRightAct, w->rotate180Act, w->flipHorizontalAct,
                       w->flipVerticalAct}) {
        enableAll();
        calls.clear();
        a->trigger();
        // Each transform must produce exactly one call naming that action as its sender.
        EXPECT_EQ(calls, QStringList({"transformImageSlot(" + a->objectName() + ")"}));
    }

    // The buttons of the first step relay to their actions.
    const struct {
        QPushButton* button;
        const char* call;
    } buttons[] = {{w->newButton, "newProject(0,0)"}};
    for (const auto& b : buttons) {
        enableAll();
        calls.clear();
        // click() emits the button's signal, which must reach the same slot as the New command.
        b.button->click();
        EXPECT_TRUE(calls.contains(b.call)) << b.call;
    }
    // "Add" asks for photos, "Remove" for the photo to remove (the strip is empty).
    for (QPushButton* b : {w->addButton, w->removeButton}) {
        enableAll();
        fileRequests.clear();
        boxes.clear();
        // With an empty strip, Add requests files in mode 3 and shows no box. Remove shows one
        // message box and requests no file.
        b->click();
        if (b == w->addButton) {
            ASSERT_EQ(fileRequests.size(), 1u);
            EXPECT_EQ(fileRequests[0].mode, 3);
            EXPECT_EQ(fileRequests[0].title, "Add images");
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_TRUE(fileRequests.empty());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "Choose an image to be removed.");
        }
    }

    // The colour buttons of the status bar open the colour menus.
    calls.clear();
    w->photoSpaceButton->click();
    w->monitorProfileButton->click();
    // Both clicks reach one slot; the sender is told apart by its object name, in click order.
    EXPECT_EQ(calls, QStringList({"showColorSpaceMenu(photoSpaceButton)", "showColorSpaceMenu(monitorProfileButton)"}));

    // Zoom commands move the status-bar zoom control.
    w->zoomFitAct->trigger();
    w->zoom100Act->trigger();
    const int at100 = w->zoom->slider->value();
    w->zoomInAct->trigger();
    EXPECT_GT(w->zoom->slider->value(), at100);
    w->zoomOutAct->trigger();
    w->zoomOutAct->trigger();
    EXPECT_LT(w->zoom->slider->value(), at100);

    // About shows the box made at construction; its licence button the
    // toolkit's licence window.
    w->aboutAct->trigger();
    // The dialog already exists from construction; About only has to show it. It is closed so it
    // does not outlive the test.
    EXPECT_TRUE(w->aboutDialog->isVisible());
    w->aboutDialog->close();
}

// Each dialog command must open a modal with the expected title and record its slot. Project load
// and save, and exit, are checked after.
TEST_F(MainWindowTest, DialogCommandsRunTheirDialogs)
{
    mainWindow* w = makeWindow();
    const struct {
        QAction* action;
        const char* call;
        const char* title;
    } cases[] = {
        {w->optionsAct, "showProgramOptions(-1)", "Program options"},
        {w->calibFrameRawAct, "showMakeMasterCalibFrameRaw", "Make master calibration frame"},
        {w->calibFrameFitsAct, "showMakeMasterCalibFrameFit", "Make master calibration frame"},
    };
    for (const auto& c : cases) {
        QString seen;
        // Records the modal's title and rejects it so trigger() returns. seen stays empty if no
        // modal opens, which fails the title check.
        whenModal([&seen](QWidget* modal) {
            seen = modal->windowTitle();
            static_cast<QDialog*>(modal)->reject();
        });
        calls.clear();
        c.action->trigger();
        EXPECT_EQ(seen, c.title) << c.call;
        EXPECT_TRUE(calls.contains(c.call)) << c.call;
    }

    // The project commands ask for a file through the window's chooser.
    w->loadProjectAct->trigger();
    w->saveProjectAct->trigger();
    // Neither request is answered. The dialog cases above made no file requests, so load is entry
    // 0 in mode 1 with the project filter, and save is entry 1 in mode 2.
    ASSERT_EQ(fileRequests.size(), 2u);
    EXPECT_EQ(fileRequests[0].mode, 1);
    EXPECT_EQ(fileRequests[0].title, "Load project");
    EXPECT_EQ(fileRequests[0].filter, "Brivalo project (*.bvpx)");
    EXPECT_EQ(fileRequests[1].mode, 2);
    EXPECT_EQ(fileRequests[1].title, "Save as");

    // Exit runs the close handling.
    w->show();
    w->exitAct->trigger();
    // The close handling writes this log line; logIndex returns -1 if it is missing.
    EXPECT_GE(logIndex("Closing the main window\n"), 0);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(MainWindowTest, SplitAndBeforeGroups)
{
    mainWindow* w = makeWindow();
    EXPECT_TRUE(w->splitModeGroup->isExclusive());
    // Five modes in the group, in the same order as splitModeActs, with only the first, Disabled,
    // checked at start.
    ASSERT_EQ(w->splitModeGroup->actions().size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w->splitModeGroup->actions().at(i), w->splitModeActs[i]);
        EXPECT_TRUE(w->splitModeActs[i]->isCheckable());
        EXPECT_EQ(w->splitModeActs[i]->isChecked(), i == 0);
    }
    EXPECT_TRUE(w->splitViewAct->isCheckable());
    EXPECT_FALSE(w->splitViewAct->isChecked());
    // The before-photo menu and its group hold no entries in a new window.
    EXPECT_TRUE(w->beforeMenu->actions().isEmpty());
    EXPECT_TRUE(w->beforeGroup->actions().isEmpty());
    EXPECT_TRUE(w->beforeGroup->isExclusive());
    // A mode's change reaches the split slot as its sender.
    calls.clear();
    // Checking mode 3 in the exclusive group unchecks mode 0. Both state changes reach the slot,
    // so both senders are expected.
    w->splitModeActs[3]->setChecked(true);
    EXPECT_TRUE(calls.contains("splitViewModeChange(splitModeAct3)"));
    EXPECT_TRUE(calls.contains("splitViewModeChange(splitModeAct0)"));

    // Checkable commands start unchecked.
    for (QAction* a : {w->layersAct, w->maximizeWorkspaceAct, w->fullScreenAct, w->cropAct, w->healAct})
        EXPECT_TRUE(a->isCheckable() && !a->isChecked()) << a->objectName().toStdString();
}

TEST_F(MainWindowTest, LanguageAndColourGroups)
{
    // Set before construction, so "de", the second code, must be the only checked language.
    options->misc.language = "de";
    mainWindow* w = makeWindow();
    ASSERT_EQ(w->languageActs.size(), 17);
    EXPECT_TRUE(w->languageGroup->isExclusive());
    // Fixed order of the seventeen codes. Index i of languageActs must carry codes[i] and
    // languageNames[i].
    const QStringList codes = {"cz", "de", "gr", "en", "es", "fr", "it", "hu", "nl",
                               "no", "pl", "pt", "br", "ro", "sk", "sv", "tr"};
    for (int i = 0; i < 17; ++i) {
        QAction* a = w->languageActs.at(i);
        EXPECT_EQ(a->property("langCode").toString(), codes.at(i));
        EXPECT_EQ(a->text(), w->languageNames.at(i));
        EXPECT_TRUE(a->isCheckable());
        EXPECT_EQ(a->isChecked(), i == 1) << codes.at(i).toStdString();
        EXPECT_EQ(a->actionGroup(), w->languageGroup);
    }
    EXPECT_EQ(w->languageActs.at(1)->text(), "Deutsch");

    // The old window is destroyed before the option changes, so the next window is built fresh.
    window.reset();
    options->misc.language = "xx";
    w = makeWindow();
    // An unknown code leaves the exclusive group with nothing checked rather than picking a
    // default.
    EXPECT_EQ(w->languageGroup->checkedAction(), nullptr);

    EXPECT_TRUE(w->colorManagementAct->isCheckable());
    // Colour management is a lone checkable switch outside any action group.
    EXPECT_EQ(w->colorManagementAct->actionGroup(), nullptr);
    const struct {
        QActionGroup* group;
        int size;
    } groups[] = {{w->photoSpaceGroup, 8}, {w->monitorGroup, 7}, {w->intentGroup, 4}};
    for (const auto& g : groups) {
        EXPECT_EQ(g.group->actions().size(), g.size);
        EXPECT_TRUE(g.group->isExclusive());
        for (QAction* a : g.group->actions())
            EXPECT_TRUE(a->isCheckable());
    }
    // The monitor group is filled with "System" and "From file" last.
    EXPECT_EQ(w->monitorGroup->actions().at(5), w->monitorActs[0]);
    // Because the group is filled in a different order, a group index and a monitorActs index name
    // different entries. At group index 5 sits monitorActs[0].
    EXPECT_EQ(w->monitorGroup->actions().at(6), w->monitorActs[6]);
    EXPECT_TRUE(calls.contains("updateColorMenus"));
}

TEST_F(MainWindowTest, ToolBars)
{
    mainWindow* w = makeWindow();
    // Lists tool bar contents by object name, unlike entries(), which uses action texts.
    auto contents = [](QToolBar* bar) {
        QStringList out;
        for (QAction* a : bar->actions())
            out << (a->isSeparator() ? QString("---") : a->objectName());
        return out;
    };
    const struct {
        QToolBar* bar;
        const char* name;
        const char* title;
        QStringList items;
    } bars[] = {
        {w->fileToolBar, "fileToolBar", "File",
         {"newAct", "addAct", "removeAct", "---", "generateHDRAct", "---", "saveAct", "saveAsAct", "externalEditorAct",
          "---", "cropAct", "healAct", "---", "batchAct"}},
        {w->viewToolBar, "viewToolBar", "View", {"splitViewAct", "beforeAct", "resultAct"}},
        {w->settingsToolBar, "settingsToolBar", "Tone mapping settings", {"undoAct", "redoAct", "defaultSettingsAct"}},
        {w->miscToolBar, "miscToolBar", "Miscellaneous", {"layersAct"}},
    };
    for (const auto& b : bars) {
        // Each bar must be findable by its object name, lie in the top area and hold exactly the
        // listed actions and separators.
        EXPECT_EQ(w->findChild<QToolBar*>(b.name), b.bar);
        EXPECT_EQ(b.bar->windowTitle(), b.title);
        EXPECT_EQ(contents(b.bar), b.items) << b.name;
        EXPECT_EQ(w->toolBarArea(b.bar), Qt::TopToolBarArea);
    }
    // The View commands with a menu show it as a drop-down part.
    auto* split = qobject_cast<QToolButton*>(w->viewToolBar->widgetForAction(w->splitViewAct));
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->popupMode(), QToolButton::MenuButtonPopup);
    // Outside plug-in mode there is neither a plug-in bar nor a quick-save button, not even as an
    // unnamed child.
    EXPECT_EQ(w->pluginToolBar, nullptr);
    EXPECT_EQ(w->quickSaveButton, nullptr);
    EXPECT_EQ(w->findChild<QToolBar*>("pluginToolBar"), nullptr);

    // Plug-in mode: the bar shows the quick-save button, usable once there
    // is a result.
    window.reset();
    // The flag is set after the reset and before the next window is built, so that window is made
    // in plug-in mode.
    commandLineParams.plugin = true;
    w = makeWindow();
    ASSERT_NE(w->pluginToolBar, nullptr);
    ASSERT_NE(w->quickSaveButton, nullptr);
    EXPECT_FALSE(w->pluginToolBar->isHidden());
    EXPECT_FALSE(w->quickSaveButton->isEnabled());
    EXPECT_EQ(w->pluginToolBar->objectName(), "pluginToolBar");
    EXPECT_EQ(w->pluginToolBar->windowTitle(), "Plug-in");
    EXPECT_EQ(w->quickSaveButton->text(), "Quick save and return to Lightroom");
    EXPECT_TRUE(w->quickSaveButton->toolTip().startsWith("<html>Save the current result"));
    // The quick-save button is the widget behind the bar's second action.
    EXPECT_EQ(w->pluginToolBar->widgetForAction(w->pluginToolBar->actions().at(1)), w->quickSaveButton);
    // The file tool bar keeps its fourteen entries in plug-in mode.
    EXPECT_EQ(contents(w->fileToolBar).size(), 14);
    calls.clear();
    // Enabled by hand because no result exists. Only the first recorded call is checked.
    w->quickSaveButton->setEnabled(true);
    w->quickSaveButton->click();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.first(), "pluginQuickExitSlot");
}

#include "actions_test.moc"
