// Numbers typed into the window's numeric fields under German, French,
// English and Pashto desktops: the real fields (a photo's EV box, the
// histogram clip, the crop angle and width, the save dialog's long edge)
// take key presses offscreen and read "2.5" and "2,5" alike, read the
// desktop's digit grouping in whole numbers, refuse what is not one number,
// show the result in the desktop's format, and stop a dialog's accept that
// a refused number reaches.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "common/dialog_keys.h"
#include "core/imageinfo.h"
#include "core/project.h"
#include "editing/croptool.h"
#include "qt_test_shim.h"
#include "widget_options.h"
#include "widgets/histogramtool.h"
#include "widgets/imageitem.h"
#include "widgets/numberspinbox.h"
#include "widgets/saveoptions.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"

namespace {

class scopedDefaultLocale {
public:
    explicit scopedDefaultLocale(const QLocale& l) { QLocale::setDefault(l); }
    ~scopedDefaultLocale() { QLocale::setDefault(before); }

private:
    QLocale before;
};

// Key presses as a keyboard of the locale gives them: characters outside
// Latin-1 (Pashto digits) come as text of an unknown key.
void typeText(QWidget* w, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(w, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The form the field itself shows for v.
QString ownForm(double v, int decimals)
{
    QLocale l;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l.toString(v, 'f', decimals);
}

enum kind_t { photoEv, histogramClip, cropAngle, cropWidth };

const char* kindName(kind_t k)
{
    const char* names[] = {"photo EV", "histogram clip", "crop angle", "crop width"};
    return names[k];
}

// The real fields, built under the default locale of the moment.
class fields_t {
public:
    fields_t()
    {
        std::memset(&photo.exif, 0, sizeof photo.exif);
        photo.id = 3;
        photo.path = "/photos/bracket_1.tif";
        item = std::make_unique<imageItem>(0, &photo, 0);
        histogram = std::make_unique<histogramTool>(false);
        project.width = project.baseWidth = 6000;
        project.height = project.baseHeight = 4000;
        crop = std::make_unique<cropTool>(&project, nullptr);
        for (QWidget* w : {static_cast<QWidget*>(item.get()), static_cast<QWidget*>(histogram.get()),
                           static_cast<QWidget*>(crop.get())})
            w->show();
    }

    QAbstractSpinBox* box(kind_t k) const
    {
        switch (k) {
        case photoEv: return item->evSlider->spinBox;
        case histogramClip: return histogram->blackClip;
        case cropAngle: return crop->angleBox;
        case cropWidth: return crop->widthBox;
        }
        return nullptr;
    }
    int decimals(kind_t k) const
    {
        const auto* d = qobject_cast<QDoubleSpinBox*>(box(k));
        return d ? d->decimals() : 0;
    }
    double startValue(kind_t k) const
    {
        const double starts[] = {1.0, 0.25, 10.0, 3000};
        return starts[k];
    }

    void setValue(kind_t k, double v)
    {
        if (k == photoEv)
            item->evSlider->setValue(v);
        else if (auto* d = qobject_cast<QDoubleSpinBox*>(box(k)))
            d->setValue(v);
        else
            qobject_cast<QSpinBox*>(box(k))->setValue(int(v));
    }
    double value(kind_t k) const
    {
        if (k == photoEv)
            return item->evSlider->value();
        if (auto* d = qobject_cast<QDoubleSpinBox*>(box(k)))
            return d->value();
        return qobject_cast<QSpinBox*>(box(k))->value();
    }
    // What the field shows once the editing ended.
    QString shown(kind_t k) const
    {
        if (k == photoEv)
            return item->evSlider->editableValueLabel->text();
        return box(k)->text();
    }
    QString shownFor(kind_t k, double v) const
    {
        const auto* d = qobject_cast<QDoubleSpinBox*>(box(k));
        const QString suffix = d ? d->suffix() : qobject_cast<QSpinBox*>(box(k))->suffix();
        return ownForm(v, decimals(k)) + suffix;
    }

    // Types text over the value and presses Return, as a user does; true
    // when the Return stopped in the field (its text was refused).
    bool type(kind_t k, const QString& text)
    {
        QAbstractSpinBox* b = box(k);
        if (k == photoEv) {
            qtest::mouseClick(item->evSlider->editableValueLabel, Qt::LeftButton);
        } else {
            b->setFocus();
            b->selectAll();
        }
        typeText(b, text);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(b, &enter);
        return enter.isAccepted();
    }

private:
    imageInfo_t photo;
    processingProject project;
    std::unique_ptr<imageItem> item;
    std::unique_ptr<histogramTool> histogram;
    std::unique_ptr<cropTool> crop;
};

} // namespace

TEST(TypedNumbers, ReadAsWrittenInEveryLocale)
{
    scopedWidgetOptions opts;
    const double refused = NAN;
    // A row without text types its value in the form the field shows.
    const struct {
        kind_t kind;
        const char* text;
        double value;
    } rows[] = {
        {photoEv, "2.5", 2.5},
        {photoEv, "2,5", 2.5},
        {photoEv, "-0.75", -0.75},
        {photoEv, ".5", 0.5},
        {photoEv, "3.", 3.0},
        {photoEv, "1.234,5", refused},
        {photoEv, "1,234.5", refused},
        {photoEv, nullptr, -1.25},
        {histogramClip, "0.5", 0.5},
        {histogramClip, "0,0625", 0.0625},
        {histogramClip, "1 000", refused},
        {histogramClip, nullptr, 12.5},
        {cropAngle, "1.5", 1.5},
        {cropAngle, "359,25", 359.25},
        {cropAngle, "1.234,5", refused},
        {cropAngle, nullptr, 45.5},
        {cropWidth, "1200", 1200},
        {cropWidth, "1.00", refused},
        {cropWidth, "2,5", refused},
        {cropWidth, nullptr, 1200},
    };
    for (const char* name : {"de_DE", "fr_FR", "en_US", "ps_AF"}) {
        const scopedDefaultLocale locale{QLocale(name)};
        fields_t fields;
        for (const auto& row : rows) {
            const QString text = row.text ? QString(row.text) : ownForm(row.value, fields.decimals(row.kind));
            SCOPED_TRACE(std::string(name) + ", " + kindName(row.kind) + ", \"" + text.toStdString() + "\"");
            const double start = fields.startValue(row.kind);
            fields.setValue(row.kind, start);
            const bool returnStopped = fields.type(row.kind, text);
            // The slider keeps every key of its field to itself.
            if (row.kind != photoEv) {
                EXPECT_EQ(returnStopped, std::isnan(row.value));
            }
            const double expected = std::isnan(row.value) ? start : row.value;
            EXPECT_DOUBLE_EQ(fields.value(row.kind), expected);
            EXPECT_EQ(fields.shown(row.kind).toStdString(), fields.shownFor(row.kind, expected).toStdString());
        }
    }
}

// A whole-number field reads the desktop's own digit grouping where the
// desktop puts it; a mark anywhere else, or one the desktop does not group
// with, may be a decimal mark and is refused.
TEST(TypedNumbers, WholeNumbersReadTheLocalesGrouping)
{
    scopedWidgetOptions opts;
    const int refused = -1;
    const struct {
        const char* locale;
        const char* text;
        int value;
    } rows[] = {
        {"de_DE", "1.000", 1000},
        {"de_DE", "1.000.000", 1000000},
        {"de_DE", "12.345", 12345},
        {"de_DE", "1.00", refused},
        {"de_DE", "1234.567", refused},
        {"de_DE", "1.000.", refused},
        {"de_DE", "1..000", refused},
        {"de_DE", "1,000", refused},
        {"de_DE", "1.000,5", refused},
        {"de_DE", "1 000", refused},
        {"en_US", "1,000", 1000},
        {"en_US", "1,000,000", 1000000},
        {"en_US", "1.000", refused},
        {"en_US", "1,00", refused},
        {"en_US", ",100", refused},
        {"fr_FR", "1 000", 1000},
        {"fr_FR", "1\u202F000", 1000},
        {"fr_FR", "1.000", refused},
        {"fr_FR", "1,000", refused},
        {"de_CH", "1'000", 1000},
        {"de_CH", "1\u2019000", 1000},
        {"hi_IN", "1,00,000", 100000},
        {"hi_IN", "10,00", refused},
        {"ps_AF", "\u06F1\u066C\u06F0\u06F0\u06F0", 1000},
        {"ps_AF", "1\u066C000", 1000},
        {"ps_AF", "\u06F1\u066B\u06F0\u06F0\u06F0", refused},
        {"ps_AF", "1,000", refused},
        {"ps_AF", "\u06F1\u066C\u06F0\u06F0", refused},
    };
    for (const auto& row : rows) {
        const QString text = QString::fromUtf8(row.text);
        SCOPED_TRACE(std::string(row.locale) + ", \"" + text.toStdString() + "\"");
        const scopedDefaultLocale locale{QLocale(row.locale)};
        resizeResult resize(false);
        resize.setChecked(true);
        resize.setImageSize(6000, 4000, 1920);
        resize.show();
        QSpinBox* edge = resize.longEdge;
        edge->setFocus();
        edge->selectAll();
        typeText(edge, text);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(edge, &enter);
        const int expected = row.value == refused ? 1920 : row.value;
        EXPECT_EQ(edge->value(), expected);
        EXPECT_EQ(edge->text().toStdString(), (ownForm(expected, 0) + " px").toStdString());
        // Only a Return that gave a value goes on to the dialog's button.
        EXPECT_EQ(enter.isAccepted(), row.value == refused);
        EXPECT_EQ(resize.newWidth, expected);
    }
}

// While typing, a started number stays in the field (so typing goes on) and a
// character that can make no number is not taken.
TEST(TypedNumbers, TextsWhileTyping)
{
    const QValidator::State intermediate = QValidator::Intermediate, acceptable = QValidator::Acceptable,
                            invalid = QValidator::Invalid;
    const struct {
        const char* text;
        QValidator::State state;
    } rows[] = {
        {"", intermediate},       {"-", intermediate},      {"2.", intermediate},     {"-,", intermediate},
        {"2.5 EV", acceptable},   {"-2,25 EV", acceptable}, {"2.555", invalid},       {"2x", invalid},
        {"2-", invalid},          {"--2", invalid},         {"150", invalid},         {"-150", invalid},
        {"1.2.3", intermediate},  {"1 2", intermediate},
    };
    for (const char* name : {"de_DE", "en_US", "ps_AF"}) {
        const scopedDefaultLocale locale{QLocale(name)};
        numberSpinBox box;
        box.setRange(-99, 99);
        box.setDecimals(2);
        box.setSuffix(" EV");
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(name) + ", \"" + row.text + "\"");
            QString text = QString(row.text);
            int pos = text.size();
            EXPECT_EQ(box.validate(text, pos), row.state);
        }
        // The locale's own minus sign and digits, as the field shows them.
        QString own = box.textFromValue(-42.5) + box.suffix();
        int pos = own.size();
        EXPECT_EQ(box.validate(own, pos), acceptable) << own.toStdString();
        EXPECT_DOUBLE_EQ(box.valueFromText(own), -42.5);
        // A field that holds no negative numbers takes no minus sign.
        numberSpinBox positive;
        positive.setRange(0, 10);
        QString minus = "-";
        EXPECT_EQ(positive.validate(minus, pos), invalid);
    }
}

