/*
 * Runs the layers panel: ten fixed slots, where slot 0 is the base image and slots 1 to 9 are mask
 * layers. The slots are reflected in three places kept in step: a layerItem in the scrolling list,
 * a button in the folded header and a checkable Alt+digit action. The panel edits the project's
 * per-slot arrays (layerInUse, layerMasks, layerSettings, layerShown, the view buffers). It
 * reaches the canvas and its mask brush through the workspace set by setWorkspace; without it,
 * view updates are skipped. Other effects go through the optional host callbacks. itemChanged is
 * the single path for switching the current layer, and the add, copy, clear, invert, import and
 * opacity operations end by calling it and/or recording history.
 */
#include "editing/layerstool.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/callrecord.h"
#include "app/globals.h"
#include "app/settings.h"
#include "app/icons.h"
#include "app/log.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "editing/layeritem.h"
#include "panels/toolbox.h"
#include "view/brushes.h"
#include "view/mainimagearea.h"
#include "view/mainworkspace.h"
#include "view/viewmutex.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"

namespace {

// A test hook: when set, addSlot calls it instead of allocPyramid to create the mask.
std::function<bool(pyramid_t*, int, int, int, int)>& maskAllocator()
{
    static std::function<bool(pyramid_t*, int, int, int, int)> allocator;
    return allocator;
}

// Restores the cursor on every way out.
struct waitCursor_t {
    waitCursor_t() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~waitCursor_t() { QApplication::restoreOverrideCursor(); }
};

// Suspends the panel's repainting while it rebuilds.
struct updatesOff_t {
    // Passing on = false makes the guard do nothing, for callers whose own caller already turned
    // updates off.
    explicit updatesOff_t(QWidget* w, bool on = true) : widget(on ? w : nullptr)
    {
        if (widget)
            widget->setUpdatesEnabled(false);
    }
    ~updatesOff_t() { release(); }
    // Can be called early to repaint before the guard's scope ends; the destructor then does
    // nothing more.
    void release()
    {
        if (widget)
            widget->setUpdatesEnabled(true);
        widget = nullptr;
    }
    QWidget* widget;
};

QString defaultName(int id)
{
    return id == 0 ? layersTool::tr("Base image") : layersTool::tr("Layer") + QStringLiteral(" %1").arg(id);
}

} // namespace

void layersTool::setMaskAllocatorForTests(std::function<bool(pyramid_t*, int, int, int, int)> allocator)
{
    maskAllocator() = std::move(allocator);
}

int layersTool::toleranceFor(int t)
{
    // Maps threshold slider values 1..9 to 13 down to 1: t = 1 gives 13, t = 4 gives 7, t = 9
    // gives 1.
    return int(19.0 - 6.0 * std::sqrt(double(t)));
}

double layersTool::strengthFor(int o)
{
    // Maps opacity slider values 1..10 to strengths: 10 gives 1.0, 9 gives 0.5, and 1 gives about
    // 0.054.
    return 1.0 / (1.0 + std::pow(double(10 - o), 1.3));
}

layersTool::layersTool(processingProject* p, mainWindow* w) : QWidget(nullptr), project(p), window(w)
{
    // The window lists the actions in its "Layers" menu.
    layerActionGroup = new QActionGroup(this);
    // Exclusive, so checking one layer's action unchecks the others.
    layerActionGroup->setExclusive(true);
    for (int i = 0; i < 10; ++i) {
        auto* action = new QAction(defaultName(i), this);
        action->setShortcut(QKeySequence(QStringLiteral("Alt+%1").arg(i)));
        action->setCheckable(true);
        layerActionGroup->addAction(action);
        // Unused layer slots keep their action hidden until addSlot or syncWithProject shows it.
        action->setVisible(i == 0 || (p && p->layerInUse[i]));
        connect(action, &QAction::triggered, this, [this, i]() { itemChanged(i, false, true); });
        layerActions[i] = action;
    }
    layerActions[0]->setChecked(true);
    // The actions must exist first, because the header buttons built in buildPanel trigger them.
    buildPanel();
}

