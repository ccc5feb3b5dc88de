// Exposure values of the photos and the histogram-matching tables.
#include "core/ompsupport.h"
#include "core/project.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "app/log.h"
#include "app/textutil.h"

namespace {

// Turns base-2 exposure values into natural-log units, so exp(ev * ln2) equals 2^ev.
constexpr double ln2 = 0.6931471805599453;

} // namespace

// Works out per-photo EVs from the EXIF data or, failing that, from the exposure bias, then chains
// image-based estimates into autoEV, all relative to one reference photo.
void processingProject::calcPhotoEVs()
{
    const int count = photos.size();
    if (count == 0)
        return;
    // Biases are compared in truncated hundredths: 0.333 and 0.339 both give 33 and count as
    // equal.
    aebEVsDistinct = true;
    std::vector<int> seen;
    for (const imageInfo_t& p : photos) {
        const int v = int(p.exif.exposureBias * 100.0);
        if (std::find(seen.begin(), seen.end(), v) != seen.end())
            aebEVsDistinct = false;
        seen.push_back(v);
    }

    for (imageInfo_t& p : photos) {
        double t = p.exif.exposureTime;
        double fn = p.exif.fNumber;
        double iso = p.exif.iso;
        // A value counts as present when its magnitude exceeds 1e-7; the EXIF EV is only given up
        // when all three are absent.
        const bool ht = std::fabs(t) > 1e-7, hn = std::fabs(fn) > 1e-7, hi = std::fabs(iso) > 1e-7;
        bool missing = false;
        double e = 0.0;
        if (!ht && !hn && !hi) {
            missing = true;
        } else {
            // Missing or non-positive values take neutral defaults (1 s, ISO 100, f/1) so the
            // logarithm stays defined.
            if (!(t > 1e-7))
                t = 1.0;
            if (!(iso > 0))
                iso = 100.0;
            if (!(fn > 1e-7))
                fn = 1.0;
            // Larger for brighter exposures; for example 1/100 s at ISO 100 and f/4 gives
            // log2(0.01 * 1 / 16), about -10.64.
            e = std::log2(t * 0.01 * iso / (fn * fn));
        }
        exifEVsAvailable = !missing;
        p.exifEV = e + p.exif.flashExposureComp;
        p.aebEV = p.exif.exposureBias;
        // With neither source usable, ev keeps whatever it held before.
        if (!missing)
            p.ev = p.exifEV;
        else if (aebEVsDistinct)
            p.ev = p.aebEV;
    }

    std::vector<int> order(static_cast<size_t>(count), 0);
    std::iota(order.begin(), order.end(), 0);
    // Brightest photo first; the stable sort keeps equal brightnesses in photo order.
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return photos[a].brightness > photos[b].brightness; });
    for (int rank = 0; rank < count; ++rank)
        photos[order[size_t(rank)]].brightnessRank = rank;

    // This sets referencePhoto and makes every ev relative to it, which the reference choice below
    // relies on under the same condition.
    if (exifEVsAvailable || aebEVsDistinct)
        calcRelativeEVs();

    // The brightest photo anchors the chain at 0; each darker photo adds the estimated step from
    // its brighter neighbour.
    photos[order[0]].autoEV = 0.0;
    for (int rank = 1; rank < count; ++rank) {
        imageInfo_t& prev = photos[order[size_t(rank - 1)]];
        imageInfo_t& cur = photos[order[size_t(rank)]];
        cur.autoEV = prev.autoEV + estimateEVFromImages(&prev, &cur);
    }
    // Without usable EVs the photo of median brightness (order[count / 2]) becomes the zero point
    // instead.
    const int ref = exifEVsAvailable || aebEVsDistinct ? referencePhoto : order[size_t(count / 2)];
    const double refEV = photos[ref].autoEV;
    for (imageInfo_t& p : photos)
        p.autoEV -= refEV;

    // exifEV now holds the reference-relative value that checkAebEV compares against.
    if (exifEVsAvailable)
        for (imageInfo_t& p : photos)
            p.exifEV = p.ev;
}

