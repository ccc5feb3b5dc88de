// Process-wide shared state: progress counters, worker flags, global mutexes
// and the settings record set by the entry point.
#pragma once

#include <QMutex>
#include <atomic>
#include <cstdint>

class programOptionsSettings;

extern std::atomic<uint64_t> progressCurrent;
extern std::atomic<uint64_t> progressMax;
extern std::atomic<uint8_t> previewRenderBusy;
extern std::atomic<uint8_t> stopWorkersRequested;
extern std::atomic<uint8_t> breakRequested;
extern std::atomic<uint8_t> hdrGenerationAbort;

// Held for the whole of every tone-mapping pass.
extern QMutex toneMappingMutex;
// Held while a temporary file is created.
extern QMutex tempFileMutex;
// Held for the whole of every preset-thumbnail run.
extern QMutex presetThumbsMutex;

extern programOptionsSettings* globalOptions;

// Start-up values: progressMax 1, everything else 0 (atomic exchanges).
void resetSharedGlobals();
