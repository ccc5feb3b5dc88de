// The main window shell: title, central area, the "Tools" and "Processing"
// docks, window-state handling, file-open gathering and the orderly close.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QRect>
#include <QStringList>

#include <functional>

#include "hdr/ui/generatehdrhost.h"
#include "widgets/dialogmessage.h"

class QDockWidget;
class QLabel;
class QTimer;
class QToolButton;
class processingProject;

class mainWindow : public QMainWindow, public generateHDRhost {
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

    // Boxes post their warnings and errors to this window's status list from
    // now until the window goes.
    void registerAsStatusSink();

    // --- settings and project files (mainwindow_files.cpp)
    // Project-file state and the window parts it drives; made on first use,
    // a child of the window.
    struct projectFileState_t* projectFileState();
    // Writes a settings file; reads no window state, so any thread may call it.
    static bool saveSettings(QString fileName, const struct tmSettings_t* settings);
    // 0 loaded, 1 unsupported version, -1 missing or malformed; a silent load
    // touches nothing but target.
    int loadSettings(QString fileName, bool preset, struct tmSettings_t* target, bool silent);
    // The base layer's settings of a project file into the current layer.
    int loadTMSettingsFromProject(QString fn);
    // The header-only read of loadProjectSlot, for callers that want the header.
    bool readProjectHeaderOnly(QString fn, struct project_header_ver_4_t* header);

    // --- HDR generation (mainwindow_hdr.cpp)
    // Built at the first showGenerateHDR; owned as a child of the window.
    class generateHDR* generateHDRdialog = nullptr;
    // The proposed HDR file path; kept until a new project empties it.
    QString hdrFileName;
    // The batch dialog as far as HDR generation uses it (its log).
    class batch* batchDialog = nullptr;
    // The photo selected in the strip.
    int currentPhotoIndex = 0;
    // Tests: told the name and arguments of every refresh and hand-off call
    // the window makes for HDR generation.
    void setCallHookForTests(std::function<void(const QString& call)> hook);

    // generateHDRhost
    QWidget* hostWidget() override;
    bool addToBatchLog(int level, const QString& text) override;
    int selectedPhotoIndex() override;
    void photosChanged() override;
    void hdrInvalidated() override;
    void hdrFileWritten(const QString& path) override;

signals:
    void loadOnStartup();
    // The generated image is ready for tone mapping.
    void hdrGeneratedSignal();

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
    // --- settings and project files
    void saveProjectSlot(QString fn = "", bool batchWithHDR = false);
    void saveProjectFinished();
    void loadProjectSlot(QString fn = "", project_header_ver_4_t* header = nullptr);
    void loadProjectFinished();
    void skipDisabledHistoryItems();
    // --- HDR generation
    void showGenerateHDR(bool loading = false);
    void hdrGenerated();
    void toggleCropMode();
    void updateImageInfo();
    void updateThumbnails();
    void updateImageList(bool invalidate, bool second);
    void imageItemChanged(int id, bool show, bool second);
    void showBeforeSlot();
    void evChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void callForTests(const QString& call);

    QWidget* titleBar = nullptr;
    std::function<void(const QString&)> callHookForTests;
};
