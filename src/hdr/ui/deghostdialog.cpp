// The ghost-removal dialog: construction and layout, the opening's life cycle
// (show, hide, clean-up), preview modes, the strength label and Apply; and
// the check box that owns the dialog.
#include "hdr/ui/deghostdialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/globals.h"
#include "app/icons.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "hdr/ghostmask.h"
#include "hdr/ui/ghostremovalview.h"
#include "widgets/colorpicker.h"
#include "widgets/imageitem.h"
#include "widgets/numberspinbox.h"
#include "widgets/screens.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"

namespace {

// Function-local static, so the hook exists on first use. When it is set, exec() returns the
// hook's value instead of running the dialog.
std::function<int(manualDeghost&)>& execHook()
{
    static std::function<int(manualDeghost&)> hook;
    return hook;
}

// Receives the name of each recorded call, such as "exec", "cleanup(true)" and "cleanup(false)".
std::function<void(const QString&)>& callHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// New horizontal layout with the given spacing. A spacing of -1 leaves Qt's style default in
// place.
QHBoxLayout* row(int spacing)
{
    auto* r = new QHBoxLayout();
    r->setSpacing(spacing);
    return r;
}

} // namespace

// Assigning an empty function clears the hook, and exec() then runs normally again.
void manualDeghost::setExecHookForTests(std::function<int(manualDeghost&)> hook) { execHook() = std::move(hook); }

void manualDeghost::setCallHookForTests(std::function<void(const QString&)> hook) { callHook() = std::move(hook); }

// Does nothing while no call hook is set.
void manualDeghost::recordCall(const QString& call)
{
    if (callHook())
        callHook()(call);
}

