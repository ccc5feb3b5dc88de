// The one way the program waits for a background worker to end: it asks the
// worker to stop beforehand and never terminates its thread.
#pragma once

#include <functional>

// While running() holds: sleep 100 ms, then process pending events except
// user input (so the worker's queued finish can arrive). Past the 50th poll
// "<name> still running, waiting" is logged once and the polling goes on.
// Returns the number of polls made (0 when nothing was running).
int waitForWorker(const char* name, const std::function<bool()>& running);
