// The stage chain of an HDR generation or LDR enhancement run, apart from
// the dialog that drives it: the worker slot of each stage, the progress each
// stage counts to, and the thread a stage runs on.
#pragma once

#include <cstdint>
#include <functional>

class QThread;
class generateHDRworker;

// The worker slot a stage (state 0..3) runs, for the given run kind; "" for
// any other state.
const char* hdrStageSlotName(int state, bool ldr);
// Progress maximum of stages 0..2 of an HDR run (at least 1).
uint64_t hdrProgressMax(int n, int w, int h, bool aligned, bool autoAlign, bool lensApplied, bool lensOrDefringe);
// Progress maximum of the merge stage (at least 1).
uint64_t mergeProgressMax(int n, int w, int h, bool smartMerge, bool ghosts, bool noise, bool save);
// Progress maximum of an LDR run (at least 1).
uint64_t ldrProgressMax(int w, int h, bool noise);

// Tests: called for every stage about to start; a non-empty result runs on
// the stage's thread in place of the worker's slot and must emit the
// worker's finished once.
using hdrStageBody_t = std::function<void(generateHDRworker*)>;
void setHdrStageOverrideForTests(std::function<hdrStageBody_t(generateHDRworker*, int state, bool ldr)> hook);

// A new thread, not yet started, that runs the worker's slot (or the tests'
// body) once started. The worker moves to it; the thread quits when
// the worker reports finished and then deletes itself. The caller connects
// to the worker's finished before, starts the thread and deletes the worker
// once the thread has ended.
QThread* makeHdrStageThread(generateHDRworker* worker, int state, bool ldr, const char* slot);
