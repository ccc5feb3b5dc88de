// JPEG 2000 reader and writer (OpenJPEG).
#pragma once

#include <QString>

#include <cstdint>

class imageLoader;
class imageSaver;
struct exifInfo_t;

// Size after `reduction` halvings (odd sizes round up) and the precision of
// the first component. Accepts colour spaces 0..2, 1, 3 or 4 components of
// equal size and precision 8 or 16. The codec follows the extension ("j2k",
// "jp2", "jpt"). 1 on success, 0 with one "getJPEG2000info: ..." log line.
int getJPEG2000info(imageLoader* loader, const QString& path, int reduction, int* width, int* height,
                    int* precision);

// Decodes at `reduction` into interleaved 16-bit RGB, rows packed: 8-bit
// samples << 8, 16-bit samples as they are; one component gives grey, a
// fourth is ignored. The output is at most widthLimit x rowLimit (0 = no
// limit) and never larger than the size getJPEG2000info reports for the same
// reduction. `info` is not used. 1 on success, 0 with a "loadJPEG2000: ..." line.
int loadJPEG2000(imageLoader* loader, const QString& path, int reduction, uint16_t* rgb, exifInfo_t* info,
                 int widthLimit, int rowLimit);

// Resolution levels of the file's code stream (reductions 0 .. levels - 1
// can be decoded); 0 when the header cannot be read.
int getJPEG2000resolutionLevels(const QString& path);

// Reduction for a thumbnail of thumbHeight rows from a file fileHeight rows
// high: q = fileHeight / thumbHeight (at least 1), n = max(1, floor(log2 q)),
// at most resolutionLevels - 1 (and never below 0).
int jpeg2000ThumbnailReduction(int fileHeight, int thumbHeight, int resolutionLevels);

// Writes 16-bit interleaved RGB as ".jp2" (JP2 file) or ".j2k" (code stream);
// one trailing "~" of the path is ignored when choosing. bitDepth 1: 8-bit
// samples trunc(v * 255 / 65535); 2: 16-bit. quality >= 100: reversible 5/3
// wavelet, lossless; below: irreversible 9/7 wavelet aiming at a PSNR of
// 35 + (quality - 70) / 2 dB (at least 20 dB), which OpenJPEG's estimate
// reaches within about 2.5 dB. inputProfile (an ICC profile file) cannot be
// embedded with OpenJPEG 2.5: the file is labelled sRGB and a log line names
// the profile. Written through a temporary file renamed over the target.
// 1 when written, else 0 with a "saveJPEG2000: ..." log line.
int saveJPEG2000(imageSaver* saver, const QString& path, const uint16_t* rgb, int width, int height,
                 int bitDepth, int quality, const QString& inputProfile);
