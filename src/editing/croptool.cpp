/*
 * Builds the crop and geometry panel and turns its controls into two kinds of signal. Width,
 * height and the aspect choice go through sizeChangedSlot, which keeps the pair at the chosen
 * ratio and emits sizeChanged. Angle, scale, perspective and distortion go through
 * paramsChangedSlot, which couples the X and Y distortion sliders while their padlock is closed
 * and emits paramsChanged with currentParams. Handlers set partner controls with signals blocked,
 * so one user change gives one emission. The padlocks and the guide-line button are mirrored into
 * globalOptions whenever it exists.
 */
#include "editing/croptool.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

#include "app/icons.h"
#include "app/settings.h"
#include "app/globals.h"
#include "core/project.h"
#include "view/mainimagearea.h"
#include "widgets/numberspinbox.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/uimetrics.h"

namespace {

// All geometry sliders are built the same way and differ only in min, max and def. Each is capped
// at 180 px times uiScale().
slider* geometrySlider(QWidget* parent, double min, double max, double def)
{
    auto* s = new slider(parent, QString(), 6, 0, 3, min, max, def, 0.001, QString(), 1);
    s->setMaximumWidth(int(180 * uiScale()));
    return s;
}

QString mouseHint(const QString& key)
{
    return cropTool::tr("Hold %1 key to modify with mouse").arg(key);
}

} // namespace

