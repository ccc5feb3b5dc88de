// Construction of the main window, in a fixed order: later steps rely on
// earlier ones (the project every tool receives, the actions and status-bar
// widgets the tabs forward to, connections to slots that fire at once).
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <lcms2.h>

#include "app/callrecord.h"
#include "app/cmdline.h"
#include "app/globals.h"
#include "app/icons.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/scratchfolder.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "core/photoload.h"
#include "core/project.h"
#include "editing/editingtools.h"
#include "formats/exiftool.h"
#include "hdr/ui/evselection.h"
#include "hdr/ui/generatehdr.h"
#include "lens/lensfundb.h"
#include "loading/rawloadoptions.h"
#include "mainwindow/docks.h"
#include "mainwindow/progressbar.h"
#include "mainwindow/statusmessages.h"
#include "mainwindow/windowdialogs.h"
#include "panels/lutpanels.h"
#include "panels/postprocesspanels.h"
#include "panels/tonepanels.h"
#include "presets/ui/presetitem.h"
#include "view/mainworkspace.h"
#include "view/navigator.h"
#include "widgets/histogramtool.h"
#include "widgets/imageitem.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "widgets/tonecurvetool.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"
#include "workflow/batchlog.h"
#include "workflow/projectglue.h"
#include "workflow/projectparts.h"
#include "workflow/projectservices.h"
#include "widgets/saveresult.h"

namespace {

// n units of the interface scale, truncated.
int px(double n)
{
    return int(n * uiScale());
}

struct language_t {
    const char* name;
    const char* code;
};

// Step 8 copies this table into languageNames and languageCodes in this order, so an index into
// one list matches the other.
const language_t languages[] = {
    {"Český", "cz"},           {"Deutsch", "de"},    {"Eλληνικά", "gr"}, {"English", "en"},
    {"Español", "es"},         {"Français", "fr"},   {"Italiano", "it"},  {"Magyar", "hu"},
    {"Nederlands", "nl"},      {"Norsk Bokmål", "no"}, {"Polski", "pl"},   {"Português", "pt"},
    {"Português Brasileiro", "br"}, {"Română", "ro"}, {"Slovenský", "sk"}, {"Svenska", "sv"},
    {"Türkçe", "tr"},
};

// Gives logMessage's "%s" bytes in the local encoding. The temporary QByteArray lives to the end
// of the full expression, so its constData() stays valid during the call.
QByteArray local(const QString& s)
{
    return s.toLocal8Bit();
}

// A page of the right tabs: a frameless scroll area (vertical bar always on)
// whose content holds a vertical layout with margin 7 units.
QScrollArea* scrolledPage(QWidget* page, QWidget** container)
{
    // The page's own layout holds only the scroll area, with no margins. The caller reaches the
    // content's layout through *container, which setWidget hands to the scroll area.
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With a resizable widget the content follows the viewport's width. The always-on bar keeps
    // that width the same whether or not the content overflows.
    scroll->setWidgetResizable(true);
    *container = new QWidget();
    auto* layout = new QVBoxLayout(*container);
    layout->setContentsMargins(px(7), px(7), px(7), px(7));
    scroll->setWidget(*container);
    pageLayout->addWidget(scroll);
    return scroll;
}

// The panels' fonts grow with the interface scale, the dock's fixed minimum
// does not: at 120 % the tone-mapping panels are wider than that minimum and a
// narrow dock cut off their values and buttons. The scrolled pages and so the
// tabs take at least the width of their widest panel.
void fitRightTabsToPanels(QTabWidget* tabs, std::initializer_list<QScrollArea*> pages)
{
    for (QScrollArea* scroll : pages) {
        QWidget* content = scroll->widget();
        // Polished first, so the style sheet's fonts and margins apply before any size hint is
        // read.
        content->ensurePolished();
        // A closed panel counts with its body, as the user may open it.
        int widest = content->minimumSizeHint().width();
        const QMargins outer = content->layout()->contentsMargins();
        // Only direct children are measured. A toolBox nested inside a panel counts only through
        // its parent's hints.
        for (toolBox* panel : content->findChildren<toolBox*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QMargins m = panel->layout()->contentsMargins();
            // Example: a body hint of 280, panel margins of 5 + 5 and outer margins of 7 + 7 give
            // a needed width of 304 for that panel.
            const int open = std::max(panel->minimumSizeHint().width(),
                                      panel->body->minimumSizeHint().width() + m.left() + m.right());
            widest = std::max(widest, open + outer.left() + outer.right());
        }
        // Adds room for the always-on vertical bar and for the frame on both sides.
        const int bar = scroll->verticalScrollBar()->sizeHint().width();
        scroll->setMinimumWidth(widest + bar + 2 * scroll->frameWidth());
    }
    // Raises the tabs' minimum but never lowers it. The maximum is then lifted to at least that
    // minimum, so the 450-unit cap from buildRightTabs cannot end up below it.
    tabs->setMinimumWidth(std::max(tabs->minimumWidth(), tabs->minimumSizeHint().width()));
    tabs->setMaximumWidth(std::max(tabs->maximumWidth(), tabs->minimumWidth()));
}

} // namespace

loadingState_t::loadingState_t()
{
    // Each of the slotCount slots starts with no worker, no thread and an initialised buffer
    // pyramid.
    for (int i = 0; i < slotCount; ++i) {
        loadWorkers[i] = nullptr;
        loadThreads[i] = nullptr;
        initPyramid(&loadBuffers[i], false);
    }
}

