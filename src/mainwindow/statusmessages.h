// The lines that show warnings and errors in the main window: one compact
// item in the status bar (the latest message, cut to its width) and a list
// of every message in the central column. Each line shows the type and the
// text; the icons and the button that turns a silenced notice back on are
// not there.
#pragma once

#include <QFrame>
#include <QScrollArea>
#include <QString>

#include "widgets/dialogmessage.h"

class QLabel;
class QVBoxLayout;
class mainWindow;

class statusMessage : public QFrame {
    Q_OBJECT
public:
    // The status bar's compact item with an empty message.
    statusMessage();
    statusMessage(dialogMessage_t message, bool hasButton, bool compact);

    void setMessage(const dialogMessage_t& message);
    void clear();
    // The compact item shows the text cut with "..." to its width.
    void updateElidedText();
    QString text() const { return messageText; }

    bool compact = true;
    QString identifier;
    int type = 0;
    QString messageText;
    bool showAsDialog = false;
    QLabel* textLabel = nullptr;

signals:
    void showToggled(QString GUID, bool v);
    void clicked();

public slots:
    void showDialogSlot();

protected:
    // Emits clicked() while there is a text.
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class statusMessageList : public QScrollArea {
    Q_OBJECT
public:
    explicit statusMessageList(mainWindow* window);

    void addMessage(const dialogMessage_t& message);
    void removeMessages(const QString& identifier);
    void clear();
    int messageCount() const;

    mainWindow* window = nullptr;

public slots:
    void toggleShow(QString GUID, bool v);

private:
    QVBoxLayout* listLayout = nullptr;
};
