#include "panels/toolbox.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/icons.h"
#include "widgets/uimetrics.h"

namespace {

QPushButton* headerButton(QWidget* parent, const char* objectName, const QString& icon, const QString& tip)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(objectName));
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIcon(makeIcon(icon));
    b->setToolTip(tip);
    b->setFixedSize(int(24 * uiScale()), int(20 * uiScale()));
    return b;
}

} // namespace

toolBox::toolBox(QString titleText, bool withVisibility, bool withLock, bool withMoreOptions) : title(titleText)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(1);
    titleButton = new QPushButton(titleText, this);
    titleButton->setObjectName(QStringLiteral("titleButton"));
    titleButton->setFocusPolicy(Qt::NoFocus);
    titleButton->setFixedHeight(int(20 * uiScale()));
    titleButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 6px; }"));
    header->addWidget(titleButton, 1);
    if (withVisibility) {
        visibilityButton = headerButton(this, "visibilityButton", QStringLiteral(":/resources/visible.png"),
                                        tr("<html>Allows disabling the effect temporarily.</html>"));
        visibilityButton->setChecked(true);
        header->addWidget(visibilityButton);
        connect(visibilityButton, &QPushButton::clicked, this, [this]() { emit visibilityToggled(this); });
    }
    if (withLock) {
        lockButton = headerButton(this, "lockButton", QStringLiteral(":/resources/padlock_unlocked.png"), QString());
        header->addWidget(lockButton);
        connect(lockButton, &QPushButton::toggled, this, [this](bool locked) {
            if (locked)
                emit lockEnabled(this);
            else
                emit lockDisabled(this);
        });
    }
    if (withMoreOptions) {
        moreOptionsButton = headerButton(this, "moreOptionsButton", QStringLiteral(":/resources/options.png"),
                                         tr("<html>More options.</html>"));
        header->addWidget(moreOptionsButton);
        connect(moreOptionsButton, &QPushButton::clicked, this, [this]() { emit advancedToggled(this); });
    }
    layout->addLayout(header);
    body = new QWidget(this);
    bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body);
    connect(titleButton, &QPushButton::clicked, this, [this]() { emit toggled(this, isOpened()); });
}

void toolBox::setOpened(bool open)
{
    body->setVisible(open);
}

bool toolBox::isOpened() const
{
    return !body->isHidden();
}
