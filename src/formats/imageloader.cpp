#include "formats/imageloader.h"

imageLoader::imageLoader(exiftoolDaemon* daemon, QObject* parent)
    : QObject(parent), exiftool(daemon)
{
}
