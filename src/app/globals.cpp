/*
 * Defines the shared progress counters, worker flags, mutexes and settings pointer declared in the
 * header. resetSharedGlobals puts every atomic back to its start-up value, with progressMax at 1.
 */
#include "app/globals.h"

std::atomic<uint64_t> progressCurrent{0};
std::atomic<uint64_t> progressMax{1};
std::atomic<uint8_t> previewRenderBusy{0};
std::atomic<uint8_t> stopWorkersRequested{0};
std::atomic<uint8_t> breakRequested{0};
std::atomic<uint8_t> hdrGenerationAbort{0};

QMutex toneMappingMutex;
QMutex tempFileMutex;
QMutex presetThumbsMutex;

programOptionsSettings* globalOptions = nullptr;

void resetSharedGlobals()
{
    progressCurrent.exchange(0);
    progressMax.exchange(1);
    previewRenderBusy.exchange(0);
    stopWorkersRequested.exchange(0);
    breakRequested.exchange(0);
    hdrGenerationAbort.exchange(0);
}
