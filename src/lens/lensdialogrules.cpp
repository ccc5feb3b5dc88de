/*
 * Widget-free rules for the lens-correction dialog: each function takes plain values and either
 * returns a result or writes into storage the caller passes. They share no state and need no call
 * order. lensDialogSizes picks the layout from the screen area, the selector and history helpers
 * shape combo-box texts, and defaultDefringeKneePoints gives points that fillDefringeHueTable can
 * sample through calcSelectiveCurve.
 */
#include "lens/lensdialogrules.h"

#include <algorithm>
#include <cmath>

#include "core/tonemap/selectivecurve.h"

lensDialogSizes_t lensDialogSizes(int W, int H, double s)
{
    lensDialogSizes_t r;
    r.tabs = H <= 900 * s;
    r.wideHeader = W > 1500 * s;
    const QSize small(int(450 * s), int(380 * s));
    const QSize large(int(500 * s), int(420 * s));
    // Only tabs and wideHeader scale their limits by s; the cut-offs below compare raw pixels. For
    // example, W=1920 and H=1080 give a minimum of 1632 x 972 and the large preview size.
    if (W < 1024) {
        r.minimum = QSize(W, H);
        r.previewMinimum = small;
    } else if (H >= 1050) {
        r.minimum = QSize(int(0.85 * W), int(0.9 * H));
        r.previewMinimum = large;
    } else if (H > 900) {
        r.minimum = QSize(int(0.85 * W), int(0.95 * H));
        r.previewMinimum = large;
    } else if (H >= 800) {
        r.minimum = QSize(W, H);
        r.previewMinimum = large;
    } else {
        r.minimum = QSize(W, H);
        r.previewMinimum = small;
    }
    return r;
}

int lensCorrectionKindCode(bool d, bool t, bool v)
{
    // Tests run from most groups to fewest, so a combination returns before any of its subsets is
    // tested; d and v alone fail the first two tests and give 7.
    if (d && t && v)
        return 1;
    if (d && t)
        return 5;
    if (d && v)
        return 7;
    if (t && v)
        return 6;
    if (d)
        return 3;
    if (t)
        return 2;
    if (v)
        return 4;
    return 0;
}

bool modelContainsMaker(const QString& model, const QString& maker)
{
    const QStringList words = maker.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    // Empty words from doubled spaces never pass the size test. Maker "Leica Camera AG" and model
    // "Leica Q2" match on "Leica".
    for (const QString& w : words)
        if (w.size() > 3 && model.contains(w, Qt::CaseSensitive))
            return true;
    return false;
}

QString lensSelectorText(const QString& maker, const QString& model)
{
    return modelContainsMaker(model, maker) ? model : maker + QStringLiteral(", ") + model;
}

QStringList lensSearchHistory(const QStringList& items, const QString& text, int maxItems)
{
    const QString first = items.isEmpty() ? QString() : items.first();
    if (text == first)
        return items;
    QStringList list = items;
    // The exact indexOf removes only an identical item, so a case variant stays: items
    // {"a","Canon"} and text "canon" give {"canon","a","Canon"}.
    if (list.contains(text, Qt::CaseInsensitive)) {
        const int exact = list.indexOf(text);
        if (exact >= 0)
            list.removeAt(exact);
    }
    list.prepend(text);
    while (list.size() > maxItems)
        list.removeLast();
    return list;
}

double ptlensSliderLimit(double a, double b, double c)
{
    const double m = std::max(std::fabs(a), std::max(std::fabs(b), std::fabs(c)));
    // Rounds up to the next tenth: a largest magnitude of 0.234 gives ceil(2.34) / 10 = 0.3.
    if (m > 0.2)
        return std::ceil(10.0 * m) / 10.0;
    return 0.2;
}

void neutralLensCoefficients(lensCalibData_t* d)
{
    d->tca.linear.kr = d->tca.linear.kb = 1.0;
    d->tca.poly3.br = 0.0;
    d->tca.poly3.vr = 1.0;
    d->tca.poly3.bb = 0.0;
    d->tca.poly3.vb = 1.0;
    d->tca.poly3.cr = d->tca.poly3.cb = 0.0;
    d->lens.ptlens.a = d->lens.ptlens.b = d->lens.ptlens.c = 0.0;
    d->lens.poly3.k1 = 0.0;
    d->lens.poly5.k1 = d->lens.poly5.k2 = 0.0;
    d->vignetting.pa.k1 = d->vignetting.pa.k2 = d->vignetting.pa.k3 = 0.0;
}

QList<selKneePoints_t> defaultDefringeKneePoints()
{
    QList<selKneePoints_t> out;
    for (double deg : {160.0, 180.0, 300.0, 330.0}) {
        selKneePoints_t k;
        k.x = deg / 360.0;
        k.y = 0.0;
        k.sigma = 1.0;
        out.append(k);
    }
    return out;
}

void fillDefringeHueTable(double* table, int stepsPerDegree, const QList<selKneePoints_t>& points)
{
    if (!table || stepsPerDegree < 1)
        return;
    // The table must hold at least stepsPerDegree x 360 doubles.
    calcSelectiveCurve(2, table, stepsPerDegree * 360, points, false);
}

void lensCommonCropRect(const int* left, const int* top, const int* right, const int* bottom, int count, int w,
                        int h, int* outLeft, int* outTop, int* outRight, int* outBottom)
{
    // With count 0 the full frame is returned; otherwise each of the four arrays must hold count
    // entries.
    int l = 0, t = 0, r = w - 1, b = h - 1;
    for (int i = 0; i < count; ++i) {
        l = std::max(l, left[i]);
        t = std::max(t, top[i]);
        r = std::min(r, right[i]);
        b = std::min(b, bottom[i]);
    }
    *outLeft = l;
    *outTop = t;
    *outRight = r;
    *outBottom = b;
}
