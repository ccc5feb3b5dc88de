/*
 * Tests the labelled slider: track positions map to values by the decimals (35 is 0.35 with two),
 * snap to the step and show with the locale separator. A drag sends live values, one more after a
 * rest, then a single final value on release. Clicks on the track jump or reset, zoom narrows the
 * track window, and clicking the label edits it in place. Also covered are Escape, wheel
 * pass-through, colour tables for named tracks, and a default-constructed holder. Sliders are made
 * as heap children of a stack QWidget, which deletes them at scope end.
 */
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include "qt_test_shim.h"
#include <QApplication>
#include <QResizeEvent>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>

#include "widget_options.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"

// Used to compute the expected colours of the Temperature and Tint tracks.
void temperatureToMultipliers(double* out, int* kelvin, double temperature, double tint);

namespace {

// decimals 2, step 0.05 over 0..1, flags 6 (default button, editable value).
slider* makeSnapSlider(QWidget* parent, int flags = 6)
{
    return new slider(parent, "Snap", flags, 0, 2, 0.0, 1.0, 0.5, 0.05, QString(), 1);
}

// Counts wheel events that reach the parent and accepts them so they go no further.
class wheelCatcher : public QWidget {
public:
    int wheels = 0;

protected:
    void wheelEvent(QWheelEvent* e) override
    {
        ++wheels;
        e->accept();
    }
};

QString shownText(slider* s)
{
    // With the editable-value flag the value shows in the clickable label, otherwise in the plain
    // one. Reading whichever exists lets one check serve both.
    return s->editableValueLabel ? s->editableValueLabel->text() : s->valueLabel->text();
}

} // namespace

TEST(Slider, TrackPositionSnapsToStep)
{
    scopedWidgetOptions opts;
    QWidget parent;
    slider* s = makeSnapSlider(&parent);
    const struct {
        int position;
        double value;
        const char* text;
    } cases[] = {{37, 0.35, "0.35"}, {38, 0.40, "0.40"}, {0, 0.0, "0.00"}, {100, 1.0, "1.00"}};
    for (const auto& c : cases) {
        s->track->setValue(c.position);
        EXPECT_DOUBLE_EQ(s->value(), c.value) << c.position;
        EXPECT_EQ(shownText(s), c.text) << c.position;
    }
    // Observed forms: a leading minus, one 0 per digit of the larger bound (100 gives three), then
    // the separator and one 0 per decimal. Zero decimals drop the separator: -5..2 gives "-0".
    EXPECT_EQ(slider::widthTemplate(-1, 1, 3), "-0,000");
    EXPECT_EQ(slider::widthTemplate(0, 100, 2), "-000,00");
    EXPECT_EQ(slider::widthTemplate(-5, 2, 0), "-0");
}

TEST(Slider, LocaleDecimalSeparator)
{
    scopedWidgetOptions opts;
    // The previous default is put back at the end so later tests keep their formatting. The slider
    // is destroyed inside the inner scope first.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        QWidget parent;
        slider* s = makeSnapSlider(&parent, 0);
        s->setValue(0.35);
        EXPECT_EQ(s->valueLabel->text(), "0,35");
    }
    QLocale::setDefault(before);
}

TEST(Slider, DragGivesLiveThenSettledThenFinal)
{
    scopedWidgetOptions opts;
    QWidget parent;
    slider* s = makeSnapSlider(&parent);
    signalSpy live(s, &slider::valueChangedLive);
    signalSpy final(s, &slider::valueChanged);
    // setSliderDown marks a drag, so each position change sends a live value and no final one.
    s->track->setSliderDown(true);
    for (int p : {52, 55, 58})
        s->track->setSliderPosition(p);
    EXPECT_EQ(live.count(), 3);
    EXPECT_EQ(final.count(), 0);
    // Once more after the movement has rested 250 ms.
    EXPECT_TRUE(qtest::qWaitFor([&live]() { return live.count() == 4; }, 2000));
    // Releasing sends exactly one final value with false. The 350 ms wait then shows that no
    // pending timer adds live or final signals.
    s->track->setSliderDown(false);
    ASSERT_EQ(final.count(), 1);
    EXPECT_FALSE(final.at(0).at(0).toBool());
    qtest::qWait(350);
    EXPECT_EQ(live.count(), 4);
    EXPECT_EQ(final.count(), 1);
}

