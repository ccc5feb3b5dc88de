/*
 * Builds the message lines. Each statusMessage is a frame with an optional show-dialog button, a
 * type icon and a text label, in one of two forms. The compact form, for the status bar, is one
 * elided line that is clickable and underlined under the pointer; the list form wraps its text.
 * statusMessageList keeps list lines in a vertical layout inside a scroll area that always ends
 * with one stretch item, so line i is layout item i and the count is the layout count minus one.
 * Adding a message first deletes lines with the same identifier, then appends the new line, wires
 * its showToggled signal to toggleShow and scrolls to the bottom. Pressing a line's button stores
 * the setting that shows the notice as a dialog again and disables the buttons for that
 * identifier.
 */
#include "mainwindow/statusmessages.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

#include "app/icons.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "widgets/uimetrics.h"

namespace {

// Converts a size in unscaled pixels to screen pixels, truncating; at a scale of 1.5, px(24) is
// 36.
int px(double n)
{
    return int(n * uiScale());
}

} // namespace

statusMessage::statusMessage() : statusMessage(dialogMessage_t(), false, true) {}

// hasButton counts only for the list form; the compact form never gets a button or the leading
// gap.
statusMessage::statusMessage(dialogMessage_t message, bool hasButton, bool compactItem) : compact(compactItem)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    identifier = message.identifier;
    type = message.type;
    messageText = message.text;
    showAsDialog = message.showAsDialog;
    // Polishes first so the style sheet's font is in place before lineHeight is read; lineHeight
    // then sizes the button, the icon and the gap after the icon.
    ensurePolished();
    lineHeight = fontMetrics().height();

    if (!compact) {
        if (hasButton) {
            showDialogButton = new QPushButton(this);
            showDialogButton->setObjectName(QStringLiteral("showDialogButton"));
            showDialogButton->setFlat(true);
            showDialogButton->setIcon(makeIcon(QStringLiteral(":/resources/visible.png")));
            showDialogButton->setFocusPolicy(Qt::NoFocus);
            showDialogButton->setFixedWidth(px(24));
            showDialogButton->setFixedHeight(lineHeight);
            // The icon fills 90% of a line, truncated: 18 pixels for a 20-pixel line.
            const int icon = int(0.9 * lineHeight);
            showDialogButton->setIconSize(QSize(icon, icon));
            showDialogButton->setToolTip(tr("Show dialog window for this message."));
            layout->addWidget(showDialogButton);
            layout->addSpacing(px(8));
            connect(showDialogButton, &QPushButton::clicked, this, &statusMessage::showDialogSlot);
        } else {
            // Texts line up with those of lines that have a button.
            layout->addSpacing(px(24));
            // Stands for the layout's gap after a button widget, which is the spacing set to 0
            // above.
            layout->addSpacing(layout->spacing());
            layout->addSpacing(px(8));
        }
    }
    iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("iconLabel"));
    layout->addWidget(iconLabel);
    // A gap of 0.4 line heights between icon and text, e.g. 8 pixels for a 20-pixel line.
    layout->addSpacing(int(0.4 * lineHeight));
    textLabel = new QLabel(this);
    textLabel->setObjectName(QStringLiteral("textLabel"));
    // Messages are plain text: a name holding "<" or "&" shows as it is.
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setText(messageText);
    // List lines wrap over several rows; the compact item stays on one row and is cut in
    // updateElidedText instead.
    textLabel->setWordWrap(!compact);
    if (compact) {
        // The compact item takes the room the status bar gives it and cuts
        // its text to that.
        textLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
    } else {
        textLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    }
    // Stretch factor 2 gives the text more of the spare width than the trailing stretch item gets.
    layout->addWidget(textLabel, 2);
    if (!compact)
        layout->addStretch();
    if (compact) {
        setToolTip(tr("Last error/warning message. Click to show, or hide details."));
        setCursor(Qt::PointingHandCursor);
    }
    // The compact item's text is not cut here; it is first cut when resizeEvent runs.
    applyType(type);
}

// Works for both forms: updateElidedText puts the full text on a list line and the one-line cut
// text on the compact item.
void statusMessage::setMessage(const dialogMessage_t& message)
{
    identifier = message.identifier;
    type = message.type;
    messageText = message.text;
    showAsDialog = message.showAsDialog;
    applyType(type);
    updateElidedText();
}

void statusMessage::clear()
{
    setMessage(dialogMessage_t());
}

void statusMessage::applyType(int messageType)
{
    struct typeStyle_t {
        const char* icon;
        QColor tint;
        const char* name;
    };
    // Indexed by type minus one, so type 2 picks the warning row; the rows are built once, on the
    // first call.
    static const typeStyle_t styles[3] = {
        {":/resources/_info_icon.png", QColor(140, 140, 160, 255), "Info"},
        {":/resources/_warn_icon.png", QColor(150, 150, 128, 255), "Warning"},
        {":/resources/_error_icon.png", QColor(150, 128, 128, 255), "Error"},
    };
    // Any other type, such as 0 from an empty message, only clears the icon.
    if (messageType >= 1 && messageType <= 3) {
        const typeStyle_t& style = styles[messageType - 1];
        const QIcon icon = makeTintedIcon(QLatin1String(style.icon), style.tint, 0);
        iconLabel->setPixmap(icon.pixmap(lineHeight, lineHeight, QIcon::Normal, QIcon::Off));
        // A dynamic property that style rules can match on.
        textLabel->setProperty("messageType", QString::fromLatin1(style.name));
    } else {
        iconLabel->clear();
    }
    // Qt does not re-apply a style sheet when a dynamic property changes, so unpolish and polish
    // force the label to be restyled by the new messageType.
    textLabel->style()->unpolish(textLabel);
    textLabel->style()->polish(textLabel);
}

