// Compressed chunk streams: a raw buffer stored as back-to-back chunks, each an
// 8-byte little-endian length L followed by one zlib stream of L bytes holding
// the next piece (1,000,000 bytes, the last one shorter). No header, no end
// marker: the reader must know how many bytes to expect.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr uint64_t compressedChunkPieceSize = 1000000;
// Largest buffer size the reader accepts.
constexpr int32_t compressedChunkMaxBufferSize = 64 * 1024 * 1024;

// Writes size bytes at the stream's position; *written receives the bytes put
// into the file (sum of L + 8). With progress, progressCurrent grows by each
// piece's size. The pieces are compressed on getThreadCount() threads.
bool writeCompressedData(FILE* file, const void* data, uint64_t size, uint64_t* written, bool progress);

// Reads chunks until exactly expected bytes have been decompressed into dest.
// bufferSize is the largest decompressed piece allowed (1..64 MiB); a stored
// length may be up to zlib's compress bound of it. With progress,
// progressCurrent grows by each chunk's L.
bool readCompressedData(FILE* file, void* dest, uint64_t expected, int32_t bufferSize, bool progress);

// The same with an explicit thread count (benchmarks and tests).
bool writeCompressedDataThreads(FILE* file, const void* data, uint64_t size, uint64_t* written, bool progress,
                                int threads);
bool readCompressedDataThreads(FILE* file, void* dest, uint64_t expected, int32_t bufferSize, bool progress,
                               int threads);
