// The "Rename multiple tasks" dialog: a name pattern with placeholders, the
// first ordinal number and whether all or only the selected tasks change.
#pragma once

#include <functional>

#include "widgets/styleddialog.h"

class QLineEdit;
class QRadioButton;
class QSpinBox;

class taskRenamer : public styledDialog {
    Q_OBJECT
public:
    explicit taskRenamer(QWidget* parent);

    // The pattern when none is stored.
    static QString defaultPattern();
    // exec(), or the test hook when one is set.
    int run();
    // Tests: answers in place of the modal loop (an empty function restores it).
    static void setRunHookForTests(std::function<int(taskRenamer&)> hook);

    QRadioButton* allRadio = nullptr;
    QRadioButton* selectedRadio = nullptr;
    QLineEdit* patternEdit = nullptr;
    QSpinBox* startNumber = nullptr;

public slots:
    void setDefault();
    // Refuses a blank pattern (it gets the default pattern) and stays open.
    void accept() override;
};