void layersTool::buildPanel()
{
    const double s = uiScale();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    fullPanel = new QWidget(this);
    auto* fullRow = new QHBoxLayout(fullPanel);
    fullRow->setContentsMargins(0, 0, 0, 0);
    fullRow->setSpacing(0);

    optionsGroup = new QGroupBox(tr("Mask drawing options"), fullPanel);
    optionsGroup->setObjectName(QStringLiteral("maskDrawingOptions"));
    auto* groupLayout = new QVBoxLayout(optionsGroup);
    auto* modes = new QHBoxLayout();
    modes->setSpacing(2);
    // The erase hint is added only to the fill and brush tooltips.
    const QString erase = tr("hold %1 to erase").arg(QStringLiteral("Ctrl"));
    auto makeMode = [&](const char* icon, const QString& tip) {
        auto* b = new QPushButton(optionsGroup);
        b->setCheckable(true);
        b->setIcon(makeIcon(QString::fromLatin1(icon)));
        b->setMaximumWidth(int(24 * s));
        b->setToolTip(tip);
        modes->addWidget(b);
        return b;
    };
    fillButton = makeMode(":/resources/bucket.png", tr("Fill") + QStringLiteral(" [H]  (") + erase + QStringLiteral(")"));
    brushButton =
        makeMode(":/resources/brush.png", tr("Brush") + QStringLiteral(" [B]  (") + erase + QStringLiteral(")"));
    eraserButton = makeMode(":/resources/eraser.png", tr("Eraser") + QStringLiteral(" [E]"));
    gradientButton = makeMode(":/resources/gradient.png",
                              tr("Gradient") + QStringLiteral(" [G] (") +
                                  tr("Enter to accept, Esc to cancel, Backspace to invert") + QStringLiteral(")"));
    // Brush is the default mode, so paintMode starts at 1.
    brushButton->setChecked(true);
    modeGroup = new QButtonGroup(this);
    modeGroup->setExclusive(true);
    for (QPushButton* b : {fillButton, brushButton, eraserButton, gradientButton})
        modeGroup->addButton(b);
    modes->addStretch();
    modes->addSpacing(int(10 * s));
    intelligentBox = new QCheckBox(tr("Intelligent"), optionsGroup);
    intelligentBox->setToolTip(tr("Hold Alt key to temporarily disable while painting."));
    // Intelligent painting defaults to on when there are no saved options.
    intelligentBox->setChecked(!globalOptions || globalOptions->misc.maskPaintingIntelligent);
    modes->addWidget(intelligentBox);
    modes->addSpacing(int(10 * s));
    thresholdSlider = new QSlider(Qt::Horizontal, optionsGroup);
    thresholdSlider->setRange(1, 9);
    // A saved threshold outside 1..9 is clamped into the slider range; without saved options it
    // starts at 4.
    thresholdSlider->setValue(globalOptions ? std::clamp(globalOptions->misc.maskPaintingIntelligentThreshold, 1, 9) : 4);
    thresholdSlider->setFixedSize(int(55 * s), int(20 * s));
    thresholdSlider->setToolTip(tr("Threshold"));
    modes->addWidget(thresholdSlider);
    groupLayout->addLayout(modes);

    auto* grid = new QGridLayout();
    grid->addWidget(new QLabel(tr("Brush style") + QStringLiteral(":"), optionsGroup), 0, 0);
    stylePicker = new QComboBox(optionsGroup);
    // The 8 by 4 grid matches paintModeToggle's row 0..7 and column 0..3, where style index is
    // 4*row+column.
    styleModel = new QStandardItemModel(8, 4, this);
    styleTable = new QTableView(stylePicker);
    styleTable->horizontalHeader()->hide();
    styleTable->verticalHeader()->hide();
    styleTable->setSelectionMode(QAbstractItemView::SingleSelection);
    styleTable->setIconSize(QSize(32, 32));
    stylePicker->setModel(styleModel);
    stylePicker->setView(styleTable);
    stylePicker->setIconSize(QSize(32, 32));
    stylePicker->setToolTip(tr("Increase and decrease brush size: ] and [. Change brush style: Shift+] and Shift+[."));
    auto* styleRow = new QHBoxLayout();
    styleRow->addSpacing(int(3 * s));
    styleRow->addWidget(stylePicker);
    styleRow->addSpacing(int(3 * s));
    opacitySlider = new QSlider(Qt::Horizontal, optionsGroup);
    // Values 1..10 feed strengthFor when the brush style is set.
    opacitySlider->setRange(1, 10);
    opacitySlider->setValue(10);
    opacitySlider->setFixedSize(int(55 * s), int(20 * s));
    opacitySlider->setToolTip(tr("Opacity"));
    styleRow->addWidget(opacitySlider);
    grid->addLayout(styleRow, 0, 1);
    grid->addWidget(new QLabel(tr("Mask visibility") + QStringLiteral(":"), optionsGroup), 1, 0);
    auto* colourRow = new QHBoxLayout();
    colourRow->addSpacing(int(3 * s));
    colorCombo = new QComboBox(optionsGroup);
    colorCombo->addItems({tr("Red"), tr("Green"), tr("Blue"), tr("Only mask")});
    // The combo index plus one becomes the brush's mask colour, so the default Green gives 2; 0 is
    // kept for a hidden mask.
    colorCombo->setCurrentIndex(1);
    colourRow->addWidget(colorCombo);
    visibilityButton = new QPushButton(optionsGroup);
    visibilityButton->setCheckable(true);
    visibilityButton->setChecked(true);
    visibilityButton->setFocusPolicy(Qt::NoFocus);
    visibilityButton->setFixedSize(int(24 * s), colorCombo->sizeHint().height());
    visibilityButton->setIcon(makeIcon(QStringLiteral(":/resources/visible.png")));
    colourRow->addSpacing(int(3 * s));
    colourRow->addWidget(visibilityButton);
    colourRow->addStretch();
    grid->addLayout(colourRow, 1, 1);
    groupLayout->addLayout(grid);
    groupLayout->addStretch();
    // The drawing options stay disabled until itemChanged selects a layer above 0.
    optionsGroup->setEnabled(false);
    fullRow->addWidget(optionsGroup);

    listArea = new myScrollArea(fullPanel);
    listArea->setFrameShape(QFrame::NoFrame);
    listArea->setWidgetResizable(true);
    listArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(listArea);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 3);
    row->setSpacing(int(3 * s));
    // All ten items are created up front and shown or hidden later, so items[i] is never null for
    // i in 0..9.
    for (int i = 0; i < 10; ++i) {
        auto* item = new layerItem(content, project, i, defaultName(i), true);
        item->setObjectName(QStringLiteral("layerItem%1").arg(i));
        item->setMinimumHeight(50);
        item->setMaximumHeight(500);
        item->setVisible(i == 0);
        connect(item, &layerItem::itemSelected, this, [this](int id) { itemChanged(id); });
        connect(item, qOverload<int>(&layerItem::copyItem), this, &layersTool::itemCopy);
        connect(item, qOverload<int>(&layerItem::clearItem), this, &layersTool::itemClear);
        connect(item, qOverload<int>(&layerItem::invertItem), this, &layersTool::itemInvert);
        connect(item, &layerItem::itemImported, this, &layersTool::itemImported);
        connect(item, &layerItem::itemRenamed, this, &layersTool::itemRename);
        connect(item, qOverload<int>(&layerItem::opacityChanged), this, &layersTool::itemOpacity);
        connect(item, qOverload<int>(&layerItem::visibleToggle), this, &layersTool::itemEnable);
        // The base image cannot be removed, so its remove signal is never connected.
        if (i > 0)
            connect(item, qOverload<int>(&layerItem::removeItem), this, &layersTool::removeSlot);
        row->addWidget(item);
        items[i] = item;
    }
    items[0]->setProperty("imageItemSelected", true);
    addButton = new QPushButton(tr(" Add "), content);
    addButton->setObjectName(QStringLiteral("layersAddButton"));
    row->addWidget(addButton);
    row->addStretch();
    listArea->setWidget(content);
    fullRow->addWidget(listArea, 1);
    outer->addWidget(fullPanel);

    compactHeader = new QWidget(this);
    auto* header = new QHBoxLayout(compactHeader);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(new QLabel(tr("Layers") + QStringLiteral(": "), compactHeader));
    for (int i = 0; i < 10; ++i) {
        auto* b = new QPushButton(defaultName(i), compactHeader);
        b->setCheckable(true);
        b->setToolTip(QStringLiteral("[Alt+%1]").arg(i));
        b->setVisible(i == 0);
        b->setChecked(i == 0);
        // The header buttons go through the actions, so selecting from the folded header takes the
        // same path as Alt+digit.
        connect(b, &QPushButton::clicked, this, [this, i]() { layerActions[i]->trigger(); });
        header->addWidget(b);
        headerButtons[i] = b;
    }
    header->addStretch();
    compactHeader->hide();
    outer->addWidget(compactHeader);
    outer->addSpacing(int(s));
    fold = new foldButton(false);
    fold->setToolTip(tr("Minimize/maximize the layer editing tool"));
    outer->addWidget(fold);

    for (QPushButton* b : {fillButton, brushButton, eraserButton, gradientButton})
        connect(b, &QPushButton::clicked, this, qOverload<>(&layersTool::paintModeToggle));
    connect(intelligentBox, &QCheckBox::stateChanged, this, qOverload<>(&layersTool::paintModeToggle));
    connect(thresholdSlider, &QSlider::valueChanged, this, qOverload<>(&layersTool::paintModeToggle));
    connect(opacitySlider, &QSlider::valueChanged, this, qOverload<>(&layersTool::paintModeToggle));
    connect(styleTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            qOverload<>(&layersTool::paintModeToggle));
    connect(colorCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this]() { maskColorToggle(); });
    connect(visibilityButton, &QPushButton::clicked, this, [this]() { maskColorToggle(); });
    connect(fold, &foldButton::clicked, this, &layersTool::toggleFold);
    connect(addButton, &QPushButton::clicked, this, [this]() { addSlot(); });
    // Up and Left select the previous visible slot; Down and Right select the next.
    connect(listArea, &myScrollArea::keyUp, this, &layersTool::switchUp);
    connect(listArea, &myScrollArea::keyLeft, this, &layersTool::switchUp);
    connect(listArea, &myScrollArea::keyDown, this, &layersTool::switchDown);
    connect(listArea, &myScrollArea::keyRight, this, &layersTool::switchDown);
}

