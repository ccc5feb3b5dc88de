// Input image file types and result format codes.
#pragma once

#include <QString>

enum imageFileType {
    FILETYPE_UNKNOWN = -1,
    FILETYPE_JPEG = 0,
    FILETYPE_TIFF = 1,
    FILETYPE_BMP = 2,
    FILETYPE_PNG = 3,
    FILETYPE_RAW = 4,
    FILETYPE_FITS = 5,
    FILETYPE_HDR = 6,
    FILETYPE_EXR = 7,
    FILETYPE_PROJECT = 8,
    FILETYPE_JPEG2000 = 9,
    FILETYPE_HEIF = 10,
    FILETYPE_PGM = 11,
    FILETYPE_AVIF = 12,
};

int getFileType(const QString& path, bool extensionOnly = false);
// A regular file (through links), or nothing at all: what may be opened to
// read a photo. A pipe or device would block the open until written to; a
// missing file passes, and its reader then reports it missing.
bool regularFileOrMissing(const QString& path);
// The photo's file name as the user knows it: a photo taken from a project
// file carries "-bvpx" after its own extension inside the program.
QString photoFileName(const QString& path);
bool isRawExtension(const QString& suffix);
QString fileTypeShortName(int type);
QString fileTypeName(int type);
QString outputFormatExtension(int format);
int outputFormatFromExtension(const QString& path);
int jpeg2000CodecFromExtension(const QString& path);
