/*
 * Tests the chunked compressed stream: each chunk is an 8-byte little-endian stored length
 * followed by zlib data for a piece of at most 1,000,000 bytes. Local helpers make repeatable
 * data, a temporary file, hand-made chunks and a parser that splits a stream back into chunks. The
 * tests compare serial and parallel writers byte for byte, read back with several thread counts
 * and buffer sizes, count progress, stop after a buffer's own chunks, reject damaged streams and
 * bad buffer sizes, and check that nothing is written past the destination.
 */
#include <gtest/gtest.h>

#include "core/chunks.h"
#include "app/globals.h"
#include "app/log.h"

#include <QStringList>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

using bytes_t = std::vector<unsigned char>;

// Photo-like content: a gradient with a little noise, compresses well.
bytes_t smoothData(size_t n, unsigned seed = 1)
{
    // A fixed seed makes the data repeatable; each byte is its index divided by 4096 plus 0 to 3
    // of noise, wrapping at 256.
    std::mt19937 rng(seed);
    bytes_t v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (unsigned char)((i / 4096) + (rng() & 3));
    return v;
}

// Uniform random bytes do not shrink under zlib, so their chunks store more than the piece itself.
bytes_t randomData(size_t n, unsigned seed = 2)
{
    std::mt19937 rng(seed);
    bytes_t v(n);
    for (auto& b : v)
        b = (unsigned char)rng();
    return v;
}

struct tempStream_t {
    FILE* f = std::tmpfile();
    ~tempStream_t()
    {
        if (f)
            fclose(f);
    }
    // Reads the whole file and then restores the current position, so a test can go on reading or
    // writing after inspecting it.
    bytes_t contents()
    {
        fflush(f);
        const long pos = ftell(f);
        fseek(f, 0, SEEK_END);
        bytes_t all(size_t(ftell(f)));
        rewind(f);
        EXPECT_EQ(fread(all.data(), 1, all.size(), f), all.size());
        fseek(f, pos, SEEK_SET);
        return all;
    }
    void put(const bytes_t& b)
    {
        if (!b.empty()) {
            ASSERT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
        }
    }
};

// Lowest byte first, so 300 is stored as 2C 01 followed by six zero bytes.
void putLength(bytes_t& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back((unsigned char)(v >> (8 * i)));
}

// One chunk as the writer would make it, for a piece of any size.
bytes_t chunkOf(const bytes_t& piece)
{
    // compressBound is zlib's worst-case size; compress then lowers len to the real length, and
    // only that many bytes follow the header.
    bytes_t z(compressBound(piece.size()));
    uLongf len = z.size();
    EXPECT_EQ(compress(z.data(), &len, piece.data(), piece.size()), Z_OK);
    bytes_t out;
    putLength(out, len);
    out.insert(out.end(), z.begin(), z.begin() + long(len));
    return out;
}

// Splits a written stream into its chunks' decompressed sizes and stored lengths.
void parseChunks(const bytes_t& file, std::vector<uint64_t>& pieceSizes, std::vector<uint64_t>& stored)
{
    // Each chunk is inflated into a 2,000,000-byte buffer, so any chunk that decompresses to more
    // than that fails the parse.
    size_t at = 0;
    while (at < file.size()) {
        // A stream ending inside a length header fails here instead of reading past the end.
        ASSERT_LE(at + 8, file.size());
        uint64_t len = 0;
        for (int i = 0; i < 8; ++i)
            len |= uint64_t(file[at + i]) << (8 * i);
        at += 8;
        ASSERT_LE(at + len, file.size());
        bytes_t out(2000000);
        uLongf outLen = out.size();
        ASSERT_EQ(uncompress(out.data(), &outLen, file.data() + at, len), Z_OK);
        pieceSizes.push_back(outLen);
        stored.push_back(len);
        at += len;
    }
}

} // namespace