void layersTool::setWorkspace(mainWorkspace* w)
{
    workspace = w;
}

QString layersTool::layerName(int id) const
{
    // Out-of-range ids give an empty name rather than an index into items.
    return id >= 0 && id < 10 ? items[id]->name() : QString();
}

void layersTool::setLayerName(int id, const QString& name)
{
    // The base name and empty names are not applied.
    if (id <= 0 || id >= 10 || name.isEmpty())
        return;
    items[id]->setName(name);
    headerButtons[id]->setText(name);
    layerActions[id]->setText(name);
}

int layersTool::layerCount() const
{
    // Starts at 1 because the base image always counts.
    int n = 1;
    for (int i = 1; i < 10; ++i)
        n += project && project->layerInUse[i] ? 1 : 0;
    return n;
}

void layersTool::syncWithProject()
{
    for (int i = 0; i < 10; ++i) {
        // Slot 0 is always shown, whatever the project says.
        const bool used = i == 0 || (project && project->layerInUse[i]);
        items[i]->setVisible(used);
        headerButtons[i]->setVisible(used);
        layerActions[i]->setVisible(used);
    }
    // The add button is disabled when all nine layers are in use.
    addButton->setEnabled(layerCount() < 10);
}

void layersTool::rebuildView()
{
    if (!workspace)
        return;
    workspace->canvas->resized = true;
    workspace->canvas->repaint();
}

