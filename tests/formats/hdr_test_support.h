// Fixtures of the RGBE and OpenEXR tests: log capture, an output buffer
// whose end touches an inaccessible page, a file-size limit that makes
// writes fail, and LittleCMS float transforms.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include <lcms2.h>

#include <sys/resource.h>

#include <csignal>
#include <cstddef>
#include <cstring>

#include "app/log.h"
#include "common/file_size_limit.h"
#include "common/guarded_buffer.h"

namespace hdrtest {

struct LogCapture {
    QStringList lines;
    LogCapture() { setLogCaptureForTests(&lines); }
    ~LogCapture() { setLogCaptureForTests(nullptr); }
    int countStartingWith(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : lines)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// Float output buffer ending at a PROT_NONE page, filled with a marker.
class GuardedFloats : public testutil::guardedBuffer<float> {
public:
    explicit GuardedFloats(size_t count, float fill = -12345.0f) : guardedBuffer<float>(count, fill) {}
};

using FileSizeLimit = testutil::fileSizeLimit;

// RGB primaries and white point as eight numbers.
inline cmsHPROFILE rgbProfile(const double p[8], double gamma)
{
    const cmsCIExyY white = {p[6], p[7], 1.0};
    const cmsCIExyYTRIPLE prim = {{p[0], p[1], 1.0}, {p[2], p[3], 1.0}, {p[4], p[5], 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &prim, curves);
    cmsFreeToneCurve(curve);
    return h;
}

constexpr double kRec709[8] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
constexpr double kRec2020[8] = {0.708, 0.292, 0.17, 0.797, 0.131, 0.046, 0.3127, 0.329};

// A float transform between two RGB spaces; format TYPE_RGB_FLT or TYPE_RGBA_FLT.
inline cmsHTRANSFORM floatTransform(const double in[8], double inGamma, const double out[8],
                                    double outGamma, cmsUInt32Number format)
{
    cmsHPROFILE a = rgbProfile(in, inGamma);
    cmsHPROFILE b = rgbProfile(out, outGamma);
    cmsHTRANSFORM t = cmsCreateTransform(a, format, b, format, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOCACHE);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return t;
}

// Names in a folder other than the given ones (left-over temporary files).
inline QStringList strayFiles(const QString& dir, const QStringList& expected)
{
    QStringList names =
        QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& e : expected)
        names.removeAll(e);
    return names;
}

} // namespace hdrtest
