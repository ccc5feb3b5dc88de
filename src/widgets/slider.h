// The program's value slider: a value with a label that follows it.
#pragma once

#include <QWidget>

class QLabel;

class slider : public QWidget {
    Q_OBJECT
public:
    explicit slider(QWidget* parent = nullptr);

    // Sets the value without emitting valueChanged.
    void setValue(double value);
    double value() const { return currentValue; }

signals:
    void valueChanged(double value);

private:
    double currentValue = 0.0;
    QLabel* valueLabel = nullptr;
};