// Returns the d for which b's response values divided by 2^d best match a's, or 0 when either
// preview, the response or the weights are absent, or allocation fails.
double processingProject::estimateEVFromImages(imageInfo_t* a, imageInfo_t* b)
{
    if (!a || !b || !a->preview16 || !b->preview16 || !defaultResponse || !hatWeights)
        return 0.0;
    pyramid_t pa, pb;
    initPyramid(&pa, false);
    initPyramid(&pb, false);
    if (!allocPyramid(&pa, previewWidth, previewHeight, 3, pyramidTypeU16, 1)
        || !allocPyramid(&pb, previewWidth, previewHeight, 3, pyramidTypeU16, 1)) {
        freePyramid(&pa);
        freePyramid(&pb);
        return 0.0;
    }
    const size_t pixels = size_t(previewWidth) * previewHeight;
    // Each preview holds interleaved RGB; level 0 gets the integer mean of the three samples.
    for (int k = 0; k < 2; ++k) {
        const uint16_t* src = (k == 0 ? a : b)->preview16;
        uint16_t* dst = static_cast<uint16_t*>((k == 0 ? pa : pb).levels[0].data);
        for (size_t i = 0; i < pixels; ++i)
            dst[i] = uint16_t((int(src[3 * i]) + src[3 * i + 1] + src[3 * i + 2]) / 3);
    }
    buildPyramid(&pa, 0);
    buildPyramid(&pb, 0);
    // Both pyramids share the preview size, so level 2 of b has the same dimensions as a's.
    const int w = pa.levels[2].width;
    const int h = pa.levels[2].height;
    const uint16_t* la = static_cast<const uint16_t*>(pa.levels[2].data);
    const uint16_t* lb = static_cast<const uint16_t*>(pb.levels[2].data);
    const double* R = defaultResponse;
    const double* W = hatWeights;

    double best = 1e9, d = 0.0;
    int ai = 0, bj = 0;
    // Each candidate's sum is formed by one thread in the plain order; the
    // candidates are then compared in their order, so the choice is the one
    // a single thread makes.
    auto errorAt = [&](double v) {
        const double scale = 1.0 / std::pow(2.0, v);
        // The 0.01 start keeps the division defined when every weight is dropped.
        double sum = 0.0, weights = 0.01;
        for (int y = 0; y < h; ++y) {
            const int yb = y + bj;
            if (yb < 0 || yb >= h)
                continue;
            for (int x = 0; x < w; ++x) {
                const int xb = x + ai;
                if (xb < 0 || xb >= w)
                    continue;
                const uint16_t va = la[size_t(y) * w + x];
                const uint16_t vb = lb[size_t(yb) * w + xb];
                const double A = R[va];
                const double B = R[vb] * scale;
                double wa = W[va], wb = W[vb];
                // Weights under 0.1 are cut to zero, and a product above 0.5 counts fully.
                if (wa < 0.1)
                    wa = 0.0;
                if (wb < 0.1)
                    wb = 0.0;
                double wt = wa * wb;
                if (wt > 0.5)
                    wt = 1.0;
                // Each pixel adds a squared difference divided by the sum of both values, scaled
                // by its weight.
                if (A + B != 0.0)
                    sum += (A - B) * (A - B) * wt / (B + A);
                weights += wt;
            }
        }
        return sum / weights;
    };
    auto meanAt = [&](int j, int k, double scale) {
        double sum = 0.0;
        // n starts at 1, so an empty overlap returns 0 instead of dividing by zero.
        int64_t n = 1;
        for (int y = 0; y < h; ++y) {
            const int yb = y + k;
            if (yb < 0 || yb >= h)
                continue;
            for (int x = 0; x < w; ++x) {
                const int xb = x + j;
                if (xb < 0 || xb >= w)
                    continue;
                sum += std::fabs(R[la[size_t(y) * w + x]] - R[lb[size_t(yb) * w + xb]] * scale);
                ++n;
            }
        }
        return sum / double(n);
    };

    // Coarse to fine: 13 candidates 1 EV apart around 0, then 9 candidates 0.25 apart, then 9
    // candidates 0.0625 apart, each pass centred on the best d so far; errors[13] holds the widest
    // pass.
    const double steps[3] = { 1.0, 0.25, 0.0625 };
    const int ranges[3] = { 6, 4, 4 };
    for (int pass = 0; pass < 3; ++pass) {
        const double d0 = d;
        const int candidates = 2 * ranges[pass] + 1;
        double errors[13];
        ompBlocktimeZero();
#pragma omp parallel for schedule(dynamic, 1)
        for (int c = 0; c < candidates; ++c)
            errors[c] = errorAt(d0 + (c - ranges[pass]) * steps[pass]);
        for (int c = 0; c < candidates; ++c) {
            // The strict comparison keeps the earliest candidate on ties, and best carries over
            // between passes, so a finer candidate must beat every earlier one.
            if (errors[c] < best) {
                best = errors[c];
                d = d0 + (c - ranges[pass]) * steps[pass];
            }
        }
        // After the coarse pass, b's offset is searched over -6..6 pixels on both axes using the
        // coarse scale; that offset is then used by the finer passes.
        if (pass == 0) {
            const double scale = 1.0 / std::pow(2.0, d);
            double means[13 * 13];
            ompBlocktimeZero();
#pragma omp parallel for schedule(dynamic, 1)
            for (int c = 0; c < 13 * 13; ++c)
                means[c] = meanAt(c / 13 - 6, c % 13 - 6, scale);
            double bestMean = 0.0;
            bool found = false;
            for (int c = 0; c < 13 * 13; ++c) {
                if (!found || means[c] < bestMean) {
                    found = true;
                    bestMean = means[c];
                    ai = c / 13 - 6;
                    bj = c % 13 - 6;
                }
            }
            logMessage("ai=%d, bj=%d\n", ai, bj);
        }
    }
    logMessage("Auto EV diff = %lf\n", d);
    freePyramid(&pa);
    freePyramid(&pb);
    return d;
}

