// Stages 1 to 3 of HDR generation (automatic alignment, preparation, True HDR
// merge) on a 3 x 24 MP bracket in slot files, without the dialog: the stage
// overhead beside the engines' own benchmarks. Argument: threads (0 = all).
#include <benchmark/benchmark.h>

#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "hdr/generatehdrworker.h"
#include "lens/lensfundb.h"

namespace {

constexpr int runWidth = 6000;
constexpr int runHeight = 4000;

// Owns a three-photo bracket together with its settings record and scratch folder. Members are
// destroyed in reverse order, so the project goes before the options and the folder it uses.
struct runBracket {
    QTemporaryDir scratch;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;

    ~runBracket()
    {
        // The project reads the settings record as it ends.
        globalOptions = options.get();
        project.reset();
    }

    runBracket()
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        // The scratchpad points into the temporary folder, so the slot files the project writes
        // live there and are removed with it.
        options->scratchpad.pathCurrent = scratch.path();
        // globalOptions must be set before the project is built and before any stage runs, because
        // HdrRunStages also writes the thread count through it.
        globalOptions = options.get();
        projectServices_t s;
        s.makeExiftool = [] { return new exiftoolDaemon(); };
        s.makeLensDb = [](const QString&, const QString&) { return new lensfunDb(QString(), QString()); };
        project = std::make_unique<processingProject>(s);
        processingProject* p = project.get();
        p->width = p->baseWidth = runWidth;
        p->height = p->baseHeight = runHeight;
        // On failure the project is left null, and HdrRunStages skips the benchmark.
        if (!p->allocProjectBuffers()) {
            project.reset();
            return;
        }
        // Blocks of 8 x 8 pixels over 12 EV; photo j sees them through 2 (j - 1) EV, shifted by j px.
        double level[256];
        // 256 levels from 2^-10 (k = 0) to 2^2 (k = 255), spanning 12 EV.
        for (int k = 0; k < 256; ++k)
            level[k] = std::pow(2.0, -10.0 + 12.0 * k / 255.0);
        std::vector<uint16_t> codes(size_t(runWidth) * runHeight * 3);
        pyramid_t buf;
        makePyramid(&buf, runWidth, runHeight, 1, pyramidTypeU16, 3, false);
        // Level 0 of the pyramid points at codes, so writeToTempFile stores whatever codes holds.
        // Each photo refills codes, which is why each photo is written before the next loop pass.
        buf.levels[0].data = codes.data();
        for (int j = 0; j < 3; ++j) {
            // e = 2^(2(j - 1)): 0.25, 1 and 4 for j = 0, 1 and 2.
            const double e = std::exp((j - 1) * 2.0 * 0.6931471805599453);
            for (int y = 0; y < runHeight; ++y)
                for (int x = 0; x < runWidth; ++x) {
                    // Every pixel of an 8 x 8 block gets one hash, and x + j shifts the blocks by
                    // j pixels per photo. Bits 13..20 of the hash pick a level.
                    const uint32_t b = uint32_t((x + j) / 8) * 2654435761u ^ uint32_t(y / 8) * 40503u;
                    // Clamped to 65535, so level 4 seen through e = 4 (4 * 4 * 65536) saturates.
                    const uint16_t v = uint16_t(std::min(level[(b >> 13) & 255] * e * 65536.0, 65535.0));
                    for (int c = 0; c < 3; ++c)
                        codes[(size_t(y) * runWidth + x) * 3 + c] = v;
                }
            imageInfo_t photo;
            photo.id = p->nextPhotoId++;
            photo.inUse = true;
            photo.ev = (j - 1) * 2.0;
            photo.evLn = photo.ev * 0.6931471805599453;
            // One double per 16-bit code, all set to 1.0, with mergeHigh at the top code.
            photo.mergeBuffer = static_cast<double*>(std::malloc(sizeof(double) * 65536));
            std::fill(photo.mergeBuffer, photo.mergeBuffer + 65536, 1.0);
            photo.mergeHigh = 65535;
            p->photos.append(photo);
            if (!p->writeToTempFile(&p->photos.last(), 0, &buf, 0)) {
                project.reset();
                return;
            }
        }
        p->referencePhoto = 1;
        // The EV bounds are ±2 EV in natural-log units, the same as the evLn of the two outer
        // photos.
        p->evMinLn = -2.0 * 0.6931471805599453;
        p->evMaxLn = 2.0 * 0.6931471805599453;
        p->previewWidth = p->previewHeight = 0;
        p->setPreviewSize(runWidth, runHeight);
    }

