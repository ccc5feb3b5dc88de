/*
 * Implements small Qt widgets, each a subclass of one standard control with one added behaviour: a
 * rotating-dot busy indicator driven by its own 100 ms timer, a push button that paints a
 * one-pixel state line, a combo box that flags selections other than index 0 for the style sheet,
 * a scroll area that turns arrow and letter keys into signals, a padlock toggle button, and two
 * labels that emit clicked on left release. Each class keeps its own state. Their only shared
 * piece is repolish, which the combo box calls after it changes its property.
 */
#include "widgets/smallwidgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "app/globals.h"
#include "app/icons.h"
#include "app/log.h"
#include "app/settings.h"
#include "widgets/stylesheet.h"

// setProperty alone does not make the style re-read selectors keyed on a dynamic property, so
// unpolish and polish force it, as the combo box's "checked" needs.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// ---------------------------------------------------------------- spinner

spinner::spinner(int width, int height, int dots, int radius, QWidget* parent)
    : QWidget(parent), dotCount(std::max(1, dots)), dotRadius(radius)
{
    // dotCount is clamped to at least 1 above, so the modulo in timerSlot and paintEvent never
    // divides by zero; mouse events pass through to what lies below.
    setFixedSize(width, height);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet("QWidget { background-color: transparent; }");
    // The timer runs from construction; each 100 ms tick advances the highlighted dot.
    timer.setInterval(100);
    connect(&timer, &QTimer::timeout, this, &spinner::timerSlot);
    timer.start();
}

void spinner::timerSlot()
{
    // Ticks while hidden leave currentDot unchanged and skip painting.
    if (!isVisible())
        return;
    currentDot = (currentDot + 1) % dotCount;
    repaint();
}

// d runs from -128 toward 127 as k grows. When d is at least 0 the dot is white with alpha 1.4*d,
// otherwise black. For n = 12: k=0 gives black at alpha int(1.4*21.25)=29, k=6 gives d=0 and white
// at alpha 0, and k=11 gives d=105 and white at alpha 147.
QColor spinner::dotFill(int k, int n)
{
    const int d = int(k * 255.0 / n - 128);
    if (d >= 0)
        return QColor(255, 255, 255, int(1.4 * d));
    return QColor(0, 0, 0, int(1.4 * (d + 128 + 255.0 / n)));
}

void spinner::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int n = dotCount;
    const int r = dotRadius;
    const int cx = width() / 2;
    const int cy = height() / 2;
    p.setPen(QColor(0, 0, 0, 200));
    for (int i = 0; i < n; ++i) {
        // k is i's distance after currentDot, kept in 0..n-1 even when i is smaller, e.g. n=12,
        // i=2, currentDot=5 gives (-3%12+12)%12 = 9.
        const int k = ((i - currentDot) % n + n) % n;
        p.setBrush(dotFill(k, n));
        double a = i * 360.0 / n + angleOffset;
        if (a >= 360.0)
            a -= 360.0;
        const double rad = a * M_PI / 180.0;
        // Dots sit on an ellipse whose radii are half the width and height minus 2r, so each dot
        // stays inside the widget.
        p.drawEllipse(QRectF(cx - r + std::cos(rad) * (cx - 2 * r), cy - r + std::sin(rad) * (cy - 2 * r), 2 * r,
                             2 * r));
        // The offset drops 0.2 degrees per dot drawn, so the ring shifts by 0.2*n degrees on every
        // paint.
        angleOffset -= 0.2;
    }
}

// ---------------------------------------------------------------- myQPushButton

myQPushButton::myQPushButton(bool lineAtLeft, QWidget* parent) : QPushButton(parent), lineAtLeft(lineAtLeft) {}

void myQPushButton::enterEvent(QEvent* event)
{
    // hovered suppresses the state line while the pointer is over the button; paintEvent reads it.
    hovered = true;
    QPushButton::enterEvent(event);
}

void myQPushButton::leaveEvent(QEvent* event)
{
    hovered = false;
    QPushButton::leaveEvent(event);
}

void myQPushButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    // n leaves one pixel at top and bottom, and the strip is drawn from y=1.
    const int n = height() - 2;
    if (checkedStrip.isNull() || checkedStrip.height() != n) {
        // Rebuilt only when the height changes, not on every paint.
        // A button under 2 pixels gets null strips and the warning below.
        const int rows = std::max(n, 0);
        checkedStrip = QImage(1, rows, QImage::Format_ARGB32);
        disabledStrip = QImage(1, rows, QImage::Format_ARGB32);
        uncheckedStrip = QImage(1, rows, QImage::Format_ARGB32);
        const QRgb disabled = themeColor(QColor(0x40, 0x40, 0x40)).rgba();
        const QRgb unchecked = themeColor(QColor(0x4e, 0x4e, 0x4e)).rgba();
        for (int j = 0; j < rows; ++j) {
            // The checked strip is a grey gradient starting at 96, e.g. n=28 runs from 96 at j=0
            // to int(27*18/28+96)=113 at the last row.
            const int g = int(j * 18.0 / n + 96);
            checkedStrip.setPixel(0, j, themeColor(QColor(g, g, g)).rgba());
            disabledStrip.setPixel(0, j, disabled);
            uncheckedStrip.setPixel(0, j, unchecked);
        }
    }
    // While hovered, only the base button paints, with no line.
    if (hovered)
        return;
    if (checkedStrip.height() > n) {
        logMessage("WARNING: %s_%d\n", "paintEvent", 1016);
        return;
    }
    QPainter p(this);
    // The column sits at the left or right edge per lineAtLeft; disabled takes precedence over
    // checked.
    const QPoint at(lineAtLeft ? 0 : width() - 1, 1);
    if (!isEnabled())
        p.drawImage(at, disabledStrip);
    else if (isChecked())
        p.drawImage(at, checkedStrip);
    else
        p.drawImage(at, uncheckedStrip);
}

// ---------------------------------------------------------------- myQComboBox

myQComboBox::myQComboBox(bool markingMode, QWidget* parent) : QComboBox(parent), marking(markingMode)
{
    // Every index change, from the user or from code, goes through mark.
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &myQComboBox::currentIndexChangedSlot);
}

void myQComboBox::mark(int index)
{
    if (!marking)
        return;
    // Index 0 clears the property; any other index sets it so that style rules can highlight the
    // box.
    setProperty("checked", index != 0);
    repolish(this);
}

void myQComboBox::setCurrentIndexMarked(int index)
{
    // When the index is already current, Qt emits no change signal, so this direct mark is the
    // only one applied.
    mark(index);
    setCurrentIndex(index);
}

void myQComboBox::currentIndexChangedSlot(int i) { mark(i); }

void myQComboBox::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter are consumed here and never reach the base combo box.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit returnKeyPressed();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void myQComboBox::focusInEvent(QFocusEvent* event)
{
    emit focusIn();
    QComboBox::focusInEvent(event);
}

void myQComboBox::focusOutEvent(QFocusEvent* event)
{
    emit focusOut();
    QComboBox::focusOutEvent(event);
}

// ---------------------------------------------------------------- myScrollArea

myScrollArea::myScrollArea(QWidget* parent) : QScrollArea(parent) {}

void myScrollArea::updateViewportMargins()
{
    if (!reserveScrollBarMargin)
        return;
    // A 3-pixel margin goes on the side of the visible scroll bar; if both are visible, only the
    // right margin is set.
    if (verticalScrollBar()->isVisible())
        setViewportMargins(0, 0, 3, 0);
    else if (horizontalScrollBar()->isVisible())
        setViewportMargins(0, 0, 0, 3);
    else
        setViewportMargins(0, 0, 0, 0);
}

void myScrollArea::resizeEvent(QResizeEvent* event)
{
    updateViewportMargins();
    QScrollArea::resizeEvent(event);
}