mainWindow::mainWindow() : QMainWindow(nullptr, Qt::WindowFlags())
{
    // A window's workers run until its close asks them to stop.
    stopWorkersRequested.store(0);
    // Queued connections carry these.
    qRegisterMetaType<QWidget*>("QWidget*");
    qRegisterMetaType<presetItem*>("presetItem*");
    qRegisterMetaType<saveResult*>("saveResult*");
    qRegisterMetaType<toolBox*>("toolBox*");
    qRegisterMetaType<uint64_t>("uint64_t");
    qRegisterMetaType<cropRect>("cropRect");
    qRegisterMetaType<transformParams_t>("transformParams_t");
    qRegisterMetaType<rgblDouble_t>("rgblDouble_t");
    qRegisterMetaType<dialogMessage_t>("dialogMessage_t");

    // 1. Base and fields.
    const double s = uiScale();
    // Dock and tool-bar moves are shown without animation.
    setAnimated(false);
    setWindowIcon(QIcon(QStringLiteral(":/resources/Brivalo_icon.ico")));

    // 2. Window frame.
    setProperty("windowFrame", true);
    setContentsMargins(0, 0, 0, 0);
    // In interface units, truncated: at scale 1.25 this is 1125 x 712.
    setMinimumSize(int(900 * s), int(570 * s));

    // 3. Title bar.
    buildTitleBar();

    // 4. Start-up log.
    logStartup();

    // 5. Project.
    project = new processingProject(windowProjectServices(this));
    // A failed project does not stop construction. The rest of the window is still built, and
    // startupFailed and startupError are left for the caller to act on.
    if (project->startupFailed) {
        logMessage("Failed to create project!\n");
        startupError = "Failed to create project";
        startupFailed = true;
    }
    // The numbered log lines mark how far construction got, so a log that ends early shows the
    // last step reached.
    logMessage("1\n");
    // The photo-loading job is idle.
    projectFileState()->parts->addingPhotos.store(false);
    projectFileState()->parts->abandonLoad.store(false);

    // 6. Dialogs.
    buildDialogs();

    // 7. Versions.
    logVersions();

    // 8. Languages.
    for (const language_t& l : languages) {
        // Names have non-ASCII letters and come from UTF-8 literals. Codes are plain ASCII, so
        // Latin-1 is enough for them.
        languageNames.append(QString::fromUtf8(l.name));
        languageCodes.append(QString::fromLatin1(l.code));
    }

    // 9. Central widget; 10. central tools.
    buildCentralColumn();

    // 11. Tab widgets.
    rightTabs = new myQTabWidget();
    leftTabs = new myQTabWidget();

    // 12. First connections, the layers panel primed, the central column.
    connect(lutBrowser, &lutSelectTool::mouseHover, workspace, &mainWorkspace::showLayerMasks);
    // Hovering over either tab widget or the LUT browser sends showLayerMasks its enter or leave
    // flag.
    connect(rightTabs, &myQTabWidget::mouseHover, workspace, &mainWorkspace::showLayerMasks);
    connect(leftTabs, &myQTabWidget::mouseHover, workspace, &mainWorkspace::showLayerMasks);
    connect(leftTabs, &myQTabWidget::optionSelected, this, &mainWindow::leftTabOption);
    connectLayersPanel();
    connect(layersPanel, &layersTool::currentLayerChanged, workspace, &mainWorkspace::currentLayerChangedSlot);
    // The layers panel is primed after its connections are made, so anything these calls emit
    // already reaches the workspace.
    layersPanel->updateBrushStyles();
    layersPanel->maskColorToggle(false);
    layersPanel->paintModeToggle();
    connect(leftTabs, &myQTabWidget::resized, this, &mainWindow::leftTabResized);
    rightTabs->setObjectName(QStringLiteral("mainTab"));
    leftTabs->setObjectName(QStringLiteral("leftTabs"));
    workspace->setMinimumWidth(int(300 * s));
    // With photos named on the command line, the canvas's emptyHint is cleared before any load
    // starts.
    if (!commandLineParams.inputPhotos.isEmpty())
        workspace->canvas->emptyHint = false;
    messageList->hide();
    healingPanel->hide();
    cropPanel->hide();
    layersPanel->hide();
    lutBrowser->hide();
    // The cast relies on buildCentralColumn having given the central widget a QVBoxLayout. Layers,
    // healing and crop panels sit above the workspace, and the LUT browser and message list below
    // it. Stretch 1 gives the workspace all spare height.
    auto* column = static_cast<QVBoxLayout*>(centralWidget()->layout());
    column->addWidget(layersPanel);
    column->addWidget(healingPanel);
    column->addWidget(cropPanel);
    column->addWidget(workspace, 1);
    column->addWidget(lutBrowser);
    column->addWidget(messageList);

    // 13. Tools and view to the window.
    connect(healingPanel, &healingTool::applyHealing, this, &mainWindow::applyAndToggleHealingMode);
    // qOverload<>() selects the argument-less applyCropping. The cropRect overload takes the
    // workspace's cropApplied further down.
    connect(cropPanel, &cropTool::applyCropping, this, qOverload<>(&mainWindow::applyCropping));
    connect(cropPanel, &cropTool::cancelCropping, this, &mainWindow::cancelCropping);
    connect(cropPanel, &cropTool::autoSelectArea, this, &mainWindow::autoSelectCropArea);
    connect(cropPanel, &cropTool::sizeChanged, workspace, qOverload<int, int>(&mainWorkspace::setCropSize));
    connect(cropPanel, &cropTool::paramsChanged, workspace, qOverload<transformParams_t>(&mainWorkspace::setParams));
    connect(cropPanel, &cropTool::guidelinesToggled, workspace, qOverload<bool>(&mainWorkspace::setGuidelines));
    connect(cropPanel, &cropTool::resetCropSettings, workspace, &mainWorkspace::resetCropSettings);
    connect(workspace, &mainWorkspace::cropAngleChanged, this, &mainWindow::setCropAngle);
    connect(workspace, &mainWorkspace::distortionValueChanged, this, &mainWindow::setDistortionValue);
    connect(workspace, &mainWorkspace::centerMoved, this, &mainWindow::setCropCenter);
    connect(workspace, &mainWorkspace::perspectiveValueChanged, this, &mainWindow::setPerspectiveValue);
    connect(workspace, &mainWorkspace::clickedEmpty, this, [this]() { addImages(); });
    connect(workspace, &mainWorkspace::cropAreaChanged, cropPanel, &cropTool::setCropArea);
    connect(workspace, &mainWorkspace::cropApplied, this, qOverload<cropRect>(&mainWindow::applyCropping));
    connect(workspace, &mainWorkspace::cropAbandoned, this, &mainWindow::cancelCropping);
    connect(workspace, &mainWorkspace::sampleTaken, this, &mainWindow::sampleTakenSlot);
    connect(workspace, &mainWorkspace::sampleAbandoned, this, [this]() { toggleSampleMode(); });
    connect(workspace, &mainWorkspace::maskPaintingFinished, this, &mainWindow::regenerateLayersThumbs);
    connect(workspace, &mainWorkspace::maskPaintingFinished, this, &mainWindow::addMaskUndoStep);
    connect(workspace, &mainWorkspace::healPaintingFinished, this, &mainWindow::addHealUndoStep);
    // Plain pointer hand-offs that the panels use later. Both tools must already exist here.
    cropPanel->canvas = workspace->canvas;
    healingPanel->workspace = workspace;
    connect(healingPanel, &healingTool::cancelHealing, this, [this]() { toggleHealingMode(); });
    // Undo buttons are enabled on a heal stroke only while healing mode is on, the panel can
    // restore, and undo is not already enabled.
    connect(workspace->canvas, &mainImageArea::healPaintingStarted, this, [this]() {
        if (healingMode && healingPanel->canRestore() && !healingPanel->undoButton->isEnabled())
            healingPanel->setUndoButtonsEnabled(true);
    });
    connect(healingPanel, &healingTool::undoStateChanged, this, [this]() { updateUndoRedoActions(true); });
    // A restored image first redraws the workspace and then runs tone mapping again.
    connect(healingPanel, &healingTool::imageRestored, this, [this]() {
        workspace->redraw(true);
        doToneMapping(nullptr, false, false, true);
    });

    // 14. Builders.
    createStatusBar();
    createActions();
    createMenus();
    createToolBars();

    // 15. Left tabs. Connected before the tabs exist: adding the first one
    // already reports tab 0.
    presetsPage = new QWidget();
    historyPage = new QWidget();
    navigatorPage = new QWidget();
    connect(leftTabs, &QTabWidget::currentChanged, this, &mainWindow::leftTabChanged);
    leftTabs->setMinimumHeight(int(400 * s));
    leftTabs->setMinimumWidth(int(220 * s));
    leftTabs->addTab(presetsPage, tr("Presets"));
    leftTabs->addTab(historyPage, tr("History"));
    leftTabs->addTab(navigatorPage, tr("Navigator"));
    // Set before buildPresetsPage lays out the grid.
    presetColumns = 1;
    buildPresetsPage();

    // 17, 18. History and Navigator pages.
    buildHistoryAndNavigatorPages();

    // 19. Right tabs.
    buildRightTabs();

    // 20. Docks.
    buildDocks();

    // 16. Preset library, once the tabs sit in their dock: moving a filled
    // library there would restyle every item.
    loadPresetLibrary();

    // 21. "Generate HDR" page.
    buildGeneratePage();

    // 22. "Tone mapping" page.
    buildToneMappingPage();
    // Runs after buildToneMappingPage, since it needs lutPanel, which exists only from that step.
    linkLutLibrary();

    // 23. "Postprocessing" page.
    buildPostprocessingPage();
    // Both measured pages exist only once steps 22 and 23 have run.
    fitRightTabsToPanels(rightTabs, {toneMappingScroll, postprocessingScroll});

    // 24. Zoom and the rest.
    workspace->zoom = zoom;
    connect(workspace, &mainWorkspace::wheelChanged, zoom, &zoomWidget::incDecZoom);
    connect(zoom, &zoomWidget::zoomChanged, workspace, &mainWorkspace::setScale);
    connect(workspace, &mainWorkspace::imagesDropped, this, &mainWindow::addDroppedImages);
    connect(breakButton, &QPushButton::clicked, this, &mainWindow::requestBreak);
    // Automatic clipping switched off by the engine unlocks a locked padlock only.
    connect(project, &processingProject::disableAutoClipping, histogramPanel->histogram, [this]() {
        if (histogramPanel->histogram->lock)
            histogramPanel->histogram->lockClicked();
    });
    // The exiftool daemon may be absent, in which case there is nothing to connect.
    if (project->exiftool)
        connect(project->exiftool, &exiftoolDaemon::showError, this, &mainWindow::notifyAboutExiftoolError);
    // The currentChanged connection was made after the tabs were added, so tab 0's selection was
    // never reported. It is run here by hand.
    rightTabChanged(0);

    // 25. Default tone-mapping settings.
    loadDefaultToneMappingSettings();

    // 26. Photos named at start open once the event loop runs.
    connect(this, &mainWindow::loadOnStartup, this, &mainWindow::loadOnStartupSlot, Qt::QueuedConnection);
    if (!commandLineParams.inputPhotos.isEmpty())
        emit loadOnStartup();
    clearHistory(-1);

    // 27. Keyboard.
    connect(presetScrollArea, &myScrollArea::keyUp, this, &mainWindow::switchPresetUp);
    connect(presetScrollArea, &myScrollArea::keyLeft, this, &mainWindow::switchPresetUp);
    connect(presetScrollArea, &myScrollArea::keyDown, this, &mainWindow::switchPresetDown);
    connect(presetScrollArea, &myScrollArea::keyRight, this, &mainWindow::switchPresetDown);
    connect(presetScrollArea, &myScrollArea::letter, this, &mainWindow::goToPreset);
    connect(photoStrip, &myScrollArea::keyUp, this, &mainWindow::switchUp);
    connect(photoStrip, &myScrollArea::keyLeft, this, &mainWindow::switchUp);
    connect(photoStrip, &myScrollArea::keyDown, this, &mainWindow::switchDown);
    connect(photoStrip, &myScrollArea::keyRight, this, &mainWindow::switchDown);

    // 28. Window state.
    maximized = false;
    ownGeometryChange = false;
    // Replaces the restore icon set in buildTitleBar, as the window does not start maximised.
    toggleSizeButton->setIcon(maximizeIcon);
    // The points (0,0) and (-1,-1) make a rectangle of width 0 and height 0, a null QRect: no
    // normal geometry has been stored yet.
    normalGeometry = QRect(QPoint(0, 0), QPoint(-1, -1));

    // 29. Shortcuts.
    buildShortcuts();

    // 30. An empty project.
    updateWindowTitle(QString());
    // Runs after the title is set and every panel exists, as it may reset any of them.
    newProject(true, true);
}