// Builds every widget and layout and wires the signals. Project-dependent content is filled later,
// at each opening, by showEvent. Fixed pixel sizes below are multiplied by the cached UI scale; at
// a scale of 1.5, for example, the undo and redo buttons are 36 pixels wide.
manualDeghost::manualDeghost(QWidget* owner)
    : styledDialog(owner, false, true, true, true, true), ownerWidget(owner)
{
    initPyramid(&previewImage, false);
    initPyramid(&maskOverlay, false);
    uiScale = ::uiScale();
    const double s = uiScale;
    setWindowTitle(tr("Manual ghost removal"));
    titleLabel->setText(tr("Manual ghost removal"));
    setModal(true);

    // Undo and redo use a window-wide context, while the tool keys further down fire only when
    // focus is inside the dialog.
    auto* undoShortcut = new QShortcut(QKeySequence::Undo, this);
    undoShortcut->setContext(Qt::WindowShortcut);
    connect(undoShortcut, &QShortcut::activated, this, &manualDeghost::undoSlot);
    auto* redoShortcut = new QShortcut(QKeySequence::Redo, this);
    redoShortcut->setContext(Qt::WindowShortcut);
    connect(redoShortcut, &QShortcut::activated, this, &manualDeghost::redoSlot);

    // Preview modes.
    beforeButton = new QPushButton(tr("HDR before deghosting"), this);
    afterButton = new QPushButton(tr("HDR after deghosting"), this);
    inputPhotoButton = new QPushButton(tr("Input photo"), this);
    previewModeGroup = new QButtonGroup(this);
    // Exclusive, so checking one preview mode unchecks the other two. modeChangedBy relies on this
    // when it reads each button's state.
    previewModeGroup->setExclusive(true);
    for (QPushButton* b : { beforeButton, afterButton, inputPhotoButton }) {
        b->setCheckable(true);
        previewModeGroup->addButton(b);
    }
    inputPhotoCombo = new QComboBox(this);
    baseCombo = new QComboBox(this);
    for (QComboBox* c : { inputPhotoCombo, baseCombo }) {
        c->setIconSize(QSize(int(17 * s), int(12 * s)));
        c->setProperty("withIcon", true);
        // Combos take the height of the mode buttons so the two rows line up.
        c->setFixedHeight(inputPhotoButton->sizeHint().height());
    }

    // Undo, redo, files, reset.
    loadButton = new QPushButton(tr("Load"), this);
    saveButton = new QPushButton(tr("Save"), this);
    resetButton = new QPushButton(tr("Reset"), this);
    undoButton = new QPushButton(this);
    undoButton->setIcon(makeIcon(":/resources/undo.png"));
    undoButton->setToolTip(tr("Undo"));
    redoButton = new QPushButton(this);
    redoButton->setIcon(makeIcon(":/resources/redo.png"));
    redoButton->setToolTip(tr("Redo"));
    for (QPushButton* b : { undoButton, redoButton }) {
        b->setFixedWidth(int(24 * s));
        b->setFixedHeight(loadButton->sizeHint().height());
        // Undo and redo start disabled; showEvent disables them again when no undo file exists.
        b->setEnabled(false);
    }
    hideAutomaticallyCheck = new QCheckBox(tr("Hide automatically"), this);

    // Tools.
    bucketButton = new QPushButton(this);
    bucketButton->setIcon(makeIcon(":/resources/bucket.png"));
    brushButton = new QPushButton(this);
    brushButton->setIcon(makeIcon(":/resources/brush.png"));
    toolGroup = new QButtonGroup(this);
    toolGroup->setExclusive(true);
    for (QPushButton* b : { bucketButton, brushButton }) {
        b->setCheckable(true);
        // Width set to the height hint, so both tool buttons are square.
        b->setFixedWidth(b->sizeHint().height());
        toolGroup->addButton(b);
    }
    // The brush is the tool selected at first.
    brushButton->setChecked(true);
    const QString erase = tr("hold %1 to erase").arg("Ctrl");
    bucketButton->setToolTip(tr("Fill") + " [G]  (" + erase + ", " + tr("applies only to already painted areas") + ")");
    brushButton->setToolTip(tr("Brush") + " [B]  (" + erase + ")");

    brushSizeSlider = new slider(this, QString(), 6, 0, 0, 1, 16, 5, 1, QString(), 1);
    smoothnessSlider = new slider(this, tr("Smoothness") + ": ", 6, 0, 0, 1, 10, 5, 1, QString(), 1);
    strengthSlider = new slider(this, QString(), 6, 0, 0, 0, 9, 4, 1, QString(), 1);
    exposureSlider = new slider(this, tr("Exposure") + " (" + tr("only for preview") + "):", 6, 0, 2, -5, 5, 0, 0.01,
                                QString(), 1);
    repairCheck = new QCheckBox(tr("Repair over and underexposed"), this);
    strengthLabel = new QLabel(this);
    strengthLabel->setFixedWidth(int(75 * s));
    zoom = new zoomWidget(tr("Zoom") + ":", false, this);
    hoverSwatch = new colorSample();
    // Parented to the dialog after construction, so the dialog owns the swatch.
    hoverSwatch->setParent(this);
    hoverSwatch->setFixedSize(int(16 * s), int(16 * s));
    hoverSwatch->setColors(Qt::black, Qt::black, false);
    hoverLabel = new QLabel("-", this);
    hoverLabel->setTextFormat(Qt::PlainText);
    hoverLabel->setEnabled(false);
    applyButton = new QPushButton(tr("Apply"), this);
    applyButton->setStyleSheet("QWidget { font: bold; }");
    cancelButton = new QPushButton(tr("Cancel"), this);
    // Created without a parent; it is reparented to the dialog once the right column is installed
    // through the main layout.
    workspace = new ghostRemovalWorkspace();

    // Left column: three groups.
    const int columnWidth = int(330 * s);
    auto* left = new QVBoxLayout();
    auto* automatic = new QGroupBox(tr("Automatic"), this);
    automatic->setMaximumWidth(columnWidth);
    auto* automaticLayout = new QVBoxLayout(automatic);
    QHBoxLayout* baseRow = row(2);
    baseRow->addWidget(new QLabel(tr("Base photo") + ": ", automatic));
    baseRow->addWidget(baseCombo, 1);
    automaticLayout->addLayout(baseRow);
    QHBoxLayout* strengthRow = row(2);
    strengthRow->addWidget(new QLabel(tr("Strength") + ": ", automatic));
    strengthRow->addWidget(strengthSlider, 1);
    strengthRow->addWidget(strengthLabel);
    automaticLayout->addLayout(strengthRow);
    left->addWidget(automatic);

    auto* optionsBox = new QGroupBox(tr("Options"), this);
    optionsBox->setMaximumWidth(columnWidth);
    auto* optionsLayout = new QVBoxLayout(optionsBox);
    optionsLayout->addWidget(smoothnessSlider);
    optionsLayout->addWidget(repairCheck);
    left->addWidget(optionsBox);

    auto* drawing = new QGroupBox(tr("Mask drawing options"), this);
    drawing->setMaximumWidth(columnWidth);
    auto* drawingLayout = new QVBoxLayout(drawing);
    drawingLayout->addWidget(hideAutomaticallyCheck);
    QHBoxLayout* toolRow = row(5);
    toolRow->addWidget(bucketButton);
    toolRow->addWidget(brushButton);
    toolRow->addSpacing(int(10 * s));
    toolRow->addWidget(brushSizeSlider, 1);
    drawingLayout->addLayout(toolRow);
    auto* scroll = new QScrollArea(drawing);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidgetResizable(true);
    auto* listWidget = new QWidget(scroll);
    auto* listLayout = new QVBoxLayout(listWidget);
    listLayout->setContentsMargins(0, 0, 0, 0);
    // The image items are listed here. clearLists removes them together with any trailing layout
    // item.
    itemLayout = new QVBoxLayout();
    itemLayout->setContentsMargins(0, 0, 0, 0);
    itemLayout->setSpacing(3);
    listLayout->addLayout(itemLayout);
    listLayout->addSpacing(3);
    scroll->setWidget(listWidget);
    drawingLayout->addWidget(scroll, 1);
    auto* holder = new QWidget(drawing);
    holder->setMaximumWidth(columnWidth);
    holder->setProperty("holder", true);
    // The dynamic property scopes the transparent background to this holder only, not to its
    // buttons.
    holder->setStyleSheet("QWidget[holder=\"true\"] {background-color: transparent}");
    QHBoxLayout* undoRow = row(2);
    undoRow->setContentsMargins(0, 0, 0, 0);
    holder->setLayout(undoRow);
    undoRow->addWidget(undoButton);
    undoRow->addWidget(redoButton);
    undoRow->addStretch(1);
    undoRow->addWidget(loadButton);
    undoRow->addWidget(saveButton);
    undoRow->addStretch(1);
    undoRow->addWidget(resetButton);
    drawingLayout->addWidget(holder);
    left->addWidget(drawing, 1);

    // Right column: modes, the view, exposure and zoom.
    auto* right = new QVBoxLayout();
    QHBoxLayout* modeRow = row(-1);
    modeRow->addWidget(beforeButton);
    modeRow->addWidget(afterButton);
    modeRow->addWidget(inputPhotoButton);
    modeRow->addWidget(inputPhotoCombo, 1);
    right->addLayout(modeRow);
    right->addWidget(workspace, 1);
    QHBoxLayout* zoomRow = row(-1);
    zoomRow->addWidget(exposureSlider, 1);
    zoomRow->addSpacing(20);
    zoomRow->addStretch(1);
    zoomRow->addWidget(zoom);
    right->addLayout(zoomRow);

    // Installing the main layout on the dialog gives every nested layout and widget the dialog as
    // parent.
    auto* main = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout();
    columns->addLayout(left);
    columns->addLayout(right, 1);
    main->addLayout(columns, 1);
    main->addSpacing(20);
    QHBoxLayout* bottom = row(-1);
    bottom->addWidget(hoverSwatch);
    bottom->addWidget(hoverLabel);
    bottom->addStretch(1);
    bottom->addWidget(applyButton);
    bottom->addWidget(cancelButton);
    main->addLayout(bottom);
    // The view gets the zoom widget so that it can work with it directly.
    workspace->zoom = zoom;

    if (globalOptions != nullptr) {
        // Signals are blocked so that loading the saved values does not start autoMask or a
        // preview rebuild before any project is set.
        const QSignalBlocker a(smoothnessSlider), b(strengthSlider);
        smoothnessSlider->setValue(globalOptions->generateHDRGhostRemovalSmoothness);
        strengthSlider->setValue(globalOptions->generateHDRGhostRemovalStrength);
        repairCheck->setChecked(globalOptions->generateHDRGhostRemovalRepair);
    }
    // Called directly, because the blocked strength slider did not emit valueChangedLive.
    updateAutoStrength();
    adjustSize();

    // Both pseudo-items start with no thumbnail or preview images.
    for (imageInfo_t* info : { &automaticInfo, &eraserInfo }) {
        info->thumbnail = nullptr;
        info->preview16 = nullptr;
        info->preview8 = nullptr;
    }
    automaticInfo.id = automaticItemId;
    automaticInfo.path = tr("Automatic");
    automaticInfo.previewFlags[1] = true;
    eraserInfo.id = eraserItemId;
    eraserInfo.path = tr("Eraser");
    eraserInfo.previewFlags[0] = true;

    // Starts unchecked; modeChangedBy checks it when the user clicks the after-deghosting mode.
    hideAutomaticallyCheck->setChecked(false);
    workspace->area->alwaysShowMask = true;

    // All three mode buttons share one slot, which tells them apart through sender().
    for (QPushButton* b : { beforeButton, afterButton, inputPhotoButton })
        connect(b, &QPushButton::clicked, this, &manualDeghost::modeChanged);
    connect(inputPhotoCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &manualDeghost::regeneratePreview);
    connect(resetButton, &QPushButton::clicked, this, &manualDeghost::resetMask);
    connect(undoButton, &QPushButton::clicked, this, &manualDeghost::undoSlot);
    connect(redoButton, &QPushButton::clicked, this, &manualDeghost::redoSlot);
    connect(saveButton, &QPushButton::clicked, this, &manualDeghost::saveMask);
    connect(loadButton, &QPushButton::clicked, this, &manualDeghost::loadMask);
    connect(hideAutomaticallyCheck, &QCheckBox::stateChanged, this, &manualDeghost::hideMaskToggle);
    connect(brushButton, &QPushButton::clicked, this, &manualDeghost::toolChanged);
    connect(bucketButton, &QPushButton::clicked, this, &manualDeghost::toolChanged);
    connect(brushSizeSlider, &slider::valueChanged, this, &manualDeghost::toolChanged);
    connect(workspace, &ghostRemovalWorkspace::wheelChanged, zoom, &zoomWidget::incDecZoom);
    connect(zoom, &zoomWidget::zoomChanged, workspace, &ghostRemovalWorkspace::setScale);
    // Live changes only update the strength label, while valueChanged recomputes the automatic
    // mask.
    connect(strengthSlider, &slider::valueChangedLive, this, &manualDeghost::updateAutoStrength);
    connect(strengthSlider, &slider::valueChanged, this, &manualDeghost::autoMask);
    connect(baseCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &manualDeghost::baseChanged);
    connect(exposureSlider, &slider::valueChanged, this, &manualDeghost::regeneratePreview);
    connect(workspace, &ghostRemovalWorkspace::painted, this, &manualDeghost::updateMask);
    connect(workspace, &ghostRemovalWorkspace::paintingFinished, this, &manualDeghost::regeneratePreviewMaybe);
    connect(workspace, &ghostRemovalWorkspace::mouseMoved, this, &manualDeghost::mouseMovedSlot);
    connect(workspace, &ghostRemovalWorkspace::maskChanged, this, &manualDeghost::changeMask);
    connect(repairCheck, &QCheckBox::stateChanged, this, &manualDeghost::regeneratePreviewMaybe);
    connect(smoothnessSlider, &slider::valueChanged, this, &manualDeghost::regeneratePreviewMaybe);
    connect(applyButton, &QPushButton::clicked, this, &manualDeghost::acceptSlot);
    makeAcceptDefault(applyButton);
    // Cancel just rejects; hideEvent then saves the geometry and frees the previews.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Keys, while the dialog or one of its children has the focus.
    auto key = [this](const QString& sequence, auto slot) {
        auto* sc = new QShortcut(QKeySequence(sequence, QKeySequence::PortableText), this);
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, slot);
    };
    // Several keys map to the same action, so different keyboard layouts can reach each size step.
    for (const char* k : { "]", "=", "+", "Shift+]" })
        key(k, &manualDeghost::incBrushSize);
    for (const char* k : { "[", "-", "Shift+[" })
        key(k, &manualDeghost::decBrushSize);
    key("G", &manualDeghost::setBucket);
    key("B", &manualDeghost::setBrush);
    key("E", &manualDeghost::setEraser);
    key("0", &manualDeghost::setAutomatic);
    // Keys 1 to 9 select items 0 to 8, while 0 selects the automatic item.
    for (int i = 0; i < 9; ++i) {
        auto* sc = new QShortcut(QKeySequence(QString::number(i + 1)), this);
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, [this, i]() { setItem(i); });
    }
}

