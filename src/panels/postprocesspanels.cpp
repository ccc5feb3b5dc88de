/*
 * Builds the postprocessing panels on a shared base. postProcessPanel lays out a parameter grid, a
 * middle row and an Apply/Undo row whose clicks are re-emitted as apply and undo. Each subclass
 * fills the grid through addRow and paramSlider. The sample/target balance panel adds three shade
 * rows of eyedropper, sample, target and default buttons; every click is traced back to its row
 * through the sender. Its colour picker can be replaced by a process-wide function for tests.
 */
#include "panels/postprocesspanels.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/icons.h"
#include "widgets/colorpicker.h"
#include "widgets/slider.h"
#include "widgets/uimetrics.h"

namespace {
sampleTargetBalanceGroup::pickerFn_t& pickerOverride()
{
    // This function-local static exists from its first use. It is empty by default, and empty
    // means the real colour dialog is used.
    static sampleTargetBalanceGroup::pickerFn_t fn;
    return fn;
}
} // namespace

postProcessPanel::postProcessPanel(QString title) : toolBox(title, false, false, false)
{
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    grid = new QGridLayout();
    column->addLayout(grid);
    middleRow = new QHBoxLayout();
    column->addLayout(middleRow);
    auto* row = new QHBoxLayout();
    row->addStretch();
    applyButton = new QPushButton(tr("Apply"), body);
    undoButton = new QPushButton(body);
    undoButton->setIcon(makeIcon(QStringLiteral(":/resources/undo.png")));
    undoButton->setToolTip(tr("Undo"));
    // Undo matches Apply's height and is 24 pixels wide, scaled by the UI factor. It starts
    // disabled.
    undoButton->setFixedSize(int(24 * uiScale()), applyButton->sizeHint().height());
    undoButton->setEnabled(false);
    row->addWidget(applyButton);
    row->addWidget(undoButton);
    column->addLayout(row);
    bodyLayout->addLayout(column);
    connect(applyButton, &QPushButton::clicked, this, &postProcessPanel::apply);
    connect(undoButton, &QPushButton::clicked, this, &postProcessPanel::undo);
    // The panel is closed with updates disabled, so no intermediate state is painted.
    setUpdatesEnabled(false);
    setOpened(false);
    setUpdatesEnabled(true);
}

void postProcessPanel::addRow(const QString& name, QWidget* control)
{
    // rowCount() places the new row after the last one used. An empty name leaves column 0 blank,
    // which is how the bilateral panel sets its section headings in column 1.
    const int r = grid->rowCount();
    if (!name.isEmpty())
        grid->addWidget(new QLabel(name + QStringLiteral(": "), body), r, 0);
    grid->addWidget(control, r, 1);
}

slider* postProcessPanel::paramSlider(double min, double max, double def, double step, int decimals,
                                      const QString& label)
{
    // The slider has no parent until a layout takes it. The last argument is the zoom that
    // gridSlider also passes on.
    return new slider(nullptr, label, 6, 0, decimals, min, max, def, step, QString(), 1);
}

gaussianBlurGroup::gaussianBlurGroup(QString title) : postProcessPanel(title)
{
    opacity = paramSlider(0.01, 1, 0.5, 0.01, 2);
    sigma = paramSlider(0.5, 20, 5, 0.1, 1);
    addRow(tr("Opacity"), opacity);
    addRow(tr("Sigma"), sigma);
}

sharpenGroup::sharpenGroup(QString title) : postProcessPanel(title)
{
    amount = paramSlider(0.1, 2, 1, 0.01, 2);
    sigma = paramSlider(0.5, 6, 2, 0.1, 1);
    threshold = paramSlider(0, 0.2, 0.02, 0.01, 2);
    addRow(tr("Amount"), amount);
    addRow(tr("Sigma"), sigma);
    addRow(tr("Threshold"), threshold);
}

medianFilterGroup::medianFilterGroup(QString title) : postProcessPanel(title)
{
    opacity = paramSlider(0.01, 1, 1, 0.01, 2);
    threshold = paramSlider(0, 1, 0.1, 0.01, 2);
    shape = new QComboBox(body);
    const QString kinds[4] = {tr("Box"), tr("Vertical bar"), tr("Horizontal bar"), tr("Cross")};
    // Each shape has three sizes, so the combo index is kind*3 + size. For example, "Horizontal
    // bar 5x1" is 2*3+1 = 7.
    const char* sizes[4][3] = {{" 3x3", " 5x5", " 7x7"},
                               {" 1x3", " 1x5", " 1x7"},
                               {" 3x1", " 5x1", " 7x1"},
                               {" 3x3", " 5x5", " 7x7"}};
    for (int k = 0; k < 4; ++k)
        for (int r = 0; r < 3; ++r)
            shape->addItem(kinds[k] + QLatin1String(sizes[k][r]));
    shape->setCurrentIndex(0);
    addRow(tr("Opacity"), opacity);
    addRow(tr("Threshold"), threshold);
    addRow(tr("Shape"), shape);
}

bilateralFilterGroup::bilateralFilterGroup(QString title) : postProcessPanel(title)
{
    opacity = paramSlider(0.01, 1, 1, 0.01, 2);
    lumSigma = paramSlider(0.1, 8, 1, 0.1, 1);
    lumThreshold = paramSlider(0.1, 2, 0.5, 0.1, 1);
    colSigma = paramSlider(0.1, 8, 3, 0.1, 1);
    addRow(tr("Opacity"), opacity);
    addRow(QString(), new QLabel(tr("Luminance"), body));
    addRow(tr("Sigma"), lumSigma);
    addRow(tr("Threshold"), lumThreshold);
    addRow(QString(), new QLabel(tr("Colors"), body));
    addRow(tr("Sigma"), colSigma);
}

