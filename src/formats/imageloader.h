// Context objects of the image readers and writers.
#pragma once

#include <QObject>

class exiftoolDaemon;

// Handed to every reader as its first argument: the translation context of the
// readers' user-visible texts and the holder of the metadata daemon, which only
// the metadata summary uses. Callers make one on the stack.
class imageLoader : public QObject
{
    Q_OBJECT
public:
    explicit imageLoader(exiftoolDaemon* daemon = nullptr, QObject* parent = nullptr);

    exiftoolDaemon* exiftool;
};
