/*
 * Pure pin arithmetic for manual alignment: default pins, the spread score, the display tables,
 * and the transforms fitted to the pins. Pins are read as four x,y pairs. The crossing of two
 * lines through them gives a centre, and the nearest pin's distance from that centre, set against
 * the photo diagonal, gives the 0..100 score. Transforms come from calcTransform with the photo
 * pins first and the base pins second, either per pyramid level or at full size into the worker's
 * table. The crop box comes from calcAutoCropRect over that table. Only setTransformFromPins and
 * manualPinsAfterApply change outside state: a worker's transform and the pairs' pins.
 */
#include "align/manualpins.h"

#include <algorithm>
#include <cmath>

#include "align/alignmentworker.h"
#include "app/log.h"
#include "core/project.h"

// Any row other than 0 or 1, including -1 from an empty list, gives type 3.
int manualTransformType(int methodRow)
{
    return methodRow == 0 ? 0 : methodRow == 1 ? 1 : 3;
}

// Maps the types the dialog stores (0, 1, 3) back to rows; a stored 2 also lands on the
// perspective row.
int manualMethodRow(int storedMethod)
{
    return storedMethod == 0 ? 0 : storedMethod == 1 ? 1 : 2;
}

void manualDefaultPins(pinPair_t* pair, int width, int height)
{
    // Products before the division, truncating: 1001 gives 125 and 875.
    const double x0 = width / 8;
    const double x1 = 7 * width / 8;
    const double y0 = height / 8;
    const double y1 = 7 * height / 8;
    // Pin order is 1 top-left, 2 bottom-left, 3 top-right, 4 bottom-right, the same in both sets.
    const double pins[8] = { x0, y0, x0, y1, x1, y0, x1, y1 };
    for (int k = 0; k < 8; ++k) {
        pair->basePins[k] = pins[k];
        pair->photoPins[k] = pins[k];
    }
    pair->pinsSet = false;
}

bool manualPinsIntersection(const double pins[8], double point[2])
{
    // Pins 1..4 as indexes 0..3; each pairing is the line a-b against c-d.
    static const int pairings[6][4] = { { 0, 1, 2, 3 }, { 0, 2, 1, 3 }, { 0, 3, 1, 2 },
                                        { 1, 2, 0, 3 }, { 1, 3, 0, 2 }, { 2, 3, 0, 1 } };
    // Take the default pins of an 800 x 800 photo (100 and 700). The first pairing is skipped
    // because both lines are vertical, the second because both are horizontal. The diagonals give
    // slopes 1 and -1, crossing at (400, 400) with one pin in each quadrant.
    for (const auto& p : pairings) {
        const double xa = pins[2 * p[0]], ya = pins[2 * p[0] + 1];
        const double xb = pins[2 * p[1]], yb = pins[2 * p[1] + 1];
        const double xc = pins[2 * p[2]], yc = pins[2 * p[2] + 1];
        const double xd = pins[2 * p[3]], yd = pins[2 * p[3] + 1];
        const double s1 = (ya - yb) / (xa - xb);
        const double s2 = (yc - yd) / (xc - xd);
        const double ds = s1 - s2;
        // Parallel lines, coincident pins or two vertical lines.
        if (ds == 0.0 || std::isnan(ds))
            continue;
        const double k1 = ya - xa * s1;
        const double ix = (yc - k1 - s2 * xc) / ds;
        const double iy = s1 * ix + k1;
        point[0] = ix;
        point[1] = iy;
        // A vertical line gives no finite point: every comparison below fails.
        int a = 0, b = 0, c = 0, d = 0;
        // Quadrants a..d run top-left, top-right, bottom-right, bottom-left; a pin exactly on the
        // crossing's x or y counts to the right or lower side.
        for (int k = 0; k < 4; ++k) {
            const double x = pins[2 * k], y = pins[2 * k + 1];
            if (x < ix && y < iy)
                ++a;
            else if (x >= ix && y < iy)
                ++b;
            else if (x >= ix && y >= iy)
                ++c;
            else if (x < ix && y >= iy)
                ++d;
        }
        if ((a == 2 && c == 2) || (b == 2 && d == 2) || (a == 1 && b == 1 && c == 1 && d == 1))
            return true;
    }
    return false;
}

int manualPinScore(int type, const double pins[8], int width, int height)
{
    double centre[2] = { 0.0, 0.0 };
    if (type != 3 || !manualPinsIntersection(pins, centre))
        return 0;
    // Both the diagonal and the pin distances are truncated to whole pixels; for 800 x 800 the
    // diagonal is 1131.
    const int diagonal = int(std::sqrt(double(width) * width + double(height) * height));
    int nearest = 0;
    for (int k = 0; k < 4; ++k) {
        const int dx = int(pins[2 * k] - centre[0]);
        const int dy = int(pins[2 * k + 1] - centre[1]);
        const int dist = int(std::sqrt(double(dx) * dx + double(dy) * dy));
        if (k == 0 || dist < nearest)
            nearest = dist;
    }
    if (diagonal <= 0)
        return 0;
    // A pin at half the diagonal from the centre scores 100; the default pins above lie 424 away,
    // giving 84800 / 1131 = 74.
    const int score = int(float(nearest) * 200.0f / float(diagonal));
    return score > 100 ? 100 : score;
}