cropTool::cropTool(processingProject* p, mainWindow* w) : QWidget(nullptr), project(p), window(w)
{
    const double s = uiScale();
    aspectBox = new QComboBox(this);
    // Item data encodes the choice: 0 for Custom, -1 for Original, and the width / height ratio
    // for each fixed entry. getAspectRatio decides by index and reads the data only from index 2
    // on. aspectRatioChanged stores the data itself in the settings.
    aspectBox->addItem(tr("Custom"), 0);
    aspectBox->addItem(tr("Original"), -1);
    // Each ratio comes in both orientations, the second being the reciprocal. For example, 16:9 is
    // about 1.778 and 9:16 is 0.5625.
    const struct {
        const char* text;
        double ratio;
    } ratios[] = {{"4:3", 4.0 / 3.0}, {"3:4", 0.75},          {"3:2", 1.5},           {"2:3", 2.0 / 3.0},
                  {"2:1", 2.0},       {"1:2", 0.5},           {"16:10", 1.6},         {"10:16", 0.625},
                  {"16:9", 16.0 / 9.0}, {"9:16", 0.5625},     {"1.85:1", 1.85},       {"1:1.85", 1.0 / 1.85},
                  {"2.39:1", 2.39},   {"1:2.39", 1.0 / 2.39}, {"1:1", 1.0}};
    for (const auto& r : ratios)
        aspectBox->addItem(QString::fromLatin1(r.text), r.ratio);
    const int boxHeight = aspectBox->sizeHint().height();
    aspectLock = new myLockButton(boxHeight, this);
    aspectLock->setToolTip(tr("Keep aspect ratio selection"));
    // Without a settings record the aspect padlock starts open, the guide lines start shown and
    // the distortion padlock starts closed.
    aspectLock->setLocked(globalOptions && globalOptions->misc.keepCropAspectRatioSelection);

    widthBox = new integerSpinBox(this);
    heightBox = new integerSpinBox(this);
    for (QSpinBox* b : {widthBox, heightBox}) {
        // Both boxes start with the range 50..99999. sizeChangedSlot later lowers each maximum to
        // the project's width or height, but never below 50.
        b->setRange(50, 99999);
        b->setValue(50);
        b->setFixedWidth(int(65 * s));
    }
    scaleSlider = geometrySlider(this, 0.75, 1.25, 1.0);
    angleBox = new numberSpinBox(this);
    angleBox->setRange(0.0, 360.0);
    // With wrapping, stepping past either end turns around. The value 360 itself can still be
    // reached, and the first angle handler below folds it to 0.
    angleBox->setWrapping(true);
    angleBox->setDecimals(2);
    angleBox->setSingleStep(0.1);
    angleBox->setSuffix(QString(QChar(0x00B0)));
    angleBox->setToolTip(tr("Hold Shift key to rotate with mouse"));
    angleBox->setFixedWidth(int(65 * s));

    guidelinesButton = new QPushButton(this);
    guidelinesButton->setIcon(makeIcon(QStringLiteral(":/resources/grid.png")));
    guidelinesButton->setCheckable(true);
    guidelinesButton->setChecked(!globalOptions || globalOptions->misc.showCropGuidelines);
    guidelinesButton->setToolTip(tr("Show guidelines"));
    guidelinesButton->setFocusPolicy(Qt::NoFocus);
    guidelinesButton->setFixedWidth(guidelinesButton->sizeHint().height());
    autoButton = new QPushButton(tr("Auto"), this);
    // The Auto button stays hidden, but its click is still connected to autoSelectArea.
    autoButton->hide();
    resetButton = new QPushButton(tr("Reset"), this);
    cancelButton = new QPushButton(tr("Cancel"), this);
    applyButton = new QPushButton(tr("Apply"), this);
    applyButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));

    // Perspective, distortion and distortion-factor sliders share the range -0.25..0.25, with 0 as
    // the default.
    perspectiveX = geometrySlider(this, -0.25, 0.25, 0.0);
    perspectiveY = geometrySlider(this, -0.25, 0.25, 0.0);
    distortionX = geometrySlider(this, -0.25, 0.25, 0.0);
    distortionY = geometrySlider(this, -0.25, 0.25, 0.0);
    distortionFactorX = geometrySlider(this, -0.25, 0.25, 0.0);
    distortionFactorY = geometrySlider(this, -0.25, 0.25, 0.0);
    perspectiveX->setToolTip(tr("Perspective") + QStringLiteral(" X: ") + mouseHint(QStringLiteral("Alt")));
    perspectiveY->setToolTip(tr("Perspective") + QStringLiteral(" Y: ") + mouseHint(QStringLiteral("Alt")));
    distortionX->setToolTip(tr("Distortion") + QStringLiteral(" X: ") + mouseHint(QStringLiteral("Ctrl")));
    distortionY->setToolTip(tr("Distortion") + QStringLiteral(" Y: ") + mouseHint(QStringLiteral("Ctrl")));
    distortionFactorX->setToolTip(tr("Alters strength of the distortion along the %1 direction.").arg("X"));
    distortionFactorY->setToolTip(tr("Alters strength of the distortion along the %1 direction.").arg("Y"));
    distortionLock = new myLockButton(boxHeight, this);
    distortionLock->setToolTip(tr("Keep X and Y distortion locked"));
    distortionLock->setLocked(!globalOptions || globalOptions->misc.distortionLockBoth);

    auto label = [this](const QString& text) { return new QLabel(text, this); };
    // sp scales a design pixel size by uiScale() and truncates it, e.g. 16 at scale 1.5 gives 24.
    auto sp = [s](int v) { return int(v * s); };

    auto* top = new QHBoxLayout();
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addSpacing(sp(3));
    top->addWidget(label(tr("Aspect ratio") + ":"));
    top->addSpacing(sp(6));
    top->addWidget(aspectBox);
    top->addSpacing(sp(2));
    top->addWidget(aspectLock);
    top->addSpacing(sp(16));
    top->addWidget(label(tr("Width") + ":"));
    top->addSpacing(sp(6));
    top->addWidget(widthBox);
    top->addSpacing(sp(16));
    top->addWidget(label(tr("Height") + ":"));
    top->addSpacing(sp(6));
    top->addWidget(heightBox);
    top->addSpacing(sp(16));
    top->addWidget(label(tr("Scale") + ":"));
    top->addWidget(scaleSlider);
    top->addSpacing(sp(16));
    top->addWidget(label(tr("Angle") + ":"));
    top->addSpacing(sp(6));
    top->addWidget(angleBox);
    top->addStretch();
    top->addWidget(guidelinesButton);
    top->addSpacing(sp(16));
    top->addWidget(autoButton);
    top->addSpacing(sp(16));
    top->addWidget(resetButton);
    top->addSpacing(sp(6));
    top->addWidget(cancelButton);
    top->addSpacing(sp(16));
    top->addWidget(applyButton);

    auto* second = new QHBoxLayout();
    second->setContentsMargins(0, 0, 0, 0);
    second->addSpacing(sp(3));
    second->addWidget(label(tr("Perspective")));
    second->addSpacing(sp(10));
    second->addWidget(label(QStringLiteral("X:")));
    second->addWidget(perspectiveX);
    second->addSpacing(sp(10));
    second->addWidget(label(QStringLiteral("Y:")));
    second->addWidget(perspectiveY);
    second->addStretch();

    auto* third = new QHBoxLayout();
    third->setContentsMargins(0, 0, 0, 0);
    third->addSpacing(sp(3));
    third->addWidget(label(tr("Distortion")));
    third->addSpacing(sp(10));
    third->addWidget(label(QStringLiteral("X:")));
    third->addWidget(distortionX);
    third->addSpacing(sp(10));
    third->addWidget(label(QStringLiteral("Y:")));
    third->addWidget(distortionY);
    third->addSpacing(sp(10));
    third->addWidget(label(tr("Distortion Factor")));
    third->addWidget(label(QStringLiteral("X:")));
    third->addWidget(distortionFactorX);
    third->addSpacing(sp(10));
    third->addWidget(label(QStringLiteral("Y:")));
    third->addWidget(distortionFactorY);
    third->addWidget(distortionLock);
    third->addStretch();

    // Passing this installs the column as the widget's layout, and the three row layouts join it
    // through addLayout.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addSpacing(sp(3));
    column->addLayout(top);
    column->addLayout(second);
    column->addLayout(third);
    column->addSpacing(sp(3));
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);

    // aspectRatioChanged is overloaded, so qOverload picks the parameterless one for the padlock
    // click. It picks the int one, which ignores the index, for the combo box.
    connect(aspectLock, &QPushButton::clicked, this, qOverload<>(&cropTool::aspectRatioChanged));
    connect(aspectBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            qOverload<int>(&cropTool::aspectRatioChanged));
    // The spin value is dropped, so sizeChangedSlot runs with setAspectRatio false and tells the
    // two boxes apart by sender().
    connect(widthBox, qOverload<int>(&QSpinBox::valueChanged), this, [this]() { sizeChangedSlot(); });
    connect(heightBox, qOverload<int>(&QSpinBox::valueChanged), this, [this]() { sizeChangedSlot(); });
    // A full turn is no turn: stepping up from 359.9 gives 0.
    connect(angleBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double v) {
        if (v >= 360.0) {
            const bool b = angleBox->blockSignals(true);
            angleBox->setValue(v - 360.0);
            angleBox->blockSignals(b);
        }
    });
    // This connection is made after the folding one, so paramsChangedSlot runs second.
    // currentParams therefore reads the folded angle, and 360 is emitted as 0.
    connect(angleBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &cropTool::paramsChangedSlot);
    connect(guidelinesButton, &QPushButton::toggled, this, &cropTool::guidelinesToggled);
    connect(applyButton, &QPushButton::clicked, this, &cropTool::applyCropping);
    connect(cancelButton, &QPushButton::clicked, this, &cropTool::cancelCropping);
    connect(autoButton, &QPushButton::clicked, this, &cropTool::autoSelectArea);
    connect(resetButton, &QPushButton::clicked, this, &cropTool::resetCropping);
    connect(distortionLock, &QPushButton::clicked, this, &cropTool::paramsChangedSlot);
    // The settings record follows the padlocks and the guide lines; the
    // window's close writes it.
    connect(aspectLock, &myLockButton::toggled, this, [this]() {
        if (globalOptions)
            globalOptions->misc.keepCropAspectRatioSelection = aspectLock->isLocked();
    });
    connect(distortionLock, &myLockButton::toggled, this, [this]() {
        if (globalOptions)
            globalOptions->misc.distortionLockBoth = distortionLock->isLocked();
    });
    connect(guidelinesButton, &QPushButton::toggled, this, [](bool on) {
        if (globalOptions)
            globalOptions->misc.showCropGuidelines = on;
    });
    // Both valueChanged and valueChangedLive of every geometry slider lead to paramsChangedSlot,
    // so each emission of either pushes a fresh geometry to the view.
    for (slider* sl : {scaleSlider, perspectiveX, perspectiveY, distortionX, distortionY, distortionFactorX,
                       distortionFactorY}) {
        connect(sl, &slider::valueChanged, this, &cropTool::paramsChangedSlot);
        connect(sl, &slider::valueChangedLive, this, &cropTool::paramsChangedSlot);
    }
    adjustSize();
}