TEST(ChunkStream, WriterCutsIntoMillionBytePieces)
{
    struct sizeCase_t {
        size_t size;
        std::vector<uint64_t> pieces;
    };
    // 2,500,000 bytes give two full pieces and a 500,000 remainder; 1,000,001 adds a one-byte
    // chunk; 0 gives no chunk and an empty file.
    const sizeCase_t cases[] = {
        {2500000, {1000000, 1000000, 500000}},
        {1000000, {1000000}},
        {1000001, {1000000, 1}},
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const bytes_t data = smoothData(c.size);
        tempStream_t s;
        // Starting at 12345 shows the writer sets the count instead of adding to it, most plainly
        // for the empty case, where it must end at 0.
        uint64_t written = 12345;
        ASSERT_TRUE(writeCompressedData(s.f, data.data(), data.size(), &written, false));
        const bytes_t file = s.contents();
        std::vector<uint64_t> pieces, stored;
        parseChunks(file, pieces, stored);
        EXPECT_EQ(pieces, c.pieces);
        uint64_t sum = 0;
        // Each chunk costs its stored length plus its 8-byte header.
        for (uint64_t l : stored)
            sum += l + 8;
        EXPECT_EQ(written, sum);
        EXPECT_EQ(written, file.size());
    }
}

TEST(ChunkStream, ParallelWriterIsByteIdenticalAndRoundTrips)
{
    // Mixed content so that some chunks do not compress at all.
    bytes_t data = smoothData(3700000);
    const bytes_t noise = randomData(1500000);
    // The noise fills 1,200,000 to 2,700,000 of the 5,200,000 bytes, so the piece from 2,000,000
    // to 3,000,000 is all noise.
    data.insert(data.begin() + 1200000, noise.begin(), noise.end());

    tempStream_t serial, parallel;
    uint64_t wSerial = 0, wParallel = 0;
    ASSERT_TRUE(writeCompressedDataThreads(serial.f, data.data(), data.size(), &wSerial, false, 1));
    ASSERT_TRUE(writeCompressedDataThreads(parallel.f, data.data(), data.size(), &wParallel, false, 4));
    EXPECT_EQ(wSerial, wParallel);
    // Identical bytes mean the parallel writer keeps chunk order and compresses each piece as the
    // serial one does.
    EXPECT_TRUE(serial.contents() == parallel.contents());

    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        rewind(parallel.f);
        // Prefilling with 0xee makes any byte the reader skips show up as a mismatch.
        bytes_t back(data.size(), 0xee);
        ASSERT_TRUE(readCompressedDataThreads(parallel.f, back.data(), back.size(), 1000000, false, threads));
        EXPECT_TRUE(back == data);
        // The position after the read equals the bytes written, so the reader consumes exactly its
        // own chunks.
        EXPECT_EQ(uint64_t(ftell(parallel.f)), wParallel);
    }
    // The public pair, with the configured thread count.
    rewind(parallel.f);
    bytes_t back(data.size());
    ASSERT_TRUE(readCompressedData(parallel.f, back.data(), back.size(), 1000000, false));
    EXPECT_TRUE(back == data);
}

TEST(ChunkStream, IncompressibleChunksReadBackWithMillionByteBuffer)
{
    const bytes_t data = randomData(2500000);
    tempStream_t s;
    uint64_t written = 0;
    ASSERT_TRUE(writeCompressedData(s.f, data.data(), data.size(), &written, false));
    std::vector<uint64_t> pieces, stored;
    parseChunks(s.contents(), pieces, stored);
    ASSERT_FALSE(stored.empty());
    // The stored length exceeds 1,000,000, yet reading with a buffer size of 1,000,000 succeeds:
    // that size bounds the decompressed piece, not the stored bytes.
    EXPECT_GT(stored[0], 1000000u);

    rewind(s.f);
    bytes_t back(data.size());
    EXPECT_TRUE(readCompressedData(s.f, back.data(), back.size(), 1000000, false));
    EXPECT_TRUE(back == data);
}

TEST(ChunkStream, ProgressGrowsByPieceSizesAndStoredLengths)
{
    const bytes_t data = smoothData(2500000);
    tempStream_t s;
    uint64_t written = 0;
    progressCurrent = 0;
    ASSERT_TRUE(writeCompressedDataThreads(s.f, data.data(), data.size(), &written, true, 4));
    // With the flag set, the writer adds each piece's size to progressCurrent: 1,000,000 +
    // 1,000,000 + 500,000.
    EXPECT_EQ(progressCurrent.load(), 2500000u);

    progressCurrent = 0;
    // This write appends a second copy of the same three chunks, so written equals the stored
    // total of the first copy plus its headers.
    ASSERT_TRUE(writeCompressedData(s.f, data.data(), data.size(), &written, false));
    EXPECT_EQ(progressCurrent.load(), 0u);

    rewind(s.f);
    bytes_t back(data.size());
    ASSERT_TRUE(readCompressedDataThreads(s.f, back.data(), back.size(), 1000000, true, 4));
    // The reader adds stored lengths only, so its progress is written minus three 8-byte headers,
    // 24.
    EXPECT_EQ(progressCurrent.load(), written - 24);
    // progressCurrent is global, so it is reset for later tests.
    progressCurrent = 0;
}