// A field emptied while typing and typed again; arrow keys still step; a
// whole-number field takes the locale's digits.
TEST(TypedNumbers, EditingGoesOnAfterIntermediateTexts)
{
    scopedWidgetOptions opts;
    const scopedDefaultLocale locale{QLocale("de_DE")};
    QWidget parent;
    auto* box = new numberSpinBox(&parent);
    box->setRange(0, 10);
    box->setDecimals(2);
    auto* whole = new integerSpinBox(&parent);
    whole->setRange(0, 5000);
    whole->setSuffix(" px");
    parent.show();
    QApplication::setActiveWindow(&parent);
    ASSERT_TRUE(qtest::qWaitFor([&parent]() { return parent.isActiveWindow(); }, 60000));

    box->setValue(4);
    box->setFocus();
    box->selectAll();
    typeText(box, "9.5");
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(box, Qt::Key_Backspace);
    typeText(box, "1.7");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(box->value(), 1.7);
    EXPECT_EQ(box->text().toStdString(), "1,70");
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(box->value(), 2.7);

    // An emptied field keeps its value when the editing ends.
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(box->value(), 2.7);

    whole->setValue(100);
    whole->setFocus();
    whole->selectAll();
    typeText(whole, QString::fromUtf8("\u06F1\u06F2\u06F0\u06F0"));
    QTest::keyClick(whole, Qt::Key_Return);
    EXPECT_EQ(whole->value(), 1200);
    EXPECT_EQ(whole->text().toStdString(), "1200 px");
    // Refused text leaves with the focus too.
    whole->selectAll();
    typeText(whole, "1.5");
    box->setFocus();
    ASSERT_TRUE(qtest::qWaitFor([whole]() { return !whole->hasFocus(); }, 60000));
    EXPECT_EQ(whole->value(), 1200);
    EXPECT_EQ(whole->text().toStdString(), "1200 px");
}

