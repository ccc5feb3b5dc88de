// The lens correction engine: the band kernel and the worker that corrects
// every photo of a project (distortion, chromatic aberration, vignetting,
// defringe) and optionally crops them all to one rectangle.
#pragma once

#include <QObject>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lens/lenscalib.h"

class processingProject;

constexpr int lensCorrectionMaxPhotos = 200;

struct _lensCorrection_threadParams_t {
    int32_t width = 0, height = 0;
    int32_t yFrom = 0, yTo = 0;
    const uint16_t* src = nullptr;
    uint16_t* dst = nullptr;
    const uint16_t* edges = nullptr;
    const double* hueTable = nullptr;
    double defringeStrength = 2.0;
    int32_t hueTableStepsPerDegree = 100;
    int32_t centerX = 0, centerY = 0;
    const lensCalibData_t* calib = nullptr;
};

// Corrects rows yFrom..yTo-1 of dst from src; adds 1 to progressCurrent per row.
void _lensCorrection(_lensCorrection_threadParams_t* p);

// The radius normalisation shared by the engine, the automatic crop and the
// preview: r = distance * k, and e for the vignetting radius.
struct lensRadiusScale_t {
    double e = 2.0;
    double k = 0.0;
    double diagonal = 0.0;
};
lensRadiusScale_t lensRadiusScale(int width, int height, const lensCalibData_t* calib);

// Model kinds the correction loops are specialised on.
enum { distPtlens = 0, distPoly3 = 1, distPoly5 = 2, distNone = 3 };
enum { tcaLinear = 0, tcaPoly3 = 1, tcaNone = 2 };

// A calibration's coefficients read once before the pixel loops, so the live
// preview and the full-size pass evaluate the same per-radius model.
struct lensRadialModel_t {
    double pa, pb, pc, pd, p3, p5a, p5b;
    double kr, kb, br, cr, vr, bb, cb, vb;
    double v1, v2, v3;

    explicit lensRadialModel_t(const lensCalibData_t* c)
        : pa(c->lens.ptlens.a), pb(c->lens.ptlens.b), pc(c->lens.ptlens.c), pd(1.0 - pa - pb - pc),
          p3(c->lens.poly3.k1), p5a(c->lens.poly5.k1), p5b(c->lens.poly5.k2), kr(c->tca.linear.kr),
          kb(c->tca.linear.kb), br(c->tca.poly3.br), cr(c->tca.poly3.cr), vr(c->tca.poly3.vr),
          bb(c->tca.poly3.bb), cb(c->tca.poly3.cb), vb(c->tca.poly3.vb), v1(c->vignetting.pa.k1),
          v2(c->vignetting.pa.k2), v3(c->vignetting.pa.k3)
    {
    }

    // Distortion factor at normalised radius r (r2 = r * r).
    template <int DIST>
    double distortion(double r, double r2) const
    {
        if (DIST == distPtlens)
            return pa * r2 * r + pb * r2 + pc * r + pd;
        if (DIST == distPoly3)
            return 1.0 - p3 + p3 * r2;
        if (DIST == distPoly5)
            return 1.0 + p5a * r2 + p5b * r2 * r2;
        return 1.0;
    }

    // Red and blue scale of the lateral chromatic aberration at radius r.
    template <int TCA>
    void chromatic(double r, double r2, double& red, double& blue) const
    {
        red = 1.0;
        blue = 1.0;
        if (TCA == tcaLinear) {
            red = kr;
            blue = kb;
        } else if (TCA == tcaPoly3) {
            red = br * r2 + cr * r + vr;
            blue = bb * r2 + cb * r + vb;
        }
    }

    // Vignetting gain at squared vignetting radius rv2.
    double vignettingGain(double rv2) const { return 1.0 / (1.0 + v1 * rv2 + v2 * rv2 * rv2 + v3 * rv2 * rv2 * rv2); }
};

// Distortion factor A at normalised radius r (1 when off).
double lensDistortionFactor(const lensCalibData_t* calib, double r);

// Defringe of one pixel (values 0..65535, edge the largest edge sample
// 0..65535): lowers the saturation of fringe hues at edges, value kept.
// strengthTerm is strength^2 - 0.5. Shared by the engine and the preview.
inline void lensDefringePixel(double& R, double& G, double& B, double edge, const double* hueTable, int steps,
                              double strengthTerm)
{
    R *= 1.0 / 65535.0;
    G *= 1.0 / 65535.0;
    B *= 1.0 / 65535.0;
    const double V = std::max(R, std::max(G, B));
    if (V == 0.0)
        return; // black stays black (already 0)
    const double n = std::min(R, std::min(G, B));
    const double C = V - n;
    double H, S;
    if (std::fabs(C) < 1e-5) {
        H = 0.0;
        S = 0.0;
    } else {
        if (R == n)
            H = (3.0 - (G - B) / C) * 60.0;
        else if (G == n)
            H = (5.0 - (B - R) / C) * 60.0;
        else
            H = (1.0 - (R - G) / C) * 60.0;
        if (H >= 3600.0)
            H -= 360.0 * std::trunc(H / 360.0);
        while (H >= 360.0)
            H -= 360.0;
        S = C / V;
    }
    const int last = 360 * steps - 1;
    double jd = double(steps) * H;
    int j = jd <= 0.0 ? 0 : (jd >= double(last) ? last : int(jd));
    const double N = hueTable[j];
    const double E = edge * (1.0 / 65535.0);
    const double L = std::min(strengthTerm * E, 1.0);
    const double s = S * (1.0 - N * L);
    const double h6 = H / 60.0;
    const int i = int(h6);
    const double phi = h6 - i;
    const double p = (1.0 - s) * V;
    const double q = (1.0 - s * phi) * V;
    const double t = (1.0 - s * (1.0 - phi)) * V;
    switch (i) {
    case 0: R = V; G = t; B = p; break;
    case 1: R = q; G = V; B = p; break;
    case 2: R = p; G = V; B = t; break;
    case 3: R = p; G = q; B = V; break;
    case 4: R = t; G = p; B = V; break;
    case 5: R = V; G = p; B = q; break;
    default: break;
    }
    R *= 65535.0;
    G *= 65535.0;
    B *= 65535.0;
}

class lensCorrectionWorker : public QObject {
    Q_OBJECT
public:
    lensCorrectionWorker();
    ~lensCorrectionWorker() override;

    int32_t cropLeft = 0;
    int32_t cropRight = 0;
    int32_t cropTop = 0;
    int32_t cropBottom = 0;
    bool autoCrop = false;
    bool strongerTowardsEdges = false;
    processingProject* project = nullptr;
    double lcCenterX = 0.5;
    double lcCenterY = 0.5;
    lensCalibData_t* calibData[lensCorrectionMaxPhotos] = {};
    double* hueTable = nullptr;
    int32_t hueTableStepsPerDegree = 100;
    double defringeStrength = 2.0;

    // Set by doCorrection: true when every photo was corrected and written.
    // On failure every photo is back as it was before the run.
    bool success = false;
    // Set when the run failed because its destination could not be allocated.
    bool outOfMemory = false;

public slots:
    // Emits finished() exactly once, whatever the outcome.
    void doCorrection();

signals:
    void finished();

private:
    bool run();
};

// Test hook: the next destination allocations of doCorrection fail.
void setLensCorrectionAllocFailureForTests(bool fail);