TEST(ChunkStream, ConsecutiveBuffersReadBackInTurn)
{
    // The reader must stop right after its own chunks, whatever follows.
    const bytes_t a = smoothData(2300000, 5);
    // a makes three chunks and b one; with eight threads the first read must not take b's chunk.
    const bytes_t b = smoothData(700000, 6);
    tempStream_t s;
    uint64_t w = 0;
    ASSERT_TRUE(writeCompressedData(s.f, a.data(), a.size(), &w, false));
    ASSERT_TRUE(writeCompressedData(s.f, b.data(), b.size(), &w, false));
    rewind(s.f);
    bytes_t backA(a.size()), backB(b.size());
    ASSERT_TRUE(readCompressedDataThreads(s.f, backA.data(), backA.size(), 1000000, false, 8));
    ASSERT_TRUE(readCompressedDataThreads(s.f, backB.data(), backB.size(), 1000000, false, 8));
    EXPECT_TRUE(backA == a);
    EXPECT_TRUE(backB == b);

    // Zero bytes: nothing is read, as nothing was written.
    const long pos = ftell(s.f);
    // Zero bytes with a null destination succeeds without touching the file.
    EXPECT_TRUE(readCompressedData(s.f, nullptr, 0, 1000000, false));
    EXPECT_EQ(ftell(s.f), pos);
}

TEST(ChunkStream, UnevenChunksAreSummedInOrder)
{
    // Chunks shorter than the buffer size put every later chunk at a
    // different offset than the parallel guess.
    const bytes_t data = smoothData(4100, 9);
    // The pieces are 300, 1000, 700, 1000, 100 and 1000 bytes, so with a buffer size of 1000 only
    // their running sum places each one.
    const size_t cuts[] = {0, 300, 1300, 2000, 3000, 3100, 4100};
    tempStream_t s;
    for (size_t i = 0; i + 1 < std::size(cuts); ++i)
        s.put(chunkOf(bytes_t(data.begin() + long(cuts[i]), data.begin() + long(cuts[i + 1]))));
    for (int threads : {1, 4, 16}) {
        SCOPED_TRACE(threads);
        rewind(s.f);
        bytes_t back(data.size(), 0);
        ASSERT_TRUE(readCompressedDataThreads(s.f, back.data(), back.size(), 1000, false, threads));
        EXPECT_TRUE(back == data);
    }
    // Data written in million-byte pieces, read with a larger buffer size.
    const bytes_t big = smoothData(5500000, 10);
    tempStream_t t;
    uint64_t w = 0;
    ASSERT_TRUE(writeCompressedData(t.f, big.data(), big.size(), &w, false));
    rewind(t.f);
    bytes_t back(big.size());
    // Six chunks, five of 1,000,000 and one of 500,000, read with a buffer size of 4,000,000:
    // chunks smaller than the buffer size are accepted.
    ASSERT_TRUE(readCompressedDataThreads(t.f, back.data(), back.size(), 4000000, false, 4));
    EXPECT_TRUE(back == big);
}

