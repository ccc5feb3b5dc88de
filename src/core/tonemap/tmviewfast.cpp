// The fast form of the tone-mapping kernel for the live view: the kernel's
// steps in single precision on eight pixels at a time, with polynomial exp
// and log. Its 8-bit output stays within one level of the exact kernel's;
// the exact kernel remains the reference (and renders every other output).
//
// Error bounds: expf below 2e-7 relative on [-87, 88]; logf below 2e-7
// absolute on [0.7, 1.42] and below 2e-7 relative elsewhere (the Cephes
// minimax polynomials); x^p as exp(p log x) therefore within 2e-7 + |p log x|
// 2e-7 relative; integer powers by repeated products within 8 units of the
// last place. The mask's tone values come from the tone table's formula, exp
// of a float log times a float power (|product| below 31 for the sliders'
// powers up to 10^0.6), within 4e-6 of the table's. Single-precision steps
// keep every value within a few 1e-6 relative of the double one, far inside
// half an 8-bit level (2e-3), so an output differs only where the exact value
// lies within that distance of a level boundary, and then by one level.
#include "core/tonemap/tmstrip.h"

#include "core/tonemap/lut3d.h"
#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmsettings.h"
#include "core/tonemap/tmtables.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

// The vector helpers are always inlined: their calling convention never matters.
#pragma GCC diagnostic ignored "-Wpsabi"
// Products and sums may fuse here (this form is not bit for bit anyway).
#pragma GCC optimize("fp-contract=fast")

