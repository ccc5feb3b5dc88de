// What saving and loading a project reads and changes outside the project
// file: the generate-HDR dialog's options, the layers panel and history, the
// adjustment panels, the EV controls, the photo-adding step, the batch log and
// the file dialogs. The base class only keeps records and logs (no dialog, no
// metadata tool), for headless use and tests; the window overrides every hook
// with its own part.
#pragma once

#include "presets/projectfile.h"
#include "presets/projectio.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <vector>

class processingProject;
struct tmSettings_t;

// The lens-correction kind combo box state for a stored kind: kinds 1..7 at
// index kind - 1 and enabled; anything else at index 4 and disabled.
void lensKindComboState(int kind, int* index, bool* enabled);

class projectWindowParts {
public:
    explicit projectWindowParts(processingProject* project);
    virtual ~projectWindowParts();

    processingProject* project;

    // Photo adding while a project loads: set by the load before it hands the
    // photos over; the adding step clears it on every path, or sets abandon.
    std::atomic<bool> addingPhotos{false};
    std::atomic<bool> abandonLoad{false};

    // --- generate-HDR dialog and local-contrast options
    // The options a save writes: those the merge of the present HDR image
    // used (the window's); the base class gives its record.
    virtual projectOptions_t currentOptions(int photoCount);
    // Restores the controls from a loaded header (the base class records it).
    virtual void applyOptions(const projectOptions_t& options, int photoCount);
    projectOptions_t options;
    int lensKindIndex = 4;
    bool lensKindEnabled = false;
    bool lensAutomatic = false;
    bool saveOutputHdr = false;

    // --- layers panel and history
    virtual QString layerName(int layer);
    // Adds a layer after the last one in use; its number, -1 when full.
    virtual int addLayer();
    virtual void setLayerName(int layer, const QString& name);
    virtual void addHistoryStart(int layer, double opacity);
    virtual void clearHistory();
    virtual void updateLayerThumbnails();
    virtual void skipDisabledHistoryItems();
    QString layerNames[projectLayerSlots];
    // The masks of a project loaded without its HDR image (empty for a layer
    // without one), at the size they were saved with: the merge that rebuilds
    // the project clears the masks, and they fit it only at that size.
    std::vector<uint8_t> loadedMasks[projectLayerSlots];
    int loadedMaskWidth = 0;
    int loadedMaskHeight = 0;
    bool holdsLoadedMasks() const;
    void dropLoadedMasks();

    // --- adjustment panels and preview
    virtual void applySettingsToControls(tmSettings_t* settings, int flags);
    virtual void doToneMapping(bool preset);
    virtual void syncHistogramPoints();

    // --- main window workflow
    // The base class answers pluginRun.
    virtual bool pluginMode();
    bool pluginRun = false;
    virtual void setControlsEnabled(bool enabled);
    virtual void newProject(bool justClose, bool inConstructor);
    // Loads the photos of a project; must clear addingPhotos when done (also
    // on failure) or set abandonLoad.
    virtual void addImages(const QStringList& names, const QList<bvpx_imageData_t>& list);
    // A loaded EV for photo index: the window sets the photo's EV control,
    // which evChanged takes; the base class sets the photo's value.
    virtual void setPhotoEV(int index, double ev);
    virtual void evChanged();
    virtual void hdrLoaded();
    virtual void showGenerateHDR();
    virtual void updateThumbnails();
    virtual void startProgress();
    virtual void finishProgress();
    virtual void showBefore();
    virtual void batchSaved(const QString& fileName);

    // --- file dialogs: "" when cancelled. The base class records the start
    // and gives the answer set beforehand.
    virtual QString askSaveFileName(const QString& startPath, const QString& filter);
    virtual QString askOpenFileName(const QString& startFolder, const QString& filter);
    QString fileStartPath;
    QString saveFileAnswer;
    QString openFileAnswer;
    // The embed options dialog; false when cancelled. hdrAvailable: an HDR
    // image merged from several photos exists; inputsAvailable: the photos can
    // be embedded. The base class records the offer and answers with the
    // embed choices below as far as they are available.
    virtual bool askEmbedOptions(int photoCount, bool hdrAvailable, bool inputsAvailable, bool* embedPhotos,
                                 bool* embedHdr);
    int embedOffers = 0;
    bool embedPhotosAnswer = true;
    bool embedHdrAnswer = false;
    // Makes the metadata carrier of photo i ("" when none); the base class
    // makes none and logs the call.
    virtual QString makeMetadataCarrier(int i);

    bool controlsEnabled = true;
    bool hdrShown = false;
    bool generateHdrShown = false;
};