TEST(Slider, LeftClickJumpsRightClickResets)
{
    scopedWidgetOptions opts;
    // Short track (0..20 units) and long track (0..100 units).
    for (int decimals : {1, 2}) {
        QWidget parent;
        auto* s = new slider(&parent, QString(), 0, 0, decimals, 0.0, decimals == 1 ? 2.0 : 1.0, 0.0, 0.1, QString(), 1);
        parent.resize(400, 40);
        s->resize(400, 40);
        parent.show();
        myQSlider* t = s->track;
        // A fixed width makes the groove exactly 221 minus the handle width, so the expected value
        // can be computed in integers.
        t->setFixedWidth(221);
        QCoreApplication::processEvents();
        const int hw = t->handleWidth();
        const int span = t->maximum() - t->minimum();
        signalSpy final(s, &slider::valueChanged);

        // Click at the middle: far from 0, so it jumps there.
        const int x = hw / 2 + (221 - hw) / 2;
        qtest::mousePress(t, Qt::LeftButton, Qt::NoModifier, QPoint(x, t->height() / 2));
        // The half-groove pixel offset is scaled to track units: min + (groove/2)*span/groove,
        // about half the span.
        EXPECT_EQ(t->value(), t->minimum() + (221 - hw) / 2 * span / (221 - hw)) << decimals;
        // The press sends a final value for the 20-unit track and none for the 100-unit one. The
        // span <= 39 test splits the two cases.
        EXPECT_EQ(final.count(), span <= 39 ? 1 : 0) << decimals;
        qtest::mouseRelease(t, Qt::LeftButton, Qt::NoModifier, QPoint(x, t->height() / 2));

        // Right click beside the handle: nothing; on it: default (0).
        const int v = t->value();
        qtest::mouseClick(t, Qt::RightButton, Qt::NoModifier, QPoint(2, t->height() / 2));
        EXPECT_EQ(t->value(), v);
        // Handle centre in pixels: hw/2 + groove*(v-min)/span, rounded. For example, hw 20, groove
        // 201 and v 50 of 100 give int(10.5+100.5) = 111.
        const int centre = int(0.5 * hw + 0.5 + double(221 - hw) * (v - t->minimum()) / span);
        qtest::mouseClick(t, Qt::RightButton, Qt::NoModifier, QPoint(centre, t->height() / 2));
        EXPECT_EQ(t->value(), 0);
        EXPECT_DOUBLE_EQ(s->value(), 0.0);
    }
}

TEST(Slider, DegenerateTrackIgnoresClicks)
{
    // Minimum equals maximum, so clicking must leave the value alone and painting must cope with a
    // zero range.
    myQSlider t;
    t.setRange(5, 5);
    t.resize(100, 20);
    t.show();
    qtest::mouseClick(&t, Qt::LeftButton, Qt::NoModifier, QPoint(90, 10));
    t.grab(); // painting with an empty range must not divide by zero
    EXPECT_EQ(t.value(), 5);
    myQSlider narrow;
    narrow.setRange(0, 100);
    // Ten pixels may be narrower than the handle, leaving no groove to map clicks onto.
    narrow.setFixedWidth(10);
    narrow.show();
    qtest::mouseClick(&narrow, Qt::LeftButton, Qt::NoModifier, QPoint(9, 5));
    narrow.grab();
}

