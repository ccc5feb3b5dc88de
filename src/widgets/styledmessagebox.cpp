/*
 * Builds the program's modal message box on styledDialog and routes its outcome. exec tries four
 * paths in order: a box the user silenced returns 0 at once; in unattended mode it is logged and
 * returns; a registered test hook picks the button; only then does the modal loop run. storeChoice
 * is called by Ok and Yes and by the silent paths. It saves the check box and posts warnings and
 * errors through the message signal, which the constructor wires to the registered status sink or,
 * failing that, to the test recorder. All hooks are function-local statics shared by every box.
 */
#include "widgets/styledmessagebox.h"

#include "widgets/uimetrics.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>

#include "app/icons.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/settingswriter.h"

namespace {

// Settings key of a box's show flag; a stored true, or no value, means show.
QString dialogKey(const QString& id) { return QStringLiteral("Dialog/") + id; }

// Built on first use and shared by all boxes; an empty function means no hook is set.
std::function<int(styledMessageBox&)>& testHook()
{
    static std::function<int(styledMessageBox&)> hook;
    return hook;
}

std::function<void(const dialogMessage_t&)>& statusRecorder()
{
    static std::function<void(const dialogMessage_t&)> recorder;
    return recorder;
}

// The window's status list; the context bounds the connections made to it.
QPointer<QObject>& statusSinkContext()
{
    // Being a QPointer, it reads null once the context object is destroyed, so no later box
    // connects to it.
    static QPointer<QObject> context;
    return context;
}

std::function<void(const dialogMessage_t&)>& statusSink()
{
    static std::function<void(const dialogMessage_t&)> sink;
    return sink;
}

std::function<void(int, const QString&)>& unattendedLog()
{
    static std::function<void(int, const QString&)> log;
    return log;
}

bool unattendedMode = false;

} // namespace

styledMessageBox::styledMessageBox(QWidget* parent, int type, QString text, int buttons, int okDelayMs, int dx,
                                   int dy, bool narrow)
    : styledMessageBox(parent, type, QString(), text, buttons, okDelayMs, dx, dy, narrow)
{
}

styledMessageBox::styledMessageBox(QWidget* parent, int type, QString dontShowAgainId, QString text, int buttons,
                                   int okDelayMs, int dx, int dy, bool narrow)
    : styledDialog(parent, false, false, true, false, false), okDelay(okDelayMs), dx(dx), dy(dy), boxType(type),
      dontShowAgainId(dontShowAgainId), messageText(text)
{
    // The sink is copied into the connection when the box is built, and using the context as
    // receiver drops the connection when the context goes. A later setStatusSink therefore affects
    // only later boxes.
    if (statusSinkContext())
        connect(this, &styledDialog::message, statusSinkContext().data(),
                [sink = statusSink()](dialogMessage_t m) { sink(m); });
    else if (statusRecorder())
        connect(this, &styledDialog::message, this, [](dialogMessage_t m) {
            // The recorder is looked up at each post, not captured, so clearing it silences boxes
            // already built.
            if (statusRecorder())
                statusRecorder()(m);
        });
    build(buttons, narrow);
}

