// Raw buffer files (a zlib dump of an 8-bit one-channel level 0, used for the
// mask undo steps) and ordinary image files written or read from a buffer.
#pragma once

#include <QString>

struct pyramid_t;

// Writes an 8-byte little-endian length and one zlib stream of level 0's
// width x height bytes. Only u8 one-channel buffers; others are ignored. The
// file appears complete or not at all (temporary file + rename). False when
// nothing was written.
bool dumpRawData_b1(pyramid_t* buffer, const QString& path);
// Reads a dump into level 0, which must have the dumped size. False (buffer
// unchanged) for another buffer kind, a bad length, a short file or a stream
// that does not give exactly width x height bytes.
bool importRawData_b1(pyramid_t* buffer, const QString& path);

// Saves the level as a 32-bit RGB image, format from the file name (u8 as is,
// u16 and s16 their value / 256); 1 channel gives grey. Temporary file + rename.
bool writeToImage(pyramid_t* buffer, int level, const QString& path);
// Fills level 0 of a 1- or 3-channel u8/u16/s16 buffer from a 32-bit image,
// scaling it to the buffer's size when needed: -1 failure, 0 read at size,
// 1 read after scaling. Channels 0, 1, 2 take red, green, blue, alpha
// multiplies; one channel takes the mean of the three.
int readFromImage(pyramid_t* buffer, const QString& path);