// Index 0 (Custom) and -1 (no selection) give 0, the free ratio. Original uses baseWidth /
// baseHeight, e.g. 6000 x 4000 gives 1.5. It falls back to 0 without a project or when the height
// is 0 or less.
double cropTool::getAspectRatio() const
{
    const int idx = aspectBox->currentIndex();
    if (idx <= 0)
        return 0.0;
    if (idx == 1) {
        if (!project || project->baseHeight <= 0)
            return 0.0;
        return double(project->baseWidth) / double(project->baseHeight);
    }
    return aspectBox->itemData(idx).toDouble();
}

// The centre is bound to no control. It comes from centerX and centerY, which resetCropping sets
// back to 0.5.
transformParams_t cropTool::currentParams() const
{
    transformParams_t tp;
    tp.angle = angleBox->value();
    tp.distortionX = distortionX->value();
    tp.distortionY = distortionY->value();
    tp.distortionFactorX = distortionFactorX->value();
    tp.distortionFactorY = distortionFactorY->value();
    tp.scale = scaleSlider->value();
    tp.perspectiveX = perspectiveX->value();
    tp.perspectiveY = perspectiveY->value();
    tp.centerX = centerX;
    tp.centerY = centerY;
    return tp;
}

// Both boxes are blocked first, so the setValue calls below do not re-enter this slot. Their
// previous blocking states are restored before the signal. With ratio 0 (Custom) the values pass
// unchanged, but sizeChanged is still emitted.
void cropTool::sizeChangedSlot(bool setAspectRatio)
{
    QObject* from = sender();
    const bool wBlocked = widthBox->blockSignals(true);
    const bool hBlocked = heightBox->blockSignals(true);
    if (project) {
        widthBox->setMaximum(std::max(50, project->width));
        heightBox->setMaximum(std::max(50, project->height));
    }
    const double r = getAspectRatio();
    if (r > 0.0) {
        // Width drives height when the width box or the aspect box sent the change, or when the
        // caller passed setAspectRatio. Height drives width only when the height box sent it.
        if (from == widthBox || from == aspectBox || setAspectRatio) {
            // Height is width / r rounded, e.g. width 3000 at 1.5 gives int(2000.5) = 2000.
            const int h = int(widthBox->value() / r + 0.5);
            heightBox->setValue(h);
            // Reaching the image height means the box was clamped to its maximum, so width is
            // recomputed from the clamped height. For a 3000 x 2000 image at 1:1 with width 3000,
            // height asks for 3000 and gets 2000, and width then becomes 2000.
            if (project && h >= project->height)
                widthBox->setValue(int(r * heightBox->value() + 0.5));
        } else if (from == heightBox) {
            widthBox->setValue(int(r * heightBox->value() + 0.5));
        }
    }
    widthBox->blockSignals(wBlocked);
    heightBox->blockSignals(hBlocked);
    emit sizeChanged(widthBox->value(), heightBox->value());
}