TEST(Slider, ZoomWindows)
{
    scopedWidgetOptions opts;
    QWidget parent;
    // Three decimals over 0..2 give a 2000-unit track, and the zoom windows hold 200 of them.
    auto* s = new slider(&parent, "Temperature", 6, 0, 3, 0.0, 2.0, 1.0, 0.001, "Temperature", 10);
    ASSERT_NE(s->zoomButton, nullptr);
    const struct {
        double value;
        int lo, hi;
    } cases[] = {{1.0, 900, 1100}, {1.95, 1800, 2000}, {0.02, 0, 200}};
    s->setValue(1.0);
    s->zoomButton->click();
    EXPECT_EQ(s->track->minimum(), 900);
    EXPECT_EQ(s->track->maximum(), 1100);
    for (const auto& c : cases) {
        s->setValue(c.value);
        EXPECT_EQ(s->track->minimum(), c.lo) << c.value;
        EXPECT_EQ(s->track->maximum(), c.hi) << c.value;
        EXPECT_NEAR(s->spinBox->minimum(), c.lo / 1000.0, 1e-9);
        EXPECT_NEAR(s->spinBox->maximum(), c.hi / 1000.0, 1e-9);
        EXPECT_DOUBLE_EQ(s->value(), c.value);
    }
    // Zooming out restores 0..2000 and keeps the value.
    s->zoomButton->click();
    EXPECT_EQ(s->track->minimum(), 0);
    EXPECT_EQ(s->track->maximum(), 2000);
    EXPECT_DOUBLE_EQ(s->value(), 0.02);
}

// Escape drops what was typed: the field, the track, the label and the live
// preview go back to the value before the edit, and nothing is final.
TEST(Slider, EditModeEscapeDropsTheTypedValueWithoutFinal)
{
    scopedWidgetOptions opts;
    QWidget parent;
    slider* s = makeSnapSlider(&parent);
    parent.show();
    signalSpy final(s, &slider::valueChanged);
    signalSpy live(s, &slider::valueChangedLive);
    // Clicking the label swaps it for the spin box and the default button.
    qtest::mouseClick(s->editableValueLabel, Qt::LeftButton);
    EXPECT_FALSE(s->spinBox->isHidden());
    EXPECT_FALSE(s->defaultButton->isHidden());
    EXPECT_TRUE(s->editableValueLabel->isHidden());
    // Typing into the spin box sends a live value at once and moves the track to 70, but nothing
    // final.
    s->spinBox->setValue(0.7);
    EXPECT_EQ(live.count(), 1);
    EXPECT_EQ(s->track->value(), 70);
    qtest::keyClick(s->spinBox, Qt::Key_Escape);
    EXPECT_TRUE(s->spinBox->isHidden());
    EXPECT_FALSE(s->editableValueLabel->isHidden());
    EXPECT_DOUBLE_EQ(s->value(), 0.5);
    EXPECT_EQ(s->track->value(), 50);
    // %L1 formats with the current default locale, so the expected text matches whatever locale
    // the run uses.
    EXPECT_EQ(s->editableValueLabel->text(), QStringLiteral("%L1").arg(0.5, 0, 'f', 2));
    EXPECT_EQ(live.count(), 2);
    EXPECT_EQ(final.count(), 0);

    // A text not yet a number is dropped the same way; the next edit starts
    // from the old value.
    qtest::mouseClick(s->editableValueLabel, Qt::LeftButton);
    // "0," is not yet a complete number; Escape drops it like any other edit.
    QTest::keyClicks(s->spinBox, "0,");
    qtest::keyClick(s->spinBox, Qt::Key_Escape);
    EXPECT_DOUBLE_EQ(s->value(), 0.5);
    qtest::mouseClick(s->editableValueLabel, Qt::LeftButton);
    EXPECT_EQ(s->spinBox->text(), QStringLiteral("%L1").arg(0.5, 0, 'f', 2));
    qtest::keyClick(s->spinBox, Qt::Key_Escape);
    EXPECT_EQ(final.count(), 0);

    // Finishing an edit that changed the value is final, once.
    qtest::mouseClick(s->editableValueLabel, Qt::LeftButton);
    s->spinBox->setValue(0.2);
    // editingFinished is the signal the spin box sends on Return or focus loss; here it ends the
    // edit directly.
    emit s->spinBox->editingFinished();
    EXPECT_EQ(final.count(), 1);
    EXPECT_TRUE(s->spinBox->isHidden());

    // The default button resets and leaves edit mode.
    qtest::mouseClick(s->editableValueLabel, Qt::LeftButton);
    // The default 0.5 differs from 0.2, so resetting is a second final change.
    s->defaultButton->click();
    EXPECT_DOUBLE_EQ(s->value(), 0.5);
    EXPECT_EQ(final.count(), 2);
    EXPECT_TRUE(s->spinBox->isHidden());
}