TEST(ChunkStream, DamagedStreamsFail)
{
    const bytes_t data = smoothData(2500000);
    tempStream_t good;
    uint64_t w = 0;
    ASSERT_TRUE(writeCompressedData(good.f, data.data(), data.size(), &w, false));
    const bytes_t file = good.contents();

    struct damage_t {
        const char* name;
        bytes_t file;
    };
    std::vector<damage_t> cases;
    {
        bytes_t zero;
        putLength(zero, 0);
        cases.push_back({"stored length 0", zero});
    }
    {
        bytes_t huge;
        // The length is one past zlib's worst case for a 1,000,000-byte piece, and that many bytes
        // do follow it.
        putLength(huge, compressBound(1000000) + 1);
        huge.resize(huge.size() + compressBound(1000000) + 1, 0);
        cases.push_back({"stored length above the bound", huge});
    }
    // Four bytes stop halfway through the first length header.
    cases.push_back({"cut inside a length", bytes_t(file.begin(), file.begin() + 4)});
    cases.push_back({"cut inside the first chunk", bytes_t(file.begin(), file.begin() + 100)});
    // Dropping the final 50 bytes cuts the last chunk short.
    cases.push_back({"last chunk missing", bytes_t(file.begin(), file.end() - 50)});
    {
        bytes_t bad = file;
        // Offset 8 skips the first header, so byte 20 of the first chunk's zlib data is flipped.
        bad[8 + 20] ^= 0xff;
        cases.push_back({"corrupt zlib data", bad});
    }
    cases.push_back({"empty file", bytes_t()});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int threads : {1, 4}) {
            tempStream_t s;
            s.put(c.file);
            rewind(s.f);
            // The destination has the right size, so a failure comes from the stream alone.
            bytes_t back(data.size());
            EXPECT_FALSE(readCompressedDataThreads(s.f, back.data(), back.size(), 1000000, false, threads));
        }
    }
}

TEST(ChunkStream, ChunkLargerThanItsRoomFailsWithoutOverrun)
{
    const bytes_t piece = smoothData(1000, 3);
    const bytes_t chunk = chunkOf(piece);
    // Bytes past the requested size are filled with 0xa5 and must keep it, proving nothing was
    // written beyond the end.
    const size_t guard = 64;

    // Decompresses past the expected end.
    for (int threads : {1, 4}) {
        tempStream_t s;
        s.put(chunk);
        rewind(s.f);
        bytes_t dest(500 + guard, 0xa5);
        EXPECT_FALSE(readCompressedDataThreads(s.f, dest.data(), 500, 1000000, false, threads));
        for (size_t i = 500; i < dest.size(); ++i)
            ASSERT_EQ(dest[i], 0xa5) << i;
    }
    // Decompresses to more than one buffer size.
    {
        tempStream_t s;
        s.put(chunk);
        s.put(chunk);
        rewind(s.f);
        bytes_t dest(2000);
        // Each 1000-byte chunk decompresses to more than the 500-byte buffer size.
        EXPECT_FALSE(readCompressedDataThreads(s.f, dest.data(), 2000, 500, false, 4));
    }
    // Two chunks of 1000 after a short one: the tail one overruns the end.
    {
        tempStream_t s;
        // Pieces of 600, 1000 and 1000 bytes: the third would fill 1600 to 2600, past the 2000
        // requested.
        s.put(chunkOf(bytes_t(piece.begin(), piece.begin() + 600)));
        s.put(chunk);
        s.put(chunk);
        rewind(s.f);
        bytes_t dest(2000 + guard, 0xa5);
        EXPECT_FALSE(readCompressedDataThreads(s.f, dest.data(), 2000, 1000, false, 4));
        for (size_t i = 2000; i < dest.size(); ++i)
            ASSERT_EQ(dest[i], 0xa5) << i;
    }
}

TEST(ChunkStream, BufferSizeOutsideRangeIsRefusedWithLogLine)
{
    const bytes_t chunk = chunkOf(smoothData(100));
    // Zero, negative and one past 64 MiB are refused.
    for (int32_t size : {0, -1, 64 * 1024 * 1024 + 1}) {
        SCOPED_TRACE(size);
        QStringList lines;
        setLogCaptureForTests(&lines);
        tempStream_t s;
        s.put(chunk);
        rewind(s.f);
        bytes_t dest(100);
        EXPECT_FALSE(readCompressedData(s.f, dest.data(), dest.size(), size, false));
        // Capture is switched off before the assertion, so an early return cannot leave it
        // pointing at the destroyed list.
        setLogCaptureForTests(nullptr);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("readCompressedData: ")) << lines[0].toStdString();
        // Position 0 shows the size is refused before anything is read.
        EXPECT_EQ(ftell(s.f), 0);
    }
    // The largest allowed size works.
    tempStream_t s;
    s.put(chunk);
    rewind(s.f);
    bytes_t dest(100);
    // 64 MiB itself lies inside the allowed range.
    EXPECT_TRUE(readCompressedData(s.f, dest.data(), dest.size(), 64 * 1024 * 1024, false));
}
