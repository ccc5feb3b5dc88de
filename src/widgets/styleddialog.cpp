/*
 * Gives dialogs a hidden custom title bar, dragging by the top strip, an optional corner size grip
 * and a maximise toggle that remembers the normal rectangle. The constructor builds the widgets
 * once. The press, move and release handlers share pressPos, dragging, resizing and moved.
 * toggleSize, mouseMoveEvent and resizeEvent together keep maximized, normalGeometry and the
 * maximise button's icon in step, and geometry is saved and read back under a caller's settings
 * group.
 */
#include "widgets/styleddialog.h"

#include "widgets/uimetrics.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>

#include <cmath>

#include "app/globals.h"
#include "app/icons.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "app/version.h"
#include "widgets/screens.h"

namespace {

// An index outside the screen list falls back to the primary screen, and having no screen at all
// gives an 800 by 600 rectangle at the origin.
QRect availableGeometryOfScreen(int index)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* screen = (index >= 0 && index < screens.size()) ? screens.at(index) : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// The button takes no focus, so clicking it leaves keyboard focus in the dialog. It may grow to
// the bar's height, and the property flag lets the style sheet pick its look.
QPushButton* titleButton(QWidget* parent, const char* name, const QIcon& icon, const char* property)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(icon);
    b->setProperty(property, true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::MinimumExpanding);
    return b;
}

} // namespace

// normalGeometry starts as the rectangle from (0,0) to (-1,-1), which has width 0; mouseMoveEvent
// treats that width as no remembered size.
styledDialog::styledDialog(QWidget* parent, bool minimize, bool maximize, bool centerOnShow, bool grip,
                           bool titleIcon)
    : QDialog(parent), normalGeometry(QPoint(0, 0), QPoint(-1, -1)), parentWidgetAtStart(parent)
{
    const double s = uiScale();
    const double dpr = renderPixelRatio();
    const int dpi = globalOptions ? globalOptions->logicalDpi : 96;
    // c undoes the logical DPI only when rendering is scaled: dpr 2 with 192 dpi gives c = 0.5,
    // while dpr 1 or an unknown dpi gives 1.
    const double c = (dpr == 1.0 || dpi <= 0) ? 1.0 : 96.0 / dpi;

    setWindowFlags(Qt::Dialog);
    setContentsMargins(2, 0, 2, 2);
    setProperty("windowFrame", true);

    // The native title bar is what the user sees; this one stays hidden.
    titleBar = new QWidget(this);
    titleBar->setObjectName("titleBar");
    titleBar->hide();
    titleBar->setProperty("windowTitle", true);
    // At s = 1 and c = 1 the bar is 22 px high.
    titleBar->setFixedHeight(int(22 * s * c));
    auto* bar = new QHBoxLayout(titleBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);

    titleLabel = new QLabel(QStringLiteral(BRIVALO_NAME " " BRIVALO_VERSION), titleBar);
    titleLabel->setObjectName("titleLabel");
    titleLabel->setProperty("windowTitle", true);
    titleLabel->setFocusPolicy(Qt::NoFocus);

    const QColor tint(245, 245, 245);
    if (minimize)
        minimizeButton = titleButton(titleBar, "minimizeButton",
                                     makeTintedIcon(":/resources/window_minimize.png", tint, 1), "windowTitleButton");
    if (maximize) {
        // Both icons are kept so setPbResizeIcon and the mouse handlers can swap them without
        // reloading.
        restoreIcon = makeTintedIcon(":/resources/window_resize.png", tint, 1);
        maximizeIcon = makeTintedIcon(":/resources/window_maximize.png", tint, 1);
        maximizeButton = titleButton(titleBar, "maximizeButton", restoreIcon, "windowTitleButton");
    }
    closeButton = titleButton(titleBar, "closeButton", makeTintedIcon(":/resources/window_close.png", tint, 1),
                              "windowTitleButtonX");

    bar->addSpacing(int(5 * s));
    if (titleIcon) {
        auto* icon = new QLabel(titleBar);
        icon->setObjectName("titleIcon");
        QPixmap pm(dpr == 1.0 ? QStringLiteral(":/resources/icon16.png") : QStringLiteral(":/resources/icon32.png"));
        // Height in device pixels: s = 1, c = 1 and dpr = 1 give 13. The pixmap's ratio is set
        // afterwards so it is drawn at logical size.
        const int h = int((16 * s - 3) * c * dpr);
        if (!pm.isNull() && h > 0)
            pm = pm.scaledToHeight(h, Qt::SmoothTransformation);
        pm.setDevicePixelRatio(dpr);
        icon->setPixmap(pm);
        icon->setFocusPolicy(Qt::NoFocus);
        bar->addWidget(icon);
        bar->addSpacing(int(5 * s));
    }
    // Bar order: margin, optional icon, title, stretch, then minimise, maximise and close on the
    // right.
    bar->addWidget(titleLabel);
    bar->addStretch(1);
    if (minimizeButton)
        bar->addWidget(minimizeButton);
    if (maximizeButton)
        bar->addWidget(maximizeButton);
    bar->addWidget(closeButton);

    doubleClickToggleEnabled = true;
    maximizeEnabled = maximize;
    centerOnShowEnabled = centerOnShow;
    sizeGripEnabled = grip;
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    if (minimizeButton)
        connect(minimizeButton, &QPushButton::clicked, this, &styledDialog::minimizeSlot);
    if (maximizeButton)
        connect(maximizeButton, &QPushButton::clicked, this, &styledDialog::toggleSize);

    if (grip) {
        // The grip is a plain label that resizeEvent places. Pressing on it is handled by the
        // dialog's own mouse handlers, and without its image it still gets a 12 by 12 hit area.
        sizeGrip = new QLabel(this);
        sizeGrip->setObjectName("sizeGrip");
        const QPixmap pm(QStringLiteral(":/resources/size_grip.png"));
        sizeGrip->setPixmap(pm);
        sizeGrip->resize(pm.isNull() ? QSize(12, 12) : pm.size());
        sizeGrip->setCursor(Qt::SizeFDiagCursor);
    }
}

