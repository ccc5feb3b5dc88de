// Keys as a user's keyboard gives them: to the focused widget (the active
// window when none has the focus), passed on to its parents when it leaves
// them; and a number typed into an editable slider's field. A key with no
// window to take it (the dialog already closed) fails the test that pressed
// it and goes nowhere.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "widgets/slider.h"
#include "widgets/smallwidgets.h"

namespace testutil {

// The widget a key goes to now, or none.
inline QWidget* keyTarget()
{
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr)
        target = QApplication::activeWindow();
    return target;
}

// False (and a failure) when no window takes the key.
inline bool pressKey(Qt::Key key)
{
    QWidget* target = keyTarget();
    if (target == nullptr) {
        ADD_FAILURE() << "no window has the focus for key " << key;
        return false;
    }
    QTest::keyClick(target, key);
    return true;
}

// A click on the slider's value opens its field with the text marked; text
// replaces it. The dialog must be the active window.
inline bool typeIntoSlider(slider* s, const QString& text)
{
    QTest::mouseClick(s->editableValueLabel, Qt::LeftButton);
    QWidget* field = QApplication::focusWidget();
    if (field == nullptr || !s->isAncestorOf(field)) {
        ADD_FAILURE() << "the slider's field has no focus";
        return false;
    }
    QTest::keyClicks(field, text);
    return true;
}

} // namespace testutil
