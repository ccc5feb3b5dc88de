// The bracket builder: a known radiance map rendered into 16-bit photos
// through a known response table, loaded into a project as slot-0 files and
// previews, plus a worker factory and the weight rules of the prepare stage.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "core/project.h"
#include "core/project_fixture.h"
#include "core/threadcount.h"
#include "hdr/generatehdrworker.h"
#include "hdr/mergetables.h"

namespace bracket {

constexpr double ln2 = 0.69314718055994530942;

// Standard response polynomial at x in 0..1.
inline double standardCurve(double x)
{
    static const double c[6] = { 0.011572206254299083, 0.2524769884516882,   0.8850015088202797,
                                 0.07465203573338197,  -0.19796856978236432, 1.084440338878309 };
    double v = 0.0;
    for (int k = 5; k >= 0; --k)
        v = v * x + c[k];
    return v;
}

// 65536 entries: linear i / 65536, or the standard polynomial.
inline std::vector<double> responseTable(bool standard)
{
    std::vector<double> t(65536);
    for (int i = 0; i < 65536; ++i)
        t[i] = standard ? standardCurve(i / 65535.0) : i / 65536.0;
    return t;
}

// round(Rt^-1(v)) clipped to 0..65535; the standard curve is inverted
// between neighbouring codes, where it is linear to far below a code.
inline uint16_t encode(double v, bool standard)
{
    double code;
    if (!standard) {
        code = v * 65536.0;
    } else {
        static const std::vector<double> table = responseTable(true);
        if (v <= table[0])
            return 0;
        if (v >= table[65535])
            return 65535;
        const size_t i = size_t(std::upper_bound(table.begin(), table.end(), v) - table.begin()) - 1;
        code = double(i) + (v - table[i]) / (table[i + 1] - table[i]);
    }
    return uint16_t(std::clamp(std::round(code), 0.0, 65535.0));
}

// Radiance over 2^-10 .. 2^2: gradients and texture, channels differing.
inline std::vector<double> radianceMap(int w, int h)
{
    std::vector<double> L(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / std::max(w - 1, 1);
            const double v = double(y) / std::max(h - 1, 1);
            for (int c = 0; c < 3; ++c) {
                const double tex = 0.5 + 0.5 * std::sin(x * (0.21 + 0.05 * c)) * std::cos(y * 0.17 + c);
                const double t = std::clamp(0.55 * u + 0.3 * v + 0.15 * tex - 0.04 * c + 0.04, 0.0, 1.0);
                L[(size_t(y) * w + x) * 3 + c] = std::pow(2.0, -10.0 + 12.0 * t);
            }
        }
    return L;
}

inline std::vector<uint16_t> render(const std::vector<double>& L, double evStops, bool standard)
{
    std::vector<uint16_t> codes(L.size());
    const double e = std::exp(evStops * ln2);
    for (size_t i = 0; i < L.size(); ++i)
        codes[i] = encode(L[i] * e, standard);
    return codes;
}

// Background of soft gradients with a 30 x 30 checker square of 4-pixel
// cells at (sx, sy): the moving object of the ghost-removal fixtures.
inline std::vector<double> movingSquareScene(int w, int h, int sx, int sy)
{
    std::vector<double> L(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double v = 0.08 + 0.1 * x / w + 0.05 * y / h + 0.01 * c;
                if (x >= sx && x < sx + 30 && y >= sy && y < sy + 30)
                    v = ((x / 4 + y / 4) % 2) ? 0.45 : 0.015;
                L[(size_t(y) * w + x) * 3 + c] = v;
            }
    return L;
}

struct mergeOptions_t {
    int method = 0;
    int selectivity = 0;
    int smartMergeStrength = 5;
    int rejectBrightest = 0;
    int rejectDarkest = 0;
    bool ghostRemoval = false;
    bool ghostRepair = false;
    int ghostSmoothness = 5;
    bool saveHdr = false;
    QString hdrPath;
    bool previewMode = false;
    double evShift = 0.0;
};

} // namespace bracket

