// The main window's project-file operations: the workers, the embed options
// dialog and the state one save or load keeps while it runs.
#pragma once

#include "presets/projectfile.h"
#include "presets/projectio.h"
#include "widgets/styleddialog.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdio>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QThread;
class processingProject;
class projectWindowParts;
class saveProjectWorker;
class loadProjectWorker;

class saveProjectWorker : public QObject {
    Q_OBJECT
public:
    saveProjectWorker(const QString& fileName, bool embedHdr, bool embedPhotos);
    bool success = false;
    // Why the file could not be written, when the system said.
    QString failureReason;
    QString fileName;
    bool embedHdr = false;
    bool embedPhotos = false;
    projectSaveSnapshot_t snapshot;
signals:
    void finished();
public slots:
    void doSaveProject();
};

struct projectFileState_t;

class loadProjectWorker : public QObject {
    Q_OBJECT
public:
    loadProjectWorker(const QString& fileName, processingProject* project, projectFileState_t* state);
    bool success = false;
    QString fileName;
    processingProject* project;
    projectFileState_t* state;
signals:
    void finished();
    void busyCursor();
public slots:
    void doLoadProject();
};

// Everything the main window keeps for project files; a child of the window.
struct projectFileState_t : public QObject {
    explicit projectFileState_t(QObject* parent);
    ~projectFileState_t() override;
    std::unique_ptr<projectWindowParts> parts;
    QString currentProjectFile;
    QThread* saveThread = nullptr;
    saveProjectWorker* saveWorker = nullptr;
    // The load record: the open file is used by the slot, the worker and the
    // finishing slot in turn.
    QThread* loadThread = nullptr;
    loadProjectWorker* loadWorker = nullptr;
    FILE* loadFile = nullptr;
    int64_t loadFileSize = 0;
    project_header_ver_4_t loadHeader{};
    bool loadCursorSet = false; // the worker's busy cursor is up
    // The EVs the present HDR image was merged from, by photo id: a save
    // while the strip has changed since stores them in the header.
    QHash<int, double> mergedEVs;
    void closeLoadFile();
};

class saveProjectOpts : public styledDialog {
    Q_OBJECT
public:
    saveProjectOpts(QWidget* parent, int photoCount);
    QCheckBox* inputImages = nullptr;
    QCheckBox* hdrImage = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* cancelButton = nullptr;
    // What an unchecked "Generated HDR image" loses: shown while the HDR
    // image holds what only it keeps (healing, or the image a project
    // brought) and the box is unchecked.
    QLabel* hdrLossNote = nullptr;
    int photoCount = 0;
    // The HDR image holds healing, or is the image of the opened project,
    // kept only when it is embedded: the box is checked for this save, and
    // the note says what unchecking it loses. The stored choice follows the
    // box only when the user clicked it.
    void keepHealing();
    void keepLoadedHdr();
public slots:
    void checkValid();
    void acceptSlot();
protected:
    void showEvent(QShowEvent* event) override;
private:
    void keepHdr(const QString& note);
    void showHdrLossNote();
    bool keepingHdr = false;
    bool hdrCheckedToKeep = false;
    bool hdrClicked = false;
};

// The worker's reading of the ghost mask and HDR image (photos are in).
bool loadProjectBlobs(FILE* file, int64_t fileSize, const project_header_ver_4_t& header,
                      processingProject* project);
// Restores layers 0.. from the file into the project and the parts; false
// when any layer or its settings failed (the others are restored).
bool restoreProjectLayers(FILE* file, int64_t fileSize, const project_header_ver_4_t& header,
                          processingProject* project, projectWindowParts* parts);
// Ghost-mask codes of the file become the current photos' codes.
void remapGhostMaskCodes(const project_header_ver_4_t& header, processingProject* project);
// The snapshot of a save, taken on the GUI thread. mergedEVs (by photo id)
// are those the HDR image was merged from: a photo without one keeps its own.
projectSaveSnapshot_t takeProjectSnapshot(processingProject* project, projectWindowParts* parts,
                                          const QString& fileName, bool embedPhotos, bool embedHdr,
                                          const QHash<int, double>& mergedEVs = QHash<int, double>());
// The HDR image of the project was merged from photos or EVs other than the
// strip's now (the strip says "Parameters were changed, HDR image is not
// up-to-date").
bool projectHdrStale(const processingProject* project);
// True when the project holds an HDR image merged from two or more photos
// (not one opened from an HDR file, not a single photo's enhancement).
bool projectHoldsMergedHdr(const processingProject* project);
// ".bvpx" appended unless the lower-cased suffix is "bvpx".
QString projectFileNameWithSuffix(const QString& name);
