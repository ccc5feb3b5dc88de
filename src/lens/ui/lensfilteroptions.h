// The lens menu's filter dialog and two small widgets of the lens-correction
// dialog: a combo box that reports Return, and a push button that fits the
// size of its text to its width.
#pragma once

#include <QComboBox>
#include <QPushButton>

#include "widgets/styleddialog.h"

class QCheckBox;

class myComboBox_returnAccept : public QComboBox {
    Q_OBJECT
public:
    explicit myComboBox_returnAccept(QWidget* parent = nullptr);

signals:
    void returnPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class myTextSizeQPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit myTextSizeQPushButton(QWidget* fontSource, QWidget* parent = nullptr);

    // Sets the text in 11 px, or in 9 px when it is wider than 0.8 x the width.
    void setFittedText(const QString& text);
    // The pixel size setFittedText chooses for a text at a button width.
    static int fittedPixelSize(int textAdvance, int buttonWidth);

    QWidget* fontSource = nullptr;
};

class filterOptions : public styledDialog {
    Q_OBJECT
public:
    explicit filterOptions(QWidget* parent);

    QPushButton* okButton = nullptr;
    myComboBox_returnAccept* filterText = nullptr;
    QCheckBox* compatibleOnly = nullptr;
    QCheckBox* favouritesOnly = nullptr;

public slots:
    void clearFilter();
    void clearAllAndAccept();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
