/*
 * Builds the healing panel and keeps its undo list. Brush controls start from globalOptions, and
 * setBrush writes them back and forwards them to the workspace. addUndoStep snapshots the seven
 * working buffers inside a stroke rectangle into session temporary files through storeForUndo.
 * undo and undoAll replay snapshots into the buffers and then rebuild their pyramids. If a
 * snapshot fails, the whole list is discarded and marked lost, and nothing more is recorded until
 * clearUndoList.
 */
#include "editing/healingtool.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

#include "app/globals.h"
#include "app/icons.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/tempstore.h"
#include "view/mainworkspace.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "widgets/uimetrics.h"

namespace {

// Fault counter for tests, where -1 means off. Each storeForUndo call lowers a value of 0 or more
// by one and fails if it read 0. Setting 2 lets two snapshots pass and fails the third, after
// which the counter stays at -1.
std::atomic<int> snapshotFaultAt{-1};

// Maps a slot of healingUndoStep::files to its buffer, so the order must match the header's list.
// Any index above 5 yields luminance16.
pyramid_t* stepBuffer(processingProject* p, int k)
{
    switch (k) {
    case 0: return &p->hdrImage;
    case 1: return &p->lumMask;
    case 2: return &p->contrastDetail;
    case 3: return &p->contrastWork[0];
    case 4: return &p->contrastWork[1];
    case 5: return &p->contrastWork[2];
    default: return &p->luminance16;
    }
}

slider* healingSlider(QWidget* parent, double min, double max, double def, double step, int decimals)
{
    return new slider(parent, QString(), 6, 0, decimals, min, max, def, step, QString(), 1);
}

} // namespace

// Deletes each snapshot file the step owns. Slots left null after a failed snapshot are harmless
// to delete.
healingUndoStep::~healingUndoStep()
{
    for (QTemporaryFile*& f : files) {
        delete f;
        f = nullptr;
    }
}

void healingTool::setSnapshotFaultForTests(int n)
{
    snapshotFaultAt.store(n);
}

healingTool::healingTool(processingProject* p, mainWindow* w) : QWidget(nullptr), project(p), window(w)
{
    const double s = uiScale();
    const programOptionsSettings* o = globalOptions;
    brushTypeBox = new QComboBox(this);
    brushTypeBox->addItems({tr("Clone brush"), tr("Healing brush")});
    // Stored indexes are clamped to the entries offered, so a bad settings value still selects a
    // valid mode.
    brushTypeBox->setCurrentIndex(std::clamp(o ? o->misc.healingMode : 0, 0, 1));
    sourceModeBox = new QComboBox(this);
    sourceModeBox->addItems({tr("Not aligned"), tr("Aligned"), tr("Fixed")});
    sourceModeBox->setCurrentIndex(std::clamp(o ? o->misc.healingAlignment : 0, 0, 2));
    const QString hint = tr("Hold %1 key to set the source").arg(QStringLiteral("Ctrl/Alt"));
    brushTypeBox->setToolTip(hint);
    sourceModeBox->setToolTip(hint);
    sizeSlider = healingSlider(this, 10, 100, 30, 1, 0);
    sizeSlider->setValue(o ? o->misc.healingSize : 30);
    smoothnessSlider = healingSlider(this, 0.1, 1.0, 0.8, 0.01, 2);
    smoothnessSlider->setValue(o ? o->misc.healingSmoothness : 0.8);
    opacitySlider = healingSlider(this, 0.1, 1.0, 1.0, 0.01, 2);
    opacitySlider->setValue(o ? o->misc.healingOpacity : 1.0);

    resetButton = new QPushButton(tr("Reset"), this);
    cancelButton = new QPushButton(tr("Cancel"), this);
    applyButton = new QPushButton(tr("Apply"), this);
    applyButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    undoButton = new QPushButton(this);
    undoButton->setIcon(makeIcon(QStringLiteral(":/resources/undo.png")));
    undoButton->setToolTip(tr("Undo"));
    undoButton->setFixedSize(int(24 * s), applyButton->sizeHint().height());

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addSpacing(int(3 * s));
    row->addWidget(brushTypeBox);
    row->addWidget(sourceModeBox);
    row->addSpacing(int(12 * s));
    row->addWidget(new QLabel(tr("Size") + ":", this));
    row->addWidget(sizeSlider);
    row->addSpacing(int(12 * s));
    row->addWidget(new QLabel(tr("Smoothness") + ":", this));
    row->addWidget(smoothnessSlider);
    row->addSpacing(int(12 * s));
    row->addWidget(new QLabel(tr("Opacity") + ":", this));
    row->addWidget(opacitySlider);
    row->addStretch();
    row->addWidget(undoButton);
    row->addWidget(resetButton);
    row->addWidget(cancelButton);
    row->addSpacing(int(10 * s));
    row->addWidget(applyButton);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addSpacing(int(3 * s));
    column->addLayout(row);
    column->addSpacing(int(3 * s));
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    setUndoButtonsEnabled(false);

    connect(cancelButton, &QPushButton::clicked, this, &healingTool::cancelHealing);
    connect(applyButton, &QPushButton::clicked, this, &healingTool::applyHealing);
    // Reset returns to the first step's state through undoAll.
    connect(resetButton, &QPushButton::clicked, this, &healingTool::undoAll);
    connect(undoButton, &QPushButton::clicked, this, &healingTool::undo);
    connect(brushTypeBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &healingTool::setBrush);
    connect(sourceModeBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &healingTool::setBrush);
    for (slider* sl : {sizeSlider, smoothnessSlider, opacitySlider})
        connect(sl, &slider::valueChanged, this, &healingTool::setBrush);
}

