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
    // Project-file state and the stand-ins of the parts it drives; made on
    // first use, a child of the window.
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
    // --- settings and project file members (end)
    // --- HDR generation members (begin)
    // Built at the first showGenerateHDR; owned as a child of the window.
    class generateHDR* generateHDRdialog = nullptr;
    // The proposed HDR file path; kept until a new project empties it.
    QString hdrFileName;
    // The batch dialog as far as HDR generation uses it (its log).
    class batch* batchDialog = nullptr;
    // The photo selected in the strip.
    int currentPhotoIndex = 0;
    // Stand-in record of the refresh and hand-off calls, oldest first.
    QStringList hdrCallLog;
    // --- HDR generation members (end)

signals:
    void loadOnStartup();
    // --- photo intake signals (begin)
    // --- photo intake signals (end)
    // --- settings and project file signals (begin)
    // --- settings and project file signals (end)
    // --- HDR generation signals (begin)
    // The generated image is ready for tone mapping.
    void hdrGeneratedSignal();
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
    void saveProjectSlot(QString fn = "", bool batchWithHDR = false);
    void saveProjectFinished();
    void loadProjectSlot(QString fn = "", project_header_ver_4_t* header = nullptr);
    void loadProjectFinished();
    void skipDisabledHistoryItems();
    // --- settings and project file slots (end)
    // --- HDR generation slots (begin)
    void showGenerateHDR(bool loading = false);
    void hdrGenerated();
    void toggleCropMode();
    void updateImageInfo();
    void updateThumbnails();
    void updateImageList(bool invalidate, bool second);
    void imageItemChanged(int id, bool show, bool second);
    void showBeforeSlot();
    void evChanged();
    // --- HDR generation slots (end)

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* titleBar = nullptr;
};
