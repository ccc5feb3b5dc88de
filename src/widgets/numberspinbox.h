// The numeric fields of the window. A typed number is read as written in any
// locale: "2.5", "2,5" and the locale's own form (its digits and separator)
// are two and a half; a text that is not one number, like "1.234,5" or
// "1 000", is kept on screen while typing and refused when the editing ends
// (the field goes back to its value before the typing, and the Return that
// ended it goes no further). A whole-number field also reads the locale's
// digit grouping where it stands as the locale groups ("1.000" is a
// thousand on a German desktop, "1,000" on an English one); a group mark
// elsewhere ("1.00") could be a decimal mark and is refused. The toolkit's
// own boxes drop what they take for a group separator anywhere and read
// "2.5" as 25 on a comma desktop. What a field shows stays in its locale's
// format.
#pragma once

#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QValidator>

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

class numberSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit numberSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    double valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    typedNumber_t read(const QString& input) const;
    // The text on screen gives no value: ending the edit restores the old one.
    bool typedTextRefused() const;

    // The value before the typing of this edit began.
    std::optional<double> typingStart;
};

class integerSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit integerSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    typedNumber_t read(const QString& input) const;
    bool typedTextRefused() const;

    std::optional<int> typingStart;
};
