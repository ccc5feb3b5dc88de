// Tile extraction from the photo and coarse-to-fine matching against the base.
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "align/alignmentworker.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"

namespace {

struct _extractTile_threadParams_t {
    int first;
    int last;
    pyramid_t photo;
    alignTile_t* tiles;
    int radius;
    alignCorner_t* corners;
    int index;
    int ox;
    int oy;
};

struct _matchTile_threadParams_t {
    int first;
    int last;
    pyramid_t base;
    int startLevel;
    int index;
    alignTile_t* tiles;
    int radius;
    alignCorner_t* corners;
    int searchRadius;
    int ox;
    int oy;
};

int stripCount(alignmentWorker* worker)
{
    const bool batch = worker && worker->project && worker->project->batchActive;
    return std::clamp(getThreadCount(batch ? 1 : 0), 1, maxStripCount);
}

// Halves a tile level of radius r (side srcSide) into radius r / 2.
void halveTile(const uint8_t* src, int srcSide, uint8_t* dst, int dstSide, int r2)
{
    const int n = 2 * r2;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            const uint8_t* s = src + (2 * i) * srcSide + 2 * j;
            if (i < n && j < n)
                dst[i * dstSide + j] = uint8_t((int(s[0]) + s[srcSide] + s[1] + s[srcSide + 1]) / 4);
            else
                dst[i * dstSide + j] = s[0];
        }
}

void extractTile(_extractTile_threadParams_t p)
{
    const int w = p.photo.levels[0].width;
    const int h = p.photo.levels[0].height;
    const uint8_t* img = static_cast<const uint8_t*>(p.photo.levels[0].data);
    const int R = p.radius;
    const int side = 2 * R + 1;
    for (p.index = p.first; p.index < p.last; ++p.index) {
        alignTile_t& tile = p.tiles[p.index];
        const int x = p.corners[p.index].x - p.ox;
        const int y = p.corners[p.index].y - p.oy;
        if (x < R + 8 || x + R + 8 >= w || y < R + 8 || y + R + 8 >= h) {
            tile.valid = 0;
            continue;
        }
        int64_t sum = 0;
        for (int u = -R; u <= R; ++u) {
            uint8_t* col = tile.level0 + (u + R) * alignTileSide0;
            for (int v = -R; v <= R; ++v) {
                const uint8_t s = img[int64_t(y + v) * w + (x + u)];
                col[v + R] = s;
                sum += s;
            }
        }
        const float mean = float(sum) / float(side * side);
        tile.valid = mean > 10.0f && mean < 245.0f ? 1 : 0;
        halveTile(tile.level0, alignTileSide0, tile.level1, alignTileSide1, R / 2);
        halveTile(tile.level1, alignTileSide1, tile.level2, alignTileSide2, R / 4);
    }
}

int medianOf(const int* hist, int n)
{
    int cum = 0;
    for (int i = 0; i < 256; ++i) {
        cum += hist[i];
        if (cum >= n / 2)
            return i;
    }
    return 255;
}

