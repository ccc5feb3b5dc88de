#include "widgets/styledmessagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/settings.h"

namespace {

double uiScale() { return globalOptions ? globalOptions->scaleDPI : 1.0; }

QString dialogKey(const QString& id) { return QStringLiteral("Dialog/") + id; }

} // namespace

styledMessageBox::styledMessageBox(QWidget* parent, int type, QString text, int buttons, int okDelayMs,
                                   int dx, int dy, bool narrow)
    : QDialog(parent), boxType(type), messageText(text), okDelayMs(okDelayMs), dx(dx), dy(dy)
{
    build(buttons, narrow);
}

styledMessageBox::styledMessageBox(QWidget* parent, int type, QString dontShowAgainId, QString text,
                                   int buttons, int okDelayMs, int dx, int dy, bool narrow)
    : QDialog(parent), boxType(type), messageText(text), dontShowAgainId(dontShowAgainId),
      okDelayMs(okDelayMs), dx(dx), dy(dy)
{
    build(buttons, narrow);
}

void styledMessageBox::build(int buttons, bool narrow)
{
    setModal(true);
    setWindowTitle(QApplication::applicationName());
    const double s = uiScale();

    auto* outer = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    outer->addLayout(row);

    QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
    switch (boxType) {
    case Information: icon = QStyle::SP_MessageBoxInformation; break;
    case Warning: icon = QStyle::SP_MessageBoxWarning; break;
    case Error: icon = QStyle::SP_MessageBoxCritical; break;
    case Confirmation: icon = QStyle::SP_MessageBoxQuestion; break;
    default: break;
    }
    if (icon != QStyle::SP_CustomBase) {
        auto* iconLabel = new QLabel(this);
        const int side = int(32 * s);
        iconLabel->setPixmap(style()->standardIcon(icon).pixmap(side, side));
        iconLabel->setAlignment(Qt::AlignTop);
        row->addWidget(iconLabel);
    }

    textLabel = new QLabel(messageText, this);
    textLabel->setWordWrap(true);
    textLabel->setTextFormat(Qt::AutoText);
    if (messageText.startsWith("<html>")) {
        textLabel->setTextFormat(Qt::RichText);
        textLabel->setOpenExternalLinks(true);
    }
    const int minWidth = messageText.size() < 64 ? 300 : (narrow ? 300 : 450);
    textLabel->setMinimumWidth(int(minWidth * s));
    textLabel->setMaximumWidth(int(700 * s));
    row->addWidget(textLabel, 1);

    if (!dontShowAgainId.isEmpty()) {
        dontShowAgain = new QCheckBox(tr("Don't show again"), this);
        outer->addWidget(dontShowAgain);
    }

    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch(1);
    const struct {
        int flag;
        const char* text;
    } order[] = {{Ok, QT_TR_NOOP("OK")}, {Yes, QT_TR_NOOP("Yes")}, {No, QT_TR_NOOP("No")}, {Cancel, QT_TR_NOOP("Cancel")}};
    for (const auto& b : order) {
        if (!(buttons & b.flag))
            continue;
        auto* button = new QPushButton(tr(b.text), this);
        const int flag = b.flag;
        connect(button, &QPushButton::clicked, this, [this, flag]() { buttonPressed(flag); });
        buttonRow->addWidget(button);
        buttonList.append({flag, button});
        if (buttonList.size() == 1)
            button->setDefault(true);
        if (okDelayMs > 0)
            button->setEnabled(false);
    }
    outer->addLayout(buttonRow);
}

QAbstractButton* styledMessageBox::button(int flag) const
{
    for (const auto& b : buttonList) {
        if (b.first == flag)
            return b.second;
    }
    return nullptr;
}

bool styledMessageBox::shouldShow(const QString& dontShowAgainId)
{
    if (dontShowAgainId.isEmpty())
        return true;
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    return settings.value(dialogKey(dontShowAgainId), true).toBool();
}

int styledMessageBox::exec()
{
    // A silenced notice is not shown at all. Posting it to the main window's
    // message list comes with that list.
    if (!shouldShow(dontShowAgainId))
        return 0;
    pressed = 0;
    QDialog::exec();
    return pressed;
}

void styledMessageBox::buttonPressed(int flag)
{
    pressed = flag;
    if (dontShowAgain) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        settings.setValue(dialogKey(dontShowAgainId), !dontShowAgain->isChecked());
    }
    accept();
}

void styledMessageBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    if (!moved) {
        moved = true;
        if (dx != 0 || dy != 0)
            move(pos() + QPoint(dx, dy));
    }
    if (okDelayMs > 0) {
        QTimer::singleShot(okDelayMs, this, [this]() {
            for (const auto& b : buttonList)
                b.second->setEnabled(true);
        });
    }
}
