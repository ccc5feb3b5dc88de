// Lens-correction preview: lensCorrectionArea::redraw of a 1920 x 1080
// (logical) canvas over a 24 MP pyramid (6000 x 4000 u16 RGB and its edge
// map) with PanoTools distortion, poly3 TCA and vignetting. Arguments: pixel
// ratio (1, 2), zoom (0 fit, 1 100 %), smooth (0 quick, 1 smooth), defringe
// (0, 1), threads (1, 0 = all). The plain reference copies the same level
// into the canvas by nearest pixel, one thread, no correction. Then the
// dialog's paramsChanged (records and the automatic crop rectangle of a 24 MP
// photo; the hidden canvas is not drawn) and setParams(true) per focal-length
// step on the Debian database (calibration from the cache).
#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QThread>

#include <memory>
#include <random>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "lens/lenscalib.h"
#include "lens/lensdialogrules.h"
#include "lens/lensfundb.h"
#include "lens/ui/lenscorrectionarea.h"
#include "lens/ui/lenscorrectiondialog.h"
#include "main/startup.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"

namespace {

// The photo size used by both pyramids and by the dialog's project: 24 MP.
constexpr int photoW = 6000;
constexpr int photoH = 4000;

// Installs a fresh settings object as `globalOptions` for as long as it lives, and clears the
// global again when it is destroyed.
struct benchOptions_t {
    std::unique_ptr<programOptionsSettings> options;
    benchOptions_t(double ratio, int threads)
        : options(std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0))
    {
        // A function-local static is initialised only once per process, so the resources are
        // loaded on the first construction only.
        static const bool resources = (initBrivaloResources(), true); // the cursors and icons
        (void)resources;
        options->pixelRatio = ratio;
        // A thread argument of 0 means every processor Qt reports.
        options->performanceCoreCount = threads > 0 ? threads : QThread::idealThreadCount();
        options->colorManagementEnabled = false;
        globalOptions = options.get();
    }
    ~benchOptions_t() { globalOptions = nullptr; }
};

// Level 0 of both pyramids is filled with a gradient plus noise, and `buildPyramid` then derives
// the other five levels from it. The pair is built once and then copied into each preview area.
struct photoPyramids_t {
    pyramid_t image, edges;
    photoPyramids_t()
    {
        initPyramid(&image, false);
        initPyramid(&edges, false);
        makePyramid(&image, photoW, photoH, 6, pyramidTypeU16, 3, true);
        makePyramid(&edges, photoW, photoH, 6, pyramidTypeU16, 1, true);
        std::mt19937 rng(5);
        auto* d = static_cast<uint16_t*>(image.levels[0].data);
        auto* e = static_cast<uint16_t*>(edges.levels[0].data);
        for (size_t i = 0; i < size_t(photoW) * photoH; ++i) {
            const uint16_t n = uint16_t(rng() % 3000);
            // The largest values stay inside 16 bits: red reaches 5999 * 9 + 2999 = 56990, and
            // green reaches 3999 * 12 + 2999 = 50987.
            d[3 * i] = uint16_t((i % photoW) * 9 + n);
            d[3 * i + 1] = uint16_t((i / photoW) * 12 + n);
            d[3 * i + 2] = uint16_t(30000 + n);
            e[i] = uint16_t(rng() % 20000);
        }
        buildPyramid(&image, 0);
        buildPyramid(&edges, 0);
    }
    ~photoPyramids_t()
    {
        freePyramid(&image);
        freePyramid(&edges);
    }
};

// Built on the first call and shared by every later benchmark, so the slow fill is paid once.
photoPyramids_t& pyramids()
{
    static photoPyramids_t p;
    return p;
}

// Turns on distortion, TCA and vignetting, each with a fixed model index and coefficient set,
// after resetting all other fields.
lensCalibData_t previewCalib()
{
    lensCalibData_t c;
    resetLensCalibData(&c);
    c.cropRatio = 1.0;
    c.lens.aspectRatio = 1.5;
    c.lens.enabled = true;
    c.lens.model = 0;
    c.lens.ptlens = {24, 0.015298, -0.039413, 0.0};
    c.tca.enabled = true;
    c.tca.model = 1;
    c.tca.poly3 = {24, 0.0003, 1.0002, -0.0002, 0.9998, -0.0005, 0.0004};
    c.vignetting.enabled = true;
    c.vignetting.model = 0;
    c.vignetting.pa = {24, 8, 1000, -0.4941, 0.1835, -0.1135};
    return c;
}

