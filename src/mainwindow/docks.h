// The two docks of the main window: the dock itself (remembers a close by
// the user), its thin title bar (grip texture and a pin to float or dock it)
// and the tab widget inside it (reports resizes and the mouse over it).
#pragma once

#include <QDockWidget>
#include <QIcon>
#include <QPixmap>
#include <QTabWidget>

class dockTitleBar : public QWidget {
public:
    explicit dockTitleBar(QWidget* parent);

    QSize sizeHint() const override;
    // 50 wide, 14 x scale high; swapped when the dock has a vertical title bar.
    QSize minimumSizeHint() const override;

    double scaleFactor = 1.0;
    QPixmap gripPixmap;
    QIcon pinIcon;
    QIcon unpinIcon;

protected:
    // A release over the pin at the right end floats or docks the dock; any
    // other release is left to the dock (dragging by the title).
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QDockWidget* dock() const;
};

class myQTabWidget : public QTabWidget {
    Q_OBJECT
public:
    myQTabWidget();

signals:
    void resized();
    void mouseHover(bool over);
    void optionSelected(int option);

public slots:
    void showOpts();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Emits resized() before the tab widget lays out its pages.
    void resizeEvent(QResizeEvent* event) override;
};

class myDockWidget : public QDockWidget {
public:
    myDockWidget(const QString& title, QWidget* parent);

    // Set when the user closed the dock, cleared whenever it is shown.
    bool closedByUser = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
