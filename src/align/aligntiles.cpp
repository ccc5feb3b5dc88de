// Tile extraction from the photo and coarse-to-fine matching against the base.
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "align/alignmentworker.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"

namespace {

// Work for one strip of extractTile covers corner indices first..last-1. The photo pyramid is held
// by value, and ox, oy are subtracted from each corner to place the tile centre in the photo.
// index is the loop cursor and starts at 0.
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

// Work for one strip of matchTile. startLevel and searchRadius come from alignMatchStartLevel and
// alignMatchSearchRadius, so every strip searches the same levels with the same range.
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

// The strip count serves both passes. It is clamped to 1..maxStripCount so the fixed params and
// futures arrays in extractTiles and matchTiles are never overrun. During a batch, getThreadCount
// is called with 1 instead of 0.
int stripCount(alignmentWorker* worker)
{
    const bool batch = worker && worker->project && worker->project->batchActive;
    return std::clamp(getThreadCount(batch ? 1 : 0), 1, maxStripCount);
}

// Halves a tile level of radius r (side srcSide) into radius r / 2.
void halveTile(const uint8_t* src, int srcSide, uint8_t* dst, int dstSide, int r2)
{
    // The output covers offsets -r2..r2, which is n + 1 samples per side, read from source samples
    // 0..2n. Interior samples average a 2x2 block, rounding down. The last row and column copy a
    // single sample, since their block would run past sample 2n. Example: R = 20 gives r2 = 10 and
    // a 21-wide level read from source samples 0..40.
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

// Copies a (2R+1)-square tile around each corner into level0, then halves it twice into level1 and
// level2. level0 is stored column by column: sample (u, v) sits at (u + R) * alignTileSide0 + (v +
// R).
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
        // Keeps an 8-pixel margin beyond the tile radius on every side. A corner closer to an edge
        // gets valid 0, and its levels are left unwritten.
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
        // Nearly black or white tiles (mean at or below 10, or at or above 245) are marked
        // invalid, though their levels are still built.
        tile.valid = mean > 10.0f && mean < 245.0f ? 1 : 0;
        halveTile(tile.level0, alignTileSide0, tile.level1, alignTileSide1, R / 2);
        halveTile(tile.level1, alignTileSide1, tile.level2, alignTileSide2, R / 4);
    }
}

// Returns the first bin where the running count reaches n / 2, using integer division. For even n
// that is the lower middle. It returns 255 only if the histogram holds fewer than n / 2 samples.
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

// Row stride of a tile level copied row by row (v rows of u samples).
constexpr int rowTileStride = 112;

// The window sums of one candidate fully inside the level: the tile level is
// row-major here, so both operands of a row are contiguous. Integer sums are
// exact whatever the order, so this equals the plain loop.
void windowSums(const uint8_t* base, int baseStride, const uint8_t* tile, int side, int64_t* sumSq, int64_t* sumAbs)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sq = _mm_setzero_si128();
    __m128i ab = _mm_setzero_si128();
    int tailSq = 0;
    int tailAbs = 0;
    // wide is the part of each row taken 16 bytes at a time. half is 8 when at least 8 columns
    // remain after that; they take one 8-byte load. The rest, fewer than 8, go one by one.
    // Example: side 41 gives wide 32, half 8 and one scalar column.
    const int wide = side & ~15;
    const int half = (side - wide) & 8;
    for (int v = 0; v < side; ++v) {
        const uint8_t* b = base + int64_t(v) * baseStride;
        const uint8_t* t = tile + v * rowTileStride;
        int u = 0;
        for (; u < wide; u += 16) {
            const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + u));
            const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + u));
            // Bytes are widened to 16 bits before subtracting so negative differences survive.
            // madd squares the differences and adds pairs of them into 32-bit lanes, while sad
            // gives the absolute sums in two 64-bit halves.
            const __m128i dl = _mm_sub_epi16(_mm_unpacklo_epi8(bv, zero), _mm_unpacklo_epi8(tv, zero));
            const __m128i dh = _mm_sub_epi16(_mm_unpackhi_epi8(bv, zero), _mm_unpackhi_epi8(tv, zero));
            sq = _mm_add_epi32(sq, _mm_add_epi32(_mm_madd_epi16(dl, dl), _mm_madd_epi16(dh, dh)));
            ab = _mm_add_epi64(ab, _mm_sad_epu8(bv, tv));
        }
        if (half) {
            // Only the low 8 bytes are loaded, which zeroes the high half of both vectors, so sad
            // adds nothing for the unused bytes.
            const __m128i bv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + u));
            const __m128i tv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + u));
            const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(bv, zero), _mm_unpacklo_epi8(tv, zero));
            sq = _mm_add_epi32(sq, _mm_madd_epi16(d, d));
            ab = _mm_add_epi64(ab, _mm_sad_epu8(bv, tv));
            u += 8;
        }
        for (; u < side; ++u) {
            const int d = int(b[u]) - int(t[u]);
            tailSq += d * d;
            tailAbs += d < 0 ? -d : d;
        }
    }
    // The whole sum stays below 97 * 97 * 255^2 < 2^31: no lane overflows.
    alignas(16) int32_t sqLanes[4];
    alignas(16) int64_t abLanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(sqLanes), sq);
    _mm_store_si128(reinterpret_cast<__m128i*>(abLanes), ab);
    *sumSq = int64_t(sqLanes[0]) + sqLanes[1] + sqLanes[2] + sqLanes[3] + tailSq;
    *sumAbs = abLanes[0] + abLanes[1] + tailAbs;
