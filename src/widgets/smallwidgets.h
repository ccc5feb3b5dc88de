// Thin building blocks of the interface: busy indicator, state-line button,
// marking combo box, key-reporting scroll area, padlock toggle, clickable labels.
#pragma once

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

class spinner : public QWidget {
    Q_OBJECT
public:
    spinner(int width, int height, int dotCount, int dotRadius, QWidget* parent = nullptr);

    int currentDotIndex() const { return currentDot; }
    // The fill colour of dot k places after the current one (k = 0 .. n-1).
    static QColor dotFill(int k, int dotCount);

public slots:
    void timerSlot();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer;
    int dotCount = 12;
    int dotRadius = 6;
    int currentDot = 0;
    double angleOffset = 0.0;
};

class myQPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit myQPushButton(bool lineAtLeft, QWidget* parent = nullptr);

    const QImage& checkedStripImage() const { return checkedStrip; }

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage checkedStrip;
    QImage disabledStrip;
    QImage uncheckedStrip;
    bool hovered = false;
    bool lineAtLeft = false;
};

class myQComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit myQComboBox(bool markingMode, QWidget* parent = nullptr);
    void setCurrentIndexMarked(int index);

signals:
    void focusIn();
    void focusOut();
    void returnKeyPressed();

public slots:
    void currentIndexChangedSlot(int i);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void mark(int index);
    bool marking = false;
};

class myScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit myScrollArea(QWidget* parent = nullptr);
    void updateViewportMargins();

    // Set by the user before calling updateViewportMargins.
    bool reserveScrollBarMargin = false;

signals:
    void clicked();
    void keyUp();
    void keyDown();
    void keyLeft();
    void keyRight();
    void letter(QChar ch);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class myLockButton : public QPushButton {
    Q_OBJECT
public:
    explicit myLockButton(int height, QWidget* parent = nullptr);
    void setLocked(bool locked);
    bool isLocked() const { return locked; }
    // The button width for a scale option (0 from the logical dpi).
    static int widthForScaleOption(int option, int logicalDpi);

signals:
    void toggled();

public slots:
    void lockClicked(bool toggle);
    void lockClicked();

private:
    bool locked = false;
};

class clickableLabel : public QLineEdit {
    Q_OBJECT
public:
    clickableLabel(QString text, QWidget* parent, bool clickable);

signals:
    void clicked();

public slots:
    void deselectMe();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWidget* parentAtStart = nullptr;
};

class clickableLabel2 : public QLabel {
    Q_OBJECT
public:
    clickableLabel2(QString text, QWidget* parent = nullptr);

    bool underlineOnHover = false;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// Re-applies the style sheet after a dynamic property changed.
void repolish(QWidget* widget);

// Puts name in a rename editor: a typed name has up to typedMax characters,
// but a longer name the file or project already has is shown whole, so
// opening the editor never cuts it.
void showNameInEditor(QLineEdit* editor, const QString& name, int typedMax);
