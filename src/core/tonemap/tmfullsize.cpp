/*
 * Renders the project's full-size tone-mapped image into image16, and stamps a user logo onto a
 * 16-bit RGB buffer. toneMapFullImage tone-maps each shown layer from the highest index down, and
 * each pass overwrites the whole result. In layers mode, mergeLayers then adds that layer's
 * mask-weighted share into a zeroed accumulator. Layer 0 comes last and blends the accumulator
 * over its own result. drawUserLogo decodes, scales and places the logo, then alpha-blends it row
 * by row with OpenMP.
 */
#include "core/tonemap/tmfullsize.h"

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/ompsupport.h"
#include "core/project.h"
#include "core/chunkrun.h"
#include "core/strips.h"
#include "core/tonemap/tmcommon.h"
#include "core/tonemap/tmkernel.h"

#include <QImage>
#include <QImageReader>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstdlib>

void mergeLayers(mergeLayers_threadParams_t* p)
{
    // Works on pixels first..end of interleaved 16-bit RGB images. The mode is chosen by
    // accumulated, which is set only for layer 0.
    for (int64_t i = p->first; i < p->end; ++i) {
        const uint16_t* R = p->source + i * 3;
        if (p->accumulated) {
            // For layer 0, the strongest mask times opacity among layers 1 to 9 sets how much of
            // the accumulator covers the base. g = 1 shows only the accumulator.
            double g = 0.0;
            for (int d = 1; d < 10; ++d)
                if (p->masks[d])
                    g = std::max(g, p->masks[d][i] * p->opacities[d]);
            g *= 1.0 / 255.0;
            const uint16_t* A = p->accumulated + i * 3;
            uint16_t* out = p->destination + i * 3;
            for (int c = 0; c < 3; ++c)
                out[c] = uint16_t(tmdetail::safeIndex(A[c] * g + R[c] * (1.0 - g), 0, 65535));
        } else {
            // For other layers, S sums mask times opacity over layers 1 to 9, and this layer adds
            // its own weight / S of its result. For example, masks 255 and 85 at opacity 1 give
            // shares 0.75 and 0.25.
            double S = 0.0;
            for (int d = 1; d < 10; ++d)
                if (p->masks[d])
                    S += p->masks[d][i] * p->opacities[d];
            // Pixels that no layer covers, and layers without a mask, add nothing. There layer 0
            // later gets g = 0 and keeps its base.
            if (!(S > 0.0) || !p->masks[p->layer])
                continue;
            const double share = p->masks[p->layer][i] * p->opacities[p->layer] / S;
            uint16_t* acc = p->destination + i * 3;
            for (int c = 0; c < 3; ++c)
                acc[c] = uint16_t(tmdetail::safeIndex(acc[c] + share * R[c], 0, 65535));
        }
    }
}

namespace {

constexpr int64_t renderChunk = 1 << 17;

} // namespace

bool toneMapFullImage(processingProject* project)
{
    if (!project)
        return false;
    const int W = project->width;
    const int H = project->height;
    const int64_t count = int64_t(W) * H;
    uint16_t* result = static_cast<uint16_t*>(project->image16.levels[0].data);
    const float* hdr = static_cast<const float*>(project->hdrImage.levels[0].data);
    if (count <= 0 || !result || !hdr)
        return false;
    const int n = tmThreadCount(project);

    const uint8_t* masks[10] = {};
    // Slot 0 stays null, so the base layer never weighs in the merge sums.
    for (int d = 1; d < projectLayerCount; ++d)
        if (project->layerInUse[d] && project->layerShown[d])
            masks[d] = static_cast<const uint8_t*>(project->layerMasks[d].levels[0].data);

    uint16_t* acc = nullptr;
    if (project->layersMode) {
        // Zeroed because mergeLayers adds into it.
        acc = static_cast<uint16_t*>(std::calloc(size_t(count) * 3, sizeof(uint16_t)));
        if (!acc) {
            logMessage("%s: failed to allocate memory\n", "toneMapFullImage");
            return false;
        }
    }
    double opacities[10];
    for (int d = 0; d < projectLayerCount; ++d)
        opacities[d] = project->layerSettings[d].layerOpacity;

    auto level0 = [](const pyramid_t& p) { return static_cast<const uint16_t*>(p.levels[0].data); };
    {
        // The mutex is held across every layer's tone mapping and merge.
        QMutexLocker lock(&toneMappingMutex);
        for (int layer = projectLayerCount - 1; layer >= 0; --layer) {
            // Outside layers mode only layer 0 is rendered. The descending order leaves layer 0
            // for last, so its result is still in result when the accumulator is blended over it.
            if (!project->layerInUse[layer] || !project->layerShown[layer] || (layer > 0 && !project->layersMode))
                continue;
            // One record for the whole layer; each chunk sets its own range.
            toneMapping_threadParams_t all;
            all.pixelCount = count;
            all.fullWidth = W;
            all.fullHeight = H;
            all.rowWidth = W;
            all.rows = H;
            all.scale = 1.0;
            all.hdrMedian = project->hdrMedian;
            all.lcCorrection = project->lcCorrection;
            all.hdr = hdr;
            all.lcMedium = level0(project->contrastWork[0]);
            all.lcLarge = level0(project->contrastWork[1]);
            all.lcSmall = level0(project->contrastWork[2]);
            all.mask = level0(project->lumMask);
            all.edges = level0(project->luminance16);
            all.sharpen = static_cast<const int16_t*>(project->contrastDetail.levels[0].data);
            all.out16 = result;
            all.layerMask = masks[layer];
            all.settings = &project->layerSettings[layer];
            all.sharpenScale = 1.0;
            all.notAbortable = 0;
            all.step = 1;
            // Pixels differ in cost (the exact kernel's branches), so the
            // threads take chunks in turn; each pixel's result is the same.
            runChunks(
                n, count, renderChunk,
                [&all](int64_t first, int64_t end) {
                    // Each chunk works on its own copy with its own range, so the workers never
                    // write the shared record.
                    toneMapping_threadParams_t p = all;
                    p.first = first;
                    p.end = end;
                    toneMapping(&p);
                },
                []() { return stopWorkersRequested.load() != 0; });

            if (!project->layersMode)
                continue;
            mergeLayers_threadParams_t mp[maxStripCount];
            for (int k = 0; k < n; ++k) {
                mergeLayers_threadParams_t& m = mp[k];
                m.pixelCount = count;
                const stripSpan_t span = stripSpan(count, n, k);
                m.first = span.first;
                m.end = span.end;
                m.layer = layer;
                m.source = result;
                // Layer 0 blends acc into result in place. Other layers add result into acc before
                // the next layer overwrites result.
                m.accumulated = layer == 0 ? acc : nullptr;
                m.destination = layer == 0 ? result : acc;
                std::copy(std::begin(masks), std::end(masks), m.masks);
                std::copy(std::begin(opacities), std::end(opacities), m.opacities);
            }
            runStrips(mp, n, mergeLayers);
        }
    }
    std::free(acc);
    return true;
}