mainWindow::~mainWindow()
{
    // Only the window that still owns the sink clears it, so destroying another window leaves the
    // current owner's sink and hook in place.
    if (styledMessageBox::statusSinkOwner() == this) {
        styledMessageBox::setStatusSink(nullptr, {});
        setSettingsNoticeHook({});
    }
    logMessage("Destroy main window\n");
    // The dock is hidden while QWidget's destructor runs, after this one:
    // its signal must not reach the window then.
    if (leftTabDock)
        leftTabDock->disconnect(this);
    // Result workers end before anything they use is torn down.
    waitForResultWorkers();
    // Photos may still load when the close never ran (the application
    // quitting): none starts any more, and the running ones end before the
    // project goes.
    stopPhotoLoading();
    releaseStoppedLoadSlots(true);
    // A thumbnail run renders from the project.
    endPresetThumbs();
    // An open rename editor loses its focus while the window goes; its
    // rename must not reach a half-destroyed window.
    for (presetItem* item : presetItems)
        item->disconnect(this);
    // Before the child dialogs go: its clean-up still uses them.
    delete project;
    project = nullptr;
    // The workspace, still a live child, lets go of the deleted project before the children are
    // destroyed.
    if (workspace)
        workspace->detachProject();
    delete fileOpenTimer;
    fileOpenTimer = nullptr;
    // The title-bar container has no parent.
    delete titleBarContainer;
    titleBarContainer = nullptr;
    logMessage("Destroyed\n");
}

