// The lines that show warnings and errors in the main window: one compact
// item in the status bar (the latest message on one line, cut to its width)
// and a scrolling list of every message in the central column. A list line
// whose notice the user silenced offers a button that shows it as a dialog
// window again.
#pragma once

#include <QFrame>
#include <QScrollArea>
#include <QString>

#include "widgets/dialogmessage.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class mainWindow;

class statusMessage : public QFrame {
    Q_OBJECT
public:
    // The status bar's compact item with an empty message.
    statusMessage();
    statusMessage(dialogMessage_t message, bool hasButton, bool compact);

    // Stores the message, shows its icon and colour and its (cut) text.
    void setMessage(const dialogMessage_t& message);
    // The empty message.
    void clear();
    // Icon and the label's "messageType" by type (1 info, 2 warning, 3 error).
    void applyType(int type);
    // The text cut at the right to the label's width less 5 pixels.
    void updateElidedText();
    QString text() const { return messageText; }

    int lineHeight = 0;
    bool compact = true;
    QLabel* iconLabel = nullptr;
    QLabel* textLabel = nullptr;
    // Only on a list line whose message has an identifier.
    QPushButton* showDialogButton = nullptr;
    QString identifier;
    int type = 0;
    QString messageText;
    bool showAsDialog = false;

signals:
    void showToggled(QString GUID, bool v);
    void clicked();

public slots:
    // The notice is shown as a dialog window again ("Dialog/" + identifier).
    void showDialogSlot();

protected:
    // Emits clicked() while there is a text.
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The compact item underlines its text under the pointer.
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class statusMessageList : public QScrollArea {
    Q_OBJECT
public:
    explicit statusMessageList(mainWindow* window);

    // A line for the message, newest last; it replaces the lines with the
    // same identifier. The list scrolls to it.
    void addMessage(const dialogMessage_t& message);
    // Deletes every line with the identifier (none for an empty one).
    void removeMessages(const QString& identifier);
    // Deletes every line.
    void clear();
    int messageCount() const;
    // The line at position i, oldest first.
    statusMessage* messageAt(int i) const;

    mainWindow* window = nullptr;

public slots:
    // The buttons of the lines with the identifier: enabled while the notice
    // is silenced (v false).
    void toggleShow(QString GUID, bool v);

private:
    QVBoxLayout* listLayout = nullptr;
};
