// The base of every adjustment panel: a header with the title button and the
// optional eye (visibility), padlock and "More options" buttons, and a body
// that the title opens and closes. Also the small fold arrow of the LUT strip
// and the layers panel.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QGraphicsBlurEffect;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

class toolBox : public QWidget {
    Q_OBJECT
public:
    toolBox(QString title, bool visibilityButton, bool lockButton, bool moreOptionsButton);

    // Opens (body and spacer shown, the blur fading in) or closes the panel.
    void setOpened(bool open);
    bool isOpened() const;

    // Panels with an eye: a change of a hidden effect shows it again (no
    // visibilityToggled).
    void restoreVisibility();
    // The padlock exists and is locked.
    bool isLocked() const;

    QString title;
    QPushButton* titleButton = nullptr;
    QPushButton* visibilityButton = nullptr;
    QPushButton* lockButton = nullptr;
    QPushButton* moreOptionsButton = nullptr;
    QWidget* body = nullptr;
    // The body's layout (margin 0), filled by the derived panel.
    QVBoxLayout* bodyLayout = nullptr;
    QLabel* bottomSpacer = nullptr;
    QIcon visibleIcon;
    QIcon invisibleIcon;
    QIcon lockedIcon;
    QIcon unlockedIcon;
    QIcon moreOptionsIcon;
    QGraphicsBlurEffect* bodyBlur = nullptr;
    QPropertyAnimation* openAnimation = nullptr;

signals:
    // The title was clicked; open tells whether the body was shown then.
    void toggled(toolBox* me, bool open);
    void visibilityToggled(QObject* me);
    void advancedToggled(QObject* me);
    void lockEnabled(QObject* me);
    void lockDisabled(QObject* me);

public slots:
    void toggleOpened();
    void toggleVisibility();
    void toggleLock();
    void toggleAdvanced();
    void conditionalLockEnabled();
};

// The fold arrow: fold1 while folded equals inverted, fold2 otherwise.
class foldButton : public QLabel {
    Q_OBJECT
public:
    explicit foldButton(bool inverted);

    // Flips folded and shows the matching arrow.
    void toggle();
    void setFolded(bool f);
    // The pixmap shown now: 1 or 2.
    int shownPixmap() const;

    QPixmap fold1Pixmap;
    QPixmap fold2Pixmap;
    bool inverted = false;
    bool folded = false;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showMatching();
};
