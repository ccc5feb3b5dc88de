// The base of every dialog: frame look, drag strip, optional size grip,
// maximise toggle and centring on show.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QRect>

#include "widgets/dialogmessage.h"

class QLabel;
class QPushButton;

class styledDialog : public QDialog {
    Q_OBJECT
public:
    styledDialog(QWidget* parent, bool minimizeButton, bool maximizeButton, bool centerOnShow, bool sizeGrip,
                 bool titleIcon);
    ~styledDialog() override;

    // Moves the dialog to the centre of the available area of the parent's screen.
    void centerOnScreen();
    // Where centerOnScreen puts a window of size inside the available area.
    static QPoint centeredPosition(const QRect& available, const QSize& size);

    // The shared geometry convention of maximisable dialogs, under group
    // (e.g. "LoadRAW/"): "WindowGeometry" and "WindowMaximized".
    void saveWindowGeometry(const QString& group);
    void restoreWindowGeometry(const QString& group);

    bool isMaximizedState() const { return maximized; }
    QRect normalGeometryRect() const { return normalGeometry; }

    // Set by dialogs whose minimising also minimises the parent window.
    bool minimizeParentToo = false;

signals:
    void message(dialogMessage_t msg);

public slots:
    void minimizeSlot();
    void toggleSize();
    void setMaximized(bool state);
    void setPbResizeIcon();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

    QRect availableScreenGeometry() const;
    // The 70 % rectangle a maximised dialog falls back to when its
    // remembered geometry is of no use.
    static QRect shrunkGeometry(const QRect& r);

    bool maximized = false;
    QRect normalGeometry;
    QSize maximizedSize;
    QLabel* sizeGrip = nullptr;
    QIcon restoreIcon;
    QIcon maximizeIcon;
    QPushButton* minimizeButton = nullptr;
    QPushButton* maximizeButton = nullptr;
    QPushButton* closeButton = nullptr;
    QWidget* titleBar = nullptr;
    QLabel* titleLabel = nullptr;
    QPoint pressPos;
    QPoint pressCursorPos;
    bool dragging = false;
    bool resizing = false;
    bool moved = false;
    bool doubleClickToggleEnabled = true;
    bool maximizeEnabled = false;
    bool centerOnShowEnabled = false;
    bool sizeGripEnabled = false;
    QWidget* parentWidgetAtStart = nullptr;
};
