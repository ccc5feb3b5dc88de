// The window's own dialogs, made once by the main window and kept for its
// life: the update check, the program options, the about box and the
// toolkit's licence window; and the one way the window opens web addresses.
#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

#include "mainwindow/options/programoptions.h"
#include "mainwindow/update/checkupdates.h"
#include "widgets/styleddialog.h"

class QLabel;
class QShortcut;
class processingProject;

// Opens an address in the desktop's browser; false when that failed.
bool openExternalUrl(const QUrl& url);
// Tests: replaces the browser (an empty function restores it).
void setExternalUrlOpenerForTests(std::function<bool(const QUrl&)> opener);
// The toolkit's own about box over parent, with an empty title.
void showToolkitAbout(QWidget* parent);
// Tests: replaces that box (an empty function restores it).
void setToolkitAboutForTests(std::function<void(QWidget*)> show);

class about : public styledDialog {
    Q_OBJECT
public:
    about(QWidget* parent, processingProject* project);
    processingProject* project = nullptr;
    QLabel* versionsLabel = nullptr;
    QShortcut* loggingShortcut = nullptr;

    // The versions line as every showing logs it.
    QString versionsText() const;

signals:
    // F1 while the box is open: the window switches logging on.
    void loggingRequested();
    // "Qt License (LGPLv3)": the window shows its licence window.
    void qtLicenseRequested();

public slots:
    void showAboutQt();

protected:
    void showEvent(QShowEvent* event) override;
};

class QPlainTextEdit;

class qtLicense : public styledDialog {
    Q_OBJECT
public:
    explicit qtLicense(QWidget* parent);
    QPlainTextEdit* text = nullptr;
};
