/*
 * Builds the frame shared by the adjustment panels: a row of checkable header buttons over a body
 * widget and a half-height spacer. The header slots only update icons and emit signals (toggled,
 * visibilityToggled, lockEnabled/lockDisabled, advancedToggled). Opening and closing happen only
 * through setOpened, which the owner calls. Each reopening fades the body in by animating a blur
 * effect's radius down to zero. foldButton is a clickable label that swaps between two arrow
 * pixmaps.
 */
#include "panels/toolbox.h"

#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/icons.h"
#include "widgets/smallwidgets.h"
#include "widgets/uimetrics.h"

namespace {

// Returns a checkable, non-focusable button of fixed size. It sets the named dynamic property to
// true, which stylesheets can match.
QPushButton* headerButton(QWidget* parent, const char* objectName, bool lineAtLeft, const QIcon& icon,
                          const char* property, int width, int height)
{
    auto* b = new myQPushButton(lineAtLeft, parent);
    b->setObjectName(QLatin1String(objectName));
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    b->setFixedSize(width, height);
    b->setIcon(icon);
    b->setProperty(property, true);
    return b;
}

} // namespace

toolBox::toolBox(QString titleText, bool withVisibility, bool withLock, bool withMoreOptions) : title(titleText)
{
    // All sizes follow uiScale. At 1.5 the header is 30 px high, the buttons are 36 px wide, and
    // the bottom spacer is 15 px.
    const double s = uiScale();
    const int h = int(20 * s);
    const int buttonWidth = int(24 * s);
    visibleIcon = makeIcon(QStringLiteral(":/resources/visible.png"));
    invisibleIcon = makeIcon(QStringLiteral(":/resources/invisible2.png"));
    lockedIcon = makeIcon(QStringLiteral(":/resources/padlock_locked.png"));
    unlockedIcon = makeIcon(QStringLiteral(":/resources/padlock_unlocked.png"));
    moreOptionsIcon = makeIcon(QStringLiteral(":/resources/more-options.png"));

    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);

    if (withVisibility) {
        visibilityButton = headerButton(this, "visibilityButton", false, visibleIcon, "toolHeaderVisibility",
                                        buttonWidth, h);
        visibilityButton->setChecked(true);
        visibilityButton->setToolTip(QStringLiteral("<html>") + tr("Allows disabling the effect temporarily.") +
                                     QStringLiteral("</html>"));
        header->addWidget(visibilityButton);
    }
    titleButton = new QPushButton(titleText, this);
    titleButton->setObjectName(QStringLiteral("titleButton"));
    titleButton->setCheckable(true);
    titleButton->setChecked(true);
    titleButton->setFocusPolicy(Qt::NoFocus);
    titleButton->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    titleButton->setFixedHeight(h);
    // "More options" counts as a side button like the padlock. So the tone-mapping panel (no eye,
    // more options) gets "toolHeaderWithLock", and a panel with eye and padlock gets
    // "toolHeaderWithVisibilityAndLock".
    const bool side = withLock || withMoreOptions;
    const char* titleProperty = withVisibility ? (side ? "toolHeaderWithVisibilityAndLock" : "toolHeaderWithVisibility")
                                               : (side ? "toolHeaderWithLock" : "toolHeader");
    titleButton->setProperty(titleProperty, true);
    header->addWidget(titleButton);
    if (withLock) {
        lockButton = headerButton(this, "lockButton", true, unlockedIcon, "toolHeaderLock", buttonWidth, h);
        header->addWidget(lockButton);
    }
    if (withMoreOptions) {
        // It reuses the padlock's "toolHeaderLock" property, so both side buttons match the same
        // style rules.
        moreOptionsButton =
            headerButton(this, "moreOptionsButton", true, moreOptionsIcon, "toolHeaderLock", buttonWidth, h);
        moreOptionsButton->setToolTip(QStringLiteral("<html>") + tr("More options.") + QStringLiteral("</html>"));
        header->addWidget(moreOptionsButton);
    }
    layout->addLayout(header);

    auto* content = new QVBoxLayout();
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    body = new QWidget(this);
    body->setObjectName(QStringLiteral("body"));
    bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    content->addWidget(body);
    bottomSpacer = new QLabel(this);
    bottomSpacer->setObjectName(QStringLiteral("bottomSpacer"));
    bottomSpacer->setFixedHeight(h / 2);
    content->addWidget(bottomSpacer);
    layout->addLayout(content);

    // The radius starts at 0, so enabling the effect before the animation runs shows no blur.
    bodyBlur = new QGraphicsBlurEffect(this);
    bodyBlur->setBlurRadius(0.0);
    // At rest the effect is off: a body drawn through an effect repaints
    // whole on every small change of a control.
    bodyBlur->setEnabled(false);
    body->setGraphicsEffect(bodyBlur);
    // Each fade runs from radius 50 to 0 in 250 ms. When it finishes, the effect is switched off
    // again.
    openAnimation = new QPropertyAnimation(bodyBlur, "blurRadius", this);
    openAnimation->setStartValue(50.0);
    openAnimation->setEndValue(0.0);
    openAnimation->setDuration(250);
    connect(openAnimation, &QAbstractAnimation::finished, this, [this]() { bodyBlur->setEnabled(false); });

    // The optional buttons stay nullptr when not requested, so each one is connected only if it
    // exists.
    connect(titleButton, &QPushButton::clicked, this, &toolBox::toggleOpened);
    if (visibilityButton)
        connect(visibilityButton, &QPushButton::clicked, this, &toolBox::toggleVisibility);
    if (lockButton)
        connect(lockButton, &QPushButton::clicked, this, &toolBox::toggleLock);
    if (moreOptionsButton)
        connect(moreOptionsButton, &QPushButton::clicked, this, &toolBox::toggleAdvanced);
}

