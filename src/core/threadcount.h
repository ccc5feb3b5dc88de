// Strip count of parallel passes and the numbered stopwatches.
#pragma once

// index 0 "Performance/CoreCount", 1 "Performance/CoreCountBatch"; result 1..64.
int getThreadCount(int index = 0);
// 16 slots; wall-clock seconds through times()/sysconf(_SC_CLK_TCK).
void startStopwatch(int slot);
void getElapsedTime(double* out, int slot);
// Tests only: pretend the machine has n logical processors (0 = the real count).
void setIdealThreadCountForTests(int n);
