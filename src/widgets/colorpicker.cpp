/*
 * Builds a modal colour dialog from a saturation/value square and a hue strip (joined in
 * hsvEditor), three RGB sliders and a two-part swatch, and defines that swatch widget. Each editor
 * keeps its look in an image at the screen's pixel ratio. render() rebuilds that image only while
 * redraw is set, and pickAt emits changed on mouse input. hsvEditor copies the strip's hue into
 * the square before passing changed on. colorPicker then writes the resulting colour into the
 * sliders with their signals blocked, while slider edits flow back through hsvEditor::setColor.
 * colorSample shows the new colour beside the start colour, optionally through LittleCMS
 * transforms.
 */
#include "widgets/colorpicker.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <lcms2.h>

#include <algorithm>
#include <cmath>

#include "widgets/numberspinbox.h"
#include "widgets/slider.h"
#include "widgets/uimetrics.h"

namespace {

// Allocates an ARGB32 image of the widget's size in device pixels and tags it with the ratio, so
// drawing it at (0,0) covers the widget exactly. Its pixels are left as allocated, and each
// render() overwrites every one of them.
QImage deviceImage(const QWidget* w)
{
    const double ratio = renderPixelRatio();
    QImage img(int(w->width() * ratio), int(w->height() * ratio), QImage::Format_ARGB32);
    img.setDevicePixelRatio(ratio);
    return img;
}

} // namespace

// ---------------------------------------------------------------- svEditor

svEditor::svEditor(QWidget* parent) : QWidget(parent)
{
    setObjectName("svEditor");
    // At 256x256 logical pixels, pickAt maps x and y from 0..255 onto saturation and value from
    // 0..1, in steps of 1/255.
    setFixedSize(256, 256);
    // Tracking delivers move events without a button held, which the hover test in mouseMoveEvent
    // needs.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    image = deviceImage(this);
    cursor = crossCursor();
    setCursor(cursor);
}

// Stores the value and repaints at once. Unlike pickAt, it emits no changed, so updates made from
// code don't echo back to listeners.
void svEditor::setHue(double _hue)
{
    hue = _hue;
    redraw = true;
    repaint();
}

void svEditor::setSaturationAndValue(double _saturation, double _value)
{
    saturation = _saturation;
    value = _value;
    redraw = true;
    repaint();
}

// Gives the marker position in logical pixels and is the inverse of pickAt: saturation 0.5 and
// value 0.25 give (127.5, 191.25).
QPointF svEditor::markerCentre() const
{
    return QPointF((width() - 1) * saturation, (height() - 1) * (1.0 - value));
}

void svEditor::render()
{
    const double ratio = renderPixelRatio();
    const int rows = int(height() * ratio);
    const int cols = int(width() * ratio);
    // The buffer is rebuilt when the widget size or screen ratio has changed, because every row
    // below is written by index.
    if (image.width() != cols || image.height() != rows || image.devicePixelRatio() != ratio)
        image = deviceImage(this);
    // An achromatic hue gives only greys, as QColor's HSV does.
    const double h = hue < 0.0 ? -1.0 : clamp01(hue);
    for (int r = 0; r < rows; ++r) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
        // Row r gets value (rows-1-r)/rows and column c gets saturation c/cols. At ratio 1 the top
        // row has value 255/256 and the bottom row 0.
        const double v = double(rows - 1 - r) / rows;
        for (int c = 0; c < cols; ++c)
            line[c] = QColor::fromHsvF(h, double(c) / cols, v, 1.0).rgb() | 0xff000000u;
    }

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The marker takes the hue opposite the square's for contrast: hue 0.1 gives 0.6, and 0.7
    // gives 0.2.
    double markerHue = hue < 0.5 ? hue + 0.5 : hue - 0.5;
    if (hue < 0.0)
        markerHue = -1.0; // achromatic: a grey marker
    p.setPen(QColor::fromHsvF(markerHue, 1.0, hovered ? 1.0 : 0.75));
    p.setBrush(Qt::NoBrush);
    const QPointF c = markerCentre();
    // Draws a 9x9 square centred on the marker. The painter works in logical units because the
    // image carries the device pixel ratio.
    p.drawRect(QRectF(c.x() - 4.5, c.y() - 4.5, 9, 9));
    // Clearing the flag lets later paints reuse the cached image until a setter, a pick or a hover
    // change sets it again.
    redraw = false;
}

