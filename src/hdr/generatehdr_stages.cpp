/*
 * Keeps the stage chain's fixed parts: which worker slot each stage state runs, what each stage's
 * progress counts up to, and how a stage's thread is built. makeHdrStageThread moves the worker
 * onto a new thread and ties the thread's lifetime to the worker's finished signal. It then starts
 * either the named slot, looked up through the meta-object, or a test body from the hook set in
 * setHdrStageOverrideForTests.
 */
#include "hdr/generatehdr_stages.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QThread>

#include <algorithm>

#include "hdr/generatehdrworker.h"

namespace {

// Function-local static: an empty function means no override, so every stage runs its named slot.
std::function<hdrStageBody_t(generateHDRworker*, int, bool)>& stageOverride()
{
    static std::function<hdrStageBody_t(generateHDRworker*, int, bool)> hook;
    return hook;
}

} // namespace

void setHdrStageOverrideForTests(std::function<hdrStageBody_t(generateHDRworker*, int, bool)> hook)
{
    stageOverride() = std::move(hook);
}

const char* hdrStageSlotName(int state, bool ldr)
{
    switch (state) {
    case 0: return "generateHDR_preLensCorrection";
    case 1: return "generateHDR_preAutoAlign";
    // An LDR run uses generateLDR_function for both of the later stages.
    case 2: return ldr ? "generateLDR_function" : "generateHDR_prepare";
    case 3: return ldr ? "generateLDR_function" : "generateHDR_function";
    default: return "";
    }
}

uint64_t hdrProgressMax(int n, int w, int h, bool aligned, bool autoAlign, bool lensApplied, bool lensOrDefringe)
{
    (void)w;
    uint64_t m = 0;
    if (!aligned) {
        // Example: 3 photos of height 1000 with auto-alignment count 1250 per photo after the
        // first plus 2000, so 4500.
        if (autoAlign)
            m += uint64_t(h / 4 + h) * uint64_t(std::max(0, n - 1)) + 2 * uint64_t(h);
        if (!lensApplied && lensOrDefringe)
            m += uint64_t(n) * uint64_t(h);
    }
    // Never 0, so a progress bar always has a positive maximum; the same holds for the two
    // functions below.
    return m == 0 ? 1 : m;
}

uint64_t mergeProgressMax(int n, int w, int h, bool smartMerge, bool ghosts, bool noise, bool save)
{
    uint64_t m = 10 * uint64_t(n) * uint64_t(h);
    if (smartMerge)
        m += uint64_t(n) * uint64_t(w);
    if (ghosts)
        m += 3 * uint64_t(n) * uint64_t(h);
    if (noise)
        m += 16 * uint64_t(w) + 31 * uint64_t(h);
    // One per row, as saveTIFF adds to progressCurrent per row it writes.
    if (save)
        m += uint64_t(h);
    return m == 0 ? 1 : m;
}

uint64_t ldrProgressMax(int w, int h, bool noise)
{
    uint64_t m = uint64_t(h);
    if (noise)
        m += 16 * uint64_t(w) + 31 * uint64_t(h);
    return m == 0 ? 1 : m;
}

QThread* makeHdrStageThread(generateHDRworker* worker, int state, bool ldr, const char* slot)
{
    auto* thread = new QThread();
    // Moved before connecting, so the started connections below deliver to the worker on the new
    // thread.
    worker->moveToThread(thread);
    QObject::connect(worker, &generateHDRworker::finished, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, thread, &QThread::deleteLater);
    hdrStageBody_t body;
    if (stageOverride())
        body = stageOverride()(worker, state, ldr);
    if (body) {
        // The worker is the context object, so the body runs on the worker's new thread once the
        // thread starts.
        QObject::connect(thread, &QThread::started, worker, [worker, body]() { body(worker); });
    } else {
        // Slots are looked up by their normalized signature, so the name gets an empty argument
        // list.
        const QByteArray signature = QByteArray(slot) + "()";
        const int index = worker->metaObject()->indexOfSlot(signature.constData());
        QObject::connect(thread, QMetaMethod::fromSignal(&QThread::started), worker,
                         worker->metaObject()->method(index));
    }
    return thread;
}
