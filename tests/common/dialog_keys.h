// Keys as a user's keyboard gives them: to the focused widget (the active
// window when none has the focus), passed on to its parents when it leaves
// them; and a number typed into an editable slider's field.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "widgets/slider.h"
#include "widgets/smallwidgets.h"

namespace testutil {

inline void pressKey(Qt::Key key)
{
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr)
        target = QApplication::activeWindow();
    QTest::keyClick(target, key);
}

// A click on the slider's value opens its field with the text marked; text
// replaces it. The dialog must be the active window.
inline void typeIntoSlider(slider* s, const QString& text)
{
    QTest::mouseClick(s->editableValueLabel, Qt::LeftButton);
    QTest::keyClicks(QApplication::focusWidget(), text);
}

} // namespace testutil
