/*
 * A selector for where exposure values come from: three checkable buttons (EXIF, EXIF with AEB EV,
 * automatic) and an editable combo of manual EV steps. Clicking a button goes through
 * selectButton, which leaves that button as the only one checked, puts the combo back on "-" and
 * emits the button's own signal. Choosing a combo entry other than "-" unchecks every button and
 * emits EVmanualSelect with the entry's index. While the widget moves its own controls, blockAll
 * mutes all four of them, so each user choice produces one announcing signal. setSelection shows a
 * stored state and emits nothing.
 */
#include "hdr/ui/evselection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/icons.h"
#include "widgets/smallwidgets.h"

namespace {

// Like printf's %g in the C locale, whatever the user's locale.
QString cNumber(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

EVselection::EVselection(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("EV:", this));
    exifButton = new QPushButton("EXIF", this);
    exifButton->setObjectName("exifButton");
    exifButton->setCheckable(true);
    exifAebButton = new QPushButton("EXIF (AEB EV)", this);
    exifAebButton->setObjectName("exifAebButton");
    exifAebButton->setCheckable(true);
    autoButton = new QPushButton(this);
    autoButton->setObjectName("autoButton");
    autoButton->setCheckable(true);
    autoButton->setIcon(makeIcon(":/resources/robot.png"));
    autoButton->setToolTip(tr("Auto"));
    manualCombo = new myQComboBox(true, this);
    manualCombo->setObjectName("manualCombo");
    // Entry 0 "-" means no manual step. Entry 1 is "0.00", followed by four steps per whole EV.
    // For i = 0 these are 0.33, 0.5, 0.67 and 1; for i = 5 they are 5.33, 5.5, 5.67 and 6. That
    // makes 26 entries, indexes 0 to 25, which setSelection uses as its valid range.
    QStringList entries{ "-", "0.00" };
    for (int i = 0; i <= 5; ++i) {
        entries << cNumber(i + 0.33) << cNumber(i + 0.5) << cNumber(i + 0.67) << QString::number(i + 1);
    }
    manualCombo->addItems(entries);
    manualCombo->adjustSize();
    layout->addWidget(exifButton);
    layout->addWidget(exifAebButton);
    layout->addWidget(autoButton);
    layout->addWidget(manualCombo);
    // The icon-only auto button and the combo take the text button's height, so the four controls
    // line up in one row.
    const int h = exifButton->sizeHint().height();
    manualCombo->setFixedHeight(h);
    autoButton->setFixedHeight(h);

    connect(exifButton, &QPushButton::toggled, this, &EVselection::setFromExifSlot);
    connect(exifAebButton, &QPushButton::toggled, this, &EVselection::setFromExifAEBslot);
    // currentIndexChanged is overloaded, so the int version is picked explicitly. The index it
    // delivers is what EVmanualSelect passes on.
    connect(manualCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &EVselection::manualSelectSlot);
    connect(autoButton, &QPushButton::toggled, this, &EVselection::setAutoSlot);
}

void EVselection::blockAll(bool block)
{
    // Both the combo and the three buttons are silenced together. A change made here then cannot
    // start another slot, such as manualSelectSlot reacting to the combo reset.
    for (QObject* o : std::initializer_list<QObject*>{ manualCombo, exifButton, exifAebButton, autoButton })
        o->blockSignals(block);
}

void EVselection::selectButton(QPushButton* button, bool checked, void (EVselection::*signal)())
{
    // A checked button that is clicked again arrives here unchecked. It is rechecked with its own
    // signals blocked, so this slot does not run a second time. blockSignals returns the previous
    // blocking state, which is put back afterwards.
    if (!checked) {
        // A selected source stays selected when it is clicked again.
        const bool was = button->blockSignals(true);
        button->setChecked(true);
        button->blockSignals(was);
        return;
    }
    blockAll(true);
    // The combo is reset to "-" while blocked, so manualSelectSlot does not undo the button
    // choice.
    manualCombo->setCurrentIndexMarked(0);
    for (QPushButton* b : { exifButton, exifAebButton, autoButton })
        b->setChecked(b == button);
    blockAll(false);
    // Emits whichever signal the caller passed in as a member-function pointer.
    emit(this->*signal)();
}

void EVselection::setFromExifSlot(bool checked)
{
    selectButton(exifButton, checked, &EVselection::EVsetFromExif);
}

void EVselection::setFromExifAEBslot(bool checked)
{
    selectButton(exifAebButton, checked, &EVselection::EVsetFromExifAEB);
}

void EVselection::setAutoSlot(bool checked)
{
    selectButton(autoButton, checked, &EVselection::EVauto);
}

void EVselection::manualSelectSlot(int index)
{
    // A real step: all buttons are unchecked quietly, and only the manual signal is sent.
    if (index != 0) {
        blockAll(true);
        for (QPushButton* b : { exifButton, exifAebButton, autoButton })
            b->setChecked(false);
        blockAll(false);
        emit EVmanualSelect(index);
        return;
    }
    // "-": back to the first source that can be chosen; its toggle sends it.
    for (QPushButton* b : { exifButton, exifAebButton, autoButton })
        if (b->isEnabled()) {
            b->setChecked(true);
            return;
        }
}

void EVselection::setSelection(int manualIdx, bool isAEB, bool isAuto, bool none)
{
    // Every control stays blocked until the end, so showing a state never emits.
    blockAll(true);
    // An index the list does not hold (a hand-edited task list) must not
    // stay chosen for what is made later: the values are estimated instead.
    if (manualIdx < 0 || manualIdx >= manualCombo->count()) {
        // Example: index 30 with 26 entries becomes "-" with the auto button checked.
        manualIdx = 0;
        isAEB = false;
        isAuto = true;
    }
    manualCombo->setCurrentIndexMarked(manualIdx);
    // All buttons are cleared first. A non-zero manualIdx therefore shows the combo entry alone.
    for (QPushButton* b : { exifButton, exifAebButton, autoButton })
        b->setChecked(false);
    if (manualIdx == 0) {
        // Auto wins over AEB, and AEB wins over plain EXIF. With none set, even the chosen button
        // stays unchecked.
        QPushButton* b = isAuto ? autoButton : isAEB ? exifAebButton : exifButton;
        b->setChecked(!none);
    }
    blockAll(false);
}

double EVselection::manualStep(int idx) const
{
    return manualCombo->itemText(idx).toDouble();
}
