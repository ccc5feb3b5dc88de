/*
 * Tests the small widgets. It covers the spinner's dot colours and its advancing only while
 * visible, and the push button's checked strip, whose height follows the button, with a warning
 * when too small. It also covers the combo box "checked" marking, the scroll area turning keys and
 * clicks into signals, the lock button's width per scale option and its toggling, and the
 * clickable labels. Signals are counted with signalSpy and input is sent through the qtest
 * helpers.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include "qt_test_shim.h"

#include "app/log.h"
#include "widget_options.h"
#include "widgets/smallwidgets.h"
#include "widgets/stylesheet.h"

TEST(Spinner, DotAlphasAndHiddenDoesNotAdvance)
{
    const int black[6] = {29, 60, 89, 119, 148, 179};
    const int white[6] = {0, 28, 58, 88, 117, 147};
    // Of twelve dots, the first six are black and the last six white, each half with its own
    // rising alpha.
    for (int k = 0; k < 12; ++k) {
        const QColor c = spinner::dotFill(k, 12);
        const bool isWhite = k >= 6;
        EXPECT_EQ(c.red(), isWhite ? 255 : 0) << k;
        EXPECT_EQ(c.alpha(), isWhite ? white[k - 6] : black[k]) << k;
    }

    spinner s(80, 80, 12, 6);
    EXPECT_EQ(s.size(), QSize(80, 80));
    // A hidden spinner keeps its dot index whatever the timer does.
    s.timerSlot();
    EXPECT_EQ(s.currentDotIndex(), 0);
    s.show();
    for (int i = 0; i < 13; ++i)
        s.timerSlot();
    EXPECT_EQ(s.currentDotIndex(), 1);
    s.hide();
    s.timerSlot();
    EXPECT_EQ(s.currentDotIndex(), 1);
    s.show();
    s.timerSlot();
    EXPECT_EQ(s.currentDotIndex(), 2);

    // Zero dots is clamped to one, so ticking does not divide by zero.
    spinner none(20, 20, 0, 2); // no dots: clamped to one, no division by zero
    none.show();
    none.timerSlot();
    EXPECT_EQ(none.currentDotIndex(), 0);
}

TEST(MyQPushButton, StripsFollowHeightAndTinyButtonWarns)
{
    scopedWidgetOptions opts;
    myQPushButton b(true);
    b.setCheckable(true);
    b.setChecked(true);
    b.resize(60, 24);
    QImage shot = b.grab().toImage();
    // The strip is two pixels shorter than the button, so 24 gives 22 and 30 gives 28. It is
    // painted from row 1, so screenshot rows 1 and 22 match strip rows 0 and 21.
    ASSERT_EQ(b.checkedStripImage().height(), 22);
    // themeColor maps through the active skin, so the expectation holds for any skin.
    EXPECT_EQ(b.checkedStripImage().pixel(0, 0), themeColor(QColor(96, 96, 96)).rgba());
    EXPECT_EQ(b.checkedStripImage().pixel(0, 21), themeColor(QColor(113, 113, 113)).rgba());
    EXPECT_EQ(shot.pixel(0, 1), b.checkedStripImage().pixel(0, 0));
    EXPECT_EQ(shot.pixel(0, 22), b.checkedStripImage().pixel(0, 21));

    b.resize(60, 30);
    b.grab();
    EXPECT_EQ(b.checkedStripImage().height(), 28);

    QStringList log;
    setLogCaptureForTests(&log);
    // A one-pixel height leaves no room for the strip; painting logs a warning.
    b.setMinimumHeight(0);
    b.resize(60, 1);
    b.grab();
    setLogCaptureForTests(nullptr);
    EXPECT_TRUE(log.contains("WARNING: paintEvent_1016\n"));
}

TEST(MyQComboBox, MarkingAndReturn)
{
    myQComboBox box(true);
    box.addItems({"a", "b", "c"});
    EXPECT_FALSE(box.property("checked").toBool());
    box.setCurrentIndex(2);
    // A marking box sets "checked" for any index but 0; setCurrentIndexMarked(0) clears it.
    EXPECT_TRUE(box.property("checked").toBool());
    box.setCurrentIndexMarked(0);
    EXPECT_FALSE(box.property("checked").toBool());

    myQComboBox plain(false);
    plain.addItems({"a", "b"});
    plain.setCurrentIndex(1);
    // A non-marking box never sets the property at all.
    EXPECT_FALSE(plain.property("checked").isValid());

    signalSpy ret(&box, &myQComboBox::returnKeyPressed);
    qtest::keyClick(&box, Qt::Key_Return);
    qtest::keyClick(&box, Qt::Key_Enter);
    // Return and Enter each send returnKeyPressed.
    EXPECT_EQ(ret.count(), 2);
}

TEST(MyScrollArea, KeysBecomeSignals)
{
    myScrollArea area;
    signalSpy letters(&area, &myScrollArea::letter);
    signalSpy up(&area, &myScrollArea::keyUp);
    QKeyEvent b(QEvent::KeyPress, Qt::Key_B, Qt::ShiftModifier, "B");
    QCoreApplication::sendEvent(&area, &b);
    // Letters are sent lower case even with Shift and the key is accepted. Digits are left
    // unaccepted and send no letter.
    EXPECT_TRUE(b.isAccepted());
    ASSERT_EQ(letters.count(), 1);
    EXPECT_EQ(letters.at(0).at(0).value<QChar>(), QChar('b'));
    QKeyEvent digit(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
    QCoreApplication::sendEvent(&area, &digit);
    EXPECT_FALSE(digit.isAccepted());
    EXPECT_EQ(letters.count(), 1);
    qtest::keyClick(&area, Qt::Key_Up);
    EXPECT_EQ(up.count(), 1);

    signalSpy clicked(&area, &myScrollArea::clicked);
    qtest::mouseClick(area.viewport(), Qt::LeftButton);
    qtest::mouseClick(&area, Qt::LeftButton);
    // At least one click is needed; the viewport click and the area click may each count.
    EXPECT_GE(clicked.count(), 1);
}

TEST(MyLockButton, WidthByScaleAndToggling)
{
    // At 96 dpi options 1 to 4 give 22, 24, 26 and 29. The unknown option 7 gives the same as 2,
    // and option 0 at 144 dpi gives 36.
    EXPECT_EQ(myLockButton::widthForScaleOption(1, 96), 22);
    EXPECT_EQ(myLockButton::widthForScaleOption(2, 96), 24);
    EXPECT_EQ(myLockButton::widthForScaleOption(3, 96), 26);
    EXPECT_EQ(myLockButton::widthForScaleOption(4, 96), 29);
    EXPECT_EQ(myLockButton::widthForScaleOption(7, 96), 24);
    EXPECT_EQ(myLockButton::widthForScaleOption(0, 144), 36);

    scopedWidgetOptions opts(3);
    myLockButton lock(20);
    // Scale option 3 fixes the width at 26, with the height from the constructor.
    EXPECT_EQ(lock.minimumSize(), QSize(26, 20));
    EXPECT_EQ(lock.maximumSize(), QSize(26, 20));
    signalSpy toggled(&lock, &myLockButton::toggled);
    // lockClicked, a click and setLocked each send toggled, giving three in all.
    lock.lockClicked(false);
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_FALSE(lock.isLocked());
    lock.click();
    EXPECT_TRUE(lock.isLocked());
    lock.setLocked(false);
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(toggled.count(), 3);
}

TEST(ClickableLabels, ClickAndNoSelection)
{
    QWidget parent;
    clickableLabel label("0.35", &parent, true);
    // The label is read-only, takes no focus, counts left clicks only and refuses selection.
    EXPECT_TRUE(label.isReadOnly());
    EXPECT_TRUE(label.property("editableLabelClickable").toBool());
    EXPECT_EQ(label.focusPolicy(), Qt::NoFocus);
    signalSpy clicked(&label, &clickableLabel::clicked);
    qtest::mouseClick(&label, Qt::LeftButton);
    qtest::mouseClick(&label, Qt::RightButton);
    EXPECT_EQ(clicked.count(), 1);
    label.selectAll();
    EXPECT_FALSE(label.hasSelectedText());

    clickableLabel plain("x", &parent, false);
    EXPECT_TRUE(plain.property("editableLabel").toBool());

    clickableLabel2 two("notice");
    signalSpy clicked2(&two, &clickableLabel2::clicked);
    qtest::mouseClick(&two, Qt::LeftButton);
    EXPECT_EQ(clicked2.count(), 1);
}