void mainWindow::buildTitleBar()
{
    const double s = uiScale();
    const double ratio = renderPixelRatio();
    // Title-bar heights follow the logical resolution on high-density screens.
    const double c = ratio == 1.0 ? 1.0 : 96.0 / (globalOptions && globalOptions->logicalDpi > 0 ? globalOptions->logicalDpi : 96);
    // No parent, so the destructor deletes it by hand.
    titleBarContainer = new QWidget(nullptr);
    auto* containerLayout = new QVBoxLayout(titleBarContainer);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);
    titleBar = new QWidget(titleBarContainer);
    titleBar->setProperty("windowTitle", true);
    auto* bar = new QHBoxLayout(titleBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    titleBar->setFixedHeight(int(22 * s * c));
    containerLayout->addWidget(titleBar);

    bar->addSpacing(int(5 * s));
    auto* iconLabel = new QLabel(titleBar);
    // Device pixels: at scale 1 and ratio 1 this is 13 px. The device pixel ratio set below keeps
    // its logical size at 1/ratio of that.
    const int iconHeight = int((16 * s - 3) * c * ratio);
    // High-density screens scale down the 32 px source instead of the 16 px one.
    QPixmap icon(ratio == 1.0 ? QStringLiteral(":/resources/icon16.png") : QStringLiteral(":/resources/icon32.png"));
    if (!icon.isNull() && iconHeight > 0) {
        icon = icon.scaledToHeight(iconHeight, Qt::SmoothTransformation);
        icon.setDevicePixelRatio(ratio);
        iconLabel->setPixmap(icon);
    }
    iconLabel->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(iconLabel);
    bar->addSpacing(int(5 * s));
    titleLabel = new QLabel(titleBar);
    titleLabel->setProperty("windowTitleMain", true);
    titleLabel->setFocusPolicy(Qt::NoFocus);
    titleFileLabel = new QLabel(titleBar);
    titleFileLabel->setProperty("windowTitleFn", true);
    titleFileLabel->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(titleLabel);
    bar->addWidget(titleFileLabel);
    bar->addStretch();

    const QColor tint(245, 245, 245, 255);
    restoreIcon = makeTintedIcon(QStringLiteral(":/resources/window_resize.png"), tint, 1);
    maximizeIcon = makeTintedIcon(QStringLiteral(":/resources/window_maximize.png"), tint, 1);
    // Maximum width and MinimumExpanding height let the buttons fill the bar's height. The boolean
    // property selects the style-sheet rule, and the close button has a rule of its own.
    auto titleButton = [this](const char* name, const char* property) {
        auto* b = new QPushButton(QString(), titleBar);
        b->setObjectName(QLatin1String(name));
        b->setProperty(property, true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::MinimumExpanding);
        return b;
    };
    minimizeButton = titleButton("minimizeButton", "windowTitleButton");
    minimizeButton->setIcon(makeTintedIcon(QStringLiteral(":/resources/window_minimize.png"), tint, 1));
    toggleSizeButton = titleButton("toggleSizeButton", "windowTitleButton");
    toggleSizeButton->setIcon(restoreIcon);
    closeButton = titleButton("closeButton", "windowTitleButtonX");
    closeButton->setIcon(makeTintedIcon(QStringLiteral(":/resources/window_close.png"), tint, 1));
    bar->addWidget(minimizeButton);
    bar->addWidget(toggleSizeButton);
    bar->addWidget(closeButton);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(minimizeButton, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(toggleSizeButton, &QPushButton::clicked, this, &mainWindow::toggleSize);

    // The label may hold rich text. The window title gets its plain-text form.
    QTextDocument doc;
    doc.setHtml(titleLabel->text());
    setWindowTitle(doc.toPlainText());
}

void mainWindow::logStartup()
{
    // Without global options the log falls back to 96 DPI, scale 0, pixel ratio 1 and skin 0.
    const programOptionsSettings* o = globalOptions;
    logMessage("Physical DPI: %d\n", o ? o->physicalDpi : 96);
    logMessage("Logical DPI: %d (device pixel ratio: %lf)\n", o ? o->logicalDpi : 96, renderPixelRatio());
    logMessage("Scale: %d, pixel ratio: %d, skin: %d\n", o ? o->activeScale : 0, o ? o->activePixelRatio : 1,
               o ? o->activeSkin : 0);
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The main index is -1 when the primary screen is not in the list.
    logMessage("Screen count: %d (main: %d)\n", int(screens.size()),
               int(screens.indexOf(QGuiApplication::primaryScreen())));
    for (int i = 0; i < screens.size(); ++i) {
        const QRect g = screens.at(i)->geometry();
        const QRect a = screens.at(i)->availableGeometry();
        // Screens are numbered from 1 in the log. Pixel ratios are truncated to whole numbers.
        logMessage("- Screen %d: %d x %d (available: %d x %d), (position: %d, %d), (pixel ratio: %d)\n", i + 1,
                   g.width(), g.height(), a.width(), a.height(), g.left(), g.top(),
                   int(screens.at(i)->devicePixelRatio()));
    }
    logMessage("User folder: '%s'\n", local(o ? o->userFolder : QString()).constData());
    logMessage("App folder: '%s'\n", local(executableDir()).constData());
    logMessage("Home folder: '%s'\n", local(QDir::homePath()).constData());
    logMessage("Temp folder: '%s'\n", local(QDir::tempPath()).constData());
    logMessage("Scratchpad: '%s'\n", local(scratchFolderInUse()).constData());
    logMessage("Library paths:\n");
    for (const QString& path : QCoreApplication::libraryPaths())
        logMessage("* '%s'\n", local(path).constData());
    logMessage("Qt image formats:\n");
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        logMessage("* %s\n", format.constData());
    logMessage("\n\n");
}

void mainWindow::buildDialogs()
{
    // All dialogs are parented to the window and get the project from step 5. That is why this
    // step comes after it.
    generateHDRdialog = new generateHDR(this, project, this);
    logMessage("2\n");
    updateChecker = new checkUpdates(this);
    logMessage("3\n");
    batchDialog = createBatchHost(this, project);
    logMessage("4\n");
    optionsDialog = new programOptions(this, project);
    logMessage("5\n");
    aboutDialog = new about(this, project);
    connect(aboutDialog, &about::loggingRequested, this, &mainWindow::enableLogging);
    connect(aboutDialog, &about::qtLicenseRequested, this, &mainWindow::showQtLicenseWindow);
    logMessage("6\n");
    qtLicenseDialog = new qtLicense(this);
    logMessage("7\n");
    logMessage("8\n");
    logMessage("\n");
}

void mainWindow::logVersions()
{
    logMessage("QT version: %s / %s\n", qVersion(), QT_VERSION_STR);
    logMessage("LCMS version: %d\n", int(cmsGetEncodedCMMversion()));
    // A rawOptions of another type, or a null one, logs an empty LibRaw and dcraw version.
    auto* raw = dynamic_cast<rawLoadOptions*>(project->rawOptions);
    // dcraw's version as far as the dialog's background read has got: the
    // window does not wait for that program ("" while it still runs).
    logMessage("DCRAW version: %s\n", local(raw ? raw->knownDcrawVersion() : QString()).constData());
    logMessage("LIBRAW version: %s\n", local(raw ? raw->librawVersion : QString()).constData());
    // An empty version is logged when there is no lens database.
    logMessage("Lensfun DB version: %s\n", local(project->lensDb ? project->lensDb->version : QString()).constData());
    logMessage("\n");
}

void mainWindow::buildCentralColumn()
{
    // A margin-less, gap-less column. The tools created below are only added to it in step 12.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    healingPanel = new healingTool(project, this);
    healingPanel->setObjectName(QStringLiteral("healingPanel"));
    logMessage("9\n");
    cropPanel = new cropTool(project, this);
    cropPanel->setObjectName(QStringLiteral("cropPanel"));
    logMessage("10\n");
    layersPanel = new layersTool(project, this);
    layersPanel->setObjectName(QStringLiteral("layersPanel"));
    logMessage("11\n");
    messageList = new statusMessageList(this);
    messageList->setObjectName(QStringLiteral("messageList"));
    logMessage("12\n");
    lutBrowser = new lutSelectTool(project, this);
    lutBrowser->setObjectName(QStringLiteral("lutBrowser"));
    logMessage("13\n");
    // The workspace gets both the window and the project.
    workspace = new mainWorkspace(this, project);
    workspace->setObjectName(QStringLiteral("workspace"));
    logMessage("14\n");
    logMessage("\n");
}

void mainWindow::buildPresetsPage()
{
    const double s = uiScale();
    auto* page = new QVBoxLayout(presetsPage);
    page->setContentsMargins(px(7), px(7), px(7), px(7));

    presetGroupCombo = new QComboBox(presetsPage);
    presetGroupCombo->setObjectName(QStringLiteral("presetGroupCombo"));
    // The filter and add buttons take the combo's height, so the row and the combo line up.
    const int rowHeight = presetGroupCombo->sizeHint().height();

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    presetFilterButtons = new QButtonGroup(this);
    presetFilterButtons->setExclusive(true);
    // Each entry writes its new button through its pointer into the matching field. Group ids are
    // 0 for all, 1 for built-in and 2 for user presets.
    struct filter_t {
        QPushButton** button;
        const char* name;
        const char* icon;
        QString tip;
    };
    const filter_t filters[3] = {
        {&presetAllButton, "presetAllButton", ":/resources/home_plus_user.png", tr("All presets")},
        {&presetBuiltInButton, "presetBuiltInButton", ":/resources/home.png", tr("Built-in presets")},
        {&presetUserButton, "presetUserButton", ":/resources/user.png", tr("User presets")},
    };
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(presetsPage);
        b->setObjectName(QLatin1String(filters[i].name));
        b->setCheckable(true);
        b->setIcon(makeIcon(QLatin1String(filters[i].icon)));
        b->setToolTip(filters[i].tip);
        // Rounded to the nearest pixel: at scale 1.25 this is int(60.5) = 60.
        b->setFixedSize(int(48 * s + 0.5), rowHeight);
        b->setFocusPolicy(Qt::NoFocus);
        presetFilterButtons->addButton(b, i);
        row->addWidget(b);
        *filters[i].button = b;
    }
    // The group is exclusive, so this one check leaves the other two unchecked.
    presetAllButton->setChecked(true);
    const QSize iconSize = presetBuiltInButton->iconSize();
    // Doubles the icon width for the All button only, based on the built-in button's icon size.
    presetAllButton->setIconSize(QSize(iconSize.width() * 2, iconSize.height()));
    row->addStretch();
    presetSizeSlider = new QSlider(Qt::Horizontal, presetsPage);
    presetSizeSlider->setObjectName(QStringLiteral("presetSizeSlider"));
    // Starts at the saved thumbnail size, or 300 without options. The slider itself starts hidden.
    presetSizeSlider->setRange(148, 300);
    presetSizeSlider->setValue(globalOptions ? globalOptions->misc.presetThumbSize : 300);
    presetSizeSlider->hide();
    presetSizeSlider->setMaximumWidth(px(200));
    presetSizeSlider->setFixedHeight(px(20));
    presetSizeSlider->setFocusPolicy(Qt::NoFocus);
    row->addWidget(presetSizeSlider);
    row->addStretch();
    addPresetButton = new QPushButton(presetsPage);
    addPresetButton->setObjectName(QStringLiteral("addPresetButton"));
    addPresetButton->setIcon(makeIcon(QStringLiteral(":/resources/plus.png")));
    addPresetButton->setToolTip(tr("Create preset from current settings"));
    addPresetButton->setFixedSize(int(24 * s + 0.5), rowHeight);
    addPresetButton->setFocusPolicy(Qt::NoFocus);
    row->addWidget(addPresetButton);
    page->addLayout(row);

    presetGroupCombo->setFocusPolicy(Qt::NoFocus);
    page->addWidget(presetGroupCombo);

    presetScrollArea = new myScrollArea(presetsPage);
    presetScrollArea->setObjectName(QStringLiteral("presetScrollArea"));
    presetScrollArea->setFrameShape(QFrame::NoFrame);
    presetScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    presetScrollArea->setWidgetResizable(true);
    // The stretch beside the grid and the stretch below it pack the preset grid into the top-left
    // corner. A 3-unit gap stays on the right.
    auto* content = new QWidget();
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout();
    auto* gridRow = new QHBoxLayout();
    presetGrid = new QGridLayout();
    presetGrid->setContentsMargins(0, 0, 0, 0);
    presetGrid->setSpacing(px(3));
    gridRow->addLayout(presetGrid);
    gridRow->addStretch();
    left->addLayout(gridRow);
    left->addStretch();
    outer->addLayout(left);
    outer->addSpacing(px(3));
    presetScrollArea->setWidget(content);
    page->addWidget(presetScrollArea);
}

