#include "hdr/ui/evselection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

EVselection::EVselection(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("EV") + ":", this));
    sourceCombo = new QComboBox(this);
    sourceCombo->addItems({tr("Manual"), tr("EXIF"), tr("EXIF (AEB EV)"), tr("Auto")});
    sourceCombo->setCurrentIndex(currentSource);
    layout->addWidget(sourceCombo);
    layout->addStretch(1);
    connect(sourceCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &EVselection::sourceChanged);
}

void EVselection::setAutoSlot(bool state)
{
    if (state)
        sourceCombo->setCurrentIndex(3);
}

void EVselection::sourceChanged(int index)
{
    currentSource = index;
    switch (index) {
    case 0: emit EVmanualSelect(0); break;
    case 1: emit EVsetFromExif(); break;
    case 2: emit EVsetFromExifAEB(); break;
    default: emit EVauto(); break;
    }
}
