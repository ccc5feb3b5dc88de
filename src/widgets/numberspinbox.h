// The numeric fields of the window. A typed number is read as written in any
// locale: "2.5", "2,5" and the locale's own form (its digits and separator)
// are two and a half; a text that is not one number, like "1.234,5" or
// "1 000", is kept on screen while typing and refused when the editing ends
// (the field goes back to its value before the typing, and neither the
// Return that ended it nor a click on a dialog's accepting button goes
// further, see refusedNumberStopsAccept). A whole-number field also reads
// the locale's digit grouping where it stands as the locale groups ("1.000"
// is a thousand on a German desktop, "1,000" on an English one); a group mark
// elsewhere ("1.00") could be a decimal mark and is refused. The toolkit's
// own boxes drop what they take for a group separator anywhere and read
// "2.5" as 25 on a comma desktop. What a field shows stays in its locale's
// format.
#pragma once

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QValidator>

#include <functional>
#include <optional>

class QLocale;

// One typed text read as a number.
struct typedNumber_t {
    QValidator::State state = QValidator::Invalid;
    double value = 0.0;
    // A number as typed, perhaps out of range or with a trailing separator.
    bool number = false;
    // Not one number: two separators, group separators (in a whole-number
    // field: out of the locale's places), inner blanks.
    bool unreadable = false;
};

// Reads text (without prefix and suffix) for a field of [min, max] with at
// most decimals decimals; wholeNumbers refuses any decimal separator and
// reads the locale's digit grouping.
typedNumber_t readTypedNumber(const QString& text, const QLocale& locale, int decimals, double min, double max,
                              bool wholeNumbers);

// Called first by a dialog's accepting slot (its "Save", "Ok", "Run"):
// whether a number a field of dialog refused stops that accept. That is a
// text refused by the click on the button itself (the press takes the focus
// out of the field, which goes back to its old value, before the button
// clicks) or one still in the focused field (a button that takes no
// focus). The field then has the focus again with its refused text marked.
bool refusedNumberStopsAccept(QWidget* dialog);
// A button of dialog whose click runs action unless refusedNumberStopsAccept
// stops it; for slots other code also calls, where only the click stops. A
// command that starts only by its click (the batch window's runs): it never
// becomes the dialog's default, and a Return on it when it has the focus does
// nothing (Space clicks it).
void connectCheckedButton(QAbstractButton* button, QWidget* dialog, std::function<void()> action);
// The same for a dialog's accepting button: the first push button so
// connected becomes the dialog's default (see makeAcceptDefault).
void connectAcceptButton(QAbstractButton* button, QWidget* dialog, std::function<void()> accept);
// Makes button, already in its dialog, the one a Return presses when no
// focused button takes it: a Return a field passes on, or the next one after
// a field took the Return that confirmed it. Without it the toolkit takes the
// first button in the focus order or the one focused at the opening, as
// often Cancel or another command as the accepting one. A button with the
// focus still takes a Return itself.
void makeAcceptDefault(QPushButton* button);

class numberSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit numberSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    double valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;

    // The text on screen gives no value: ending the edit restores the old one.
    bool typedTextRefused() const;
    // Focus back in the field, showing text marked.
    void showRefusedText(const QString& text);
    // The Return that ends an edit goes no further than the field, as in a
    // holder that hides the field then: that Return confirmed the number,
    // the next one is the dialog's.
    void setFinishKeyStopsHere(bool stops) { finishKeyStopsHere = stops; }

signals:
    // Just before a refused text comes back: a holder that hides the field
    // between edits shows it again.
    void refusedTextReturns();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    typedNumber_t read(const QString& input) const;

    // The value before the typing of this edit began.
    std::optional<double> typingStart;
    bool finishKeyStopsHere = false;
};

class integerSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit integerSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;

    bool typedTextRefused() const;
    void showRefusedText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    typedNumber_t read(const QString& input) const;

    std::optional<int> typingStart;
};