#else
    int32_t sq = 0;
    int32_t ab = 0;
    for (int v = 0; v < side; ++v) {
        const uint8_t* b = base + int64_t(v) * baseStride;
        const uint8_t* t = tile + v * rowTileStride;
        for (int u = 0; u < side; ++u) {
            const int d = int(b[u]) - int(t[u]);
            sq += d * d;
            ab += d < 0 ? -d : d;
        }
    }
    *sumSq = sq;
    *sumAbs = ab;
#endif
}

void matchTile(_matchTile_threadParams_t p)
{
    int histBase[256];
    int histTile[256];
    // The current tile level, row by row: rows[v + r][u + r].
    alignas(16) uint8_t rows[alignTileSide0 * rowTileStride];
    // Invalid tiles are skipped, and their matchX and matchY are not written.
    for (p.index = p.first; p.index < p.last; ++p.index) {
        alignTile_t& tile = p.tiles[p.index];
        if (!tile.valid)
            continue;
        const alignCorner_t& c = p.corners[p.index];
        int accX = 0, accY = 0, dX = 0, dY = 0;
        // Searches coarse to fine. At the start level it tries every offset within searchRadius of
        // the corner; at each finer level it doubles the best offset so far and tries 2 either
        // side. Example from level 2: best (3,-1) gives base (6,-2) at level 1. Best (7,-2) there
        // gives base (14,-4) at level 0, and best (13,-3) ends as matchX = 13 + ox, matchY = -3 +
        // oy.
        for (int l = p.startLevel; l >= 0; --l) {
            const int baseX = 2 * (accX + dX);
            const int baseY = 2 * (accY + dY);
            accX = baseX;
            accY = baseY;
            const int rad = l == p.startLevel ? p.searchRadius : 2;
            // Radius and corner position are shifted down by the level, matching the tile levels,
            // which halveTile builds at radius >> l.
            const int r = p.radius >> l;
            const int cx = c.x >> l;
            const int cy = c.y >> l;
            const int wl = p.base.levels[l].width;
            const int hl = p.base.levels[l].height;
            const uint8_t* b = static_cast<const uint8_t*>(p.base.levels[l].data);
            const uint8_t* t = l == 0 ? tile.level0 : (l == 1 ? tile.level1 : tile.level2);
            const int side = l == 0 ? alignTileSide0 : (l == 1 ? alignTileSide1 : alignTileSide2);
            const int n = 2 * r + 1;
            // Transposes the column-major tile level into rows, so each window row is contiguous
            // for windowSums and for the edge loop.
            for (int u = 0; u < n; ++u)
                for (int v = 0; v < n; ++v)
                    rows[v * rowTileStride + u] = t[u * side + v];

            double best = 1e9;
            int medBase = 255, medTile = 255;
            int meanBase = 0, meanTile = 0;
            double meanAbs = 1e9;
            bool found = false;
            int bu0 = 0, bu1 = 0, bv0 = 0, bv1 = 0;
            // Candidates run X outer, Y inner. The strict comparison below keeps the first of
            // equal scores in that order.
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
                    // Only a window lying fully inside the level goes to windowSums; a clipped
                    // window uses the scalar loop over its overlap.
                    if (u0 == -r && u1 == r && v0 == -r && v1 == r) {
                        windowSums(b + int64_t(cy + Y - r) * wl + (cx + X - r), wl, rows, n, &sumSq, &sumAbs);
                    } else {
                        for (int v = v0; v <= v1; ++v) {
                            const uint8_t* br = b + int64_t(cy + Y + v) * wl + (cx + X);
                            const uint8_t* tr = rows + (v + r) * rowTileStride + r;
                            for (int u = u0; u <= u1; ++u) {
                                const int d = int(br[u]) - int(tr[u]);
                                sumSq += d * d;
                                sumAbs += d < 0 ? -d : d;
                            }
                        }
                    }
                    const int64_t count = int64_t(u1 - u0 + 1) * (v1 - v0 + 1);
                    // The score is the mean squared difference per compared pixel, so clipped
                    // windows of different sizes stay comparable.
                    const double score = double(sumSq) / double(count);
                    if (!(score < best))
                        continue;
                    best = score;
                    meanAbs = double(sumAbs) / double(count);
                    dX = X - baseX;
                    dY = Y - baseY;
                    found = true;
                    bu0 = u0;
                    bu1 = u1;
                    bv0 = v0;
                    bv1 = v1;
                }
            }
            // Means and medians belong to the best candidate only, so they
            // are taken once, for the final one.
            if (found) {
                std::memset(histBase, 0, sizeof(histBase));
                std::memset(histTile, 0, sizeof(histTile));
                int64_t sb = 0;
                int64_t st = 0;
                const int bx = baseX + dX;
                const int by = baseY + dY;
                for (int v = bv0; v <= bv1; ++v) {
                    const uint8_t* br = b + int64_t(cy + by + v) * wl + (cx + bx);
                    const uint8_t* tr = rows + (v + r) * rowTileStride + r;
                    for (int u = bu0; u <= bu1; ++u) {
                        const int bv = br[u];
                        const int tv = tr[u];
                        ++histBase[bv];
                        ++histTile[tv];
                        sb += bv;
                        st += tv;
                    }
                }
                const int cnt = (bu1 - bu0 + 1) * (bv1 - bv0 + 1);
                // Means and medians are taken over the best window's overlap of cnt pixels;
                // integer division rounds the means down.
                meanBase = int(sb / cnt);
                meanTile = int(st / cnt);
                medBase = medianOf(histBase, cnt);
                medTile = medianOf(histTile, cnt);
            }
            // A tile is dropped when either window is nearly black or white. It is also dropped
            // when the mean absolute difference exceeds the gap between the medians by more than
            // 20, which allows a uniform brightness shift. If no candidate overlapped, meanTile
            // stays 0 and the tile is dropped. A dropped tile still runs the finer levels and gets
            // a match.
            if (meanTile < 10 || meanBase < 10 || meanTile > 245 || meanBase > 245
                || meanAbs > std::abs(medTile - medBase) + 20)
                tile.valid = 0;
        }
        // Adds ox and oy back to the offset found in the base.
        tile.matchX = accX + dX + p.ox;
        tile.matchY = accY + dY + p.oy;
    }
}

} // namespace

// Splits the corners into S strips with stripRange and runs extractTile on each through
// QtConcurrent. Each strip gets its own params copy and writes the tiles of its own index range.
// Every future is waited on, so all tiles are filled when this returns.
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

// Picks the coarsest of up to three tile levels: tileLevels of 3 or more gives 2, 2 gives 1, and 1
// or less gives 0. base is not read.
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
    // The shorter base side divided by 300, held within 3..8. Example: 1200 x 900 gives 3, and
    // 6000 x 4000 gives 8.
    return std::clamp(std::min(base->levels[0].width, base->levels[0].height) / 300, 3, 8);
}

// Uses the same strip split and wait as extractTiles. tiles are expected to already hold the
// levels and valid flags that extractTiles wrote for these corners.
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