// A click on a dialog's accepting button right after a refused text: the
// press moves the focus out of the field (which goes back to its old value)
// before the button clicks. The accept stops and the field shows the typed
// text again, marked. A number the field read, a refusal the user saw by
// another way out (Tab, a click elsewhere first), or one in another dialog
// stops nothing.
TEST(TypedNumbers, AClickedAcceptStopsForARefusedNumber)
{
    scopedWidgetOptions opts;
    const scopedDefaultLocale locale{QLocale("de_DE")};
    QDialog dialog, other;
    auto* layout = new QVBoxLayout(&dialog);
    auto* whole = new integerSpinBox(&dialog);
    whole->setRange(64, 1000000);
    whole->setSuffix(" px");
    auto* decimal = new numberSpinBox(&dialog);
    decimal->setRange(0, 10);
    decimal->setDecimals(2);
    auto* save = new QPushButton("Save", &dialog);
    auto* fullSize = new QPushButton("100%", &dialog);
    auto* noFocus = new QPushButton("Go", &dialog);
    noFocus->setFocusPolicy(Qt::NoFocus);
    auto* otherSave = new QPushButton("Ok", &other);
    for (QWidget* w : {static_cast<QWidget*>(whole), static_cast<QWidget*>(decimal), static_cast<QWidget*>(save),
                       static_cast<QWidget*>(fullSize), static_cast<QWidget*>(noFocus)})
        layout->addWidget(w);
    int accepts = 0;
    for (QPushButton* b : {save, noFocus})
        QObject::connect(b, &QPushButton::clicked, [&]() {
            if (!refusedNumberStopsAccept(&dialog))
                ++accepts;
        });
    QObject::connect(otherSave, &QPushButton::clicked, [&]() {
        if (!refusedNumberStopsAccept(&other))
            ++accepts;
    });
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(qtest::qWaitFor([&dialog]() { return dialog.isActiveWindow(); }, 60000));

    const auto click = [](QWidget* b) { return [b]() { QTest::mouseClick(b, Qt::LeftButton); }; };
    const struct {
        const char* name;
        QAbstractSpinBox* field;
        const char* text;
        std::function<void()> accept;
        bool stops;
    } rows[] = {
        {"whole number, space as grouping", whole, "1 500", click(save), true},
        {"decimal, two separators", decimal, "1.2,5", click(save), true},
        {"whole number read", whole, "1.500", click(save), false},
        {"button that takes no focus", decimal, "2,5,", click(noFocus), true},
        {"left by Tab first", whole, "1 500",
         [&]() {
             QTest::keyClick(whole, Qt::Key_Tab);
             click(save)();
         },
         false},
        {"another click first", whole, "1 500",
         [&]() {
             click(fullSize)();
             click(save)();
         },
         false},
        {"accept of another dialog", whole, "1 500",
         [&]() {
             click(fullSize)();
             otherSave->click();
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        whole->setValue(1920);
        decimal->setValue(2.5);
        row.field->setFocus();
        row.field->selectAll();
        typeText(row.field, row.text);
        accepts = 0;
        row.accept();
        EXPECT_EQ(accepts, row.stops ? 0 : 1);
        if (!row.stops)
            continue;
        EXPECT_TRUE(row.field->hasFocus());
        EXPECT_EQ(row.field->text().toStdString(), std::string(row.text) + (row.field == whole ? " px" : ""));
        EXPECT_EQ(row.field->findChild<QLineEdit*>()->selectedText().toStdString(), row.text);
        // Nothing was taken from the refused text.
        EXPECT_EQ(whole->value(), 1920);
        EXPECT_DOUBLE_EQ(decimal->value(), 2.5);
        // The next click on the button judges the text again.
        click(save)();
        EXPECT_EQ(accepts, 0);
    }
}

// Return in a slider's field confirms the number; the next Return presses the
// dialog's accepting button, never the Cancel the toolkit would take first
// (the one after the button focused at the opening) nor the button after the
// field. A button the user moved the focus to takes the Return itself, and
// Escape still cancels.
TEST(TypedNumbers, ASecondReturnPressesTheAcceptingButton)
{
    scopedWidgetOptions opts;
    const struct {
        const char* name;
        Qt::Key second;
        bool tabToCancel;
        QDialog::DialogCode result;
    } rows[] = {
        {"Return", Qt::Key_Return, false, QDialog::Accepted},
        {"Enter", Qt::Key_Enter, false, QDialog::Accepted},
        {"Escape", Qt::Key_Escape, false, QDialog::Rejected},
        {"Return on a focused Cancel", Qt::Key_Return, true, QDialog::Rejected},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* field = new slider(&dialog, "Strength", 6, 0, 0, 0, 100, 50, 1, QString(), 1);
        auto* reset = new QPushButton("Reset", &dialog);
        auto* ok = new QPushButton("Ok", &dialog);
        auto* cancel = new QPushButton("Cancel", &dialog);
        for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(reset), static_cast<QWidget*>(ok),
                           static_cast<QWidget*>(cancel)})
            layout->addWidget(w);
        int resets = 0;
        QObject::connect(reset, &QPushButton::clicked, [&resets]() { ++resets; });
        connectAcceptButton(ok, &dialog, [&dialog]() { dialog.accept(); });
        QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
        ok->setFocus();
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(qtest::qWaitFor([&dialog]() { return dialog.isActiveWindow(); }, 60000));

        testutil::typeIntoSlider(field, "70");
        testutil::pressKey(Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(field->value(), 70);
        if (row.tabToCancel)
            cancel->setFocus(Qt::TabFocusReason);
        testutil::pressKey(row.second);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), row.result);
        EXPECT_EQ(resets, 0);
    }
}
