/*
 * Reads the calibration entries of one lens from its database file, caches them per file, maker,
 * model and crop factor, and turns them into one coefficient set per model for a requested focal
 * length and aperture. The handler's element callbacks, driven through parse, collect each lens
 * element's entries into a scratch record through addLensCalibEntry. When a lens whose maker and
 * model both match ends, the handler copies those lists into the caller's record if its crop
 * factor is the nearest so far. getInterpolatedCalibData then interpolates distortion and TCA
 * terms along focal length with a cubic Hermite spline, and vignetting terms by inverse-distance
 * weighting over focal, aperture and distance.
 */
#include "lens/lenscalib.h"

#include "app/log.h"

#include <cmath>

void resetLensCalibData(lensCalibData_t* data)
{
    // Assigning a default-constructed record clears lists, models, enabled flags and terms in one
    // step; cropRatio is saved and restored around the assignment so a reset keeps it.
    const double cropRatio = data->cropRatio;
    *data = lensCalibData_t();
    data->cropRatio = cropRatio;
}

namespace {

// An attribute as a number, or the default when missing or empty.
double attr(const QMap<QString, QString>& a, const char* name, double fallback)
{
    const QString v = a.value(QLatin1String(name));
    // An absent attribute and one given as an empty string both yield the fallback; any other text
    // goes through lensfunToDouble.
    return v.isEmpty() ? fallback : lensfunToDouble(v);
}

} // namespace

void addLensCalibEntry(lensCalibData_t* data, const QString& qName, const QMap<QString, QString>& a)
{
    const QString model = a.value(QStringLiteral("model"));
    // The model attribute picks the list, and each accepted entry also overwrites the kind's model
    // index, so when a lens lists entries of several models the last one read decides the index.
    // Unknown models add nothing and leave the index as it was.
    if (qName == QLatin1String("distortion")) {
        if (model == QLatin1String("ptlens")) {
            data->lens.model = 0;
            data->lens.ptlens_list.append(
                {attr(a, "focal", -1.0), attr(a, "a", 0.0), attr(a, "b", 0.0), attr(a, "c", 0.0)});
        } else if (model == QLatin1String("poly3")) {
            data->lens.model = 1;
            data->lens.poly3_list.append({attr(a, "focal", -1.0), attr(a, "k1", 0.0)});
        } else if (model == QLatin1String("poly5")) {
            data->lens.model = 2;
            data->lens.poly5_list.append({attr(a, "focal", -1.0), attr(a, "k1", 0.0), attr(a, "k2", 0.0)});
        }
    } else if (qName == QLatin1String("tca")) {
        if (model == QLatin1String("linear")) {
            data->tca.model = 0;
            // kr falls back to the r attribute and then to 1.0, and kb likewise to b, so either
            // spelling is read; 1.0 is the same value the empty-list default uses.
            data->tca.linear_list.append({attr(a, "focal", -1.0), attr(a, "kr", attr(a, "r", 1.0)),
                                          attr(a, "kb", attr(a, "b", 1.0))});
        } else if (model == QLatin1String("poly3")) {
            data->tca.model = 1;
            data->tca.poly3_list.append({attr(a, "focal", -1.0), attr(a, "br", 0.0), attr(a, "vr", 1.0),
                                         attr(a, "bb", 0.0), attr(a, "vb", 1.0), attr(a, "cr", 0.0),
                                         attr(a, "cb", 0.0)});
        }
    } else if (qName == QLatin1String("vignetting")) {
        if (model == QLatin1String("pa")) {
            data->vignetting.model = 0;
            data->vignetting.pa_list.append({attr(a, "focal", -1.0), attr(a, "aperture", -1.0),
                                             attr(a, "distance", -1.0), attr(a, "k1", 0.0), attr(a, "k2", 0.0),
                                             attr(a, "k3", 0.0)});
        }
    }
}

lensfunDbHandlerCalib::lensfunDbHandlerCalib(const QString& filePath, const lensfunLens_t& lens,
                                             lensCalibData_t* calibData)
    : filePath(filePath), wanted(lens), target(calibData)
{
    // The caller's record is cleared at construction, so a file with no matching lens leaves it in
    // the reset state rather than with older data.
    resetLensCalibData(target);
}