styledDialog::~styledDialog() = default;

QRect styledDialog::availableScreenGeometry() const
{
    // screenIndexOfWidget takes a non-const widget, hence the cast. This is the screen the dialog
    // itself is on.
    return availableGeometryOfScreen(screenIndexOfWidget(const_cast<styledDialog*>(this)));
}

QRect styledDialog::shrunkGeometry(const QRect& r)
{
    // r = (0, 0, 1000 x 800) gives 700 x 560 placed at (5, 5).
    return QRect(r.topLeft() + QPoint(5, 5), QSize(int(0.7 * r.width()), int(0.7 * r.height())));
}

QPoint styledDialog::centeredPosition(const QRect& a, const QSize& size)
{
    // An area of (0, 0, 1920 x 1040) and a size of 400 x 300 give (760, 370). A window larger than
    // the area gets a negative offset.
    return QPoint(a.x() + (a.width() - size.width()) / 2, a.y() + (a.height() - size.height()) / 2);
}

void styledDialog::centerOnScreen()
{
    // Uses the parent given at construction, not the dialog's own screen, so the dialog opens on
    // its parent's screen.
    const QRect a = availableGeometryOfScreen(screenIndexOfWidget(parentWidgetAtStart));
    move(centeredPosition(a, size()));
}

void styledDialog::minimizeSlot()
{
    // Adds the minimised flag to the current state, so a maximised flag survives.
    setWindowState(windowState() | Qt::WindowMinimized);
    if (minimizeParentToo && parentWidget())
        parentWidget()->window()->setWindowState(Qt::WindowMinimized);
}

void styledDialog::setPbResizeIcon()
{
    if (maximizeButton)
        maximizeButton->setIcon(maximized ? restoreIcon : maximizeIcon);
}

void styledDialog::toggleSize()
{
    const QRect a = availableScreenGeometry();
    if (maximized) {
        // A normal rectangle equal to the whole area would restore to the same size, so it is
        // shrunk to 70 %. This happens after a setMaximized(true) while already maximised.
        if (normalGeometry == a)
            normalGeometry = shrunkGeometry(normalGeometry);
        // Repaints are held off while the geometry jumps, so no intermediate state is painted.
        setUpdatesEnabled(false);
        setGeometry(normalGeometry);
        setUpdatesEnabled(true);
        maximized = false;
    } else {
        normalGeometry = geometry();
        // maximizedSize lets resizeEvent recognise the resize this call causes and keep maximized
        // true.
        maximizedSize = a.size();
        setUpdatesEnabled(false);
        setGeometry(a);
        setUpdatesEnabled(true);
        maximized = true;
    }
    setPbResizeIcon();
}

void styledDialog::setMaximized(bool state)
{
    // Pretends to be in the opposite state so that toggleSize lands in the requested one. It
    // always toggles: setMaximized(true) on a maximised dialog saves the full area as
    // normalGeometry, which a later restore shrinks.
    maximized = !state;
    toggleSize();
}

void styledDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Positions are rounded to whole pixels. Only presses in rows 0 to 21 start a drag, and
    // pressPos keeps the grabbed point in dialog coordinates.
    const QPoint p(int(std::lround(event->localPos().x())), int(std::lround(event->localPos().y())));
    if (p.y() <= 21) {
        pressPos = p;
        pressCursorPos = QCursor::pos();
        dragging = true;
        moved = false;
    }
    // A press to the right of and below the grip's top-left corner starts a resize.
    if (sizeGripEnabled && sizeGrip && p.x() >= sizeGrip->x() && p.y() >= sizeGrip->y())
        resizing = true;
}