TEST(Slider, WheelReachesParentUnlessFocused)
{
    scopedWidgetOptions opts;
    wheelCatcher panel;
    slider* s = makeSnapSlider(&panel);
    panel.show();
    const int before = s->track->value();
    // An angle delta of (0,120) is one wheel notch.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(s->track, &wheel);
    // Ignored, so the toolkit hands a real wheel event on to the parents.
    EXPECT_FALSE(wheel.isAccepted());
    // The track has no focus, so the wheel leaves its value alone.
    EXPECT_EQ(s->track->value(), before);
}

TEST(Slider, ColourTracks)
{
    for (int skin : {0, 1}) {
        // Skin 1 is the bright one; its tracks are drawn at 178 instead of 127.
        scopedWidgetOptions opts(2, skin);
        const bool bright = skin == 1;
        QWidget parent;
        const char* kinds[] = {"Balance", "Hue", "Tint", "Temperature"};
        for (const char* kind : kinds) {
            auto* s = new slider(&parent, kind, 6, 0, 3, 0.0, 2.0, 1.0, 0.001, kind, 1);
            s->track->resize(200, 20);
            QResizeEvent resized(QSize(200, 20), QSize(100, 20));
            QApplication::sendEvent(s->track, &resized);
            // After the resize the table holds one colour per pixel of track width.
            const QVector<QColor>& table = s->track->colorTable();
            ASSERT_EQ(table.size(), 200) << kind;
            for (int i : {0, 17, 100, 199}) {
                QColor expected;
                if (QString(kind) == "Balance") {
                    // A grey ramp: pixel 0 gives 25 and pixel 199 gives int(199*1.02+25.5) = 228.
                    const int g = int(i * 204.0 / 200 + 25.5);
                    expected = QColor(g, g, g);
                } else if (QString(kind) == "Hue") {
                    // The hue goes once around the circle over the width; pixel 100 is 180
                    // degrees.
                    expected = QColor::fromHsv(i * 360 / 200, 255, bright ? 178 : 127);
                } else {
                    // Pixel to value over 0..2, e.g. pixel 100 gives 1.0. The multipliers are
                    // scaled so the largest channel is 127.5 or 178.5.
                    const double t = (2000.0 * i / 200) * 0.001;
                    double m[3];
                    if (QString(kind) == "Tint")
                        temperatureToMultipliers(m, nullptr, 1.0, t);
                    else
                        temperatureToMultipliers(m, nullptr, t, 1.0);
                    const double f = (bright ? 178.5 : 127.5) / std::max({m[0], m[1], m[2]});
                    expected = QColor(int(m[0] * f), int(m[1] * f), int(m[2] * f));
                }
                EXPECT_EQ(table[i], expected) << kind << " " << i << " skin " << skin;
            }
        }
        auto* plain = new slider(&parent, "Plain", 6, 0, 2, 0.0, 1.0, 0.5, 0.01, QString(), 1);
        plain->track->resize(200, 20);
        QResizeEvent resized(QSize(200, 20), QSize(100, 20));
        QApplication::sendEvent(plain->track, &resized);
        // A name without a colour scheme gets an empty table.
        EXPECT_TRUE(plain->track->colorTable().isEmpty());
    }
}

TEST(Slider, PlainHolderKeepsAnyValue)
{
    // A default-constructed slider has no range limits: any value is kept, and each setValue sends
    // a final value.
    slider s;
    signalSpy final(&s, &slider::valueChanged);
    s.setValue(9.9);
    EXPECT_DOUBLE_EQ(s.value(), 9.9);
    EXPECT_EQ(final.count(), 1);
    s.setValue(-3.0);
    EXPECT_DOUBLE_EQ(s.value(), -3.0);
}
