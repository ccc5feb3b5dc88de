// The program's only message box: a modal styled dialog with a typed icon,
// up to four buttons and an optional "Don't show again" check box.
#pragma once

#include <QString>

#include <functional>

#include "widgets/styleddialog.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;

class styledMessageBox : public styledDialog {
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

    styledMessageBox(QWidget* parent, int type, QString text, int buttons, int okDelayMs = 0, int dx = 0,
                     int dy = 0, bool narrow = false);
    // With a "Don't show again" box bound to "Dialog/" + dontShowAgainId.
    styledMessageBox(QWidget* parent, int type, QString dontShowAgainId, QString text, int buttons,
                     int okDelayMs = 0, int dx = 0, int dy = 0, bool narrow = false);

    QString text() const { return messageText; }
    int type() const { return boxType; }
    QString identifier() const { return dontShowAgainId; }
    // The button for a flag, or nullptr when the box has none.
    QAbstractButton* button(int flag) const;
    QCheckBox* dontShowAgainBox() const { return dontShowAgain; }
    QLabel* textLabelWidget() const { return textLabel; }

    // Stores the check box state (when store) and posts warnings and errors.
    void storeChoice(bool store);

    // Whether the box with this identifier is still to be shown.
    static bool shouldShow(const QString& dontShowAgainId);
    // The text as it is posted, plain: a rich text as it reads (tags gone,
    // entities decoded); "<br>" and line feeds become single blanks.
    static QString flattenedText(QString text);

    // Tests: exec asks the hook for the button instead of running the modal
    // loop (an empty function restores the loop). The hook may tick the box.
    static void setTestHook(std::function<int(styledMessageBox&)> hook);
    // Automatic and batch runs: exec shows nothing and returns at once.
    static void setUnattended(bool on);
    static bool isUnattended();
    // Where an unattended box's type and text also go (a batch run's log);
    // an empty function removes it.
    static void setUnattendedLog(std::function<void(int type, const QString& text)> log);
    // Where every box posts its warnings and errors: the main window registers
    // its status list, bound to its own lifetime (context); a null context or
    // an empty sink removes it.
    static void setStatusSink(QObject* context, std::function<void(const dialogMessage_t&)> sink);
    static QObject* statusSinkOwner();
    // Tests: where boxes post when no sink is registered (empty: nowhere).
    static void setStatusRecorderForTests(std::function<void(const dialogMessage_t&)> recorder);

public slots:
    // The flag of the pressed button; 0 when closed without one, or at once
    // when the user chose not to see this box again.
    int exec() override;
    void okClicked();
    void yesClicked();
    void noClicked();
    void cancelClicked();
    void enableButtons();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(int buttons, bool narrow);

    int okDelay = 0;
    int dx = 0;
    int dy = 0;
    int boxType = 0;
    QString dontShowAgainId;
    QPushButton* cancelButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* yesButton = nullptr;
    QPushButton* noButton = nullptr;
    QCheckBox* dontShowAgain = nullptr;
    QString messageText;
    QLabel* textLabel = nullptr;
};
