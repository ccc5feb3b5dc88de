/*
 * Caps the worker count of parallel passes by the machine's logical processor count and the user's
 * core settings. It also keeps sixteen numbered stopwatches, which record clock ticks from times()
 * and turn the difference into seconds.
 */
#include "core/threadcount.h"

#include "app/globals.h"
#include "app/settings.h"

#include <QThread>

#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {

constexpr int maxThreadCount = 64;
constexpr int stopwatchSlots = 16;

std::atomic<int> idealOverride{0};

int64_t stopwatchStart[stopwatchSlots] = {};
long clockTicksPerSecond = 0;

int idealThreadCountCapped()
{
    // A positive test override replaces the real processor count, while zero or a negative value
    // falls back to Qt's count.
    int n = idealOverride.load();
    if (n <= 0)
        n = QThread::idealThreadCount();
    return std::min(n, maxThreadCount);
}

int64_t currentTicks()
{
    struct tms t;
    return int64_t(times(&t));
}

} // namespace

void setIdealThreadCountForTests(int n)
{
    idealOverride.store(n);
}

int getThreadCount(int index)
{
    const int ideal = idealThreadCountCapped();
    int cores = ideal;
    if (globalOptions)
        cores = (index == 1) ? globalOptions->performanceCoreCountBatch : globalOptions->performanceCoreCount;
    // Index 1 reads the batch setting and any other index reads the normal one. For example, a
    // setting of 12 on 8 processors gives 8, and a setting of 0 gives 1.
    return std::clamp(std::min(cores, ideal), 1, maxThreadCount);
}

void startStopwatch(int slot)
{
    if (slot < 0 || slot >= stopwatchSlots)
        return;
    if (clockTicksPerSecond == 0)
        clockTicksPerSecond = sysconf(_SC_CLK_TCK);
    stopwatchStart[slot] = currentTicks();
}

void getElapsedTime(double* out, int slot)
{
    const int64_t now = currentTicks();
    // A slot never started still holds 0, so it reports ticks since times()'s own origin. The rate
    // of 100 per second is used only when sysconf gives no positive value.
    if (!out || slot < 0 || slot >= stopwatchSlots)
        return;
    // Read before any start: take the rate now rather than divide by zero.
    if (clockTicksPerSecond <= 0)
        clockTicksPerSecond = sysconf(_SC_CLK_TCK);
    *out = double(now - stopwatchStart[slot]) / double(clockTicksPerSecond > 0 ? clockTicksPerSecond : 100);
}