void layersTool::redrawView()
{
    if (!workspace)
        return;
    {
        // The render runs under the view lock; the repaint comes after the lock is released.
        viewLock lock;
        workspace->canvas->render(false, false, 0);
    }
    workspace->canvas->repaint();
}

// --- the layer operations

void layersTool::itemChanged(int id, bool init, bool toggleUpdates)
{
    // The call and its arguments are recorded before any check, so rejected calls are recorded
    // too.
    recordCall(QStringLiteral("layersTool::itemChanged(%1,%2,%3)").arg(id).arg(int(init)).arg(int(toggleUpdates)));
    // Selecting an unused layer slot or an id outside 0..9 does nothing.
    if (!project || id < 0 || id >= 10 || (id > 0 && !project->layerInUse[id]))
        return;
    const int previous = project->currentLayer;
    updatesOff_t updates(this, toggleUpdates);
    // A gradient in progress is finished on the layer it was drawn on, before currentLayer
    // changes.
    if (workspace)
        workspace->canvas->finishGradient(false, previous);
    // All actions are unchecked and the chosen one checked with their signals blocked, so this
    // method does not fire the actions' own handlers.
    for (QAction* a : layerActions) {
        const QSignalBlocker block(a);
        a->setChecked(false);
    }
    for (int i = 0; i < 10; ++i) {
        items[i]->setProperty("imageItemSelected", i == id);
        items[i]->updateSelectedLook();
        if (i == id) {
            project->currentLayer = i;
            const QSignalBlocker block(layerActions[i]);
            layerActions[i]->setChecked(true);
        }
        const QSignalBlocker block(headerButtons[i]);
        headerButtons[i]->setChecked(i == id);
    }
    optionsGroup->setEnabled(project->currentLayer != 0);
    // Updates are turned back on before the host callbacks, so their rendering is shown.
    updates.release();
    // With init set, the layer is selected without loading its settings into the controls or
    // rendering.
    if (!init) {
        tmSettings_t* r = &project->layerSettings[project->currentLayer];
        if (host.applySettingsToControls)
            host.applySettingsToControls(r);
        if (host.renderAllLayers)
            host.renderAllLayers();
        if (host.selectPreset)
            host.selectPreset(r->presetId);
    }
    if (workspace) {
        mainImageArea* c = workspace->canvas;
        c->layersMode = project->layersMode;
        c->maskPaintingEnabled = project->currentLayer > 0;
        // Stroke state belongs to the layer it started on.
        c->maskStrokeActive = false;
        c->fillPending = false;
        // The layer brush follows the canvas zoom only in layers mode.
        if (project->layersMode)
            c->layerBrush->setScale(c->scale);
    }
    if (host.setControlsEnabled)
        host.setControlsEnabled();
    emit currentLayerChanged(previous);
}

