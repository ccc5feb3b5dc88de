// Context objects of the image readers and writers.
#pragma once

#include <QObject>

class exiftoolDaemon;
struct exiftoolInfo_t;
class QString;

// Handed to every reader as its first argument: the translation context of the
// readers' user-visible texts and the holder of the metadata daemon, which only
// the metadata summary uses. Callers make one on the stack.
class imageLoader : public QObject
{
    Q_OBJECT
public:
    explicit imageLoader(exiftoolDaemon* daemon = nullptr, QObject* parent = nullptr);

    // The metadata tool's summary of one photo, through this loader's daemon.
    bool getExifFromExiftool(const QString& path, exiftoolInfo_t* info, bool withWhiteBalance);

    exiftoolDaemon* exiftool;
};