    // Puts the photos back as they were before the alignment.
    void undoAlignment()
    {
        processingProject* p = project.get();
        p->width = runWidth;
        p->height = runHeight;
        // The working size and buffers go back to full 6000 x 4000 before the next alignment.
        p->resizeWorkingBuffers(runWidth, runHeight);
        // Each photo that has a file in slot 2 has it moved back to slot 0, so the next pass
        // starts from the written bracket.
        for (imageInfo_t& photo : p->photos)
            if (photo.tempFiles[2] != nullptr)
                p->moveTempFile(&photo, 2, 0);
        // Clearing aligned makes the next pass align again.
        p->aligned = false;
    }
};

runBracket& bracketOnce()
{
    // Built on the first call and shared by both registered thread counts, so the 3 x 24 MP
    // bracket is written only once per process.
    static runBracket b;
    return b;
}

bool runStage(generateHDRworker& w, void (generateHDRworker::*slot)())
{
    bool ok = false;
    // The slot is called directly and the lambda has no context object, so the connection is
    // direct and ok is set before the slot returns. A stage that never emits finished reports
    // false.
    QObject::connect(&w, &generateHDRworker::finished, [&ok](bool s) { ok = s; });
    (w.*slot)();
    return ok;
}

void HdrRunStages(benchmark::State& state)
{
    runBracket& b = bracketOnce();
    if (!b.project) {
        state.SkipWithError("bracket setup failed");
        return;
    }
    // A threads value of 0 means QThread::idealThreadCount(). The count goes both into the
    // settings record and to OpenMP.
    const int threads = state.range(0) > 0 ? int(state.range(0)) : QThread::idealThreadCount();
    globalOptions->performanceCoreCount = threads;
    omp_set_num_threads(threads);
    processingProject* p = b.project.get();
    for (auto _ : state) {
        // Each stage gets a fresh worker with the same arguments. The three stages run in this
        // order on the same project.
        generateHDRworker align(nullptr, p, false, false, 0, 0.0, 2.2, false, false, 2, 2, 0, 0, 0, 1, false, 0,
                                false, 4, false, QString(), false, nullptr, nullptr, 0, 0);
        align.autoCropAfterAlignment = false;
        const bool aligned = runStage(align, &generateHDRworker::generateHDR_preAutoAlign);
        generateHDRworker prep(nullptr, p, false, false, 0, 0.0, 2.2, false, false, 2, 2, 0, 0, 0, 1, false, 0,
                               false, 4, false, QString(), false, nullptr, nullptr, 0, 0);
        const bool prepared = runStage(prep, &generateHDRworker::generateHDR_prepare);
        generateHDRworker merge(nullptr, p, false, false, 0, 0.0, 2.2, false, false, 2, 2, 0, 0, 0, 1, false, 0,
                                false, 4, false, QString(), false, nullptr, nullptr, 0, 0);
        const bool merged = runStage(merge, &generateHDRworker::generateHDR_function);
        // The failure check and undoAlignment fall inside the pause, so restoring the photos is
        // not timed.
        state.PauseTiming();
        if (!aligned || !prepared || !merged)
            state.SkipWithError("a stage failed");
        b.undoAlignment();
        state.ResumeTiming();
    }
    state.counters["MP"] = double(runWidth) * runHeight / 1e6;
}

} // namespace

// One iteration per thread count, because each pass reruns all three stages on 72 MP.
BENCHMARK(HdrRunStages)->Name("merge/runStages1to3")->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