void statusMessage::updateElidedText()
{
    // A list line wraps instead, so it shows the whole text.
    if (!compact) {
        textLabel->setText(messageText);
        return;
    }
    // One line in the bar: a text's own lines (a reason under its notice)
    // follow each other there; the list shows them as they are.
    const QString oneLine = QString(messageText).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // qMax keeps the width at 0 or more while the label is narrower than 5 pixels.
    textLabel->setText(textLabel->fontMetrics().elidedText(oneLine, Qt::ElideRight, qMax(0, textLabel->width() - 5)));
}

void statusMessage::showDialogSlot()
{
    // The setting is stored before the signal goes out, so whatever reacts to showToggled finds it
    // already written; the list's toggleShow then disables this identifier's buttons.
    updateSettingsFile([this](QSettings& settings) { settings.setValue(QStringLiteral("Dialog/") + identifier, true); });
    emit showToggled(identifier, true);
}

void statusMessage::mouseReleaseEvent(QMouseEvent* event)
{
    if (!messageText.isEmpty())
        emit clicked();
    QFrame::mouseReleaseEvent(event);
}

void statusMessage::enterEvent(QEvent* event)
{
    if (compact)
        textLabel->setStyleSheet(QStringLiteral("QLabel {text-decoration: underline}"));
    QFrame::enterEvent(event);
}

void statusMessage::leaveEvent(QEvent* event)
{
    if (compact)
        textLabel->setStyleSheet(QString());
    QFrame::leaveEvent(event);
}

void statusMessage::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // Each width change cuts the compact text again, since the cut depends on the label's width.
    if (compact)
        updateElidedText();
}

statusMessageList::statusMessageList(mainWindow* w) : QScrollArea(nullptr), window(w)
{
    setObjectName(QStringLiteral("messageList"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setWidgetResizable(true);
    // 85 unscaled pixels tall, scaled like the rest of the interface.
    setFixedHeight(int(85 * uiScale()));
    auto* inner = new QWidget();
    listLayout = new QVBoxLayout(inner);
    // This stretch stays the last layout item for the list's whole life: lines are inserted before
    // it, and messageCount and the loops below leave it out.
    listLayout->addStretch();
    setWidget(inner);
}

void statusMessageList::addMessage(const dialogMessage_t& message)
{
    // Lines with the same identifier are replaced; messages with an empty identifier are never
    // removed, so those accumulate.
    removeMessages(message.identifier);
    // Only a message with an identifier gets the show-dialog button, because the setting the
    // button writes is keyed by identifier.
    auto* item = new statusMessage(message, !message.identifier.isEmpty(), false);
    listLayout->insertWidget(listLayout->count() - 1, item);
    connect(item, &statusMessage::showToggled, this, &statusMessageList::toggleShow);
    // A message already shown as a dialog starts with its button disabled; with showAsDialog false
    // the button stays enabled.
    toggleShow(message.identifier, message.showAsDialog);
    // The layout settles first, so the newest line is really at the bottom.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QScrollBar* bar = verticalScrollBar();
    // The range is widened by 100 and the bar moved to its end, so the view rests at the bottom
    // where the new line sits.
    bar->setMaximum(bar->maximum() + 100);
    bar->setValue(bar->maximum());
}

void statusMessageList::removeMessages(const QString& identifier)
{
    if (identifier.isEmpty())
        return;
    // Updates are off during removal so the list repaints once at the end, not once for each
    // deleted line.
    setUpdatesEnabled(false);
    // Starts just before the trailing stretch and walks backwards, so takeAt does not shift the
    // indices still to visit.
    for (int i = listLayout->count() - 2; i >= 0; --i) {
        auto* item = qobject_cast<statusMessage*>(listLayout->itemAt(i)->widget());
        if (item && item->identifier == identifier) {
            QLayoutItem* taken = listLayout->takeAt(i);
            // takeAt only detaches the layout item, so both the widget and the item are deleted
            // here.
            delete item;
            delete taken;
        }
    }
    setUpdatesEnabled(true);
    repaint();
}

void statusMessageList::clear()
{
    setUpdatesEnabled(false);
    // Every item but the trailing stretch; taking index 0 each time moves the next line to the
    // front.
    const int count = listLayout->count() - 1;
    for (int i = 0; i < count; ++i) {
        QLayoutItem* taken = listLayout->takeAt(0);
        delete taken->widget();
        delete taken;
    }
    setUpdatesEnabled(true);
    repaint();
}

int statusMessageList::messageCount() const
{
    return listLayout->count() - 1;
}

statusMessage* statusMessageList::messageAt(int i) const
{
    // An index past the last line would reach the stretch item, which holds no widget.
    if (i < 0 || i >= messageCount())
        return nullptr;
    return qobject_cast<statusMessage*>(listLayout->itemAt(i)->widget());
}

void statusMessageList::toggleShow(QString GUID, bool v)
{
    // An empty identifier matches no button, since lines without an identifier have none.
    if (GUID.isEmpty())
        return;
    setUpdatesEnabled(false);
    for (int i = 0; i < messageCount(); ++i) {
        statusMessage* item = messageAt(i);
        // A button is enabled exactly while v is false, that is, while the notice is not shown as
        // a dialog.
        if (item && item->identifier == GUID && item->showDialogButton)
            item->showDialogButton->setEnabled(!v);
    }
    setUpdatesEnabled(true);
    repaint();
}
