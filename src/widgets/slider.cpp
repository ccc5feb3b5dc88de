#include "widgets/slider.h"

#include <QHBoxLayout>
#include <QLabel>

slider::slider(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    valueLabel = new QLabel(this);
    layout->addWidget(valueLabel);
    setValue(0.0);
}

void slider::setValue(double value)
{
    currentValue = value;
    valueLabel->setText(QString::number(value));
}