// A project holding a rendered bracket. Photos carry full-size previews
// (preview divisor 1 for sizes up to 1400) and slot-0 files.
class BracketFixture : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        hdrGenerationAbort.store(0);
        stopWorkersRequested.store(0);
        options->performanceCoreCount = 64;
        options->performanceCoreCountBatch = 64;
        setThreads(4);
    }
    void TearDown() override
    {
        hdrGenerationAbort.store(0);
        stopWorkersRequested.store(0);
        setMergeWaveLimitForTests(0);
        setIdealThreadCountForTests(0);
        setHdrFileWritersForTests(nullptr);
        ProjectFixture::TearDown();
    }

    static void setThreads(int n) { setIdealThreadCountForTests(n); }

    // Sizes the project and its buffers; photos come with addPhoto.
    processingProject* makeSizedProject(int w, int h, bool standardCurve = false)
    {
        processingProject* p = makeProject();
        p->width = p->baseWidth = w;
        p->height = p->baseHeight = h;
        EXPECT_TRUE(p->allocProjectBuffers());
        const std::vector<double> t = bracket::responseTable(standardCurve);
        for (double* curve : p->mergeCurves)
            std::memcpy(curve, t.data(), sizeof(double) * 65536);
        return p;
    }

    // Renders L at the EVs into a fresh w x h project.
    void buildBracket(int w, int h, const std::vector<double>& evs, bool standard)
    {
        makeSizedProject(w, h, standard);
        L = bracket::radianceMap(w, h);
        codes.clear();
        for (double ev : evs) {
            codes.push_back(bracket::render(L, ev, standard));
            addPhoto(codes.back(), ev);
        }
    }

    // Adds a photo with these codes (w x h x 3) at evStops; writes slot 0
    // and the preview (when the preview is full size).
    imageInfo_t* addPhoto(const std::vector<uint16_t>& codes, double evStops, bool inUse = true)
    {
        processingProject* p = project.get();
        imageInfo_t photo;
        photo.id = p->nextPhotoId++;
        photo.inUse = inUse;
        photo.ev = evStops;
        photo.evLn = evStops * bracket::ln2;
        photo.mergeBuffer = static_cast<double*>(std::malloc(sizeof(double) * 65536));
        std::fill(photo.mergeBuffer, photo.mergeBuffer + 65536, 1.0);
        photo.mergeLow = 0;
        photo.mergeHigh = 65535;
        p->photos.append(photo);
        imageInfo_t* stored = &p->photos.last();
        writeSlot(stored, 0, codes.data(), pyramidTypeU16, 3);
        refreshPreviews();
        updateEvStats();
        return stored;
    }

    void writeSlot(imageInfo_t* photo, int slot, const void* data, int type, int channels)
    {
        pyramid_t buf;
        ASSERT_TRUE(makePyramid(&buf, project->width, project->height, 1, type, channels, false));
        buf.levels[0].data = const_cast<void*>(data);
        ASSERT_TRUE(project->writeToTempFile(photo, slot, &buf, 0));
    }

    // Previews at full size, copied from the slot-0 files.
    void refreshPreviews()
    {
        processingProject* p = project.get();
        p->previewWidth = 0;
        p->previewHeight = 0;
        ASSERT_TRUE(p->setPreviewSize(p->width, p->height));
        for (imageInfo_t& photo : p->photos) {
            if (photo.tempFiles[0] == nullptr || photo.preview16 == nullptr)
                continue;
            pyramid_t buf;
            ASSERT_TRUE(makePyramid(&buf, p->width, p->height, 1, pyramidTypeU16, 3, false));
            buf.levels[0].data = photo.preview16;
            ASSERT_TRUE(p->readFromTempFile(&photo, 0, &buf, 0));
        }
    }

    void updateEvStats()
    {
        processingProject* p = project.get();
        double lo = 1e9;
        for (const imageInfo_t& photo : p->photos)
            lo = std::min(lo, photo.evLn);
        p->evMinLn = lo;
    }

    // The prepare stage's True HDR weights: minw / maxw from the bracket,
    // the extremes keeping their free ends, thresholds at the first and last
    // positive entry, corrections 0.
    void prepareSelectivity(int selectivity)
    {
        processingProject* p = project.get();
        double evMin = 1e9, evMax = -1e9, evSum = 0.0;
        int n = 0;
        for (const imageInfo_t& photo : p->photos) {
            if (!photo.inUse)
                continue;
            evMin = std::min(evMin, photo.evLn);
            evMax = std::max(evMax, photo.evLn);
            evSum += photo.evLn;
            ++n;
        }
        const double evMean = evSum / std::max(n, 1);
        int brightest = -1, darkest = -1;
        for (int j = 0; j < p->photos.size(); ++j) {
            imageInfo_t& photo = p->photos[j];
            if (!photo.inUse)
                continue;
            const double minw = std::clamp(((evMax + evMean) / 2 - photo.evLn) * 0.14426950408889636, 0.0, 0.5);
            const double maxw = std::clamp((photo.evLn - (evMean + evMin) / 2) * 0.07213475204444818, 0.0, 0.25);
            makeSelectivityWeights(p, photo.mergeBuffer, selectivity, minw, maxw);
            photo.mergeOffset = 0.0;
            if (brightest < 0 || photo.evLn > p->photos[brightest].evLn)
                brightest = j;
            if (darkest < 0 || photo.evLn < p->photos[darkest].evLn)
                darkest = j;
        }
        if (brightest >= 0)
            std::fill(p->photos[brightest].mergeBuffer, p->photos[brightest].mergeBuffer + 32768, 1.0);
        if (darkest >= 0)
            std::fill(p->photos[darkest].mergeBuffer + 32768, p->photos[darkest].mergeBuffer + 65536, 1.0);
        for (imageInfo_t& photo : p->photos)
            setThresholds(&photo);
    }

    static void setThresholds(imageInfo_t* photo)
    {
        int lo = 0, hi = 65535;
        while (lo < 65535 && !(photo->mergeBuffer[lo] > 0.0))
            ++lo;
        while (hi > 0 && !(photo->mergeBuffer[hi] > 0.0))
            --hi;
        photo->mergeLow = uint16_t(lo);
        photo->mergeHigh = uint16_t(hi);
    }

    std::unique_ptr<generateHDRworker> makeWorker(const bracket::mergeOptions_t& o)
    {
        return std::make_unique<generateHDRworker>(
            nullptr, project.get(), false, false, 0, o.evShift, 2.2, false, false, 0, 0, 0, o.method, o.selectivity,
            o.smartMergeStrength, o.ghostRemoval, 0, o.ghostRepair, o.ghostSmoothness, o.saveHdr, o.hdrPath,
            o.previewMode, nullptr, nullptr, o.rejectBrightest, o.rejectDarkest);
    }

    // Runs the merge; the output of the merged pixels, or empty on failure.
    std::vector<float> merge(const bracket::mergeOptions_t& o, double* minOut = nullptr, double* maxOut = nullptr)
    {
        auto w = makeWorker(o);
        if (!w->generateHDR_core())
            return {};
        if (minOut)
            *minOut = w->minHDR;
        if (maxOut)
            *maxOut = w->maxHDR;
        const size_t n = size_t(o.previewMode ? project->previewWidth * project->previewHeight
                                              : project->width * project->height) * 3;
        const float* out = static_cast<const float*>(project->hdrImage.levels[0].data);
        return std::vector<float>(out, out + n);
    }

    // The radiance map and each photo's codes of the last buildBracket.
    std::vector<double> L;
    std::vector<std::vector<uint16_t>> codes;
};