manualDeghost::~manualDeghost()
{
    // The pyramids that cleanup(false) only reset are freed here.
    freePyramid(&previewImage);
    freePyramid(&maskOverlay);
    items.clear();
}

// The call is recorded before the hook check, so tests see "exec" even when the hook replaces the
// dialog run.
int manualDeghost::exec()
{
    recordCall("exec");
    if (execHook())
        return execHook()(*this);
    return styledDialog::exec();
}

// The small-screen test uses the scaled thresholds, but viewMinimum uses the raw 1024 x 800 ones.
// At 1920 x 1080 with scale 1 the result is 1632 x 918 and the view gets 680 x 450. At 1280 x 720
// the screen counts as small, giving 1088 x 684 and 580 x 400.
QSize manualDeghost::minimumSizeFor(const QRect& available, double scale, QSize* viewMinimum)
{
    const int sw = available.width();
    const int sh = available.height();
    const bool small = sw < 1024 * scale || sh < 800 * scale;
    if (viewMinimum != nullptr)
        *viewMinimum = (sw >= 1024 && sh >= 800) ? QSize(680, 450) : QSize(580, 400);
    return QSize(int(0.85 * sw), int((small ? 0.95 : 0.85) * sh));
}

// The fit scale is always stored, and then the nearest preset is chosen. For example, a fit of 150
// percent shows at 100 percent, and 250 shows at 200.
void manualDeghost::applyFitZoom(double percent)
{
    zoom->setFitScale(percent);
    if (percent <= 100)
        zoom->setFit();
    else if (percent >= 200)
        zoom->set200();
    else
        zoom->set100();
}