void myScrollArea::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left: event->accept(); emit keyLeft(); return;
    case Qt::Key_Up: event->accept(); emit keyUp(); return;
    case Qt::Key_Right: event->accept(); emit keyRight(); return;
    case Qt::Key_Down: event->accept(); emit keyDown(); return;
    default: break;
    }
    // Only the first typed character counts, lowered, so Shift+A and a both emit 'a'; digits,
    // punctuation and letters outside a..z fall through.
    const QString text = event->text();
    if (!text.isEmpty()) {
        const QChar ch = text.at(0).toLower();
        if (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) {
            event->accept();
            emit letter(ch);
            return;
        }
    }
    // The base QScrollArea handler is never called, so unhandled keys propagate to the parent
    // instead of scrolling.
    event->ignore();
}

void myScrollArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked();
}

// ---------------------------------------------------------------- myLockButton

int myLockButton::widthForScaleOption(int option, int logicalDpi)
{
    // Option 0 derives the width from dpi: 96 dpi gives int(24+0.5)=24 and 144 gives 36. Option 2
    // and any unknown option give 24.
    switch (option) {
    case 0: return int(logicalDpi / 4.0 + 0.5);
    case 1: return 22;
    case 3: return 26;
    case 4: return 29;
    default: return 24;
    }
}

myLockButton::myLockButton(int height, QWidget* parent) : QPushButton(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without globalOptions the defaults are option 2 and 96 dpi, i.e. 24 pixels; min and max pin
    // the size.
    const int w = widthForScaleOption(globalOptions ? globalOptions->activeScale : 2,
                                      globalOptions ? globalOptions->logicalDpi : 96);
    setMinimumSize(w, height);
    setMaximumSize(w, height);
    setIcon(makeIcon(":/resources/padlock_locked.png"));
    // clicked's bool argument is dropped by routing to the no-argument overload, which always
    // toggles.
    connect(this, &QPushButton::clicked, this, QOverload<>::of(&myLockButton::lockClicked));
}

void myLockButton::lockClicked(bool toggle)
{
    // With toggle false only the icon is refreshed from the current state; both paths emit
    // toggled.
    if (toggle)
        locked = !locked;
    setIcon(makeIcon(locked ? QStringLiteral(":/resources/padlock_locked.png")
                            : QStringLiteral(":/resources/padlock_unlocked.png")));
    emit toggled();
}

void myLockButton::lockClicked() { lockClicked(true); }

void myLockButton::setLocked(bool state)
{
    setChecked(state);
    locked = state;
    // Refreshes the icon without flipping the state just set, and still emits toggled.
    lockClicked(false);
}

// ---------------------------------------------------------------- clickableLabel

clickableLabel::clickableLabel(QString text, QWidget* parent, bool clickable)
    : QLineEdit(text, parent), parentAtStart(parent)
{
    setReadOnly(true);
    setProperty(clickable ? "editableLabelClickable" : "editableLabel", true);
    setFocusPolicy(Qt::NoFocus);
    // Any selection is cleared as soon as it appears, so the text never stays highlighted.
    connect(this, &QLineEdit::selectionChanged, this, &clickableLabel::deselectMe);
}

void clickableLabel::deselectMe()
{
    if (hasSelectedText())
        deselect();
}

void clickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked();
    QLineEdit::mouseReleaseEvent(event);
}

// An ignored context menu event suppresses the line edit's menu and passes to the parent.
void clickableLabel::contextMenuEvent(QContextMenuEvent* event) { event->ignore(); }

// ---------------------------------------------------------------- clickableLabel2

clickableLabel2::clickableLabel2(QString text, QWidget* parent) : QLabel(text, parent) {}

void clickableLabel2::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void clickableLabel2::enterEvent(QEvent* event)
{
    // The underline replaces the label's whole style sheet and leaving clears it, so a sheet set
    // directly on this label is not kept across hover.
    if (underlineOnHover)
        setStyleSheet("QLabel {text-decoration: underline}");
    QLabel::enterEvent(event);
}

void clickableLabel2::leaveEvent(QEvent* event)
{
    if (underlineOnHover)
        setStyleSheet(QString());
    QLabel::leaveEvent(event);
}

void showNameInEditor(QLineEdit* editor, const QString& name, int typedMax)
{
    // e.g. typedMax 20 and a 25-character name give a limit of 25; a 10-character name gives 20.
    editor->setMaxLength(std::max(typedMax, int(name.size())));
    editor->setText(name);
}