void toolBox::setOpened(bool open)
{
    // Updates are suspended around the three visibility changes, so the panel repaints once
    // instead of after each one.
    setUpdatesEnabled(false);
    body->setVisible(open);
    bottomSpacer->setVisible(open);
    titleButton->setChecked(open);
    setUpdatesEnabled(true);
    // Closing shows no animation. Only an opening starts the fade.
    if (!open)
        return;
    // A second opening within the fade lets the running one go on.
    if (openAnimation->state() == QAbstractAnimation::Stopped) {
        bodyBlur->setEnabled(true);
        openAnimation->start();
    } else {
        openAnimation->pause();
        openAnimation->start();
    }
}

bool toolBox::isOpened() const
{
    // This reads the body, not the title button. During a click Qt has already flipped the button,
    // but the body still shows the previous state.
    return !body->isHidden();
}

void toolBox::restoreVisibility()
{
    if (!visibilityButton || visibilityButton->isChecked())
        return;
    // Signals are blocked so the programmatic check emits no toggled from the button. The earlier
    // blocking state is restored afterwards rather than forced to false.
    const bool blocked = visibilityButton->blockSignals(true);
    visibilityButton->setChecked(true);
    // setChecked does not emit clicked, so toggleVisibility never runs here and the icon must be
    // set by hand.
    visibilityButton->setIcon(visibleIcon);
    visibilityButton->blockSignals(blocked);
}

bool toolBox::isLocked() const
{
    return lockButton && lockButton->isChecked();
}

void toolBox::toggleOpened()
{
    emit toggled(this, isOpened());
}

void toolBox::toggleVisibility()
{
    if (!visibilityButton)
        return;
    // Qt flips the checked state before clicked arrives, so the icon follows the new state:
    // checked shows the open eye.
    visibilityButton->setIcon(visibilityButton->isChecked() ? visibleIcon : invisibleIcon);
    emit visibilityToggled(this);
}

void toolBox::toggleLock()
{
    if (!lockButton)
        return;
    // One click emits exactly one of lockEnabled or lockDisabled, chosen by the padlock's state
    // after the click.
    const bool locked = lockButton->isChecked();
    lockButton->setIcon(locked ? lockedIcon : unlockedIcon);
    if (locked)
        emit lockEnabled(this);
    else
        emit lockDisabled(this);
}

void toolBox::toggleAdvanced()
{
    emit advancedToggled(this);
}

void toolBox::conditionalLockEnabled()
{
    // Panels connect control changes here. While locked, each change emits lockEnabled again. When
    // unlocked, or when there is no padlock, it emits nothing.
    if (isLocked())
        emit lockEnabled(this);
}

// ---------------------------------------------------------------- foldButton

foldButton::foldButton(bool inv) : inverted(inv)
{
    // Any ratio other than 1.0 loads the @2x images. The pixmaps get the real ratio, for example
    // 1.5, so Qt scales them to the logical size.
    const double ratio = screenPixelRatio();
    const bool hiDpi = ratio != 1.0;
    fold1Pixmap = QPixmap(hiDpi ? QStringLiteral(":/resources/fold1@2x.png") : QStringLiteral(":/resources/fold1.png"));
    fold2Pixmap = QPixmap(hiDpi ? QStringLiteral(":/resources/fold2@2x.png") : QStringLiteral(":/resources/fold2.png"));
    fold1Pixmap.setDevicePixelRatio(ratio);
    fold2Pixmap.setDevicePixelRatio(ratio);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    setFixedHeight(int(7 * uiScale()));
    setCursor(Qt::PointingHandCursor);
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    setProperty("fold", true);
    showMatching();
}

void foldButton::toggle()
{
    // For example, with inverted false the arrow goes from fold1 to fold2 when folded becomes
    // true. With inverted true the mapping is reversed.
    folded = !folded;
    showMatching();
}

void foldButton::setFolded(bool f)
{
    folded = f;
    showMatching();
}

int foldButton::shownPixmap() const
{
    return folded == inverted ? 1 : 2;
}

void foldButton::showMatching()
{
    setPixmap(shownPixmap() == 1 ? fold1Pixmap : fold2Pixmap);
}

void foldButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The QLabel handling runs first. clicked is then emitted on every release, with no check that
    // the pointer is still over the label.
    QLabel::mouseReleaseEvent(event);
    emit clicked();
}
