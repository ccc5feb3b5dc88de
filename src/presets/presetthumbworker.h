// Renders the preset library's thumbnails: the current image at the smallest
// level of the preview pyramid, tone-mapped with each preset's settings on
// the project's spare settings record. A run works on a snapshot the GUI
// thread takes before it starts (the presets' settings, the padlocks and the
// base layer's values), so it reads no widget and no live item; every run
// holds presetThumbsMutex from start to end.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/tonemap/tmsettings.h"

class processingProject;
struct lut3DData_t;

struct presetThumbJob_t {
    int id = 0;
    tmSettings_t settings;
};

struct presetThumbSnapshot_t {
    // The visible items first, then the hidden ones, each part in list order.
    std::vector<presetThumbJob_t> jobs;
    // A locked panel keeps the base layer's values in every thumbnail.
    bool saturationLocked = false;
    bool colorAdjustLocked = false;
    bool vignetteLocked = false;
    bool lutLocked = false;
    tmSettings_t base;
};

class presetThumbWorker : public QObject {
    Q_OBJECT
public:
    presetThumbWorker(processingProject* project, presetThumbSnapshot_t snapshot);
    ~presetThumbWorker() override;

    // Asks a run to end after the preset it is rendering; the shared
    // stopWorkersRequested is honoured as well. Any thread.
    void requestStop();
    bool stopRequested() const;

    // Tests: called on the run's thread with each preset's id before it is
    // rendered (a slow worker, a worker that ignores the stop).
    static void setRenderHookForTests(std::function<void(int id)> hook);

signals:
    void finished();
    // One thumbnail; not sent for a preset whose render a stop cut short.
    void finishedSingle(int id, QImage image);

public slots:
    // Renders the preset with this id, or every preset for -1.
    void generateThumbs(int id);
    void generateThumbs();

private:
    struct lutCacheEntry_t {
        qint64 size = -1;
        qint64 modified = 0;
        lut3DData_t* lut = nullptr;
    };

    bool renderPreset(const presetThumbJob_t& job, int w, int h, uint8_t* buffer, QImage* image);
    void applyLocks(tmSettings_t* s) const;
    // The derived tables of s, keeping those whose inputs equal the previous
    // preset's of this run.
    void buildTables(tmSettings_t* s);
    // The loaded LUT of a path (null for none), read once per run unless the
    // file changes.
    lut3DData_t* lutFor(const QString& relativePath);

    processingProject* project;
    presetThumbSnapshot_t snapshot;
    std::atomic<uint8_t> stop{0};

    // Inputs of the spare record's tables as last built in this run.
    bool tablesBuilt = false;
    bool toneTableBuilt = false;
    QList<QPointF> lastCurvePoints[4];
    int lastCurveType[4] = {0, 0, 0, 0};
    double lastGamma = 0.0;
    double lastToneStrength = 0.0;
    QList<selKneePoints_t> lastHuePoints;
    QList<selKneePoints_t> lastBrightnessPoints;
    QHash<QString, lutCacheEntry_t> lutCache;
};