QString manualDeghost::undoFilePath(int k) const
{
    // Without a project there is no session folder, so the path is empty.
    if (project == nullptr)
        return QString();
    return project->sessionPath + QString::asprintf("ghostMaskUndo_%d", k);
}

void manualDeghost::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, such as restoring a minimized window.
    // Only shows started by the application rebuild the dialog's content.
    if (!event->spontaneous()) {
        // A missing first undo file means there is no undo history for this session, so the count
        // and both buttons are reset.
        if (project != nullptr && !QFile::exists(undoFilePath(1))) {
            project->ghostMaskUndoCount = 0;
            undoButton->setEnabled(false);
            redoButton->setEnabled(false);
        }
        // initialize must run before modeChanged and toolChanged, since both act on the content it
        // sets up.
        initialize();
        modeChanged();
        toolChanged();

        const QList<QScreen*> screens = QGuiApplication::screens();
        const int index = screenIndexOfWidget(ownerWidget);
        // Falls back to the primary screen when the owner's screen index is out of range.
        QScreen* screen = (index >= 0 && index < screens.size()) ? screens.at(index) : QGuiApplication::primaryScreen();
        const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        QSize viewMinimum;
        setMinimumSize(minimumSizeFor(available, uiScale, &viewMinimum));
        workspace->setMinimumSize(viewMinimum);
        adjustSize();
        if (layout() != nullptr)
            layout()->activate();
        hoverLabel->hide();
        hoverSwatch->hide();
        applyFitZoom(workspace->fitZoom());
        applyButton->setFocus();
    }
    styledDialog::showEvent(event);
    if (!event->spontaneous())
        restoreWindowGeometry("GenerateHDR/GhostRemoval/");
}

