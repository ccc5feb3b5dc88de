#include "formats/exiftool.h"

exiftoolDaemon::exiftoolDaemon() : QObject(nullptr) {}

exiftoolDaemon::~exiftoolDaemon() = default;

bool exiftoolDaemon::execCommand(QStringList arguments, QStringList* output)
{
    Q_UNUSED(arguments);
    Q_UNUSED(output);
    return false;
}

bool exiftoolDaemon::extractIccProfile(QString imagePath, QString profilePath)
{
    Q_UNUSED(imagePath);
    Q_UNUSED(profilePath);
    return false;
}
