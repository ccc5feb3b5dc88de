// The base of every adjustment panel: a header with the title button and the
// optional eye (visibility), padlock and "More options" buttons, and a body
// that the title opens and closes.
#pragma once

#include <QFrame>
#include <QString>

class QPushButton;
class QVBoxLayout;

class toolBox : public QFrame {
    Q_OBJECT
public:
    toolBox(QString title, bool visibilityButton, bool lockButton, bool moreOptionsButton);

    // Shows or hides the body.
    void setOpened(bool open);
    bool isOpened() const;

    QString title;
    QPushButton* titleButton = nullptr;
    QPushButton* visibilityButton = nullptr;
    QPushButton* lockButton = nullptr;
    QPushButton* moreOptionsButton = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* bodyLayout = nullptr;

signals:
    // The title was clicked while the panel was open (isOpen) or closed.
    void toggled(toolBox* obj, bool isOpen);
    void visibilityToggled(QObject* sender);
    void advancedToggled(QObject* sender);
    void lockEnabled(QObject* sender);
    void lockDisabled(QObject* sender);
};