void manualDeghost::hideEvent(QHideEvent* event)
{
    // Spontaneous hides, such as minimizing, keep everything; only a real close saves the geometry
    // and cleans up.
    if (!event->spontaneous()) {
        saveWindowGeometry("GenerateHDR/GhostRemoval/");
        cleanup(false);
    }
    styledDialog::hideEvent(event);
}

void manualDeghost::clearLists()
{
    {
        // Blocked so that emptying the combos does not fire regeneratePreview or baseChanged on
        // empty lists.
        const QSignalBlocker a(inputPhotoCombo), b(baseCombo);
        inputPhotoCombo->clear();
        baseCombo->clear();
    }
    while (!items.isEmpty()) {
        imageItem* item = items.takeFirst();
        itemLayout->removeWidget(item);
        // Each item is removed from the layout before it is deleted.
        delete item;
    }
    // The trailing stretch.
    while (QLayoutItem* rest = itemLayout->takeAt(0))
        delete rest;
}

void manualDeghost::cleanup(bool keepPreviews)
{
    recordCall(keepPreviews ? "cleanup(true)" : "cleanup(false)");
    // Repeated calls are no-ops until initialized is set again, so settings are stored and lists
    // cleared only once per opening.
    if (!initialized)
        return;
    initialized = false;
    clearLists();
    if (globalOptions != nullptr) {
        globalOptions->generateHDRGhostRemovalRepair = repairCheck->isChecked();
        globalOptions->generateHDRGhostRemovalSmoothness = int(smoothnessSlider->value());
        globalOptions->generateHDRGhostRemovalStrength = int(strengthSlider->value());
    }
    // Without keepPreviews, previewBuffersReady becomes false, and editable() then reports false
    // until the previews are rebuilt.
    if (!keepPreviews) {
        // The memory stays for the next opening or the destructor.
        initPyramid(&previewImage, true);
        initPyramid(&maskOverlay, true);
        workspace->clearImage();
        previewBuffersReady = false;
    }
}

