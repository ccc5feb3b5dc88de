// The window's own dialogs, made once by the main window and kept for its
// life: the update check, the program options, the about box and the
// toolkit's licence window. So far each shows its title and a Close button;
// the update check records the request.
#pragma once

#include <QObject>

#include "widgets/styleddialog.h"

class processingProject;

class checkUpdates : public QObject {
    Q_OBJECT
public:
    explicit checkUpdates(QWidget* parent);

public slots:
    // forceShow: report every outcome (the menu's form passes true).
    void doCheck(bool forceShow);
    void doCheck();
};

// A styled dialog with a title, an empty body and a Close button.
class windowDialogBase : public styledDialog {
    Q_OBJECT
public:
    windowDialogBase(QWidget* parent, const QString& title, bool sizeGrip);
};

class programOptions : public windowDialogBase {
    Q_OBJECT
public:
    programOptions(QWidget* parent, processingProject* project);
    processingProject* project = nullptr;
};

class about : public windowDialogBase {
    Q_OBJECT
public:
    about(QWidget* parent, processingProject* project);
    processingProject* project = nullptr;

public slots:
    void showAboutQt();
};

class qtLicense : public windowDialogBase {
    Q_OBJECT
public:
    explicit qtLicense(QWidget* parent);
};
