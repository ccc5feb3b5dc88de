// A plain per-pixel drawing of the main view, written straight from the
// rules of the drawing pass, the viewport fill, the composite and the crop
// shading: one pixel at a time, no maps, no spans. The canvas's render must
// give the same bytes.
#pragma once

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/project.h"
#include "core/pyramid.h"
#include "view/mainimagearea.h"

namespace reference {

// Copies of the view buffers a viewport pass writes, in the project's slots.
struct viewBuffers_t {
    // Three floats per view pixel, filled from the HDR image during a viewport pass.
    std::vector<float> hdr;
    // One 16-bit value per view pixel for each plane, in the order lumMask, contrastWork 0 to 2,
    // then luminance16, matching the planes table in draw.
    std::vector<uint16_t> planes[5];
    // Signed detail value per view pixel, taken from contrastDetail.
    std::vector<int16_t> detail;
    // One byte per view pixel; draw only seeds it from the project and never writes it per pixel.
    std::vector<uint8_t> heal;
    // One byte per view pixel for each layer's mask; index 0 is seeded but never written per
    // pixel.
    std::vector<uint8_t> masks[projectLayerCount];
};

// Limits any int to 0..255, so both negative results and results past a byte are caught.
inline int clampByte(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

inline int floatByte(double v)
{
    // Truncates toward zero after scaling, so 0.5 gives 127 and 1.0 gives 255; NaN and any
    // non-positive value give 0, and anything past 1.0 stops at 255.
    const double t = v * 255.0;
    if (std::isnan(t) || t <= 0.0)
        return 0;
    return std::min(int(t), 255);
}

// The shown sample of channel ch at level data, as the rules convert it.
inline double sampleAt(const pyramid_t& img, int k, int x, int y, int ch)
{
    // Samples are interleaved three to a pixel, so channel ch of (x, y) sits at (y * width + x) *
    // 3 + ch; any sample type other than the three integer ones is read as float.
    const pyramidLevel_t& l = img.levels[k];
    const size_t i = (size_t(y) * l.width + x) * 3 + ch;
    switch (img.sampleType) {
    case pyramidTypeU8:
        return static_cast<const uint8_t*>(l.data)[i];
    case pyramidTypeU16:
        return static_cast<const uint16_t*>(l.data)[i];
    case pyramidTypeS16:
        return static_cast<const int16_t*>(l.data)[i];
    default:
        return static_cast<const float*>(l.data)[i];
    }
}

inline int shownByte(int sampleType, double v, bool blended)
{
    // int(v) truncates first, so a blended 200.7 shows as 200. For U16 the high byte is kept
    // (0xABCD gives 0xAB). For S16 the division truncates toward zero before the clamp, so -300
    // gives -1 and then 0, 511 gives 1, and 32767 gives 127.
    switch (sampleType) {
    case pyramidTypeU8:
        return clampByte(int(v));
    case pyramidTypeU16:
        return clampByte(int(v) >> 8);
    case pyramidTypeS16:
        return clampByte(int(v) / 256);
    default:
        (void)blended;
        return floatByte(v);
    }
}

// Draws the canvas's whole view as its render(quick, viewportPass, layerId)
// should, into bgra (4 bytes per pixel); with a viewport pass the view
// buffers are written into `out`.
inline std::vector<uint8_t> draw(const mainImageArea* c, processingProject* p, bool quick, bool viewportPass,
                                 int layerId, double dpr, viewBuffers_t* out)
{
    // The canvas starts all zero and every pixel is then written once by the main loop.
    const int W = c->viewWidth, H = c->viewHeight;
    std::vector<uint8_t> bgra(size_t(W) * H * 4, 0);
    const pyramid_t& img = c->shownImage;
    const double s = c->scale;

    // cc is the integer step between view pixels measured in level-0 pixels, at least 1 when
    // zoomed in.
    int cc = std::max(int(1.0 / s), 1);
    int k = 0;
    // The loop climbs while the step still covers two or more pixels of the next level and that
    // level is fresh. At scale 0.25, cc is 4: k goes to 1, then to 2 (4 / 2 = 2), and stops at 4 /
    // 4 = 1, giving step 4. If level 2 is stale it stops at k = 1.
    while (cc / (1 << k) >= 2 && k + 1 < img.levelCnt && img.levels[k + 1].upToDate)
        ++k;
    const int ls = 1 << k;
    const int wk = img.levels[k].width, hk = img.levels[k].height;

    // View position of image point (0, 0): the view centre minus the scaled centre minus the
    // scroll. With W 40, scale 2, centre 32 and scrollX 10 this gives floor(20 - 64 - 10) = -54.
    const int x0 = int(std::floor(W / 2.0 - c->viewCentreX * s - c->scrollX));
    const int y0 = int(std::floor(H / 2.0 - c->scrollY - c->viewCentreY * s));
    // Visible extent of the image, counted from the clamped left and top edges: the scaled width
    // shortened by the part cut off at a negative origin, then limited to 0..W.
    const int visW = std::max(0, std::min(int(img.levels[0].width * s + std::min(x0, 0)), W));
    const int visH = std::max(0, std::min(int(img.levels[0].height * s + std::min(y0, 0)), H));
    const int left = std::max(x0, 0), top = std::max(y0, 0);

    // Bilinear sampling is used unless a quick pass runs without live anti-aliasing. When zoomed
    // out it is dropped if level 1 is stale.
    bool smooth = !quick || c->liveAntiAliasing;
    if (img.levelCnt > 1 && s < 1.0 && !img.levels[1].upToDate)
        smooth = false;
    const int shortSide = std::min(wk, hk) - 1;
    // nf scales level-0 distances so half the shorter side is about 1. For a 64 x 48 image at
    // level 0, nf = 2 / 47. With a one-pixel side, nf is 0, which zeroes the perspective terms.
    const double nf = shortSide > 0 ? 2.0 / (shortSide * ls) : 0.0;
    // Converts the angle from degrees to radians.
    const double rad = c->angle * 0.017453292519943295;
    const double cs = std::cos(rad), sn = std::sin(rad);
    // Transform centre in level-0 pixels. centreX 0.4 on a 64-wide level 0 gives int(25.6) = 25.
    const int cxl = int(ls * wk * c->centreX), cyl = int(ls * hk * c->centreY);
    // The background checker cells double on high-density screens.
    const int cell = dpr > 1.0 ? 32 : 16;
    // Split position in view pixels. splitX 0.5 of 16 gives column 8.
    const int splitX = int(W * c->splitX), splitY = int(H * c->splitY);
    // The composite draws stored per-layer view results, so it needs a valid preview, a filled
    // viewport, a base layer result, and an ordinary (not viewport) pass.
    const bool composite = c->toneMappingView && !viewportPass && !c->sourcePhotoShown && p->previewValid &&
                           p->viewportFilled && p->layerViewImage[0];
    // Hidden masks force overlay mode 0, which also lets the clipping marks through in layers
    // mode.
    const int overlayMode = c->layerMasksHidden ? 0 : c->layerBrush->maskColor;
    const bool fill = c->toneMappingView && viewportPass;

    if (fill && out) {
        const size_t n = size_t(W) * H;
        out->hdr.assign(n * 3, 0.0f);
        for (auto& v : out->planes)
            v.assign(n, 0);
        out->detail.assign(n, 0);
        out->heal.assign(n, 0);
        for (int l = 0; l < projectLayerCount; ++l)
            out->masks[l].assign(n, 0);
        // Unwritten entries keep what the project's buffers held.
        if (p->viewBuffers[2])
            std::memcpy(out->hdr.data(), p->viewBuffers[2], n * 12);
        // The five planes come from view buffers 3 to 7, two bytes per pixel; the HDR buffer is 12
        // bytes (three floats) per pixel.
        for (int i = 0; i < 5; ++i)
            if (p->viewBuffers[3 + i])
                std::memcpy(out->planes[i].data(), p->viewBuffers[3 + i], n * 2);
        if (p->viewExtraBuffers[1])
            std::memcpy(out->detail.data(), p->viewExtraBuffers[1], n * 2);
        if (p->viewBuffers[0])
            std::memcpy(out->heal.data(), p->viewBuffers[0], n);
        for (int l = 0; l < projectLayerCount; ++l)
            if (p->layerViewMask[l])
                std::memcpy(out->masks[l].data(), p->layerViewMask[l], n);
    }

    const pyramid_t* planes[5] = {&p->lumMask, &p->contrastWork[0], &p->contrastWork[1], &p->contrastWork[2],
                                  &p->luminance16};
    // Each pixel is mapped back to level-k coordinates, classified as background, flat shade, crop
    // colour, composite or shown image, and stored as BGRA plus a marker byte: 255 for image and
    // crop colours, 254 for background.
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            uint8_t* px = bgra.data() + (size_t(y) * W + x) * 4;
            // Offset from the top-left of the visible image area; the view buffers are indexed
            // with it.
            const int bx = x - left, by = y - top;
            // Level-0 image coordinates of this view pixel before any geometry transform.
            double X = (x - x0) / s, Y = (y - y0) / s;
            // The geometry transform works on the offset from the centre. It applies radial
            // distortion per axis, the transform scale, rotation and perspective, then moves back
            // to the centre.
            if (c->cropMode) {
                const double dx = X - cxl, dy = Y - cyl;
                // Normalised squared distance from the centre. On the 64 x 48 image, a point 23.5
                // pixels away gives r2 = 1.
                const double r2 = (dx * dx + dy * dy) * nf * nf;
                // At factor 0 the general formula reduces to r2, so pow is skipped. For any
                // factor, curve and r2 meet at r2 = 0.04, where 25 * r2 = 1.
                const double gx = c->distortionFactorX == 0.0 ? r2 : std::pow(25.0 * r2, c->distortionFactorX + 1.0) * 0.04;
                const double gy = c->distortionFactorY == 0.0 ? r2 : std::pow(25.0 * r2, c->distortionFactorY + 1.0) * 0.04;
                // The distortion amount mixes the identity (weight 1 - d) with the curve (weight
                // d), so d = 0 leaves only the transform scale.
                const double ddx = dx * c->transformScale * ((1.0 - c->distortionX) + c->distortionX * gx);
                const double ddy = dy * c->transformScale * ((1.0 - c->distortionY) + c->distortionY * gy);
                // Standard rotation by the angle.
                const double rx = ddx * cs - ddy * sn;
                const double ry = ddy * cs + ddx * sn;
                // Perspective scales each axis by the other rotated coordinate, so nf = 0 or a
                // zero factor leaves it out.
                X = rx * (1.0 + c->perspectiveX * nf * ry) + cxl;
                Y = ry * (1.0 + c->perspectiveY * nf * rx) + cyl;
            }
            // From level-0 to level-k coordinates.
            const double Xp = X / ls, Yp = Y / ls;
            int ix, iy;
            double w00 = 1, w10 = 0, w01 = 0, w11 = 0;
            if (smooth) {
                // int() truncates toward zero while the fractions use floor and fabs. For Xp =
                // 2.3, ix is 2 and fx is 0.3, weighting column 2 by 0.7 and column 3 by 0.3.
                ix = int(Xp);
                iy = int(Yp);
                const double fx = std::fabs(Xp - std::floor(Xp)), fy = std::fabs(Yp - std::floor(Yp));
                w00 = (1 - fx) * (1 - fy);
                w10 = fx * (1 - fy);
                w01 = (1 - fx) * fy;
                w11 = fx * fy;
            } else {
                // Nearest sampling rounds half up for non-negative coordinates.
                ix = int(Xp + 0.5);
                iy = int(Yp + 0.5);
            }
            // Decided before clamping. Only the crop colours use it; the clamp then keeps every
            // read inside the level.
            const bool outside = ix < 0 || iy < 0 || ix >= wk || iy >= hk;
            // The max with 0 keeps the clamp range valid for an empty level.
            ix = std::clamp(ix, 0, std::max(wk - 1, 0));
            iy = std::clamp(iy, 0, std::max(hk - 1, 0));
            // On the last column or row there is no right or lower neighbour, so those pixels fall
            // back to nearest sampling.
            const bool edge = ix == wk - 1 || iy == hk - 1;
            int r, g, b, marker;
            // Outside the visible image area, or the level has no data.
            if (bx < 0 || by < 0 || bx >= visW || by >= visH || !img.levels[k].data) {
                // Inside the visible area but with nothing to draw: the flat shade.
                if (bx >= 0 && by >= 0 && bx < visW && by < visH) {
                    r = g = b = c->backgroundShades[2];
                    marker = 254;
                } else if (c->cropMode && !outside && img.levels[k].data) {
                    r = 255;
                    g = 255;
                    b = 0;
                    marker = 255;
                } else {
                    // Checker by the parity of cell column plus cell row plus one, so pixel (0, 0)
                    // takes shade 1.
                    r = g = b = c->backgroundShades[((x / cell) + (y / cell) + 1) % 2];
                    marker = 254;
                }
            } else if (!c->imageShown) {
                r = g = b = c->backgroundShades[2];
                marker = 254;
            } else if (c->cropMode && outside) {
                r = 255;
                g = 0;
                b = 255;
                marker = 255;
            } else {
                // View buffers are packed with visW entries per row, starting at the visible
                // top-left.
                const size_t i = size_t(by) * visW + bx;
                const bool nearest = edge || !smooth;
                // Generic blend over any accessor: one read on edges or with nearest sampling,
                // otherwise four bilinear taps.
                auto blend = [&](auto at) {
                    return nearest ? double(at(ix, iy))
                                   : at(ix, iy) * w00 + at(ix + 1, iy) * w10 + at(ix, iy + 1) * w01 +
                                         at(ix + 1, iy + 1) * w11;
                };
                if (fill && out) {
                    if (layerId == 0) {
                        // A source is written only if level k exists with the shown image's width.
                        // Otherwise the seeded value stays, which draw's result still matches.
                        if (p->hdrImage.levels[k].data && p->hdrImage.levels[k].width == wk) {
                            const float* h = static_cast<const float*>(p->hdrImage.levels[k].data);
                            for (int ch = 0; ch < 3; ++ch)
                                out->hdr[i * 3 + ch] =
                                    float(blend([&](int a, int bb) { return double(h[(size_t(bb) * wk + a) * 3 + ch]); }));
                        }
                        for (int pl = 0; pl < 5; ++pl) {
                            if (!planes[pl]->levels[k].data || planes[pl]->levels[k].width != wk)
                                continue;
                            const uint16_t* d = static_cast<const uint16_t*>(planes[pl]->levels[k].data);
                            // The blended double is truncated to int, then narrowed to the buffer
                            // type.
                            out->planes[pl][i] =
                                uint16_t(int(blend([&](int a, int bb) { return double(d[size_t(bb) * wk + a]); })));
                        }
                        if (p->contrastDetail.levels[k].data && p->contrastDetail.levels[k].width == wk) {
                            const int16_t* d = static_cast<const int16_t*>(p->contrastDetail.levels[k].data);
                            out->detail[i] =
                                int16_t(int(blend([&](int a, int bb) { return double(d[size_t(bb) * wk + a]); })));
                        }
                    }
                    // Only layers in use that have a view mask buffer and a mask pyramid are
                    // written. A positive layerId restricts the pass to that one layer, and layer
                    // 0's mask is never written here.
                    if (c->layersMode) {
                        for (int l = 1; l < projectLayerCount; ++l) {
                            if (!p->layerInUse[l] || p->layerMasks[l].levelCnt < 1 || !p->layerViewMask[l])
                                continue;
                            if (layerId >= 1 && l != layerId)
                                continue;
                            const pyramidLevel_t& ml = p->layerMasks[l].levels[k];
                            if (!ml.data || ml.width != wk)
                                continue;
                            const uint8_t* d = static_cast<const uint8_t*>(ml.data);
                            out->masks[l][i] =
                                uint8_t(int(blend([&](int a, int bb) { return double(d[size_t(bb) * wk + a]); })));
                        }
                    }
                }
                // Modes 1 to 4 put the composite right of, left of, below or above the split line.
                // The split column or row itself shows the image, and any other mode value shows
                // none.
                bool splitOk = false;
                switch (c->splitViewMode) {
                case 0:
                    splitOk = true;
                    break;
                case 1:
                    splitOk = x > splitX;
                    break;
                case 2:
                    splitOk = x < splitX;
                    break;
                case 3:
                    splitOk = y > splitY;
                    break;
                case 4:
                    splitOk = y < splitY;
                    break;
                }
                if (composite && splitOk) {
                    // Base layer result: three bytes per pixel at the view-buffer index.
                    const uint8_t* base = p->layerViewImage[0] + i * 3;
                    int col[3] = {base[0], base[1], base[2]};
                    if (c->layersMode) {
                        // S sums the layer weights and M keeps the largest. Unused layers keep
                        // weight 0 and on false.
                        double S = 0, M = 0, wl[projectLayerCount] = {};
                        bool on[projectLayerCount] = {};
                        for (int l = 1; l < projectLayerCount; ++l) {
                            on[l] = p->layerInUse[l] && p->layerShown[l] && p->layerViewImage[l] && p->layerViewMask[l];
                            if (!on[l])
                                continue;
                            // Weight is the mask byte times the opacity, so it ranges over 0..255.
                            wl[l] = p->layerViewMask[l][i] * p->layerSettings[l].layerOpacity;
                            S += wl[l];
                            M = std::max(M, wl[l]);
                        }
                        // The layer colour is the weight-averaged mix of shown layers. It is
                        // blended over the base with alpha M / 255. Masks 128 and 64 at opacity 1
                        // give S = 192 and alpha 128 / 255. With no weight the base stays.
                        if (M > 0 && S > 0) {
                            const double a = M / 255.0;
                            for (int ch = 0; ch < 3; ++ch) {
                                int acc = 0;
                                for (int l = 1; l < projectLayerCount; ++l) {
                                    if (!on[l])
                                        continue;
                                    // Each term is truncated as it is added, so the result can sit
                                    // below the exact weighted mean.
                                    acc = int(acc + p->layerViewImage[l][i * 3 + ch] * wl[l] / S);
                                }
                                acc = std::min(acc, 255);
                                col[ch] = int(acc * a + base[ch] * (1.0 - a));
                            }
                        }
                        const int cur = p->currentLayer;
                        const bool active = p->layerInUse[cur] && p->layerShown[cur];
                        // Modes 1 to 3 tint toward red, green or blue with m = mask / 510, at most
                        // about one half. On layer 0, m is 0 and the colour stays.
                        if (active && overlayMode >= 1 && overlayMode <= 3) {
                            const int ov[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
                            const double m = cur > 0 ? p->layerViewMask[cur][i] / 510.0 : 0.0;
                            for (int ch = 0; ch < 3; ++ch)
                                col[ch] = int(col[ch] * (1 - m) + ov[overlayMode - 1][ch] * m);
                        } else if (active && overlayMode == 4 && cur > 0) {
                            // Mode 4 replaces the colour with the current layer's mask as grey,
                            // only for layers above 0.
                            col[0] = col[1] = col[2] = p->layerViewMask[cur][i];
                        }
                    }
                    // Clipping marks apply outside layers mode, or in it only when overlay mode is
                    // 0.
                    if ((c->markUnderexposed || c->markOverexposed) && (!c->layersMode || overlayMode == 0)) {
                        const int sum = col[0] + col[1] + col[2];
                        // 759 is three times 253. Overexposure is tested first; a sum below 9
                        // marks underexposure in blue.
                        if (c->markOverexposed && sum >= 759) {
                            col[0] = 255;
                            col[1] = col[2] = 0;
                        } else if (c->markUnderexposed && sum < 9) {
                            col[0] = col[1] = 0;
                            col[2] = 255;
                        }
                    }
                    r = col[0];
                    g = col[1];
                    b = col[2];
                } else {
                    // Otherwise the shown image's own samples are blended and converted per
                    // channel.
                    int v[3];
                    for (int ch = 0; ch < 3; ++ch) {
                        const double sv = blend([&](int a, int bb) { return sampleAt(img, k, a, bb, ch); });
                        v[ch] = shownByte(img.sampleType, sv, !nearest);
                    }
                    r = v[0];
                    g = v[1];
                    b = v[2];
                }
                marker = 255;
            }
            // Bytes are stored as blue, green, red, then the marker.
            px[0] = uint8_t(b);
            px[1] = uint8_t(g);
            px[2] = uint8_t(r);
            px[3] = uint8_t(marker);
        }
        // Each row goes through the monitor transform in place, on runs of marker-255 pixels only,
        // so background shades keep their exact values. The row must be complete before its runs
        // are found.
        if (p->colorManagementActive && !p->sameProfiles && p->toMonitorBGRA8) {
            uint8_t* row = bgra.data() + size_t(y) * W * 4;
            for (int x = 0; x < W;) {
                if (row[x * 4 + 3] != 255) {
                    ++x;
                    continue;
                }
                int e = x;
                while (e < W && row[e * 4 + 3] == 255)
                    ++e;
                cmsDoTransform(p->toMonitorBGRA8, row + x * 4, row + x * 4, cmsUInt32Number(e - x));
                x = e;
            }
        }
    }

    if (c->cropMode) {
        // Crop rectangle edges from level-0 image coordinates to view pixels.
        const int cl = int(c->cropRectangle.left * s + x0), cr = int(c->cropRectangle.right * s + x0);
        const int ct = int(c->cropRectangle.top * s + y0), cb = int(c->cropRectangle.bottom * s + y0);
        const bool fine = c->rotating || c->perspectiveDragging || c->distorting || c->geometryChanging;
        // Twelve guide lines per axis while geometry is being dragged or changed, three (thirds)
        // otherwise.
        const int n = fine ? 12 : 3;
        const int Hc = cb - ct, Wc = cr - cl;
        // Guides need at least n pixels per side, which also keeps Hc and Wc non-zero for the
        // modulo below.
        const bool guides = c->guidelinesShown && Hc >= n && Wc >= n;
        for (int y = 0; y < H; ++y) {
            for (int i = W - 1; i >= 0; --i) {
                uint8_t* px = bgra.data() + (size_t(y) * W + i) * 4;
                // Only image pixels and crop colours (marker 255) are shaded; background is left
                // alone.
                if (px[3] != 255)
                    continue;
                const bool inside = ct <= y && y < cb && cl <= i && i < cr;
                if (!inside) {
                    // Outside the rectangle each colour byte drops to a quarter: 200 becomes 50.
                    px[0] >>= 2;
                    px[1] >>= 2;
                    px[2] >>= 2;
                    continue;
                }
                if (!guides)
                    continue;
                bool guide = false;
                for (int j = 1; j <= n; ++j) {
                    // Guide lines start at an offset of (guide - 1/3) times the side and step by
                    // side / n, wrapping with the modulo. For a 60-high rectangle with guideY 1/3
                    // and n = 3 they fall on rows 20, 40 and 0.
                    const int ry = (int(Hc * (c->guideY - 1.0 / 3.0)) + j * (Hc / n)) % Hc;
                    const int rx = (int(Wc * (c->guideX - 1.0 / 3.0)) + j * (Wc / n)) % Wc;
                    if ((ry >= 0 && y == ct + ry) || (rx >= 0 && i == cl + rx))
                        guide = true;
                }
                if (guide) {
                    // Inverts and sets the low bit: 200 becomes 55.
                    px[0] = uint8_t(~px[0] | 1);
                    px[1] = uint8_t(~px[1] | 1);
                    px[2] = uint8_t(~px[2] | 1);
                }
            }
        }
    }
    return bgra;
}

} // namespace reference