lensfunDbHandlerCalib::~lensfunDbHandlerCalib()
{
    delete work;
}

bool lensfunDbHandlerCalib::parse(const QString& path)
{
    return lensfunParseFile(path, this);
}

bool lensfunDbHandlerCalib::startElement(const QString& qName, const QMap<QString, QString>& a)
{
    currentElement = qName;
    // Maker and model elements carrying a lang attribute are localized names; clearing
    // currentElement keeps characters from overwriting the names compared in endElement.
    if ((qName == QLatin1String("maker") || qName == QLatin1String("model")) &&
        !a.value(QStringLiteral("lang")).isEmpty())
        currentElement.clear();

    // Entries are added only inside a lens, after its calibration element opened and once maker
    // and model matched; this runs before the calibration flag is set, so the calibration element
    // itself is never passed on.
    if (inLens && calibrationSeen && matched && work)
        addLensCalibEntry(work, qName, a);
    if (inLens && qName == QLatin1String("calibration"))
        calibrationSeen = true;
    // Each lens element starts from fresh scratch state: the previous record is freed and a new
    // reset one allocated, so lists never carry over between lens elements.
    if (qName == QLatin1String("lens")) {
        matched = false;
        inLens = true;
        workMaker.clear();
        workModel.clear();
        // As the database reader: no cropfactor element means 1.0, not the
        // previous lens's value.
        workCropfactor = 1.0;
        delete work;
        work = new lensCalibData_t();
        resetLensCalibData(work);
    }
    return true;
}

bool lensfunDbHandlerCalib::characters(const QString& text)
{
    // Text counts only inside a lens while a named element is open; endElement clears
    // currentElement, so text after a closing tag is ignored.
    if (!inLens || currentElement.isEmpty())
        return true;
    if (currentElement == QLatin1String("maker"))
        workMaker = text;
    else if (currentElement == QLatin1String("cropfactor"))
        workCropfactor = lensfunToDouble(text);
    else if (currentElement == QLatin1String("model"))
        workModel = lensfunModelText(text);
    return true;
}

bool lensfunDbHandlerCalib::endElement(const QString& qName)
{
    if (inLens && (qName == QLatin1String("maker") || qName == QLatin1String("model"))) {
        // A match needs both names equal; it is tested at the end of each maker and model element,
        // so it turns true once the second of the two has been read.
        if (workMaker == wanted.maker && workModel == wanted.model)
            matched = true;
    }
    if (qName == QLatin1String("lens") && work) {
        if (matched) {
            const double d = std::fabs(wanted.cropfactor - workCropfactor);
            // The first match always wins because bestDistance starts at -1, and <= lets a later
            // equally near lens replace an earlier one. Example: wanted 1.5, lenses at 1.0 and 1.6
            // give 0.5 then 0.1, so the second is kept.
            if (bestDistance < 0.0 || d <= bestDistance) {
                bestDistance = d;
                // Only the three correction kinds are copied; target->cropRatio stays as it was. A
                // kind is enabled exactly when some entry set its model.
                target->lens = work->lens;
                target->tca = work->tca;
                target->vignetting = work->vignetting;
                target->lens.enabled = target->lens.model != -1;
                target->tca.enabled = target->tca.model != -1;
                target->vignetting.enabled = target->vignetting.model != -1;
                logMessage("- lens.enabled=%d\n", int(target->lens.enabled));
                logMessage("- tca.enabled=%d\n", int(target->tca.enabled));
                logMessage("- vignetting.enabled=%d\n", int(target->vignetting.enabled));
            }
        }
        // Scratch state is dropped after every lens, matching or not, so the next lens element
        // starts unmatched.
        matched = false;
        inLens = false;
        delete work;
        work = nullptr;
    }
    currentElement.clear();
    return true;
}

bool lensfunDbHandlerCalib::fatalError(int line, int column, const QString& message)
{
    logMessage("Error while parsing %s, at line: %d, column: %d, message: '%s'\n", filePath.toLocal8Bit().constData(),
               line, column, message.toLocal8Bit().constData());
    return false;
}

