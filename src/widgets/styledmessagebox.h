// The program's modal message box, optionally with "Don't show again".
#pragma once

#include <QDialog>
#include <QString>

class QAbstractButton;
class QCheckBox;
class QLabel;

class styledMessageBox : public QDialog {
    Q_OBJECT
public:
    // Types.
    static constexpr int NoIcon = 0;
    static constexpr int Information = 1;
    static constexpr int Warning = 2;
    static constexpr int Error = 3;
    static constexpr int Confirmation = 4;
    // Buttons, as bit flags; exec returns one of them, or 0.
    static constexpr int Ok = 1;
    static constexpr int Cancel = 2;
    static constexpr int Yes = 4;
    static constexpr int No = 8;

    styledMessageBox(QWidget* parent, int type, QString text, int buttons, int okDelayMs = 0,
                     int dx = 0, int dy = 0, bool narrow = false);
    // With a "Don't show again" box bound to "Dialog/" + dontShowAgainId.
    styledMessageBox(QWidget* parent, int type, QString dontShowAgainId, QString text, int buttons,
                     int okDelayMs = 0, int dx = 0, int dy = 0, bool narrow = false);

    // The flag of the pressed button; 0 when closed without one, or at once
    // when the user chose not to see this box again.
    int exec() override;

    QString text() const { return messageText; }
    int type() const { return boxType; }
    // The button for a flag, or nullptr when the box has none.
    QAbstractButton* button(int flag) const;
    QCheckBox* dontShowAgainBox() const { return dontShowAgain; }

    // Whether the box with this identifier is still to be shown.
    static bool shouldShow(const QString& dontShowAgainId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(int buttons, bool narrow);
    void buttonPressed(int flag);

    int boxType = 0;
    QString messageText;
    QString dontShowAgainId;
    int okDelayMs = 0;
    int dx = 0;
    int dy = 0;
    bool moved = false;
    int pressed = 0;
    QCheckBox* dontShowAgain = nullptr;
    QLabel* textLabel = nullptr;
    QList<QPair<int, QAbstractButton*>> buttonList;
};