void layersTool::addSlot(int* idAdded, bool addToHistory)
{
    // The caller sees -1 on every early return; the slot number is written only after success.
    if (idAdded)
        *idAdded = -1;
    if (!project)
        return;
    int t = -1;
    // Takes the lowest free slot, so after removing layer 2 of three, the next add reuses 2.
    for (int i = 1; i < 10; ++i) {
        if (!project->layerInUse[i]) {
            t = i;
            break;
        }
    }
    if (t < 0)
        return;
    waitCursor_t wait;
    updatesOff_t updates(this);

    // The mask: zero-filled at the allocation size with the working levels.
    pyramid_t& mask = project->layerMasks[t];
    freePyramid(&mask);
    // The mask is allocated at the larger of the working and base sizes, then resized below to the
    // working size.
    const int w = std::max({project->width, project->baseWidth, 1});
    const int h = std::max({project->height, project->baseHeight, 1});
    int levels = project->hdrImage.levelCnt;
    int excess = project->hdrImage.excessLevels;
    // Without a built HDR pyramid, the level counts are worked out from the size and the render
    // ratio.
    if (levels <= 0) {
        levels = processingProject::workingLevelCount(w, h, renderPixelRatio());
        excess = processingProject::workingExcessLevels(renderPixelRatio());
    }
    // Levels plus excess levels never exceed pyramidMaxLevels: when levels already equal the
    // maximum, excess becomes 0.
    levels = std::min(levels, pyramidMaxLevels);
    excess = std::min(excess, pyramidMaxLevels - levels);
    const bool ok = maskAllocator() ? maskAllocator()(&mask, w, h, levels, excess)
                                    : allocPyramid(&mask, w, h, levels, pyramidTypeU8, 1, excess);
    if (!ok) {
        // A failed allocation may leave a partial pyramid, so it is freed before the error is
        // shown and the slot stays unused.
        freePyramid(&mask);
        updates.release();
        styledMessageBox box(this, styledMessageBox::Error, tr("Not enough memory!"), styledMessageBox::Ok);
        box.exec();
        return;
    }
    resizePyramid(&mask, std::max(project->width, 1), std::max(project->height, 1));

    // The new layer starts from a copy of the current layer's settings and preset.
    project->copyTmSettings(&project->layerSettings[t], &project->layerSettings[project->currentLayer]);
    project->layerSettings[t].presetId = project->layerSettings[project->currentLayer].presetId;
    // A new layer starts fully opaque; record and control agree.
    project->layerSettings[t].layerOpacity = 1.0;
    project->layerInUse[t] = true;
    project->layerShown[t] = true;
    rebuildView();
    // Updates are already off through the guard above, so this call leaves them alone.
    updateThumbnails(false);

    const QString name = defaultName(t);
    headerButtons[t]->setText(name);
    items[t]->setName(name);
    layerActions[t]->setText(name);
    items[t]->setOpacity(1.0);
    // The new item takes the base item's height first, then gets its height range back so it can
    // follow the panel.
    items[t]->setFixedHeight(items[0]->height());
    headerButtons[t]->show();
    items[t]->show();
    items[t]->adjustSize();
    items[t]->setMinimumHeight(50);
    items[t]->setMaximumHeight(500);
    if (items[t]->enableBox) {
        const QSignalBlocker block(items[t]->enableBox);
        items[t]->enableBox->setChecked(true);
    }
    layerActions[t]->setVisible(true);
    addButton->setEnabled(layerCount() < 10);

    // Passing false keeps updates off until this method releases them.
    itemChanged(t, false, false);

    {
        // A new layer starts with its mask visible, in the colour currently chosen in the combo.
        const QSignalBlocker block(visibilityButton);
        visibilityButton->setChecked(true);
    }
    visibilityButton->setIcon(makeIcon(QStringLiteral(":/resources/visible.png")));
    colorCombo->setEnabled(true);
    if (workspace)
        workspace->canvas->layerBrush->maskColor = colorCombo->currentIndex() + 1;
    redrawView();

    if (addToHistory && host.addToHistory)
        host.addToHistory(tr("START"), -1, true, false);
    updates.release();
    // Pending layout runs, excluding user input, so the scroll to the add button uses the new
    // positions.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    listArea->ensureWidgetVisible(addButton, 50, 50);
    if (idAdded)
        *idAdded = t;
}