void processingProject::calcRelativeEVs()
{
    const int count = photos.size();
    if (count == 0)
        return;
    // Picks the photo whose ev is nearest the mean, for example evs -2, 0 and 2.5 have mean 0.17
    // and photo 1 wins, then shifts all evs so that photo sits at 0.
    referencePhoto = minEVPhoto = maxEVPhoto = 0;
    double mean = 0.0;
    for (const imageInfo_t& p : photos)
        mean += p.ev;
    mean /= count;
    double bestDistance = 0.0;
    for (int i = 0; i < count; ++i) {
        const double distance = std::fabs(photos[i].ev - mean);
        // On equal distances the later photo wins.
        if (i == 0 || distance <= bestDistance) {
            bestDistance = distance;
            referencePhoto = i;
        }
    }
    const double refEV = photos[referencePhoto].ev;
    for (imageInfo_t& p : photos) {
        p.ev -= refEV;
        p.evLn = p.ev * ln2;
    }
    evMin = evMax = photos[0].ev;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double v = photos[i].ev;
        // Strict comparisons keep the first photo on ties for minEVPhoto and maxEVPhoto.
        if (v < evMin) {
            evMin = v;
            minEVPhoto = i;
        }
        if (v > evMax) {
            evMax = v;
            maxEVPhoto = i;
        }
        sum += v;
    }
    evMean = sum / count;
    evMinLn = evMin * ln2;
    evMaxLn = evMax * ln2;
    evMeanLn = evMean * ln2;
    logMessage("evMin=%lf, evMax=%lf, evMean=%lf\n", evMin, evMax, evMean);
}

// True when some photo's EXIF EV, after the offset that makes the reference agree, differs from
// its bias by 0.5 EV or more; for example offset 0, bias -2 and EXIF EV -1.4 differ by 0.6.
bool processingProject::checkAebEV()
{
    if (photos.isEmpty() || !aebEVsDistinct)
        return false;
    // The clamp keeps an out-of-range referencePhoto inside the list.
    const imageInfo_t& ref = photos[std::clamp(referencePhoto, 0, int(photos.size()) - 1)];
    const double offset = ref.aebEV - ref.exifEV;
    bool result = false;
    for (const imageInfo_t& p : photos) {
        const double diff = std::fabs(p.exifEV + offset - p.aebEV);
        logMessage("AEB EV diff = %0.2f (EV=%0.2f, AEB_EV=%0.2f, offset=%0.2f)\n", diff, p.exifEV, p.aebEV, offset);
        if (diff >= 0.5)
            result = true;
    }
    return result;
}

