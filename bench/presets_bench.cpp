// Preset thumbnails: a background run of 150 presets on a 300 x 200 smallest
// preview level, without and with 3D LUTs (argument 1), against the plain
// way of rendering each preset from freshly built tables.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>
#include <random>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/tonemap/lut3d.h"
#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmsettings.h"
#include "core/tonemap/tmtables.h"
#include "lens/lensfundb.h"
#include "presets/presetthumbworker.h"

namespace {

// Both benchmarks build job lists of exactly this many presets and report items processed as
// iterations times this count.
constexpr int presetCount = 150;

QByteArray cubeFile(int n, double tint)
{
    QByteArray t = "LUT_3D_SIZE " + QByteArray::number(n) + "\n";
    for (int k = 0; k < n * n * n; ++k) {
        const int r = k % n, g = (k / n) % n, b = k / (n * n);
        t += QByteArray::number(r / double(n - 1), 'f', 5) + " " + QByteArray::number(g / double(n - 1) * tint, 'f', 5)
             + " " + QByteArray::number(b / double(n - 1), 'f', 5) + "\n";
    }
    return t;
}

// This fixture is shared by both benchmarks. It holds temporary folders for the scratchpad, the
// lens database and the user folder, plus the global options that point at them and a 300 x 200
// project with a random HDR image.
struct presetsContext_t {
    QTemporaryDir scratch;
    QTemporaryDir lens;
    QTemporaryDir user;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;

    presetsContext_t()
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        // The global options pointer is set to the options object that this fixture owns, so the
        // pointer stays valid only while the fixture lives.
        globalOptions = options.get();
        options->scratchpad.pathCurrent = scratch.path();
        options->userFolder = user.path();
        options->pixelRatio = 1.0;
        // The three looks go into the user folder's 3dLUT-imports with green tints of 0.8, 0.9 and
        // 1.0. The jobs refer to them only by the bare names look0.cube to look2.cube.
        QDir().mkpath(user.path() + "/3dLUT-imports");
        for (int i = 0; i < 3; ++i) {
            QFile f(user.path() + QString("/3dLUT-imports/look%1.cube").arg(i));
            f.open(QIODevice::WriteOnly);
            f.write(cubeFile(33, 0.8 + 0.1 * i));
        }
        projectServices_t s;
        const QString lensPath = lens.path();
        // The lens database factory ignores its first argument and always opens the empty
        // temporary lens folder.
        s.makeLensDb = [lensPath](const QString&, const QString& userFolder) {
            return new lensfunDb(lensPath, userFolder);
        };
        project = std::make_unique<processingProject>(s);
        project->width = 300;
        project->height = 200;
        project->allocProjectBuffers();
        project->layerInUse[0] = true;
        project->hdrMedian = 0.4;
        project->lcCorrection = 1.0;
        // The fixed seed makes the HDR content identical on every run. The 300 * 200 * 3 floats
        // fill level 0 as RGB before the pyramid is built from it.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> d(0.0f, 1.0f);
        float* hdr = static_cast<float*>(project->hdrImage.levels[0].data);
        for (int i = 0; i < 300 * 200 * 3; ++i)
            hdr[i] = d(rng);
        buildPyramid(&project->hdrImage, 0);
        project->photos.append(imageInfo_t());
    }

    // A library as users keep them: a few looks in many variants, some with
    // the mask, curves and selective saturation.
    std::vector<presetThumbJob_t> jobs(bool luts)
    {
        // Each preset varies by its index. Compression rises 0.01 per preset, from 0.6 to 2.09.
        // Gamma cycles through 5 values, saturation through 9 and temperature through 11. Every
        // third preset gets the mask, every fourth a custom lightness curve and every fifth a
        // selective-saturation point, so preset 0 gets all three. With luts, preset i uses look(i
        // % 3).
        std::vector<presetThumbJob_t> out(presetCount);
        for (int i = 0; i < presetCount; ++i) {
            tmSettings_t& s = out[size_t(i)].settings;
            out[size_t(i)].id = i;
            setNeutralTmSettings(&s);
            s.compression = 0.6 + 0.01 * i;
            s.gamma = 0.8 + 0.1 * (i % 5);
            s.color.saturation = 0.8 + 0.05 * (i % 9);
            s.color.temperature = 0.9 + 0.02 * (i % 11);
            if (i % 3 == 0) {
                s.maskEnabled = 1;
                s.maskHighlights = 0.3;
                s.maskShadows = 0.2 + 0.1 * (i % 2);
            }
            if (i % 4 == 0) {
                // The curve is cleared first, so the four heap-allocated points replace the
                // default points instead of adding to them.
                s.curveL.clearPoints();
                for (const QPointF& p : {QPointF(0, 0), QPointF(0.3, 0.25), QPointF(0.7, 0.8), QPointF(1, 1)})
                    s.curveL.points.append(new QPointF(p));
                s.curveL.isDefault = 0;
            }
            if (i % 5 == 0)
                s.color.hueSelectivePoints.append(new selKneePoints_t{0.6, 0.2, 1.0});
            if (luts) {
                s.lutFilePath = QString("look%1.cube").arg(i % 3);
                s.lutOpacity = 0.8;
            }
        }
        return out;
    }
};

// The function-local static builds the fixture once, on the first call, and both benchmarks reuse
// it until program exit.
presetsContext_t& context()
{
    static presetsContext_t c;
    return c;
}

void BM_PresetThumbRun(benchmark::State& state)
{
    presetsContext_t& c = context();
    presetThumbSnapshot_t snapshot;
    // The jobs are built once, outside the timed loop, so making the settings is not part of the
    // measurement.
    snapshot.jobs = c.jobs(state.range(0) != 0);
    int rendered = 0;
    for (auto _ : state) {
        // A fresh worker renders the whole snapshot in each iteration. generateThumbs is called
        // directly on this thread, and the lambda counts the finishedSingle emissions.
        presetThumbWorker worker(c.project.get(), snapshot);
        QObject::connect(&worker, &presetThumbWorker::finishedSingle, [&rendered](int, QImage) { ++rendered; });
        worker.generateThumbs();
    }
    // items_per_second: presets rendered per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * presetCount);
    // Keeping the counter observable stops the counting lambda from being optimised away.
    benchmark::DoNotOptimize(rendered);
}

// The reference: every preset's tables built anew, the LUT read each time.
void BM_PresetThumbFreshTables(benchmark::State& state)
{
    presetsContext_t& c = context();
    const std::vector<presetThumbJob_t> jobs = c.jobs(state.range(0) != 0);
    std::vector<uint8_t> rgb(300 * 200 * 3);
    // The reference reuses the project's spareSettings as a single scratch record. Each job is
    // copied in, every visibility flag is forced on, and its tables are precalculated before tone
    // mapping into a 300 * 200 RGB byte buffer.
    tmSettings_t* s = &c.project->spareSettings;
    for (auto _ : state) {
        for (const presetThumbJob_t& job : jobs) {
            copyTmSettings(s, &job.settings);
            s->color.saturationVisible = s->color.colorAdjustVisible = s->vignetteVisible = s->lutVisible = 1;
            precalculateTmSettings(c.project.get(), s);
            doPreviewToneMapping(c.project.get(), s, rgb.data(), false, false, false);
        }
    }
    // items_per_second: presets rendered per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * presetCount);
    // LUT data loaded into the scratch record during the loop is released once, after all
    // iterations.
    freeTmLut3D(s);
}

BENCHMARK(BM_PresetThumbRun)->ArgName("lut")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresetThumbFreshTables)->ArgName("lut")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