void svEditor::paintEvent(QPaintEvent*)
{
    // Rendering happens lazily here, so several state changes before one paint cost a single
    // rebuild.
    if (redraw)
        render();
    QPainter p(this);
    p.drawImage(0, 0, image);
}

void svEditor::pickAt(const QPointF& pos)
{
    // Rounding snaps to whole logical pixels, and clamp01 keeps drags past the edges in range: x =
    // 300 gives saturation 1, and y = -20 gives value 1.
    const double x = std::round(pos.x());
    const double y = std::round(pos.y());
    saturation = clamp01(x / (width() - 1));
    value = clamp01(1.0 - y / (height() - 1));
    redraw = true;
    repaint();
    // Emitted after the fields are set, so hsvEditor and the dialog read the new saturation and
    // value.
    emit changed();
}

void svEditor::mousePressEvent(QMouseEvent* event)
{
    hovered = true;
    dragging = true;
    // A press picks at once and starts a drag, which mouseMoveEvent continues until release or
    // leave.
    pickAt(event->localPos());
}

void svEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging) {
        hovered = true;
        pickAt(event->localPos());
        return;
    }
    const QPointF c = markerCentre();
    // The pointer counts as hovering when it is within 4 logical pixels of the marker centre on
    // both axes.
    const bool over = std::abs(event->localPos().x() - c.x()) <= 4.0 && std::abs(event->localPos().y() - c.y()) <= 4.0;
    // Repaints only when the hover state flips, so plain moves don't re-render the whole square.
    if (over != hovered) {
        hovered = over;
        redraw = true;
        repaint();
    }
}

void svEditor::mouseReleaseEvent(QMouseEvent*)
{
    dragging = false;
}

void svEditor::leaveEvent(QEvent*)
{
    // Leaving ends any drag, clears the hover and redraws, so the marker goes back to its dimmer
    // colour.
    dragging = false;
    hovered = false;
    redraw = true;
    repaint();
}

// ----------------------------------------------------------------- hEditor

hEditor::hEditor(QWidget* parent) : QWidget(parent)
{
    setObjectName("hEditor");
    // At 23 pixels wide, the left columns hold the marker triangle and the rest show the hues.
    setFixedSize(23, 256);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    image = deviceImage(this);
    cursor = crossCursor();
    setCursor(cursor);
}

void hEditor::setHue(double _hue)
{
    hue = _hue;
    redraw = true;
    repaint();
}

int hEditor::markerRow() const
{
    // An achromatic hue of -1 puts the marker on the top row. Otherwise hue 0.5 in a 256-row strip
    // gives row int(255 * 0.5) = 127.
    return hue == -1.0 ? 0 : int((height() - 1) * hue);
}

void hEditor::render()
{
    const double ratio = renderPixelRatio();
    const int rows = int(height() * ratio);
    const int cols = int(width() * ratio);
    if (image.width() != cols || image.height() != rows || image.devicePixelRatio() != ratio)
        image = deviceImage(this);
    // The left part stays clear for the marker.
    const int clear = int(6 * ratio + 1);
    for (int r = 0; r < rows; ++r) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
        // Row r shows hue r/rows at full saturation and value, running top to bottom like pickAt
        // and markerRow.
        const QRgb rgb = QColor::fromHsvF(double(r) / rows, 1.0, 1.0).rgb() | 0xff000000u;
        for (int c = 0; c < cols; ++c)
            line[c] = c <= clear ? 0u : rgb;
    }

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor mark = hovered ? QColor(40, 178, 83) : QColor(0, 0, 0);
    p.setPen(mark);
    p.setBrush(mark);
    const int d = markerRow();
    // A right-pointing triangle 12 pixels tall, with its tip 6 pixels in, centred on the marker
    // row.
    const QPointF tri[3] = {QPointF(0, d - 6), QPointF(0, d + 6), QPointF(6, d)};
    p.drawPolygon(tri, 3);
    redraw = false;
}

void hEditor::paintEvent(QPaintEvent*)
{
    if (redraw)
        render();
    QPainter p(this);
    p.drawImage(0, 0, image);
}

void hEditor::pickAt(const QPointF& pos)
{
    // Unlike the square, the position isn't rounded. Hue is y over height-1, clamped, so y = 255
    // gives 1, and dragging below the strip stays at 1.
    hue = clamp01(pos.y() / (height() - 1));
    redraw = true;
    repaint();
    emit changed();
}

void hEditor::mousePressEvent(QMouseEvent* event)
{
    hovered = true;
    dragging = true;
    pickAt(event->localPos());
}

void hEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging) {
        hovered = true;
        pickAt(event->localPos());
        return;
    }
    // Only vertical distance counts: the pointer hovers when it is within 6 logical pixels of the
    // marker row, at any x.
    const bool over = std::abs(event->localPos().y() - markerRow()) <= 6.0;
    if (over != hovered) {
        hovered = over;
        redraw = true;
        repaint();
    }
}

void hEditor::mouseReleaseEvent(QMouseEvent*)
{
    dragging = false;
}

void hEditor::leaveEvent(QEvent*)
{
    dragging = false;
    hovered = false;
    redraw = true;
    repaint();
}

// --------------------------------------------------------------- hsvEditor

hsvEditor::hsvEditor(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    sv = new svEditor(this);
    h = new hEditor(this);
    layout->addWidget(sv);
    layout->addSpacing(4);
    layout->addWidget(h);
    // The strip's changes go through colorChanged, which copies the new hue into the square first.
    // The square's own changes are forwarded directly because it already holds the hue.
    connect(h, &hEditor::changed, this, &hsvEditor::colorChanged);
    connect(sv, &svEditor::changed, this, &hsvEditor::changed);
}

void hsvEditor::setColor(const QColor& color)
{
    // Writes the fields directly rather than through the setters, giving one repaint per editor
    // and no changed signal. For a grey QColor, hsvHueF is -1, which both editors treat as
    // achromatic.
    sv->hue = color.hsvHueF();
    sv->saturation = color.hsvSaturationF();
    sv->value = color.valueF();
    sv->redraw = true;
    h->hue = color.hsvHueF();
    h->redraw = true;
    sv->repaint();
    h->repaint();
}

QColor hsvEditor::color() const
{
    // The square's three fields hold the whole colour; the strip's hue reaches them only through
    // colorChanged.
    return QColor::fromHsvF(sv->hue, sv->saturation, sv->value, 1.0);
}

void hsvEditor::colorChanged()
{
    // Copies the hue before the repaint, so the square's gradient shows the hue just picked on the
    // strip.
    sv->hue = h->hue;
    sv->redraw = true;
    sv->repaint();
    emit changed();
}

// ------------------------------------------------------------- colorPicker

