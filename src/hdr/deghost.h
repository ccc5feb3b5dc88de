// Automatic ghost masks and the per-photo anti-ghost weight maps.
#pragma once

#include <QObject>

#include <cstdint>

class processingProject;

struct _ghostDetectVarianceFull_threadParams_t {
    int start = 0; // first pixel index
    int end = 0;   // one past the last
    processingProject* project = nullptr;
};

// One strip of the ghost score: 1275 x the bracket's inconsistency per
// preview pixel, saturated at 255, into the ghost mask.
void _ghostDetectVarianceFull(_ghostDetectVarianceFull_threadParams_t params);

// Detection threshold of the automatic mask for a Strength value 0..9 and
// the number of photos in the list.
double autoMaskThreshold(int strength, int photoCount);

// The map curve of the anti-ghost maps: min(v^2 / 144.5, 255).
uint8_t antiGhostCurve(int v);

// Used for one operation on its creator's thread, then deleted.
class deghostWorker : public QObject {
public:
    deghostWorker(processingProject* project, int smoothness);
    ~deghostWorker() override;

    // Rebuilds the project's ghost mask; base is a photo index or -1, the
    // threshold lies in 0..1.
    void autoAntiGhostMask(int base, double threshold);
    // Gives every mask byte 255 the code of the used photo best exposed over
    // the 255 bytes at index start or later (0 when no photo is used).
    void chooseRegionPhoto(int start);
    // Every used photo's preview map from the ghost mask; with full also its
    // full-size map in temporary-file slot 3. Always true.
    bool makeAntiGhostMasks(bool full);

    processingProject* project = nullptr;
    int smoothness = 5;
};