sampleTargetBalanceGroup::sampleTargetBalanceGroup(QString title) : postProcessPanel(title)
{
    const double s = uiScale();
    opacity = paramSlider(0.01, 1, 1, 0.01, 2, tr("Opacity") + QStringLiteral(": "));
    middleRow->addWidget(opacity);
    grid->setSpacing(3);
    auto* sampleLabel = new QLabel(tr("Sample"), body);
    auto* targetLabel = new QLabel(tr("Target"), body);
    // Row 0 holds only the headings over the sample swatches in column 3 and the target swatches
    // in column 4. The shade rows are r + 1.
    grid->addWidget(sampleLabel, 0, 3, Qt::AlignHCenter | Qt::AlignBottom);
    grid->addWidget(targetLabel, 0, 4, Qt::AlignHCenter | Qt::AlignBottom);
    const QString names[3] = {tr("Shadows"), tr("Midtones"), tr("Highlights")};
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(names[r] + QStringLiteral(":  "), body), r + 1, 0);
        eyedroppers[r] = new QPushButton(body);
        eyedroppers[r]->setIcon(makeIcon(QStringLiteral(":/resources/eyedropper.png")));
        eyedroppers[r]->setCheckable(true);
        // Adding 0.5 rounds the scaled size. At scale 1.25 the width is 20*1.25+0.5 = 25.5, which
        // truncates to 25.
        eyedroppers[r]->setFixedSize(int(20 * s + 0.5), int(19 * s + 0.5));
        grid->addWidget(eyedroppers[r], r + 1, 2);
        samples[r] = new colorSample(true, false);
        targets[r] = new colorSample(true, false);
        for (colorSample* c : {samples[r], targets[r]}) {
            c->setProperty("myFrameHover", true);
            c->setCursor(Qt::PointingHandCursor);
            c->setColors(QColor(0, 0, 0), QColor(0, 0, 0), false);
        }
        grid->addWidget(samples[r], r + 1, 3);
        grid->addWidget(targets[r], r + 1, 4);
        defaults[r] = new QPushButton(body);
        defaults[r]->setIcon(makeIcon(QStringLiteral(":/resources/default_m.png")));
        defaults[r]->setFixedSize(int(17 * s + 0.5), int(19 * s + 0.5));
        grid->addWidget(defaults[r], r + 1, 5);
        // A click on a sample copies it to the target, and a click on a target opens the picker.
        // Every row shares these slots, and each slot finds its row by sender.
        connect(samples[r], &colorSample::clicked, this, &sampleTargetBalanceGroup::resetTarget);
        connect(targets[r], &colorSample::clicked, this, &sampleTargetBalanceGroup::userTarget);
        connect(eyedroppers[r], &QPushButton::clicked, this, &sampleTargetBalanceGroup::sampleModeChangedSlot);
        connect(defaults[r], &QPushButton::clicked, this, &sampleTargetBalanceGroup::setDefault);
    }
}

void sampleTargetBalanceGroup::setPickerForTests(pickerFn_t fn)
{
    pickerOverride() = std::move(fn);
}

// Searches the three row pointers in turn. It returns -1 for a null sender, as in a direct call,
// or for an object not in the list, so the slots then do nothing.
int sampleTargetBalanceGroup::rowOf(QObject* from, QObject* const* list) const
{
    for (int r = 0; r < 3; ++r) {
        if (from != nullptr && list[r] == from)
            return r;
    }
    return -1;
}

void sampleTargetBalanceGroup::setDefault()
{
    const int r = rowOf(sender(), reinterpret_cast<QObject* const*>(defaults));
    if (r < 0)
        return;
    // Both swatches of the row go back to black.
    samples[r]->setColors(QColor(0, 0, 0), QColor(0, 0, 0), false);
    targets[r]->setColors(QColor(0, 0, 0), QColor(0, 0, 0), false);
}

void sampleTargetBalanceGroup::resetTarget()
{
    const int r = rowOf(sender(), reinterpret_cast<QObject* const*>(samples));
    if (r < 0)
        return;
    // The target takes the sample's current colour.
    targets[r]->setColors(samples[r]->getColor(false, false), QColor(0, 0, 0), false);
}

void sampleTargetBalanceGroup::userTarget()
{
    const int r = rowOf(sender(), reinterpret_cast<QObject* const*>(targets));
    if (r < 0)
        return;
    const QColor initial = targets[r]->getColor(false, true);
    QColor picked;
    bool accepted = false;
    // When a test override is set, it answers instead of the modal dialog. picked is used only if
    // the answer is true.
    if (pickerOverride()) {
        accepted = pickerOverride()(initial, &picked);
    } else {
        auto* picker = new colorPicker(this, initial);
        accepted = picker->exec() == QDialog::Accepted;
        // The colour is read before the dialog is deleted.
        if (accepted)
            picked = picker->hsv->color();
        delete picker;
    }
    if (accepted)
        targets[r]->setColors(picked, QColor(0, 0, 0), true);
}

void sampleTargetBalanceGroup::sampleModeChangedSlot()
{
    int mode = 0;
    // The first checked eyedropper decides: row r gives mode 4 + r, e.g. midtones gives 5. With
    // none checked the mode is 0.
    for (int r = 0; r < 3 && mode == 0; ++r) {
        if (eyedroppers[r]->isChecked())
            mode = 4 + r;
    }
    emit sampleModeChanged(mode);
}
