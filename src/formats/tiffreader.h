// TIFF reader: size probe and decoder of the first image of a TIFF or BigTIFF file.
#pragma once

#include <QString>

#include <cstdint>

class imageLoader;
struct exifInfo_t;

// Width, height and bits per sample of the first directory (all 0 first),
// read by the same directory walk as loadTIFF. 1 also when the tags are
// missing; 0 for a file that is no TIFF or whose size entries are unusable.
int getTIFFinfo(imageLoader* loader, const QString& path, int* width, int* height, int* bitsPerSample);

// Where a TIFF file ends before what it describes: inside its header, before
// or inside its first directory (written last by most writers), or before the
// end of its image data (a strip past the file's end, or fewer bytes than the
// rows need at the compression's largest ratio); none when all of these lie
// in the file or the file is no TIFF.
enum class tiffCut { none, header, beforeDirectory, directory, data };
tiffCut tiffCutAt(const QString& path);

// 8/16-bit files -> out16 as 16-bit RGB (or one value a pixel with
// singleChannel); 32-bit float files -> outFloat with smallest/largest.
// Output is widthLimit x rowLimit at most (0 = no width limit), rows packed.
// info is zero-filled and filled from the file; the holder frees its strip
// arrays (freeExifStrips). 1 on success, 0 with one log line otherwise.
// Strips are checked against the file's length and the memory a buffer may
// take before any allocation.
int loadTIFF(imageLoader* loader, const QString& path, uint16_t* out16, float* outFloat, float* smallest,
             float* largest, exifInfo_t* info, int widthLimit, int rowLimit, bool singleChannel);

// Caps the strip buffer (0: the machine's memory), so a test can show the refusal.
void setTiffAllocationLimitForTests(uint64_t bytes);
// Bytes of uncompressed rows read at a time (0: the default); below one row
// the rows are read through the file's mapping.
void setTiffReadChunkForTests(uint64_t bytes);