healingTool::~healingTool()
{
    clearUndoList();
}

void healingTool::setUndoButtonsEnabled(bool enabled)
{
    undoButton->setEnabled(enabled);
    resetButton->setEnabled(enabled);
    applyButton->setEnabled(enabled);
    setProperty("undoEnabled", enabled);
    emit undoStateChanged();
}

// The counter is used up before the temp file is made, so a call that fails to create a file still
// counts. A rectangle equal to level 0's full size takes the whole-buffer writer, and any other
// takes the rectangular one. On failure the file is deleted and null is returned; otherwise the
// caller owns the file.
QTemporaryFile* healingTool::storeForUndo(pyramid_t* buffer, int left, int top, int right, int bottom)
{
    int fault = snapshotFaultAt.load();
    if (fault >= 0)
        snapshotFaultAt.store(fault - 1);
    QTemporaryFile* file = createSessionTempFile(project->tempFileTemplatePath(), "storeForUndo");
    if (!file)
        return nullptr;
    const bool whole = left == 0 && top == 0 && right == buffer->levels[0].width && bottom == buffer->levels[0].height;
    bool ok = fault != 0;
    if (ok)
        ok = whole ? writeToTempFile(buffer, file) : writeToTempFile(buffer, file, left, top, right, bottom);
    if (!ok) {
        logMessage("%s: writeToTempFile() failed\n", "storeForUndo");
        delete file;
        return nullptr;
    }
    return file;
}

