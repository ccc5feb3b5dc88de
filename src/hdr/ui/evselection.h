// The exposure-value source selector: "EXIF", "EXIF (AEB EV)", automatic
// estimation or a manual EV step from a list. It holds no EVs itself: it keeps
// one source visibly selected and announces every choice through a signal.
#pragma once

#include <QWidget>

class QPushButton;
class myQComboBox;

class EVselection : public QWidget {
    Q_OBJECT
public:
    explicit EVselection(QWidget* parent = nullptr);

    // Shows a state without any signal: the manual entry, or with entry 0 the
    // automatic, AEB or EXIF button (in that order of preference) checked
    // unless none is set.
    void setSelection(int manualIdx, bool isAEB, bool isAuto, bool none);
    // The EV step of a list entry: 0 for "-" and "0.00".
    double manualStep(int idx) const;

    myQComboBox* manualCombo = nullptr;
    QPushButton* exifButton = nullptr;
    QPushButton* exifAebButton = nullptr;
    QPushButton* autoButton = nullptr;

signals:
    void EVmanualSelect(int idx);
    void EVsetFromExif();
    void EVsetFromExifAEB();
    void EVauto();

public slots:
    void setFromExifSlot(bool checked);
    void setFromExifAEBslot(bool checked);
    void manualSelectSlot(int index);
    void setAutoSlot(bool checked);

private:
    // Selects button alone (combo to "-") and emits its signal; an unchecking
    // click checks it again silently.
    void selectButton(QPushButton* button, bool checked, void (EVselection::*signal)());
    void blockAll(bool block);
};