namespace {

// Cubic Hermite over the entries around F: N1/N0 the nearest and next above,
// N2/N3 the nearest and next below; no extrapolation.
template <typename T, size_t N>
void splineInterpolate(const QList<T>& list, double F, T* out, double T::*const (&terms)[N])
{
    // n1/d1 hold the nearest entry above F and n0/d0 the next one above; n2/d2 and n3/d3 the
    // nearest and next at or below F. Distances are kept positive.
    const T* n0 = nullptr;
    const T* n1 = nullptr;
    const T* n2 = nullptr;
    const T* n3 = nullptr;
    double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
    for (const T& e : list) {
        const double df = F - e.focal;
        // An entry within 0.1 of F is copied as is and ends the search.
        if (std::fabs(df) < 0.1) {
            for (auto t : terms)
                out->*t = e.*t;
            return;
        }
        if (df >= 0.0) {
            // A nearer entry pushes the current nearest into second place; one between the two
            // only replaces the second.
            if (!n2 || df < d2) {
                n3 = n2;
                d3 = d2;
                n2 = &e;
                d2 = df;
            } else if (!n3 || df < d3) {
                n3 = &e;
                d3 = df;
            }
        } else {
            const double ad = -df;
            if (!n1 || ad < d1) {
                n0 = n1;
                d0 = d1;
                n1 = &e;
                d1 = ad;
            } else if (!n0 || ad < d0) {
                n0 = &e;
                d0 = ad;
            }
        }
    }
    // With entries on one side only, the nearest is copied, as there is nothing to interpolate
    // towards; an empty list returns at the next check without writing out.
    if (n1 && !n2) {
        for (auto t : terms)
            out->*t = n1->*t;
        return;
    }
    if (n2 && !n1) {
        for (auto t : terms)
            out->*t = n2->*t;
        return;
    }
    if (!n1 || !n2)
        return;
    // t runs from 0 at n1 (above F) to 1 at n2 (below). Example: entries at 20 and 50 with values
    // 0.03 and 0.01, F = 35: t = (35-50)/(20-50) = 0.5; with no outer neighbours both tangents are
    // y2-y1, and weights 0.5, 0.125, 0.5, -0.125 give 0.02.
    const double t = (F - n1->focal) / (n2->focal - n1->focal);
    const double t2 = t * t, t3 = t2 * t;
    for (auto m : terms) {
        const double y1 = n1->*m, y2 = n2->*m;
        // A tangent is half the difference across the neighbours on both sides when the outer one
        // exists, otherwise the segment's own difference.
        const double tan1 = n0 ? (y2 - n0->*m) / 2.0 : y2 - y1;
        const double tan2 = n3 ? (n3->*m - y1) / 2.0 : y2 - y1;
        out->*m = (2 * t3 - 3 * t2 + 1) * y1 + (t3 - 2 * t2 + t) * tan1 + (-2 * t3 + 3 * t2) * y2 + (t3 - t2) * tan2;
    }
}

template <typename T>
void rangeOf(const QList<T>& list, double* lo, double* hi)
{
    // Only widens the bounds passed in; an empty list leaves them unchanged.
    for (const T& e : list) {
        if (e.focal < *lo)
            *lo = e.focal;
        if (e.focal > *hi)
            *hi = e.focal;
    }
}

} // namespace