void styledDialog::mouseMoveEvent(QMouseEvent* event)
{
    (void)event;
    const QPoint cursor = QCursor::pos();
    // While resizing, the size is the distance from the dialog's position to the global cursor.
    if (resizing)
        resize(cursor.x() - pos().x(), cursor.y() - pos().y());
    if (!dragging)
        return;
    const QPoint d = cursor - pressCursorPos;
    // Until the cursor has moved 3 px from the press, jitter within a click or double-click leaves
    // the dialog still. Once moved is set, every motion counts.
    if (std::hypot(double(d.x()), double(d.y())) < 3.0 && !moved)
        return;
    moved = true;
    if (!maximized) {
        // move() places the frame: take the frame's offset off, so the
        // grabbed point stays under the cursor instead of jumping.
        move(cursor - pressPos - (mapToGlobal(QPoint(0, 0)) - pos()));
        return;
    }
    // Dragging a maximised dialog restores its normal size under the cursor. A remembered
    // rectangle equal to the area, or the initial width-0 one, becomes the 70 % rectangle first.
    const QRect a = availableScreenGeometry();
    if (normalGeometry == a || normalGeometry.width() == 0)
        normalGeometry = shrunkGeometry(normalGeometry);
    // A grab point beyond the smaller window's right part is scaled to stay inside it: maximised
    // width 1920, normal width 800 and press x 1500 give 1500 * 800 / 1920 = 625.
    if (pressPos.x() > normalGeometry.width() - 150 && width() > 0)
        pressPos.setX(pressPos.x() * normalGeometry.width() / width());
    maximized = false;
    if (maximizeButton)
        maximizeButton->setIcon(maximizeIcon);
    setUpdatesEnabled(false);
    setGeometry(QRect(cursor - pressPos, normalGeometry.size()));
    setUpdatesEnabled(true);
}

void styledDialog::mouseReleaseEvent(QMouseEvent* event)
{
    (void)event;
    // Ends both drag and resize; the next press must start them again.
    dragging = false;
    resizing = false;
}

void styledDialog::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Double-clicks in the top strip toggle only in dialogs built with a maximise button.
    if (doubleClickToggleEnabled && maximizeEnabled && event->button() == Qt::LeftButton &&
        std::lround(event->localPos().y()) <= 21)
        toggleSize();
}

void styledDialog::resizeEvent(QResizeEvent* event)
{
    // The bar spans the full width, and the grip sits 2 px in from the bottom-right corner.
    titleBar->setGeometry(0, 0, width(), 22);
    if (sizeGripEnabled && sizeGrip)
        sizeGrip->move(width() - sizeGrip->width() - 2, height() - sizeGrip->height() - 2);
    // A window system may deliver the resize of our own maximising after
    // toggleSize has returned; only that one keeps the state.
    if (!(maximized && event->size() == maximizedSize)) {
        maximized = false;
        if (maximizeButton)
            maximizeButton->setIcon(maximizeIcon);
    }
    QDialog::resizeEvent(event);
}

void styledDialog::showEvent(QShowEvent* event)
{
    // Only non-spontaneous shows, from show() or exec(), re-centre. A show from the window system,
    // such as un-minimising, keeps the current place.
    if (!event->spontaneous() && centerOnShowEnabled) {
        adjustSize();
        centerOnScreen();
    }
    QDialog::showEvent(event);
}

void styledDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        // The title bar and label follow activation, so an inactive dialog's title takes the
        // disabled look.
        const bool active = isActiveWindow();
        titleBar->setEnabled(active);
        titleLabel->setEnabled(active);
    }
    QWidget::changeEvent(event);
}

void styledDialog::saveWindowGeometry(const QString& group)
{
    updateSettingsFile([this, &group](QSettings& settings) {
        // Stores the current rectangle, which is the full area when maximised, next to the state
        // flag.
        settings.setValue(group + "WindowGeometry", geometry());
        settings.setValue(group + "WindowMaximized", maximized);
    });
}

void styledDialog::restoreWindowGeometry(const QString& group)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    // A missing key gives a null rectangle, which is skipped.
    const QRect r = settings.value(group + "WindowGeometry", QRect()).toRect();
    // Only a rectangle fully on the primary screen is trusted; screens change.
    if (!r.isNull() && isOnPrimaryScreen(r))
        setGeometry(r);
    // This runs after setGeometry, so the restored rectangle becomes normalGeometry. If it was
    // saved while maximised, it equals the area, and a later restore falls back to the 70 %
    // rectangle.
    if (settings.value(group + "WindowMaximized", false).toBool())
        setMaximized(true);
}