void layersTool::removeSlot(int id)
{
    // Only used layers 1..9 can be removed, and only after the user confirms.
    if (!project || id < 1 || id > 9 || !project->layerInUse[id])
        return;
    styledMessageBox box(this, styledMessageBox::Confirmation, tr("Do you really want to remove the selected layer?"),
                         styledMessageBox::Yes | styledMessageBox::No);
    if (box.exec() != styledMessageBox::Yes)
        return;
    {
        updatesOff_t updates(this);
        headerButtons[id]->hide();
        items[id]->hide();
        layerActions[id]->setVisible(false);
        project->layerInUse[id] = false;
        freePyramid(&project->layerMasks[id]);
        // The view buffers are freed under the view lock; the lock is held until the end of this
        // block.
        viewLock lock;
        std::free(project->layerViewImage[id]);
        project->layerViewImage[id] = nullptr;
        std::free(project->layerViewMask[id]);
        project->layerViewMask[id] = nullptr;
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    addButton->setEnabled(true);
    // The host drops the history rows of the removed layer.
    if (host.clearHistory)
        host.clearHistory(id);
    updateThumbnails();
    // After a removal the base image is selected.
    itemChanged(0);
}

void layersTool::itemCopy(int id)
{
    if (!project || id < 1 || id > 9 || !project->layerInUse[id])
        return;
    int n = -1;
    // The copy gets its own new slot; no history row is added yet, and a full panel ends the copy
    // here.
    addSlot(&n, false);
    if (n < 0)
        return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    waitCursor_t wait;
    const pyramidLevel_t& from = project->layerMasks[id].levels[0];
    pyramidLevel_t& to = project->layerMasks[n].levels[0];
    // Only level 0 is copied, one byte per pixel, and only when both masks exist and have the same
    // size; the coarser levels are then rebuilt from it.
    if (from.data && to.data && from.width == to.width && from.height == to.height)
        std::memcpy(to.data, from.data, size_t(from.width) * from.height);
    if (pyramidTotalLevels(&project->layerMasks[n]) > 1)
        buildPyramid(&project->layerMasks[n], 0);
    rebuildView();
    updateThumbnails();
    itemChanged(n);
    // The start row comes after the copied mask: undoing back to it gives
    // the mask as copied.
    if (host.addToHistory)
        host.addToHistory(tr("START"), n, true, true);
}

void layersTool::itemClear(int id)
{
    if (!project || id < 1 || id > 9 || !project->layerInUse[id])
        return;
    // Clearing asks for confirmation and records a mask undo step after the clear.
    styledMessageBox box(this, styledMessageBox::Confirmation, tr("Do you really want to clear the selected layer?"),
                         styledMessageBox::Yes | styledMessageBox::No);
    if (box.exec() != styledMessageBox::Yes)
        return;
    {
        waitCursor_t wait;
        clearPyramid(&project->layerMasks[id], false);
        rebuildView();
        updateThumbnails();
        itemChanged(id);
    }
    if (host.addMaskUndoStep)
        host.addMaskUndoStep();
}

void layersTool::itemInvert(int id)
{
    if (!project || id < 1 || id > 9 || !project->layerInUse[id])
        return;
    {
        waitCursor_t wait;
        pyramidLevel_t& lv = project->layerMasks[id].levels[0];
        auto* m = static_cast<uint8_t*>(lv.data);
        // A missing mask gives a count of zero, so nothing is inverted. Each value v becomes 255 -
        // v: 0 gives 255, 200 gives 55.
        const size_t n = m ? size_t(lv.width) * lv.height : 0;
        for (size_t i = 0; i < n; ++i)
            m[i] = uint8_t(255 - m[i]);
        if (pyramidTotalLevels(&project->layerMasks[id]) > 1)
            buildPyramid(&project->layerMasks[id], 0);
        rebuildView();
        updateThumbnails();
        itemChanged(id);
    }
    if (host.addMaskUndoStep)
        host.addMaskUndoStep();
}

void layersTool::itemImported(int id)
{
    if (!project || id < 1 || id > 9 || !project->layerInUse[id])
        return;
    // The layerItem has already loaded the file into the mask; here the layer is selected, the
    // view and thumbnails refreshed, and an undo step recorded.
    itemChanged(id);
    rebuildView();
    updateThumbnails();
    if (host.addMaskUndoStep)
        host.addMaskUndoStep();
}

void layersTool::itemRename(int id, QString name)
{
    if (id < 1 || id > 9)
        return;
    // The item already shows the new name; only the header button and the action are updated here.
    headerButtons[id]->setText(name);
    layerActions[id]->setText(name);
}

void layersTool::itemOpacity(int id)
{
    if (!project || id < 1 || id > 9 || !project->layerInUse[id])
        return;
    // The record always holds 0.1..1.0, whatever the control reports, and each change is an undo
    // step.
    project->layerSettings[id].layerOpacity = std::clamp(items[id]->opacity(), 0.1, 1.0);
    if (host.renderAllLayers)
        host.renderAllLayers();
    if (host.addMaskUndoStep)
        host.addMaskUndoStep();
}

void layersTool::itemEnable(int id)
{
    // Copies the item's enable box into layerShown and renders again; the base image has no box
    // and is refused.
    if (!project || id < 1 || id > 9 || !items[id]->enableBox)
        return;
    project->layerShown[id] = items[id]->enableBox->isChecked();
    if (host.renderAllLayers)
        host.renderAllLayers();
}

void layersTool::switchUp()
{
    // Key presses are ignored while the panel is hidden.
    if (!isVisible())
        return;
    int s = -1;
    for (int i = 0; i < 10 && s < 0; ++i)
        if (items[i]->property("imageItemSelected").toBool())
            s = i;
    // With no selected item, s stays -1 and nothing changes; hidden slots are skipped.
    for (int i = s - 1; i >= 0 && s >= 0; --i) {
        if (!items[i]->isHidden()) {
            listArea->ensureWidgetVisible(items[i], 0, 0);
            itemChanged(i);
            return;
        }
    }
}

void layersTool::switchDown()
{
    if (!isVisible())
        return;
    int s = -1;
    for (int i = 0; i < 10 && s < 0; ++i)
        if (items[i]->property("imageItemSelected").toBool())
            s = i;
    if (s < 0)
        return;
    for (int i = s + 1; i < 10; ++i) {
        if (!items[i]->isHidden()) {
            listArea->ensureWidgetVisible(items[i], 0, 0);
            itemChanged(i);
            return;
        }
    }
}

void layersTool::updateThumbnails(bool toggleUpdates)
{
    if (!project)
        return;
    updatesOff_t updates(this, toggleUpdates);
    // Thumbnails take the size of the coarsest HDR level; without photos or a built pyramid they
    // are 148 by 111.
    int tw = 148, th = 111;
    const int last = project->hdrImage.levelCnt - 1;
    if (!project->photos.isEmpty() && last >= 0 && project->hdrImage.levels[last].width > 0) {
        tw = project->hdrImage.levels[last].width;
        th = project->hdrImage.levels[last].height;
    }
    QImage base(tw, th, QImage::Format_RGB32);
    // The base thumbnail starts white, and each used mask darkens it by its value, clamped at 0,
    // so fully masked areas of any layer show black.
    base.fill(Qt::white);
    for (int i = 1; i < 10; ++i) {
        if (!project->layerInUse[i])
            continue;
        const pyramid_t& mask = project->layerMasks[i];
        // The mask level uses the same index as the HDR level, clamped to the levels the mask has.
        const int k = std::clamp(last, 0, std::max(mask.levelCnt - 1, 0));
        const pyramidLevel_t& lv = mask.levels[k];
        QImage thumb(tw, th, QImage::Format_ARGB32);
        thumb.fill(Qt::black);
        const auto* m = static_cast<const uint8_t*>(lv.data);
        for (int y = 0; y < th; ++y) {
            auto* t = reinterpret_cast<QRgb*>(thumb.scanLine(y));
            auto* b = reinterpret_cast<QRgb*>(base.scanLine(y));
            for (int x = 0; x < tw; ++x) {
                int v = 0;
                if (m && lv.width > 0 && lv.height > 0) {
                    // Nearest-pixel sampling, in 64-bit to avoid overflow: with tw = 148 and a
                    // level 296 wide, x maps to 2x.
                    const int mx = lv.width == tw ? x : int(int64_t(x) * lv.width / tw);
                    const int my = lv.height == th ? y : int(int64_t(y) * lv.height / th);
                    v = m[size_t(my) * lv.width + mx];
                }
                t[x] = qRgba(v, v, v, 255);
                b[x] = qRgb(std::max(0, qRed(b[x]) - v), std::max(0, qGreen(b[x]) - v), std::max(0, qBlue(b[x]) - v));
            }
        }
        items[i]->setThumbnail(thumb);
    }
    items[0]->setThumbnail(base);
}

// --- drawing options

int layersTool::paintMode() const
{
    // The eraser is tested first; the values 0 fill, 1 brush, 2 eraser and 3 gradient match the
    // cursor order in setModeKey.
    if (eraserButton->isChecked())
        return 2;
    if (brushButton->isChecked())
        return 1;
    if (gradientButton->isChecked())
        return 3;
    return 0;
}

void layersTool::paintModeToggle(int r, int c, bool intelligentParamsChanged)
{
    const int mode = paintMode();
    maskBrush* brush = workspace ? workspace->canvas->layerBrush : nullptr;
    if (brush) {
        brush->paintKind = mode;
        brush->intelligent = intelligentBox->isChecked();
        brush->intelligentExponent = toleranceFor(thresholdSlider->value());
    }
    if (workspace) {
        mainImageArea* canvas = workspace->canvas;
        // The apply button shows only in gradient mode, in layers mode, on a layer above 0, with
        // gradientMidPos at 0 or above.
        canvas->applyGradientButton->setVisible(mode == 3 && project && project->layersMode &&
                                                project->currentLayer > 0 && canvas->gradientMidPos >= 0.0);
    }
    stylePicker->setEnabled(mode == 1 || mode == 2);
    opacitySlider->setEnabled(mode == 1 || mode == 2);
    // The row and column are clamped to the 8 by 4 grid and kept for the size and style keys. Row
    // 2, column 1 sets style 9.
    r = std::clamp(r, 0, 7);
    c = std::clamp(c, 0, 3);
    pickerRow = r;
    pickerColumn = c;
    if (brush)
        brush->setStyle(4 * r + c, strengthFor(opacitySlider->value()));
    // The style icons are rebuilt only when the change comes from the opacity slider.
    if (sender() == opacitySlider)
        updateBrushStyles();
    {
        // The picker is moved with its signals blocked, so this method does not call itself
        // through the selection.
        const QSignalBlocker block(stylePicker);
        const QSignalBlocker block2(styleTable->selectionModel());
        stylePicker->setModelColumn(c);
        stylePicker->setCurrentIndex(r);
    }
    thresholdSlider->setEnabled(intelligentBox->isChecked());
    if (workspace) {
        workspace->canvas->setFocus();
        workspace->canvas->refreshGradientMask(!intelligentParamsChanged);
    }
}

void layersTool::paintModeToggle()
{
    // Nothing selected in the style table falls back to row 2, column 0.
    int r = 2, c = 0;
    const QModelIndexList selected = styleTable->selectionModel()->selectedIndexes();
    if (!selected.isEmpty()) {
        r = selected.first().row();
        c = selected.first().column();
    }
    const QObject* s = sender();
    // Only the intelligent box and the threshold slider count as changes to the intelligent
    // settings.
    paintModeToggle(r, c, s == intelligentBox || s == thresholdSlider);
}

void layersTool::updateBrushStyles()
{
    recordCall(QStringLiteral("layersTool::updateBrushStyles"));
    maskBrush* brush = workspace ? workspace->canvas->layerBrush : nullptr;
    styleModel->clear();
    styleModel->setRowCount(8);
    styleModel->setColumnCount(4);
    if (brush) {
        for (int j = 0; j < brush->styles.size(); ++j) {
            auto* item = new QStandardItem(brush->styleIcon(j), QString());
            // Style j goes to row j/4 and column j%4: j = 9 lands at row 2, column 1.
            styleModel->setItem(j / 4, j % 4, item);
        }
    }
    styleTable->resizeRowsToContents();
    styleTable->resizeColumnsToContents();
    // The popup is four first-column widths plus 6 pixels wide.
    styleTable->setFixedWidth(4 * styleTable->columnWidth(0) + 6);
}

void layersTool::maskColorToggle(bool redraw)
{
    recordCall(QStringLiteral("layersTool::maskColorToggle(%1)").arg(int(redraw)));
    int index = colorCombo->currentIndex() + 1;
    // The visibility button is read only when it sent the signal or a redraw is asked for; when it
    // is off, the mask colour is 0.
    if (sender() == visibilityButton || redraw) {
        const bool on = visibilityButton->isChecked();
        visibilityButton->setIcon(makeIcon(on ? QStringLiteral(":/resources/visible.png")
                                              : QStringLiteral(":/resources/invisible2.png")));
        colorCombo->setEnabled(on);
        if (!on)
            index = 0;
    }
    if (workspace)
        workspace->canvas->layerBrush->maskColor = index;
    if (redraw)
        redrawView();
}

void layersTool::toggleFold()
{
    fold->toggle();
    fullPanel->setVisible(!fold->folded);
    compactHeader->setVisible(fold->folded);
}

void layersTool::unfold()
{
    if (fold->folded)
        toggleFold();
}

void layersTool::incBrushSize()
{
    recordCall(QStringLiteral("layersTool::incBrushSize"));
    // A larger size is the column to the left, so column 0 is the limit; the same rule holds for
    // the three key handlers below.
    if (!isVisible() || pickerColumn <= 0)
        return;
    paintModeToggle(pickerRow, pickerColumn - 1);
    emit stylePicker->currentIndexChanged(pickerRow);
}

void layersTool::decBrushSize()
{
    recordCall(QStringLiteral("layersTool::decBrushSize"));
    // Columns run 0..3, so a column above 2 cannot move right.
    if (!isVisible() || pickerColumn > 2)
        return;
    paintModeToggle(pickerRow, pickerColumn + 1);
    emit stylePicker->currentIndexChanged(pickerRow);
}

void layersTool::incBrushStyle()
{
    recordCall(QStringLiteral("layersTool::incBrushStyle"));
    if (!isVisible() || pickerRow <= 0)
        return;
    paintModeToggle(pickerRow - 1, pickerColumn);
    emit stylePicker->currentIndexChanged(pickerRow);
}

void layersTool::decBrushStyle()
{
    recordCall(QStringLiteral("layersTool::decBrushStyle"));
    // Rows run 0..7, so a row above 6 cannot move down.
    if (!isVisible() || pickerRow > 6)
        return;
    paintModeToggle(pickerRow + 1, pickerColumn);
    emit stylePicker->currentIndexChanged(pickerRow);
}

void layersTool::setModeKey(QPushButton* button, int kind)
{
    // Mode keys act only in layers mode and only when the host reports right tab index 1.
    if (!project || !project->layersMode || !host.rightTabIndex || host.rightTabIndex() != 1)
        return;
    {
        const QSignalBlocker block(button);
        // Checked with its signals blocked; the exclusive group still unchecks the other mode
        // buttons.
        button->setChecked(true);
    }
    paintModeToggle(pickerRow, pickerColumn);
    if (!workspace)
        return;
    maskBrush* b = workspace->canvas->layerBrush;
    // kind indexes these four cursors, so it must be 0..3.
    const QCursor cursors[4] = {b->bucketCursor, b->brushCursor, b->eraserCursor, b->gradientCursor};
    workspace->canvas->setCursor(cursors[kind]);
}

void layersTool::setBucket()
{
    recordCall(QStringLiteral("layersTool::setBucket"));
    setModeKey(fillButton, 0);
}

void layersTool::setBrush()
{
    recordCall(QStringLiteral("layersTool::setBrush"));
    setModeKey(brushButton, 1);
}

void layersTool::setEraser()
{
    recordCall(QStringLiteral("layersTool::setEraser"));
    setModeKey(eraserButton, 2);
}

void layersTool::setGradient()
{
    recordCall(QStringLiteral("layersTool::setGradient"));
    setModeKey(gradientButton, 3);
}

void layersTool::setLayerEnabled(int id, bool enabled)
{
    recordCall(QStringLiteral("layersTool::setLayerEnabled(%1,%2)").arg(id).arg(int(enabled)));
    // Only the box changes here; project->layerShown and the render are left to the caller.
    if (id < 1 || id > 9 || !items[id]->enableBox)
        return;
    const QSignalBlocker block(items[id]->enableBox);
    items[id]->enableBox->setChecked(enabled);
}

void layersTool::setLayerOpacity(int id, double opacity)
{
    recordCall(QStringLiteral("layersTool::setLayerOpacity(%1,%2)").arg(id).arg(opacity));
    if (id < 1 || id > 9)
        return;
    // The item's setOpacity emits nothing, so the project record and the undo history are not
    // touched here.
    items[id]->setOpacity(opacity);
}