void mainWindow::buildHistoryAndNavigatorPages()
{
    auto* history = new QVBoxLayout(historyPage);
    history->setContentsMargins(px(7), px(7), px(7), px(7));
    historyPage->setMaximumWidth(px(500));
    historyList = new QListWidget(historyPage);
    historyList->setObjectName(QStringLiteral("historyList"));
    // Ignored width means the list's own hint cannot widen the left dock.
    historyList->setSizePolicy(QSizePolicy::Ignored, historyList->sizePolicy().verticalPolicy());
    history->addWidget(historyList);
    auto* row = new QHBoxLayout();
    row->addStretch();
    historyClearButton = new QPushButton(tr("Clear"), historyPage);
    historyClearButton->setObjectName(QStringLiteral("historyClearButton"));
    row->addWidget(historyClearButton);
    history->addLayout(row);
    // Selecting a history entry applies it straight away.
    connect(historyList, &QListWidget::itemSelectionChanged, this, &mainWindow::applyHistory);
    connect(historyClearButton, &QPushButton::clicked, this, [this]() { clearHistory(); });

    auto* nav = new QVBoxLayout(navigatorPage);
    nav->setContentsMargins(px(7), px(7), px(7), px(7));
    navigatorPage->setMaximumWidth(px(500));
    navigatorView = new navigator();
    navigatorView->setObjectName(QStringLiteral("navigatorView"));
    nav->addWidget(navigatorView);
    nav->addStretch();
    // Workspace and navigator drive each other: viewport changes move the navigator's rectangle,
    // and the navigator sets the viewport and forwards wheel turns.
    connect(workspace, &mainWorkspace::viewportChanged, navigatorView, &navigator::setRect);
    connect(navigatorView, &navigator::viewportSet, workspace, &mainWorkspace::setViewport);
    connect(navigatorView, &navigator::wheelMoved, workspace, &mainWorkspace::wheelMoved);
}