bool drawUserLogo(processingProject* project, uint16_t* buffer, int width, int height, int location)
{
    (void)project;
    // project is not read, and the buffer is interleaved 16-bit RGB, width * height pixels.
    if (!buffer || width <= 0 || height <= 0 || !globalOptions)
        return false;
    QImageReader reader(globalOptions->userLogoPath);
    if (!reader.canRead())
        return false;
    const QImage::Format format = reader.imageFormat();
    // The format comes from the file header before decoding, and only 32-bit RGB formats are
    // accepted.
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
        && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    QImage logo = reader.read();
    if (logo.isNull() || logo.width() <= 0 || logo.height() <= 0)
        return false;

    const int lw0 = logo.width();
    const int lh0 = logo.height();
    double f = 0.0;
    bool scale = true;
    if (globalOptions->userLogoSize == 2) {
        // In mode 2, the logo's larger side becomes userLogoFixedScale percent of the image's
        // larger side. A scale of 10, an image side of 6000 and a logo side of 600 give f close to
        // 1.
        f = globalOptions->userLogoFixedScale * 0.01 * std::max(width, height) / (std::max(lw0, lh0) + 0.001);
    } else if (globalOptions->userLogoSize == 1) {
        // In mode 1, the logo fits within a fifth of the image's height and width, and f never
        // exceeds 1, so the logo is never enlarged.
        f = std::min(0.2 * height / lh0, 0.2 * width / lw0);
        f = std::clamp(f, 0.01, 1.0);
    } else {
        scale = false;
    }
    if (scale) {
        // safeIndex truncates, turns NaN into 0 and caps at 2^20. A size of 0 refuses the logo.
        const int nw = tmdetail::safeIndex(lw0 * f, 0, 1 << 20);
        const int nh = tmdetail::safeIndex(lh0 * f, 0, 1 << 20);
        if (nw <= 0 || nh <= 0)
            return false;
        logo = logo.scaled(nw, nh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Converting from premultiplied ARGB32 to ARGB32 unpremultiplies the colour, so alpha weights
    // unscaled channel values below.
    logo = logo.convertToFormat(QImage::Format_ARGB32);
    const int lw = logo.width();
    const int lh = logo.height();
    const int m = globalOptions->userLogoMargin;
    int x, y;
    // Locations 0 to 8 run left to right, top to bottom over a 3x3 grid, and any other value means
    // bottom right. Positions may be negative or beyond the edge.
    switch (location) {
    case 0: x = m; y = m; break;
    case 1: x = (width - lw) / 2; y = m; break;
    case 2: x = width - lw - m; y = m; break;
    case 3: x = m; y = (height - lh) / 2; break;
    case 4: x = (width - lw) / 2; y = (height - lh) / 2; break;
    case 5: x = width - lw - m; y = (height - lh) / 2; break;
    case 6: x = m; y = height - m - lh; break;
    case 7: x = (width - lw) / 2; y = height - lh - m; break;
    default: x = width - lw - m; y = height - m - lh; break;
    }

    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    // Each logo row writes a different buffer row, so the rows can run in parallel.
    for (int row = 0; row < lh; ++row) {
        const int by = y + row;
        // Pixels off the buffer are skipped one by one, so a logo larger than the image is
        // clipped.
        if (by < 0 || by >= height)
            continue;
        const QRgb* line = reinterpret_cast<const QRgb*>(logo.constScanLine(row));
        for (int col = 0; col < lw; ++col) {
            const int bx = x + col;
            if (bx < 0 || bx >= width)
                continue;
            const QRgb px = line[col];
            const double a = qAlpha(px);
            const int s[3] = {qRed(px), qGreen(px), qBlue(px)};
            // With alpha 255 and channel 255, 255 * 1.007843137254902 * 255 is about 65535 and the
            // old value gets weight 0. Alpha 0 leaves the old value unchanged.
            uint16_t* t = buffer + (int64_t(by) * width + bx) * 3;
            for (int c = 0; c < 3; ++c)
                t[c] = uint16_t(int(a * 1.007843137254902 * s[c] + t[c] * (1.0 - a * 0.00392156862745098)));
        }
    }
    return true;
}
