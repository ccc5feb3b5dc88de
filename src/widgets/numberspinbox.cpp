#include "widgets/numberspinbox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace {

// Marks of writing direction that right-to-left locales put around numbers.
bool isDirectionMark(char16_t u)
{
    return u == 0x200E || u == 0x200F || u == 0x061C || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString strippedText(QString text, const QString& prefix, const QString& suffix)
{
    if (!prefix.isEmpty() && text.startsWith(prefix))
        text.remove(0, prefix.size());
    if (!suffix.isEmpty() && text.endsWith(suffix))
        text.chop(suffix.size());
    return text.trimmed();
}

bool isFinishKey(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

bool isSpaceLike(char16_t u) { return u == ' ' || u == 0x00A0 || u == 0x202F || u == 0x2009; }
bool isApostropheLike(char16_t u) { return u == '\'' || u == 0x2019; }

// The locale's digit group mark as a user types it: a plain space for a
// no-break one, a straight apostrophe for a curly one.
bool isLocaleGroupMark(QChar c, QChar group)
{
    const char16_t u = c.unicode(), g = group.unicode();
    return u == g || (isSpaceLike(u) && isSpaceLike(g)) || (isApostropheLike(u) && isApostropheLike(g));
}

// Whether sign and digits with the locale's own group marks, as a whole
// number, are grouped where the locale groups (its group sizes, no mark at
// either end, none doubled).
bool groupedAsTheLocale(const QString& grouped, const QLocale& locale)
{
    QLocale reader(locale);
    reader.setNumberOptions(reader.numberOptions() & ~QLocale::RejectGroupSeparator);
    bool ok = false;
    reader.toLongLong(grouped, &ok);
    return ok;
}

// A text refused when a click took the focus out of its field, kept for the
// button that click lands on.
struct refusal_t {
    QPointer<QAbstractSpinBox> field;
    QString text;
    quint64 id = 0;
    bool clickEnded = false;
};

refusal_t& lastRefusal()
{
    static refusal_t refusal;
    return refusal;
}

// Forgets the refusal once the click it came with is over: after its
// release has been handled (clicked() and the accept it started included),
// or at the next press at the latest.
class clickEndWatch : public QObject {
public:
    using QObject::QObject;

    void forget()
    {
        lastRefusal() = refusal_t();
        QCoreApplication::instance()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        refusal_t& r = lastRefusal();
        if (event->type() == QEvent::MouseButtonPress && r.clickEnded) {
            forget();
        } else if (event->type() == QEvent::MouseButtonRelease && !r.clickEnded) {
            r.clickEnded = true;
            const quint64 id = r.id;
            QTimer::singleShot(0, this, [this, id]() {
                if (lastRefusal().id == id)
                    forget();
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

clickEndWatch* watch()
{
    static QPointer<clickEndWatch> w;
    if (w == nullptr)
        w = new clickEndWatch(QCoreApplication::instance());
    return w;
}

void noteRefusal(QAbstractSpinBox* field, const QString& text, const QFocusEvent* event)
{
    // Tab and other ways out show the old value before anything is pressed.
    if (event->reason() != Qt::MouseFocusReason)
        return;
    static quint64 refusals = 0;
    lastRefusal() = {field, text, ++refusals, false};
    QCoreApplication::instance()->removeEventFilter(watch());
    QCoreApplication::instance()->installEventFilter(watch());
}

bool holdsRefusedText(QAbstractSpinBox* box)
{
    if (auto* n = qobject_cast<numberSpinBox*>(box))
        return n->typedTextRefused();
    if (auto* i = qobject_cast<integerSpinBox*>(box))
        return i->typedTextRefused();
    return false;
}

void showRefusedText(QAbstractSpinBox* box, const QString& text)
{
    if (auto* n = qobject_cast<numberSpinBox*>(box))
        n->showRefusedText(text);
    else if (auto* i = qobject_cast<integerSpinBox*>(box))
        i->showRefusedText(text);
}

} // namespace

bool refusedNumberStopsAccept(QWidget* dialog)
{
    if (dialog == nullptr)
        return false;
    QAbstractSpinBox* field = lastRefusal().field;
    QString text = lastRefusal().text;
    if (field != nullptr && dialog->isAncestorOf(field)) {
        watch()->forget();
    } else {
        field = qobject_cast<QAbstractSpinBox*>(QApplication::focusWidget());
        if (field == nullptr || !dialog->isAncestorOf(field) || !holdsRefusedText(field))
            return false;
        text = field->text();
    }
    showRefusedText(field, text);
    return true;
}

void makeAcceptDefault(QPushButton* button) { button->setDefault(true); }

namespace {

void connectStoppedByRefusal(QAbstractButton* button, QWidget* dialog, std::function<void()> action)
{
    QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, action = std::move(action)]() {
        if (!refusedNumberStopsAccept(dialog))
            action();
    });
}

} // namespace

void connectCheckedButton(QAbstractButton* button, QWidget* dialog, std::function<void()> action)
{
    // Neither the default the toolkit picks at the opening nor the one a
    // focused button becomes; a Return on it does nothing, Space clicks it.
    if (auto* push = qobject_cast<QPushButton*>(button)) {
        push->setDefault(false);
        push->setAutoDefault(false);
    }
    connectStoppedByRefusal(button, dialog, std::move(action));
}

void connectAcceptButton(QAbstractButton* button, QWidget* dialog, std::function<void()> accept)
{
    if (auto* push = qobject_cast<QPushButton*>(button)) {
        bool marked = false;
        for (const QPushButton* b : dialog->findChildren<QPushButton*>())
            marked = marked || (b->isDefault() && b->window() == dialog->window());
        if (!marked)
            makeAcceptDefault(push);
    }
    connectStoppedByRefusal(button, dialog, std::move(accept));
}

typedNumber_t readTypedNumber(const QString& text, const QLocale& locale, int decimals, double min, double max,
                              bool wholeNumbers)
{
    typedNumber_t r;
    QString plain; // sign, ASCII digits and at most one '.'
    // A whole number may carry the locale's digit grouping ("1.000" on a
    // German desktop, "1,000" on an English one): the same with the
    // locale's own marks, checked by the locale's reader.
    const QChar groupMark = locale.groupSeparator();
    QString localeGrouped;
    int localeGroups = 0;
    bool sign = false;
    bool grouped = false;
    int digits = 0;
    int separators = 0;
    int fraction = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (isDirectionMark(u))
            continue;
        if (c.category() == QChar::Number_DecimalDigit) {
            plain += QChar('0' + c.digitValue());
            localeGrouped += QChar('0' + c.digitValue());
            ++digits;
            if (separators > 0)
                ++fraction;
            continue;
        }
        if (wholeNumbers && isLocaleGroupMark(c, groupMark)) {
            localeGrouped += groupMark;
            ++localeGroups;
            continue;
        }
        const bool minus = u == '-' || u == 0x2212 || c == locale.negativeSign();
        if (minus || u == '+' || c == locale.positiveSign()) {
            // A sign leads, once, and only where the range has that side.
            if (sign || digits > 0 || separators > 0 || localeGroups > 0 || (minus ? min >= 0 : max < 0))
                return r;
            sign = true;
            if (minus) {
                plain += QLatin1Char('-');
                localeGrouped += QLatin1Char('-');
            }
            continue;
        }
        // Either mark is the decimal separator, whatever the locale's.
        if (u == '.' || u == ',' || u == 0x066B || c == locale.decimalPoint()) {
            ++separators;
            plain += QLatin1Char('.');
            continue;
        }
        if (c == locale.groupSeparator() || c.isSpace() || u == 0x066C || u == '\'' || u == 0x2019) {
            grouped = true;
            continue;
        }
        return r;
    }
    // Kept while typing, so the user sees what is refused when the editing ends.
    // A group mark out of place ("1.00", "1234.567") may be a decimal mark:
    // refused as well.
    if (separators > 1 || grouped || (wholeNumbers && separators > 0)
        || (localeGroups > 0 && (separators > 0 || !groupedAsTheLocale(localeGrouped, locale)))) {
        r.unreadable = true;
        r.state = QValidator::Intermediate;
        return r;
    }
    // No more decimals than the field holds, as the toolkit's boxes do.
    if (fraction > decimals)
        return r;
    if (digits == 0) {
        // "", "-", ".": the start of a number.
        r.state = min != max ? QValidator::Intermediate : QValidator::Invalid;
        return r;
    }
    bool ok = false;
    const double v = plain.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return r;
    r.number = true;
    r.value = v;
    if (v >= min && v <= max)
        r.state = separators == 1 && fraction == 0 ? QValidator::Intermediate : QValidator::Acceptable;
    else if (min == max || (v >= 0 && v > max) || (v < 0 && v < min))
        r.state = QValidator::Invalid;
    else
        r.state = QValidator::Intermediate;
    return r;
}

// ---------------------------------------------------------------- numberSpinBox

numberSpinBox::numberSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {}

typedNumber_t numberSpinBox::read(const QString& input) const
{
    return readTypedNumber(strippedText(input, prefix(), suffix()), locale(), decimals(), minimum(), maximum(), false);
}

QValidator::State numberSpinBox::validate(QString& input, int& pos) const
{
    (void)pos;
    if (!specialValueText().isEmpty() && input == specialValueText())
        return QValidator::Acceptable;
    return read(input).state;
}

double numberSpinBox::valueFromText(const QString& text) const
{
    if (!specialValueText().isEmpty() && text == specialValueText())
        return minimum();
    const typedNumber_t r = read(text);
    if (r.state == QValidator::Acceptable)
        return r.value;
    return maximum() > 0 ? minimum() : maximum();
}

void numberSpinBox::fixup(QString& input) const
{
    // Never drops characters to make a number of what was typed.
    const typedNumber_t r = read(input);
    if (r.number && r.value >= minimum() && r.value <= maximum())
        input = prefix() + textFromValue(r.value) + suffix();
    else if (r.unreadable && typingStart)
        input = prefix() + textFromValue(*typingStart) + suffix();
}

bool numberSpinBox::typedTextRefused() const
{
    const QString text = lineEdit()->text();
    if (!specialValueText().isEmpty() && text == specialValueText())
        return false;
    const typedNumber_t r = read(text);
    return r.state != QValidator::Acceptable && !(r.number && r.value >= minimum() && r.value <= maximum());
}

void numberSpinBox::keyPressEvent(QKeyEvent* event)
{
    if (!typingStart)
        typingStart = value();
    const bool refused = isFinishKey(event) && typedTextRefused();
    QDoubleSpinBox::keyPressEvent(event);
    if (isFinishKey(event)) {
        typingStart.reset();
        // The field went back to its old value: that Return is no choice of
        // it, so it does not go on to press the dialog's button.
        if (refused || finishKeyStopsHere)
            event->accept();
    }
}

void numberSpinBox::focusOutEvent(QFocusEvent* event)
{
    if (typedTextRefused())
        noteRefusal(this, lineEdit()->text(), event);
    QDoubleSpinBox::focusOutEvent(event);
    typingStart.reset();
}

void numberSpinBox::showRefusedText(const QString& text)
{
    emit refusedTextReturns();
    setFocus(Qt::OtherFocusReason);
    lineEdit()->setText(text);
    selectAll();
}

// ---------------------------------------------------------------- integerSpinBox

integerSpinBox::integerSpinBox(QWidget* parent) : QSpinBox(parent) {}

typedNumber_t integerSpinBox::read(const QString& input) const
{
    return readTypedNumber(strippedText(input, prefix(), suffix()), locale(), 0, minimum(), maximum(), true);
}

QValidator::State integerSpinBox::validate(QString& input, int& pos) const
{
    if (displayIntegerBase() != 10)
        return QSpinBox::validate(input, pos);
    if (!specialValueText().isEmpty() && input == specialValueText())
        return QValidator::Acceptable;
    return read(input).state;
}

int integerSpinBox::valueFromText(const QString& text) const
{
    if (displayIntegerBase() != 10)
        return QSpinBox::valueFromText(text);
    if (!specialValueText().isEmpty() && text == specialValueText())
        return minimum();
    const typedNumber_t r = read(text);
    if (r.state == QValidator::Acceptable)
        return int(std::lround(r.value));
    return maximum() > 0 ? minimum() : maximum();
}

void integerSpinBox::fixup(QString& input) const
{
    if (displayIntegerBase() != 10) {
        QSpinBox::fixup(input);
        return;
    }
    const typedNumber_t r = read(input);
    if (r.unreadable && typingStart)
        input = prefix() + textFromValue(*typingStart) + suffix();
}

bool integerSpinBox::typedTextRefused() const
{
    const QString text = lineEdit()->text();
    if (displayIntegerBase() != 10 || (!specialValueText().isEmpty() && text == specialValueText()))
        return false;
    return read(text).state != QValidator::Acceptable;
}

void integerSpinBox::keyPressEvent(QKeyEvent* event)
{
    if (!typingStart)
        typingStart = value();
    const bool refused = isFinishKey(event) && typedTextRefused();
    QSpinBox::keyPressEvent(event);
    if (isFinishKey(event)) {
        typingStart.reset();
        if (refused)
            event->accept();
    }
}

void integerSpinBox::focusOutEvent(QFocusEvent* event)
{
    if (typedTextRefused())
        noteRefusal(this, lineEdit()->text(), event);
    QSpinBox::focusOutEvent(event);
    typingStart.reset();
}

void integerSpinBox::showRefusedText(const QString& text)
{
    setFocus(Qt::OtherFocusReason);
    lineEdit()->setText(text);
    selectAll();
}
