// A small tmpfs of its own, mounted while alive, for writes that meet a full
// disk. Mounting needs privileges: without them `mounted` is false and the
// caller takes another way (a file-size limit).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

namespace testutil {

class smallFileSystem {
public:
    explicit smallFileSystem(qint64 bytes)
    {
        if (!dir.isValid())
            return;
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        mounted = ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                          options.constData())
                  == 0;
    }
    ~smallFileSystem()
    {
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    smallFileSystem(const smallFileSystem&) = delete;
    smallFileSystem& operator=(const smallFileSystem&) = delete;
    QString path() const { return dir.path(); }
    bool mounted = false;

private:
    QTemporaryDir dir;
};

} // namespace testutil