bool healingTool::addUndoStep(QRect rect)
{
    if (!project || !project->hdrImage.levels[0].data)
        return false;
    auto* step = new healingUndoStep;
    // Strokes near the border report rectangles reaching past it.
    step->left = std::max(0, rect.left());
    step->top = std::max(0, rect.top());
    // QRect's right and bottom are inclusive, hence the +1 to reach the exclusive edge. For
    // example, a rectangle from (-5, -5) to (9, 9) becomes 0..10 on both axes.
    step->right = std::min(project->width, rect.right() + 1);
    step->bottom = std::min(project->height, rect.bottom() + 1);
    const bool first = undoSteps.isEmpty();
    if (step->right <= step->left || step->bottom <= step->top || baseLost) {
        // Nothing to keep, or strokes after a lost base step (no image to go back to).
        delete step;
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = true;
    // Snapshots stop at the first failure, leaving the later slots null.
    for (int k = 0; k < 7 && ok; ++k) {
        step->files[k] = storeForUndo(stepBuffer(project, k), step->left, step->top, step->right, step->bottom);
        ok = step->files[k] != nullptr;
    }
    QApplication::restoreOverrideCursor();
    if (ok) {
        undoSteps.append(step);
        // The list becomes restorable only through a successful first step.
        if (first)
            restorable = true;
        return true;
    }
    // The partial step, with any files it already holds, and every earlier step are deleted.
    // baseLost then blocks new steps until clearUndoList.
    delete step;
    while (!undoSteps.isEmpty())
        delete undoSteps.takeLast();
    baseLost = true;
    restorable = false;
    setUndoButtonsEnabled(false);
    styledMessageBox box(this, styledMessageBox::Warning,
                         tr("Undo data could not be stored; healing changes can no longer be undone."),
                         styledMessageBox::Ok);
    box.exec();
    return false;
}

// Writes each stored rectangle back into its buffer and skips missing files.
void healingTool::replay(healingUndoStep* step)
{
    for (int k = 0; k < 7; ++k) {
        if (step->files[k])
            readFromTempFile(stepBuffer(project, k), step->files[k], step->left, step->top, step->right, step->bottom);
    }
}

// With fewer than two steps nothing happens, so the first step is never removed here. With all,
// only the first step is replayed and kept. Otherwise every step but the newest is replayed oldest
// first, with later rectangles overwriting earlier ones, and the newest is dropped. With 3 steps,
// 0 and 1 are replayed and 2 is deleted.
void healingTool::undoStep(bool all)
{
    if (undoSteps.size() < 2)
        return;
    if (all) {
        replay(undoSteps.first());
        while (undoSteps.size() > 1)
            delete undoSteps.takeLast();
        return;
    }
    for (int i = 0; i < undoSteps.size() - 1; ++i)
        replay(undoSteps.at(i));
    delete undoSteps.takeLast();
}

// buildPyramid runs on all seven buffers before the view is told through imageRestored.
void healingTool::rebuildLevels()
{
    for (int k = 0; k < 7; ++k)
        buildPyramid(stepBuffer(project, k), 0);
    emit imageRestored();
}

void healingTool::undo()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    undoStep(false);
    rebuildLevels();
    QApplication::restoreOverrideCursor();
    // Levels are rebuilt even when undoStep did nothing. Once only the first step is left, the
    // strokes count as undone only while that step is still restorable.
    if (undoSteps.size() <= 1) {
        if (restorable)
            stroked = false;
        setUndoButtonsEnabled(false);
    }
}

void healingTool::undoAll()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    undoStep(true);
    rebuildLevels();
    QApplication::restoreOverrideCursor();
    if (restorable)
        stroked = false;
    setUndoButtonsEnabled(false);
}

void healingTool::setBrush()
{
    // The settings record keeps the brush; the window's close writes it.
    if (programOptionsSettings* o = globalOptions) {
        o->misc.healingMode = brushTypeBox->currentIndex();
        o->misc.healingAlignment = sourceModeBox->currentIndex();
        // The size is stored and passed truncated to int. The workspace gets the same five values
        // only when it is set.
        o->misc.healingSize = int(sizeSlider->value());
        o->misc.healingSmoothness = smoothnessSlider->value();
        o->misc.healingOpacity = opacitySlider->value();
    }
    if (workspace)
        workspace->setBrush(brushTypeBox->currentIndex(), sourceModeBox->currentIndex(), int(sizeSlider->value()),
                            smoothnessSlider->value(), opacitySlider->value());
}

void healingTool::clearUndoList()
{
    // Also resets all three flags, which lets addUndoStep record again after a lost base. The
    // buttons are left as they are.
    while (!undoSteps.isEmpty())
        delete undoSteps.takeLast();
    baseLost = false;
    restorable = false;
    stroked = false;
}