bool processingProject::hasEqualEVs()
{
    if (photos.isEmpty())
        return false;
    // Starts at 100, so a single photo has no pair and yields false.
    double minDiff = 100.0;
    for (int i = 0; i < photos.size(); ++i)
        for (int j = i + 1; j < photos.size(); ++j)
            minDiff = std::min(minDiff, std::fabs(photos[i].ev - photos[j].ev));
    logMessage("EV minDiff = %0.2f\n", minDiff);
    return minDiff < 0.01;
}

// Fills the darker photo's four tables (red, green, blue, grey) with bin-wise gain factors and the
// brighter one's with 1; bad indices return without touching anything.
void processingProject::prepareHistogramMatch(int a, int b, double* tablesA[4], double* tablesB[4], bool* aIsDarker)
{
    if (a < 0 || b < 0 || a >= photos.size() || b >= photos.size())
        return;
    const imageInfo_t& pa = photos[a];
    const imageInfo_t& pb = photos[b];
    const double fa = std::exp(pa.evLn);
    const double fb = std::exp(pb.evLn);
    constexpr int bins = 4096;
    // [photo][channel] histograms and cumulative histograms.
    double* hist[2][4] = {};
    double* cum[2][4] = {};
    bool ok = true;
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 4; ++c) {
            hist[p][c] = static_cast<double*>(std::calloc(bins, sizeof(double)));
            cum[p][c] = static_cast<double*>(std::calloc(bins, sizeof(double)));
            ok = ok && hist[p][c] && cum[p][c];
        }
    auto freeAll = [&]() {
        for (int p = 0; p < 2; ++p)
            for (int c = 0; c < 4; ++c) {
                std::free(hist[p][c]);
                std::free(cum[p][c]);
            }
    };
    if (!ok) {
        freeAll();
        logMessage("%s: failed to allocate memory\n", "prepareHistogramMatch");
        return;
    }
    const size_t pixels = size_t(previewWidth) * previewHeight;
    for (int p = 0; p < 2; ++p) {
        const uint16_t* px = (p == 0 ? pa : pb).preview16;
        // A photo without a preview leaves its histograms all zero.
        if (!px)
            continue;
        for (size_t i = 0; i < pixels; ++i) {
            // Shifting the 16-bit samples by 4 gives bins 0..4095.
            const int r = px[3 * i] >> 4, g = px[3 * i + 1] >> 4, bl = px[3 * i + 2] >> 4;
            hist[p][0][r] += 1.0;
            hist[p][1][g] += 1.0;
            hist[p][2][bl] += 1.0;
            hist[p][3][(r + g + bl) / 3] += 1.0;
        }
    }
    // Cumulative counts are divided by the pixel count so both curves end near 1.
    const double norm = pixels > 0 ? 1.0 / double(pixels) : 0.0;
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 4; ++c) {
            double run = 0.0;
            for (int i = 0; i < bins; ++i) {
                run += hist[p][c][i];
                cum[p][c][i] = run * norm;
            }
            smoothenHistogram(cum[p][c], bins, 32);
        }
    // Brightness compares the linear factors 2^ev; on equal EVs photo a counts as darker.
    const bool aDarker = fa <= fb;
    const int dark = aDarker ? 0 : 1;
    double** darkTables = aDarker ? tablesA : tablesB;
    double** brightTables = aDarker ? tablesB : tablesA;
    for (int c = 0; c < 4; ++c) {
        const double* cd = cum[dark][c];
        const double* cb = cum[1 - dark][c];
        // While the darker curve rises the first match cannot move back, so the
        // search resumes where it stopped; otherwise it starts over.
        int j = 0;
        for (int i = 0; i < bins; ++i) {
            if (i > 0 && cd[i] < cd[i - 1])
                j = 0;
            // Finds the first bright bin whose cumulative share reaches the dark bin's share.
            while (j < bins && !(cd[i] <= cb[j]))
                ++j;
            // No match falls back to the last bin.
            const int found = j < bins ? j : bins - 1;
            // Either table set, or a single channel table, may be null and is then skipped.
            if (darkTables && darkTables[c])
                darkTables[c][i] = double(found + 1) / double(i + 1);
            if (brightTables && brightTables[c])
                brightTables[c][i] = 1.0;
        }
    }
    if (aIsDarker)
        *aIsDarker = aDarker;
    freeAll();
}