void mainWindow::buildRightTabs()
{
    const double s = uiScale();
    generatePage = new QWidget();
    toneMappingPage = new QWidget();
    postprocessingPage = new QWidget();
    rightTabs->setMinimumHeight(int(400 * s));
    // Below scale 1 the per-unit width is larger: s 0.9 gives 283 and s 1.25 gives 381.
    rightTabs->setMinimumWidth(s >= 1.0 ? int(s * 305) : int(s * 315));
    rightTabs->setMaximumWidth(int(450 * s));
    stepTitles[0] = tr("Generate HDR");
    stepTitles[1] = tr("Tone mapping");
    stepTitles[2] = tr("Postprocessing");
    // Labels are numbered and padded with three spaces on each side, e.g. "   1: Generate HDR   ".
    rightTabs->addTab(generatePage, QStringLiteral("   1: ") + stepTitles[0] + QStringLiteral("   "));
    rightTabs->addTab(toneMappingPage, QStringLiteral("   2: ") + stepTitles[1] + QStringLiteral("   "));
    rightTabs->addTab(postprocessingPage, QStringLiteral("   3: ") + stepTitles[2] + QStringLiteral("   "));
    rightTabs->adjustSize();
    // After the tabs: adding them reports nothing.
    connect(rightTabs, &QTabWidget::currentChanged, this, &mainWindow::rightTabChanged);
}

void mainWindow::buildDocks()
{
    // Created without a parent. addDockWidget places it in the window's dock area.
    rightTabDock = new myDockWidget(tr("Processing"), nullptr);
    rightTabDock->setObjectName(QStringLiteral("rightTabDock"));
    // Of the two docks, only this one has DockWidgetClosable, so only it can be closed from its
    // title bar.
    rightTabDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                              | QDockWidget::DockWidgetFloatable);
    // The dockTitleBar replaces the standard title bar, so floating is toggled through its pin.
    rightTabDock->setTitleBarWidget(new dockTitleBar(this));
    rightTabDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    rightTabDock->setWidget(rightTabs);
    addDockWidget(Qt::RightDockWidgetArea, rightTabDock);
    // Both docks are added and then hidden.
    rightTabDock->hide();

    leftTabDock = new myDockWidget(tr("Tools"), nullptr);
    leftTabDock->setObjectName(QStringLiteral("leftTabDock"));
    leftTabDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    leftTabDock->setTitleBarWidget(new dockTitleBar(this));
    leftTabDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    leftTabDock->setWidget(leftTabs);
    addDockWidget(Qt::LeftDockWidgetArea, leftTabDock);
    leftTabDock->hide();
    // The left tabs are re-fitted when their dock floats, docks, or changes visibility.
    connect(leftTabDock, &QDockWidget::topLevelChanged, this, &mainWindow::leftTabResized);
    connect(leftTabDock, &QDockWidget::visibilityChanged, this, &mainWindow::leftTabResized);
}

