// A folder that cannot take writes while alive, whose files still read:
// made read-only in place (a read-only bind mount of itself), or full (a
// small tmpfs mounted over it, holding copies of its files and filled up).
// Mounting needs privileges: without them `made` is false and the caller
// skips or takes another way.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testutil {

class unwritableFolder {
public:
    enum kind_t { readOnly, full };

    unwritableFolder(const QString& folder, kind_t kind)
        : path(QFile::encodeName(folder))
    {
        if (kind == readOnly) {
            if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
                return;
            mounted = true;
            made = ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            return;
        }
        // The files as they are, put back on the small file system.
        QDir dir(folder);
        std::vector<std::pair<QString, QByteArray>> files;
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                return;
            files.emplace_back(name, f.readAll());
        }
        if (::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0755") != 0)
            return;
        mounted = true;
        for (const auto& file : files) {
            QFile f(dir.filePath(file.first));
            if (!f.open(QIODevice::WriteOnly) || f.write(file.second) != file.second.size())
                return;
        }
        const int fd = ::open((path + "/.filler").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        static const char block[4096] = {};
        ssize_t n = 0;
        while ((n = ::write(fd, block, sizeof(block))) > 0) {
        }
        made = n < 0 && errno == ENOSPC;
        ::close(fd);
    }
    ~unwritableFolder()
    {
        if (mounted)
            ::umount2(path.constData(), MNT_DETACH);
    }
    unwritableFolder(const unwritableFolder&) = delete;
    unwritableFolder& operator=(const unwritableFolder&) = delete;

    bool made = false;

private:
    QByteArray path;
    bool mounted = false;
};

} // namespace testutil