// The canvas is rebuilt before the pyramids are copied. Setting `resizePending` makes
// `rebuildCanvasIfNeeded` act on the new 1920 x 1080 size.
void placeArea(lensCorrectionArea& a, const lensCalibData_t* calib, std::vector<double>& hue, bool defringe,
               bool fit)
{
    photoPyramids_t& p = pyramids();
    a.resize(1920, 1080);
    a.resizePending = true;
    a.rebuildCanvasIfNeeded();
    copyPyramid(&a.image, &p.image);
    copyPyramid(&a.edges, &p.edges);
    a.halfWidth = photoW / 2;
    a.halfHeight = photoH / 2;
    a.calib = calib;
    a.ready = true;
    a.cropLeft = 40;
    a.cropTop = 30;
    a.cropRight = photoW - 41;
    a.cropBottom = photoH - 31;
    a.autoCrop = true;
    // With defringe off the area gets no hue table, which is how that case is chosen.
    a.hueTable = defringe ? hue.data() : nullptr;
    // Fit leaves a 10-pixel margin. On a 1920 x 1080 canvas, min(1920/6010, 1080/4010) =
    // min(0.319, 0.269) = 0.269.
    a.scale = fit ? std::min(a.canvasWidth * 1.0 / (photoW + 10), a.canvasHeight * 1.0 / (photoH + 10)) : 1.0;
}

void BM_LensPreviewRedraw(benchmark::State& state)
{
    // The argument indices follow the ArgNames order: 0 dpr, 1 zoom100, 2 smooth, 3 defringe, 4
    // threads.
    benchOptions_t opts(double(state.range(0)), int(state.range(4)));
    std::vector<double> hue(36000);
    fillDefringeHueTable(hue.data(), 100, defaultDefringeKneePoints());
    const lensCalibData_t calib = previewCalib();
    lensCorrectionArea area(nullptr, nullptr);
    // zoom100 == 0 selects the fit scale.
    placeArea(area, &calib, hue, state.range(3) != 0, state.range(1) == 0);
    const bool quick = state.range(2) == 0;
    for (auto _ : state) {
        area.redraw(quick);
        benchmark::DoNotOptimize(area.canvas->constBits());
    }
    state.counters["canvas_px"] = double(area.canvasWidth) * area.canvasHeight;
}

