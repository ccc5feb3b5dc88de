#include "core/chunks.h"

#include "app/globals.h"
#include "app/log.h"
#include "core/strips.h"
#include "core/threadcount.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

// Keeps the reader's chunk buffers bounded however large the buffer size.
constexpr uint64_t maxReadSlotBytes = 256ull * 1024 * 1024;

void storeLength(unsigned char* out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out[i] = (unsigned char)(v >> (8 * i));
}

uint64_t loadLength(const unsigned char* in)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t(in[i]) << (8 * i);
    return v;
}

int clampThreads(int threads)
{
    return std::clamp(threads, 1, maxStripCount);
}

} // namespace

bool writeCompressedDataThreads(FILE* file, const void* data, uint64_t size, uint64_t* written, bool progress,
                                int threads)
{
    if (written)
        *written = 0;
    if (!file || (!data && size > 0))
        return false;
    if (size == 0)
        return true;

    const uint64_t pieceSize = compressedChunkPieceSize;
    const uLong bound = compressBound(uLong(pieceSize));
    const uint64_t pieces = (size + pieceSize - 1) / pieceSize;
    const int slotCount = int(std::min<uint64_t>(uint64_t(clampThreads(threads)), pieces));

    // One work buffer per concurrent piece, allocated once for the whole call.
    std::unique_ptr<Bytef[]> work(new (std::nothrow) Bytef[size_t(bound) * size_t(slotCount)]);
    if (!work) {
        logMessage("%s: memory allocation failed\n", "writeCompressedData");
        return false;
    }
    std::vector<uLongf> lengths(slotCount);
    std::vector<int> status(slotCount);
    const Bytef* src = static_cast<const Bytef*>(data);

    for (uint64_t first = 0; first < pieces; first += uint64_t(slotCount)) {
        const int n = int(std::min<uint64_t>(uint64_t(slotCount), pieces - first));
        // Each piece is an independent zlib stream, so compressing them side by
        // side gives the same bytes as one after the other.
        runStrips(n, [&](int k) {
            const uint64_t start = (first + uint64_t(k)) * pieceSize;
            const uint64_t len = std::min(pieceSize, size - start);
            lengths[k] = bound;
            status[k] = compress(work.get() + size_t(bound) * size_t(k), &lengths[k], src + start, uLong(len));
        });
        for (int k = 0; k < n; ++k) {
            if (status[k] != Z_OK)
                return false;
            const uint64_t start = (first + uint64_t(k)) * pieceSize;
            const uint64_t len = std::min(pieceSize, size - start);
            unsigned char head[8];
            storeLength(head, lengths[k]);
            if (fwrite(head, 1, 8, file) != 8)
                return false;
            if (fwrite(work.get() + size_t(bound) * size_t(k), 1, lengths[k], file) != lengths[k])
                return false;
            if (written)
                *written += uint64_t(lengths[k]) + 8;
            if (progress)
                progressCurrent.fetch_add(len);
        }
    }
    return true;
}

bool readCompressedDataThreads(FILE* file, void* dest, uint64_t expected, int32_t bufferSize, bool progress,
                               int threads)
{
    if (bufferSize <= 0 || bufferSize > compressedChunkMaxBufferSize) {
        logMessage("%s: buffer size %d refused\n", "readCompressedData", int(bufferSize));
        return false;
    }
    if (!file || (!dest && expected > 0))
        return false;
    // The writer emits no chunk for an empty buffer; read it back the same way.
    if (expected == 0)
        return true;

    const uint64_t room = uint64_t(bufferSize);
    const uint64_t cap = compressBound(uLong(room));
    const uint64_t chunksAtLeast = (expected + room - 1) / room;
    uint64_t slotLimit = std::max<uint64_t>(1, maxReadSlotBytes / cap);
    const int slotCount = int(std::min({uint64_t(clampThreads(threads)), chunksAtLeast, slotLimit}));

    std::unique_ptr<Bytef[]> buffer(new (std::nothrow) Bytef[size_t(cap) * size_t(slotCount)]);
    if (!buffer) {
        logMessage("%s: memory allocation failed\n", "readCompressedData");
        return false;
    }
    std::vector<uint64_t> stored(slotCount);
    std::vector<uLongf> produced(slotCount);
    std::vector<int> status(slotCount);
    Bytef* out = static_cast<Bytef*>(dest);

    auto slotData = [&](int k) { return buffer.get() + size_t(cap) * size_t(k); };
    // Decompresses chunk k at offset, never past the expected end nor past one
    // buffer size.
    auto inflateAt = [&](int k, uint64_t offset) {
        produced[k] = uLongf(std::min(room, expected - offset));
        status[k] = uncompress(out + offset, &produced[k], slotData(k), uLong(stored[k]));
    };

    uint64_t offset = 0;
    while (offset < expected) {
        // Every chunk gives at most one buffer size, so this many chunks are
        // needed at least: reading them never goes past the stream's end.
        const uint64_t remaining = expected - offset;
        const int n = int(std::min<uint64_t>(uint64_t(slotCount), (remaining + room - 1) / room));
        int got = 0;
        bool readFailed = false;
        for (int k = 0; k < n; ++k) {
            unsigned char head[8];
            if (fread(head, 1, 8, file) != 8) {
                readFailed = true;
                break;
            }
            stored[k] = loadLength(head);
            if (stored[k] == 0 || stored[k] > cap) {
                readFailed = true;
                break;
            }
            if (fread(slotData(k), 1, size_t(stored[k]), file) != size_t(stored[k])) {
                readFailed = true;
                break;
            }
            ++got;
        }

        // Guess that each chunk fills a whole buffer size (what the writer
        // does) and inflate into disjoint ranges side by side; a chunk that
        // comes out shorter puts the rest of the batch back in line below.
        if (got > 1)
            runStrips(got, [&](int k) { inflateAt(k, offset + uint64_t(k) * room); });

        uint64_t at = offset;
        for (int k = 0; k < got; ++k) {
            if (got == 1 || at != offset + uint64_t(k) * room)
                inflateAt(k, at);
            if (status[k] != Z_OK)
                return false;
            at += produced[k];
            if (progress)
                progressCurrent.fetch_add(stored[k]);
            if (at >= expected)
                return true;
        }
        if (readFailed)
            return false;
        offset = at;
    }
    return true;
}

bool writeCompressedData(FILE* file, const void* data, uint64_t size, uint64_t* written, bool progress)
{
    return writeCompressedDataThreads(file, data, size, written, progress, getThreadCount());
}

bool readCompressedData(FILE* file, void* dest, uint64_t expected, int32_t bufferSize, bool progress)
{
    return readCompressedDataThreads(file, dest, expected, bufferSize, progress, getThreadCount());
}