colorPicker::colorPicker(QWidget* parent, QColor initial)
    : styledDialog(parent, false, false, true, false, true), startColor(initial)
{
    setObjectName("colorPicker");
    setModal(true);
    const QString title = tr("Select color");
    setWindowTitle(title);
    // titleLabel may be null, so the title text is set on it only when it exists.
    if (titleLabel)
        titleLabel->setText(title);
    const double s = uiScale();

    auto* main = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    main->addLayout(top);

    hsv = new hsvEditor(this);
    hsv->setObjectName("hsv");
    top->addWidget(hsv);
    top->addSpacing(12);

    auto* column = new QVBoxLayout();
    top->addLayout(column);
    auto* grid = new QGridLayout();
    column->addLayout(grid);

    // Pointers to the member pointers let one loop fill redSlider, greenSlider and blueSlider in
    // turn.
    slider** sliders[3] = {&redSlider, &greenSlider, &blueSlider};
    const char* labels[3] = {"R: ", "G: ", "B: "};
    const char* names[3] = {"redSlider", "greenSlider", "blueSlider"};
    const int start[3] = {initial.red(), initial.green(), initial.blue()};
    for (int i = 0; i < 3; ++i) {
        auto* sl = new slider(this, labels[i], 6, 0, 0, 0, 255, start[i], 1, QString(), 1);
        sl->setObjectName(names[i]);
        *sliders[i] = sl;
        grid->addWidget(sl, i, 0);
        // This label holds the starting channel value as fixed text; nothing in this file updates
        // it.
        grid->addWidget(new QLabel(QString("%1").arg(start[i]), this), i, 1);
        // Both the live and the final value signal go to sliderChanged, so the square follows a
        // slider while it is being dragged.
        connect(sl, &slider::valueChangedLive, this, &colorPicker::sliderChanged);
        connect(sl, &slider::valueChanged, this, &colorPicker::sliderChanged);
    }

    // Not clickable and showing its second half: the left swatch shows the current colour, the
    // right one startColor. It is built without a parent, so setParent puts it under the dialog.
    sample = new colorSample(false, true);
    sample->setParent(this);
    sample->setObjectName("sample");
    sample->setFixedHeight(int(s * 23));
    column->addWidget(sample);
    column->addStretch();

    auto* buttons = new QHBoxLayout();
    main->addLayout(buttons);
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName("okButton");
    ok->setStyleSheet("QWidget { font: bold; }");
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName("cancelButton");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    connectAcceptButton(ok, this, [this]() { accept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // setColor emits nothing, so seeding the editors fires no changed(QColor) during construction.
    hsv->setColor(initial);
    sample->setColors(initial, initial, false);
    connect(hsv, &hsvEditor::changed, this, &colorPicker::colorChanged);
    ok->setFocus();
}

void colorPicker::colorChanged()
{
    const QColor c = hsv->color();
    for (slider* sl : {redSlider, greenSlider, blueSlider})
        sl->blockSignals(true);
    redSlider->setValue(c.red());
    greenSlider->setValue(c.green());
    blueSlider->setValue(c.blue());
    for (slider* sl : {redSlider, greenSlider, blueSlider})
        sl->blockSignals(false);
    sample->setColors(c, startColor, false);
    emit changed(c);
}

void colorPicker::sliderChanged()
{
    // Rebuilds the colour from the three 0..255 slider values and updates square, strip and
    // swatch; this path emits no changed(QColor).
    const QColor c(int(redSlider->value()), int(greenSlider->value()), int(blueSlider->value()));
    hsv->setColor(c);
    sample->setColors(c, startColor, false);
}

// ------------------------------------------------------------- colorSample

namespace {

// A null transform returns the colour unchanged, which is how swatches behave while colour
// management is off.
QColor convertColor(void* transform, const QColor& c)
{
    if (transform == nullptr)
        return c;
    uint8_t px[3] = {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
    // Transforms the one pixel in place, which needs a transform taking and giving 8-bit RGB at
    // three bytes per pixel.
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), px, px, 1);
    return QColor(px[0], px[1], px[2]);
}

QString swatchStyle(const QColor& c)
{
    // Writes two hex digits per channel, so QColor(255, 128, 0) gives "#ff8000". A disabled swatch
    // shows a fixed dark grey instead.
    return QString::asprintf("QLabel { background-color: #%02hhx%02hhx%02hhx; } QLabel:disabled { background-color: "
                             "#383838; };",
                             static_cast<unsigned char>(c.red()), static_cast<unsigned char>(c.green()),
                             static_cast<unsigned char>(c.blue()));
}

} // namespace

colorSample::colorSample(bool clickable, bool showSecond) : QFrame(nullptr), clickable(clickable), showSecond(showSecond)
{
    setFrameStyle(6);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    leftLabel = new QLabel(this);
    leftLabel->setObjectName("leftLabel");
    rightLabel = new QLabel(this);
    rightLabel->setObjectName("rightLabel");
    layout->addWidget(leftLabel);
    layout->addWidget(rightLabel);
    // With showSecond false only the left swatch is visible, though setColors still styles both.
    rightLabel->setVisible(showSecond);
    if (clickable)
        setCursor(Qt::PointingHandCursor);
}

// Re-shows the stored colours with convertFirst false, so they pass through the new display
// transform without being changed.
void colorSample::setTransforms(void* display, void* inverse)
{
    displayTransform = display;
    inverseTransform = inverse;
    setColors(firstColor, secondColor, false);
}

void colorSample::setColors(QColor first, QColor second, bool convertFirst)
{
    // With convertFirst, the incoming colours first go through the inverse transform, so the
    // stored colours are in that transform's output space. The shown ones always go through the
    // display transform.
    if (convertFirst) {
        first = convertColor(inverseTransform, first);
        second = convertColor(inverseTransform, second);
    }
    const QColor firstShown = convertColor(displayTransform, first);
    const QColor secondShown = convertColor(displayTransform, second);
    leftLabel->setStyleSheet(swatchStyle(firstShown));
    rightLabel->setStyleSheet(swatchStyle(secondShown));
    // Keeping both forms lets getColor return either one without running another transform.
    firstColor = first;
    secondColor = second;
    firstDisplayed = firstShown;
    secondDisplayed = secondShown;
}

// second picks the right-hand colour and displayed the transformed one, so (false, true) returns
// what the left swatch shows.
QColor colorSample::getColor(bool second, bool displayed) const
{
    if (second)
        return displayed ? secondDisplayed : secondColor;
    return displayed ? firstDisplayed : firstColor;
}

void colorSample::mouseReleaseEvent(QMouseEvent* event)
{
    // Fires on release of any button, but only when the sample was made clickable; the base
    // handler runs either way.
    if (clickable)
        emit clicked();
    QFrame::mouseReleaseEvent(event);
}
