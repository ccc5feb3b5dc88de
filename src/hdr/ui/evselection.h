// The exposure-value source selector of the batch task options: a choice of
// source with a signal for each and the automatic switch.
#pragma once

#include <QWidget>

class QComboBox;

class EVselection : public QWidget {
    Q_OBJECT
public:
    explicit EVselection(QWidget* parent = nullptr);

    // 0 manual, 1 EXIF, 2 EXIF (AEB EV), 3 automatic.
    int source() const { return currentSource; }

    QComboBox* sourceCombo = nullptr;

signals:
    void EVmanualSelect(int option);
    void EVsetFromExif();
    void EVsetFromExifAEB();
    void EVauto();

public slots:
    void setAutoSlot(bool state);
    void sourceChanged(int index);

private:
    int currentSource = 1;
};
