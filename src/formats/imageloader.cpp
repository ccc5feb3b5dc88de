/*
 * Keeps the daemon given at construction and hands it to the free metadata summary function.
 */
#include "formats/imageloader.h"

#include "formats/exiftool.h"

imageLoader::imageLoader(exiftoolDaemon* daemon, QObject* parent)
    : QObject(parent), exiftool(daemon)
{
}

bool imageLoader::getExifFromExiftool(const QString& path, exiftoolInfo_t* info, bool withWhiteBalance)
{
    return ::getExifFromExiftool(exiftool, path, info, withWhiteBalance);
}