void matchTile(_matchTile_threadParams_t p)
{
    int histBase[256];
    int histTile[256];
    for (p.index = p.first; p.index < p.last; ++p.index) {
        alignTile_t& tile = p.tiles[p.index];
        if (!tile.valid)
            continue;
        const alignCorner_t& c = p.corners[p.index];
        int accX = 0, accY = 0, dX = 0, dY = 0;
        for (int l = p.startLevel; l >= 0; --l) {
            const int baseX = 2 * (accX + dX);
            const int baseY = 2 * (accY + dY);
            accX = baseX;
            accY = baseY;
            const int rad = l == p.startLevel ? p.searchRadius : 2;
            const int r = p.radius >> l;
            const int cx = c.x >> l;
            const int cy = c.y >> l;
            const int wl = p.base.levels[l].width;
            const int hl = p.base.levels[l].height;
            const uint8_t* b = static_cast<const uint8_t*>(p.base.levels[l].data);
            const uint8_t* t = l == 0 ? tile.level0 : (l == 1 ? tile.level1 : tile.level2);
            const int side = l == 0 ? alignTileSide0 : (l == 1 ? alignTileSide1 : alignTileSide2);

            double best = 1e9;
            int medBase = 255, medTile = 255;
            int meanBase = 0, meanTile = 0;
            double meanAbs = 1e9;
            for (int X = baseX - rad; X <= baseX + rad; ++X) {
                for (int Y = baseY - rad; Y <= baseY + rad; ++Y) {
                    // The window's columns and rows inside the level.
                    const int u0 = std::max(-r, -(cx + X));
                    const int u1 = std::min(r, wl - 1 - (cx + X));
                    const int v0 = std::max(-r, -(cy + Y));
                    const int v1 = std::min(r, hl - 1 - (cy + Y));
                    if (u0 > u1 || v0 > v1)
                        continue;
                    int64_t sumSq = 0;
                    int64_t sumAbs = 0;
                    for (int v = v0; v <= v1; ++v) {
                        const uint8_t* br = b + int64_t(cy + Y + v) * wl + (cx + X);
                        const uint8_t* tr = t + (v + r);
                        for (int u = u0; u <= u1; ++u) {
                            const int d = int(br[u]) - int(tr[(u + r) * side]);
                            sumSq += d * d;
                            sumAbs += d < 0 ? -d : d;
                        }
                    }
                    const int64_t count = int64_t(u1 - u0 + 1) * (v1 - v0 + 1);
                    const double score = double(sumSq) / double(count);
                    if (!(score < best))
                        continue;
                    best = score;
                    meanAbs = double(sumAbs) / double(count);
                    dX = X - baseX;
                    dY = Y - baseY;
                    std::memset(histBase, 0, sizeof(histBase));
                    std::memset(histTile, 0, sizeof(histTile));
                    int64_t sb = 0;
                    int64_t st = 0;
                    for (int v = v0; v <= v1; ++v) {
                        const uint8_t* br = b + int64_t(cy + Y + v) * wl + (cx + X);
                        const uint8_t* tr = t + (v + r);
                        for (int u = u0; u <= u1; ++u) {
                            const int bv = br[u];
                            const int tv = tr[(u + r) * side];
                            ++histBase[bv];
                            ++histTile[tv];
                            sb += bv;
                            st += tv;
                        }
                    }
                    const int n = int(count);
                    meanBase = int(sb / n);
                    meanTile = int(st / n);
                    medBase = medianOf(histBase, n);
                    medTile = medianOf(histTile, n);
                }
            }
            if (meanTile < 10 || meanBase < 10 || meanTile > 245 || meanBase > 245
                || meanAbs > std::abs(medTile - medBase) + 20)
                tile.valid = 0;
        }
        tile.matchX = accX + dX + p.ox;
        tile.matchY = accY + dY + p.oy;
    }
}

} // namespace

void extractTiles(alignmentWorker* worker, pyramid_t* photo, alignTile_t* tiles, int radius, alignCorner_t* corners,
                  int cornerCount, int ox, int oy)
{
    const int S = stripCount(worker);
    _extractTile_threadParams_t params[maxStripCount];
    for (int k = 0; k < S; ++k) {
        const stripRange_t range = stripRange(cornerCount, S, k);
        params[k] = _extractTile_threadParams_t{ range.start, range.end, *photo, tiles, radius, corners, 0, ox, oy };
    }
    QFuture<void> futures[maxStripCount];
    for (int k = 0; k < S; ++k)
        futures[k] = QtConcurrent::run(extractTile, params[k]);
    for (int k = 0; k < S; ++k)
        futures[k].waitForFinished();
}

int alignMatchStartLevel(const pyramid_t* base, int tileLevels)
{
    (void)base;
    // Three tile levels start at level 2. With fewer base levels the coarsest
    // one the base has is the start: a level it lacks would leave every tile
    // without a candidate.
    return std::max(0, std::min(tileLevels, 3) - 1);
}

int alignMatchSearchRadius(const pyramid_t* base)
{
    return std::clamp(std::min(base->levels[0].width, base->levels[0].height) / 300, 3, 8);
}

void matchTiles(alignmentWorker* worker, pyramid_t* base, int tileLevels, alignTile_t* tiles, int radius,
                alignCorner_t* corners, int cornerCount, int ox, int oy)
{
    const int S = stripCount(worker);
    const int startLevel = alignMatchStartLevel(base, tileLevels);
    const int searchRadius = alignMatchSearchRadius(base);
    _matchTile_threadParams_t params[maxStripCount];
    for (int k = 0; k < S; ++k) {
        const stripRange_t range = stripRange(cornerCount, S, k);
        params[k] = _matchTile_threadParams_t{ range.start, range.end, *base, startLevel, 0,  tiles,
                                               radius,      corners,   searchRadius, ox, oy };
    }
    QFuture<void> futures[maxStripCount];
    for (int k = 0; k < S; ++k)
        futures[k] = QtConcurrent::run(matchTile, params[k]);
    for (int k = 0; k < S; ++k)
        futures[k].waitForFinished();
}