void manualDeghost::updateAutoStrength()
{
    static const char* const names[5] = { QT_TR_NOOP("Very mild"), QT_TR_NOOP("Mild"), QT_TR_NOOP("Medium"),
                                          QT_TR_NOOP("Strong"), QT_TR_NOOP("Very strong") };
    // The value is halved and truncated, then capped at 4. For example, 4 gives "Medium", 7 gives
    // "Strong" and 9 gives "Very strong"; negative results are raised to 0 on the next line.
    const int i = std::min(int(strengthSlider->value() * 0.5), 4);
    strengthLabel->setText("<center><i>" + tr(names[std::max(i, 0)]) + "</i></center>");
}

void manualDeghost::modeChanged()
{
    // Only a click on the after button counts as afterClicked, so the other buttons and direct
    // calls never turn on automatic hiding.
    modeChangedBy(sender() == afterButton);
}

void manualDeghost::modeChangedBy(bool afterClicked)
{
    // The photo combo is usable only in input-photo mode, and the exposure slider only in the two
    // HDR modes.
    inputPhotoCombo->setEnabled(inputPhotoButton->isChecked());
    exposureSlider->setEnabled(beforeButton->isChecked() || afterButton->isChecked());
    if (afterClicked && afterButton->isChecked())
        hideAutomaticallyCheck->setChecked(true);
    if (inputPhotoButton->isChecked()) {
        const int idx = selectedPhotoIndex();
        if (idx >= 0)
            selectInputPhotoEntry(idx, true);
    }
    regeneratePreview();
}

void manualDeghost::acceptSlot()
{
    // When this check returns true, Apply does nothing at all.
    if (refusedNumberStopsAccept(this))
        return;
    // Without a project, or with an empty mask, the user must confirm; answering No leaves the
    // dialog open.
    if (project != nullptr && !isEmpty()) {
        accept();
        return;
    }
    styledMessageBox box(this, styledMessageBox::Confirmation,
                         tr("The deghosting mask is empty! Generate HDR without ghost removal?"),
                         styledMessageBox::Yes | styledMessageBox::No);
    if (box.exec() == styledMessageBox::Yes)
        accept();
}

bool manualDeghost::isEmpty()
{
    if (project == nullptr)
        return true;
    return ghostMaskEmpty(mask(), size_t(maskSize()));
}

uint8_t* manualDeghost::mask() const
{
    // Level 0 of the project's ghost mask pyramid, or null when no project is set.
    return project != nullptr ? static_cast<uint8_t*>(project->ghostMask.levels[0].data) : nullptr;
}

int manualDeghost::maskSize() const
{
    if (project == nullptr)
        return 0;
    const pyramidLevel_t& l = project->ghostMask.levels[0];
    // The mask level may be smaller than the preview after a change of size.
    return std::min(l.width * l.height, project->previewWidth * project->previewHeight);
}

bool manualDeghost::editable() const
{
    // Editing is refused during a batch run and whenever cleanup(false) has dropped the preview
    // buffers.
    return project != nullptr && !project->batchActive && previewBuffersReady;
}

void manualDeghost::showMessage(int type, const QString& text)
{
    styledMessageBox box(this, type, text, styledMessageBox::Ok);
    box.exec();
}

// ---------------------------------------------------------------- check box

genHDR_deghost::genHDR_deghost(QWidget* parent) : QCheckBox(tr("Ghost removal"), parent)
{
    // The initial check state comes from globalOptions, and stays unchecked when there are no
    // options.
    setChecked(globalOptions != nullptr && globalOptions->generateHDRGhostRemoval);
    dialog = new manualDeghost(this);
}

genHDR_deghost::~genHDR_deghost()
{
    // The dialog is a child of the check box but is deleted here explicitly, and the pointer is
    // set to null.
    delete dialog;
    dialog = nullptr;
}

void genHDR_deghost::setProject(processingProject* project)
{
    // Does nothing when the dialog is already gone.
    if (dialog == nullptr)
        return;
    // The dialog, its workspace and the workspace's area each keep their own project pointer, so
    // all three are updated together.
    dialog->project = project;
    dialog->workspace->project = project;
    dialog->workspace->area->project = project;
}