void styledMessageBox::build(int buttons, bool narrow)
{
    setModal(true);
    const double s = uiScale();

    struct typeLook_t {
        const char* icon;
        QColor tint;
        const char* title;
    };
    // Indexed by type - 1, so only types 1 to 4 have a look. The titles are marked here and
    // translated by tr below.
    static const typeLook_t looks[] = {
        {":/resources/_info_icon.png", QColor(140, 140, 160), QT_TR_NOOP("Information")},
        {":/resources/_warn_icon.png", QColor(150, 150, 128), QT_TR_NOOP("Warning")},
        {":/resources/_error_icon.png", QColor(150, 128, 128), QT_TR_NOOP("Error")},
        {":/resources/_question_icon.png", QColor(140, 140, 160), QT_TR_NOOP("Confirmation")},
    };

    auto* outer = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    outer->addLayout(row);
    // NoIcon gets no icon column. Any other type outside 1 to 4 gets an empty 48 px column and
    // keeps the default title.
    if (boxType != NoIcon) {
        auto* iconLabel = new QLabel(this);
        iconLabel->setObjectName("iconLabel");
        iconLabel->setFixedWidth(48);
        iconLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        if (boxType >= Information && boxType <= Confirmation) {
            const typeLook_t& look = looks[boxType - 1];
            iconLabel->setPixmap(makeTintedIcon(QString::fromLatin1(look.icon), look.tint, 0).pixmap(26, 26));
            const QString title = tr(look.title);
            setWindowTitle(title);
            titleLabel->setText(title);
        }
        row->addWidget(iconLabel);
    }

    textLabel = new QLabel(messageText, this);
    textLabel->setObjectName("textLabel");
    // A text starting with "<html>" lets its links open externally.
    if (messageText.startsWith(QLatin1String("<html>")))
        textLabel->setOpenExternalLinks(true);
    textLabel->setWordWrap(true);
    textLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    // Narrow boxes or texts under 64 characters start at 300 * s, others at 450 * s; s = 1.25 with
    // a 100-character text gives 562.
    textLabel->setMinimumWidth(narrow || messageText.size() < 64 ? int(300 * s) : int(450 * s));
    textLabel->setMaximumWidth(int(700 * s));
    row->addWidget(textLabel);

    outer->addSpacing(int(25 * s));
    auto* buttonRow = new QHBoxLayout();
    if (!dontShowAgainId.isEmpty()) {
        dontShowAgain = new QCheckBox(tr("Don't show again"), this);
        dontShowAgain->setObjectName("dontShowAgain");
        dontShowAgain->setFocusPolicy(Qt::NoFocus);
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        // No stored value means show, so the box starts unticked. A stored false starts it ticked,
        // which exec treats as silenced.
        dontShowAgain->setChecked(!settings.value(dialogKey(dontShowAgainId), true).toBool());
        buttonRow->addWidget(dontShowAgain);
    }
    buttonRow->addStretch(1);
    // A button is added only when its flag is in buttons; otherwise this yields nullptr, so every
    // later use checks the pointer. Buttons follow the stretch in the order Yes, No, Ok, Cancel.
    auto addButton = [&](int flag, const QString& text, const char* name, void (styledMessageBox::*slot)()) {
        if (!(buttons & flag))
            return static_cast<QPushButton*>(nullptr);
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, slot);
        buttonRow->addWidget(b);
        return b;
    };
    yesButton = addButton(Yes, tr("Yes"), "yesButton", &styledMessageBox::yesClicked);
    noButton = addButton(No, tr("No"), "noButton", &styledMessageBox::noClicked);
    // "Ok" reads the same in every language.
    okButton = addButton(Ok, QStringLiteral("Ok"), "okButton", &styledMessageBox::okClicked);
    cancelButton = addButton(Cancel, tr("Cancel"), "cancelButton", &styledMessageBox::cancelClicked);
    outer->addLayout(buttonRow);
    adjustSize();
}

QAbstractButton* styledMessageBox::button(int flag) const
{
    switch (flag) {
    case Ok: return okButton;
    case Cancel: return cancelButton;
    case Yes: return yesButton;
    case No: return noButton;
    default: return nullptr;
    }
}

bool styledMessageBox::shouldShow(const QString& dontShowAgainId)
{
    // A box without an identifier cannot be silenced.
    if (dontShowAgainId.isEmpty())
        return true;
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    return settings.value(dialogKey(dontShowAgainId), true).toBool();
}

QString styledMessageBox::flattenedText(QString text)
{
    // A text the box shows as rich text (its callers escape names in it) is
    // posted as the user reads it: tags gone, "&amp;" and the like turned
    // back into their characters; the status list shows plain text.
    if (Qt::mightBeRichText(text))
        text = QTextDocumentFragment::fromHtml(text).toPlainText();
    // Line breaks (a rich text's come back as line feeds) become blanks.
    text.replace(QStringLiteral("<br>"), QStringLiteral(" "));
    text.replace(QStringLiteral("\n"), QStringLiteral(" "));
    return text;
}