void mainWindow::buildGeneratePage()
{
    auto* page = new QVBoxLayout(generatePage);
    page->setContentsMargins(px(7), px(7), px(7), px(7));

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    auto makeButton = [this](const char* name, const QString& text, const char* icon) {
        auto* b = new QPushButton(makeIcon(QLatin1String(icon)), text, generatePage);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    newButton = makeButton("newButton", tr("New"), ":/resources/new.png");
    addButton = makeButton("addButton", tr("Add"), ":/resources/add.png");
    removeButton = makeButton("removeButton", tr("Remove"), ":/resources/remove.png");
    buttons->addWidget(newButton);
    buttons->addWidget(addButton);
    buttons->addWidget(removeButton);
    page->addLayout(buttons);
    // Signal-to-signal: a click is re-emitted as the action's triggered, so whatever is connected
    // to the action runs.
    connect(newButton, &QPushButton::clicked, newAct, &QAction::triggered);
    connect(addButton, &QPushButton::clicked, addAct, &QAction::triggered);
    connect(removeButton, &QPushButton::clicked, removeAct, &QAction::triggered);

    // The button starts with the first text. The second is kept for switching later.
    generateButtonTexts = QStringList({tr("Generate HDR"), tr("LDR enhancement")});
    auto* generateRow = new QHBoxLayout();
    generateRow->setContentsMargins(0, 0, 0, 0);
    generateButton = makeButton("generateButton", generateButtonTexts.at(0), ":/resources/generateHDR.png");
    generateButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    generateRow->addWidget(generateButton);
    page->addLayout(generateRow);
    connect(generateButton, &QPushButton::clicked, generateHDRAct, &QAction::triggered);

    photoStrip = new myScrollArea(generatePage);
    photoStrip->setObjectName(QStringLiteral("photoStrip"));
    // The flag has to be set before updateViewportMargins reads it.
    photoStrip->reserveScrollBarMargin = true;
    photoStrip->updateViewportMargins();
    photoStrip->setFrameShape(QFrame::NoFrame);
    photoStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    photoStrip->setWidgetResizable(true);
    auto* stripContent = new QWidget();
    auto* stripOuter = new QHBoxLayout(stripContent);
    stripOuter->setContentsMargins(0, 0, 0, 0);
    photoStripLayout = new QVBoxLayout();
    photoStripLayout->setContentsMargins(0, 0, 0, 0);
    photoStripLayout->setSpacing(px(3));
    stripOuter->addLayout(photoStripLayout);
    // The HDR item heads the strip. The stretch after it packs the items to the top.
    hdrItem = new imageItem(0, &project->hdrRecord, 0);
    hdrItem->setObjectName(QStringLiteral("hdrItem"));
    hdrItem->hide();
    photoStripLayout->addWidget(hdrItem);
    photoStripLayout->addStretch();
    photoStrip->setWidget(stripContent);
    page->addWidget(photoStrip, 1);
    connect(hdrItem, &imageItem::itemSelected, this, [this](int id) { imageItemChanged(id); });
    // Unlike the button connections above, this calls trigger() on the action itself.
    connect(hdrItem, &imageItem::hdrParamsChangedClicked, generateHDRAct, &QAction::trigger);

    evSelection = new EVselection();
    evSelection->setObjectName(QStringLiteral("evSelection"));
    page->addWidget(evSelection);
    connect(evSelection, &EVselection::EVmanualSelect, this, &mainWindow::EVmanualSelectSlot);
    connect(evSelection, &EVselection::EVsetFromExif, this, &mainWindow::EVsetFromExifSlot);
    connect(evSelection, &EVselection::EVsetFromExifAEB, this, &mainWindow::EVsetFromExifAEBslot);
    connect(evSelection, &EVselection::EVauto, this, &mainWindow::EVautoSlot);
}

void mainWindow::buildToneMappingPage()
{
    toneMappingScroll = scrolledPage(toneMappingPage, &toneMappingContainer);
    // The cast relies on scrolledPage giving its container a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(toneMappingContainer->layout());
    toneCurvePanel = new toneCurveGroup(project, tr("Tone curve"));
    histogramPanel = new histogramGroup(project, tr("Histogram, black && white point"));
    toneMappingPanel = new tonemappingGroup(project, tr("Tone mapping"));
    saturationPanel = new colorSaturationGroup(project, tr("Color saturation"));
    colorAdjustPanel = new colorAdjustGroup(project, tr("Color adjustment"));
    vignettePanel = new vignetteGroup(project, tr("Vignette"));
    lutPanel = new lutGroup(this, project, QStringLiteral("3d LUT"), lutBrowser);
    // The array order is the on-screen order, top to bottom.
    toolBox* panels[7] = {toneCurvePanel,  histogramPanel, toneMappingPanel, saturationPanel,
                          colorAdjustPanel, vignettePanel,  lutPanel};
    const char* names[7] = {"toneCurvePanel",   "histogramPanel", "toneMappingPanel", "saturationPanel",
                            "colorAdjustPanel", "vignettePanel",  "lutPanel"};
    for (int i = 0; i < 7; ++i) {
        panels[i]->setObjectName(QLatin1String(names[i]));
        layout->addWidget(panels[i]);
    }
    layout->addStretch();

    // The panels to the window.
    connect(toneMappingPanel->lcEnabled, &QCheckBox::stateChanged, this, &mainWindow::setToneMappingControlsEnabled);
    connect(toneMappingPanel->maskEnabled, &QCheckBox::stateChanged, this, &mainWindow::setToneMappingControlsEnabled);
    for (toolBox* panel : panels)
        connect(panel, &toolBox::toggled, this, &mainWindow::rightTab_2_groupToggle);
    connect(toneMappingPanel, &toolBox::advancedToggled, this, &mainWindow::toneMappingOptionsToggled);
    // A direct connection runs the slot inside the emit, before regenerateRequested returns.
    connect(toneMappingPanel, &tonemappingGroup::regenerateRequested, this,
            &mainWindow::toneMappingPrepareOnOptionsChange, Qt::DirectConnection);
    // Only these four panels report visibility and lock changes. Any lock change invalidates
    // presets.
    toolBox* switchable[4] = {saturationPanel, colorAdjustPanel, vignettePanel, lutPanel};
    for (toolBox* panel : switchable)
        connect(panel, &toolBox::visibilityToggled, this, [this](QObject* s) { doToneMappingVisibility(s); });
    for (toolBox* panel : switchable) {
        connect(panel, &toolBox::lockEnabled, this, [this]() { invalidatePresets(); });
        connect(panel, &toolBox::lockDisabled, this, [this]() { invalidatePresets(); });
    }
    // Passes the sending panel on to doToneMapping.
    auto render = [this](QObject* s) { doToneMapping(s); };
    connect(toneCurvePanel, &toneCurveGroup::curvesModified, this, render);
    connect(histogramPanel, &histogramGroup::histogramPointsMoved, this, render);
    // Moved histogram points that carry data also reach the tone-curve tool directly.
    connect(histogramPanel, &histogramGroup::histogramPointsMovedWithData, toneCurvePanel->curveTool,
            &toneCurveTool::setWBpoints);
    connect(histogramPanel, &histogramGroup::toggleMarkOverUnder, this, &mainWindow::setMarkOverUnder);
    connect(histogramPanel->histogram, &histogramTool::sampleModeChanged, this, &mainWindow::toggleSampleMode);
    connect(toneMappingPanel, &tonemappingGroup::paramsChanged, this, render);
    connect(saturationPanel, &colorSaturationGroup::paramsChanged, this, render);
    connect(colorAdjustPanel, &colorAdjustGroup::paramsChanged, this, render);
    connect(colorAdjustPanel, &colorAdjustGroup::sampleModeChanged, this, &mainWindow::toggleSampleMode);
    connect(vignettePanel, &vignetteGroup::paramsChanged, this, render);
    connect(lutPanel, &lutGroup::paramsChanged, this, render);
    auto history = [this](QString txt) { doAddToHistory(txt); };
    connect(toneCurvePanel, &toneCurveGroup::newToHistory, this, history);
    connect(histogramPanel, &histogramGroup::newToHistory, this, history);
    connect(toneMappingPanel, &tonemappingGroup::newToHistory, this, history);
    connect(saturationPanel, &colorSaturationGroup::newToHistory, this, history);
    connect(colorAdjustPanel, &colorAdjustGroup::newToHistory, this, history);
    connect(vignettePanel, &vignetteGroup::newToHistory, this, history);
    connect(lutPanel, &lutGroup::newToHistory, this, history);
    connect(toneMappingPanel, &tonemappingGroup::removeLastFromHistory, this, &mainWindow::removeLastFromHistory);
    connect(saturationPanel, &colorSaturationGroup::removeLastFromHistory, this, &mainWindow::removeLastFromHistory);
    connect(colorAdjustPanel, &colorAdjustGroup::removeLastFromHistory, this, &mainWindow::removeLastFromHistory);
    connect(vignettePanel, &vignetteGroup::removeLastFromHistory, this, &mainWindow::removeLastFromHistory);
    connect(lutPanel, &lutGroup::removeLastFromHistory, this, &mainWindow::removeLastFromHistory);
    // One mouse move updates four sample readouts and the window's own display.
    connect(workspace, &mainWorkspace::mouseMoved, toneCurvePanel->curveTool, &toneCurveTool::setSampleValue);
    connect(workspace, &mainWorkspace::mouseMoved, histogramPanel->histogram, &histogramTool::setSampleValue);
    connect(workspace, &mainWorkspace::mouseMoved, saturationPanel->hueCurve, &selectiveCurveTool::setSampleValue);
    connect(workspace, &mainWorkspace::mouseMoved, saturationPanel->brightnessCurve,
            &selectiveCurveTool::setSampleValue);
    connect(workspace, &mainWorkspace::mouseMoved, this, &mainWindow::showSampleValues);

    // Halo reduction needs its options in view.
    if (globalOptions && globalOptions->localContrastOptionsHaloReduction)
        globalOptions->localContrastOptionsVisible = true;
    // setChecked emits nothing when the state is unchanged, so advancedToggled is emitted by hand
    // to apply the starting state. Without the button nothing is set.
    if (toneMappingPanel->moreOptionsButton) {
        toneMappingPanel->moreOptionsButton->setChecked(globalOptions && globalOptions->localContrastOptionsVisible);
        emit toneMappingPanel->advancedToggled(toneMappingPanel);
    }
}

void mainWindow::buildPostprocessingPage()
{
    postprocessingScroll = scrolledPage(postprocessingPage, &postprocessingContainer);
    auto* layout = static_cast<QVBoxLayout*>(postprocessingContainer->layout());
    // Unlike the tone-mapping panels, these are built without the project.
    gaussianBlurPanel = new gaussianBlurGroup(tr("Gaussian blur"));
    sharpenPanel = new sharpenGroup(tr("Unsharp mask"));
    medianFilterPanel = new medianFilterGroup(tr("Median filter"));
    bilateralFilterPanel = new bilateralFilterGroup(tr("Bilateral filter"));
    sampleTargetBalancePanel = new sampleTargetBalanceGroup(tr("Sample/target balance"));
    postProcessPanel* panels[5] = {gaussianBlurPanel, sharpenPanel, medianFilterPanel, bilateralFilterPanel,
                                   sampleTargetBalancePanel};
    const char* names[5] = {"gaussianBlurPanel", "sharpenPanel", "medianFilterPanel", "bilateralFilterPanel",
                            "sampleTargetBalancePanel"};
    for (int i = 0; i < 5; ++i) {
        panels[i]->setObjectName(QLatin1String(names[i]));
        layout->addWidget(panels[i]);
    }
    layout->addStretch();
    postprocessingContainer->adjustSize();
    // Each panel's apply, undo and toggle go to the same three window slots.
    for (postProcessPanel* panel : panels) {
        connect(panel, &postProcessPanel::apply, this, &mainWindow::applyPostProcessing);
        connect(panel, &postProcessPanel::undo, this, &mainWindow::undoPostProcessing);
        connect(panel, &toolBox::toggled, this, &mainWindow::rightTab_3_groupToggle);
    }
    connect(sampleTargetBalancePanel, &sampleTargetBalanceGroup::sampleModeChanged, this,
            &mainWindow::toggleSampleMode);
}

void mainWindow::buildShortcuts()
{
    struct brushKey_t {
        const char* key;
        void (layersTool::*slot)();
    };
    // "]", "=" and "+" all enlarge the brush, "[" and "-" shrink it. Shift+[ calls incBrushStyle
    // and Shift+] calls decBrushStyle.
    const brushKey_t keys[] = {
        {"]", &layersTool::incBrushSize},        {"[", &layersTool::decBrushSize},
        {"=", &layersTool::incBrushSize},        {"+", &layersTool::incBrushSize},
        {"-", &layersTool::decBrushSize},        {"Shift+[", &layersTool::incBrushStyle},
        {"Shift+]", &layersTool::decBrushStyle}, {"H", &layersTool::setBucket},
        {"B", &layersTool::setBrush},            {"E", &layersTool::setEraser},
        {"G", &layersTool::setGradient},
    };
    for (const brushKey_t& k : keys) {
        auto* shortcut = new QShortcut(QKeySequence(QLatin1String(k.key), QKeySequence::NativeText), this);
        // An application shortcut fires while any window of the application is active, floating
        // docks included.
        shortcut->setContext(Qt::ApplicationShortcut);
        connect(shortcut, &QShortcut::activated, layersPanel, k.slot);
        // Kept in brushShortcuts after creation.
        brushShortcuts.append(shortcut);
    }
}

void mainWindow::registerAsStatusSink()
{
    // From here on this window receives status messages. The destructor undoes this only while the
    // window is still the owner.
    styledMessageBox::setStatusSink(this, [this](const dialogMessage_t& msg) { appendStatusMessage(msg); });
    // Settings that stop being saved mid-session are said as the start says
    // them; in the window from the event loop, as the write may come from any
    // thread or from a status message's own slot.
    setSettingsNoticeHook([this](const QString& notice) {
        // Unattended runs write the notice to the log and stderr at once and show nothing.
        if (commandLineParams.autoProcess) {
            logMessage("%s\n", notice.toLocal8Bit().constData());
            warnOnStderr(notice);
            return;
        }
        // The notice is captured by value, and the message is appended from the window's event
        // loop.
        QMetaObject::invokeMethod(
            this,
            [this, notice]() {
                appendStatusMessage(dialogMessage_t{QString(), styledMessageBox::Warning, notice, false});
            },
            Qt::QueuedConnection);
    });
}

void mainWindow::setCallHookForTests(std::function<void(const QString&)> hook)
{
    callHookForTests = std::move(hook);
}

void mainWindow::callForTests(const QString& call)
{
    // Every call is recorded first. The hook then runs only if one was set.
    recordCall(call);
    if (callHookForTests)
        callHookForTests(call);
}
