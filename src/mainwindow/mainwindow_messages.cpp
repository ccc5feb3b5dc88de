// Status messages: every warning and error a message box reports, kept in
// the window, shown as the latest line in the status bar and in the list.
#include "mainwindow/mainwindow.h"

#include "app/log.h"
#include "mainwindow/statusmessages.h"

void mainWindow::appendStatusMessage(dialogMessage_t msg)
{
    if (!msg.identifier.isEmpty()) {
        for (int i = statusMessages.size() - 1; i >= 0; --i) {
            if (statusMessages.at(i).identifier == msg.identifier)
                statusMessages.removeAt(i);
        }
    }
    statusMessages.append(msg);
    if (statusMessageItem) {
        statusMessageItem->setMessage(msg);
        statusMessageItem->show();
    }
    if (messageList)
        messageList->addMessage(msg);
    logMessage("appendStatusMessage: %d %s\n", msg.type, msg.text.toLocal8Bit().constData());
}

void mainWindow::toggleShowMessages()
{
    messageList->setVisible(messageList->isHidden());
}