void styledMessageBox::setTestHook(std::function<int(styledMessageBox&)> hook) { testHook() = std::move(hook); }
void styledMessageBox::setUnattended(bool on) { unattendedMode = on; }
void styledMessageBox::setUnattendedLog(std::function<void(int, const QString&)> log)
{
    unattendedLog() = std::move(log);
}
bool styledMessageBox::isUnattended() { return unattendedMode; }
void styledMessageBox::setStatusSink(QObject* context, std::function<void(const dialogMessage_t&)> sink)
{
    // The context and sink are kept only together: a null context or an empty sink clears both, so
    // the constructor never connects half a registration.
    statusSinkContext() = sink ? context : nullptr;
    statusSink() = context ? std::move(sink) : std::function<void(const dialogMessage_t&)>();
}

QObject* styledMessageBox::statusSinkOwner() { return statusSinkContext().data(); }

void styledMessageBox::setStatusRecorderForTests(std::function<void(const dialogMessage_t&)> recorder)
{
    statusRecorder() = std::move(recorder);
}

void styledMessageBox::storeChoice(bool store)
{
    // ticked is false when the box has no check box.
    const bool ticked = dontShowAgain && dontShowAgain->isChecked();
    // Only Ok or Yes saves. The silent exec paths pass false, and No and Cancel never call this,
    // so those neither save nor post.
    if (dontShowAgain && store) {
        const QString key = dialogKey(dontShowAgainId);
        updateSettingsFile([&key, ticked](QSettings& settings) { settings.setValue(key, !ticked); });
    }
    // Only warnings and errors are posted. showAsDialog is false when the check box is ticked.
    if (boxType == Warning || boxType == Error) {
        dialogMessage_t m;
        m.identifier = dontShowAgainId;
        m.type = boxType;
        m.text = flattenedText(messageText);
        m.showAsDialog = !ticked;
        emit message(m);
    }
}

int styledMessageBox::exec()
{
    // At this point the tick can only come from settings, since the box has not been shown. It is
    // posted without being seen and returns 0.
    if (dontShowAgain && dontShowAgain->isChecked()) {
        storeChoice(false);
        return 0;
    }
    if (unattendedMode) {
        // Nobody would close it: log it, post it like a silenced box, go on.
        logMessage("styledMessageBox: unattended, not shown: %s\n",
                   flattenedText(messageText).toLocal8Bit().constData());
        if (unattendedLog())
            unattendedLog()(boxType, messageText);
        storeChoice(false);
        // Unattended runs answer Ok when the box offers it, otherwise 0.
        return okButton ? Ok : 0;
    }
    if (testHook()) {
        // The result starts at 0, so a hook answer of 0, or one naming a button the box lacks,
        // returns 0. The click slots set the result through done.
        setResult(0);
        switch (testHook()(*this)) {
        case Ok: if (okButton) okClicked(); break;
        case Yes: if (yesButton) yesClicked(); break;
        case No: if (noButton) noClicked(); break;
        case Cancel: if (cancelButton) cancelClicked(); break;
        default: break;
        }
        return result();
    }
    return QDialog::exec();
}

void styledMessageBox::okClicked()
{
    storeChoice(true);
    done(Ok);
}

void styledMessageBox::yesClicked()
{
    storeChoice(true);
    done(Yes);
}

void styledMessageBox::noClicked() { done(No); }

void styledMessageBox::cancelClicked() { done(Cancel); }

void styledMessageBox::enableButtons()
{
    if (okButton)
        okButton->setEnabled(true);
}

void styledMessageBox::showEvent(QShowEvent* event)
{
    // A show from the window system, such as un-minimising, repeats neither the delay nor the
    // centring.
    if (event->spontaneous()) {
        QDialog::showEvent(event);
        return;
    }
    // A non-zero delay keeps Ok disabled until the single-shot timer calls enableButtons. The
    // timer is bound to the box, so it cannot fire after the box is destroyed.
    if (okDelay != 0) {
        if (okButton)
            okButton->setEnabled(false);
        QTimer::singleShot(okDelay, this, &styledMessageBox::enableButtons);
    }
    // Sizing comes before centring, and dx, dy then offset the centred spot: (0, 40) puts the box
    // 40 px below centre.
    adjustSize();
    centerOnScreen();
    QDialog::showEvent(event);
    if (dx != 0 || dy != 0)
        move(pos() + QPoint(dx, dy));
}
