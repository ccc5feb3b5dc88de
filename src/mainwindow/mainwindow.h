// The main window shell: title, central area, the "Tools" and "Processing"
// docks, window-state handling, file-open gathering and the orderly close.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QRect>
#include <QStringList>

#include "widgets/dialogmessage.h"

class QDockWidget;
class QLabel;
class QTimer;
class QToolButton;
class processingProject;

class mainWindow : public QMainWindow {
    Q_OBJECT
public:
    mainWindow();
    ~mainWindow() override;

    // Set by the constructor when the window cannot start; startupError says why.
    bool startupFailed = false;
    QString startupError;

    // The one processing project, built first and deleted with the window.
    processingProject* project = nullptr;

    // The window fills the available area of its screen.
    bool maximized = false;
    // The program itself resized the window: the next resize event keeps `maximized`.
    bool ownGeometryChange = false;
    // Where the window goes when it leaves the maximised state.
    QRect normalGeometry;

    QToolButton* toggleSizeButton = nullptr;
    QIcon restoreIcon;
    QIcon maximizeIcon;

    QDockWidget* leftTabDock = nullptr;
    QDockWidget* rightTabDock = nullptr;

    // Set once the splash has faded out and the start-up notices are over.
    bool startupCompleted = false;

    // File-open gathering: null when idle.
    QTimer* fileOpenTimer = nullptr;
    QStringList filesToOpen;

    // Status messages posted by dialogs, oldest first.
    QList<dialogMessage_t> statusMessages;

    // --- photo intake members (begin)
    // --- photo intake members (end)
    // --- settings and project file members (begin)
    // --- settings and project file members (end)
    // --- HDR generation members (begin)
    // --- HDR generation members (end)

signals:
    void loadOnStartup();
    // --- photo intake signals (begin)
    // --- photo intake signals (end)
    // --- settings and project file signals (begin)
    // --- settings and project file signals (end)
    // --- HDR generation signals (begin)
    // --- HDR generation signals (end)

public slots:
    void loadOnStartupSlot();
    void splashFinished(QWidget* splashWidget);
    // Keeps the message as the newest entry (replacing one with the same
    // identifier) and logs it; the visible list comes with the full window.
    void appendStatusMessage(dialogMessage_t msg);
    void addFileToOpen(QString fname);
    void addFileToOpen_timeout();
    void addDroppedImages(QStringList fnList);
    void handleQuit();
    void showProgramOptions();
    // --- photo intake slots (begin)
    // --- photo intake slots (end)
    // --- settings and project file slots (begin)
    // --- settings and project file slots (end)
    // --- HDR generation slots (begin)
    // --- HDR generation slots (end)

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* titleBar = nullptr;
};
