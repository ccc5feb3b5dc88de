#include "mainwindow/statusmessages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/callrecord.h"
#include "widgets/uimetrics.h"

namespace {

const char* typeName(int type)
{
    return type == 1 ? "Info" : type == 2 ? "Warning" : type == 3 ? "Error" : "";
}

} // namespace

statusMessage::statusMessage() : statusMessage(dialogMessage_t(), false, true) {}

statusMessage::statusMessage(dialogMessage_t message, bool, bool compactItem) : compact(compactItem)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    textLabel = new QLabel(this);
    textLabel->setWordWrap(!compact);
    // The compact item takes the room it is given and cuts its text.
    textLabel->setSizePolicy(compact ? QSizePolicy::Ignored : QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    layout->addWidget(textLabel, 2);
    if (compact) {
        setToolTip(tr("Last error/warning message. Click to show, or hide details."));
        setCursor(Qt::PointingHandCursor);
    }
    setMessage(message);
}

void statusMessage::setMessage(const dialogMessage_t& message)
{
    identifier = message.identifier;
    type = message.type;
    messageText = message.text;
    showAsDialog = message.showAsDialog;
    const char* name = typeName(type);
    if (*name)
        textLabel->setProperty("messageType", QString::fromLatin1(name));
    textLabel->setText(messageText);
    updateElidedText();
}

void statusMessage::updateElidedText()
{
    if (compact)
        textLabel->setText(textLabel->fontMetrics().elidedText(messageText, Qt::ElideRight,
                                                               qMax(0, textLabel->width() - 5)));
}

void statusMessage::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    updateElidedText();
}

void statusMessage::clear()
{
    setMessage(dialogMessage_t());
}

void statusMessage::showDialogSlot()
{
    recordCall(QStringLiteral("statusMessage::showDialogSlot"));
}

void statusMessage::mouseReleaseEvent(QMouseEvent* event)
{
    if (!messageText.isEmpty())
        emit clicked();
    QFrame::mouseReleaseEvent(event);
}

statusMessageList::statusMessageList(mainWindow* w) : QScrollArea(nullptr), window(w)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setWidgetResizable(true);
    setFixedHeight(int(85 * uiScale()));
    auto* inner = new QWidget();
    listLayout = new QVBoxLayout(inner);
    listLayout->addStretch();
    setWidget(inner);
}

void statusMessageList::addMessage(const dialogMessage_t& message)
{
    removeMessages(message.identifier);
    auto* item = new statusMessage(message, !message.identifier.isEmpty(), false);
    listLayout->insertWidget(listLayout->count() - 1, item);
    connect(item, &statusMessage::showToggled, this, &statusMessageList::toggleShow);
}

void statusMessageList::removeMessages(const QString& identifier)
{
    if (identifier.isEmpty())
        return;
    for (int i = listLayout->count() - 2; i >= 0; --i) {
        auto* item = qobject_cast<statusMessage*>(listLayout->itemAt(i)->widget());
        if (item && item->identifier == identifier) {
            listLayout->takeAt(i);
            delete item;
        }
    }
}

void statusMessageList::clear()
{
    while (listLayout->count() > 1) {
        QLayoutItem* taken = listLayout->takeAt(0);
        delete taken->widget();
        delete taken;
    }
}

int statusMessageList::messageCount() const
{
    return listLayout->count() - 1;
}

void statusMessageList::toggleShow(QString GUID, bool v)
{
    recordCall(QStringLiteral("statusMessageList::toggleShow(%1,%2)").arg(GUID).arg(int(v)));
}