namespace tmdetail {

namespace {

typedef float vf __attribute__((vector_size(32)));
typedef int32_t vi __attribute__((vector_size(32)));
constexpr int lanes = 8;
constexpr int blockN = fastBlockPixels;
// Table reads at scattered places are asked for this many pixels ahead.
constexpr int prefetchAhead = 16;
static_assert(blockN % lanes == 0, "whole vectors per block");

#define TM_VINLINE static inline __attribute__((always_inline))

TM_VINLINE vf load(const float* p)
{
    vf v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

TM_VINLINE void store(float* p, vf v)
{
    std::memcpy(p, &v, sizeof v);
}

TM_VINLINE vf splat(float x)
{
    return vf{} + x;
}

TM_VINLINE vf vmin(vf a, vf b)
{
    return a < b ? a : b;
}

TM_VINLINE vf vmax(vf a, vf b)
{
    return a > b ? a : b;
}

// 0..1, NaN -> 0 (as the exact kernel's clamp).
TM_VINLINE vf clamp01(vf v)
{
    v = v > 0.0f ? v : 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// trunc of v limited to 0..hi, NaN -> 0.
TM_VINLINE vi index(vf v, float hi)
{
    v = v > 0.0f ? v : 0.0f;
    v = v < hi ? v : hi;
    return __builtin_convertvector(v, vi);
}

TM_VINLINE vi asInt(vf v)
{
    vi r;
    std::memcpy(&r, &v, sizeof r);
    return r;
}

TM_VINLINE vf asFloat(vi v)
{
    vf r;
    std::memcpy(&r, &v, sizeof r);
    return r;
}

// e^x; inputs below -87.3 give 0 as well as e^-87.3 does (1e-38), above 88.3 inf.
TM_VINLINE vf vexp(vf x)
{
    const vf big = x > 88.3762626647949f ? splat(INFINITY) : splat(0.0f);
    x = vmin(x, splat(88.3762626647949f));
    x = vmax(x, splat(-87.3365447505531f));
    // Round to nearest with the 1.5 * 2^23 shift.
    const vf n = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
    vf r = x - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    vf p = splat(1.9875691500e-4f);
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * (r * r) + r + 1.0f;
    const vi e = (__builtin_convertvector(n, vi) + 127) << 23;
    const vf y = p * asFloat(e);
    return big > 0.0f ? big : y;
}

// ln x: -inf at 0 (and below the normal range), NaN below 0 and for NaN, inf at inf.
TM_VINLINE vf vlog(vf x)
{
    const vi bits = asInt(x);
    vi e = ((bits >> 23) & 0xff) - 126;
    vf m = asFloat((bits & 0x007fffff) | 0x3f000000); // 0.5 .. 1
    const vi small = m < 0.707106781186547524f;
    e = e + small; // small is -1 where true
    m = small ? m + m - 1.0f : m - 1.0f;
    const vf z = m * m;
    vf p = splat(7.0376836292e-2f);
    p = p * m - 1.1514610310e-1f;
    p = p * m + 1.1676998740e-1f;
    p = p * m - 1.2420140846e-1f;
    p = p * m + 1.4249322787e-1f;
    p = p * m - 1.6668057665e-1f;
    p = p * m + 2.0000714765e-1f;
    p = p * m - 2.4999993993e-1f;
    p = p * m + 3.3333331174e-1f;
    const vf fe = __builtin_convertvector(e, vf);
    vf y = m * z * p;
    y = y + fe * -2.12194440e-4f;
    y = y - 0.5f * z;
    vf r = m + y + fe * 0.693359375f;
    r = x < 1.17549435e-38f ? splat(-INFINITY) : r;
    r = x < 0.0f ? splat(NAN) : r;
    r = x == INFINITY ? splat(INFINITY) : r;
    return x != x ? splat(NAN) : r;
}

// x^p for x >= 0.
TM_VINLINE vf vpow(vf x, float p)
{
    return vexp(vlog(x) * p);
}

// One block's values, by step: structure of arrays, padded to whole vectors.
struct alignas(32) fastBlock_t {
    float R[blockN], G[blockN], B[blockN];
    float x[blockN], y[blockN], L[blockN];
    float u[blockN], v[blockN];
    float small[blockN], medium[blockN], large[blockN], edges[blockN], mask[blockN], sharp[blockN];
    float vig[blockN];
    int32_t iR[blockN], iG[blockN], iB[blockN], iU[blockN], iRow[blockN];
    float ok[blockN]; // 1 for a pixel of this kernel, 0 for one left to the exact kernel
};

// Lane-wise steps over the block; every loop runs over whole vectors (the
// padding lanes hold finite values and are never stored).
inline __attribute__((always_inline)) int runBlockBody(const toneMapping_threadParams_t* P, const stripConsts_t& k, const vignetteTerms_t& vt,
         const fastTables_t& t, const int64_t* pix, const int32_t* col, const int32_t* row, int n, int* exact,
         fastBlock_t& b)
{
    const tmSettings_t* S = P->settings;
    const int nv = (n + lanes - 1) / lanes * lanes;

    // Input. A pixel with a non-finite or large sample goes to the exact kernel.
    // A block of consecutive pixels (every pixel of a dense strip) is read
    // straight from the buffers.
    const bool run = pix[n - 1] - pix[0] == n - 1;
    const int64_t first = pix[0];
    if (run) {
        const float* c = P->hdr + first * 3;
        int j = 0;
        // Eight interleaved pixels at a time: three vectors in, one per channel out.
        for (; j + lanes <= n; j += lanes) {
            const vf a = load(c + 3 * j), m = load(c + 3 * j + 8), z = load(c + 3 * j + 16);
            const vf r0 = __builtin_shuffle(a, m, vi{ 0, 3, 6, 9, 12, 15, 0, 0 });
            const vf g0 = __builtin_shuffle(a, m, vi{ 1, 4, 7, 10, 13, 0, 0, 0 });
            const vf b0 = __builtin_shuffle(a, m, vi{ 2, 5, 8, 11, 14, 0, 0, 0 });
            store(b.R + j, __builtin_shuffle(r0, z, vi{ 0, 1, 2, 3, 4, 5, 10, 13 }));
            store(b.G + j, __builtin_shuffle(g0, z, vi{ 0, 1, 2, 3, 4, 8, 11, 14 }));
            store(b.B + j, __builtin_shuffle(b0, z, vi{ 0, 1, 2, 3, 4, 9, 12, 15 }));
        }
        for (; j < n; ++j) {
            b.R[j] = c[3 * j];
            b.G[j] = c[3 * j + 1];
            b.B[j] = c[3 * j + 2];
        }
    } else {
        for (int j = 0; j < n; ++j) {
            const float* c = P->hdr + pix[j] * 3;
            b.R[j] = c[0];
            b.G[j] = c[1];
            b.B[j] = c[2];
        }
    }
    for (int j = n; j < nv; ++j)
        b.R[j] = b.G[j] = b.B[j] = 0.0f;
    for (int j = 0; j < nv; j += lanes) {
        vf R = load(b.R + j), G = load(b.G + j), B = load(b.B + j);
        const vi inRange = (R >= -50.0f) & (R <= 50.0f) & (G >= -50.0f) & (G <= 50.0f) & (B >= -50.0f)
                           & (B <= 50.0f);
        R = inRange ? R : 0.0f;
        G = inRange ? G : 0.0f;
        B = inRange ? B : 0.0f;
        if (k.wb) {
            const vf Y = 0.3086f * R + 0.6094f * G + 0.082f * B;
            const vf Y2 = Y * Y, Y4 = Y2 * Y2, Y8 = Y4 * Y4;
            const vf v = Y8 * Y4 * Y2 * Y; // Y^15
            const vf a = 1.0f - v;
            vf tt = float(k.kBal) * Y + float(k.tBase);
            tt = vmax(vmin(tt, splat(1.0f)), splat(0.0f));
            R = R * (tt * (v + a * float(S->wbMultipliers[0])) + 1.0f - tt);
            G = G * (tt * (v + a * float(S->wbMultipliers[1])) + 1.0f - tt);
            B = B * (tt * (v + a * float(S->wbMultipliers[2])) + 1.0f - tt);
            const vf Yn = 0.3086f * R + 0.6094f * G + 0.082f * B;
            const vf f = Yn > 0.0001f ? Y / Yn : 1.0f;
            R = vmin(R * f, splat(1.0f));
            G = vmin(G * f, splat(1.0f));
            B = vmin(B * f, splat(1.0f));
        }
        const vf X = 0.4124564f * R + 0.3575761f * G + 0.1804375f * B;
        vf L = 0.2126729f * R + 0.7151522f * G + 0.072175f * B;
        const vf Z = 0.0193339f * R + 0.119192f * G + 0.9503041f * B;
        const vf sum = X + L + Z;
        const vi lit = sum > 0.00001f;
        const vf inv = lit ? 1.0f / sum : 0.0f;
        store(b.x + j, lit ? X * inv : 0.0f);
        store(b.y + j, lit ? L * inv : 0.0f);
        L = lit ? L : 0.0f;
        store(b.L + j, L);
        store(b.ok + j, inRange & (L >= 0.0f) ? splat(1.0f) : splat(0.0f));
    }

    // u16 samples of a plane at the block's pixels, as floats.
    auto plane = [&](const uint16_t* src, float* dst) {
        if (run) {
            src += first;
            for (int j = 0; j < n; ++j)
                dst[j] = float(src[j]);
        } else {
            for (int j = 0; j < n; ++j)
                dst[j] = float(src[pix[j]]);
        }
    };
    if (k.lc) {
        plane(P->lcSmall, b.small);
        plane(P->lcMedium, b.medium);
        plane(P->lcLarge, b.large);
        plane(P->edges, b.edges);
        for (int j = n; j < nv; ++j)
            b.small[j] = b.medium[j] = b.large[j] = b.edges[j] = 0.0f;
        const float details6 = float(k.lcDetails6), range = float(k.lcRange), blackG = float(k.blackG);
        const float halfInvSigma2 = float(-0.5 / k.blackSigma2), powQ = float(k.powQ);
        const float highlights = float(k.lcHighlights), strength = float(k.lcStrength);
        const float shadows = float(k.lcShadows), micro = float(k.lcMicro);
        const bool narrow = k.lcRange < 0.5;
        for (int j = 0; j < nv; j += lanes) {
            vf L = load(b.L + j);
            const vf small = load(b.small + j);
            const vf w = small * (1.0f / 65535.0f);
            const vf A = vmin(load(b.edges + j) * details6 * (1.0f / 65535.0f), splat(1.0f));
            const vf F = (1.0f - A) * (1.0f / 65535.0f);
            const vf Bm = load(b.medium + j) * F + A * w;
            vf T = narrow ? w + 2.0f * range * (Bm - w)
                          : Bm * (2.0f - 2.0f * range) + (2.0f * range - 1.0f) * (load(b.large + j) * F + A * w);
            T = T < w ? small * (0.25f / 65535.0f) + 0.75f * T : T;
            const vi below = L < blackG;
            bool anyBelow = false;
            for (int l = 0; l < lanes; ++l)
                anyBelow = anyBelow || below[l];
            if (anyBelow) {
                const vf d = L - blackG;
                const vf h = vexp(d * d * halfInvSigma2);
                const vi dark = below & (h < 1.0f);
                L = dark ? L * h : L;
                T = dark ? T * h : T;
            }
            const vf L2 = L * L, L4 = L2 * L2, L8 = L4 * L4, L16 = L8 * L8, L32 = L16 * L16;
            const vf raised = vmin((1.0f + L32 * L8) * T, splat(1.0f));
            T = L > 0.995f ? splat(1.0f) : (L > 0.75f ? raised : T);
            const vf H = vexp(vlog(L) * powQ);
            const vf D1 = (1.0f - H) * T + H;
            const vf D2 = D1 + highlights * (T - D1);
            const vf D3 = vmin(L + strength * (D2 - L + shadows * (H * D2 - D2)), splat(1.0f));
            const vf D4 = D3 + 0.25f * micro * (D3 * ((1.0f - D3) * w + (w - 1.0f) * (1.0f - D3) + 1.0f) - D3);
            store(b.L + j, clamp01(D4));
        }
    }

    // Compression, back to RGB, curve indices.
    {
        const bool pw = k.p != 1.0;
        const float p = float(k.p);
        for (int j = 0; j < nv; j += lanes) {
            vf L = load(b.L + j);
            if (pw)
                L = vpow(L, p);
            const vf x = load(b.x + j), y = load(b.y + j);
            const vi lit = y >= 0.00001f;
            const vf q = lit ? L / y : 0.0f;
            const vf X2 = x * q, Z2 = (1.0f - x - y) * q;
            const vf R = lit ? clamp01(3.2404542f * X2 - 1.5371385f * L - 0.4985314f * Z2) : 0.0f;
            const vf G = lit ? clamp01(-0.969266f * X2 + 1.8760108f * L + 0.041556f * Z2) : 0.0f;
            const vf B = lit ? clamp01(0.0556434f * X2 - 0.2040259f * L + 1.0572252f * Z2) : 0.0f;
            const vi iR = index(R * 65535.0f, 65535.0f), iG = index(G * 65535.0f, 65535.0f);
            const vi iB = index(B * 65535.0f, 65535.0f);
            std::memcpy(b.iR + j, &iR, sizeof iR);
            std::memcpy(b.iG + j, &iG, sizeof iG);
            std::memcpy(b.iB + j, &iB, sizeof iB);
        }
    }
    {
        const float* lr = t.lut[0].data();
        const float* lg = t.lut[1].data();
        const float* lb = t.lut[2].data();
        for (int j = 0; j < nv; ++j) {
            if (j + prefetchAhead < nv) {
                __builtin_prefetch(lr + b.iR[j + prefetchAhead]);
                __builtin_prefetch(lg + b.iG[j + prefetchAhead]);
                __builtin_prefetch(lb + b.iB[j + prefetchAhead]);
            }
            b.R[j] = lr[b.iR[j]];
            b.G[j] = lg[b.iG[j]];
            b.B[j] = lb[b.iB[j]];
        }
    }

    if (k.mask) {
        plane(P->mask, b.mask);
        for (int j = n; j < nv; ++j)
            b.mask[j] = 0.0f;
        constexpr int side = tmToneTableSide;
        for (int j = 0; j < nv; j += lanes) {
            const vf R = load(b.R + j), G = load(b.G + j), B = load(b.B + j);
            const vi row = __builtin_convertvector(load(b.mask + j), vi) >> 5;
            const vi iU = index((0.3086f * R + 0.6094f * G + 0.082f * B) * 2047.0f, 2047.0f);
            const vi iR = index(R * 2047.0f, 2047.0f);
            const vi iG = index(G * 2047.0f, 2047.0f);
            const vi iB = index(B * 2047.0f, 2047.0f);
            std::memcpy(b.iU + j, &iU, sizeof iU);
            std::memcpy(b.iR + j, &iR, sizeof iR);
            std::memcpy(b.iG + j, &iG, sizeof iG);
            std::memcpy(b.iB + j, &iB, sizeof iB);
            std::memcpy(b.iRow + j, &row, sizeof row);
        }
        const float* weight = t.toneWeight.data();
        if (!t.tonePower.empty()) {
            // The tone values by the table's formula: small tables, one exp a channel.
            const float* power = t.tonePower.data();
            for (int j = 0; j < nv; ++j) {
                const int r = b.iRow[j];
                const float* lg = t.toneLog.data() + (r >= side / 2 ? 0 : side);
                b.u[j] = weight[b.iU[j]];
                b.mask[j] = power[r];
                b.x[j] = lg[b.iR[j]];
                b.y[j] = lg[b.iG[j]];
                b.v[j] = lg[b.iB[j]];
            }
            for (int j = 0; j < nv; j += lanes) {
                const vf g = load(b.mask + j);
                vi row;
                std::memcpy(&row, b.iRow + j, sizeof row);
                const vi upper = row >= side / 2;
                const vf eR = vexp(load(b.x + j) * g), eG = vexp(load(b.y + j) * g);
                const vf eB = vexp(load(b.v + j) * g);
                store(b.x + j, upper ? eR : 1.0f - eR);
                store(b.y + j, upper ? eG : 1.0f - eG);
                store(b.v + j, upper ? eB : 1.0f - eB);
            }
        } else {
            // The tone table is large and read at scattered places: each read
            // is asked for a few pixels ahead.
            const float* tone = S->toneTable;
            auto at = [&](const int32_t* col, int j) { return tone + b.iRow[j] * side + col[j]; };
            constexpr int ahead = prefetchAhead;
            for (int j = 0; j < std::min(ahead, nv); ++j) {
                __builtin_prefetch(at(b.iR, j));
                __builtin_prefetch(at(b.iG, j));
                __builtin_prefetch(at(b.iB, j));
            }
            for (int j = 0; j < nv; ++j) {
                if (j + ahead < nv) {
                    __builtin_prefetch(at(b.iR, j + ahead));
                    __builtin_prefetch(at(b.iG, j + ahead));
                    __builtin_prefetch(at(b.iB, j + ahead));
                }
                b.u[j] = weight[b.iU[j]];
                b.x[j] = *at(b.iR, j);
                b.y[j] = *at(b.iG, j);
                b.v[j] = *at(b.iB, j);
            }
        }
        for (int j = 0; j < nv; j += lanes) {
            const vf u = load(b.u + j);
            store(b.R + j, (1.0f - u) * load(b.R + j) + u * load(b.x + j));
            store(b.G + j, (1.0f - u) * load(b.G + j) + u * load(b.y + j));
            store(b.B + j, (1.0f - u) * load(b.B + j) + u * load(b.v + j));
        }
    }

    if (k.selSat) {
        for (int j = 0; j < nv; j += lanes) {
            const vf R = load(b.R + j), G = load(b.G + j), B = load(b.B + j);
            const vf mx = vmax(R, vmax(G, B));
            const vf mn = vmin(R, vmin(G, B));
            const vf d = mx - mn;
            const vi rMin = R == mn, gMin = G == mn;
            const vf num = rMin ? G - B : (gMin ? B - R : R - G);
            const vf base = rMin ? splat(3.0f) : (gMin ? splat(5.0f) : splat(1.0f));
            vf h = (base - num / d) * 60.0f;
            h = h >= 360.0f ? h - 360.0f : h;
            h = (mx == 0.0f) | (d < 0.00001f) ? 0.0f : h;
            const vi iH = index(h * 182.04166666666669f, 65535.0f);
            const vi iM = index(mx * 65535.0f, 65535.0f);
            std::memcpy(b.iU + j, &iH, sizeof iH);
            std::memcpy(b.iR + j, &iM, sizeof iM);
        }
        const float* hue = t.hueSat.data();
        const float* bright = t.brightSat.data();
        for (int j = 0; j < nv; ++j) {
            if (j + prefetchAhead < nv) {
                __builtin_prefetch(hue + b.iU[j + prefetchAhead]);
                __builtin_prefetch(bright + b.iR[j + prefetchAhead]);
            }
            b.u[j] = hue[b.iU[j]];
            b.v[j] = bright[b.iR[j]];
        }
        for (int j = 0; j < nv; j += lanes) {
            vf R = load(b.R + j), G = load(b.G + j), B = load(b.B + j);
            const vf Y = 0.3086f * R + 0.6094f * G + 0.082f * B;
            const vf dh = 1.0f + load(b.u + j), db = 1.0f + load(b.v + j);
            R = Y + dh * (R - Y);
            G = Y + dh * (G - Y);
            B = Y + dh * (B - Y);
            store(b.R + j, Y + db * (R - Y));
            store(b.G + j, Y + db * (G - Y));
            store(b.B + j, Y + db * (B - Y));
        }
    }

    if (k.matrix) {
        const double(*M)[4] = S->colorMatrix;
        const float m00 = float(M[0][0]), m10 = float(M[1][0]), m20 = float(M[2][0]), m30 = float(M[3][0]);
        const float m01 = float(M[0][1]), m11 = float(M[1][1]), m21 = float(M[2][1]), m31 = float(M[3][1]);
        const float m02 = float(M[0][2]), m12 = float(M[1][2]), m22 = float(M[2][2]), m32 = float(M[3][2]);
        for (int j = 0; j < nv; j += lanes) {
            const vf R = load(b.R + j), G = load(b.G + j), B = load(b.B + j);
            store(b.R + j, R * m00 + G * m10 + B * m20 + m30);
            store(b.G + j, R * m01 + G * m11 + B * m21 + m31);
            store(b.B + j, R * m02 + G * m12 + B * m22 + m32);
        }
    }

    if (P->sharpen && k.sharpenFactor != 0.0) {
        if (run) {
            for (int j = 0; j < n; ++j)
                b.sharp[j] = float(P->sharpen[first + j]);
        } else {
            for (int j = 0; j < n; ++j)
                b.sharp[j] = float(P->sharpen[pix[j]]);
        }
        for (int j = n; j < nv; ++j)
            b.sharp[j] = 0.0f;
        const float f = float(k.sharpenFactor / 65534.0);
        for (int j = 0; j < nv; j += lanes) {
            const vf e = load(b.sharp + j) * f;
            store(b.R + j, load(b.R + j) + e);
            store(b.G + j, load(b.G + j) + e);
            store(b.B + j, load(b.B + j) + e);
        }
    }

    if (k.vignette) {
        const float last = float(S->vignetteTableSize - 1);
        const float* vig = t.vignette.data();
        for (int j = 0; j < n; ++j)
            b.vig[j] = float(vt.colTerm[size_t(col[j] - vt.colLo)] + vt.rowTerm[size_t(row[j] - vt.rowLo)]);
        for (int j = n; j < nv; ++j)
            b.vig[j] = 0.0f;
        const float scale = float(10.0 * k.D);
        for (int j = 0; j < nv; j += lanes) {
            vf O = load(b.vig + j);
            O = O > 0.0f ? O : 0.0f;
            // sqrt through the hardware's own instruction, lane by lane.
            vf r;
            for (int l = 0; l < lanes; ++l)
                r[l] = __builtin_sqrtf(O[l]);
            const vi iV = index(r * scale, last);
            std::memcpy(b.iU + j, &iV, sizeof iV);
        }
        for (int j = 0; j < nv; ++j)
            b.u[j] = vig[b.iU[j]];
        for (int j = 0; j < nv; j += lanes) {
            const vf g = load(b.u + j);
            store(b.R + j, load(b.R + j) * g);
            store(b.G + j, load(b.G + j) * g);
            store(b.B + j, load(b.B + j) * g);
        }
    }

    for (int j = 0; j < nv; j += lanes) {
        store(b.R + j, clamp01(load(b.R + j)));
        store(b.G + j, clamp01(load(b.G + j)));
        store(b.B + j, clamp01(load(b.B + j)));
    }

    const bool levels = k.levels && !(k.black == 0.0 && k.invRange == 1.0);
    if (k.lut3d) {
        const lut3DData_t* lut = S->lut3D;
        const int N = lut->size;
        const float* d = lut->data;
        const float opacity = float(S->lutOpacity);
        for (int j = 0; j < n; ++j) {
            const float c[3] = { b.R[j], b.G[j], b.B[j] };
            int i0[3], i1[3];
            float f[3];
            for (int ch = 0; ch < 3; ++ch) {
                const float v = c[ch] * float(N - 1);
                i0[ch] = std::min(std::max(int(v), 0), N - 1);
                f[ch] = v - float(i0[ch]);
                i1[ch] = std::min(i0[ch] + 1, N - 1);
            }
            auto at = [&](int r, int g, int bb) { return d + (size_t(r * N + g) * N + bb) * 3; };
            const float* c000 = at(i0[0], i0[1], i0[2]);
            const float* c001 = at(i0[0], i0[1], i1[2]);
            const float* c010 = at(i0[0], i1[1], i0[2]);
            const float* c011 = at(i0[0], i1[1], i1[2]);
            const float* c100 = at(i1[0], i0[1], i0[2]);
            const float* c101 = at(i1[0], i0[1], i1[2]);
            const float* c110 = at(i1[0], i1[1], i0[2]);
            const float* c111 = at(i1[0], i1[1], i1[2]);
            float o[3];
            for (int ch = 0; ch < 3; ++ch) {
                const float c00 = c000[ch] + f[2] * (c001[ch] - c000[ch]);
                const float c01 = c010[ch] + f[2] * (c011[ch] - c010[ch]);
                const float c10 = c100[ch] + f[2] * (c101[ch] - c100[ch]);
                const float c11 = c110[ch] + f[2] * (c111[ch] - c110[ch]);
                const float c0 = c00 + f[1] * (c01 - c00);
                const float c1 = c10 + f[1] * (c11 - c10);
                o[ch] = std::min(c[ch] + opacity * (c0 + f[0] * (c1 - c0) - c[ch]), 1.0f);
            }
            b.R[j] = o[0];
            b.G[j] = o[1];
            b.B[j] = o[2];
        }
    }
    if (levels) {
        const float black = float(k.black), invRange = float(1.0 / k.invRange);
        for (int j = 0; j < nv; j += lanes) {
            store(b.R + j, (load(b.R + j) - black) * invRange);
            store(b.G + j, (load(b.G + j) - black) * invRange);
            store(b.B + j, (load(b.B + j) - black) * invRange);
        }
    }
    if (k.lut3d || levels) {
        for (int j = 0; j < nv; j += lanes) {
            store(b.R + j, clamp01(load(b.R + j)));
            store(b.G + j, clamp01(load(b.G + j)));
            store(b.B + j, clamp01(load(b.B + j)));
        }
    }

    for (int j = 0; j < nv; j += lanes) {
        const vi r = index(load(b.R + j) * 255.0f, 255.0f);
        const vi g = index(load(b.G + j) * 255.0f, 255.0f);
        const vi bb = index(load(b.B + j) * 255.0f, 255.0f);
        std::memcpy(b.iR + j, &r, sizeof r);
        std::memcpy(b.iG + j, &g, sizeof g);
        std::memcpy(b.iB + j, &bb, sizeof bb);
    }
    int left = 0;
    uint8_t* out = P->out8;
    for (int j = 0; j < n; ++j) {
        if (b.ok[j] == 0.0f) {
            exact[left++] = j;
            continue;
        }
        uint8_t* o = out + pix[j] * 3;
        o[0] = uint8_t(b.iR[j]);
        o[1] = uint8_t(b.iG[j]);
        o[2] = uint8_t(b.iB[j]);
    }
    return left;
}

// The body compiled for the processor at hand: AVX2 with fused multiply-add
// where there is, SSE2 otherwise.
#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) int runBlockAvx2(const toneMapping_threadParams_t* P, const stripConsts_t& k,
                                                     const vignetteTerms_t& vt, const fastTables_t& t,
                                                     const int64_t* pix, const int32_t* col, const int32_t* row,
                                                     int n, int* exact, fastBlock_t& b)
{
    return runBlockBody(P, k, vt, t, pix, col, row, n, exact, b);
}
#endif

int runBlockPlain(const toneMapping_threadParams_t* P, const stripConsts_t& k, const vignetteTerms_t& vt,
                  const fastTables_t& t, const int64_t* pix, const int32_t* col, const int32_t* row, int n,
                  int* exact, fastBlock_t& b)
{
    return runBlockBody(P, k, vt, t, pix, col, row, n, exact, b);
}

using runBlock_t = int (*)(const toneMapping_threadParams_t*, const stripConsts_t&, const vignetteTerms_t&,
                           const fastTables_t&, const int64_t*, const int32_t*, const int32_t*, int, int*,
                           fastBlock_t&);

runBlock_t chooseRunBlock()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return runBlockAvx2;
#endif
    return runBlockPlain;
}

} // namespace

bool fastViewAvailable()
{
    return true;
}

namespace {

// The formula's tables when every row of the record's tone table matches it
// at three columns (both ends and the middle) for the record's strength;
// else none, and the view reads the table itself.
void makeToneFormula(const tmSettings_t* S, fastTables_t* t)
{
    constexpr int side = tmToneTableSide;
    t->toneLog.clear();
    t->tonePower.clear();
    if (!S->toneTable)
        return;
    // ln v and ln(1 - v) depend on the side only.
    static const std::vector<double> logs = []() {
        std::vector<double> l(2 * side);
        for (int j = 0; j < side; ++j) {
            l[size_t(j)] = toneTableLog(j, side, true);
            l[size_t(side + j)] = toneTableLog(j, side, false);
        }
        return l;
    }();
    const double strength = toneTableStrength(S);
    std::vector<float> power(side);
    for (int i = 0; i < side; ++i) {
        const double g = toneTableRowPower(i, side, strength);
        const bool upper = toneTableUpperRow(i, side);
        const double* lg = logs.data() + (upper ? 0 : side);
        const float* row = S->toneTable + size_t(i) * side;
        for (int j : {0, side / 2, side - 1})
            if (row[j] != toneTableEntry(lg[j], g, upper))
                return;
        power[size_t(i)] = float(g);
    }
    t->toneLog.assign(logs.begin(), logs.end());
    t->tonePower = std::move(power);
}

} // namespace

void makeFastTables(const tmSettings_t* S, fastTables_t* t)
{
    auto copy = [](const double* from, size_t n, std::vector<float>* to) {
        to->resize(from ? n : 0);
        for (size_t i = 0; from && i < n; ++i)
            (*to)[i] = float(from[i]);
    };
    copy(S->lutR, 65536, &t->lut[0]);
    copy(S->lutG, 65536, &t->lut[1]);
    copy(S->lutB, 65536, &t->lut[2]);
    copy(S->hueSatTable, 65536, &t->hueSat);
    copy(S->brightnessSatTable, 65536, &t->brightSat);
    copy(S->toneWeightTable, 2048, &t->toneWeight);
    copy(S->vignetteTable, size_t(std::max(S->vignetteTableSize, 0)), &t->vignette);
    makeToneFormula(S, t);
}

int fastViewBlock(const toneMapping_threadParams_t* P, const stripConsts_t& k, const vignetteTerms_t& v,
                  const fastTables_t& t, const int64_t* pix, const int32_t* col, const int32_t* row, int n,
                  int* exact)
{
    if (n <= 0)
        return 0;
    thread_local fastBlock_t block;
    // Subnormal floats (the tails of exp and of high powers of small values)
    // count as zero here: far below an 8-bit level, and the processor's slow
    // path for them would cost more than the rest of the block.
#if defined(__x86_64__)
    const unsigned int csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8040);
#endif
    static const runBlock_t runBlock = chooseRunBlock();
    const int left = runBlock(P, k, v, t, pix, col, row, n, exact, block);
#if defined(__x86_64__)
    _mm_setcsr(csr);
#endif
    return left;
}

} // namespace tmdetail