int manualPairScore(int type, const pinPair_t& pair, int width, int height)
{
    // Types other than 3 score 0 in both sets, so the pair scores 0.
    const int photo = manualPinScore(type, pair.photoPins, width, height);
    const int base = manualPinScore(type, pair.basePins, width, height);
    return photo < base ? photo : base;
}

void manualGammaTable(int* table, double gamma, const double* gains)
{
    const double e = 1.0 / gamma;
    const double unit = 1.0 / 65535.0;
    for (int i = 0; i < manualGammaTableSize; ++i) {
        double x = i * unit;
        // i / 16 runs over 0..4095, one gain for each 16 of the 65536 entries.
        if (gains)
            x = x * gains[i / 16];
        // pow(x, 1) is x itself: the plain case costs no power at all.
        const double v = (e == 1.0 ? x : std::pow(x, e)) * 65535.0;
        // Gains above 1 can push v past the range; anything from 65536 up is held at 65535.
        table[i] = v >= 65536.0 ? 65535 : int(v);
    }
}

void manualLevelTransform(int type, const pinPair_t& pair, int level, alignTransform_t* out)
{
    // Levels 0..15 divide by 1..32768; at level 2 a pin at 800 becomes 200.
    const double scale = 1.0 / double(1 << level);
    float base[8];
    float photo[8];
    for (int k = 0; k < 8; ++k) {
        base[k] = float(pair.basePins[k] * scale);
        photo[k] = float(pair.photoPins[k] * scale);
    }
    calcTransform(type, photo, base, out);
}

void manualComputeTransforms(processingProject* project, int baseIdx, int type, bool autoCrop,
                             const QList<pinPair_t*>& pairs, const QList<int>& rowPhotos, int currentRow,
                             manualTransforms_t* out)
{
    alignTransform_t table[alignMaxPhotos];
    const int rows = std::min(pairs.size(), rowPhotos.size());
    // Each usable row writes the full-size transform into the slot of its project photo; rows with
    // a bad index or no pair are skipped.
    for (int r = 0; r < rows; ++r) {
        const int p = rowPhotos.at(r);
        if (p < 0 || p >= alignMaxPhotos || !pairs.at(r))
            continue;
        manualLevelTransform(type, *pairs.at(r), 0, &table[p]);
        // Only the current row fills levels, level 0 by copy; if currentRow matches no row, levels
        // keeps its old contents.
        if (r == currentRow) {
            out->levels[0] = table[p];
            for (int k = 1; k < manualLevelCount; ++k)
                manualLevelTransform(type, *pairs.at(r), k, &out->levels[k]);
        }
    }
    const int W = project->width;
    const int H = project->height;
    if (autoCrop) {
        calcAutoCropRect(project, baseIdx, type, table, &out->cropBox[0], &out->cropBox[1], &out->cropBox[2],
                         &out->cropBox[3]);
    } else {
        // The box is inclusive, so the full frame ends at W - 1 and H - 1.
        out->cropBox[0] = 0;
        out->cropBox[1] = 0;
        out->cropBox[2] = W - 1;
        out->cropBox[3] = H - 1;
    }
}

void setTransformFromPins(alignmentWorker* worker, int photoIdx, const float* basePins, const float* photoPins)
{
    // Indexes outside the table are ignored without logging anything.
    if (photoIdx < 0 || photoIdx >= alignMaxPhotos)
        return;
    alignTransform_t& t = worker->transforms[photoIdx];
    if (basePins && photoPins)
        calcTransform(worker->transformType, photoPins, basePins, &t);
    else
        setIdentityTransform(&t);
    logMessage("AI %d\n", photoIdx);
    const double v[8] = { t.a, t.b, t.c, t.d, t.e, t.f, t.g, t.h };
    for (int k = 0; k < 8; ++k)
        logMessage("ai[%d]=%lf\n", k, v[k]);
    logMessage("\n");
}

void manualPinsAfterApply(const QList<pinPair_t*>& pairs, int x0, int y0)
{
    for (pinPair_t* pair : pairs) {
        if (!pair)
            continue;
        for (int k = 0; k < 4; ++k) {
            // A pin at (125, 125) with crop origin (20, 10) moves to (105, 115); pinsSet is left
            // unchanged.
            pair->basePins[2 * k] -= x0;
            pair->basePins[2 * k + 1] -= y0;
        }
        for (int k = 0; k < 8; ++k)
            pair->photoPins[k] = pair->basePins[k];
    }
}