bool getInterpolatedCalibData(const lensfunDb* db, const lensfunCamera_t* camera, const lensfunLens_t* lens,
                              lensCalibData_t* calibData, double* minFocal, double* maxFocal, double focal,
                              double aperture, double* minAperture, double* maxAperture)
{
    if (!db || !camera || !lens || !calibData || camera->fileIndex < 0 || lens->fileIndex < 0)
        return false;
    const QString file = db->recordFile(lens->fileIndex, lens->userEntry);
    // The cache key joins file, maker, model and crop factor with newlines; 17 significant digits
    // keep distinct crop factors from sharing a key.
    const QString key = file + QLatin1Char('\n') + lens->maker + QLatin1Char('\n') + lens->model +
                        QLatin1Char('\n') + QString::number(lens->cropfactor, 'g', 17);
    lensCalibData_t* c = calibData;
    // On a cache miss the file is parsed straight into calibData and stored before the
    // interpolated sets below are written into it. An empty file name or a failed parse returns
    // false with calibData already reset by the handler's constructor.
    if (!db->cachedCalibration(key, c)) {
        lensfunDbHandlerCalib handler(file, *lens, c);
        if (file.isEmpty() || !handler.parse(file)) {
            logMessage("XML parsing error: %s\n", file.toLocal8Bit().constData());
            return false;
        }
        const_cast<lensfunDb*>(db)->storeCalibration(key, *c);
    }

    logMessage(": calibData->lens.ptlens_list.count()=%d\n", int(c->lens.ptlens_list.count()));
    logMessage(": calibData->lens.poly3_list.count()=%d\n", int(c->lens.poly3_list.count()));
    logMessage(": calibData->lens.poly5_list.count()=%d\n", int(c->lens.poly5_list.count()));
    logMessage(": calibData->tca.linear_list.count()=%d\n", int(c->tca.linear_list.count()));
    logMessage(": calibData->tca.poly3_list.count()=%d\n", int(c->tca.poly3_list.count()));
    logMessage(": calibData->vignetting.pa_list.count()=%d\n", int(c->vignetting.pa_list.count()));

    // 999 and 1 are starting bounds that every entry's focal widens, across all six lists; with no
    // entries at all they come back as 999 and 1.
    double fMin = 999.0, fMax = 1.0;
    rangeOf(c->lens.ptlens_list, &fMin, &fMax);
    rangeOf(c->lens.poly3_list, &fMin, &fMax);
    rangeOf(c->lens.poly5_list, &fMin, &fMax);
    rangeOf(c->tca.linear_list, &fMin, &fMax);
    rangeOf(c->tca.poly3_list, &fMin, &fMax);
    rangeOf(c->vignetting.pa_list, &fMin, &fMax);

    // Terms interpolated per model; focal is left out because each interpolated set gets the
    // requested focal.
    static double lensCalibPtlens_t::*const ptlensTerms[] = {&lensCalibPtlens_t::a, &lensCalibPtlens_t::b,
                                                              &lensCalibPtlens_t::c};
    static double lensCalibPoly3_t::*const poly3Terms[] = {&lensCalibPoly3_t::k1};
    static double lensCalibPoly5_t::*const poly5Terms[] = {&lensCalibPoly5_t::k1, &lensCalibPoly5_t::k2};
    static double lensCalibLinear_t::*const linearTerms[] = {&lensCalibLinear_t::kr, &lensCalibLinear_t::kb};
    static double lensCalibTcaPoly3_t::*const tcaTerms[] = {&lensCalibTcaPoly3_t::br, &lensCalibTcaPoly3_t::vr,
                                                             &lensCalibTcaPoly3_t::bb, &lensCalibTcaPoly3_t::vb,
                                                             &lensCalibTcaPoly3_t::cr, &lensCalibTcaPoly3_t::cb};

    // An empty list gets neutral terms: zero for distortion and the TCA offsets, 1.0 for the
    // linear TCA factors and the poly3 v terms.
    if (c->lens.ptlens_list.isEmpty()) {
        c->lens.ptlens.a = c->lens.ptlens.b = c->lens.ptlens.c = 0.0;
    } else {
        c->lens.ptlens.focal = focal;
        splineInterpolate(c->lens.ptlens_list, focal, &c->lens.ptlens, ptlensTerms);
    }
    if (c->lens.poly3_list.isEmpty()) {
        c->lens.poly3.k1 = 0.0;
    } else {
        c->lens.poly3.focal = focal;
        splineInterpolate(c->lens.poly3_list, focal, &c->lens.poly3, poly3Terms);
    }
    if (c->lens.poly5_list.isEmpty()) {
        c->lens.poly5.k1 = c->lens.poly5.k2 = 0.0;
    } else {
        c->lens.poly5.focal = focal;
        splineInterpolate(c->lens.poly5_list, focal, &c->lens.poly5, poly5Terms);
    }
    if (c->tca.linear_list.isEmpty()) {
        c->tca.linear.kr = c->tca.linear.kb = 1.0;
    } else {
        c->tca.linear.focal = focal;
        splineInterpolate(c->tca.linear_list, focal, &c->tca.linear, linearTerms);
    }
    if (c->tca.poly3_list.isEmpty()) {
        c->tca.poly3.br = 0.0;
        c->tca.poly3.vr = 1.0;
        c->tca.poly3.bb = 0.0;
        c->tca.poly3.vb = 1.0;
        c->tca.poly3.cr = 0.0;
        c->tca.poly3.cb = 0.0;
    } else {
        c->tca.poly3.focal = focal;
        splineInterpolate(c->tca.poly3_list, focal, &c->tca.poly3, tcaTerms);
    }

    double aMin = 999.0, aMax = 1.0;
    lensCalibPa_t& pa = c->vignetting.pa;
    if (c->vignetting.pa_list.isEmpty()) {
        pa.k1 = pa.k2 = pa.k3 = 0.0;
    } else {
        pa.focal = focal;
        pa.aperture = aperture;
        pa.distance = 1000.0;
        // Inverse-distance weighting in three axes: focal scaled by the focal range of all lists,
        // aperture as the difference of 8/N, and distance as 0.1/d minus 0.0001, zero for an entry
        // at the target distance of 1000.
        const double span = fMax - fMin;
        double sum1 = 0, sum2 = 0, sum3 = 0, weights = 0;
        double smallest = INFINITY;
        bool exact = false;
        for (const lensCalibPa_t& e : c->vignetting.pa_list) {
            if (e.aperture < aMin)
                aMin = e.aperture;
            if (e.aperture > aMax)
                aMax = e.aperture;
        }
        for (const lensCalibPa_t& e : c->vignetting.pa_list) {
            double ef = e.focal - focal;
            if (span != 0.0)
                ef *= 1.0 / span;
            // Example: requesting f/8 at an entry's focal and distance 1000, an f/4 entry lies at
            // 8/4-8/8 = 1 and an f/5.6 entry at about 0.43, so with weight dist^-3.5 the f/5.6
            // entry counts about 19 times as much.
            const double ea = 8.0 / e.aperture - 8.0 / aperture;
            const double ed = 0.1 / e.distance - 0.0001;
            const double dist = std::sqrt(ef * ef + ea * ea + ed * ed);
            // An entry within 0.0001 is copied and ends the loop.
            if (dist < 0.0001) {
                pa.k1 = e.k1;
                pa.k2 = e.k2;
                pa.k3 = e.k3;
                exact = true;
                break;
            }
            const double w = std::pow(dist, -3.5);
            sum1 += w * e.k1;
            sum2 += w * e.k2;
            sum3 += w * e.k3;
            weights += w;
            if (dist < smallest)
                smallest = dist;
        }
        if (!exact) {
            // The weighted mean is used only when the nearest entry lies within 1.0; data farther
            // away gives zero vignetting terms.
            if (smallest <= 1.0 && weights > 0.0) {
                pa.k1 = sum1 / weights;
                pa.k2 = sum2 / weights;
                pa.k3 = sum3 / weights;
            } else {
                pa.k1 = pa.k2 = pa.k3 = 0.0;
            }
        }
    }

    if (minFocal)
        *minFocal = fMin;
    if (maxFocal)
        *maxFocal = fMax;
    if (minAperture)
        *minAperture = aMin;
    if (maxAperture)
        *maxAperture = aMax;

    logMessage("%s: camera cropfactor: %lf\n", "getInterpolatedCalibData", camera->cropfactor);
    logMessage("%s: lens cropfactor: %lf\n", "getInterpolatedCalibData", lens->cropfactor);
    logMessage("%s: lens aspect ratio: %lf (%s)\n", "getInterpolatedCalibData", lens->aspectRatio,
               lens->model.toLocal8Bit().constData());
    // Generic lenses are taken at ratio 1.0; others get lens crop over camera crop, so 1.5 over
    // 1.0 gives 1.5.
    if (lens->maker == QLatin1String("Generic"))
        c->cropRatio = 1.0;
    else
        c->cropRatio = lens->cropfactor / camera->cropfactor;
    c->lens.aspectRatio = lens->aspectRatio;
    logMessage("%s: cropfactor: %lf\n", "getInterpolatedCalibData", c->cropRatio);
    // True when any kind has a model, whether the entries came from the cache or a fresh parse.
    return c->lens.model != -1 || c->tca.model != -1 || c->vignetting.model != -1;
}
