// Free and total space of the volume holding a path, in whole MiB.
#include "platform/system.h"

#include <QStorageInfo>

double bytesToWholeMB(qint64 bytes)
{
    if (bytes <= 0)
        return 0.0;
    return double(bytes / 1048576);
}

double diskTotalMB(const QString& path)
{
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady())
        return 0.0;
    return bytesToWholeMB(storage.bytesTotal());
}

double diskFreeMB(const QString& path)
{
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady())
        return 0.0;
    return bytesToWholeMB(storage.bytesFree());
}
