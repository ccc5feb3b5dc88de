// The one way the program waits for a background worker it asked to stop:
// polls every 100 ms, handling pending events other than user input (the
// worker's finishing slot among them), until the worker is gone. Past the
// poll budget it logs "<name> still running, waiting" once and goes on
// polling; a worker is never terminated (a thread cut off under a mutex or
// half-way through a file would leave both broken).
#pragma once

#include <functional>

// Returns the number of polls made (0 when nothing was running).
int waitForWorker(const char* name, const std::function<bool()>& running, int pollBudget = 50);

// Tests: the interval between polls in ms (0 restores 100).
void setWorkerWaitIntervalForTests(int ms);
