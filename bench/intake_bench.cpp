// Photo intake: banded JPEG decode into 16-bit RGB through the load workers
// (one photo, and four at once), thumbnails, the image EV estimate and the
// histogram-matching tables on 1400x933 previews, and a quarter turn of a
// project of three 6000x4000 photos.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QRect>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/photoload.h"
#include "core/project.h"
#include "lens/lensfundb.h"

namespace {

struct intakeContext_t {
    QTemporaryDir scratch;
    QTemporaryDir lens;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;
    QString jpeg;

    intakeContext_t()
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
        options->scratchpad.pathCurrent = scratch.path();
        options->colorManagementEnabled = false;
        projectServices_t s;
        const QString lensPath = lens.path();
        s.makeLensDb = [lensPath](const QString&, const QString& user) { return new lensfunDb(lensPath, user); };
        project = std::make_unique<processingProject>(s);
        QImage img(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = qRgb((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255);
        }
        jpeg = scratch.path() + "/photo.jpg";
        img.save(jpeg, "JPG", 90);
    }

    // Empties the project and prepares `count` copies of the JPEG.
    QList<int> prepare(int count)
    {
        project->cleanupProject();
        QList<int> indices;
        for (int i = 0; i < count; ++i) {
            imageInfo_t r;
            r.path = jpeg;
            r.resizeFactor = 1;
            r.autoRotate = false;
            bool a = false, e = false;
            int n = 1;
            if (project->loadPhotoPrepare(&r, 0, false, &a, &e, &n, 0) != 0)
                return {};
            project->photos.append(r);
            indices.append(i);
        }
        return indices;
    }
};

intakeContext_t& context()
{
    static intakeContext_t c;
    return c;
}

void BM_IntakeJpegDecode(benchmark::State& state)
{
    intakeContext_t& c = context();
    const QList<int> indices = c.prepare(int(state.range(0)));
    if (indices.isEmpty()) {
        state.SkipWithError("preparation failed");
        return;
    }
    for (auto _ : state) {
        int failures = 0;
        runLoadWorkers(c.project.get(), indices, [&](int, int status, const QString&) { failures += status != 0; });
        if (failures)
            state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 6000 * 4000);
}
BENCHMARK(BM_IntakeJpegDecode)->Arg(1)->Arg(4)->ArgName("photos")->UseRealTime()->Unit(benchmark::kMillisecond);

// Two 1400x933 previews with detail, the second twice as bright.
struct previewPair_t {
    processingProject* project;
    explicit previewPair_t(intakeContext_t& c) : project(c.project.get())
    {
        project->cleanupProject();
        project->width = 1400;
        project->height = 933;
        project->allocProjectBuffers();
        project->allocPreviewBuffers(0, 0);
        for (int k = 0; k < 2; ++k) {
            imageInfo_t r;
            r.id = k;
            r.evLn = k * 0.6931471805599453;
            r.preview16 = static_cast<uint16_t*>(std::malloc(size_t(1400) * 933 * 6));
            for (int y = 0; y < 933; ++y)
                for (int x = 0; x < 1400; ++x) {
                    const double v = (9000.0 + 7000.0 * std::sin(x * 0.05) * std::cos(y * 0.04)) * (k + 1);
                    for (int ch = 0; ch < 3; ++ch)
                        r.preview16[(size_t(y) * 1400 + x) * 3 + ch] = uint16_t(std::min(v, 65535.0));
                }
            project->photos.append(r);
        }
    }
};

void BM_GenerateThumbnail(benchmark::State& state)
{
    previewPair_t pair(context());
    for (auto _ : state)
        pair.project->generateThumbnail(&pair.project->photos[0]);
    state.SetItemsProcessed(state.iterations() * 1400 * 933);
}
BENCHMARK(BM_GenerateThumbnail)->Unit(benchmark::kMillisecond);

void BM_EstimateEVFromImages(benchmark::State& state)
{
    previewPair_t pair(context());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pair.project->estimateEVFromImages(&pair.project->photos[0], &pair.project->photos[1]));
}
BENCHMARK(BM_EstimateEVFromImages)->Unit(benchmark::kMillisecond);

void BM_PrepareHistogramMatch(benchmark::State& state)
{
    previewPair_t pair(context());
    std::vector<double> ta(4 * 4096), tb(4 * 4096);
    double* a[4] = { &ta[0], &ta[4096], &ta[8192], &ta[12288] };
    double* b[4] = { &tb[0], &tb[4096], &tb[8192], &tb[12288] };
    for (auto _ : state)
        pair.project->prepareHistogramMatch(0, 1, a, b, nullptr);
}
BENCHMARK(BM_PrepareHistogramMatch)->Unit(benchmark::kMillisecond);

void BM_TransformProjectQuarterTurn(benchmark::State& state)
{
    intakeContext_t& c = context();
    const QList<int> indices = c.prepare(3);
    if (indices.isEmpty()) {
        state.SkipWithError("preparation failed");
        return;
    }
    runLoadWorkers(c.project.get(), indices, [](int, int, const QString&) {});
    for (auto _ : state) {
        if (!c.project->transformProjectImages(0, 0, 0, 0, 0, transformParams_t()))
            state.SkipWithError("transform failed");
    }
    state.SetItemsProcessed(state.iterations() * 3 * 6000 * 4000);
}
BENCHMARK(BM_TransformProjectQuarterTurn)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