void cropTool::aspectRatioChanged(int)
{
    aspectRatioChanged();
}

// Pushes the ratio to the canvas when one is set and refits the size with width leading. It then
// stores the entry's item data in the settings, so Original is stored as -1 rather than as the
// computed ratio.
void cropTool::aspectRatioChanged()
{
    if (canvas)
        canvas->aspectRatio = getAspectRatio();
    sizeChangedSlot(true);
    if (globalOptions)
        globalOptions->misc.keptAspectRatio = aspectBox->currentData().toDouble();
}

// With the distortion padlock closed, both X/Y pairs are made equal before the geometry is
// emitted. The slider that sent the change wins. Any other sender, such as the angle box, scale,
// perspective or the padlock itself, makes X take Y's value. Partners are blocked while being set,
// so they do not call back in here.
void cropTool::paramsChangedSlot()
{
    QObject* from = sender();
    if (distortionLock->isLocked()) {
        auto couple = [from](slider* x, slider* y) {
            const bool bx = x->blockSignals(true);
            const bool by = y->blockSignals(true);
            if (from == x)
                y->setValue(x->value());
            else
                x->setValue(y->value());
            x->blockSignals(bx);
            y->blockSignals(by);
        };
        couple(distortionX, distortionY);
        couple(distortionFactorX, distortionFactorY);
    }
    emit paramsChanged(currentParams());
}

// Every control is put back to its neutral value with signals blocked. The two handlers then run
// once each, so the view gets one size update and one geometry update instead of one per control.
void cropTool::resetCropping()
{
    QList<QObject*> controls = {widthBox,     heightBox,         angleBox,          aspectBox,
                                scaleSlider,  perspectiveX,      perspectiveY,      distortionX,
                                distortionY,  distortionFactorX, distortionFactorY};
    QList<bool> blocked;
    // blocked holds each control's previous blocking state at the same index as in controls, so
    // the loop below restores each one as it was.
    for (QObject* o : controls)
        blocked.append(o->blockSignals(true));
    if (project) {
        // Without a project the boxes keep their current values.
        widthBox->setValue(project->width);
        heightBox->setValue(project->height);
    }
    angleBox->setValue(0.0);
    aspectBox->setCurrentIndex(0);
    for (slider* sl : {perspectiveX, perspectiveY, distortionX, distortionY, distortionFactorX, distortionFactorY})
        sl->setValue(0.0);
    scaleSlider->setValue(1.0);
    centerX = centerY = 0.5;
    for (int i = 0; i < controls.size(); ++i)
        controls[i]->blockSignals(blocked[i]);
    // With the padlock open and Custom selected, getAspectRatio gives 0. aspectRatioChanged then
    // keeps the restored size, sets the canvas ratio to 0 and stores 0 as the kept ratio.
    aspectLock->setLocked(false);
    aspectRatioChanged();
    paramsChangedSlot();
    emit resetCropSettings();
}

// Shows the size of a rectangle chosen elsewhere without emitting sizeChanged, so the size is not
// sent back out. Left and top are not shown, and the boxes clamp the values to their ranges.
void cropTool::setCropArea(cropRect rect)
{
    const bool wb = widthBox->blockSignals(true);
    const bool hb = heightBox->blockSignals(true);
    widthBox->setValue(rect.width);
    heightBox->setValue(rect.height);
    widthBox->blockSignals(wb);
    heightBox->blockSignals(hb);
}