// Reference: the same level copied by nearest pixel, one thread, no correction.
void BM_LensPreviewPlainCopy(benchmark::State& state)
{
    // Always one thread, whatever the arguments.
    benchOptions_t opts(double(state.range(0)), 1);
    photoPyramids_t& p = pyramids();
    const bool fit = state.range(1) == 0;
    // The canvas is in device pixels: 3840 x 2160 at ratio 2.
    const int W = int(1920 * state.range(0)), H = int(1080 * state.range(0));
    const double s = fit ? std::min(W * 1.0 / (photoW + 10), H * 1.0 / (photoH + 10)) : 1.0;
    int level = 0;
    // Picks the deepest level whose factor 2^level is at most 1/s. At ratio 1 and fit, s = 0.269,
    // so int(1/s) = 3 and the level is 1. At ratio 2 and fit, s = 0.539, so int(1/s) = 1 and the
    // level is 0. At 100 %, the level is always 0.
    while (level + 1 < p.image.levelCnt && (1 << (level + 1)) <= std::max(1, int(1.0 / s)))
        ++level;
    const pyramidLevel_t& l = p.image.levels[level];
    const auto* d = static_cast<const uint16_t*>(l.data);
    QImage canvas(W, H, QImage::Format_RGB32);
    // These offsets centre the scaled photo on the canvas.
    const double ox = std::floor(W / 2.0 - photoW / 2 * s), oy = std::floor(H / 2.0 - photoH / 2 * s);
    // The number of level pixels per canvas pixel. At level 1 and s = 0.269, this is 1 / 0.538,
    // about 1.86.
    const double step = 1.0 / (s * (1 << level));
    for (auto _ : state) {
        for (int y = 0; y < H; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(canvas.scanLine(y));
            const double ly = (y - oy) * step;
            for (int x = 0; x < W; ++x) {
                const double lx = (x - ox) * step;
                // Canvas pixels that fall outside the level get a fixed dark background colour.
                if (lx < 0 || ly < 0 || lx >= l.width || ly >= l.height) {
                    row[x] = 0xff101010u;
                    continue;
                }
                const uint16_t* q = d + (size_t(int(ly)) * l.width + size_t(int(lx))) * 3;
                // Keeps the high byte of each 16-bit channel and packs the three into an opaque
                // RGB32 pixel.
                row[x] = 0xff000000u | uint32_t(q[0] >> 8) << 16 | uint32_t(q[1] >> 8) << 8 | uint32_t(q[2] >> 8);
            }
        }
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

// A dialog on a project of three 24 MP photos (records only) and the Debian
// database, with the EF 24-70 on the 5D Mark III chosen.
struct dialogSetup_t {
    // Members are built in declaration order, so `globalOptions` is set before the project and
    // dialog are made, and is cleared only after they are destroyed.
    benchOptions_t opts{1.0, 0};
    std::unique_ptr<processingProject> project;
    std::unique_ptr<lensCorrection> dialog;
    dialogSetup_t()
    {
        projectServices_t s;
        // The lens database factory ignores its first argument and always reads the fixed system
        // lensfun folder.
        s.makeLensDb = [](const QString&, const QString& user) {
            return new lensfunDb(QStringLiteral("/usr/share/lensfun/version_1"), user);
        };
        project = std::make_unique<processingProject>(s);
        project->width = photoW;
        project->height = photoH;
        // These are photo records without pixel data; only their ids and paths are set.
        for (int i = 0; i < 3; ++i) {
            imageInfo_t p;
            p.id = i;
            p.path = QString("/photos/%1.jpg").arg(i);
            project->photos.append(p);
        }
        dialog = std::make_unique<lensCorrection>(nullptr, project.get());
        for (int i = 0; i < 3; ++i) {
            dialog->photoBox->addItem(QString::number(i));
            dialog->photoFocalLength[i] = 24;
            dialog->photoAperture[i] = 8;
        }
        // Photo 1 is the one whose crop and calibration the benchmarks read.
        dialog->photoBox->setCurrentIndex(1);
        const QList<lensfunCamera_t>& cameras = project->lensDb->cameras;
        const QList<lensfunLens_t>& lenses = project->lensDb->lenses;
        // Camera and lens are chosen by exact model name. If nothing matches, no slot is called
        // and that choice stays unset.
        for (int i = 0; i < cameras.size(); ++i)
            if (cameras[i].model == "Canon EOS 5D Mark III")
                dialog->cameraSelectedSlot(i, false);
        for (int i = 0; i < lenses.size(); ++i)
            if (lenses[i].model == "Canon EF 24-70mm f/2.8L USM")
                dialog->lensSelectedSlot(i, -1);
        dialog->autoCropBox->setChecked(true);
        dialog->distortionGroup->setChecked(true);
        dialog->tcaGroup->setChecked(true);
    }
};

void BM_LensParamsChanged(benchmark::State& state)
{
    dialogSetup_t setup;
    lensCorrection* d = setup.dialog.get();
    double v = 0.01;
    for (auto _ : state) {
        // Signals are blocked so that `setValue` itself triggers nothing; each iteration then
        // times exactly one explicit `paramsChanged` call.
        d->ptlensASlider->blockSignals(true);
        d->ptlensASlider->setValue(v);
        d->ptlensASlider->blockSignals(false);
        // Sweeps 0.01 to just over 0.03 in steps of 0.0001, then wraps, so the value changes on
        // every iteration.
        v = v > 0.03 ? 0.01 : v + 0.0001;
        d->paramsChanged(-1);
        benchmark::DoNotOptimize(d->cropLeft[1]);
    }
}

void BM_LensSetParamsPerFocalStep(benchmark::State& state)
{
    dialogSetup_t setup;
    lensCorrection* d = setup.dialog.get();
    double focal = 24;
    for (auto _ : state) {
        // The first iteration uses 25. After 70 the value wraps to 24, so the loop cycles through
        // 47 focal lengths.
        focal = focal >= 70 ? 24 : focal + 1;
        d->photoFocalLength[1] = focal;
        d->setParams(true, -1);
        benchmark::DoNotOptimize(d->calibData[1].lens.ptlens.a);
    }
}

} // namespace

// The product gives 2 x 2 x 2 x 2 x 2 = 32 runs.
BENCHMARK(BM_LensPreviewRedraw)
    ->ArgNames({"dpr", "zoom100", "smooth", "defringe", "threads"})
    ->ArgsProduct({{1, 2}, {0, 1}, {0, 1}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LensPreviewPlainCopy)->ArgNames({"dpr", "zoom100"})->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LensParamsChanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LensSetParamsPerFocalStep)->Unit(benchmark::kMillisecond)->UseRealTime();
