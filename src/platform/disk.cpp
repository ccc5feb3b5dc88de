// Free and total space of the volume holding a path, in whole MiB.
#include "platform/system.h"

#include <QStorageInfo>

// Integer division truncates: 1,572,864 bytes (1.5 MiB) gives 1.0. Zero or negative counts give 0.
double bytesToWholeMB(qint64 bytes)
{
    if (bytes <= 0)
        return 0.0;
    return double(bytes / 1048576);
}

namespace {

// A function-local static, so the hook exists on first use. While it is empty, the real volume is
// queried.
std::function<double(const QString&, bool)>& diskHook()
{
    static std::function<double(const QString&, bool)> hook;
    return hook;
}

} // namespace

void setDiskSpaceForTests(std::function<double(const QString& path, bool free)> hook)
{
    diskHook() = std::move(hook);
}

double diskTotalMB(const QString& path)
{
    if (diskHook())
        return diskHook()(path, false);
    const QStorageInfo storage(path);
    // An unknown or unmounted volume reports 0 MiB instead of an error.
    if (!storage.isValid() || !storage.isReady())
        return 0.0;
    return bytesToWholeMB(storage.bytesTotal());
}

double diskFreeMB(const QString& path)
{
    if (diskHook())
        return diskHook()(path, true);
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady())
        return 0.0;
    return bytesToWholeMB(storage.bytesFree());
}
